// VRIoXmlFile: the process-wide store of the service's settings. It loads
// the configuration data file once at start-up (found in an etc folder,
// verified and unscrambled, parsed as XML) into sections of key/value
// strings, which other parts then read by a two-part key path such as
// "ServerLocal/Port".
//
// The XML shape: elements named exactly "Root" are looked through at any
// depth; every other element is a section named after its tag, its child
// elements are keys named after their tags, and a key's value is its raw
// inner markup (whitespace, references and markup kept as written).
// Sections of the same name merge; a later key replaces an earlier one.
#pragma once
#include <map>
#include <string>

#include "logfacade/FixedLogLine.h"

class XmlDocument;

using ConfigSection = std::map<std::wstring, std::wstring>;
using ConfigSections = std::map<std::wstring, ConfigSection>;

// What the load reports, and where.
inline constexpr const wchar_t* IOXML_SOURCE = L"Src\\Resource\\VRIoXmlFile";
inline constexpr const wchar_t* IOXML_FMT_REPORT = L"File:%s,Line:%u,Error:%s";
// Log: the data file cannot be read, verified or unscrambled; the
// placeholder is the full path tried.
inline constexpr FixedLogLine IOXML_LOG_DECRYPT{IOXML_SOURCE, 103, LOG_ERROR, L"解密%s文件失败"};
// Debug channel only: a file of version 0; the load goes on.
inline constexpr unsigned IOXML_LINE_LOW_VERSION = 111;
inline constexpr const wchar_t* IOXML_TEXT_LOW_VERSION = L"Low version meta data list";
// Log, at line 126, in the form of IOXML_FMT_REPORT naming line 128: the
// text is not a well-formed XML document.
inline constexpr FixedLogLine IOXML_LOG_BAD_XML{IOXML_SOURCE, 126, LOG_ERROR, IOXML_FMT_REPORT};
inline constexpr unsigned IOXML_MSG_LINE_BAD_XML = 128;
inline constexpr const wchar_t* IOXML_TEXT_BAD_XML = L"Failed to load config file";

// The data file name the service loads, and the one used when none is given.
inline constexpr const wchar_t* IOXML_SERVICE_FILE = L"VRDovra.data";
inline constexpr const wchar_t* IOXML_DEFAULT_FILE = L"VRDataConfig.data";

// Adds the sections of a parsed, well-formed document to `sections`. The
// document's position ends at the document level.
void BuildConfigSections(XmlDocument& document, ConfigSections& sections);

class VRIoXmlFile {
 public:
  // The single instance, created on first use (any thread); it lives until
  // static clean-up at process exit.
  static VRIoXmlFile& GetInstance();

  // Loads fileName (empty: IOXML_DEFAULT_FILE) from an etc folder, see
  // ResolveEtcFilePath. Same answer and reports as LoadFile.
  bool Load(const std::wstring& fileName);

  // Empties the store, then loads the data file at the full path `path`.
  // False, with the store left empty and one report (see above), when the
  // file cannot be read, verified or unscrambled, or is not well-formed
  // XML. Runs on the initialising thread before any reader starts.
  bool LoadFile(const std::wstring& path);

  // The value under "Section/Key"; empty for a malformed path (other than
  // exactly two pieces; a final '/' adds no piece) or a missing section or
  // key. Names are case-sensitive. Any thread once loading is done.
  std::wstring GetValue(const std::wstring& keyPath) const;

  // Every section, for tools that list the settings.
  const ConfigSections& Sections() const { return sections_; }

  virtual ~VRIoXmlFile();

 private:
  VRIoXmlFile();
  ConfigSections sections_;
};
