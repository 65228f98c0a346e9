// UTF-8 and code page 936 (GBK) <-> wide text.
#include <iconv.h>

#include <mutex>
#include <string>

#include "platform/win/Kernel.h"

namespace qmwin {

// Treats each wchar_t as a whole code point, so surrogates are not joined: a pair becomes two
// U+FFFD.
std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    // The unsigned cast turns a negative wchar_t into a value above 0x10FFFF, which the next line
    // replaces.
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then 6, then 6.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ToUtf8(const wchar_t* text) { return text ? ToUtf8(std::wstring(text)) : std::string(); }

// Malformed input never stops the conversion. Each failure writes one U+FFFD and moves on by a
// single byte, so reading resumes at the next possible lead byte.
std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char b = p[i];
    uint32_t c;
    size_t len;
    if (b < 0x80) { c = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; len = 4; }
    else { out += static_cast<wchar_t>(0xFFFD); ++i; continue; }
    // A sequence cut off by the end of the text: a final E4 B8 gives two U+FFFD, one for each
    // byte.
    if (i + len > n) { out += static_cast<wchar_t>(0xFFFD); ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len. It rejects overlong forms: C0 80
    // decodes to 0, below the 0x80 required for two bytes.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += static_cast<wchar_t>(0xFFFD);
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += len;
  }
  return out;
}

std::wstring FromUtf8(const char* text) { return text ? FromUtf8(std::string(text)) : std::wstring(); }

}  // namespace qmwin

// ---- code page 936 ----
//
// The conversion is glibc's iconv ("CP936", GBK with the euro sign at 0x80),
// one character at a time so that a bad byte costs only that character.
namespace qmwin {
namespace {

// Wraps one iconv descriptor. Callers test ok() before Convert, which uses the descriptor without
// checking it.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
    if (m_cd == reinterpret_cast<iconv_t>(-1)) OutputDebugString("code page 936: iconv has no CP936 converter\n");
  }
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  // Converts in[0..inLen) fully; false when the input is not one whole character.
  bool Convert(const char* in, size_t inLen, char* out, size_t outSize, size_t* outLen) {
    // A descriptor carries conversion state, so one thread at a time may use it.
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns the descriptor to its initial state, so that a failed earlier call cannot affect
    // this one.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    char* dst = out;
    size_t left = inLen, room = outSize;
    if (iconv(m_cd, &src, &left, &dst, &room) == static_cast<size_t>(-1) || left != 0) return false;
    *outLen = outSize - room;
    return true;
  }

 private:
  std::mutex m_lock;
  iconv_t m_cd;
};

// Made at first use and never destroyed, so conversions still work during static destruction and
// the descriptor needs no closing.
Converter& GbkToWide() {
  static Converter* c = new Converter("WCHAR_T", "CP936");
  return *c;
}
Converter& WideToGbk() {
  static Converter* c = new Converter("CP936", "WCHAR_T");
  return *c;
}

}  // namespace

// A null text gives an empty result whatever the length. Zero bytes within the length are
// converted like other ASCII.
std::wstring FromGbk(const char* text, size_t length) {
  std::wstring out;
  if (!text) return out;
  Converter& conv = GbkToWide();
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    if (p[i] < 0x80) {
      out += static_cast<wchar_t>(p[i]);
      ++i;
      continue;
    }
    wchar_t wc = 0;
    size_t got = 0;
    // A lead byte 0x81..0xFE takes one trail byte; 0x80 stands alone.
    const size_t len = (p[i] >= 0x81 && p[i] <= 0xFE && i + 1 < length) ? 2 : 1;
    // D6 D0 gives U+4E2D and moves on two bytes. After a failure only the lead byte is skipped, so
    // in 81 20 the space survives behind one U+FFFD. A lead byte at the very end is tried alone
    // and fails.
    if (conv.ok() && conv.Convert(text + i, len, reinterpret_cast<char*>(&wc), sizeof(wc), &got) &&
        got == sizeof(wc)) {
      out += wc;
      i += len;
    } else {
      out += static_cast<wchar_t>(0xFFFD);
      ++i;
    }
  }
  return out;
}

std::wstring FromGbk(const std::string& text) { return FromGbk(text.data(), text.size()); }

// A character that code page 936 lacks becomes one '?'; without a converter this happens to all
// non-ASCII characters.
std::string ToGbk(const std::wstring& text) {
  std::string out;
  Converter& conv = WideToGbk();
  for (wchar_t wc : text) {
    if (static_cast<uint32_t>(wc) < 0x80) {
      out += static_cast<char>(wc);
      continue;
    }
    char buf[4];
    size_t got = 0;
    if (conv.ok() && conv.Convert(reinterpret_cast<const char*>(&wc), sizeof(wc), buf, sizeof(buf), &got) && got > 0)
      out.append(buf, got);
    else
      out += '?';
  }
  return out;
}

}  // namespace qmwin
