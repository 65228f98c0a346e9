// The program table of an owner of the simulated card against the reference
// prober: a stream of several programs with service names and providers,
// written by ffmpeg, played by the card's ASI input source; the table that
// TsCaptureGetProgramInformation returns names the programs, their PMT PIDs,
// service names, providers and streams as ffprobe -show_programs does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/ts/TsTypes.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"

namespace {

// This namespace-scope initialiser makes its call before a test body here runs, so the name is set
// before PrepareOwnerCard touches card 0. The stored value itself is not read.
const int g_namespace = qmtest::UsePrivateSimCards("demuxprobe");

constexpr int kCard = 0;

struct Program {
  int number = 0;
  int pmtPid = 0;
  std::string name, provider;
  std::map<int, std::string> streams;  // PID to codec name
};

// Strips one surrounding pair of quotes, so "Alpha" in quotes becomes Alpha and a bare 7 stays as
// it is. The length check keeps a lone quote from counting as both the front and the back one.
std::string Unquoted(const std::string& v) {
  return v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
}

// ffprobe's programs, by their place in its list.
std::vector<Program> ProbePrograms(const std::string& path) {
  // Keyed by ffprobe's program index, not the program number, so walking the map gives the
  // programs in ffprobe's order.
  std::map<int, Program> programs;
  std::map<std::pair<int, int>, std::pair<int, std::string>> streams;  // (program, stream) to (PID, codec)
  // The flat writer prints one key=value per line, such as
  // programs.program.0.streams.stream.1.codec_name="mp2", so the PID and the codec of a stream
  // arrive on separate lines and are joined through the map above.
  std::istringstream lines(qmtest::CommandOutput(
      "ffprobe -v error -show_entries program=program_num,pmt_pid:program_tags=service_name,service_provider:"
      "stream=id,codec_name -of flat '" +
      path + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    int p = -1, s = -1;
    char key[64] = {};
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string value = Unquoted(line.substr(eq + 1));
    // The stream pattern has to be tried first: the shorter program pattern also matches a stream
    // line, because its last field accepts dots, and the stream would then be lost. The width 63
    // leaves room for the terminator in key.
    if (sscanf(line.c_str(), "programs.program.%d.streams.stream.%d.%63[^=]", &p, &s, key) == 3) {
      // Stream ids are printed in hex, such as 0x100, while program_num and pmt_pid below are
      // decimal.
      if (!strcmp(key, "id")) streams[{p, s}].first = std::stoi(value, nullptr, 16);
      if (!strcmp(key, "codec_name")) streams[{p, s}].second = value;
    } else if (sscanf(line.c_str(), "programs.program.%d.%63[^=]", &p, key) == 2) {
      if (!strcmp(key, "program_num")) programs[p].number = std::stoi(value);
      if (!strcmp(key, "pmt_pid")) programs[p].pmtPid = std::stoi(value);
      if (!strcmp(key, "tags.service_name")) programs[p].name = value;
      if (!strcmp(key, "tags.service_provider")) programs[p].provider = value;
    }
  }
  for (const auto& [at, stream] : streams) programs[at.first].streams[stream.first] = stream.second;
  std::vector<Program> out;
  for (const auto& [p, program] : programs) out.push_back(program);
  return out;
}

// The length is bounded at 32 because a name that fills the whole field has no terminator.
std::string Text(const uint8_t* field) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), 32));
}

TEST(DemuxProbeTest, TheProgramTableOfAnOwnerIsTheReferenceProbersOne) {
  const std::string path = "/tmp/qm_demux_probe_" + std::to_string(getpid()) + ".ts";
  // Two programs of two streams each, numbered 7 and then 3, so the numbers do not ascend with the
  // list position. One second at 2 Mbit/s is about 250000 bytes or 1330 packets, well under the
  // 4096 checked below.
  qmtest::CommandOutput(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
      "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=500:sample_rate=48000 -t 1 "
      "-map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video -b:v 300k -c:a mp2 -b:a 64k "
      "-program program_num=7:title=Alpha:st=0:st=1 -program program_num=3:title=Beta:st=2:st=3 "
      "-metadata:p:0 service_provider=ProviderA -metadata:p:1 service_provider=ProviderB "
      "-f mpegts -muxrate 2000000 '" + path + "' 2>&1");
  const std::vector<uint8_t> stream = demuxtest::ReadFile(path);
  const std::vector<Program> probed = ProbePrograms(path);
  unlink(path.c_str());
  ASSERT_FALSE(stream.empty());
  ASSERT_EQ(stream.size() % 188, 0u);
  ASSERT_LE(stream.size() / 188, 4096u);
  // Without this check an empty prober result could be compared with an empty table.
  ASSERT_EQ(probed.size(), 2u);

  uint64_t ticks = 1000000;
  ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, ticks));
  ASSERT_TRUE(qmcard::SetAsiInputSource(kCard, stream, 188, 216000000));
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
  ProgramInformation info{};
  uint32_t state = 0;
  // Room for 3240 packets, the cap on the fill count that DemuxOwnerTest checks, so a read of n
  // packets fits.
  std::vector<uint8_t> packets(3240 * 188);
  const bool ready = qmtest::WaitFor(
      [&] {
        // The card plays on; the reader keeps the read ring moving.
        ticks += 1000;
        // At the 100000 ticks a second DemuxOwnerTest reckons with, 1000 ticks are 10 ms of the
        // link, about 1436 packets for each poll.
        qmcard::SetManualTime(kCard, ticks);
        uint32_t n = 0;
        Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&n, kCard);
        if (n) Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(packets.data(), n, kCard);
        return Norvane_Qm4400ruzplay_TsCaptureGetProgramInformation(&info, &state, kCard) == 1;
      },
      10000);
  // The card is closed and removed before ready is asserted, since a failed ASSERT returns from
  // the test and would skip the cleanup.
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  qmcard::RemoveAll();
  ASSERT_TRUE(ready) << "state " << state;
  EXPECT_EQ(state, 2u);
  ASSERT_EQ(info.dwProgramCount, probed.size());
  // PMT stream types for the two codecs the command asks for; at() below throws for another codec.
  const std::map<std::string, uint8_t> types = {{"mpeg2video", 0x02}, {"mp2", 0x03}};
  for (size_t i = 0; i < probed.size(); ++i) {
    SCOPED_TRACE(probed[i].name);
    // Programs are compared by position, so the table must keep the prober's order; the streams
    // inside a program are looked up by PID and may come in another order.
    const TsProgramEntry& e = info.programs[i];
    EXPECT_EQ(e.dwServiceId, static_cast<DWORD>(probed[i].number));
    EXPECT_EQ(e.wPmtPid, probed[i].pmtPid);
    EXPECT_EQ(Text(e.serviceName), probed[i].name);
    EXPECT_EQ(Text(e.providerName), probed[i].provider);
    ASSERT_EQ(e.nStreamCount, probed[i].streams.size());
    for (int n = 0; n < e.nStreamCount; ++n) {
      const auto s = probed[i].streams.find(e.streams[n].wPid);
      ASSERT_NE(s, probed[i].streams.end()) << "PID " << e.streams[n].wPid;
      EXPECT_EQ(e.streams[n].nStreamType, types.at(s->second)) << s->second;
    }
  }
}

}  // namespace
