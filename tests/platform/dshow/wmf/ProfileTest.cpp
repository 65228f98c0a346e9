// The profile manager's text, the .prx file, the codec tables and the rate
// control the ASF writer reads from a video stream.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "platform/win/Security.h"
#include "tests/platform/dshow/DShowTest.h"
#include "tests/platform/dshow/wmf/WmfTestSupport.h"

using namespace qmwmf_test;

namespace {

// Shared by the tests below and, through the two parameterised classes, by the table tests. It
// holds one profile manager per test and a scratch folder that exists only once a test asks for
// it.
class ProfileTest : public qmdshow_test::DShowTest {
 protected:
  // A failed ASSERT in SetUp makes the framework skip the test body, so the tests use m_manager
  // without checking it.
  void SetUp() override { ASSERT_EQ(WMCreateProfileManager(m_manager.Out()), S_OK); }
  // The manager's reference is dropped before the base class tears down, and the base call comes
  // last.
  void TearDown() override {
    m_manager.Reset();
    if (!m_dir.empty()) {
      // The quotes keep a temporary path that contains spaces as one shell argument.
      std::string command = "rm -rf '" + m_dir + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
    DShowTest::TearDown();
  }
  // Creates the folder on the first call and returns the same path afterwards. An empty m_dir
  // stands for "not made yet", which TearDown relies on to skip the removal.
  std::string Dir() {
    if (m_dir.empty()) {
      std::string pattern = ::testing::TempDir() + "qm_wmf_XXXXXX";
      // mkdtemp overwrites the six X characters in place, so after the call pattern itself holds
      // the name of the new folder.
      char* made = mkdtemp(pattern.data());
      EXPECT_NE(made, nullptr);
      m_dir = pattern;
    }
    return m_dir;
  }
  // The helpers that return a value use EXPECT because ASSERT can only be used in functions
  // returning void. A failure is recorded here and the caller still gets the reference, whatever
  // it holds.
  Ref<IWMProfile> RecordProfile(const RecordSettings& s = {}) {
    Ref<IWMProfile> profile;
    EXPECT_EQ(MakeRecordProfile(m_manager.get(), s, profile.Out()), S_OK);
    return profile;
  }
  // Reads stream 2 by default, the number the record profile gives its video. If the stream is
  // absent the result stays zeroed, so the caller's comparisons fail without a null pointer being
  // followed.
  static qmwmf::VideoParams Video(IWMProfile* profile, WORD number = 2) {
    Ref<IWMStreamConfig> stream;
    qmwmf::VideoParams v{};
    EXPECT_EQ(profile->GetStreamByNumber(number, stream.Out()), S_OK);
    if (stream) {
      EXPECT_EQ(stream->GetVideoParams(&v), S_OK);
    }
    return v;
  }
  // The audio counterpart of Video, for stream 1.
  static qmwmf::AudioParams Audio(IWMProfile* profile, WORD number = 1) {
    Ref<IWMStreamConfig> stream;
    qmwmf::AudioParams a{};
    EXPECT_EQ(profile->GetStreamByNumber(number, stream.Out()), S_OK);
    if (stream) {
      EXPECT_EQ(stream->GetAudioParams(&a), S_OK);
    }
    return a;
  }

  Ref<IWMProfileManager> m_manager;
  std::string m_dir;
};

TEST_F(ProfileTest, SaveReportsLengthWithoutTerminatorThenWritesTextAndNul) {
  Ref<IWMProfile> profile = RecordProfile();
  DWORD length = 0;
  ASSERT_EQ(m_manager->SaveProfile(profile.get(), nullptr, &length), S_OK);
  ASSERT_GT(length, 100u);

  // The buffer the record graph makes: length + 1 characters.
  std::vector<WCHAR> buffer(length + 2, L'#');
  // The count passed in leaves out the terminator although the call writes one, so a buffer must
  // hold one character more than the count says. The '#' in the extra last element shows whether
  // the call goes past that.
  DWORD given = length;
  ASSERT_EQ(m_manager->SaveProfile(profile.get(), buffer.data(), &given), S_OK);
  EXPECT_EQ(given, length);
  EXPECT_EQ(buffer[length], L'\0');
  EXPECT_EQ(wcslen(buffer.data()), length);
  EXPECT_EQ(buffer[length + 1], L'#') << "written beyond the terminator";
  // Nine characters are compared: the tag name with its opening bracket and the space before the
  // first attribute.
  EXPECT_EQ(std::wstring(buffer.data(), 9), L"<profile ");

  // A count below the text's length is refused and nothing is written.
  std::vector<WCHAR> small(length, L'#');
  DWORD tooFew = length - 1;
  EXPECT_EQ(m_manager->SaveProfile(profile.get(), small.data(), &tooFew), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  // On refusal the count is set to the length needed, so a caller can allocate and try again.
  EXPECT_EQ(tooFew, length);
  EXPECT_EQ(small[0], L'#');

  // Both the profile and the count are required; only the text buffer may be null.
  EXPECT_EQ(m_manager->SaveProfile(nullptr, nullptr, &length), E_POINTER);
  EXPECT_EQ(m_manager->SaveProfile(profile.get(), nullptr, nullptr), E_POINTER);
}

// Saves a profile, loads the text and saves it again. Equal texts show that loading drops nothing
// that saving writes, and the field checks after that show the values themselves are right.
TEST_F(ProfileTest, LoadProfileByDataReadsWhatSaveProfileWrote) {
  RecordSettings s;
  s.vbrQuality = 80;
  s.width = 720;
  s.height = 576;
  Ref<IWMProfile> profile = RecordProfile(s);
  // A name that needs escaping, and a stream with a connection name.
  ASSERT_EQ(profile->SetDescription(L"a \"quoted\" <tag> & more"), S_OK);
  {
    Ref<IWMStreamConfig> audio;
    ASSERT_EQ(profile->GetStreamByNumber(1, audio.Out()), S_OK);
    ASSERT_EQ(audio->SetConnectionName(L"Audio Input 01"), S_OK);
  }
  // The record profile has no exclusion of its own, as the count of 1 further down shows. The
  // "Mutexes: 1" in its default description is plain text and is not computed from the profile.
  Ref<IWMMutualExclusion> exclusion;
  ASSERT_EQ(profile->CreateNewMutualExclusion(exclusion.Out()), S_OK);
  ASSERT_EQ(exclusion->AddStream(1), S_OK);
  ASSERT_EQ(exclusion->SetType(CLSID_WMMUTEX_Bitrate), S_OK);
  ASSERT_EQ(profile->AddMutualExclusion(exclusion.get()), S_OK);

  const std::wstring text = SavedText(m_manager.get(), profile.get());
  Ref<IWMProfile> loaded;
  ASSERT_EQ(m_manager->LoadProfileByData(text.c_str(), loaded.Out()), S_OK);
  EXPECT_EQ(SavedText(m_manager.get(), loaded.get()), text);

  DWORD count = 0, exclusions = 0, version = 0;
  ASSERT_EQ(loaded->GetStreamCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(loaded->GetVersion(&version), S_OK);
  EXPECT_EQ(version, WMT_VER_9_0);
  WCHAR description[64] = {};
  // The count goes in as the capacity in characters, here the whole array.
  DWORD cch = 64;
  ASSERT_EQ(loaded->GetDescription(description, &cch), S_OK);
  // The quotes, brackets and ampersand must come back as plain characters, so escaping on save and
  // unescaping on load have to match.
  EXPECT_STREQ(description, L"a \"quoted\" <tag> & more");
  ASSERT_EQ(loaded->GetMutualExclusionCount(&exclusions), S_OK);
  EXPECT_EQ(exclusions, 1u);

  const qmwmf::VideoParams v = Video(loaded.get());
  EXPECT_EQ(v.width, 720u);
  EXPECT_EQ(v.height, 576u);
  EXPECT_EQ(v.rateControl, qmwmf::RateControl::QualityVbr);
  EXPECT_EQ(v.vbrQuality, 80u);
  // This test does not set the maximum bit rate, key interval or language. They come from the
  // record helper and must survive the round trip as well.
  EXPECT_EQ(v.maxBitrate, 10000000u);
  EXPECT_EQ(v.secondsPerKey, 8u);
  EXPECT_EQ(v.language, 2052);
  const qmwmf::AudioParams a = Audio(loaded.get());
  // In the audio table below, 48000 goes with codec 2 and format 21.
  EXPECT_EQ(a.sampleRate, 48000u);
  WCHAR connection[32] = {};
  WORD wcch = 32;
  Ref<IWMStreamConfig> audio;
  ASSERT_EQ(loaded->GetStreamByNumber(1, audio.Out()), S_OK);
  ASSERT_EQ(audio->GetConnectionName(connection, &wcch), S_OK);
  EXPECT_STREQ(connection, L"Audio Input 01");
}

// Decodes little-endian UTF-16 into wide characters that hold a full code point. For example the
// bytes 3D D8 00 DE give the units D83D and DE00, and 0x10000 + (0x3D << 10) + 0x200 is 0x1F600.
// An odd last byte is ignored.
std::wstring FromUtf16Le(const std::string& bytes) {
  std::wstring text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended and spoiling the
    // upper bits.
    uint32_t unit = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    // A high surrogate with no complete unit after it fails the length test and is kept as it
    // stands, so the read never passes the end.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Steps over the low surrogate; the loop itself steps over the high one.
      i += 2;
    }
    text += static_cast<wchar_t>(unit);
  }
  return text;
}

// Returns the raw bytes, whitespace and NULs included. A file that cannot be opened gives an empty
// string, so the size or content checks of the callers fail.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ProfileTest, PrxIsUtf16LeTextOfTheNamedProfile) {
  Ref<IWMProfile> profile = RecordProfile();
  const std::wstring text = SavedText(m_manager.get(), profile.get());
  const std::string path = Dir() + "/Card_2.prx";
  // An older, longer file is replaced.
  { std::ofstream(path, std::ios::binary) << std::string(text.size() * 4, 'x'); }
  // Each byte becomes one wide character, which is correct as long as the path is ASCII.
  const std::wstring wpath(path.begin(), path.end());
  // The last argument counts bytes of UTF-16, not characters, so it is twice the length for text
  // inside the BMP.
  ASSERT_EQ(WriteProfileAsPRX(wpath.c_str(), text.c_str(), static_cast<DWORD>(2 * text.size())), S_OK);

  const std::string bytes = ReadAll(path);
  // The old file was twice this size, so a writer that did not truncate would leave a tail and
  // fail here.
  ASSERT_EQ(bytes.size(), 2 * text.size());
  // The explicit length of 4 is needed because the literal contains NULs, at which a plain C
  // string would end.
  EXPECT_EQ(bytes.substr(0, 4), std::string("<\0p\0", 4)) << "little-endian, no byte-order mark";
  const std::wstring read = FromUtf16Le(bytes);
  EXPECT_EQ(read, text);
  EXPECT_NE(read.find(L" name=\"norvaneProfile_2\""), std::wstring::npos);
  EXPECT_NE(read.find(L" description=\"Streams: 1 audio 1 video  Mutexes: 1\""), std::wstring::npos);
}

TEST_F(ProfileTest, PrxWriterKeepsWithinTheTextAndFailsOnAnUnwritablePath) {
  const std::string dir = Dir();
  const std::wstring wdir(dir.begin(), dir.end());
  // Characters beyond the BMP become surrogate pairs; a byte count beyond the
  // text is cut to the text.
  const std::wstring text = L"A\U0001F600\u00e9";
  const std::wstring wide = wdir + L"/wide.prx";
  // Three characters become four units, or eight bytes. U+1F600 less 0x10000 is 0xF600; its upper
  // ten bits are 0x3D and its lower ten 0x200, giving D83D and DE00, stored as 3D D8 00 DE.
  ASSERT_EQ(WriteProfileAsPRX(wide.c_str(), text.c_str(), 1000), S_OK);
  EXPECT_EQ(ReadAll(dir + "/wide.prx"), std::string("A\0\x3d\xd8\x00\xde\xe9\0", 8));
  // A name that looks like a protocol is a local file of that name.
  ASSERT_EQ(mkdir((dir + "/http:").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/http:/h").c_str(), 0700), 0);
  // POSIX treats the double slash as one, so this path names the file x inside the folders "http:"
  // and "h" made above.
  const std::wstring url = wdir + L"/http://h/x";
  ASSERT_EQ(WriteProfileAsPRX(url.c_str(), L"ab", 4), S_OK);
  EXPECT_EQ(ReadAll(dir + "/http:/h/x"), std::string("a\0b\0", 4));

  const std::wstring missing = wdir + L"/no/such/folder/Card_0.prx";
  // Only failure is required here, not a particular code.
  EXPECT_TRUE(FAILED(WriteProfileAsPRX(missing.c_str(), L"text", 8)));
  EXPECT_EQ(WriteProfileAsPRX(nullptr, L"text", 8), E_POINTER);
  EXPECT_EQ(WriteProfileAsPRX(wide.c_str(), nullptr, 8), E_POINTER);
}

// One row of the rate control table: the VBR flag and quality passed in, then the mode and
// quantiser scale expected from them.
struct RateCase {
  BOOL vbr;
  DWORD vbrQuality;
  qmwmf::RateControl expected;
  double qscale;
};

// Deriving from ProfileTest gives each row a fresh manager.
class VideoRateTest : public ProfileTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(VideoRateTest, QualityChoosesQualityVbrOrConstantBitrate) {
  const RateCase& c = GetParam();
  Ref<IWMProfile> profile;
  ASSERT_EQ(m_manager->CreateEmptyProfile(WMT_VER_9_0, profile.Out()), S_OK);
  Ref<IWMStreamConfig> video;
  // After the profile come codec index 4, the bit rate, the buffer window, 360x288 at 25 frames
  // per second, quality 30 and 8 seconds per key frame. The VBR flag, VBR mode 1, the VBR quality
  // and the maximum bit rate follow. Only the flag and the VBR quality vary by row.
  ASSERT_EQ(CreateVideoStream(video.Out(), nullptr, profile.get(), 4, 4200000, 5000, 360, 288, 25, 30, 8, c.vbr, 1,
                              c.vbrQuality, 10000000, 0, 2052),
            S_OK);
  qmwmf::VideoParams v{};
  ASSERT_EQ(video->GetVideoParams(&v), S_OK);
  EXPECT_EQ(v.rateControl, c.expected);
  // The scale is a floating-point quotient, so it is compared within a small tolerance.
  EXPECT_NEAR(v.vbrQScale, c.qscale, 1e-9);
  EXPECT_STREQ(v.codecName, "wmv2");
  EXPECT_EQ(v.bitrate, 4200000u);
  qmwmf::AudioParams a{};
  // Asking a video stream for audio parameters is refused with its own code, different from that
  // for a bad argument.
  EXPECT_EQ(video->GetAudioParams(&a), E_UNEXPECTED);
}

// The scale runs linearly and backwards: quality 100 gives 2, the finest, and quality 1 gives 31.
// Quality 80 gives 2 + 20 * 29 / 99, about 7.86. Quality VBR needs both the flag and a quality
// above 0; the other rows fall back to constant bit rate with a scale of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoRateTest,
    ::testing::Values(RateCase{TRUE, 80, qmwmf::RateControl::QualityVbr, 2.0 + (100 - 80) * 29.0 / 99.0},
                      RateCase{TRUE, 100, qmwmf::RateControl::QualityVbr, 2.0},
                      RateCase{TRUE, 1, qmwmf::RateControl::QualityVbr, 31.0},
                      RateCase{FALSE, 0, qmwmf::RateControl::ConstantBitrate, 0.0},
                      // A VBR flag left over with quality 0 sets no quality target.
                      RateCase{TRUE, 0, qmwmf::RateControl::ConstantBitrate, 0.0},
                      RateCase{FALSE, 80, qmwmf::RateControl::ConstantBitrate, 0.0}));

// Both texts carry vbrmode 1, so the mode alone does not tell the two apart; the flag and the
// quality do.
TEST_F(ProfileTest, RecordProfileQualityReachesTheSavedText) {
  RecordSettings vbr;
  vbr.vbrQuality = 80;
  Ref<IWMProfile> quality = RecordProfile(vbr);
  Ref<IWMProfile> constant = RecordProfile();
  const std::wstring q = SavedText(m_manager.get(), quality.get());
  const std::wstring c = SavedText(m_manager.get(), constant.get());
  EXPECT_NE(q.find(L" vbr=\"1\" vbrmode=\"1\" vbrquality=\"80\""), std::wstring::npos) << qmwin::ToUtf8(q);
  EXPECT_NE(c.find(L" vbr=\"0\" vbrmode=\"1\" vbrquality=\"0\""), std::wstring::npos) << qmwin::ToUtf8(c);
  EXPECT_EQ(Video(constant.get()).rateControl, qmwmf::RateControl::ConstantBitrate);
}

// One row of the audio table: codec and format index in, then the result and the stream's rates.
// The rates of a refused row are 0 and are not compared.
struct AudioCase {
  DWORD codec;
  DWORD format;
  HRESULT hr;
  DWORD rate;
  DWORD bitrate;
};

class AudioCodecTest : public ProfileTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioCodecTest, IndexesFollowTheCodecTable) {
  const AudioCase& c = GetParam();
  Ref<IWMProfile> profile;
  ASSERT_EQ(m_manager->CreateEmptyProfile(WMT_VER_9_0, profile.Out()), S_OK);
  Ref<IWMStreamConfig> audio;
  ASSERT_EQ(CreateAudioStream(audio.Out(), nullptr, profile.get(), 5000, c.codec, c.format, FALSE, 1, 2052), c.hr);
  if (FAILED(c.hr)) {
    // A refused call must leave the caller's reference empty.
    EXPECT_FALSE(audio);
    return;
  }
  qmwmf::AudioParams a{};
  ASSERT_EQ(audio->GetAudioParams(&a), S_OK);
  EXPECT_STREQ(a.codecName, "wmav2");
  EXPECT_EQ(a.sampleRate, c.rate);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_EQ(a.bitrate, c.bitrate);
  EXPECT_EQ(a.bufferWindow, 5000u);
  DWORD bitrate = 0;
  // The stream's own bit rate must agree with the one in the codec parameters, as both come from
  // the same table entry.
  ASSERT_EQ(audio->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(bitrate, c.bitrate);
}

// A format belongs to one codec: 21 works with codec 2 and 18 with codec 0, but swapping them is
// refused although each index is valid in the other pair. The largest DWORD checks that a huge
// index is rejected and does not wrap round to a valid one.
INSTANTIATE_TEST_SUITE_P(Table, AudioCodecTest,
                         ::testing::Values(AudioCase{2, 21, S_OK, 48000, 192000},
                                           AudioCase{0, 18, S_OK, 44100, 128000},
                                           AudioCase{2, 18, E_INVALIDARG, 0, 0},
                                           AudioCase{0, 21, E_INVALIDARG, 0, 0},
                                           AudioCase{1, 21, E_INVALIDARG, 0, 0},
                                           AudioCase{0xFFFFFFFF, 0xFFFFFFFF, E_INVALIDARG, 0, 0}));

TEST_F(ProfileTest, VideoCodecIndexFourIsTheOnlyVideoCodec) {
  Ref<IWMProfile> profile;
  ASSERT_EQ(m_manager->CreateEmptyProfile(WMT_VER_9_0, profile.Out()), S_OK);
  // Covers both neighbours of 4, index 0 and the largest DWORD.
  for (DWORD index : {0u, 1u, 2u, 3u, 4u, 5u, 9u, 0xFFFFFFFFu}) {
    Ref<IWMStreamConfig> video;
    const HRESULT hr = CreateVideoStream(video.Out(), nullptr, profile.get(), index, 4200000, 5000, 360, 288, 25,
                                         30, 8, FALSE, 1, 0, 10000000, 0, 2052);
    EXPECT_EQ(hr, index == 4 ? S_OK : E_INVALIDARG) << "codec index " << index;
    EXPECT_EQ(static_cast<bool>(video), index == 4);
  }
  // Settings the encoder cannot take are refused, not passed on.
  struct Bad {
    DWORD width, height, fps, quality, bitrate;
    BOOL vbr;
    int mode;
    DWORD vbrQuality;
  };
  // Each row spoils one setting: zero width, a height of 100000, zero frame rate, quality 101,
  // zero bit rate, VBR mode 2 and VBR quality 101. The last two also switch VBR on. The bit rate
  // stands fifth here but comes right after the codec index in the call.
  for (const Bad& b : {Bad{0, 288, 25, 30, 4200000, FALSE, 1, 0}, Bad{360, 100000, 25, 30, 4200000, FALSE, 1, 0},
                       Bad{360, 288, 0, 30, 4200000, FALSE, 1, 0}, Bad{360, 288, 25, 101, 4200000, FALSE, 1, 0},
                       Bad{360, 288, 25, 30, 0, FALSE, 1, 0}, Bad{360, 288, 25, 30, 4200000, TRUE, 2, 50},
                       Bad{360, 288, 25, 30, 4200000, TRUE, 1, 101}}) {
    Ref<IWMStreamConfig> video;
    EXPECT_EQ(CreateVideoStream(video.Out(), nullptr, profile.get(), 4, b.bitrate, 5000, b.width, b.height, b.fps,
                                b.quality, 8, b.vbr, b.mode, b.vbrQuality, 10000000, 0, 2052),
              E_INVALIDARG);
    EXPECT_FALSE(video);
  }
  Ref<IWMStreamConfig> none;
  // A missing profile is E_POINTER, unlike the bad values above.
  EXPECT_EQ(CreateVideoStream(none.Out(), nullptr, nullptr, 4, 1, 1, 360, 288, 25, 30, 8, FALSE, 1, 0, 0, 0, 0),
            E_POINTER);
}

TEST_F(ProfileTest, PlatformWindowsVersionSelectsTheNewerAudioFormat) {
  OSVERSIONINFOW info{};
  // GetVersionEx requires the structure's size to be filled in before the call.
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  // The record graph's choice: (2, 21) on major version 6, else (0, 18).
  RecordSettings s;
  s.audioCodec = info.dwMajorVersion == 6 ? 2 : 0;
  s.audioFormat = info.dwMajorVersion == 6 ? 21 : 18;
  Ref<IWMProfile> profile = RecordProfile(s);
  const qmwmf::AudioParams a = Audio(profile.get());
  // The reported version is 6.1, so the first branch is taken, and the indexes must come back from
  // the stream unchanged.
  EXPECT_EQ(a.codecIndex, 2u);
  EXPECT_EQ(a.formatIndex, 21u);
  EXPECT_EQ(a.sampleRate, 48000u);
}

TEST_F(ProfileTest, StreamsAndExclusionsAreChecked) {
  Ref<IWMProfile> profile = RecordProfile();
  Ref<IWMProfile3> third;
  ASSERT_EQ(profile->QueryInterface(IID_IWMProfile3, reinterpret_cast<void**>(third.Out())), S_OK);

  // A second stream 2 is refused; a stream without a number too.
  Ref<IWMStreamConfig> extra;
  // CreateAudioStream assigns no number, so the first AddStream fails for that reason. Number 2
  // then clashes with the video stream, and 3 is free.
  ASSERT_EQ(CreateAudioStream(extra.Out(), nullptr, profile.get(), 5000, 0, 18, FALSE, 1, 0), S_OK);
  EXPECT_EQ(profile->AddStream(extra.get()), E_INVALIDARG);
  ASSERT_EQ(extra->SetStreamNumber(2), S_OK);
  EXPECT_EQ(profile->AddStream(extra.get()), E_INVALIDARG);
  EXPECT_EQ(extra->SetStreamNumber(64), E_INVALIDARG);
  ASSERT_EQ(extra->SetStreamNumber(3), S_OK);
  ASSERT_EQ(profile->AddStream(extra.get()), S_OK);
  // The profile holds a copy.
  ASSERT_EQ(extra->SetStreamNumber(4), S_OK);
  Ref<IWMStreamConfig> held;
  EXPECT_EQ(profile->GetStreamByNumber(3, held.Out()), S_OK);
  // Renumbering the caller's object to 4 after the add does not reach the profile, which still
  // lists the stream under 3.
  EXPECT_EQ(profile->GetStreamByNumber(4, held.Out()), E_INVALIDARG);

  // The record graph's bit-rate exclusion on stream 1.
  Ref<IWMMutualExclusion> exclusion;
  ASSERT_EQ(profile->CreateNewMutualExclusion(exclusion.Out()), S_OK);
  ASSERT_EQ(exclusion->AddStream(1), S_OK);
  // A stream may be listed only once in an exclusion.
  EXPECT_EQ(exclusion->AddStream(1), E_INVALIDARG);
  ASSERT_EQ(exclusion->SetType(CLSID_WMMUTEX_Bitrate), S_OK);
  ASSERT_EQ(profile->AddMutualExclusion(exclusion.get()), S_OK);
  Ref<IWMMutualExclusion> absent;
  ASSERT_EQ(profile->CreateNewMutualExclusion(absent.Out()), S_OK);
  EXPECT_EQ(profile->AddMutualExclusion(absent.get()), E_INVALIDARG) << "an exclusion of no stream";
  // The exclusion itself accepts 9, since it does not know the profile's streams; the check comes
  // when it is added to the profile.
  ASSERT_EQ(absent->AddStream(9), S_OK);
  EXPECT_EQ(profile->AddMutualExclusion(absent.get()), E_INVALIDARG) << "stream 9 is not in the profile";
  DWORD count = 0;
  ASSERT_EQ(profile->GetMutualExclusionCount(&count), S_OK);
  // The two refused exclusions leave no trace in the count.
  EXPECT_EQ(count, 1u);

  // Names: a null buffer asks for the length with the NUL, a short one is refused.
  DWORD cch = 0;
  ASSERT_EQ(profile->GetName(nullptr, &cch), S_OK);
  // The name has 16 characters, so 17 are reported. SaveProfile differs: its length leaves the
  // terminator out.
  EXPECT_EQ(cch, wcslen(L"norvaneProfile_2") + 1);
  WCHAR shortName[4];
  DWORD shortCch = 4;
  EXPECT_EQ(profile->GetName(shortName, &shortCch), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));

  Ref<IWMStreamConfig> other;
  // A stream must be of a supported major type, and this one is neither audio nor video.
  EXPECT_EQ(profile->CreateNewStream(MEDIATYPE_Stream, other.Out()), E_INVALIDARG);
  // The reference still held the record profile before this call; after the failure it must be
  // empty.
  EXPECT_EQ(m_manager->CreateEmptyProfile(0x12345, profile.Out()), E_INVALIDARG);
  EXPECT_FALSE(profile);
}

TEST_F(ProfileTest, SystemProfilesComeFromAFourEntryTable) {
  Ref<IWMProfileManager2> manager2;
  ASSERT_EQ(m_manager->QueryInterface(IID_IWMProfileManager2, reinterpret_cast<void**>(manager2.Out())), S_OK);
  DWORD version = 0, count = 0;
  ASSERT_EQ(manager2->GetSystemProfileVersion(&version), S_OK);
  EXPECT_EQ(version, WMT_VER_8_0);
  ASSERT_EQ(manager2->SetSystemProfileVersion(WMT_VER_9_0), S_OK);
  // A refused version leaves the earlier choice in place, as the next read shows.
  EXPECT_EQ(manager2->SetSystemProfileVersion(0x00050000), E_INVALIDARG);
  ASSERT_EQ(manager2->GetSystemProfileVersion(&version), S_OK);
  EXPECT_EQ(version, WMT_VER_9_0);
  ASSERT_EQ(manager2->GetSystemProfileCount(&count), S_OK);
  ASSERT_EQ(count, 4u);
  for (DWORD i = 0; i < count; ++i) {
    Ref<IWMProfile> profile;
    ASSERT_EQ(manager2->LoadSystemProfile(i, profile.Out()), S_OK);
    DWORD streams = 0;
    ASSERT_EQ(profile->GetStreamCount(&streams), S_OK);
    EXPECT_EQ(streams, 2u);
    // Each saves and loads back.
    const std::wstring text = SavedText(m_manager.get(), profile.get());
    Ref<IWMProfile> loaded;
    EXPECT_EQ(m_manager->LoadProfileByData(text.c_str(), loaded.Out()), S_OK) << i;
  }
  Ref<IWMProfile> beyond;
  // Valid indexes run from 0 to 3, so the count itself is the first one past the table.
  EXPECT_EQ(manager2->LoadSystemProfile(count, beyond.Out()), E_INVALIDARG);
  EXPECT_FALSE(beyond);
}

}  // namespace
