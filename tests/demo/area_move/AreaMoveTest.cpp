// The area-move work against the overlay double: the speed rule, the offset
// steps, the motion step read back from the double's overlay, Open File, the
// worker with a hand-over that blocks until the test lets it go, and the end
// sequence.
#include "demo/AreaMove.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/WaitFor.h"
#include "tests/demo/common/FakeTiming.h"
#include "tests/demo/common/OverlayDouble.h"

namespace cgdemo {
namespace {

using testing::FakeTiming;
using testing::OverlayDouble;
using testing::OverlayOp;

// A picture pixel that tells its line and column, opaque and never black.
uint32_t Pattern(int line, int column) {
  return 0xFF800000u | static_cast<uint32_t>(line) << 10 | static_cast<uint32_t>(column);
}

std::vector<uint32_t> PatternFrame() {
  std::vector<uint32_t> frame(kFramePixels);
  for (int r = 0; r < kFrameHeight; ++r)
    for (int c = 0; c < kFrameWidth; ++c) frame[static_cast<size_t>(r) * kFrameWidth + c] = Pattern(r, c);
  return frame;
}

// The output line `line` as read from the pattern at the given offsets.
bool LineShows(const std::vector<uint32_t>& overlay, int line, int columnOffset, int lineOffset) {
  const int frameLine = (lineOffset + line) % kFrameHeight;
  for (int c = 0; c < kFrameWidth; ++c)
    if (overlay[static_cast<size_t>(line) * kFrameWidth + c] != Pattern(frameLine, (columnOffset + c) % kFrameWidth))
      return false;
  return true;
}

// Writes a 24-bit uncompressed TGA, top row first, of the pattern's top-left
// width x height part.
std::string WriteTga(const std::string& folder, const std::string& name, int width, int height, int imageType = 2) {
  const std::string path = folder + "/" + name;
  // The TGA header is 18 bytes; the fields left at 0 mean no image id and no colour map.
  std::vector<unsigned char> bytes(18, 0);
  bytes[2] = static_cast<unsigned char>(imageType);
  // Sizes are 16 bits with the low byte first: a width of 720 (0x2D0) is stored as D0 02.
  bytes[12] = static_cast<unsigned char>(width & 0xFF);
  bytes[13] = static_cast<unsigned char>(width >> 8);
  bytes[14] = static_cast<unsigned char>(height & 0xFF);
  bytes[15] = static_cast<unsigned char>(height >> 8);
  bytes[16] = 24;
  // Bit 5 of the descriptor puts the origin at the top; without it a reader would take the first
  // row as the bottom one.
  bytes[17] = 0x20;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const uint32_t p = Pattern(r, c);
      // TGA stores blue, green, red. The alpha byte is dropped, so a loader has to restore 0xFF
      // for the pixels to equal the pattern again.
      bytes.push_back(static_cast<unsigned char>(p));
      bytes.push_back(static_cast<unsigned char>(p >> 8));
      bytes.push_back(static_cast<unsigned char>(p >> 16));
    }
  FILE* file = std::fopen(path.c_str(), "wb");
  // The path is returned even when the file cannot be created, so the failure shows up in the
  // caller's checks on opening it.
  if (!file) return path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

// ---- the speed rule ---------------------------------------------------------

struct SpeedCase {
  int32_t position;
  UINT code;
  int32_t expected;
};

TEST(AreaMoveSpeed, LineAndPageStepsAreClampedAndThumbMovesIgnored) {
  // A line step is 1 and a page step 4, and the result is held within 1 to 20: 18 plus a page is
  // 22 and becomes 20, 3 minus a page becomes 1. Codes that do not step still clamp the position
  // they are given, so 25 gives 20 and 0 gives 1.
  const SpeedCase cases[] = {
      {5, kScrollLineLeft, 4},        {5, kScrollLineRight, 6},       {1, kScrollLineLeft, 1},
      {20, kScrollLineRight, 20},     {10, kScrollPageLeft, 6},       {10, kScrollPageRight, 14},
      {3, kScrollPageLeft, 1},        {18, kScrollPageRight, 20},     {7, kScrollThumbTrack, 7},
      {7, kScrollThumbPosition, 7},   {7, 8 /* end scroll */, 7},     {25, kScrollThumbTrack, 20},
      {0, kScrollThumbTrack, 1},
  };
  for (const SpeedCase& c : cases)
    EXPECT_EQ(NextAreaMoveSpeed(c.position, c.code), c.expected) << "position " << c.position << " code " << c.code;
  EXPECT_EQ(AreaMoveSpeedText(7), "Speed Sel  7  ");
}

// ---- the motion step ----------------------------------------------------------

struct StepCase {
  const char* name;
  // The state before the step. The direction and the previous direction together decide whether
  // fields, one aligned frame or nothing is written.
  int32_t direction, previousDirection, speed, columnOffset, lineOffset;
  int evenColumn, evenLine;  // offsets of the even output lines (-1: not written)
  int oddColumn, oddLine;    // offsets of the odd output lines (-1: not written)
  int32_t previousAfter;
};

// A moving step advances the offset twice, once before the even lines and once before the odd
// ones, so a picture travels twice the speed per step. Down from 0 at speed 3 gives 576 - 3 = 573
// for the even lines and 570 for the odd ones; left from column 700 at speed 20 gives 720, which
// wraps to 0, and then 20. The first stop after a motion advances once and uses that offset for
// both fields.
const StepCase kStepCases[] = {
    {"up at speed 1 moves each field by one line", kMoveUp, kMoveStop, 1, 0, 0, 0, 1, 0, 2, kMoveUp},
    {"up wraps at the bottom", kMoveUp, kMoveUp, 1, 0, 575, 0, 0, 0, 1, kMoveUp},
    {"left at speed 20 takes the column from 700 to 20", kMoveLeft, kMoveLeft, 20, 700, 0, 0, 0, 20, 0, kMoveLeft},
    {"down from 0 at speed 3", kMoveDown, kMoveStop, 3, 0, 0, 0, 573, 0, 570, kMoveDown},
    {"right wraps at the left edge", kMoveRight, kMoveRight, 5, 3, 9, 718, 9, 713, 9, kMoveRight},
    {"up to left keeps the line offset", kMoveLeft, kMoveUp, 5, 0, 100, 5, 100, 10, 100, kMoveLeft},
    {"stop after right writes one aligned frame a step further", kMoveStop, kMoveRight, 2, 10, 7, 8, 7, 8, 7,
     kMoveStop},
    {"stop after stop writes nothing", kMoveStop, kMoveStop, 4, 10, 7, -1, -1, -1, -1, kMoveStop},
};

// A move that was never started, reading the pattern picture as its frame.
class AreaMoveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_picture = PatternFrame();
    // The move borrows the vector's memory here instead of allocating a buffer through Start, so a
    // test can compare or change the frame directly.
    m_move.m_pFrameBuffer = m_picture.data();
    m_move.m_nCardIndex = 3;
    m_move.m_pTiming = &m_timing;
  }
  // The vector owns this memory, so the borrowed pointer is taken back before the move is
  // destroyed.
  void TearDown() override { m_move.m_pFrameBuffer = nullptr; }

  // Members are destroyed in reverse order, so the overlay double, the timing and the picture
  // outlive the move that uses them.
  OverlayDouble m_double;
  FakeTiming m_timing;
  std::vector<uint32_t> m_picture;
  CAreaMove m_move;
};

class AreaMoveStep : public AreaMoveFixture, public ::testing::WithParamInterface<StepCase> {};

TEST_P(AreaMoveStep, WritesTheFieldsAtTheirOffsets) {
  const StepCase& c = GetParam();
  for (int height : {kFrameHeight, 480}) {
    SCOPED_TRACE(height);
    m_double.SetFrameHeight(height);
    m_double.ClearRecords();
    // Zero is not a pattern value, so a line that is still zero afterwards was not written.
    // Without this fill the first height's picture would pass for the second's.
    std::fill(m_double.OverlayBuffer(), m_double.OverlayBuffer() + kFramePixels, 0u);
    m_move.m_nDirection = c.direction;
    m_move.m_nPreviousDirection = c.previousDirection;
    m_move.m_nSpeed = c.speed;
    m_move.m_nColumnOffset = c.columnOffset;
    m_move.m_nLineOffset = c.lineOffset;

    m_move.MoveStep();

    EXPECT_EQ(m_move.m_nPreviousDirection, c.previousAfter);
    // The odd field is written last, so its offset is the one the move keeps. When nothing is
    // written, the starting offsets must remain.
    const int finalColumn = c.oddColumn >= 0 ? c.oddColumn : c.columnOffset;
    const int finalLine = c.oddLine >= 0 ? c.oddLine : c.lineOffset;
    EXPECT_EQ(m_move.m_nColumnOffset, finalColumn);
    EXPECT_EQ(m_move.m_nLineOffset, finalLine);

    // Every call is one whole line of the card, in field order; refused lines
    // are simply skipped.
    const auto calls = m_double.CallsOf(OverlayOp::CgSetRectangle);
    std::vector<uint32_t> expectedLines;
    if (c.evenLine >= 0 && c.direction != kMoveStop) {
      for (uint32_t i = 0; i < 576; i += 2) expectedLines.push_back(i);
      for (uint32_t i = 1; i < 576; i += 2) expectedLines.push_back(i);
    } else if (c.evenLine >= 0) {
      for (uint32_t i = 0; i < 576; ++i) expectedLines.push_back(i);
    }
    ASSERT_EQ(calls.size(), expectedLines.size());
    for (size_t k = 0; k < calls.size(); ++k) {
      EXPECT_EQ(calls[k].dwY, expectedLines[k]);
      EXPECT_EQ(calls[k].dwX, 0u);
      EXPECT_EQ(calls[k].dwWidth, 720u);
      EXPECT_EQ(calls[k].dwHeight, 1u);
      EXPECT_EQ(calls[k].dwCardIndex, 3u);
      EXPECT_EQ(calls[k].result, calls[k].dwY < static_cast<uint32_t>(height) ? 1 : 0);
    }
    EXPECT_EQ(m_double.HandOverCount(), 0) << "the step itself hands nothing over";

    const auto overlay = m_double.Overlay();
    for (int line = 0; line < kFrameHeight; ++line) {
      const bool even = line % 2 == 0;
      const int column = even ? c.evenColumn : c.oddColumn;
      const int offset = even ? c.evenLine : c.oddLine;
      // A line must be untouched for either of two reasons: the case writes nothing, or the line
      // lies beyond the card's height.
      if (column < 0 || line >= height) {
        const bool blank = std::all_of(overlay.begin() + line * kFrameWidth,
                                       overlay.begin() + (line + 1) * kFrameWidth, [](uint32_t p) { return p == 0; });
        EXPECT_TRUE(blank) << "line " << line << " was written";
      } else {
        EXPECT_TRUE(LineShows(overlay, line, column, offset)) << "line " << line;
      }
    }
    // The next case starts from the same offsets again.
    m_move.m_nPreviousDirection = c.previousDirection;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AreaMoveStep, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           // Test names may hold only letters, digits and underscores, so other
                           // characters are replaced: "up at speed 1" becomes up_at_speed_1.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(AreaMoveStepWithoutBuffer, DoesNothing) {
  OverlayDouble overlay;
  CAreaMove move;
  // With a direction set, a step that ignored the null buffer would change the line offset or
  // write lines, and the checks below would show either.
  move.m_nDirection = kMoveUp;
  move.MoveStep();
  EXPECT_TRUE(overlay.Calls().empty());
  EXPECT_EQ(move.m_nLineOffset, 0);
}

// ---- Open File ----------------------------------------------------------------

class AreaMoveOpenFile : public AreaMoveFixture {
 protected:
  void SetUp() override {
    AreaMoveFixture::SetUp();
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/qm_area_move_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
  }
  void TearDown() override {
    AreaMoveFixture::TearDown();
    std::system(("rm -rf '" + m_folder + "'").c_str());
  }
  std::string m_folder;
};

TEST_F(AreaMoveOpenFile, PlacesThePictureWritesItUnshiftedAndKeepsTheMotion) {
  // Motion and offsets are set to values other than their defaults, so the checks can tell that
  // opening a picture neither resets them nor applies them to what it writes.
  m_move.m_nDirection = kMoveUp;
  m_move.m_nPreviousDirection = kMoveUp;
  m_move.m_nColumnOffset = 11;
  m_move.m_nLineOffset = 22;
  const std::string path = WriteTga(m_folder, "small.tga", 360, 288);

  bool handedOver = false;
  EXPECT_EQ(m_move.OpenPicture(CString(path), &handedOver), 1);
  EXPECT_TRUE(handedOver);

  EXPECT_EQ(m_move.m_nColumnOffset, 11);
  EXPECT_EQ(m_move.m_nLineOffset, 22);
  EXPECT_EQ(m_move.m_nDirection.load(), kMoveUp);
  EXPECT_EQ(m_timing.CountOf(CAreaMove::kOpenFileSettleMs), 1);

  // The frame buffer holds the centred picture, and exactly that frame went
  // out line by line and then was handed over.
  for (int r = 0; r < kFrameHeight; ++r)
    for (int c = 0; c < kFrameWidth; ++c) {
      // The picture is centred: (576 - 288) / 2 = 144 lines above it and (720 - 360) / 2 = 180
      // columns to its left. The rest of the old pattern must have been cleared to 0.
      const bool inside = r >= 144 && r < 144 + 288 && c >= 180 && c < 180 + 360;
      const uint32_t expected = inside ? Pattern(r - 144, c - 180) : 0u;
      ASSERT_EQ(m_picture[static_cast<size_t>(r) * kFrameWidth + c], expected) << r << "," << c;
    }
  const auto calls = m_double.Calls();
  // 576 line calls and one hand-over; the hand-over has to be last, or the owner would get a
  // partly written frame.
  ASSERT_EQ(calls.size(), 577u);
  for (uint32_t i = 0; i < 576; ++i) EXPECT_EQ(calls[i].dwY, i);
  EXPECT_EQ(calls[576].op, OverlayOp::CgUpdateOneFrame);
  const auto handOvers = m_double.HandOvers();
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(handOvers[0].frame, m_picture);
}

TEST_F(AreaMoveOpenFile, RefusedFilesLeaveTheFrameAndTheOverlayAlone) {
  struct Refused {
    std::string path;
    int result;
  };
  // The two failures differ in their result: 0 for a file that cannot be opened, 255 for an image
  // type that is not supported.
  const Refused files[] = {
      {m_folder + "/missing.tga", 0},
      {WriteTga(m_folder, "colour-mapped.tga", 4, 4, 1), 255},
  };
  // A copy is needed because m_picture is itself the buffer OpenPicture would write to.
  const std::vector<uint32_t> before = m_picture;
  for (const Refused& f : files) {
    // Starts as true so that the false checked below must have been stored by the call, even on
    // the early refusals.
    bool handedOver = true;
    EXPECT_EQ(m_move.OpenPicture(CString(f.path), &handedOver), f.result) << f.path;
    EXPECT_FALSE(handedOver);
  }
  EXPECT_EQ(m_picture, before);
  EXPECT_TRUE(m_double.Calls().empty());
}

TEST_F(AreaMoveOpenFile, AHandOverTheOwnerNeverTakesIsGivenUpAfterTwoSeconds) {
  m_double.SetDefaultHandOverResult(0);
  bool handedOver = true;
  // The result is 1 although the owner never takes the frame: it reports the loading, and
  // handedOver alone reports the hand-over.
  EXPECT_EQ(m_move.OpenPicture(CString(WriteTga(m_folder, "full.tga", 720, 576)), &handedOver), 1);
  EXPECT_FALSE(handedOver);
  const int tries = m_double.CountOf(OverlayOp::CgUpdateOneFrame);
  // At least two tries prove that it is repeated. The upper bound is one try per retry interval
  // within the give-up time, with two to spare.
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, kHandOverGiveUpMs / kHandOverRetryMs + 2);
}

// ---- the worker -----------------------------------------------------------------

class AreaMoveWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Blocking hand-overs hold the worker at a known point, so a test can change the direction or
    // the records while no step is running.
    m_double.SetHandOverBlocks(true);
    m_move.m_pTiming = &m_timing;
  }
  void TearDown() override {
    // Unblocking has to come first: End joins the worker, which could otherwise wait in its
    // hand-over forever.
    m_double.SetHandOverBlocks(false);
    m_move.End();
  }
  // Starts the worker and loads the pattern picture while it waits in its
  // first hand-over.
  void StartWithPattern() {
    ASSERT_TRUE(m_move.Start(2, ""));
    ASSERT_TRUE(qmtest::WaitFor([&] { return m_double.BlockedHandOvers() == 1; }));
    // The worker waits in its hand-over without holding this lock, otherwise this call would never
    // return. Holding it keeps the buffer from being read while it is replaced.
    EnterCriticalSection(&m_move.m_Lock);
    const std::vector<uint32_t> frame = PatternFrame();
    EXPECT_TRUE(std::all_of(m_move.m_pFrameBuffer, m_move.m_pFrameBuffer + kFramePixels,
                            [](uint32_t p) { return p == 0; }))
        << "the buffer starts cleared";
    std::copy(frame.begin(), frame.end(), m_move.m_pFrameBuffer);
    LeaveCriticalSection(&m_move.m_Lock);
  }
  // Lets the waiting hand-over go and waits until the worker waits in the next.
  void NextHandOver() {
    // A hand-over is counted and its frame recorded when it begins, not when it is released. The
    // count therefore rises when the worker has taken its next step and arrives with the new
    // frame, and the second wait makes sure it is held there. A direction set before this call
    // thus acts in exactly one step by the time it returns.
    const int before = m_double.HandOverCount();
    m_double.ReleaseHandOvers(1);
    ASSERT_TRUE(qmtest::WaitFor([&] { return m_double.HandOverCount() == before + 1; }));
    ASSERT_TRUE(qmtest::WaitFor([&] { return m_double.BlockedHandOvers() == 1; }));
  }

  OverlayDouble m_double;
  FakeTiming m_timing;
  CAreaMove m_move;
};

TEST_F(AreaMoveWorker, AtSpeedOneUpEveryHandOverMovesThePictureByTwoLines) {
  StartWithPattern();
  m_move.SetDirection(kMoveUp);
  for (int k = 1; k <= 3; ++k) {
    NextHandOver();
    const auto handOvers = m_double.HandOvers();
    const auto& frame = handOvers.back().frame;
    for (int line = 0; line < kFrameHeight; ++line) {
      // Each step adds 1 for the even field and 1 more for the odd one: offsets 1 and 2 at the
      // first hand-over, 5 and 6 at the third.
      const int offset = line % 2 == 0 ? 2 * k - 1 : 2 * k;
      ASSERT_TRUE(LineShows(frame, line, 0, offset)) << "hand-over " << k << " line " << line;
    }
  }
}

TEST_F(AreaMoveWorker, StopAfterRightWritesOneAlignedFrameThenOnlyHandsOver) {
  StartWithPattern();
  m_move.SetSpeed(4);
  m_move.SetDirection(kMoveRight);
  NextHandOver();  // columns 716 and 712
  m_move.SetDirection(kMoveStop);
  // Clearing is possible here because the worker is held in its hand-over, so no call of an
  // earlier step can slip in afterwards.
  m_double.ClearRecords();
  NextHandOver();
  NextHandOver();
  NextHandOver();

  const auto calls = m_double.Calls();
  // The first of the three steps writes the stop frame and the other two write nothing, which
  // leaves 576 line calls followed by three hand-overs.
  ASSERT_EQ(calls.size(), 576u + 3u);
  for (uint32_t i = 0; i < 576; ++i) ASSERT_EQ(calls[i].dwY, i);
  for (size_t k = 576; k < calls.size(); ++k) EXPECT_EQ(calls[k].op, OverlayOp::CgUpdateOneFrame);
  // The stop frame goes one step past the odd field's column: 712 - 4 = 708, now for both fields.
  // The later hand-overs repeat that frame.
  for (const auto& handOver : m_double.HandOvers())
    for (int line = 0; line < kFrameHeight; ++line) ASSERT_TRUE(LineShows(handOver.frame, line, 708, 0)) << line;
}

TEST_F(AreaMoveWorker, TheEndSetsTheStopEventJoinsStepsOnceAndHandsOverOnce) {
  StartWithPattern();
  m_move.SetDirection(kMoveDown);
  NextHandOver();  // lines 575 and 574
  // End clears the member, so the handle is copied beforehand to watch the event while End is
  // still running.
  const HANDLE stopEvent = m_move.m_hStopEvent;

  std::atomic<bool> ended{false};
  // End blocks until the worker leaves its hand-over, and this test is what lets it go, so End
  // needs a thread of its own.
  std::thread ender([&] {
    m_move.End();
    ended = true;
  });
  // The end waits for the worker, which waits in its hand-over.
  ASSERT_TRUE(qmtest::WaitFor([&] { return m_move.m_nDirection.load() == kMoveStop; }));
  // Once the direction and the event are both set, the worker can do no further motion step after
  // its release; letting it go earlier could add one to the records.
  ASSERT_TRUE(qmtest::WaitFor([&] { return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }));
  EXPECT_FALSE(ended.load());
  // Cleared before the release, so the records hold just what the end sequence does.
  m_double.ClearRecords();
  m_double.SetHandOverBlocks(false);
  ender.join();

  // After the worker: one aligned stop frame a step further down, one hand-over.
  const auto calls = m_double.Calls();
  ASSERT_EQ(calls.size(), 577u);
  for (uint32_t i = 0; i < 576; ++i) ASSERT_EQ(calls[i].dwY, i);
  EXPECT_EQ(calls[576].op, OverlayOp::CgUpdateOneFrame);
  EXPECT_EQ(calls[576].dwCardIndex, 2u);
  const auto handOvers = m_double.HandOvers();
  ASSERT_EQ(handOvers.size(), 1u);
  for (int line = 0; line < kFrameHeight; ++line) ASSERT_TRUE(LineShows(handOvers[0].frame, line, 0, 573)) << line;

  EXPECT_EQ(m_move.m_pFrameBuffer, nullptr);
  EXPECT_EQ(m_move.m_hWorker, nullptr);
  EXPECT_EQ(m_move.m_hStopEvent, nullptr);
  m_move.End();
  EXPECT_EQ(m_double.HandOverCount(), 1) << "a second end does nothing";
}

TEST_F(AreaMoveWorker, SleepsAfterEveryFailedHandOver) {
  m_double.SetHandOverBlocks(false);
  // The worker runs freely here, and keeping a copy of each frame would use memory for nothing, as
  // only counts are checked.
  m_double.SetKeepFrames(false);
  m_double.SetDefaultHandOverResult(0);
  ASSERT_TRUE(m_move.Start(0, ""));
  ASSERT_TRUE(qmtest::WaitFor([&] { return m_timing.CountOf(CAreaMove::kFailedHandOverSleepMs) >= 20; }));
  m_move.End();
  // Every failed hand-over of the worker was followed by its sleep; the end's
  // own hand-over is the one without.
  EXPECT_EQ(m_timing.CountOf(CAreaMove::kFailedHandOverSleepMs), m_double.HandOverCount() - 1);
}

TEST_F(AreaMoveWorker, OpenFileAndTheWorkerNeverWriteAtOnce) {
  char pattern[] = "/tmp/qm_area_move_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string path = WriteTga(folder, "full.tga", 720, 576);
  m_double.SetHandOverBlocks(false);
  m_double.SetKeepFrames(false);
  ASSERT_TRUE(m_move.Start(1, ""));
  m_move.SetDirection(kMoveLeft);
  // The pictures are opened from this thread while the worker keeps stepping, so both compete for
  // the overlay. The worker is not held at its hand-overs, which leaves the interleaving to
  // chance.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(m_move.OpenPicture(CString(path)), 1);
  m_move.End();
  std::system(("rm -rf '" + folder + "'").c_str());

  // The line calls fall into whole runs: a motion step (even lines, then odd
  // lines), a stop frame or an Open File (lines 0 to 575), never mixed.
  std::vector<uint32_t> lines;
  // Hand-overs are left out because they may fall between runs; only the order of the line writes
  // shows whether two writers mixed.
  for (const auto& call : m_double.Calls())
    if (call.op == OverlayOp::CgSetRectangle) lines.push_back(call.dwY);
  ASSERT_EQ(lines.size() % 576, 0u);
  int straightRuns = 0;
  for (size_t start = 0; start < lines.size(); start += 576) {
    bool straight = true, fields = true;
    for (uint32_t i = 0; i < 576; ++i) {
      straight = straight && lines[start + i] == i;
      fields = fields && lines[start + i] == (i < 288 ? 2 * i : 2 * (i - 288) + 1);
    }
    ASSERT_TRUE(straight || fields) << "run at call " << start;
    straightRuns += straight;
  }
  // The worker's steps before the first motion write nothing, since they are stops after a stop,
  // so they add no straight run to the five.
  EXPECT_EQ(straightRuns, 4 + 1) << "four pictures and the final stop frame";
}

TEST(AreaMoveStart, OpensTheNamedEventOnlyWhenItExists) {
  OverlayDouble overlay;
  overlay.SetKeepFrames(false);
  // The process id keeps test programs that run at the same time from meeting each other's event.
  const std::string existing = "AreaMoveTestEvent_" + std::to_string(getpid());
  const HANDLE event = CreateEvent(nullptr, TRUE, FALSE, existing.c_str());
  ASSERT_NE(event, nullptr);
  struct NameCase {
    std::string name;
    bool opened;
  };
  const NameCase cases[] = {{existing, true}, {existing + "_missing", false}, {"", false}};
  for (const NameCase& c : cases) {
    CAreaMove move;
    // Start succeeds in all three cases; a missing or empty name merely leaves m_hNamedEvent null.
    ASSERT_TRUE(move.Start(0, c.name));
    EXPECT_EQ(move.m_hNamedEvent != nullptr, c.opened) << c.name;
    move.End();
    EXPECT_EQ(move.m_hNamedEvent, nullptr);
  }
  // OpenEvent finds existing events and never creates one, so null proves that Start did not
  // create the missing name.
  EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, (existing + "_missing").c_str()), nullptr) << "never created";
  // A named event lasts as long as a handle to it is open, so the test keeps its own until the
  // cases are done.
  CloseHandle(event);
}

}  // namespace
}  // namespace cgdemo
