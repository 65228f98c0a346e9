// The engine's command channel: the messages of the shared block, and the
// command thread answering a service tool that runs as a process of its own
// (board 0x5100, card 0: "MAP_QM5100_Read_0" and "Global\Event_QM5100_Read_0")
// with board tests, dumps of the ASI input and the multiplexer flag; the block
// and the event are the owning user's alone, and a close leaves neither.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplayTypes.h"
#include "sdk/engine/FFMServer.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsMultiplexer.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/platform/win/TestUtil.h"
#include "tests/sdk/api/card/CardFakes.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"

namespace {

using boardtest::SimBoard;

// This initializer runs before main, so the private card set is chosen before gtest starts a test.
// Nothing here reads the variable; it gives the call a place at namespace scope.
const int g_namespace = qmtest::UsePrivateSimCards("commandchannel");

// In memory, low byte first, this is FF DB 11 12. Replies carry it twice, as the magic and as the
// command word.
constexpr DWORD kMagic = 0x1211DBFF;
const char* const kBlock = "MAP_QM5100_Read_0";
const char* const kEvent = "Global\\Event_QM5100_Read_0";

// The offsets used on a reply, 31, 35, 39 and so on, are not multiples of four, so memcpy is used
// instead of a cast pointer. The caller must know that offset + 4 lies within the vector; the
// tests assert the size of 55 first.
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t w = 0;
  memcpy(&w, &bytes[offset], 4);
  return w;
}

// ---- the block's messages ----

struct Block {
  // A unique name keeps this block apart from those of other tests and from the engine's own. The
  // CString is a temporary that ends with this initializer, so its pointer is valid just for the
  // constructor call.
  Block() : server(nullptr, CString(qmwin_test::UniqueName("ffm").c_str()).GetString(), 0) {}
  // Copies the first n bytes of the mapped view, so it needs an open server and n no larger than
  // the block.
  std::vector<uint8_t> Bytes(size_t n = 64) const { return std::vector<uint8_t>(server.View(), server.View() + n); }
  void Fill(uint8_t value) { memset(server.View(), value, server.Size()); }
  CFFMServer server;
};

// Checks the layout byte by byte: magic at 0, command at 4, length at 8, zeros from 12 to 30 and
// the payload from 31.
TEST(CommandChannelBlock, WriteLaysOutTheHeaderAndThePayload) {
  Block b;
  ASSERT_EQ(b.server.IsCreated(), 1);
  EXPECT_EQ(b.server.Size(), 0x10000u);
  // A filler that is not zero tells the zeros that Write stores in bytes 12 to 30 from bytes it
  // never touched.
  b.Fill(0xEE);
  const uint32_t words[6] = {1, 2, 3, 0x44332211, 5, 6};
  ASSERT_EQ(b.server.Write(kMagic, 24, words), 1);
  // One byte more than the message is copied: 31 + 24 = 55, so index 55 must still hold the
  // filler.
  const std::vector<uint8_t> bytes = b.Bytes(31 + 24 + 1);
  const uint8_t header[12] = {0xFF, 0xDB, 0x11, 0x12, 0xFF, 0xDB, 0x11, 0x12, 24, 0, 0, 0};
  EXPECT_EQ(0, memcmp(bytes.data(), header, 12));
  for (size_t i = 12; i < 31; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  EXPECT_EQ(0, memcmp(&bytes[31], words, 24));
  EXPECT_EQ(bytes[31 + 24], 0xEE) << "nothing after the payload";
  DWORD length = 0;
  ASSERT_EQ(b.server.GetLength(&length), 1);
  EXPECT_EQ(length, 24u);
  uint32_t back[6] = {};
  // Offset 0 counts from the start of the payload, not of the block: the words come back without
  // the 31 header bytes.
  ASSERT_EQ(b.server.Read(0, 24, back), 1);
  EXPECT_EQ(0, memcmp(back, words, 24));
}

TEST(CommandChannelBlock, RefusalsKeepTheBlockAndReportTheirErrors) {
  Block b;
  ASSERT_EQ(b.server.IsCreated(), 1);
  const uint32_t words[2] = {7, 8};
  struct Case {
    const char* what;
    DWORD command, length;
    const void* data;
    DWORD error;
  } cases[] = {
      {"command 0", 0, 8, words, 0xE00001FF},
      {"a length without data", 16, 8, nullptr, 1784},
      {"longer than the block", 16, 0x10000 - 30, words, CFFMServer::kErrorTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b.Fill(0x5A);
    // In the third case the length claims 65,506 bytes while words holds 8, so Write has to refuse
    // before it reads the data.
    EXPECT_EQ(b.server.Write(c.command, c.length, c.data), 0);
    EXPECT_EQ(b.server.LastError(), c.error);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(b.Bytes(), std::vector<uint8_t>(64, 0x5A)) << "the block is unchanged";
  }
  // 65,536 - 31 = 65,505 bytes fill the block to its last byte; the refused case above is one byte
  // longer.
  const std::vector<uint8_t> largest(0x10000 - 31, 0x11);
  EXPECT_EQ(b.server.Write(16, 0x10000 - 31, largest.data()), 1) << "the largest payload fits";
  // The length of a block that holds no message.
  struct LengthCase {
    const char* what;
    uint32_t magic, command;
    DWORD error;
  } lengths[] = {{"command 0", kMagic, 0, 0xE00001FF}, {"wrong magic", 0x1211DBFE, 16, 0xE00003FF},
                 {"empty block", 0, 0, 0xE00003FF}};
  // The magic is judged before the command: the empty block has both wrong and reports the error
  // of the magic.
  for (const LengthCase& c : lengths) {
    SCOPED_TRACE(c.what);
    // The length field holds a plausible 24 and the result starts at 99, so the 0 expected below
    // shows that GetLength clears its output and does not pass on the field.
    const uint32_t header[3] = {c.magic, c.command, 24};
    memcpy(b.server.View(), header, sizeof header);
    DWORD length = 99;
    EXPECT_EQ(b.server.GetLength(&length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(b.server.LastError(), c.error);
  }
  // Without a view.
  b.server.Close();
  DWORD length = 99;
  EXPECT_EQ(b.server.GetLength(&length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(b.server.LastError(), 0xE00002FFu);
  // With the view closed, each call reports the same error whatever its arguments.
  EXPECT_EQ(b.server.Write(16, 0, nullptr), 0);
  EXPECT_EQ(b.server.LastError(), 0xE00002FFu);
  uint32_t out = 0;
  EXPECT_EQ(b.server.Read(0, 4, &out), 0);
  EXPECT_EQ(b.server.LastError(), 0xE00002FFu);
}

// ---- the command thread and a service tool ----

class TestEngine : public CQm4400ruzplayMainFunc {
 public:
  using CQm4400ruzplayMainFunc::CQm4400ruzplayMainFunc;
  using CQm4400ruzplayMainFunc::CloseCommandChannel;
  using CQm4400ruzplayMainFunc::OpenCommandChannel;
};

// Drives the tool by lines of text. Attach comes after the bench's Start, because the channel
// makes the block and event that the tool opens. The text for Send is the message length in bytes,
// then its words: "20 16 242 0x800 0 0" is five words, 20 bytes.
class Tool : public qmtest::ChildProcess {
 public:
  Tool() : ChildProcess(QM_SERVICE_TOOL) {}
  bool Attach() { return Ask(std::string("attach ") + kBlock + " " + kEvent) == "1"; }
  // The reply's 55 bytes, or none.
  std::vector<uint8_t> Send(const std::string& lengthAndWords) { return Bytes(Ask("send " + lengthAndWords)); }
  // Signals the event without placing a message, so the engine wakes to a block that holds no
  // command.
  std::vector<uint8_t> Wake() { return Bytes(Ask("wake")); }
  void Quit() { Send("quit"); }

 private:
  // A reply is 31 header bytes and 24 of payload, 55 in all, or 110 hex digits. Text of another
  // length gives an empty vector, which is why the tests check for size 55 before they read words.
  static std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    if (hex.size() != 110) return out;
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
  }
};

// An engine of board 0x5100, card 0, over the simulated card's parts, with
// its demultiplexer and multiplexer; its command channel runs from Start to
// Stop (the thread is joined then, so its work can be looked at).
struct Bench {
  // The board number is set before the channel opens, since the names of the block and event carry
  // it. The bench owns the demultiplexer and multiplexer it makes here and deletes them itself.
  explicit Bench(const char* tag) : board(boardtest::Prefix(tag)), engine(0, &board.bs, &board.dma) {
    board.bs.m_nBoardId = 0x5100;
    engine.m_pTsDemultiplexer = new CTsDemultiplexer(&board.bs, 0, 0, &g_LogFile);
    engine.m_pTsMultiplexer = new CTsMultiplexer(&board.bs, nullptr, 0, 0);
    // The process id and tag give each bench a log of its own, so LogCount sees no lines of
    // another test. The log object is global, so two benches must not be alive at once.
    logName = "commandchannel_" + std::to_string(getpid()) + "_" + tag;
    g_LogFile.SetFileName(CString(logName.c_str()));
  }
  // Stop comes first: the command thread uses both objects and must have ended before they are
  // deleted. Tests have often stopped the channel already, so closing it twice must be harmless. A
  // dump may outlive the channel and is ended here.
  ~Bench() {
    Stop();
    if (engine.m_pTsDemultiplexer) engine.m_pTsDemultiplexer->StopPidDump();
    delete engine.m_pTsDemultiplexer;
    delete engine.m_pTsMultiplexer;
    unlink(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()).c_str());
  }
  // As the engine's Open: the stop flag down, then the channel.
  bool Start() {
    // Tests start the same engine again after a Stop, so the flag is lowered each time, before the
    // new thread can read it. The store is atomic because the flag is shared with that thread.
    __atomic_store_n(&engine.m_bCommandThreadStop, 0, __ATOMIC_RELEASE);
    return engine.OpenCommandChannel() == 1;
  }
  void Stop() { engine.CloseCommandChannel(1); }
  // Reads the whole file anew at each call, so call it after Stop, when the thread writes no more.
  // A missing file counts as 0. The search moves on by one character, so overlapping matches count
  // too: "aa" is found twice in "aaa".
  int LogCount(const std::string& text) const {
    std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
    std::stringstream s;
    s << f.rdbuf();
    const std::string log = s.str();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  SimBoard board;
  TestEngine engine;
  std::string logName;
};

class CommandThreadTest : public boardtest::SimBoardTest {};

// One board test is followed by a bare wake-up and by a message of another command; both later
// replies must still carry the first result.
TEST_F(CommandThreadTest, ABoardTestResultIsReplyWordZeroUntilTheNextTest) {
  Bench b("BoardTest");
  ASSERT_TRUE(b.board.opened);
  // Set before the thread starts, so the board test has a known value to bring back.
  qmcard::WriteFpgaRegister(0, 0x800, 0xA5C3);
  ASSERT_TRUE(b.Start());
  Tool tool;
  ASSERT_TRUE(tool.Attach());
  // Command 16: an FPGA register read (242) of register 0x800.
  const std::vector<uint8_t> first = tool.Send("20 16 242 0x800 0 0");
  ASSERT_EQ(first.size(), 55u);
  const std::vector<uint8_t> empty = tool.Wake();
  const std::vector<uint8_t> other = tool.Send("8 256 0x12345");
  ASSERT_EQ(empty.size(), 55u);
  ASSERT_EQ(other.size(), 55u);
  // The thread is joined before the registers are read below and the log is counted, so neither
  // changes meanwhile.
  b.Stop();
  for (const auto* reply : {&first, &empty, &other}) {
    EXPECT_EQ(WordAt(*reply, 0), kMagic);
    EXPECT_EQ(WordAt(*reply, 4), kMagic) << "the magic as the command";
    EXPECT_EQ(WordAt(*reply, 8), 24u);
    for (size_t i = 12; i < 31; ++i) EXPECT_EQ((*reply)[i], 0) << "byte " << i;
    EXPECT_EQ(WordAt(*reply, 31), 0xA5C3u) << "the test's result, repeated";
  }
  // The status words are the board's registers.
  DWORD status20 = 0, r364 = 0, r368 = 0, a = 0, c = 0;
  b.board.bs.ReadStatus20(&status20);
  b.board.bs.ReadAsiRegister364(&r364);
  b.board.bs.ReadAsiRegister368(&r368);
  b.board.bs.ReadCounterPair(&a, &c);
  // Payload words 1 to 5 sit at 35, 39, 43, 47 and 51, the last ending at byte 55. The latest
  // reply is compared, being nearest in time to the direct reads above.
  EXPECT_EQ(WordAt(other, 35), status20);
  EXPECT_EQ(WordAt(other, 39), r364);
  EXPECT_EQ(WordAt(other, 43), r368);
  EXPECT_EQ(WordAt(other, 47), a);
  EXPECT_EQ(WordAt(other, 51), c);
  EXPECT_EQ(b.LogCount("Card 0 ch 0 TsStatus "), 3) << "one status line a wake-up";
}

// Messages that run nothing are still answered, and the answer is logged.
TEST_F(CommandThreadTest, MessagesThatRunNothingAreAnsweredAndLogged) {
  Bench b("Nothing");
  ASSERT_TRUE(b.board.opened);
  // The register is not zero, so a board test that ran by mistake would show as 0x77 in the reply
  // instead of 0.
  qmcard::WriteFpgaRegister(0, 0x800, 0x77);
  ASSERT_TRUE(b.Start());
  Tool tool;
  ASSERT_TRUE(tool.Attach());
  const struct {
    const char* what;
    std::string message;  // empty: a wake-up on an empty block
  } cases[] = {
      {"empty block", ""},
      {"longer than the buffer", "4097 16 242 0x800 0 0"},
      {"longer than the block", "65506 16 242 0x800 0 0"},
      {"unknown command", "20 17 242 0x800 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one engine and thread, so a refused message must also leave the thread able
    // to answer the next. The lengths are each one too many: 4,097 against the 4,096-byte buffer,
    // 65,506 against the 65,505 payload bytes of the block.
    const std::vector<uint8_t> reply = c.message.empty() ? tool.Wake() : tool.Send(c.message);
    ASSERT_EQ(reply.size(), 55u);
    EXPECT_EQ(WordAt(reply, 4), kMagic);
    EXPECT_EQ(WordAt(reply, 31), 0u) << "no test ran";
  }
  b.Stop();
  EXPECT_EQ(b.LogCount("Card 0 ch 0 TsStatus "), 4);
  EXPECT_EQ(b.engine.m_pTsDemultiplexer->m_bDumpOn, 0);
}

// The buffer's own size is the longest message taken: 4,096 bytes run their
// command, 4,097 (above) run nothing.
TEST_F(CommandThreadTest, AMessageOfExactlyTheBuffersSizeIsTaken) {
  Bench b("WholeBuffer");
  ASSERT_TRUE(b.board.opened);
  qmcard::WriteFpgaRegister(0, 0x800, 0x5A5A);
  ASSERT_TRUE(b.Start());
  Tool tool;
  ASSERT_TRUE(tool.Attach());
  // Five words are given but the length says 4,096, so the stated length decides whether the
  // message is taken.
  const std::vector<uint8_t> reply = tool.Send("4096 16 242 0x800 0 0");
  ASSERT_EQ(reply.size(), 55u);
  EXPECT_EQ(WordAt(reply, 31), 0x5A5Au) << "the board test of the 4,096-byte message ran";
  b.Stop();
}

// "<program folder>/ts_0-YYYYmmdd-HHMMSS.ts" files there now.
std::vector<std::string> DumpFiles(const char* prefix) {
  std::vector<std::string> out;
  // The folder is joined to the name as it is, so it must end with a separator. A folder that
  // can't be opened gives an empty list.
  const std::string folder = qmwin::HostProgramFolder();
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The 18 characters after the prefix are the 15 of the time stamp and the 3 of ".ts". The
      // prefix must match at position 0, so "ts_0-" does not pick up the "ts_0_all-" files. The
      // size test comes before substr, which needs at least three characters.
      if (name.rfind(prefix, 0) == 0 && name.size() == strlen(prefix) + 18 && name.substr(name.size() - 3) == ".ts")
        out.push_back(folder + name);
    }
    closedir(d);
  }
  return out;
}

// Uses the form of the stamp in the dump's file name. Its fields run from year to second with
// fixed widths, so comparing two such strings as text compares their times.
std::string LocalTime() {
  char text[32];
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

TEST_F(CommandThreadTest, ADumpCommandAsksTheDemultiplexerForAFileOfOnePid) {
  // Files left by an earlier run would spoil the count of exactly one further down.
  for (const std::string& f : DumpFiles("ts_0-")) unlink(f.c_str());
  Bench b("Dump");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Start());
  Tool tool;
  ASSERT_TRUE(tool.Attach());
  // The dump opens its file while it handles the message, before the reply, so the stamp must lie
  // between the times taken on either side of Send.
  const std::string before = LocalTime();
  ASSERT_EQ(tool.Send("16 256 0x10000 1 0x100").size(), 55u);
  const std::string after = LocalTime();
  // This message is for the multiplexer; its effect, m_bCommandFlag, is checked after the next
  // Stop and so must survive a restart of the channel.
  ASSERT_EQ(tool.Send("8 256 0x11000").size(), 55u);
  b.Stop();
  CTsDemultiplexer* demux = b.engine.m_pTsDemultiplexer;
  // The channel is closed by now, yet the dump is still on: it ends by its own stop command, not
  // with the command thread.
  EXPECT_EQ(demux->m_bDumpOn, 1);
  EXPECT_EQ(demux->m_bDumpSinglePid, 1);
  EXPECT_EQ(demux->m_dwDumpPid, 0x100u);
  EXPECT_NE(demux->m_pDumpFile, nullptr);
  FILE* const firstFile = demux->m_pDumpFile;
  // A second start keeps the file and changes only the filter.
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(tool.Send("16 256 0x10000 0 0x200").size(), 55u);
  b.Stop();
  EXPECT_EQ(demux->m_pDumpFile, firstFile);
  EXPECT_EQ(demux->m_bDumpSinglePid, 0);
  EXPECT_EQ(b.engine.m_pTsMultiplexer->m_bCommandFlag, 1);
  const std::vector<std::string> files = DumpFiles("ts_0-");
  ASSERT_EQ(files.size(), 1u);
  // The last 18 characters of the path are the stamp and ".ts"; the first 15 of them are the
  // stamp.
  const std::string stamp = files[0].substr(files[0].size() - 18, 15);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // The stop closes it.
  ASSERT_TRUE(b.Start());
  // The stop differs from the start by 0x10: 0x10000 and 0x10010 here, 0x100000 and 0x100010 for
  // the full stream.
  ASSERT_EQ(tool.Send("8 256 0x10010").size(), 55u);
  b.Stop();
  EXPECT_EQ(demux->m_bDumpOn, 0);
  EXPECT_EQ(demux->m_pDumpFile, nullptr);
  for (const std::string& f : files) unlink(f.c_str());
  // The full-stream dump switches the card's full stream on for its file of
  // every packet, and off again at its stop.
  for (const std::string& f : DumpFiles("ts_0_all-")) unlink(f.c_str());
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(tool.Send("8 256 0x100000").size(), 55u);
  b.Stop();
  // Bit 4 of register 368 carries the full-stream switch: a value of 0x10 gives 1, and other bits
  // don't disturb the check.
  EXPECT_EQ((qmcard::ReadFpgaRegister(0, 368) >> 4) & 1, 1u);
  EXPECT_EQ(demux->m_bDumpOn, 1);
  EXPECT_EQ(demux->m_bDumpSinglePid, 0);
  const std::vector<std::string> all = DumpFiles("ts_0_all-");
  EXPECT_EQ(all.size(), 1u);
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(tool.Send("8 256 0x100010").size(), 55u);
  b.Stop();
  EXPECT_EQ((qmcard::ReadFpgaRegister(0, 368) >> 4) & 1, 0u);
  EXPECT_EQ(demux->m_pDumpFile, nullptr);
  for (const std::string& f : all) unlink(f.c_str());
}

TEST_F(CommandThreadTest, WithoutADemultiplexerOrMultiplexerTheirCommandsAreIgnored) {
  for (const std::string& f : DumpFiles("ts_0-")) unlink(f.c_str());
  for (const std::string& f : DumpFiles("ts_0_all-")) unlink(f.c_str());
  Bench b("NoDemux");
  ASSERT_TRUE(b.board.opened);
  // Deleted before Start, while no thread can use them. The pointers are then cleared, so that the
  // command thread finds null and the bench's destructor does not delete them again.
  delete b.engine.m_pTsDemultiplexer;
  delete b.engine.m_pTsMultiplexer;
  b.engine.m_pTsDemultiplexer = nullptr;
  b.engine.m_pTsMultiplexer = nullptr;
  ASSERT_TRUE(b.Start());
  Tool tool;
  ASSERT_TRUE(tool.Attach());
  // An ignored command is still answered, so a tool waiting for its reply does not hang.
  for (const char* message : {"16 256 0x10000 1 0x100", "8 256 0x11010", "8 256 0x100000", "8 256 0x100010"})
    EXPECT_EQ(tool.Send(message).size(), 55u) << message;
  b.Stop();
  EXPECT_TRUE(DumpFiles("ts_0-").empty());
  EXPECT_TRUE(DumpFiles("ts_0_all-").empty());
  EXPECT_EQ((qmcard::ReadFpgaRegister(0, 368) >> 4) & 1, 0u) << "the full stream stays off";
}

TEST_F(CommandThreadTest, TheBlockAndTheEventAreTheOwningUsersAloneAndGoWithTheChannel) {
  Bench b("Access");
  ASSERT_TRUE(b.board.opened);
  ASSERT_TRUE(b.Start());
  const std::string block = qmwin_test::SegmentPath("map", kBlock);
  // The event's file goes by the name without its "Global\" prefix, unlike kEvent.
  const std::string event = qmwin_test::SegmentPath("evt", "Event_QM5100_Read_0");
  for (const std::string& path : {block, event}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    EXPECT_EQ(st.st_uid, getuid());
  }
  // Both counts are taken while the channel is open, so what Stop gives back shows as a drop:
  // exactly one view, and at least one handle.
  const size_t views = qmwin::MappedViewCount(), handles = qmwin::OpenHandleCount();
  b.Stop();
  EXPECT_EQ(b.engine.m_pCommandChannel, nullptr);
  EXPECT_EQ(qmwin::MappedViewCount(), views - 1);
  EXPECT_LT(qmwin::OpenHandleCount(), handles);
  struct stat st {};
  EXPECT_NE(stat(block.c_str(), &st), 0) << "the block is gone";
  EXPECT_NE(stat(event.c_str(), &st), 0) << "the event is gone";
}

// ---- every open mode, in processes of their own ----

class EngineChild : public qmtest::ChildProcess {
 public:
  EngineChild() : ChildProcess(QM_ENGINE_CHILD) {}
  // The counts the child reports of itself, such as threads, handles and views, as numbers. Text
  // that is no number becomes 0.
  std::map<std::string, long> Holdings() {
    std::map<std::string, long> out;
    for (const auto& [k, v] : Values("process")) out[k] = strtol(v.c_str(), nullptr, 10);
    return out;
  }
  // Takes the first word of the answer. An empty answer leaves -1 and a word that is no number
  // gives 0, so neither passes for the 1 of a good close.
  int Close() {
    std::istringstream answer(Ask("close 0"));
    int result = -1;
    answer >> result;
    return result;
  }
};

// A stat that fails for whatever reason counts as absent.
bool Exists(const char* kind, const char* name) {
  struct stat st {};
  return stat(qmwin_test::SegmentPath(kind, name).c_str(), &st) == 0;
}

class CommandChannelModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cardtest::ReadSection(0).exists) << "card 0 is held by another process";
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
    qmcard::SetEepromImage(0, qmcard::model::PreparedEepromImage());
    // Gives the card the board number in kBlock and kEvent, so the channel a child process opens
    // has the names looked for below.
    qmcard::SetBoardId(0, 0x5100);
  }
  void TearDown() override { qmcard::RemoveAll(); }
};

// Each open runs the command thread and makes the block and event; each
// close, also of an open that leaves another one in the process, gives back
// the thread, the view and the handles.
TEST_F(CommandChannelModesTest, EveryOpenModeLeavesNoBlockEventOrThreadAfterItsClose) {
  const struct {
    const char* what;
    const char* open;
    bool withOwner;  // an owner in another process holds the card
    int rounds;      // opens and closes in the same process
  } cases[] = {
      {"owner", "open 1 0", false, 1},
      {"owner without hardware", "open 0x8001 0", false, 1},
      {"graphics client", "open 2 0", true, 1},
      {"no role", "open 3 0", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made in each case, though it opens the card just where withOwner is set, so that the quit at
    // the end is the same for every case.
    EngineChild owner;
    if (c.withOwner) {
      ASSERT_EQ(owner.Ask("open 1 0"), "1");
    }
    EngineChild child;
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      // Taken anew in each round, so something left behind shows in the round that left it.
      const auto before = child.Holdings();
      ASSERT_EQ(child.Ask(c.open), "1");
      EXPECT_TRUE(Exists("map", kBlock));
      EXPECT_TRUE(Exists("evt", "Event_QM5100_Read_0"));
      auto engine = child.Values("engine 0");
      EXPECT_EQ(engine["command"], "1");
      EXPECT_EQ(child.Close(), 1);
      std::map<std::string, long> after;
      // Up to 100 tries 10 ms apart, about a second. If the count never settles, the last one
      // taken fails the check below.
      for (int i = 0; i < 100; ++i) {  // an ended thread may stay listed for a moment
        after = child.Holdings();
        if (after["threads"] == before.at("threads")) break;
        usleep(10000);
      }
      EXPECT_EQ(after["threads"], before.at("threads"));
      EXPECT_EQ(after["handles"], before.at("handles"));
      EXPECT_EQ(after["views"], before.at("views"));
      // With an owner in another process the block and event stay in use after the child's close,
      // so their absence is checked later, once the owner has closed too.
      if (!c.withOwner) {
        EXPECT_FALSE(Exists("map", kBlock));
        EXPECT_FALSE(Exists("evt", "Event_QM5100_Read_0"));
      }
    }
    if (c.withOwner) {
      EXPECT_EQ(owner.Close(), 1);
      EXPECT_FALSE(Exists("map", kBlock));
      EXPECT_FALSE(Exists("evt", "Event_QM5100_Read_0"));
    }
    // The child ends without a reply, so the end of its output is the expected answer.
    EXPECT_EQ(child.Ask("quit"), "<eof>");
    EXPECT_EQ(owner.Ask("quit"), "<eof>");
  }
}

}  // namespace
