// The remultiplexer's two modes that nothing in the library selects: the
// test insertion (a test program from a file the test names, put in place of
// null packets) and the NIT substitution.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/sdk/ts/remux/RemuxTestSupport.h"

namespace {

using remuxtest::Bytes;
using remuxtest::IsNullPacket;
using remuxtest::PidOf;
using remuxtest::RemuxEngine;

Bytes TestPacket(uint16_t pid, uint8_t fill, bool pcr, uint64_t value) {
  Bytes p(188, fill);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x10;
  if (pcr) remuxtest::WritePcrField(p.data(), value);
  return p;
}

uint64_t PcrOf(const uint8_t* p) {
  const uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                        (uint64_t(p[9]) << 1) | (p[10] >> 7);
  return base * 300 + (((p[10] & 1) << 8) | p[11]);
}

class RemuxInsertionTest : public ::testing::Test {
 protected:
  void TearDown() override { unlink(path_.c_str()); }
  void WriteTestFile(const std::vector<Bytes>& packets) {
    FILE* f = fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (const Bytes& p : packets) ASSERT_EQ(fwrite(p.data(), 1, p.size(), f), p.size());
    fclose(f);
  }
  std::string path_ = "/tmp/qm_remux_test_stream_" + std::to_string(getpid()) + ".ts";
};

// Every null packet at a packet count divisible by 3 carries the next test
// packet (the file starting again at its end); a test packet of PID 0 goes
// out as a null packet; the test PCRs from the second on are moved back.
// The PAT and SDT carry the test program; all else passes as it came.
TEST_F(RemuxInsertionTest, TestPacketsTakeThePlaceOfNullPackets) {
  const uint64_t pcr0 = 27000000ull * 100;
  const std::vector<Bytes> file = {TestPacket(256, 0x11, true, pcr0), TestPacket(257, 0x22, false, 0),
                                   TestPacket(0, 0x33, false, 0), TestPacket(256, 0x44, true, pcr0 + 2700000)};
  WriteTestFile(file);
  RemuxEngine r(188);
  r.engine().SetTestStreamFile(path_);
  const Bytes none = remuxtest::FilterList({});
  ASSERT_EQ(r.engine().SetProgramFilter(1, none.data()), 1);
  r.engine().SetRemuxMode(0);
  const Bytes in = remuxtest::Chunk(188, 0);
  const Bytes out = r.Pass(in);
  ASSERT_EQ(out.size(), in.size());
  size_t next = 0;
  int inserted = 0, pcrs = 0, sdtFound = 0, patFound = 0;
  uint64_t firstPcr = 0;
  for (size_t at = 0, n = 1; at < in.size(); at += 188, ++n) {
    const uint8_t* i = &in[at];
    const uint8_t* o = &out[at];
    const uint16_t pid = PidOf(i);
    SCOPED_TRACE("packet " + std::to_string(n));
    if (pid == 0x1FFF && n % 3 == 0) {
      const Bytes& t = file[next++ % file.size()];
      ++inserted;
      if (PidOf(t.data()) == 0) {
        ASSERT_TRUE(IsNullPacket(o, 188));
      } else if (PidOf(t.data()) == 256) {
        ASSERT_EQ(PidOf(o), 256);
        const uint64_t pcr = PcrOf(o);
        if (pcrs++ == 0) {
          firstPcr = pcr;
          EXPECT_EQ(pcr, pcr0);
        } else {
          EXPECT_EQ(pcr, PcrOf(t.data()) - 7999200);
        }
        EXPECT_TRUE(std::equal(t.begin() + 12, t.end(), o + 12));
      } else {
        ASSERT_TRUE(std::equal(t.begin(), t.end(), o));
      }
    } else if (pid == 0) {
      const dvbpsitest::Pat d = dvbpsitest::DecodePat(remuxtest::SectionsOf({o}));
      ASSERT_TRUE(d.decoded);
      ASSERT_EQ(d.programs.size(), 5u);
      EXPECT_EQ(d.programs.back(), (std::pair<uint16_t, uint16_t>{4097, 4096}));
      ++patFound;
    } else if (pid == 17) {
      const dvbpsitest::Sdt d = dvbpsitest::DecodeSdt(remuxtest::SectionsOf({o}));
      ASSERT_TRUE(d.decoded);
      ASSERT_EQ(d.services.size(), 4u);
      EXPECT_EQ(d.services.back().id, 4097);
      EXPECT_EQ(d.services.back().name, dvbpsitest::Text("pvtn_test"));
      ++sdtFound;
    } else if (pid == 18 || pid == 20) {
      ASSERT_TRUE(IsNullPacket(o, 188));
    } else {
      ASSERT_TRUE(std::equal(i, i + 188, o)) << "unchanged";
    }
  }
  EXPECT_GT(inserted, static_cast<int>(file.size())) << "the file starts again at its end";
  EXPECT_GT(pcrs, 2);
  EXPECT_EQ(firstPcr, pcr0);
  EXPECT_GT(patFound, 0);
  EXPECT_GT(sdtFound, 0);
}

// Without a test stream file (it has no default) the null packets stay.
TEST_F(RemuxInsertionTest, WithoutATestFileTheNullPacketsStay) {
  for (const std::string& file : {std::string(), std::string("/nonexistent-folder/test.ts")}) {
    RemuxEngine r(204);
    r.engine().SetTestStreamFile(file);
    const Bytes none = remuxtest::FilterList({});
    ASSERT_EQ(r.engine().SetProgramFilter(1, none.data()), 1);
    r.engine().SetRemuxMode(0);
    const Bytes in = remuxtest::Chunk(204, 0);
    const Bytes out = r.Pass(in);
    ASSERT_EQ(out.size(), in.size());
    for (size_t at = 0; at < in.size(); at += 204) {
      if (PidOf(&in[at]) == 0x1FFF) {
        ASSERT_TRUE(std::equal(&in[at], &in[at] + 204, &out[at]));
      }
    }
  }
}

// The NIT substitution puts a NIT of the engine's network (without its
// transport streams) in place of every NIT packet, until it is taken back.
TEST_F(RemuxInsertionTest, NitSubstitutionReplacesTheNitPackets) {
  RemuxEngine r(188);
  NitTable* nit = r.engine().m_pNit;
  nit->wNetworkId = 0x0777;
  nit->nVersion = 4;
  snprintf(reinterpret_cast<char*>(nit->networkName), sizeof nit->networkName, "%s", "Net");
  nit->nTransportStreamCount = 2;
  EXPECT_EQ(r.engine().PrepareNitSubstitution(nullptr), 0);
  DWORD count = 1;
  EXPECT_EQ(r.engine().PrepareNitSubstitution(&count), 0) << "fewer than the transport streams";
  EXPECT_FALSE(r.engine().IsProgramFilterOn());
  count = 2;
  ASSERT_EQ(r.engine().PrepareNitSubstitution(&count), 1);
  EXPECT_TRUE(r.engine().IsProgramFilterOn());
  Bytes in = remuxtest::Chunk(188, 0);
  Bytes out = r.Pass(in);
  ASSERT_EQ(out.size(), in.size());
  int nits = 0;
  for (size_t at = 0; at < in.size(); at += 188) {
    if (PidOf(&in[at]) != 16) {
      ASSERT_TRUE(std::equal(&in[at], &in[at] + 188, &out[at])) << "packet " << at / 188;
      continue;
    }
    const dvbpsitest::Nit d = dvbpsitest::DecodeNit(remuxtest::SectionsOf({&out[at]}));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.networkId, 0x0777);
    EXPECT_EQ(d.networkName, dvbpsitest::Text("Net"));
    EXPECT_TRUE(d.streams.empty());
    ++nits;
  }
  EXPECT_GT(nits, 10);
  EXPECT_EQ(r.engine().TakeNitSubstitution(), 1);
  EXPECT_EQ(r.engine().TakeNitSubstitution(), 0);
  in = remuxtest::Chunk(188, 9000);
  EXPECT_EQ(r.Pass(in), in);
}

}  // namespace
