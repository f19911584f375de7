// SetText on arbitrary text (bytes decoded as UTF-8, or taken as raw wide
// characters), then a full walk over what was indexed with every reading
// operation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "xml/XmlDocument.h"
#include "xml/XmlEncodingDetect.h"

namespace {

// The index must be a proper tree whatever the text: every element once,
// parent and sibling links in agreement, contents inside the text.
void CheckIndex(const XmlDocument& doc) {
  int32_t reached = 0;
  std::vector<int32_t> stack{0};
  while (!stack.empty()) {
    const int32_t parent = stack.back();
    stack.pop_back();
    const int32_t first = doc.Record(parent).firstChild;
    int32_t prev = 0;
    for (int32_t c = first; c != 0; c = doc.Record(c).next) {
      if (c < 0 || c > doc.ElementCount() || ++reached > doc.ElementCount()) __builtin_trap();
      const ElementRecord& r = doc.Record(c);
      if (r.parent != parent || (c != first && r.prev != prev)) __builtin_trap();
      if (static_cast<size_t>(r.start) + static_cast<size_t>(r.length) > doc.Text().size()) __builtin_trap();
      stack.push_back(c);
      prev = c;
    }
    if (first != 0 && doc.Record(first).prev != prev) __builtin_trap();
  }
  if (reached != doc.ElementCount()) __builtin_trap();
}

void Walk(XmlDocument& doc) {
  volatile size_t sink = 0;
  int steps = 0;
  if (!doc.FindNextElement()) return;
  for (; steps < 100000; ++steps) {
    sink = sink + doc.ElementName().size() + doc.InnerMarkup().size() + doc.DecodedText(doc.MainPos()).size();
    if (doc.FindNextChild()) {
      sink = sink + doc.DecodedText(doc.ChildPos()).size();
      doc.EnterElement();
      continue;
    }
    if (!doc.LeaveElement() && !doc.FindNextElement()) break;
  }
  (void)FindDeclaredEncoding(doc.Text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the rest becomes text and which flags apply.
  const uint8_t mode = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::wstring text;
  if (mode & 1) {
    text.resize(bytes.size() / sizeof(wchar_t));
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  } else {
    text = platform::Utf8ToWide(bytes);
  }
  XmlDocument doc;
  if (mode & 2) doc.SetFlags(XML_FLAG_IGNORE_CASE);
  doc.SetText(text);
  CheckIndex(doc);
  Walk(doc);
  // Parsing again over the same storage must give the same index.
  const int32_t count = doc.ElementCount();
  doc.Parse();
  if (doc.ElementCount() != count) __builtin_trap();
  Walk(doc);
  return 0;
}
