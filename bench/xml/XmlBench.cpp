// Parse throughput in MB/s of the input file's bytes, ours beside pugixml
// and libxml2's SAX parser in the same run:
//   file:   UTF-8 file read, decoded and parsed (ReadFromFile / load_file /
//           xmlSAXUserParseFile)
//   memory: text already in memory (SetText on decoded wide text /
//           load_buffer / xmlSAXUserParseMemory)
// on a 200 KB configuration-like document and a 5 MB document.
#include <libxml/parser.h>
#include <malloc.h>

#include <algorithm>
#include <ctime>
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

// Processor time of this process: the machine is shared, and wall-clock
// time would count the time other processes hold the cores.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// MB/s of one run repeated for at least `minSeconds` of processor time.
double Round(size_t bytes, const std::function<bool()>& run, double minSeconds) {
  int reps = 0;
  const double start = CpuSeconds();
  double seconds = 0;
  do {
    run();
    ++reps;
    seconds = CpuSeconds() - start;
  } while (seconds < minSeconds);
  return static_cast<double>(bytes) * reps / seconds / 1e6;
}

struct Peers {
  std::function<bool()> ours, pugi, sax;
};

// Best of several rounds, the three parsers taking turns in each round so
// that a busy spell of the machine falls on all of them alike.
void Compare(size_t bytes, const Peers& p, double out[3]) {
  for (const auto* f : {&p.ours, &p.pugi, &p.sax}) {
    if (!(*f)()) std::fprintf(stderr, "warning: a run reported failure\n");
  }
  out[0] = out[1] = out[2] = 0;
  for (int round = 0; round < 7; ++round) {
    out[0] = std::max(out[0], Round(bytes, p.ours, 0.15));
    out[1] = std::max(out[1], Round(bytes, p.pugi, 0.15));
    out[2] = std::max(out[2], Round(bytes, p.sax, 0.15));
  }
}

void Report(const char* doc, const char* what, double ours, double pugi, double sax) {
  std::printf("%-8s %-7s ours %8.1f MB/s | pugixml %8.1f MB/s (ours/pugixml %.2f) | libxml2 SAX %8.1f MB/s (ours/libxml2 %.2f)\n",
              doc, what, ours, pugi, ours / pugi, sax, ours / sax);
}

void Measure(const char* label, const std::string& bytes) {
  const std::string path = "/tmp/bench_xml_" + std::string(label) + ".xml";
  if (!platform::WriteWholeFile(path, bytes)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  const std::wstring wpath = platform::Utf8ToWide(path);
  const std::wstring decoded = platform::Utf8ToWide(bytes);

  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof(sax));
  sax.initialized = XML_SAX2_MAGIC;

  // A fresh document per parse, as the service's users keep theirs on the
  // stack; the peers get a fresh document too.
  double file[3];
  Compare(bytes.size(),
          Peers{[&] {
                  XmlDocument doc;
                  return doc.ReadFromFile(wpath);
                },
                [&] {
                  pugi::xml_document p;
                  return static_cast<bool>(p.load_file(path.c_str()));
                },
                [&] { return xmlSAXUserParseFile(&sax, nullptr, path.c_str()) == 0; }},
          file);
  Report(label, "file", file[0], file[1], file[2]);

  double memory[3];
  Compare(bytes.size(),
          Peers{[&] {
                  XmlDocument doc;
                  return doc.SetText(decoded);
                },
                [&] {
                  pugi::xml_document p;
                  return static_cast<bool>(p.load_buffer(bytes.data(), bytes.size()));
                },
                [&] {
                  return xmlSAXUserParseMemory(&sax, nullptr, bytes.data(), static_cast<int>(bytes.size())) == 0;
                }},
          memory);
  Report(label, "memory", memory[0], memory[1], memory[2]);
  XmlDocument doc;
  doc.SetText(decoded);
  std::printf("%-8s %zu bytes, %d elements\n", label, bytes.size(), doc.ElementCount());
}

}  // namespace

int main() {
  xmlInitParser();
  const std::string config = ConfigLike(200 * 1024);
  const std::string large = Large(5 * 1024 * 1024);
  std::printf("-- default allocator (fresh pages for large buffers: page faults count)\n");
  Measure("200KB", config);
  Measure("5MB", large);
  // Memory handed back to the system on every free makes each parse fault
  // its pages in again, which costs more than the parse on a virtual
  // machine; with the allocator keeping its memory the figures show the
  // parsers' own work.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  std::printf("-- allocator keeps its memory\n");
  Measure("200KB", config);
  Measure("5MB", large);
  xmlCleanupParser();
  return 0;
}
