// The graphics overlay on the simulated card: an owner engine (mode 1) and a
// graphics client engine (mode 2) of one card meet through the overlay
// mapping and its two events. Rectangles, the overlay switches, the frame
// and field hand-over, the bounded wait and the owner's close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/LogFile.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("overlay");

constexpr int W = 720;
constexpr int H = 576;
constexpr size_t kPixels = static_cast<size_t>(W) * H;

void PrepareEngine(CQm4400ruzplayMainFunc& e, const CString& prefix, int mode, CQm4400ruzplayBoardSupport& bs) {
  e.m_strNamePrefix = prefix;
  e.m_nOpenMode = mode;
  e.m_nBoardId = 0x5100;
  bs.m_nBoardId = 0x5100;
  e.SetChannelZeroDescriptors();
}

// An owner engine of card 0 and, on demand, a graphics client engine of the
// same card in this process.
struct OverlayBench {
  explicit OverlayBench(const char* tag)
      : prefix(boardtest::Prefix(tag)), board(prefix), owner(0, &board.bs, &board.dma), client(0, &board.bs, &board.dma) {
    PrepareEngine(owner, prefix, 1, board.bs);
    PrepareEngine(client, prefix, 2, board.bs);
    g_LogFile.SetFileName(CString(("overlay_" + std::to_string(getpid()) + "_" + tag).c_str()));
  }
  ~OverlayBench() {
    if (clientOpen) client.Close(0, 1);
    ReleaseWriteThreads();
    if (ownerOpen) owner.Close(1, 1);
    const std::string path = qmwin::ToUtf8(g_LogFile.GetFileName().GetString());
    unlink(path.c_str());
  }
  // The owner's video write-to-card thread takes overlay frames off the
  // ready queue; these tests watch the queue without it. The bench holds the
  // owner's render lock from before its open until its close, so that the
  // write threads wait before their first pass.
  bool Open(bool withClient) {
    EnterCriticalSection(&owner.m_csRender);
    writeThreadsHeld = true;
    ownerOpen = owner.Open(1, 1) == 1;
    if (ownerOpen && withClient) clientOpen = client.Open(0, 1) == 1;
    return ownerOpen && (!withClient || clientOpen);
  }
  void ReleaseWriteThreads() {
    if (writeThreadsHeld) LeaveCriticalSection(&owner.m_csRender);
    writeThreadsHeld = false;
  }
  int CloseOwner() {
    ReleaseWriteThreads();
    ownerOpen = false;
    return owner.Close(1, 1);
  }
  uint32_t* ClientView() {
    void* address = nullptr;
    EXPECT_EQ(client.CgGetBufferAddress(&address), 1);
    return static_cast<uint32_t*>(address);
  }
  std::string Log() const {
    std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  CString prefix;
  boardtest::SimBoard board;
  CQm4400ruzplayMainFunc owner;
  CQm4400ruzplayMainFunc client;
  bool ownerOpen = false;
  bool clientOpen = false;
  bool writeThreadsHeld = false;
};

class OverlayTest : public boardtest::SimBoardTest {};

std::vector<uint32_t> Picture(uint32_t seed) {
  std::vector<uint32_t> p(kPixels);
  for (size_t i = 0; i < kPixels; ++i) p[i] = static_cast<uint32_t>(i * 2654435761u + seed);
  return p;
}

TEST_F(OverlayTest, RectanglesMustLieInsideThePictureWithoutWrapping) {
  OverlayBench b("OvlRect");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Open(false));
  std::vector<DWORD> pixels(64 * 64), back(64 * 64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xA0000000u + static_cast<DWORD>(i);
  const struct {
    const char* what;
    uint32_t x, y, w, h;
    int result;
  } cases[] = {
      {"at the bottom right corner", W - 8, H - 8, 8, 8, 1},
      {"the whole width", 0, 0, W, 1, 1},
      {"one column more", W - 7, H - 8, 8, 8, 0},
      {"one row more", W - 8, H - 7, 8, 8, 0},
      {"x wraps with the width", 0xFFFFFFF0u, 0, 32, 4, 0},
      {"y wraps with the height", 0, 0xFFFFFFF0u, 4, 32, 0},
      {"a width that wraps x", 16, 0, 0xFFFFFFF8u, 1, 0},
      {"x beyond the picture, empty", W + 1, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int x = static_cast<int>(c.x), y = static_cast<int>(c.y), w = static_cast<int>(c.w),
              h = static_cast<int>(c.h);
    EXPECT_EQ(b.owner.CgSetRectangle(x, y, w, h, pixels.data()), c.result);
    EXPECT_EQ(b.owner.CgGetRectangle(x, y, w, h, back.data()), c.result);
  }
  // What goes in comes back, placed in the mapping at (x, y).
  ASSERT_EQ(b.owner.CgSetRectangle(100, 50, 16, 4, pixels.data()), 1);
  const auto* view = reinterpret_cast<const uint32_t*>(b.owner.m_pOverlayView);
  EXPECT_EQ(view[50 * W + 100], pixels[0]);
  EXPECT_EQ(view[53 * W + 115], pixels[3 * 16 + 15]);
  ASSERT_EQ(b.owner.CgGetRectangle(100, 50, 16, 4, back.data()), 1);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 64, pixels.begin()));
}

TEST_F(OverlayTest, TheSwitchesAndTheBufferAddress) {
  OverlayBench b("OvlSwitch");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Open(false));
  EXPECT_EQ(b.owner.m_bOverlayEnabled, 1);
  EXPECT_EQ(b.owner.DisableCgOverlay(), 1);
  EXPECT_EQ(b.owner.m_bOverlayEnabled, 0);
  EXPECT_EQ(b.owner.EnableCgOverlay(), 1);
  EXPECT_EQ(b.owner.m_bOverlayEnabled, 1);
  DWORD mode = 77;
  EXPECT_EQ(b.owner.CgSetOverlayMode(3), 1);
  EXPECT_EQ(b.owner.CgGetOverlayMode(&mode), 1);
  EXPECT_EQ(mode, 77u);
  void* address = nullptr;
  EXPECT_EQ(b.owner.CgGetBufferAddress(&address), 1);
  EXPECT_EQ(address, b.owner.m_pOverlayView);
  EXPECT_EQ(b.owner.EnableCGUpdateField(), 1);
  EXPECT_EQ(b.owner.CgGetBufferAddress(&address), 1);
  EXPECT_EQ(address, b.owner.m_pOverlayFieldBuffer);
  EXPECT_EQ(b.owner.DisableCGUpdateField(), 1);
  EXPECT_EQ(b.owner.CgGetBufferAddress(&address), 1);
  EXPECT_EQ(address, b.owner.m_pOverlayView);
  // The owner of mode 1 holds no drawing side's handles: an update returns at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.owner.CgUpdateOneFrame(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(b.owner.m_qOverlayReady.GetCount(), 0);
}

TEST_F(OverlayTest, AClientUpdateReturnsAfterTheOwnerCopiedThePicture) {
  OverlayBench b("OvlFrame");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Open(true));
  uint32_t* view = b.ClientView();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(static_cast<void*>(view), static_cast<void*>(b.owner.m_pOverlayView));  // a view of its own
  for (int n = 0; n < 2; ++n) {
    const std::vector<uint32_t> picture = Picture(n);
    std::copy(picture.begin(), picture.end(), view);
    ASSERT_EQ(b.client.CgUpdateOneFrame(), 1);
    // Queued in hand-over order, the picture as drawn.
    ASSERT_EQ(b.owner.m_qOverlayReady.GetCount(), n + 1);
    int position = 0;
    const MediaFrame* frame = nullptr;
    for (int k = 0; k <= n; ++k) frame = b.owner.m_qOverlayReady.GetNext(position);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->rtTimeStamp, 0);
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), reinterpret_cast<const uint32_t*>(frame->pBuffer)));
  }
  // A cleared screen is handed over fully transparent.
  ASSERT_EQ(b.client.CgClearScreen(), 1);
  MediaFrame last;
  int position = 0;
  for (int k = 0; k < 3; ++k) last = *b.owner.m_qOverlayReady.GetNext(position);
  EXPECT_TRUE(std::all_of(reinterpret_cast<const uint32_t*>(last.pBuffer),
                          reinterpret_cast<const uint32_t*>(last.pBuffer) + kPixels, [](uint32_t p) { return p == 0; }));
}

TEST_F(OverlayTest, FieldUpdatesChangeTheEvenLinesThenTheOddOnesAndHandTheFrameOver) {
  OverlayBench b("OvlField");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Open(true));
  uint32_t* view = b.ClientView();
  std::fill(view, view + kPixels, 0x11111111u);
  ASSERT_EQ(b.client.EnableCGUpdateField(), 1);
  uint32_t* staging = b.ClientView();
  ASSERT_EQ(static_cast<void*>(staging), static_cast<void*>(b.client.m_pOverlayFieldBuffer));
  const std::vector<uint32_t> picture = Picture(7);
  std::copy(picture.begin(), picture.end(), staging);
  auto linesMatch = [&](int parity) {
    for (int y = parity; y < H; y += 2)
      if (!std::equal(view + y * W, view + (y + 1) * W, picture.begin() + y * W)) return false;
    return true;
  };
  auto linesUntouched = [&](int parity) {
    for (int y = parity; y < H; y += 2)
      if (!std::all_of(view + y * W, view + (y + 1) * W, [](uint32_t p) { return p == 0x11111111u; })) return false;
    return true;
  };
  ASSERT_EQ(b.client.CgUpdateOneField(), 1);
  EXPECT_TRUE(linesMatch(0));
  EXPECT_TRUE(linesUntouched(1));
  EXPECT_EQ(b.owner.m_qOverlayReady.GetCount(), 0);
  ASSERT_EQ(b.client.CgUpdateOneField(), 1);
  EXPECT_TRUE(linesMatch(1));
  ASSERT_EQ(b.owner.m_qOverlayReady.GetCount(), 1);
  int position = 0;
  const MediaFrame* frame = b.owner.m_qOverlayReady.GetNext(position);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), reinterpret_cast<const uint32_t*>(frame->pBuffer)));
}

TEST_F(OverlayTest, AnUpdateThatTheOwnerDoesNotTakeEndsAfterItsBoundWithALogLine) {
  OverlayBench b("OvlBound");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Open(true));
  // Nothing takes overlay frames: the pool's eight are handed over, the
  // ninth finds no free frame.
  for (int n = 0; n < 8; ++n) ASSERT_EQ(b.client.CgUpdateOneFrame(), 1) << n;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.client.CgUpdateOneFrame(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_NE(b.Log().find("CgUpdateOneFrame: card 0, the owner did not take the overlay within 1000 ms"),
            std::string::npos);
  EXPECT_EQ(b.owner.m_qOverlayReady.GetCount(), 8);
}

TEST_F(OverlayTest, AnAnswerThatCameAfterTheWaitEndedIsNotTakenForTheNextHandOver) {
  OverlayBench b("OvlLate");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Open(true));
  for (int n = 0; n < 8; ++n) ASSERT_EQ(b.client.CgUpdateOneFrame(), 1) << n;
  ASSERT_EQ(b.client.CgUpdateOneFrame(), 0);  // no free frame within the bound
  // A frame comes free after the client stopped waiting: the owner copies the
  // picture and answers a request nobody waits for any more.
  MediaFrame frame;
  ASSERT_TRUE(b.owner.m_qOverlayReady.Front(&frame, 0));
  b.owner.m_qOverlayReady.Pop();
  b.owner.m_qOverlayFree.Push(frame);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (b.owner.m_qOverlayReady.GetCount() < 8 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(b.owner.m_qOverlayReady.GetCount(), 8);
  // The next picture again finds no free frame: it is not taken, and the
  // late answer does not say otherwise.
  EXPECT_EQ(b.client.CgUpdateOneFrame(), 0);
  EXPECT_EQ(b.owner.m_qOverlayReady.GetCount(), 8);
}

TEST_F(OverlayTest, ClosingTheOwnerReleasesAWaitingClient) {
  OverlayBench b("OvlClose");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Open(true));
  for (int n = 0; n < 8; ++n) ASSERT_EQ(b.client.CgUpdateOneFrame(), 1) << n;
  auto waiting = std::async(std::launch::async, [&] { return b.client.CgUpdateOneFrame(); });
  // The client waits for a free overlay frame that never comes.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(b.CloseOwner(), 1);
  EXPECT_EQ(waiting.get(), 1);  // released, not timed out
  EXPECT_EQ(b.Log().find("did not take the overlay"), std::string::npos);
}

}  // namespace
