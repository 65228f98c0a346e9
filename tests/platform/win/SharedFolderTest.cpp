// Where a user's named objects lie (a private folder under XDG_RUNTIME_DIR,
// else /dev/shm), and names that another user took first in /dev/shm: with a
// private folder they do not matter; without one the error names the file
// and its owner, at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win/SharedFiles.h"
#include "tests/common/RunAsUser.h"
#include "tests/platform/win/TestUtil.h"

namespace {

struct FolderCase {
  const char* what;
  // Makes XDG_RUNTIME_DIR under `scratch` (a private folder of the test);
  // returns its value ("" leaves the variable unset).
  std::string (*make)(const std::string& scratch);
  bool accepted;          // the files lie in <value>/qm4400ruz
  const char* noteWords;  // else: words of the note
  bool rootOnly;
};

std::string Folder(const std::string& path, mode_t mode) {
  mkdir(path.c_str(), 0700);
  chmod(path.c_str(), mode);
  return path;
}

const FolderCase kFolders[] = {
    {"unset", [](const std::string&) { return std::string(); }, false, "is not set", false},
    {"relative", [](const std::string&) { return std::string("run/user/0"); }, false, "not an absolute path", false},
    {"missing", [](const std::string& s) { return s + "/missing"; }, false, "cannot be opened", false},
    {"a file",
     [](const std::string& s) {
       close(open((s + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
       return s + "/file";
     },
     false, "not a folder", false},
    {"a symbolic link to a private folder",
     [](const std::string& s) {
       Folder(s + "/real", 0700);
       return symlink((s + "/real").c_str(), (s + "/link").c_str()) == 0 ? s + "/link" : std::string();
     },
     false, "symbolic link", false},
    {"open to all", [](const std::string& s) { return Folder(s + "/all", 01777); }, false, "open to others", false},
    {"open to the group", [](const std::string& s) { return Folder(s + "/group", 0770); }, false, "open to others",
     false},
    {"another user's",
     [](const std::string& s) {
       std::string f = Folder(s + "/other", 0700);
       return chown(f.c_str(), qmtest::UnnamedUid(), qmtest::UnnamedUid()) == 0 ? f : std::string();
     },
     false, "belongs to", true},
    {"its subfolder a symbolic link",
     [](const std::string& s) {
       std::string f = Folder(s + "/sublink", 0700);
       Folder(s + "/elsewhere", 0700);
       return symlink((s + "/elsewhere").c_str(), (f + "/qm4400ruz").c_str()) == 0 ? f : std::string();
     },
     false, "cannot be opened", false},
    {"private", [](const std::string& s) { return Folder(s + "/private", 0700); }, true, "", false},
    {"readable by others", [](const std::string& s) { return Folder(s + "/readable", 0755); }, true, "", false},
    {"private, with a trailing slash", [](const std::string& s) { return Folder(s + "/slash", 0700) + "/"; }, true,
     "", false},
};

// Each case in a process of its own: the folder is decided once per process.
TEST(SharedFolderTest, TheFolderIsPrivateToTheUserOrDevShm) {
  const std::string scratch = qmtest::FolderOwnedBy(geteuid(), 0700, "xdg");
  ASSERT_FALSE(scratch.empty());
  for (const FolderCase& c : kFolders) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && geteuid() != 0) continue;
    const std::string value = c.make(scratch);
    std::vector<std::string> add;
    if (!value.empty()) add.push_back("XDG_RUNTIME_DIR=" + value);
    const qmtest::UserRun run = qmtest::RunAsUser(geteuid(), {QMWIN_CHILD_PATH, "shared-folder"},
                                                  qmtest::EnvironmentFor({"XDG_RUNTIME_DIR"}, add));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string folder = run.output.substr(0, run.output.find('\n'));
    const std::string note = run.output.substr(run.output.find('\n') + 1);
    if (c.accepted) {
      std::string base = value;
      while (base.size() > 1 && base.back() == '/') base.pop_back();
      EXPECT_EQ(folder, base + "/qm4400ruz");
      EXPECT_EQ(note, "\n");
      struct stat st;
      ASSERT_EQ(lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(st.st_uid, geteuid());
    } else {
      EXPECT_EQ(folder, "/dev/shm");
      EXPECT_NE(note.find(c.noteWords), std::string::npos) << note;
    }
  }
  qmtest::RemoveTree(scratch);
}

// Files planted in /dev/shm by a real other user (nobody) under a user's
// names: the namespace lock, or an object. With a private XDG_RUNTIME_DIR the
// user's program creates its objects as if nothing were there; without one it
// is refused at once with a line that names the file and its owner. The
// planted file is left as it was.
TEST(SharedFolderTest, NamesTakenByAnotherUserDoNotLockTheUserOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run programs as two other users";
  const passwd* nobody = getpwnam("nobody");
  const uid_t planter = nobody != nullptr ? nobody->pw_uid : qmtest::UnnamedUid();
  const uid_t victim = qmtest::UnnamedUid(planter);
  int i = 0;
  for (const char* planted : {"lock", "evt"}) {
    for (bool xdg : {true, false}) {
      SCOPED_TRACE(std::string(planted) + (xdg ? " with a private XDG_RUNTIME_DIR" : " without XDG_RUNTIME_DIR"));
      const std::string ns = "squat" + std::to_string(getpid()) + "x" + std::to_string(i++);
      const std::string name = "squatted";
      const std::string prefix = "/dev/shm/qmwin-" + std::to_string(victim) + "." + ns;
      const std::string path = prefix + (std::string(planted) == "lock" ? "-lock" : "-evt-" + name);
      std::string home;
      // Whatever happens: the planted file, the user's own lock (without a
      // private folder) and the user's folder go.
      struct Cleanup {
        const std::string &path, &prefix, &home;
        ~Cleanup() {
          unlink(path.c_str());
          unlink((prefix + "-lock").c_str());
          qmtest::RemoveTree(home);
        }
      } cleanup{path, prefix, home};
      // Planted by the other user itself: /dev/shm lets any user make names.
      pid_t pid = fork();
      if (pid == 0) {
        if (setgid(planter) != 0 || setuid(planter) != 0) _exit(1);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        _exit(fd >= 0 && write(fd, "planted", 7) == 7 ? 0 : 2);
      }
      int status = -1;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;

      home = qmtest::FolderOwnedBy(victim, 0700, "victim");
      ASSERT_FALSE(home.empty());
      std::vector<std::string> add = {"QM_WIN_NAMESPACE=" + ns, "HOME=" + home};
      if (xdg) add.push_back("XDG_RUNTIME_DIR=" + home);
      const qmtest::UserRun run = qmtest::RunAsUser(victim, {QMWIN_CHILD_PATH, "create-report", name},
                                                    qmtest::EnvironmentFor({"XDG_RUNTIME_DIR"}, add));
      if (xdg) {
        EXPECT_EQ(run.status, 0) << "0 created, 1 refused, 2 other error, -1 hung\n" << run.output;
        struct stat st;
        const std::string lock = home + "/qm4400ruz/qmwin-" + std::to_string(victim) + "." + ns + "-lock";
        ASSERT_EQ(stat(lock.c_str(), &st), 0) << lock;
        EXPECT_EQ(st.st_uid, victim);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      } else {
        EXPECT_EQ(run.status, 1) << "0 created, 1 refused, 2 other error, -1 hung\n" << run.output;
        EXPECT_NE(run.output.find("refusing"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(path), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("owner " + qmwin::UserText(planter)), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("XDG_RUNTIME_DIR"), std::string::npos) << "says what helps\n" << run.output;
      }
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, planter);
      EXPECT_EQ(st.st_size, 7);
    }
  }
}

}  // namespace
