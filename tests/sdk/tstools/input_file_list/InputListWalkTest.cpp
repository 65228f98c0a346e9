// The walk of a list as one stream, on files written to a temporary folder:
// joins of packets across files, files whose grid does not continue,
// excluded stretches within and across files, open and read failures.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sdk/tstools/InputFileList.h"

namespace {

// Builds lists of small transport stream files on disk, walks them packet by packet and checks
// which packets come out. MakeStream writes each packet's number into its bytes, and PacketNumber
// reads the number back and compares the whole packet, so a list of numbers shows loss,
// repetition, wrong order and damage at once. Most tests add files through the fixture and hand
// the list to WalkAll. Tests that look at the walk's state between passes, or go on after a
// failure, call Pass themselves. The read-error test replaces the file input with one over memory.
constexpr int kPacket = 188;

// Packet i: sync byte, PID 0x100, its number in bytes 4 to 7, then a pattern of the number.
std::vector<uint8_t> MakeStream(int packets, uint32_t first = 0) {
  std::vector<uint8_t> bytes(static_cast<size_t>(packets) * kPacket);
  for (int i = 0; i < packets; ++i) {
    uint8_t* p = &bytes[static_cast<size_t>(i) * kPacket];
    const uint32_t n = first + static_cast<uint32_t>(i);
    p[0] = 0x47, p[1] = 0x01, p[2] = 0x00, p[3] = 0x10;
    p[4] = static_cast<uint8_t>(n >> 24), p[5] = static_cast<uint8_t>(n >> 16);
    p[6] = static_cast<uint8_t>(n >> 8), p[7] = static_cast<uint8_t>(n);
    // The pattern depends on both packet number and offset, so a packet put together from pieces
    // of two different packets does not pass for either.
    for (int k = 8; k < kPacket; ++k) p[k] = static_cast<uint8_t>(n * 7 + static_cast<uint32_t>(k));
  }
  return bytes;
}

// The number of a packet of MakeStream, or -1 when its bytes are not those of that packet.
int PacketNumber(const uint8_t* p) {
  const uint32_t n = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
  // Builds the packet again from the number it claims and compares all 188 bytes. A wrong sync
  // byte, PID or tail therefore gives -1 even when the number itself is readable.
  const std::vector<uint8_t> expected = MakeStream(1, n);
  return std::equal(expected.begin(), expected.end(), p) ? static_cast<int>(n) : -1;
}

class InputListWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qm_input_walk_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the files go first. A name written more than once is
    // listed more than once, and the later unlink simply fails.
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return path;
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  // Adds a file of the given bytes with the packet offset its grid has.
  InputFileEntry* Add(CInputFileList& list, const std::string& name, const std::vector<uint8_t>& bytes, int grid) {
    // The grid is the offset in this file of its first packet start. The returned entry lets a
    // test add cut points at positions in this file, while those added through the list count from
    // the list's start.
    return list.AddFile(Write(name, bytes).c_str(), static_cast<int64_t>(bytes.size()), grid);
  }
  std::string dir_;
  std::vector<std::string> files_;
};

struct WalkResult {
  std::vector<int> packets;  // numbers of the packets in walk order (-1 for a corrupt one)
  std::vector<InputListWalkStep> steps;
  int64_t bytesRead = 0;
};

WalkResult WalkAll(CInputFileList& list, InputListWalkInput& input) {
  WalkResult result;
  CInputListWalk walk(&list);
  // The bound ends a walk that makes no progress. The last step is then not kWalkEnd, which tests
  // that check steps.back() report.
  for (int pass = 0; pass < 100000; ++pass) {
    const InputListWalkStep step = walk.Pass(input);
    result.steps.push_back(step);
    if (step == kWalkPacket) {
      EXPECT_EQ(walk.nPacketBytes, kPacket);
      result.packets.push_back(PacketNumber(walk.packet));
    }
    // A failed open or read also ends this loop, although a walk can go on after either one. Tests
    // of the retry therefore drive the walk themselves.
    if (step == kWalkEnd || step == kWalkOpenFailed || step == kWalkReadError) break;
  }
  EXPECT_FALSE(input.IsOpen());
  result.bytesRead = walk.llBytesRead;
  return result;
}

// Half open: Range(0, 3) gives 0, 1, 2.
std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(InputListWalkTest, AFileWithLeadingBytesIsReadOnItsGrid) {
  std::vector<uint8_t> bytes(50, 0xAA);
  const std::vector<uint8_t> stream = MakeStream(20);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  // Leaves 88 bytes of packet 19. They count as read, 19 * 188 + 88 = 3660 bytes after the 50
  // leading ones, but give no packet.
  bytes.erase(bytes.end() - 100, bytes.end());  // a cut-off last packet
  CInputFileList list;
  Add(list, "a.ts", bytes, 50);
  BufferedWalkInput input;
  const WalkResult r = WalkAll(list, input);
  EXPECT_EQ(r.packets, Range(0, 19));
  EXPECT_EQ(r.bytesRead, static_cast<int64_t>(bytes.size()) - 50);
  EXPECT_EQ(r.steps.back(), kWalkEnd);
}

TEST_F(InputListWalkTest, APacketSplitBetweenTwoFilesIsJoinedOnce) {
  const std::vector<uint8_t> stream = MakeStream(30);
  // The cuts fall 60 bytes into packet 5, exactly between packets 6 and 7, one byte into packet 7,
  // and one byte before its end.
  for (size_t cut : {size_t{1000}, size_t{188 * 7}, size_t{188 * 7 + 1}, size_t{188 * 8 - 1}}) {
    CInputFileList list;
    Add(list, "a.ts", {stream.begin(), stream.begin() + static_cast<long>(cut)}, 0);
    // The second file's grid starts after the rest of the split packet: a cut at 1000 is 60 bytes
    // into a packet, so 128 bytes remain. The outer modulo turns 188 into 0 for a cut on a
    // boundary.
    Add(list, "b.ts", {stream.begin() + static_cast<long>(cut), stream.end()}, static_cast<int>((kPacket - cut % kPacket) % kPacket));
    BufferedWalkInput input;
    const WalkResult r = WalkAll(list, input);
    EXPECT_EQ(r.packets, Range(0, 30)) << "cut at " << cut;
    // Equal to the stream's size, so a join does not count the bytes of the split packet twice.
    EXPECT_EQ(r.bytesRead, static_cast<int64_t>(stream.size()));
  }
}

TEST_F(InputListWalkTest, APacketCutShortIsDroppedWhenTheNextGridDoesNotContinueIt) {
  const std::vector<uint8_t> first = MakeStream(10);
  const std::vector<uint8_t> second = MakeStream(10, 100);
  CInputFileList list;
  Add(list, "a.ts", {first.begin(), first.begin() + 1000}, 0);  // 5 packets and 60 bytes
  // The 60 bytes left from the first file would need a grid of 128 here. With 0 this file starts a
  // packet of its own, so packet 5 cannot be completed.
  Add(list, "b.ts", second, 0);
  BufferedWalkInput input;
  EXPECT_EQ(WalkAll(list, input).packets, Join(Range(0, 5), Range(100, 110)));
}

TEST_F(InputListWalkTest, ATinyFileInsideAPacketPassesItsBytesOn) {
  const std::vector<uint8_t> stream = MakeStream(6);
  CInputFileList list;  // 300 | 50 | rest: the second file holds bytes of packet 1 only
  Add(list, "a.ts", {stream.begin(), stream.begin() + 300}, 0);
  // Packet 2 starts at 376, so the grid is 76, beyond the end of this 50-byte file. Packet 1 is
  // made of 112 bytes from the first file, 50 from this one and 26 from the third.
  Add(list, "b.ts", {stream.begin() + 300, stream.begin() + 350}, 376 - 300);
  Add(list, "c.ts", {stream.begin() + 350, stream.end()}, 376 - 350);
  BufferedWalkInput input;
  EXPECT_EQ(WalkAll(list, input).packets, Range(0, 6));
}

// Random joins of one stream with random cut points on its packet grid: a
// packet is walked exactly when the kind in force at its first byte includes it.
TEST_F(InputListWalkTest, RandomJoinsAndCutPointsWalkTheIncludedPackets) {
  // A fixed seed gives the same rounds on each run, so a reported round number can be reproduced.
  std::mt19937 random(43);
  for (int round = 0; round < 60; ++round) {
    const int packets = 20 + static_cast<int>(random() % 30);
    const int lead = static_cast<int>(random() % 188);
    std::vector<uint8_t> stream(static_cast<size_t>(lead), 0x00);
    const std::vector<uint8_t> body = MakeStream(packets);
    stream.insert(stream.end(), body.begin(), body.end());

    std::vector<size_t> cuts = {0, stream.size()};
    // Gives positions from 1 to size - 1, strictly inside the stream. Together with the two ends
    // they bound the files.
    for (int n = static_cast<int>(random() % 5); n > 0; --n) cuts.push_back(1 + random() % (stream.size() - 1));
    std::sort(cuts.begin(), cuts.end());
    // Two equal cuts would make an empty file between them.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    CInputFileList list;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      // Distance from the cut to the next packet start. The added multiple of 188 keeps the
      // unsigned difference from wrapping, as a stream here is at most 187 + 49 * 188 = 9399
      // bytes. With a lead of 50 and a cut at 300, packets start at 238 and 426, and the result is
      // 126.
      const int grid = static_cast<int>((static_cast<size_t>(lead) + kPacket * 188 - cuts[i]) % kPacket);
      Add(list, "f" + std::to_string(i) + ".ts", {stream.begin() + static_cast<long>(cuts[i]), stream.begin() + static_cast<long>(cuts[i + 1])},
          grid);
    }
    std::map<int64_t, int32_t> kinds;  // list position -> kind, the last given at a position holding
    for (int n = static_cast<int>(random() % 6); n > 0; --n) {
      // Either the list's first byte, ahead of the leading bytes, or the first byte of a packet.
      // No cut point falls inside a packet, which keeps the expected result simple.
      const int64_t position = random() % 4 == 0 ? 0 : lead + kPacket * static_cast<int64_t>(random() % packets);
      const int32_t kind = static_cast<int32_t>(random() % 3);
      ASSERT_NE(list.AddCutPoint(kind, position), nullptr);
      kinds[position] = kind;
    }
    std::vector<int> expected;
    for (int i = 0; i < packets; ++i) {
      int32_t kind = kCutInclude;
      // The map runs in ascending position, so the last match is the nearest cut point at or
      // before the packet's first byte.
      for (const auto& [position, k] : kinds) {
        if (position <= lead + kPacket * static_cast<int64_t>(i)) kind = k;
      }
      // Only an exclusion drops packets; a split point after one lets them through again.
      if (kind != kCutExclude) expected.push_back(i);
    }
    BufferedWalkInput input;
    const WalkResult r = WalkAll(list, input);
    // Stops at the first round that differs, since SetUp and TearDown run once for all rounds.
    ASSERT_EQ(r.packets, expected) << "round " << round;
    ASSERT_EQ(r.steps.back(), kWalkEnd);
  }
}

TEST_F(InputListWalkTest, AnExclusionCarriesIntoTheNextFileUntilItsFirstCutPoint) {
  CInputFileList list;
  Add(list, "a.ts", MakeStream(10), 0);
  InputFileEntry* b = Add(list, "b.ts", MakeStream(10, 100), 0);
  Add(list, "c.ts", MakeStream(10, 200), 0);
  list.AddCutPoint(kCutExclude, 188 * 6);
  // Position 188 * 4 counts from the start of b.ts, so the exclusion begun in a.ts also covers
  // packets 100 to 103.
  b->AddCutPoint(kCutSplit, 188 * 4);
  list.UpdateIncludedTotal();
  // 6 packets of the first file, 6 of the second and all 10 of the third.
  EXPECT_EQ(list.GetIncludedTotal(), 188 * 22);

  BufferedWalkInput input;
  CInputListWalk walk(&list);
  std::vector<int> packets;
  std::vector<int> splitsBefore;  // packets walked before the split point took effect
  for (int pass = 0; pass < 1000; ++pass) {
    const InputListWalkStep step = walk.Pass(input);
    // Looked at before the packet of the same pass is added, so the recorded size counts only
    // packets from earlier passes.
    if (walk.pTaken != nullptr && walk.pTaken->nKind == kCutSplit) {
      EXPECT_EQ(walk.nPreviousKind, kCutExclude);
      splitsBefore.push_back(static_cast<int>(packets.size()));
    }
    if (step == kWalkPacket) packets.push_back(PacketNumber(walk.packet));
    if (step == kWalkEnd) break;
  }
  EXPECT_EQ(packets, Join(Join(Range(0, 6), Range(104, 110)), Range(200, 210)));
  // One element means the split point was reported on one pass only, after packets 0 to 5.
  EXPECT_EQ(splitsBefore, std::vector<int>{6});
}

// A cut point at the end of a file that ends inside a packet (where a cut at a
// file boundary lands) still takes effect before the next file.
TEST_F(InputListWalkTest, ACutPointAtTheEndOfAFileTakesEffectBeforeTheNextFile) {
  const std::vector<uint8_t> stream = MakeStream(20);
  CInputFileList list;
  Add(list, "a.ts", {stream.begin(), stream.begin() + 1000}, 0);
  InputFileEntry* b = Add(list, "b.ts", {stream.begin() + 1000, stream.end()}, 128);
  // 1000 is the end of a.ts, 60 bytes into packet 5, and also the list position where b.ts begins.
  list.AddCutPoint(kCutExclude, 1000);
  b->AddCutPoint(kCutInclude, 128 + 188 * 4);  // packet 10
  list.UpdateIncludedTotal();
  BufferedWalkInput input;
  const WalkResult r = WalkAll(list, input);
  // Packet 5 lies across the boundary, partly excluded: dropped.
  EXPECT_EQ(r.packets, Join(Range(0, 5), Range(10, 20)));
}

TEST_F(InputListWalkTest, AnExcludedStretchInsideAFileIsSkippedWithoutReadingIt) {
  CInputFileList list;
  Add(list, "a.ts", MakeStream(40), 0);
  list.AddCutPoint(kCutExclude, 188 * 3);
  // Packet 30 starts 5 bytes before this point and stays excluded, so packet 31 is the first one
  // walked.
  list.AddCutPoint(kCutInclude, 188 * 30 + 5);  // off the grid: the next packet boundary
  BufferedWalkInput input;
  const WalkResult r = WalkAll(list, input);
  EXPECT_EQ(r.packets, Join(Range(0, 3), Range(31, 40)));
  // 3 packets before the stretch and 9 after it; the 28 between them are not counted as read.
  EXPECT_EQ(r.bytesRead, 188 * 12);
}

TEST_F(InputListWalkTest, AFileThatCannotBeOpenedIsTriedAgainOnTheNextPass) {
  CInputFileList list;
  Add(list, "a.ts", MakeStream(3), 0);
  const std::string missing = dir_ + "/b.ts";
  // The entry gets its size from the caller, so the list can hold a file that does not exist yet.
  list.AddFile(missing.c_str(), 188 * 3, 0);
  BufferedWalkInput input;
  CInputListWalk walk(&list);
  std::vector<int> packets;
  int failures = 0;
  for (int pass = 0; pass < 100; ++pass) {
    const InputListWalkStep step = walk.Pass(input);
    if (step == kWalkOpenFailed) {
      EXPECT_STREQ(walk.pEntry->pszName, missing.c_str());
      // The file appears only after the second failure, so the walk must stay on this entry
      // through repeated failures and then open it on a later pass.
      if (++failures == 2) Write("b.ts", MakeStream(3, 50));
    }
    if (step == kWalkPacket) packets.push_back(PacketNumber(walk.packet));
    if (step == kWalkEnd) break;
  }
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(packets, Join(Range(0, 3), Range(50, 53)));
}

// An input over memory whose reads fail at a chosen offset until told otherwise.
class FailingInput final : public InputListWalkInput {
 public:
  FailingInput(std::vector<uint8_t> bytes, int64_t failAt) : failAt_(failAt), bytes_(std::move(bytes)) {}
  // The name is ignored, so the list entry needs no file on disk.
  bool Open(const char*) override { return open_ = true; }
  bool IsOpen() const override { return open_; }
  void Seek(int64_t position) override { position_ = position; }
  int32_t Read(uint8_t* destination, int32_t n) override {
    // The error describes the latest read only; a read that succeeds clears it.
    error_ = false;
    int64_t end = std::min<int64_t>(position_ + n, static_cast<int64_t>(bytes_.size()));
    // A read that ends exactly at the offset succeeds. One that would pass it delivers the bytes
    // before it and sets the error: with the offset at 476, reading 1128 bytes from 0 gives 476. A
    // negative offset turns failures off.
    if (failAt_ >= 0 && end > failAt_) {
      end = failAt_;
      error_ = true;
    }
    const int32_t got = static_cast<int32_t>(std::max<int64_t>(0, end - position_));
    std::copy_n(bytes_.begin() + position_, got, destination);
    position_ += got;
    return got;
  }
  bool HasError() const override { return error_; }
  void Close() override { open_ = false; }
  // Public so that a test can end the failures in the middle of a walk.
  int64_t failAt_;

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
  bool open_ = false;
  bool error_ = false;
};

TEST_F(InputListWalkTest, AReadErrorStopsAtTheEntryAndTheNextPassReadsTheSameBytes) {
  CInputFileList list;
  list.AddFile("a.ts", 188 * 6, 0);
  FailingInput input(MakeStream(6), 188 * 2 + 100);
  CInputListWalk walk(&list);
  std::vector<int> packets;
  int errors = 0;
  for (int pass = 0; pass < 100; ++pass) {
    const InputListWalkStep step = walk.Pass(input);
    if (step == kWalkReadError) {
      ++errors;
      EXPECT_FALSE(input.IsOpen());
      // The failure comes at byte 476, 100 bytes into packet 2. The offset stays at that packet's
      // start, so the next pass can read it whole.
      EXPECT_EQ(walk.llFileOffset, 188 * 2);
      EXPECT_EQ(walk.pEntry, list.GetFirstFile());
      input.failAt_ = -1;
    }
    if (step == kWalkPacket) packets.push_back(PacketNumber(walk.packet));
    if (step == kWalkEnd) break;
  }
  EXPECT_EQ(errors, 1);
  // Packet 2 appears once, neither lost nor repeated by the retry.
  EXPECT_EQ(packets, Range(0, 6));
}

TEST_F(InputListWalkTest, AnEmptyListEndsAtOnce) {
  CInputFileList list;
  BufferedWalkInput input;
  CInputListWalk walk(&list);
  EXPECT_EQ(walk.Pass(input), kWalkEnd);
  // With no entry to stand on, the position is -1 and not 0, which would be a real place in a
  // list.
  EXPECT_EQ(walk.ListPosition(), -1);
}

}  // namespace
