// The PAT and SDT parsers on sections that the ffmpeg command's transport
// stream muxer wrote: one program with its service options, and several
// programs made with -program. The records must equal what libdvbpsi
// decodes from the same section bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ts/PsiSectionFilter.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/ts/common/DvbpsiTables.h"

namespace {

using dvbpsitest::Section;

// Makes a folder of its own for each test and removes it with its content at the end of the scope,
// also when an ASSERT returns early. path() is empty if the folder could not be made, so callers
// check it first.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "qm_psi_tables_XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable buffer with a terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~TempFolder() {
    if (!path_.empty()) qmtest::CommandOutput("rm -rf '" + path_ + "'");
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty vector, which the size check in the test then
// reports.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first whole section of a table on a PID, assembled from the packets
// of the file (pointer field, continuation packets).
Section FirstSection(const std::vector<uint8_t>& ts, uint16_t pid, uint8_t tableId) {
  // Holds the bytes of the section in progress; collecting stays false until a packet with a unit
  // start, so a tail whose beginning was not seen is not taken for a section.
  Section pending;
  bool collecting = false;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    // Wants the sync byte, the 13-bit PID and the payload bit 0x10 of adaptation_field_control.
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid || (p[3] & 0x10) == 0) continue;
    size_t pos = 4;
    // The adaptation field is its length byte plus that many bytes: a length of 7 moves the
    // payload from 4 to 12.
    if (p[3] & 0x20) pos += 1 + p[4];
    if (pos >= 188) continue;
    if (p[1] & 0x40) {
      // On a unit start the payload opens with the pointer field, the count of bytes before the
      // new section. With no adaptation field and a pointer of 0 the section starts at byte 5.
      pos += 1 + p[pos];
      if (pos >= 188) continue;
      pending.assign(p + pos, p + 188);
      collecting = true;
    } else if (collecting) {
      pending.insert(pending.end(), p + pos, p + 188);
    }
    if (collecting && pending.size() >= 3) {
      // section_length is 12 bits and counts what follows the first three bytes. A PAT with one
      // entry has B0 0D: 13 + 3 = 16 bytes in total.
      const size_t total = ((static_cast<size_t>(pending[1] & 0x0F) << 8) | pending[2]) + 3;
      if (pending.size() >= total) {
        // Cut to the section's length, because stuffing or another section may follow it in the
        // packet.
        if (pending[0] == tableId) return Section(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
        // Another table on the same PID: wait for the next unit start.
        collecting = false;
      }
    }
  }
  return {};
}

struct FfmpegCase {
  std::string name;
  std::string options;
  int programs;
};

class FfmpegTables : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegTables, PatAndSdtEqualLibdvbpsi) {
  const FfmpegCase& c = GetParam();
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string file = folder.path() + "/stream.ts";
  // Input 0 is the video and input 1 the audio, which the -map options refer to. 2>&1 brings
  // ffmpeg's messages into the output, and the echo adds its exit code, so a failure is printed
  // with its reason.
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y "
                              "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                              "-t 0.3 -c:v mpeg2video -c:a mp2 " +
                              c.options + " -f mpegts '" + file + "' 2>&1; echo rc=$?";
  const std::string out = qmtest::CommandOutput(command);
  ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
  const std::vector<uint8_t> ts = ReadFile(file);
  ASSERT_GE(ts.size(), 188u * 4);

  const Section patSection = FirstSection(ts, 0x0000, 0x00);
  // PID 0x0011 with table_id 0x42 is the SDT of the actual transport stream.
  const Section sdtSection = FirstSection(ts, 0x0011, 0x42);
  ASSERT_FALSE(patSection.empty());
  ASSERT_FALSE(sdtSection.empty());

  auto filter = std::make_unique<CPsiSectionFilter>();
  PatTable pat;
  // Filled with 0xFF first, so that a field the parser leaves unwritten does not pass as a correct
  // zero.
  std::memset(&pat, 0xFF, sizeof pat);
  ASSERT_EQ(filter->ParsePat(&pat, patSection.data()), 1);
  const dvbpsitest::Pat patRef = dvbpsitest::DecodePat({patSection});
  ASSERT_TRUE(patRef.decoded);
  EXPECT_EQ(pat.wTransportStreamId, patRef.tsid);
  EXPECT_EQ(pat.nVersion, patRef.version);
  // ASSERT, because the loop below indexes both tables by the reference's count.
  ASSERT_EQ(pat.nCount, patRef.programs.size());
  EXPECT_EQ(pat.nCount, c.programs);
  for (size_t i = 0; i < patRef.programs.size(); ++i) {
    EXPECT_EQ(pat.entries[i].wProgramNumber, patRef.programs[i].first);
    EXPECT_EQ(pat.entries[i].wPid, patRef.programs[i].second);
  }

  auto sdt = std::make_unique<SdtTable>();
  std::memset(sdt.get(), 0xFF, sizeof *sdt);
  ASSERT_EQ(filter->ParseSdt(sdt.get(), sdtSection.data()), 1);
  const dvbpsitest::Sdt sdtRef = dvbpsitest::DecodeSdt({sdtSection});
  ASSERT_TRUE(sdtRef.decoded);
  EXPECT_EQ(sdt->wTransportStreamId, sdtRef.tsid);
  EXPECT_EQ(sdt->wOriginalNetworkId, sdtRef.onid);
  EXPECT_EQ(sdt->nVersion, sdtRef.version);
  ASSERT_EQ(sdt->nCount, sdtRef.services.size());
  for (size_t i = 0; i < sdtRef.services.size(); ++i) {
    const auto& want = sdtRef.services[i];
    const SdtService& got = sdt->services[i];
    EXPECT_EQ(got.wServiceId, want.id);
    EXPECT_EQ(got.nRunningStatus, want.running);
    EXPECT_EQ(got.nFreeCaMode, want.freeCa ? 1 : 0);
    EXPECT_EQ(got.nEitSchedule, want.eitSchedule ? 1 : 0);
    EXPECT_EQ(got.nEitPresentFollowing, want.eitPresent ? 1 : 0);
    EXPECT_EQ(got.nServiceType, want.serviceType);
    std::string provider(want.provider.begin(), want.provider.end());
    std::string name(want.name.begin(), want.name.end());
    // The record's names are C strings with a limit, 31 characters for the provider and 127 for
    // the service, so the reference is cut to the same length before comparing.
    EXPECT_EQ(std::string(got.providerName), provider.substr(0, 31));
    EXPECT_EQ(std::string(got.serviceName), name.substr(0, 127));
  }

  // What the options asked for, by value.
  if (c.name == "OneProgram") {
    // These are the numbers given in the options of the OneProgram case; the only program gets the
    // first PMT PID, 0x0200.
    EXPECT_EQ(pat.wTransportStreamId, 0x0456);
    EXPECT_EQ(pat.entries[0].wProgramNumber, 0x0123);
    EXPECT_EQ(pat.entries[0].wPid, 0x0200);
    EXPECT_EQ(sdt->wOriginalNetworkId, 0x0789);
    EXPECT_STREQ(sdt->services[0].serviceName, "Quiet Channel");
    EXPECT_EQ(std::string(sdt->services[0].providerName), std::string(31, 'P')) << "a 40-byte provider cut to 31";
  } else {
    // The program titles come out as service names, in the order of the -program options, so index
    // 2 is program 30.
    EXPECT_STREQ(sdt->services[0].serviceName, "Alpha");
    EXPECT_STREQ(sdt->services[1].serviceName, "Beta");
    EXPECT_EQ(sdt->services[2].wServiceId, 30);
  }
}

// In ThreePrograms the four -map options make output streams 0 to 3, video and audio twice.
// Program 10 takes streams 0 and 1, program 20 takes 2 and program 30 takes 3. The single quotes
// in the options are for the shell, as the name contains a space.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, FfmpegTables,
    ::testing::Values(FfmpegCase{"OneProgram",
                                 "-map 0:v -map 1:a -mpegts_transport_stream_id 0x0456 -mpegts_service_id 0x0123 "
                                 "-mpegts_original_network_id 0x0789 -mpegts_pmt_start_pid 0x0200 "
                                 "-metadata service_name='Quiet Channel' -metadata service_provider=" +
                                     std::string(40, 'P'),
                                 1},
                      FfmpegCase{"ThreePrograms",
                                 "-map 0:v -map 1:a -map 0:v -map 1:a -program title=Alpha:program_num=10:st=0:st=1 "
                                 "-program title=Beta:program_num=20:st=2 -program title=Gamma:program_num=30:st=3",
                                 3}),
    [](const ::testing::TestParamInfo<FfmpegCase>& info) { return info.param.name; });

}  // namespace
