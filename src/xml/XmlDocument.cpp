/*
 * Parses XML text in one pass into flat records linked by index, then walks those records and cuts
 * names and contents out of the text. Record 0 stands for the document itself, so 0 can also mean
 * "none" in the child and sibling links. The parser keeps a stack of open elements, closes them as
 * end tags arrive and moves the children of unended ones up a level, so broken text still yields a
 * list that can be walked. Navigation moves three positions (parent, main, child) over these
 * links, and each parse resets them.
 */
#include "xml/XmlDocument.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <unordered_map>

#include "platform/Text.h"
#include "xml/XmlMarkup.h"
#include "xml/XmlResults.h"
#include "xml/XmlScanner.h"

// ---------------------------------------------------------------------------
// ElementIndex

namespace {
constexpr int32_t MIN_RECORDS = 8;
// Largest int32_t value; it bounds the record count here and the text length in Parse.
constexpr int64_t INDEX_MAX = 0x7FFFFFFF;
}  // namespace

ElementIndex::ElementIndex() = default;
ElementIndex::~ElementIndex() = default;

bool ElementIndex::Reserve(int64_t records) {
  if (records <= capacity_) return true;
  if (records > INDEX_MAX) return false;
  if (records <= SEGMENT_SIZE) {
    // The first segment stays one block sized to the need until it is full.
    std::unique_ptr<ElementRecord[]> block(new (std::nothrow) ElementRecord[static_cast<size_t>(records)]);
    if (!block) return false;
    if (!segments_.empty()) {
      // Only the old records are copied; the rest of the block stays unset until StartTag writes
      // each record.
      std::memcpy(block.get(), segments_[0].get(), static_cast<size_t>(capacity_) * sizeof(ElementRecord));
      segments_[0] = std::move(block);
    } else {
      segments_.push_back(std::move(block));
    }
    capacity_ = static_cast<int32_t>(records);
    return true;
  }
  // The first segment must be full size before a second one follows, because operator[] sends
  // index 65,536 to segment 1, record 0.
  if (capacity_ < SEGMENT_SIZE && !Reserve(SEGMENT_SIZE)) return false;
  int64_t capacity = capacity_;
  while (capacity < records) {
    std::unique_ptr<ElementRecord[]> block(new (std::nothrow) ElementRecord[SEGMENT_SIZE]);
    // Segments already added are kept and counted even though the request as a whole fails.
    if (!block) break;
    segments_.push_back(std::move(block));
    capacity += SEGMENT_SIZE;
  }
  // 32,768 segments hold 2^31 records, one more than int32_t can count, hence the clamp.
  capacity_ = static_cast<int32_t>(capacity > INDEX_MAX ? INDEX_MAX : capacity);
  return capacity >= records;
}

bool ElementIndex::Grow() {
  // Computed in 64 bits so that it cannot overflow near the limit. Small sizes go 8, 12, 18; past
  // 65,536 Reserve rounds up to whole segments, so 98,304 becomes 131,072.
  int64_t target = static_cast<int64_t>(capacity_) + capacity_ / 2;
  if (target < MIN_RECORDS) target = MIN_RECORDS;
  if (target > INDEX_MAX) target = INDEX_MAX;
  // Reached only when the capacity already stands at INDEX_MAX.
  if (target <= capacity_) return false;
  return Reserve(target);
}

void ElementIndex::Release() {
  segments_.clear();
  capacity_ = 0;
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

// Ignoring case folds ASCII letters only; other characters must be identical.
bool NamesEqual(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength, bool ignoreCase) {
  if (aLength != bLength) return false;
  if (!ignoreCase) {
    // Tag names are short: a plain loop beats a library call.
    for (size_t i = 0; i < aLength; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  for (size_t i = 0; i < aLength; ++i)
    if (xmlchar::LowerAscii(a[i]) != xmlchar::LowerAscii(b[i])) return false;
  return true;
}

// Offsets in results are UTF-16 code units, the same on every platform.
int64_t Utf16Offset(const std::wstring& text, size_t offset) {
  // Where wchar_t has 32 bits, a character beyond U+FFFF counts as two units, so an offset of 5
  // after one such character becomes 6. Any part of the offset past the end of the text is added
  // unchanged.
  const size_t within = std::min(offset, text.size());
  return static_cast<int64_t>(platform::Utf16Length(std::wstring_view(text).substr(0, within)) + (offset - within));
}

}  // namespace

// Builds the element index of one document in one pass over its text.
class XmlParser {
 public:
  // Keeps a raw pointer into the document's text, so the text must not change while the parser
  // lives.
  explicit XmlParser(XmlDocument& doc)
      : doc_(doc), text_(doc.text_.data()), length_(doc.text_.size()), ignoreCase_((doc.flags_ & XML_FLAG_IGNORE_CASE) != 0) {}

  void Run();

 private:
  // One entry per open element, outermost first. The name is held as an offset and length, so an
  // end tag can be compared without scanning the start tag again.
  struct Open {
    int32_t index;
    uint32_t nameStart;
    uint32_t nameLength;
    // The element's last child so far. The back link on its first child is
    // written once, when the element closes, so that appending a child
    // touches only the previous sibling.
    int32_t lastChild;
  };

  // Counts of open elements by name, kept only once an end tag has failed
  // to match the innermost element: then a lone end tag is known at once
  // instead of after a walk over every open element.
  struct NameHash {
    bool ignoreCase;
    // Folds case exactly as NameEqual does; otherwise "A" and "a" could compare equal yet land in
    // different buckets.
    size_t operator()(std::wstring_view s) const {
      size_t h = 1469598103934665603ull;
      for (wchar_t c : s) h = (h ^ static_cast<size_t>(ignoreCase ? xmlchar::LowerAscii(c) : c)) * 1099511628211ull;
      return h;
    }
  };
  struct NameEqual {
    bool ignoreCase;
    bool operator()(std::wstring_view a, std::wstring_view b) const {
      return NamesEqual(a.data(), a.size(), b.data(), b.size(), ignoreCase);
    }
  };
  using NameCounts = std::unordered_map<std::wstring_view, int32_t, NameHash, NameEqual>;

  // The reference dies when Grow replaces the first segment's block, so StartTag grows before it
  // takes one.
  ElementRecord& Rec(int32_t i) { return doc_.elementIndex_[i]; }
  int32_t Current() const { return open_.empty() ? 0 : open_.back().index; }
  // Depth 0 is the document level and depth d the element open_[d - 1]. The reference points into
  // open_, so it must not be used after a push.
  int32_t& LastChildOf(size_t depth) { return depth == 0 ? docLastChild_ : open_[depth - 1].lastChild; }
  // In "<a><b/><c/></a>" the records are a=1, b=2, c=3. When a closes, b.prev becomes 3, which
  // lets the last child be reached from the first.
  void LinkBackToLast(int32_t element, int32_t last) {
    const int32_t first = Rec(element).firstChild;
    if (first != 0) Rec(first).prev = last;
  }
  std::wstring_view NameOf(const Open& o) const { return std::wstring_view(text_ + o.nameStart, o.nameLength); }

  // The mark on record 0 is what makes Parse answer false; the one on the element tells where the
  // trouble lies.
  void Problem(int32_t element) {
    Rec(0).flags |= ElementRecord::MARK_NOT_WELL_FORMED;
    Rec(element).flags |= ElementRecord::MARK_PROBLEM;
  }
  void Record(const wchar_t* code, const wchar_t* textName, std::wstring_view text, const wchar_t* numberName,
              size_t offset, int64_t offset2 = -1) {
    // Nothing more is added past the cap; skip the offset count as well.
    if (doc_.resultText_.size() >= XML_RESULT_TEXT_CAP) return;
    RecordXmlResult(doc_.resultText_, code, textName, text, numberName, Utf16Offset(doc_.text_, offset), offset2);
  }

  bool StartTag(const XmlNode& node);
  void EndTag(const XmlNode& node);
  void Close(size_t depth, const XmlNode& node);
  void Unend(size_t from, size_t closedAt);
  // Links the children before the entry goes, since lastChild is stored nowhere else. A name is
  // erased when its count falls to 0, so presence in the map means that such an element is open.
  void Pop() {
    LinkBackToLast(open_.back().index, open_.back().lastChild);
    if (counts_) {
      auto it = counts_->find(NameOf(open_.back()));
      if (it != counts_->end() && --it->second == 0) counts_->erase(it);
    }
    open_.pop_back();
  }

  XmlDocument& doc_;
  const wchar_t* text_;
  size_t length_;
  bool ignoreCase_;
  std::vector<Open> open_;
  int32_t docLastChild_ = 0;
  std::unique_ptr<NameCounts> counts_;
};

void XmlParser::Run() {
  XmlScanner scanner(text_, length_);
  XmlNode node;
  size_t pos = 0;
  open_.reserve(32);
  while (pos < length_) {
    // The common nodes are taken here directly; the scanner's dispatch
    // costs more than they do.
    if (text_[pos] != L'<') {
      pos = XmlFindChar(text_, pos, length_, L'<');  // character data makes no record
      continue;
    }
    if (pos + 1 < length_) {
      const wchar_t next = text_[pos + 1];
      if (next == L'/') {
        // Handles only a name that runs straight into '>'. For "</abc>" at 0, i stops at 5, giving
        // name length 3 and end 6. Other forms, such as a tag cut off by the end of the text, go
        // to the scanner below.
        size_t i = pos + 2;
        while (i < length_ && !xmlchar::Is(text_[i], xmlchar::TAG_NAME_STOP)) ++i;
        if (i < length_ && text_[i] == L'>') {
          node.start = pos;
          node.nameStart = pos + 2;
          node.nameLength = i - (pos + 2);
          node.end = i + 1;
          EndTag(node);
          pos = node.end;
          continue;
        }
      } else if (xmlchar::Is(next, xmlchar::TAG_START)) {
        // Any other answer falls through to scanner.Next, which starts again at the same position.
        if (scanner.StartTagAt(pos, node) == XML_NODE_ELEMENT) {
          if (!StartTag(node)) return;
          pos = node.end;
          continue;
        }
      }
    }
    int32_t kind = scanner.Next(pos, node);
    switch (kind) {
      case XML_NODE_ELEMENT:
        if (!StartTag(node)) return;
        break;
      case XML_NODE_END_TAG:
        EndTag(node);
        break;
      case XML_NODE_ERROR:
        if (node.unterminatedType != nullptr)
          Record(node.errorCode, XML_ATTR_TYPE, node.unterminatedType, XML_ATTR_OFFSET, node.start);
        else
          Record(node.errorCode, nullptr, {}, XML_ATTR_OFFSET, node.start);
        // An error does not stop the parse: the innermost open element is marked and reading goes
        // on at node.end.
        Problem(Current());
        break;
      default:
        break;  // text, whitespace, CDATA, comments, PIs and DOCTYPE make no records
    }
    pos = node.end;
  }
  // Whatever is still open here never met its end tag; the end of the text is reported as the
  // place where it was closed.
  if (!open_.empty()) Unend(0, length_);
  // The document record is never on the stack, so Pop does not write this back link.
  LinkBackToLast(0, docLastChild_);
}

bool XmlParser::StartTag(const XmlNode& node) {
  int32_t n = doc_.nextFree_;
  if (n >= doc_.elementIndex_.Capacity() && !doc_.elementIndex_.Grow()) {
    // Out of memory or beyond the 32-bit index: the document cannot be
    // indexed, so it is not taken as well formed.
    Problem(Current());
    return false;
  }
  doc_.nextFree_ = n + 1;
  const int32_t parent = Current();
  ElementRecord& r = Rec(n);
  r = ElementRecord();
  r.parent = parent;
  r.start = static_cast<int32_t>(node.start);
  size_t tagLength = node.end - node.start;
  // Until Close extends them, the lengths cover the start tag alone. Empty-element tags and
  // unended elements keep these values.
  r.SetTagLengths(static_cast<uint32_t>(tagLength), 0);
  r.length = static_cast<int32_t>(tagLength);
  // The root has level 0 and its children level 1. Only 16 bits are kept, so the level wraps to 0
  // at depth 65,536.
  r.flags = static_cast<uint32_t>(open_.size()) & ElementRecord::LEVEL_MASK;
  int32_t& last = LastChildOf(open_.size());
  if (last == 0) {
    Rec(parent).firstChild = n;
    r.flags |= ElementRecord::MARK_FIRST_CHILD;
    // A first child is its own last sibling until the parent closes and LinkBackToLast sets the
    // final value.
    r.prev = n;
  } else {
    Rec(last).next = n;
    r.prev = last;
  }
  // Must come before the push below, which may move the entry that last refers to.
  last = n;
  if (tagLength > ElementRecord::START_TAG_MAX) {
    Record(XML_RESULT_TAG_TOO_LONG, nullptr, {}, XML_ATTR_OFFSET, node.start);
    Problem(n);
  }
  if (!node.emptyElement) {
    // The 32-bit casts lose nothing because Parse refuses texts of INDEX_MAX characters or more.
    // Empty-element tags are not pushed, as no end tag will come for them.
    open_.push_back(Open{n, static_cast<uint32_t>(node.nameStart), static_cast<uint32_t>(node.nameLength), 0});
    if (counts_) ++(*counts_)[NameOf(open_.back())];
  }
  return true;
}

// An end tag closes the innermost element, or an outer one after the elements inside it are made
// unended, or is recorded as lone. In "<a><b></a>", b becomes unended and a closes.
void XmlParser::EndTag(const XmlNode& node) {
  const wchar_t* name = text_ + node.nameStart;
  if (!open_.empty()) {
    const Open& top = open_.back();
    if (NamesEqual(text_ + top.nameStart, top.nameLength, name, node.nameLength, ignoreCase_)) {
      Close(open_.size() - 1, node);
      return;
    }
    if (!counts_) {
      counts_ = std::make_unique<NameCounts>(16, NameHash{ignoreCase_}, NameEqual{ignoreCase_});
      // Counts every element open at this moment; from here on StartTag and Pop keep the map in
      // step with the stack.
      for (const Open& o : open_) ++(*counts_)[NameOf(o)];
    }
    if (counts_->count(std::wstring_view(name, node.nameLength)) != 0) {
      // The first pass has d = size - 2, since the innermost element was compared above. The
      // nearest match outward wins.
      for (size_t d = open_.size() - 1; d-- > 0;) {
        if (NamesEqual(text_ + open_[d].nameStart, open_[d].nameLength, name, node.nameLength, ignoreCase_)) {
          // Unend has to run first: Close pops the top of the stack, which must by then be
          // open_[d]. The offset passed is that of the '/'.
          Unend(d + 1, node.start + 1);
          Close(d, node);
          return;
        }
      }
    }
  }
  Record(XML_RESULT_LONE_END_TAG, XML_ATTR_TAGNAME, std::wstring_view(name, node.nameLength), XML_ATTR_OFFSET,
         node.start);
  // The stack is left as it was, so the enclosing element can still meet its own end tag.
  Problem(Current());
}

// depth must be the innermost entry, because Pop removes the last one. For "<a>x</a>" at 0 the tag
// lengths are 3 and 4 and the element length is 8.
void XmlParser::Close(size_t depth, const XmlNode& node) {
  const int32_t e = open_[depth].index;
  ElementRecord& r = Rec(e);
  size_t endTag = node.end - node.start;
  r.length = static_cast<int32_t>(node.end - static_cast<size_t>(r.start));
  if (endTag > ElementRecord::END_TAG_MAX) {
    Record(XML_RESULT_TAG_TOO_LONG, nullptr, {}, XML_ATTR_OFFSET, node.start);
    Problem(e);
    // Ten bits hold at most 1,023. Unclamped, a length of 1,024 would be stored as 0, which
    // readers take to mean that there is no end tag.
    endTag = ElementRecord::END_TAG_MAX;
  }
  r.SetTagLengths(static_cast<uint32_t>(r.StartTagLength()), static_cast<uint32_t>(endTag));
  Pop();
}

// Every open element from open_[from] inward becomes unended: it keeps only
// its start tag, its children follow it as siblings under its own parent,
// and its problem mark moves to that parent. The elements are re-linked
// outermost first, so each child moves once however deep the nesting.
void XmlParser::Unend(size_t from, size_t closedAt) {
  ElementRecord& doc = Rec(0);
  doc.flags |= ElementRecord::MARK_NOT_WELL_FORMED;
  // Reports run innermost first, unlike the re-linking below. Reaching the cap ends only the
  // reports; the links are still repaired.
  for (size_t d = open_.size(); d-- > from;) {
    const ElementRecord& r = Rec(open_[d].index);
    if (doc_.resultText_.size() >= XML_RESULT_TEXT_CAP) break;
    RecordXmlResult(doc_.resultText_, XML_RESULT_UNENDED_START_TAG, XML_ATTR_TAGNAME, NameOf(open_[d]), XML_ATTR_OFFSET,
                    Utf16Offset(doc_.text_, static_cast<size_t>(r.start)), Utf16Offset(doc_.text_, closedAt));
  }
  // Everything moves under the parent of the outermost unended element.
  int32_t& parentLast = LastChildOf(from);
  for (size_t d = from; d < open_.size(); ++d) {
    const int32_t u = open_[d].index;
    ElementRecord& r = Rec(u);
    // The pass before has already rewritten this link when u was the child of another unended
    // element. For "<a><b><c><d/></a>", b hands c to a, then c hands d to a, so a ends with the
    // children b, c, d.
    const int32_t parent = r.parent;
    r.flags |= ElementRecord::MARK_UNENDED;
    if (r.flags & ElementRecord::MARK_PROBLEM) {
      r.flags &= ~ElementRecord::MARK_PROBLEM;
      Rec(parent).flags |= ElementRecord::MARK_PROBLEM;
    }
    const int32_t first = r.firstChild;
    if (first == 0) continue;
    // An open element is always its parent's last child, so its children
    // simply extend the parent's list.
    const int32_t last = open_[d].lastChild;
    // Only the parent link changes; the level in the flags stays as it was when the start tag was
    // met.
    for (int32_t c = first; c != 0; c = Rec(c).next) Rec(c).parent = parent;
    ElementRecord& f = Rec(first);
    f.flags &= ~ElementRecord::MARK_FIRST_CHILD;
    // As first child, f held or awaited a link to the last child; now it is an ordinary sibling
    // and must point to the one before it.
    f.prev = u;
    r.next = first;
    r.firstChild = 0;
    // Passes the end of the list on, so that the next child appended by StartTag follows the moved
    // ones.
    parentLast = last;
  }
  while (open_.size() > from) Pop();
}

// ---------------------------------------------------------------------------
// XmlDocument

XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() = default;

void XmlDocument::ClearNode() {
  nodeKind_ = 0;
  nodeOffset_ = 0;
  nodeLength_ = 0;
}

bool XmlDocument::SetText(const wchar_t* text) {
  if (text == nullptr) {
    text_.clear();
    // Gives back what a large document needed; Parse then reserves just the minimum of 8 records.
    elementIndex_.Release();
    resultText_.clear();
    return Parse();
  }
  return SetText(std::wstring_view(text));
}

bool XmlDocument::SetText(std::wstring_view text) {
  text_.assign(text);
  resultText_.clear();
  return Parse();
}

void XmlDocument::ResetIndexForEmptyText() {
  parentPos_ = mainPos_ = childPos_ = 0;
  ClearNode();
  if (elementIndex_.Capacity() > 0) elementIndex_[0] = ElementRecord();
  // With no storage nextFree_ is 0, and FindNextElement gives up on that before it touches a
  // record.
  nextFree_ = elementIndex_.Capacity() > 0 ? 1 : 0;
}

bool XmlDocument::Parse() {
  parentPos_ = mainPos_ = childPos_ = 0;
  ClearNode();
  // The first reservation guesses one element per 64 characters plus 8, so 6,400 characters get
  // 108 records. StartTag grows the index when that is too few.
  const size_t length = text_.size();
  // Offsets are 32-bit: a longer text cannot be indexed.
  if (length >= static_cast<size_t>(INDEX_MAX) ||
      !elementIndex_.Reserve(static_cast<int64_t>(length / 64) + MIN_RECORDS)) {
    ResetIndexForEmptyText();
    return false;
  }
  // Storage is not cleared on allocation and may hold the previous document, so record 0 is
  // written anew. Elements start at index 1.
  elementIndex_[0] = ElementRecord();
  nextFree_ = 1;
  if (length == 0) return false;

  XmlParser(*this).Run();

  // Taken only after Run, since growth during the parse may have moved the first segment.
  ElementRecord& doc = elementIndex_[0];
  doc.length = static_cast<int32_t>(length);
  // Unended elements count here too: in "<a><b/>" the child b moves up beside a, so the root gains
  // a sibling.
  bool oneRoot = false;
  if (nextFree_ == 1) {
    RecordXmlResult(resultText_, XML_RESULT_NO_ROOT_ELEMENT);
  } else if (elementIndex_[doc.firstChild].next != 0) {
    RecordXmlResult(resultText_, XML_RESULT_ROOT_HAS_SIBLING);
  } else {
    oneRoot = true;
  }
  parentPos_ = mainPos_ = childPos_ = 0;
  // One root is not enough: "<a></b></a>" has one, but its lone end tag set the mark.
  return oneRoot && (doc.flags & ElementRecord::MARK_NOT_WELL_FORMED) == 0;
}

// Needs an element index, not 0, as it skips one character for the '<'. The view points into text_
// and lasts until the text is replaced.
std::wstring_view XmlDocument::TagName(int32_t element) const {
  const ElementRecord& r = elementIndex_[element];
  const size_t begin = static_cast<size_t>(r.start) + 1;
  const size_t limit = static_cast<size_t>(r.start) + static_cast<size_t>(r.StartTagLength());
  size_t i = begin;
  while (i < limit && !xmlchar::Is(text_[i], xmlchar::TAG_NAME_STOP)) ++i;
  return std::wstring_view(text_.data() + begin, i - begin);
}

bool XmlDocument::NameMatches(int32_t element, const wchar_t* name, size_t nameLength) const {
  if (name == nullptr || nameLength == 0) return true;
  if (name[0] == L'/') return false;
  std::wstring_view tag = TagName(element);
  return NamesEqual(tag.data(), tag.size(), name, nameLength, (flags_ & XML_FLAG_IGNORE_CASE) != 0);
}

bool XmlDocument::FindNextElement(const wchar_t* name) {
  if (nextFree_ <= 1) return false;
  const size_t nameLength = name == nullptr ? 0 : wcslen(name);
  // With no current element the search starts at the parent's first child; a parent position of 0
  // is the document record, whose first child is the root.
  int32_t candidate = mainPos_ != 0 ? elementIndex_[mainPos_].next : elementIndex_[parentPos_].firstChild;
  for (; candidate != 0; candidate = elementIndex_[candidate].next) {
    if (NameMatches(candidate, name, nameLength)) {
      mainPos_ = candidate;
      // The old child belonged to the element just left; kept, it would make FindNextChild
      // continue in the wrong list.
      childPos_ = 0;
      ClearNode();
      nodeKind_ = XML_NODE_ELEMENT;
      return true;
    }
  }
  return false;
}

bool XmlDocument::FindNextChild(const wchar_t* name) {
  // This step onto an element stays taken even when no child then matches.
  if (mainPos_ == 0 && !FindNextElement()) return false;
  const size_t nameLength = name == nullptr ? 0 : wcslen(name);
  int32_t candidate = childPos_ != 0 ? elementIndex_[childPos_].next : elementIndex_[mainPos_].firstChild;
  for (; candidate != 0; candidate = elementIndex_[candidate].next) {
    if (NameMatches(candidate, name, nameLength)) {
      childPos_ = candidate;
      return true;
    }
  }
  return false;
}

bool XmlDocument::EnterElement() {
  if (mainPos_ == 0 || nodeLength_ != 0) return false;
  // The positions shift down one level, so parent must be set before main is overwritten. Without
  // a current child main becomes 0, and FindNextElement then begins at the first child.
  parentPos_ = mainPos_;
  mainPos_ = childPos_;
  childPos_ = 0;
  ClearNode();
  nodeKind_ = mainPos_ != 0 ? XML_NODE_ELEMENT : 0;
  return true;
}

bool XmlDocument::LeaveElement() {
  if (parentPos_ == 0) return false;
  // The reverse shift: the element left becomes the current child, so FindNextChild continues
  // after it. The new parent is read from the record of the new main position, hence the order.
  childPos_ = mainPos_;
  mainPos_ = parentPos_;
  parentPos_ = elementIndex_[mainPos_].parent;
  ClearNode();
  nodeKind_ = XML_NODE_ELEMENT;
  return true;
}

std::wstring XmlDocument::ElementName() const {
  if (mainPos_ == 0) return std::wstring();
  return std::wstring(TagName(mainPos_));
}

std::wstring XmlDocument::InnerMarkup() const {
  if (mainPos_ == 0) return std::wstring();
  const ElementRecord& r = elementIndex_[mainPos_];
  if (r.EndTagLength() == 0) return std::wstring();
  const size_t begin = static_cast<size_t>(r.start) + static_cast<size_t>(r.StartTagLength());
  // For "<a>x</a>" at 0, begin is 3 and end is 8 - 4 = 4, which leaves "x"; for "<a></a>" both are
  // 3.
  const size_t end = static_cast<size_t>(r.start) + static_cast<size_t>(r.length) - static_cast<size_t>(r.EndTagLength());
  if (end <= begin) return std::wstring();
  return text_.substr(begin, end - begin);
}

std::wstring XmlDocument::DecodedText(int32_t position) const {
  std::wstring out;
  if (position <= 0 || position >= nextFree_) return out;
  const ElementRecord& r = elementIndex_[position];
  if (r.firstChild != 0 || r.EndTagLength() == 0) return out;
  const size_t begin = static_cast<size_t>(r.start) + static_cast<size_t>(r.StartTagLength());
  const size_t end = static_cast<size_t>(r.start) + static_cast<size_t>(r.length) - static_cast<size_t>(r.EndTagLength());
  if (end <= begin) return out;
  std::wstring_view inner(text_.data() + begin, end - begin);
  // Without a '<' there can be no CDATA section or comment inside, so one decoding pass replaces
  // the scan.
  if (inner.find(L'<') == std::wstring_view::npos) {
    DecodeXmlReferences(inner, out);
    return out;
  }
  XmlScanner scanner(inner.data(), inner.size());
  XmlNode node;
  size_t pos = 0;
  while (pos < inner.size()) {
    int32_t kind = scanner.Next(pos, node, true);
    if (kind == XML_NODE_TEXT) {
      DecodeXmlReferences(inner.substr(node.start, node.end - node.start), out);
    } else if (kind == XML_NODE_CDATA) {
      const size_t cBegin = node.start + 9;  // "<![CDATA["
      const size_t cEnd = node.end - 3;      // "]]>"
      // CDATA contents are appended as they stand: "&lt;" inside keeps its four characters, while
      // in ordinary text it is decoded.
      if (cEnd > cBegin) out.append(inner.substr(cBegin, cEnd - cBegin));
    }
    pos = node.end;
  }
  return out;
}
