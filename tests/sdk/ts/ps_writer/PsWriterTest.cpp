/*
 * Compares the headers and padding of an MPEG program stream with expected bytes, then has an
 * outside demuxer read a complete stream. Pack header, system header and padding go into a
 * BufferedFile, while WritePesHeader fills memory of the caller, who writes it out with the
 * payload. WritePackStart chains the three file writers into one block of 2048 bytes and stops at
 * the first that fails. The last test needs ffmpeg and ffprobe to be installed.
 */
#include "sdk/ts/PsWriter.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/ts/BufferedFile.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/ts/ps_writer/ScratchDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

class PsWriter : public pswritertest::ScratchDir {
 protected:
  // The bytes one writer call leaves in a fresh file.
  template <typename Write>
  Bytes Written(Write write, bool* pResult = nullptr) {
    const std::string path = Path("out.bin");
    // Each call uses the same path. Opening without keep empties the file, so a writer that
    // refuses its arguments leaves no bytes instead of those of the call before.
    BufferedFile* file = BufferedFileOpen(path.c_str(), "wb", 1 << 16, false, false, nullptr);
    // ASSERT_NE cannot be used here, because it returns without a value and this function returns
    // bytes; hence the check and the explicit return.
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return {};
    const bool result = write(file);
    if (pResult != nullptr) *pResult = result;
    // The file is closed before it is read back, since small outputs still sit in the 64 KiB
    // buffer until then.
    BufferedFileClose(file);
    return ReadAll(path);
  }
};

struct PackHeaderCase {
  uint64_t clockReference;
  Bytes bytes;
};

// The 27 MHz clock is split into a 33-bit base, clock / 300, and an extension, clock % 300.
// 27000000 * 3600 + 299 gives base 324000000 and extension 299; the third case has the largest
// base, 2^33 - 1. The last four bytes do not depend on the clock.
TEST_F(PsWriter, PackHeaderCarriesBaseAndExtensionOfTheClockReference) {
  // Vectors from an independent bit packer; the first is the one of ISO/IEC
  // 13818-1 for a zero clock.
  const PackHeaderCase cases[] = {
      {0, {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x17, 0x73, 0xF7, 0xF8}},
      {27000000ull * 3600 + 299, {0x00, 0x00, 0x01, 0xBA, 0x45, 0x34, 0xFE, 0xC8, 0x06, 0x57, 0x17, 0x73, 0xF7, 0xF8}},
      {(1ull << 33) * 300 - 1, {0x00, 0x00, 0x01, 0xBA, 0x7F, 0xFF, 0xFF, 0xFF, 0xFE, 0x57, 0x17, 0x73, 0xF7, 0xF8}},
      {123456789ull * 300 + 150, {0x00, 0x00, 0x01, 0xBA, 0x44, 0x75, 0xBE, 0x68, 0xAD, 0x2D, 0x17, 0x73, 0xF7, 0xF8}},
  };
  for (const PackHeaderCase& c : cases) {
    bool ok = false;
    EXPECT_EQ(Written([&](BufferedFile* f) { return WritePackHeader(f, c.clockReference); }, &ok), c.bytes)
        << c.clockReference;
    EXPECT_TRUE(ok);
  }
}

TEST_F(PsWriter, SystemHeaderListsTheStreamsWhoseIdIsSet) {
  // Twelve common bytes are followed by three for each stream. The length in byte 5 counts what
  // follows it: 12 with two streams, 9 with one and 6 with none. In F0 00 the bits 11 come first,
  // then the scale bit 1 and the size 4096 in 13 bits.
  const Bytes both = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x8B, 0xB9, 0xFB, 0x04, 0xE1, 0x7F,
                      0xE0, 0xF0, 0x00, 0xC0, 0xC0, 0x3A};
  Bytes videoOnly(both.begin(), both.begin() + 15);
  videoOnly[5] = 0x09;
  Bytes audioOnly(both.begin(), both.begin() + 12);
  audioOnly[5] = 0x09;
  audioOnly.insert(audioOnly.end(), both.begin() + 15, both.end());
  Bytes none(both.begin(), both.begin() + 12);
  none[5] = 0x06;

  struct Case {
    int id1, scale1, size1, id2, scale2, size2;
    Bytes bytes;
  };
  const Case cases[] = {{0xE0, 1, 4096, 0xC0, 0, 58, both},
                        {0xE0, 1, 4096, 0, 0, 58, videoOnly},
                        {0, 1, 4096, 0xC0, 0, 58, audioOnly},
                        {0, 0, 0, 0, 0, 0, none}};
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(Written(
                  [&](BufferedFile* f) {
                    return WriteSystemHeader(f, c.id1, c.scale1, c.size1, c.id2, c.scale2, c.size2);
                  },
                  &ok),
              c.bytes);
    EXPECT_TRUE(ok);
  }
}

TEST_F(PsWriter, SystemHeaderRefusesFieldsThatDoNotFit) {
  // Each row breaks one field: an id above one byte, a scale above one bit, a size of 8192 that
  // needs a 14th bit, a negative size and a negative id.
  const int bad[][6] = {{0x1E0, 1, 4096, 0, 0, 0}, {0xE0, 2, 4096, 0, 0, 0}, {0xE0, 1, 8192, 0, 0, 0},
                        {0xE0, 1, 4096, 0xC0, 0, -1}, {-1, 1, 4096, 0, 0, 0}};
  for (const auto& a : bad) {
    bool ok = true;
    // The file must stay empty, so the arguments have to be checked before the first byte goes
    // out.
    EXPECT_TRUE(Written([&](BufferedFile* f) { return WriteSystemHeader(f, a[0], a[1], a[2], a[3], a[4], a[5]); },
                        &ok)
                    .empty());
    EXPECT_FALSE(ok);
  }
}

struct PesCase {
  int streamId;
  int packetLength;
  uint64_t pts;
  uint64_t dts;
  Bytes bytes;
};

// The header takes 9 bytes, plus 5 for each timestamp, hence 9, 14 or 19. A timestamp is cut into
// 3, 15 and 15 bits, each group closed by a marker bit. For 0x1ABCDEF01 the top bits are 110, so
// its first byte is 0010 110 1 = 0x2D, or 0x3D when a DTS follows.
TEST(PsWriterPes, HeaderHasTheTimestampsThatArePresent) {
  const PesCase cases[] = {
      {0xE0, 0, kPsNoTimestamp, kPsNoTimestamp, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x88, 0x00, 0x00}},
      // A DTS without a PTS is not written.
      {0xE0, 0, kPsNoTimestamp, 1234, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x88, 0x00, 0x00}},
      {0xE0,
       0x1234,
       0x1ABCDEF01,
       kPsNoTimestamp,
       {0x00, 0x00, 0x01, 0xE0, 0x12, 0x34, 0x88, 0x80, 0x05, 0x2D, 0xAF, 0x37, 0xDE, 0x03}},
      {0xC0, 2042, 0x1ABCDEF01, 0x0FEDCBA98, {0x00, 0x00, 0x01, 0xC0, 0x07, 0xFA, 0x88, 0xC0, 0x0A, 0x3D,
                                              0xAF, 0x37, 0xDE, 0x03, 0x17, 0xFB, 0x73, 0x75, 0x31}},
  };
  for (const PesCase& c : cases) {
    // The longest header has 19 bytes, so at least five guard bytes remain behind it.
    uint8_t buffer[24];
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    const int n = WritePesHeader(buffer, c.streamId, c.packetLength, c.pts, c.dts);
    ASSERT_EQ(n, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(Bytes(buffer, buffer + n), c.bytes);
    for (int i = n; i < 24; ++i) EXPECT_EQ(buffer[i], 0xAA) << "byte " << i << " is not the header's";
  }
}

TEST(PsWriterPes, RefusesWhatDoesNotFitItsFields) {
  uint8_t buffer[24] = {};
  EXPECT_EQ(WritePesHeader(nullptr, 0xE0, 0, kPsNoTimestamp, kPsNoTimestamp), 0);
  EXPECT_EQ(WritePesHeader(buffer, 0xE0, 0x10000, kPsNoTimestamp, kPsNoTimestamp), 0);
  EXPECT_EQ(WritePesHeader(buffer, 0xE0, -1, kPsNoTimestamp, kPsNoTimestamp), 0);
  EXPECT_EQ(WritePesHeader(buffer, 0x100, 0, kPsNoTimestamp, kPsNoTimestamp), 0);
  // 0xFFFF is the largest length the 16-bit field can hold and is still accepted.
  EXPECT_EQ(WritePesHeader(buffer, 0xE0, 0xFFFF, kPsNoTimestamp, kPsNoTimestamp), 9);
}

TEST(PsWriterPes, ConcurrentWritersKeepTheirOwnBitState) {
  // Odd numbers get no DTS and give 14 bytes, even ones give 19, so threads at different numbers
  // also differ in header length.
  auto header = [](int i, uint8_t* out) {
    return WritePesHeader(out, 0xE0 + (i & 15), i & 0xFFFF, 0x100000000ull + 3003ull * static_cast<uint64_t>(i),
                          (i & 1) != 0 ? kPsNoTimestamp : 0x0FFFFFFFFull - static_cast<uint64_t>(i));
  };
  constexpr int kHeaders = 4000;
  std::vector<Bytes> expected(kHeaders);
  // The reference headers are made before any thread starts; afterwards the threads only read
  // them.
  for (int i = 0; i < kHeaders; ++i) {
    uint8_t buffer[19];
    expected[i].assign(buffer, buffer + header(i, buffer));
  }
  // Each thread counts in its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < kHeaders; ++i) {
          uint8_t buffer[19];
          const int n = header(i, buffer);
          if (Bytes(buffer, buffer + n) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_F(PsWriter, PaddingPacketCountsTheBytesAfterItsLengthField) {
  bool ok = false;
  // The argument is the size of the whole packet. Its first six bytes are start code and length
  // field, so the field holds 2016 - 6 = 2010 = 0x07DA.
  const Bytes bytes = Written([](BufferedFile* f) { return WritePadding(f, 2016); }, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(bytes.size(), 2016u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x07, 0xDA}));  // 2010
  EXPECT_EQ(Bytes(bytes.begin() + 6, bytes.end()), Bytes(2010, 0xFF));

  EXPECT_EQ(Written([](BufferedFile* f) { return WritePadding(f, 6); }, &ok), (Bytes{0, 0, 1, 0xBE, 0, 0}));
  EXPECT_TRUE(ok);
  // Five bytes cannot hold the header, and 65542 - 6 = 65536 is one more than the 16-bit length
  // can express.
  for (int n : {5, 0, -6, 65542}) {
    EXPECT_TRUE(Written([n](BufferedFile* f) { return WritePadding(f, n); }, &ok).empty()) << n;
    EXPECT_FALSE(ok) << n;
  }
}

TEST_F(PsWriter, PackStartFillsTheFirstPackOf2048Bytes) {
  struct Case {
    int audioPid;
    size_t systemHeaderBytes;
  };
  // An audio PID of -1 drops the audio entry although the id 0xC0 is still passed. With audio the
  // headers take 14 + 18 = 32 bytes and leave 2010 of filler; without it they take 29 and leave
  // 2013.
  for (const Case c : {Case{0x101, 18}, Case{-1, 15}}) {
    bool ok = false;
    const Bytes bytes =
        Written([&](BufferedFile* f) { return WritePackStart(f, 0xE0, 0xC0, 0x100, c.audioPid, 27000000); }, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(bytes.size(), 2048u);
    // The parts are compared with the output of the single writers, whose bytes have tests of
    // their own.
    const Bytes pack = Written([](BufferedFile* f) { return WritePackHeader(f, 27000000); });
    const Bytes system = Written([&](BufferedFile* f) {
      return WriteSystemHeader(f, 0xE0, 1, 4096, c.audioPid == -1 ? 0 : 0xC0, 0, 58);
    });
    ASSERT_EQ(system.size(), c.systemHeaderBytes);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 14), pack);
    EXPECT_EQ(Bytes(bytes.begin() + 14, bytes.begin() + 14 + static_cast<long>(system.size())), system);
    const size_t padAt = 14 + system.size();
    const size_t padLength = 2048 - padAt - 6;
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(padAt), bytes.begin() + static_cast<long>(padAt) + 6),
              (Bytes{0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>(padLength >> 8), static_cast<uint8_t>(padLength)}));
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(padAt) + 6, bytes.end()), Bytes(padLength, 0xFF));
  }
}

// The hook is a plain function that gets only a text and a number, so the texts are collected in a
// global, which has to be cleared before each use.
std::vector<std::string> g_traces;
void KeepTrace(const char* text, int) { g_traces.push_back(text); }

// The pack header has 14 bytes and overflows a buffer of 8. With 16 it fits, and the 18 bytes of
// the system header do not. With 40 both fit, 32 bytes in all, and the padding of 2016 bytes
// forces the first flush.
TEST(PsWriterFailures, EveryStepOfThePackStartReportsAFailedWrite) {
  // On a device that takes no byte the first flush fails; the buffer size
  // decides which step needs it: the pack header, the system header or the
  // padding. The trace hook receives the step's text.
  const std::pair<uint32_t, const char*> steps[] = {{8u, "Couldn't write system pack header!\n"},
                                                    {16u, "Couldn't write system header!\n"},
                                                    {40u, "Couldn't write pad buffer!\n"}};
  SetPsWriterTraceHook(KeepTrace);
  for (const auto& [bufferBytes, text] : steps) {
    g_traces.clear();
    BufferedFile* file = BufferedFileOpen("/dev/full", "wb", bufferBytes, false, false, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(WritePackStart(file, 0xE0, 0xC0, 0x100, 0x101, 0)) << bufferBytes;
    // Exactly one text is expected, so the steps after the failed one must not run.
    EXPECT_EQ(g_traces, std::vector<std::string>{text});
    BufferedFileClose(file);
  }
  // The hook outlives this test unless it is removed. Without a hook a trace is dropped silently.
  SetPsWriterTraceHook(nullptr);
  g_traces.clear();
  PsWriterTrace("dropped\n", 0);
  EXPECT_TRUE(g_traces.empty());
  BufferedFile* file = BufferedFileOpen("/dev/full", "wb", 8, false, false, nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(WritePackHeader(file, 0));
  EXPECT_FALSE(WritePadding(file, 100));
  BufferedFileClose(file);
  EXPECT_FALSE(WritePackHeader(nullptr, 0));
  EXPECT_FALSE(WritePackStart(nullptr, 0xE0, 0xC0, 0x100, 0x101, 0));
}

// The start of each access unit of an MPEG video elementary stream: a
// sequence, GOP or picture start code that follows slice data (or begins the
// stream).
std::vector<size_t> VideoUnitStarts(const Bytes& es) {
  std::vector<size_t> starts;
  // Starts as true so that the first header counts although no slice comes before it.
  bool afterSlices = true;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    const bool header = code == 0xB3 || code == 0xB8 || code == 0x00;
    // Sequence, GOP and picture headers in a row belong to one unit, and only the first of them is
    // recorded. For the codes B3 B8 00 01 00 01 the starts are those of B3 and of the second 00.
    if (header && afterSlices) starts.push_back(i);
    if (code >= 0x01 && code <= 0xAF) afterSlices = true;
    else if (header) afterSlices = false;
    // Together with the loop's own step this moves past the four bytes of the start code, so the
    // code byte is not taken as the zero of another one.
    i += 3;
  }
  return starts;
}

// Returns one map for each packet. A line such as codec_type=video|pts=7200|dts=3600 is cut at the
// bars and then at the equals sign, so the order of the fields does not matter.
std::vector<std::map<std::string, std::string>> ProbePackets(const std::string& path) {
  std::vector<std::map<std::string, std::string>> packets;
  std::istringstream lines(qmtest::CommandOutput("ffprobe -v error -show_entries packet=codec_type,pts,dts "
                                                 "-of compact=p=0 '" + path + "'"));
  for (std::string line; std::getline(lines, line);) {
    std::map<std::string, std::string> fields;
    std::istringstream items(line);
    for (std::string item; std::getline(items, item, '|');) {
      const size_t eq = item.find('=');
      if (eq != std::string::npos) fields[item.substr(0, eq)] = item.substr(eq + 1);
    }
    packets.push_back(fields);
  }
  return packets;
}

TEST_F(PsWriter, ReferenceDemuxerReadsTheTimestampsOfAProgramStream) {
  const std::string video = Path("in.m2v");
  const std::string audio = Path("in.mp2");
  // Six frames without B-frames, with a new group after three, so frames are stored in display
  // order and each access unit is one frame.
  qmtest::CommandOutput("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 6 -c:v mpeg2video "
                        "-g 3 -bf 0 -f mpeg2video '" + video + "' 2>&1");
  qmtest::CommandOutput("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.2 -c:a mp2 "
                        "-b:a 128k -f mp2 '" + audio + "' 2>&1");
  const Bytes es = ReadAll(video);
  const Bytes mp2 = ReadAll(audio);
  ASSERT_FALSE(es.empty()) << "ffmpeg did not write the video";
  ASSERT_GE(mp2.size(), 3u * 384) << "ffmpeg did not write the audio";
  std::vector<size_t> starts = VideoUnitStarts(es);
  ASSERT_EQ(starts.size(), 6u);
  // The end of the stream closes the list, so the last unit's length is also the difference of two
  // neighbours.
  starts.push_back(es.size());

  // Above 2^32, so that the top bit of the 33 has to arrive.
  const uint64_t kBase = 0x100000000ull + 90000;
  const std::string path = Path("out.mpg");
  BufferedFile* file = BufferedFileOpen(path.c_str(), "wb", 4096, false, false, nullptr);
  ASSERT_NE(file, nullptr);
  // Clock values are 90 kHz ticks times 300. The first pack lies 9000 ticks, a tenth of a second,
  // before the first DTS.
  ASSERT_TRUE(WritePackStart(file, 0xE0, 0xC0, 0x100, 0x101, (kBase - 9000) * 300));
  std::vector<uint64_t> videoPts, videoDts, audioPts;
  for (size_t v = 0; v + 1 < starts.size(); ++v) {
    const uint64_t dts = kBase + 3600 * v;
    // One frame at 25 per second lasts 90000 / 25 = 3600 ticks. Because PTS and DTS differ by that
    // much, swapped fields would be noticed.
    const uint64_t pts = dts + 3600;
    const size_t payload = starts[v + 1] - starts[v];
    uint8_t header[19];
    // The length counts the bytes behind its own field: 19 - 6 = 13 of the header, plus the
    // payload. A payload too large for 16 bits would return 0 and stop the test at the next check.
    const int n = WritePesHeader(header, 0xE0, static_cast<int>(payload + 13), pts, dts);
    ASSERT_EQ(n, 19);
    ASSERT_TRUE(WritePackHeader(file, (dts - 3600) * 300));
    ASSERT_EQ(BufferedFileWrite(header, n, 1, file), 1u);
    ASSERT_EQ(BufferedFileWrite(es.data() + starts[v], static_cast<long>(payload), 1, file), 1u);
    videoPts.push_back(pts);
    videoDts.push_back(dts);
  }
  for (size_t a = 0; a < 3; ++a) {
    // An audio frame of 1152 samples at 48 kHz lasts 24 ms, or 2160 ticks, and at 128 kbit/s it
    // takes 384 bytes.
    const uint64_t pts = kBase + 2160 * a;
    uint8_t header[19];
    // With only a PTS the header has 14 bytes, of which 8 follow the length field.
    const int n = WritePesHeader(header, 0xC0, 384 + 8, pts, kPsNoTimestamp);
    ASSERT_EQ(n, 14);
    // The last video pack has the clock base + 14400. Starting at 18000 keeps the clock rising
    // through the file.
    ASSERT_TRUE(WritePackHeader(file, (kBase + 18000 + 2160 * a) * 300));
    ASSERT_EQ(BufferedFileWrite(header, n, 1, file), 1u);
    ASSERT_EQ(BufferedFileWrite(mp2.data() + 384 * a, 384, 1, file), 1u);
    audioPts.push_back(pts);
  }
  // The program end code closes the stream.
  const uint8_t end[] = {0x00, 0x00, 0x01, 0xB9};
  ASSERT_EQ(BufferedFileWrite(end, 4, 1, file), 1u);
  BufferedFileClose(file);

  // Values are collected separately for each stream, so the comparison does not depend on how the
  // demuxer interleaves video and audio.
  std::vector<uint64_t> gotVideoPts, gotVideoDts, gotAudioPts;
  for (const auto& p : ProbePackets(path)) {
    if (p.at("codec_type") == "video") {
      gotVideoPts.push_back(std::stoull(p.at("pts")));
      gotVideoDts.push_back(std::stoull(p.at("dts")));
    } else if (p.at("codec_type") == "audio") {
      gotAudioPts.push_back(std::stoull(p.at("pts")));
    }
  }
  EXPECT_EQ(gotVideoPts, videoPts);
  EXPECT_EQ(gotVideoDts, videoDts);
  EXPECT_EQ(gotAudioPts, audioPts);
  // And the decoders find nothing to complain about.
  EXPECT_EQ(qmtest::CommandOutput("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
}

}  // namespace
