// The graphics overlay on the simulated card: an owner engine (mode 1) and a
// graphics client engine (mode 2) of one card meet through the overlay
// mapping and its two events. Rectangles, the overlay switches, the frame
// and field hand-over, the bounded wait and the owner's close.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/win/Kernel.h"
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

// A page-aligned buffer of a whole overlay picture, with room for a
// misaligned start; Seal makes it unreadable.
struct CallerBuffer {
  static constexpr DWORD kBytes = CPlayCardMainFunc::kOverlayBytes;
  static constexpr size_t kMapped = kBytes + 4096;
  CallerBuffer()
      : bytes(static_cast<BYTE*>(mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~CallerBuffer() { munmap(bytes, kMapped); }
  uint32_t* pixels() { return reinterpret_cast<uint32_t*>(bytes); }
  void Seal(bool sealed) { mprotect(bytes, kMapped, sealed ? PROT_NONE : PROT_READ | PROT_WRITE); }
  BYTE* bytes;
};

// The frame the owner queued last.
const uint32_t* LastReady(CQm4400ruzplayMainFunc& owner) {
  int position = 0;
  const MediaFrame* frame = nullptr;
  for (int k = 0; k < owner.m_qOverlayReady.GetCount(); ++k) frame = owner.m_qOverlayReady.GetNext(position);
  return frame ? reinterpret_cast<const uint32_t*>(frame->pBuffer) : nullptr;
}

TEST_F(OverlayTest, TheOverlayModeReadsBackWhatWasSet) {
  OverlayBench b("OvlMode");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Open(false));
  DWORD mode = 77;
  ASSERT_EQ(b.owner.CgGetOverlayMode(&mode), 1);
  EXPECT_EQ(mode, 1u) << "the mode before any is set";
  for (const DWORD set : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu, 2u}) {
    mode = 77;
    EXPECT_EQ(b.owner.CgSetOverlayMode(set), 1);
    EXPECT_EQ(b.owner.CgGetOverlayMode(&mode), 1);
    EXPECT_EQ(mode, set);
  }
  // Each engine keeps its own; the output's overlay mode stays as it was.
  ASSERT_EQ(b.client.CgGetOverlayMode(&mode), 1);
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(b.owner.m_nOverlayMode, 1);
  EXPECT_EQ(b.owner.CgGetOverlayMode(nullptr), 0);
  EXPECT_NE(b.Log().find("CgGetOverlayMode: card 0, no place for the mode (null pointer)"), std::string::npos);
}

TEST_F(OverlayTest, AfterSetCgBufferDrawingAndTheOwnersCopyUseTheCallersBuffer) {
  CallerBuffer buffer;  // outlives the engines
  OverlayBench b("OvlSwap");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Open(true));
  uint32_t* shared = b.ClientView();  // the mapping, as the client sees it
  std::fill(shared, shared + kPixels, 0x11111111u);
  BYTE* const mapped = b.owner.m_pOverlayView;
  std::fill(buffer.pixels(), buffer.pixels() + kPixels, 0x22222222u);
  ASSERT_EQ(b.owner.SetCgBuffer(buffer.bytes, CallerBuffer::kBytes), 1);
  void* address = nullptr;
  ASSERT_EQ(b.owner.CgGetBufferAddress(&address), 1);
  EXPECT_EQ(address, buffer.bytes);
  // Drawing goes into the caller's buffer, not into the mapping.
  const std::vector<DWORD> pixels(16 * 4, 0xC0FFEE00u);
  ASSERT_EQ(b.owner.CgSetRectangle(100, 50, 16, 4, pixels.data()), 1);
  EXPECT_EQ(buffer.pixels()[50 * W + 100], 0xC0FFEE00u);
  EXPECT_EQ(buffer.pixels()[53 * W + 115], 0xC0FFEE00u);
  EXPECT_EQ(shared[50 * W + 100], 0x11111111u);
  std::vector<DWORD> back(16 * 4);
  buffer.pixels()[51 * W + 101] = 0x0BADF00Du;
  ASSERT_EQ(b.owner.CgGetRectangle(100, 50, 16, 4, back.data()), 1);
  EXPECT_EQ(back[16 + 1], 0x0BADF00Du);
  // The owner's copy thread takes the hand-over from the caller's buffer.
  const std::vector<uint32_t> picture = Picture(5);
  std::copy(picture.begin(), picture.end(), buffer.pixels());
  ASSERT_EQ(b.client.CgUpdateOneFrame(), 1);
  ASSERT_EQ(b.owner.m_qOverlayReady.GetCount(), 1);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), LastReady(b.owner)));
  // The view the owner mapped is still mapped: given back, it is the overlay again.
  ASSERT_EQ(b.owner.SetCgBuffer(mapped, CallerBuffer::kBytes), 1);
  ASSERT_EQ(b.client.CgUpdateOneFrame(), 1);
  ASSERT_EQ(b.owner.m_qOverlayReady.GetCount(), 2);
  const uint32_t* taken = LastReady(b.owner);
  EXPECT_TRUE(std::all_of(taken, taken + kPixels, [](uint32_t p) { return p == 0x11111111u; }));
}

TEST_F(OverlayTest, CloseAfterASwapUnmapsTheViewItMappedAndTheCardOpensAgain) {
  CallerBuffer ownerBuffer, clientBuffer;
  OverlayBench b("OvlSwapClose");
  ASSERT_TRUE(b.board.opened);
  const size_t views = qmwin::MappedViewCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(b.Open(true));
    ASSERT_EQ(b.owner.SetCgBuffer(ownerBuffer.bytes, CallerBuffer::kBytes), 1);
    ASSERT_EQ(b.client.SetCgBuffer(clientBuffer.bytes, CallerBuffer::kBytes), 1);
    // The close reads and unmaps neither caller's buffer (a read of a
    // sealed buffer ends the program).
    ownerBuffer.Seal(true);
    clientBuffer.Seal(true);
    b.clientOpen = false;
    EXPECT_EQ(b.client.Close(0, 1), 1);
    EXPECT_EQ(b.CloseOwner(), 1);
    ownerBuffer.Seal(false);
    clientBuffer.Seal(false);
    EXPECT_EQ(qmwin::MappedViewCount(), views);
    EXPECT_EQ(b.owner.m_pOverlayView, nullptr);
    EXPECT_EQ(b.client.m_pOverlayView, nullptr);
    // The callers' buffers are theirs still.
    std::fill(ownerBuffer.pixels(), ownerBuffer.pixels() + kPixels, 0x33333333u);
    std::fill(clientBuffer.pixels(), clientBuffer.pixels() + kPixels, 0x44444444u);
  }
}

TEST_F(OverlayTest, SetCgBufferRefusesABufferThatCannotHoldTheOverlay) {
  CallerBuffer buffer;
  OverlayBench b("OvlSwapBad");
  ASSERT_TRUE(b.board.opened);
  EXPECT_EQ(b.owner.SetCgBuffer(buffer.bytes, CallerBuffer::kBytes), 0) << "before open";
  EXPECT_NE(b.Log().find("SetCgBuffer: card 0, no overlay view to replace"), std::string::npos);
  ASSERT_TRUE(b.Open(false));
  BYTE* const mapped = b.owner.m_pOverlayView;
  const struct {
    const char* what;
    BYTE* buffer;
    DWORD bytes;
  } cases[] = {
      {"a null buffer", nullptr, CallerBuffer::kBytes},
      {"one byte short", buffer.bytes, CallerBuffer::kBytes - 1},
      {"no bytes", buffer.bytes, 0},
      {"not 16-byte aligned", buffer.bytes + 4, CallerBuffer::kBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(b.owner.SetCgBuffer(c.buffer, c.bytes), 0);
    EXPECT_EQ(b.owner.m_pOverlayView, mapped);
  }
  EXPECT_NE(b.Log().find("SetCgBuffer: card 0, buffer"), std::string::npos);
  EXPECT_NE(b.Log().find("refused (1658880 bytes, 16-byte aligned, needed)"), std::string::npos);
  // A buffer larger than the overlay is taken.
  EXPECT_EQ(b.owner.SetCgBuffer(buffer.bytes, CallerBuffer::kBytes + 16), 1);
  EXPECT_EQ(b.owner.m_pOverlayView, buffer.bytes);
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
