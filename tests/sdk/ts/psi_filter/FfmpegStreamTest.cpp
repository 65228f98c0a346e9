// Sections out of a transport stream that the ffmpeg command writes at test
// time: every table section that the stream carries comes out once, and its
// program loop agrees with what ffprobe reads from the same file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/ts/PsiSectionFilter.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/ts/psi_filter/FilterPackets.h"

namespace {

using filtertest::Bytes;

// Each test gets a freshly encoded stream: SetUp writes it into a new directory and loads it whole
// into data_.
class FfmpegStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm_psi_filter_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/two_programs.ts";
    // The same test picture is mapped twice so that each of the two programs has a video stream of
    // its own.
    const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 3 -map 0:v -map 0:v "
                                "-c:v mpeg2video -program title=One:st=0 -program title=Two:st=1 "
                                "-mpegts_transport_stream_id 0x1234 -f mpegts " + file_ + " 2>&1";
    // The command sends stderr to stdout, so ffmpeg's messages land in errors and appear if the
    // size check below fails.
    const std::string errors = qmtest::CommandOutput(command);
    std::ifstream in(file_, std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_GT(data_.size(), 188u * 10) << errors;
    ASSERT_EQ(data_.size() % 188, 0u);
  }
  void TearDown() override {
    // The file goes first because rmdir removes only an empty directory.
    unlink(file_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, file_;
  Bytes data_;
};

TEST_F(FfmpegStreamTest, EverySectionOnceAndTheProgramsAsFfprobeReadsThem) {
  // program number -> PMT PID, as ffprobe reads them
  std::map<uint16_t, uint16_t> programs;
  std::istringstream lines(qmtest::CommandOutput("ffprobe -v error -show_entries program=program_num,pmt_pid -of csv=p=0 " + file_));
  for (std::string line; std::getline(lines, line);) {
    unsigned number = 0, pid = 0;
    // Lines that do not hold both numbers are skipped; the count below catches a program lost this
    // way.
    if (std::sscanf(line.c_str(), "%u,%u", &number, &pid) == 2) programs[static_cast<uint16_t>(number)] = static_cast<uint16_t>(pid);
  }
  ASSERT_EQ(programs.size(), 2u);

  auto f = std::make_unique<CPsiSectionFilter>();
  // PID 0 carries the PAT (table 0x00) and PID 0x11 the SDT (0x42). The PMT PIDs are known only
  // from ffprobe, so they join in the next line.
  std::map<uint16_t, uint8_t> tables = {{0x0000, 0x00}, {0x0011, 0x42}};
  for (const auto& [number, pid] : programs) tables[pid] = 0x02;
  for (const auto& [pid, table] : tables) {
    ASSERT_EQ(f->AddPid(pid), 1);
    const PsiFilterDescription spec = filtertest::TableIdFilter(table);
    ASSERT_EQ(f->AddSectionFilter(pid, &spec), 1);
  }

  // An independent count: ffmpeg starts every section in a packet of its own.
  std::map<uint16_t, int> unitStarts;
  std::map<uint16_t, std::vector<Bytes>> sections;
  Bytes buffer(4096);
  for (size_t at = 0; at + 188 <= data_.size(); at += 188) {
    const uint8_t* packet = data_.data() + at;
    const uint16_t pid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    if (tables.count(pid) != 0 && (packet[1] & 0x40) != 0) ++unitStarts[pid];
    if (f->PushPacket(packet) != 1) continue;
    // One packet can complete several sections, so reading goes on until none is left. 4096 bytes
    // hold the longest section the 12-bit length allows, 4095 + 3 aside.
    while (f->ReadSection(buffer.data(), 4096, pid) == 1) {
      // The buffer is reused, so only the section itself is copied: the 12-bit length plus the
      // three bytes before its count begins. A length of 17 gives 20 bytes.
      sections[pid].emplace_back(buffer.begin(), buffer.begin() + (((buffer[1] & 0x0F) << 8 | buffer[2]) + 3));
    }
  }

  for (const auto& [pid, table] : tables) {
    // Without this, a PID missing from the stream would pass as zero equal to zero.
    ASSERT_GT(unitStarts[pid], 0) << "PID " << pid;
    EXPECT_EQ(static_cast<int>(sections[pid].size()), unitStarts[pid]) << "PID " << pid;
    for (const Bytes& s : sections[pid]) EXPECT_EQ(s[0], table) << "PID " << pid;
  }
  for (const Bytes& pat : sections[0]) {
    EXPECT_EQ(pat[3] << 8 | pat[4], 0x1234);
    std::map<uint16_t, uint16_t> listed;
    // Entries of four bytes lie between the 8-byte header and the 4-byte CRC. A 20-byte PAT yields
    // entries at 8 and 12.
    for (size_t i = 8; i + 4 <= pat.size() - 4; i += 4) {
      listed[static_cast<uint16_t>(pat[i] << 8 | pat[i + 1])] = static_cast<uint16_t>((pat[i + 2] & 0x1F) << 8 | pat[i + 3]);
    }
    EXPECT_EQ(listed, programs);
  }
  for (const auto& [number, pid] : programs) {
    // Bytes 3 and 4 of a PMT hold its program number, so sections handed out under the wrong PID
    // show up here.
    for (const Bytes& pmt : sections[pid]) EXPECT_EQ(pmt[3] << 8 | pmt[4], number) << "PMT PID " << pid;
  }
}

}  // namespace
