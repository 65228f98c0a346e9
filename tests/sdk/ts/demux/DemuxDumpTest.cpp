// Packet dumps of the input channel on the simulated card, started and
// stopped by a service tool in a process of its own through the engine's
// command channel: the single-PID dump "<program folder>/ts_0-<time>.ts" and
// the full-stream dump ".../ts_0_all-<time>.ts" hold exactly the packets the
// card's source played while they were on (that PID's, or all of them).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/LogFile.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/ts/AsiTsChannels.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsMultiplexer.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"

namespace {

using boardtest::SimBoard;

// Being a namespace-scope variable, this is initialised before main, so the call is made ahead of
// any test in this program.
const int g_namespace = qmtest::UsePrivateSimCards("demuxdump");

const char* const kBlock = "MAP_QM5100_Read_0";
const char* const kEvent = "Global\\Event_QM5100_Read_0";

// The using declarations make the command channel's open and close callable from the test, which
// can then run the channel without the rest of the engine's startup.
class TestEngine : public CQm4400ruzplayMainFunc {
 public:
  using CQm4400ruzplayMainFunc::CQm4400ruzplayMainFunc;
  using CQm4400ruzplayMainFunc::CloseCommandChannel;
  using CQm4400ruzplayMainFunc::OpenCommandChannel;
};

class Tool : public qmtest::ChildProcess {
 public:
  Tool() : ChildProcess(QM_SERVICE_TOOL) {}
  // Both names travel in one line of text to the child process; only the reply "1" counts as
  // attached.
  bool Attach() { return Ask(std::string("attach ") + kBlock + " " + kEvent) == "1"; }
  // True when the command was answered.
  bool Send(const std::string& lengthAndWords) { return Ask("send " + lengthAndWords).size() == 110; }
};

// "<program folder>/<prefix>YYYYmmdd-HHMMSS.ts" files there now.
std::vector<std::string> DumpFiles(const char* prefix) {
  std::vector<std::string> out;
  const std::string folder = qmwin::HostProgramFolder();
  // A folder that cannot be opened gives an empty list, which the test then sees as a missing
  // dump.
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The 18 characters after the prefix are 15 of time and 3 of ".ts". With "ts_0-" a name must
      // be 23 long, and "ts_0_all-..." fails already at its fifth character, so the two kinds of
      // dump are never mixed up.
      if (name.rfind(prefix, 0) == 0 && name.size() == strlen(prefix) + 18 && name.substr(name.size() - 3) == ".ts")
        out.push_back(folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name);
    }
    closedir(d);
  }
  return out;
}

class DemuxDumpTest : public boardtest::SimBoardTest {};

TEST_F(DemuxDumpTest, DumpFilesHoldExactlyThePacketsPlayedWhileTheyWereOn) {
  const std::vector<uint8_t>& stream = demuxtest::ReferenceStream();
  ASSERT_FALSE(stream.empty());
  const size_t count = stream.size() / 188;
  SimBoard board(boardtest::Prefix("DemuxDump"));
  ASSERT_TRUE(board.opened);
  board.bs.m_nBoardId = 0x5100;
  // The rate is 100,000 packets of 188 bytes a second. play() relies on it: it moves the time on
  // by one unit for each packet it wants.
  ASSERT_TRUE(qmcard::SetAsiInputSource(0, stream, 188, 8 * 188 * 100000));
  TestEngine engine(0, &board.bs, &board.dma);
  auto* demux = new CTsDemultiplexer(&board.bs, 0, 0, &g_LogFile);
  engine.m_pTsDemultiplexer = demux;
  ASSERT_EQ(demux->Init(188, asits::kInputWindowStart, asits::kInputWindowEnd, 0), 1);
  ASSERT_EQ(demux->Start(), 1);
  __atomic_store_n(&engine.m_bCommandThreadStop, 0, __ATOMIC_RELEASE);
  ASSERT_EQ(engine.OpenCommandChannel(), 1);
  Tool tool;
  ASSERT_TRUE(tool.Attach());

  // The first number of a command is the length in bytes of the words after it: 16 for four words,
  // 8 for two. A single-PID start carries the PID as its last word.
  struct Case {
    const char* what;
    const char* start;
    const char* stop;
    const char* prefix;
    int pid;  // -1: every packet
  } cases[] = {
      {"video PID", "16 256 0x10000 1 0x100", "8 256 0x10010", "ts_0-", 0x100},
      {"the PAT", "16 256 0x10000 1 0", "8 256 0x10010", "ts_0-", 0},
      {"the whole stream", "8 256 0x100000", "8 256 0x100010", "ts_0_all-", -1},
  };
  uint64_t time = 100000;
  size_t played = 0;  // packets the source has played so far
  std::vector<uint8_t> read;
  // Advances the source by n packets and waits until the reader has received everything played so
  // far. Nothing is then still on its way when the next command is sent, which makes the edges of
  // a dump exact to the packet.
  auto play = [&](size_t n) {
    time += n;
    qmcard::SetManualTime(0, time);
    played += n;
    return qmtest::WaitFor([&] {
      DWORD k = 0;
      demux->GetFillPacketCount(&k);
      if (k) {
        const size_t at = read.size();
        read.resize(at + k * 188);
        // The buffer was grown before the read, so a failed read must shrink it again or the byte
        // total would count packets that never came.
        if (!demux->ReadPackets(&read[at], k)) read.resize(at);
      }
      return read.size() == played * 188;
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Dumps left by an earlier run would break the check for exactly one file.
    for (const std::string& f : DumpFiles(c.prefix)) unlink(f.c_str());
    ASSERT_TRUE(play(500)) << "before the dump";
    // Each case plays 4,000 packets, so the dumped ranges are 500 to 3,499, then 4,500 to 7,499,
    // then 8,500 to 11,499.
    const size_t first = played;
    ASSERT_TRUE(tool.Send(c.start));
    ASSERT_TRUE(play(3000)) << "during the dump";
    const size_t last = played;
    ASSERT_TRUE(tool.Send(c.stop));
    ASSERT_TRUE(play(500)) << "after the dump";
    const std::vector<std::string> files = DumpFiles(c.prefix);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<uint8_t> dumped = demuxtest::ReadFile(files[0]);
    std::vector<uint8_t> expected;
    for (size_t i = first; i < last; ++i) {
      // The source repeats its stream, so a packet's running number is taken modulo the stream's
      // length.
      const uint8_t* p = &stream[(i % count) * 188];
      const int pid = ((p[1] & 0x1F) << 8) | p[2];
      if (c.pid < 0 || pid == c.pid) expected.insert(expected.end(), p, p + 188);
    }
    // Without this, an empty dump would pass for a PID that never occurs in the range.
    EXPECT_GT(expected.size(), 0u);
    EXPECT_EQ(dumped.size(), expected.size());
    EXPECT_TRUE(dumped == expected);
    unlink(files[0].c_str());
  }
  // The channel closes while the demultiplexer still exists, since commands reach it through the
  // engine. The pointer is cleared before the delete because the engine outlives the object.
  engine.CloseCommandChannel(1);
  engine.m_pTsDemultiplexer = nullptr;
  delete demux;
}

}  // namespace
