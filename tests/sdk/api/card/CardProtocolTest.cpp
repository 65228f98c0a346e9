// The open and close protocol between card objects, each standing for one
// process, with recording stand-ins for board support and the engine.
#include <gtest/gtest.h>

#include "tests/sdk/api/card/CardFakes.h"

namespace cardtest {
namespace {

// Index shared by the tests below. ReadSection(kIndex) and the Participant objects meet in one
// named section, so a count left over from one test would show up in the next.
constexpr int kIndex = 10;

// Brackets each test with a check that the section is absent, before and after. Mapped views are
// compared here, but handles only in the tests that check handles_ themselves.
class CardProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ReadSection(kIndex).exists) << "card " << kIndex << " is held by another process";
    // Baselines are taken after ReadSection, which gives back its own handle and view, so the
    // helper does not distort them.
    handles_ = qmwin::OpenHandleCount();
    views_ = qmwin::MappedViewCount();
  }
  void TearDown() override {
    EXPECT_FALSE(ReadSection(kIndex).exists);
    EXPECT_EQ(qmwin::MappedViewCount(), views_);
  }
  size_t handles_ = 0, views_ = 0;
};

// The counts are those in the section after the second attempt. If that attempt is refused, they
// are the first participant's roles alone. Rows whose first mode is 2 stop before the remaining
// fields are read.
struct RoleCase {
  int first, second;
  bool secondOk;
  uint32_t owner, client;  // registered while both are open
};

// The rows show mode 0 taking both roles, 1 the owner role, 2 the client role, and 3 or 255
// neither. A role has one holder, and a client needs an owner: {1, 0} is refused because the owner
// role is taken, {0, 2} because the client role is, and {3, 2} because nobody is owner.
TEST_F(CardProtocolTest, RolesOfTwoProcessesFollowTheModes) {
  const RoleCase cases[] = {
      {1, 1, false, 1, 0}, {1, 2, true, 1, 1}, {0, 1, false, 1, 1}, {0, 2, false, 1, 1}, {0, 0, false, 1, 1},
      {1, 0, false, 1, 0}, {1, 3, true, 1, 0}, {3, 2, false, 0, 0}, {3, 1, true, 1, 0}, {2, 1, false, 0, 0},
      {1, 255, true, 1, 0},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "modes " << c.first << " then " << c.second);
    Participant a(kIndex), b(kIndex);
    int firstOk = a.Open(0x8000 | c.first);
    ASSERT_EQ(firstOk, c.first == 2 ? 0 : 1);
    if (!firstOk) {
      EXPECT_EQ(a.card.GetProcessCount(), 0);
      EXPECT_FALSE(ReadSection(kIndex).exists);
      continue;
    }
    EXPECT_EQ(a.bs.Count("InitDevice"), 1);
    EXPECT_EQ(b.Open(0x8000 | c.second), c.secondOk ? 1 : 0);
    SectionState s = ReadSection(kIndex);
    // This counts processes, not roles: for {1, 3} it is 2 while owner plus client is only 1.
    EXPECT_EQ(s.open, c.secondOk ? 2u : 1u);
    EXPECT_EQ(s.owner, c.owner);
    EXPECT_EQ(s.client, c.client);
    EXPECT_EQ(b.bs.Count("InitDevice"), 0);  // only the creator initialises
    if (!c.secondOk) {
      // A refusal comes before the PCI open, so the refused side holds neither a section nor a
      // device.
      EXPECT_EQ(b.card.GetProcessCount(), 0);
      EXPECT_EQ(b.card.GetSection(), nullptr);
      EXPECT_EQ(b.bs.Count("OpenPci(0)"), 0);
    }
    // Closing a refused card succeeds too and must leave A's count alone; otherwise A would not be
    // the last one out and the single UninitDevice expected below would not add up.
    EXPECT_EQ(b.Close(), 1);
    EXPECT_EQ(a.Close(), 1);
    EXPECT_EQ(a.bs.Count("UninitDevice") + b.bs.Count("UninitDevice"), 1);
  }
}

TEST_F(CardProtocolTest, CreatorInitialisesAndLastCloseInSystemShutsDown) {
  Participant a(kIndex), b(kIndex);
  ASSERT_EQ(a.Open(1), 1);
  EXPECT_EQ(a.bs.Count("OpenPci(1)"), 1);
  EXPECT_EQ(a.bs.Count("LoadSettings"), 1);
  // The fake samples m_bSaveSettings inside LoadSettings and starts at -1, so 0 proves both that
  // the load ran and that saving was off during it. The next line checks that saving is on
  // afterwards.
  EXPECT_EQ(a.bs.saveDuringLoad, 0);
  EXPECT_EQ(a.bs.m_bSaveSettings, 1);
  ASSERT_EQ(a.engine.opens.size(), 1u);
  EXPECT_EQ(a.engine.opens[0].a, 1);  // creator
  EXPECT_EQ(a.engine.opens[0].b, 1);  // first in process
  // 7 is the value the fake board support hands out, so this shows the result reaching the engine.
  EXPECT_EQ(a.engine.m_nHostChipsetClass, 7);

  ASSERT_EQ(b.Open(2), 1);
  EXPECT_EQ(b.bs.Count("OpenPci(0)"), 1);
  EXPECT_EQ(b.engine.opens[0].a, 0);

  // A closes first: B still holds the card, so nothing is shut down.
  EXPECT_EQ(a.Close(), 1);
  EXPECT_EQ(a.bs.Count("UninitDevice"), 0);
  EXPECT_EQ(a.bs.Count("ClosePci(0)"), 1);
  ASSERT_EQ(a.engine.closes.size(), 1u);
  // The flags are last in system, then last in process: A is the last in its own process, but B
  // still holds the card.
  EXPECT_EQ(a.engine.closes[0].a, 0);
  EXPECT_EQ(a.engine.closes[0].b, 1);
  SectionState s = ReadSection(kIndex);
  EXPECT_EQ(s.open, 1u);
  EXPECT_EQ(s.owner, 0u);
  EXPECT_EQ(s.client, 1u);

  EXPECT_EQ(b.Close(), 1);
  // Shutdown falls to whoever leaves last, here a client that never ran InitDevice itself.
  EXPECT_EQ(b.bs.Count("UninitDevice"), 1);
  EXPECT_EQ(b.bs.Count("ClosePci(1)"), 1);
  EXPECT_EQ(b.engine.closes[0].a, 1);
  // Both participants are still in scope, so the handles must have been returned by Close and not
  // by a destructor.
  EXPECT_EQ(qmwin::OpenHandleCount(), handles_);
}

TEST_F(CardProtocolTest, OpenArgumentFlags) {
  {
    Participant a(kIndex);
    ASSERT_EQ(a.Open(0x8000 | 1), 1);
    // The mode has to be set before any other board call, hence the check on the first entry.
    EXPECT_EQ(a.bs.calls.front(), "SetNoHardwareMode");
    EXPECT_EQ(a.engine.noHardwareCalls, 1);
    EXPECT_EQ(a.engine.m_bNoHardware, 1);
    EXPECT_EQ(a.bs.Count("Video0=1") + a.bs.Count("Video3=1") + a.bs.Count("Audio0=1") + a.bs.Count("Audio3=1"), 4);
    std::vector<std::string> relays;
    // Among the recorded names only the relay calls contain '=', as in "Video0=1".
    for (const auto& c : a.bs.calls)
      if (c.find('=') != std::string::npos) relays.push_back(c);
    EXPECT_EQ(relays, (std::vector<std::string>{"Video0=1", "Video1=1", "Video2=1", "Video3=1", "Audio0=1",
                                                "Audio1=1", "Audio2=1", "Audio3=1"}));
    EXPECT_EQ(a.Close(), 1);
  }
  {
    Participant a(kIndex);
    // The argument is 0x24001: 0x4000 keeps the relays untouched, 0x20000 has no effect, and the
    // open mode comes out as 1.
    ASSERT_EQ(a.Open(0x4000 | 0x20000 | 1), 1);  // unknown bits are ignored
    EXPECT_EQ(a.engine.noHardwareCalls, 0);
    EXPECT_EQ(a.bs.m_bKeepRelays, 1);
    for (const auto& c : a.bs.calls) EXPECT_EQ(c.find('='), std::string::npos) << c;
    EXPECT_EQ(a.card.m_nOpenMode, 1);
    EXPECT_EQ(a.Close(), 1);
  }
}

TEST_F(CardProtocolTest, StoredSyncSourceIsAppliedOnlyWhenItWasRead) {
  {
    Participant a(kIndex);
    a.bs.storedSync = 36;
    ASSERT_EQ(a.Open(1), 1);
    EXPECT_EQ(a.bs.Count("SetSyncSource(36)"), 1);
    EXPECT_EQ(a.Close(), 1);
  }
  {
    Participant a(kIndex);
    a.bs.fail.insert("GetSyncSource");
    // A failed read of the sync source does not fail the open; it only skips the set.
    ASSERT_EQ(a.Open(0x8001), 1);
    for (const auto& c : a.bs.calls) EXPECT_EQ(c.rfind("SetSyncSource", 0), std::string::npos) << c;
    EXPECT_EQ(a.Close(), 1);
  }
}

// Every failing step of the locked part leaves nothing behind: no section,
// no count, no role, the mutex free, the device closed again.
TEST_F(CardProtocolTest, FailedStepsUndoTheOpen) {
  // These are the fake's bare failure keys. The recorded call can differ, as "OpenPci" is logged
  // as "OpenPci(1)" or "OpenPci(0)".
  const char* steps[] = {"OpenPci", "MapBars", "GetHostChipsetClass", "GetCardVersion", "GetBoardVersion",
                         "GetFPGAVersion", "GetDriverVersion", "InitDevice", "LoadSettings"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    Participant a(kIndex);
    a.bs.fail.insert(step);
    EXPECT_EQ(a.Open(0x8000), 0);
    EXPECT_EQ(a.card.GetProcessCount(), 0);
    EXPECT_FALSE(ReadSection(kIndex).exists);
    EXPECT_EQ(a.engine.opens.size(), 0u);
    // ClosePci is expected once even when OpenPci itself was the failing step; either argument is
    // accepted.
    EXPECT_EQ(a.bs.Count("ClosePci(0)") + a.bs.Count("ClosePci(1)"), 1);
    // Another process opens the card as its creator at once.
    Participant b(kIndex);
    // Mode 0 needs both roles free, so a leaked owner or client count would refuse B, and a leaked
    // open count would keep it from being the creator.
    EXPECT_EQ(b.Open(0x8000), 1);
    EXPECT_EQ(b.bs.Count("InitDevice"), 1);
    EXPECT_EQ(b.Close(), 1);
    // The card object itself can close (nothing to do) and open again.
    EXPECT_EQ(a.Close(), 1);
    a.bs.fail.clear();
    EXPECT_EQ(a.Open(0x8000), 1);
    EXPECT_EQ(a.Close(), 1);
  }
  EXPECT_EQ(qmwin::OpenHandleCount(), handles_);
}

TEST_F(CardProtocolTest, VersionFailuresAreLogged) {
  const std::pair<const char*, const char*> cases[] = {{"GetCardVersion", "getcard version err"},
                                                      {"GetBoardVersion", "getboard version err"},
                                                      {"GetFPGAVersion", "getfpga version err"},
                                                      {"GetDriverVersion", "getdriver version err"}};
  for (const auto& [step, text] : cases) {
    Participant a(kIndex);
    a.bs.fail.insert(step);
    CString name;
    // Process id and step give each case its own log, so a message from an earlier case cannot
    // satisfy the search.
    name.Format(L"cardproto_%d_%S", static_cast<int>(getpid()), step);
    g_LogFile.SetFileName(name);
    EXPECT_EQ(a.Open(1), 0);
    std::string log = ReadFile(g_LogFile.GetFileName());
    EXPECT_NE(log.find(std::string(" : ") + text + "\r\n"), std::string::npos) << log;
    unlink(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()).c_str());
  }
}

// A client whose engine cannot attach (the owner has not made its overlay
// yet) leaves no registration behind, and a later client gets in.
TEST_F(CardProtocolTest, FailedEngineOpenUndoesRolesAndCounts) {
  Participant owner(kIndex), client(kIndex);
  ASSERT_EQ(owner.Open(1), 1);
  client.engine.failOpen = 1;
  EXPECT_EQ(client.Open(2), 0);
  SectionState s = ReadSection(kIndex);
  // Only the client's own registration is withdrawn; the owner's count and role stay.
  EXPECT_EQ(s.open, 1u);
  EXPECT_EQ(s.client, 0u);
  EXPECT_EQ(s.owner, 1u);
  ASSERT_EQ(client.engine.closes.size(), 1u);  // the engine's partial open is closed
  EXPECT_EQ(client.engine.closes[0].b, 1);
  EXPECT_EQ(client.card.GetProcessCount(), 0);
  client.engine.failOpen = 0;
  EXPECT_EQ(client.Open(2), 1);
  EXPECT_EQ(client.Close(), 1);

  // An owner whose engine fails is the last in the system when it undoes.
  EXPECT_EQ(owner.Close(), 1);
  Participant lone(kIndex);
  lone.engine.failOpen = 1;
  EXPECT_EQ(lone.Open(1), 0);
  // The device was already initialised when the engine failed, so the undo has to shut it down.
  EXPECT_EQ(lone.bs.Count("UninitDevice"), 1);
  EXPECT_FALSE(ReadSection(kIndex).exists);

  Participant relays(kIndex);
  // One key fails both the video and the audio relay setters. Unlike the sync source, a relay
  // failure fails the whole open.
  relays.bs.fail.insert("Relay");
  EXPECT_EQ(relays.Open(1), 0);
  EXPECT_FALSE(ReadSection(kIndex).exists);
}

TEST_F(CardProtocolTest, FailedCloseStillGivesBackWhatTheProcessHeld) {
  Participant a(kIndex);
  ASSERT_EQ(a.Open(0), 1);
  a.engine.failClose = 1;
  // The result reports the engine's failure, yet the section, device and PCI steps still run to
  // the end.
  EXPECT_EQ(a.Close(), 0);
  EXPECT_FALSE(ReadSection(kIndex).exists);
  EXPECT_EQ(a.bs.Count("UninitDevice"), 1);
  EXPECT_EQ(a.bs.Count("ClosePci(1)"), 1);
  Participant b(kIndex);
  EXPECT_EQ(b.Open(0), 1);  // a new owner and client get in
  EXPECT_EQ(b.Close(), 1);
  EXPECT_EQ(qmwin::OpenHandleCount(), handles_);
}

TEST_F(CardProtocolTest, TwoOpensInOneProcessCountOnce) {
  Participant a(kIndex), b(kIndex);
  ASSERT_EQ(a.Open(1), 1);
  size_t afterFirst = qmwin::OpenHandleCount();
  // The owner role is already taken, but by this same card object, so the repeat is accepted and
  // only raises the process count.
  ASSERT_EQ(a.Open(1), 1);
  EXPECT_EQ(qmwin::OpenHandleCount(), afterFirst);  // no second mutex object
  EXPECT_EQ(a.card.GetProcessCount(), 2);
  EXPECT_EQ(a.engine.opens[1].b, 0);
  ASSERT_EQ(b.Open(2), 1);
  // A's two opens count once and B's one open once, giving 2 rather than 3.
  EXPECT_EQ(ReadSection(kIndex).open, 2u);
  EXPECT_EQ(a.Close(), 1);
  EXPECT_EQ(a.bs.Count("ClosePci(0)"), 0);  // still open in this process
  EXPECT_EQ(a.Close(), 1);
  EXPECT_EQ(ReadSection(kIndex).open, 1u);
  EXPECT_EQ(b.Close(), 1);
  EXPECT_EQ(b.bs.Count("UninitDevice"), 1);
  EXPECT_EQ(qmwin::OpenHandleCount(), handles_);
}

TEST_F(CardProtocolTest, OpenSwitchesTheLogOn) {
  Participant a(kIndex);
  // The log object is global, so it is switched off first; otherwise a 1 left by an earlier test
  // would pass.
  g_LogFile.Enable(0);
  ASSERT_EQ(a.Open(1), 1);
  EXPECT_EQ(g_LogFile.IsEnabled(), 1);
  EXPECT_EQ(a.Close(), 1);
}

class LogCleanup : public ::testing::Environment {
 public:
  // Runs after all tests and also covers logs written under the child program's title.
  void TearDown() override { RemoveLogFiles({qmwin::HostProgramTitle(), "qm_card_protocol_child"}); }
};
// The initialiser registers the environment before the tests run. GoogleTest owns and deletes the
// object, so the pointer must not be deleted here.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new LogCleanup);

}  // namespace
}  // namespace cardtest
