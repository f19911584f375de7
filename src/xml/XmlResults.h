// The result codes that parsing and file reading leave in a document's
// result text, and the one function that appends a result. A result is an
// empty element named after its code, e.g.
//   <unterminated_tag_syntax type="comment" offset="12"/>
// Offsets are counted in UTF-16 code units from the start of the text, so
// that they read the same on every platform.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Parsing.
inline constexpr const wchar_t* XML_RESULT_FIRST_TAG_SYNTAX = L"first_tag_syntax";
inline constexpr const wchar_t* XML_RESULT_EXCLAMATION_TAG_SYNTAX = L"exclamation_tag_syntax";
inline constexpr const wchar_t* XML_RESULT_DOCTYPE_TAG_SYNTAX = L"doctype_tag_syntax";
inline constexpr const wchar_t* XML_RESULT_COMMENT_TAG_SYNTAX = L"comment_tag_syntax";
inline constexpr const wchar_t* XML_RESULT_CDATA_SECTION_SYNTAX = L"cdata_section_syntax";
inline constexpr const wchar_t* XML_RESULT_UNTERMINATED_TAG_SYNTAX = L"unterminated_tag_syntax";
inline constexpr const wchar_t* XML_RESULT_LONE_END_TAG = L"lone_end_tag";
inline constexpr const wchar_t* XML_RESULT_UNENDED_START_TAG = L"unended_start_tag";
inline constexpr const wchar_t* XML_RESULT_NO_ROOT_ELEMENT = L"no_root_element";
inline constexpr const wchar_t* XML_RESULT_ROOT_HAS_SIBLING = L"root_has_sibling";
// A start tag longer than 4,194,303 characters or an end tag longer than
// 1,023 does not fit its element record; the document is refused rather
// than indexed with wrong contents.
inline constexpr const wchar_t* XML_RESULT_TAG_TOO_LONG = L"tag_too_long";

// `type` values of unterminated_tag_syntax.
inline constexpr const wchar_t* XML_UNTERMINATED_START_TAG = L"start_tag";
inline constexpr const wchar_t* XML_UNTERMINATED_END_TAG = L"end_tag";
inline constexpr const wchar_t* XML_UNTERMINATED_CDATA = L"cdata_section";
inline constexpr const wchar_t* XML_UNTERMINATED_PI = L"processing_instruction";
inline constexpr const wchar_t* XML_UNTERMINATED_COMMENT = L"comment";
inline constexpr const wchar_t* XML_UNTERMINATED_DOCTYPE = L"document_type";
inline constexpr const wchar_t* XML_UNTERMINATED_TAG = L"tag";

// Files.
inline constexpr const wchar_t* XML_RESULT_FILE_ERROR = L"file_error";
inline constexpr const wchar_t* XML_RESULT_BOM = L"bom";
inline constexpr const wchar_t* XML_RESULT_READ = L"read";
inline constexpr const wchar_t* XML_RESULT_NULLS_REMOVED = L"nulls_removed";
inline constexpr const wchar_t* XML_RESULT_ENDIAN_SWAP = L"endian_swap";
inline constexpr const wchar_t* XML_RESULT_UTF8_DETECTION = L"utf8_detection";
inline constexpr const wchar_t* XML_RESULT_CONVERTED_TO = L"converted_to";
inline constexpr const wchar_t* XML_RESULT_TRUNCATION_ERROR = L"truncation_error";
inline constexpr const wchar_t* XML_RESULT_WRITE = L"write";
inline constexpr const wchar_t* XML_RESULT_CONVERTED_FROM = L"converted_from";
inline constexpr const wchar_t* XML_RESULT_CONVERSION_LOSS = L"conversion_loss";

// Once the result text holds this many characters nothing more is added.
inline constexpr size_t XML_RESULT_TEXT_CAP = 1000;
// file_error's message is cut at its first line break and to this length.
inline constexpr size_t XML_RESULT_MSG_MAX = 100;

// Attribute names.
inline constexpr const wchar_t* XML_ATTR_TYPE = L"type";
inline constexpr const wchar_t* XML_ATTR_ENCODING = L"encoding";
inline constexpr const wchar_t* XML_ATTR_MSG = L"msg";
inline constexpr const wchar_t* XML_ATTR_TAGNAME = L"tagname";
inline constexpr const wchar_t* XML_ATTR_N = L"n";
inline constexpr const wchar_t* XML_ATTR_COUNT = L"count";
inline constexpr const wchar_t* XML_ATTR_LENGTH = L"length";
inline constexpr const wchar_t* XML_ATTR_OFFSET = L"offset";
inline constexpr const wchar_t* XML_ATTR_OFFSET2 = L"offset2";

// Appends one result to `results` unless it already holds
// XML_RESULT_TEXT_CAP characters or more. Attributes are written in this
// order: the text attribute (when textName is given), the number (when
// numberName is given; an "offset" of -1 is left out), then offset2 (when
// not -1). Values are encoded for attributes. Any thread.
void RecordXmlResult(std::wstring& results, std::wstring_view code, const wchar_t* textName = nullptr,
                     std::wstring_view textValue = {}, const wchar_t* numberName = nullptr, int64_t number = -1,
                     int64_t offset2 = -1);
