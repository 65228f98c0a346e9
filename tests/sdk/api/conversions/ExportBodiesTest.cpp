// The exported functions' bodies on a stand-in dispatch object: which
// dispatch operation each reaches, with which converted arguments, and what
// it writes back.
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/api/ExportBodies.h"
#include "sdk/api/ExportTable.h"
#include "tests/sdk/api/common/FakeDispatch.h"

namespace {

using qm::test::FakeDispatch;
using qm::test::FormatArg;
namespace ex = qm::api::exports;

// Every byte is 0xA5, so a record filled bytewise by PoisonedInformation and a variable set to
// this value compare alike. An output that still holds it after a call was not written, which zero
// could not show, because several bodies write zeros when the operation fails.
constexpr uint32_t kPoison = 0xA5A5A5A5u;

// One row of the table: the export to run, the answer the fake gives, and the two things checked
// afterwards, the recorded calls and the returned value.
struct CallCase {
  const char* what;
  // Each lambda fixes its own arguments, so exports with quite different signatures fit one table
  // and the test body needs only the fake.
  std::function<int(FakeDispatch&)> run;
  // Where a body decides the result by itself, this is set to the opposite of what is expected.
  // Audio source 4 has 1 here and must return 0, and RestoreDefault has 0 here and must return 1,
  // so a body that merely passed the answer on would fail.
  int dispatchResult;
  // The whole text is compared, so the operation's name, the order of its arguments and their
  // converted values all count. An empty list is a requirement too: the body must return without
  // reaching the dispatch object.
  std::vector<std::string> calls;  // in order; "P" stands for the pointer the case passed
  int result;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CallCase. Without it a failing case would be printed as raw bytes instead of its description.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.what; }

// The arguments shared by the rows have static storage, so their addresses are the same when the
// table formats the expected text and when a lambda runs later. It also lets the lambdas name them
// without capturing anything.
uint32_t g_out = 0;
MediaTimeCode g_tc{};
MediaFrame g_frame{};
const wchar_t* const g_name = L"clip.mpg";
const int g_settings[32] = {};

// The const void* parameter drops the pointer's type, so a wide string is formatted as an address
// here and not as text. That separates rows expecting the caller's own pointer from rows expecting
// a copied string such as "clip.mpg".
std::string P(const void* p) { return FormatArg(p); }

class ExportCalls : public ::testing::TestWithParam<CallCase> {};

// Every case gets a new fake, so the recorded calls belong to that case alone. Both checks are
// EXPECTs, so a wrong result does not hide which calls were made.
TEST_P(ExportCalls, ReachTheirOperationWithConvertedArguments) {
  const CallCase& c = GetParam();
  FakeDispatch api;
  // No handler is installed here, so the operation answers with this value; it has to be set
  // before the body runs.
  api.defaultResult = c.dispatchResult;
  EXPECT_EQ(c.run(api), c.result) << c.what;
  EXPECT_EQ(api.calls, c.calls) << c.what;
}

// The source rows fix what happens to values outside the known set, and it differs by function:
// sync source 7 becomes 128 and video source 3 becomes 0, both still dispatched, while audio
// source 4 is refused with 0 and no call. Audio source 3 also makes no call but succeeds. Video
// relay types 10 and 11 become relays 0 and 1, and type 0 is refused.
const std::vector<CallCase>& Cases() {
  // Packed time codes hold one field per byte, the first field on top. In the first row 16909060
  // is 0x01020304 and unpacks to 1,2,3,4, and 2565 is 0x00000A05 and unpacks to 0,0,10,5. The
  // recorder rows pin a different rule: a channel 0 the caller never passed is inserted, and
  // arguments may change order, as in RecorderConfig, where the settings pointer moves ahead of 5
  // and 6.
  static const std::vector<CallCase> cases = {
      {"seek unpacks start then stop", [](FakeDispatch& a) { return ex::MediaSeek(a, 16909060u, 2565u); }, 1,
       {"MediaSeek(tc{1,2,3,4}, tc{0,0,10,5})"}, 1},
      {"next seek", [](FakeDispatch& a) { return ex::MediaNextSeek(a, 0xFFFFFFFFu, 0u); }, 0,
       {"MediaNextSeek(tc{255,255,255,255}, tc{0,0,0,0})"}, 0},
      {"sync 7 is internal", [](FakeDispatch& a) { return ex::SetSyncSource(a, 7); }, 1, {"SetSyncSource(128)"}, 1},
      {"sync 32 is 16", [](FakeDispatch& a) { return ex::SetSyncSource(a, 32); }, 0, {"SetSyncSource(16)"}, 0},
      {"sync 5 is 36", [](FakeDispatch& a) { return ex::SetSyncSource(a, 5); }, 1, {"SetSyncSource(36)"}, 1},
      {"video source 3 is 0", [](FakeDispatch& a) { return ex::SetVideoSource(a, 3); }, 1, {"SetVideoSource(0)"}, 1},
      {"video source 5 is 36", [](FakeDispatch& a) { return ex::SetVideoSource(a, 5); }, 1,
       {"SetVideoSource(36)"}, 1},
      {"audio source 3 needs no call", [](FakeDispatch& a) { return ex::SetAudioSource(a, 3); }, 0, {}, 1},
      {"audio source 4 refused", [](FakeDispatch& a) { return ex::SetAudioSource(a, 4); }, 1, {}, 0},
      {"audio source 1", [](FakeDispatch& a) { return ex::SetAudioSource(a, 1); }, 1, {"SetAudioSource(0, 0)"}, 1},
      {"audio source 2", [](FakeDispatch& a) { return ex::SetAudioSource(a, 2); }, 0, {"SetAudioSource(0, 1)"}, 0},
      {"video relay type 0 refused", [](FakeDispatch& a) { return ex::SetVideoRelayMode(a, 0, 1); }, 1, {}, 0},
      {"video relay type 11", [](FakeDispatch& a) { return ex::SetVideoRelayMode(a, 11, 1); }, 1,
       {"SetVideoRelayMode(1, 1)"}, 1},
      {"video relay type 10 read", [](FakeDispatch& a) { return ex::GetVideoRelayMode(a, 10, &g_out); }, 1,
       {"GetVideoRelayMode(0, " + P(&g_out) + ")"}, 1},
      {"audio relay 2 refused", [](FakeDispatch& a) { return ex::SetAudioRelayMode(a, 2, 1); }, 1, {}, 0},
      {"audio relay 1", [](FakeDispatch& a) { return ex::GetAudioRelayMode(a, 1, &g_out); }, 1,
       {"GetAudioRelayMode(1, " + P(&g_out) + ")"}, 1},
      {"input channel 0 first", [](FakeDispatch& a) { return ex::SetVideoInputContrast(a, 300); }, 1,
       {"SetVideoInputContrast(0, 300)"}, 1},
      {"input status", [](FakeDispatch& a) { return ex::GetVideoInputStatus(a, &g_out); }, 0,
       {"GetVideoInputStatus(0, " + P(&g_out) + ")"}, 0},
      {"lock mode", [](FakeDispatch& a) { return ex::SetVideoInputLockMode(a, 2); }, 1,
       {"SetVideoInputLockMode(0, 2)"}, 1},
      {"sub saturation selector 2 refused",
       [](FakeDispatch& a) { return ex::GetVideoInputSubSaturation(a, &g_out, 2); }, 1, {}, 0},
      {"sub saturation set", [](FakeDispatch& a) { return ex::SetVideoInputSubSaturation(a, 99, 1); }, 1,
       {"SetVideoInputSubSaturation(0, 1, 99)"}, 1},
      {"black level does not reach the card", [](FakeDispatch& a) { return ex::SetVideoBlackLevel(a, 9); }, 1,
       {"SetVideoBlackLevel(0, 9)"}, 1},
      {"recorder open inserts channel 0",
       [](FakeDispatch& a) { return ex::RecorderOpen(a, 3, 7, g_name); }, 1,
       {"RecorderOpen(3, 0, 7, " + P(g_name) + ")"}, 1},
      {"recorder config order", [](FakeDispatch& a) { return ex::RecorderConfig(a, 1, 5, 6, g_settings); }, 1,
       {"RecorderConfig(1, 0, " + P(g_settings) + ", 5, 6)"}, 1},
      {"recorder start", [](FakeDispatch& a) { return ex::RecorderStart(a, 2, 8, g_name); }, 0,
       {"RecorderStart(2, 0, 8, " + P(g_name) + ")"}, 0},
      {"recorder stop", [](FakeDispatch& a) { return ex::RecorderStop(a, 3, 8, g_name); }, 1,
       {"RecorderStop(3, 0, 8, " + P(g_name) + ")"}, 1},
      {"recorder file length order",
       [](FakeDispatch& a) { return ex::RecorderGetCurrentFileLength(a, 3, 9, g_name, &g_tc); }, 1,
       {"RecorderGetCurrentFileLength(3, 0, " + P(&g_tc) + ", 9, " + P(g_name) + ")"}, 1},
      {"recorder audio frame", [](FakeDispatch& a) { return ex::RecorderGetOneAudioFrame(a, &g_frame, 7680); }, 1,
       {"RecorderGetOneAudioFrame(0, " + P(&g_frame) + ", 7680)"}, 1},
      {"recorder video frame", [](FakeDispatch& a) { return ex::RecorderGetOneVideoFrame(a, &g_frame, 4); }, 0,
       {"RecorderGetOneVideoFrame(0, " + P(&g_frame) + ", 4)"}, 0},
      {"ts capture channel 0", [](FakeDispatch& a) { return ex::TsCaptureEnable(a); }, 1, {"TsCaptureEnable(0)"}, 1},
      {"ts capture off", [](FakeDispatch& a) { return ex::TsCaptureDisable(a); }, 1, {"TsCaptureDisable(0)"}, 1},
      {"ts playback on", [](FakeDispatch& a) { return ex::TsPlaybackEnable(a); }, 0, {"TsPlaybackEnable(0)"}, 0},
      {"ts playback off", [](FakeDispatch& a) { return ex::TsPlaybackDisable(a); }, 1, {"TsPlaybackDisable(0)"}, 1},
      {"encoder config channel appended",
       [](FakeDispatch& a) { return ex::TsPlaybackEncoderConfig(a, g_settings); }, 1,
       {"TsPlaybackEncoderConfig(" + P(g_settings) + ", 0)"}, 1},
      {"stream monitor channel appended", [](FakeDispatch& a) { return ex::TsPlaybackSwitchStreamMonitor(a, 1); },
       1, {"TsPlaybackSwitchStreamMonitor(1, 0)"}, 1},
      {"receive parameters as one record",
       [](FakeDispatch& a) { return ex::SetReceiveParameter(a, g_name, 1234, 5, 6, 1, 0); }, 1,
       {"SetReceiveParameter(ip{" + P(g_name) + ",1234,5,6,1,0})"}, 1},
      {"send parameters as one record",
       [](FakeDispatch& a) { return ex::SetSendParameter(a, g_name, 9, 8, 7, 0, 1); }, 0,
       {"SetSendParameter(ip{" + P(g_name) + ",9,8,7,0,1})"}, 0},
      {"restore default is always 1", [](FakeDispatch& a) { return ex::RestoreDefault(a); }, 0,
       {"RestoreDefault()"}, 1},
      {"closing the end-of-file event is always 1",
       [](FakeDispatch& a) { return ex::CloseEndOfFilePlaybackEvent(a, nullptr); }, 0,
       {"CloseEndOfFilePlaybackEvent(" + P(nullptr) + ")"}, 1},
      {"next open copies the name", [](FakeDispatch& a) { return ex::MediaNextOpen(a, g_name); }, 1,
       {"MediaNextOpen(\"clip.mpg\")"}, 1},
      {"frame to file copies the name", [](FakeDispatch& a) { return ex::RecorderPlaybackFrameToFile(a, L""); }, 0,
       {"RecorderPlaybackFrameToFile(\"\")"}, 0},
      {"log file name copied", [](FakeDispatch& a) { return ex::SetWriteLogFileName(a, L"Run"); }, 1,
       {"SetWriteLogFileName(\"Run\")"}, 1},
      {"ts file name stays the caller's pointer",
       [](FakeDispatch& a) { return ex::RecorderStartWriteTsFile(a, g_name); }, 1,
       {"RecorderStartWriteTsFile(" + P(g_name) + ")"}, 1},
      {"analysis option 101 refused",
       [](FakeDispatch& a) {
         // Left unset because this row looks only at the result and the calls.
         // AnalyzedFileInformation checks that a refused option leaves the record untouched.
         MediaFileInformation info;
         // 101 is the first value past 100, which AnalyzedFileInformation shows being accepted.
         // The fake would answer 1, so the expected 0 can only come from the body.
         return ex::GetAnalyzedMediaFileInformation(a, g_name, 101, &g_out, &info);
       },
       1, {}, 0},
      {"test without a record", [](FakeDispatch& a) { return ex::Test(a, nullptr, 0); }, 1, {}, 0},
      {"render frame by value",
       [](FakeDispatch& a) {
         // Zeroing matters, since the expected text lists the fields that are not set below as
         // well, and they must read 0.
         MediaFrame f{};
         // The three values set differ from each other and from zero, so a field lost or moved on
         // the way to the operation changes the recorded text.
         f.ulLength = 7680;
         f.rtTimeStamp = 400000;
         f.nAudioLevel = 255;
         // The frame is a local passed by value. It may go away when the lambda returns, because
         // the fake keeps the call as text.
         return ex::Render1RenderOneAudioFrame(a, f);
       },
       1, {"Render1RenderOneAudioFrame(frame{0,7680,400000,0,0,0,0,0,0,0,0,0,0,0,0,0,255,0})"}, 1},
  };
  return cases;
}

// Each case is named by its index and description, so a failure names the case.
std::string CaseName(const ::testing::TestParamInfo<CallCase>& info) {
  // googletest needs unique names made of letters, digits and underscores. The index keeps two
  // descriptions apart even if they become equal once cleaned; the first case is named
  // 0_seek_unpacks_start_then_stop.
  std::string name = std::to_string(info.index) + "_";
  // isalnum is undefined for negative values other than EOF, and a plain char can be negative,
  // hence the cast.
  for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

// CaseName becomes the last part of the test's name, after Table/ExportCalls and the test itself,
// so a single row can be picked with a filter on its description.
INSTANTIATE_TEST_SUITE_P(Table, ExportCalls, ::testing::ValuesIn(Cases()), CaseName);

// The handler fills both time codes in the failing round too. The zeros expected there must
// therefore be written by the body, which may not pass on what a failed operation left behind.
TEST(ExportValues, PeekPacksBothTimeCodesOrWritesZeros) {
  for (int ok : {1, 0}) {
    FakeDispatch api;
    // The signature given to On is the dispatch operation's, which works on MediaTimeCode records;
    // the export's own parameters are packed 32-bit values.
    api.On<int(MediaTimeCode*, MediaTimeCode*)>("MediaPeek", [ok](MediaTimeCode* a, MediaTimeCode* b) {
      *a = MediaTimeCode{1, 2, 3, 4};
      *b = MediaTimeCode{0, 0, 10, 5};
      return ok;
    });
    uint32_t start = kPoison, stop = kPoison;
    EXPECT_EQ(ex::MediaPeek(api, &start, &stop), ok);
    // These are the numbers of the first seek row, so packing here and unpacking there are shown
    // to be inverse: 1,2,3,4 gives 0x01020304, which is 16909060, and 0,0,10,5 gives 0x0A05, which
    // is 2565.
    EXPECT_EQ(start, ok ? 16909060u : 0u);
    EXPECT_EQ(stop, ok ? 2565u : 0u);
  }
}

// Each field is cut to its low byte before it is shifted into place. Without that, the extra 1 in
// 0x102 would spill into the byte of the field before it.
TEST(ExportValues, NextPeekMasksEachField) {
  FakeDispatch api;
  api.On<int(MediaTimeCode*, MediaTimeCode*)>("MediaNextPeek", [](MediaTimeCode* a, MediaTimeCode* b) {
    *a = MediaTimeCode{0x101, 0x102, 0x103, 0x104};
    *b = MediaTimeCode{-1, 0, 0, 0};
    return 1;
  });
  uint32_t start = kPoison, stop = kPoison;
  EXPECT_EQ(ex::MediaNextPeek(api, &start, &stop), 1);
  EXPECT_EQ(start, 0x01020304u);
  // The low byte of -1 is 0xFF. It lands in the top byte, and the three zero fields leave the rest
  // clear.
  EXPECT_EQ(stop, 0xFF000000u);
}

// As with the peeks, the handler stores a time code even when it reports failure, so the 0
// expected then shows that the body clears the position itself.
TEST(ExportValues, TimeCodeOfThePosition) {
  for (int ok : {1, 0}) {
    FakeDispatch api;
    api.On<int(MediaTimeCode*)>("MediaGetTimeCode", [ok](MediaTimeCode* t) {
      *t = MediaTimeCode{0, 1, 30, 12};
      return ok;
    });
    uint32_t position = kPoison;
    EXPECT_EQ(ex::MediaGetTimeCode(api, &position), ok);
    // The fields 0, 1, 30 and 12 are the bytes 00, 01, 1E and 0C from the top down.
    EXPECT_EQ(position, ok ? 0x00011E0Cu : 0u);
  }
}

// The record a handler hands back as the operation's answer. Only the frame duration varies,
// because the frame rate is derived from it and a zero needs a case of its own.
MediaFileRecord Record(LONGLONG duration) {
  MediaFileRecord r{};
  r.nHours = 1;
  r.nMinutes = 0;
  r.nSeconds = 0;
  r.nFrames = 0;
  r.nMediaKind = 3;
  r.rtAvgTimePerFrame = duration;
  r.nWidth = 352;
  r.nHeight = 288;
  r.nAudioKind = 2;
  r.nAudioCount = 44100;
  r.nSubpictureCount = 2;
  // This field tells the information functions apart: GetAnalyzedMediaFileInformation copies it to
  // nValue9, while the current-file and next-file functions leave nValue9 alone.
  r.nDemultiplexerNumber = 16;
  return r;
}

// A bytewise fill reaches every field whatever its type, so each 32-bit integer field reads as
// kPoison until a body writes it.
MediaFileInformation PoisonedInformation() {
  MediaFileInformation info;
  std::memset(&info, 0xA5, sizeof info);
  return info;
}

// Both functions must convert a record in the same way, so they run through the same checks: a
// normal duration, a zero duration, then a failing operation.
TEST(ExportValues, FileInformationOfTheCurrentAndNextFile) {
  using Body = int (*)(FakeDispatch&, MediaFileInformation*);
  // The bodies are templates, so they are instantiated for the fake before their address can be
  // taken. The string doubles as the name of the operation the handler is installed for.
  const std::pair<const char*, Body> functions[] = {
      {"MediaGetFileInformation", &ex::MediaGetFileInformation<FakeDispatch>},
      {"MediaNextGetFileInformation", &ex::MediaNextGetFileInformation<FakeDispatch>}};
  for (const auto& [name, body] : functions) {
    // 400000 is an ordinary frame duration; 0 would be a division by zero if the rate were
    // computed blindly.
    for (LONGLONG duration : {400000LL, 0LL}) {
      FakeDispatch api;
      api.On<int(MediaFileRecord*)>(name, [duration](MediaFileRecord* r) {
        *r = Record(duration);
        return 1;
      });
      MediaFileInformation info = PoisonedInformation();
      EXPECT_EQ(body(api, &info), 1) << name;
      // One hour with no minutes, seconds or frames puts a 1 in the top byte only.
      EXPECT_EQ(info.dwLength, 0x01000000u);
      EXPECT_EQ(info.nWidth, 352);
      EXPECT_EQ(info.nHeight, 288);
      // Durations count units of 100 ns, so 10,000,000 / 400,000 gives 25 frames per second. A
      // zero duration is reported as rate 0. These values are exact as floats, so comparing for
      // equality is sound.
      EXPECT_EQ(info.fFrameRate, duration ? 25.0f : 0.0f);
      EXPECT_EQ(info.fFrameDuration, static_cast<float>(duration));
      EXPECT_EQ(info.nAudioType, 2);
      EXPECT_EQ(info.nFileType, 3);
      EXPECT_EQ(info.nValue7, 44100);
      EXPECT_EQ(info.nValue8, 2);
      // The record held 16 for this field, so a body that copied it would be noticed. The cast is
      // needed because the field is signed and the poison's top bit is set.
      EXPECT_EQ(info.nValue9, static_cast<int32_t>(kPoison)) << "field 9 is not written";
    }
    FakeDispatch failing;
    // With no handler the operation only returns 0 and fills in nothing. The body still has to
    // clear the caller's fields, all but the ninth.
    failing.defaultResult = 0;
    MediaFileInformation info = PoisonedInformation();
    EXPECT_EQ(body(failing, &info), 0);
    EXPECT_EQ(info.dwLength, 0u);
    EXPECT_EQ(info.fFrameRate, 0.0f);
    EXPECT_EQ(info.fFrameDuration, 0.0f);
    EXPECT_EQ(info.nValue8, 0);
    EXPECT_EQ(info.nValue9, static_cast<int32_t>(kPoison));
  }
}

// The three blocks are the three outcomes: success, an operation that fails, and an option refused
// before any call. The error output differs in each: 0, 1 and untouched.
TEST(ExportValues, AnalyzedFileInformation) {
  {
    FakeDispatch api;
    // The arguments are checked inside the handler, where the name has already become a CString;
    // the option must arrive unchanged.
    api.On<int(CString, DWORD, MediaFileRecord*)>("GetAnalyzedMediaFileInformation",
                                                  [](CString name, DWORD option, MediaFileRecord* r) {
                                                    EXPECT_EQ(std::wstring(name.GetString()), L"clip.mpg");
                                                    EXPECT_EQ(option, 100u);
                                                    *r = Record(400000);
                                                    return 1;
                                                  });
    MediaFileInformation info = PoisonedInformation();
    uint32_t error = kPoison;
    EXPECT_EQ(ex::GetAnalyzedMediaFileInformation(api, g_name, 100, &error, &info), 1);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(info.fFrameRate, 25.0f);
    // Here the ninth field does receive the record's 16, unlike in the current-file and next-file
    // functions.
    EXPECT_EQ(info.nValue9, 16);
  }
  {
    FakeDispatch api;
    api.defaultResult = 0;
    MediaFileInformation info = PoisonedInformation();
    uint32_t error = kPoison;
    EXPECT_EQ(ex::GetAnalyzedMediaFileInformation(api, g_name, 0, &error, &info), 0);
    // A failed operation is reported twice, by the returned 0 and by error 1, and the information
    // fields are cleared.
    EXPECT_EQ(error, 1u);
    EXPECT_EQ(info.nWidth, 0);
    EXPECT_EQ(info.nValue8, 0);
    EXPECT_EQ(info.nValue9, static_cast<int32_t>(kPoison)) << "field 9 is left as it was";
  }
  {
    FakeDispatch api;
    MediaFileInformation info = PoisonedInformation();
    uint32_t error = kPoison;
    EXPECT_EQ(ex::GetAnalyzedMediaFileInformation(api, g_name, 101, &error, &info), 0);
    // A refusal differs from a failure: neither the error nor the record is written, and the empty
    // call list shows that the option is checked before dispatching.
    EXPECT_EQ(error, kPoison);
    EXPECT_EQ(info.nWidth, static_cast<int32_t>(kPoison));
    EXPECT_TRUE(api.calls.empty());
  }
}

// One read of a value through an output pointer. The dispatch fields say what the handler stores
// and returns, and the last two what the caller must see.
struct ReadBackCase {
  const char* op;
  std::function<int(FakeDispatch&, uint32_t*)> run;
  DWORD dispatchValue;
  int dispatchResult;
  // Kept apart from dispatchResult because a body can fail after a successful operation: audio
  // code 2 has no public source, so GetAudioSource returns 0 although the operation returned 1.
  int result;
  uint32_t written;  // kPoison: nothing written
};

TEST(ExportValues, SourcesAndVersionsReadBack) {
  // Codes are translated back to public values: sync 16 reads as 32 and 36 as 5, and audio codes 0
  // and 1 read as 1 and 2. Unknown codes mostly fall back, sync 77 to 128, video 17 to 0 and audio
  // 19 to 1. Version numbers pass through unchanged.
  const ReadBackCase cases[] = {
      {"GetSyncSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetSyncSource(a, p); }, 16, 1, 1, 32},
      {"GetSyncSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetSyncSource(a, p); }, 36, 1, 1, 5},
      {"GetSyncSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetSyncSource(a, p); }, 77, 1, 1, 128},
      {"GetSyncSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetSyncSource(a, p); }, 16, 0, 0, kPoison},
      {"GetVideoSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetVideoSource(a, p); }, 36, 1, 1, 5},
      {"GetVideoSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetVideoSource(a, p); }, 2, 1, 1, 2},
      {"GetVideoSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetVideoSource(a, p); }, 17, 1, 1, 0},
      {"GetVideoSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetVideoSource(a, p); }, 36, 0, 0, kPoison},
      {"GetAudioSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetAudioSource(a, p); }, 0, 1, 1, 1},
      {"GetAudioSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetAudioSource(a, p); }, 1, 1, 1, 2},
      {"GetAudioSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetAudioSource(a, p); }, 19, 1, 1, 1},
      {"GetAudioSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetAudioSource(a, p); }, 2, 1, 0, kPoison},
      {"GetAudioSource", [](FakeDispatch& a, uint32_t* p) { return ex::GetAudioSource(a, p); }, 0, 0, 0, kPoison},
      {"GetBoardVersion", [](FakeDispatch& a, uint32_t* p) { return ex::GetBoardVersion(a, p); }, 0x10002, 1, 1,
       0x10002},
      {"GetBoardVersion", [](FakeDispatch& a, uint32_t* p) { return ex::GetBoardVersion(a, p); }, 3, 0, 0, kPoison},
      {"GetFPGAVersion", [](FakeDispatch& a, uint32_t* p) { return ex::GetFPGAVersion(a, p); }, 0x207, 1, 1, 0x207},
      {"GetFPGAVersion", [](FakeDispatch& a, uint32_t* p) { return ex::GetFPGAVersion(a, p); }, 3, 0, 0, kPoison},
      {"GetDriverVersion", [](FakeDispatch& a, uint32_t* p) { return ex::GetDriverVersion(a, p); }, 0x500, 1, 1,
       0x500},
      {"GetDriverVersion", [](FakeDispatch& a, uint32_t* p) { return ex::GetDriverVersion(a, p); }, 3, 0, 0,
       kPoison},
  };
  for (const ReadBackCase& c : cases) {
    FakeDispatch api;
    const DWORD value = c.dispatchValue;
    const int result = c.dispatchResult;
    // The operation's name picks the handler's signature. Sync source and version reads take only
    // the output pointer, while video and audio source reads take an index first, so a row for an
    // operation of another shape needs its own branch.
    if (std::string(c.op) == "GetSyncSource" || std::string(c.op).find("Version") != std::string::npos) {
      api.On<int(DWORD*)>(c.op, [=](DWORD* out) {
        *out = value;
        return result;
      });
    } else {
      api.On<int(int, DWORD*)>(c.op, [=](int index, DWORD* out) {
        // The caller passes no index, so the body has to supply 0.
        EXPECT_EQ(index, 0);
        *out = value;
        return result;
      });
    }
    uint32_t out = kPoison;
    EXPECT_EQ(c.run(api, &out), c.result) << c.op << " " << value;
    // The handler stores its value even when it returns 0, so a remaining kPoison proves that the
    // body does not let a failed read reach the caller.
    EXPECT_EQ(out, c.written) << c.op << " " << value;
    EXPECT_EQ(api.calls.size(), 1u);
  }
}

TEST(ExportValues, OverlayModeIsWrittenBackToTheCaller) {
  FakeDispatch api;
  api.On<int(DWORD*)>("CgGetOverlayMode", [](DWORD* out) {
    *out = 4;
    return 1;
  });
  // The start value differs from the handler's 4, so the last check cannot pass on the value the
  // caller put in.
  uint32_t mode = 3;
  EXPECT_EQ(ex::CgGetOverlayMode(api, &mode), 1);
  EXPECT_EQ(api.calls.size(), 1u);
  EXPECT_EQ(mode, 4u);
}

// The handler changes the caller's buffer and then reads its own argument. If the body passed a
// view of that buffer, the text would begin with X.
TEST(ExportValues, StringsAreCopiesOfTheCallersBuffer) {
  FakeDispatch api;
  // An array and not a pointer to the literal, because the handler writes into it.
  wchar_t name[] = L"next.avi";
  api.On<int(CString)>("MediaNextOpen", [&name](CString s) {
    name[0] = L'X';  // the caller's buffer changes while the call runs
    EXPECT_EQ(std::wstring(s.GetString()), L"next.avi");
    return 1;
  });
  EXPECT_EQ(ex::MediaNextOpen(api, name), 1);
}

// Every body that follows the card frame calls at most its own dispatch
// operation, whatever the (possibly refused) arguments.
template <class T>
T Sample() {
  // A static buffer outlives this call and is zeroed, so it starts out as an empty string for name
  // parameters. Parameters of the same pointer type share it, and it must be large enough for
  // whatever a body reads or writes through it.
  if constexpr (std::is_pointer_v<T>) {
    static unsigned char buffer[64] = {};
    return reinterpret_cast<T>(buffer);
  } else if constexpr (std::is_same_v<T, MediaFrame>) {
    // A frame is a record and cannot be made from the number 1 as the last branch does.
    return MediaFrame{};
  } else {
    // The value need not be valid for every parameter, since a refusal that makes no call also
    // satisfies the test.
    return T(1);
  }
}

template <class... A>
std::vector<std::string> CallsOf(int (*body)(FakeDispatch&, A...)) {
  // The parameter types are deduced from the body's signature, so each argument is sampled for its
  // own type. The result is dropped, as only the calls matter here.
  FakeDispatch api;
  body(api, Sample<A>()...);
  return api.calls;
}

// The macro list runs every framed body once and stores its calls under its name; the export table
// then says which operation each was allowed to reach.
TEST(ExportTable, EveryBodyCallsOnlyItsOwnOperation) {
  std::map<std::string, std::vector<std::string>> seen;
// The name serves twice, as text for the map key and as the template whose instantiation is run.
#define QM_PROBE(name) seen[#name] = CallsOf(&ex::name<FakeDispatch>);
  QM_FOR_EACH_FRAMED_EXPORT(QM_PROBE)
#undef QM_PROBE
  size_t framed = 0;
  for (const qm::api::ExportInfo& e : qm::api::kExports) {
    if (!e.cardFrame) continue;
    ++framed;
    // at() throws for a name the macro list did not supply, so a framed table entry that was never
    // run fails the test.
    const auto& calls = seen.at(e.name);
    EXPECT_LE(calls.size(), 1u) << e.name;
    // The text before the parenthesis is the operation: "SetSyncSource(128)" gives SetSyncSource.
    for (const std::string& c : calls) EXPECT_EQ(c.substr(0, c.find('(')), e.dispatchOp) << e.name;
  }
  // The count keeps the loop from passing on an empty or shortened table, and it has to be changed
  // whenever a framed export is added or removed.
  EXPECT_EQ(framed, 190u);
}

}  // namespace
