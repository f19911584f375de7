/*
 * Turns wide text into markup and back. Encoding either replaces single characters or wraps the
 * text in CDATA sections. Decoding copies up to each '&', lets DecodeXmlReference try the
 * reference there, and then appends the decoded character or keeps the '&' as text. Names are
 * found by binary search in a constant table, so its order, the length of its keys and the scan
 * limit have to be changed together. The functions that append to a caller's string need an input
 * view that does not point into that string, since growing it may move its storage.
 */
#include "xml/XmlMarkup.h"

#include <algorithm>
#include <iterator>

#include "platform/Text.h"

namespace {

// A lookup reads only key and codePoint; name shows which case variant the row stands for. A new
// row needs a nonzero code point, because 0 is the answer for an unknown name, and a key of at
// most 8 characters.
struct NamedReference {
  const wchar_t* key;   // lower case: references are matched without regard to case
  const wchar_t* name;  // as HTML 4.01 writes it
  uint32_t codePoint;
};

// Sorted by key; of two names that differ only in case the capitalised one
// comes first and so is the one a lookup finds.
constexpr NamedReference NAMED_REFERENCES[] = {
    {L"aacute", L"Aacute", 0x00C1},
    {L"aacute", L"aacute", 0x00E1},
    {L"acirc", L"Acirc", 0x00C2},
    {L"acirc", L"acirc", 0x00E2},
    {L"acute", L"acute", 0x00B4},
    {L"aelig", L"AElig", 0x00C6},
    {L"aelig", L"aelig", 0x00E6},
    {L"agrave", L"Agrave", 0x00C0},
    {L"agrave", L"agrave", 0x00E0},
    {L"alefsym", L"alefsym", 0x2135},
    {L"alpha", L"Alpha", 0x0391},
    {L"alpha", L"alpha", 0x03B1},
    {L"amp", L"amp", 0x0026},
    {L"and", L"and", 0x2227},
    {L"ang", L"ang", 0x2220},
    {L"apos", L"apos", 0x0027},
    {L"aring", L"Aring", 0x00C5},
    {L"aring", L"aring", 0x00E5},
    {L"asymp", L"asymp", 0x2248},
    {L"atilde", L"Atilde", 0x00C3},
    {L"atilde", L"atilde", 0x00E3},
    {L"auml", L"Auml", 0x00C4},
    {L"auml", L"auml", 0x00E4},
    {L"bdquo", L"bdquo", 0x201E},
    {L"beta", L"Beta", 0x0392},
    {L"beta", L"beta", 0x03B2},
    {L"brvbar", L"brvbar", 0x00A6},
    {L"bull", L"bull", 0x2022},
    {L"cap", L"cap", 0x2229},
    {L"ccedil", L"Ccedil", 0x00C7},
    {L"ccedil", L"ccedil", 0x00E7},
    {L"cedil", L"cedil", 0x00B8},
    {L"cent", L"cent", 0x00A2},
    {L"chi", L"Chi", 0x03A7},
    {L"chi", L"chi", 0x03C7},
    {L"circ", L"circ", 0x02C6},
    {L"clubs", L"clubs", 0x2663},
    {L"cong", L"cong", 0x2245},
    {L"copy", L"copy", 0x00A9},
    {L"crarr", L"crarr", 0x21B5},
    {L"cup", L"cup", 0x222A},
    {L"curren", L"curren", 0x00A4},
    {L"dagger", L"Dagger", 0x2021},
    {L"dagger", L"dagger", 0x2020},
    {L"darr", L"dArr", 0x21D3},
    {L"darr", L"darr", 0x2193},
    {L"deg", L"deg", 0x00B0},
    {L"delta", L"Delta", 0x0394},
    {L"delta", L"delta", 0x03B4},
    {L"diams", L"diams", 0x2666},
    {L"divide", L"divide", 0x00F7},
    {L"eacute", L"Eacute", 0x00C9},
    {L"eacute", L"eacute", 0x00E9},
    {L"ecirc", L"Ecirc", 0x00CA},
    {L"ecirc", L"ecirc", 0x00EA},
    {L"egrave", L"Egrave", 0x00C8},
    {L"egrave", L"egrave", 0x00E8},
    {L"empty", L"empty", 0x2205},
    {L"emsp", L"emsp", 0x2003},
    {L"ensp", L"ensp", 0x2002},
    {L"epsilon", L"Epsilon", 0x0395},
    {L"epsilon", L"epsilon", 0x03B5},
    {L"equiv", L"equiv", 0x2261},
    {L"eta", L"Eta", 0x0397},
    {L"eta", L"eta", 0x03B7},
    {L"eth", L"ETH", 0x00D0},
    {L"eth", L"eth", 0x00F0},
    {L"euml", L"Euml", 0x00CB},
    {L"euml", L"euml", 0x00EB},
    {L"euro", L"euro", 0x20AC},
    {L"exist", L"exist", 0x2203},
    {L"fnof", L"fnof", 0x0192},
    {L"forall", L"forall", 0x2200},
    {L"frac12", L"frac12", 0x00BD},
    {L"frac14", L"frac14", 0x00BC},
    {L"frac34", L"frac34", 0x00BE},
    {L"frasl", L"frasl", 0x2044},
    {L"gamma", L"Gamma", 0x0393},
    {L"gamma", L"gamma", 0x03B3},
    {L"ge", L"ge", 0x2265},
    {L"gt", L"gt", 0x003E},
    {L"harr", L"hArr", 0x21D4},
    {L"harr", L"harr", 0x2194},
    {L"hearts", L"hearts", 0x2665},
    {L"hellip", L"hellip", 0x2026},
    {L"iacute", L"Iacute", 0x00CD},
    {L"iacute", L"iacute", 0x00ED},
    {L"icirc", L"Icirc", 0x00CE},
    {L"icirc", L"icirc", 0x00EE},
    {L"iexcl", L"iexcl", 0x00A1},
    {L"igrave", L"Igrave", 0x00CC},
    {L"igrave", L"igrave", 0x00EC},
    {L"image", L"image", 0x2111},
    {L"infin", L"infin", 0x221E},
    {L"int", L"int", 0x222B},
    {L"iota", L"Iota", 0x0399},
    {L"iota", L"iota", 0x03B9},
    {L"iquest", L"iquest", 0x00BF},
    {L"isin", L"isin", 0x2208},
    {L"iuml", L"Iuml", 0x00CF},
    {L"iuml", L"iuml", 0x00EF},
    {L"kappa", L"Kappa", 0x039A},
    {L"kappa", L"kappa", 0x03BA},
    {L"lambda", L"Lambda", 0x039B},
    {L"lambda", L"lambda", 0x03BB},
    {L"lang", L"lang", 0x2329},
    {L"laquo", L"laquo", 0x00AB},
    {L"larr", L"lArr", 0x21D0},
    {L"larr", L"larr", 0x2190},
    {L"lceil", L"lceil", 0x2308},
    {L"ldquo", L"ldquo", 0x201C},
    {L"le", L"le", 0x2264},
    {L"lfloor", L"lfloor", 0x230A},
    {L"lowast", L"lowast", 0x2217},
    {L"loz", L"loz", 0x25CA},
    {L"lrm", L"lrm", 0x200E},
    {L"lsaquo", L"lsaquo", 0x2039},
    {L"lsquo", L"lsquo", 0x2018},
    {L"lt", L"lt", 0x003C},
    {L"macr", L"macr", 0x00AF},
    {L"mdash", L"mdash", 0x2014},
    {L"micro", L"micro", 0x00B5},
    {L"middot", L"middot", 0x00B7},
    {L"minus", L"minus", 0x2212},
    {L"mu", L"Mu", 0x039C},
    {L"mu", L"mu", 0x03BC},
    {L"nabla", L"nabla", 0x2207},
    {L"nbsp", L"nbsp", 0x00A0},
    {L"ndash", L"ndash", 0x2013},
    {L"ne", L"ne", 0x2260},
    {L"ni", L"ni", 0x220B},
    {L"not", L"not", 0x00AC},
    {L"notin", L"notin", 0x2209},
    {L"nsub", L"nsub", 0x2284},
    {L"ntilde", L"Ntilde", 0x00D1},
    {L"ntilde", L"ntilde", 0x00F1},
    {L"nu", L"Nu", 0x039D},
    {L"nu", L"nu", 0x03BD},
    {L"oacute", L"Oacute", 0x00D3},
    {L"oacute", L"oacute", 0x00F3},
    {L"ocirc", L"Ocirc", 0x00D4},
    {L"ocirc", L"ocirc", 0x00F4},
    {L"oelig", L"OElig", 0x0152},
    {L"oelig", L"oelig", 0x0153},
    {L"ograve", L"Ograve", 0x00D2},
    {L"ograve", L"ograve", 0x00F2},
    {L"oline", L"oline", 0x203E},
    {L"omega", L"Omega", 0x03A9},
    {L"omega", L"omega", 0x03C9},
    {L"omicron", L"Omicron", 0x039F},
    {L"omicron", L"omicron", 0x03BF},
    {L"oplus", L"oplus", 0x2295},
    {L"or", L"or", 0x2228},
    {L"ordf", L"ordf", 0x00AA},
    {L"ordm", L"ordm", 0x00BA},
    {L"oslash", L"Oslash", 0x00D8},
    {L"oslash", L"oslash", 0x00F8},
    {L"otilde", L"Otilde", 0x00D5},
    {L"otilde", L"otilde", 0x00F5},
    {L"otimes", L"otimes", 0x2297},
    {L"ouml", L"Ouml", 0x00D6},
    {L"ouml", L"ouml", 0x00F6},
    {L"para", L"para", 0x00B6},
    {L"part", L"part", 0x2202},
    {L"permil", L"permil", 0x2030},
    {L"perp", L"perp", 0x22A5},
    {L"phi", L"Phi", 0x03A6},
    {L"phi", L"phi", 0x03C6},
    {L"pi", L"Pi", 0x03A0},
    {L"pi", L"pi", 0x03C0},
    {L"piv", L"piv", 0x03D6},
    {L"plusmn", L"plusmn", 0x00B1},
    {L"pound", L"pound", 0x00A3},
    {L"prime", L"Prime", 0x2033},
    {L"prime", L"prime", 0x2032},
    {L"prod", L"prod", 0x220F},
    {L"prop", L"prop", 0x221D},
    {L"psi", L"Psi", 0x03A8},
    {L"psi", L"psi", 0x03C8},
    {L"quot", L"quot", 0x0022},
    {L"radic", L"radic", 0x221A},
    {L"rang", L"rang", 0x232A},
    {L"raquo", L"raquo", 0x00BB},
    {L"rarr", L"rArr", 0x21D2},
    {L"rarr", L"rarr", 0x2192},
    {L"rceil", L"rceil", 0x2309},
    {L"rdquo", L"rdquo", 0x201D},
    {L"real", L"real", 0x211C},
    {L"reg", L"reg", 0x00AE},
    {L"rfloor", L"rfloor", 0x230B},
    {L"rho", L"Rho", 0x03A1},
    {L"rho", L"rho", 0x03C1},
    {L"rlm", L"rlm", 0x200F},
    {L"rsaquo", L"rsaquo", 0x203A},
    {L"rsquo", L"rsquo", 0x2019},
    {L"sbquo", L"sbquo", 0x201A},
    {L"scaron", L"Scaron", 0x0160},
    {L"scaron", L"scaron", 0x0161},
    {L"sdot", L"sdot", 0x22C5},
    {L"sect", L"sect", 0x00A7},
    {L"shy", L"shy", 0x00AD},
    {L"sigma", L"Sigma", 0x03A3},
    {L"sigma", L"sigma", 0x03C3},
    {L"sigmaf", L"sigmaf", 0x03C2},
    {L"sim", L"sim", 0x223C},
    {L"spades", L"spades", 0x2660},
    {L"sub", L"sub", 0x2282},
    {L"sube", L"sube", 0x2286},
    {L"sum", L"sum", 0x2211},
    {L"sup", L"sup", 0x2283},
    {L"sup1", L"sup1", 0x00B9},
    {L"sup2", L"sup2", 0x00B2},
    {L"sup3", L"sup3", 0x00B3},
    {L"supe", L"supe", 0x2287},
    {L"szlig", L"szlig", 0x00DF},
    {L"tau", L"Tau", 0x03A4},
    {L"tau", L"tau", 0x03C4},
    {L"there4", L"there4", 0x2234},
    {L"theta", L"Theta", 0x0398},
    {L"theta", L"theta", 0x03B8},
    {L"thetasym", L"thetasym", 0x03D1},
    {L"thinsp", L"thinsp", 0x2009},
    {L"thorn", L"THORN", 0x00DE},
    {L"thorn", L"thorn", 0x00FE},
    {L"tilde", L"tilde", 0x02DC},
    {L"times", L"times", 0x00D7},
    {L"trade", L"trade", 0x2122},
    {L"uacute", L"Uacute", 0x00DA},
    {L"uacute", L"uacute", 0x00FA},
    {L"uarr", L"uArr", 0x21D1},
    {L"uarr", L"uarr", 0x2191},
    {L"ucirc", L"Ucirc", 0x00DB},
    {L"ucirc", L"ucirc", 0x00FB},
    {L"ugrave", L"Ugrave", 0x00D9},
    {L"ugrave", L"ugrave", 0x00F9},
    {L"uml", L"uml", 0x00A8},
    {L"upsih", L"upsih", 0x03D2},
    {L"upsilon", L"Upsilon", 0x03A5},
    {L"upsilon", L"upsilon", 0x03C5},
    {L"uuml", L"Uuml", 0x00DC},
    {L"uuml", L"uuml", 0x00FC},
    {L"weierp", L"weierp", 0x2118},
    {L"xi", L"Xi", 0x039E},
    {L"xi", L"xi", 0x03BE},
    {L"yacute", L"Yacute", 0x00DD},
    {L"yacute", L"yacute", 0x00FD},
    {L"yen", L"yen", 0x00A5},
    {L"yuml", L"Yuml", 0x0178},
    {L"yuml", L"yuml", 0x00FF},
    {L"zeta", L"Zeta", 0x0396},
    {L"zeta", L"zeta", 0x03B6},
    {L"zwj", L"zwj", 0x200D},
    {L"zwnj", L"zwnj", 0x200C},
};

// The longest key, "thetasym", has 8 characters, and the ';' makes 9. The largest code point fits
// exactly too: "#1114111;" and "#x10FFFF;" are both 9 characters long. A longer name in the table
// would need this limit and the 8 in LookupNamedReference raised together.
constexpr size_t REFERENCE_SCAN_MAX = 9;  // characters after '&', the ';' included

// Three-way comparison of a zero-terminated key with a view that has no terminator: negative, zero
// or positive as key sorts before, with or after name. Characters are compared as unsigned values,
// so the order does not depend on whether wchar_t is signed. The table must be sorted by this same
// order.
int CompareKey(const wchar_t* key, std::wstring_view name) {
  size_t i = 0;
  for (; i < name.size() && key[i] != 0; ++i) {
    if (static_cast<uint32_t>(key[i]) != static_cast<uint32_t>(name[i]))
      return static_cast<uint32_t>(key[i]) < static_cast<uint32_t>(name[i]) ? -1 : 1;
  }
  // One text is a prefix of the other here, and the shorter sorts first: key "sup1" against name
  // "sup" gives 1, key "sup" against name "sup1" gives -1.
  if (i == name.size()) return key[i] == 0 ? 0 : 1;
  return -1;
}

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

}  // namespace

// Counts rows, so a name that exists in two cases, such as Aacute and aacute, counts twice.
size_t NamedReferenceCount() { return std::size(NAMED_REFERENCES); }

uint32_t LookupNamedReference(std::wstring_view name) {
  // Keeps the copy below within its 8 characters; no key is longer, so nothing that could match is
  // turned away.
  if (name.empty() || name.size() > 8) return 0;
  wchar_t lower[8];
  for (size_t i = 0; i < name.size(); ++i) lower[i] = LowerAscii(name[i]);
  std::wstring_view key(lower, name.size());
  const auto* end = std::end(NAMED_REFERENCES);
  // lower_bound stops at the first row whose key is not less than the name. Among rows with equal
  // keys that is the upper one, so the order within a pair decides the answer: "dagger" gives
  // U+2021, from the Dagger row.
  const auto* it = std::lower_bound(std::begin(NAMED_REFERENCES), end, key,
                                    [](const NamedReference& r, std::wstring_view k) { return CompareKey(r.key, k) < 0; });
  // lower_bound also answers a position for a name that is absent, so the key found has to be
  // compared again.
  if (it == end || CompareKey(it->key, key) != 0) return 0;
  return it->codePoint;
}

// Works in two steps: collect the lowered name up to the ';', then read it as a number or look it
// up. *codePoint is written only on success. For "&lt;" the name is "lt", the ';' stands at index
// 3 and the answer is 4.
size_t DecodeXmlReference(std::wstring_view text, uint32_t* codePoint) {
  if (text.empty() || text[0] != L'&') return 0;
  // The name: up to 9 characters below 128 until ';', A-Z lowered.
  wchar_t name[REFERENCE_SCAN_MAX];
  size_t nameLength = 0;
  size_t i = 1;
  bool ended = false;
  // The index runs from 1 to 9 at most, so name, with its 9 places, cannot overflow. When a ';' is
  // found, at most 8 characters have been stored.
  for (; i < text.size() && i <= REFERENCE_SCAN_MAX; ++i) {
    wchar_t c = text[i];
    if (static_cast<uint32_t>(c) >= 128) return 0;
    if (c == L';') {
      ended = true;
      break;
    }
    name[nameLength++] = LowerAscii(c);
  }
  // No ';' within reach, or the text ended first: the '&' is ordinary, as in "a & b".
  if (!ended) return 0;
  uint32_t value = 0;
  // An empty name, from "&;", goes to the lookup, which answers 0 for it.
  if (nameLength > 0 && name[0] == L'#') {
    size_t k = 1;
    // The name is already lowered, so this also takes "&#X41;", and the digit test below needs
    // only a to f.
    if (k < nameLength && name[k] == L'x') {
      for (++k; k < nameLength; ++k) {
        wchar_t c = name[k];
        uint32_t digit;
        if (c >= L'0' && c <= L'9') digit = static_cast<uint32_t>(c - L'0');
        else if (c >= L'a' && c <= L'f') digit = static_cast<uint32_t>(c - L'a' + 10);
        else break;
        // At most 6 hex digits can follow "#x", so the value stays within 0xFFFFFF and cannot
        // wrap. For "#x41" it goes from 4 to 4 * 16 + 1 = 65, the letter A.
        value = value * 16 + digit;
      }
    } else {
      // At most 7 digits can follow the '#', so the value cannot exceed 9999999 and fits in 32
      // bits.
      for (; k < nameLength && name[k] >= L'0' && name[k] <= L'9'; ++k) value = value * 10 + static_cast<uint32_t>(name[k] - L'0');
    }
    // A value that is no Unicode scalar value cannot be one character of
    // wide text; the reference then stays as written, like an unknown one.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  } else {
    value = LookupNamedReference(std::wstring_view(name, nameLength));
    if (value == 0) return 0;
  }
  *codePoint = value;
  // i is the index of the ';', so one more counts it as consumed.
  return i + 1;
}

// A single pass: decoded characters go straight to out and are not looked at again, so "&amp;lt;"
// gives "&lt;" and not "<".
void DecodeXmlReferences(std::wstring_view text, std::wstring& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t amp = text.find(L'&', pos);
    if (amp == std::wstring_view::npos) {
      out.append(text.substr(pos));
      return;
    }
    out.append(text.substr(pos, amp - pos));
    uint32_t cp = 0;
    size_t used = DecodeXmlReference(text.substr(amp), &cp);
    if (used == 0) {
      // Only the '&' itself is given up and the search resumes right behind it, so a reference
      // that starts within the rejected stretch is still found: "&&lt;" gives "&<".
      out.push_back(L'&');
      pos = amp + 1;
      continue;
    }
    // A numeric reference may name a code point above U+FFFF, which needs two units where wchar_t
    // has 16 bits, so a plain push_back would not do.
    platform::AppendCodePoint(cp, out);
    pos = amp + used;
  }
}

void EncodeXmlText(std::wstring_view text, bool attribute, std::wstring& out) {
  // A lower bound: each character gives at least one, and replacements may still make the string
  // grow.
  out.reserve(out.size() + text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'<': out.append(L"&lt;"); break;
      case L'&': out.append(L"&amp;"); break;
      case L'>': out.append(L"&gt;"); break;
      case L'"':
        // Quotes need replacing only where they could end an attribute value; both kinds are
        // replaced, so the caller may use either as the delimiter.
        if (attribute) out.append(L"&quot;");
        else out.push_back(c);
        break;
      case L'\'':
        if (attribute) out.append(L"&apos;");
        else out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
}

// A CDATA section has no escape for its own end mark, so the mark is split between two sections.
// "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>": the first section holds "a]]" and the second
// ">b", which a parser joins to the original text. Empty text gives one empty section.
void EncodeXmlCData(std::wstring_view text, std::wstring& out) {
  out.append(L"<![CDATA[");
  size_t pos = 0;
  for (;;) {
    size_t end = text.find(L"]]>", pos);
    if (end == std::wstring_view::npos) break;
    out.append(text.substr(pos, end - pos));
    out.append(L"]]]]><![CDATA[>");
    // Passes all three characters of the mark, since the replacement has already written them.
    pos = end + 3;
  }
  // pos may equal the size when the text is empty or ends in "]]>"; substr then gives an empty
  // view and does not throw.
  out.append(text.substr(pos));
  out.append(L"]]>");
}
