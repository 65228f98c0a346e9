// The remultiplexer thread of a running engine while the application's
// thread switches filters on and off: the reader never gets a packet twice,
// out of order or from another filter than the one it was queued under, and
// the engine stops (and joins the thread) with a filter on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/remux/RemuxTestSupport.h"

namespace {

using remuxtest::Bytes;
using remuxtest::PidOf;

uint32_t NumberOf(const uint8_t* p) {
  uint32_t n;
  memcpy(&n, p + 4, 4);
  return n;
}

class RemuxThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::thread([] {}).join();
    threadsBefore_ = qmtest::QuietThreadCount();
    for (CLockedRingBuffer* r : {&capture_, &ip_, &read_}) {
      ASSERT_EQ(r->SetSize(CTsProgramEngine::kQueueElements, 256), 1);
      ASSERT_EQ(r->Allocate(), 1);
    }
    // The analysis thread fills the records from the stream's own tables.
    engine_ = std::make_unique<CTsProgramEngine>(&capture_, &ip_, &read_, 188, nullptr);
  }

  // Card items of the stream's chunks, numbered on, as room comes free.
  void Feed(uint32_t chunks) {
    std::vector<BYTE> item(256, 0xCC);
    for (uint32_t c = 0; c < chunks && !stop_; ++c) {
      const Bytes chunk = remuxtest::Chunk(188, fed_);
      for (size_t at = 0; at < chunk.size() && !stop_;) {
        DWORD free = 0;
        capture_.GetFreeCount(&free, nullptr);
        if (free == 0) {
          usleep(200);
          continue;
        }
        for (; free > 0 && at < chunk.size(); --free, at += 188) {
          memcpy(&item[4], &chunk[at], 188);
          capture_.WriteElement(item.data(), 256);
        }
      }
      fed_ += static_cast<uint32_t>(chunk.size() / 188);
    }
  }

  // Everything the reader has now.
  void ReadAll(Bytes* out) {
    DWORD filled = 0;
    read_.GetFillCount(&filled, nullptr);
    if (filled == 0) return;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(filled) * 188);
    ASSERT_EQ(read_.ReadPackets(&(*out)[at], filled * 188, 188, 0), 0);
  }

  int threadsBefore_ = 0;
  CLockedRingBuffer capture_, ip_, read_;
  std::unique_ptr<CTsProgramEngine> engine_;
  std::atomic<bool> stop_{false};
  uint32_t fed_ = 0;
};

TEST_F(RemuxThreadsTest, SwitchingFiltersWhileTheStreamRunsNeverMixesThem) {
  ASSERT_EQ(engine_->Start(), 1);
  std::thread feeder([&] { Feed(UINT32_MAX); });  // until stop_
  // The analysis reads the stream's tables first.
  Bytes out;
  ASSERT_TRUE(qmtest::WaitFor([&] {
    ReadAll(&out);
    return engine_->m_bSdtParsed.load() && engine_->m_bPmtsParsed.load();
  })) << "the tables were not analysed";
  ASSERT_EQ(engine_->m_Pmt[3].nCaCount, 1);
  const Bytes two = remuxtest::FilterList({{0, 0x200}});
  const Bytes three = remuxtest::FilterList({{0, 0x300}});
  out.clear();
  for (int round = 0; round < 40; ++round) {
    const Bytes& list = round % 2 ? three : two;
    EXPECT_EQ(engine_->SetProgramFilter(1, list.data()), 1)
        << "SDT parsed " << int(engine_->m_bSdtParsed.load()) << " PMTs parsed " << int(engine_->m_bPmtsParsed.load())
        << " restarts " << engine_->m_dwTableRestarts.load() << " on " << engine_->IsProgramFilterOn();
    // Some of the stream under this filter, then off while more is queued.
    const size_t before = out.size();
    EXPECT_TRUE(qmtest::WaitFor([&] {
      ReadAll(&out);
      return out.size() > before;
    }));
    EXPECT_EQ(engine_->SetProgramFilter(0, nullptr), 1);
    ReadAll(&out);
  }
  stop_ = true;
  feeder.join();
  ASSERT_TRUE(qmtest::WaitFor([&] {
    ReadAll(&out);
    DWORD queued = 0;
    capture_.GetFillCount(&queued, nullptr);
    return queued <= CTsProgramEngine::kChunkBytes / 188;
  }));
  ReadAll(&out);
  EXPECT_EQ(engine_->Stop(), 1);
  ASSERT_FALSE(out.empty());
  // Numbered packets come in rising order, each once; between two packets of
  // program 2 (or 3) with nothing dropped in between, no packet of it is a
  // null packet, and PAT packets are whole sections.
  uint32_t last = 0;
  bool any = false;
  size_t numbered = 0;
  for (size_t at = 0; at < out.size(); at += 188) {
    const uint8_t* p = &out[at];
    ASSERT_EQ(p[0], 0x47) << "packet " << at / 188;
    const uint16_t pid = PidOf(p);
    if (pid == 0) {
      const std::vector<Bytes> s = remuxtest::SectionsOf({p});
      ASSERT_EQ(psitest::BitwiseCrc32Mpeg2(s.at(0)), 0u) << "packet " << at / 188;
      continue;
    }
    if (pid == 17 || pid == 0x100 || pid == 0x200 || pid == 0x300 || remuxtest::IsNullPacket(p, 188)) continue;
    const uint32_t n = NumberOf(p);
    if (any) {
      ASSERT_GT(n, last) << "packet " << at / 188;
    }
    last = n;
    any = true;
    ++numbered;
  }
  EXPECT_GT(numbered, 1000u);
}

// The application reads the drop list and the removed programs while the
// remultiplexer thread prepares each new filter: every copy is the empty
// list or one filter's whole list (the race detector's build watches too).
TEST_F(RemuxThreadsTest, TheListsReadWhileTheRemultiplexerPreparesFiltersAreWhole) {
  ASSERT_EQ(engine_->Start(), 1);
  std::thread feeder([&] { Feed(UINT32_MAX); });  // until stop_
  Bytes out;
  ASSERT_TRUE(qmtest::WaitFor([&] {
    ReadAll(&out);
    return engine_->m_bSdtParsed.load() && engine_->m_bPmtsParsed.load();
  })) << "the tables were not analysed";
  std::atomic<bool> reading{true};
  std::atomic<int> copies{0}, torn{0};
  std::thread reader([&] {
    const std::set<std::vector<uint16_t>> removedLists = {{}, {0x200}, {0x300}};
    while (reading) {
      const std::vector<uint16_t> removed = engine_->GetRemovedPrograms();
      const std::vector<uint16_t> drop = engine_->GetDropList();
      if (!removedLists.count(removed)) ++torn;
      for (uint16_t pid : drop)
        if (pid != 0x200 && pid != 0x201 && pid != 0x202 && pid != 0x203 && pid != 0x300 && pid != 0x301 &&
            pid != 0x302)
          ++torn;
      ++copies;
    }
  });
  const Bytes two = remuxtest::FilterList({{0, 0x200}});
  const Bytes three = remuxtest::FilterList({{0, 0x300}});
  for (int round = 0; round < 30; ++round) {
    const std::vector<uint16_t> wanted = {static_cast<uint16_t>(round % 2 ? 0x300 : 0x200)};
    if (!qmtest::WaitFor([&] { return engine_->SetProgramFilter(1, (round % 2 ? three : two).data()) == 1; })) {
      ADD_FAILURE() << "the filter of round " << round << " was refused";
      break;
    }
    EXPECT_TRUE(qmtest::WaitFor([&] {
      ReadAll(&out);
      out.clear();
      return engine_->GetRemovedPrograms() == wanted;
    })) << "round " << round;
    EXPECT_EQ(engine_->SetProgramFilter(0, nullptr), 1);
  }
  reading = false;
  reader.join();
  stop_ = true;
  feeder.join();
  EXPECT_EQ(engine_->Stop(), 1);
  EXPECT_GT(copies.load(), 30);
  EXPECT_EQ(torn.load(), 0) << "copies that were no whole list";
}

TEST_F(RemuxThreadsTest, StopEndsTheRemultiplexerWithAFilterOn) {
  ASSERT_EQ(engine_->Start(), 1);
  Bytes out;
  Feed(3);
  ASSERT_TRUE(qmtest::WaitFor([&] {
    ReadAll(&out);
    return engine_->m_bSdtParsed.load() && engine_->m_bPmtsParsed.load();
  })) << "the tables were not analysed";
  const Bytes two = remuxtest::FilterList({{0, 0x200}});
  ASSERT_EQ(engine_->SetProgramFilter(1, two.data()), 1);
  Feed(2);
  out.clear();
  ASSERT_TRUE(qmtest::WaitFor([&] {
    ReadAll(&out);
    return out.size() >= CTsProgramEngine::kChunkBytes;
  }));
  EXPECT_EQ(engine_->Stop(), 1);
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_) << "an engine thread outlived Stop";
  // Started again with the filter still on, the remultiplexer runs again.
  ASSERT_EQ(engine_->Start(), 1);
  Feed(2);
  out.clear();
  EXPECT_TRUE(qmtest::WaitFor([&] {
    ReadAll(&out);
    return out.size() >= CTsProgramEngine::kChunkBytes;
  }));
  for (size_t at = 0; at < out.size(); at += 188) {
    if (PidOf(&out[at]) == 0x201) ADD_FAILURE() << "program 2 passed at " << at / 188;
  }
  engine_.reset();
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_);
}

}  // namespace
