/*
 * Drives a buffered file through opening, reading, writing, seeking and flushing, mostly with
 * buffers far smaller than the data, and compares results, positions and the bytes on disk.
 * Several tests also look at the buffer's own state: nValid for the bytes held and qwBufferOffset
 * for where the buffer starts in the file. Written bytes may stay in memory until a flush, a seek
 * out of the buffer or the close, so final contents are compared after BufferedFileClose. The
 * later tests look for the 188-byte packet pattern, first in plain memory and then from a position
 * in an open file.
 */
#include "sdk/ts/BufferedFile.h"

#include <sys/resource.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sdk/ts/ps_writer/ScratchDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BufferedFileTest : public pswritertest::ScratchDir {};

TEST_F(BufferedFileTest, OpenModesTruncateKeepOrAppend) {
  const Bytes before = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  struct Case {
    const char* name;
    bool append;
    bool keep;
    int64_t sizeAtOpen;
    std::string after;
  };
  // Without keep the file is emptied, so append has no effect then. With both flags the eight old
  // bytes stay and "xy" goes behind them.
  const Case cases[] = {{"truncate", false, false, 0, "xy"},
                        {"truncate_even_with_append", true, false, 0, "xy"},
                        {"keep_writes_from_the_start", false, true, 0, "xyCDEFGH"},
                        {"keep_and_append", true, true, 8, "ABCDEFGHxy"}};
  for (const Case& c : cases) {
    const std::string path = Path(c.name);
    WriteAll(path, before);
    BufferedFile* file = BufferedFileOpen(path.c_str(), "wb", 64, c.append, c.keep, nullptr);
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_EQ(BufferedFileGetSize(file), c.sizeAtOpen) << c.name;
    // The position counts from 0 even when appending to a file of 8 bytes: it is 2 after "xy", not
    // 10.
    EXPECT_EQ(BufferedFileTell(file), 0) << c.name;
    EXPECT_EQ(BufferedFileWrite("xy", 2, 1, file), 1u);
    EXPECT_EQ(BufferedFileTell(file), 2) << c.name;
    BufferedFileClose(file);
    const Bytes got = ReadAll(path);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.after) << c.name;
  }

  // A file that does not exist is created, with read and write permission.
  const std::string fresh = Path("fresh");
  BufferedFile* file = BufferedFileOpen(fresh.c_str(), "wb", 64, true, true, nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(BufferedFileGetSize(file), 0);
  BufferedFileClose(file);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
}

TEST_F(BufferedFileTest, FailedOpenForReadingKeepsItsErrorNumber) {
  EXPECT_EQ(BufferedFileOpen(Path("missing").c_str(), "rb", 64, false, false, nullptr), nullptr);
  EXPECT_EQ(BufferedFileLastOpenError(), ENOENT);
  EXPECT_EQ(BufferedFileOpen(Path("missing/inner").c_str(), "r", 64, false, false, nullptr), nullptr);
  EXPECT_EQ(BufferedFileLastOpenError(), ENOENT);
  // A plain read-only open of a directory succeeds on Linux, so EISDIR shows that directories are
  // turned down explicitly.
  EXPECT_EQ(BufferedFileOpen(dir_.c_str(), "rb", 64, false, false, nullptr), nullptr);
  EXPECT_EQ(BufferedFileLastOpenError(), EISDIR);
  // Puts ENOENT back as the known value for the two failed opens for writing that follow.
  EXPECT_EQ(BufferedFileOpen(Path("missing").c_str(), "rb", 64, false, false, nullptr), nullptr);
  EXPECT_EQ(BufferedFileLastOpenError(), ENOENT);
  // A failed open for writing leaves it alone.
  EXPECT_EQ(BufferedFileOpen(Path("no/such/folder").c_str(), "wb", 64, false, false, nullptr), nullptr);
  EXPECT_EQ(BufferedFileLastOpenError(), ENOENT);
  // Opening a directory for writing fails with EISDIR in the system, so an unchanged ENOENT here
  // proves that the number was not overwritten.
  EXPECT_EQ(BufferedFileOpen(dir_.c_str(), "wb", 64, false, false, nullptr), nullptr);
  EXPECT_EQ(BufferedFileLastOpenError(), ENOENT);
  // Arguments that cannot work.
  EXPECT_EQ(BufferedFileOpen(nullptr, "rb", 64, false, false, nullptr), nullptr);
  EXPECT_EQ(BufferedFileLastOpenError(), EINVAL);
  WriteAll(Path("present"), {1, 2, 3});
  // A buffer size of zero and a null mode are refused even though the file exists; only the null
  // result is checked for these two.
  EXPECT_EQ(BufferedFileOpen(Path("present").c_str(), "rb", 0, false, false, nullptr), nullptr);
  EXPECT_EQ(BufferedFileOpen(Path("present").c_str(), nullptr, 64, false, false, nullptr), nullptr);
}

TEST_F(BufferedFileTest, WriteBeyondTheRoomFlushesAFullBufferAndKeepsTheRest) {
  const std::string path = Path("out");
  BufferedFile* file = BufferedFileOpen(path.c_str(), "wb", 4096, false, false, nullptr);
  ASSERT_NE(file, nullptr);
  const Bytes data = Counting(3096 + 2048);
  ASSERT_EQ(BufferedFileWrite(data.data(), 3096, 1, file), 1u);
  // 3096 bytes fit into the buffer of 4096, so the file on disk is still empty.
  EXPECT_TRUE(ReadAll(path).empty());
  // 1000 bytes of room left: a full buffer reaches the file, 1048 stay.
  ASSERT_EQ(BufferedFileWrite(data.data() + 3096, 2048, 1, file), 1u);
  EXPECT_EQ(ReadAll(path), Bytes(data.begin(), data.begin() + 4096));
  EXPECT_EQ(file->nValid, 1048u);
  EXPECT_EQ(file->nPosition, 1048u);
  // The position includes what is still buffered, 4096 + 1048 = 5144, while the size below counts
  // only the bytes that have reached the file.
  EXPECT_EQ(BufferedFileTell(file), 5144);
  EXPECT_EQ(BufferedFileGetSize(file), 4096);
  BufferedFileClose(file);
  EXPECT_EQ(ReadAll(path), data);
}

TEST_F(BufferedFileTest, WritesOfAnySizeArriveWholeAndInOrder) {
  // Item sizes and counts against a buffer of 1000 bytes, among them writes of
  // exactly the room and of several buffers at once.
  struct Piece {
    long size;
    size_t count;
    size_t result;
  };
  // The first piece fills the buffer exactly, 1 and 999 fill it again in two steps, and 3500 needs
  // more than three buffers. A size or count of zero and a negative size yield 0 items and must
  // leave the stream as it was.
  const Piece pieces[] = {{1000, 1, 1}, {1, 1, 1},   {999, 1, 1},  {3500, 1, 1}, {188, 7, 7},
                          {1, 2500, 2500}, {0, 5, 0}, {-4, 1, 0},   {5, 0, 0},    {7, 1, 1}};
  const std::string path = Path("out");
  BufferedFile* file = BufferedFileOpen(path.c_str(), "wb", 1000, false, false, nullptr);
  ASSERT_NE(file, nullptr);
  Bytes expected;
  for (const Piece& p : pieces) {
    // A negative size counts as no bytes here; a cast to size_t without this test would ask for a
    // huge block.
    const size_t bytes = p.size > 0 ? static_cast<size_t>(p.size) * p.count : 0;
    const Bytes data = Counting(bytes, expected.size() * 7 + 3);
    EXPECT_EQ(BufferedFileWrite(data.data(), p.size, p.count, file), p.result) << p.size << " x " << p.count;
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(BufferedFileTell(file), static_cast<int64_t>(expected.size()));
    // A full buffer may be flushed at once or by the next write; both keep nValid within the
    // capacity.
    EXPECT_LE(file->nValid, 1000u);
  }
  BufferedFileClose(file);
  EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(BufferedFileTest, ReadsRefillAcrossTheBuffer) {
  const Bytes data = Counting(10000);
  const std::string path = Path("in");
  WriteAll(path, data);
  BufferedFile* file = BufferedFileOpen(path.c_str(), "rb", 4096, false, false, nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(BufferedFileGetSize(file), 10000);
  struct Step {
    size_t size, count, result, bytes;
  };
  // From the start: within the buffer, across one refill, across several,
  // then up to and past the end.
  const Step steps[] = {{3000, 1, 1, 3000}, {3000, 1, 1, 3000}, {1, 3500, 3500, 3500},
                        {100, 4, 4, 400},   {1, 50, 50, 50},    {100, 1, 0, 50}, {1, 10, 0, 0}, {7, 0, 0, 0}};
  size_t at = 0;
  for (const Step& s : steps) {
    // One byte more than requested, kept at 0xEE, reveals a read that copies too much.
    Bytes out(s.size * s.count + 1, 0xEE);
    EXPECT_EQ(BufferedFileRead(out.data(), s.size, s.count, file), s.result) << s.size << " x " << s.count;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(s.bytes)),
              Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + s.bytes)));
    EXPECT_EQ(out[s.bytes], 0xEE);
    at += s.bytes;
    EXPECT_EQ(BufferedFileTell(file), static_cast<int64_t>(at));
  }
  BufferedFileClose(file);

  // A read of more than the buffer's remainder plus one fill.
  file = BufferedFileOpen(path.c_str(), "rb", 1000, false, false, nullptr);
  ASSERT_NE(file, nullptr);
  Bytes all(10000);
  // The single item spans ten fills of the 1000-byte buffer, so the item must be collected across
  // refills before it counts as 1.
  EXPECT_EQ(BufferedFileRead(all.data(), 10000, 1, file), 1u);
  EXPECT_EQ(all, data);
  BufferedFileClose(file);
}

TEST_F(BufferedFileTest, SeekInsideTheBufferMovesOnlyThePosition) {
  const Bytes data = Counting(5000);
  const std::string path = Path("in");
  WriteAll(path, data);
  BufferedFile* file = BufferedFileOpen(path.c_str(), "rb", 1024, false, false, nullptr);
  ASSERT_NE(file, nullptr);
  uint8_t b[4];
  ASSERT_EQ(BufferedFileRead(b, 4, 1, file), 1u);  // buffer holds 0..1023
  // The first four positions lie in 0..1023, with 1023 as the last byte held. 4500 leaves the
  // buffer, 4400 lies before the one filled there, and 4999 is the last byte of the file.
  const int64_t positions[] = {1000, 3, 1023, 0, 4500, 4400, 4999, 2047, 1024, 10};
  for (int64_t pos : positions) {
    const int64_t bufferBefore = file->qwBufferOffset;
    // Worked out before the seek, because a seek out of the buffer changes both fields. The end is
    // exclusive: offset 0 with 1024 valid bytes does not contain 1024.
    const bool inside = pos >= bufferBefore && pos < bufferBefore + file->nValid;
    EXPECT_EQ(BufferedFileSeek(file, pos, 0), pos);
    EXPECT_EQ(BufferedFileTell(file), pos);
    if (inside) {
      EXPECT_EQ(file->qwBufferOffset, bufferBefore) << pos;
    } else {
      // Leaving the buffer only empties it and notes the new start; the read below has to refill
      // it from there.
      EXPECT_EQ(file->qwBufferOffset, pos);
      EXPECT_EQ(file->nValid, 0u);
    }
    ASSERT_EQ(BufferedFileRead(b, 1, 1, file), 1u);
    EXPECT_EQ(b[0], data[static_cast<size_t>(pos)]) << pos;
  }
  // A negative target is refused with -1.
  EXPECT_EQ(BufferedFileSeek(file, -1, 0), -1);
  BufferedFileClose(file);
}

TEST_F(BufferedFileTest, SeeksOfAFileOpenForWritingLoseNoByte) {
  const std::string path = Path("out");
  BufferedFile* file = BufferedFileOpen(path.c_str(), "wb", 64, false, false, nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(BufferedFileWrite("0123456789", 10, 1, file), 1u);
  // Back inside the buffer: overwrite two bytes, the rest stays.
  EXPECT_EQ(BufferedFileSeek(file, 3, 0), 3);
  ASSERT_EQ(BufferedFileWrite("ab", 2, 1, file), 1u);
  // The position is 5, but the buffer still holds 10 valid bytes. Cutting it at the position would
  // lose "56789", which the check after the next seek would show.
  EXPECT_EQ(BufferedFileTell(file), 5);
  // Past the buffer: what it holds goes out first.
  EXPECT_EQ(BufferedFileSeek(file, 20, 0), 20);
  EXPECT_EQ(ReadAll(path), (Bytes{'0', '1', '2', 'a', 'b', '5', '6', '7', '8', '9'}));
  ASSERT_EQ(BufferedFileWrite("XY", 2, 1, file), 1u);
  // Back into bytes already written: the descriptor moves there.
  EXPECT_EQ(BufferedFileSeek(file, 1, 0), 1);
  ASSERT_EQ(BufferedFileWrite("Q", 1, 1, file), 1u);
  BufferedFileClose(file);
  Bytes expected = {'0', 'Q', '2', 'a', 'b', '5', '6', '7', '8', '9'};
  // Bytes 10 to 19 were skipped by the seek and never written; the system reads such a gap as
  // zeros.
  expected.resize(20, 0);
  expected.push_back('X');
  expected.push_back('Y');
  EXPECT_EQ(ReadAll(path), expected);
}

// On Linux /dev/full can be opened, but a write to it fails for lack of space, so each flush fails
// without a disk having to be filled.
TEST_F(BufferedFileTest, FailedFlushChangesNothing) {
  BufferedFile* file = BufferedFileOpen("/dev/full", "wb", 100, false, false, nullptr);
  ASSERT_NE(file, nullptr);
  const Bytes data = Counting(250);
  ASSERT_EQ(BufferedFileWrite(data.data(), 60, 1, file), 1u);
  EXPECT_FALSE(BufferedFileFlush(file));
  // The 60 bytes stay in the buffer and the offset does not advance, so a later flush could try
  // them again.
  EXPECT_EQ(file->nValid, 60u);
  EXPECT_EQ(file->qwBufferOffset, 0);
  EXPECT_EQ(BufferedFileGetSize(file), 0);
  // A write that needs a flush takes only the room (in items).
  EXPECT_EQ(BufferedFileWrite(data.data(), 1, 250, file), 40u);
  // The earlier call filled the last 40 bytes of room, so nothing of this item fits and the
  // position stays at 60 + 40 = 100.
  EXPECT_EQ(BufferedFileWrite(data.data(), 50, 1, file), 0u);
  EXPECT_EQ(BufferedFileTell(file), 100);
  BufferedFileClose(file);
}

TEST_F(BufferedFileTest, PartlyWrittenBufferIsWrittenOnceWhenTheFlushIsRepeated) {
  // A file size limit makes the system take only part of the buffer.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The longest file here has 100 + 3000 bytes, so a hard limit below 4096 might stop the test for
  // the wrong reason.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 4096) GTEST_SKIP() << "file size limit too low";
  // By default SIGXFSZ ends the process when a write goes past the limit. Ignored, it lets the
  // write fail with an error that the flush can report.
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  const Bytes data = Counting(3000);
  for (bool append : {false, true}) {
    const std::string path = Path(append ? "appended" : "plain");
    WriteAll(path, Bytes(100, 0x11));
    BufferedFile* file = BufferedFileOpen(path.c_str(), "wb", 4096, append, append, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(BufferedFileWrite(data.data(), 3000, 1, file), 1u);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, since a process without privileges cannot raise its hard
    // limit again. Starting from an empty file 1000 bytes fit, after the 100 old ones only 900.
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_FALSE(BufferedFileFlush(file));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    // The count stays at 3000 although part of the buffer is on disk. The repeated flush must
    // account for that part: when appending, sending it again would leave its 900 bytes in the
    // file twice.
    EXPECT_EQ(file->nValid, 3000u);
    EXPECT_TRUE(BufferedFileFlush(file));
    BufferedFileClose(file);
    Bytes expected = append ? Bytes(100, 0x11) : Bytes{};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(ReadAll(path), expected) << (append ? "appending" : "from the start");
  }
  std::signal(SIGXFSZ, previous);
}

TEST_F(BufferedFileTest, CallerBufferIsUsedAndFreedByTheFile) {
  const std::string path = Path("out");
  // The block must come from malloc, because the file takes it over and frees it on close. Its
  // size has to match the buffer size passed to the open.
  auto* buffer = static_cast<uint8_t*>(std::malloc(32));
  BufferedFile* file = BufferedFileOpen(path.c_str(), "wb", 32, false, false, buffer);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->pBuffer, buffer);
  ASSERT_EQ(BufferedFileWrite("abc", 3, 1, file), 1u);
  // The bytes are found in the caller's block before any flush, so no second buffer lies in
  // between.
  EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
  BufferedFileClose(file);  // frees the buffer (the address sanitizer checks)

  buffer = static_cast<uint8_t*>(std::malloc(16));
  file = BufferedFileOpen(path.c_str(), "rb", 16, false, false, buffer);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->pBuffer, buffer);
  uint8_t got[3];
  EXPECT_EQ(BufferedFileRead(got, 3, 1, file), 1u);
  EXPECT_EQ(std::memcmp(got, "abc", 3), 0);
  BufferedFileClose(file);
  // Closing a null file does nothing.
  BufferedFileClose(nullptr);
}

TEST_F(BufferedFileTest, ReadingAndWritingRefuseTheWrongDirection) {
  const std::string path = Path("both");
  WriteAll(path, Counting(10));
  BufferedFile* reader = BufferedFileOpen(path.c_str(), "rb", 16, false, false, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(BufferedFileWrite("x", 1, 1, reader), 0u);
  EXPECT_FALSE(BufferedFileFlush(reader));
  BufferedFileClose(reader);
  // Opened with keep, so the ten old bytes survive; the comparison at the end then shows that the
  // refused calls wrote nothing.
  BufferedFile* writer = BufferedFileOpen(path.c_str(), "wb", 16, false, true, nullptr);
  ASSERT_NE(writer, nullptr);
  uint8_t b;
  EXPECT_EQ(BufferedFileRead(&b, 1, 1, writer), 0u);
  EXPECT_FALSE(BufferedFileRefill(writer));
  BufferedFileClose(writer);
  EXPECT_EQ(ReadAll(path), Counting(10));
}

struct SyncCase {
  const char* name;
  Bytes data;
  // A result of 188, one whole packet length, means that none of the offsets 0 to 187 fits.
  int offset;
};

// Builds lead zero bytes followed by packets of 188 bytes whose first bytes take the sync values
// in turn. The list must not be empty, since its size is used as a divisor.
Bytes Packets(size_t lead, size_t packets, std::initializer_list<uint8_t> syncs) {
  Bytes out(lead, 0x00);
  const std::vector<uint8_t> s(syncs);
  for (size_t p = 0; p < packets; ++p) {
    // The filler is 0x00 or 0x11, neither of them a sync byte, so a match can come only from the
    // packet starts.
    Bytes packet(188, 0x47 == s[p % s.size()] ? 0x00 : 0x11);
    packet[0] = s[p % s.size()];
    out.insert(out.end(), packet.begin(), packet.end());
  }
  return out;
}

class FindPacketSyncOffsetTest : public testing::TestWithParam<SyncCase> {};

TEST_P(FindPacketSyncOffsetTest, FindsTheFirstOffsetWhoseEveryPacketStartsWithASyncByte) {
  const SyncCase& c = GetParam();
  EXPECT_EQ(FindPacketSyncOffset(c.data.data(), c.data.size()), c.offset);
}

Bytes WithByte(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

// value at first, first + 188, ... inside the bytes.
Bytes Marked(Bytes b, size_t first, uint8_t value) {
  for (size_t i = first; i < b.size(); i += 188) b[i] = value;
  return b;
}

// A single 0x48 in the eighth packet, at 5 + 188 * 7 = 1321, rules out offset 5. In the case with
// two fitting patterns, 2, 190, 378 and 9, 197, 385 all hold sync bytes, and the lower offset
// wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindPacketSyncOffsetTest,
    testing::Values(SyncCase{"aligned", Packets(0, 20, {0x47}), 0},
                    SyncCase{"three_sync_bytes", Packets(0, 20, {0x47, 0x72, 0x29}), 0},
                    SyncCase{"after_a_lead", Packets(37, 19, {0x29, 0x47}), 37},
                    SyncCase{"one_wrong_packet_means_none", WithByte(Packets(5, 10, {0x47}), 5 + 188 * 7, 0x48), 188},
                    SyncCase{"earlier_offset_that_also_fits", Marked(Marked(Bytes(400, 0), 9, 0x72), 2, 0x47), 2},
                    SyncCase{"none", Bytes(3760, 0x00), 188},
                    // Shorter than a packet, first byte no sync: the first
                    // offset whose pattern lies wholly outside is taken, or
                    // an inner sync byte before it.
                    SyncCase{"short_without_sync", Bytes(10, 0x00), 10},
                    SyncCase{"short_with_inner_sync", WithByte(Bytes(10, 0x00), 4, 0x72), 4},
                    SyncCase{"empty", Bytes{}, 0}),
    [](const testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

TEST_F(BufferedFileTest, SyncToPacketMovesToTheFirstPacketAhead) {
  struct Case {
    const char* name;
    Bytes data;
    int64_t start;
    int offset;
  };
  // From 190 the next packet starts at 376, which gives 186. Without any pattern the result is 0
  // and not the 188 of the search in memory, so a caller cannot tell "none found" from "already
  // aligned".
  const Case cases[] = {{"lead_of_37", Packets(37, 30, {0x47}), 0, 37},
                        {"from_inside", Packets(0, 30, {0x47}), 190, 186},
                        {"aligned", Packets(0, 30, {0x47}), 188 * 3, 0},
                        {"no_sync", Bytes(5000, 0x00), 100, 0},
                        {"short_file", Packets(11, 2, {0x47}), 0, 11},
                        {"at_the_end", Packets(0, 2, {0x47}), 376, 0}};
  for (const Case& c : cases) {
    const std::string path = Path(c.name);
    WriteAll(path, c.data);
    // A small buffer, so that the look-ahead refills and the seek back leaves it.
    BufferedFile* file = BufferedFileOpen(path.c_str(), "rb", 1000, false, false, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(BufferedFileSeek(file, c.start, 0), c.start);
    EXPECT_EQ(BufferedFileSyncToPacket(file), c.offset) << c.name;
    // The look-ahead reads past the packet start, so the position has to be put back to start plus
    // offset.
    EXPECT_EQ(BufferedFileTell(file), c.start + c.offset) << c.name;
    uint8_t b = 0;
    // In the case at_the_end the position equals the file size, 2 * 188 = 376, and there is no
    // byte to read.
    if (c.start + c.offset < static_cast<int64_t>(c.data.size())) {
      ASSERT_EQ(BufferedFileRead(&b, 1, 1, file), 1u);
      EXPECT_EQ(b, c.data[static_cast<size_t>(c.start + c.offset)]) << c.name;
    }
    BufferedFileClose(file);
  }
}

}  // namespace
