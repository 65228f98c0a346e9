// Frame-accurate durations and frame counts of built program streams: small
// files walked whole, large sparse files bisected from the end, time stamps
// across the 33-bit wrap, pictures split between packets and the largest
// payloads.
#include <gtest/gtest.h>

#include "tests/sdk/media/mpegprobe/ProbeStreams.h"

namespace {

using namespace probes;
using psb::PsBuilder;

constexpr LONGLONG kSecond = 10000000;

LONGLONG Duration(CMpegPsFile& f, int version, float rate = 25.0f, ULONGLONG start = 0) {
  LONGLONG d = -1;
  const int r = version == 2 ? f.GetMpeg2Duration(&d, rate, start) : f.GetMpeg1Duration(&d, rate, start);
  EXPECT_EQ(r, 1);
  return d;
}

// ---- small files: the whole walk, then the frames behind the last PTS ----

struct TailCase {
  const char* name;
  std::vector<std::vector<Picture>> packs;  // video packs without a PTS after the last one with a PTS
  UINT frames;                              // frames counted from the last PTS pack (its own included)
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class SmallFileTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(SmallFileTail, SixtySecondsPlusTheCountedFrames) {
  const TailCase& c = GetParam();
  // 25 fps, video PTS from 0.5 s to 60.5 s.
  PsBuilder ps = Regular(2, kTicks / 2, 1501);
  for (const auto& pack : c.packs) VideoPack(ps, -1, pack);
  ASSERT_LT(ps.Size(), 10485760u);
  psb::TempDir dir;
  OpenScanner f(dir, "tail.mpg", ps.Data());
  ASSERT_TRUE(f.Ok());
  EXPECT_EQ(Duration(*f, 2), 60 * kSecond + c.frames * kFrame25Ns);
}

const TailCase kTails[] = {
    {"NoTail", {}, 1},
    {"ThreeFrames", {{Frame()}, {Frame(true, 3)}, {Frame(true, 2)}}, 4},
    {"TwoFramesInOnePes", {{Frame(), Frame(true, 3)}}, 3},
    {"FieldPair", {{Field(true), Field(false)}}, 2},
    {"FieldPairAcrossPackets", {{Field(true)}, {Field(false)}}, 2},
    {"FrameWhileAFieldIsPending", {{Field(true), Frame(), Field(false)}}, 2},
    {"UnpairedFieldAtTheEnd", {{Frame()}, {Field(true)}}, 2},
    {"BadCodingTypeNotCounted", {{Frame(true, 0)}, {Frame(true, 5)}}, 1},
};
INSTANTIATE_TEST_SUITE_P(Mpeg2, SmallFileTail, ::testing::ValuesIn(kTails),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MpegPsDurationTest, Mpeg1CountsPictureHeadersAlone) {
  struct Case {
    std::vector<std::vector<Picture>> packs;
    UINT frames;
  };
  const Case cases[] = {
      {{}, 1},
      {{{Frame(true, 1, false)}, {Frame(true, 3, false), Frame(true, 2, false)}}, 4},
      {{{Frame(true, 0, false)}}, 1},
  };
  for (const Case& c : cases) {
    PsBuilder ps = Regular(1, kTicks / 2, 1501);
    for (const auto& pack : c.packs) VideoPack(ps, -1, pack);
    psb::TempDir dir;
    OpenScanner f(dir, "m1.mpg", ps.Data());
    ASSERT_TRUE(f.Ok());
    EXPECT_EQ(Duration(*f, 1), 60 * kSecond + c.frames * kFrame25Ns) << c.frames;
  }
}

// ---- the duration tracker over whole small files ----

TEST(MpegPsDurationTest, TimeStampsOfSmallFiles) {
  struct Case {
    const char* name;
    std::vector<int64_t> pts;  // one pack and one frame each
    LONGLONG duration;
  };
  auto run = [](int64_t from, int n) {
    std::vector<int64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(from + i * kFrame25);
    return v;
  };
  auto cat = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"Regular", run(kTicks / 2, 1501), 60 * kSecond + kFrame25Ns},
      // 20 s before the wrap to 40 s after it.
      {"AcrossTheWrap", run(kWrap - 20 * kTicks, 1501), 60 * kSecond + kFrame25Ns},
      // Steps over 1 s before settling move the first time stamp on.
      {"SettlesAfterJumps", cat({0, 5 * kTicks, 10 * kTicks}, run(20 * kTicks, 251)), 10 * kSecond + kFrame25Ns},
      // After settling, one time stamp 100 s off changes nothing.
      {"OutlierIgnored",
       cat(cat(run(kTicks, 100), {1000 * kTicks}), run(kTicks + 101 * kFrame25, 150)),
       250 * kFrame25Ns + kFrame25Ns},
      // A restart keeps the last time stamp before it; the frames are
      // counted from the last pack with a PTS.
      {"RestartKeepsTheLastBeforeIt", cat(run(kTicks, 751), run(0, 10)), 30 * kSecond + kFrame25Ns},
  };
  for (const Case& c : cases) {
    PsBuilder ps(2);
    for (size_t i = 0; i < c.pts.size(); ++i)
      VideoPack(ps, c.pts[i], {Frame()}, i == 0 ? SequenceStart(true) : Bytes{});
    psb::TempDir dir;
    OpenScanner f(dir, "ts.mpg", ps.Data());
    ASSERT_TRUE(f.Ok());
    EXPECT_EQ(Duration(*f, 2), c.duration) << c.name;
  }
}

// ---- pictures split between payloads, and the largest payloads ----

TEST(MpegPsDurationTest, PictureSplitBetweenPacketsCountsOnce) {
  const Bytes picture = psb::PictureBytes(Frame(), 0);  // 8 + 9 + 4 bytes
  struct Case {
    const char* name;
    size_t splitAt;  // bytes of the picture in the first payload
    Bytes filler;    // after the picture in the first payload
  };
  const Case cases[] = {
      {"HeaderInFirstExtensionInSecond", 12, {}},
      {"ExtensionByteSixInSecond", 10, {}},
      {"StartCodeSplit", 2, {}},
      {"WholeInTheCarriedBytes", picture.size(), Bytes(6, 0x55)},
  };
  for (const Case& c : cases) {
    Bytes first = psb::SliceData(64);
    first.insert(first.end(), picture.begin(), picture.begin() + static_cast<long>(c.splitAt));
    psb::Append(first, c.filler);
    Bytes second(picture.begin() + static_cast<long>(c.splitAt), picture.end());
    psb::Append(second, psb::SliceData(40));
    PsBuilder ps = Regular(2, kTicks / 2, 1501);
    ps.Pack().Pes(0xE0, -1, first);
    ps.Pack().Pes(0xE0, -1, second);
    psb::TempDir dir;
    OpenScanner f(dir, "split.mpg", ps.Data());
    ASSERT_TRUE(f.Ok());
    EXPECT_EQ(Duration(*f, 2), 60 * kSecond + 2 * kFrame25Ns) << c.name;
    UINT frames = 0;
    EXPECT_EQ(f->CountMpeg2Frames(&frames, 0), 1);
    EXPECT_EQ(frames, 1502u) << c.name;
  }
}

TEST(MpegPsDurationTest, LargestPayloadBehindTheCarriedBytes) {
  for (int version : {2, 1}) {
    const bool mpeg2 = version == 2;
    const Bytes picture = psb::PictureBytes(Frame(true, 1, mpeg2), 0);
    // A payload of the largest size the packet length allows, ending in a
    // picture whose last bytes are the last bytes of the packet.
    const size_t largest = mpeg2 ? 65532 : 65534;
    Bytes big(largest - picture.size(), 0x55);
    psb::Append(big, picture);
    PsBuilder ps = Regular(version, kTicks / 2, 1501);
    ps.Pack().Pes(0xE0, -1, psb::SliceData(100));  // leaves more than 32 bytes to carry
    const size_t bigAt = ps.Size() + (mpeg2 ? 14 : 12);
    ps.Pack().Pes(0xE0, -1, big);
    ps.Pack().Pes(0xE0, -1, psb::PictureBytes(Frame(true, 2, mpeg2)));
    ASSERT_EQ(CMpegPsFile::ReadBigEndian(ps.Data().data() + bigAt + 4, 2), 65535);
    psb::TempDir dir;
    OpenScanner f(dir, "big.mpg", ps.Data());
    ASSERT_TRUE(f.Ok());
    UINT frames = 0;
    EXPECT_EQ(mpeg2 ? f->CountMpeg2Frames(&frames, 0) : f->CountMpeg1Frames(&frames, 0), 1);
    EXPECT_EQ(frames, 1503u) << version;
    EXPECT_EQ(Duration(*f, version), 60 * kSecond + 3 * kFrame25Ns) << version;
  }
}

// ---- frame counting through damaged data ----

TEST(MpegPsDurationTest, FrameCountResynchronises) {
  struct Case {
    const char* name;
    int version;
    Bytes damage;    // after the second pack's PES
    bool packFirst;  // damage right behind a pack header instead
    UINT frames;
  };
  const Case cases[] = {
      {"GarbageBetweenPes2", 2, Bytes(100, 0x47), false, 5},
      {"GarbageBetweenPes1", 1, Bytes(100, 0x47), false, 5},
      {"GarbageBehindPack2", 2, Bytes(100, 0x47), true, 3},
      {"GarbageBehindPack1", 1, Bytes(100, 0x47), true, 3},
  };
  for (const Case& c : cases) {
    const bool mpeg2 = c.version == 2;
    PsBuilder ps(c.version);
    VideoPack(ps, kTicks, {Frame(true, 1, mpeg2)}, SequenceStart(mpeg2));
    if (c.packFirst) {
      ps.Pack().Raw(c.damage).Pes(0xE0, -1, psb::PictureBytes(Frame(true, 2, mpeg2)));  // lost with the damage
    } else {
      VideoPack(ps, -1, {Frame(true, 2, mpeg2)});
      ps.Raw(c.damage).Pes(0xE0, -1, psb::PictureBytes(Frame(true, 2, mpeg2)));
    }
    VideoPack(ps, -1, {Frame(true, 3, mpeg2)});
    VideoPack(ps, -1, {Frame(true, 3, mpeg2)});
    psb::TempDir dir;
    OpenScanner f(dir, "damaged.mpg", ps.Data());
    ASSERT_TRUE(f.Ok());
    UINT frames = 0;
    EXPECT_EQ(mpeg2 ? f->CountMpeg2Frames(&frames, 0) : f->CountMpeg1Frames(&frames, 0), 1);
    EXPECT_EQ(frames, c.frames) << c.name;
  }
}

TEST(MpegPsDurationTest, CountFailsOnlyWithoutAFirstHeader) {
  PsBuilder ps = Regular(2, kTicks, 10);
  psb::TempDir dir;
  OpenScanner f(dir, "short.mpg", ps.Data());
  ASSERT_TRUE(f.Ok());
  UINT frames = 99;
  EXPECT_EQ(f->CountMpeg2Frames(&frames, ps.Size() - 10), 0);  // 14 bytes cannot be read
  EXPECT_EQ(f->CountMpeg1Frames(&frames, ps.Size() - 10), 0);  // nor 16
  EXPECT_EQ(f->CountMpeg2Frames(&frames, 1), 1);               // no pack there: nothing counted
  EXPECT_EQ(frames, 0u);
  OpenScanner empty(dir, "empty.mpg", Bytes{});
  ASSERT_TRUE(empty.Ok());
  EXPECT_EQ(empty->CountMpeg2Frames(&frames, 0), 0);
}

// ---- failures of the duration and region operations ----

TEST(MpegPsDurationTest, RefusalsReadNothing) {
  PsBuilder ps = Regular(2, kTicks, 100);
  psb::TempDir dir;
  OpenScanner f(dir, "refuse.mpg", ps.Data());
  ASSERT_TRUE(f.Ok());
  LONGLONG d = 5;
  UINT frames = 5;
  LONGLONG last = 5;
  f->m_file.Seek(7, CFile::begin);
  EXPECT_EQ(f->GetMpeg2Duration(&d, 0.0f, 0), 0);
  EXPECT_EQ(f->GetMpeg1Duration(&d, 0.0f, 0), 0);
  EXPECT_EQ(f->ScanMpeg2Region(&d, &frames, &last, 0.0f, 0, 0, 0), 0);
  EXPECT_EQ(f->ScanMpeg1Region(&d, &frames, &last, 0.0f, 0, 0, 0), 0);
  EXPECT_EQ(f->m_file.GetPosition(), 7u);  // not read
  EXPECT_EQ(f->m_nBufferEnd, 0u);
  // The start beyond the file: the first header cannot be read.
  EXPECT_EQ(f->GetMpeg2Duration(&d, 25.0f, ps.Size() - 4), 0);
  EXPECT_EQ(f->GetMpeg1Duration(&d, 25.0f, ps.Size() - 4), 0);
  // A scanner that is not open.
  CMpegPsFile closed{CString(f.Path().c_str())};
  EXPECT_EQ(closed.GetMpeg2Duration(&d, 25.0f, 0), 0);
  EXPECT_EQ(closed.ScanMpeg2Region(&d, &frames, &last, 25.0f, 0, 0, 0), 0);
  EXPECT_EQ(closed.GetMpeg1Duration(&d, 25.0f, 0), 0);
}

TEST(MpegPsDurationTest, RegionProbeStopsAtTheFirstSettledTimeStamp) {
  PsBuilder ps = Regular(2, 10 * kTicks, 200);
  const size_t half = ps.Size();
  VideoPack(ps, 30 * kTicks, {Frame()});
  psb::TempDir dir;
  OpenScanner f(dir, "region.mpg", ps.Data());
  ASSERT_TRUE(f.Ok());
  LONGLONG d = -1;
  UINT frames = 9;
  LONGLONG last = -1;
  // Probe: the fifth PTS settles the stream and is the first last one.
  ASSERT_EQ(f->ScanMpeg2Region(&d, &frames, &last, 25.0f, 0, 0, 1), 1);
  EXPECT_EQ(last, 10 * kTicks + 4 * kFrame25);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(d, 4 * kFrame25Ns);
  // Whole: the last PTS (the jump to 30 s is no step under 2 s) and the frames from its pack.
  ASSERT_EQ(f->ScanMpeg2Region(&d, &frames, &last, 25.0f, 0, 0, 0), 1);
  EXPECT_EQ(last, 10 * kTicks + 199 * kFrame25);
  EXPECT_EQ(frames, 1u);
  EXPECT_EQ(d, 199 * kFrame25Ns + kFrame25Ns);
  // A window end before the last packs.
  ASSERT_EQ(f->ScanMpeg2Region(&d, &frames, &last, 25.0f, 0, half / 2, 0), 1);
  EXPECT_GT(last, 10 * kTicks + 50 * kFrame25);
  EXPECT_LT(last, 10 * kTicks + 150 * kFrame25);
}

// ---- large files: bisection from the end ----

struct Region {
  uint64_t offset;  // from the start; UINT64_MAX: at the very end of the file
  int version;
  int64_t firstPts;
  int frames;
  bool tiny = false;  // packs of a PES each and nothing else
};

Bytes RegionBytes(const Region& r) {
  if (!r.tiny) return Regular(r.version, r.firstPts, r.frames).Data();
  PsBuilder ps(r.version);
  for (int i = 0; i < r.frames; ++i) ps.Pack().Pes(0xE0, r.firstPts + i * kFrame25, Bytes{0x00, 0x00, 0x01, 0xB2});
  return ps.Data();
}

struct BisectCase {
  const char* name;
  int version;
  std::vector<Region> regions;
  LONGLONG duration;
};

void PrintTo(const BisectCase& c, std::ostream* os) { *os << c.name; }

class Bisection : public ::testing::TestWithParam<BisectCase> {};

TEST_P(Bisection, Duration) {
  const BisectCase& c = GetParam();
  const uint64_t length = 64ull << 20;
  std::vector<std::pair<uint64_t, Bytes>> regions;
  for (const Region& r : c.regions) {
    Bytes b = RegionBytes(r);
    regions.emplace_back(r.offset == UINT64_MAX ? length - b.size() : r.offset, std::move(b));
  }
  psb::TempDir dir;
  OpenScanner f(dir, "large.mpg", length, regions);
  ASSERT_TRUE(f.Ok());
  EXPECT_EQ(Duration(*f, c.version), c.duration);
}

const BisectCase kBisections[] = {
    // First settled PTS 1 s; the last 2 MB run from 1000 s for 100 frames.
    {"TailAfterTheHead", 2, {{0, 2, kTicks, 10}, {UINT64_MAX, 2, 1000 * kTicks, 100}},
     999 * kSecond + 100 * kFrame25Ns},
    {"TailAfterTheHeadMpeg1", 1, {{0, 1, kTicks, 10}, {UINT64_MAX, 1, 1000 * kTicks, 100}},
     999 * kSecond + 100 * kFrame25Ns},
    // Head 50 s before the wrap, tail 1000 s later (wrapped).
    {"TailAcrossTheWrap", 2,
     {{0, 2, kWrap - 50 * kTicks, 10}, {UINT64_MAX, 2, kWrap - 50 * kTicks + 1000 * kTicks, 100}},
     1000 * kSecond + 100 * kFrame25Ns},
    // The tail restarts below the first PTS; a region at 16 MB lies after it.
    {"RestartFindsTheMiddle", 2,
     {{0, 2, 1000 * kTicks, 10}, {16ull << 20, 2, 2000 * kTicks, 50}, {UINT64_MAX, 2, kTicks, 100}},
     1000 * kSecond + 50 * kFrame25Ns},
    // Nothing after the (tiny) head but a restarted tail: the search gives up at 256.
    {"RestartGivesUp", 2, {{0, 2, 1000 * kTicks, 5, true}, {UINT64_MAX, 2, kTicks, 100}}, 0},
};
INSTANTIATE_TEST_SUITE_P(Sparse, Bisection, ::testing::ValuesIn(kBisections),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Every entry point on damaged copies of a stream with field pictures,
// carried pictures and a large payload: each ends with its result and stays
// inside its buffers (the sanitizer builds check the latter).
TEST(MpegPsDurationTest, DamagedStreamsEndCleanly) {
  for (int version : {2, 1}) {
    const bool mpeg2 = version == 2;
    PsBuilder ps = Regular(version, kTicks, 200);
    VideoPack(ps, -1, {Field(true), Field(false), Frame(true, 3, mpeg2)});
    ps.Pack().SystemHeader().Pes(0xE0, -1, Bytes(3000, 0x55)).Pes(0xBD, kTicks, Bytes(100, 0x22));
    ps.Pack().Pes(0xE0, kTicks + 300 * kFrame25, psb::PictureBytes(Frame(false, 1, mpeg2)), 70, true);
    const Bytes clean = ps.Data();
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    psb::TempDir dir;
    for (int round = 0; round < 150; ++round) {
      Bytes b = clean;
      const int kind = round % 3;
      if (kind == 0) {
        b.resize(next() % b.size());  // truncated
      } else {
        for (int k = 0; k < 1 + round % 7; ++k) b[next() % b.size()] = static_cast<uint8_t>(next() >> 16);
        if (kind == 2) {  // a bogus length field after a start code
          for (size_t i = 0; i + 6 < b.size(); ++i)
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && next() % 50 == 0) b[i + 4] = b[i + 5] = 0xFF;
        }
      }
      OpenScanner f(dir, "damaged.mpg", b);
      ASSERT_TRUE(f.Ok());
      LONGLONG d = 0, last = 0;
      UINT frames = 0;
      int order = 0, kind2 = 0;
      const int r = mpeg2 ? f->GetMpeg2Duration(&d, 25.0f, 0) : f->GetMpeg1Duration(&d, 25.0f, 0);
      EXPECT_TRUE(r == 0 || r == 1);
      EXPECT_GE(d, 0);
      if (mpeg2) f->ScanMpeg2Region(&d, &frames, &last, 25.0f, 0, 0, 0);
      else f->ScanMpeg1Region(&d, &frames, &last, 25.0f, 0, 0, 0);
      EXPECT_GE(d, 0);
      if (mpeg2) f->CountMpeg2Frames(&frames, 0);
      else f->CountMpeg1Frames(&frames, 0);
      EXPECT_LE(frames, 400u);
      f->CountPictureStartCodes(&frames);
      f->ProbeFieldOrder(&order, &kind2);
      EXPECT_TRUE(order == 0 || order == 1);
      f->ProbeFieldOrderInPackets(&order, &kind2, 0, 0);
      EXPECT_TRUE(kind2 >= 1 && kind2 <= 3);
    }
  }
}

}  // namespace
