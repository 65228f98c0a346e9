// The profile's text (SaveProfile / LoadProfileByData) and the .prx writer.
//
//   <profile version="589824" storageformat="1" name="..." description="...">
//     <streamconfig majortype="{...}" streamnumber="1" streamname="Audio1" bitrate=".." bufferwindow=".."
//                   codecindex="2" formatindex="21" vbr="0" language="2052" passes="1"/>
//     <streamconfig majortype="{...}" streamnumber="2" ... codecindex="4" language="2052" maxbufferwindow="0"/>
//     <mutualexclusion type="{...}" streams="1 2"/>
//   </profile>
//
// Text from outside is parsed strictly: an unknown element, a missing or
// repeated attribute, a number out of range or a codec the tables do not hold
// is an error.
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <vector>

#include "platform/dshow/wmf/WmfInternal.h"
#include "platform/win/Kernel.h"

namespace qmwmf {

namespace {

// ---- writing ----
void AppendEscaped(std::wstring* out, const std::wstring& text) {
  // Escaping these four characters keeps the value inside its quotes and readable by
  // Parser::ReadValue, which refuses a bare '<' and takes '&' only as the start of an entity. The
  // name R&D "x" becomes R&amp;D &quot;x&quot; in the text.
  for (wchar_t c : text) {
    switch (c) {
      case L'&': *out += L"&amp;"; break;
      case L'<': *out += L"&lt;"; break;
      case L'>': *out += L"&gt;"; break;
      case L'"': *out += L"&quot;"; break;
      default: *out += c;
    }
  }
}

void Attr(std::wstring* out, const wchar_t* name, const std::wstring& value) {
  *out += L' ';
  *out += name;
  *out += L"=\"";
  AppendEscaped(out, value);
  *out += L'"';
}
// The integer overloads differ only in signedness, so a plain DWORD or WORD argument would be
// ambiguous. Callers therefore spell out uint64_t{...} or int64_t{...}, and the braces also refuse
// a narrowing conversion.
void Attr(std::wstring* out, const wchar_t* name, uint64_t value) { Attr(out, name, std::to_wstring(value)); }
void Attr(std::wstring* out, const wchar_t* name, int64_t value) { Attr(out, name, std::to_wstring(value)); }

// Fetches a string with the two-call pattern of the COM getters: a null buffer asks for the length
// including the NUL, then a buffer of that size takes the text. Count is the getter's own length
// type, WORD for streams and DWORD for profiles. For "Audio1" the first call gives 7, so seven
// characters are allocated.
template <class Count, class Getter>
HRESULT ReadText(Getter get, std::wstring* text) {
  Count count = 0;
  HRESULT hr = get(nullptr, &count);
  if (FAILED(hr)) return hr;
  // At least one character is allocated so that back() below is valid when the getter reports 0;
  // the result is then an empty string.
  std::vector<WCHAR> buffer(count ? count : 1, L'\0');
  if (count) hr = get(buffer.data(), &count);
  if (FAILED(hr)) return hr;
  // The last slot is forced to NUL because the assignment below reads up to a terminator, whatever
  // the getter wrote.
  buffer.back() = L'\0';
  *text = buffer.data();
  return S_OK;
}

// Appends one <streamconfig> line. The getters whose failure is returned run before the first
// append, so a failing stream adds nothing to the text.
HRESULT StreamToText(IWMStreamConfig* s, std::wstring* out) {
  GUID type;
  WORD number = 0;
  DWORD bitrate = 0, window = 0;
  std::wstring name, connection;
  HRESULT hr = s->GetStreamType(&type);
  if (SUCCEEDED(hr)) hr = s->GetStreamNumber(&number);
  if (SUCCEEDED(hr)) hr = s->GetBitrate(&bitrate);
  if (SUCCEEDED(hr)) hr = s->GetBufferWindow(&window);
  if (SUCCEEDED(hr))
    hr = ReadText<WORD>([&](WCHAR* b, WORD* c) { return s->GetStreamName(b, c); }, &name);
  if (SUCCEEDED(hr))
    hr = ReadText<WORD>([&](WCHAR* b, WORD* c) { return s->GetConnectionName(b, c); }, &connection);
  if (FAILED(hr)) return hr;
  *out += L"  <streamconfig";
  Attr(out, L"majortype", qmcom::GuidToString(type));
  Attr(out, L"streamnumber", uint64_t{number});
  Attr(out, L"streamname", name);
  Attr(out, L"bitrate", uint64_t{bitrate});
  Attr(out, L"bufferwindow", uint64_t{window});
  VideoParams v;
  AudioParams a;
  // The kind of stream is found by asking: the getter for the other kind fails. A stream that
  // answers neither has no codec yet and is written without codecindex, which is what ParseStream
  // looks for to rebuild it as a bare stream.
  if (s->GetVideoParams(&v) == S_OK) {
    Attr(out, L"width", uint64_t{v.width});
    Attr(out, L"height", uint64_t{v.height});
    Attr(out, L"fps", uint64_t{v.fps});
    Attr(out, L"quality", uint64_t{v.quality});
    Attr(out, L"secperkey", uint64_t{v.secondsPerKey});
    Attr(out, L"vbr", uint64_t{v.vbr ? 1u : 0u});
    Attr(out, L"vbrmode", int64_t{v.vbrMode});
    Attr(out, L"vbrquality", uint64_t{v.vbrQuality});
    Attr(out, L"maxbitrate", uint64_t{v.maxBitrate});
    Attr(out, L"codecindex", uint64_t{v.codecIndex});
    Attr(out, L"language", uint64_t{v.language});
    Attr(out, L"maxbufferwindow", uint64_t{v.maxBufferWindow});
  } else if (s->GetAudioParams(&a) == S_OK) {
    Attr(out, L"codecindex", uint64_t{a.codecIndex});
    Attr(out, L"formatindex", uint64_t{a.formatIndex});
    Attr(out, L"vbr", uint64_t{a.vbr ? 1u : 0u});
    Attr(out, L"language", uint64_t{a.language});
    Attr(out, L"passes", uint64_t{a.passes});
  }
  // An empty connection name is left out. ParseStream reads the attribute as optional with an
  // empty default, so the round trip gives the same name.
  if (!connection.empty()) Attr(out, L"connectionname", connection);
  *out += L"/>\n";
  return S_OK;
}

// ---- parsing ----
struct Element {
  // One parsed tag: its name, its attributes with entities already decoded, and whether it ended
  // in "/>". Parse wants the root open and its children self-closing, so no element content is
  // stored.
  std::wstring name;
  std::map<std::wstring, std::wstring> attrs;
  bool selfClosing = false;
};

// A cursor over the text that moves forward only. m_pos never passes the end of the text, which
// Consume relies on because wstring::compare throws for a start beyond it.
class Parser {
 public:
  explicit Parser(const std::wstring& text) : m_text(text) {}

  // Keeps the first error only, since that one is nearest the cause, and returns false so that a
  // caller can fail and report in one statement. The position is a zero-based offset into the
  // whole text.
  bool Fail(const std::string& why) {
    if (m_error.empty()) m_error = why + " at character " + std::to_string(m_pos);
    return false;
  }
  const std::string& Error() const { return m_error; }

  void SkipSpace() {
    while (m_pos < m_text.size() && (m_text[m_pos] == L' ' || m_text[m_pos] == L'\t' || m_text[m_pos] == L'\r' ||
                                     m_text[m_pos] == L'\n'))
      ++m_pos;
  }
  bool AtEnd() const { return m_pos >= m_text.size(); }
  // Moves past the literal only on a full match. On a mismatch the cursor stays put, so callers
  // can try alternatives one after another. Near the end of the text the comparison sees a shorter
  // piece and simply fails.
  bool Consume(const wchar_t* literal) {
    const size_t n = wcslen(literal);
    if (m_text.compare(m_pos, n, literal) != 0) return false;
    m_pos += n;
    return true;
  }

  // "<name attr="v" ...>" or ".../>"; the leading '<' is consumed here.
  bool ReadElement(Element* e) {
    if (!Consume(L"<")) return Fail("'<' expected");
    e->name = ReadName();
    if (e->name.empty()) return Fail("element name expected");
    for (;;) {
      SkipSpace();
      if (Consume(L"/>")) {
        e->selfClosing = true;
        return true;
      }
      if (Consume(L">")) return true;
      std::wstring name = ReadName();
      if (name.empty()) return Fail("attribute name expected");
      SkipSpace();
      if (!Consume(L"=")) return Fail("'=' expected");
      SkipSpace();
      std::wstring value;
      if (!ReadValue(&value)) return false;
      // emplace does not overwrite, so a second attribute of the same name shows up as a failed
      // insertion and the element is refused.
      if (!e->attrs.emplace(name, value).second) return Fail("attribute " + qmwin::ToUtf8(name) + " repeated");
    }
  }

  bool ReadEndTag(const wchar_t* name) {
    if (!Consume(L"</") || !Consume(name)) return Fail("end tag expected");
    SkipSpace();
    if (!Consume(L">")) return Fail("'>' expected");
    return true;
  }

 private:
  // Takes ASCII letters only and returns an empty string when there are none, which callers treat
  // as an error. A tag opening with "<?xml" or "<!--" therefore fails with "element name
  // expected".
  std::wstring ReadName() {
    const size_t start = m_pos;
    while (m_pos < m_text.size() && ((m_text[m_pos] >= L'a' && m_text[m_pos] <= L'z') ||
                                     (m_text[m_pos] >= L'A' && m_text[m_pos] <= L'Z')))
      ++m_pos;
    return m_text.substr(start, m_pos - start);
  }

  // Reads a double-quoted value and undoes AppendEscaped; &apos; is accepted as well, though the
  // writer does not produce it. Numeric references such as &#38; are errors. Line breaks and tabs
  // inside the quotes are kept as they are.
  bool ReadValue(std::wstring* value) {
    if (!Consume(L"\"")) return Fail("'\"' expected");
    for (;;) {
      if (AtEnd()) return Fail("unterminated attribute value");
      const wchar_t c = m_text[m_pos];
      if (c == L'"') {
        ++m_pos;
        return true;
      }
      // Refusing a raw '<' also stops a value whose closing quote is missing at the next tag,
      // rather than letting it swallow the elements that follow.
      if (c == L'<') return Fail("'<' inside an attribute value");
      if (c == L'&') {
        if (Consume(L"&amp;")) *value += L'&';
        else if (Consume(L"&lt;")) *value += L'<';
        else if (Consume(L"&gt;")) *value += L'>';
        else if (Consume(L"&quot;")) *value += L'"';
        else if (Consume(L"&apos;")) *value += L'\'';
        else return Fail("unknown entity");
        // Consume has already moved past the entity, so the single-character step below must be
        // skipped.
        continue;
      }
      *value += c;
      ++m_pos;
    }
  }

  // Borrowed, not copied: the string given to the constructor must outlive the parser.
  const std::wstring& m_text;
  size_t m_pos = 0;
  std::string m_error;
};

// Reads the attributes of one element, each at most once, as asked.
class Attrs {
 public:
  // Holds a reference to the element and writes its messages through error, so both must outlive
  // this object. Attributes that are not asked for are ignored without an error.
  Attrs(const Element& e, std::string* error) : m_e(e), m_error(error) {}

  // An absent optional attribute counts as success and leaves *out untouched, so the caller's
  // initial value serves as the default.
  bool Text(const wchar_t* name, std::wstring* out, bool required = true) {
    auto it = m_e.attrs.find(name);
    if (it == m_e.attrs.end()) return required ? Missing(name) : true;
    *out = it->second;
    return true;
  }
  // Accepts plain decimal digits only: no sign, space or hex. *out is written only on success.
  bool Number(const wchar_t* name, uint64_t max, uint64_t* out, bool required = true) {
    std::wstring text;
    if (!Text(name, &text, required)) return false;
    // Tells an absent optional attribute, which is fine, from one present but empty, which falls
    // through to the error below even when optional.
    if (text.empty() && !required && m_e.attrs.count(name) == 0) return true;
    // Ten digits are enough for the largest DWORD, 4294967295, and keep the sum at or below
    // 9999999999, so the 64-bit value cannot overflow before it is compared with max. Leading
    // zeros count towards the ten.
    if (text.empty() || text.size() > 10) return Bad(name);
    uint64_t value = 0;
    for (wchar_t c : text) {
      if (c < L'0' || c > L'9') return Bad(name);
      value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    if (value > max) return Bad(name);
    *out = value;
    return true;
  }
  bool Dword(const wchar_t* name, DWORD* out, bool required = true, uint64_t max = 0xFFFFFFFFu) {
    // Seeded with the caller's value so that an absent optional attribute writes the same value
    // back. The cast below loses nothing as long as max fits in 32 bits.
    uint64_t v = *out;
    if (!Number(name, max, &v, required)) return false;
    *out = static_cast<DWORD>(v);
    return true;
  }
  bool Guid(const wchar_t* name, GUID* out) {
    std::wstring text;
    if (!Text(name, &text)) return false;
    // 38 characters is the braced form: 32 hex digits, 4 hyphens and 2 braces. Checking the length
    // first keeps other strings away from CLSIDFromString.
    if (text.size() != 38 || FAILED(CLSIDFromString(text.c_str(), out))) return Bad(name);
    return true;
  }
  bool Has(const wchar_t* name) const { return m_e.attrs.count(name) != 0; }

 private:
  bool Missing(const wchar_t* name) {
    *m_error = "<" + qmwin::ToUtf8(m_e.name) + "> lacks " + qmwin::ToUtf8(name);
    return false;
  }
  bool Bad(const wchar_t* name) {
    *m_error = "<" + qmwin::ToUtf8(m_e.name) + "> has a bad " + qmwin::ToUtf8(name);
    return false;
  }
  const Element& m_e;
  std::string* m_error;
};

// Lets unique_ptr give back a COM reference with Release instead of delete, so every early return
// below drops the reference it holds.
struct Released {
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, Released>;

// Builds a stream from one <streamconfig> and adds it to the profile. The checks run left to right
// and stop at the first failure, so *error names the first bad attribute.
HRESULT ParseStream(const Element& e, IWMProfile* profile, std::string* error) {
  Attrs a(e, error);
  GUID type;
  DWORD number = 0, bitrate = 0, window = 0;
  std::wstring name, connection;
  if (!a.Guid(L"majortype", &type) || !a.Dword(L"streamnumber", &number, true, kMaxStreamNumber) ||
      !a.Text(L"streamname", &name) || !a.Dword(L"bitrate", &bitrate) || !a.Dword(L"bufferwindow", &window) ||
      !a.Text(L"connectionname", &connection, false))
    return E_INVALIDARG;
  // Number has an upper bound only, so zero needs its own test; valid numbers are 1 to 63, which
  // also makes the cast to WORD below lossless.
  if (number < 1) {
    *error = "<streamconfig> has stream number 0";
    return E_INVALIDARG;
  }
  IWMStreamConfig* made = nullptr;
  HRESULT hr = S_OK;
  // Without codecindex the stream is made from its major type alone, and codec attributes that
  // happen to be present are not looked at.
  if (!a.Has(L"codecindex")) {
    hr = NewStream(type, &made);
  } else if (type == MEDIATYPE_Audio) {
    // passes may be missing from the text and then stays 1; the other codec attributes here are
    // required.
    DWORD codec = 0, format = 0, vbr = 0, language = 0, passes = 1;
    if (!a.Dword(L"codecindex", &codec) || !a.Dword(L"formatindex", &format) || !a.Dword(L"vbr", &vbr, true, 1) ||
        !a.Dword(L"language", &language, true, 0xFFFF) || !a.Dword(L"passes", &passes, false))
      return E_INVALIDARG;
    hr = CreateAudioStream(&made, nullptr, profile, window, codec, format, vbr ? TRUE : FALSE, passes,
                           static_cast<WORD>(language));
  } else if (type == MEDIATYPE_Video) {
    DWORD codec = 0, width = 0, height = 0, fps = 0, quality = 0, secPerKey = 0, vbr = 0, vbrMode = 0,
          vbrQuality = 0, maxBitrate = 0, language = 0, maxWindow = 0;
    // The limit on vbrmode is the largest int, so the cast to int below keeps the value.
    // maxbufferwindow is the one optional attribute here and defaults to 0.
    if (!a.Dword(L"codecindex", &codec) || !a.Dword(L"width", &width) || !a.Dword(L"height", &height) ||
        !a.Dword(L"fps", &fps) || !a.Dword(L"quality", &quality) || !a.Dword(L"secperkey", &secPerKey) ||
        !a.Dword(L"vbr", &vbr, true, 1) || !a.Dword(L"vbrmode", &vbrMode, true, 0x7FFFFFFF) ||
        !a.Dword(L"vbrquality", &vbrQuality) || !a.Dword(L"maxbitrate", &maxBitrate) ||
        !a.Dword(L"language", &language, true, 0xFFFF) || !a.Dword(L"maxbufferwindow", &maxWindow, false))
      return E_INVALIDARG;
    hr = CreateVideoStream(&made, nullptr, profile, codec, bitrate, window, width, height, fps, quality, secPerKey,
                           vbr ? TRUE : FALSE, static_cast<int>(vbrMode), vbrQuality, maxBitrate, maxWindow,
                           static_cast<WORD>(language));
  } else {
    hr = E_INVALIDARG;
  }
  if (FAILED(hr)) {
    *error = "<streamconfig> " + std::to_string(number) + " describes no stream that can be made";
    return E_INVALIDARG;
  }
  Ref<IWMStreamConfig> stream(made);
  // These run after creation so that the values in the text win over whatever the helper set; for
  // audio the bit rate is not among the helper's arguments and gets in only here.
  hr = stream->SetStreamNumber(static_cast<WORD>(number));
  if (SUCCEEDED(hr)) hr = stream->SetStreamName(name.c_str());
  if (SUCCEEDED(hr)) hr = stream->SetConnectionName(connection.c_str());
  if (SUCCEEDED(hr)) hr = stream->SetBitrate(bitrate);
  if (SUCCEEDED(hr)) hr = stream->SetBufferWindow(window);
  // The profile adds its own copy, so the stream must be complete by now; the local one is
  // released on return.
  if (SUCCEEDED(hr)) hr = profile->AddStream(stream.get());
  if (FAILED(hr)) *error = "<streamconfig> " + std::to_string(number) + " cannot be added";
  return FAILED(hr) ? E_INVALIDARG : S_OK;
}

HRESULT ParseExclusion(const Element& e, IWMProfile* profile, std::string* error) {
  Attrs a(e, error);
  GUID type;
  std::wstring streams;
  if (!a.Guid(L"type", &type) || !a.Text(L"streams", &streams)) return E_INVALIDARG;
  IWMMutualExclusion* made = nullptr;
  HRESULT hr = profile->CreateNewMutualExclusion(&made);
  if (FAILED(hr)) return hr;
  Ref<IWMMutualExclusion> exclusion(made);
  exclusion->SetType(type);
  size_t pos = 0;
  // Reads numbers separated by spaces; extra spaces are skipped. For "1 12" the first pass reads 1
  // and stops at the space, a later one reads 12 and stops at the end.
  while (pos < streams.size()) {
    if (streams[pos] == L' ') {
      ++pos;
      continue;
    }
    DWORD n = 0;
    size_t digits = 0;
    // At most three digits are taken, so n cannot overflow. A longer run such as "0012" leaves a
    // digit where a space is due and is refused below.
    while (pos < streams.size() && streams[pos] >= L'0' && streams[pos] <= L'9' && digits < 3) {
      n = n * 10 + static_cast<DWORD>(streams[pos++] - L'0');
      ++digits;
    }
    // No digits means a character that is neither digit nor space, so "1,2" fails at the comma.
    // Without this test the loop would not advance past such a character.
    if (digits == 0 || (pos < streams.size() && streams[pos] != L' ') || n > kMaxStreamNumber ||
        FAILED(exclusion->AddStream(static_cast<WORD>(n)))) {
      *error = "<mutualexclusion> has a bad stream list";
      return E_INVALIDARG;
    }
  }
  // The streams must already be in the profile, so a <mutualexclusion> has to come after the
  // <streamconfig> elements it names. ProfileToText writes them in that order.
  if (FAILED(profile->AddMutualExclusion(exclusion.get()))) {
    *error = "<mutualexclusion> names streams the profile does not hold";
    return E_INVALIDARG;
  }
  return S_OK;
}

// Reads the root tag, makes the profile for its version, then adds the children in text order.
// *out is set only when the whole text has been accepted; on any error the half-built profile is
// released.
HRESULT Parse(const std::wstring& text, IWMProfile** out, std::string* error) {
  Parser p(text);
  Element root;
  p.SkipSpace();
  if (!p.ReadElement(&root) || root.name != L"profile" || root.selfClosing) {
    *error = p.Error().empty() ? "no <profile> element" : p.Error();
    return E_INVALIDARG;
  }
  Attrs a(root, error);
  DWORD version = 0, storage = 0;
  std::wstring name, description;
  if (!a.Dword(L"version", &version) || !a.Dword(L"storageformat", &storage, false) || !a.Text(L"name", &name) ||
      !a.Text(L"description", &description))
    return E_INVALIDARG;
  IWMProfile* made = nullptr;
  // The version is the decimal form of a WMT_VER value: 589824 is 0x00090000, WMT_VER_9_0.
  HRESULT hr = NewProfile(version, &made);
  if (FAILED(hr)) {
    *error = "unknown profile version " + std::to_string(version);
    return E_INVALIDARG;
  }
  Ref<IWMProfile> profile(made);
  if (FAILED(profile->SetName(name.c_str())) || FAILED(profile->SetDescription(description.c_str()))) {
    *error = "profile name or description too long";
    return E_INVALIDARG;
  }
  for (;;) {
    p.SkipSpace();
    if (p.AtEnd()) {
      *error = "unterminated <profile>";
      return E_INVALIDARG;
    }
    // The end tag has to be tried before ReadElement, which would take the '<' and then fail on
    // the '/'.
    if (p.Consume(L"</")) break;
    Element e;
    if (!p.ReadElement(&e)) {
      *error = p.Error();
      return E_INVALIDARG;
    }
    if (!e.selfClosing) {
      *error = "<" + qmwin::ToUtf8(e.name) + "> must be empty";
      return E_INVALIDARG;
    }
    if (e.name == L"streamconfig") hr = ParseStream(e, profile.get(), error);
    else if (e.name == L"mutualexclusion") hr = ParseExclusion(e, profile.get(), error);
    else {
      *error = "unknown element <" + qmwin::ToUtf8(e.name) + ">";
      hr = E_INVALIDARG;
    }
    if (FAILED(hr)) return hr;
  }
  // "</" is already consumed, so only the name is left. A longer name such as "profiles" passes
  // this test but fails at the '>' below.
  if (!p.Consume(L"profile")) {
    *error = "</profile> expected";
    return E_INVALIDARG;
  }
  p.SkipSpace();
  if (!p.Consume(L">")) {
    *error = "'>' expected after </profile";
    return E_INVALIDARG;
  }
  p.SkipSpace();
  if (!p.AtEnd()) {
    *error = "text after </profile>";
    return E_INVALIDARG;
  }
  *out = profile.release();
  return S_OK;
}

// UTF-32 text as UTF-16LE bytes; characters beyond the BMP become surrogate pairs.
std::string ToUtf16Le(const wchar_t* text) {
  // One string byte per output byte, low byte first, with no terminating NUL, so size() is the
  // exact byte length of the text.
  std::string bytes;
  auto put = [&](uint32_t unit) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>((unit >> 8) & 0xFF);
  };
  for (const wchar_t* c = text; *c; ++c) {
    uint32_t cp = static_cast<uint32_t>(*c);
    // Surrogate values and numbers above 0x10FFFF are not characters and have no UTF-16 form, so
    // each becomes the replacement character U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // Taking off 0x10000 leaves 20 bits, ten for each surrogate. U+1F600 gives 0xF600: the high
      // ten bits are 0x3D, making 0xD83D, and the low ten are 0x200, making 0xDE00, written as the
      // bytes 3D D8 00 DE.
      cp -= 0x10000;
      put(0xD800 | (cp >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return bytes;
}

}  // namespace

// The text is built in a local string and moved to *text at the end, so a failure on the way
// leaves the caller's string as it was.
HRESULT ProfileToText(IWMProfile* profile, std::wstring* text) {
  DWORD version = 0, count = 0, exclusions = 0;
  std::wstring name, description;
  HRESULT hr = profile->GetVersion(&version);
  if (SUCCEEDED(hr)) hr = ReadText<DWORD>([&](WCHAR* b, DWORD* c) { return profile->GetName(b, c); }, &name);
  if (SUCCEEDED(hr))
    hr = ReadText<DWORD>([&](WCHAR* b, DWORD* c) { return profile->GetDescription(b, c); }, &description);
  if (SUCCEEDED(hr)) hr = profile->GetStreamCount(&count);
  if (SUCCEEDED(hr)) hr = profile->GetMutualExclusionCount(&exclusions);
  if (FAILED(hr)) return hr;
  std::wstring out = L"<profile";
  Attr(&out, L"version", uint64_t{version});
  Attr(&out, L"storageformat", uint64_t{1});
  Attr(&out, L"name", name);
  Attr(&out, L"description", description);
  out += L">\n";
  for (DWORD i = 0; i < count; ++i) {
    IWMStreamConfig* s = nullptr;
    hr = profile->GetStream(i, &s);
    if (FAILED(hr)) return hr;
    // The reference from GetStream is owned from here on, so the early return below still releases
    // it.
    Ref<IWMStreamConfig> stream(s);
    hr = StreamToText(stream.get(), &out);
    if (FAILED(hr)) return hr;
  }
  for (DWORD i = 0; i < exclusions; ++i) {
    IWMMutualExclusion* m = nullptr;
    hr = profile->GetMutualExclusion(i, &m);
    if (FAILED(hr)) return hr;
    Ref<IWMMutualExclusion> exclusion(m);
    GUID type;
    WORD n = 0;
    hr = exclusion->GetType(&type);
    if (SUCCEEDED(hr)) hr = exclusion->GetStreams(nullptr, &n);
    std::vector<WORD> numbers(n);
    if (SUCCEEDED(hr) && n) hr = exclusion->GetStreams(numbers.data(), &n);
    if (FAILED(hr)) return hr;
    // The second call may change n. The list is cut to what was reported but never grown, since
    // added entries would be zeros that name no stream.
    numbers.resize(std::min<size_t>(n, numbers.size()));
    std::wstring list;
    // The separator goes before every number but the first, giving "1 2", the form ParseExclusion
    // splits again.
    for (WORD number : numbers) list += (list.empty() ? L"" : L" ") + std::to_wstring(number);
    out += L"  <mutualexclusion";
    Attr(&out, L"type", qmcom::GuidToString(type));
    Attr(&out, L"streams", list);
    out += L"/>\n";
  }
  out += L"</profile>\n";
  *text = std::move(out);
  return S_OK;
}

// *ppProfile is cleared before parsing, so a caller sees null after every failure except a null
// argument. The reason for a refusal goes to the log; the caller gets only the HRESULT.
HRESULT ProfileFromText(const WCHAR* text, IWMProfile** ppProfile) {
  if (!text || !ppProfile) return E_POINTER;
  *ppProfile = nullptr;
  return qmcom::Guarded([&] {
    // Looking one character past the limit tells a text of exactly 1048576 characters, which is
    // allowed, from a longer one, without scanning an oversized text to its end.
    const size_t length = wcsnlen(text, kMaxProfileTextChars + 1);
    if (length > kMaxProfileTextChars) {
      Log("LoadProfileByData: the profile text is too long");
      return E_INVALIDARG;
    }
    std::string error;
    HRESULT hr = Parse(std::wstring(text, length), ppProfile, &error);
    if (FAILED(hr)) Log("LoadProfileByData: " + (error.empty() ? std::string("bad profile text") : error));
    return hr;
  });
}

}  // namespace qmwmf

HRESULT WriteProfileAsPRX(const WCHAR* pwszFileName, const WCHAR* pwszProfileData, DWORD dwProfileDataLength) {
  if (!pwszFileName || !pwszProfileData) return E_POINTER;
  return qmcom::Guarded([&] {
    const std::string bytes = qmwmf::ToUtf16Le(pwszProfileData);
    // The length counts bytes, not characters. For a text of 100 BMP characters, 200 bytes, a
    // length of 100 writes only the first 50 characters. A length beyond the text is logged and
    // cut, so nothing past the converted bytes is read.
    size_t count = dwProfileDataLength;
    if (count > bytes.size()) {
      qmwmf::Log("WriteProfileAsPRX: " + std::to_string(count) + " bytes asked, the text has " +
                 std::to_string(bytes.size()));
      count = bytes.size();
    }
    const std::string path = qmwin::ToUtf8(pwszFileName);
    // Binary mode, because a text mode that translates line ends would insert bytes into the
    // UTF-16 data.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
      qmwmf::Log("WriteProfileAsPRX: cannot create \"" + path + "\"");
      return errno == EACCES ? E_ACCESSDENIED : E_FAIL;
    }
    const bool written = std::fwrite(bytes.data(), 1, count, file) == count;
    // Closed whether or not the write succeeded, so the handle is not leaked. The result matters
    // too: stdio buffers its output, and a full disk may show up only when fclose flushes it.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
      qmwmf::Log("WriteProfileAsPRX: cannot write \"" + path + "\"");
      return E_FAIL;
    }
    return S_OK;
  });
}
