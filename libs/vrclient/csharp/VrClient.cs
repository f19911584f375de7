// VrClient.cs: the C# binding of VRDataServer's client library (the C
// interface of vrclient.h, through P/Invoke). One file: add it to your
// project and put the library beside your program (vrclient.dll on
// Windows; libvrclient.so on Linux, installed in /usr/lib by the Debian
// package, which Mono finds under the name "vrclient").
//
//   using (var client = new VRDataServer.Client.VrClient())
//   {
//       client.SampleReceived += (o, angles) => Console.WriteLine(angles.Yaw);
//       client.HelmetEventReceived += code => Console.WriteLine("helmet " + code);
//       client.Connect(8168);
//       while (client.Poll(50)) { }   // false once the service closed the connection
//   }
//
// Threads: a VrClient is used by one thread at a time; the events are
// raised on the thread that calls Poll, before Poll returns. Failures throw
// VrClientException with the library's status and text.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace VRDataServer.Client
{
    /// <summary>Results of the C interface (vrclient_status).</summary>
    public enum VrStatus
    {
        Ok = 0,
        Nothing = 1,
        InvalidArgument = -1,
        NotConnected = -2,
        CannotConnect = -3,
        TimedOut = -4,
        Closed = -5,
        NotDeclared = -6,
        BufferTooSmall = -7,
        OutOfMemory = -8,
    }

    /// <summary>A unit quaternion in the headset's axes (Y up, X right, Z backwards).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct Orientation
    {
        public float W, X, Y, Z;

        public Orientation(float w, float x, float y, float z)
        {
            W = w; X = x; Y = y; Z = z;
        }
    }

    /// <summary>The orientation in degrees: yaw (positive turns left), pitch (positive looks up),
    /// roll (positive tilts the head to the left), as vrctl prints them.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct Angles
    {
        public double Yaw, Pitch, Roll;
    }

    /// <summary>A message for this client that is neither a sample nor a helmet event: the echo
    /// of what it sent, or (for the player) a request.</summary>
    public sealed class Record
    {
        public int ClientType { get; internal set; }
        public int CmdType { get; internal set; }
        public int PlayFormat { get; internal set; }
        public int Param1 { get; internal set; }
        public int Param2 { get; internal set; }
        public int Param3 { get; internal set; }
        public string PlayPath { get; internal set; }
    }

    public sealed class VrClientException : Exception
    {
        public VrStatus Status { get; private set; }

        public VrClientException(VrStatus status, string message) : base(message)
        {
            Status = status;
        }
    }

    /// <summary>One connection to the service.</summary>
    public sealed class VrClient : IDisposable
    {
        public const int TypePlayer = 3;
        public const int CmdVideoPlay = 1;
        public const int CmdGamePlay = 2;
        public const int HelmetPutOn = 1;
        public const int HelmetTakenOff = 2;

        /// <summary>Raised by Poll for each head orientation.</summary>
        public event Action<Orientation, Angles> SampleReceived;
        /// <summary>Raised by Poll for each helmet event (1 put on, 2 taken off).</summary>
        public event Action<int> HelmetEventReceived;
        /// <summary>Raised by Poll for each other message (echoes, requests for the player).</summary>
        public event Action<Record> RecordReceived;

        private IntPtr handle;

        public VrClient()
        {
            handle = Native.vrclient_create();
            if (handle == IntPtr.Zero) throw new OutOfMemoryException("vrclient_create");
        }

        ~VrClient()
        {
            Release();
        }

        public void Dispose()
        {
            Release();
            GC.SuppressFinalize(this);
        }

        private void Release()
        {
            if (handle != IntPtr.Zero) Native.vrclient_destroy(handle);
            handle = IntPtr.Zero;
        }

        /// <summary>The loaded library's version (major, minor, patch).</summary>
        public static Version LibraryVersion
        {
            get
            {
                uint v = Native.vrclient_version();
                return new Version((int)(v >> 16), (int)((v >> 8) & 0xFF), (int)(v & 0xFF));
            }
        }

        public bool IsConnected
        {
            get { return handle != IntPtr.Zero && Native.vrclient_is_connected(handle) != 0; }
        }

        /// <summary>Connects to the service on 127.0.0.1:port, waiting at most timeoutMs for it.</summary>
        public void Connect(int port, uint timeoutMs = 5000)
        {
            Check(Native.vrclient_connect(Handle, null, port, timeoutMs));
        }

        public void Close()
        {
            Native.vrclient_close(Handle);
        }

        /// <summary>Declares this client's type (any but 0 and 8; TypePlayer makes it the player).</summary>
        public void DeclareType(int clientType)
        {
            Check(Native.vrclient_declare_type(Handle, clientType));
        }

        public void KeepAlive()
        {
            Check(Native.vrclient_keep_alive(Handle));
        }

        public void RequestVideo(string path, int playFormat = 0)
        {
            Check(Native.vrclient_request_video(Handle, Utf8(path), playFormat));
        }

        public void RequestGame(string path, int playFormat = 0)
        {
            Check(Native.vrclient_request_game(Handle, Utf8(path), playFormat));
        }

        public void ResetGyro()
        {
            Check(Native.vrclient_reset_gyro(Handle));
        }

        /// <summary>Raises the events for what has arrived, waiting up to waitMs for the first
        /// item; sends the keep-alive a declared client owes. False once the service closed the
        /// connection; throws on other failures.</summary>
        public bool Poll(uint waitMs)
        {
            uint wait = waitMs;
            for (;;)
            {
                Native.Item item;
                int status = Native.vrclient_poll(Handle, wait, out item);
                if (status == (int)VrStatus.Nothing) return true;
                if (status == (int)VrStatus.Closed) return false;
                Check(status);
                wait = 0;
                Dispatch(ref item);
            }
        }

        /// <summary>The angles of an orientation, as the library computes them for samples.</summary>
        public static Angles ToAngles(Orientation orientation)
        {
            Angles angles;
            Native.vrclient_yaw_pitch_roll(ref orientation, out angles);
            return angles;
        }

        private void Dispatch(ref Native.Item item)
        {
            switch (item.Kind)
            {
                case 1:
                    if (SampleReceived != null) SampleReceived(item.Orientation, item.Angles);
                    break;
                case 2:
                    if (HelmetEventReceived != null) HelmetEventReceived(item.HelmetEvent);
                    break;
                case 3:
                    if (RecordReceived == null) break;
                    // The path points into the handle until the next call: copied here.
                    var bytes = new byte[(int)item.Record.PlayPathLength];
                    if (bytes.Length > 0) Marshal.Copy(item.Record.PlayPath, bytes, 0, bytes.Length);
                    RecordReceived(new Record
                    {
                        ClientType = item.Record.ClientType,
                        CmdType = item.Record.CmdType,
                        PlayFormat = item.Record.PlayFormat,
                        Param1 = item.Record.Param1,
                        Param2 = item.Record.Param2,
                        Param3 = item.Record.Param3,
                        PlayPath = Encoding.UTF8.GetString(bytes),
                    });
                    break;
            }
        }

        private IntPtr Handle
        {
            get
            {
                if (handle == IntPtr.Zero) throw new ObjectDisposedException("VrClient");
                return handle;
            }
        }

        private void Check(int status)
        {
            if (status >= 0) return;
            throw new VrClientException((VrStatus)status, ErrorText(status));
        }

        private string ErrorText(int status)
        {
            UIntPtr length;
            Native.vrclient_error_text(handle, null, UIntPtr.Zero, out length);
            var buffer = new byte[(int)length + 1];
            if ((int)length == 0 ||
                Native.vrclient_error_text(handle, buffer, (UIntPtr)buffer.Length, out length) != 0)
            {
                return Marshal.PtrToStringAnsi(Native.vrclient_status_text(status));
            }
            return Encoding.UTF8.GetString(buffer, 0, (int)length);
        }

        // NUL-terminated UTF-8: the library's text, whatever the platform's default for strings.
        private static byte[] Utf8(string text)
        {
            if (text == null) throw new ArgumentNullException("text");
            return Encoding.UTF8.GetBytes(text + "\0");
        }

        private static class Native
        {
            private const string Library = "vrclient";

            [StructLayout(LayoutKind.Sequential)]
            public struct NativeRecord
            {
                public int ClientType, CmdType, PlayFormat, Param1, Param2, Param3;
                public IntPtr PlayPath;
                public UIntPtr PlayPathLength;
            }

            // vrclient_item, field for field.
            [StructLayout(LayoutKind.Sequential)]
            public struct Item
            {
                public int Kind;
                public Orientation Orientation;
                public Angles Angles;
                public int HelmetEvent;
                public NativeRecord Record;
            }

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern uint vrclient_version();
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr vrclient_create();
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern void vrclient_destroy(IntPtr client);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int vrclient_connect(IntPtr client, byte[] host, int port, uint timeoutMs);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern void vrclient_close(IntPtr client);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int vrclient_is_connected(IntPtr client);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int vrclient_declare_type(IntPtr client, int clientType);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int vrclient_keep_alive(IntPtr client);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int vrclient_request_video(IntPtr client, byte[] path, int playFormat);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int vrclient_request_game(IntPtr client, byte[] path, int playFormat);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int vrclient_reset_gyro(IntPtr client);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int vrclient_poll(IntPtr client, uint waitMs, out Item item);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int vrclient_yaw_pitch_roll(ref Orientation orientation, out Angles angles);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int vrclient_error_text(IntPtr client, byte[] buffer, UIntPtr size, out UIntPtr length);
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr vrclient_status_text(int status);
        }
    }
}
