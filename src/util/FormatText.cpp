#include "util/FormatText.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/Text.h"

namespace {

// The service's formats are written for a platform where %s and %c in a
// wide format take wide arguments and %hs, %hc, %S and %C narrow ones. The
// arguments are taken one conversion at a time: strings and characters are
// copied (narrow ones widened from UTF-8 by our own conversion, so that no
// locale can make a conversion fail), numbers are formatted by the C
// library's narrow snprintf into a fixed buffer, which cuts instead of
// failing. Nothing is retried and nothing beyond the 2048-character limit is
// made: a few KB at most, whatever the arguments.
struct Conversion {
  char flags[8] = {};
  size_t flagCount = 0;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  enum Length { NONE, HH, H, L, LL, LONG_DOUBLE, J, Z, T } length = NONE;
  bool narrow = false;  // %hs, %hc, %S, %C
  wchar_t conversion = 0;

  bool LeftAligned() const {
    for (size_t i = 0; i < flagCount; ++i) {
      if (flags[i] == '-') return true;
    }
    return false;
  }
  void AddFlag(char c) {
    if (flagCount < sizeof(flags) - 1) flags[flagCount++] = c;
  }
  // The conversion for snprintf, with `lengthText` and `conversionChar`;
  // `conversion` holds at least 40 characters.
  void NarrowConversion(char* conversion, const char* lengthText, char conversionChar) const {
    char* p = conversion;
    *p++ = '%';
    for (size_t i = 0; i < flagCount; ++i) *p++ = flags[i];
    if (width >= 0) p = PutDecimal(p, width);
    if (precision >= 0) {
      *p++ = '.';
      p = PutDecimal(p, precision);
    }
    while (*lengthText != 0) *p++ = *lengthText++;
    *p++ = conversionChar;
    *p = 0;
  }

 private:
  static char* PutDecimal(char* p, int value) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) *p++ = digits[--n];
    return p;
  }
};

// A width or precision is held just beyond the limit: the first 2048
// characters come out as they would with the full field (padding or zeros
// that run past the limit), and the buffers stay small.
constexpr long FIELD_MAX = static_cast<long>(FORMAT_TEXT_MAX) + 1;
int ClampField(long value) { return static_cast<int>(value > FIELD_MAX ? FIELD_MAX : value); }

class TextBuilder {
 public:
  size_t Room() const { return FORMAT_TEXT_MAX - out_.size(); }
  bool Full() const { return out_.size() >= FORMAT_TEXT_MAX; }
  void Put(wchar_t c) {
    if (!Full()) out_.push_back(c);
  }
  void Put(const wchar_t* text, size_t length) { out_.append(text, length < Room() ? length : Room()); }
  // Text padded to the conversion's width.
  void PutField(const Conversion& c, const wchar_t* text, size_t length) {
    if (c.precision >= 0 && length > static_cast<size_t>(c.precision)) length = static_cast<size_t>(c.precision);
    size_t pad = c.width > 0 && static_cast<size_t>(c.width) > length ? static_cast<size_t>(c.width) - length : 0;
    if (!c.LeftAligned()) Pad(pad);
    Put(text, length);
    if (c.LeftAligned()) Pad(pad);
  }
  void PutNarrowDigits(const char* text) {
    for (const char* p = text; *p != 0 && !Full(); ++p) {
      if (static_cast<unsigned char>(*p) >= 0x80) {  // a locale's decimal point, say
        std::wstring rest = platform::Utf8ToWide(p);
        Put(rest.data(), rest.size());
        return;
      }
      out_.push_back(static_cast<wchar_t>(*p));
    }
  }
  std::wstring Take() { return std::move(out_); }

 private:
  void Pad(size_t n) {
    for (; n > 0 && !Full(); --n) out_.push_back(L' ');
  }
  std::wstring out_;
};

// Reads flags, width, precision, length and conversion after a '%'; `p`
// ends on the conversion character (or the terminating zero).
const wchar_t* ParseConversion(const wchar_t* p, Conversion& c, va_list& args) {
  while (*p != 0 && std::wcschr(L"-+ #0'", *p) != nullptr) c.AddFlag(static_cast<char>(*p++));
  if (*p == L'*') {
    int w = va_arg(args, int);
    if (w < 0) {
      c.AddFlag('-');
      w = w == INT_MIN ? INT_MAX : -w;
    }
    c.width = ClampField(w);
    ++p;
  } else {
    long w = 0;
    bool any = false;
    for (; *p >= L'0' && *p <= L'9'; ++p, any = true) w = w < 100000 ? w * 10 + (*p - L'0') : w;
    if (any) c.width = ClampField(w);
  }
  if (*p == L'.') {
    ++p;
    if (*p == L'*') {
      int prec = va_arg(args, int);
      c.precision = prec < 0 ? -1 : ClampField(prec);
      ++p;
    } else {
      long prec = 0;
      for (; *p >= L'0' && *p <= L'9'; ++p) prec = prec < 100000 ? prec * 10 + (*p - L'0') : prec;
      c.precision = ClampField(prec);
    }
  }
  for (;;) {
    if (*p == L'h') {
      c.length = c.length == Conversion::H ? Conversion::HH : Conversion::H;
    } else if (*p == L'l') {
      c.length = c.length == Conversion::L ? Conversion::LL : Conversion::L;
    } else if (*p == L'q') {
      c.length = Conversion::LL;
    } else if (*p == L'L') {
      c.length = Conversion::LONG_DOUBLE;
    } else if (*p == L'j') {
      c.length = Conversion::J;
    } else if (*p == L'z') {
      c.length = Conversion::Z;
    } else if (*p == L't') {
      c.length = Conversion::T;
    } else {
      break;
    }
    ++p;
  }
  c.conversion = *p;
  if (c.conversion == L'S' || c.conversion == L'C') {
    c.narrow = true;
    c.conversion = c.conversion == L'S' ? L's' : L'c';
  } else if ((c.conversion == L's' || c.conversion == L'c') && c.length == Conversion::H) {
    c.narrow = true;
  }
  return p;
}

void PutInteger(TextBuilder& out, const Conversion& c, va_list& args) {
  char conversion[64];
  char digits[FORMAT_TEXT_MAX + 1];
  const bool isSigned = c.conversion == L'd' || c.conversion == L'i';
  const char conversionChar = static_cast<char>(c.conversion);
  if (isSigned) {
    long long v = 0;
    switch (c.length) {
      case Conversion::HH: v = static_cast<signed char>(va_arg(args, int)); break;
      case Conversion::H: v = static_cast<short>(va_arg(args, int)); break;
      case Conversion::L: v = va_arg(args, long); break;
      case Conversion::LL: v = va_arg(args, long long); break;
      case Conversion::J: v = static_cast<long long>(va_arg(args, intmax_t)); break;
      case Conversion::Z: v = static_cast<long long>(va_arg(args, ptrdiff_t)); break;
      case Conversion::T: v = static_cast<long long>(va_arg(args, ptrdiff_t)); break;
      default: v = va_arg(args, int); break;
    }
    c.NarrowConversion(conversion, "ll", conversionChar);
    std::snprintf(digits, sizeof(digits), conversion, v);
  } else {
    unsigned long long v = 0;
    switch (c.length) {
      case Conversion::HH: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
      case Conversion::H: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
      case Conversion::L: v = va_arg(args, unsigned long); break;
      case Conversion::LL: v = va_arg(args, unsigned long long); break;
      case Conversion::J: v = static_cast<unsigned long long>(va_arg(args, uintmax_t)); break;
      case Conversion::Z: v = va_arg(args, size_t); break;
      case Conversion::T: v = static_cast<unsigned long long>(va_arg(args, ptrdiff_t)); break;
      default: v = va_arg(args, unsigned); break;
    }
    c.NarrowConversion(conversion, "ll", conversionChar);
    std::snprintf(digits, sizeof(digits), conversion, v);
  }
  out.PutNarrowDigits(digits);
}

void PutFloat(TextBuilder& out, const Conversion& c, va_list& args) {
  char conversion[64];
  char digits[FORMAT_TEXT_MAX + 1];
  const char conversionChar = static_cast<char>(c.conversion);
  if (c.length == Conversion::LONG_DOUBLE) {
    long double v = va_arg(args, long double);
    c.NarrowConversion(conversion, "L", conversionChar);
    std::snprintf(digits, sizeof(digits), conversion, v);
  } else {
    double v = va_arg(args, double);
    c.NarrowConversion(conversion, "", conversionChar);
    std::snprintf(digits, sizeof(digits), conversion, v);
  }
  out.PutNarrowDigits(digits);
}

void PutString(TextBuilder& out, const Conversion& c, va_list& args) {
  // Only what can show is looked at: the room left, or the precision.
  size_t limit = out.Room();
  if (c.precision >= 0 && static_cast<size_t>(c.precision) < limit) limit = static_cast<size_t>(c.precision);
  if (c.narrow) {
    const char* s = va_arg(args, const char*);
    if (s == nullptr) s = "(null)";
    // A character takes at most 4 UTF-8 bytes and an invalid byte becomes
    // one character, so this many bytes hold the first `limit` characters.
    std::wstring wide = platform::Utf8ToWide(std::string_view(s, strnlen(s, limit * 4)));
    out.PutField(c, wide.data(), wide.size());
  } else {
    const wchar_t* s = va_arg(args, const wchar_t*);
    if (s == nullptr) s = L"(null)";
    out.PutField(c, s, wcsnlen(s, limit));
  }
}

void PutChar(TextBuilder& out, const Conversion& c, va_list& args) {
  if (c.narrow) {
    char byte = static_cast<char>(va_arg(args, int));
    std::wstring wide = platform::Utf8ToWide(std::string_view(&byte, 1));
    out.PutField(c, wide.data(), wide.size());
  } else {
    // A wide character argument arrives promoted; wint_t cannot name that
    // type everywhere (it is unsigned short on Windows, which va_arg cannot
    // take), the promoted type of wchar_t can.
    wchar_t w = static_cast<wchar_t>(va_arg(args, decltype(+wchar_t{})));
    out.PutField(c, &w, 1);
  }
}

}  // namespace

std::wstring FormatTextV(const wchar_t* format, va_list args) {
  if (format == nullptr) return {};
  TextBuilder out;
  va_list ap;
  va_copy(ap, args);
  for (const wchar_t* p = format; *p != 0 && !out.Full(); ++p) {
    if (*p != L'%') {
      out.Put(*p);
      continue;
    }
    const wchar_t* start = p;
    if (p[1] == L'%') {
      out.Put(L'%');
      ++p;
      continue;
    }
    Conversion c;
    p = ParseConversion(p + 1, c, ap);
    if (*p == 0) break;  // a format cut inside a conversion
    switch (c.conversion) {
      case L'd': case L'i': case L'u': case L'o': case L'x': case L'X':
        PutInteger(out, c, ap);
        break;
      case L'e': case L'E': case L'f': case L'F': case L'g': case L'G': case L'a': case L'A':
        PutFloat(out, c, ap);
        break;
      case L's':
        PutString(out, c, ap);
        break;
      case L'c':
        PutChar(out, c, ap);
        break;
      case L'p': {
        char digits[64];
        std::snprintf(digits, sizeof(digits), "%p", va_arg(ap, void*));
        out.PutNarrowDigits(digits);
        break;
      }
      case L'n':
        (void)va_arg(ap, void*);  // writes nothing: a format is no place to store through
        break;
      default:  // not a conversion: shown as written
        out.Put(start, static_cast<size_t>(p - start + 1));
        break;
    }
  }
  va_end(ap);
  return out.Take();
}

std::wstring FormatText(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = FormatTextV(format, args);
  va_end(args);
  return out;
}
