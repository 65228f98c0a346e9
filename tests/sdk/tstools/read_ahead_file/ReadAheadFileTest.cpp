// The read-ahead reader against plain reads of the same files: random seeks,
// block boundaries, file ends, the buffered fallback, allocation and read
// failures, a slow prefetch, and the end of its thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ReadAheadFile.h"
#include "tests/common/ThreadCount.h"

namespace {

// Seeded random bytes are written to a temporary folder, read back through CReadAheadFile and
// compared with the copy kept in memory. Init has to succeed before Open; Seek sets where the next
// Read begins, and Read gives a byte count, 0 at the end of the file or -1 on failure. Hooks stand
// in for the reader's allocation, open and positioned reads. Their state lives in the globals
// g_counters, g_refusedReads and g_gate, so a test resets what it uses before it creates its
// reader.
constexpr int64_t kCapacity = 128 * 1024;
constexpr int64_t kAlignment = 4096;

// The generator's sequence is fixed by the standard, so the same seed gives the same bytes in
// every run. Different seeds let a test tell two files apart by content.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

class TempFiles {
 public:
  explicit TempFiles(const char* root = "/tmp") {
    std::string pattern = std::string(root) + "/qm_read_ahead_XXXXXX";
    // mkdtemp replaces the six X characters in place, so the string holds the real folder name
    // afterwards. On failure dir_ stays empty, which the destructor and the tmpfs test check.
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~TempFiles() {
    // The files go first, because rmdir removes only an empty folder.
    for (const std::string& file : files_) unlink(file.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return path;
    // An empty vector may have a null data pointer, so the write is skipped; the fopen has already
    // created the file with length 0.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// Reads n bytes from the position, by as many calls as the reader needs.
std::vector<uint8_t> ReadAt(CReadAheadFile& file, int64_t position, int32_t n) {
  std::vector<uint8_t> out(static_cast<size_t>(n));
  EXPECT_EQ(file.Seek(position), position);
  const int32_t got = file.Read(out.data(), n);
  // A failed read (-1) and the end of the file (0) both come out as an empty vector. A caller that
  // has to tell them apart checks HasError as well.
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

// Gives what a correct read at the position must return: cut off at the end of the file, and empty
// from the end on. For 600000 bytes, position 599999 and n 10000 give one byte.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, int64_t position, int64_t n) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (position >= size) return {};
  return {bytes.begin() + position, bytes.begin() + std::min(size, position + n)};
}

// Reads the whole file in pieces of the given size from where the reader stands.
std::vector<uint8_t> ReadToEnd(CReadAheadFile& file, int32_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  // The bound turns a reader that never reports the end into a failed comparison instead of a
  // hang. The longest run here, 1000000 bytes in pieces of 188, needs 5320 reads plus the one that
  // gives 0.
  for (int guard = 0; guard < 1000000; ++guard) {
    const int32_t got = file.Read(buffer.data(), piece);
    if (got <= 0) {
      EXPECT_EQ(got, 0);
      break;
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  return out;
}

TEST(ReadAheadFileTest, RandomSeeksReadWhatPlainReadsRead) {
  TempFiles temp;
  // 24 whole blocks of 131072 bytes and a last one of 1234, so the random positions also reach a
  // short block.
  const std::vector<uint8_t> bytes = Pattern(3 * 1024 * 1024 + 1234, 1);
  const std::string path = temp.Write("big.bin", bytes);
  CReadAheadFile file;
  ASSERT_TRUE(file.Init(kCapacity, kAlignment));
  ASSERT_TRUE(file.Open(path.c_str()));
  std::mt19937 random(106);
  // Signed like the positions. The unaligned choice below goes up to 99 bytes past the end, where
  // an empty result is expected.
  const int64_t size = static_cast<int64_t>(bytes.size());
  for (int i = 0; i < 200; ++i) {
    // Every fourth read starts a few bytes before a block boundary and runs across it.
    const int64_t position = i % 4 == 0 ? (1 + random() % (size / kCapacity)) * kCapacity - 1 - random() % 64
                                        : static_cast<int64_t>(random() % (size + 100));
    // Odd rounds read at most 200 bytes, which mostly stay within a block; even rounds read up to
    // three blocks, more than the two buffers hold together.
    const int32_t n = static_cast<int32_t>(1 + random() % (i % 2 ? 200 : 3 * kCapacity));
    ASSERT_EQ(ReadAt(file, position, n), Slice(bytes, position, n)) << "at " << position << ", " << n << " bytes";
  }
  // Reading on without a seek continues where the last read ended.
  ASSERT_EQ(ReadAt(file, 1000, 100), Slice(bytes, 1000, 100));
  std::vector<uint8_t> next(5000);
  // The read before ended at 1000 + 100, so this one has to begin at 1100.
  ASSERT_EQ(file.Read(next.data(), 5000), 5000);
  EXPECT_EQ(next, Slice(bytes, 1100, 5000));
  EXPECT_FALSE(file.HasError());
}

struct SizeCase {
  const char* name;
  int64_t size;
  // Bytes asked for in one Read. 188 does not divide the block size: 697 reads cover 131036 bytes,
  // and the next takes 36 from the first block and 152 from the second.
  int32_t piece;
};

class ReadAheadFileSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ReadAheadFileSizeTest, ReadsToTheEndThenGivesZero) {
  const SizeCase& c = GetParam();
  TempFiles temp;
  const std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(c.size), 2);
  const std::string path = temp.Write("f.bin", bytes);
  CReadAheadFile file;
  ASSERT_TRUE(file.Init(kCapacity, kAlignment));
  ASSERT_TRUE(file.Open(path.c_str()));
  EXPECT_EQ(ReadToEnd(file, c.piece), bytes);
  uint8_t one;
  // Asked twice, because the end has to be a lasting state and not an error on the second call.
  EXPECT_EQ(file.Read(&one, 1), 0);
  EXPECT_EQ(file.Read(&one, 1), 0);
  EXPECT_FALSE(file.HasError());
  // Again from the start, after the end was reached.
  EXPECT_EQ(ReadAt(file, 0, 300), Slice(bytes, 0, 300));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadAheadFileSizeTest,
                         ::testing::Values(SizeCase{"ExactMultipleOfTheCapacity", 4 * kCapacity, 188},
                                           SizeCase{"ShorterLastBlock", 4 * kCapacity + 100, 188},
                                           SizeCase{"ShorterLastBlockInLargePieces", 4 * kCapacity + 4097, 100000},
                                           SizeCase{"LessThanOneBlock", 1000, 7}, SizeCase{"Empty", 0, 188}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(ReadAheadFileTest, SeekToAnUnalignedPositionReadsFromThatByte) {
  TempFiles temp;
  const std::vector<uint8_t> bytes = Pattern(600000, 3);
  const std::string path = temp.Write("f.bin", bytes);
  CReadAheadFile file;
  ASSERT_TRUE(file.Init(kCapacity, kAlignment));
  ASSERT_TRUE(file.Open(path.c_str()));
  // Just inside the file, inside the second alignment unit, on the last byte of a block, inside
  // the second block, and on the last byte of the file. From kCapacity - 1, one byte comes from
  // the first block and the rest from the next.
  for (int64_t position : {int64_t{1}, kAlignment + 3, kCapacity - 1, kCapacity + 5, int64_t{599999}}) {
    EXPECT_EQ(ReadAt(file, position, 10000), Slice(bytes, position, 10000)) << position;
  }
  // Seeking to the end or far beyond it succeeds and the read gives nothing; only a negative
  // position is refused. Neither sets the error state.
  EXPECT_TRUE(ReadAt(file, 600000, 10).empty());
  EXPECT_TRUE(ReadAt(file, 10000000, 10).empty());
  EXPECT_EQ(file.Seek(-1), -1);
  EXPECT_FALSE(file.HasError());
}

TEST(ReadAheadFileTest, OpenWhileOpenKeepsTheOpenFile) {
  TempFiles temp;
  const std::vector<uint8_t> first = Pattern(50000, 4);
  const std::vector<uint8_t> second = Pattern(50000, 5);
  const std::string a = temp.Write("a.bin", first);
  const std::string b = temp.Write("b.bin", second);
  CReadAheadFile file;
  EXPECT_FALSE(file.Open(a.c_str())) << "not set up";
  ASSERT_TRUE(file.Init(kCapacity, kAlignment));
  EXPECT_FALSE(file.Init(kCapacity, kAlignment)) << "set up already";
  ASSERT_TRUE(file.Open(a.c_str()));
  EXPECT_EQ(ReadAt(file, 0, 100), Slice(first, 0, 100));
  EXPECT_FALSE(file.Open(b.c_str()));
  EXPECT_TRUE(file.IsOpen());
  std::vector<uint8_t> next(100);
  // The refused Open must leave the position alone too: the first file goes on at byte 100.
  EXPECT_EQ(file.Read(next.data(), 100), 100);
  EXPECT_EQ(next, Slice(first, 100, 100));
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  uint8_t one;
  // -1 and not 0, so a missing file cannot be taken for the end of one.
  EXPECT_EQ(file.Read(&one, 1), -1) << "no file";
  EXPECT_FALSE(file.Open((temp.dir() + "/missing.bin").c_str()));
  EXPECT_FALSE(file.Open(temp.dir().c_str())) << "a folder";
  ASSERT_TRUE(file.Open(b.c_str()));
  // Only 1000 of the 5000 bytes exist. The failed opens before must not keep the reader from
  // opening a good file.
  EXPECT_EQ(ReadAt(file, 49000, 5000), Slice(second, 49000, 5000));
}

TEST(ReadAheadFileTest, ArgumentsThatDoNotFitAreRefused) {
  CReadAheadFile file;
  EXPECT_FALSE(file.Init(0, 4096));
  EXPECT_FALSE(file.Init(kCapacity, 0));
  EXPECT_FALSE(file.Init(kCapacity, 3000));         // not a power of two
  EXPECT_FALSE(file.Init(kCapacity + 512, 4096));   // not a multiple of the alignment
  // 131584 is 257 times 512, but no multiple of 4096. The refused calls before must leave the
  // reader able to be set up.
  EXPECT_TRUE(file.Init(kCapacity + 512, 512));
}

// ---- injected allocation, opens and reads ----

struct Counters {
  std::atomic<int> allocations{0};
  std::atomic<int> frees{0};
  std::atomic<int> failAllocation{-1};  // the allocation (from 0) that fails
};
Counters g_counters;

void* CountingAllocate(size_t bytes) {
  // The old counter value is this call's index, so failAllocation 0 fails the first call and 1 the
  // second; -1 matches no call.
  const int n = g_counters.allocations++;
  return n == g_counters.failAllocation ? nullptr : std::malloc(bytes);
}
void CountingFree(void* block) {
  // Freeing null is allowed and gives nothing back, so it is not counted.
  if (block != nullptr) ++g_counters.frees;
  std::free(block);
}

TEST(ReadAheadFileTest, InitFailsWhenABufferCannotBeAllocated) {
  const int before = qmtest::QuietThreadCount();
  // Index 0 leaves nothing to free; index 1 leaves one buffer, which Init itself has to free
  // before it returns.
  for (int fail : {0, 1}) {
    g_counters.allocations = 0;
    g_counters.frees = 0;
    g_counters.failAllocation = fail;
    // The entries are allocate, free, open and read, in that order; those a test does not replace
    // are null.
    const ReadAheadFileHooks hooks{CountingAllocate, CountingFree, nullptr, nullptr};
    {
      CReadAheadFile file(&hooks);
      EXPECT_FALSE(file.Init(kCapacity, kAlignment)) << "allocation " << fail << " fails";
      EXPECT_EQ(g_counters.frees, fail) << "what was allocated is given back";
      EXPECT_FALSE(file.Open("/dev/null"));
      uint8_t one;
      EXPECT_EQ(file.Read(&one, 1), -1);
      EXPECT_EQ(qmtest::ThreadCount(), before) << "no thread started";
    }
    // The failed call is counted as an allocation but has nothing to free. With index 1 that is 2
    // - 1 = 1 free, so the destructor must not free the buffer a second time.
    EXPECT_EQ(g_counters.allocations - (fail >= 0 ? 1 : 0), g_counters.frees.load());
  }
  g_counters.failAllocation = -1;
  g_counters.allocations = 0;
  g_counters.frees = 0;
  const ReadAheadFileHooks hooks{CountingAllocate, CountingFree, nullptr, nullptr};
  {
    CReadAheadFile file(&hooks);
    EXPECT_TRUE(file.Init(kCapacity, kAlignment));
  }
  EXPECT_EQ(g_counters.allocations, 2);
  EXPECT_EQ(g_counters.frees, 2);
}

// Answers the way a file system without O_DIRECT does, and lets an open without the flag through,
// so a second, buffered attempt can succeed.
int RefuseDirectOpen(const char* path, int flags) {
  if (flags & O_DIRECT) {
    errno = EINVAL;
    return -1;
  }
  return ::open(path, flags);
}

std::atomic<int> g_refusedReads{0};
ssize_t RefuseDirectRead(int fd, void* data, size_t bytes, off_t offset) {
  // Judged by the descriptor's present flags, so reads pass as soon as the reader uses a
  // descriptor without O_DIRECT.
  if (fcntl(fd, F_GETFL) & O_DIRECT) {
    ++g_refusedReads;
    errno = EINVAL;
    return -1;
  }
  return ::pread(fd, data, bytes, offset);
}

TEST(ReadAheadFileTest, FallsBackToBufferedReadsWhereUnbufferedOnesAreRefused) {
  TempFiles temp;
  const std::vector<uint8_t> bytes = Pattern(700000, 6);
  const std::string path = temp.Write("f.bin", bytes);
  {  // refused at open
    const ReadAheadFileHooks hooks{nullptr, nullptr, RefuseDirectOpen, nullptr};
    CReadAheadFile file(&hooks);
    ASSERT_TRUE(file.Init(kCapacity, kAlignment));
    ASSERT_TRUE(file.Open(path.c_str()));
    EXPECT_FALSE(file.IsUnbuffered());
    EXPECT_EQ(ReadToEnd(file, 5000), bytes);
  }
  {  // taken at open, refused by the reads
    g_refusedReads = 0;
    const ReadAheadFileHooks hooks{nullptr, nullptr, nullptr, RefuseDirectRead};
    CReadAheadFile file(&hooks);
    ASSERT_TRUE(file.Init(kCapacity, kAlignment));
    ASSERT_TRUE(file.Open(path.c_str()));
    EXPECT_EQ(ReadToEnd(file, 5000), bytes);
    // Asked after the reads, since the open may have been unbuffered and the change comes only
    // with the first refused read.
    EXPECT_FALSE(file.IsUnbuffered());
    EXPECT_FALSE(file.HasError());
    // No refusal means that no read came with O_DIRECT set, so this run did not exercise the
    // change during reading. That depends on the file system under /tmp and is logged, not failed.
    if (g_refusedReads == 0) GTEST_LOG_(INFO) << "this file system takes no O_DIRECT at all";
  }
  {  // an alignment below what unbuffered reads need
    CReadAheadFile file;
    // 16 is a power of two that divides the capacity, so Init takes it. Which way the file is read
    // is left open; only the bytes and the error state count.
    ASSERT_TRUE(file.Init(kCapacity, 16));
    ASSERT_TRUE(file.Open(path.c_str()));
    EXPECT_EQ(ReadAt(file, 12345, 300000), Slice(bytes, 12345, 300000));
    EXPECT_FALSE(file.HasError());
  }
}

TEST(ReadAheadFileTest, ReadsAFileOnTmpfs) {
  TempFiles temp("/dev/shm");
  // Without a folder the path would become /f.bin in the root, and the test would not be about
  // tmpfs.
  ASSERT_FALSE(temp.dir().empty());
  const std::vector<uint8_t> bytes = Pattern(1000000, 7);
  const std::string path = temp.Write("f.bin", bytes);
  CReadAheadFile file;
  ASSERT_TRUE(file.Init(kCapacity, kAlignment));
  ASSERT_TRUE(file.Open(path.c_str()));
  // Whether tmpfs accepts O_DIRECT depends on the kernel, so the mode is only logged.
  GTEST_LOG_(INFO) << "tmpfs read " << (file.IsUnbuffered() ? "unbuffered" : "buffered");
  EXPECT_EQ(ReadToEnd(file, 188), bytes);
  EXPECT_EQ(ReadAt(file, 777777, 100000), Slice(bytes, 777777, 100000));
}

TEST(ReadAheadFileTest, AFileCutShortAfterOpenGivesItsBytesThenAReadError) {
  TempFiles temp;
  const std::vector<uint8_t> bytes = Pattern(1024 * 1024, 8);
  const std::string path = temp.Write("f.bin", bytes);
  CReadAheadFile file;
  ASSERT_TRUE(file.Init(kCapacity, kAlignment));
  ASSERT_TRUE(file.Open(path.c_str()));
  // The cut lies in the third block, behind the 262144 bytes that two buffers can hold. Blocks
  // read ahead before the cut therefore hold the same bytes as those read after it.
  ASSERT_EQ(truncate(path.c_str(), 300000), 0);
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(10000);
  // Kept outside the loop, because the last value tells a read error (-1) from a plain end (0).
  // The 300000 remaining bytes come in 30 full reads before it.
  int32_t got = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    got = file.Read(buffer.data(), 10000);
    if (got <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  EXPECT_EQ(got, -1);
  EXPECT_TRUE(file.HasError());
  EXPECT_EQ(out, Slice(bytes, 0, 300000));
  // A seek clears the error; the bytes that are there read again.
  EXPECT_EQ(ReadAt(file, 1000, 100), Slice(bytes, 1000, 100));
  EXPECT_FALSE(file.HasError());
}

// A prefetch that stops before its second block until the gate opens.
struct Gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  // Counted before the lock is taken, hence atomic.
  std::atomic<int> reads{0};
};
Gate g_gate;

ssize_t GatedRead(int fd, void* data, size_t bytes, off_t offset) {
  // The first call sees 0 and passes; later ones see 1 or more and wait until the gate is open.
  if (g_gate.reads++ >= 1) {
    std::unique_lock<std::mutex> hold(g_gate.lock);
    // The condition is checked under the lock before sleeping, so a gate opened earlier is not
    // missed and a spurious wakeup does not let the read through.
    g_gate.opened.wait(hold, [] { return g_gate.open; });
  }
  return ::pread(fd, data, bytes, offset);
}

// The gate stays open after a test, so this has to run before the next reader is created;
// otherwise its second block would not be held.
void ResetGate() {
  std::lock_guard<std::mutex> hold(g_gate.lock);
  g_gate.open = false;
  g_gate.reads = 0;
}

void OpenGate() {
  std::lock_guard<std::mutex> hold(g_gate.lock);
  g_gate.open = true;
  g_gate.opened.notify_all();
}

TEST(ReadAheadFileTest, ReadWaitsForASlowPrefetchInsteadOfFailing) {
  TempFiles temp;
  const std::vector<uint8_t> bytes = Pattern(4 * kCapacity, 9);
  const std::string path = temp.Write("f.bin", bytes);
  ResetGate();
  const ReadAheadFileHooks hooks{nullptr, nullptr, nullptr, GatedRead};
  CReadAheadFile file(&hooks);
  ASSERT_TRUE(file.Init(kCapacity, kAlignment));
  ASSERT_TRUE(file.Open(path.c_str()));
  std::atomic<bool> gateOpened{false};
  // The prefetch falls well over a second behind the reader.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // Set before the gate opens, so a Read that was held by the gate is sure to find it true once
    // it returns.
    gateOpened = true;
    OpenGate();
  });
  std::vector<uint8_t> out(bytes.size());
  const int32_t got = file.Read(out.data(), static_cast<int32_t>(out.size()));
  // Taken before the join; after it the flag would be true even if Read had not waited.
  const bool waited = gateOpened;
  opener.join();
  EXPECT_EQ(got, static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(waited);
  EXPECT_EQ(out, bytes);
  EXPECT_FALSE(file.HasError());
}

TEST(ReadAheadFileTest, CloseAndReleaseWaitForABlockBeingRead) {
  TempFiles temp;
  const std::vector<uint8_t> bytes = Pattern(4 * kCapacity, 10);
  const std::string path = temp.Write("f.bin", bytes);
  const int before = qmtest::QuietThreadCount();
  // First Close followed by Release, then Release alone with the file still open, so both have to
  // cope with the held read.
  for (bool close : {true, false}) {
    ResetGate();
    const ReadAheadFileHooks hooks{nullptr, nullptr, nullptr, GatedRead};
    CReadAheadFile file(&hooks);
    ASSERT_TRUE(file.Init(kCapacity, kAlignment));
    ASSERT_TRUE(file.Open(path.c_str()));
    std::vector<uint8_t> out(1000);
    ASSERT_EQ(file.Read(out.data(), 1000), 1000);  // the first block; the thread now waits in the second
    // The gate has to be opened from another thread, because this one is about to wait in Close or
    // Release for the held read.
    std::thread opener([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      OpenGate();
    });
    if (close) {
      file.Close();
      EXPECT_FALSE(file.IsOpen());
    }
    file.Release();
    opener.join();
    // Counted after the join, so the opener itself is not among the threads.
    EXPECT_EQ(qmtest::SettledThreadCount(before), before);
    EXPECT_FALSE(file.Open(path.c_str())) << "released";
  }
}

TEST(ReadAheadFileTest, ThePrefetchThreadEndsWithTheReader) {
  TempFiles temp;
  const std::string path = temp.Write("f.bin", Pattern(300000, 11));
  const int before = qmtest::QuietThreadCount();
  {
    CReadAheadFile file;
    ASSERT_TRUE(file.Init(kCapacity, kAlignment));
    // Init alone starts the one thread, before a file is open.
    EXPECT_EQ(qmtest::SettledThreadCount(before + 1), before + 1);
    ASSERT_TRUE(file.Open(path.c_str()));
    std::vector<uint8_t> out(188);
    EXPECT_EQ(file.Read(out.data(), 188), 188);
    // Destroyed while open, with both buffers read ahead.
  }
  EXPECT_EQ(qmtest::SettledThreadCount(before), before);
  CReadAheadFile idle;
  ASSERT_TRUE(idle.Init(kCapacity, kAlignment));
  idle.Release();
  // A second Release, and a Close with no file, must do no harm.
  idle.Release();
  idle.Close();
  EXPECT_EQ(qmtest::SettledThreadCount(before), before);
  // Set up again after a release.
  EXPECT_TRUE(idle.Init(kCapacity, kAlignment));
}

// The reader under a list walk gives the packets that the buffered input gives.
TEST(ReadAheadFileTest, AListWalkReadsTheSamePacketsAsThroughBufferedFiles) {
  TempFiles temp;
  const std::vector<uint8_t> stream = Pattern(188 * 3000, 12);
  CInputFileList list;
  // Packet 1234 is split: its first 77 bytes end a.ts and the other 111 begin b.ts, so the walk
  // has to join it across the two files.
  const size_t cut = 188 * 1234 + 77;
  list.AddFile(temp.Write("a.ts", {stream.begin(), stream.begin() + cut}).c_str(), static_cast<int64_t>(cut), 0);
  list.AddFile(temp.Write("b.ts", {stream.begin() + cut, stream.end()}).c_str(), static_cast<int64_t>(stream.size() - cut), 188 - 77);
  // Packets 100 to 899 are left out, 800 of the 3000.
  list.AddCutPoint(kCutExclude, 188 * 100);
  list.AddCutPoint(kCutInclude, 188 * 900);
  // A new walk for each input, so both begin at the start of the same list.
  const auto walkAll = [&list](InputListWalkInput& input) {
    std::vector<uint8_t> out;
    CInputListWalk walk(&list);
    for (int pass = 0; pass < 100000; ++pass) {
      const InputListWalkStep step = walk.Pass(input);
      if (step == kWalkPacket) out.insert(out.end(), walk.packet, walk.packet + 188);
      // A failed open or read also ends the loop and shows up as too few packets.
      if (step == kWalkEnd || step == kWalkOpenFailed || step == kWalkReadError) break;
    }
    return out;
  };
  BufferedWalkInput buffered;
  const std::vector<uint8_t> expected = walkAll(buffered);
  // 3000 - 800 packets. Checked first, so that two empty results cannot pass as equal.
  ASSERT_EQ(expected.size(), 188u * 2200);
  CReadAheadFile file;
  ASSERT_TRUE(file.Init(kCapacity, kAlignment));
  ReadAheadWalkInput input(file);
  EXPECT_EQ(walkAll(input), expected);
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
