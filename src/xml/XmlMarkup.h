// Character data helpers: encoding text for markup, decoding character and
// named references, and the named-reference table (the HTML 4.01 set plus
// apos). Pure functions; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// `<`, `&`, `>` as "&lt;", "&amp;", "&gt;"; in attribute values also `"` and
// `'` as "&quot;" and "&apos;". Appends to `out`.
void EncodeXmlText(std::wstring_view text, bool attribute, std::wstring& out);
// Wraps `text` in "<![CDATA[" and "]]>", every "]]>" inside it written as
// "]]]]><![CDATA[>". Appends to `out`.
void EncodeXmlCData(std::wstring_view text, std::wstring& out);

// Appends `text` to `out` with character and named references decoded. A
// reference that is not understood stays as it stands.
void DecodeXmlReferences(std::wstring_view text, std::wstring& out);

// Tries to decode the reference whose '&' is text[0]. On success answers
// the characters consumed (the '&' through the ';') and sets *codePoint;
// answers 0 when the '&' is an ordinary character.
size_t DecodeXmlReference(std::wstring_view text, uint32_t* codePoint);

// Code point of a named reference, looked up without regard to ASCII case
// (a name that exists in two cases gives the capitalised entry's code
// point: "oslash" gives U+00D8 as "Oslash" does); 0 when unknown.
uint32_t LookupNamedReference(std::wstring_view name);

// Number of entries of the named-reference table (253).
size_t NamedReferenceCount();
