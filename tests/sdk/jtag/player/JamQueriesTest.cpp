// The read-only queries on a byte-code image (CheckCrc, GetFileInfo,
// GetActionInfo, GetNote) and the decompression of Boolean initial data
// against the test compressor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sdk/jtag/AlteraJtagConfig.h"
#include "sdk/jtag/JamImage.h"
#include "tests/sdk/jtag/support/JamAssembler.h"
#include "tests/sdk/jtag/support/JamTestRun.h"

namespace {

using qmjtagtest::JamAssembler;
using qmjtagtest::JamBytes;
using qmjtagtest::JamField;
using qmjtagtest::JamFieldOffset;
using qmjtagtest::JamReadWord;

// A configuration object holding an image.
struct Holder {
  // The configuration object works on the bytes held here, so a test can patch image through
  // h.image and the next query sees the change. The pointer passed to SetProgram goes stale if the
  // vector reallocates or the Holder is copied; a change of size needs another SetProgram call.
  explicit Holder(JamBytes bytes) : image(std::move(bytes)) {
    jtag.SetProgram(image.data(), static_cast<int>(image.size()));
  }
  // Declared before jtag, so the bytes are destroyed after the object that was given a pointer to
  // them.
  JamBytes image;
  CAlteraJtagConfig jtag;
};

// Builds the version 2 image shared by most tests below, which rely on its order: procedures are
// numbered 0 to 3 as blank_check, erase, program, verify, the actions 0 to 2 and the notes 0 to 2.
// The number given with each procedure comes back as its attributes. Reordering a line here breaks
// the patched offsets in other tests.
JamBytes TwoActions() {
  JamAssembler a(2);
  a.Procedure("blank_check", 1, "RET");
  a.Procedure("erase", 0, "RET");
  a.Procedure("program", 2, "RET");
  a.Procedure("verify", 3, "RET");
  // A procedure record holds one next index, so the three action lists must be tails of one chain:
  // blank_check, erase, program, verify. PROGRAM enters it at erase and VERIFY at verify.
  a.Action("PROGRAM", "Program the device", {"erase", "program", "verify"});
  a.Action("VERIFY", "Verify the device", {"verify"});
  a.Action("BLANKCHECK", "", {"blank_check", "erase", "program", "verify"});
  a.Note("CREATOR", "test assembler");
  a.Note("Device", "EPM7064");
  a.Note("STAPL_VERSION", "JESD71");
  return a.Build();
}

// ------------------------------------------------------------ CRC

TEST(JamCrcTest, TheCrc16X25CheckValue) {
  // 0x906E is the published check value of CRC-16/X-25 for these nine digits. An empty input gives
  // 0 because the initial value 0xFFFF is inverted at the end.
  const char* text = "123456789";
  // The player's CRC and the test assembler's, written apart.
  EXPECT_EQ(JamCrc16(reinterpret_cast<const BYTE*>(text), 9), 0x906E);
  EXPECT_EQ(qmjtagtest::JamTestCrc16(reinterpret_cast<const uint8_t*>(text), 9), 0x906E);
  EXPECT_EQ(JamCrc16(nullptr, 0), 0x0000);
  EXPECT_EQ(qmjtagtest::JamTestCrc16(nullptr, 0), 0x0000);
}

TEST(JamCrcTest, StoredCrcMatchesAndOneChangedByteDoesNot) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    JamAssembler a(version);
    a.Scalar("x", 1);
    a.Code("PSHL 1; EXIT");
    Holder h(a.Build());
    // The header word gives the place of the stored CRC, and the CRC covers every byte before that
    // place.
    const size_t crcAt = JamReadWord(h.image, static_cast<size_t>(JamFieldOffset(version, JamField::kCrcOffset)));
    const uint16_t expected = qmjtagtest::JamTestCrc16(h.image.data(), crcAt);
    // The two start out different, so the equality below can only come from the call having
    // written both.
    uint16_t stored = 0, computed = 1;
    EXPECT_EQ(h.jtag.CheckCrc(&stored, &computed), 0);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(computed, expected);
    EXPECT_EQ(h.jtag.CheckCrc(nullptr, nullptr), 0);

    // Offset 60 and crcAt - 1 lie in the covered range, so a flipped bit there changes the
    // computed value; crcAt is the first byte of the stored value itself. A CRC detects every
    // single-bit change, so the mismatch status 9 is certain. The second XOR restores the byte for
    // the next round.
    for (size_t at : {size_t{60}, crcAt - 1, crcAt}) {
      SCOPED_TRACE(at);
      h.image[at] ^= 0x10;
      stored = computed = 0;
      EXPECT_EQ(h.jtag.CheckCrc(&stored, &computed), 9);
      EXPECT_NE(stored, computed);
      h.image[at] ^= 0x10;
    }
    // No room for the CRC inside the image.
    qmjtagtest::JamWriteWord(&h.image, static_cast<size_t>(JamFieldOffset(version, JamField::kCrcOffset)),
                             static_cast<uint32_t>(h.image.size() - 1));
    // A two-byte CRC starting at the last byte would end one byte past the image, which gives
    // status 2 instead of the mismatch status 9.
    EXPECT_EQ(h.jtag.CheckCrc(&stored, &computed), 2);
  }
  CAlteraJtagConfig empty;
  EXPECT_EQ(empty.CheckCrc(nullptr, nullptr), 2);
}

// ------------------------------------------------------------ file and actions

TEST(JamInfoTest, FileInfoByVersion) {
  Holder v2(TwoActions());
  // The counts start at -1, a value no real count has, so that a count left unwritten can be told
  // from a count of zero.
  int version = 0, actions = -1, procedures = -1;
  EXPECT_EQ(v2.jtag.GetFileInfo(&version, &actions, &procedures), 0);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(actions, 3);
  EXPECT_EQ(procedures, 4);

  JamAssembler a(1);
  a.Code("PSHL 0; EXIT");
  Holder v1(a.Build());
  version = 0;
  actions = procedures = -1;
  EXPECT_EQ(v1.jtag.GetFileInfo(&version, &actions, &procedures), 0);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(actions, -1);  // counts only for version 2
  EXPECT_EQ(procedures, -1);

  // The shorter length must be passed again, since the object was told the old size. An image of
  // 52 bytes is refused with 2.
  v1.image.resize(52);
  v1.jtag.SetProgram(v1.image.data(), 52);
  EXPECT_EQ(v1.jtag.GetFileInfo(&version, nullptr, nullptr), 2);
}

// Copies the names into strings, so the result can still be compared after the list or the image
// has gone.
std::vector<std::pair<std::string, int>> Records(const JbcProcedureInfo* list) {
  std::vector<std::pair<std::string, int>> out;
  for (; list != nullptr; list = list->next) out.emplace_back(list->name, list->attributes);
  return out;
}

// Reads next before the record is released. Only the records are freed, not the names, which point
// into the image. The use of std::free requires that the records were allocated with malloc.
void FreeRecords(JbcProcedureInfo* list) {
  while (list != nullptr) {
    JbcProcedureInfo* next = list->next;
    std::free(list);
    list = next;
  }
}

TEST(JamInfoTest, ActionInfoAppendsTheChainAtTheTail) {
  Holder h(TwoActions());
  using Chain = std::vector<std::pair<std::string, int>>;
  const char* name = nullptr;
  const char* description = nullptr;
  JbcProcedureInfo* list = nullptr;
  ASSERT_EQ(h.jtag.GetActionInfo(0, &name, &description, &list), 0);
  EXPECT_STREQ(name, "PROGRAM");
  EXPECT_STREQ(description, "Program the device");
  EXPECT_EQ(Records(list), (Chain{{"erase", 0}, {"program", 2}, {"verify", 3}}));
  // Names point into the image.
  EXPECT_GE(reinterpret_cast<const uint8_t*>(name), h.image.data());
  EXPECT_LT(reinterpret_cast<const uint8_t*>(name), h.image.data() + h.image.size());

  // The list still holds the three records of the first call, so the four of BLANKCHECK are added
  // behind them and seven are expected. A caller who wants one action only must pass a pointer
  // that is null.
  ASSERT_EQ(h.jtag.GetActionInfo(2, &name, &description, &list), 0);
  EXPECT_STREQ(name, "BLANKCHECK");
  EXPECT_STREQ(description, "");
  EXPECT_EQ(Records(list), (Chain{{"erase", 0}, {"program", 2}, {"verify", 3}, {"blank_check", 1}, {"erase", 0},
                                  {"program", 2}, {"verify", 3}}));
  FreeRecords(list);

  // Valid indices are 0 to 2, so 3 is the first one past the end.
  for (int bad : {3, -1, 1000}) EXPECT_EQ(h.jtag.GetActionInfo(bad, &name, &description, nullptr), 2) << bad;

  // A description whose offset lies outside the string table is not set.
  const size_t actions = JamReadWord(h.image, static_cast<size_t>(JamFieldOffset(2, JamField::kActionTable)));
  // String offsets count from the start of the string table. The difference notes - strings
  // therefore leads to the first note text, which is inside the image but no longer in the string
  // table.
  const uint32_t strings = JamReadWord(h.image, static_cast<size_t>(JamFieldOffset(2, JamField::kStringTable)));
  const uint32_t notes = JamReadWord(h.image, static_cast<size_t>(JamFieldOffset(2, JamField::kNoteStrings)));
  // Action records take 12 bytes, so this is the second word of action 1, VERIFY. The call still
  // succeeds and leaves the caller's description pointer alone.
  qmjtagtest::JamWriteWord(&h.image, actions + 12 + 4, notes - strings);
  description = "unchanged";
  ASSERT_EQ(h.jtag.GetActionInfo(1, &name, &description, nullptr), 0);
  EXPECT_STREQ(name, "VERIFY");
  EXPECT_STREQ(description, "unchanged");

  JamAssembler v1(1);
  v1.Code("PSHL 0; EXIT");
  Holder old(v1.Build());
  EXPECT_EQ(old.jtag.GetActionInfo(0, &name, &description, &list), 2);
}

// A heap that fails its allocations after the first n.
struct LimitedHeap {
  // Must be set before each use, as nothing resets it. With 2, the calls see 2, 1 and 0, so two
  // succeed and the third returns null.
  static inline int left = 0;
  static void* Allocate(size_t bytes) { return left-- > 0 ? std::malloc(bytes) : nullptr; }
  static void Release(void* block) { std::free(block); }
  static constexpr JtagAllocator kTable = {&Allocate, &Release};
};

TEST(JamInfoTest, ActionInfoRecordAllocationFailure) {
  Holder h(TwoActions());
  JbcProcedureInfo* list = nullptr;
  // PROGRAM needs three records, so the allocation for the last one, verify, fails.
  LimitedHeap::left = 2;
  SetJtagAllocator(&LimitedHeap::kTable);
  const int status = h.jtag.GetActionInfo(0, nullptr, nullptr, &list);
  // The allocator is set by a free function, not per object, so it is taken out before the checks
  // and cannot affect later tests.
  SetJtagAllocator(nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Records(list).size(), 2u);  // the records made stay the caller's
  FreeRecords(list);
}

TEST(JamInfoTest, ActionInfoRefusesChainsOutsideTheTable) {
  JamBytes image = TwoActions();
  // Procedure records take 13 bytes, with the name offset at 0 and the next index at 4. Action 0
  // walks records 1, 2 and 3. The patches send record 1 to index 4, one past the last, link record
  // 3 back to 1 to make an endless loop, and give record 2 an unusable name.
  const size_t procedures = JamReadWord(image, static_cast<size_t>(JamFieldOffset(2, JamField::kProcedureTable)));
  struct Patch {
    const char* name;
    size_t offset;
    uint32_t value;
  };
  const Patch patches[] = {
      {"a next index past the table", procedures + 1 * 13 + 4, 4},
      {"a chain that comes back", procedures + 3 * 13 + 4, 1},
      {"a name outside the image", procedures + 2 * 13, 0x7FFFFFF0},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.name);
    // Each patch gets its own copy of the image, so the damage does not add up.
    Holder h(image);
    qmjtagtest::JamWriteWord(&h.image, p.offset, p.value);
    JbcProcedureInfo* list = nullptr;
    EXPECT_EQ(h.jtag.GetActionInfo(0, nullptr, nullptr, &list), 2);
    // Two of the patches leave valid records ahead of the damaged one, yet the caller gets none of
    // them. This differs from a failed allocation, where the records already made stay in the
    // list.
    EXPECT_EQ(list, nullptr);
  }
}

// ------------------------------------------------------------ notes

TEST(JamNoteTest, ByKeyAndByIndex) {
  Holder h(TwoActions());
  char value[64] = {};
  // Without an index the key is an input to search for, and "device" finds "Device", so case is
  // ignored. With an index the key is an output buffer, which is why the parameter is not const.
  EXPECT_EQ(h.jtag.GetNote(nullptr, const_cast<char*>("device"), value, sizeof value), 0);
  EXPECT_STREQ(value, "EPM7064");
  EXPECT_EQ(h.jtag.GetNote(nullptr, const_cast<char*>("DESIGN"), value, sizeof value), 4);

  std::vector<std::pair<std::string, std::string>> all;
  // Each successful call moves index on by one, so the loop needs no increment. It ends when index
  // 3 gives status 4 and stays as it is.
  int index = 0;
  char key[64];
  while (h.jtag.GetNote(&index, key, value, sizeof key) == 0) all.emplace_back(key, value);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(all, (std::vector<std::pair<std::string, std::string>>{
                     {"CREATOR", "test assembler"}, {"Device", "EPM7064"}, {"STAPL_VERSION", "JESD71"}}));
  index = -1;
  EXPECT_EQ(h.jtag.GetNote(&index, key, value, sizeof key), 4);
  // Only the destinations given are written.
  index = 1;
  std::strcpy(key, "kept");
  EXPECT_EQ(h.jtag.GetNote(&index, nullptr, value, sizeof value), 0);
  EXPECT_STREQ(value, "EPM7064");
  EXPECT_EQ(index, 2);
}

TEST(JamNoteTest, ATextThatDoesNotFitIsCutAndTerminated) {
  Holder h(TwoActions());
  struct C {
    int maxLength;
    const char* value;
  };
  // The maximum counts the terminator. The text has 14 characters, so 15 holds it whole, 14 cuts
  // the last one and 1 leaves room for the terminator alone.
  const C cases[] = {{15, "test assembler"}, {14, "test assemble"}, {5, "test"}, {1, ""}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.maxLength);
    char buffer[32];
    std::memset(buffer, 'X', sizeof buffer);
    char key[32];
    std::memset(key, 'X', sizeof key);
    int index = 0;
    ASSERT_EQ(h.jtag.GetNote(&index, key, buffer, c.maxLength), 0);
    EXPECT_STREQ(buffer, c.value);
    EXPECT_EQ(buffer[c.maxLength], 'X');  // nothing written past the maximum
    // The same maximum applies to the key: with 5, "CREATOR" becomes "CREA".
    EXPECT_EQ(std::string(key), std::string("CREATOR").substr(0, static_cast<size_t>(c.maxLength - 1)));
  }
  // With a maximum of 0 there is no room even for the terminator, so nothing is written, but the
  // call still succeeds and does not report the cut.
  char untouched = 'X';
  int index = 0;
  EXPECT_EQ(h.jtag.GetNote(&index, nullptr, &untouched, 0), 0);
  EXPECT_EQ(untouched, 'X');
}

TEST(JamNoteTest, NoNotesAndNotesOutsideTheImage) {
  JamAssembler a(1);
  a.Code("PSHL 0; EXIT");
  Holder none(a.Build());
  char value[16];
  int index = 0;
  EXPECT_EQ(none.jtag.GetNote(&index, value, value, sizeof value), 4);
  EXPECT_EQ(none.jtag.GetNote(nullptr, const_cast<char*>("x"), value, sizeof value), 4);

  Holder h(TwoActions());
  const size_t table = JamReadWord(h.image, static_cast<size_t>(JamFieldOffset(2, JamField::kNoteTable)));
  // Note records take 8 bytes, so this is the second word of note 1, now an offset far outside the
  // image.
  qmjtagtest::JamWriteWord(&h.image, table + 8 + 4, 0x00FFFFFF);
  index = 1;
  EXPECT_EQ(h.jtag.GetNote(&index, value, value, sizeof value), 2);
  // STAPL_VERSION is note 2 and intact, but the search goes through the notes in order and stops
  // with 2 at the damaged note 1.
  EXPECT_EQ(h.jtag.GetNote(nullptr, const_cast<char*>("STAPL_VERSION"), value, sizeof value), 2);
  // At 8 bytes a note, this count asks for a table of 0x80000000 bytes, one more than a signed
  // 32-bit size can hold.
  qmjtagtest::JamWriteWord(&h.image, static_cast<size_t>(JamFieldOffset(2, JamField::kNoteCount)), 0x10000000);
  EXPECT_EQ(h.jtag.GetNote(&index, value, value, sizeof value), 2);
}

// ------------------------------------------------------------ decompression

// Data with literal stretches and repeats at short and long distances,
// among them distances at both window sizes.
JamBytes Mixed(size_t length, uint32_t seed) {
  // A fixed seed gives the same data on each run, so a failure can be repeated.
  std::mt19937 random(seed);
  JamBytes data;
  while (data.size() < length) {
    const int kind = static_cast<int>(random() % 4);
    if (kind == 0 || data.size() < 16) {
      // The bound is drawn again on each pass, so a stretch has between 5 and 44 bytes.
      for (int i = 0; i < 5 + static_cast<int>(random() % 40); ++i) data.push_back(static_cast<uint8_t>(random()));
    } else if (kind == 1) {
      data.insert(data.end(), 3 + random() % 300, static_cast<uint8_t>(random()));
    } else {
      // Kind 2 takes a distance between 1 and everything produced so far; kind 3 takes 8191 or
      // 8192, capped at the data present. The distance thus never reaches before the start.
      const size_t distance = kind == 2 ? 1 + random() % data.size() : std::min<size_t>(data.size(), 8191 + random() % 2);
      const size_t n = 4 + random() % 200;
      // Copies byte by byte because source and destination may overlap: with distance 1 the last
      // byte is repeated n times.
      for (size_t i = 0; i < n; ++i) data.push_back(data[data.size() - distance]);
    }
  }
  data.resize(length);
  return data;
}

TEST(JamDecompressTest, RoundTripsThroughTheTestCompressor) {
  CAlteraJtagConfig jtag;
  // The lengths gather around the points where something changes: groups of three literals, the
  // 255-byte copy limit, and 8192 and its double.
  const size_t lengths[] = {0, 1, 2, 3, 4, 5, 255, 256, 4000, 8191, 8192, 8193, 8194, 12000, 16385, 20000};
  for (int version : {1, 2}) {
    for (size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", " << length << " bytes");
      const JamBytes data = Mixed(length, static_cast<uint32_t>(length * 7 + static_cast<size_t>(version)));
      const JamBytes packed = qmjtagtest::JamCompress(data, version);
      // The 8 spare bytes keep their 0xEE unless the decompressor writes past the stated size;
      // they also make out[length] valid for length 0.
      JamBytes out(length + 8, 0xEE);
      const int64_t produced = jtag.Decompress(packed.data(), static_cast<int64_t>(packed.size()), out.data(),
                                               static_cast<int64_t>(length), version);
      ASSERT_EQ(produced, static_cast<int64_t>(length));
      EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
      EXPECT_EQ(out[length], 0xEE);
      // The windows differ: past 8192 bytes the distances take another
      // number of bits, and the stream read with the other version's window
      // comes out different.
      if (length > 9000) {
        JamBytes other(length, 0);
        const int64_t n = jtag.Decompress(packed.data(), static_cast<int64_t>(packed.size()), other.data(),
                                          static_cast<int64_t>(length), 3 - version);
        // 3 - version swaps 1 and 2. The wrong window may either end the stream early or fill the
        // output with other bytes, so one of the two differences is enough.
        EXPECT_TRUE(n != static_cast<int64_t>(length) || other != data);
      }
    }
  }
}

TEST(JamDecompressTest, AllZerosAndARunLongerThanOneCopy) {
  CAlteraJtagConfig jtag;
  for (int version : {1, 2}) {
    const JamBytes zeros(20000, 0);
    const JamBytes packed = qmjtagtest::JamCompress(zeros, version);
    // The limit is 312 bytes. Covering 20000 bytes takes 79 copies of at most 255, which leaves
    // almost four bytes for each.
    EXPECT_LT(packed.size(), 20000u / 64);  // copies of 255 bytes each
    // Filled with ones, so the zeros must really have been written.
    JamBytes out(20000, 1);
    EXPECT_EQ(jtag.Decompress(packed.data(), static_cast<int64_t>(packed.size()), out.data(), 20000, version), 20000);
    EXPECT_EQ(out, zeros);
  }
}

// Values of the given bit widths, least significant bit first.
JamBytes PackBits(const std::vector<std::pair<uint32_t, int>>& fields) {
  // Starting with used at 8 makes the first bit open a new byte. For example, {5, 3} followed by
  // {1, 1} sets bits 0, 2 and 3 and gives 0x0D. A width may not exceed 32, the size of the shifted
  // value.
  JamBytes out;
  int used = 8;
  for (const auto& [value, bits] : fields) {
    for (int i = 0; i < bits; ++i) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      out.back() = static_cast<uint8_t>(out.back() | (((value >> i) & 1u) << used));
      ++used;
    }
  }
  return out;
}

TEST(JamDecompressTest, MalformedStreamsStopShortAndStayInside) {
  CAlteraJtagConfig jtag;
  JamBytes out(16, 0xEE);
  // A stated length above the output's size gives 0 and zeroes the output.
  const JamBytes tooLong = {17, 0, 0, 0, 0};
  EXPECT_EQ(jtag.Decompress(tooLong.data(), 5, out.data(), 16, 1), 0);
  EXPECT_EQ(out, JamBytes(16, 0));
  // Input ending inside the length, and inside a literal.
  const JamBytes cut = {4, 0};
  EXPECT_EQ(jtag.Decompress(cut.data(), 2, out.data(), 16, 1), 0);
  JamBytes literal = qmjtagtest::JamCompress({1, 2, 3, 4}, 1);
  // Without its last byte the second literal group is incomplete, so only the first group of three
  // bytes counts.
  EXPECT_EQ(jtag.Decompress(literal.data(), static_cast<int64_t>(literal.size()) - 1, out.data(), 16, 1), 3);
  // A copy from further back than what has been produced: after six
  // literals the distance takes 3 bits, and 7 reaches before the start.
  const JamBytes back = PackBits({{10, 32}, {0, 1}, {1, 8}, {2, 8}, {3, 8}, {0, 1}, {4, 8}, {5, 8}, {6, 8},
                                  {1, 1}, {7, 3}, {4, 8}});
  // The stream is a 32-bit length, then groups: a 0 bit with three literal bytes, or a 1 bit with
  // a distance and an 8-bit count. Ten bytes are promised, but the copy at distance 7 is refused,
  // so the result is the six literals.
  EXPECT_EQ(jtag.Decompress(back.data(), static_cast<int64_t>(back.size()), out.data(), 16, 2), 6);
  EXPECT_EQ(JamBytes(out.begin(), out.begin() + 6), (JamBytes{1, 2, 3, 4, 5, 6}));
  const JamBytes reach = PackBits({{10, 32}, {0, 1}, {1, 8}, {2, 8}, {3, 8}, {0, 1}, {4, 8}, {5, 8}, {6, 8},
                                   {1, 1}, {6, 3}, {4, 8}});
  // The same stream with distance 6 reaches exactly the first byte and is accepted: six literals
  // and four copied bytes make the ten.
  EXPECT_EQ(jtag.Decompress(reach.data(), static_cast<int64_t>(reach.size()), out.data(), 16, 2), 10);
  EXPECT_EQ(JamBytes(out.begin(), out.begin() + 10), (JamBytes{1, 2, 3, 4, 5, 6, 1, 2, 3, 4}));
  // A stream that starts with a copy: nothing to copy from.
  const JamBytes first = {5, 0, 0, 0, 0x03, 0xFF};
  // The lowest bit of 0x03 is 1 and so announces a copy while the output is still empty.
  EXPECT_EQ(jtag.Decompress(first.data(), 6, out.data(), 16, 2), 0);
}

}  // namespace
