// Windows: a message-mode named pipe of the channel's name with INSTANCES
// instances, the first created with FILE_FLAG_FIRST_PIPE_INSTANCE: a
// process that made the name first makes Bind fail (InUse) rather than
// share it, and while the receiver holds it nobody can add an instance
// (the access list gives nobody else FILE_CREATE_PIPE_INSTANCE). The name
// space itself has no access list, so a sender also looks at who it
// reached: the pipe's owner must be the system, the administrators or the
// sender's own user (LocalChannelSend), and LocalChannelCheckReceiver
// compares the serving process with a service's.
//
// One message per connection. Each instance holds the message of one
// sender until the receiver reads it, so up to INSTANCES messages wait
// for a receiver that is busy or has no reader yet; a sender that finds
// every instance taken waits (WaitNamedPipe) for as long as it allows.
// Each frame carries the time its sender began to send (the performance
// counter, one clock for the whole machine). Before it hands a message
// out, the receiver takes every connect that has completed (they complete
// through one completion port) and reads every message already waiting,
// then hands out the earliest: one sender's messages keep their order
// whatever order the system completes the connects in (Wine does not
// always complete them in the order the senders came). A sender that
// connects and writes nothing holds up the messages beside it for at most
// IDLE_MS. Interrupt sets an event that every wait of Receive includes and
// wakes the port.
//
// What a local process can do to a channel it may send to: send any bytes
// up to MESSAGE_MAX in one message (the receiver's parser must take them),
// keep the instances busy in turns of IDLE_MS, and, while nobody holds the
// name, take it first so that the rightful receiver's Bind fails and its
// senders refuse to deliver. It cannot read the messages of others,
// impersonate a sender (senders connect anonymously), add an instance to a
// name the receiver holds, or reach it from another machine.
#include "platform/LocalChannel.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <new>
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
// Each message travels as a frame: FRAME_MARK, the sender's start time
// (8 bytes, the performance counter, in this machine's byte order), then
// its bytes. A pipe cannot carry a message of no bytes reliably (Wine
// loses it, and its writer or reader may then wait for good); a frame is
// never empty, and a frame without the mark and the time is not from a
// sender of ours and is dropped. The time only orders the messages: a
// sender that lies about it moves its own messages, nobody's content.
constexpr char FRAME_MARK = 0x01;
constexpr DWORD FRAME_HEAD = 1 + sizeof(uint64_t);
constexpr DWORD FRAME_MAX = MESSAGE_MAX + FRAME_HEAD;
// How many messages wait in the system for the receiver: one per instance
// of the name. A sender that finds all of them full waits for a free one
// for as long as it allows (a full queue).
constexpr DWORD INSTANCES = 16;
// How long a connected sender may take to write its message before the
// receiver drops it and hands out the next: ours write at once.
constexpr DWORD IDLE_MS = 1000;
// The completion key of Interrupt's wake-up; the instances' keys are their
// indices.
constexpr ULONG_PTR WAKE_KEY = ~ULONG_PTR{0};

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

// One instance of the name: a connection holds one message, which waits
// in the instance's buffer until the receiver reads it.
struct Slot {
  enum class State { Idle, Listening, Connected };
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED connect{};       // the connect that waits for a sender; completes through the port
  HANDLE readEvent = nullptr;  // a read's event (reads complete outside the port)
  State state = State::Idle;   // Idle: broken
  ULONGLONG connectedAt = 0;   // for IDLE_MS
};

// A message read and not yet handed out.
struct Waiting {
  uint64_t sent = 0;   // the sender's start time
  uint64_t read = 0;   // the order it was read in, for equal times
  std::vector<char> bytes;
  DWORD rest = 0;      // bytes of an overlong frame that were dropped
};

struct LocalChannelReceiver::Impl {
  std::vector<Slot> slots;
  HANDLE port = nullptr;  // the connects' completions
  HANDLE wake = nullptr;  // manual-reset event that Interrupt sets
  // The connected instances, in the order their connects were taken.
  std::deque<size_t> order;
  std::vector<char> frame;  // the frame being read
  std::vector<Waiting> waiting;
  uint64_t reads = 0;

  bool Interrupted() const { return WaitForSingleObject(wake, 0) == WAIT_OBJECT_0; }

  void Connected(size_t index) {
    slots[index].state = Slot::State::Connected;
    slots[index].connectedAt = GetTickCount64();
    order.push_back(index);
  }

  // Lets the next sender in on an instance that holds nothing.
  void Listen(size_t index) {
    Slot& slot = slots[index];
    const HANDLE event = slot.connect.hEvent;
    slot.connect = OVERLAPPED{};
    slot.connect.hEvent = event;
    ResetEvent(event);
    if (ConnectNamedPipe(slot.pipe, &slot.connect)) {
      slot.state = Slot::State::Listening;  // its completion is queued
      return;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_IO_PENDING) {
      slot.state = Slot::State::Listening;
    } else if (code == ERROR_PIPE_CONNECTED || code == ERROR_NO_DATA) {
      // A sender came before the call (and may have gone, its message left
      // in the pipe): no completion comes for it.
      Connected(index);
    } else {
      slot.state = Slot::State::Idle;
    }
  }

  // Ends an instance's connection and listens again.
  void Recycle(size_t index) {
    DisconnectNamedPipe(slots[index].pipe);
    Listen(index);
  }

  // Takes the completion `done` of instance `index`.
  void Completed(size_t index, OVERLAPPED* done, bool ok) {
    Slot& slot = slots[index];
    // Only connects complete through the port; a read's completion that
    // the system queued all the same is not one.
    if (done != &slot.connect || slot.state != Slot::State::Listening) return;
    const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    if (ok || code == ERROR_PIPE_CONNECTED || code == ERROR_NO_DATA) {
      Connected(index);
    } else {
      Recycle(index);
    }
  }

  // Takes every completion the port holds without waiting. False after an
  // interrupt or when the port failed.
  bool TakeCompleted() {
    for (;;) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* done = nullptr;
      const bool ok = GetQueuedCompletionStatus(port, &bytes, &key, &done, 0) != 0;
      if (done == nullptr) return !ok && GetLastError() == WAIT_TIMEOUT;
      if (key < slots.size()) Completed(key, done, ok);
    }
  }

  // Reads the message of the first connected sender into `waiting`,
  // waiting for it until IDLE_MS after its connect or an interrupt; a
  // sender that wrote no frame of ours in time is dropped. False after an
  // interrupt.
  bool ReadFirst() {
    const size_t index = order.front();
    order.pop_front();
    Slot& slot = slots[index];
    OVERLAPPED read{};
    // The low bit keeps the read's completion out of the port.
    read.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(slot.readEvent) | 1);
    ResetEvent(slot.readEvent);
    DWORD got = 0;
    bool ok = ReadFile(slot.pipe, frame.data(), FRAME_MAX, nullptr, &read) != 0;
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    if (ok || code == ERROR_IO_PENDING || code == ERROR_MORE_DATA) {
      const ULONGLONG waited = GetTickCount64() - slot.connectedAt;
      const DWORD left = waited >= IDLE_MS ? 0 : static_cast<DWORD>(IDLE_MS - waited);
      const HANDLE handles[2] = {wake, slot.readEvent};
      // It writes into frame until its end: cancelled and awaited.
      if (WaitForMultipleObjects(2, handles, FALSE, left) != WAIT_OBJECT_0 + 1) CancelIoEx(slot.pipe, &read);
      ok = GetOverlappedResult(slot.pipe, &read, &got, TRUE) != 0;
      code = ok ? ERROR_SUCCESS : GetLastError();
    }
    DWORD rest = 0;
    // The rest of a frame longer than any sender of ours writes is dropped
    // with the connection; only its length is told.
    if (code == ERROR_MORE_DATA && !PeekNamedPipe(slot.pipe, nullptr, 0, nullptr, nullptr, &rest)) rest = 1;
    Recycle(index);
    // Nothing written (Wine reads a sender gone without a message so), or
    // a frame without the mark and the time, from a sender that is not ours.
    if ((!ok && code != ERROR_MORE_DATA) || got < FRAME_HEAD || frame[0] != FRAME_MARK) return !Interrupted();
    Waiting message;
    std::memcpy(&message.sent, frame.data() + 1, sizeof(message.sent));
    message.read = reads++;
    message.rest = rest;
    try {
      message.bytes.assign(frame.data() + FRAME_HEAD, frame.data() + got);
      waiting.push_back(std::move(message));
    } catch (const std::bad_alloc&) {
      // Dropped, as a message the system could not hold.
    }
    // A message read before an interrupt waits for the next Receive.
    return !Interrupted();
  }

  // Hands out the earliest message read; its length as Receive answers it.
  long HandOut(void* buffer, size_t capacity) {
    const auto earliest = std::min_element(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
      return a.sent != b.sent ? a.sent < b.sent : a.read < b.read;
    });
    const size_t body = earliest->bytes.size();
    if (body > 0) std::memcpy(buffer, earliest->bytes.data(), std::min(capacity, body));
    const long length = static_cast<long>(body + earliest->rest);
    waiting.erase(earliest);
    return length;
  }

  bool AnyAlive() const {
    return std::any_of(slots.begin(), slots.end(), [](const Slot& slot) { return slot.state != Slot::State::Idle; });
  }
};

LocalChannelReceiver::LocalChannelReceiver() : impl_(std::make_unique<Impl>()) {}

LocalChannelReceiver::~LocalChannelReceiver() { Close(); }

bool LocalChannelReceiver::IsBound() const { return !impl_->slots.empty(); }

namespace {

// Makes one instance of `name`; the first one must be the name's first.
HANDLE MakeInstance(const std::wstring& name, SECURITY_ATTRIBUTES& attributes, bool first) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, INSTANCES,
                          0, FRAME_MAX, 0, &attributes);
}

// The instances of a name, taken first: InUse when someone else has it.
Error MakeInstances(const std::wstring& name, SECURITY_ATTRIBUTES& attributes, std::vector<Slot>& slots) {
  HANDLE first = MakeInstance(name, attributes, true);
  if (first == INVALID_HANDLE_VALUE) {
    const Error error = SystemErrorNow();
    // Someone has the name: Windows answers access denied for a first
    // instance that is not the first, Wine that all instances are busy.
    if (error.code() == ERROR_ACCESS_DENIED || error.code() == ERROR_PIPE_BUSY) return ErrorOf(ErrorKind::InUse);
    return error;
  }
  // Windows refuses a first instance of a name that has instances; Wine
  // makes one beside them when their limit allows. Any instance but ours
  // means someone else has the name.
  DWORD instances = 0;
  if (!GetNamedPipeHandleStateW(first, nullptr, &instances, nullptr, nullptr, nullptr, 0) || instances != 1) {
    CloseHandle(first);
    return ErrorOf(ErrorKind::InUse);
  }
  slots.resize(INSTANCES);
  slots[0].pipe = first;
  for (size_t i = 1; i < slots.size(); ++i) {
    slots[i].pipe = MakeInstance(name, attributes, false);
    if (slots[i].pipe == INVALID_HANDLE_VALUE) return SystemErrorNow();
  }
  return Error();
}

}  // namespace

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
  Impl& s = *impl_;
  error = MakeInstances(name, attributes, s.slots);
  LocalFree(descriptor);
  if (error.ok()) {
    s.port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    s.wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s.port == nullptr || s.wake == nullptr) error = SystemErrorNow();
  }
  for (size_t i = 0; error.ok() && i < s.slots.size(); ++i) {
    Slot& slot = s.slots[i];
    slot.connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    slot.readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (slot.connect.hEvent == nullptr || slot.readEvent == nullptr ||
        CreateIoCompletionPort(slot.pipe, s.port, i, 0) == nullptr) {
      error = SystemErrorNow();
    }
  }
  if (error.ok()) {
    try {
      s.frame.resize(FRAME_MAX);
    } catch (const std::bad_alloc&) {
      error = ErrorOf(ErrorKind::NoMemory);
    }
  }
  if (!error.ok()) {
    Close();
    return error;
  }
  for (size_t i = 0; i < s.slots.size(); ++i) s.Listen(i);
  return Error();
}

void LocalChannelReceiver::Close() {
  Impl& s = *impl_;
  // A connect under way writes into its slot until it ends: cancelled and
  // awaited before anything goes. (Reads end inside Receive.)
  for (Slot& slot : s.slots) {
    if (slot.state == Slot::State::Listening) {
      DWORD ignored = 0;
      CancelIoEx(slot.pipe, &slot.connect);
      GetOverlappedResult(slot.pipe, &slot.connect, &ignored, TRUE);
    }
  }
  // The name goes with the pipe's last instance.
  for (Slot& slot : s.slots) {
    for (HANDLE handle : {slot.pipe, slot.connect.hEvent, slot.readEvent}) {
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
  }
  s.slots.clear();
  s.order.clear();
  s.waiting.clear();
  s.frame.clear();
  s.frame.shrink_to_fit();
  for (HANDLE* handle : {&s.port, &s.wake}) {
    if (*handle != nullptr) CloseHandle(*handle);
    *handle = nullptr;
  }
}

long LocalChannelReceiver::Receive(void* buffer, size_t capacity) {
  Impl& s = *impl_;
  if (s.slots.empty()) return -1;
  for (;;) {
    if (s.Interrupted()) return -1;
    // Everything that is already waiting, so that the earliest goes first.
    if (!s.TakeCompleted()) return -1;
    while (!s.order.empty()) {
      if (!s.ReadFirst()) return -1;
    }
    if (!s.waiting.empty()) return s.HandOut(buffer, capacity);
    if (!s.AnyAlive()) return -1;  // every instance broke: the channel has failed
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* done = nullptr;
    const bool ok = GetQueuedCompletionStatus(s.port, &bytes, &key, &done, INFINITE) != 0;
    if (done == nullptr) return -1;  // Interrupt's wake-up, or the port failed
    if (key < s.slots.size()) s.Completed(key, done, ok);
  }
}

void LocalChannelReceiver::Interrupt() {
  const Impl& s = *impl_;
  if (s.wake == nullptr) return;
  SetEvent(s.wake);
  PostQueuedCompletionStatus(s.port, 0, WAKE_KEY, nullptr);
}

Error LocalChannelSend(const std::string& path, const void* data, size_t length, uint32_t timeoutMs) {
  std::wstring name;
  const Error invalid = PipeName(path, name);
  if (!invalid.ok()) return invalid;
  if (length > MESSAGE_MAX) return ErrorOf(ErrorKind::TooLarge);
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const uint64_t sent = static_cast<uint64_t>(now.QuadPart);
  std::vector<char> frame(length + FRAME_HEAD);
  frame[0] = FRAME_MARK;
  std::memcpy(frame.data() + 1, &sent, sizeof(sent));
  if (length > 0) std::memcpy(frame.data() + FRAME_HEAD, data, length);
  Error error;
  HANDLE pipe = ConnectSender(name, timeoutMs, error);
  if (pipe == INVALID_HANDLE_VALUE) return error;
  // Anyone could have made the name before the receiver: a message goes
  // only to a pipe whose owner nobody else could have set.
  error = CheckOwner(pipe);
  DWORD written = 0;
  if (error.ok() && !WriteWithin(pipe, frame.data(), static_cast<DWORD>(frame.size()), timeoutMs, written)) {
    error = GetLastError() == ERROR_TIMEOUT ? ErrorOf(ErrorKind::WouldBlock) : SystemErrorNow();
  }
  CloseHandle(pipe);
  if (error.ok() && written != frame.size()) return ErrorOf(ErrorKind::TooLarge);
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
