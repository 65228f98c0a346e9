// The program itself, CgDemoQm4400ruz, run as its own process on a machine
// without a card: it says "Not found any card" in a message box, which is its
// only window, and ends once the box is answered. Without a display it
// writes the box's text to its debugger output and ends at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/WaitFor.h"
#include "tests/demo/e2e/E2eCards.h"

namespace {

using namespace cgdemo_e2e;

// The visible named X windows on this test's display, as xdotool lists them.
std::vector<std::string> VisibleWindows(const std::string& name) {
  std::string out;
  RunProgram({"xdotool", "search", "--onlyvisible", "--name", name}, &out);
  std::vector<std::string> ids;
  std::istringstream lines(out);
  for (std::string id; lines >> id;)
    if (id.find_first_not_of("0123456789") == std::string::npos) ids.push_back(id);
  return ids;
}

class DemoProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PrepareCards("demoprogram", 0)); }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    qmcard::RemoveAll();
  }
  // Starts the program; its output goes to a file of the test output.
  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = OutputFolder() + "/e2e-program-output.txt";
      FILE* f = freopen(log.c_str(), "w", stderr);
      (void)f;
      execl(QM_DEMO_PROGRAM, QM_DEMO_PROGRAM, static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
  }
  // Waits (bounded) for the program to end; its exit status, -1 if it runs on.
  int WaitEnded(int ms) {
    int status = 0;
    for (int i = 0; i < ms / 10; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }
  pid_t pid_ = -1;
};

TEST_F(DemoProgram, WithoutACardItShowsOnlyTheMessageBoxAndEndsWhenItIsAnswered) {
  ASSERT_TRUE(VisibleWindows(".").empty()) << "the display starts empty";
  Start();
  // The box's caption is the program's name.
  std::vector<std::string> boxes;
  ASSERT_TRUE(qmtest::WaitFor([&] { return !(boxes = VisibleWindows("^CgDemoQm4400ruz$")).empty(); }, 15000))
      << "the message box appears";
  ASSERT_EQ(boxes.size(), 1u);
  // Half a second on, it is still the program's only window.
  usleep(500000);
  EXPECT_EQ(VisibleWindows("."), boxes) << "no other window";
  EXPECT_EQ(RunProgram({"import", "-window", boxes[0], OutputFolder() + "/e2e-program-no-card.png"}), 0);
  EXPECT_EQ(WaitEnded(200), -1) << "the program waits for the answer";
  // OK, as a click on the box's one button (centred at its bottom).
  std::string geometry;
  ASSERT_EQ(RunProgram({"xdotool", "getwindowgeometry", "--shell", boxes[0]}, &geometry), 0);
  int x = 0, y = 0, w = 0, h = 0;
  for (std::istringstream lines(geometry); std::getline(lines, geometry);) {
    sscanf(geometry.c_str(), "X=%d", &x);
    sscanf(geometry.c_str(), "Y=%d", &y);
    sscanf(geometry.c_str(), "WIDTH=%d", &w);
    sscanf(geometry.c_str(), "HEIGHT=%d", &h);
  }
  ASSERT_GT(w, 0);
  ASSERT_EQ(RunProgram({"xdotool", "mousemove", std::to_string(x + w / 2), std::to_string(y + h - 20), "click", "1"}), 0);
  int code = WaitEnded(5000);
  if (code == -1) {
    // The click missed the button: the Return key answers the default button.
    RunProgram({"xdotool", "windowfocus", boxes[0], "key", "Return"});
    code = WaitEnded(10000);
  }
  EXPECT_NE(code, -1) << "the program ends once the box is answered";
  EXPECT_LT(code, 128) << "it ends normally";
  EXPECT_TRUE(VisibleWindows("^CgDemoQm4400ruz$").empty());
}

TEST_F(DemoProgram, WithoutACardOrADisplayItLogsTheMessageAndEnds) {
  std::string out;
  setenv("QM_DEBUG_OUTPUT", "1", 1);
  const int code = RunProgram({"timeout", "30", QM_DEMO_PROGRAM}, &out, {"DISPLAY", "WAYLAND_DISPLAY"});
  unsetenv("QM_DEBUG_OUTPUT");
  EXPECT_GE(code, 0);
  EXPECT_NE(code, 124) << "it ends by itself";
  EXPECT_NE(out.find("Not found any card"), std::string::npos) << out;
}

}  // namespace
