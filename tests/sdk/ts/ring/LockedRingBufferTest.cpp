// The one-writer one-reader ring of the transport-stream engine: its counts
// around the wrap, the element and packet copies, refusals, and a writer and
// a reader thread moving numbered packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "sdk/ts/LockedRingBuffer.h"

namespace {

// Tests a ring that hands out write and read pointers into one block and counts its free and
// filled elements. Most tests build a ring of a given size, place both pointers with the advance
// calls, run a copy and then compare counts, pointer indexes and bytes. One element stays unused,
// so equal pointers mean empty and a ring of four holds three. Counts come in pairs, the total and
// the part before the end of the block, because a copy may have to split there. The last test runs
// a writer and a reader thread on one ring.
struct Ring {
  Ring(DWORD count, DWORD size) {
    EXPECT_EQ(ring.SetSize(count, size), 1);
    EXPECT_EQ(ring.Allocate(), 1);
  }
  // Element index of a pointer of the ring.
  DWORD Index(BYTE* p) const { return static_cast<DWORD>((p - ring.Start()) / ring.ElementSize()); }
  // Turns the write pointer into an element index, so a test can say where the pointer stands
  // without knowing the block's address.
  DWORD WriteIndex() {
    BYTE* p = nullptr;
    ring.GetWritePointer(&p);
    return Index(p);
  }
  DWORD ReadIndex() {
    BYTE* p = nullptr;
    ring.GetReadPointer(&p);
    return Index(p);
  }
  // The total free count, then the part of it before the end of the block. 99 is above the counts
  // the tests expect, so an output left unset would fail the comparison.
  std::pair<DWORD, DWORD> Free() {
    DWORD a = 99, b = 99;
    EXPECT_EQ(ring.GetFreeCount(&a, &b), 1);
    return {a, b};
  }
  std::pair<DWORD, DWORD> Fill() {
    DWORD a = 99, b = 99;
    EXPECT_EQ(ring.GetFillCount(&a, &b), 1);
    return {a, b};
  }
  CLockedRingBuffer ring;
};

// Steps by 13 from an offset made of the seed: with seed 2 the bytes begin 59, 72, 85. As 13 is
// odd the pattern repeats only after 256 bytes, so a 16-byte element copied to the wrong place
// shows.
std::vector<BYTE> Bytes(size_t n, int seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 13 + seed * 29 + 1);
  return v;
}

TEST(LockedRingBuffer, AllocatesAnAlignedBlockAndRefusesAnEmptySize) {
  CLockedRingBuffer ring;
  // No size has been set yet, so there is nothing to allocate and the answer is 0.
  EXPECT_EQ(ring.Allocate(), 0);
  EXPECT_EQ(ring.GetFreeCount(nullptr, nullptr), 0) << "not allocated";
  ring.SetSize(7, 188);
  ASSERT_EQ(ring.Allocate(), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ring.Start()) % 16, 0u);
  ring.Free();
  // Free drops the sizes along with the block, so SetSize must come before another Allocate.
  EXPECT_EQ(ring.Start(), nullptr);
  EXPECT_EQ(ring.ElementSize(), 0u);
  EXPECT_EQ(ring.ElementCount(), 0u);
}

// Free and fill counts with the pointers placed by AdvanceWrite/AdvanceRead.
TEST(LockedRingBuffer, CountsByPointerPosition) {
  // Filled is (write - read) modulo count, and free is count - 1 - filled. With count 8, read 6
  // and write 1, three are filled, two of them (6 and 7) before the end, and four are free. A
  // before-wrap count is 0 for free elements when write is behind read, and for filled ones when
  // they do not run over the end.
  struct Case {
    const char* what;
    DWORD count, read, write;
    DWORD free, freeBeforeWrap, filled, filledBeforeWrap;
  } cases[] = {
      {"empty at the start", 4, 0, 0, 3, 3, 0, 0},
      {"empty in the middle", 8, 5, 5, 7, 3, 0, 0},
      {"empty at the last element", 8, 7, 7, 7, 1, 0, 0},
      {"three written of four", 4, 0, 3, 0, 0, 3, 0},
      {"write ahead of read", 8, 2, 5, 4, 3, 3, 0},
      {"write ahead, room only at the end", 8, 0, 5, 2, 2, 5, 0},
      {"write behind read", 8, 6, 1, 4, 0, 3, 2},
      {"full with the write behind", 8, 3, 2, 0, 0, 7, 5},
      {"one free element left", 8, 1, 7, 1, 1, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ring r(c.count, 256);
    // Place both pointers; the write pointer may stand behind the read one.
    ASSERT_EQ(r.ring.AdvanceRead(c.read), c.read < c.count ? 1 : 0);
    // Advancing checks a pointer against the end of the block, not against the other pointer; that
    // is why the read pointer could move over an empty ring just before.
    ASSERT_EQ(r.ring.AdvanceWrite(c.write), 1);
    EXPECT_EQ(r.ReadIndex(), c.read);
    EXPECT_EQ(r.WriteIndex(), c.write);
    EXPECT_EQ(r.Free(), std::make_pair(c.free, c.freeBeforeWrap));
    EXPECT_EQ(r.Fill(), std::make_pair(c.filled, c.filledBeforeWrap));
  }
}

TEST(LockedRingBuffer, ARingOfFourTakesThreeElementsAndRefusesAFourth) {
  Ring r(4, 256);
  EXPECT_EQ(r.Free().first, 3u);
  const std::vector<BYTE> data = Bytes(4 * 256, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.ring.Write(&data[i * 256], 256), 1) << i;
  EXPECT_EQ(r.Free(), std::make_pair(0u, 0u));
  // Taking the fourth element would make the pointers equal, which reads as empty, so the write is
  // refused.
  EXPECT_EQ(r.ring.Write(&data[3 * 256], 256), 0);
  EXPECT_EQ(r.WriteIndex(), 3u) << "the refused write moves nothing";
  // The reader gets the three back, in order.
  EXPECT_EQ(r.Fill().first, 3u);
  std::vector<BYTE> out(3 * 256);
  // One Read may take several elements, as long as the length is a whole multiple of the element
  // size.
  EXPECT_EQ(r.ring.Read(out.data(), 3 * 256), 1);
  EXPECT_EQ(0, memcmp(out.data(), data.data(), out.size()));
  EXPECT_EQ(r.Fill().first, 0u);
  EXPECT_EQ(r.ring.Read(out.data(), 256), 0);
}

TEST(LockedRingBuffer, WriteAndReadSplitAtTheEndOfTheBlock) {
  Ring r(8, 16);
  ASSERT_EQ(r.ring.AdvanceWrite(6), 1);
  ASSERT_EQ(r.ring.AdvanceRead(6), 1);
  const std::vector<BYTE> data = Bytes(5 * 16, 2);
  EXPECT_EQ(r.Free(), std::make_pair(7u, 2u));
  // Five elements from index 6 of 8: two go to 6 and 7, three to 0, 1 and 2, and the pointer ends
  // at (6 + 5) % 8 = 3.
  EXPECT_EQ(r.ring.Write(data.data(), 5 * 16), 1);
  EXPECT_EQ(r.WriteIndex(), 3u);
  EXPECT_EQ(0, memcmp(r.ring.Start() + 6 * 16, data.data(), 2 * 16)) << "two before the end";
  EXPECT_EQ(0, memcmp(r.ring.Start(), data.data() + 2 * 16, 3 * 16)) << "three from the start";
  EXPECT_EQ(r.Fill(), std::make_pair(5u, 2u));
  std::vector<BYTE> out(5 * 16);
  EXPECT_EQ(r.ring.Read(out.data(), 5 * 16), 1);
  EXPECT_EQ(out, data);
  EXPECT_EQ(r.ReadIndex(), 3u);
  // A write that ends exactly at the end leaves the pointer at the start.
  Ring e(4, 16);
  ASSERT_EQ(e.ring.AdvanceWrite(1), 1);
  ASSERT_EQ(e.ring.AdvanceRead(1), 1);
  e.Free();
  // Three elements from index 1 end at 4, the count, which must be stored as 0 and not as a
  // position behind the block.
  EXPECT_EQ(e.ring.Write(data.data(), 3 * 16), 1);
  EXPECT_EQ(e.WriteIndex(), 0u);
}

TEST(LockedRingBuffer, RefusedCopiesChangeNothing) {
  Ring r(4, 256);
  r.Free();
  r.Fill();
  const std::vector<BYTE> data = Bytes(512, 3);
  std::vector<BYTE> out(512);
  EXPECT_EQ(r.ring.Write(nullptr, 256), 0);
  EXPECT_EQ(r.ring.Write(data.data(), 0), 0);
  EXPECT_EQ(r.ring.Write(data.data(), 255), 0) << "not whole elements";
  EXPECT_EQ(r.ring.Read(out.data(), 256), 0) << "nothing filled";
  EXPECT_EQ(r.ring.WriteElement(nullptr, 1), 0);
  // Zero bytes count as success here, unlike in Write, yet the pointer stays put, as the index
  // checks below show.
  EXPECT_EQ(r.ring.WriteElement(data.data(), 0), 1);
  EXPECT_EQ(r.ring.WriteElement(data.data(), 257), 0) << "more than an element";
  EXPECT_EQ(r.WriteIndex(), 0u);
  EXPECT_EQ(r.ReadIndex(), 0u);
}

// Each element is read back right after it is written, so both pointers go round the ring of three
// together. The last one has 5 bytes of 8 and still uses up a whole element.
TEST(LockedRingBuffer, ElementsMoveOneAtATimeAndWrap) {
  Ring r(3, 8);
  const std::vector<BYTE> data = Bytes(8 * 5, 4);
  std::vector<BYTE> out(8, 0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.ring.WriteElement(&data[i * 8], i == 4 ? 5 : 8), 1);
    EXPECT_EQ(r.WriteIndex(), static_cast<DWORD>((i + 1) % 3));
    EXPECT_EQ(r.ring.ReadElement(out.data(), i == 4 ? 5 : 8), 1);
    EXPECT_EQ(0, memcmp(out.data(), &data[i * 8], i == 4 ? 5 : 8));
    EXPECT_EQ(r.ReadIndex(), static_cast<DWORD>((i + 1) % 3));
  }
}

// An advance that lands on the count wraps to 0; one that passes it is refused and not reduced
// modulo the count. In a ring of four, 2 + 2 gives 0, while 2 + 3 leaves the pointer at 2.
TEST(LockedRingBuffer, AdvanceToTheEndWrapsAndBeyondItIsRefused) {
  struct Case {
    DWORD from, by;
    int result;
    DWORD at;
  } cases[] = {{0, 0, 1, 0}, {0, 3, 1, 3}, {0, 4, 1, 0}, {0, 5, 0, 0}, {2, 2, 1, 0}, {2, 3, 0, 2}, {3, 1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " + " << c.by);
    Ring r(4, 188);
    ASSERT_EQ(r.ring.AdvanceWrite(c.from), 1);
    ASSERT_EQ(r.ring.AdvanceRead(c.from), 1);
    EXPECT_EQ(r.ring.AdvanceWrite(c.by), c.result);
    EXPECT_EQ(r.WriteIndex(), c.at);
    EXPECT_EQ(r.ring.AdvanceRead(c.by), c.result);
    EXPECT_EQ(r.ReadIndex(), c.at);
  }
}

TEST(LockedRingBuffer, PacketSizesAndOffsets) {
  // These calls answer 0 for success and -1 for a refusal. A packet must be larger than half the
  // 256-byte element and fit in it, and on reading the offset counts too: 52 + 204 = 256 passes,
  // 53 + 204 = 257 does not.
  struct Case {
    DWORD packet, offset, bytes;
    int write, read;
  } cases[] = {
      {128, 0, 128, -1, -1},     // not above half an element
      {129, 0, 129, 0, 0},
      {188, 4, 188 * 3, 0, 0},
      {204, 4, 204 * 2, 0, 0},
      {204, 52, 204, 0, 0},      // ends at the element's end
      {204, 53, 204, 0, -1},
      {204, 60, 204, 0, -1},
      {256, 0, 256 * 2, 0, 0},
      {257, 0, 257, -1, -1},
      {188, 4, 0, 0, 0},
      {188, 4, 187, -1, -1},     // not whole packets
      {188, 4, 188 * 8, -1, -1}, // more packets than the ring holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.packet << " at " << c.offset << ", " << c.bytes << " bytes");
    Ring r(8, 256);
    // The spare byte makes sure data() is not null in the zero-byte row; a null pointer would be
    // refused with -1.
    const std::vector<BYTE> data = Bytes(c.bytes + 1, 5);
    std::vector<BYTE> out(c.bytes + 1);
    EXPECT_EQ(r.ring.WritePackets(data.data(), c.bytes, c.packet), c.write);
    EXPECT_EQ(r.ring.ReadPackets(out.data(), c.bytes, c.packet, c.offset), c.read);
    // The write takes no offset, so in the rows where only the read is refused the write pointer
    // has moved and the read pointer has not.
    const DWORD moved = (c.write == 0 && c.bytes) ? c.bytes / c.packet : 0;
    EXPECT_EQ(r.WriteIndex(), moved);
    EXPECT_EQ(r.ReadIndex(), c.read == 0 ? moved : 0);
  }
  Ring r(8, 256);
  std::vector<BYTE> out(188);
  EXPECT_EQ(r.ring.WritePackets(nullptr, 188, 188), -1);
  EXPECT_EQ(r.ring.ReadPackets(nullptr, 188, 188, 4), -1);
  // Bytes are counted in packets of 188, not in elements of 256: seven free elements give 1316.
  EXPECT_EQ(r.ring.GetFreeBytes(188), 188 * 7);
  EXPECT_EQ(r.ring.GetFillBytes(128), -1);
}

TEST(LockedRingBuffer, WritePacketsPutsOnePacketAtTheStartOfEachElementAcrossTheEnd) {
  Ring r(6, 256);
  ASSERT_EQ(r.ring.AdvanceWrite(4), 1);
  ASSERT_EQ(r.ring.AdvanceRead(4), 1);
  // Marks the whole block, so that bytes written behind a packet's 188 would be noticed.
  memset(r.ring.Start(), 0xEE, 6 * 256);
  const std::vector<BYTE> packets = Bytes(3 * 188, 6);
  ASSERT_EQ(r.ring.WritePackets(packets.data(), 3 * 188, 188), 0);
  EXPECT_EQ(r.WriteIndex(), 1u);
  for (DWORD i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const BYTE* element = r.ring.Start() + ((4 + i) % 6) * 256;
    EXPECT_EQ(0, memcmp(element, &packets[i * 188], 188));
    EXPECT_EQ(element[188], 0xEE) << "the rest of the element is not written";
  }
  // Card items: 4 header bytes, then the packet; read back at offset 4.
  Ring items(6, 256);
  ASSERT_EQ(items.ring.AdvanceWrite(5), 1);
  ASSERT_EQ(items.ring.AdvanceRead(5), 1);
  std::vector<BYTE> cardItems = Bytes(2 * 256, 7);
  BYTE* w = nullptr;
  items.ring.GetWritePointer(&w);
  memcpy(w, cardItems.data(), 256);
  memcpy(items.ring.Start(), cardItems.data() + 256, 256);
  // Two single steps are needed: from index 5 of 6 the first wraps to 0, while one advance by 2
  // would pass the end and be refused.
  ASSERT_EQ(items.ring.AdvanceWrite(1), 1);
  ASSERT_EQ(items.ring.AdvanceWrite(1), 1);
  std::vector<BYTE> out(2 * 204);
  ASSERT_EQ(items.ring.ReadPackets(out.data(), 2 * 204, 204, 4), 0);
  EXPECT_EQ(0, memcmp(out.data(), cardItems.data() + 4, 204));
  EXPECT_EQ(0, memcmp(out.data() + 204, cardItems.data() + 256 + 4, 204));
  EXPECT_EQ(items.ReadIndex(), 1u);
}

// One writer and one reader thread, each reserving with its count first,
// move a million numbered packets: none lost, none out of order.
TEST(LockedRingBuffer, AWriterAndAReaderThreadLoseAndReorderNothing) {
  constexpr uint32_t kPackets = 1000000;
  constexpr DWORD kPacket = 188;
  // 37 does not divide the ring's 64 elements, so full batches meet the end of the block at
  // changing places.
  constexpr uint32_t kBatch = 37;
  Ring r(64, 256);
  std::thread writer([&] {
    std::vector<BYTE> batch(kBatch * kPacket);
    uint32_t next = 0;
    while (next < kPackets) {
      DWORD free = 0, beforeWrap = 0;
      r.ring.GetFreeCount(&free, &beforeWrap);
      // Only this thread fills the ring, so the free count can only grow before the write below,
      // which therefore must succeed.
      uint32_t n = free < kBatch ? free : kBatch;
      if (n > kPackets - next) n = kPackets - next;
      if (n == 0) {
        std::this_thread::yield();
        continue;
      }
      for (uint32_t i = 0; i < n; ++i) {
        BYTE* p = &batch[i * kPacket];
        const uint32_t number = next + i;
        memcpy(p, &number, 4);
        memset(p + 4, static_cast<int>(number & 0xFF), kPacket - 4);
      }
      ASSERT_EQ(r.ring.WritePackets(batch.data(), n * kPacket, kPacket), 0);
      next += n;
    }
  });
  uint32_t expected = 0, bad = 0;
  // Room for 64 packets, one more than the ring can hold, so a read of everything filled fits.
  std::vector<BYTE> batch(64 * kPacket);
  while (expected < kPackets) {
    DWORD filled = 0, beforeWrap = 0;
    r.ring.GetFillCount(&filled, &beforeWrap);
    if (filled == 0) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(r.ring.ReadPackets(batch.data(), filled * kPacket, kPacket, 0), 0);
    for (DWORD i = 0; i < filled; ++i) {
      const BYTE* p = &batch[i * kPacket];
      uint32_t number = 0;
      memcpy(&number, p, 4);
      // The number shows a lost or reordered packet, and the last byte, a copy of the number's low
      // byte, shows one that was not copied to its end.
      if (number != expected || p[kPacket - 1] != static_cast<BYTE>(number & 0xFF)) ++bad;
      ++expected;
    }
  }
  writer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(expected, kPackets);
  EXPECT_EQ(r.Fill().first, 0u);
}

}  // namespace
