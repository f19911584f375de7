/*
 * Turns XML text into configuration data files and back, and judges such files, one command line
 * at a time. RunVrConfig sorts the arguments into options and file names and hands over to Pack,
 * Unpack or Check. Pack takes the bytes through text checks and ParseSettings to the encoder, and
 * only then touches the disk; Unpack and Check start from Decode, which reads a file and explains
 * a refusal. No state outlives a call: files, text and settings travel as parameters, results go
 * to one stream and refusals to the other.
 */
#include "VrConfigTool.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>

#include "config/ConfigDataFile.h"
#include "config/Md5Provider.h"
#include "config/VRIoXmlFile.h"
#include "hub/VRServerMgr.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "util/TextPieces.h"
#include "xml/XmlDocument.h"

namespace {

constexpr const char* USAGE =
    "usage:\n"
    "  vrconfig pack IN.xml OUT.data [--scramble HEX] [--version N]\n"
    "      makes a configuration data file from an XML document (UTF-8); the scramble\n"
    "      value is random and the version 1 unless given\n"
    "  vrconfig unpack IN.data\n"
    "      prints the XML document that a configuration data file holds\n"
    "  vrconfig check IN.data\n"
    "      tells whether the service accepts the file, and the settings it holds\n";

// Used in messages only. WarnAboutSettings looks the setting up by separate section and key
// strings, so a renamed setting has to change in both places.
constexpr const char* PORT_KEY = "ServerLocal/Port";

std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text); }

// Goes through the four hex digits from the top one down, so leading zeros are kept: 0x2B comes
// out as "0x002b".
std::string Hex16(uint16_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kDigits[(value >> shift) & 0xF]);
  return text;
}

// Prints the reason for a failure itself, so callers only have to return their status.
bool ReadFile(const std::string& path, std::string& bytes, std::ostream& err) {
  platform::Error error;
  if (platform::ReadWholeFile(path, bytes, &error)) return true;
  err << "vrconfig: cannot read " << path << ": " << error.Text() << "\n";
  return false;
}

// Reads one to four hex digits, with or without 0x in front. "0x1F" loses its prefix, then 1 and
// 15 are shifted together to 31. An empty text, a fifth digit or any other character gives no
// value.
std::optional<uint16_t> ParseScramble(std::string_view text) {
  // The size test leaves a bare "0x" whole; it then fails on the x instead of becoming an empty
  // number.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return std::nullopt;
  uint16_t value = 0;
  for (char c : text) {
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // Four digits at most have been let through, so the shift cannot push a digit out of the 16
    // bits.
    value = static_cast<uint16_t>(value << 4 | digit);
  }
  return value;
}

// Takes plain decimal digits, no sign or spaces. The limit of ten is the length of 4294967295, and
// leading zeros count towards it.
std::optional<uint32_t> ParseVersion(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  // Ten digits reach 9999999999 at most, which fits 64 bits, so the range test after the loop sees
  // the true number. In 32 bits, 4294967296 would wrap to 0 and pass.
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

uint16_t RandomScramble() {
  // Creating or reading the device may throw; the handler in RunVrConfig turns that into a failed
  // command.
  std::random_device device;
  std::uniform_int_distribution<uint32_t> pick(1, 0xFFFF);  // 0 would leave the text in the clear
  return static_cast<uint16_t>(pick(device));
}

// Offset of the first byte that is not part of valid UTF-8, or npos.
size_t FirstInvalidUtf8(const std::string& text) {
  // Text counts as valid when it comes back unchanged from the trip to wide characters and back.
  const std::string roundTrip = platform::WideToUtf8(platform::Utf8ToWide(text));
  if (roundTrip == text) return std::string::npos;
  size_t at = 0;
  while (at < text.size() && at < roundTrip.size() && text[at] == roundTrip[at]) ++at;
  // Step back to the start of the sequence the difference lies in.
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  // If the first difference is at offset 6, on the second byte of a sequence that starts at 5, the
  // loop above has moved the answer back to 5.
  return at;
}

// Parses the text as the service does and collects its settings. False,
// with the parser's findings in `problems`, when it is not well formed.
bool ParseSettings(const std::wstring& text, ConfigSections& sections, std::wstring& problems) {
  XmlDocument document;
  if (!document.SetText(text)) {
    problems = document.ResultText();
    // Both callers print this text as the reason for the refusal, so it must not stay blank.
    if (problems.empty()) problems = L"the text is empty";
    return false;
  }
  // Reached only after a successful parse; on failure the caller's sections stay as they were.
  BuildConfigSections(document, sections);
  return true;
}

// The keys are counted in a pass of their own because the totals are printed first: one section
// with two keys begins with "settings: 1 section, 2 keys".
void PrintSettings(const ConfigSections& sections, std::ostream& out) {
  size_t keys = 0;
  for (const auto& [section, entries] : sections) keys += entries.size();
  out << "settings: " << sections.size() << (sections.size() == 1 ? " section, " : " sections, ") << keys
      << (keys == 1 ? " key\n" : " keys\n");
  for (const auto& [section, entries] : sections) {
    // The loop over the keys prints nothing for an empty section, which would otherwise be counted
    // above but not listed.
    if (entries.empty()) out << "  " << Narrow(section) << " (no keys)\n";
    for (const auto& [key, value] : entries) out << "  " << Narrow(section) << "/" << Narrow(key) << " = " << Narrow(value) << "\n";
  }
}

// Warnings about settings the service reads.
void WarnAboutSettings(const ConfigSections& sections, std::ostream& err) {
  // Returns early so that a document without settings gets one warning, not a second one about the
  // port.
  if (sections.empty()) {
    err << "warning: the document holds no settings\n";
    return;
  }
  auto section = sections.find(L"ServerLocal");
  // The section has to be tested first: section->second may not be touched when the section was
  // not found.
  if (section == sections.end() || section->second.find(L"Port") == section->second.end()) {
    err << "warning: " << PORT_KEY << " is not set: the service would listen on port 0\n";
    return;
  }
  // Read as the service reads it: a number as far as the text is one, and
  // of that the low 16 bits on the socket.
  const std::wstring& text = section->second.at(L"Port");
  const int32_t port = VRServerMgr::PortFromSetting(text);
  if (port >= 1 && port <= 65535) return;
  err << "warning: " << PORT_KEY << " is \"" << Narrow(text) << "\", which the service reads as " << port;
  // 70000 becomes 4464 here and 65536 becomes 0. That is why the branches below tell a setting
  // read as 0 from one that only ends at 0.
  const uint16_t used = static_cast<uint16_t>(port & 0xFFFF);
  if (port == 0) {
    err << ": it would listen on port 0, a port the system picks, that no client knows\n";
  } else if (used == 0) {
    err << ", outside 1-65535: it would listen on port 0, a port the system picks, that no client knows\n";
  } else {
    err << ", outside 1-65535: it would listen on port " << used << " (the low 16 bits)\n";
  }
}

// Why the digest header does not pass, in words an operator can act on.
std::string DigestMismatchDetail(std::string_view file) {
  // Needs at least CONFIG_DIGEST_HEADER_BYTES in file, or the subtraction for the content's length
  // would wrap. Decode calls this only for a digest mismatch, a fault kept apart from a file that
  // is too short.
  const std::wstring header = ConfigDigestHeaderText(file);
  Md5Provider md5;
  std::wstring computed;
  if (md5.Load()) computed = md5.Md5HexDigest(file.data() + CONFIG_DIGEST_HEADER_BYTES, file.size() - CONFIG_DIGEST_HEADER_BYTES);
  std::string detail = "header \"" + Narrow(header) + "\", content's digest \"" + Narrow(computed) + "\"";
  // The more exact causes are tried first: a header cut short, then one that equals the digest
  // once lowered and so differs in case alone. What is left is put down to a change of the file.
  if (header.size() < MD5_HEX_DIGITS) {
    detail += ": the header text ends after " + std::to_string(header.size()) + " of 32 digits";
  } else if (ToLowerCopy(header) == computed) {
    detail += ": the header is written in upper-case digits, which the service refuses";
  } else {
    detail += ": the file was damaged or changed after it was made";
  }
  return detail;
}

// Expects two file names, which RunVrConfig has counted. All checks of the document and its
// encoding happen in memory before the first change to the disk, so a refused document leaves an
// existing output file alone.
int Pack(const std::vector<std::string>& positional, std::optional<uint16_t> scramble, uint32_t version,
         std::ostream& out, std::ostream& err) {
  const std::string& inPath = positional[0];
  const std::string& outPath = positional[1];
  std::error_code ec;
  // The plain comparison catches equal spellings, equivalent() catches different paths and links
  // to one file. With ec given, an output that does not exist yet yields false instead of an
  // exception, so a first run goes on.
  if (inPath == outPath || std::filesystem::equivalent(inPath, outPath, ec)) {
    err << "vrconfig: " << outPath << " is the input file; it is never overwritten\n";
    return VRCONFIG_FAILED;
  }
  std::string xml;
  if (!ReadFile(inPath, xml, err)) return VRCONFIG_FAILED;
  // Dropped before the checks, so neither the parsed nor the packed text carries the mark. A file
  // of fewer than three bytes simply compares as different.
  if (xml.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    xml.erase(0, 3);
    err << "note: the UTF-8 byte-order mark of " << inPath << " is left out\n";
  }
  // Pack refuses a zero byte, while Unpack and Check only note it: those two have to cope with a
  // file that already exists.
  if (size_t zero = xml.find('\0'); zero != std::string::npos) {
    err << "vrconfig: " << inPath << " holds a zero byte at offset " << zero
        << "; the service would stop reading there\n";
    return VRCONFIG_FAILED;
  }
  // Comes before the parse because the parser gets converted text. With bad bytes it could judge
  // something other than the bytes that are packed.
  if (size_t bad = FirstInvalidUtf8(xml); bad != std::string::npos) {
    err << "vrconfig: " << inPath << " is not valid UTF-8 (at byte offset " << bad << ")\n";
    return VRCONFIG_FAILED;
  }
  ConfigSections sections;
  std::wstring problems;
  // The parse decides whether to go on and supplies the settings printed at the end; what gets
  // encoded is the text in xml, not a rewritten document.
  if (!ParseSettings(platform::Utf8ToWide(xml), sections, problems)) {
    err << "vrconfig: " << inPath << " is not a well-formed XML document for the service's parser: "
        << Narrow(problems) << "\n";
    return VRCONFIG_FAILED;
  }
  // Warnings do not stop the command: a file without a usable port is still written.
  WarnAboutSettings(sections, err);
  if (version == 0) err << "note: version 0 marks a low-version file; the service uses it and says so\n";

  // Tests whether a value was given, not whether it is zero, so "--scramble 0" is honoured; only
  // the random choice leaves 0 out.
  const uint16_t value = scramble ? *scramble : RandomScramble();
  const std::string data = EncodeConfigData(xml, version, value);
  // An empty result is the encoder's sign of failure and must be caught before anything on the
  // disk is removed.
  if (data.empty()) {
    err << "vrconfig: no MD5 implementation is available\n";
    return VRCONFIG_FAILED;
  }
  // Written beside the target and renamed over it, so that a failed write
  // never leaves a half file where the service looks.
  const std::string partial = outPath + ".partial";
  // The input may itself be named like the partial file. This test has to come before the removal
  // below, which would delete it.
  if (std::filesystem::equivalent(inPath, partial, ec)) {
    err << "vrconfig: " << partial << " is the input file; it is never overwritten\n";
    return VRCONFIG_FAILED;
  }
  // A stale partial file (or a link left in its place) is removed, not
  // written through; the new one is created only if the name is free, so a
  // link planted after the removal makes the write fail instead.
  std::filesystem::remove(partial, ec);
  platform::Error error;
  if (!platform::WriteNewFileSynced(partial, data, &error)) {
    err << "vrconfig: cannot write " << partial << ": " << error.Text() << "\n";
    return VRCONFIG_FAILED;
  }
  // The data is on the disk before the name points at it, and the rename
  // is on the disk before the tool says "wrote": a crash in between leaves
  // the old file or the new one, never an empty one.
  std::filesystem::rename(partial, outPath, ec);
  if (ec) {
    err << "vrconfig: cannot replace " << outPath << ": " << ec.message() << "\n";
    // Overwrites ec, so the rename's message has to be printed before this.
    std::filesystem::remove(partial, ec);
    return VRCONFIG_FAILED;
  }
  // A bare file name has an empty parent path, and "." is flushed instead; "out/a.data" gives
  // "out".
  const std::string folder = std::filesystem::path(outPath).parent_path().string();
  if (!platform::SyncFolder(folder.empty() ? "." : folder, &error)) {
    err << "vrconfig: wrote " << outPath << " but cannot flush its folder to the disk: "
        << error.Text() << "\n";
    // The new file is already under its final name here; the failure status says only that the
    // rename was not confirmed on the disk.
    return VRCONFIG_FAILED;
  }
  out << "wrote " << outPath << ": " << data.size() << " bytes, version " << version << ", scramble "
      << Hex16(value) << "\n";
  PrintSettings(sections, out);
  return VRCONFIG_OK;
}

// Reads and decodes a data file; prints the refusal and answers false.
bool Decode(const std::string& path, std::string& file, std::string& text, ConfigBlockHeader& header,
            std::ostream& err) {
  if (!ReadFile(path, file, err)) return false;
  // After a fault, file still holds the raw bytes, and the details below are worked out from them.
  ConfigDataFault fault = DecodeConfigData(file, text, header);
  if (fault == CONFIG_DATA_OK) return true;
  err << path << ": refused: " << ConfigDataFaultText(fault);
  switch (fault) {
    case CONFIG_DATA_TOO_SHORT: err << " (" << file.size() << " bytes)"; break;
    case CONFIG_DATA_DIGEST_MISMATCH: err << " (" << DigestMismatchDetail(file) << ")"; break;
    case CONFIG_DATA_BLOCK_TOO_SHORT:
      err << " (" << file.size() - CONFIG_DIGEST_HEADER_BYTES << " of " << CONFIG_BLOCK_HEADER_BYTES << " bytes)";
      break;
    case CONFIG_DATA_RESERVED_NOT_ZERO:
      // Joins the two bytes with the low one first: 1 and 2 give 1 + 2 * 256 = 513. The casts keep
      // bytes above 127 from turning negative.
      err << " (it is " << (static_cast<uint8_t>(file[70]) | static_cast<uint8_t>(file[71]) << 8) << ")";
      break;
    default: break;
  }
  err << "\n";
  return false;
}

// The text as the service reads it: up to the first zero byte.
std::string ServiceText(const std::string& text) { return text.substr(0, text.find('\0')); }

int Unpack(const std::string& path, std::ostream& out, std::ostream& err) {
  std::string file, text;
  ConfigBlockHeader header;
  if (!Decode(path, file, text, header, err)) return VRCONFIG_FAILED;
  // The note goes to err so that out carries nothing but the document and can be redirected to a
  // file.
  if (text.find('\0') != std::string::npos) {
    err << "note: the text holds a zero byte at offset " << text.find('\0')
        << "; what follows it is not printed, as the service does not read it\n";
  }
  out << ServiceText(text);
  // Buffered output may fail only when it is flushed. Without this, a full disk could still end in
  // VRCONFIG_OK.
  out.flush();
  return out ? VRCONFIG_OK : VRCONFIG_FAILED;
}

// Refuses at two points, when the file does not decode and when its text does not parse. Warnings
// about settings leave the result at accepted.
int Check(const std::string& path, std::ostream& out, std::ostream& err) {
  std::string file, text;
  ConfigBlockHeader header;
  if (!Decode(path, file, text, header, err)) return VRCONFIG_FAILED;
  out << path << ": digest and header valid: version " << header.version << ", scramble " << Hex16(header.scramble)
      << ", " << text.size() << " bytes of text\n";
  if (header.version == 0) out << "note: version 0: the service reports a low-version file and uses it\n";
  // Only a note, as the document in front of the zero byte may still be complete.
  if (size_t zero = text.find('\0'); zero != std::string::npos) {
    out << "note: the text holds a zero byte at offset " << zero << "; the service reads only what comes before\n";
  }
  ConfigSections sections;
  std::wstring problems;
  if (!ParseSettings(platform::Utf8ToWide(BeforeFirstZero(text)), sections, problems)) {
    err << path << ": refused: the text is not a well-formed XML document: " << Narrow(problems) << "\n";
    return VRCONFIG_FAILED;
  }
  PrintSettings(sections, out);
  WarnAboutSettings(sections, err);
  out << path << ": accepted\n";
  return VRCONFIG_OK;
}

}  // namespace

int RunVrConfig(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The empty test comes first because args[0] does not exist without arguments. A bare call is a
  // usage error printed to err; help that was asked for goes to out and succeeds.
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    (args.empty() ? err : out) << USAGE;
    return args.empty() ? VRCONFIG_USAGE : VRCONFIG_OK;
  }
  const std::string& command = args[0];
  std::vector<std::string> positional;
  std::optional<uint16_t> scramble;
  std::optional<uint32_t> version;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // These options exist for pack alone; after another command they fall through to the
    // unknown-option branch.
    if (command == "pack" && (arg == "--scramble" || arg == "--version")) {
      if (i + 1 >= args.size()) {
        err << "vrconfig: " << arg << " needs a value\n" << USAGE;
        return VRCONFIG_USAGE;
      }
      // Moves past the value so that the loop does not take it for a file name. A repeated option
      // overwrites the earlier value.
      const std::string& value = args[++i];
      if (arg == "--scramble") {
        scramble = ParseScramble(value);
        if (!scramble) {
          err << "vrconfig: --scramble wants a 16-bit hexadecimal value (0 to ffff, 0x optional), not \"" << value
              << "\"\n" << USAGE;
          return VRCONFIG_USAGE;
        }
      } else {
        version = ParseVersion(value);
        if (!version) {
          err << "vrconfig: --version wants a decimal number from 0 to 4294967295, not \"" << value << "\"\n" << USAGE;
          return VRCONFIG_USAGE;
        }
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      err << "vrconfig: unknown option " << arg << "\n" << USAGE;
      return VRCONFIG_USAGE;
    } else {
      // A lone "-" also ends up here, since an option needs at least two characters.
      positional.push_back(arg);
    }
  }
  // Zero doubles as the mark of an unknown command, as each known one takes at least one file.
  const size_t wanted = command == "pack" ? 2 : (command == "unpack" || command == "check") ? 1 : 0;
  if (wanted == 0) {
    err << "vrconfig: unknown command " << command << "\n" << USAGE;
    return VRCONFIG_USAGE;
  }
  if (positional.size() != wanted) {
    err << "vrconfig: " << command << " takes " << wanted << (wanted == 1 ? " file" : " files") << "\n" << USAGE;
    return VRCONFIG_USAGE;
  }
  try {
    // Version 1 is filled in only when the option is absent; an explicit 0 stays 0.
    if (command == "pack") return Pack(positional, scramble, version.value_or(1), out, err);
    if (command == "unpack") return Unpack(positional[0], out, err);
    return Check(positional[0], out, err);
  } catch (const std::exception& e) {
    err << "vrconfig: " << e.what() << "\n";
    return VRCONFIG_FAILED;
  }
}
