// Parse throughput in MB/s of the input file's bytes, ours beside pugixml
// and libxml2's SAX parser in the same run:
//   file:   UTF-8 file read, decoded and parsed (ReadFromFile / load_file /
//           xmlSAXUserParseFile)
//   memory: text already in memory (SetText on decoded wide text /
//           load_buffer / xmlSAXUserParseMemory)
// on a 200 KB configuration-like document and a 5 MB document.
#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <pugixml.hpp>
#include <random>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "xml/XmlDocument.h"

namespace {

std::string ConfigLike(size_t target) {
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- settings of the data server -->\n<Config>\n";
  int section = 0;
  while (d.size() < target) {
    d += "  <Section name=\"S" + std::to_string(section) + "\" enabled=\"true\">\n";
    for (int k = 0; k < 12; ++k) {
      d += "    <Key" + std::to_string(k) + ">" + std::to_string(section * 100 + k) + "</Key" + std::to_string(k) + ">\n";
    }
    d += "    <Path>C:\\Program Files\\Morvanic\\etc\\\xE9\x85\x8D\xE7\xBD\xAE.data</Path>\n";
    d += "    <Description>Port &amp; level of section " + std::to_string(section) + "</Description>\n";
    d += "  </Section>\n";
    ++section;
  }
  d += "</Config>\n";
  return d;
}

std::string Large(size_t target) {
  std::mt19937 rng(7);
  std::string d = "<?xml version=\"1.0\"?>\n<records>\n";
  int i = 0;
  while (d.size() < target) {
    d += "<record id=\"" + std::to_string(i) + "\" type='" + (rng() % 2 ? "a" : "b") + "'>";
    d += "<name>Record number " + std::to_string(i) + "</name>";
    d += "<value unit=\"ms\">" + std::to_string(rng() % 100000) + "</value>";
    d += "<note>Some text with &lt;markup&gt; and more words to read through, \xE4\xB8\xAD\xE6\x96\x87.</note>";
    if (i % 10 == 0) d += "<![CDATA[raw <data> here]]><!-- comment -->";
    d += "<empty/></record>\n";
    ++i;
  }
  d += "</records>\n";
  return d;
}

// Best MB/s of several timed rounds; each round repeats until 0.2 s pass.
double MBps(size_t bytes, const std::function<bool()>& run) {
  if (!run()) std::fprintf(stderr, "warning: a run reported failure\n");
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    int reps = 0;
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
      run();
      ++reps;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.2);
    best = std::max(best, static_cast<double>(bytes) * reps / seconds / 1e6);
  }
  return best;
}

void Report(const char* doc, const char* what, double ours, double pugi, double sax) {
  std::printf("%-8s %-7s ours %8.1f MB/s | pugixml %8.1f MB/s (ours/pugixml %.2f) | libxml2 SAX %8.1f MB/s (ours/libxml2 %.2f)\n",
              doc, what, ours, pugi, ours / pugi, sax, ours / sax);
}

void Measure(const char* label, const std::string& bytes) {
  const std::string path = "/tmp/bench_xml_" + std::string(label) + ".xml";
  platform::WriteWholeFile(path, bytes);
  const std::wstring wpath = platform::Utf8ToWide(path);
  const std::wstring decoded = platform::Utf8ToWide(bytes);

  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof(sax));
  sax.initialized = XML_SAX2_MAGIC;

  XmlDocument doc;
  double oursFile = MBps(bytes.size(), [&] { return doc.ReadFromFile(wpath); });
  double pugiFile = MBps(bytes.size(), [&] {
    pugi::xml_document p;
    return static_cast<bool>(p.load_file(path.c_str()));
  });
  double saxFile = MBps(bytes.size(), [&] { return xmlSAXUserParseFile(&sax, nullptr, path.c_str()) == 0; });
  Report(label, "file", oursFile, pugiFile, saxFile);

  double oursMem = MBps(bytes.size(), [&] { return doc.SetText(decoded); });
  double pugiMem = MBps(bytes.size(), [&] {
    pugi::xml_document p;
    return static_cast<bool>(p.load_buffer(bytes.data(), bytes.size()));
  });
  double saxMem = MBps(bytes.size(), [&] {
    return xmlSAXUserParseMemory(&sax, nullptr, bytes.data(), static_cast<int>(bytes.size())) == 0;
  });
  Report(label, "memory", oursMem, pugiMem, saxMem);
  std::printf("%-8s %zu bytes, %d elements\n", label, bytes.size(), doc.ElementCount());
}

}  // namespace

int main() {
  xmlInitParser();
  Measure("200KB", ConfigLike(200 * 1024));
  Measure("5MB", Large(5 * 1024 * 1024));
  xmlCleanupParser();
  return 0;
}
