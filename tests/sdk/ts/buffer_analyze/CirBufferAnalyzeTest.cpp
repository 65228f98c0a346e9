// The decoder-buffer rings and the system buffer model.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "sdk/ts/BufferAnalyzeFrame.h"
#include "sdk/ts/TransportBufferModels.h"

namespace {

// Counting bytes make a lost, repeated or swapped byte show up in a comparison. Values wrap at
// 256.
std::vector<uint8_t> Sequence(int n, int from = 0) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(from + i);
  return v;
}

TEST(CirBufferAnalyze, NominalSizeAndFactorGiveTheCapacity) {
  // The nominal size is what the model reports and the factor only adds storage: 1536 x 2.0 =
  // 3072. This lets a fill beyond the nominal size be seen instead of being cut off.
  CCirBufferAnalyze ring(1536, 2.0);
  EXPECT_EQ(ring.GetSize(), 1536);
  EXPECT_EQ(ring.GetCapacity(), 3072);
  const std::vector<uint8_t> data(3073, 0x5A);
  ASSERT_EQ(ring.Write(data.data(), 2000), 0);
  EXPECT_NEAR(ring.GetFullness(), 2000.0 / 1536.0, 1e-12);
  EXPECT_NEAR(ring.GetFullness(), 1.30, 0.005);
  // 2000 + 1073 is one byte over the capacity, and the write is refused as a whole. The 1072 bytes
  // tried afterwards fill the ring to its last byte, so no slot is kept free.
  EXPECT_EQ(ring.Write(data.data(), 1073), -1);
  EXPECT_EQ(ring.GetFill(), 2000);  // nothing written partly
  EXPECT_EQ(ring.Write(data.data(), 1072), 0);
  EXPECT_EQ(ring.GetFill(), 3072);
  EXPECT_EQ(ring.Write(data.data(), 1), -1);
}

TEST(CirBufferAnalyze, WriteAcrossTheEndWrapsDataAndPosition) {
  CCirBufferAnalyze ring(10, 1.0);
  const auto a = Sequence(7);
  ASSERT_EQ(ring.Write(a.data(), 7), 0);
  std::vector<uint8_t> out(16);
  ASSERT_EQ(ring.Read(out.data(), 5), 0);
  const auto b = Sequence(6, 100);
  ASSERT_EQ(ring.Write(b.data(), 6), 0);  // 3 bytes to the end, 3 at the start
  // The write began at position 7 and took 7, 8, 9, 0, 1 and 2, so the next position is (7 + 6)
  // mod 10 = 3.
  EXPECT_EQ(ring.m_nWritePos, 3);
  EXPECT_EQ(ring.m_nReadPos, 5);
  ASSERT_EQ(ring.Read(out.data(), 8), 0);
  const std::vector<uint8_t> expected = {5, 6, 100, 101, 102, 103, 104, 105};
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), expected);
  // Read and write positions are now equal with the ring empty. They are equal when it is full
  // too, so only the fill count tells the two apart.
  EXPECT_EQ(ring.m_nReadPos, 3);
  EXPECT_EQ(ring.GetFill(), 0);
}

// One operation on a ring of capacity 10 holding the bytes 0..5 (read position
// 7, so the held bytes wrap): its result, the fill after it, the bytes handed out.
struct RingCase {
  const char* name;
  int op;  // 0 Read, 1 Peek, 2 ReadUpTo, 3 Skip
  int count;
  int result;
  int fillAfter;
  std::vector<uint8_t> out;
};

class RingOperation : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingOperation, GivesItsResult) {
  const RingCase& c = GetParam();
  CCirBufferAnalyze ring(10, 1.0);
  const std::vector<uint8_t> lead(7, 0xEE);
  ASSERT_EQ(ring.Write(lead.data(), 7), 0);
  // Moves the read position to 7 without leaving data, so the six bytes written next occupy 7, 8,
  // 9, 0, 1 and 2.
  ASSERT_EQ(ring.Skip(7), 7);
  const auto data = Sequence(6);
  ASSERT_EQ(ring.Write(data.data(), 6), 0);
  // The 0xCC pattern shows whether a refused call, or one that hands out fewer bytes than asked
  // for, touched the output behind its result.
  std::vector<uint8_t> out(16, 0xCC);
  int result = 0;
  switch (c.op) {
    case 0: result = ring.Read(out.data(), c.count); break;
    case 1: result = ring.Peek(out.data(), c.count); break;
    case 2: result = ring.ReadUpTo(out.data(), c.count); break;
    default: result = ring.Skip(c.count); break;
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(ring.GetFill(), c.fillAfter);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.out.size())), c.out);
  // What is left comes out next, in order.
  std::vector<uint8_t> rest(static_cast<size_t>(ring.GetFill()));
  // An empty vector may return a null data pointer, so it is not passed on.
  if (!rest.empty()) {
    ASSERT_EQ(ring.Read(rest.data(), static_cast<int>(rest.size())), 0);
  }
  // The bytes left are the last ones of 0..5: after reading four, two remain, starting at 6 - 2 =
  // 4.
  const auto expectedRest = Sequence(c.fillAfter, 6 - c.fillAfter);
  EXPECT_EQ(rest, expectedRest);
}

// Read, Peek and Skip do all or nothing and answer -1 when too much is asked for, while ReadUpTo
// hands out what is there: asked for 9 it gives 6. Read and Peek answer 0 on success, the other
// two the number of bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingOperation,
    ::testing::Values(RingCase{"ReadZero", 0, 0, 0, 6, {}}, RingCase{"ReadFour", 0, 4, 0, 2, {0, 1, 2, 3}},
                      RingCase{"ReadAll", 0, 6, 0, 0, {0, 1, 2, 3, 4, 5}},
                      RingCase{"ReadTooMuch", 0, 7, -1, 6, {0xCC}}, RingCase{"PeekFour", 1, 4, 0, 6, {0, 1, 2, 3}},
                      RingCase{"PeekTooMuch", 1, 7, -1, 6, {0xCC}}, RingCase{"ReadUpToZero", 2, 0, 0, 6, {0xCC}},
                      RingCase{"ReadUpToLess", 2, 3, 3, 3, {0, 1, 2}},
                      RingCase{"ReadUpToMore", 2, 9, 6, 0, {0, 1, 2, 3, 4, 5, 0xCC}},
                      RingCase{"SkipZero", 3, 0, 0, 6, {}}, RingCase{"SkipFive", 3, 5, 5, 1, {}},
                      RingCase{"SkipTooMuch", 3, 7, -1, 6, {}}, RingCase{"ReadNegative", 0, -1, -1, 6, {}},
                      RingCase{"SkipNegative", 3, -2, -1, 6, {}}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

// A ring without storage refuses transfers but answers 0.0 for its fullness, with no division by
// its zero size.
TEST(CirBufferAnalyze, RingWithoutStorageRefusesAndResizeEmpties) {
  CCirBufferAnalyze ring;
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(ring.GetSize(), 0);
  EXPECT_EQ(ring.Write(b, 4), -1);
  EXPECT_EQ(ring.Read(b, 1), -1);
  EXPECT_EQ(ring.Skip(1), -1);
  EXPECT_EQ(ring.GetFullness(), 0.0);
  ASSERT_EQ(ring.Resize(100, 3.0), 0);
  EXPECT_EQ(ring.GetCapacity(), 300);
  ASSERT_EQ(ring.Write(b, 4), 0);
  // Resizing discards the four bytes held, although 8 x 0.5 = 4 would have room for them.
  ASSERT_EQ(ring.Resize(8, 0.5), 0);
  EXPECT_EQ(ring.GetCapacity(), 4);
  EXPECT_EQ(ring.GetFill(), 0);
  // A refused size does not keep the old storage: the ring is left with capacity 0 until a later
  // Resize succeeds.
  EXPECT_EQ(ring.Resize(-1, 1.0), -1);
  EXPECT_EQ(ring.GetCapacity(), 0);
  ASSERT_EQ(ring.Resize(4, 1.0), 0);
  ASSERT_EQ(ring.Write(b, 3), 0);
  ring.Clear();
  EXPECT_EQ(ring.GetFill(), 0);
  // Fits only because Clear gave back the whole capacity; with the three earlier bytes still
  // counted, 3 + 4 would exceed 4.
  EXPECT_EQ(ring.Write(b, 4), 0);
}

TEST(CirBufferAnalyzeEB, RemovePictureSkipsToTheMarkAcrossTheEnd) {
  CCirBufferAnalyzeEB eb(10, 1.0);
  const auto data = Sequence(8);
  ASSERT_EQ(eb.Write(data.data(), 6), 0);
  ASSERT_EQ(eb.Skip(6), 6);
  ASSERT_EQ(eb.Write(data.data(), 3), 0);
  // A mark stores the write position at the end of a picture, here 9, together with its decoding
  // time. RemovePicture uses the marks in the order they were set.
  eb.MarkPicture(1000.0);
  ASSERT_EQ(eb.Write(data.data(), 5), 0);  // wraps: the mark lies behind the read position
  eb.MarkPicture(2000.0);
  ASSERT_EQ(eb.m_marks.size(), 2u);
  EXPECT_EQ(eb.m_marks.front().dDecodingTime, 1000.0);
  EXPECT_EQ(eb.m_marks.front().nWritePos, 9);
  // Skips from the read position to the mark, 9 - 6 = 3. The second mark is at 4, behind position
  // 9, so the ring size is added: 4 - 9 + 10 = 5.
  EXPECT_EQ(eb.RemovePicture(), 3);
  EXPECT_EQ(eb.RemovePicture(), 5);
  EXPECT_EQ(eb.GetFill(), 0);
  // With no mark left there is no picture to remove.
  EXPECT_EQ(eb.RemovePicture(), -1);
}

// ---- System buffer model ---------------------------------------------------

class SystemModel : public ::testing::Test {
 protected:
  // Declared before the model, so it is constructed first and destroyed last, and the model's
  // pointer to it stays valid throughout.
  CBufferAnalyzeFrame owner_{0x100, 0, nullptr};
  CSystemBufferAnalyze model_{0x100, &owner_};
  std::vector<uint8_t> packet_ = std::vector<uint8_t>(188, 0x42);
};

TEST_F(SystemModel, StartState) {
  EXPECT_EQ(model_.m_bsys.GetSize(), 1536);
  EXPECT_EQ(model_.m_bsys.GetCapacity(), 3072);
  EXPECT_EQ(model_.m_tbsys.GetSize(), 512);
  EXPECT_EQ(model_.m_tbsys.GetCapacity(), 1024);
  EXPECT_EQ(model_.m_nRbxsys, 80000);
  EXPECT_EQ(model_.m_nRxsys, 1000000);
  CSystemBufferAnalyze plain;
  EXPECT_EQ(plain.m_wSystemPid, 8192);
  EXPECT_EQ(plain.m_pOwner, nullptr);
  // A model without an owner has no rate to work with and answers 0, as it does for a rate of
  // zero.
  EXPECT_EQ(plain.Feed(packet_.data(), 188, 0), 0);
}

// With a rate of zero a packet has no duration, so nothing enters or leaves the buffers. The
// arguments are still checked first, and bad ones answer -1 even then.
TEST_F(SystemModel, NothingHappensBeforeTheRateIsKnown) {
  owner_.m_dTransportRate = 0.0;
  EXPECT_EQ(model_.Feed(packet_.data(), 188, 0x100), 0);
  EXPECT_EQ(model_.m_tbsys.GetFill(), 0);
  EXPECT_EQ(model_.m_bsys.GetFill(), 0);
  EXPECT_EQ(model_.Feed(nullptr, 188, 0x100), -1);
  EXPECT_EQ(model_.Feed(packet_.data(), -1, 0x100), -1);
}

struct RbxsysCase {
  double rate;
  int rbxsys;
};

class Rbxsys : public SystemModel, public ::testing::WithParamInterface<RbxsysCase> {};

// The drain rate of Bsys is the transport rate divided by 500 but at least 80,000 bit/s:
// 50,000,000 gives 100,000, while 1,000,000 would give 2,000 and is raised to the minimum.
TEST_P(Rbxsys, FollowsTheTransportRate) {
  owner_.m_dTransportRate = GetParam().rate;
  // Two packets: at 216 Mbit/s the first byte leaves TBsys during the second.
  ASSERT_EQ(model_.Feed(packet_.data(), 188, 0), 1);
  ASSERT_EQ(model_.Feed(packet_.data(), 188, 0), 1);
  EXPECT_GT(model_.m_bsys.GetFill(), 0);
  EXPECT_EQ(model_.m_nRbxsys, GetParam().rbxsys);
}

INSTANTIATE_TEST_SUITE_P(Rates, Rbxsys,
                         ::testing::Values(RbxsysCase{40000000.0, 80000}, RbxsysCase{50000000.0, 100000},
                                           RbxsysCase{1000000.0, 80000}, RbxsysCase{216000000.0, 432000}));

TEST_F(SystemModel, BytesFlowThroughTbsysAndBsysAtTheirRates) {
  // At R = Rxsys every arriving byte leaves TBsys during its own packet.
  owner_.m_dTransportRate = 1000000.0;
  // PID 1 is taken in by the system model although it differs from the model's own PID.
  ASSERT_EQ(model_.Feed(packet_.data(), 188, 1), 1);
  EXPECT_EQ(model_.m_tbsys.GetFill(), 0);
  // Bsys drains 188 / 1e6 x 80,000 = 15.04 bytes; the fraction is carried.
  EXPECT_EQ(model_.m_bsys.GetFill(), 188 - 15);
  EXPECT_NEAR(model_.m_dCarry, 0.04, 1e-9);
  // A packet of another PID adds nothing but lets Bsys drain further.
  ASSERT_EQ(model_.Feed(packet_.data(), 188, 0x200), 1);
  EXPECT_EQ(model_.m_bsys.GetFill(), 188 - 30);
  EXPECT_NEAR(model_.m_dCarry, 0.08, 1e-9);
  // Drained empty, the carry goes.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(model_.Feed(packet_.data(), 188, 0x200), 1);
  EXPECT_EQ(model_.m_bsys.GetFill(), 0);
  // Without this the fraction would be kept as credit over an idle time and later data would drain
  // too early.
  EXPECT_EQ(model_.m_dCarry, 0.0);
}

TEST_F(SystemModel, TbsysOverflowRefusesWholePackets) {
  owner_.m_dTransportRate = 200000000.0;  // 188 bytes leave TBsys at 0.94 byte per packet
  // Five packets leave about 935 bytes in the ring. A sixth would need about 1,123 of the 1,024
  // available, so it is refused. The result is not checked here because some of these calls meet a
  // full ring.
  for (int i = 0; i < 10; ++i) model_.Feed(packet_.data(), 188, 0);
  EXPECT_LE(model_.m_tbsys.GetFill(), model_.m_tbsys.GetCapacity());
  EXPECT_GT(model_.m_tbsys.GetFill(), 512);
  // Reports are dropped: there is no sink.
  EXPECT_EQ(owner_.m_reports[0].nCode, 0);
}

}  // namespace
