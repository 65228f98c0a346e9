// The graph wrapper over a stand-in manager (calls, time formats, snapshots)
// and over the real one (COM initialisation, running object table).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/com/Com.h"
#include "platform/dshow/Testing.h"
#include "sdk/media/DXGraph.h"
#include "tests/sdk/media/dxgraph/FakeManager.h"

namespace {

using dxgraph_test::FakeManager;
using dxgraph_test::FormatName;

// The seek checks compare whole flag words, so a plain absolute seek does not match one that also
// carries the key-frame bit.
constexpr DWORD kAbs = AM_SEEKING_AbsolutePositioning;
constexpr DWORD kNone = AM_SEEKING_NoPositioning;
constexpr DWORD kRel = AM_SEEKING_RelativePositioning;
constexpr DWORD kKeyFrame = AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame;

// A wrapper attached to a stand-in manager; the manager's count is back at 1
// when the wrapper is gone.
class WrapperTest : public ::testing::Test {
 protected:
  // The ASSERT leaves only this helper, not the test that called it. A test that needs another
  // outcome from attaching calls AttachGraph itself.
  void Attach() { ASSERT_EQ(graph->AttachGraph(fake.Builder()), 1); }
  void TearDown() override {
    graph.reset();
    EXPECT_EQ(fake.Refs(), 1) << "the wrapper kept references to the manager";
    EXPECT_EQ(qmcom::LiveObjectCount(), 0);
  }
  // Declared before the wrapper so that it is destroyed after it: members go in reverse order, and
  // the wrapper calls into the manager while it releases.
  FakeManager fake;
  std::unique_ptr<CDXGraph> graph = std::make_unique<CDXGraph>();
};

// Each case sets the state the manager will report, runs one operation and counts the matching
// manager call. The operation returns 1 whether the call was made or skipped as unnecessary.
TEST_F(WrapperTest, ControlCallsTheManagerOnlyWhenTheStateDiffers) {
  struct Case {
    const char* name;
    OAFilterState initial;
    // What the manager's GetState returns, separately from the state it writes. This lets a case
    // combine a valid state with a failing result.
    HRESULT stateResult;
    std::function<int(CDXGraph&)> op;
    const char* call;
    int expectedCalls;
  };
  const Case cases[] = {
      {"run when running", State_Running, S_OK, [](CDXGraph& g) { return g.Run(); }, "Run", 0},
      {"run when paused", State_Paused, S_OK, [](CDXGraph& g) { return g.Run(); }, "Run", 1},
      {"stop when stopped", State_Stopped, S_OK, [](CDXGraph& g) { return g.Stop(); }, "Stop", 0},
      {"stop when running", State_Running, S_OK, [](CDXGraph& g) { return g.Stop(); }, "Stop", 1},
      {"pause when paused", State_Paused, S_OK, [](CDXGraph& g) { return g.Pause(); }, "Pause", 0},
      {"pause when stopped", State_Stopped, S_OK, [](CDXGraph& g) { return g.Pause(); }, "Pause", 1},
      // An intermediate state counts as reached.
      {"run while still becoming running", State_Running, VFW_S_STATE_INTERMEDIATE,
       [](CDXGraph& g) { return g.Run(); }, "Run", 0},
      // A state that cannot be read: the call is made.
      {"run with an unreadable state", State_Running, E_FAIL, [](CDXGraph& g) { return g.Run(); }, "Run", 1},
  };
  Attach();
  for (const Case& c : cases) {
    fake.calls.clear();
    fake.state = c.initial;
    fake.stateResult = c.stateResult;
    EXPECT_EQ(c.op(*graph), 1) << c.name;
    EXPECT_EQ(fake.Count(c.call), c.expectedCalls) << c.name;
    EXPECT_EQ(fake.Count("GetState 10"), 1) << c.name << ": the state is read once with a 10-ms time-out";
  }
  // The state must differ from running here. If it were already running, Run would return 1
  // without reaching the failing call.
  fake.failing = {"Run"};
  fake.state = State_Stopped;
  fake.stateResult = S_OK;
  EXPECT_EQ(graph->Run(), 0) << "a failing Run is reported";
}

TEST_F(WrapperTest, GetStateRenumbersTheStates) {
  Attach();
  const struct {
    OAFilterState state;
    HRESULT result;
    int expected;
    int ok;
  } cases[] = {
      {State_Paused, S_OK, CDXGraph::kStatePaused, 1},
      {State_Running, S_OK, CDXGraph::kStateRunning, 1},
      {State_Stopped, S_OK, CDXGraph::kStateStopped, 1},
      {State_Paused, VFW_S_STATE_INTERMEDIATE, CDXGraph::kStatePaused, 1},
      {State_Running, E_FAIL, 0, 0},
  };
  for (const auto& c : cases) {
    fake.state = c.state;
    fake.stateResult = c.result;
    // Starts at -1 so that the 0 expected in the failing case proves the wrapper wrote to it.
    int state = -1;
    EXPECT_EQ(graph->GetState(&state), c.ok);
    EXPECT_EQ(state, c.expected);
  }
}

// The outputs start at 7 and 9, so finding 0 afterwards shows that they were written although the
// operation failed.
TEST(WrapperWithoutGraph, EveryOperationFailsAndWritesZero) {
  CDXGraph graph;
  int state = 7;
  EXPECT_EQ(graph.GetState(&state), 0);
  EXPECT_EQ(state, 0);
  LONGLONG fields = 9;
  EXPECT_EQ(graph.FramesToFields(&fields, 3), 0);
  EXPECT_EQ(fields, 0);
  LONGLONG a = 1, b = 1;
  EXPECT_EQ(graph.Run(), 0);
  EXPECT_EQ(graph.Stop(), 0);
  EXPECT_EQ(graph.Pause(), 0);
  EXPECT_EQ(graph.SeekToTime(0), 0);
  EXPECT_EQ(graph.SetStartStopPositions(&a, &b), 0);
  EXPECT_EQ(graph.GetAudioVolume(), 0);
  EXPECT_EQ(graph.SnapshotBitmap(L"/nonexistent/x.bmp"), 0);
  EXPECT_EQ(graph.RenderFile(L"x.wav"), 0);
  EXPECT_EQ(graph.QueryInterfaces(), 0);
  // Attaching null is the exception: with nothing to query it succeeds, and GetGraph still gives
  // null.
  EXPECT_EQ(graph.AttachGraph(nullptr), 1);
  EXPECT_EQ(graph.GetGraph(), nullptr);
}

// Each format-switching operation: what it sets, in which format, and that the
// format found before comes back on success and the wanted one stays after a
// failure.
struct FormatCase {
  const char* name;
  GUID wanted;
  // Names a manager call other than SetTimeFormat, so the switch itself succeeds and the operation
  // fails only afterwards.
  const char* failingCall;  // makes the operation fail after the switch
  std::function<int(CDXGraph&, FakeManager&)> op;
  // Left empty for operations that only read. Those check their values inside op.
  std::function<void(const FakeManager&)> check;
};

void ExpectOneSeek(const FakeManager& fake, LONGLONG current, DWORD currentFlags, DWORD stopFlags,
                   LONGLONG stop = -2) {
  // Ends the helper before the first entry is used, since indexing an empty list would be
  // undefined.
  ASSERT_EQ(fake.setPositions.size(), 1u);
  const auto& p = fake.setPositions[0];
  EXPECT_EQ(p.current, current);
  EXPECT_EQ(p.currentFlags, currentFlags);
  EXPECT_EQ(p.stopFlags, stopFlags);
  if (stop != -2) {
    EXPECT_EQ(p.stop, stop);
  }
}

// Each operation runs three times: once succeeding, once failing after the format switch, and once
// with its format unsupported. FIELD is the starting format because no operation here asks for it,
// so a restored format cannot be confused with the wanted one.
TEST_F(WrapperTest, FormatSwitchingOperationsRestoreTheFormatOnlyOnSuccess) {
  const FormatCase cases[] = {
      {"StepOneFrame", TIME_FORMAT_FRAME, "SetPositions", [](CDXGraph& g, FakeManager&) { return g.StepOneFrame(); },
       [](const FakeManager& f) {
         // The position is preset to 10, so one frame forward is an absolute seek to 11.
         // StepFrames(5) gives 15 in the same way.
         ExpectOneSeek(f, 11, kAbs, kNone);
         // The format is the one in force when the seek arrived. It has to be taken from the log
         // because the operation has already switched back to FIELD by the time this runs.
         EXPECT_EQ(FormatName(f.setPositions[0].format), "FRAME");
       }},
      {"StepFrames", TIME_FORMAT_FRAME, "GetPositions", [](CDXGraph& g, FakeManager&) { return g.StepFrames(5); },
       [](const FakeManager& f) { ExpectOneSeek(f, 15, kAbs, kNone); }},
      {"SeekToByte", TIME_FORMAT_BYTE, "SetPositions", [](CDXGraph& g, FakeManager&) { return g.SeekToByte(4096); },
       [](const FakeManager& f) {
         ExpectOneSeek(f, 4096, kAbs, kNone);
         EXPECT_EQ(FormatName(f.setPositions[0].format), "BYTE");
       }},
      {"SeekToFrame", TIME_FORMAT_FRAME, "SetPositions", [](CDXGraph& g, FakeManager&) { return g.SeekToFrame(25); },
       [](const FakeManager& f) { ExpectOneSeek(f, 25, kAbs, kNone); }},
      {"SeekToTime", TIME_FORMAT_MEDIA_TIME, "SetPositions",
       [](CDXGraph& g, FakeManager&) { return g.SeekToTime(12345678); },
       [](const FakeManager& f) {
         ExpectOneSeek(f, 12345678, kAbs, kNone);
         EXPECT_EQ(FormatName(f.setPositions[0].format), "MEDIA_TIME");
       }},
      {"GetCurrentFrameNumber", TIME_FORMAT_FRAME, "GetCurrentPosition",
       [](CDXGraph& g, FakeManager&) {
         LONGLONG frame = 0;
         int r = g.GetCurrentFrameNumber(&frame);
         // The same op also runs in the two failing passes, so the value is compared only when the
         // call reports success.
         if (r) {
           EXPECT_EQ(frame, 10);
         }
         return r;
       },
       nullptr},
      {"GetPositionsInTime", TIME_FORMAT_MEDIA_TIME, "GetPositions",
       [](CDXGraph& g, FakeManager&) {
         LONGLONG c = 0, s = 0;
         int r = g.GetPositionsInTime(&c, &s);
         if (r) {
           EXPECT_EQ(c, 10);
           EXPECT_EQ(s, 90);
         }
         return r;
       },
       nullptr},
      {"SetStartStopPositions with a stop", TIME_FORMAT_MEDIA_TIME, "SetPositions",
       [](CDXGraph& g, FakeManager&) {
         LONGLONG start = 100, stop = 200;
         return g.SetStartStopPositions(&start, &stop);
       },
       [](const FakeManager& f) { ExpectOneSeek(f, 100, kAbs, kAbs, 200); }},
      {"SetStartStopPositions with stop 0 sets the start only", TIME_FORMAT_MEDIA_TIME, "SetPositions",
       [](CDXGraph& g, FakeManager&) {
         // A stop of 0 means "leave the stop alone": the seek then carries kNone for the stop,
         // where the case above with 200 carries kAbs.
         LONGLONG start = 100, stop = 0;
         return g.SetStartStopPositions(&start, &stop);
       },
       [](const FakeManager& f) { ExpectOneSeek(f, 100, kAbs, kNone); }},
      {"MovePositionRelative", TIME_FORMAT_MEDIA_TIME, "SetPositions",
       [](CDXGraph& g, FakeManager&) {
         // A negative offset moves backwards. It is passed on unchanged with the relative flag and
         // is not added to the current position first.
         LONGLONG offset = -400000;
         return g.MovePositionRelative(&offset);
       },
       [](const FakeManager& f) { ExpectOneSeek(f, -400000, kRel, kNone); }},
      {"GetDuration", TIME_FORMAT_MEDIA_TIME, "GetDuration",
       [](CDXGraph& g, FakeManager&) {
         LONGLONG d = 0;
         int r = g.GetDuration(&d);
         if (r) {
           EXPECT_EQ(d, 777);
         }
         return r;
       },
       nullptr},
      {"GetDurationInFrames", TIME_FORMAT_FRAME, "GetDuration",
       [](CDXGraph& g, FakeManager&) {
         LONGLONG d = 0;
         // Only the result and the format handling are of interest here; the value itself is
         // checked in the GetDuration case.
         return g.GetDurationInFrames(&d);
       },
       nullptr},
  };
  Attach();
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Success: the format found before (FIELD here) is back.
    fake.timeFormat = TIME_FORMAT_FIELD;
    // The presets are repeated for each case so that the expected numbers, such as 11 and 15, do
    // not depend on the cases before it.
    fake.current = 10;
    fake.stop = 90;
    fake.duration = 777;
    fake.failing.clear();
    fake.setPositions.clear();
    EXPECT_EQ(c.op(*graph, fake), 1);
    EXPECT_EQ(FormatName(fake.timeFormat), "FIELD");
    if (c.check) c.check(fake);

    // A failure after the switch: the wanted format stays.
    fake.timeFormat = TIME_FORMAT_FIELD;
    // Replaces the whole set, so this is the only call that fails and SetTimeFormat still works.
    fake.failing = {c.failingCall};
    EXPECT_EQ(c.op(*graph, fake), 0);
    EXPECT_EQ(FormatName(fake.timeFormat), FormatName(c.wanted));

    // The wanted format not supported: nothing is switched or done.
    fake.timeFormat = TIME_FORMAT_FIELD;
    fake.failing.clear();
    fake.setPositions.clear();
    auto formats = fake.formats;
    fake.formats = {TIME_FORMAT_FIELD};
    fake.calls.clear();
    EXPECT_EQ(c.op(*graph, fake), 0);
    EXPECT_EQ(FormatName(fake.timeFormat), "FIELD");
    // The support query must come before the switch: an unsupported format may be asked about but
    // not set.
    EXPECT_EQ(fake.Count("SetTimeFormat " + FormatName(c.wanted)), 0);
    EXPECT_TRUE(fake.setPositions.empty());
    fake.formats = formats;
  }
}

// These seeks work in 100-ns units, 10,000,000 to the second, and do not touch the time format. It
// is put on FRAME first so that a switch to media time would show.
TEST_F(WrapperTest, SecondsBasedSeeksUseKeyFrameFlagsAndKeepTheFormat) {
  Attach();
  fake.timeFormat = TIME_FORMAT_FRAME;
  // Attaching sets the media time format itself, so its calls are dropped before the switches are
  // counted.
  fake.calls.clear();
  EXPECT_EQ(graph->SeekToSecondsKeyFrame(1.25), 1);
  // 1.25 s times 10,000,000 is 12,500,000.
  ExpectOneSeek(fake, 12500000, kKeyFrame, kNone);
  // ExpectOneSeek wants exactly one entry, so the first seek is removed before the second is made.
  fake.setPositions.clear();
  EXPECT_EQ(graph->SetStartStopSeconds(0.5, 2.0000001), 1);
  // The stop of 2.0000001 s becomes 20,000,001, so a single 100-ns unit must survive the
  // conversion from double.
  ExpectOneSeek(fake, 5000000, kKeyFrame, kKeyFrame, 20000001);
  EXPECT_EQ(fake.Count("SetTimeFormat FRAME") + fake.Count("SetTimeFormat MEDIA_TIME"), 0);

  // The reverse direction: 25,000,000 units are 2.5 s and 50,000,000 are 5 s.
  fake.current = 25000000;
  fake.stop = 50000000;
  double seconds = 0;
  EXPECT_EQ(graph->GetCurrentPositionSeconds(&seconds), 1);
  EXPECT_DOUBLE_EQ(seconds, 2.5);
  EXPECT_EQ(graph->GetStopPositionSeconds(&seconds), 1);
  EXPECT_DOUBLE_EQ(seconds, 5.0);

  LONGLONG fields = 0;
  EXPECT_EQ(graph->FramesToFields(&fields, 21), 1);
  EXPECT_EQ(fields, 42);
  // The variable still holds 42 from the call before, so the 0 below shows that a failed
  // conversion overwrites it.
  fake.failing = {"ConvertTimeFormat"};
  EXPECT_EQ(graph->FramesToFields(&fields, 21), 0);
  EXPECT_EQ(fields, 0);
}

// With one interface refused, attaching reports 0 but keeps what it did get: events and Run still
// work, and only the operation that needs the basic video interface fails.
TEST_F(WrapperTest, QueryFailuresAreReportedButTheOtherInterfacesStay) {
  fake.refuse = {"IBasicVideo"};
  EXPECT_EQ(graph->AttachGraph(fake.Builder()), 0);
  EXPECT_NE(graph->GetEventInterface(), nullptr);
  fake.state = State_Stopped;
  EXPECT_EQ(graph->Run(), 1);
  double t = 0;
  EXPECT_EQ(graph->GetAverageTimePerFrame(&t), 0) << "the missing interface gives 0";
  EXPECT_EQ(FormatName(fake.timeFormat), "MEDIA_TIME") << "the seeking interface is set to media time";
}

// Detaching drops the queried interfaces but not the manager pointer, so GetGraph still answers
// while Run fails for lack of its interface.
TEST_F(WrapperTest, AttachingANullGraphReleasesTheInterfaces) {
  Attach();
  LONG attached = fake.Refs();
  EXPECT_GT(attached, 2);
  EXPECT_EQ(graph->AttachGraph(nullptr), 1);
  EXPECT_EQ(graph->GetEventInterface(), nullptr);
  EXPECT_EQ(graph->Run(), 0);
  // Only the manager reference itself is left.
  EXPECT_EQ(fake.Refs(), 2);
  EXPECT_EQ(graph->GetGraph(), fake.Builder());
}

// The log is compared as a sequence, so the order counts: the window is hidden first, then loses
// its message drain and last its owner.
TEST_F(WrapperTest, ReleasingHidesAndDetachesTheVideoWindow) {
  Attach();
  fake.calls.clear();
  graph->ReleaseInterfaces();
  std::vector<std::string> window;
  // Keeps the calls whose name begins with "put_". Other calls made during the release are
  // ignored, but any further property write would break the comparison.
  for (const std::string& c : fake.calls)
    if (c.rfind("put_", 0) == 0) window.push_back(c);
  EXPECT_EQ(window, (std::vector<std::string>{"put_Visible 0", "put_MessageDrain 0", "put_Owner 0"}));
}

TEST_F(WrapperTest, WindowAudioAndEventOperations) {
  Attach();
  fake.calls.clear();
  EXPECT_EQ(graph->SetDisplayWindow(nullptr), 1);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"put_Visible 0", "put_Owner 0", "SetWindowPosition 0 0 0 0",
                                                  "put_WindowStyle 1174405120", "put_MessageDrain 0"}))
      << "a null window is not shown";

  // The window is hidden while it is moved, and then the value read at the start is put back. With
  // -1 preset, the last call must therefore be "put_Visible -1".
  fake.visible = -1;
  fake.calls.clear();
  EXPECT_EQ(graph->ResizeVideoWindow(10, 20, 300, 200), 1);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"get_Visible", "put_Visible 0", "put_Left 10", "put_Top 20",
                                                  "put_Width 300", "put_Height 200", "put_Visible -1"}));

  // Any non-zero argument is turned into the Automation true value -1, so 3 arrives as -1. Reading
  // it back gives plain 1.
  EXPECT_EQ(graph->SetFullScreen(3), 1);
  EXPECT_EQ(fake.fullScreen, -1);
  EXPECT_EQ(graph->IsFullScreen(), 1);
  EXPECT_EQ(graph->SetFullScreen(0), 1);
  EXPECT_EQ(graph->IsFullScreen(), 0);

  EXPECT_EQ(graph->SetAudioVolume(-2500), 1);
  EXPECT_EQ(graph->SetAudioBalance(300), 1);
  EXPECT_EQ(graph->GetAudioVolume(), -2500);
  EXPECT_EQ(graph->GetAudioBalance(), 300);
  fake.failing = {"get_Volume"};
  EXPECT_EQ(graph->GetAudioVolume(), 0);
  fake.failing.clear();

  EXPECT_EQ(graph->SetPlaybackRate(2.0), 1);
  double rate = 0;
  EXPECT_EQ(graph->GetPlaybackRate(&rate), 1);
  EXPECT_EQ(rate, 2.0);

  EXPECT_EQ(graph->SetNotifyWindow(reinterpret_cast<HWND>(0x1234)), 1);
  EXPECT_EQ(fake.notifyWindow, 0x1234);
  EXPECT_EQ(fake.notifyMessage, 0x414);

  // Three queued events take four GetEvent calls: three that deliver and a last one that finds the
  // queue empty. Each delivered event has its parameters freed once.
  fake.events = {1, 3, 14};
  fake.calls.clear();
  EXPECT_EQ(graph->HandleEvents(0, 0), 1);
  EXPECT_TRUE(fake.events.empty());
  EXPECT_EQ(fake.Count("FreeEventParams"), 3);
  EXPECT_EQ(fake.Count("GetEvent 0"), 4) << "events are taken without waiting until none is left";
}

// A packed bitmap header followed by the pixels.
std::vector<uint8_t> Picture(int width, int height, uint16_t bitCount) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bitCount;
  uint32_t stride = ((static_cast<uint32_t>(width) * bitCount + 31) / 32) * 4;
  h.biSizeImage = stride * static_cast<uint32_t>(height);
  std::vector<uint8_t> picture(sizeof(h) + h.biSizeImage);
  std::memcpy(picture.data(), &h, sizeof(h));
  // Gives neighbouring bytes different values, so shifted or missing data shows up when the file
  // is compared.
  for (size_t i = sizeof(h); i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
  return picture;
}

// Copies the bytes because the offset need not be aligned for a 32-bit read. The result is in host
// order, so it matches the file only on a little-endian machine, and four bytes must exist at the
// offset.
uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The file is a 14-byte file header followed by the manager's picture unchanged. For 5 by 3 pixels
// at 24 bits that is 14 + 40 + 48 = 102 bytes.
TEST_F(WrapperTest, SnapshotWritesTheBitmapFileHeaderAndThePicture) {
  Attach();
  const struct {
    uint16_t bitCount;
    // The 14-byte file header, the 40-byte info header and, up to 8 bits, a table of 4 bytes for
    // each of the 2^bits colours. At 4 bits that is 14 + 40 + 64 = 118.
    uint32_t pixelOffset;
  } cases[] = {
      {24, 40 + 14},             // no colour table
      {32, 40 + 14},
      {16, 40 + 14},
      {8, 40 + 4 * 256 + 14},
      {4, 40 + 4 * 16 + 14},
      {1, 40 + 4 * 2 + 14},
  };
  // The process id keeps test processes running at the same time from writing to one file.
  std::string path = ::testing::TempDir() + "dxgraph_snapshot_" + std::to_string(getpid()) + ".bmp";
  std::wstring wpath(path.begin(), path.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitCount);
    fake.image = Picture(5, 3, c.bitCount);
    {
      // The inner block closes the stream, so the old content is on disk before the snapshot opens
      // the file. Without truncation the size check would find leftover bytes.
      std::ofstream stale(path, std::ios::binary);  // a longer file is truncated
      stale << std::string(fake.image.size() + 500, 'x');
    }
    ASSERT_EQ(graph->SnapshotBitmap(wpath.c_str()), 1);
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), fake.image.size() + 14);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(Le32(file, 2), fake.image.size() + 14);
    EXPECT_EQ(Le32(file, 6), 0u) << "reserved words";
    EXPECT_EQ(Le32(file, 10), c.pixelOffset);
    EXPECT_EQ(file.substr(14), std::string(fake.image.begin(), fake.image.end()));
  }
  // Removes the last good snapshot, so that a file found after the failing call could only come
  // from that call.
  std::remove(path.c_str());

  fake.image.clear();
  EXPECT_EQ(graph->SnapshotBitmap(wpath.c_str()), 0) << "no current image";
  EXPECT_FALSE(std::ifstream(path).good()) << "nothing is written without a picture";
}

// The picture takes 64 bytes: a 40-byte header and 2 rows of 12. One byte less than that must be
// refused, yet the needed size is still reported so the caller can allocate again.
TEST_F(WrapperTest, CurrentImageIsCopiedOnlyIntoABufferThatHoldsIt) {
  Attach();
  fake.image = Picture(4, 2, 24);
  const LONG size = static_cast<LONG>(fake.image.size());
  // Two spare elements make the buffer larger than the picture, and the fill pattern shows whether
  // anything was written.
  std::vector<LONG> buffer(static_cast<size_t>(size) / sizeof(LONG) + 2, 0x5A5A5A5A);
  LONG reported = 0;
  EXPECT_EQ(graph->GetCurrentImage(&reported, buffer.data(), size - 1), 0);
  EXPECT_EQ(reported, size);
  EXPECT_EQ(buffer[0], 0x5A5A5A5A) << "nothing is written into a buffer that is too small";
  EXPECT_EQ(graph->GetCurrentImage(&reported, buffer.data(), static_cast<LONG>(buffer.size() * sizeof(LONG))), 1);
  EXPECT_EQ(std::memcmp(buffer.data(), fake.image.data(), fake.image.size()), 0);
  // A null buffer fails even when the stated size of 100 would be enough.
  EXPECT_EQ(graph->GetCurrentImage(&reported, nullptr, 100), 0);
}

// The moniker is built here from the same text the wrapper registers, since the table finds
// entries by comparing monikers. It is kept past the release so that the same entry can be looked
// up again.
TEST_F(WrapperTest, AttachedManagerIsInTheRunningObjectTableUntilReleased) {
  Attach();
  wchar_t name[128];
  swprintf(name, 128, L"FilterGraph %08p pid %08x", static_cast<void*>(fake.Builder()),
           static_cast<unsigned>(getpid()));
  IRunningObjectTable* rot = nullptr;
  ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
  IMoniker* moniker = nullptr;
  ASSERT_EQ(CreateItemMoniker(L"!", name, &moniker), S_OK);
  IUnknown* object = nullptr;
  ASSERT_EQ(rot->GetObject(moniker, &object), S_OK);
  EXPECT_EQ(object, static_cast<IUnknown*>(fake.Builder()));
  // GetObject returned a counted reference. Left unreleased, it would spoil the reference count
  // checked in TearDown.
  object->Release();
  graph->ReleaseInterfaces();
  EXPECT_EQ(rot->IsRunning(moniker), S_FALSE) << "the entry is revoked with the interfaces";
  moniker->Release();
  rot->Release();
}

// ---------------------------------------------------------------- the real manager

class RealGraphTest : public ::testing::Test {
 protected:
  // The fixture holds no wrapper. Each test destroys its own before this runs, so anything still
  // counted has leaked.
  void TearDown() override {
    EXPECT_EQ(qmdshow::testing::GraphManagerCount(), 0);
    EXPECT_EQ(qmdshow::testing::ObjectCount(), 0);
    EXPECT_EQ(qmcom::LiveObjectCount(), 0);
  }
};

// Runs body on a fresh thread and gives the thread's COM count afterwards.
int OnFreshThread(const std::function<void()>& body) {
  int after = -1;
  std::thread([&] {
    body();
    after = qmcom::ThreadInitCount();
    while (qmcom::ThreadInitCount() > 0) CoUninitialize();
  }).join();
  return after;
}

// Create must undo exactly the initialisation it added: no more, or the thread would lose its
// owner's, and no less, or the count would stay raised.
TEST_F(RealGraphTest, CreateBalancesItsOwnComInitialisationOnly) {
  const struct {
    const char* name;
    std::function<void()> body;
    int countAfter;  // the thread's COM count once the graph is gone
  } cases[] = {
      {"an uninitialised thread: Create initialises, deleting balances it",
       [] {
         auto graph = std::make_unique<CDXGraph>();
         EXPECT_EQ(graph->Create(), 1);
         EXPECT_EQ(qmcom::ThreadInitCount(), 1);
         EXPECT_NE(graph->GetGraph(), nullptr);
         EXPECT_NE(graph->GetEventInterface(), nullptr);
       },
       0},
      {"a thread already in the single-threaded apartment keeps its own count",
       [] {
         ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
         auto graph = std::make_unique<CDXGraph>();
         EXPECT_EQ(graph->Create(), 1);
         // Initialising again in the same apartment model succeeds and still raises the count, so
         // it is 2 while the graph lives and 1 afterwards.
         EXPECT_EQ(qmcom::ThreadInitCount(), 2);
       },
       1},
      {"a thread in the multithreaded apartment: Create fails, creates nothing, and the thread keeps its count",
       [] {
         ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
         // The count is compared with its value before Create, which shows that the failed call
         // left no manager behind.
         LONG managers = qmdshow::testing::GraphManagerCount();
         auto graph = std::make_unique<CDXGraph>();
         EXPECT_EQ(graph->Create(), 0);
         EXPECT_EQ(graph->GetGraph(), nullptr);
         EXPECT_EQ(qmdshow::testing::GraphManagerCount(), managers);
       },
       1},
      {"a wrapper that never ran Create leaves the thread alone",
       [] {
         ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
         // Destroyed at the end of the body. An unmatched CoUninitialize in the destructor would
         // bring the thread's count from 1 to 0.
         CDXGraph idle;
       },
       1},
      {"a second Create fails, keeps the first graph and balances its initialisation at once",
       [] {
         auto graph = std::make_unique<CDXGraph>();
         ASSERT_EQ(graph->Create(), 1);
         IGraphBuilder* first = graph->GetGraph();
         EXPECT_EQ(graph->Create(), 0);
         EXPECT_EQ(graph->GetGraph(), first);
         // Still 1: the failed second call has already taken back its own initialisation, and the
         // first one stays until the wrapper is deleted.
         EXPECT_EQ(qmcom::ThreadInitCount(), 1);
         EXPECT_EQ(qmdshow::testing::GraphManagerCount(), 1);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OnFreshThread(c.body), c.countAfter);
  }
}

TEST_F(RealGraphTest, RunningObjectTableHoldsTheManagerWhileTheGraphLives) {
  auto graph = std::make_unique<CDXGraph>();
  ASSERT_EQ(graph->Create(), 1);
  wchar_t name[128];
  swprintf(name, 128, L"FilterGraph %08p pid %08x", static_cast<void*>(graph->GetGraph()),
           static_cast<unsigned>(getpid()));
  // The name carries the manager's address and the process id.
  std::wstring text(name);
  // Base 16 accepts the number with or without a 0x prefix, and parsing stops at the blank before
  // "pid".
  unsigned long long address = std::wcstoull(text.c_str() + std::wcslen(L"FilterGraph "), nullptr, 16);
  EXPECT_EQ(address, reinterpret_cast<uintptr_t>(graph->GetGraph()));
  wchar_t pid[16];
  swprintf(pid, 16, L" pid %08x", static_cast<unsigned>(getpid()));
  EXPECT_EQ(text.substr(text.size() - std::wcslen(pid)), pid);

  IRunningObjectTable* rot = nullptr;
  ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
  IMoniker* moniker = nullptr;
  ASSERT_EQ(CreateItemMoniker(L"!", name, &moniker), S_OK);
  EXPECT_EQ(rot->IsRunning(moniker), S_OK);
  IUnknown* object = nullptr;
  ASSERT_EQ(rot->GetObject(moniker, &object), S_OK);
  EXPECT_EQ(object, static_cast<IUnknown*>(graph->GetGraph()));
  object->Release();
  // Deleting the wrapper must also remove the table entry. The moniker outlives it so that the
  // lookup can be repeated.
  graph.reset();
  EXPECT_EQ(rot->IsRunning(moniker), S_FALSE);
  moniker->Release();
  rot->Release();
}

}  // namespace
