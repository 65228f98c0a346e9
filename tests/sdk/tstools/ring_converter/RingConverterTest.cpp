// The ring converter fed by a producer thread: a transport stream of ffmpeg
// converted into parts that ffprobe and ffmpeg read back, hand-built streams
// for the pack rules, the part changes at key points, the sequence header put
// in front of an I-picture, damaged packets, the stop and the failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "sdk/ts/CirBuffer.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/RingToProgramStream.h"
#include "sdk/tstools/ToolReports.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/tstools/common/ConverterStreams.h"

namespace {

using convtest::PartFault;
using convtest::PesOfPart;
using convtest::TempDir;

constexpr int kVideo = convtest::kVideoPid;
constexpr int kAudio = convtest::kAudioPid;

// Four seconds of ffmpeg's stream with MPEG-1 Layer II audio (about 3.7 MB),
// written once for the program.
const std::vector<uint8_t>& Mp2Stream() {
  static const std::vector<uint8_t> stream = [] {
    TempDir dir;
    return convtest::FfmpegStream(dir / "in.ts", "mp2", 4);
  }();
  return stream;
}

// Converts the stream as a producer thread writes it into a ring of 256 KiB
// in steps of 1000 bytes; the producer signals the stop once it has written
// everything, and gives up when the converter has returned before.
int ConvertThroughRing(const std::vector<uint8_t>& ts, const std::string& name, int videoPid, int audioPid,
                       int partMiB) {
  CCirBuffer ring(262144);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> converterDone{false};
  std::thread producer([&] {
    for (size_t at = 0; at < ts.size() && !converterDone.load();) {
      const DWORD n = static_cast<DWORD>(std::min<size_t>(1000, ts.size() - at));
      if (ring.Write(&ts[at], n) == 0) {
        at += n;
      } else {
        usleep(100);
      }
    }
    SetEvent(stop);
  });
  const int result = ConvertRingToProgramStream(name.c_str(), videoPid, audioPid, partMiB, &ring, stop);
  converterDone.store(true);
  producer.join();
  CloseHandle(stop);
  return result;
}

std::vector<std::vector<uint8_t>> ReadAll(const TempDir& dir, const std::vector<std::string>& names) {
  std::vector<std::vector<uint8_t>> parts;
  for (const std::string& n : names) parts.push_back(demuxtest::ReadFile(dir / n));
  return parts;
}

bool BeginsWithKeyPoint(const std::vector<uint8_t>& es) {
  return es.size() >= 4 && es[0] == 0 && es[1] == 0 && es[2] == 1 && (es[3] == 0xB3 || es[3] == 0xB8);
}

// The first video PES payload of a part, through all its packs.
std::vector<uint8_t> FirstVideoPes(const std::vector<uint8_t>& part) {
  const auto pes = convtest::PesPayloads(part, 0xE0);
  return pes.empty() ? std::vector<uint8_t>() : pes[0];
}

// ---- ffmpeg's stream ----

TEST(RingConverterFfmpeg, PartsOpenInFfprobeAndCarryTheInputsElementaryStreams) {
  const std::vector<uint8_t>& ts = Mp2Stream();
  ASSERT_GT(ts.size(), 3u * 1048576);
  TempDir dir;
  ASSERT_EQ(ConvertThroughRing(ts, dir / "part_019.mpg", kVideo, kAudio, 1), 0);
  const std::vector<std::string> names = dir.Names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "part_019.mpg");
  EXPECT_EQ(names[1], "part_020.mpg");
  EXPECT_EQ(names[2], "part_021.mpg");
  const auto parts = ReadAll(dir, names);
  std::vector<std::string> paths;
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(names[i]);
    paths.push_back(dir / names[i]);
    EXPECT_EQ(PartFault(parts[i]), "");
    const std::string probe = convtest::ProbeFormatAndStreams(paths.back());
    EXPECT_NE(probe.find("format_name=mpeg\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("id=0x1e0"), std::string::npos) << probe;
    EXPECT_NE(probe.find("id=0x1c0"), std::string::npos) << probe;
    // Every part begins its video at a key point; all but the last reached the part size.
    EXPECT_TRUE(BeginsWithKeyPoint(FirstVideoPes(parts[i])));
    if (i + 1 < parts.size()) {
      EXPECT_GE(parts[i].size(), 1048576u);
    }
  }

  // Each part's clock starts again: the clocks of the parts' last packs add
  // up to no more than the clock of the whole input.
  int64_t clocks = 0;
  for (const auto& part : parts) {
    const auto pes = PesOfPart(part);
    ASSERT_FALSE(pes.empty());
    EXPECT_LT(pes.front().clock, static_cast<uint64_t>(convtest::ClockOfBytes(4 * 1048576 / 10)));
    clocks += static_cast<int64_t>(pes.back().clock);
  }
  EXPECT_LE(clocks, convtest::ClockOfBytes(static_cast<int64_t>(ts.size())));
  EXPECT_GT(clocks, convtest::ClockOfBytes(static_cast<int64_t>(ts.size()) * 9 / 10));

  // The video from the input's first key point up to its last PES, which
  // no unit start completed.
  const pstest::TsElementary video = pstest::ElementaryOf(ts, kVideo);
  TempDir in;
  convtest::WriteFile(in / "in.ts", ts);
  const std::vector<uint8_t> inputVideo = pstest::ExtractVideo(in / "in.ts");
  ASSERT_EQ(inputVideo, video.bytes);
  const size_t first = pstest::FirstSequenceOrGop(video.bytes);
  ASSERT_EQ(first, 0u);
  const std::vector<uint8_t> expected(video.bytes.begin() + static_cast<long>(first),
                                      video.bytes.begin() + static_cast<long>(video.pesStarts.back()));
  const std::vector<uint8_t> written = convtest::ExtractedVideo(paths);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);

  // The audio from its first unit start on, up to its last PES.
  const pstest::TsElementary audio = pstest::ElementaryOf(ts, kAudio);
  const std::vector<uint8_t> expectedAudio(audio.bytes.begin(),
                                           audio.bytes.begin() + static_cast<long>(audio.pesStarts.back()));
  EXPECT_TRUE(convtest::JoinedPayload(parts, 0xC0) == expectedAudio);
}

TEST(RingConverterFfmpeg, NameWithoutDigitsGivesOnePartThatEndsAtTheLimit) {
  TempDir dir;
  // The folder's name may hold digits; only the file's own name counts.
  const std::string folder = dir / "run42";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(ConvertThroughRing(Mp2Stream(), folder + "/part.mpg", kVideo, kAudio, 1), 0);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"run42"});
  const std::vector<uint8_t> part = demuxtest::ReadFile(folder + "/part.mpg");
  EXPECT_EQ(PartFault(part), "");
  EXPECT_GE(part.size(), 1048576u);
  EXPECT_LT(part.size(), Mp2Stream().size() / 2);
}

TEST(RingConverterFfmpeg, NumberingThatWouldWrapEndsTheRun) {
  TempDir dir;
  ASSERT_EQ(ConvertThroughRing(Mp2Stream(), dir / "p_98.mpg", kVideo, kAudio, 1), 0);
  // p_99 would be followed by p_00: the run ends with p_99 complete.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"p_98.mpg", "p_99.mpg"}));
  for (const std::string& n : dir.Names()) EXPECT_EQ(PartFault(demuxtest::ReadFile(dir / n)), "") << n;
}

// ---- failures end the conversion with 1 ----

std::vector<std::string> g_questions;
int g_retries = 0;
std::string g_removeOnAsk;

int AnswerQuestion(const char* question, void*) {
  g_questions.push_back(question);
  if (g_retries <= 0) return 0;
  --g_retries;
  TempDir::RemoveTree(g_removeOnAsk);
  return kOpenFailureRetry;
}

class RingConverterFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    g_questions.clear();
    g_retries = 0;
    g_removeOnAsk.clear();
  }
  void TearDown() override { SetOpenFailureQuestion(nullptr, nullptr); }
};

TEST_F(RingConverterFailure, FullDiskInTheFirstPartIsAFailure) {
  EXPECT_EQ(ConvertThroughRing(Mp2Stream(), "/dev/full", kVideo, kAudio, 100), 1);
}

TEST_F(RingConverterFailure, FullDiskInALaterPartIsAFailure) {
  TempDir dir;
  ASSERT_EQ(symlink("/dev/full", (dir / "part_2.mpg").c_str()), 0);
  EXPECT_EQ(ConvertThroughRing(Mp2Stream(), dir / "part_1.mpg", kVideo, kAudio, 1), 1);
  EXPECT_EQ(PartFault(demuxtest::ReadFile(dir / "part_1.mpg")), "");
}

TEST_F(RingConverterFailure, LaterPartThatCannotBeOpenedIsAFailureWithoutQuestion) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "part_2.mpg").c_str(), 0755), 0);
  EXPECT_EQ(ConvertThroughRing(Mp2Stream(), dir / "part_1.mpg", kVideo, kAudio, 1), 1);
  EXPECT_EQ(PartFault(demuxtest::ReadFile(dir / "part_1.mpg")), "");
  EXPECT_TRUE(g_questions.empty());
}

TEST_F(RingConverterFailure, RetryAnswerOpensTheLaterPartAgain) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "part_2.mpg").c_str(), 0755), 0);
  g_retries = 1;
  g_removeOnAsk = dir / "part_2.mpg";
  SetOpenFailureQuestion(AnswerQuestion, nullptr);
  EXPECT_EQ(ConvertThroughRing(Mp2Stream(), dir / "part_1.mpg", kVideo, kAudio, 1), 0);
  EXPECT_EQ(g_questions, std::vector<std::string>{"Couldn't open output file\n" + (dir / "part_2.mpg")});
  const std::vector<std::string> names = dir.Names();
  ASSERT_GE(names.size(), 3u);
  for (const std::string& n : names) EXPECT_EQ(PartFault(demuxtest::ReadFile(dir / n)), "") << n;
}

TEST_F(RingConverterFailure, FirstPartThatCannotBeOpenedIsAskedAboutAndGivenUp) {
  TempDir dir;
  SetOpenFailureQuestion(AnswerQuestion, nullptr);
  CCirBuffer ring(65536);
  const std::string name = dir / "missing/part_1.mpg";
  EXPECT_EQ(ConvertRingToProgramStream(name.c_str(), kVideo, kAudio, 1, &ring), 1);
  EXPECT_EQ(g_questions, std::vector<std::string>{"Couldn't open output file\n" + name});
}

TEST_F(RingConverterFailure, BadArgumentsAreRefused) {
  TempDir dir;
  CCirBuffer ring(65536);
  const std::string name = dir / "part_1.mpg";
  EXPECT_EQ(ConvertRingToProgramStream(name.c_str(), kVideo, kAudio, 1, nullptr), 1);
  EXPECT_EQ(ConvertRingToProgramStream(nullptr, kVideo, kAudio, 1, &ring), 1);
  EXPECT_EQ(ConvertRingToProgramStream("", kVideo, kAudio, 1, &ring), 1);
  EXPECT_EQ(ConvertRingToProgramStream(name.c_str(), 0x2000, kAudio, 1, &ring), 1);
  EXPECT_EQ(ConvertRingToProgramStream(name.c_str(), -1, kAudio, 1, &ring), 1);
  EXPECT_TRUE(dir.Names().empty());
}

// ---- the stop ----

TEST(RingConverterStop, StopWhileWaitingOnAnEmptyRingClosesThePartLikeTheEndOfInput) {
  TempDir dir;
  CCirBuffer ring(65536);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> result{-1};
  const std::string name = dir / "part_1.mpg";
  std::thread converter(
      [&] { result.store(ConvertRingToProgramStream(name.c_str(), kVideo, kAudio, 1, &ring, stop)); });
  // A few audio PES, of which all but the last are complete.
  std::vector<uint8_t> ts;
  uint8_t cc = 0;
  for (int i = 0; i < 4; ++i)
    convtest::PutPes(&ts, kAudio, &cc, convtest::Pes(0xC0, convtest::Filler(700, i), 9000 * i));
  ASSERT_EQ(ring.Write(ts.data(), static_cast<DWORD>(ts.size())), 0);
  ASSERT_TRUE(qmtest::WaitFor([&] { return ring.GetStoredBytes() == 0; }, 10000));
  // The converter waits on the empty ring until it is told to stop.
  EXPECT_EQ(result.load(), -1);
  SetEvent(stop);
  converter.join();
  CloseHandle(stop);
  EXPECT_EQ(result.load(), 0);
  const std::vector<uint8_t> part = demuxtest::ReadFile(name);
  EXPECT_EQ(PartFault(part), "");
  std::vector<uint8_t> expected;
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> f = convtest::Filler(700, i);
    expected.insert(expected.end(), f.begin(), f.end());
  }
  EXPECT_TRUE(convtest::JoinedPayload({part}, 0xC0) == expected);
}

// ---- hand-built streams ----

// Runs a hand-built stream through the converter (parts of partMiB) and gives the parts.
std::vector<std::vector<uint8_t>> ConvertBuilt(const std::vector<uint8_t>& ts, int partMiB = 64, int* pResult = nullptr,
                                               std::vector<std::string>* pNames = nullptr) {
  TempDir dir;
  const int result = ConvertThroughRing(ts, dir / "part_1.mpg", kVideo, kAudio, partMiB);
  if (pResult != nullptr) *pResult = result;
  const std::vector<std::string> names = dir.Names();
  if (pNames != nullptr) *pNames = names;
  return ReadAll(dir, names);
}

struct PackingCase {
  const char* name;
  size_t payload;                // behind a header of 9 + 5 bytes
  std::vector<int> packPayload;  // payload bytes in each pack
  std::vector<int> packSize;     // pack header + PES
  std::vector<int> stuffing;     // in each pack's header
};

class RingConverterPacking : public ::testing::TestWithParam<PackingCase> {};

TEST_P(RingConverterPacking, PesFillsPacksByTheRules) {
  const PackingCase& c = GetParam();
  const std::vector<uint8_t> payload = convtest::Filler(c.payload);
  std::vector<uint8_t> ts;
  uint8_t cc = 3;
  convtest::PutPes(&ts, kAudio, &cc, convtest::Pes(0xC0, payload, 0x1FFFFFFFFLL));
  const size_t closing = ts.size() / 188;  // the next unit start completes the PES
  convtest::PutPes(&ts, kAudio, &cc, convtest::Pes(0xC0, convtest::Filler(10), 3600));
  int result = -1;
  const auto parts = ConvertBuilt(ts, 64, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(parts.size(), 1u);
  const std::vector<uint8_t>& f = parts[0];
  EXPECT_EQ(PartFault(f), "");
  ASSERT_EQ(f.size(), 2048 * (1 + c.packSize.size()) + 4);
  const std::vector<convtest::PartPes> pes = PesOfPart(f);
  ASSERT_EQ(pes.size(), c.packSize.size());
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < pes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pes[i].streamId, 0xC0);
    EXPECT_EQ(static_cast<int>(pes[i].payload.size()), c.packPayload[i]);
    EXPECT_EQ(static_cast<int>(14 + pes[i].header.size() + pes[i].payload.size()), c.packSize[i]);
    EXPECT_EQ(pes[i].clock, static_cast<uint64_t>(convtest::ClockOfBytes((closing + 1) * 188)));
    EXPECT_EQ(pes[i].stuffing, c.stuffing[i]);
    std::vector<uint8_t> header;
    if (i == 0) {
      // The first header as it came (its PTS kept), the stuffing added to its data length.
      header = convtest::Pes(0xC0, {}, 0x1FFFFFFFFLL);
      header[8] = static_cast<uint8_t>(5 + c.stuffing[i]);
    } else {
      header = {0, 0, 1, 0xC0, 0, 0, 0x88, 0, static_cast<uint8_t>(c.stuffing[i])};
    }
    const int length = c.packSize[i] - 20;
    header[4] = static_cast<uint8_t>(length >> 8);
    header[5] = static_cast<uint8_t>(length);
    header.insert(header.end(), static_cast<size_t>(c.stuffing[i]), 0xFF);
    EXPECT_EQ(pes[i].header, header);
    joined.insert(joined.end(), pes[i].payload.begin(), pes[i].payload.end());
  }
  EXPECT_TRUE(joined == payload);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RingConverterPacking,
    ::testing::Values(
        PackingCase{"FillsOnePack", 2020, {2020}, {2048}, {0}},
        PackingCase{"OneByteLessIsOneStuffingByte", 2019, {2019}, {2048}, {1}},
        PackingCase{"FifteenLessIsFifteenStuffingBytes", 2005, {2005}, {2048}, {15}},
        PackingCase{"SixteenLessIsAShortPackAndPadding", 2004, {2004}, {2032}, {0}},
        PackingCase{"SmallPesIsPadded", 1, {1}, {29}, {0}},
        PackingCase{"LongPesGoesOnBehindNineByteHeaders", 5000, {2020, 2025, 955}, {2048, 2048, 978}, {0, 0, 0}},
        PackingCase{
            "LastPackOfALongPesStuffed", 2020 + 2025 + 2020, {2020, 2025, 2020}, {2048, 2048, 2048}, {0, 0, 5}}),
    [](const ::testing::TestParamInfo<PackingCase>& info) { return std::string(info.param.name); });

// Video PES payloads: a key picture behind a sequence header, a P-picture, an
// I-picture without a sequence header in front.
std::vector<uint8_t> KeyPicture(size_t n, uint8_t seed) {
  std::vector<uint8_t> b = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
  const std::vector<uint8_t> picture = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00, 0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
  b.insert(b.end(), picture.begin(), picture.end());
  const std::vector<uint8_t> fill = convtest::Filler(n - b.size(), seed);
  b.insert(b.end(), fill.begin(), fill.end());
  return b;
}
std::vector<uint8_t> Picture(size_t n, int codingType, uint8_t seed) {
  std::vector<uint8_t> b = {0, 0, 1, 0x00, 0x00, static_cast<uint8_t>(codingType << 3), 0xFF, 0xF8};
  const std::vector<uint8_t> fill = convtest::Filler(n - b.size(), seed);
  b.insert(b.end(), fill.begin(), fill.end());
  return b;
}

std::vector<std::vector<uint8_t>> VideoPesOf(const std::vector<uint8_t>& part) {
  return convtest::PesPayloads(part, 0xE0);
}

struct BuiltVideo {
  std::vector<uint8_t> ts;
  std::vector<std::vector<uint8_t>> payloads;
};
BuiltVideo VideoStream(const std::vector<std::vector<uint8_t>>& payloads) {
  BuiltVideo v{{}, payloads};
  uint8_t cc = 0;
  int64_t pts = 0;
  for (const auto& p : payloads) convtest::PutPes(&v.ts, kVideo, &cc, convtest::Pes(0xE0, p, pts += 3600));
  return v;
}

TEST(RingConverterParts, PartChangesAtTheNextKeyPointAfterTheLimit) {
  // The limit (1 MiB) is crossed while K2 is written at P3's unit start: the
  // part must not change at P3, a P-picture, but grow up to K3.
  const size_t n = 300000;
  const BuiltVideo v =
      VideoStream({KeyPicture(n, 1), Picture(n, 2, 2), Picture(n, 2, 3), KeyPicture(n, 4), Picture(n, 2, 5),
                   Picture(n, 3, 6), KeyPicture(n, 7), Picture(1000, 2, 8), Picture(600, 2, 9)});
  int result = -1;
  std::vector<std::string> names;
  const auto parts = ConvertBuilt(v.ts, 1, &result, &names);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(names, (std::vector<std::string>{"part_1.mpg", "part_2.mpg"}));
  for (const auto& part : parts) EXPECT_EQ(PartFault(part), "");
  const auto first = VideoPesOf(parts[0]);
  const auto second = VideoPesOf(parts[1]);
  ASSERT_EQ(first.size(), 6u);
  ASSERT_EQ(second.size(), 2u);
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(first[i] == v.payloads[i]) << i;
  EXPECT_TRUE(second[0] == v.payloads[6]);
  EXPECT_TRUE(second[1] == v.payloads[7]);
}

TEST(RingConverterParts, VideoBeforeTheFirstKeyPointIsNotWrittenAudioIs) {
  std::vector<uint8_t> ts;
  uint8_t vc = 0, ac = 0;
  const std::vector<std::vector<uint8_t>> video = {Picture(600, 2, 1), Picture(400, 3, 2), KeyPicture(700, 3),
                                                   Picture(600, 2, 4), Picture(600, 2, 5)};
  const std::vector<uint8_t> audio1 = convtest::Filler(300, 7), audio2 = convtest::Filler(300, 8);
  convtest::PutPes(&ts, kAudio, &ac, convtest::Pes(0xC0, audio1, 100));
  for (size_t i = 0; i < video.size(); ++i) {
    convtest::PutPes(&ts, kVideo, &vc, convtest::Pes(0xE0, video[i], 3600 * static_cast<int64_t>(i)));
    if (i == 0) convtest::PutPes(&ts, kAudio, &ac, convtest::Pes(0xC0, audio2, 200));
  }
  convtest::PutPes(&ts, kAudio, &ac, convtest::Pes(0xC0, convtest::Filler(10), 300));
  const auto parts = ConvertBuilt(ts);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(PartFault(parts[0]), "");
  // The P-picture of more than 512 bytes before the key point is left out; a
  // PES too short to be judged is kept.
  EXPECT_EQ(VideoPesOf(parts[0]), (std::vector<std::vector<uint8_t>>{video[1], video[2], video[3]}));
  std::vector<uint8_t> audio = audio1;
  audio.insert(audio.end(), audio2.begin(), audio2.end());
  EXPECT_TRUE(convtest::JoinedPayload(parts, 0xC0) == audio);
}

// The saved bytes of the snapshot: the end of another picture, a sequence
// header with its extension, a group start and more picture bytes.
std::vector<uint8_t> SavedSequenceBytes(std::vector<uint8_t>* header) {
  *header = {0,    0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0,
             0x18, 0, 0, 1,    0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
  std::vector<uint8_t> saved = {0x33, 0x44, 0, 0, 1, 0x01, 0x12, 0x34};
  saved.insert(saved.end(), header->begin(), header->end());
  const std::vector<uint8_t> after = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00, 0, 0, 1, 0x00, 0x00, 0x0F, 0x55, 0x66};
  saved.insert(saved.end(), after.begin(), after.end());
  return saved;
}

class RingConverterSavedHeader : public ::testing::Test {
 protected:
  void TearDown() override { SaveSnapshotSequenceHeader(nullptr, 0); }
};

TEST_F(RingConverterSavedHeader, SequenceHeaderGoesBehindThePesHeaderOfAnIPicture) {
  std::vector<uint8_t> header;
  const std::vector<uint8_t> saved = SavedSequenceBytes(&header);
  ASSERT_TRUE(SaveSnapshotSequenceHeader(saved.data(), static_cast<int32_t>(saved.size())));
  const std::vector<uint8_t> intra = Picture(900, 1, 1), p = Picture(700, 2, 2);
  const BuiltVideo v = VideoStream({intra, p, Picture(100, 2, 3)});
  const auto parts = ConvertBuilt(v.ts);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(PartFault(parts[0]), "");
  std::vector<uint8_t> keyed = header;
  keyed.insert(keyed.end(), intra.begin(), intra.end());
  EXPECT_EQ(VideoPesOf(parts[0]), (std::vector<std::vector<uint8_t>>{keyed, p}));
  // The PES header in front is the input's, its PTS kept.
  const std::vector<convtest::PartPes> pes = PesOfPart(parts[0]);
  const std::vector<uint8_t> in = convtest::Pes(0xE0, {}, 3600);
  ASSERT_FALSE(pes.empty());
  EXPECT_TRUE(std::equal(in.begin() + 6, in.end(), pes[0].header.begin() + 6));
}

TEST_F(RingConverterSavedHeader, IPictureIsNoKeyPointWithoutAWholeSavedSequenceHeader) {
  std::vector<uint8_t> header;
  std::vector<uint8_t> cut = SavedSequenceBytes(&header);
  cut[8 + 11] |= 0x02;  // announces an intra matrix that the saved bytes do not hold whole
  for (const auto& saved : {std::vector<uint8_t>(), cut}) {
    SaveSnapshotSequenceHeader(saved.empty() ? nullptr : saved.data(), static_cast<int32_t>(saved.size()));
    const BuiltVideo v = VideoStream({Picture(900, 1, 1), Picture(700, 2, 2), Picture(100, 2, 3)});
    const auto parts = ConvertBuilt(v.ts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(VideoPesOf(parts[0]).empty()) << saved.size();
  }
}

// ---- damaged packets ----

struct DamageCase {
  const char* name;
  void (*damage)(uint8_t* packet);
  bool lost;          // the damaged PES is not written
  const char* trace;  // what the trace hook receives, or null
};

std::vector<std::string> g_traces;
void KeepTrace(const char* text, int) { g_traces.push_back(text); }

class RingConverterDamage : public ::testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    g_traces.clear();
    SetConverterTraceHook(KeepTrace);
  }
  void TearDown() override { SetConverterTraceHook(nullptr); }
};

TEST_P(RingConverterDamage, DamagedPacketDropsItsPes) {
  // Four audio PES; a continuation packet of the second is damaged.
  std::vector<uint8_t> ts;
  uint8_t cc = 0;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<size_t> starts;
  for (int i = 0; i < 4; ++i) {
    payloads.push_back(convtest::Filler(1000, static_cast<uint8_t>(i * 5)));
    starts.push_back(ts.size() / 188);
    convtest::PutPes(&ts, kAudio, &cc, convtest::Pes(0xC0, payloads.back(), 9000 * i));
  }
  GetParam().damage(&ts[(starts[1] + 2) * 188]);
  const auto parts = ConvertBuilt(ts);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(PartFault(parts[0]), "");
  std::vector<uint8_t> expected;
  for (int i = 0; i < 3; ++i)
    if (i != 1 || !GetParam().lost) expected.insert(expected.end(), payloads[i].begin(), payloads[i].end());
  EXPECT_TRUE(convtest::JoinedPayload(parts, 0xC0) == expected);
  EXPECT_EQ(g_traces, GetParam().trace ? std::vector<std::string>{GetParam().trace} : std::vector<std::string>{});
}

// A packet whose adaptation field of 183 bytes fills it (no payload, or a
// payload flag with no payload byte) is a valid stuffing packet: nothing is
// traced and no PES is lost.
TEST_F(RingConverterDamage, APacketFilledByA183ByteAdaptationFieldIsNoError) {
  for (const int control : {2, 3}) {
    SCOPED_TRACE(control);
    g_traces.clear();
    std::vector<uint8_t> ts;
    uint8_t cc = 0;
    std::vector<uint8_t> expected;
    for (int i = 0; i < 4; ++i) {
      const std::vector<uint8_t> payload = convtest::Filler(1000, static_cast<uint8_t>(i * 5));
      if (i < 3) expected.insert(expected.end(), payload.begin(), payload.end());
      convtest::PutPes(&ts, kAudio, &cc, convtest::Pes(0xC0, payload, 9000 * i));
      if (i != 1) continue;
      std::vector<uint8_t> stuffing(188, 0xFF);
      stuffing[0] = 0x47;
      stuffing[1] = static_cast<uint8_t>(kAudio >> 8);
      stuffing[2] = static_cast<uint8_t>(kAudio);
      // A payload flag moves the counter on; a packet without one repeats the last.
      const uint8_t counter = static_cast<uint8_t>(control == 3 ? cc : (cc + 15) & 0x0F);
      if (control == 3) cc = static_cast<uint8_t>((cc + 1) & 0x0F);
      stuffing[3] = static_cast<uint8_t>(control << 4 | counter);
      stuffing[4] = 183;
      stuffing[5] = 0x00;
      ts.insert(ts.end(), stuffing.begin(), stuffing.end());
    }
    const auto parts = ConvertBuilt(ts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(PartFault(parts[0]), "");
    EXPECT_TRUE(convtest::JoinedPayload(parts, 0xC0) == expected);
    EXPECT_EQ(g_traces, std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Packets, RingConverterDamage,
                         ::testing::Values(DamageCase{"SyncByte72", [](uint8_t* p) { p[0] = 0x72; }, false, nullptr},
                                           DamageCase{"SyncByte29", [](uint8_t* p) { p[0] = 0x29; }, false, nullptr},
                                           DamageCase{"NoSyncByte", [](uint8_t* p) { p[0] = 0x46; }, true,
                                                      "Bad transport packet (no sync byte 0x47)!\n"},
                                           DamageCase{"ErrorBit", [](uint8_t* p) { p[1] |= 0x80; }, true,
                                                      "Error bit set in packet\n"},
                                           DamageCase{"AdaptationCodeZero", [](uint8_t* p) { p[3] &= 0x0F; }, true,
                                                      "Bad adaption code (code was 0)!\n"},
                                           DamageCase{"AdaptationFieldTooLong",
                                                      [](uint8_t* p) {
                                                        p[3] = static_cast<uint8_t>(0x30 | (p[3] & 0x0F));
                                                        p[4] = 184;
                                                      },
                                                      true, "Invalid adapt len (was > 183)!\n"}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
