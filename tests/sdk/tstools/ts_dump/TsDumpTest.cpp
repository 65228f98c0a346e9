// The transport-stream dump: the text of a hand-made stream (PAT, a PMT over
// two packets, adaptation fields, AC-3 PES headers, damaged packets) against a
// golden file, over two walks in one process; the PTS of ffmpeg's AC-3 stream
// against ffprobe; the progress callback, long texts and the pieces the dump
// is made of.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/tstools/ToolReports.h"
#include "sdk/tstools/TransportStreamDump.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/tstools/common/ConverterStreams.h"

namespace {

using Bytes = std::vector<uint8_t>;
using convtest::TempDir;

// ---- the text of the hook, from a child process ----

int g_textPipe = -1;

void SendText(const char* text, int length) {
  for (int done = 0; done < length;) {
    const ssize_t n = write(g_textPipe, text + done, static_cast<size_t>(length - done));
    if (n <= 0) return;
    done += static_cast<int>(n);
  }
}

// Runs the body in a child process of its own (the dump's counters start at 0
// there) and gives the text the hook received.
std::string TextOfChild(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    g_textPipe = fds[1];
    SetDebugPrintfHook(SendText);
    body();
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return text;
}

// The text with the tick count of the time line replaced.
std::string WithoutTicks(std::string text) {
  const std::string key = "time_fileinfo_taken=";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    size_t end = at + key.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.replace(at + key.size(), end - at - key.size(), "<ticks>");
  }
  return text;
}

// ---- a hand-made stream ----

class StreamBuilder {
 public:
  // A packet: header, an adaptation field when given (its length byte first),
  // then the payload, padded with 0xFF.
  void Packet(int pid, bool unitStart, const Bytes& adaptation, const Bytes& payload, uint8_t sync = 0x47,
              int control = -1) {
    Bytes p(188, 0xFF);
    p[0] = sync;
    p[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    if (control < 0) control = (adaptation.empty() ? 0 : 2) | (payload.empty() ? 0 : 1);
    p[3] = static_cast<uint8_t>((control << 4) | (counters_[pid & 0x1FFF]++ & 0x0F));
    std::copy(adaptation.begin(), adaptation.end(), p.begin() + 4);
    std::copy(payload.begin(), payload.end(), p.begin() + 4 + static_cast<long>(adaptation.size()));
    bytes_.insert(bytes_.end(), p.begin(), p.end());
  }
  // A section behind a pointer field of 0, over as many packets as it needs.
  void Section(int pid, const Bytes& section) {
    Bytes first = {0x00};
    size_t at = std::min<size_t>(183, section.size());
    first.insert(first.end(), section.begin(), section.begin() + static_cast<long>(at));
    Packet(pid, true, {}, first);
    while (at < section.size()) {
      const size_t n = std::min<size_t>(184, section.size() - at);
      Packet(pid, false, {},
             Bytes(section.begin() + static_cast<long>(at), section.begin() + static_cast<long>(at + n)));
      at += n;
    }
  }
  // A PES that fills whole packets (no adaptation field).
  void Pes(int pid, const Bytes& pes) {
    for (size_t at = 0; at < pes.size(); at += 184)
      Packet(
          pid, at == 0, {},
          Bytes(pes.begin() + static_cast<long>(at), pes.begin() + static_cast<long>(std::min(pes.size(), at + 184))));
  }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  uint8_t counters_[8192] = {};
};

// A section: table id, the syntax indicator and length, the given body, a CRC of zeros.
Bytes Section(int tableId, const Bytes& body) {
  const size_t length = body.size() + 5 + 4;
  Bytes s = {static_cast<uint8_t>(tableId),
             static_cast<uint8_t>(0xB0 | (length >> 8)),
             static_cast<uint8_t>(length),
             0x00,
             0x01,
             0xC1,
             0x00,
             0x00};
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), {0, 0, 0, 0});
  return s;
}

Bytes Pid16(int high, int pid) { return {static_cast<uint8_t>(high | (pid >> 8)), static_cast<uint8_t>(pid)}; }

// An adaptation field with a PCR (and an OPCR) of the given base and extension.
Bytes ClockField(uint64_t base, int extension, bool opcr, uint8_t extraFlags = 0) {
  Bytes f = {static_cast<uint8_t>(opcr ? 13 : 7), static_cast<uint8_t>(0x10 | (opcr ? 0x08 : 0) | extraFlags)};
  for (int k = 0; k < (opcr ? 2 : 1); ++k) {
    const uint64_t b = k == 0 ? base : base / 2;
    f.push_back(static_cast<uint8_t>(b >> 25));
    f.push_back(static_cast<uint8_t>(b >> 17));
    f.push_back(static_cast<uint8_t>(b >> 9));
    f.push_back(static_cast<uint8_t>(b >> 1));
    f.push_back(static_cast<uint8_t>(((b & 1) << 7) | 0x7E | ((extension >> 8) & 1)));
    f.push_back(static_cast<uint8_t>(extension));
  }
  return f;
}

Bytes TimeStamp(int prefix, uint64_t v) {
  return {static_cast<uint8_t>((prefix << 4) | ((v >> 29) & 0x0E) | 1), static_cast<uint8_t>(v >> 22),
          static_cast<uint8_t>(((v >> 14) & 0xFE) | 1), static_cast<uint8_t>(v >> 7),
          static_cast<uint8_t>(((v << 1) & 0xFE) | 1)};
}

// An AC-3 PES of 184 bytes: a PTS (and a DTS, an ESCR) and the sync word.
Bytes Ac3Pes(uint64_t pts, bool dts = false, bool escr = false) {
  Bytes pes = {0, 0, 1, 0xBD, 0, 178, 0x84, static_cast<uint8_t>((dts ? 0xC0 : 0x80) | (escr ? 0x20 : 0)), 0};
  const Bytes p = TimeStamp(dts ? 3 : 2, pts);
  pes.insert(pes.end(), p.begin(), p.end());
  if (dts) {
    const Bytes d = TimeStamp(1, pts - 3000);
    pes.insert(pes.end(), d.begin(), d.end());
  }
  if (escr) pes.insert(pes.end(), {0x04, 0x00, 0x04, 0x00, 0x04, 0x01});
  pes[8] = static_cast<uint8_t>(pes.size() - 9);
  pes.insert(pes.end(), {0x0B, 0x77});
  pes.resize(184, 0x5A);
  return pes;
}

constexpr int kVideo = 0x100, kAc3 = 0x101, kMp2 = 0x102, kPmt = 0x1000, kPmt2 = 0x1001, kNit = 0x0010;

Bytes HandMadeStream() {
  StreamBuilder b;
  b.bytes().assign(100, 0x00);  // the first packet starts at byte 100
  b.Section(0x0000, Section(0x00, {0x00, 0x00, 0xE0, 0x10, 0x00, 0x01, 0xF0, 0x00, 0x00, 0x02, 0xF0, 0x01}));
  // A PMT over two packets: program descriptors, then the video (one
  // descriptor), AC-3 (a whole and a short AC-3 descriptor) and MPEG audio.
  Bytes program = {0x05, 0x04, 'G', 'A', '9', '4'};
  for (int k = 0; k < 20; ++k) program.insert(program.end(), {0x0E, 0x06, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07});
  Bytes pmt = Pid16(0xE0, kVideo);
  pmt.insert(pmt.end(), {static_cast<uint8_t>(0xF0 | (program.size() >> 8)), static_cast<uint8_t>(program.size())});
  pmt.insert(pmt.end(), program.begin(), program.end());
  for (const Bytes& es : {Bytes{0x02, 0xE1, 0x00, 0xF0, 0x03, 0x52, 0x01, 0x01},
                          Bytes{0x81, 0xE1, 0x01, 0xF0, 0x08, 0x81, 0x03, 0x08, 0x3C, 0x0F, 0x81, 0x01, 0x04},
                          Bytes{0x03, 0xE1, 0x02, 0xF0, 0x00}})
    pmt.insert(pmt.end(), es.begin(), es.end());
  b.Section(kPmt, Section(0x02, pmt));
  // A PMT whose section_length claims more than any section holds: never parsed, its buffer overflows.
  Bytes endless = {0x02, 0xB3, 0xFF, 0x00, 0x02, 0xC1, 0x00, 0x00};
  endless.resize(1100, 0x11);
  b.Section(kPmt2, endless);
  b.Packet(kNit, true, {}, {0x00, 0x40, 0xF0, 0x0A});

  // Adaptation fields on the video PID: the highest PCR base, an OPCR, an empty field.
  const Bytes sequence = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1, 0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13};
  Bytes video = sequence;
  video.resize(3 * 184, 0x00);
  b.Packet(kVideo, true, ClockField(0x1FFFFFFFFull, 299, false, 0x40), Bytes(video.begin(), video.begin() + 176));
  b.Packet(kVideo, false, ClockField(0x123456789ull, 7, true), Bytes(170, 0x00));
  b.Packet(kVideo, false, {0x00}, Bytes(183, 0x00));
  b.Packet(kMp2, true, {0x01, 0x80}, Bytes(182, 0x00));  // a PID of no interest: its field still shown
  b.Packet(kVideo, false, {0x01, 0x00}, {}, 0x47, 2);    // adaptation field alone

  // AC-3 PES: PTS only, PTS and DTS, with ESCR, a padding PES; damaged packets in between.
  uint64_t pts = 0x1FFFFFFF0ull;
  b.Pes(kAc3, Ac3Pes(pts));
  b.Pes(kAc3, Ac3Pes(pts += 2880, true));
  b.Pes(kAc3, Ac3Pes(pts += 2880, false, true));
  Bytes padding = {0, 0, 1, 0xBE, 0, 178};
  padding.resize(184, 0xFF);
  b.Pes(kAc3, padding);
  b.Pes(kAc3, Ac3Pes(pts += 2880));
  b.Packet(kAc3, false, {}, Bytes(184, 0x33), 0x47, 0);  // adaptation_field_control 0: passed over
  Bytes broken = Ac3Pes(pts += 2880);
  b.Pes(kAc3, broken);
  b.bytes()[b.bytes().size() - 188 + 1] |= 0x80;  // transport_error_indicator: this PES is not looked at
  b.Pes(kAc3, Ac3Pes(pts += 2880));
  b.Packet(kAc3, false, {}, Bytes(184, 0x44), 0x72);  // other sync bytes count
  b.Pes(kAc3, Ac3Pes(pts += 2880));
  b.Packet(kAc3, false, {}, Bytes(184, 0x44), 0x29);
  for (int k = 0; k < 6; ++k) {
    b.Pes(kAc3, Ac3Pes(pts += 2880));
    b.Packet(kVideo, false, {0x00}, Bytes(183, 0x00));
  }
  // Past the first 20 packets, where the packet sync is searched.
  b.Packet(kAc3, false, {}, Bytes(184, 0x33), 0x00);  // no sync byte
  // An AC-3 PES larger than its buffer.
  Bytes huge = Ac3Pes(pts += 2880);
  huge.resize(131072 + 184, 0x22);
  b.Pes(kAc3, huge);
  b.Pes(kAc3, Ac3Pes(pts += 2880));
  b.Pes(kAc3, Ac3Pes(pts += 2880));
  return b.bytes();
}

std::string ReadText(const std::string& path) {
  const Bytes b = demuxtest::ReadFile(path);
  return std::string(b.begin(), b.end());
}

TEST(TsDumpGolden, HandMadeStreamOverTwoWalksInOneProcess) {
  TempDir dir;
  const std::string path = dir / "hand_made.ts";
  convtest::WriteFile(path, HandMadeStream());
  std::string text = TextOfChild([&] {
    DumpTransportStreamFile(path.c_str(), nullptr, 0);
    DebugPrintf("---- second walk ----\n");
    DumpTransportStreamFile(path.c_str(), nullptr, 0);
  });
  // The file name is the test's own.
  for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "<path>");
  text = WithoutTicks(text);
  const std::string golden = ReadText(QM_DUMP_GOLDEN);
  EXPECT_EQ(text, golden);
  // QM_WRITE_GOLDEN=1 writes a changed text as the new golden file, to be read over before it is committed.
  if (text != golden && getenv("QM_WRITE_GOLDEN") != nullptr) {
    convtest::WriteFile(QM_DUMP_GOLDEN, Bytes(text.begin(), text.end()));
  }
}

// A PAT and a PMT of one packet each, then AC-3 PES: the PMT as given.
std::string DumpWithPmt(const Bytes& pmtSection) {
  StreamBuilder b;
  b.Section(0x0000, Section(0x00, {0x00, 0x01, 0xF0, 0x00}));
  b.Section(kPmt, pmtSection);
  for (int k = 0; k < 3; ++k) b.Pes(kAc3, Ac3Pes(90000 * (k + 1)));
  TempDir dir;
  const std::string path = dir / "pmt.ts";
  convtest::WriteFile(path, b.bytes());
  return TextOfChild([&] { DumpTransportStreamFile(path.c_str(), nullptr, 0); });
}

TEST(TsDumpSections, LengthsOfTheInputNeverLeadPastTheSection) {
  // ES_info_length and a descriptor length far beyond the section's end: the
  // loop stops at the section's end, the stream is still taken.
  const Bytes beyond = Section(0x02, {0xE1, 0x00, 0xF0, 0x02, 0x0A, 0xF0, 0x81, 0xE1, 0x01, 0xFF, 0xFF, 0x81, 0xF0});
  const std::string taken = DumpWithPmt(beyond);
  EXPECT_NE(taken.find("\t\tPTS=000015F90, 1.0000\n"), std::string::npos) << taken;
  EXPECT_NE(taken.find("\t\tPTS=00002BF20, 2.0000\n"), std::string::npos);
  // A section_length beyond the bytes that arrive: the section is never
  // complete and never parsed, so no stream is taken from it.
  Bytes cut = Section(0x02, {0xE1, 0x00, 0xF0, 0x00, 0x81, 0xE1, 0x01, 0xF0, 0x00});
  cut[1] = 0xB1;
  cut[2] = 0x90;  // 400 bytes
  const std::string never = DumpWithPmt(cut);
  EXPECT_EQ(never.find("PES_packet"), std::string::npos) << never;
}

// ---- ffmpeg's stream ----

TEST(TsDumpFfmpeg, PtsOfTheAc3PesAgreeWithFfprobe) {
  TempDir dir;
  const std::string path = dir / "ac3.ts";
  demuxtest::WriteReferenceStream(path, "-c:a ac3");
  // ffprobe's packets of the audio that begin a PES (the others have no position).
  std::vector<std::string> expected;
  std::istringstream probe(
      qmtest::CommandOutput("ffprobe -v error -select_streams a -show_entries packet=pts,pos -of "
                            "csv=p=0 '" +
                            path + "'"));
  for (std::string line; std::getline(probe, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || line.compare(comma + 1, 3, "N/A") == 0) continue;
    const uint64_t pts = std::stoull(line.substr(0, comma));
    char hex[16];
    snprintf(hex, sizeof hex, "%03X%06X", static_cast<unsigned>(pts >> 24), static_cast<unsigned>(pts & 0xFFFFFF));
    expected.push_back(hex);
  }
  ASSERT_GT(expected.size(), 3u);
  expected.pop_back();  // the last PES: no unit start follows it
  if (expected.size() > 19) expected.resize(19);
  const std::string text = TextOfChild([&] { DumpTransportStreamFile(path.c_str(), nullptr, 0); });
  std::vector<std::string> dumped;
  const std::string key = "\t\tPTS=";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    dumped.push_back(text.substr(at + key.size(), 9));
  EXPECT_EQ(dumped, expected);
  EXPECT_NE(text.find("\tPES_packet, stream_id=bd, PES_packet_length="), std::string::npos);
  EXPECT_NE(text.find("\tPCR_flag = 1\n"), std::string::npos);
}

// ---- the callback and long texts ----

struct Progress {
  std::string input, output;
  int64_t position, processed, total, written;
  int32_t seconds, value;
};
std::vector<Progress> g_progress;

uint8_t StopAtSecondCall(const char* input, const char* output, int64_t position, int64_t processed, int64_t total,
                         int64_t written, int32_t seconds, int32_t value) {
  g_progress.push_back({input, output, position, processed, total, written, seconds, value});
  char line[512];
  snprintf(line, sizeof line, "progress %s|%s|%lld|%lld|%lld|%lld|%d|%d\n", input, output,
           static_cast<long long>(position), static_cast<long long>(processed), static_cast<long long>(total),
           static_cast<long long>(written), seconds, value);
  DebugPrintf("%s", line);
  return g_progress.size() < 2 ? 1 : 0;
}

TEST(TsDumpProgress, CalledEvery64PacketsFromTheFirstPacketOn) {
  TempDir dir;
  const std::string path = dir / "p.ts";
  const Bytes stream = HandMadeStream();
  convtest::WriteFile(path, stream);
  const std::string text = TextOfChild([&] { DumpTransportStreamFile(path.c_str(), StopAtSecondCall, 77); });
  const std::string head = "progress " + path + "||-1|";
  const std::string size = std::to_string(stream.size());
  EXPECT_NE(text.find(head + "100|" + size + "|0|0|77\n"), std::string::npos) << text;
  EXPECT_NE(text.find(head + std::to_string(100 + 64 * 188) + "|" + size + "|0|0|77\n"), std::string::npos);
  // Stopped at the second call: the walk ends with its time line.
  EXPECT_EQ(text.find("progress", text.find(head + std::to_string(100 + 64 * 188)) + 1), std::string::npos);
  EXPECT_NE(WithoutTicks(text).find("\t\ttime_fileinfo_taken=<ticks>\n"), std::string::npos);
}

TEST(TsDumpText, TextLongerThan255CharactersIsCut) {
  const std::string name(300, 'x');
  const std::string text = TextOfChild([&] {
    EXPECT_EQ(DebugPrintf("%s|", name.c_str()), 255);
    DumpTransportStreamFile(("/tmp/" + name).c_str(), nullptr, 0);
  });
  EXPECT_EQ(text, name.substr(0, 255) + ("file: /tmp/" + name).substr(0, 255) +
                      ("Couldn't open source file /tmp/" + name).substr(0, 255));
}

TEST(TsDumpText, WithoutHookTheTextIsDropped) {
  SetDebugPrintfHook(nullptr);
  EXPECT_EQ(DebugPrintf("%d bytes\n", 12), 9);
}

// ---- the pieces ----

TEST(TsDumpPieces, InspectAc3PesClearsTheRecordsAndFindsTheSyncWord) {
  Bytes pes = {0xAA, 0xBB};
  const Bytes ac3 = Ac3Pes(90000);
  pes.insert(pes.end(), ac3.begin(), ac3.end());
  Ac3SyncRecord sync;
  Ac3AudioRecord audio;
  std::memset(&sync, 0xAB, sizeof sync);
  std::memset(&audio, 0xAB, sizeof audio);
  const std::string text =
      TextOfChild([&] { EXPECT_TRUE(InspectAc3Pes(pes.data(), static_cast<int>(pes.size()), &sync, &audio)); });
  EXPECT_NE(text.find("\tPES_packet, stream_id=bd, PES_packet_length=178\n\t{\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\t\tPTS=000015F90, 1.0000\n\t}\n"), std::string::npos) << text;
  // In this process: the child's records are its own.
  EXPECT_TRUE(InspectAc3Pes(pes.data(), static_cast<int>(pes.size()), &sync, &audio));
  EXPECT_EQ(sync.dwSyncWord, 0x0B77u);
  EXPECT_EQ(sync.dwReserved1, 0u);
  EXPECT_EQ(sync.dwReserved2, 0u);
  EXPECT_EQ(audio.bytes[0] | audio.bytes[151], 0);
  pes[2 + 14] = 0x0C;  // no sync word behind the header
  EXPECT_TRUE(InspectAc3Pes(pes.data(), static_cast<int>(pes.size()), &sync, nullptr));
  EXPECT_EQ(sync.dwSyncWord, 0u);
  EXPECT_TRUE(InspectAc3Pes(nullptr, 0, nullptr, nullptr));
}

struct DescriptorCase {
  Bytes bytes;
  int length;    // the result
  int consumed;  // bytes the reader moved on
};

class TsDumpDescriptor : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(TsDumpDescriptor, SkipsItsBody) {
  Bytes b = GetParam().bytes;
  b.resize(b.size() + 8, 0);
  BitStreamState reader;
  BitStreamInit(reader, b.data(), b.size(), false);
  EXPECT_EQ(SkipDescriptor(reader, "\t"), GetParam().length);
  EXPECT_EQ(static_cast<int>(BitStreamByteLength(reader)), GetParam().consumed);
}

INSTANTIATE_TEST_SUITE_P(Tags, TsDumpDescriptor,
                         ::testing::Values(DescriptorCase{{0x0A, 0x04, 'e', 'n', 'g', 0}, 4, 6},
                                           DescriptorCase{{0x81, 0x03, 0x08, 0x3C, 0x0F}, 3, 5},
                                           DescriptorCase{{0x81, 0x05, 0x08, 0x3C, 0x0F, 1, 2}, 5, 7},
                                           // The AC-3 descriptor's fixed bytes are read even when it is shorter.
                                           DescriptorCase{{0x81, 0x01, 0x04}, 1, 5},
                                           DescriptorCase{{0x52, 0x00}, 0, 2}));

}  // namespace
