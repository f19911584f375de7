// XmlDocument: one XML document held as wide text, with an index of element
// records that point into the text by offsets. It is not a node tree: names
// and contents are cut from the text when asked for. Parsing records every
// problem it finds in a result text of small XML elements (see XmlResults.h).
//
// A document has no locks: one thread at a time. Users keep their own
// instance on the stack of the operation that needs it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Document flags. The encoding bits are set by ReadFromFile from the
// byte-order mark of the last file read; the mode bits exist only while a
// file is open (XmlTextFile) and never reach the document.
inline constexpr uint32_t XML_FLAG_UTF16LE = 0x1;
inline constexpr uint32_t XML_FLAG_UTF8_BOM = 0x4;
inline constexpr uint32_t XML_FLAG_IGNORE_CASE = 0x8;  // element names compared without ASCII case
inline constexpr uint32_t XML_FLAG_MODE_READ = 0x10;
inline constexpr uint32_t XML_FLAG_MODE_WRITE = 0x20;
inline constexpr uint32_t XML_FLAG_MODE_APPEND = 0x40;
inline constexpr uint32_t XML_FLAG_UTF16BE = 0x80;
inline constexpr uint32_t XML_FLAG_MODE_MASK = XML_FLAG_MODE_READ | XML_FLAG_MODE_WRITE | XML_FLAG_MODE_APPEND;
inline constexpr uint32_t XML_FLAG_ENCODING_MASK = XML_FLAG_UTF16LE | XML_FLAG_UTF8_BOM | XML_FLAG_UTF16BE;

// Node kinds as the scanner reports them.
enum : int32_t {
  XML_NODE_END_TAG = 0,
  XML_NODE_ELEMENT = 1,
  XML_NODE_TEXT = 2,
  XML_NODE_WHITESPACE = 4,
  XML_NODE_CDATA = 8,
  XML_NODE_PI = 16,
  XML_NODE_COMMENT = 32,
  XML_NODE_DOCTYPE = 64,
  XML_NODE_ERROR = -1,
  XML_NODE_END = -2,
};

// One element of the index. Offsets and lengths are in characters of the
// document text.
// Plain data: storage for records is not cleared when it is allocated,
// each record is written whole when its element is met (ElementRecord() is
// all zero).
struct ElementRecord {
  int32_t start;        // offset of the '<' of the start tag
  int32_t length;       // start tag to the end of the end tag (the tag alone when empty or unended)
  uint32_t tagLengths;  // start tag length in the low 22 bits, end tag length in the high 10
  uint32_t flags;       // nesting level in the low 16 bits, marks above
  int32_t parent;       // 0 for the root element
  int32_t firstChild;   // 0 when none
  int32_t next;         // next sibling, 0 for the last
  int32_t prev;         // previous sibling; on the first child: the last child

  static constexpr uint32_t START_TAG_MAX = (1u << 22) - 1;
  static constexpr uint32_t END_TAG_MAX = (1u << 10) - 1;
  static constexpr uint32_t LEVEL_MASK = 0xFFFF;
  static constexpr uint32_t MARK_FIRST_CHILD = 0x10000;
  static constexpr uint32_t MARK_UNENDED = 0x20000;
  static constexpr uint32_t MARK_PROBLEM = 0x40000;
  static constexpr uint32_t MARK_NOT_WELL_FORMED = 0x80000;  // document record only

  int32_t StartTagLength() const { return static_cast<int32_t>(tagLengths & START_TAG_MAX); }
  int32_t EndTagLength() const { return static_cast<int32_t>(tagLengths >> 22); }
  void SetTagLengths(uint32_t startTag, uint32_t endTag) { tagLengths = (startTag & START_TAG_MAX) | (endTag << 22); }
  uint32_t Level() const { return flags & LEVEL_MASK; }
};

// The element records, addressed by a 32-bit index whose upper 16 bits
// select a segment of 65,536 records and whose lower 16 bits the record in
// it. Storage grows only (by half its capacity) until Release.
class ElementIndex {
 public:
  static constexpr int32_t SEGMENT_BITS = 16;
  static constexpr int32_t SEGMENT_SIZE = 1 << SEGMENT_BITS;

  ElementIndex();
  ~ElementIndex();
  ElementIndex(const ElementIndex&) = delete;
  ElementIndex& operator=(const ElementIndex&) = delete;

  // Makes room for at least `records`. False when the memory cannot be had
  // or the count is beyond the 32-bit index.
  bool Reserve(int64_t records);
  // Grows to one and a half times the capacity (at least 8 records).
  bool Grow();
  // Frees every segment; capacity becomes 0.
  void Release();
  int32_t Capacity() const { return capacity_; }

  // `index` must be below Capacity().
  ElementRecord& operator[](int32_t index) { return segments_[index >> SEGMENT_BITS][index & (SEGMENT_SIZE - 1)]; }
  const ElementRecord& operator[](int32_t index) const {
    return segments_[index >> SEGMENT_BITS][index & (SEGMENT_SIZE - 1)];
  }

 private:
  std::vector<std::unique_ptr<ElementRecord[]>> segments_;
  int32_t capacity_ = 0;
};

class XmlDocument {
 public:
  // An empty document: no element storage yet, flags 0, every position 0.
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Replaces the text, clears the result text and parses. A null text means
  // an empty one and also releases the element storage. Answers whether the
  // text is well formed (an empty text is not).
  bool SetText(const wchar_t* text);
  bool SetText(std::wstring_view text);

  // Rebuilds the element index from the text and resets every position to
  // the document level. Answers true only for a well-formed text with
  // exactly one root element. Problems are appended to the result text.
  bool Parse();

  // Replaces the text with the decoded content of the file at `path` (any
  // encoding of the encoding table, byte-order marks honoured) and parses
  // it. True only when the file was read and its text is well formed. What
  // was done is left in the result text. Defined in XmlTextFile.cpp.
  bool ReadFromFile(const std::wstring& path);

  // Navigation. Each answers false and leaves the position unchanged when
  // nothing is found. A null or empty name matches any element; a name that
  // begins with '/' matches none.
  // Next element at the current level (from the first one after a parse).
  bool FindNextElement(const wchar_t* name = nullptr);
  bool FindNextElement(const std::wstring& name) { return FindNextElement(name.c_str()); }
  // Next child of the current element after the current child; lands on
  // the root first when there is no current element. Names must be asked
  // for in document order.
  bool FindNextChild(const wchar_t* name = nullptr);
  bool FindNextChild(const std::wstring& name) { return FindNextChild(name.c_str()); }
  // The current element becomes the parent level (its current child, if
  // any, the current element).
  bool EnterElement();
  // Back up one level.
  bool LeaveElement();

  // Tag name of the current element; empty when there is none.
  std::wstring ElementName() const;
  // Raw text between the current element's start and end tags; empty for
  // an empty-element tag, an unended element or no current element.
  std::wstring InnerMarkup() const;
  // Character data of the element at `position` (for example ChildPos()),
  // references decoded and CDATA contents joined; empty for 0, an invalid
  // index, an empty-element tag or an element with child elements.
  std::wstring DecodedText(int32_t position) const;

  const std::wstring& ResultText() const { return resultText_; }
  const std::wstring& Text() const { return text_; }

  uint32_t Flags() const { return flags_; }
  // Callers set XML_FLAG_IGNORE_CASE here before parsing.
  void SetFlags(uint32_t flags) { flags_ = flags; }

  int32_t ParentPos() const { return parentPos_; }
  int32_t MainPos() const { return mainPos_; }
  int32_t ChildPos() const { return childPos_; }
  int32_t NodeKind() const { return nodeKind_; }
  // Records of the last parse: 0 is the document, 1 .. ElementCount() the
  // elements in document order.
  int32_t ElementCount() const { return nextFree_ - 1; }
  const ElementRecord& Record(int32_t index) const { return elementIndex_[index]; }

 private:
  friend class XmlParser;
  friend class XmlTextFile;

  void ClearNode();
  void ResetIndexForEmptyText();
  bool NameMatches(int32_t element, const wchar_t* name, size_t nameLength) const;
  std::wstring_view TagName(int32_t element) const;

  std::wstring text_;
  std::wstring resultText_;
  int32_t parentPos_ = 0;
  int32_t mainPos_ = 0;
  int32_t childPos_ = 0;
  int32_t nextFree_ = 0;
  int32_t nodeKind_ = 0;
  int32_t nodeOffset_ = 0;
  int32_t nodeLength_ = 0;
  uint32_t flags_ = 0;
  ElementIndex elementIndex_;
};
