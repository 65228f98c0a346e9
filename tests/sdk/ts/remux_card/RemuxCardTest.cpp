// The program filter end to end on the simulated card: a three-program
// stream of the reference muxer (ffmpeg), with an ECM PID in one program's
// PMT and EIT and TDT packets put in place of some null packets, plays on
// the ASI input in a loop; the owner reads it with
// TsCaptureReadPacketsFromBuffer while a filter, set through
// TsCaptureSetFilteredProgram with the address of its program list, removes a
// program. The output is the input packet for packet (same count, the removed program's
// PIDs, EIT and TDT as null packets, PAT and SDT rebuilt); ffprobe no longer
// finds the program; switching off gives the unchanged stream back, and a
// second filter removes only its own program. Program lists the engine
// cannot take are refused at the export and leave the filter as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsProgramEngine.h"
#include "sdk/ts/TsTypes.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/common/PsiSections.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"
#include "tests/sdk/ts/remux/RemuxStreams.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("remuxcard");

constexpr int kCard = 0;
constexpr uint16_t kEcmPid = 0x1FF0;
using remuxtest::Bytes;
using remuxtest::IsNullPacket;
using remuxtest::PidOf;

// A program list: the 16-bit entry count `declared`, then for each entry the
// PID to drop, the PMT PID and a field that is not read.
Bytes ProgramList(const std::vector<std::pair<uint16_t, uint16_t>>& entries, uint16_t declared) {
  Bytes list = {static_cast<uint8_t>(declared), static_cast<uint8_t>(declared >> 8)};
  for (const auto& e : entries) {
    const Bytes entry = {static_cast<uint8_t>(e.first), static_cast<uint8_t>(e.first >> 8),
                         static_cast<uint8_t>(e.second), static_cast<uint8_t>(e.second >> 8), 0, 0};
    list.insert(list.end(), entry.begin(), entry.end());
  }
  return list;
}
Bytes ProgramList(const std::vector<std::pair<uint16_t, uint16_t>>& entries) {
  return ProgramList(entries, static_cast<uint16_t>(entries.size()));
}

std::string TempPath(const char* name) { return "/tmp/qm_remux_card_" + std::to_string(getpid()) + "_" + name + ".ts"; }

// ffprobe's program numbers of a file.
std::set<int> ProbedPrograms(const std::string& path) {
  std::set<int> out;
  std::istringstream lines(
      qmtest::CommandOutput("ffprobe -v quiet -show_entries program=program_num -of flat '" + path + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    int p = 0, n = 0;
    if (sscanf(line.c_str(), "programs.program.%d.program_num=%d", &p, &n) == 2) out.insert(n);
  }
  return out;
}

// A CA descriptor on kEcmPid in program 2's PMT (PID 0x1001), ECM packets,
// EIT and TDT packets in place of null packets.
Bytes WithEcmEitAndTdt(Bytes s) {
  uint8_t cc[3] = {0, 0, 0};
  int nulls = 0;
  for (size_t at = 0; at + 188 <= s.size(); at += 188) {
    uint8_t* p = &s[at];
    const uint16_t pid = PidOf(p);
    if (pid == 0x1001 && (p[1] & 0x40) && p[4] == 0 && p[5] == 0x02) {
      Bytes section(p + 5, p + 5 + 3 + (((p[6] & 0x0F) << 8) | p[7]));
      section.resize(section.size() - 4);  // without its CRC
      const size_t infoLength = ((section[10] & 0x0F) << 8) | section[11];
      const Bytes ca = {0x09, 0x04, 0x0B, 0x00, static_cast<uint8_t>(0xE0 | (kEcmPid >> 8)),
                        static_cast<uint8_t>(kEcmPid)};
      section.insert(section.begin() + 12, ca.begin(), ca.end());
      section[10] = static_cast<uint8_t>(0xF0 | ((infoLength + 6) >> 8));
      section[11] = static_cast<uint8_t>(infoLength + 6);
      section = psitest::FinishSection(section);
      memset(p + 5, 0xFF, 183);
      memcpy(p + 5, section.data(), section.size());
    } else if (pid == 0x1FFF) {
      static const uint16_t kPids[3] = {kEcmPid, 18, 20};
      const int k = nulls++ % 6;
      if (k >= 3) continue;
      p[1] = static_cast<uint8_t>(kPids[k] >> 8);
      p[2] = static_cast<uint8_t>(kPids[k]);
      p[3] = static_cast<uint8_t>(0x10 | cc[k]);
      cc[k] = static_cast<uint8_t>((cc[k] + 1) & 0x0F);
      for (int i = 4; i < 188; ++i) p[i] = static_cast<uint8_t>(at / 188 + i);
    }
  }
  return s;
}

const Bytes& ThreeProgramStream() {
  static const Bytes stream = [] {
    const std::string path = TempPath("input");
    qmtest::CommandOutput(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
        "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=500:sample_rate=48000 "
        "-f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i sine=frequency=700:sample_rate=48000 -t 1 "
        "-map 0:v -map 1:a -map 2:v -map 3:a -map 4:v -map 5:a -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 64k "
        "-program program_num=1:title=One:st=0:st=1 -program program_num=2:title=Two:st=2:st=3 "
        "-program program_num=3:title=Three:st=4:st=5 -f mpegts -muxrate 3000000 '" +
        path + "' 2>&1");
    Bytes bytes = demuxtest::ReadFile(path);
    unlink(path.c_str());
    if (bytes.size() % 188 || bytes.size() / 188 > 4096) bytes.clear();
    return WithEcmEitAndTdt(bytes);
  }();
  return stream;
}

class RemuxCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes& s = ThreeProgramStream();
    ASSERT_FALSE(s.empty()) << "ffmpeg made no stream of at most 4,096 packets";
    n_ = s.size() / 188;
    // Packets that occur once in the stream place an output packet in it.
    std::map<std::string, int> seen;
    for (size_t i = 0; i < n_; ++i) ++seen[Key(&s[i * 188])];
    for (size_t i = 0; i < n_; ++i)
      if (seen[Key(&s[i * 188])] == 1) unique_[Key(&s[i * 188])] = i;
    ASSERT_GT(unique_.size(), n_ / 2);
    std::thread([] {}).join();
    threadsBefore_ = qmtest::QuietThreadCount();
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, ticks_));
    ASSERT_TRUE(qmcard::SetAsiInputSource(kCard, s, 188, 40000000));
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    open_ = true;
    CQm4400ruzplayMainFunc* main = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->m_pTsDemultiplexer, nullptr);
    engine_ = main->m_pTsDemultiplexer->m_pProgramEngine;
    ASSERT_NE(engine_, nullptr);
    uint32_t state = 0;
    ASSERT_TRUE(Run([&] { return Norvane_Qm4400ruzplay_TsCaptureGetProgramInformation(&info_, &state, kCard) == 1; }))
        << "the tables were not analysed; state " << state;
    ASSERT_EQ(info_.dwProgramCount, 3u);
  }
  void TearDown() override {
    if (open_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    qmcard::RemoveAll();
    EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_) << "a thread outlived the card";
    for (const char* name : {"a", "b"}) unlink(TempPath(name).c_str());
  }

  static std::string Key(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 188); }

  // Moves the card on and reads what the read ring holds until `done`.
  template <typename Done>
  bool Run(Done done, int ms = 20000) {
    return qmtest::WaitFor(
        [&] {
          ticks_ += 200;
          qmcard::SetManualTime(kCard, ticks_);
          for (;;) {
            uint32_t n = 0;
            Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&n, kCard);
            if (n == 0) break;
            const size_t at = out_.size();
            out_.resize(at + n * 188);
            if (Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(&out_[at], n, kCard) != 1) out_.resize(at);
          }
          return done();
        },
        ms);
  }
  size_t OutPackets() const { return out_.size() / 188; }

  const TsProgramEntry& Program(unsigned number) const {
    for (unsigned i = 0; i < info_.dwProgramCount; ++i)
      if (info_.programs[i].dwServiceId == number) return info_.programs[i];
    return info_.programs[0];
  }
  // The removed program's PIDs: its PMT, its streams (the PCR is the video's), its ECM.
  std::set<uint16_t> PidsOf(unsigned number) const {
    const TsProgramEntry& e = Program(number);
    std::set<uint16_t> pids = {e.wPmtPid};
    for (int i = 0; i < e.nStreamCount; ++i) pids.insert(e.streams[i].wPid);
    for (int i = 0; i < e.nCaCount; ++i) pids.insert(e.ca[i].wPid);
    return pids;
  }

  // The place in the input of the output packet at `from` or the first one
  // after it that occurs once in the input.
  bool Align(size_t from, size_t* at, size_t* inputIndex) const {
    for (size_t j = from; j < OutPackets(); ++j) {
      auto it = unique_.find(Key(&out_[j * 188]));
      if (it == unique_.end()) continue;
      *at = j;
      *inputIndex = it->second;
      return true;
    }
    return false;
  }

  // Output packets [from, to) against the input from inputIndex on, in a loop.
  void ExpectFiltered(size_t from, size_t to, size_t inputIndex, const std::set<uint16_t>& removed,
                      const std::vector<std::pair<uint16_t, uint16_t>>& pat, const std::vector<uint16_t>& services) {
    const Bytes& s = ThreeProgramStream();
    int pats = 0, sdts = 0, nulls = 0;
    for (size_t j = from; j < to; ++j) {
      const uint8_t* i = &s[((inputIndex + j - from) % n_) * 188];
      const uint8_t* o = &out_[j * 188];
      const uint16_t pid = PidOf(i);
      SCOPED_TRACE("output packet " + std::to_string(j) + " PID " + std::to_string(pid));
      if (pid == 0 || pid == 17) {
        ASSERT_TRUE(std::equal(i, i + 5, o));
        const std::vector<Bytes> sections = remuxtest::SectionsOf({o});
        ASSERT_EQ(psitest::BitwiseCrc32Mpeg2(sections.at(0)), 0u);
        if (pid == 0) {
          const dvbpsitest::Pat d = dvbpsitest::DecodePat(sections);
          ASSERT_TRUE(d.decoded);
          ASSERT_EQ(d.programs, pat);
          ++pats;
        } else {
          const dvbpsitest::Sdt d = dvbpsitest::DecodeSdt(sections);
          ASSERT_TRUE(d.decoded);
          std::vector<uint16_t> ids;
          for (const auto& e : d.services) ids.push_back(e.id);
          ASSERT_EQ(ids, services);
          ++sdts;
        }
      } else if (pid == 18 || pid == 20 || removed.count(pid)) {
        ASSERT_TRUE(IsNullPacket(o, 188)) << "a null packet";
        ++nulls;
      } else {
        ASSERT_TRUE(std::equal(i, i + 188, o)) << "unchanged";
      }
    }
    EXPECT_GT(pats, 0);
    EXPECT_GT(sdts, 0);
    EXPECT_GT(nulls, 0);
  }

  // Output [from, to) to a file for ffprobe.
  std::string WriteOutput(const char* name, size_t from, size_t to) const {
    const std::string path = TempPath(name);
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
      fwrite(&out_[from * 188], 1, (to - from) * 188, f);
      fclose(f);
    }
    return path;
  }

  // Filters program `number` out and checks two loops of the output.
  void FilterAndCheck(unsigned number, const char* file) {
    const TsProgramEntry& e = Program(number);
    const Bytes list = ProgramList({{0, e.wPmtPid}});
    out_.clear();
    ASSERT_EQ(Norvane_Qm4400ruzplay_TsCaptureSetFilteredProgram(1, list.data(), kCard), 1);
    ASSERT_TRUE(Run([&] { return OutPackets() > 3 * n_; })) << "output " << OutPackets();
    size_t at = 0, index = 0;
    ASSERT_TRUE(Align(0, &at, &index));
    std::vector<std::pair<uint16_t, uint16_t>> pat;
    std::vector<uint16_t> services;
    for (unsigned i = 0; i < info_.dwProgramCount; ++i) {
      if (info_.programs[i].dwServiceId == number) continue;
      pat.emplace_back(info_.programs[i].dwServiceId, info_.programs[i].wPmtPid);
      services.push_back(static_cast<uint16_t>(info_.programs[i].dwServiceId));
    }
    const std::set<uint16_t> removed = PidsOf(number);
    ExpectFiltered(at, OutPackets(), index, removed, pat, services);
    EXPECT_EQ(engine_->GetRemuxDrops(), 0u);
    EXPECT_EQ(engine_->GetRemuxOutputDrops(), 0u);
    std::set<int> expected;
    for (const auto& p : pat) expected.insert(p.first);
    EXPECT_EQ(ProbedPrograms(WriteOutput(file, at, OutPackets())), expected);
  }

  // Switches the filter off: from some point on (at most a chunk and what
  // the ring held later) the output is the input unchanged for two loops.
  void SwitchOffAndCheck() {
    ASSERT_EQ(Norvane_Qm4400ruzplay_TsCaptureSetFilteredProgram(0, nullptr, kCard), 1);
    const size_t off = OutPackets();
    ASSERT_TRUE(Run([&] { return OutPackets() > off + 4 * n_; }));
    const Bytes& s = ThreeProgramStream();
    size_t at = 0, index = 0;
    ASSERT_TRUE(Align(OutPackets() - 2 * n_, &at, &index));
    for (size_t j = at; j < OutPackets(); ++j)
      ASSERT_TRUE(std::equal(&out_[j * 188], &out_[j * 188] + 188, &s[((index + j - at) % n_) * 188]))
          << "output packet " << j;
  }

  size_t n_ = 0;
  std::map<std::string, size_t> unique_;
  int threadsBefore_ = 0;
  bool open_ = false;
  uint64_t ticks_ = 1000000;
  CTsProgramEngine* engine_ = nullptr;
  ProgramInformation info_{};
  Bytes out_;
};

TEST_F(RemuxCardTest, AFilterRemovesOneProgramAndAnotherAfterItOnlyItsOwn) {
  ASSERT_EQ(Program(2).nCaCount, 1) << "the ECM PID is in program 2's PMT";
  ASSERT_EQ(Program(2).ca[0].wPid, kEcmPid);
  FilterAndCheck(2, "a");
  ASSERT_FALSE(HasFatalFailure());
  SwitchOffAndCheck();
  ASSERT_FALSE(HasFatalFailure());
  FilterAndCheck(3, "b");
}

// Lists the engine cannot take: the export answers 0 and the filter stays
// as it was, off before a filter is set and on (with its program) after.
TEST_F(RemuxCardTest, TheExportRefusesProgramListsTheEngineCannotTake) {
  const uint16_t pmt2 = Program(2).wPmtPid;
  const uint16_t pmt3 = Program(3).wPmtPid;
  std::vector<std::pair<uint16_t, uint16_t>> tooMany;
  for (uint16_t pid = 0x1100; pid < 0x1100 + CTsProgramEngine::kDropListRoom + 1; ++pid) tooMany.push_back({pid, 0});
  struct Case {
    const char* what;
    DWORD count;
    Bytes list;  // empty: a null list
  };
  const std::vector<Case> cases = {
      {"a count and no list", 1, {}},
      {"the list holds more entries than the count", 1, ProgramList({{0, pmt3}, {0, 0x1FF1}})},
      {"the list holds fewer entries than the count", 2, ProgramList({{0, pmt3}}, 1)},
      {"a count whose low 16 bits are the list's", 0x10001, ProgramList({{0, pmt3}})},
      {"a drop PID beyond 8191", 1, ProgramList({{0x2000, pmt3}})},
      {"a PMT PID beyond 8191", 1, ProgramList({{0, 0xFFFF}})},
      {"more PIDs than the drop list holds", static_cast<DWORD>(tooMany.size()), ProgramList(tooMany)},
  };
  auto refuseAll = [&](const char* when) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(when) + ": " + c.what);
      EXPECT_EQ(Norvane_Qm4400ruzplay_TsCaptureSetFilteredProgram(c.count, c.list.empty() ? nullptr : c.list.data(),
                                                                    kCard),
                0);
    }
  };
  refuseAll("no filter");
  EXPECT_FALSE(engine_->IsProgramFilterOn());

  const Bytes two = ProgramList({{0, pmt2}});
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsCaptureSetFilteredProgram(1, two.data(), kCard), 1);
  ASSERT_TRUE(Run([&] { return engine_->GetRemovedPrograms() == std::vector<uint16_t>{pmt2}; }));
  refuseAll("a filter on");
  const Bytes three = ProgramList({{0, pmt3}});
  EXPECT_EQ(Norvane_Qm4400ruzplay_TsCaptureSetFilteredProgram(1, three.data(), kCard), 0)
      << "a second filter while one is on";
  const size_t before = OutPackets();
  ASSERT_TRUE(Run([&] { return OutPackets() > before + n_; }));
  EXPECT_TRUE(engine_->IsProgramFilterOn());
  EXPECT_EQ(engine_->GetRemovedPrograms(), std::vector<uint16_t>{pmt2});
  for (size_t j = before; j < OutPackets(); ++j) EXPECT_NE(PidOf(&out_[j * 188]), pmt2) << "output packet " << j;

  EXPECT_EQ(Norvane_Qm4400ruzplay_TsCaptureSetFilteredProgram(0, nullptr, kCard), 1);
  EXPECT_FALSE(engine_->IsProgramFilterOn());
}

}  // namespace
