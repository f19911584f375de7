/*
 * Loads the settings file into a two-level map and answers lookups from it. LoadFile chains the
 * steps: ReadConfigDataFile yields the plain text, XmlDocument parses it, and BuildConfigSections
 * walks the elements into sections_, which GetValue then searches. The sections carry no lock, so
 * loading must be finished before other threads read; only the creation of the instance is
 * guarded.
 */
#include "config/VRIoXmlFile.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "config/ConfigDataFile.h"
#include "config/InstallDirectory.h"
#include "log/LogUtility.h"
#include "logfacade/LogLevels.h"
#include "platform/Text.h"
#include "util/DebugOutput.h"
#include "util/FormatText.h"
#include "util/TextPieces.h"
#include "xml/XmlDocument.h"

namespace {

// Created during static initialisation, before GetInstance can run on a
// second thread.
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}
const bool kCreationLockReady = (CreationLock(), true);

std::atomic<VRIoXmlFile*> gInstance{nullptr};

constexpr const wchar_t* ROOT_ELEMENT = L"Root";

}  // namespace

void BuildConfigSections(XmlDocument& document, ConfigSections& sections) {
  // Root wrappers nest without limit: a depth counter instead of recursion
  // keeps a hostile file from exhausting the stack.
  size_t rootDepth = 0;
  for (;;) {
    // No further element at this level: at depth 0 the walk is done, otherwise it climbs out of
    // the current Root and goes on with whatever follows that Root in its parent.
    if (!document.FindNextElement()) {
      if (rootDepth == 0) break;
      document.LeaveElement();
      --rootDepth;
      continue;
    }
    const std::wstring name = document.ElementName();
    if (name == ROOT_ELEMENT) {
      // Counted only when entered, so each LeaveElement for a Root matches one successful
      // EnterElement.
      if (document.EnterElement()) ++rootDepth;
      continue;
    }
    if (!document.EnterElement()) continue;
    // Indexing creates the section even if it has no keys, and reuses an existing one of the same
    // name, which is how repeats merge.
    ConfigSection& section = sections[name];
    while (document.FindNextElement()) section[document.ElementName()] = document.InnerMarkup();
    document.LeaveElement();
  }
}

VRIoXmlFile::VRIoXmlFile() = default;
VRIoXmlFile::~VRIoXmlFile() = default;

VRIoXmlFile& VRIoXmlFile::GetInstance() {
  (void)kCreationLockReady;
  VRIoXmlFile* store = gInstance.load(std::memory_order_acquire);
  if (store != nullptr) return *store;
  std::lock_guard<std::mutex> guard(CreationLock());
  // Looked at again under the lock: another thread may have created the instance since the first
  // load. Relaxed order is enough here because the mutex already orders the two threads.
  store = gInstance.load(std::memory_order_relaxed);
  if (store == nullptr) {
    static std::unique_ptr<VRIoXmlFile> owner(new VRIoXmlFile());
    store = owner.get();
    gInstance.store(store, std::memory_order_release);
  }
  return *store;
}

bool VRIoXmlFile::Load(const std::wstring& fileName) {
  return LoadFile(ResolveEtcFilePath(fileName.empty() ? IOXML_DEFAULT_FILE : fileName));
}

bool VRIoXmlFile::LoadFile(const std::wstring& path) {
  sections_.clear();
  std::string plainText;
  uint32_t version = 0;
  if (!ReadConfigDataFile(path, plainText, version)) {
    if (CLogImpl* log = CLogUtility::Instance().GetLogImpl()) {
      const FixedLogLine& line = IOXML_LOG_DECRYPT;
      log->WriteLog(line.source, line.line, FormatText(line.format, path.c_str()), line.level);
    }
    return false;
  }
  if (version == 0) {
    OutputDebugFormat(IOXML_FMT_REPORT, IOXML_SOURCE, IOXML_LINE_LOW_VERSION, IOXML_TEXT_LOW_VERSION);
  }
  // The text ends at its first zero byte.
  const std::wstring text = platform::Utf8ToWide(BeforeFirstZero(plainText));
  XmlDocument document;
  if (!document.SetText(text)) {
    if (CLogImpl* log = CLogUtility::Instance().GetLogImpl()) {
      const FixedLogLine& line = IOXML_LOG_BAD_XML;
      log->WriteLog(line.source, line.line,
                    FormatText(line.format, IOXML_SOURCE, IOXML_MSG_LINE_BAD_XML, IOXML_TEXT_BAD_XML), line.level);
    }
    return false;
  }
  BuildConfigSections(document, sections_);
  return true;
}

std::wstring VRIoXmlFile::GetValue(const std::wstring& keyPath) const {
  const std::vector<std::wstring> parts = SplitText(keyPath, L'/');
  // "ServerLocal/Port" gives two pieces; "Port" gives one and "A/B/C" three, and both of these are
  // answered with empty text.
  if (parts.size() != 2) return {};
  auto section = sections_.find(parts[0]);
  if (section == sections_.end()) return {};
  auto key = section->second.find(parts[1]);
  if (key == section->second.end()) return {};
  return key->second;
}
