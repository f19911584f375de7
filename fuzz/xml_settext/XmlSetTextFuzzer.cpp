// SetText on arbitrary text (bytes decoded as UTF-8, or taken as raw wide
// characters), then a full walk over what was indexed with every reading
// operation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Text.h"
#include "xml/XmlDocument.h"
#include "xml/XmlEncoding.h"

namespace {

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
  Walk(doc);
  // Parsing again over the same storage must give the same index.
  const int32_t count = doc.ElementCount();
  doc.Parse();
  if (doc.ElementCount() != count) __builtin_trap();
  Walk(doc);
  return 0;
}
