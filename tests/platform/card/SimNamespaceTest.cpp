// The simulated card's namespace as several processes share it: removal under
// traffic, the card count fixed at creation, files that are not private to the
// user, and one file name per namespace name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/SimState.h"
#include "platform/win/Kernel.h"
#include "platform/win/SharedFiles.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("simns");

constexpr DWORD Code(unsigned n) { return 0x222000u + 4u * n; }

// One request to the driver: the status, or 0 when the device refused it.
uint32_t Request(HANDLE h, unsigned n, uint8_t (&m)[136]) {
  DWORD returned = 0;
  if (!DeviceIoControl(h, Code(n), m, sizeof(m), m, sizeof(m), &returned, nullptr) || returned != 136) return 0;
  uint32_t status;
  std::memcpy(&status, m, 4);
  return status;
}

template <class T>
void Put(uint8_t (&m)[136], size_t offset, T v) {
  std::memcpy(m + offset, &v, sizeof(T));
}

uint32_t OpenChannel(HANDLE h) {
  uint8_t m[136] = {};
  return Request(h, 48, m);
}

// A DMA transfer on channel 0: direction 0 host to card, 1 card to host.
uint32_t Dma(HANDLE h, void* host, uint32_t cardAddress, uint32_t bytes, uint8_t direction) {
  uint8_t m[136] = {};
  Put<uint64_t>(m, 64, reinterpret_cast<uintptr_t>(host));
  Put<uint32_t>(m, 96, cardAddress);
  Put<uint32_t>(m, 100, bytes);
  m[104] = direction;
  return Request(h, 54, m);
}

// An FPGA register access through BAR 3 (request 26 reads, 27 writes).
uint32_t FpgaAccess(HANDLE h, unsigned n, uint32_t offset, uint32_t* value) {
  uint8_t m[136] = {};
  Put<uint64_t>(m, 40, 3);
  Put<uint64_t>(m, 64, reinterpret_cast<uintptr_t>(value));
  Put<uint32_t>(m, 96, offset);
  Put<uint32_t>(m, 100, 4);
  return Request(h, n, m);
}

HANDLE OpenCard() {
  return CreateFile("\\\\.\\Plx8311_v631-0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Tool() { return qmwin::HostProgramFolder() + "qm_simcard"; }

std::string RunTool(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof(buf), p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// Lines of /proc/self/maps that map the file `name` (a segment name).
int MappingsOf(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) {
    if (line.find(qmwin::SharedFilePath(name)) != std::string::npos) ++n;
  }
  return n;
}

class SimNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qmcard::RemoveAll();
    qmcard::InstallDeviceProvider();
    ASSERT_TRUE(qmcard::Attach());
  }
  void TearDown() override {
    unsetenv("QM_SIMCARD_COUNT");
    qmcard::RemoveAll();
  }
};

// A process that removes the namespace on request through the call that
// `qm_simcard remove` makes (forked before any thread of the test starts).
class Remover {
 public:
  Remover() {
    if (pipe(request_) != 0 || pipe(answer_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(request_[1]);
      close(answer_[0]);
      char c;
      while (read(request_[0], &c, 1) == 1) {
        qmcard::RemoveAll();
        if (write(answer_[1], "r", 1) != 1) break;
      }
      _exit(0);
    }
    close(request_[0]);
    close(answer_[1]);
  }
  ~Remover() {
    close(request_[1]);
    close(answer_[0]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool Remove() {
    char c = 'r';
    if (pid_ <= 0 || write(request_[1], &c, 1) != 1) return false;
    pollfd p{answer_[0], POLLIN, 0};
    return poll(&p, 1, 10000) == 1 && read(answer_[0], &c, 1) == 1;
  }

 private:
  int request_[2] = {-1, -1};
  int answer_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// The namespace removed (by another process, as `qm_simcard remove` does)
// while two threads of this process move card memory and reach registers: the
// threads never touch unmapped memory, every answer is a success or a clear
// failure (a transfer on the fresh card's channel that is not open yet), and
// the process goes on with the fresh card afterwards.
TEST_F(SimNamespaceTest, RemovalUnderDmaAndRegisterTrafficIsSurvived) {
  Remover remover;
  HANDLE h = OpenCard();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(OpenChannel(h), 512u);
  std::atomic<bool> stop{false};
  std::atomic<int> transfers{0}, refused{0}, registers{0}, unexpected{0};
  std::thread dma([&] {
    constexpr uint32_t kBytes = 256u << 10;
    std::vector<uint8_t> out(kBytes, 0x5A), in(kBytes);
    for (uint8_t direction = 0; !stop; direction ^= 1) {
      const uint32_t status = Dma(h, direction ? in.data() : out.data(), 0x100000, kBytes, direction);
      if (status == 512) {
        ++transfers;
      } else if (status == 513) {  // the fresh card's channel is closed: open it again
        ++refused;
        if (OpenChannel(h) != 512) ++unexpected;
      } else {
        ++unexpected;
      }
    }
  });
  std::thread regs([&] {
    std::vector<uint8_t> memory(128u << 10);
    for (uint32_t i = 0; !stop; ++i) {
      uint32_t value = i;
      const bool ok = FpgaAccess(h, 26, 240, &value) == 512 && FpgaAccess(h, 27, 32, &value) == 512 &&
                      qmcard::ReadCardMemory(0, 0x200000, memory.data(), memory.size()) &&
                      qmcard::ReadFpgaRegister(0, 28) != 0;
      if (ok) {
        ++registers;
      } else {
        ++unexpected;
      }
      usleep(100);  // leaves the card's lock to the transfers now and then
    }
  });
  // 50 removals, each once both threads have moved on since the last one,
  // then a few by the tool itself.
  int removed = 0;
  for (int i = 0; i < 50; ++i) {
    const int t = transfers + refused, r = registers;
    for (int wait = 0; wait < 2000 && (transfers + refused == t || registers == r); ++wait) usleep(500);
    removed += remover.Remove();
  }
  int removedByTool = 0;
  const std::string remove = Tool() + " remove > /dev/null";
  for (int i = 0; i < 3; ++i) removedByTool += std::system(remove.c_str()) == 0;
  stop = true;
  dma.join();
  regs.join();
  EXPECT_EQ(removed, 50);
  EXPECT_EQ(removedByTool, 3);
  EXPECT_GT(transfers.load(), 0);
  EXPECT_GT(registers.load(), 0);
  EXPECT_EQ(unexpected.load(), 0) << transfers << " transfers, " << refused << " refused, " << registers
                                  << " register rounds";

  // Carries on with the card as it is now (fresh after the last removal).
  std::vector<uint8_t> pattern(4096), back(4096);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  if (Dma(h, pattern.data(), 0x3000, 4096, 0) != 512) {
    ASSERT_EQ(OpenChannel(h), 512u);
  }
  ASSERT_EQ(Dma(h, pattern.data(), 0x3000, 4096, 0), 512u);
  ASSERT_EQ(Dma(h, back.data(), 0x3000, 4096, 1), 512u);
  EXPECT_EQ(back, pattern);
  ASSERT_TRUE(qmcard::ReadCardMemory(0, 0x3000, back.data(), back.size()));
  EXPECT_EQ(back, pattern);
  CloseHandle(h);
  // The mappings of the removed namespaces are gone once no thread used them.
  EXPECT_EQ(MappingsOf(qmcard::detail::SegmentName(qmcard::Namespace(), "card0")), 1);
  EXPECT_EQ(MappingsOf(qmcard::detail::SegmentName(qmcard::Namespace(), "system")), 1);
}

// The count is fixed when the namespace is created: a later process that asks
// for another one keeps it (bridges included) and says so; removing the
// namespace lets the next process set it.
TEST_F(SimNamespaceTest, ALaterProcessKeepsTheCardCountOfTheNamespace) {
  ASSERT_EQ(qmcard::CardCount(), 1);
  std::string out = RunTool("QM_SIMCARD_COUNT=3 " + Tool() + " list 2>&1");
  EXPECT_NE(out.find("1 simulated card(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("keeps its 1 card(s); QM_SIMCARD_COUNT=3 ignored"), std::string::npos) << out;
  EXPECT_EQ(qmcard::CardCount(), 1);
  EXPECT_EQ(qmcard::Pex8111List().size(), 1u);
  out = RunTool("QM_SIMCARD_COUNT=1 " + Tool() + " list 2>&1");
  EXPECT_EQ(out.find("ignored"), std::string::npos) << "the same count: no notice\n" << out;

  // This process attaching anew with another count keeps the count too.
  setenv("QM_SIMCARD_COUNT", "5", 1);
  qmcard::Detach();
  testing::internal::CaptureStderr();
  EXPECT_EQ(qmcard::CardCount(), 1);
  const std::string notice = testing::internal::GetCapturedStderr();
  EXPECT_NE(notice.find("QM_SIMCARD_COUNT=5 ignored"), std::string::npos) << notice;
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 1) << notice;
  unsetenv("QM_SIMCARD_COUNT");

  // qm_simcard remove resets the namespace: the next process's count holds,
  // with one bridge per card, and this process sees it at its next call.
  EXPECT_EQ(std::system((Tool() + " remove > /dev/null").c_str()), 0);
  out = RunTool("QM_SIMCARD_COUNT=3 " + Tool() + " list 2>&1");
  EXPECT_NE(out.find("3 simulated card(s)"), std::string::npos) << out;
  EXPECT_EQ(out.find("ignored"), std::string::npos) << out;
  EXPECT_EQ(qmcard::CardCount(), 3);
  EXPECT_EQ(qmcard::Pex8111List().size(), 3u);
}

uid_t UnusedUid() {
  uid_t uid = 54321;
  while (getpwuid(uid) != nullptr) ++uid;
  return uid;
}

// Creates the file of segment `name` (`bytes` long, filled with 'P') owned by
// user `uid` with `mode` (made by root and given away: another user cannot
// make names in a private folder).
bool PlantAs(uid_t uid, const std::string& name, mode_t mode, size_t bytes) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = qmwin::OpenSharedFile(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || fchmod(fd, mode) != 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) _exit(3);
    if (fchown(fd, uid, uid) != 0) _exit(2);
    const char mark[] = "PPPPPPPP";
    if (pwrite(fd, mark, sizeof(mark), 0) != static_cast<ssize_t>(sizeof(mark))) _exit(4);
    _exit(0);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Shared files that grant anything to group or others, or that belong to
// another user, are refused with a log line: attaching fails, the device's
// open fails with ERROR_ACCESS_DENIED, and nothing is read from or written to
// them.
TEST_F(SimNamespaceTest, FilesNotPrivateToTheUserAreRefused) {
  struct Plant {
    const char* file;
    mode_t mode;
    bool otherUser;
  } plants[] = {
      {"system", 0644, false}, {"system", 0660, false}, {"system", 0602, false}, {"card0", 0640, false},
      {"card0", 0606, false},  {"system", 0600, true},  {"system", 0666, true},  {"card0", 0600, true},
  };
  const bool root = geteuid() == 0;
  const uid_t other = UnusedUid();
  const char kept[] = "kept as it was";
  for (const Plant& p : plants) {
    SCOPED_TRACE(std::string(p.file) + (p.otherUser ? " of another user" : " of this user"));
    const std::string name = qmcard::detail::SegmentName(qmcard::Namespace(), p.file);
    const std::string path = qmwin::SharedFilePath(name);
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
    if (p.otherUser) {
      if (!root) continue;  // only root can plant files of another user
      if (std::string(p.file) == "system") qmcard::RemoveAll();
      const size_t bytes = std::string(p.file) == "system" ? sizeof(qmcard::detail::SystemState)
                                                           : sizeof(qmcard::detail::CardState);
      ASSERT_TRUE(PlantAs(other, name, p.mode, bytes));
    } else {
      // A good namespace of this user, then its file opened up.
      ASSERT_TRUE(qmcard::WriteCardMemory(0, 0x40, kept, sizeof(kept)));
      qmcard::Detach();
      ASSERT_EQ(chmod(path.c_str(), p.mode), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    testing::internal::CaptureStderr();
    const bool systemPlanted = std::string(p.file) == "system";
    EXPECT_EQ(qmcard::Attach(), !systemPlanted);
    SetLastError(0);
    HANDLE h = OpenCard();
    const DWORD error = GetLastError();
    char back[sizeof(kept)] = {};
    EXPECT_FALSE(qmcard::ReadCardMemory(0, 0x40, back, sizeof(back)));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_NE(log.find("shared memory " + path + " refused"), std::string::npos) << log;

    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    if (p.otherUser) {
      char mark[8] = {};
      int fd = open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(pread(fd, mark, sizeof(mark), 0), 8);
      close(fd);
      EXPECT_EQ(std::string(mark, 8), "PPPPPPPP") << "the planted file was not written";
    } else {
      // Made private again, the file is what it was.
      ASSERT_EQ(chmod(path.c_str(), 0600), 0);
      EXPECT_TRUE(qmcard::ReadCardMemory(0, 0x40, back, sizeof(back)));
      EXPECT_STREQ(back, kept);
    }
  }
  // Removing the namespace clears the planted files; the next attach is good.
  qmcard::RemoveAll();
  ASSERT_TRUE(qmcard::Attach());
  HANDLE h = OpenCard();
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!root) GTEST_SKIP() << "files of another user were not planted (not running as root)";
}

TEST(SimNamespaceNames, DifferentNamesNeverShareFiles) {
  const std::string x64(64, 'x'), y300(300, 'y'), n200(200, 'n');
  const std::pair<std::string, std::string> pairs[] = {
      {"a/b", "a_b"},
      {"a b", "a_b"},
      {"a/b", "a_2Fb"},
      {"\xC3\xA9", "_C3_A9"},
      {"A", "a"},
      {x64 + "1", x64 + "2"},
      {y300 + "1", y300 + "2"},
      {n200, qmcard::detail::NamespaceFileName(n200)},
      {n200, n200.substr(0, 95) + "~" + qmcard::detail::Sha256Hex(n200)},
  };
  for (const auto& [a, b] : pairs) {
    const std::string fa = qmcard::detail::NamespaceFileName(a), fb = qmcard::detail::NamespaceFileName(b);
    EXPECT_NE(fa, fb) << a << " / " << b;
    for (const std::string& f : {fa, fb}) {
      EXPECT_LE(f.size(), qmcard::detail::kMaxPlainNamespace + 1) << f;
      EXPECT_EQ(f.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~"),
                std::string::npos)
          << f;
    }
  }
  // Names of the portable characters stand as they are; others are escaped.
  EXPECT_EQ(qmcard::detail::NamespaceFileName("simcard-1234.x"), "simcard-1234.x");
  EXPECT_EQ(qmcard::detail::NamespaceFileName("a/b_c"), "a_2Fb_5Fc");
  // A long name: its first part and the SHA-256 of the whole name (sha256sum).
  EXPECT_EQ(qmcard::detail::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(qmcard::detail::NamespaceFileName(n200),
            std::string(95, 'n') + "~1be63cc0bde6bd45dcbb205b96a7e699159348fd1b1360e13c27e12775618ac4");
  // The whole segment name stays within NAME_MAX.
  EXPECT_LE(qmcard::detail::SegmentName(std::string(4000, '/'), "card15").size() - 1, 255u);
}

// Two namespaces whose names met before: a card of one does not show in the other.
TEST_F(SimNamespaceTest, NamespacesThatMetBeforeAreApart) {
  const std::string own = qmcard::Namespace();
  const std::string a = own + "/pair", b = own + "_pair";
  const char mark[] = "namespace a";
  setenv("QM_SIMCARD_NAMESPACE", a.c_str(), 1);
  qmcard::RemoveAll();
  ASSERT_TRUE(qmcard::WriteCardMemory(0, 0x80, mark, sizeof(mark)));
  qmcard::Detach();
  setenv("QM_SIMCARD_NAMESPACE", b.c_str(), 1);
  qmcard::RemoveAll();
  EXPECT_EQ(qmcard::Namespace(), b);
  char back[sizeof(mark)] = {};
  ASSERT_TRUE(qmcard::ReadCardMemory(0, 0x80, back, sizeof(back)));
  EXPECT_EQ(std::string(back, sizeof(back)), std::string(sizeof(back), '\0'));
  qmcard::RemoveAll();
  setenv("QM_SIMCARD_NAMESPACE", a.c_str(), 1);
  ASSERT_TRUE(qmcard::ReadCardMemory(0, 0x80, back, sizeof(back)));
  EXPECT_STREQ(back, mark);
  qmcard::RemoveAll();
  setenv("QM_SIMCARD_NAMESPACE", own.c_str(), 1);
}

// A process stopped by a test (an owner that no longer answers) must not
// stop the other processes' card calls: it is stopped outside the lock of the
// shared state they all take. The stopped process here takes that lock all
// the time; each stop is followed by a call of this process that takes it
// too and must come back.
TEST_F(SimNamespaceTest, AProcessStoppedOutsideTheSharedLockLeavesTheOthersRunning) {
  ASSERT_GE(qmcard::CardCount(), 1);
  const pid_t busy = fork();
  ASSERT_GE(busy, 0);
  if (busy == 0) {
    for (;;) qmcard::CardCount();
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{busy};
  int frozen = 0;
  for (int round = 0; round < 60 && frozen == 0; ++round) {
    usleep(2000);
    ASSERT_TRUE(qmcard::StopProcessOutsideSharedLock(busy)) << "round " << round;
    std::atomic<bool> done{false};
    std::thread call([&] {
      qmcard::CardCount();
      done = true;
    });
    if (!qmtest::WaitFor([&] { return done.load(); }, 2000)) ++frozen;
    kill(busy, SIGCONT);
    call.join();
  }
  EXPECT_EQ(frozen, 0) << "a call waited for the stopped process";
}

}  // namespace
