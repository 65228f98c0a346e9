// The card table and the real card objects, opened without hardware, in this
// process and together with other processes.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "tests/sdk/api/card/CardFakes.h"
#include "tests/common/ChildProcess.h"

namespace cardtest {
namespace {

constexpr unsigned kIndex = 11;       // this process alone
constexpr unsigned kShared = 12;      // shared with a child process
constexpr unsigned kLibraryIndex = 13;

// Opens with hardware reach a simulated card of this program's own, with a
// card at every index (the child process inherits the namespace).
class SimulatedCards : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string ns = "cardtable-" + std::to_string(getpid());
    setenv("QM_SIMCARD_NAMESPACE", ns.c_str(), 1);
    setenv("QM_SIMCARD_COUNT", "16", 1);
  }
  void TearDown() override { qmcard::RemoveAll(); }
};
::testing::Environment* const kSimulatedCards = ::testing::AddGlobalTestEnvironment(new SimulatedCards);

int CountFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A child process of the protocol, driven line by line.
class Child : public qmtest::ChildProcess {
 public:
  Child() : ChildProcess(QM_CARD_CHILD) {}
  // Ends the child without letting it close anything.
  void Die() { End("die"); }
};

class CardTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (unsigned i : {kIndex, kShared, kLibraryIndex})
      ASSERT_FALSE(ReadSection(static_cast<int>(i)).exists) << "card " << i << " is held by another process";
    handles_ = qmwin::OpenHandleCount();
    views_ = qmwin::MappedViewCount();
    threads_ = ThreadCount();
  }
  void TearDown() override {
    for (unsigned i = 0; i < qm::api::kMaxCards; ++i) EXPECT_EQ(qm::api::FindCard(i), nullptr) << i;
    EXPECT_EQ(qmwin::OpenHandleCount(), handles_);
    EXPECT_EQ(qmwin::MappedViewCount(), views_);
    // No thread is left behind; one that ran before the test (the named
    // objects' background sweep) may have ended meanwhile.
    EXPECT_LE(SettledThreadCount(threads_), threads_);
  }
  size_t handles_ = 0, views_ = 0;
  int threads_ = 0;
};

TEST_F(CardTableTest, CardsWithoutCardObjects) {
  unsigned version = 0;
  EXPECT_EQ(qm::api::GetSdkVersion(&version), 1);
  EXPECT_EQ(version, 262144u);
  int count = -1;
  EXPECT_EQ(qm::api::GetTotalCardNumber(&count), 1);
  EXPECT_GE(count, 0);
  EXPECT_EQ(qm::api::OpenCard(0x8001, 16), 0);
  EXPECT_EQ(qm::api::OpenCard(0x8001, 0xFFFFFFFFu), 0);
  EXPECT_EQ(qm::api::CloseCard(16), 0);
  EXPECT_EQ(qm::api::CloseCard(kIndex), 0);  // never opened
  EXPECT_EQ(qm::api::FindCardApi(kIndex), nullptr);
}

TEST_F(CardTableTest, EveryModeAndFlagOpensAndCloses) {
  const unsigned modes[] = {0, 1, 3, 7, 255};
  const unsigned flags[] = {0x8000, 0x8000 | 0x4000, 0, 0x4000};
  for (unsigned mode : modes)
    for (unsigned flag : flags) {
      SCOPED_TRACE(testing::Message() << "argument 0x" << std::hex << (mode | flag));
      ASSERT_EQ(qm::api::OpenCard(mode | flag, kIndex), 1);
      ASSERT_NE(qm::api::FindCardApi(kIndex), nullptr);
      SectionState s = ReadSection(static_cast<int>(kIndex));
      EXPECT_EQ(s.open, 1u);
      EXPECT_EQ(s.owner, mode <= 1 ? 1u : 0u);
      EXPECT_EQ(s.client, mode == 0 ? 1u : 0u);
      CQm4400ruzplayCard* card = qm::api::FindCard(kIndex);
      EXPECT_EQ(card->m_bKeepRelays, (flag & 0x4000) ? 1 : 0);
      EXPECT_EQ(card->m_bNoHardware, (flag & 0x8000) ? 1 : 0);
      EXPECT_EQ(card->m_pMainFunc->m_bAudioResample, 0);
      EXPECT_EQ(card->m_pMainFunc->m_pChannelDescriptor[CIoCardMainFunc::kVideoPlayback][0]->nBaseWordAddress,
                0x1FA400u);
      EXPECT_EQ(qm::api::CloseCard(kIndex), 1);
      EXPECT_EQ(qm::api::FindCard(kIndex), nullptr);
      EXPECT_FALSE(ReadSection(static_cast<int>(kIndex)).exists);
    }
}

TEST_F(CardTableTest, RefusedOpenKeepsTheEntryAndRepeatedOpenIsRefused) {
  EXPECT_EQ(qm::api::OpenCard(0x8002, kIndex), 0);  // a client without an owner
  EXPECT_NE(qm::api::FindCard(kIndex), nullptr);
  EXPECT_FALSE(ReadSection(static_cast<int>(kIndex)).exists);
  ASSERT_EQ(qm::api::OpenCard(0x8001, kIndex), 1);  // the same entry opens as owner
  CQm4400ruzplayCard* card = qm::api::FindCard(kIndex);
  EXPECT_EQ(qm::api::OpenCard(0x8001, kIndex), 0);  // no second open in the process
  EXPECT_EQ(qm::api::FindCard(kIndex), card);
  EXPECT_EQ(card->GetProcessCount(), 1);
  EXPECT_EQ(ReadSection(static_cast<int>(kIndex)).open, 1u);
  EXPECT_EQ(qm::api::CloseCard(kIndex), 1);
  EXPECT_EQ(qm::api::CloseCard(kIndex), 0);  // the entry is empty now
}

// A close that fails still deletes the card object and empties the entry;
// the next open builds a new object.
TEST_F(CardTableTest, AFailedCloseStillEmptiesTheEntry) {
  ASSERT_EQ(qm::api::OpenCard(1, kIndex), 1);  // an owner, with the simulated card
  ASSERT_NE(qm::api::FindCard(kIndex), nullptr);
  // The card's DMA channels stay busy: the last close cannot close them.
  qmcard::SetDmaCloseBusy(static_cast<int>(kIndex), 0xFFFFFFFFu);
  EXPECT_EQ(qm::api::CloseCard(kIndex), 0);
  qmcard::SetDmaCloseBusy(static_cast<int>(kIndex), 0);
  EXPECT_EQ(qm::api::FindCard(kIndex), nullptr);
  EXPECT_EQ(qm::api::FindCardApi(kIndex), nullptr);
  EXPECT_FALSE(ReadSection(static_cast<int>(kIndex)).exists);
  EXPECT_EQ(qm::api::CloseCard(kIndex), 0) << "the entry is empty";
  ASSERT_EQ(qm::api::OpenCard(1, kIndex), 1);
  CQm4400ruzplayCard* card = qm::api::FindCard(kIndex);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->GetProcessCount(), 1);
  EXPECT_EQ(ReadSection(static_cast<int>(kIndex)).open, 1u);
  EXPECT_EQ(qm::api::CloseCard(kIndex), 1);
}

TEST_F(CardTableTest, OwnerAndClientInTwoProcesses) {
  Child child;
  ASSERT_EQ(qm::api::OpenCard(0x8001, kShared), 1);
  EXPECT_EQ(child.Ask("open 0x8001 12"), "0");  // a second owner
  EXPECT_EQ(child.Ask("open 0x8000 12"), "0");  // owner and client
  EXPECT_EQ(ReadSection(kShared).open, 1u);
  EXPECT_EQ(child.Ask("open 0x8002 12"), "1");
  SectionState s = ReadSection(kShared);
  EXPECT_EQ(s.open, 2u);
  EXPECT_EQ(s.owner, 1u);
  EXPECT_EQ(s.client, 1u);
  EXPECT_EQ(child.Ask("open 0x8002 12"), "0");  // already open in that process
  EXPECT_EQ(qm::api::CloseCard(kShared), 1);  // the owner leaves first
  s = ReadSection(kShared);
  EXPECT_EQ(s.open, 1u);
  EXPECT_EQ(s.owner, 0u);
  EXPECT_EQ(s.client, 1u);
  EXPECT_EQ(qm::api::OpenCard(0x8002, kShared), 0);  // the client is taken
  // The owner role is free, but the attached client holds the card's overlay
  // mapping, which a new owner's engine must create: its open is undone.
  EXPECT_EQ(qm::api::OpenCard(0x8001, kShared), 0);
  s = ReadSection(kShared);
  EXPECT_EQ(s.open, 1u);
  EXPECT_EQ(s.owner, 0u);
  EXPECT_EQ(qm::api::CloseCard(kShared), 1);  // the entry of the failed open
  EXPECT_EQ(child.Ask("close 12"), "1");
  EXPECT_EQ(child.Ask("close 12"), "0");
  EXPECT_FALSE(ReadSection(kShared).exists);
  EXPECT_EQ(qm::api::OpenCard(0x8001, kShared), 1);  // once the client has left
  EXPECT_EQ(qm::api::CloseCard(kShared), 1);
  EXPECT_FALSE(ReadSection(kShared).exists);
  EXPECT_EQ(child.Ask("quit"), "<eof>");
}

// Opens and closes of several processes at once are serialised by the card
// mutex: every open is counted and the last close removes the section.
TEST_F(CardTableTest, ProcessesOpeningAtOnceAreCountedOnce) {
  constexpr int kChildren = 4;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kChildren; ++i) children.push_back(std::make_unique<Child>());
  for (int round = 0; round < 3; ++round) {
    for (auto& c : children) c->Send("open 0x8003 12");
    for (auto& c : children) EXPECT_EQ(c->Answer(), "1");
    EXPECT_EQ(ReadSection(kShared).open, static_cast<uint32_t>(kChildren));
    for (auto& c : children) c->Send("close 12");
    for (auto& c : children) EXPECT_EQ(c->Answer(), "1");
    EXPECT_FALSE(ReadSection(kShared).exists);
  }
}

TEST_F(CardTableTest, TheCreatorIsTheFirstOpenerAfterTheLastClose) {
  Child child;
  EXPECT_EQ(child.Ask("open 0x8000 12"), "1");
  ASSERT_EQ(qm::api::OpenCard(0x8003, kShared), 1);
  EXPECT_EQ(qm::api::FindCard(kShared)->m_bCreator, 0);
  EXPECT_EQ(child.Ask("close 12"), "1");
  EXPECT_EQ(ReadSection(kShared).open, 1u);
  EXPECT_EQ(qm::api::CloseCard(kShared), 1);
  EXPECT_FALSE(ReadSection(kShared).exists);
  ASSERT_EQ(qm::api::OpenCard(0x8001, kShared), 1);
  EXPECT_EQ(qm::api::FindCard(kShared)->m_bCreator, 1);
  EXPECT_EQ(qm::api::CloseCard(kShared), 1);
}

TEST_F(CardTableTest, AProcessThatDiedHoldingTheCardDoesNotBlockIt) {
  {
    Child child;
    EXPECT_EQ(child.Ask("open 0x8000 12"), "1");
    child.Die();
  }
  ASSERT_EQ(qm::api::OpenCard(0x8000, kShared), 1);
  EXPECT_EQ(qm::api::FindCard(kShared)->m_bCreator, 1);
  SectionState s = ReadSection(kShared);
  EXPECT_EQ(s.open, 1u);
  EXPECT_EQ(s.owner, 1u);
  EXPECT_EQ(qm::api::CloseCard(kShared), 1);
}

TEST_F(CardTableTest, AnAbandonedCardMutexIsTakenOver) {
  // This process keeps the mutex alive while its holder dies.
  HANDLE keep = CreateMutex(nullptr, FALSE, L"NorvaneQm4400ruzplayCardBoardInfMutex");
  ASSERT_NE(keep, nullptr);
  {
    Child child;
    EXPECT_EQ(child.Ask("hold-mutex"), "1");
    child.Die();
  }
  ASSERT_EQ(qm::api::OpenCard(0x8001, kShared), 1);
  CString path = g_LogFile.GetFileName();  // the card object's new log file
  EXPECT_NE(ReadFile(path).find("abandoned"), std::string::npos);
  EXPECT_EQ(qm::api::CloseCard(kShared), 1);
  ASSERT_EQ(qm::api::OpenCard(0x8001, kShared), 1);  // and it works as before
  EXPECT_EQ(qm::api::CloseCard(kShared), 1);
  CloseHandle(keep);
  unlink(qmwin::ToUtf8(path.GetString()).c_str());
}

// Loading the library builds no card: no handle, no thread, no mapping.
TEST_F(CardTableTest, TheLibraryLoadsWithoutOpeningAnything) {
  int fds = CountFds();
  int threads = ThreadCount();
  void* library = dlopen(QM_CARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(CountFds(), fds);
  EXPECT_EQ(SettledThreadCount(threads), threads);
  auto version = reinterpret_cast<int (*)(unsigned*)>(dlsym(library, "Norvane_Qm4400ruzplay_GetSdkVersion"));
  auto open = reinterpret_cast<int (*)(unsigned, unsigned)>(dlsym(library, "Norvane_Qm4400ruzplay_OpenCard"));
  auto closeCard = reinterpret_cast<int (*)(unsigned)>(dlsym(library, "Norvane_Qm4400ruzplay_CloseCard"));
  ASSERT_TRUE(version && open && closeCard);
  EXPECT_EQ(dlsym(library, "_ZN10CBaseCard4OpenEmmP22CQm4400ruzplayMainFuncP26CQm4400ruzplayBoardSupportP11CDmaManager"),
            nullptr);  // nothing but the exports is visible
  unsigned v = 0;
  EXPECT_EQ(version(&v), 1);
  EXPECT_EQ(v, 0x40000u);
  EXPECT_EQ(open(0x8001, kLibraryIndex), 1);
  EXPECT_EQ(ReadSection(kLibraryIndex).owner, 1u);
  EXPECT_EQ(closeCard(kLibraryIndex), 1);
  EXPECT_FALSE(ReadSection(kLibraryIndex).exists);
  EXPECT_EQ(SettledThreadCount(threads), threads);
  // The kernel-object layer keeps one lock file open once used; further
  // opens and closes add nothing.
  int afterFirst = CountFds();
  EXPECT_LE(afterFirst, fds + 1);
  EXPECT_EQ(open(0x8000, kLibraryIndex), 1);
  EXPECT_EQ(closeCard(kLibraryIndex), 1);
  EXPECT_EQ(CountFds(), afterFirst);
  dlclose(library);
}

class LogCleanup : public ::testing::Environment {
 public:
  void TearDown() override { RemoveLogFiles({qmwin::HostProgramTitle(), "qm_card_protocol_child"}); }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new LogCleanup);

}  // namespace
}  // namespace cardtest
