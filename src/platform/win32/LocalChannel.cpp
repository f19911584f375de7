// Windows: a message-mode named pipe of the channel's name, one instance,
// created with FILE_FLAG_FIRST_PIPE_INSTANCE: a process that made the name
// first makes Bind fail (InUse) rather than share it, and while the
// receiver holds it nobody can add an instance (the access list gives
// nobody else FILE_CREATE_PIPE_INSTANCE). The name space itself has no
// access list, so a sender also looks at who it reached: the pipe's owner
// must be the system, the administrators or the sender's own user
// (LocalChannelSend), and LocalChannelCheckReceiver compares the serving
// process with a service's.
//
// One message per connection, one connection at a time: senders queue in
// the system (WaitNamedPipe) for as long as they allow, so messages keep
// their order and a slow receiver slows its senders, bounded by their time.
// A client that connects and sends nothing holds the instance for at most
// IDLE_MS. Interrupt sets an event that every wait of Receive includes.
//
// What a local process can do to a channel it may send to: send any bytes
// up to MESSAGE_MAX in one message (the receiver's parser must take them),
// keep the one instance busy in turns of IDLE_MS, and, while nobody holds
// the name, take it first so that the rightful receiver's Bind fails and
// its senders refuse to deliver. It cannot read the messages of others,
// impersonate a sender (senders connect anonymously), add an instance to a
// name the receiver holds, or reach it from another machine.
#include "platform/LocalChannel.h"

#include <algorithm>
#include <cwchar>
#include <cstring>
#include <cwctype>
#include <string_view>
#include <vector>

// First: it includes <winsock2.h> and <windows.h>, which <sddl.h> needs.
#include "platform/OsTypes.h"

#include <aclapi.h>
#include <sddl.h>

#include "platform/Text.h"
#include "platform/win32/ObjectSecurity.h"

namespace platform {
namespace {

// The largest message: what the channel's users send fits many times over
// (the control commands are a few bytes), and a bound keeps one message of
// a hostile sender small. The sender refuses more; the receiver tells a
// longer one cut and drops the rest of it.
constexpr DWORD MESSAGE_MAX = 64 * 1024;
// How long a connected client may take to send its message before the
// receiver drops it and serves the next: ours write at once.
constexpr DWORD IDLE_MS = 1000;

constexpr std::wstring_view PIPE_PREFIX = L"\\\\.\\pipe\\";
// The longest path, as the header has it for every system.
constexpr size_t PATH_MAX_BYTES = 107;

// What a sender may do on the pipe: write its message, and read the
// attributes and owner it checks. Not FILE_APPEND_DATA, which on a pipe is
// FILE_CREATE_PIPE_INSTANCE: with it, anyone could add an instance to the
// receiver's name and answer its senders.
constexpr DWORD SENDER_RIGHTS = FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(text[i]) != std::towlower(prefix[i])) return false;
  }
  return true;
}

// The pipe of a channel path: the path as it is when it names a pipe, else
// a pipe of that name. The name must stay a name: no "." or ".."
// component, no '/', no control characters, no empty component.
Error PipeName(const std::string& path, std::wstring& out) {
  if (path.empty()) return ErrorOf(ErrorKind::NotFound);
  if (path.size() > PATH_MAX_BYTES) return ErrorOf(ErrorKind::TooLarge);
  std::wstring name = Utf8ToWide(path);
  if (StartsWithNoCase(name, PIPE_PREFIX)) name.erase(0, PIPE_PREFIX.size());
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(name.find(L'\\', start), name.size());
    const std::wstring_view component = std::wstring_view(name).substr(start, end - start);
    if (component.empty() || component == L"." || component == L"..") return ErrorOf(ErrorKind::Invalid);
    for (wchar_t c : component) {
      if (c < 0x20 || c == L'/' || c == 0x7F) return ErrorOf(ErrorKind::Invalid);
    }
    if (end == name.size()) break;
    start = end + 1;
  }
  out.assign(PIPE_PREFIX);
  out += name;
  return Error();
}

// This process's user as an SDDL SID string.
Error CurrentUserText(std::wstring& text) {
  const std::vector<uint8_t> sid = win32::CurrentUserSid();
  if (sid.empty()) return SystemErrorNow();
  wchar_t* user = nullptr;
  if (!ConvertSidToStringSidW(const_cast<uint8_t*>(sid.data()), &user)) return SystemErrorNow();
  text = user;
  LocalFree(user);
  return Error();
}

// The SDDL text of the pipe's security: owned by this process's user (so
// that a sender of the same user, or the service's SYSTEM, recognises it;
// the default owner may be a group), the system, the administrators and
// this user may do everything; for Everyone, interactive users may send.
// Protected, so that no inherited entry adds anyone.
Error SecurityFor(ObjectAccess access, std::wstring& sddl) {
  std::wstring user;
  const Error error = CurrentUserText(user);
  if (!error.ok()) return error;
  sddl = L"O:" + user + L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + user + L")";
  // EveryoneReads lets others read what this user writes: a channel has
  // nothing for them to read, so they may not send either.
  if (access == ObjectAccess::Everyone) {
    wchar_t senders[48];
    std::swprintf(senders, sizeof(senders) / sizeof(senders[0]), L"(A;;0x%lx;;;IU)", static_cast<unsigned long>(SENDER_RIGHTS));
    sddl += senders;
  }
  return Error();
}

// True when `owner` could only have been set by someone the sender trusts:
// the system, the administrators, or the sender's own user.
bool TrustedOwner(PSID owner) {
  if (owner == nullptr || !IsValidSid(owner)) return false;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  const std::vector<uint8_t> user = win32::CurrentUserSid();
  return !user.empty() && EqualSid(owner, const_cast<uint8_t*>(user.data()));
}

// Connects to the pipe as a sender within timeoutMs (waiting while another
// sender has the instance). The receiver learns nothing of the sender's
// identity and cannot act as it. INVALID_HANDLE_VALUE and the reason.
HANDLE ConnectSender(const std::wstring& name, uint32_t timeoutMs, Error& error) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    HANDLE pipe = CreateFileW(name.c_str(), SENDER_RIGHTS, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    if (GetLastError() != ERROR_PIPE_BUSY) {
      error = SystemErrorNow();
      return INVALID_HANDLE_VALUE;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    // Fails at once when the name goes away meanwhile: the next open says so.
    WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::max<ULONGLONG>(1, deadline - now)));
  }
  error = ErrorOf(ErrorKind::WouldBlock);
  return INVALID_HANDLE_VALUE;
}

// Unsafe unless the pipe behind `pipe` belongs to a trusted owner.
Error CheckOwner(HANDLE pipe) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                   nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return SystemError(static_cast<int>(rc));
  const bool trusted = TrustedOwner(owner);
  LocalFree(descriptor);
  return trusted ? Error() : ErrorOf(ErrorKind::Unsafe);
}

// Writes one message through an overlapped handle, waiting at most
// timeoutMs for the write to complete; false with the system's error, or
// with ERROR_TIMEOUT when it did not complete in time (it is then
// cancelled, and whatever it did is awaited).
bool WriteWithin(HANDLE writer, const void* data, DWORD length, uint32_t timeoutMs, DWORD& written) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return false;
  bool ok = WriteFile(writer, data, length, &written, &overlapped) != 0;
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(overlapped.hEvent, timeoutMs) != WAIT_OBJECT_0) CancelIoEx(writer, &overlapped);
    ok = GetOverlappedResult(writer, &overlapped, &written, TRUE) != 0;
    if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) SetLastError(ERROR_TIMEOUT);
  } else if (ok) {
    ok = GetOverlappedResult(writer, &overlapped, &written, TRUE) != 0;
  }
  const DWORD code = GetLastError();
  CloseHandle(overlapped.hEvent);
  SetLastError(code);
  return ok;
}

// The process id of the running service `service`, 0 when it is not
// running or the manager cannot tell.
DWORD ServiceProcess(const std::wstring& service) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 0;
  DWORD pid = 0;
  SC_HANDLE handle = OpenServiceW(manager, service.c_str(), SERVICE_QUERY_STATUS);
  if (handle != nullptr) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                             &needed) &&
        status.dwCurrentState != SERVICE_STOPPED) {
      pid = status.dwProcessId;
    }
    CloseServiceHandle(handle);
  }
  CloseServiceHandle(manager);
  return pid;
}

}  // namespace

struct LocalChannelReceiver::Impl {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE wake = nullptr;    // manual-reset event that Interrupt sets
  HANDLE done = nullptr;    // a read's event
  HANDLE joined = nullptr;  // the listening connect's event
  OVERLAPPED listen{};      // the connect that waits for the next sender
  bool listening = false;
  bool connected = false;
  std::vector<char> message;

  bool Interrupted() const { return WaitForSingleObject(wake, 0) == WAIT_OBJECT_0; }

  // Waits for a started overlapped read: true with `got` when it completed,
  // false with the system's error; an interrupt or a wait longer than
  // timeoutMs cancels it (ERROR_OPERATION_ABORTED, or ERROR_TIMEOUT).
  bool Finish(bool started, OVERLAPPED& overlapped, DWORD timeoutMs, DWORD& got) {
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    const HANDLE handles[2] = {wake, done};
    const DWORD rc = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
    if (rc != WAIT_OBJECT_0 + 1) {
      // It writes into message until its end: cancelled and awaited.
      CancelIoEx(pipe, &overlapped);
      const bool ok = GetOverlappedResult(pipe, &overlapped, &got, TRUE) != 0;
      if (ok) return true;
      SetLastError(rc == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED);
      return false;
    }
    return GetOverlappedResult(pipe, &overlapped, &got, FALSE) != 0;
  }

  // Lets the next sender connect: a disconnected instance refuses clients
  // until it listens again, so it listens between receives too.
  void Listen() {
    if (connected || listening) return;
    listen = OVERLAPPED{};
    listen.hEvent = joined;
    ResetEvent(joined);
    const bool now = ConnectNamedPipe(pipe, &listen) != 0;
    const DWORD code = GetLastError();
    // A client that came before the call, or came and went (its message
    // may still be there to read).
    if (now || code == ERROR_PIPE_CONNECTED || code == ERROR_NO_DATA) {
      connected = true;
    } else if (code == ERROR_IO_PENDING) {
      listening = true;
    }
  }

  // Ends the listening connect, if any, and waits for its end.
  void StopListening() {
    if (!listening) return;
    DWORD ignored = 0;
    CancelIoEx(pipe, &listen);
    GetOverlappedResult(pipe, &listen, &ignored, TRUE);
    listening = false;
  }

  void Disconnect() {
    if (connected) DisconnectNamedPipe(pipe);
    connected = false;
    Listen();
  }
};

LocalChannelReceiver::LocalChannelReceiver() : impl_(std::make_unique<Impl>()) {}

LocalChannelReceiver::~LocalChannelReceiver() { Close(); }

bool LocalChannelReceiver::IsBound() const { return impl_->pipe != INVALID_HANDLE_VALUE; }

Error LocalChannelReceiver::Bind(const std::string& path, ObjectAccess access) {
  Close();
  std::wstring name;
  Error error = PipeName(path, name);
  if (!error.ok()) return error;
  std::wstring sddl;
  error = SecurityFor(access, sddl);
  if (!error.ok()) return error;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return SystemErrorNow();
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 0, MESSAGE_MAX, 0, &attributes);
  error = pipe == INVALID_HANDLE_VALUE ? SystemErrorNow() : Error();
  LocalFree(descriptor);
  // Someone has the name: Windows answers access denied for a first
  // instance that is not the first, Wine that all instances are busy.
  if (error.code() == ERROR_ACCESS_DENIED || error.code() == ERROR_PIPE_BUSY) return ErrorOf(ErrorKind::InUse);
  if (!error.ok()) return error;
  // Windows refuses a first instance of a name that has instances; Wine
  // makes one beside them. Any instance but ours means someone else has
  // the name.
  DWORD instances = 0;
  if (!GetNamedPipeHandleStateW(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0) || instances != 1) {
    CloseHandle(pipe);
    return ErrorOf(ErrorKind::InUse);
  }
  impl_->pipe = pipe;
  impl_->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl_->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl_->joined = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl_->wake == nullptr || impl_->done == nullptr || impl_->joined == nullptr) {
    error = SystemErrorNow();
    Close();
    return error;
  }
  impl_->message.resize(MESSAGE_MAX);
  impl_->Listen();
  return Error();
}

void LocalChannelReceiver::Close() {
  Impl& s = *impl_;
  if (s.pipe != INVALID_HANDLE_VALUE) s.StopListening();
  // The name goes with the pipe's last instance.
  if (s.pipe != INVALID_HANDLE_VALUE) CloseHandle(s.pipe);
  for (HANDLE* event : {&s.wake, &s.done, &s.joined}) {
    if (*event != nullptr) CloseHandle(*event);
    *event = nullptr;
  }
  s.pipe = INVALID_HANDLE_VALUE;
  s.listening = false;
  s.connected = false;
  s.message.clear();
  s.message.shrink_to_fit();
}

long LocalChannelReceiver::Receive(void* buffer, size_t capacity) {
  Impl& s = *impl_;
  if (s.pipe == INVALID_HANDLE_VALUE) return -1;
  int refusedConnects = 0;
  for (;;) {
    if (s.Interrupted()) return -1;
    if (!s.connected && !s.listening) {
      // A connect the system refused leaves the instance as it was: once
      // more after a disconnect, then the channel has failed.
      if (++refusedConnects > 2) return -1;
      DisconnectNamedPipe(s.pipe);
      s.Listen();
      continue;
    }
    DWORD got = 0;
    if (s.listening) {
      const HANDLE handles[2] = {s.wake, s.joined};
      // Interrupted: the connect stays pending for Close to end.
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return -1;
      s.listening = false;
      s.connected = GetOverlappedResult(s.pipe, &s.listen, &got, FALSE) != 0;
      continue;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = s.done;
    ResetEvent(s.done);
    const bool started =
        ReadFile(s.pipe, s.message.data(), static_cast<DWORD>(s.message.size()), nullptr, &overlapped) != 0;
    const bool read = s.Finish(started, overlapped, IDLE_MS, got);
    const DWORD code = GetLastError();
    if (s.Interrupted()) return -1;
    if (read) {
      // One message per connection: the next sender may come.
      s.Disconnect();
      std::memcpy(buffer, s.message.data(), std::min<size_t>(capacity, got));
      return static_cast<long>(got);
    }
    if (code == ERROR_MORE_DATA) {
      // Longer than any sender of ours writes: told cut with its length,
      // the rest dropped with the connection.
      DWORD left = 0;
      if (!PeekNamedPipe(s.pipe, nullptr, 0, nullptr, nullptr, &left)) left = 1;
      s.Disconnect();
      std::memcpy(buffer, s.message.data(), std::min<size_t>(capacity, got));
      return static_cast<long>(got + std::max<DWORD>(left, 1));
    }
    // The client went without a message (Wine reads an empty message so),
    // or sent nothing in time: the next one is served.
    s.Disconnect();
  }
}

void LocalChannelReceiver::Interrupt() {
  const Impl& s = *impl_;
  if (s.wake != nullptr) SetEvent(s.wake);
}

Error LocalChannelSend(const std::string& path, const void* data, size_t length, uint32_t timeoutMs) {
  std::wstring name;
  const Error invalid = PipeName(path, name);
  if (!invalid.ok()) return invalid;
  if (length > MESSAGE_MAX) return ErrorOf(ErrorKind::TooLarge);
  // A message of no bytes is lost on Wine's pipes, and the write or the
  // read may then wait for good; nothing of ours sends one.
  if (length == 0) return ErrorOf(ErrorKind::Invalid);
  Error error;
  HANDLE pipe = ConnectSender(name, timeoutMs, error);
  if (pipe == INVALID_HANDLE_VALUE) return error;
  // Anyone could have made the name before the receiver: a message goes
  // only to a pipe whose owner nobody else could have set.
  error = CheckOwner(pipe);
  DWORD written = 0;
  if (error.ok() && !WriteWithin(pipe, data, static_cast<DWORD>(length), timeoutMs, written)) {
    error = GetLastError() == ERROR_TIMEOUT ? ErrorOf(ErrorKind::WouldBlock) : SystemErrorNow();
  }
  CloseHandle(pipe);
  if (error.ok() && written != length) return ErrorOf(ErrorKind::TooLarge);
  return error;
}

bool LocalChannelBound(const std::string& path) {
  std::wstring name;
  if (!PipeName(path, name).ok()) return false;
  // Waits for no instance and connects to none (a connection would cost
  // the receiver a turn): only whether the name exists.
  if (WaitNamedPipeW(name.c_str(), 1)) return true;
  const DWORD code = GetLastError();
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_BAD_PATHNAME && code != ERROR_INVALID_NAME;
}

Error LocalChannelCheckReceiver(const std::string& path, const std::wstring& service, uint32_t timeoutMs) {
  std::wstring name;
  Error error = PipeName(path, name);
  if (!error.ok()) return error;
  HANDLE pipe = ConnectSender(name, timeoutMs, error);
  if (pipe == INVALID_HANDLE_VALUE) return error;
  error = CheckOwner(pipe);
  ULONG server = 0;
  const DWORD expected = ServiceProcess(service);
  if (error.ok() && expected != 0 && GetNamedPipeServerProcessId(pipe, &server) && server != expected) {
    error = ErrorOf(ErrorKind::Unsafe);
  }
  CloseHandle(pipe);
  return error;
}

}  // namespace platform
