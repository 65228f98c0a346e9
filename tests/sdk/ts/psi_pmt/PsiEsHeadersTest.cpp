// The elementary-stream header readers: the first packets of MPEG-2 video
// and MP2 audio streams that ffmpeg writes, checked against ffprobe, and
// hand-built packets for the header variants and the result codes.
#include <cstring>
#include <string>

#include "tests/sdk/ts/psi_pmt/PmtTestSupport.h"

using namespace pmttest;

namespace {

// Checks two methods of the filter, one reading an MPEG-2 sequence header and one an MPEG audio
// frame header, each from a single 188-byte transport packet. The first group has ffmpeg write
// short streams, finds the elementary PID through the PAT and PMT, and compares the decoded fields
// with what ffprobe and the header trace report. The second group builds packets byte by byte, so
// that each length, flag and cut-off point is known. In both, the caller sets wPid in the info
// record before the call, because the readers reject packets of another PID. A result of 1 means
// the packet was accepted, and negative values tell why it was not.
constexpr uint16_t kVideoPid = 0x0150;

// ---- Streams written by ffmpeg ----------------------------------------------

// The PID of the first stream of one of the types in the stream's first PMT.
uint16_t StreamPid(const std::vector<Bytes>& packets, std::initializer_list<uint8_t> types) {
  // This lookup runs through the filter's own ParsePmt, so a failure there shows up in the ffmpeg
  // tests as a missing PID.
  auto filter = NewFilter();
  // The map is ordered, so programs are tried by ascending program number. Within one PMT the
  // stream order decides, not the order of the wanted types.
  for (auto [number, pmtPid] : ProgramsOf(packets)) {
    PmtTable record = FreshPmtRecord(pmtPid, number);
    const Bytes section = FirstSectionOnPid(packets, pmtPid);
    // A program whose PMT is not found whole in one packet, or does not parse, is passed over and
    // the next one is tried.
    if (section.empty() || filter->ParsePmt(&record, section.data()) != 1) continue;
    for (int i = 0; i < record.nStreamCount; ++i)
      for (uint8_t t : types)
        if (record.streams[i].nStreamType == t) return record.streams[i].wPid;
  }
  // PIDs have 13 bits, so 0xFFFF cannot be a real one and serves as the "not found" result that
  // callers assert against.
  return 0xFFFF;
}

// Builds 64 comma-separated values for ffmpeg's matrix options: 8 to 57 for the first 50, then 8
// to 21 for the other 14. None is zero, which a quantiser matrix may not contain.
std::string Matrix() {
  std::string m;
  for (int i = 0; i < 64; ++i) m += (i ? "," : "") + std::to_string(8 + i % 50);
  return m;
}

// Sizes, frame rate and profile against ffprobe; the header fields ffprobe
// does not report (bit rate, aspect, chroma, profile and level) against
// ffmpeg's own header trace of the same file.
TEST(EsHeadersFfmpeg, Mpeg2VideoMatchesFfprobe) {
  struct Case {
    const char* name;
    std::string arguments;
    const char* ffprobeProfile;
  };
  // The second case varies chroma format and uses a fractional frame rate. The third puts 128
  // bytes of matrices between the sequence header and its extension, which the reader must step
  // over within the same packet.
  const Case cases[] = {
      {"main profile 720x576 at 25", "-f lavfi -i testsrc=size=720x576:rate=25 -t 0.2 -c:v mpeg2video -b:v 4M -maxrate 6M -bufsize 1835k -aspect 16:9",
       "Main"},
      {"4:2:2 profile 352x240 at 29.97",
       "-f lavfi -i testsrc=size=352x240:rate=30000/1001 -t 0.2 -c:v mpeg2video -pix_fmt yuv422p -b:v 2M -maxrate 3M -bufsize 1M",
       "4:2:2"},
      {"both quantiser matrices loaded",
       "-f lavfi -i testsrc=size=704x480:rate=30 -t 0.2 -c:v mpeg2video -b:v 5M -maxrate 9M -bufsize 1835k -intra_matrix " +
           Matrix() + " -inter_matrix " + Matrix(),
       "Main"},
  };
  // Numbers the output files, so each case has its own and ffmpeg's -y does not overwrite an
  // earlier one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteStream("video-" + std::to_string(n++) + ".ts", c.arguments + " -f mpegts");
    ASSERT_FALSE(path.empty());
    const auto packets = ReadPackets(path);
    // Stream type 0x02 is MPEG-2 video.
    const uint16_t pid = StreamPid(packets, {0x02});
    ASSERT_NE(pid, 0xFFFF);
    const Bytes packet = FirstUnitStart(packets, pid);
    // FirstUnitStart returns an empty vector when nothing matches, so the size is checked before
    // the data pointer is handed to the reader.
    ASSERT_EQ(packet.size(), 188u);

    auto filter = NewFilter();
    VideoEsInfo info;
    std::memset(&info, 0, sizeof info);
    info.wPid = pid;
    ASSERT_EQ(filter->ParseVideoEsHeader(packet.data(), &info), 1);
    EXPECT_EQ(info.bValid, 1);
    EXPECT_EQ(info.bScrambled, 0);
    EXPECT_EQ(info.wPid, pid);
    EXPECT_EQ(std::to_string(info.wHorizontalSize), Probe(path, "v", "width"));
    EXPECT_EQ(std::to_string(info.wVerticalSize), Probe(path, "v", "height"));
    // ffprobe gives the rate as a fraction such as 30000/1001, which is 29.97003. The reader's
    // table holds 29.97, hence the tolerance of 0.001 below.
    const std::string rate = Probe(path, "v", "r_frame_rate");
    const double num = std::stod(rate.substr(0, rate.find('/')));
    const double den = std::stod(rate.substr(rate.find('/') + 1));
    EXPECT_NEAR(info.dFrameRate, num / den, 0.001);
    EXPECT_EQ(Probe(path, "v", "profile"), c.ffprobeProfile);

    const long bitRate = TraceVideoField(path, "bit_rate_value");
    const long bitRateExtension = TraceVideoField(path, "bit_rate_extension");
    ASSERT_GT(bitRate, 0);
    // The header counts in units of 400 bit/s, with the extension supplying bits 18 and up. For
    // example, a value of 15000 with extension 0 gives 6000000 bit/s.
    EXPECT_EQ(info.dwBitRate, static_cast<uint32_t>(((bitRateExtension << 18) | bitRate) * 400));
    EXPECT_EQ(info.nAspectRatio, TraceVideoField(path, "aspect_ratio_information"));
    EXPECT_EQ(info.nChromaFormat, TraceVideoField(path, "chroma_format"));
    const long profileLevel = TraceVideoField(path, "profile_and_level_indication");
    // The 8-bit indication is split in the middle: 0x48 gives profile 4 and level 8. The topmost
    // bit, the escape bit, therefore stays in nProfile.
    EXPECT_EQ(info.nProfile, profileLevel >> 4);
    EXPECT_EQ(info.nLevel, profileLevel & 0x0F);
    EXPECT_EQ(info.pesStart[0], 0);
    EXPECT_EQ(info.pesStart[2], 1);
    EXPECT_EQ(info.pesStart[3] & 0xF0, 0xE0);  // a video stream id
  }
}

TEST(EsHeadersFfmpeg, Mp2AudioMatchesFfprobe) {
  struct Case {
    int rate;
    int kbits;
    int channels;
    uint8_t index;
  };
  // The three rates cover all the defined values of the two-bit sampling field: 0 for 44.1 kHz, 1
  // for 48 kHz and 2 for 32 kHz.
  for (const Case& c : {Case{48000, 192, 2, 1}, Case{44100, 128, 1, 0}, Case{32000, 64, 1, 2}}) {
    SCOPED_TRACE(c.rate);
    const std::string path =
        WriteStream("audio-" + std::to_string(c.rate) + ".ts",
                    "-f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(c.rate) + " -t 0.3 -ac " +
                        std::to_string(c.channels) + " -c:a mp2 -b:a " + std::to_string(c.kbits) + "k -f mpegts");
    ASSERT_FALSE(path.empty());
    const auto packets = ReadPackets(path);
    // Both MPEG audio stream types are accepted, so the test does not depend on which one the
    // muxer writes.
    const uint16_t pid = StreamPid(packets, {0x03, 0x04});
    ASSERT_NE(pid, 0xFFFF);
    const Bytes packet = FirstUnitStart(packets, pid);
    auto filter = NewFilter();
    AudioEsInfo info;
    std::memset(&info, 0, sizeof info);
    info.wPid = pid;
    ASSERT_EQ(filter->ParseAudioEsHeader(packet.data(), &info), 1);
    EXPECT_EQ(info.bValid, 1);
    EXPECT_EQ(info.nLayer, 2);
    // wBitRate is in kbit/s and ffprobe reports bit/s, so 192 has to match "192000".
    EXPECT_EQ(std::to_string(info.wBitRate * 1000), Probe(path, "a", "bit_rate"));
    static const int kRates[] = {44100, 48000, 32000};
    // The value 3 is reserved and would index past kRates, so the test stops here before using it.
    ASSERT_LT(info.nSamplingFrequency, 3);
    EXPECT_EQ(std::to_string(kRates[info.nSamplingFrequency]), Probe(path, "a", "sample_rate"));
    EXPECT_EQ(info.nSamplingFrequency, c.index);
    // mode 3 is single channel, the others carry two.
    EXPECT_EQ(std::to_string(info.nMode == 3 ? 1 : 2), Probe(path, "a", "channels"));
    // Audio stream ids run from 0xC0 to 0xDF, so only the top three bits are compared.
    EXPECT_EQ(info.pesStart[3] & 0xE0, 0xC0);  // an audio stream id
  }
}

// ---- Hand-built packets ------------------------------------------------------

struct VideoSpec {
  // The defaults describe a valid packet that must return 1, and each test changes just the fields
  // it is about. Width and height may use 14 bits: 12 go into the sequence header and 2 into the
  // extension.
  int width = 720, height = 576;
  uint8_t aspect = 3, frameRateCode = 3;
  uint32_t bitRate400 = 37500;  // 30 bits: 18 in the header, 12 in the extension
  uint8_t profileLevel = 0x48;
  uint8_t chroma = 1;
  bool intraMatrix = false, nonIntraMatrix = false;
  int stuffingBeforeHeader = 0;  // bytes between the PES header and the sequence header
  int adaptationBytes = 0;       // adaptation field length (0: none)
  uint8_t extensionCode = 0xB5;
  uint8_t extensionId = 1;
};

// Lays out a 4-byte transport header, an optional adaptation field, a 14-byte PES header,
// stuffing, the 12-byte sequence header, the matrices and the 10-byte extension. Without an
// adaptation field the sequence header starts at 18 plus the stuffing, and the tests compute their
// cut-off points from that.
Bytes VideoPacket(const VideoSpec& v) {
  Bytes p = {0x47, static_cast<uint8_t>(0x40 | (kVideoPid >> 8)), static_cast<uint8_t>(kVideoPid & 0xFF), 0x10};
  if (v.adaptationBytes > 0) {
    p[3] = 0x30;
    p.push_back(static_cast<uint8_t>(v.adaptationBytes));
    p.push_back(0x00);
    // The length byte counts the flags byte just pushed but not itself, so one filler byte fewer
    // is needed. A length of 20 is one flags byte and 19 of 0xFF.
    p.insert(p.end(), static_cast<size_t>(v.adaptationBytes - 1), 0xFF);
  }
  // PES: video stream 0xE0, length 0, '10' scrambling 0 priority 1, data
  // alignment 1, copyright 0, original 1; PTS only.
  const Bytes pes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x8D, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
  p.insert(p.end(), pes.begin(), pes.end());
  p.insert(p.end(), static_cast<size_t>(v.stuffingBeforeHeader), 0x00);
  // The low 18 bits go into the sequence header, spread over 8, 8 and 2 bits. The default 37500
  // (0x927C) becomes 0x24, 0x9F and two zero bits above the marker bit 0x20.
  const uint32_t br = v.bitRate400 & 0x3FFFF;
  const uint32_t brExt = (v.bitRate400 >> 18) & 0xFFF;
  const int w = v.width & 0xFFF, h = v.height & 0xFFF;
  const Bytes seq = {0x00, 0x00, 0x01, 0xB3,
                     static_cast<uint8_t>(w >> 4), static_cast<uint8_t>(((w & 0xF) << 4) | (h >> 8)), static_cast<uint8_t>(h),
                     static_cast<uint8_t>((v.aspect << 4) | v.frameRateCode), static_cast<uint8_t>(br >> 10),
                     static_cast<uint8_t>(br >> 2), static_cast<uint8_t>(((br & 3) << 6) | 0x20 | 0x03)};
  p.insert(p.end(), seq.begin(), seq.end());
  // byte 11: vbv low bits, constrained 0, then the matrix flags
  uint8_t last = 0x40 | (v.intraMatrix ? 0x02 : 0);
  // The non-intra flag directly follows the intra matrix when there is one. Only without that
  // matrix does it fall into bit 0 of this byte; otherwise the bit is already the first matrix
  // bit.
  if (!v.intraMatrix && v.nonIntraMatrix) last |= 0x01;
  p.push_back(last);
  if (v.intraMatrix) {
    // 64 bytes of matrix bits, the last carrying the non-intra flag in bit 0.
    for (int i = 0; i < 63; ++i) p.push_back(0x10);
    // The intra matrix starts one bit early, in bit 0 of the byte before. Its 512 bits are thus 1
    // + 63 * 8 + 7, which leaves bit 0 here for the flag, and a non-intra matrix after it is
    // byte-aligned.
    p.push_back(static_cast<uint8_t>(0x10 | (v.nonIntraMatrix ? 0x01 : 0)));
  }
  if (v.nonIntraMatrix)
    for (int i = 0; i < 64; ++i) p.push_back(0x10);
  // Bits 12 and 13 of each size go into the extension. Width 0x2780 gives 2 here and leaves 0x780
  // for the sequence header.
  const int hExt = (v.width >> 12) & 3, vExt = (v.height >> 12) & 3;
  const Bytes ext = {0x00, 0x00, 0x01, v.extensionCode,
                     static_cast<uint8_t>((v.extensionId << 4) | (v.profileLevel >> 4)),
                     static_cast<uint8_t>(((v.profileLevel & 0xF) << 4) | (v.chroma << 1) | (hExt >> 1)),
                     static_cast<uint8_t>(((hExt & 1) << 7) | (vExt << 5) | (brExt >> 7)),
                     static_cast<uint8_t>(((brExt & 0x7F) << 1) | 1), 0x00, 0x80};
  p.insert(p.end(), ext.begin(), ext.end());
  // Content past the packet end is cut off, which is how the "runs past the packet" cases arise.
  // Shorter packets are filled with 0xFF, which cannot form a start code.
  if (p.size() > 188) p.resize(188);
  p.resize(188, 0xFF);
  return p;
}

struct VideoCase {
  const char* name;
  VideoSpec spec;
  int expected;
};

TEST(EsHeaders, VideoHeaderVariants) {
  VideoSpec both;
  both.intraMatrix = both.nonIntraMatrix = true;
  both.width = 352;
  VideoSpec intra;
  intra.intraMatrix = true;
  VideoSpec nonIntra;
  nonIntra.nonIntraMatrix = true;
  VideoSpec large;
  large.width = 0x2000 | 0x780;  // extension bits
  large.height = 0x1000 | 0x438;
  // Needs both parts of the rate field: 5 in the extension and 0x12345 in the header make 1385285
  // units, or 554114000 bit/s.
  large.bitRate400 = (5u << 18) | 0x12345;
  large.profileLevel = 0x14;
  large.chroma = 3;
  VideoSpec adaptation;
  adaptation.adaptationBytes = 20;
  adaptation.stuffingBeforeHeader = 7;
  VideoSpec noExtension;
  // 0xB8 is a valid start code but not the extension one, while the next case keeps 0xB5 and
  // changes only the id. Both must give -6, so the reader has to check the code and the id.
  noExtension.extensionCode = 0xB8;
  VideoSpec otherExtension;
  otherExtension.extensionId = 2;
  VideoSpec headerTooLate;
  // Stuffing of 167 puts the start code at 185, so only 00 00 01 fits and the 0xB3 is cut off.
  headerTooLate.stuffingBeforeHeader = 188 - 18 - 3;  // the start code would begin at byte 185
  VideoSpec lastStart;
  lastStart.stuffingBeforeHeader = 188 - 18 - 4;  // begins at 184, runs past the packet
  VideoSpec matricesPast;
  matricesPast.intraMatrix = matricesPast.nonIntraMatrix = true;
  // The sequence header begins at 58 and ends at 70. Two matrices of 64 bytes would end at 198,
  // past the 188 bytes of the packet.
  matricesPast.stuffingBeforeHeader = 40;
  VideoSpec extensionPast;
  // Stuffing of 152 places the sequence header at 170 and the extension at 182. Its start code
  // ends at 185, and just two of its six body bytes are left.
  extensionPast.stuffingBeforeHeader = 188 - 18 - 12 - 6;  // code fits, extension body does not
  const VideoCase cases[] = {
      {"plain", VideoSpec{}, 1},
      {"both matrices skipped", both, 1},
      {"intra matrix skipped", intra, 1},
      {"non-intra matrix skipped", nonIntra, 1},
      {"size and rate extensions", large, 1},
      {"behind an adaptation field and stuffing", adaptation, 1},
      {"no sequence extension", noExtension, -6},
      {"another extension", otherExtension, -6},
      {"no sequence header before byte 185", headerTooLate, -4},
      {"sequence header from byte 184", lastStart, -4},
      {"matrices run past the packet", matricesPast, -4},
      {"extension runs past the packet", extensionPast, -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packet = VideoPacket(c.spec);
    auto filter = NewFilter();
    VideoEsInfo info;
    // The whole record is compared bytewise below, so it is cleared with memset, padding included,
    // and copied with memcpy.
    std::memset(&info, 0, sizeof info);
    info.wPid = kVideoPid;
    VideoEsInfo before;
    std::memcpy(&before, &info, sizeof before);
    ASSERT_EQ(filter->ParseVideoEsHeader(packet.data(), &info), c.expected);
    if (c.expected != 1) {
      // A failed read must leave the record as it was, even when the sequence header was complete
      // and only the extension was bad. Results may therefore be stored only after the last check.
      EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
      continue;
    }
    EXPECT_EQ(info.wHorizontalSize, c.spec.width);
    EXPECT_EQ(info.wVerticalSize, c.spec.height);
    EXPECT_EQ(info.nAspectRatio, c.spec.aspect);
    EXPECT_DOUBLE_EQ(info.dFrameRate, 25.0);
    EXPECT_EQ(info.dwBitRate, c.spec.bitRate400 * 400u);
    EXPECT_EQ(info.nProfile, c.spec.profileLevel >> 4);
    EXPECT_EQ(info.nLevel, c.spec.profileLevel & 0x0F);
    EXPECT_EQ(info.nChromaFormat, c.spec.chroma);
    EXPECT_EQ(info.bValid, 1);
    EXPECT_EQ(info.bScrambled, 0);
    // This field comes from the PES header, whereas bScrambled reflects the scrambling bits of the
    // transport header.
    EXPECT_EQ(info.nPesScramblingControl, 0);
    EXPECT_EQ(info.nPesPriority, 1);
    EXPECT_EQ(info.nDataAlignment, 1);
    EXPECT_EQ(info.nCopyright, 0);
    EXPECT_EQ(info.nOriginal, 1);
    EXPECT_EQ(info.pesStart[3], 0xE0);
  }
}

TEST(EsHeaders, FrameRateTable) {
  // Indexed by the 4-bit frame rate code. Codes 0 and 9 to 15 give -1 as the rate, yet the call
  // still returns 1, so callers have to look at dFrameRate itself.
  const double expected[16] = {-1, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60, -1, -1, -1, -1, -1, -1, -1};
  for (uint8_t code = 0; code < 16; ++code) {
    SCOPED_TRACE(static_cast<int>(code));
    VideoSpec spec;
    spec.frameRateCode = code;
    const Bytes packet = VideoPacket(spec);
    auto filter = NewFilter();
    VideoEsInfo info{};
    info.wPid = kVideoPid;
    ASSERT_EQ(filter->ParseVideoEsHeader(packet.data(), &info), 1);
    EXPECT_DOUBLE_EQ(info.dFrameRate, expected[code]);
  }
}

// The top of the 30-bit rate field is more than 32 bits of bit/s.
TEST(EsHeaders, LargestBitRateHeld) {
  VideoSpec spec;
  spec.bitRate400 = 0x3FFFFFFF;
  const Bytes packet = VideoPacket(spec);
  auto filter = NewFilter();
  VideoEsInfo info{};
  info.wPid = kVideoPid;
  ASSERT_EQ(filter->ParseVideoEsHeader(packet.data(), &info), 1);
  // 0x3FFFFFFF * 400 is 429496729200, so the result must be held at the 32-bit maximum instead of
  // wrapping. The product has to be formed in a wider type.
  EXPECT_EQ(info.dwBitRate, 0xFFFFFFFFu);
}

// Takes the three bytes that follow the 0xFF sync byte of an audio frame header at offset 18. It
// uses the same PID and the same header lengths as VideoPacket, so one change to a packet can be
// applied to either kind.
Bytes AudioPacket(uint8_t b1, uint8_t b2, uint8_t b3) {
  Bytes p = {0x47, 0x40 | (kVideoPid >> 8), kVideoPid & 0xFF, 0x10, 0x00, 0x00, 0x01, 0xC0, 0x01, 0x00,
             0x84, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01, 0xFF, b1, b2, b3};
  p.resize(188, 0xAA);
  return p;
}

TEST(EsHeaders, AudioHeaderTable) {
  struct Case {
    const char* name;
    uint8_t b1, b2, b3;
    int expected;
    uint8_t layer;
    uint16_t kbits;
    uint8_t sampling, mode;
  };
  // In 0xFD 0xA4 0x04, layer bits 10 mean layer 2, rate index 10 means 192 kbit/s, sampling bits
  // 01 mean 48 kHz and mode 00 means stereo. Rate indexes 0 and 15 are accepted with a rate of 0,
  // while a reserved layer or missing sync gives -5.
  const Case cases[] = {
      {"layer 2, 192 kbit/s, 48 kHz, stereo", 0xFD, 0xA4, 0x04, 1, 2, 192, 1, 0},
      {"layer 1, 448 kbit/s, 32 kHz, mono", 0xFF, 0xE8, 0xC0, 1, 1, 448, 2, 3},
      {"layer 3, 320 kbit/s, 44.1 kHz, dual", 0xFB, 0xE0, 0x80, 1, 3, 320, 0, 2},
      {"layer 3, 32 kbit/s", 0xFB, 0x10, 0x40, 1, 3, 32, 0, 1},
      {"free format", 0xFD, 0x04, 0x00, 1, 2, 0, 1, 0},
      {"forbidden rate index", 0xFD, 0xF4, 0x00, 1, 2, 0, 1, 0},
      {"MPEG-2 low sampling rate id", 0xF5, 0x84, 0x00, 1, 2, 128, 1, 0},
      {"reserved layer", 0xF9, 0xA4, 0x00, -5, 0, 0, 0, 0},
      {"no sync", 0xE0, 0xA4, 0x00, -5, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packet = AudioPacket(c.b1, c.b2, c.b3);
    auto filter = NewFilter();
    AudioEsInfo info{};
    info.wPid = kVideoPid;
    ASSERT_EQ(filter->ParseAudioEsHeader(packet.data(), &info), c.expected);
    if (c.expected != 1) {
      EXPECT_EQ(info.bValid, 0);
      continue;
    }
    EXPECT_EQ(info.nLayer, c.layer);
    EXPECT_EQ(info.wBitRate, c.kbits);
    EXPECT_EQ(info.nSamplingFrequency, c.sampling);
    EXPECT_EQ(info.nMode, c.mode);
    // The packet length bytes 0x01 0x00 are read with the high byte first.
    EXPECT_EQ(info.wPesPacketLength, 0x0100);
    EXPECT_EQ(info.nDataAlignment, 1);
    EXPECT_EQ(info.bValid, 1);
  }
}

// Checks both readers make before any header is read, in their order.
TEST(EsHeaders, PacketResultCodes) {
  struct Case {
    const char* name;
    void (*spoil)(Bytes&);
    int expected;
  };
  // Cases with two faults fix the order of the checks. Clearing byte 1 removes the unit start and
  // changes the PID but gives -1, so unit start comes first; a wrong PID on a scrambled packet
  // gives -3, so the PID is checked before scrambling. In the last case the payload starts at 175,
  // and 9 fixed bytes plus a header length of 64 would end at 248.
  const Case cases[] = {
      {"no sync byte", [](Bytes& p) { p[0] = 0x46; }, -1},
      {"no unit start", [](Bytes& p) { p[1] &= ~0x40; }, -1},
      {"no unit start, other PID", [](Bytes& p) { p[1] = 0x00; }, -1},
      {"other PID", [](Bytes& p) { p[2] ^= 1; }, -3},
      {"other PID, scrambled", [](Bytes& p) { p[2] ^= 1; p[3] |= 0x80; }, -3},
      {"adaptation field only", [](Bytes& p) { p[3] = 0x20; }, -4},
      {"adaptation field fills the packet", [](Bytes& p) { p[3] = 0x30; p[4] = 183; }, -4},
      {"PES header length past the packet", [](Bytes& p) { p[3] = 0x30; p[4] = 170; p[5 + 170 + 8] = 0x40; }, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto filter = NewFilter();
    Bytes video = VideoPacket(VideoSpec{});
    // The same change goes to a video and an audio packet, and both readers must answer with the
    // same code.
    c.spoil(video);
    VideoEsInfo vinfo{};
    vinfo.wPid = kVideoPid;
    EXPECT_EQ(filter->ParseVideoEsHeader(video.data(), &vinfo), c.expected);
    EXPECT_EQ(vinfo.bValid, 0);
    EXPECT_EQ(vinfo.bScrambled, 0);
    Bytes audio = AudioPacket(0xFD, 0xA4, 0x04);
    c.spoil(audio);
    AudioEsInfo ainfo{};
    ainfo.wPid = kVideoPid;
    EXPECT_EQ(filter->ParseAudioEsHeader(audio.data(), &ainfo), c.expected);
    EXPECT_EQ(ainfo.bValid, 0);
  }
}

// A scrambled packet sets only the scrambled flag, whatever its payload.
TEST(EsHeaders, ScrambledPacketSetsOnlyTheFlag) {
  // Any non-zero value of the two scrambling bits counts as scrambled, so all three are tried.
  for (uint8_t scrambling : {0x40, 0x80, 0xC0}) {
    SCOPED_TRACE(static_cast<int>(scrambling));
    auto filter = NewFilter();
    Bytes video = VideoPacket(VideoSpec{});
    video[3] |= scrambling;
    VideoEsInfo vinfo;
    // With 0x5A in every byte, a field that the reader clears shows up as well as one it fills in.
    // bValid must keep its old value too.
    std::memset(&vinfo, 0x5A, sizeof vinfo);
    vinfo.wPid = kVideoPid;
    VideoEsInfo expected;
    std::memcpy(&expected, &vinfo, sizeof expected);
    expected.bScrambled = 1;
    // The result is 1 although nothing was decoded, so callers have to test bScrambled before they
    // use the other fields.
    ASSERT_EQ(filter->ParseVideoEsHeader(video.data(), &vinfo), 1);
    EXPECT_EQ(std::memcmp(&vinfo, &expected, sizeof vinfo), 0);

    // The payload is all zeros, with neither a PES start code nor an audio sync. The result of 1
    // shows that scrambling is decided before the payload is examined.
    Bytes audio(188, 0x00);
    audio[0] = 0x47;
    audio[1] = 0x40 | (kVideoPid >> 8);
    audio[2] = kVideoPid & 0xFF;
    audio[3] = static_cast<uint8_t>(0x10 | scrambling);
    AudioEsInfo ainfo;
    std::memset(&ainfo, 0x5A, sizeof ainfo);
    ainfo.wPid = kVideoPid;
    AudioEsInfo aexpected;
    std::memcpy(&aexpected, &ainfo, sizeof aexpected);
    aexpected.bScrambled = 1;
    ASSERT_EQ(filter->ParseAudioEsHeader(audio.data(), &ainfo), 1);
    EXPECT_EQ(std::memcmp(&ainfo, &aexpected, sizeof ainfo), 0);
  }
}

}  // namespace
