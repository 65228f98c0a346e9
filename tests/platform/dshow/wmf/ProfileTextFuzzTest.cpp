// Profile text from outside: malformed text, huge numbers, missing attributes
// and cut or damaged copies of a good profile are errors, never a crash.
#include <cwchar>
#include <mutex>

#include "platform/win/Sinks.h"

#include "tests/platform/dshow/DShowTest.h"
#include "tests/platform/dshow/wmf/WmfTestSupport.h"

using namespace qmwmf_test;

namespace {

// The two major types in the registry text form that the parser reads.
const wchar_t kAudio[] = L"{73647561-0000-0010-8000-00AA00389B71}";
const wchar_t kVideo[] = L"{73646976-0000-0010-8000-00AA00389B71}";

// Builds a valid audio element. The number is passed as text so that a test can supply one that is
// out of range or too long, and extra goes in after the last attribute, where it can repeat one
// already present.
std::wstring AudioStream(const std::wstring& extra = L"", const std::wstring& number = L"1") {
  return std::wstring(L"<streamconfig majortype=\"") + kAudio + L"\" streamnumber=\"" + number +
         L"\" streamname=\"Audio1\" bitrate=\"192000\" bufferwindow=\"5000\" codecindex=\"2\" formatindex=\"21\" "
         L"vbr=\"0\" language=\"2052\"" + extra + L"/>";
}
// Takes the width and height as one piece of text, so a test can leave either out or make it
// absurd.
std::wstring VideoStream(const std::wstring& size = L"width=\"360\" height=\"288\"") {
  return std::wstring(L"<streamconfig majortype=\"") + kVideo +
         L"\" streamnumber=\"2\" streamname=\"Video1\" bitrate=\"4200000\" bufferwindow=\"5000\" " + size +
         L" fps=\"25\" quality=\"30\" secperkey=\"8\" vbr=\"1\" vbrmode=\"1\" vbrquality=\"80\" "
         L"maxbitrate=\"10000000\" codecindex=\"4\" language=\"2052\"/>";
}
// The default version 589824 is 9 * 65536, or 0x00090000, which is WMT_VER_9_0.
std::wstring Wrap(const std::wstring& body, const std::wstring& version = L"589824") {
  return L"<profile version=\"" + version +
         L"\" storageformat=\"1\" name=\"norvaneProfile_0\" description=\"Streams: 1 audio 1 video  Mutexes: 1\">\n" +
         body + L"\n</profile>\n";
}

// Captures the debug output during each test, because a refused text has to be logged as well as
// return an error.
class ProfileTextFuzzTest : public qmdshow_test::DShowTest {
 protected:
  void SetUp() override {
    // The lock lets messages arrive from another thread while the test reads the log. The lambda
    // holds this, so it must be taken out before the fixture goes away.
    qmwin::SetDebugOutputSink([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(m_logLock);
      m_log += text;
    });
    ASSERT_EQ(WMCreateProfileManager(m_manager.Out()), S_OK);
  }
  void TearDown() override {
    // Removed first, so that nothing logged later in the teardown reaches the fixture's members.
    qmwin::SetDebugOutputSink({});
    m_manager.Reset();
    DShowTest::TearDown();
  }
  // Returns what has been logged so far and empties the log in the same step, under the lock.
  std::string TakeLog() {
    std::lock_guard<std::mutex> lock(m_logLock);
    return std::exchange(m_log, std::string());
  }
  // Checks on every call that a profile comes back exactly when the result is a success. The
  // stream count is written only then, so after a failure it keeps the caller's value.
  HRESULT Load(const std::wstring& text, DWORD* streams = nullptr) {
    Ref<IWMProfile> profile;
    const HRESULT hr = m_manager->LoadProfileByData(text.c_str(), profile.Out());
    EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(profile));
    if (profile && streams) profile->GetStreamCount(streams);
    return hr;
  }
  Ref<IWMProfileManager> m_manager;
  std::mutex m_logLock;
  std::string m_log;
};

TEST_F(ProfileTextFuzzTest, TheHandWrittenFormLoads) {
  DWORD streams = 0;
  EXPECT_EQ(Load(Wrap(AudioStream() + L"\n" + VideoStream()), &streams), S_OK);
  EXPECT_EQ(streams, 2u);
  // A stream without a codec (CreateNewStream's kind) has only the common attributes.
  EXPECT_EQ(Load(Wrap(std::wstring(L"<streamconfig majortype=\"") + kVideo +
                      L"\" streamnumber=\"5\" streamname=\"V\" bitrate=\"1\" bufferwindow=\"0\"/>")),
            S_OK);
}

// One malformed text, with a label that names the case when an expectation fails.
struct BadText {
  const char* what;
  std::wstring text;
};

TEST_F(ProfileTextFuzzTest, MalformedTextIsAnError) {
  const std::wstring good = AudioStream();
  // Some rows are refused although they are well-formed XML, such as the self-closing root and the
  // stream element with a separate end tag. The number rows include values that would pass if they
  // were cut to size: 4294967297 is 2^32 + 1 and would wrap to stream 1, and 65536 would become 0
  // in a WORD. The long name fills the whole text limit by itself, so the markup around it puts
  // the text over.
  const BadText cases[] = {
      {"empty", L""},
      {"not XML", L"hello"},
      {"other root", L"<profiles version=\"589824\" name=\"a\" description=\"b\"></profiles>"},
      {"unterminated root", L"<profile version=\"589824\" name=\"a\" description=\"b\">" + good},
      {"self-closing root", L"<profile version=\"589824\" name=\"a\" description=\"b\"/>"},
      {"text after the end", Wrap(good) + L"x"},
      {"second root", Wrap(good) + Wrap(good)},
      {"unknown element", Wrap(L"<script/>")},
      {"element not empty", Wrap(AudioStream().substr(0, AudioStream().size() - 2) + L"></streamconfig>")},
      {"unterminated value", Wrap(L"<streamconfig majortype=\"{")},
      {"unquoted value", Wrap(L"<streamconfig streamnumber=1/>")},
      {"unknown entity", L"<profile version=\"589824\" name=\"&nbsp;\" description=\"b\"></profile>"},
      {"repeated attribute", Wrap(AudioStream(L" vbr=\"1\""))},
      {"missing version", L"<profile name=\"a\" description=\"b\"></profile>"},
      {"missing name", L"<profile version=\"589824\" description=\"b\"></profile>"},
      {"unknown version", Wrap(good, L"12345")},
      {"huge version", Wrap(good, L"99999999999999999999999")},
      {"negative version", Wrap(good, L"-1")},
      {"version with a sign", Wrap(good, L"+589824")},
      {"stream number 0", Wrap(AudioStream(L"", L"0"))},
      {"stream number 64", Wrap(AudioStream(L"", L"64"))},
      {"stream number beyond 32 bits", Wrap(AudioStream(L"", L"4294967297"))},
      {"repeated stream number", Wrap(good + good)},
      {"missing bitrate",
       Wrap(std::wstring(L"<streamconfig majortype=\"") + kAudio +
            L"\" streamnumber=\"1\" streamname=\"A\" bufferwindow=\"5000\" codecindex=\"2\" formatindex=\"21\" "
            L"vbr=\"0\" language=\"2052\"/>")},
      {"missing format index",
       Wrap(std::wstring(L"<streamconfig majortype=\"") + kAudio +
            L"\" streamnumber=\"1\" streamname=\"A\" bitrate=\"1\" bufferwindow=\"5000\" codecindex=\"2\" "
            L"vbr=\"0\" language=\"2052\"/>")},
      {"unknown audio format", Wrap(L"" + std::wstring(AudioStream()).replace(AudioStream().find(L"\"21\""), 4, L"\"7\""))},
      {"language beyond a WORD", Wrap(AudioStream().replace(AudioStream().find(L"\"2052\""), 6, L"\"65536\""))},
      {"bad GUID", Wrap(AudioStream().replace(AudioStream().find(L"{7364"), 5, L"{zz64"))},
      {"unknown major type", Wrap(AudioStream().replace(AudioStream().find(L"73647561"), 8, L"12345678"))},
      {"huge picture", Wrap(VideoStream(L"width=\"4294967295\" height=\"288\""))},
      {"missing height", Wrap(VideoStream(L"width=\"360\""))},
      {"empty number", Wrap(VideoStream(L"width=\"\" height=\"288\""))},
      {"exclusion of an absent stream",
       Wrap(good + L"<mutualexclusion type=\"{D6E22A02-35DA-11D1-9034-00A0C90349BE}\" streams=\"7\"/>")},
      {"exclusion with a bad list",
       Wrap(good + L"<mutualexclusion type=\"{D6E22A02-35DA-11D1-9034-00A0C90349BE}\" streams=\"1,x\"/>")},
      {"exclusion stream beyond range",
       Wrap(good + L"<mutualexclusion type=\"{D6E22A02-35DA-11D1-9034-00A0C90349BE}\" streams=\"99999\"/>")},
      {"long name", L"<profile version=\"589824\" name=\"" + std::wstring(qmwmf::kMaxProfileTextChars, L'n') +
                        L"\" description=\"b\"></profile>"},
  };
  for (const BadText& c : cases) {
    // Drops earlier output, so the message found below belongs to this case.
    TakeLog();
    EXPECT_EQ(Load(c.text), E_INVALIDARG) << c.what;
    const std::string log = TakeLog();
    EXPECT_NE(log.find("wmf: LoadProfileByData: "), std::string::npos) << c.what << ": " << log;
    // Stops at the first failing case, so that one broken rule does not print the whole table.
    if (::testing::Test::HasFailure()) break;
  }
  Ref<IWMProfile> profile;
  EXPECT_EQ(m_manager->LoadProfileByData(nullptr, profile.Out()), E_POINTER);
  // The text is malformed too, so E_POINTER shows that the null output is reported ahead of any
  // parse error.
  EXPECT_EQ(m_manager->LoadProfileByData(L"<profile", nullptr), E_POINTER);
}

TEST_F(ProfileTextFuzzTest, CutAndDamagedCopiesOfAGoodProfileNeverCrash) {
  RecordSettings s;
  s.vbrQuality = 80;
  Ref<IWMProfile> profile;
  ASSERT_EQ(MakeRecordProfile(m_manager.get(), s, profile.Out()), S_OK);
  const std::wstring text = SavedText(m_manager.get(), profile.get());
  // The undamaged text must load first; otherwise the failures below would prove nothing.
  ASSERT_EQ(Load(text), S_OK);

  // Every cut before the closing tag is an error.
  const size_t closing = text.rfind(L"</profile>");
  // Starts with the empty text and ends before the closing tag is reached, because a cut that
  // keeps the whole tag may still be a good profile.
  for (size_t cut = 0; cut < closing; ++cut) {
    EXPECT_EQ(Load(text.substr(0, cut)), E_INVALIDARG) << "cut at " << cut;
  }
  // Each character replaced by a few troublemakers: loads or fails, and what
  // loads saves again.
  const wchar_t replacements[] = {L'"', L'<', L'>', L'&', L'9', L' ', L'/', L'\xFFFF', L'\x1'};
  // Tries every third position, with all nine replacements at each, to limit the number of loads.
  for (size_t i = 0; i < text.size(); i += 3) {
    for (wchar_t r : replacements) {
      std::wstring damaged = text;
      damaged[i] = r;
      Ref<IWMProfile> loaded;
      const HRESULT hr = m_manager->LoadProfileByData(damaged.c_str(), loaded.Out());
      // Some replacements do no harm, such as a 9 inside a name or a space put where one already
      // was, so success is allowed here.
      if (SUCCEEDED(hr)) {
        DWORD length = 0;
        // The length query is enough to make the manager write out the loaded profile.
        EXPECT_EQ(m_manager->SaveProfile(loaded.get(), nullptr, &length), S_OK);
      } else {
        // Damaged text has one permitted error, the same code as for the hand-written cases.
        EXPECT_EQ(hr, E_INVALIDARG);
      }
    }
  }
}

}  // namespace
