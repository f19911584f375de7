// ReadFromFile on arbitrary file bytes: byte-order marks, declarations,
// UTF-8 detection and every conversion, then a walk over the result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "xml/XmlDocument.h"

namespace {

const std::string& FilePath() {
  // The initializer runs once, on the first call, so the directory is made a single time and each
  // input rewrites the same file.
  static const std::string path = [] {
    std::string dir = "/tmp/fuzz_xml_readfile";
    platform::MakeDirectory(dir);
    return dir + "/input.xml";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  if (!platform::WriteWholeFile(path, std::string(reinterpret_cast<const char*>(data), size))) return 0;
  XmlDocument doc;
  doc.ReadFromFile(platform::Utf8ToWide(path));
  // Volatile, so the compiler must keep the stores that use the sizes read here and in the walk.
  volatile size_t sink = doc.ResultText().size();
  if (doc.FindNextElement()) {
    for (int steps = 0; steps < 10000; ++steps) {
      sink = sink + doc.InnerMarkup().size() + doc.DecodedText(doc.MainPos()).size();
      if (doc.FindNextChild()) {
        doc.EnterElement();
        continue;
      }
      // FindNextElement runs only when LeaveElement returns false; the walk ends early once both
      // fail, otherwise after 10000 steps.
      if (!doc.LeaveElement() && !doc.FindNextElement()) break;
    }
  }
  return 0;
}
