// Prints the head orientation five times a second and every helmet event:
//   mcs -out:OrientationExample.exe OrientationExample.cs VrClient.cs
//   mono OrientationExample.exe [PORT [COUNT]]    (Windows: OrientationExample.exe ...)
// COUNT orientation lines, then it ends (0 or none: until Ctrl+C or until
// the service closes the connection).
using System;
using System.Diagnostics;
using VRDataServer.Client;

static class OrientationExample
{
    static int Main(string[] args)
    {
        int port = args.Length > 0 ? int.Parse(args[0]) : 8168;
        int count = args.Length > 1 ? int.Parse(args[1]) : 0;
        try
        {
            using (var client = new VrClient())
            {
                Angles? latest = null;
                client.SampleReceived += (orientation, angles) => latest = angles;
                client.HelmetEventReceived += code => Console.WriteLine("helmet event " + code);
                client.Connect(port);
                int printed = 0;
                var clock = Stopwatch.StartNew();
                long nextPrint = 0;
                while (client.Poll(50))
                {
                    if (latest == null || clock.ElapsedMilliseconds < nextPrint) continue;
                    Angles a = latest.Value;
                    Console.WriteLine(string.Format(System.Globalization.CultureInfo.InvariantCulture,
                        "yaw {0,7:F2}  pitch {1,7:F2}  roll {2,7:F2}", a.Yaw, a.Pitch, a.Roll));
                    latest = null;
                    nextPrint = clock.ElapsedMilliseconds + 200;
                    if (++printed == count) return 0;
                }
                Console.Error.WriteLine("the service closed the connection");
                return 1;
            }
        }
        catch (VrClientException e)
        {
            Console.Error.WriteLine(e.Message + " (" + e.Status + ")");
            return 1;
        }
    }
}
