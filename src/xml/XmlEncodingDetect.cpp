/*
 * Works out an encoding from the content itself: one walk tests whether bytes have the shape of
 * UTF-8, and FindDeclaredEncoding pulls an encoding name out of markup. The search tries an XML
 * declaration first and otherwise runs XmlScanner over the text as far as the first meta tag. Both
 * routes pass a tag's attribute text to ForEachAttribute, whose callback picks out values and says
 * whether to go on. The name comes back as written, without a check that it is a known encoding.
 */
#include "xml/XmlEncodingDetect.h"

#include <vector>

#include "xml/XmlScanner.h"

bool IsUtf8Text(const char* bytes, size_t length, bool* failedAtEnd) {
  if (failedAtEnd != nullptr) *failedAtEnd = false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < length && p[i] != 0) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The first clear bit below 0x40 gives the count: 0xE2 has 0x20 set and 0x10 clear, so two
    // bytes follow. From 0xF8 up all three bits are set and the text fails.
    size_t follow;
    if ((c & 0x20) == 0) follow = 1;
    else if ((c & 0x10) == 0) follow = 2;
    else if ((c & 0x08) == 0) follow = 3;
    else return false;
    for (size_t k = 1; k <= follow; ++k) {
      // The sequence runs past the end, so a caller reading in pieces can tell a cut character
      // from a bad one.
      if (i + k >= length) {
        if (failedAtEnd != nullptr) *failedAtEnd = true;
        return false;
      }
      if ((p[i + k] & 0x80) == 0) return false;
    }
    i += follow + 1;
  }
  return true;
}

namespace {

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (xmlchar::LowerAscii(a[i]) != xmlchar::LowerAscii(b[i])) return false;
  return true;
}

// Calls visit(name, value) for each attribute of the tag text `attrs`
// (what follows the tag name). A value may be quoted or bare.
template <typename Visit>
void ForEachAttribute(std::wstring_view attrs, Visit visit) {
  size_t i = 0;
  const size_t n = attrs.size();
  while (i < n) {
    while (i < n && xmlchar::IsWhitespace(attrs[i])) ++i;
    size_t nameStart = i;
    while (i < n && !xmlchar::Is(attrs[i], xmlchar::NAME_STOP)) ++i;
    // Stepping over one character guarantees progress. This is also reached when only whitespace
    // was left; i then passes n and the loop ends.
    if (i == nameStart) {
      ++i;  // a stray delimiter
      continue;
    }
    std::wstring_view name = attrs.substr(nameStart, i - nameStart);
    // Looks ahead with j so that i moves on only when a '=' follows; a name without one is visited
    // with an empty value.
    size_t j = i;
    while (j < n && xmlchar::IsWhitespace(attrs[j])) ++j;
    std::wstring_view value;
    if (j < n && attrs[j] == L'=') {
      ++j;
      while (j < n && xmlchar::IsWhitespace(attrs[j])) ++j;
      if (j < n && (attrs[j] == L'"' || attrs[j] == L'\'')) {
        size_t close = attrs.find(attrs[j], j + 1);
        if (close == std::wstring_view::npos) return;  // cut off: no value to trust
        value = attrs.substr(j + 1, close - j - 1);
        j = close + 1;
      } else {
        size_t vStart = j;
        while (j < n && !xmlchar::IsWhitespace(attrs[j]) && attrs[j] != L'>') ++j;
        value = attrs.substr(vStart, j - vStart);
      }
      i = j;
    }
    if (!visit(name, value)) return;
  }
}

std::wstring CharsetOfContent(std::wstring_view content) {
  // Tokens: runs of name characters, or single delimiters (';', '=', ...).
  std::vector<std::wstring_view> tokens;
  size_t i = 0;
  while (i < content.size()) {
    if (xmlchar::IsWhitespace(content[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    if (xmlchar::Is(content[i], xmlchar::NAME_STOP)) {
      ++i;
    } else {
      while (i < content.size() && !xmlchar::Is(content[i], xmlchar::NAME_STOP)) ++i;
    }
    tokens.push_back(content.substr(start, i - start));
  }
  // The three tokens must be adjacent, but whitespace makes no token, so "charset = utf-8" also
  // gives "utf-8".
  for (size_t t = 0; t + 2 < tokens.size(); ++t)
    if (EqualsIgnoreCase(tokens[t], L"charset") && tokens[t + 1] == L"=") return std::wstring(tokens[t + 2]);
  return std::wstring();
}

}  // namespace

std::wstring FindDeclaredEncoding(std::wstring_view text) {
  // An XML declaration counts only at the very first character.
  if (text.size() >= 5 && text[0] == L'<' && text[1] == L'?') {
    size_t i = 2;
    while (i < text.size() && !xmlchar::Is(text[i], xmlchar::NAME_STOP)) ++i;
    if (EqualsIgnoreCase(text.substr(2, i - 2), L"xml")) {
      size_t end = text.find(L"?>", i);
      // Without a closing "?>" the attributes run to the end of the text.
      std::wstring_view attrs = text.substr(i, end == std::wstring_view::npos ? std::wstring_view::npos : end - i);
      std::wstring encoding;
      ForEachAttribute(attrs, [&](std::wstring_view name, std::wstring_view value) {
        if (!EqualsIgnoreCase(name, L"encoding")) return true;
        encoding.assign(value);
        return false;
      });
      // An XML declaration settles the matter: without an encoding attribute the answer is empty
      // and no meta tag is looked for.
      return encoding;
    }
  }
  XmlScanner scanner(text.data(), text.size());
  XmlNode node;
  size_t pos = 0;
  bool sawStartTag = false;
  while (pos < text.size()) {
    int32_t kind = scanner.Next(pos, node);
    if (kind == XML_NODE_ERROR || kind == XML_NODE_END) break;
    std::wstring_view name = text.substr(node.nameStart, node.nameLength);
    if (kind == XML_NODE_END_TAG && EqualsIgnoreCase(name, L"head")) break;
    if (kind == XML_NODE_ELEMENT) {
      // The first start tag must be html, or the text is not searched as HTML.
      if (!sawStartTag && !EqualsIgnoreCase(name, L"html")) break;
      sawStartTag = true;
      if (EqualsIgnoreCase(name, L"meta")) {
        std::wstring_view attrs = text.substr(node.nameEnd, node.end - 1 - node.nameEnd);
        bool contentType = false;
        bool hasContent = false;
        std::wstring_view content;
        ForEachAttribute(attrs, [&](std::wstring_view n, std::wstring_view v) {
          // The two attributes may come in either order, so the decision waits until all have been
          // visited.
          if (EqualsIgnoreCase(n, L"http-equiv")) contentType = EqualsIgnoreCase(v, L"Content-Type");
          if (EqualsIgnoreCase(n, L"content")) {
            hasContent = true;
            content = v;
          }
          return true;
        });
        if (contentType && hasContent) return CharsetOfContent(content);
        // Only the first meta tag counts; if it is no Content-Type with a content, the search ends
        // here.
        break;
      }
    }
    pos = node.end;
  }
  return std::wstring();
}
