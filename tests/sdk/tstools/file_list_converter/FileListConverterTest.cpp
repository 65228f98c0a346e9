// The file-list converter: ffmpeg's AC-3 stream converted into parts that
// ffprobe and ffmpeg read back, a stream written with -muxrate, files that
// split a packet, stretches excluded across a file boundary, injected
// continuity breaks, the AC-3 alignment on hand-built PES, the progress
// callback and the failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/ts/BufferedFile.h"
#include "sdk/tstools/FileListToProgramStream.h"
#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ToolReports.h"
#include "tests/sdk/tstools/common/ConverterStreams.h"

namespace {

using convtest::PartFault;
using convtest::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr int kVideo = convtest::kVideoPid;
constexpr int kAudio = convtest::kAudioPid;

// Three seconds of ffmpeg's noisy video with AC-3 audio (about 2.8 MB).
const Bytes& Ac3Stream() {
  // Made on first use and then kept in memory for the whole test program, so ffmpeg runs once. The
  // tests share these bytes and have to copy them before changing anything.
  static const Bytes stream = [] {
    TempDir dir;
    return convtest::FfmpegStream(dir / "ac3.ts", "ac3", 3);
  }();
  return stream;
}

// The reference muxer's stream at a fixed mux rate, AC-3 audio: the video PID
// carries packets of a PCR alone, without payload.
const Bytes& MuxrateStream() {
  static const Bytes stream = [] {
    TempDir dir;
    demuxtest::WriteReferenceStream(dir / "muxrate.ts", "-c:a ac3");
    const Bytes bytes = demuxtest::ReadFile(dir / "muxrate.ts");
    // A length that is no multiple of 188 means the file is incomplete; the empty result then
    // fails the tests that check for it instead of feeding them a cut stream.
    return bytes.size() % 188 ? Bytes() : bytes;
  }();
  return stream;
}

// Counts packets whose two adaptation field control bits are 2 (0x20 in the fourth byte), which
// means an adaptation field and no payload. The stream must begin at a packet boundary, as the
// walk takes steps of 188 without looking for the sync byte.
int PcrOnlyPackets(const Bytes& ts, int pid) {
  int n = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188)
    if ((((ts[at + 1] & 0x1F) << 8) | ts[at + 2]) == pid && ((ts[at + 3] >> 4) & 3) == 2) ++n;
  return n;
}

struct InputFile {
  std::string name;
  Bytes bytes;
};
// The position is a byte offset over all files of the list laid end to end, so a cut in the second
// file has the first file's size added.
struct Cut {
  int kind;
  int64_t position;  // in the list
};

// The result starts at -1, which neither success (0) nor the error result (1) can be mistaken for.
// names[i] and parts[i] belong together.
struct Conversion {
  int result = -1;
  std::vector<std::string> names;  // the parts
  std::vector<Bytes> parts;
};

// Writes the files into a folder of their own, lists them (packet offsets as
// the sync search finds them), sets the cut points and converts into
// `output` in that folder.
Conversion Convert(const std::vector<InputFile>& files, const std::vector<Cut>& cuts, int audioPid,
                   const std::string& output = "part_1.mpg", int partMiB = 64, ProgressCallback callback = nullptr,
                   int32_t value = 0) {
  TempDir dir;
  CInputFileList list;
  for (const InputFile& f : files) {
    convtest::WriteFile(dir / f.name, f.bytes);
    // Looks at no more than the first 20 packets (3760 bytes). The answer 188 lies outside the
    // offsets 0 to 187 that a packet can start at and is replaced by 0.
    const int offset = FindPacketSyncOffset(f.bytes.data(), std::min<size_t>(f.bytes.size(), 3760));
    list.AddFile((dir / f.name).c_str(), static_cast<int64_t>(f.bytes.size()), offset == 188 ? 0 : offset);
  }
  for (const Cut& c : cuts) EXPECT_NE(list.AddCutPoint(c.kind, c.position), nullptr);
  Conversion out;
  out.result =
      ConvertFileListToProgramStream(&list, (dir / output).c_str(), kVideo, audioPid, partMiB, callback, value);
  for (const std::string& n : dir.Names()) {
    // The inputs lie in the same folder, so only names ending in .mpg are taken as parts. They are
    // read into memory here because the folder belongs to this call.
    if (n.size() < 4 || n.substr(n.size() - 4) != ".mpg") continue;
    out.names.push_back(n);
    out.parts.push_back(demuxtest::ReadFile(dir / n));
  }
  return out;
}

// The payloads of the input's PES i for the indices that `keep` accepts,
// leaving out the last PES (no unit start completes it).
std::vector<Bytes> InputPes(const Bytes& ts, int pid,
                            const std::function<bool(size_t, const std::vector<convtest::TsPes>&)>& keep) {
  const std::vector<convtest::TsPes> pes = convtest::PesOfPid(ts, pid);
  std::vector<Bytes> out;
  // Written as i + 1 < size so that an empty list ends the loop at once; size - 1 would wrap
  // around. It also means that keep may look at pes[i + 1].
  for (size_t i = 0; i + 1 < pes.size(); ++i)
    if (keep(i, pes)) out.push_back(pes[i].payload);
  return out;
}

// Joins the PES of the parts in part order. The skip is passed on to PesPayloads; the tests use 4
// for AC-3, the size of the sub-stream header that the input does not have.
std::vector<Bytes> AllPes(const std::vector<Bytes>& parts, int streamId, size_t skip = 0) {
  std::vector<Bytes> out;
  for (const Bytes& p : parts) {
    const auto pes = convtest::PesPayloads(p, streamId, skip);
    out.insert(out.end(), pes.begin(), pes.end());
  }
  return out;
}

// ---- ffmpeg's streams ----

TEST(FileListConverterFfmpeg, Ac3StreamIntoPartsThatFfprobeReads) {
  const Bytes& ts = Ac3Stream();
  // With more than 2 MiB of input and a part size of 1 MiB the conversion has to open a second
  // part, which the checks on the names need.
  ASSERT_GT(ts.size(), 2u * 1048576);
  TempDir in;
  convtest::WriteFile(in / "in.ts", ts);
  // The odd first name shows how parts are numbered: the digits at the end of the name count up
  // and keep their leading zero, 019 to 020.
  const Conversion c = Convert({{"in.ts", ts}}, {}, kAudio, "cut_019.mpg", 1);
  ASSERT_EQ(c.result, 0);
  ASSERT_GE(c.names.size(), 2u);
  EXPECT_EQ(c.names[0], "cut_019.mpg");
  EXPECT_EQ(c.names[1], "cut_020.mpg");

  TempDir out;
  std::vector<std::string> paths;
  for (size_t i = 0; i < c.parts.size(); ++i) {
    SCOPED_TRACE(c.names[i]);
    paths.push_back(out / c.names[i]);
    convtest::WriteFile(paths.back(), c.parts[i]);
    EXPECT_EQ(PartFault(c.parts[i]), "");
    const std::string probe = convtest::ProbeFormatAndStreams(paths.back());
    EXPECT_NE(probe.find("format_name=mpeg\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("id=0x1e0"), std::string::npos) << probe;
    EXPECT_EQ(pstest::ProbeCodecs(paths.back()), "mpeg2video\nac3\n");
    EXPECT_EQ(pstest::DecodeErrors(paths.back()), "");
    // Every audio pack: the sub-stream header; every audio PES begins with an AC-3 sync word.
    for (const convtest::PartPes& p : convtest::PesOfPart(c.parts[i])) {
      if (p.streamId != 0xBD) continue;
      // Four bytes of sub-stream header and two of sync word are read below.
      ASSERT_GE(p.payload.size(), 6u);
      EXPECT_TRUE(p.payload[0] == 0x80 && p.payload[1] == 0x01 && p.payload[2] == 0x00 && p.payload[3] == 0x02);
      // Only a pack that starts a PES has the sync word behind the header; a pack that continues
      // one goes on in the middle of a frame.
      if (p.start) {
        EXPECT_TRUE(p.payload[4] == 0x0B && p.payload[5] == 0x77);
      }
    }
    const auto video = convtest::PesPayloads(c.parts[i], 0xE0);
    ASSERT_FALSE(video.empty());
    // A start code with 0xB3 is a sequence header, with 0xB8 a group of pictures header. Each part
    // has to open with one of them so that it can be decoded without the part before it.
    EXPECT_TRUE(video[0].size() > 4 && video[0][0] == 0 && video[0][1] == 0 && video[0][2] == 1 &&
                (video[0][3] == 0xB3 || video[0][3] == 0xB8));
  }

  // The video from its first key point up to the last PES, as ffmpeg extracts it.
  const pstest::TsElementary video = pstest::ElementaryOf(ts, kVideo);
  // Checks the tests' own extraction against ffmpeg's first, so that the expected bytes taken from
  // it below rest on a second opinion.
  ASSERT_EQ(pstest::ExtractVideo(in / "in.ts"), video.bytes);
  // Cut at the start of the last PES: a PES is complete only when the next unit start arrives, and
  // the last one has none, so the converter does not write it.
  const Bytes expected(video.bytes.begin(), video.bytes.begin() + static_cast<long>(video.pesStarts.back()));
  EXPECT_TRUE(convtest::ExtractedVideo(paths) == expected);

  // The audio from its first PES behind the video's first unit start.
  const size_t videoStart = convtest::PesOfPid(ts, kVideo).front().packet;
  const std::vector<Bytes> audio = InputPes(
      ts, kAudio, [&](size_t i, const std::vector<convtest::TsPes>& pes) { return pes[i].packet > videoStart; });
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(AllPes(c.parts, 0xBD, 4), audio);
}

// Packets without payload do not advance the continuity counter. Were they counted like the
// others, the next video packet would look like a break and its PES would be missing from the
// comparison at the end.
TEST(FileListConverterFfmpeg, MuxrateStreamWithPcrOnlyPacketsConvertsWithoutABreak) {
  const Bytes& ts = MuxrateStream();
  ASSERT_FALSE(ts.empty());
  ASSERT_GT(PcrOnlyPackets(ts, kVideo), 0);
  const Conversion c = Convert({{"in.ts", ts}}, {}, kAudio);
  ASSERT_EQ(c.result, 0);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(PartFault(c.parts[0]), "");
  EXPECT_EQ(AllPes(c.parts, 0xE0), InputPes(ts, kVideo, [](size_t, const auto&) { return true; }));
}

// The converter writes its audio as AC-3 in private stream 1 only: an audio
// PID that carries MPEG audio is refused with the error result, not
// converted into parts that silently lack the audio.
TEST(FileListConverterFfmpeg, AnMpegAudioPidEndsWithTheErrorResult) {
  static const Bytes ts = [] {
    TempDir dir;
    return convtest::FfmpegStream(dir / "mp2.ts", "mp2", 1);
  }();
  ASSERT_FALSE(ts.empty());
  ASSERT_FALSE(convtest::PesOfPid(ts, kAudio).empty());
  const Conversion c = Convert({{"in.ts", ts}}, {}, kAudio);
  EXPECT_EQ(c.result, 1);
  // A part may have been started before the refusal; if there is one, it must not hold private
  // stream 1.
  for (const Bytes& part : c.parts) EXPECT_TRUE(AllPes({part}, 0xBD).empty());
}

TEST(FileListConverterFfmpeg, VideoOnlyListsOneStream) {
  const Conversion c = Convert({{"in.ts", MuxrateStream()}}, {}, 0);
  ASSERT_EQ(c.result, 0);
  ASSERT_EQ(c.parts.size(), 1u);
  const Bytes& f = c.parts[0];
  EXPECT_EQ(PartFault(f), "");
  ASSERT_GT(f.size(), 20u);
  // The pack header takes 14 bytes and the system header's start code four more, so its length is
  // at 18. It counts 6 fixed bytes and 3 for each stream: 9 for one stream, where two would give
  // 12.
  EXPECT_EQ((f[18] << 8) | f[19], 9);  // header_length: the video stream alone
  // The stream list begins behind those 6 fixed bytes: 20 + 6 = 26.
  EXPECT_EQ(f[26], 0xE0);
  EXPECT_TRUE(AllPes(c.parts, 0xBD).empty());
  TempDir dir;
  convtest::WriteFile(dir / "v.mpg", f);
  EXPECT_EQ(pstest::ProbeCodecs(dir / "v.mpg"), "mpeg2video\n");
}

// ---- joins and cut points ----

TEST(FileListConverterJoins, PacketSplitBetweenTwoFilesIsJoinedAndTakenOnce) {
  const Bytes& ts = MuxrateStream();
  // The cut falls 77 bytes into packet 400. The first file ends with those 77 bytes, the second
  // begins with the other 111, so its first whole packet is at offset 111.
  const size_t split = 400 * 188 + 77;
  ASSERT_GT(ts.size(), split + 188);
  const Bytes a(ts.begin(), ts.begin() + static_cast<long>(split)), b(ts.begin() + static_cast<long>(split), ts.end());
  const Conversion whole = Convert({{"a.ts", ts}}, {}, kAudio);
  const Conversion joined = Convert({{"a.ts", a}, {"b.ts", b}}, {}, kAudio);
  ASSERT_EQ(whole.result, 0);
  ASSERT_EQ(joined.result, 0);
  ASSERT_EQ(joined.parts.size(), 1u);
  EXPECT_EQ(PartFault(joined.parts[0]), "");
  // The parts must match byte for byte those of the undivided file. A packet lost or taken twice
  // at the join would change them.
  EXPECT_TRUE(joined.parts == whole.parts);
}

TEST(FileListConverterJoins, StretchExcludedAcrossAFileBoundary) {
  const Bytes& ts = MuxrateStream();
  // Rounded down to a packet boundary, so no packet is split here and the excluded stretch alone
  // is tested at the join.
  const size_t half = (ts.size() / 188 / 2) * 188;
  const Bytes a(ts.begin(), ts.begin() + static_cast<long>(half)), b(ts.begin() + static_cast<long>(half), ts.end());
  // The stretch begins 150 packets before the file boundary and ends 200 behind it, 350 packets in
  // all, so leaving it out means ending one file early and entering the next one late.
  const size_t from = half / 188 - 150, to = half / 188 + 200;  // packets
  const Conversion c =
      Convert({{"a.ts", a}, {"b.ts", b}},
              {{kCutExclude, static_cast<int64_t>(from * 188)}, {kCutInclude, static_cast<int64_t>(to * 188)}}, 0);
  ASSERT_EQ(c.result, 0);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(PartFault(c.parts[0]), "");
  // Whole PES before the stretch; the one cut by it is lost; after it the
  // video goes on at its next unit start.
  const std::vector<Bytes> expected = InputPes(ts, kVideo, [&](size_t i, const std::vector<convtest::TsPes>& pes) {
    // A PES ahead of the stretch counts only if the unit start that completes it also lies ahead.
    // Behind the stretch its own unit start decides, and the first packet taken again (to) is
    // included.
    return pes[i + 1].packet < from || pes[i].packet >= to;
  });
  const std::vector<Bytes> written = AllPes(c.parts, 0xE0);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  // Guards against a stretch that hits nothing: the last PES is left out anyway, so at least two
  // more must be missing for this to hold.
  ASSERT_LT(expected.size(), convtest::PesOfPid(ts, kVideo).size() - 2);
}

// ---- continuity ----

struct ContinuityCase {
  const char* name;
  // Changes the stream around the video packet at `at` (a continuation packet); true when its PES is lost.
  bool (*inject)(Bytes* ts, size_t at);
  // The whole text the hook must receive, line end included; null stands for no call at all.
  const char* trace;  // what the trace hook receives, or null
};

// The hook is a plain function pointer and cannot carry a test's state, so the texts go into a
// global that SetUp clears for each case.
std::vector<std::string> g_traces;
void KeepTrace(const char* text, int) { g_traces.push_back(text); }

class FileListConverterContinuity : public ::testing::TestWithParam<ContinuityCase> {
 protected:
  void SetUp() override {
    g_traces.clear();
    SetConverterTraceHook(KeepTrace);
  }
  // The hook applies to the whole process, so it is taken out again; otherwise later tests would
  // go on filling the list.
  void TearDown() override { SetConverterTraceHook(nullptr); }
};

// Each case damages the stream at the same place inside PES 3 and says whether that PES is lost.
// The PES around it must come out unchanged either way, which shows that the converter picks up
// again at the next unit start.
TEST_P(FileListConverterContinuity, BreakLosesThePesAndNothingElse) {
  const Bytes& ts = MuxrateStream();
  const std::vector<convtest::TsPes> pes = convtest::PesOfPid(ts, kVideo);
  ASSERT_GT(pes.size(), 6u);
  // A video packet with payload in the middle of PES 3, not its unit start.
  size_t at = 0;
  // Searches between the unit starts of PES 3 and PES 4. The packet needs payload, since one
  // without it has no counter step to disturb, and must not be a unit start, so that the damage
  // stays within PES 3.
  for (size_t k = pes[3].packet + 1; k < pes[4].packet; ++k) {
    const uint8_t* p = &ts[k * 188];
    if ((((p[1] & 0x1F) << 8) | p[2]) == kVideo && (p[3] & 0x10) && !(p[1] & 0x40)) {
      at = k;
      break;
    }
  }
  // The search begins behind packet 0, so 0 can only mean that none was found.
  ASSERT_NE(at, 0u);
  Bytes damaged = ts;
  const bool lost = GetParam().inject(&damaged, at);
  const Conversion c = Convert({{"in.ts", damaged}}, {}, 0);
  ASSERT_EQ(c.result, 0);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(PartFault(c.parts[0]), "");
  const std::vector<Bytes> expected =
      InputPes(ts, kVideo, [&](size_t i, const std::vector<convtest::TsPes>&) { return !lost || i != 3; });
  EXPECT_TRUE(AllPes(c.parts, 0xE0) == expected);
  // Compares the whole list: one break must be reported once, although the remaining packets of
  // the lost PES are skipped as well.
  EXPECT_EQ(g_traces, GetParam().trace ? std::vector<std::string>{GetParam().trace} : std::vector<std::string>{});
}

void InsertCopy(Bytes* ts, size_t at, size_t copies) {
  // The packet is copied out first because inserting into the vector moves its bytes. The copies
  // go in directly behind the original, so copies = 2 makes three equal packets in a row.
  const Bytes packet(ts->begin() + static_cast<long>(at * 188), ts->begin() + static_cast<long>(at * 188 + 188));
  for (size_t k = 0; k < copies; ++k)
    ts->insert(ts->begin() + static_cast<long>(at * 188 + 188), packet.begin(), packet.end());
}

INSTANTIATE_TEST_SUITE_P(Injected, FileListConverterContinuity,
                         ::testing::Values(ContinuityCase{"PacketLeftOut",
                                                          [](Bytes* ts, size_t at) {
                                                            // With the packet gone, the next one with payload
                                                            // carries a counter one higher than expected.
                                                            ts->erase(ts->begin() + static_cast<long>(at * 188),
                                                                      ts->begin() + static_cast<long>(at * 188 + 188));
                                                            return true;
                                                          },
                                                          "Bad continuity code in packet\n"},
                                           ContinuityCase{"CounterJumps",
                                                          [](Bytes* ts, size_t at) {
                                                            uint8_t& b = (*ts)[at * 188 + 3];
                                                            // Only the low four bits are the counter, so the sum
                                                            // is cut to them and the flags above are kept: 0x1F
                                                            // becomes 0x11, a counter going from 15 to 1.
                                                            b = static_cast<uint8_t>((b & 0xF0) | ((b + 2) & 0x0F));
                                                            return true;
                                                          },
                                                          "Bad continuity code in packet\n"},
                                           ContinuityCase{"OneRepeatedPacketIsPassedOver",
                                                          [](Bytes* ts, size_t at) {
                                                            // A transport stream may send a packet twice in a
                                                            // row with the same counter. The second is dropped,
                                                            // and the PES must neither be lost nor hold the
                                                            // bytes twice.
                                                            InsertCopy(ts, at, 1);
                                                            return false;
                                                          },
                                                          nullptr},
                                           ContinuityCase{"SecondRepetitionIsABreak",
                                                          [](Bytes* ts, size_t at) {
                                                            InsertCopy(ts, at, 2);
                                                            return true;
                                                          },
                                                          "Bad continuity code in packet\n"},
                                           ContinuityCase{"PacketWithoutPayloadKeepsTheCounter",
                                                          [](Bytes* ts, size_t at) {
                                                            // Two packets of an adaptation field alone, counter not
                                                            // advanced, in front of the packet (a second one would be
                                                            // no repetition).
                                                            Bytes extra(188, 0xFF);
                                                            extra[0] = 0x47;
                                                            extra[1] = static_cast<uint8_t>(kVideo >> 8);
                                                            extra[2] = static_cast<uint8_t>(kVideo);
                                                            // 0x20 marks an adaptation field without payload.
                                                            // The counter is that of the packet before, which
                                                            // for a packet with counter 0 is 15, hence the mask
                                                            // behind the subtraction.
                                                            extra[3] = static_cast<uint8_t>(
                                                                0x20 | (((*ts)[at * 188 + 3] - 1) & 0x0F));
                                                            // Four header bytes and the length byte leave 183,
                                                            // so the adaptation field fills the packet to its
                                                            // end.
                                                            extra[4] = 183;
                                                            extra[5] = 0x00;
                                                            for (int k = 0; k < 2; ++k)
                                                              ts->insert(ts->begin() + static_cast<long>(at * 188),
                                                                         extra.begin(), extra.end());
                                                            return false;
                                                          },
                                                          nullptr},
                                           ContinuityCase{"ErrorBit",
                                                          [](Bytes* ts, size_t at) {
                                                            (*ts)[at * 188 + 1] |= 0x80;
                                                            // 0x80 in the second byte is the transport error
                                                            // bit. The counter is still right, so the loss and
                                                            // the other trace text come from that bit alone.
                                                            return true;
                                                          },
                                                          "Error bit set in packet\n"}),
                         [](const ::testing::TestParamInfo<ContinuityCase>& info) {
                           // The name becomes part of the test's name, so it must be unique among
                           // the cases and made of letters and digits only.
                           return std::string(info.param.name);
                         });

// ---- AC-3 alignment ----

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An AC-3 frame: the sync word and n bytes.
Bytes Frame(size_t n, uint8_t seed) { return Concat({{0x0B, 0x77}, convtest::Filler(n, seed)}); }

TEST(FileListConverterAc3, EveryAudioPesBeginsWithASyncWordFromTheVideoKeyPointOn) {
  // A group of pictures header followed by a picture header: this is the key point from which the
  // converter begins to write.
  const Bytes key = Concat(
      {{0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00, 0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8}, convtest::Filler(3000, 1)});
  const Bytes before = Frame(300, 2);  // ahead of the video's key point
  const Bytes junk = convtest::Filler(10, 3), tail = convtest::Filler(20, 4);
  const Bytes frame1 = Frame(300, 5), frame2 = Frame(300, 6);
  const Bytes noSync = convtest::Filler(400, 7);  // no frame begins in its first packet
  const Bytes frame4 = Frame(200, 8);
  std::vector<uint8_t> ts;
  // Continuity counters run separately for each PID, so video and audio have one each, which
  // PutPes carries on from call to call.
  uint8_t vc = 0, ac = 0;
  convtest::PutPes(&ts, kAudio, &ac, convtest::Pes(0xBD, before, 1000));
  convtest::PutPes(&ts, kVideo, &vc, convtest::Pes(0xE0, key, 900));
  convtest::PutPes(&ts, kAudio, &ac, convtest::Pes(0xBD, Concat({junk, frame1}), 2000));
  // The tail belongs to the end of frame1, as happens when a muxer does not line frames up with
  // PES. It has to move into the PES before, and this PES has to begin at frame2.
  convtest::PutPes(&ts, kAudio, &ac, convtest::Pes(0xBD, Concat({tail, frame2}), 3000));
  convtest::PutPes(&ts, kAudio, &ac, convtest::Pes(0xBD, noSync, 4000));
  convtest::PutPes(&ts, kAudio, &ac, convtest::Pes(0xBD, frame4, 5000));
  // These last two PES only complete the ones before them on their PID. Nothing completes them in
  // turn, so neither is among the expected bytes.
  convtest::PutPes(&ts, kAudio, &ac, convtest::Pes(0xBD, Frame(50, 9), 6000));
  convtest::PutPes(&ts, kVideo, &vc, convtest::Pes(0xE0, convtest::Filler(100, 10), 4500));
  const Conversion c = Convert({{"in.ts", ts}}, {}, kAudio);
  ASSERT_EQ(c.result, 0);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(PartFault(c.parts[0]), "");
  // The bytes in front of the first sync word are lost; the next PES's bytes
  // up to its sync word end the PES before; a PES without a frame start in
  // its first packet goes on with the PES before.
  const std::vector<Bytes> expected = {Concat({frame1, tail}), Concat({frame2, noSync}), frame4};
  EXPECT_EQ(AllPes(c.parts, 0xBD, 4), expected);
  // Each PES keeps its own header and time stamp, moved up to the sync word.
  std::vector<uint64_t> pts;
  for (const convtest::PartPes& p : convtest::PesOfPart(c.parts[0])) {
    if (p.streamId != 0xBD || !p.start) continue;
    // The time stamp begins behind the nine fixed bytes of the PES header: start code and stream
    // id (4), length (2), flags (2) and header length (1).
    const uint8_t* h = p.header.data() + 9;
    // The 33 bits are spread over five bytes with marker bits in between. For 2000 the fourth byte
    // is 15 and the fifth, shifted, is 80: 15 x 128 + 80 = 2000.
    pts.push_back((static_cast<uint64_t>((h[0] >> 1) & 7) << 30) | (static_cast<uint64_t>(h[1]) << 22) |
                  (static_cast<uint64_t>(h[2] >> 1) << 15) | (static_cast<uint64_t>(h[3]) << 7) | (h[4] >> 1));
  }
  // 4000 is missing because that PES had no frame start and was joined to the one stamped 3000;
  // 1000 went with the audio ahead of the key point.
  EXPECT_EQ(pts, (std::vector<uint64_t>{2000, 3000, 5000}));
  EXPECT_EQ(AllPes(c.parts, 0xE0), std::vector<Bytes>{key});
}

// ---- progress callback ----

struct ProgressCall {
  std::string input, output;
  int64_t position, processed, total, written;
  int32_t seconds, value;
};
std::vector<ProgressCall> g_calls;
// The number of the call that answers 0, counted from 1. The value 0 matches no call, since a call
// is recorded before the comparison.
size_t g_stopAtCall = 0;

uint8_t RecordProgress(const char* input, const char* output, int64_t position, int64_t processed, int64_t total,
                       int64_t written, int32_t seconds, int32_t value) {
  // The paths are copied into strings, so the records do not depend on the converter's buffers
  // after the call.
  g_calls.push_back({input, output, position, processed, total, written, seconds, value});
  return g_calls.size() == g_stopAtCall ? 0 : 1;
}

TEST(FileListConverterProgress, FirstCalledOnThe64thPassAndItsZeroEndsWithACompletePart) {
  const Bytes& ts = MuxrateStream();
  const size_t excludeFrom = 900;  // packets
  ASSERT_GT(ts.size() / 188, excludeFrom);
  // The first round lets the conversion run to its end, the second stops it at the third call.
  // Both must end with result 0 and a complete part.
  for (const size_t stopAt : {size_t{0}, size_t{3}}) {
    SCOPED_TRACE(stopAt);
    g_calls.clear();
    g_stopAtCall = stopAt;
    // An exclude point without an include point behind it drops the rest of the list, so the total
    // to process is 900 packets, 169200 bytes, and not the file size.
    const Conversion c = Convert({{"in.ts", ts}}, {{kCutExclude, static_cast<int64_t>(excludeFrom * 188)}}, kAudio,
                                 "part_1.mpg", 64, RecordProgress, 1234);
    ASSERT_EQ(c.result, 0);
    ASSERT_EQ(c.parts.size(), 1u);
    EXPECT_EQ(PartFault(c.parts[0]), "");
    ASSERT_GE(g_calls.size(), 3u);
    if (stopAt != 0) {
      EXPECT_EQ(g_calls.size(), stopAt);
    }
    for (size_t i = 0; i < g_calls.size(); ++i) {
      const ProgressCall& call = g_calls[i];
      // Pass 64 x (i + 1), after 64 x (i + 1) - 1 packets.
      const int64_t read = static_cast<int64_t>((64 * (i + 1) - 1) * 188);
      EXPECT_EQ(call.processed, read);
      EXPECT_EQ(call.position, read);
      EXPECT_EQ(call.total, static_cast<int64_t>(excludeFrom * 188));
      EXPECT_EQ(call.seconds, 0);
      EXPECT_EQ(call.value, 1234);
      // Only the end of the path is compared, since the folder in front of it belongs to the
      // single Convert call.
      EXPECT_EQ(call.input.substr(call.input.size() - 6), "/in.ts");
      EXPECT_EQ(call.output.substr(call.output.size() - 11), "/part_1.mpg");
      if (i > 0) {
        EXPECT_GE(call.written, g_calls[i - 1].written);
      }
    }
    // At least four more bytes must reach the part after the last call, whether the callback
    // stopped the conversion or not.
    EXPECT_LE(g_calls.back().written + 4, static_cast<int64_t>(c.parts[0].size()));
    if (stopAt == 0) {
      // There is one pass more than there are packets, the one that finds the end: 901 / 64 gives
      // 14 calls.
      EXPECT_EQ(g_calls.size(), (excludeFrom + 1) / 64);
    }
  }
}

// ---- failures ----

std::vector<std::string> g_questions;
// The file that AnswerRetryOnce creates when it is asked; empty means it gives up at the first
// question.
std::string g_createOnAsk;

int AnswerRetryOnce(const char* question, void*) {
  g_questions.push_back(question);
  // The question is recorded before this check, so a size above 1 means a second question.
  // Answering 0 to it keeps a retry that fails again from going round forever.
  if (g_questions.size() > 1 || g_createOnAsk.empty()) return 0;
  // The missing file is written while the converter waits for the answer, so the retry finds it.
  convtest::WriteFile(g_createOnAsk, MuxrateStream());
  return kOpenFailureRetry;
}

class FileListConverterFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    g_questions.clear();
    g_createOnAsk.clear();
  }
  // The question hook applies to the whole process and is removed so that later tests are not
  // answered by this one.
  void TearDown() override { SetOpenFailureQuestion(nullptr, nullptr); }
};

TEST_F(FileListConverterFailure, MissingInputIsAskedAboutAndRetried) {
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry);
    // SetUp runs once for the test and not once for each round, so the list is cleared here again.
    g_questions.clear();
    TempDir dir;
    const std::string input = dir / "late.ts";
    g_createOnAsk = retry ? input : "";
    SetOpenFailureQuestion(AnswerRetryOnce, nullptr);
    CInputFileList list;
    // The list is told the size the file will have, since the file does not exist at this point.
    list.AddFile(input.c_str(), static_cast<int64_t>(MuxrateStream().size()), 0);
    const std::string output = dir / "part_1.mpg";
    EXPECT_EQ(ConvertFileListToProgramStream(&list, output.c_str(), kVideo, kAudio, 64, nullptr, 0), retry ? 0 : 1);
    // One question in both rounds: giving up ends the conversion at once, and after the retry the
    // file opens without asking again.
    EXPECT_EQ(g_questions, std::vector<std::string>{"Couldn't open input file\n" + input});
    if (retry) {
      const Bytes part = demuxtest::ReadFile(output);
      EXPECT_EQ(PartFault(part), "");
      EXPECT_EQ(AllPes({part}, 0xE0), InputPes(MuxrateStream(), kVideo, [](size_t, const auto&) { return true; }));
    }
  }
}

TEST_F(FileListConverterFailure, OutputThatCannotBeOpenedIsAskedAboutAndGivenUp) {
  TempDir dir;
  convtest::WriteFile(dir / "in.ts", MuxrateStream());
  SetOpenFailureQuestion(AnswerRetryOnce, nullptr);
  CInputFileList list;
  list.AddFile((dir / "in.ts").c_str(), static_cast<int64_t>(MuxrateStream().size()), 0);
  // The folder named missing is never created, so opening the output fails. g_createOnAsk is empty
  // here, so the question is answered with 0.
  const std::string output = dir / "missing/part_1.mpg";
  EXPECT_EQ(ConvertFileListToProgramStream(&list, output.c_str(), kVideo, kAudio, 64, nullptr, 0), 1);
  EXPECT_EQ(g_questions, std::vector<std::string>{"Couldn't open output file\n" + output});
}

TEST_F(FileListConverterFailure, WriteFailuresAndBadArgumentsEndWithOne) {
  // The longer stream is needed here: with a part size of 1 MiB it reaches a second part.
  const Bytes& ts = Ac3Stream();
  TempDir dir;
  convtest::WriteFile(dir / "in.ts", ts);
  CInputFileList list, empty;
  list.AddFile((dir / "in.ts").c_str(), static_cast<int64_t>(ts.size()), 0);
  // The first part on a full disk.
  EXPECT_EQ(ConvertFileListToProgramStream(&list, "/dev/full", kVideo, kAudio, 64, nullptr, 0), 1);
  // /dev/full can be opened but fails on writing, so this test goes past the open question and
  // into the write errors. The link below puts it where the converter will open its second part.
  const std::string output = dir / "part_1.mpg";
  // A later part on a full disk.
  ASSERT_EQ(symlink("/dev/full", (dir / "part_2.mpg").c_str()), 0);
  EXPECT_EQ(ConvertFileListToProgramStream(&list, output.c_str(), kVideo, kAudio, 1, nullptr, 0), 1);
  // The failure in the second part must leave the first one behind as a complete file.
  EXPECT_EQ(PartFault(demuxtest::ReadFile(output)), "");
  EXPECT_EQ(ConvertFileListToProgramStream(&empty, output.c_str(), kVideo, kAudio, 1, nullptr, 0), 1);
  EXPECT_EQ(ConvertFileListToProgramStream(nullptr, output.c_str(), kVideo, kAudio, 1, nullptr, 0), 1);
  EXPECT_EQ(ConvertFileListToProgramStream(&list, nullptr, kVideo, kAudio, 1, nullptr, 0), 1);
  // 0x2000 is the first value above the 13 bits of a PID, whose highest is 0x1FFF.
  EXPECT_EQ(ConvertFileListToProgramStream(&list, output.c_str(), 0x2000, kAudio, 1, nullptr, 0), 1);
}

}  // namespace
