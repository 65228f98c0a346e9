// Test programs leave nothing in the temporary folder: the folder a process
// keeps for its life is gone when it exits (a forked child leaves it to its
// parent), and the test programs that keep one, each run on a case that
// writes into it, leave their own /tmp (a private one, in a user and mount
// namespace of their own) as empty as they found it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/common/CommandOutput.h"
#include "tests/common/ProcessTempFolder.h"

namespace {

namespace fs = std::filesystem;

// A folder of this test's own to hand to children as TMPDIR.
class TempBase : public ::testing::Test {
 protected:
  const qmtest::ProcessTempFolder folder_{"qm_temp_folder_test_"};
  const std::string base_ = folder_.Path();
};

// Runs body in a child process and gives its exit status (-1 for a signal).
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    std::exit(0);  // static objects are destroyed, as at a normal end
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TempBase, AProcessFolderIsGoneWithItsFilesWhenTheProcessExits) {
  const std::string base = base_;
  ASSERT_EQ(InChild([&base] {
              setenv("TMPDIR", base.c_str(), 1);
              static const qmtest::ProcessTempFolder folder("qm_case_");
              if (folder.Path().rfind(base + "/qm_case_", 0) != 0) std::_Exit(3);
              std::ofstream(folder.Path() + "/clip.mpg") << "bytes";
              fs::create_directory(folder.Path() + "/names");
              std::ofstream(folder.Path() + "/names/inner") << "x";
              if (!fs::exists(folder.Path() + "/names/inner")) std::_Exit(4);
            }),
            0);
  EXPECT_TRUE(fs::is_empty(base_)) << "left behind in " << base_;
}

TEST_F(TempBase, AForkedChildThatExitsLeavesItsParentsFolder) {
  const std::string base = base_;
  ASSERT_EQ(InChild([&base] {
              setenv("TMPDIR", base.c_str(), 1);
              static const qmtest::ProcessTempFolder folder("qm_case_");
              std::ofstream(folder.Path() + "/kept") << "x";
              // A child of the owner ends first: the folder stays for the owner.
              if (InChild([] {}) != 0) std::_Exit(3);
              if (!fs::exists(folder.Path() + "/kept")) std::_Exit(4);
            }),
            0);
  EXPECT_TRUE(fs::is_empty(base_)) << "the owner removes it at its own end";
}

// A test program run on one case with a /tmp of its own; what it left there.
struct ProgramCase {
  const char* program;
  const char* filter;
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << fs::path(c.program).filename().string() << " " << c.filter; }

class ProgramsLeaveNoTemporaryFiles : public ::testing::TestWithParam<ProgramCase> {};

// In a user and mount namespace of its own: an empty /tmp, where the source
// and build trees are bound back in if they lie under /tmp; then the program
// runs its case ($0 the program, $1 the filter, $2 and $3 the trees) and the
// script prints its exit status, its passed cases and what is left in /tmp
// but the trees' folders.
constexpr const char* kPrivateTmpRun = R"(
old=$(mktemp -d /dev/shm/qm-tmp-check-XXXXXX) || exit 90
mount --bind /tmp "$old" && mount -t tmpfs tmpfs /tmp || exit 91
kept=
for p in "$2" "$3"; do
  case "$p" in
    /tmp/*) rel=${p#/tmp/}
            { mkdir -p "/tmp/$rel" && mount --bind "$old/$rel" "/tmp/$rel"; } || exit 92
            kept="$kept ${rel%%/*}";;
  esac
done
umount "$old"; rmdir "$old"
unset TMPDIR
log=$(mktemp -d /dev/shm/qm-tmp-check-log-XXXXXX) || exit 93
"$0" --gtest_filter="$1" > "$log/out" 2>&1
echo "status $?"
grep -c '^\[       OK \]' "$log/out"
rm -rf "$log"
ls -A /tmp | grep -vxF -e '' $(for k in $kept; do printf -- '-e %s ' "$k"; done)
true
)";

TEST_P(ProgramsLeaveNoTemporaryFiles, TheirOwnTmpIsEmptyAfterACaseThatWritesThere) {
  if (qmtest::CommandOutput("unshare --user --map-root-user --mount sh -c "
                            "'mount -t tmpfs tmpfs /tmp && echo private' 2>/dev/null") != "private\n")
    GTEST_SKIP() << "no user and mount namespaces here (unshare)";
  const ProgramCase c = GetParam();
  using qmtest::ShellQuoted;
  const std::string out = qmtest::CommandOutput(
      "unshare --user --map-root-user --mount sh -c " + ShellQuoted(kPrivateTmpRun) + " " + ShellQuoted(c.program) +
      " " + ShellQuoted(c.filter) + " " + ShellQuoted(QM_SOURCE_DIR) + " " + ShellQuoted(QM_BUILD_DIR) + " 2>&1");
  EXPECT_EQ(out, "status 0\n1\n") << c.program << " " << c.filter
                                  << ": its exit, its passed cases and what it left in /tmp";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramsLeaveNoTemporaryFiles,
    ::testing::Values(ProgramCase{QM_JTAG_ACTION_TESTS, "JtagActionsTest.EachOperationRunsItsActionFromMemoryOrAFile"},
                      ProgramCase{QM_DSHOW_RECORD_TESTS, "RecordGraphTest.AviModeWritesRawVideoAndPcmThatProbesCleanly"},
                      ProgramCase{QM_MEDIA_RECORD_GRAPH_TESTS, "RecordGraphTest.AnUnknownModeFailsAfterThePushSources"},
                      ProgramCase{QM_DSHOW_TS_TESTS, "TsDemuxTest.AFeedWithoutAudioFailsThePinWait"}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) {
      std::string name = fs::path(info.param.program).filename().string();
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
