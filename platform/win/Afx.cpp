// The MFC subset: CString, CStringA, CFile, CTime and the synchronisation classes.
#include "platform/win/Afx.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/win/Internal.h"

namespace {

// Implements MFC-style strings, files, times and locks over std::wstring, Win32-style calls and
// the C time functions. Formatted text goes through one parser, FormatCore, which pulls its
// arguments from a source object: VaSource for a va_list, TypedSource for an array of tagged
// values. Text conversions are cut and padded by AppendPadded, numbers printed by snprintf. CFile
// and the CSyncObject classes own their handle and close it on destruction, while CSingleLock only
// borrows the object it locks. CTime takes the current time from a replaceable clock guarded by a
// mutex.
template <class Char>
void AppendPadded(std::basic_string<Char>& out, const std::basic_string<Char>& text, int width, int precision,
                  bool left) {
  size_t len = text.size();
  // A negative precision means no limit. Width 6, precision 2 and the text abcd give four blanks
  // and ab. Lengths count Char units, which are bytes in narrow output.
  if (precision >= 0 && static_cast<size_t>(precision) < len) len = static_cast<size_t>(precision);
  size_t pad = width > 0 && static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
  if (!left) out.append(pad, Char(' '));
  out.append(text, 0, len);
  if (left) out.append(pad, Char(' '));
}

// Brings a value to the size named by the length code that FormatCore assigns: 300 under hh (code
// 1) becomes 44.
long long TruncSigned(long long v, int length) {
  switch (length) {
    case 1: return static_cast<signed char>(v);
    case 2: return static_cast<short>(v);
    case 4:
    case 5:
    case 6: return v;
    default: return static_cast<int32_t>(v);  // none, l and I32: 32 bits as on Windows
  }
}

// Without a length, -1 held as 64 bits becomes 4294967295 instead of a 20-digit number.
unsigned long long TruncUnsigned(unsigned long long v, int length) {
  switch (length) {
    case 1: return static_cast<unsigned char>(v);
    case 2: return static_cast<unsigned short>(v);
    case 4:
    case 5:
    case 6: return v;
    default: return static_cast<uint32_t>(v);
  }
}

// Arguments from a va_list, read with the types the format names.
class VaSource {
 public:
  // Works on its own copy, so the caller's va_list is not advanced and is still the caller's to
  // end.
  explicit VaSource(va_list args) { va_copy(ap_, args); }
  ~VaSource() { va_end(ap_); }
  int Int() { return va_arg(ap_, int); }
  // The type read must match what was passed: 64 bits for code 4, pointer size for code 6,
  // otherwise an int, because narrower types are promoted in a variable argument list.
  long long Signed(int length) {
    if (length == 4) return va_arg(ap_, long long);
    if (length == 6) return va_arg(ap_, ptrdiff_t);
    return TruncSigned(va_arg(ap_, int), length);
  }
  unsigned long long Unsigned(int length) {
    if (length == 4) return va_arg(ap_, unsigned long long);
    if (length == 6) return va_arg(ap_, size_t);
    return TruncUnsigned(va_arg(ap_, unsigned), length);
  }
  // A double is widened, so that FormatCore needs one print path for both.
  long double Float(bool isLong) { return isLong ? va_arg(ap_, long double) : va_arg(ap_, double); }
  int Char() { return va_arg(ap_, int); }
  std::wstring Text(bool narrow) {
    if (narrow) {
      const char* s = va_arg(ap_, const char*);
      return s ? qmwin::FromUtf8(s) : std::wstring(L"(null)");
    }
    const wchar_t* s = va_arg(ap_, const wchar_t*);
    return s ? std::wstring(s) : std::wstring(L"(null)");
  }
  const void* Pointer() { return va_arg(ap_, const void*); }

 private:
  va_list ap_;
};

// Arguments kept with their types: strings are read as what they are, and a
// missing argument reads as 0 or empty text.
class TypedSource {
 public:
  using Arg = qmwin::detail::FormatArg;
  // Keeps the pointer and copies nothing: the array must outlive the source.
  TypedSource(const Arg* args, size_t count) : args_(args), count_(count) {}
  int Int() { return static_cast<int>(Signed(0)); }
  long long Signed(int length) { return TruncSigned(AsSigned(Next()), length); }
  unsigned long long Unsigned(int length) {
    return TruncUnsigned(static_cast<unsigned long long>(AsSigned(Next())), length);
  }
  // The argument's own kind decides, so an integer 3 under %f prints as 3.000000.
  long double Float(bool) {
    const Arg& a = Next();
    switch (a.kind) {
      case Arg::kDouble: return a.d;
      case Arg::kSigned: return static_cast<long double>(a.i);
      case Arg::kUnsigned: return static_cast<long double>(a.u);
      default: return 0;
    }
  }
  int Char() { return static_cast<int>(AsSigned(Next())); }
  // The width the format asks for is ignored, as the kind already tells it. A number under %s
  // gives empty text.
  std::wstring Text(bool) {
    const Arg& a = Next();
    if (a.kind == Arg::kWide) return a.ws ? std::wstring(a.ws) : std::wstring(L"(null)");
    if (a.kind == Arg::kNarrow) return a.ns ? qmwin::FromUtf8(a.ns) : std::wstring(L"(null)");
    if (a.kind == Arg::kPointer && !a.p) return L"(null)";
    return std::wstring();
  }
  // Narrow text: a narrow string's bytes as they are, a wide one as UTF-8.
  std::string TextNarrow() {
    const Arg& a = Next();
    if (a.kind == Arg::kWide) return a.ws ? qmwin::ToUtf8(a.ws) : std::string("(null)");
    if (a.kind == Arg::kNarrow) return a.ns ? std::string(a.ns) : std::string("(null)");
    if (a.kind == Arg::kPointer && !a.p) return "(null)";
    return std::string();
  }
  // A string argument gives its address; a number is taken as the address itself.
  const void* Pointer() {
    const Arg& a = Next();
    switch (a.kind) {
      case Arg::kPointer: return a.p;
      case Arg::kWide: return a.ws;
      case Arg::kNarrow: return a.ns;
      default: return reinterpret_cast<const void*>(static_cast<uintptr_t>(AsSigned(a)));
    }
  }

 private:
  // The reference points into the array or to a static, so it stays valid after the call. Once the
  // arguments are used up, index_ no longer moves.
  const Arg& Next() {
    static const Arg kNone{};
    return index_ < count_ ? args_[index_++] : kNone;
  }
  static long long AsSigned(const Arg& a) {
    switch (a.kind) {
      case Arg::kSigned: return a.i;
      case Arg::kUnsigned: return static_cast<long long>(a.u);
      // Cuts toward zero: 2.9 under %d prints 2.
      case Arg::kDouble: return static_cast<long long>(a.d);
      case Arg::kPointer: return static_cast<long long>(reinterpret_cast<uintptr_t>(a.p));
      default: return 0;
    }
  }
  const Arg* args_;
  size_t count_;
  size_t index_ = 0;
};

// printf-style formatting with the meanings of a Unicode MFC build for wide
// output (%s and %c take wide text, %S and %C narrow UTF-8 text) and of an
// MFC CStringA for narrow output (%s and %c narrow, %S and %C wide); %hs/%ls
// and %hc/%lc force either.
template <class Char>
bool IsFormatDigit(Char c) {
  return c >= Char('0') && c <= Char('9');
}

template <class Char>
bool IsFormatFlag(Char c) {
  return c == Char('-') || c == Char('+') || c == Char(' ') || c == Char('#') || c == Char('0');
}

template <class Char>
void AppendAscii(std::basic_string<Char>& out, const char* s) {
  // The step through unsigned char keeps bytes above 0x7F from turning into negative values when
  // widened.
  for (; *s; ++s) out += static_cast<Char>(static_cast<unsigned char>(*s));
}

// Reads a width or precision given as digits (at most 100000).
template <class Char>
int FormatNumber(const Char*& p) {
  // Growth stops once v has reached 100000, so a long run of digits cannot overflow the int. The
  // remaining digits are still skipped, which leaves p behind the whole number.
  int v = 0;
  while (IsFormatDigit(*p) && v < 100000) v = v * 10 + (*p++ - Char('0'));
  while (IsFormatDigit(*p)) ++p;
  return v;
}

// Appends to out while walking the format once: plain text is copied, and each directive is parsed
// in the order flags, width, precision, length, conversion. The source must offer Text for wide
// output or TextNarrow for narrow; if constexpr compiles just the one needed, which is why
// VaSource can do without TextNarrow.
template <class Char, class Source>
void FormatCore(std::basic_string<Char>& out, const Char* format, Source& src) {
  using String = std::basic_string<Char>;
  constexpr bool kWide = std::is_same_v<Char, wchar_t>;
  // Caps width and precision so that a padded integer fits into buf. snprintf cuts whatever is
  // longer than the buffer.
  constexpr int kMaxField = 4096;
  if (!format) return;
  std::vector<char> buf(8192);
  const Char* p = format;
  while (*p) {
    if (*p != Char('%')) {
      out += *p++;
      continue;
    }
    // Kept so that an unknown or cut-off directive can be copied out as written.
    const Char* directiveStart = p++;
    if (*p == Char('%')) {
      out += Char('%');
      ++p;
      continue;
    }
    std::string flags;
    while (*p && IsFormatFlag(*p)) flags += static_cast<char>(*p++);
    int width = -1;
    if (*p == Char('*')) {
      // As in C, a negative width is the '-' flag and its magnitude (INT_MIN
      // has none that fits an int: it is capped like every large width).
      const long long w = src.Int();
      if (w < 0) flags += '-';
      width = static_cast<int>(std::min<long long>(w < 0 ? -w : w, kMaxField));
      ++p;
    } else if (IsFormatDigit(*p)) {
      width = FormatNumber(p);
    }
    int precision = -1;
    if (*p == Char('.')) {
      ++p;
      // A dot without digits means precision 0, so %.s prints no text.
      precision = 0;
      if (*p == Char('*')) {
        precision = src.Int();  // a negative precision counts as none
        if (precision < 0) precision = -1;
        ++p;
      } else {
        precision = FormatNumber(p);
      }
    }
    if (width > kMaxField) width = kMaxField;
    if (precision > kMaxField) precision = kMaxField;
    // Length: 0 none, 1 hh, 2 h, 3 l, 4 ll/I64/j, 5 L, 6 z/t/I (pointer-sized), 7 I32
    int length = 0;
    // Longer prefixes are tested before their own beginnings, or hh would be taken for h and I64
    // for I. Each test stops at the first mismatch, so the look-ahead does not pass the
    // terminating null.
    if (p[0] == Char('h') && p[1] == Char('h')) { length = 1; p += 2; }
    else if (p[0] == Char('h')) { length = 2; ++p; }
    else if (p[0] == Char('l') && p[1] == Char('l')) { length = 4; p += 2; }
    else if (p[0] == Char('l')) { length = 3; ++p; }
    else if (p[0] == Char('I') && p[1] == Char('6') && p[2] == Char('4')) { length = 4; p += 3; }
    else if (p[0] == Char('I') && p[1] == Char('3') && p[2] == Char('2')) { length = 7; p += 3; }
    else if (p[0] == Char('I')) { length = 6; ++p; }
    else if (p[0] == Char('j')) { length = 4; ++p; }
    else if (p[0] == Char('z') || p[0] == Char('t')) { length = 6; ++p; }
    else if (p[0] == Char('L')) { length = 5; ++p; }
    const Char conv = *p;
    if (!conv) {
      // The format ended inside a directive; its beginning is copied as plain text.
      out.append(directiveStart);
      break;
    }
    ++p;
    const bool left = flags.find('-') != std::string::npos;
    char fmt[64];
    // Rebuilds the directive for the C library with a length that fits the widened value: %-5hd
    // becomes %-5lld. The source has already cut the value to 16 bits by then.
    auto makeFormat = [&](const char* len, char c) {
      std::string s = "%" + flags;
      if (width >= 0) s += std::to_string(width);
      if (precision >= 0) s += "." + std::to_string(precision);
      s += len;
      s += c;
      snprintf(fmt, sizeof fmt, "%s", s.c_str());
    };
    switch (conv) {
      case Char('d'):
      case Char('i'): {
        long long v = src.Signed(length);
        makeFormat("ll", 'd');
        snprintf(buf.data(), buf.size(), fmt, v);
        AppendAscii(out, buf.data());
        break;
      }
      case Char('u'):
      case Char('o'):
      case Char('x'):
      case Char('X'): {
        unsigned long long v = src.Unsigned(length);
        makeFormat("ll", static_cast<char>(conv));
        snprintf(buf.data(), buf.size(), fmt, v);
        AppendAscii(out, buf.data());
        break;
      }
      case Char('f'):
      case Char('F'):
      case Char('e'):
      case Char('E'):
      case Char('g'):
      case Char('G'):
      case Char('a'):
      case Char('A'): {
        long double v = src.Float(length == 5);
        makeFormat("L", static_cast<char>(conv));
        snprintf(buf.data(), buf.size(), fmt, v);
        AppendAscii(out, buf.data());
        break;
      }
      case Char('c'):
      case Char('C'): {
        const int v = src.Char();
        // The character of the other width: %C, or %hc / %lc against this one's.
        const bool other =
            (conv == Char('C') && length != (kWide ? 3 : 2)) || (conv == Char('c') && length == (kWide ? 2 : 3));
        // The flag other means narrow in wide output and wide in narrow output; this turns it into
        // one answer for both.
        const bool narrow = kWide ? other : !other;
        String text;
        if constexpr (kWide) {
          // A narrow character is zero-extended, not decoded: byte 0xE9 becomes U+00E9.
          text.assign(1, narrow ? static_cast<wchar_t>(static_cast<unsigned char>(v)) : static_cast<wchar_t>(v));
        } else {
          text = narrow ? std::string(1, static_cast<char>(v))
                        : qmwin::ToUtf8(std::wstring(1, static_cast<wchar_t>(v)));
        }
        // A precision does not apply to a single character, hence -1.
        AppendPadded(out, text, width, -1, left);
        break;
      }
      case Char('s'):
      case Char('S'): {
        // In wide output %S and %hs take narrow text, while %lS stays wide because the l restates
        // the output's own width. Narrow output mirrors this with h and l exchanged.
        const bool other =
            (conv == Char('S') && length != (kWide ? 3 : 2)) || (conv == Char('s') && length == (kWide ? 2 : 3));
        if constexpr (kWide) {
          AppendPadded(out, src.Text(other), width, precision, left);
        } else {
          // The flag is not passed on, since TextNarrow goes by the argument's kind.
          AppendPadded(out, src.TextNarrow(), width, precision, left);
        }
        break;
      }
      case Char('p'): {
        const void* v = src.Pointer();
        makeFormat("", 'p');
        snprintf(buf.data(), buf.size(), fmt, v);
        AppendAscii(out, buf.data());
        break;
      }
      // The argument is still consumed, so that later directives get theirs.
      case Char('n'): (void)src.Pointer(); break;  // never written
      default:
        // An unknown conversion is echoed and takes no argument of its own.
        out.append(directiveStart, static_cast<size_t>(p - directiveStart));
        break;
    }
  }
}

// Adds to what out already holds; AppendFormatV depends on that.
void FormatInto(std::wstring& out, const wchar_t* format, va_list args) {
  VaSource src(args);
  FormatCore(out, format, src);
}

bool IsSpace(wchar_t c) { return iswspace(static_cast<wint_t>(c)) != 0; }

}  // namespace

// Appends to out without clearing it, as does the narrow overload below.
void qmwin::detail::FormatTyped(std::wstring& out, const wchar_t* format, const FormatArg* args, size_t count) {
  TypedSource src(args, count);
  FormatCore(out, format, src);
}

void qmwin::detail::FormatTyped(std::string& out, const char* format, const FormatArg* args, size_t count) {
  TypedSource src(args, count);
  FormatCore(out, format, src);
}

// ---------------------------------------------------------------- CString
CString::CString(const char* utf8) {
  // A null pointer leaves the string empty.
  if (utf8) s_ = qmwin::FromUtf8(utf8);
}
CString::CString(const std::string& utf8) : s_(qmwin::FromUtf8(utf8)) {}

void CString::FormatV(const wchar_t* format, va_list args) {
  // Built apart from s_, so that an argument may point into this very string, as when a string is
  // formatted with itself.
  std::wstring out;
  FormatInto(out, format, args);
  s_ = std::move(out);
}

// Writes straight into s_, whose buffer can move as it grows, so an argument must not point into
// this string.
void CString::AppendFormatV(const wchar_t* format, va_list args) { FormatInto(s_, format, args); }

// Grows the string with null characters but does not shrink it. GetLength counts the added
// characters until ReleaseBuffer cuts them off.
wchar_t* CString::GetBuffer(int minLength) {
  if (minLength > GetLength()) s_.resize(static_cast<size_t>(minLength));
  return s_.data();
}

wchar_t* CString::GetBufferSetLength(int length) {
  s_.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return s_.data();
}

// A negative length cuts at the first null: after GetBuffer(260) and writing abc, the length
// becomes 3. A length beyond the current size is ignored, so the string cannot grow here.
void CString::ReleaseBuffer(int newLength) {
  if (newLength < 0) {
    size_t n = wcsnlen(s_.c_str(), s_.size());
    s_.resize(n);
  } else if (static_cast<size_t>(newLength) <= s_.size()) {
    s_.resize(static_cast<size_t>(newLength));
  }
}

// Compares up to the first null and treats a null pointer as empty text. The result is brought to
// -1, 0 or 1, because wcscmp promises no more than a sign.
int CString::Compare(const wchar_t* t) const {
  int r = wcscmp(s_.c_str(), t ? t : L"");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const wchar_t* t) const {
  const wchar_t* a = s_.c_str();
  const wchar_t* b = t ? t : L"";
  for (;; ++a, ++b) {
    wint_t ca = towlower(static_cast<wint_t>(*a)), cb = towlower(static_cast<wint_t>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both characters are equal here, so one null means that both strings have ended.
    if (!ca) return 0;
  }
}

int CString::Find(wchar_t ch, int start) const {
  if (start < 0) start = 0;
  // Unlike the substring search below, a start equal to the length already fails.
  if (start >= GetLength()) return -1;
  size_t at = s_.find(ch, static_cast<size_t>(start));
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const wchar_t* sub, int start) const {
  if (!sub) return -1;
  if (start < 0) start = 0;
  // A start equal to the length is allowed, so an empty substring is found at the very end:
  // position 3 in abc.
  if (start > GetLength()) return -1;
  size_t at = s_.find(sub, static_cast<size_t>(start));
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(wchar_t ch) const {
  size_t at = s_.rfind(ch);
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(const wchar_t* chars) const {
  if (!chars) return -1;
  size_t at = s_.find_first_of(chars);
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

// The full length is more than can follow first; the other overload clips it.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (first >= GetLength()) return CString();
  // Compared by subtraction, because first + count could overflow for a count near INT_MAX.
  if (count > GetLength() - first) count = GetLength() - first;
  return CString(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
  if (count <= 0) return CString();
  if (count >= GetLength()) return *this;
  return CString(s_.substr(static_cast<size_t>(GetLength() - count)));
}

CString CString::SpanIncluding(const wchar_t* chars) const {
  // A null set matches no character and gives an empty result. In SpanExcluding null excludes
  // nothing and gives the whole string.
  size_t n = chars ? s_.find_first_not_of(chars) : 0;
  return CString(s_.substr(0, n == std::wstring::npos ? s_.size() : n));
}

CString CString::SpanExcluding(const wchar_t* chars) const {
  size_t n = chars ? s_.find_first_of(chars) : std::wstring::npos;
  return CString(s_.substr(0, n == std::wstring::npos ? s_.size() : n));
}

// start carries the position from call to call and becomes -1 when no token is left. Runs of
// delimiters are skipped, so no empty tokens come between: a,,b split at commas gives a (start 2),
// then b (start 4), then empty text with start -1.
CString CString::Tokenize(const wchar_t* delimiters, int& start) const {
  if (start < 0 || start >= GetLength()) {
    start = -1;
    return CString();
  }
  std::wstring delims = delimiters ? delimiters : L"";
  size_t from = s_.find_first_not_of(delims, static_cast<size_t>(start));
  if (from == std::wstring::npos) {
    start = -1;
    return CString();
  }
  size_t to = s_.find_first_of(delims, from);
  if (to == std::wstring::npos) to = s_.size();
  // Steps over the delimiter that ended the token. At the end of the text start equals the length,
  // and the next call reports the end.
  start = static_cast<int>(to == s_.size() ? to : to + 1);
  return CString(s_.substr(from, to - from));
}

CString& CString::MakeUpper() {
  for (auto& c : s_) c = static_cast<wchar_t>(towupper(static_cast<wint_t>(c)));
  return *this;
}

CString& CString::MakeLower() {
  for (auto& c : s_) c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(s_.begin(), s_.end());
  return *this;
}

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && IsSpace(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  size_t n = s_.size();
  while (n > 0 && IsSpace(s_[n - 1])) --n;
  s_.resize(n);
  return *this;
}

CString& CString::TrimLeft(const wchar_t* chars) {
  // A null set trims nothing. If every character is in the set, the search gives npos and the
  // whole string goes.
  size_t i = chars ? s_.find_first_not_of(chars) : 0;
  s_.erase(0, i == std::wstring::npos ? s_.size() : i);
  return *this;
}

CString& CString::TrimRight(const wchar_t* chars) {
  if (!chars) return *this;
  size_t i = s_.find_last_not_of(chars);
  s_.resize(i == std::wstring::npos ? 0 : i + 1);
  return *this;
}

CString& CString::TrimLeft(wchar_t ch) {
  // With ch 0 the set is empty and nothing is trimmed.
  wchar_t set[2] = {ch, 0};
  return TrimLeft(set);
}

CString& CString::TrimRight(wchar_t ch) {
  wchar_t set[2] = {ch, 0};
  return TrimRight(set);
}

// The right end goes first, so the erase at the left has fewer characters to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(wchar_t ch) { return TrimRight(ch).TrimLeft(ch); }
CString& CString::Trim(const wchar_t* chars) { return TrimRight(chars).TrimLeft(chars); }

int CString::Replace(wchar_t from, wchar_t to) {
  int n = 0;
  for (auto& c : s_)
    if (c == from) {
      c = to;
      ++n;
    }
  return n;
}

// Returns the number of replacements. A null replacement deletes the matches.
int CString::Replace(const wchar_t* from, const wchar_t* to) {
  // An empty search text would match at every position and keep the loop from ending.
  if (!from || !*from) return 0;
  // Copies, so both arguments may point into the string being changed.
  std::wstring f(from), t(to ? to : L"");
  int n = 0;
  size_t at = 0;
  while ((at = s_.find(f, at)) != std::wstring::npos) {
    s_.replace(at, f.size(), t);
    // Continues behind the inserted text, which is not searched again: replacing a by aa turns ba
    // into baa and stops.
    at += t.size();
    ++n;
  }
  return n;
}

int CString::Remove(wchar_t ch) {
  size_t before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, wchar_t ch) {
  // With ch 0 this is empty text, and nothing is inserted.
  wchar_t t[2] = {ch, 0};
  return Insert(index, t);
}

// An index outside the string is moved to the nearer end. Returns the new length, also when text
// is null and nothing changes.
int CString::Insert(int index, const wchar_t* text) {
  if (index < 0) index = 0;
  if (index > GetLength()) index = GetLength();
  if (text) s_.insert(static_cast<size_t>(index), text);
  return GetLength();
}

int CString::Delete(int index, int count) {
  if (index < 0) index = 0;
  // erase clips a count that runs past the end.
  if (count > 0 && index < GetLength()) s_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  return GetLength();
}

std::string CString::ToUtf8() const { return qmwin::ToUtf8(s_); }

// ---------------------------------------------------------------- CFile
const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

CFile::~CFile() { Close(); }

BOOL CFile::Open(const wchar_t* path, UINT flags, CFileException* error) {
  // The file held so far is closed first, even if the new open then fails.
  Close();
  DWORD access = 0;
  switch (flags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    // Any other value of the two access bits asks for both reading and writing.
    default: access = GENERIC_READ | GENERIC_WRITE; break;
  }
  DWORD disposition = OPEN_EXISTING;
  // modeNoTruncate counts only together with modeCreate: it keeps the contents of an existing
  // file, which are otherwise discarded.
  if (flags & modeCreate) disposition = (flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  // Other opens may read and write the file meanwhile; share bits in flags are not looked at.
  HANDLE h = ::CreateFile(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved at once and set again before returning, because filling in the error record may change
    // the last error.
    DWORD e = GetLastError();
    if (error) {
      error->m_lOsError = static_cast<LONG>(e);
      error->m_strFileName = path;
      switch (e) {
        case ERROR_FILE_NOT_FOUND: error->m_cause = CFileException::fileNotFound; break;
        case ERROR_PATH_NOT_FOUND: error->m_cause = CFileException::badPath; break;
        case ERROR_ACCESS_DENIED: error->m_cause = CFileException::accessDenied; break;
        case ERROR_TOO_MANY_OPEN_FILES: error->m_cause = CFileException::tooManyOpenFiles; break;
        case ERROR_SHARING_VIOLATION: error->m_cause = CFileException::sharingViolation; break;
        case ERROR_DISK_FULL: error->m_cause = CFileException::diskFull; break;
        default: error->m_cause = CFileException::genericException; break;
      }
    }
    SetLastError(e);
    return FALSE;
  }
  m_hFile = h;
  path_ = path;
  return TRUE;
}

BOOL CFile::Open(const char* path, UINT flags, CFileException* error) {
  // Returns before the other overload runs, so a file already open stays open.
  if (!path) return FALSE;
  return Open(qmwin::FromUtf8(path).c_str(), flags, error);
}

// Returns 0 both at the end of the file and on failure; the result alone does not tell them apart.
UINT CFile::Read(void* buffer, UINT count) {
  DWORD got = 0;
  if (!IsOpen() || !ReadFile(m_hFile, buffer, count, &got, nullptr)) return 0;
  return got;
}

BOOL CFile::Write(const void* buffer, UINT count) {
  DWORD put = 0;
  if (!IsOpen()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A partial write counts as failure.
  return WriteFile(m_hFile, buffer, count, &put, nullptr) && put == count;
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  LARGE_INTEGER d, at;
  d.QuadPart = offset;
  // A failed seek gives the all-ones value, which callers have to test for.
  at.QuadPart = -1;
  if (!IsOpen() || !SetFilePointerEx(m_hFile, d, &at, from)) return static_cast<ULONGLONG>(-1);
  return static_cast<ULONGLONG>(at.QuadPart);
}

ULONGLONG CFile::GetLength() const {
  LARGE_INTEGER s;
  if (!IsOpen() || !GetFileSizeEx(m_hFile, &s)) return 0;
  return static_cast<ULONGLONG>(s.QuadPart);
}

// ftruncate works on the descriptor: it cuts or extends without moving the file position. Any
// failure is reported as access denied, whatever its cause.
void CFile::SetLength(ULONGLONG length) {
  int fd = qmwin::FileDescriptorOf(m_hFile);
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(length)) != 0) SetLastError(ERROR_ACCESS_DENIED);
}

ULONGLONG CFile::GetPosition() const {
  LARGE_INTEGER d, at;
  // A move by 0 from the current position changes nothing and reports where it is.
  d.QuadPart = 0;
  if (!IsOpen() || !SetFilePointerEx(m_hFile, d, &at, FILE_CURRENT)) return 0;
  return static_cast<ULONGLONG>(at.QuadPart);
}

void CFile::Flush() {
  if (IsOpen()) FlushFileBuffers(m_hFile);
}

// Can be called repeatedly, since the handle is reset; Open and the destructor both depend on
// that.
void CFile::Close() {
  if (IsOpen()) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  path_.Empty();
}

// ---------------------------------------------------------------- CTime
namespace {
std::mutex g_clockMutex;
// Empty means the system time.
std::function<time_t()> g_clock;

// Uses its own buffer, where plain localtime would share one between threads.
tm LocalOf(time_t t) {
  tm out{};
  localtime_r(&t, &out);
  return out;
}

CString FormatTm(const wchar_t* format, const tm& t) {
  if (!format || !*format) return CString();
  std::string f = qmwin::ToUtf8(format);
  std::vector<char> buf(256);
  for (int attempt = 0; attempt < 8; ++attempt) {
    size_t n = strftime(buf.data(), buf.size(), f.c_str(), &t);
    // strftime returns 0 both for a buffer that is too small and for an empty result, so the size
    // limit decides. With a 2-byte format the limit is 384: 256 is tried, then 1024, and a second
    // 0 is accepted as empty text.
    if (n > 0 || buf.size() > 64 * f.size() + 256) return CString(std::string(buf.data(), n));
    buf.resize(buf.size() * 4);
  }
  return CString();
}
}  // namespace

// Takes local time. mktime carries fields that are out of range, so 32 January becomes 1 February.
CTime::CTime(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets the library work out whether daylight saving time applies.
  t.tm_isdst = -1;
  t_ = mktime(&t);
}

CTime CTime::GetCurrentTime() {
  // The clock is copied under the lock and called outside it, so it may itself call
  // SetClockForTesting without a deadlock.
  std::function<time_t()> clock;
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    clock = g_clock;
  }
  return CTime(clock ? clock() : time(nullptr));
}

// An empty function brings the system time back.
void CTime::SetClockForTesting(std::function<time_t()> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(clock);
}

int CTime::GetYear() const { return LocalOf(t_).tm_year + 1900; }
int CTime::GetMonth() const { return LocalOf(t_).tm_mon + 1; }
int CTime::GetDay() const { return LocalOf(t_).tm_mday; }
int CTime::GetHour() const { return LocalOf(t_).tm_hour; }
int CTime::GetMinute() const { return LocalOf(t_).tm_min; }
int CTime::GetSecond() const { return LocalOf(t_).tm_sec; }
// tm_wday counts from Sunday as 0, so Sunday is 1 here and Saturday 7.
int CTime::GetDayOfWeek() const { return LocalOf(t_).tm_wday + 1; }

CString CTime::Format(const wchar_t* format) const { return FormatTm(format, LocalOf(t_)); }

CString CTime::FormatGmt(const wchar_t* format) const {
  tm t{};
  time_t v = t_;
  gmtime_r(&v, &t);
  return FormatTm(format, t);
}

// ---------------------------------------------------------------- sync classes
CSyncObject::~CSyncObject() {
  // Closing happens in this base class, which is why the destructors of CMutex and CEvent have
  // nothing to do.
  if (m_hObject) CloseHandle(m_hObject);
  m_hObject = nullptr;
}

BOOL CSyncObject::Lock(DWORD timeout) {
  if (!m_hObject) return FALSE;
  DWORD r = WaitForSingleObject(m_hObject, timeout);
  // An abandoned mutex, whose owner ended without releasing it, now belongs to the caller, so it
  // counts as locked.
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

CCriticalSection::CCriticalSection() { ::InitializeCriticalSection(&m_sect); }
CCriticalSection::~CCriticalSection() { ::DeleteCriticalSection(&m_sect); }

// A finite timeout is served by polling about every half millisecond. The attempt comes before the
// time check, so a timeout of 0 still tries once.
BOOL CCriticalSection::Lock(DWORD timeout) {
  if (timeout == INFINITE) return Lock();
  ULONGLONG end = GetTickCount64() + timeout;
  for (;;) {
    if (::TryEnterCriticalSection(&m_sect)) return TRUE;
    if (GetTickCount64() >= end) return FALSE;
    usleep(500);
  }
}

CMutex::CMutex(BOOL initiallyOwn, const wchar_t* name, LPSECURITY_ATTRIBUTES sa) {
  // If creation yields null, Lock and Unlock return FALSE.
  m_hObject = ::CreateMutex(sa, initiallyOwn, name);
}
CMutex::~CMutex() = default;
BOOL CMutex::Unlock() { return m_hObject ? ::ReleaseMutex(m_hObject) : FALSE; }

CEvent::CEvent(BOOL initiallyOwn, BOOL manualReset, const wchar_t* name, LPSECURITY_ATTRIBUTES sa) {
  // The Win32 call takes manual reset before the initial state, the reverse of this constructor's
  // order.
  m_hObject = ::CreateEvent(sa, manualReset, initiallyOwn, name);
}
CEvent::~CEvent() = default;
BOOL CEvent::SetEvent() { return m_hObject ? ::SetEvent(m_hObject) : FALSE; }
BOOL CEvent::ResetEvent() { return m_hObject ? ::ResetEvent(m_hObject) : FALSE; }
BOOL CEvent::PulseEvent() { return m_hObject ? ::PulseEvent(m_hObject) : FALSE; }

// The object is borrowed and must outlive the lock. Whether the initial lock succeeded shows in
// locked_.
CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock) : object_(object) {
  if (initialLock) Lock();
}

CSingleLock::~CSingleLock() { Unlock(); }

BOOL CSingleLock::Lock(DWORD timeout) {
  if (!object_) return FALSE;
  // Repeated calls do not nest: one Unlock releases, however often Lock was called.
  if (locked_) return TRUE;
  locked_ = object_->Lock(timeout);
  return locked_;
}

BOOL CSingleLock::Unlock() {
  // With nothing held there is nothing to release, and that counts as success.
  if (!object_ || !locked_) return locked_ ? FALSE : TRUE;
  // If the release fails, locked_ stays set, and the destructor tries again.
  locked_ = !object_->Unlock();
  return !locked_;
}
