// Windows: a mailslot of the channel's name. A mailslot is a queue of
// whole messages with one reader, its creator, and any number of writers:
// the datagram socket of Linux in the system's own terms. Its security
// descriptor decides who may send; who holds the name is first come, first
// served (the mailslot name space has no access list).
//
// Interrupt sets an event and sends the receiver a message of its own: a
// read that the system answers at once (Wine's mailslot reads block even
// when asked to overlap) is woken by the message, an overlapped one by the
// event, and each receive looks at the event before and after its read.
//
// What a local process can do to a channel it may send to: send any bytes
// up to MESSAGE_MAX in one message (the receiver's parser must take them),
// fill the queue (a mailslot grows with its messages), and, while nobody
// holds the name, take it first so that the rightful receiver's Bind fails
// with InUse. It cannot read the messages of others, open the receiver's
// end, or replace a receiver that holds the name; a name ends with its
// receiver's last handle, so a killed receiver leaves nothing behind.
#include "platform/LocalChannel.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string_view>
#include <vector>

// First: it includes <winsock2.h> and <windows.h>, which <sddl.h> needs.
#include "platform/OsTypes.h"

#include <sddl.h>

#include "platform/Text.h"

namespace platform {
namespace {

// The largest message: what the channel's users send fits many times over
// (the control commands are a few bytes), and a bound keeps one message of
// a hostile sender small. Both ends know it: the sender refuses more, and
// the mailslot is made with it, so the system refuses more from anyone.
constexpr DWORD MESSAGE_MAX = 64 * 1024;

constexpr std::wstring_view MAILSLOT_PREFIX = L"\\\\.\\mailslot\\";
// The longest path, as the header has it for every system.
constexpr size_t PATH_MAX_BYTES = 107;

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(text[i]) != std::towlower(prefix[i])) return false;
  }
  return true;
}

// The mailslot of a channel path: the path as it is when it names a
// mailslot, else a mailslot of that name. The name must stay a name: no
// "." or ".." component (the system folds those, which would lead out of
// the mailslots to another device), no '/' (the system reads it as '\'),
// no control characters, no empty component.
Error MailslotName(const std::string& path, std::wstring& out) {
  if (path.empty()) return ErrorOf(ErrorKind::NotFound);
  if (path.size() > PATH_MAX_BYTES) return ErrorOf(ErrorKind::TooLarge);
  std::wstring name = Utf8ToWide(path);
  if (StartsWithNoCase(name, MAILSLOT_PREFIX)) name.erase(0, MAILSLOT_PREFIX.size());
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
  out.assign(MAILSLOT_PREFIX);
  out += name;
  return Error();
}

// The SDDL text of the mailslot's access list: the system, the
// administrators and this process's user may do everything; the senders
// of `access` may write (send). A protected list, so that no inherited
// entry adds anyone.
Error AccessListFor(ObjectAccess access, std::wstring& sddl) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return SystemErrorNow();
  std::vector<unsigned char> buffer(256);
  DWORD size = 0;
  bool ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size) != 0;
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size) != 0;
  }
  const Error failed = ok ? Error() : SystemErrorNow();
  CloseHandle(token);
  if (!ok) return failed;
  wchar_t* user = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &user)) {
    return SystemErrorNow();
  }
  sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;";
  sddl += user;
  sddl += L")";
  LocalFree(user);
  // EveryoneReads lets others read what this user writes: a channel has
  // nothing for them to read, so they may not send either.
  if (access == ObjectAccess::Everyone) sddl += L"(A;;FW;;;WD)";
  return Error();
}

// A writer's handle on the mailslot, or INVALID_HANDLE_VALUE with the
// system's error. Writers share with writers: the receiver keeps one open
// for Interrupt. `flags`: FILE_FLAG_OVERLAPPED for a write that must not
// wait longer than its caller allows.
HANDLE OpenWriter(const std::wstring& name, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

// Writes one message through an overlapped writer, waiting at most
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
  }
  const DWORD code = GetLastError();
  CloseHandle(overlapped.hEvent);
  SetLastError(code);
  return ok;
}

}  // namespace

struct LocalChannelReceiver::Impl {
  HANDLE slot = INVALID_HANDLE_VALUE;
  HANDLE writer = INVALID_HANDLE_VALUE;  // the receiver's own way in, for Interrupt
  HANDLE wake = nullptr;                 // manual-reset event that Interrupt sets
  HANDLE done = nullptr;                 // the overlapped read's event
  std::vector<char> message;

  bool Interrupted() const { return WaitForSingleObject(wake, 0) == WAIT_OBJECT_0; }
};

LocalChannelReceiver::LocalChannelReceiver() : impl_(std::make_unique<Impl>()) {}

LocalChannelReceiver::~LocalChannelReceiver() { Close(); }

bool LocalChannelReceiver::IsBound() const { return impl_->slot != INVALID_HANDLE_VALUE; }

Error LocalChannelReceiver::Bind(const std::string& path, ObjectAccess access) {
  Close();
  std::wstring name;
  Error error = MailslotName(path, name);
  if (!error.ok()) return error;
  std::wstring sddl;
  error = AccessListFor(access, sddl);
  if (!error.ok()) return error;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return SystemErrorNow();
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  HANDLE slot = CreateMailslotW(name.c_str(), MESSAGE_MAX, MAILSLOT_WAIT_FOREVER, &attributes);
  error = slot == INVALID_HANDLE_VALUE ? SystemErrorNow() : Error();
  LocalFree(descriptor);
  // Another receiver holds the name: the system says the name exists.
  if (error.code() == ERROR_ALREADY_EXISTS) return ErrorOf(ErrorKind::InUse);
  if (!error.ok()) return error;
  impl_->slot = slot;
  impl_->writer = OpenWriter(name, FILE_FLAG_OVERLAPPED);
  impl_->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl_->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl_->writer == INVALID_HANDLE_VALUE || impl_->wake == nullptr || impl_->done == nullptr) {
    error = SystemErrorNow();
    Close();
    return error;
  }
  impl_->message.resize(MESSAGE_MAX);
  return Error();
}

void LocalChannelReceiver::Close() {
  Impl& s = *impl_;
  // The name goes with the mailslot's handle.
  if (s.slot != INVALID_HANDLE_VALUE) CloseHandle(s.slot);
  if (s.writer != INVALID_HANDLE_VALUE) CloseHandle(s.writer);
  if (s.wake != nullptr) CloseHandle(s.wake);
  if (s.done != nullptr) CloseHandle(s.done);
  s.slot = INVALID_HANDLE_VALUE;
  s.writer = INVALID_HANDLE_VALUE;
  s.wake = nullptr;
  s.done = nullptr;
  s.message.clear();
  s.message.shrink_to_fit();
}

long LocalChannelReceiver::Receive(void* buffer, size_t capacity) {
  Impl& s = *impl_;
  if (s.slot == INVALID_HANDLE_VALUE) return -1;
  for (;;) {
    if (s.Interrupted()) return -1;
    OVERLAPPED overlapped{};
    overlapped.hEvent = s.done;
    ResetEvent(s.done);
    DWORD got = 0;
    bool read = ReadFile(s.slot, s.message.data(), static_cast<DWORD>(s.message.size()), &got, &overlapped) != 0;
    if (!read && GetLastError() == ERROR_IO_PENDING) {
      const HANDLE handles[2] = {s.wake, s.done};
      const DWORD rc = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (rc != WAIT_OBJECT_0 + 1) {
        // Interrupted (or the wait failed): the read is cancelled and its
        // end awaited, since it writes into message until then.
        CancelIoEx(s.slot, &overlapped);
        GetOverlappedResult(s.slot, &overlapped, &got, TRUE);
        return -1;
      }
      read = GetOverlappedResult(s.slot, &overlapped, &got, FALSE) != 0;
    }
    // Woken by Interrupt's own message, or a message that came with it.
    if (s.Interrupted()) return -1;
    if (!read) {
      const DWORD code = GetLastError();
      // A mailslot has no pipe that could break: Wine answers a read of an
      // empty message so (its reads of zero bytes mean a broken pipe). It is
      // an empty message, not the end: answered -1, any local sender could
      // end the receiver's loop with one.
      if (code == ERROR_BROKEN_PIPE) return 0;
      if (code != ERROR_INSUFFICIENT_BUFFER) return -1;
      // A message larger than the mailslot's limit, from a system that did
      // not hold the writer to it: taken whole, so that it leaves the
      // queue, and told cut.
      DWORD next = 0;
      if (!GetMailslotInfo(s.slot, nullptr, &next, nullptr, nullptr) || next == MAILSLOT_NO_MESSAGE) continue;
      std::vector<char> large(next);
      overlapped = OVERLAPPED{};
      overlapped.hEvent = s.done;
      ResetEvent(s.done);
      if (!ReadFile(s.slot, large.data(), next, &got, &overlapped) &&
          !(GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(s.slot, &overlapped, &got, TRUE))) {
        return -1;
      }
      std::memcpy(buffer, large.data(), std::min<size_t>(capacity, got));
      return static_cast<long>(got);
    }
    std::memcpy(buffer, s.message.data(), std::min<size_t>(capacity, got));
    return static_cast<long>(got);
  }
}

void LocalChannelReceiver::Interrupt() {
  const Impl& s = *impl_;
  if (s.wake == nullptr) return;
  SetEvent(s.wake);
  // Its bytes are never read as a message: every receive from now on
  // answers -1 first. It never waits: when the queue is full (Wine's write
  // would wait for room, for good once the receiving loop has stopped),
  // a read has a message to end on without it.
  DWORD written = 0;
  WriteWithin(s.writer, "", 1, 0, written);
}

Error LocalChannelSend(const std::string& path, const void* data, size_t length, uint32_t timeoutMs) {
  // A Windows mailslot queues every message it is sent at once. Wine's is a
  // datagram socket whose write waits while its queue is full, and waits
  // for good when the receiver closes meanwhile (the waiting writer keeps
  // the mailslot alive): the write is overlapped and bounded by timeoutMs,
  // as a send to a full queue is on Linux.
  std::wstring name;
  const Error invalid = MailslotName(path, name);
  if (!invalid.ok()) return invalid;
  if (length > MESSAGE_MAX) return ErrorOf(ErrorKind::TooLarge);
  HANDLE writer = OpenWriter(name, FILE_FLAG_OVERLAPPED);
  if (writer == INVALID_HANDLE_VALUE) return SystemErrorNow();
  DWORD written = 0;
  const bool ok = WriteWithin(writer, data, static_cast<DWORD>(length), timeoutMs, written);
  const Error error = ok                                ? Error()
                      : GetLastError() == ERROR_TIMEOUT ? ErrorOf(ErrorKind::WouldBlock)
                                                        : SystemErrorNow();
  CloseHandle(writer);
  if (ok && written != length) return ErrorOf(ErrorKind::TooLarge);
  return error;
}

bool LocalChannelBound(const std::string& path) {
  std::wstring name;
  if (!MailslotName(path, name).ok()) return false;
  // Opening a writer's end only checks that the mailslot exists.
  HANDLE writer = OpenWriter(name);
  if (writer == INVALID_HANDLE_VALUE) return false;
  CloseHandle(writer);
  return true;
}

}  // namespace platform
