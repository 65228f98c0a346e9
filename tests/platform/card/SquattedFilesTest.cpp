// The simulated card's files under names that another user took first in
// /dev/shm, run by real users: with a private XDG_RUNTIME_DIR the user's card
// works as if nothing were there; without one attaching fails at once with a
// line that names the file and its owner, and `qm_simcard remove` that
// cannot remove a file says so and fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/card/SimState.h"
#include "platform/win/Kernel.h"
#include "platform/win/SharedFiles.h"
#include "tests/common/RunAsUser.h"

namespace {

std::string Tool() { return qmwin::HostProgramFolder() + "qm_simcard"; }

// Runs the tool as a real other user (the victim) in a namespace of its own.
class SquattedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run programs as two other users";
    const passwd* nobody = getpwnam("nobody");
    planter_ = nobody != nullptr ? nobody->pw_uid : qmtest::UnnamedUid();
    victim_ = qmtest::UnnamedUid(planter_);
    static int counter = 0;
    ns_ = "sqcard" + std::to_string(getpid()) + "x" + std::to_string(counter++);
    home_ = qmtest::FolderOwnedBy(victim_, 0700, "victim");
    ASSERT_FALSE(home_.empty());
  }
  void TearDown() override {
    for (const std::string& path : cleanup_) unlink(path.c_str());
    for (const char* what : {"system", "card0"}) unlink(DevShmFile(what).c_str());
    unlink(("/dev/shm/qmwin-" + std::to_string(victim_) + "." + ns_ + "-lock").c_str());
    qmtest::RemoveTree(home_);
  }

  // The victim's file `what` ("system", "card0") in /dev/shm.
  std::string DevShmFile(const char* what) const {
    return "/dev/shm/qmsim-" + std::to_string(victim_) + "-" + ns_ + "-" + what;
  }
  std::string PrivateFile(const char* what) const {
    return home_ + "/qm4400ruz/qmsim-" + std::to_string(victim_) + "-" + ns_ + "-" + what;
  }

  // The other user makes `path` itself (/dev/shm lets any user make names).
  void Plant(const std::string& path) {
    cleanup_.push_back(path);
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(planter_) != 0 || setuid(planter_) != 0) _exit(1);
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      _exit(fd >= 0 && write(fd, "planted", 7) == 7 ? 0 : 2);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
  }
  void ExpectStillPlanted(const std::string& path) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, planter_) << path;
    EXPECT_EQ(st.st_size, 7) << path;
  }

  qmtest::UserRun RunTool(std::vector<std::string> args, bool xdg) {
    std::vector<std::string> add = {"QM_SIMCARD_NAMESPACE=" + ns_, "QM_WIN_NAMESPACE=" + ns_, "HOME=" + home_};
    if (xdg) add.push_back("XDG_RUNTIME_DIR=" + home_);
    args.insert(args.begin(), Tool());
    return qmtest::RunAsUser(victim_, args,
                             qmtest::EnvironmentFor({"XDG_RUNTIME_DIR", "QM_SIMCARD_COUNT"}, add));
  }

  uid_t planter_ = 0;
  uid_t victim_ = 0;
  std::string ns_;
  std::string home_;
  std::vector<std::string> cleanup_;
};

TEST_F(SquattedFilesTest, APrivateFolderKeepsTheCardOfTheUser) {
  Plant(DevShmFile("system"));
  Plant(DevShmFile("card0"));
  const qmtest::UserRun run = RunTool({"list"}, true);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("1 simulated card(s)"), std::string::npos) << run.output;
  for (const char* what : {"system", "card0"}) {
    struct stat st;
    ASSERT_EQ(stat(PrivateFile(what).c_str(), &st), 0) << PrivateFile(what);
    EXPECT_EQ(st.st_uid, victim_);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ExpectStillPlanted(DevShmFile(what));
  }
  const qmtest::UserRun removed = RunTool({"remove"}, true);
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_NE(access(PrivateFile("system").c_str(), F_OK), 0) << "removed from the private folder";
}

TEST_F(SquattedFilesTest, WithoutAPrivateFolderTheErrorNamesTheFileAndItsOwner) {
  for (const char* what : {"system", "card0"}) {
    SCOPED_TRACE(what);
    for (const char* file : {"system", "card0"}) unlink(DevShmFile(file).c_str());
    Plant(DevShmFile(what));
    // Reads card memory: needs both files.
    const qmtest::UserRun run = RunTool({"dump", "0", "0", "16", home_ + "/memory"}, false);
    EXPECT_EQ(run.status, 1) << "-1: hung or crashed\n" << run.output;
    EXPECT_NE(run.output.find("shared memory " + DevShmFile(what) + " refused"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("owner " + qmwin::UserText(planter_)), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("XDG_RUNTIME_DIR"), std::string::npos) << "says what helps\n" << run.output;
    ExpectStillPlanted(DevShmFile(what));
  }
}

// A file that cannot be removed: another user's in the sticky /dev/shm, or
// the user's own in a folder the user made read-only.
TEST_F(SquattedFilesTest, RemoveThatCannotRemoveAFileFailsAndNamesIt) {
  Plant(DevShmFile("system"));
  qmtest::UserRun run = RunTool({"remove"}, false);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("not removed: " + DevShmFile("system")), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("removed\n"), std::string::npos) << run.output;
  ExpectStillPlanted(DevShmFile("system"));

  ASSERT_EQ(RunTool({"list"}, true).status, 0);
  const std::string folder = home_ + "/qm4400ruz";
  ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
  run = RunTool({"remove"}, true);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find(PrivateFile("system")), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(PrivateFile("card0")), std::string::npos) << run.output;
  EXPECT_EQ(access(PrivateFile("system").c_str(), F_OK), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  run = RunTool({"remove"}, true);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("removed"), std::string::npos) << run.output;
  EXPECT_NE(access(PrivateFile("system").c_str(), F_OK), 0);
}

}  // namespace
