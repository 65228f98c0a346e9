// The byte ring of the record tasks: all-or-nothing writes and reads, the
// wrap at the end of the storage, and one writer and one reader thread moving
// a numbered byte stream through a small ring.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "sdk/ts/CirBuffer.h"

namespace {

std::vector<BYTE> Bytes(DWORD n, BYTE first) {
  std::vector<BYTE> v(n);
  for (DWORD i = 0; i < n; ++i) v[i] = static_cast<BYTE>(first + i);
  return v;
}

TEST(CirBuffer, WriteIsAllOrNothing) {
  CCirBuffer ring(10);
  auto a = Bytes(7, 1);
  EXPECT_EQ(ring.Write(a.data(), 7), 0);
  EXPECT_EQ(ring.GetFreeBytes(), 3u);
  auto b = Bytes(4, 50);
  EXPECT_EQ(ring.Write(b.data(), 4), -1);  // one byte short: nothing stored
  EXPECT_EQ(ring.GetStoredBytes(), 7u);
  EXPECT_EQ(ring.Write(b.data(), 3), 0);  // exactly full
  EXPECT_EQ(ring.GetFreeBytes(), 0u);
  std::vector<BYTE> out(10);
  EXPECT_EQ(ring.Read(out.data(), 10), 10);
  EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 7), a);
  EXPECT_EQ(std::vector<BYTE>(out.begin() + 7, out.end()), std::vector<BYTE>(b.begin(), b.begin() + 3));
}

TEST(CirBuffer, ReadOfMoreThanStoredTakesNothing) {
  CCirBuffer ring(16);
  auto a = Bytes(5, 10);
  ASSERT_EQ(ring.Write(a.data(), 5), 0);
  std::vector<BYTE> out(8, 0xEE);
  EXPECT_EQ(ring.Read(out.data(), 6), 0);
  EXPECT_EQ(out, std::vector<BYTE>(8, 0xEE));  // destination untouched
  EXPECT_EQ(ring.GetStoredBytes(), 5u);
  EXPECT_EQ(ring.Read(out.data(), 5), 5);
  EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 5), a);
  EXPECT_EQ(ring.Read(out.data(), 1), 0);
}

// Writes and reads of different sizes walk the indices across the end of the
// storage many times; every byte comes out in the order written.
TEST(CirBuffer, WrapsAroundInOrder) {
  struct Step {
    DWORD write, read;
  };
  const Step steps[] = {{7, 3}, {6, 9}, {11, 11}, {1, 1}, {13, 12}, {2, 3}, {9, 0}, {0, 9}};
  CCirBuffer ring(13);
  BYTE next = 0, expect = 0;
  for (int round = 0; round < 20; ++round) {
    for (const Step& s : steps) {
      auto in = Bytes(s.write ? s.write : 1, next);
      const bool fits = s.write <= ring.GetFreeBytes();
      ASSERT_EQ(ring.Write(in.data(), s.write), fits ? 0 : -1);
      if (fits) next = static_cast<BYTE>(next + s.write);
      std::vector<BYTE> out(s.read ? s.read : 1);
      const bool enough = s.read && s.read <= ring.GetStoredBytes();
      ASSERT_EQ(ring.Read(out.data(), s.read), enough ? static_cast<int>(s.read) : 0);
      if (!enough) continue;
      for (DWORD i = 0; i < s.read; ++i) ASSERT_EQ(out[i], static_cast<BYTE>(expect + i)) << "round " << round;
      expect = static_cast<BYTE>(expect + s.read);
    }
  }
}

TEST(CirBuffer, ReadUpToClearAndRefusals) {
  CCirBuffer ring(8);
  auto a = Bytes(6, 0);
  ASSERT_EQ(ring.Write(a.data(), 6), 0);
  std::vector<BYTE> out(8);
  EXPECT_EQ(ring.ReadUpTo(out.data(), 8), 6);
  EXPECT_EQ(ring.Write(nullptr, 1), -1);
  EXPECT_EQ(ring.Read(nullptr, 1), 0);
  ASSERT_EQ(ring.Write(a.data(), 4), 0);
  ring.Clear();
  EXPECT_EQ(ring.GetStoredBytes(), 0u);
  EXPECT_EQ(ring.GetFreeBytes(), 8u);

  CCirBuffer empty;  // no storage: nothing fits, nothing comes out
  EXPECT_EQ(empty.Write(a.data(), 1), -1);
  EXPECT_EQ(empty.Read(out.data(), 1), 0);

  ring.FreeStorage();
  EXPECT_EQ(ring.Write(a.data(), 1), -1);
  EXPECT_EQ(ring.Read(out.data(), 1), 0);
}

// A writer of record-sized blocks and a reader of packet-sized pieces share a
// ring smaller than the stream; the reader sees every byte once, in order.
TEST(CirBuffer, OneWriterOneReaderThread) {
  constexpr DWORD kBlock = 188 * 7;
  constexpr DWORD kBlocks = 3000;
  CCirBuffer ring(188 * 50 + 3);  // not a multiple of either size
  std::thread writer([&] {
    std::vector<BYTE> block(kBlock);
    uint32_t n = 0;
    for (DWORD b = 0; b < kBlocks; ++b) {
      for (DWORD i = 0; i < kBlock; ++i) block[i] = static_cast<BYTE>(n++ * 7 + 3);
      while (ring.Write(block.data(), kBlock) != 0) std::this_thread::yield();
    }
  });
  std::vector<BYTE> piece(188);
  uint32_t got = 0;
  bool inOrder = true;
  while (got < kBlock * kBlocks) {
    if (ring.Read(piece.data(), 188) != 188) {
      std::this_thread::yield();
      continue;
    }
    for (BYTE v : piece) inOrder = inOrder && v == static_cast<BYTE>(got++ * 7 + 3);
  }
  writer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(ring.GetStoredBytes(), 0u);
}

}  // namespace
