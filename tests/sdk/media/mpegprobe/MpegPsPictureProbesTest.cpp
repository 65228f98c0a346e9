// The picture-structure probes over built streams: progressive, interlaced
// top and bottom first, film with repeated fields, field pictures, MPEG-1,
// and payloads that carry pictures across packets.
#include <gtest/gtest.h>

#include "tests/sdk/media/mpegprobe/ProbeStreams.h"

namespace {

using namespace probes;
using psb::PsBuilder;

struct Span {
  int count;
  Picture picture;
};

// MPEG-2 (or MPEG-1) packs of one picture each; the sequence start goes in
// front of the picture with index `sequenceAt` (none when negative).
PsBuilder Stream(const std::vector<Span>& runs, int version = 2, bool progressiveSequence = false,
                 int sequenceAt = 0, bool extension = true) {
  PsBuilder ps(version);
  int index = 0;
  for (const Span& r : runs) {
    for (int i = 0; i < r.count; ++i, ++index) {
      Picture p = r.picture;
      p.mpeg2 = version == 2;
      Bytes prefix;
      if (index == sequenceAt) prefix = SequenceStart(version == 2 && extension, progressiveSequence);
      VideoPack(ps, kTicks + index * kFrame25, {p}, prefix);
    }
  }
  return ps;
}

std::vector<Span> Alternating(int pairs, bool tff = true) {
  std::vector<Span> runs;
  for (int i = 0; i < pairs; ++i) {
    runs.push_back({1, Film(true, tff)});
    runs.push_back({1, Film(false, tff)});
  }
  return runs;
}

struct ProbeCase {
  const char* name;
  PsBuilder stream;
  int order;
  int kind;
};


TEST(PictureProbesTest, QuickProbe) {
  std::vector<Span> tffThenBff = {{5, Frame(true)}, {3, Frame(false)}};
  std::vector<Span> badType = {{3, Frame()}, {1, Frame(true, 4)}, {3, Frame()}};
  const ProbeCase cases[] = {
      {"Mpeg1", Stream({{10, Frame()}}, 1), 1, 2},
      {"ProgressiveSequence", Stream({{10, Frame(false)}}, 2, true), 1, 1},
      {"TopFirst", Stream({{10, Frame(true)}}), 1, 2},
      {"BottomFirst", Stream({{10, Frame(false)}}), 0, 2},
      {"LastFrameDecides", Stream(tffThenBff), 0, 2},
      {"FilmTopFirst", Stream(Alternating(3, true)), 1, 3},
      {"FilmBottomFirst", Stream(Alternating(3, false)), 0, 3},
      {"RepeatedFieldsAloneAreNoFilm", Stream({{10, Film(true, false)}}), 0, 2},
      {"FieldPicturesAlone", Stream({{5, Field(false)}, {5, Field(true)}}), 1, 2},
      {"BadCodingType", Stream(badType), 1, -1},
      {"NoSequenceExtension", Stream({{10, Frame(false)}}, 2, false, 0, false), 1, 2},
      {"NoSequenceHeader", Stream({{10, Frame(false)}}, 2, false, -1), 1, 2},
  };
  for (const ProbeCase& c : cases) {
    psb::TempDir dir;
    OpenScanner f(dir, "quick.mpg", c.stream.Data());
    ASSERT_TRUE(f.Ok());
    int order = 9, kind = 9;
    EXPECT_EQ(f->ProbeFieldOrder(&order, &kind), 1) << c.name;
    EXPECT_EQ(order, c.order) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(PictureProbesTest, QuickProbeStaysInsideShortData) {
  // The file ends inside the sequence extension, then inside a picture.
  Bytes seq = SequenceStart(true);
  Bytes cut1(seq.begin(), seq.end() - 5);
  Bytes cut2 = seq;
  const Bytes pic = psb::PictureBytes(Frame(false), 0);
  cut2.insert(cut2.end(), pic.begin(), pic.end() - 5);  // without the extension's byte 8
  for (const Bytes& b : {cut1, cut2, Bytes{0x00, 0x00, 0x01, 0xB3}}) {
    psb::TempDir dir;
    OpenScanner f(dir, "cut.m2v", b);
    ASSERT_TRUE(f.Ok());
    int order = 9, kind = 9;
    EXPECT_EQ(f->ProbeFieldOrder(&order, &kind), 1);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(kind, 2);
  }
  psb::TempDir dir;
  OpenScanner empty(dir, "empty.m2v", Bytes{});
  ASSERT_TRUE(empty.Ok());
  int order = 9, kind = 9;
  EXPECT_EQ(empty->ProbeFieldOrder(&order, &kind), 0);
  EXPECT_EQ(order, 1);
  EXPECT_EQ(kind, 2);
}

// A pack whose payload ends with the picture in its last 32 bytes, so that
// the next payload carries it again.
void PackWithPictureInTheCarriedBytes(PsBuilder& ps, const Picture& p) {
  Bytes payload = psb::SliceData(64);
  psb::Append(payload, psb::PictureBytes(p, 0));
  payload.insert(payload.end(), 4, 0x55);
  ps.Pack().Pes(0xE0, -1, payload);
}

TEST(PictureProbesTest, PacketProbe) {
  PsBuilder carried = Stream({{30, Frame(true)}});
  for (int i = 0; i < 20; ++i) PackWithPictureInTheCarriedBytes(carried, Frame(false));
  VideoPack(carried, -1, {Frame(true, 2)});  // the last one carries the 20th again

  // 12 bottom-first frames, then the largest payload whose last bytes hold
  // 13 top-first frames.
  PsBuilder largest = Stream({{12, Frame(false)}});
  largest.Pack().Pes(0xE0, -1, psb::SliceData(100));
  Bytes tail;
  for (int i = 0; i < 13; ++i) psb::Append(tail, psb::PictureBytes(Frame(true, 2), 0));
  Bytes big(65532 - tail.size(), 0x55);
  psb::Append(big, tail);
  largest.Pack().Pes(0xE0, -1, big);

  std::vector<Span> film50 = Alternating(50);
  std::vector<Span> film51 = Alternating(51);
  film51.push_back({100, Frame(false)});
  const ProbeCase cases[] = {
      {"TopFirst", Stream({{60, Frame(true)}}), 1, 2},
      {"BottomFirst", Stream({{60, Frame(false)}}), 0, 2},
      {"MoreBottomThanTop", Stream({{30, Frame(true)}, {40, Frame(false)}}), 0, 2},
      // 51 bottom-first frames end the probe before the top-first ones.
      {"EndsAfterFiftyOne", Stream({{51, Frame(false)}, {200, Frame(true)}}), 0, 2},
      {"FilmFiftyRepeated", Stream(film50), 1, 2},
      {"FilmFiftyOneRepeated", Stream(film51), 1, 3},
      {"Mpeg1", Stream({{60, Frame()}}, 1), 1, 2},
      {"ProgressiveSequence", Stream({{60, Frame(false)}}, 2, true), 1, 1},
      // Pictures before the first sequence header are passed over.
      {"BeforeTheSequenceHeader", Stream({{30, Frame(true)}, {20, Frame(false)}}, 2, false, 30), 0, 2},
      {"FieldPicturesAlone", Stream({{40, Field(false)}, {40, Field(true)}}), 1, 2},
      {"CarriedPicturesCountOnce", carried, 1, 2},
      {"LargestPayload", largest, 1, 2},
  };
  for (const ProbeCase& c : cases) {
    psb::TempDir dir;
    OpenScanner f(dir, "packets.mpg", c.stream.Data());
    ASSERT_TRUE(f.Ok());
    int order = 9, kind = 9;
    EXPECT_EQ(f->ProbeFieldOrderInPackets(&order, &kind, 0, 0), 1) << c.name;
    EXPECT_EQ(order, c.order) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(PictureProbesTest, PacketProbeWindow) {
  PsBuilder ps = Stream({{30, Frame(false)}, {40, Frame(true)}});
  // The pack of the 31st picture: every pack of the stream has the same size.
  const ULONGLONG end = ps.Size() / 70 * 30 + 40;
  psb::TempDir dir;
  OpenScanner f(dir, "window.mpg", ps.Data());
  ASSERT_TRUE(f.Ok());
  int order = 9, kind = 9;
  ASSERT_EQ(f->ProbeFieldOrderInPackets(&order, &kind, 0, 0), 1);
  EXPECT_EQ(order, 1);
  ASSERT_EQ(f->ProbeFieldOrderInPackets(&order, &kind, 0, end), 1);
  EXPECT_EQ(order, 0);
  // Nothing to read at the start, or an empty file.
  EXPECT_EQ(f->ProbeFieldOrderInPackets(&order, &kind, ps.Size() - 3, 0), 0);
  EXPECT_EQ(order, 1);
  EXPECT_EQ(kind, 2);
  OpenScanner empty(dir, "empty.mpg", Bytes{});
  ASSERT_TRUE(empty.Ok());
  EXPECT_EQ(empty->ProbeFieldOrderInPackets(&order, &kind, 0, 0), 0);
}

TEST(PictureProbesTest, PictureStartCodes) {
  const Bytes pic = psb::PictureBytes(Frame(), 8);
  Bytes ten;
  for (int i = 0; i < 10; ++i) psb::Append(ten, pic);
  // Blocks of 2 MB: a code split between two blocks is not seen.
  const uint64_t block = 2097152;
  Bytes split = {0x00, 0x00, 0x01, 0x00};
  struct Case {
    const char* name;
    uint64_t length;
    std::vector<std::pair<uint64_t, Bytes>> regions;
    UINT count;
  };
  const Case cases[] = {
      {"Small", ten.size(), {{0, ten}}, 10},
      {"AtTheVeryEnd", ten.size() + 4, {{0, ten}, {ten.size(), split}}, 11},
      {"ThreeBlocks", 3 * block + 100, {{0, ten}, {block - 2, split}, {block + 10, ten}, {3 * block, ten}}, 30},
      {"BlockBoundary", 2 * block, {{block - 4, split}, {block, split}}, 2},
  };
  for (const Case& c : cases) {
    psb::TempDir dir;
    OpenScanner f(dir, "pictures.m2v", c.length, c.regions);
    ASSERT_TRUE(f.Ok());
    UINT count = 99;
    EXPECT_EQ(f->CountPictureStartCodes(&count), 1);
    EXPECT_EQ(count, c.count) << c.name;
  }
}

}  // namespace
