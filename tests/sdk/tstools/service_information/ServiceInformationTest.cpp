// The service information parser and the video probe: multi-program streams
// that the ffmpeg command writes at test time against ffprobe's account of
// their programs, the bit rate of a stream written with -muxrate, hand-built
// streams for the PCR reference, the ATSC channel tables (read back with
// libdvbpsi), the snapshot and the sections that are not whole; the probe's
// thumbnail and its saved sequence header; a bounded run of corrupted input.
#include "sdk/tstools/ServiceInformation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/PsiRewrite.h"
#include "sdk/tstools/ToolReports.h"
#include "tests/sdk/tstools/common/ConverterStreams.h"
#include "tests/sdk/tstools/common/InChild.h"
#include "tests/sdk/tstools/common/ProbePrograms.h"
#include "tests/sdk/tstools/common/PsiTables.h"
#include "tests/sdk/tstools/video_headers/VideoStreamBuilder.h"

namespace {

using convtest::TempDir;
using psitables::Bytes;
using psitables::Es;
using psitables::Packet;

constexpr int kCapacity = 64;

std::vector<std::string> g_debugTexts;

struct Parsed {
  std::vector<ServiceRecord> records;
  std::vector<uint16_t> pids;
};

Parsed Parse(const Bytes& stream, size_t length = SIZE_MAX) {
  Parsed out;
  std::vector<ServiceRecord> records(kCapacity);
  std::memset(records.data(), 0x5A, records.size() * sizeof(ServiceRecord));
  int32_t count = -1;
  EXPECT_TRUE(ParseServiceInformation(stream.data(), static_cast<int64_t>(std::min(length, stream.size())), kCapacity,
                                      records.data(), &count, &out.pids));
  EXPECT_GE(count, 0);
  EXPECT_LE(count, kCapacity);
  records.resize(static_cast<size_t>(std::max(count, 0)));
  out.records = records;
  return out;
}

// The fields a test compares, as text (the bit rate apart).
std::string Describe(const ServiceRecord& r) {
  char text[400];
  std::snprintf(text, sizeof text,
                "name=%.8s major=%d minor=%d video=%#x audio=%#x size=%dx%d aspect=%d rate=%d chroma=%d progressive=%d "
                "pmt=%#x pcr=%#x program=%d",
                r.szName, r.nMajorNumber, r.nMinorNumber, static_cast<unsigned>(r.nVideo),
                static_cast<unsigned>(r.nAudio), r.nWidth, r.nHeight, r.nAspectRatio, r.nFrameRateCode, r.nChromaFormat,
                r.nProgressive, static_cast<unsigned>(r.nPmtPid), static_cast<unsigned>(r.nPcrPid), r.nProgramNumber);
  return text;
}

std::vector<std::string> Describe(const std::vector<ServiceRecord>& records) {
  std::vector<std::string> out;
  for (const ServiceRecord& r : records) out.push_back(Describe(r));
  return out;
}

int AspectCode(const std::string& dar) {
  if (dar == "4:3") return 2;
  if (dar == "16:9") return 3;
  if (dar == "221:100") return 4;
  return 1;
}

int FrameRateCode(const std::string& rate) {
  const char* rates[] = {"", "24000/1001", "24/1", "25/1", "30000/1001", "30/1", "50/1", "60000/1001", "60/1"};
  for (int i = 1; i < 9; ++i)
    if (rate == rates[i]) return i;
  return 0;
}

int ChromaFormat(const std::string& pixelFormat) {
  if (pixelFormat == "yuv420p") return 1;
  if (pixelFormat == "yuv422p") return 2;
  if (pixelFormat == "yuv444p") return 3;
  return 0;
}

int AudioType(const probetest::ProbedStream& s) {
  if (s.codec == "mp2" || s.codec == "mp3") return s.sampleRate >= 32000 ? kEntryMpeg1Audio : kEntryMpeg2Audio;
  if (s.codec == "ac3") return kEntryAc3Audio;
  if (s.codec == "aac") return kEntryAacAudio;
  return 0;
}

// The records that ffprobe's programs give: per program one record per audio
// stream, the copies numbered on from minor 1.
std::vector<std::string> ExpectedRecords(const std::vector<probetest::ProbedProgram>& programs) {
  std::vector<std::string> out;
  for (const auto& p : programs) {
    const probetest::ProbedStream* video = nullptr;
    std::vector<const probetest::ProbedStream*> audio;
    for (const auto& s : p.streams) {
      if (s.type == "video" && video == nullptr) video = &s;
      if (s.type == "audio") audio.push_back(&s);
    }
    if (video == nullptr) continue;
    const int major = static_cast<int>(out.size());
    for (size_t k = 0; k < std::max<size_t>(1, audio.size()); ++k) {
      ServiceRecord r{};
      std::strcpy(r.szName, "NONAME");
      r.nMajorNumber = major;
      r.nMinorNumber = static_cast<int32_t>(k + 1);
      r.nVideo = kEntryMpegVideo << 16 | video->pid;
      r.nAudio = audio.empty() ? -1 : AudioType(*audio[k]) << 16 | audio[k]->pid;
      r.nWidth = video->width;
      r.nHeight = video->height;
      r.nAspectRatio = AspectCode(video->aspect);
      r.nFrameRateCode = FrameRateCode(video->rate);
      r.nChromaFormat = ChromaFormat(video->pixelFormat);
      r.nProgressive = video->fieldOrder == "progressive" ? 1 : 0;
      r.nPmtPid = p.pmtPid;
      r.nPcrPid = p.pcrPid;
      r.nProgramNumber = p.number;
      out.push_back(Describe(r));
    }
  }
  return out;
}

// Two programs of ffmpeg's: program 1 with 16:9 video at 25 frames/s, MPEG-1
// Layer II and AC-3 audio; program 2 with interlaced 4:2:2 video at 29.97
// frames/s and MPEG audio.
const char* const kTwoPrograms =
    "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i testsrc=size=320x240:rate=30000/1001 "
    "-f lavfi -i sine=frequency=1000:sample_rate=48000 -f lavfi -i sine=frequency=500:sample_rate=48000 -t 1 "
    "-map 0:v -map 2:a -map 3:a -map 1:v -map 3:a -c:v mpeg2video -c:a:0 mp2 -c:a:1 ac3 -c:a:2 mp2 "
    "-pix_fmt:v:1 yuv422p -flags:v:1 +ildct+ilme -top:v:1 1 -aspect:v:0 16:9 "
    "-program program_num=1:st=0:st=1:st=2 -program program_num=2:st=3:st=4";

struct Fixture {
  Bytes stream;
  std::vector<probetest::ProbedProgram> programs;
};

Fixture Write(const std::string& name, const std::string& arguments) {
  TempDir dir;
  const std::string path = dir / name;
  qmtest::CommandOutput("ffmpeg -nostdin -v error -y " + arguments + " -f mpegts '" + path + "' 2>&1");
  Fixture f;
  f.stream = demuxtest::ReadFile(path);
  if (f.stream.size() % 188) f.stream.clear();
  f.programs = probetest::ProbePrograms(path);
  return f;
}

const Fixture& TwoPrograms() {
  static const Fixture f = Write("two.ts", kTwoPrograms);
  return f;
}

Packet PcrPacket(int pid, int64_t pcr, uint8_t cc = 0) {
  Packet p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x20 | (cc & 0x0F));
  p[4] = 183;
  p[5] = 0x10;
  const int64_t base = pcr / 300;
  const int64_t extension = pcr % 300;
  p[6] = static_cast<uint8_t>(base >> 25);
  p[7] = static_cast<uint8_t>(base >> 17);
  p[8] = static_cast<uint8_t>(base >> 9);
  p[9] = static_cast<uint8_t>(base >> 1);
  p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
  p[11] = static_cast<uint8_t>(extension);
  return p;
}

int64_t PcrOf(const uint8_t* p) {
  if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) return -1;
  const int64_t base = (static_cast<int64_t>(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
  return base * 300 + (((p[10] & 1) << 8) | p[11]);
}

Packet NullPacket() {
  Packet p(188, 0xFF);
  p[0] = 0x47;
  p[1] = 0x1F;
  p[2] = 0xFF;
  p[3] = 0x10;
  return p;
}

void Append(Bytes* out, const Packet& p) { out->insert(out->end(), p.begin(), p.end()); }

// The two-program stream with program 2's PCR moved to PID 0x1F0: its PMT
// names 0x1F0, and behind every PCR of its video a packet of PID 0x1F0
// carries the same PCR.
Fixture PcrOfItsOwn() {
  const Bytes& in = TwoPrograms().stream;
  Bytes out;
  uint8_t cc = 0;
  for (size_t at = 0; at + 188 <= in.size(); at += 188) {
    Packet p(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + 188));
    Bytes section = psitables::PidOf(p) == 0x1001 ? psitables::SectionIn(p) : Bytes();
    if (section.size() >= 16 && p[4] == 0 && section[0] == 0x02) {
      section[8] = static_cast<uint8_t>(0xE0 | (0x1F0 >> 8));
      section[9] = 0xF0;
      section = psitest::FinishSection(Bytes(section.begin(), section.end() - 4));  // a new CRC
      std::copy(section.begin(), section.end(), p.begin() + 5);
    }
    Append(&out, p);
    if (psitables::PidOf(p) == 0x103 && PcrOf(p.data()) >= 0) Append(&out, PcrPacket(0x1F0, PcrOf(p.data()), cc));
  }
  Fixture f;
  f.stream = out;
  TempDir dir;
  convtest::WriteFile(dir / "own.ts", out);
  f.programs = probetest::ProbePrograms(dir / "own.ts");
  return f;
}

TEST(PidRateMap, SamplesAreWeightedByTheirShareOfTheLargest) {
  PidRateMap map;
  EXPECT_EQ(AddPidRateSample(0x100, &map, 2000000), 2000000);
  EXPECT_EQ(AddPidRateSample(0x100, &map, 1000000), 1666666);
  // A PID of its own, with a first sample of 0 that leaves its average alone.
  EXPECT_EQ(AddPidRateSample(0x200, &map, 0), 0);
  EXPECT_EQ(AddPidRateSample(0x200, &map, 3000000), 3000000);
  EXPECT_EQ(AddPidRateSample(0x100, &map, 4000000), (4000000 + 1000000 + 250000) * 16 / 28);
  ASSERT_EQ(map.nodes.size(), 2u);
  EXPECT_EQ(map.nodes[0].nPid, 0x100);
  std::vector<int64_t> rates;
  for (const auto& s : map.nodes[0].samples) rates.push_back(s.llRate);
  EXPECT_EQ(rates, (std::vector<int64_t>{4000000, 2000000, 1000000}));
  EXPECT_DOUBLE_EQ(map.nodes[0].samples[2].dWeight, 0.25);
  PidRateMap::Free(&map);
  EXPECT_TRUE(map.nodes.empty());
}

TEST(ServiceInformation, RecordsOfFfmpegProgramsEqualFfprobesAccount) {
  const Fixture& f = TwoPrograms();
  ASSERT_FALSE(f.stream.empty());
  ASSERT_EQ(f.programs.size(), 2u);
  const Parsed parsed = Parse(f.stream);
  EXPECT_EQ(Describe(parsed.records), ExpectedRecords(f.programs));
  // One video with two audio streams gives two records, the second with minor number 2.
  ASSERT_GE(parsed.records.size(), 2u);
  EXPECT_EQ(parsed.records[1].nMinorNumber, 2);
  EXPECT_EQ(parsed.records[1].nVideo, parsed.records[0].nVideo);
  for (const ServiceRecord& r : parsed.records) EXPECT_GT(r.nBitRate, 0) << Describe(r);
}

// Two PAL programs whose GOPs line up: the PAT and both PMTs are repeated
// while each program's I-picture is on its way, so a repeat that started the
// video gather over would lose every sequence header of program 1.
TEST(ServiceInformation, TableRepeatsInsideTheIPictureKeepTheGatheredVideo) {
  static const Fixture f = Write(
      "lined-up.ts",
      "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i testsrc2=size=720x576:rate=25 "
      "-f lavfi -i sine=frequency=1000:sample_rate=48000 -f lavfi -i sine=frequency=500:sample_rate=48000 -t 2 "
      "-map 0:v -map 2:a -map 1:v -map 3:a -c:v mpeg2video -g 12 -b:v 4M -c:a mp2 "
      "-program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3");
  ASSERT_FALSE(f.stream.empty());
  ASSERT_EQ(f.programs.size(), 2u);
  const Parsed parsed = Parse(f.stream);
  EXPECT_EQ(Describe(parsed.records), ExpectedRecords(f.programs));
  for (const ServiceRecord& r : parsed.records) {
    EXPECT_EQ(r.nWidth, 720) << Describe(r);
    EXPECT_EQ(r.nHeight, 576) << Describe(r);
    EXPECT_GT(r.nBitRate, 0) << Describe(r);
  }
}

TEST(ServiceInformation, APcrOnAPidOfItsOwnIsThatServicesPcrPid) {
  const Fixture f = PcrOfItsOwn();
  ASSERT_EQ(f.programs.size(), 2u);
  ASSERT_EQ(f.programs[1].pcrPid, 0x1F0);
  const Parsed parsed = Parse(f.stream);
  EXPECT_EQ(Describe(parsed.records), ExpectedRecords(f.programs));
  ASSERT_EQ(parsed.records.size(), 3u);
  // The rate of the PCR-only PID: the whole stream's, about ffmpeg's mux rate of this file.
  const double seconds = 1.0;
  const double fileRate = static_cast<double>(f.stream.size()) * 8 / seconds;
  EXPECT_GT(parsed.records[2].nBitRate, fileRate / 3);
  EXPECT_LT(parsed.records[2].nBitRate, fileRate * 3);
}

TEST(ServiceInformation, BitRateOfAMuxrateStreamLiesWithinTwoPercent) {
  TempDir dir;
  demuxtest::WriteReferenceStream(dir / "muxrate.ts");
  const Bytes stream = demuxtest::ReadFile(dir / "muxrate.ts");
  ASSERT_EQ(stream.size() % 188, 0u);
  const Parsed parsed = Parse(stream);
  ASSERT_EQ(parsed.records.size(), 1u);
  EXPECT_NEAR(parsed.records[0].nBitRate, 2000000, 40000);
  // The stream's null packets are named in the PID array.
  EXPECT_NE(std::find(parsed.pids.begin(), parsed.pids.end(), 0x1FFF), parsed.pids.end());
}

// MPEG-2 video: a sequence header of 720 x 576 with its extension, a group
// and an I-picture header, then filler.
Bytes SequenceStart(uint32_t width = 720, uint32_t height = 576) {
  vhtest::VideoStreamBuilder b;
  vhtest::VideoStreamBuilder::Sequence s;
  s.width = width;
  s.height = height;
  b.SequenceHeader(s).SequenceExtension({});
  b.StartCode(0xB8).Put(0, 25).Put(1, 1).Put(0, 6);
  b.StartCode(0x00).Put(0, 10).Put(1, 3).Put(0xFFFF, 16).Put(0, 1).Align();
  Bytes es = b.bytes();
  const Bytes filler = convtest::Filler(300);
  es.insert(es.end(), filler.begin(), filler.end());
  return es;
}

// PAT, a PMT of program 1 on 0x30 (video 0x100, audio 0x101, the PCR on the
// PID given) behind a null packet, the parser's first packet.
Bytes ProgramStart(int pcrPid, uint16_t tsid = 0x0815, int pmtPid = 0x30) {
  Bytes ts;
  Append(&ts, NullPacket());
  Append(&ts, psitables::SectionPacket(0, psitables::PatSection(tsid, {{1, static_cast<uint16_t>(pmtPid)}}), 0));
  Append(&ts, psitables::SectionPacket(static_cast<uint16_t>(pmtPid),
                                       psitables::PmtSection(1, static_cast<uint16_t>(pcrPid),
                                                             {{0x02, 0x100, {}}, {0x03, 0x101, {}}}),
                                       0));
  return ts;
}

TEST(ServiceInformation, TheFirstPcrOfAPidOnlySetsTheReference) {
  // A PCR every ten packets at 2,000,000 bits/s (203,040 ticks per 1,880
  // bytes), the first of them with the small value 1: measured against
  // position and PCR 0 it would make a first sample of some 400 Gbit/s.
  Bytes ts = ProgramStart(0x1F0);
  uint8_t videoCc = 0;
  int64_t pcr = 1;
  for (size_t index = ts.size() / 188; index < 90; index = ts.size() / 188) {
    if (index % 10 == 0) {
      Append(&ts, PcrPacket(0x1F0, pcr));
      pcr += 203040;
    } else if (index == 21 || index == 51 || index == 81) {
      convtest::PutPes(&ts, 0x100, &videoCc, convtest::Pes(0xE0, SequenceStart(), 900));
      ASSERT_LE(ts.size() / 188, index + 8);
    } else {
      Append(&ts, NullPacket());
    }
  }
  const Parsed parsed = Parse(ts);
  ASSERT_EQ(parsed.records.size(), 1u);
  const ServiceRecord& r = parsed.records[0];
  EXPECT_EQ(r.nPcrPid, 0x1F0);
  EXPECT_EQ(r.nWidth, 720);
  EXPECT_EQ(r.nHeight, 576);
  EXPECT_NEAR(r.nBitRate, 2000000, 2000000 / 500);
}

TEST(ServiceInformation, AtscChannelTablesNameTheServices) {
  // Programs 1 and 2 with PMTs; the channel table (two packets) names them
  // and a third channel without PMT; a master guide table is passed over.
  Bytes ts;
  Append(&ts, NullPacket());
  Append(&ts, psitables::SectionPacket(0, psitables::PatSection(0x1234, {{1, 0x30}, {2, 0x40}}), 0));
  Append(&ts, psitables::SectionPacket(0x30, psitables::PmtSection(1, 0x31, {{0x02, 0x31, {}}, {0x81, 0x34, {}}}), 0));
  Append(&ts, psitables::SectionPacket(
                  0x40, psitables::PmtSection(2, 0x41, {{0x02, 0x41, {}}, {0x03, 0x44, {}}, {0x81, 0x45, {}}}), 0));
  const Bytes longName = {0xA0, 22, 1, 'e', 'n', 'g', 1, 0, 0, 14, 'A', 'T', 'S', 'C', ' ', 'C', 'H', 'A', 'N', 'N', 'E', 'L', ' ', '1'};
  const std::vector<psitables::VctChannel> channels = {
      {"KQED-HD", 9, 1, 1, 0x31, {{0x02, 0x31}, {0x81, 0x34}}, longName},
      {"NEWS", 9, 2, 2, 0x41, {{0x02, 0x41}, {0x03, 0x44}, {0x81, 0x45}}, {}},
      {"RADIO77", 9, 3, 3, 0x51, {{0x02, 0x51}, {0x81, 0x54}}, longName},
  };
  const Bytes vct = psitables::VctSection(0xC8, 0x1234, channels);
  ASSERT_GT(vct.size(), 183u);
  uint8_t psipCc = 0;
  std::vector<Packet> psip = psitest::Packetize(kPsipBasePid, vct, &psipCc);
  const Bytes mgt = psitables::MgtSection({{0x0000, kPsipBasePid, static_cast<uint32_t>(vct.size()), {}}});
  for (auto& p : psitest::Packetize(kPsipBasePid, mgt, &psipCc)) psip.push_back(p);
  // the table again: no record twice
  for (auto& p : psitest::Packetize(kPsipBasePid, vct, &psipCc)) psip.push_back(p);
  for (const Packet& p : psip) Append(&ts, p);

  const auto decoded = psitables::DecodeAtscPackets(psip);
  ASSERT_TRUE(decoded.vct.decoded);
  ASSERT_TRUE(decoded.mgt.decoded);
  ASSERT_EQ(decoded.vct.channels.size(), 3u);

  const Parsed parsed = Parse(ts);
  ASSERT_EQ(parsed.records.size(), 4u);
  // the programs' records and their audio copy take the channels' names and numbers
  const size_t channelOf[] = {0, 1, 1, 2};
  for (size_t i = 0; i < 4; ++i) {
    const auto& c = decoded.vct.channels[channelOf[i]];
    EXPECT_EQ(std::string(parsed.records[i].szName), c.name) << i;
    EXPECT_EQ(parsed.records[i].szName[7], '\0');
    EXPECT_EQ(parsed.records[i].nMajorNumber, c.major) << i;
    EXPECT_EQ(parsed.records[i].nMinorNumber, c.minor) << i;
    EXPECT_EQ(parsed.records[i].nProgramNumber, c.program) << i;
    EXPECT_EQ(parsed.records[i].nPcrPid, c.pcrPid) << i;
  }
  EXPECT_EQ(std::string(parsed.records[0].szName), "KQED-HD");
  EXPECT_EQ(parsed.records[1].nAudio, kEntryMpeg1Audio << 16 | 0x44);
  EXPECT_EQ(parsed.records[2].nAudio, kEntryAc3Audio << 16 | 0x45);
  // the channel without PMT: a record of its own, with its audio
  EXPECT_EQ(parsed.records[3].nVideo, kEntryMpegVideo << 16 | 0x51);
  EXPECT_EQ(parsed.records[3].nAudio, kEntryAc3Audio << 16 | 0x54);
  EXPECT_EQ(parsed.records[3].nPmtPid, 0);
  EXPECT_NE(std::find(parsed.pids.begin(), parsed.pids.end(), kPsipBasePid), parsed.pids.end());
}

TEST(ServiceInformation, APmtWithoutAudioAddsNoRecordAndIsNotSaved) {
  EXPECT_TRUE(childtest::InChild([] {
    Bytes ts;
    Append(&ts, NullPacket());
    Append(&ts, psitables::SectionPacket(0, psitables::PatSection(1, {{1, 0x777}}), 0));
    for (int i = 0; i < 3; ++i)
      Append(&ts, psitables::SectionPacket(0x777, psitables::PmtSection(1, 0x100, {{0x02, 0x100, {}}}), 0));
    std::vector<ServiceRecord> records(4);
    int32_t count = -1;
    ParseServiceInformation(ts.data(), static_cast<int64_t>(ts.size()), 4, records.data(), &count, nullptr);
    const StreamSnapshot& s = GetStreamSnapshot();
    return count == 0 && s.nPmtPackets == 0 && s.pPatPacket != nullptr;
  }));
}

TEST(ServiceInformation, TheSnapshotKeepsTheFirstPatPacketOverTwoCalls) {
  EXPECT_TRUE(childtest::InChild([] {
    const Bytes first = ProgramStart(0x100, 0x1111);
    const Bytes second = ProgramStart(0x100, 0x2222);
    std::vector<ServiceRecord> records(4);
    int32_t count = 0;
    ParseServiceInformation(first.data(), static_cast<int64_t>(first.size()), 4, records.data(), &count, nullptr);
    ParseServiceInformation(second.data(), static_cast<int64_t>(second.size()), 4, records.data(), &count, nullptr);
    const StreamSnapshot& s = GetStreamSnapshot();
    return count == 1 && s.pPatPacket != nullptr && std::memcmp(s.pPatPacket, first.data() + 188, 188) == 0 &&
           s.nPmtPackets == 1 && std::memcmp(s.pPmtPackets, first.data() + 376, 188) == 0;
  }));
}

TEST(ServiceInformation, PmtPidsBeyondTheSnapshotsRoomAreNotSaved) {
  EXPECT_TRUE(childtest::InChild([] {
    // Four calls of 40 programs each: 160 PMT PIDs, of which 128 are saved.
    std::vector<ServiceRecord> records(kCapacity);
    for (int call = 0; call < 4; ++call) {
      std::vector<std::pair<uint16_t, uint16_t>> programs;
      for (int i = 0; i < 40; ++i) programs.emplace_back(i + 1, static_cast<uint16_t>(0x200 + 40 * call + i));
      Bytes ts;
      Append(&ts, NullPacket());
      Append(&ts, psitables::SectionPacket(0, psitables::PatSection(1, programs), 0));
      for (const auto& [number, pid] : programs)
        Append(&ts, psitables::SectionPacket(
                        pid, psitables::PmtSection(number, 0x100, {{0x02, 0x100, {}}, {0x03, 0x101, {}}}), 0));
      int32_t count = 0;
      ParseServiceInformation(ts.data(), static_cast<int64_t>(ts.size()), kCapacity, records.data(), &count, nullptr);
      if (count != 40) return false;
    }
    const StreamSnapshot& s = GetStreamSnapshot();
    if (s.nPmtPackets != StreamSnapshot::kMaxPmtPackets) return false;
    for (int i = 0; i < s.nPmtPackets; ++i)
      if (psitables::PidOf(s.pPmtPackets + 188 * i) != 0x200 + i) return false;
    return true;
  }));
}

TEST(ServiceInformation, OnlyWholeSectionsAndWholePacketsAreRead) {
  // A PMT split over two packets is read once its second packet is there; one
  // whose section_length claims more than comes before the next section, and
  // one larger than the gather buffer, are never read.
  g_debugTexts.clear();
  SetDebugPrintfHook([](const char* text, int) { g_debugTexts.emplace_back(text); });
  std::vector<Es> streams = {{0x02, 0x100, {}}};
  for (int i = 0; i < 40; ++i) streams.push_back({0x03, static_cast<uint16_t>(0x101 + i), {}});
  const Bytes pmt = psitables::PmtSection(1, 0x100, streams);
  ASSERT_GT(pmt.size(), 183u);
  Bytes ts;
  Append(&ts, NullPacket());
  Append(&ts, psitables::SectionPacket(0, psitables::PatSection(1, {{1, 0x30}}), 0));
  // claims 1,000 bytes, then a new section starts
  Bytes claimsMore = psitables::PmtSection(1, 0x100, {{0x02, 0x100, {}}, {0x03, 0x101, {}}});
  claimsMore[1] = static_cast<uint8_t>(0xB0 | (997 >> 8));
  claimsMore[2] = static_cast<uint8_t>(997 & 0xFF);
  Append(&ts, psitables::SectionPacket(0x30, claimsMore, 0));
  // larger than 1,024 bytes
  Bytes huge = claimsMore;
  huge[1] = 0xB0 | 0x0F;
  huge[2] = 0xF0;
  uint8_t cc = 1;
  for (const Packet& p : psitest::Packetize(0x30, huge, &cc)) Append(&ts, p);
  for (int i = 0; i < 6; ++i) {
    Packet p = NullPacket();
    p[1] = 0x00;
    p[2] = 0x30;
    p[3] = static_cast<uint8_t>(0x10 | (cc++ & 0x0F));
    Append(&ts, p);
  }
  const Parsed none = Parse(ts);
  EXPECT_TRUE(none.records.empty());
  uint8_t cc2 = 9;
  const auto two = psitest::Packetize(0x30, pmt, &cc2);
  ASSERT_EQ(two.size(), 2u);
  Append(&ts, two[0]);
  EXPECT_TRUE(Parse(ts).records.empty());
  Append(&ts, two[1]);
  const Parsed parsed = Parse(ts);
  ASSERT_EQ(parsed.records.size(), 40u);
  EXPECT_EQ(parsed.records[39].nAudio, kEntryMpeg1Audio << 16 | 0x128);
  EXPECT_EQ(parsed.records[39].nMinorNumber, 40);
  // the second packet cut short: not parsed
  EXPECT_TRUE(Parse(ts, ts.size() - 1).records.empty());
  SetDebugPrintfHook(nullptr);
  EXPECT_NE(std::find(g_debugTexts.begin(), g_debugTexts.end(),
                      "Error: buffer overflow! PID=0x30, Table packet, buffer size = 1024\n"),
            g_debugTexts.end());
}

TEST(ServiceInformation, ShortAndCutBuffers) {
  const Bytes& stream = TwoPrograms().stream;
  ASSERT_GT(stream.size(), 188u * 400);
  // a partial packet at the end is not parsed
  const Parsed whole = Parse(stream, 188 * 400);
  const Parsed cut = Parse(stream, 188 * 400 + 120);
  EXPECT_EQ(Describe(cut.records), Describe(whole.records));
  EXPECT_FALSE(whole.records.empty());
  EXPECT_TRUE(Parse(stream, 187).records.empty());
  EXPECT_TRUE(Parse(stream, 0).records.empty());
  EXPECT_FALSE(ProbeVideoPid(stream.data(), 187, 0x100, nullptr));
  // The records are zeroed first, also when no service is found.
  std::vector<ServiceRecord> records(3);
  std::memset(records.data(), 0x77, sizeof(ServiceRecord) * 3);
  int32_t count = 5;
  EXPECT_TRUE(ParseServiceInformation(stream.data(), 100, 3, records.data(), &count, nullptr));
  EXPECT_EQ(count, 0);
  for (const ServiceRecord& r : records) EXPECT_EQ(r.nWidth, 0);
}

// A 44 x 36 thumbnail (352 x 288 pictures), its pixels first 0x77.
struct Thumb {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(44 * 36 * 3, 0x77);
  ThumbnailImage image{};
  Thumb() {
    image.pPixels = pixels.data();
    image.dwWidth = 44;
    image.dwHeight = 36;
    image.nStride = 44 * 3;
  }
  Thumb(const Thumb&) = delete;
  Thumb& operator=(const Thumb&) = delete;
};

// What the header parser paints from the bytes; false when they hold no I-picture.
bool Paint(const Bytes& data, Thumb* thumb) {
  return ParseVideoHeaders(data.data(), static_cast<int>(data.size()), 1, nullptr, &thumb->image);
}

TEST(ProbeVideoPid, PaintsTheFirstIPictureOfTheVideo) {
  const Bytes& stream = TwoPrograms().stream;
  const auto pes = convtest::PesOfPid(stream, 0x100);
  ASSERT_GT(pes.size(), 14u);
  // The probe gathers whole PES packets; the one it paints is the first
  // I-picture from where the buffer starts: from the stream's start the first
  // PES, from its third PES on the next group's (-g 12).
  struct Case {
    size_t from;       // the PES from which on the buffer starts
    size_t expected;  // the PES whose picture is painted
  };
  size_t secondI = 0;
  for (size_t i = 1; i < pes.size() && secondI == 0; ++i) {
    Thumb t;
    if (Paint(pes[i].payload, &t) && t.image.dwThumbnailWidth != 0) secondI = i;
  }
  ASSERT_GT(secondI, 2u);
  for (const Case c : {Case{0, 0}, Case{2, secondI}}) {
    SCOPED_TRACE(c.from);
    Thumb expected;
    ASSERT_TRUE(Paint(pes[c.expected].payload, &expected));
    const size_t start = pes[c.from].packet * 188;
    Thumb probed;
    EXPECT_TRUE(
        ProbeVideoPid(stream.data() + start, static_cast<int64_t>(stream.size() - start), 0x100, &probed.image));
    EXPECT_EQ(probed.image.dwThumbnailWidth, 44u);
    EXPECT_EQ(probed.image.dwThumbnailHeight, 36u);
    EXPECT_EQ(probed.image.nPictureCount, 1);
    EXPECT_EQ(probed.pixels, expected.pixels);
    EXPECT_NE(std::count(probed.pixels.begin(), probed.pixels.end(), 0x77), static_cast<long>(probed.pixels.size()));
  }
  EXPECT_FALSE(ProbeVideoPid(stream.data(), static_cast<int64_t>(stream.size()), 0x555, nullptr));
}

TEST(ProbeVideoPid, SavesTheSequenceHeaderOfAPacketWithoutUnitStartAndWithAdaptationField) {
  // The first I-picture of an ffmpeg stream: its sequence header and
  // extensions in front, its picture from the picture start code on.
  TempDir dir;
  qmtest::CommandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 2 -c:v "
                        "mpeg2video -g 1 -f mpeg2video '" + (dir / "i.m2v") + "' 2>&1");
  const Bytes es = demuxtest::ReadFile(dir / "i.m2v");
  size_t gop = 0, picture = 0, next = 0;
  for (size_t i = 0; i + 4 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    if (es[i + 3] == 0xB8 && gop == 0) gop = i;
    if (es[i + 3] == 0x00 && picture == 0) picture = i;
    if (es[i + 3] == 0xB3 && i > 0 && next == 0) next = i;
  }
  ASSERT_TRUE(gop > 0 && picture > gop && next > picture);
  const Bytes header(es.begin(), es.begin() + static_cast<long>(gop));
  const Bytes intra(es.begin() + static_cast<long>(picture), es.begin() + static_cast<long>(next));
  ASSERT_LT(header.size(), 150u);
  Bytes whole = header;
  whole.insert(whole.end(), intra.begin(), intra.end());
  Thumb expected;
  ASSERT_TRUE(Paint(whole, &expected));

  // The header in a packet of each kind; only the last kind is saved.
  auto headerPacket = [&](bool unitStart, bool adaptation) {
    Packet p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0) | 0x01);
    p[2] = 0x00;
    p[3] = adaptation ? 0x30 : 0x10;
    size_t at = 4;
    if (adaptation) {
      p[4] = 3;
      p[5] = 0x00;
      at = 8;
    }
    std::copy(header.begin(), header.end(), p.begin() + static_cast<long>(at));
    return p;
  };
  EXPECT_TRUE(childtest::InChild([&] {
    Bytes ts;
    uint8_t cc = 0;
    Append(&ts, headerPacket(true, true));
    Append(&ts, headerPacket(false, false));
    const StreamSnapshot& s = GetStreamSnapshot();
    ProbeVideoPid(ts.data(), static_cast<int64_t>(ts.size()), 0x100, nullptr);
    if (s.pSequenceHeader != nullptr) return false;
    // Without a saved header the I-picture alone is no key point.
    Bytes pictures;
    convtest::PutPes(&pictures, 0x100, &cc, convtest::Pes(0xE0, intra, 900));
    convtest::PutPes(&pictures, 0x100, &cc, convtest::Pes(0xE0, intra, 4500));
    if (ProbeVideoPid(pictures.data(), static_cast<int64_t>(pictures.size()), 0x100, nullptr)) return false;
    const Packet saved = headerPacket(false, true);
    Append(&ts, saved);
    ts.insert(ts.end(), pictures.begin(), pictures.end());
    Thumb probed;
    if (!ProbeVideoPid(ts.data(), static_cast<int64_t>(ts.size()), 0x100, &probed.image)) return false;
    return s.nSequenceHeaderBytes == 180 && std::memcmp(s.pSequenceHeader, saved.data() + 8, 180) == 0 &&
           probed.pixels == expected.pixels && probed.image.dwThumbnailWidth == 44;
  }));
}

// Corrupted copies of the streams go through the parser and the probe: no
// fault (the sanitizers watch), no record beyond the capacity.
TEST(ServiceInformationRobustness, RandomlyCorruptedStreams) {
  const Bytes& two = TwoPrograms().stream;
  ASSERT_GT(two.size(), 188u * 300);
  const Bytes head(two.begin(), two.begin() + 188 * 300);
  std::mt19937 random(108);
  std::vector<ServiceRecord> records(8);
  for (int round = 0; round < 150; ++round) {
    Bytes b = head;
    const int flips = 1 + static_cast<int>(random() % 200);
    for (int f = 0; f < flips; ++f) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (round % 3 == 0) {
      // whole packets' headers and section starts made random
      for (int k = 0; k < 10; ++k) {
        const size_t at = 188 * (random() % 300);
        for (int i = 1; i < 12; ++i) b[at + i] = static_cast<uint8_t>(random());
      }
    }
    int32_t count = -1;
    std::vector<uint16_t> pids;
    ParseServiceInformation(b.data(), static_cast<int64_t>(b.size() - random() % 188), 8, records.data(), &count,
                            &pids);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 8);
    ASSERT_LE(pids.size(), 3u);
    Thumb thumb;
    ProbeVideoPid(b.data(), static_cast<int64_t>(b.size()), 0x100, &thumb.image);
  }
}

}  // namespace
