// One writer thread pushes packets while one reader thread takes sections of
// the same slots out: every section arrives once, whole and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "sdk/ts/PsiSectionFilter.h"
#include "tests/sdk/ts/psi_filter/FilterPackets.h"

namespace {

using filtertest::Bytes;

// The two slots are served together so that a mix-up between PIDs would show as well as a lost or
// torn section. The main thread is the writer.
TEST(PsiFilterThreads, WriterAndReaderShareTheSlots) {
  constexpr uint16_t kPids[2] = {0x0011, 0x0100};
  auto f = std::make_unique<CPsiSectionFilter>();
  for (uint16_t pid : kPids) {
    ASSERT_EQ(f->AddPid(pid), 1);
    const PsiFilterDescription spec = filtertest::TableIdFilter(0x42);
    ASSERT_EQ(f->AddSectionFilter(pid, &spec), 1);
  }
  std::mt19937 rng(5);
  std::vector<Bytes> sections[2];
  std::vector<Bytes> packets;
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 600; ++i) {
      const size_t sizes[] = {12, 30, 183, 700, 2000};
      sections[p].push_back(filtertest::MakeSection(0x42, sizes[rng() % 5], static_cast<uint16_t>(i)));
    }
  }
  uint8_t cc[2] = {};
  const auto a = filtertest::PackSections(kPids[0], sections[0], &cc[0]);
  const auto b = filtertest::PackSections(kPids[1], sections[1], &cc[1]);
  // Alternates the PIDs packet by packet, so that both slots are in use at once; when one list
  // ends, the rest of the other follows. The order within each PID is kept, as its continuity
  // counter needs.
  for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
    if (i < a.size()) packets.push_back(a[i]);
    if (i < b.size()) packets.push_back(b[i]);
  }

  std::atomic<bool> writerDone{false};
  std::vector<Bytes> received[2];
  std::thread reader([&] {
    Bytes buffer(4096);
    bool idle = false;
    while (!idle) {
      // Loaded before the slots are emptied, not after: if it is true here, every push was over
      // before this round began, so a round that finds nothing may end the loop. Loaded
      // afterwards, it could turn true just behind a last section that then stays unread.
      const bool done = writerDone.load();
      bool any = false;
      for (int p = 0; p < 2; ++p) {
        while (f->ReadSection(buffer.data(), 4096, kPids[p]) == 1) {
          received[p].emplace_back(buffer.begin(), buffer.begin() + (((buffer[1] & 0x0F) << 8 | buffer[2]) + 3));
          any = true;
        }
      }
      if (!any) {
        idle = done;  // one more round after the writer finished
        std::this_thread::yield();
      }
    }
  });
  for (const Bytes& packet : packets) {
    const uint16_t pid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    // Both PIDs were registered before the reader started, and neither thread changes the
    // registration, so this lookup needs no lock.
    const CPsiSectionFilter::PidSlot& slot = f->m_slots[f->m_pidMap[pid]];
    // Room for the largest section and what is in progress: no overflow.
    while (__atomic_load_n(&slot.lFill, __ATOMIC_ACQUIRE) > CPsiSectionFilter::kRingBytes - 4200) std::this_thread::yield();
    f->PushPacket(packet.data());
  }
  writerDone.store(true);
  // The join makes the received lists ready to be read by this thread.
  reader.join();
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(received[p], sections[p]) << "PID " << kPids[p];
    EXPECT_EQ(f->m_slots[f->m_pidMap[kPids[p]]].nOverflow, 0);
  }
}

}  // namespace
