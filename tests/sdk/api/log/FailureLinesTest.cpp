// Calls that give 0 on the simulated card write one log line that names the
// function, the card and the cause, read back from the log file the library
// writes beside this program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "sdk/api/Qm4400ruzplay.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCard = 0;
constexpr uint32_t kMissingCard = 3;  // the namespace has one card

// Global environments are set up before the first test runs, so both variables are in place before
// the test calls the library. The process id in the namespace keeps two runs at the same time from
// sharing simulated cards, and the last argument 1 of setenv replaces values inherited from the
// shell.
class SimulatedCard : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QM_SIMCARD_NAMESPACE", ("failure-lines-" + std::to_string(getpid())).c_str(), 1);
    // The count is also part of an expected text: the refusal of card 3 ends in "(1 card(s)
    // present)", so a change here needs a change there.
    setenv("QM_SIMCARD_COUNT", "1", 1);
  }
  void TearDown() override { qmcard::RemoveAll(); }
};
::testing::Environment* const kSimulatedCard = ::testing::AddGlobalTestEnvironment(new SimulatedCard);

// The link gives the real path of the running binary, whatever the working directory. kLogFolder
// is derived from it and must stay below it, since these constants are initialised from top to
// bottom.
const fs::path kProgram = fs::read_symlink("/proc/self/exe");
const fs::path kLogFolder = kProgram.parent_path() / "Logfile";

// This program's log files: a card object built starts a new one named after
// the program. The folder is shared with the other programs beside this one.
std::vector<fs::path> OwnLogFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  // The underscore ends the program's name, so a neighbour whose name merely begins with the same
  // letters is not matched.
  const std::string prefix = kProgram.filename().string() + "_";
  // With the error code passed in, a folder that does not exist yet gives an empty list instead of
  // an exception.
  for (const fs::directory_entry& e : fs::directory_iterator(kLogFolder, ec))
    if (e.path().extension() == ".log" && e.path().filename().string().rfind(prefix, 0) == 0)
      files.push_back(e.path());
  return files;
}

std::string LogText() {
  std::string all;
  for (const fs::path& path : OwnLogFiles()) {
    // Binary mode keeps the "\r\n" line ends that the searches include.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    all += s.str();
  }
  return all;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The search moves on by the
// length of `what`, so `what` must not be empty or the loop would not end.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct Failure {
  const char* what;
  std::function<int()> call;
  std::string line;  // the text after "time : "
};

// Each call is bracketed by two readings of the log, and the count of its expected line must grow
// by exactly one. The refused open runs first, on its own; the other cases need card 0 open and
// share one session.
TEST(FailureLines, EachFailingCallWritesOneLineNamingTheFunctionTheCardAndTheCause) {
  // Logs left by earlier runs of this program must not answer for this one.
  std::error_code ec;
  for (const fs::path& path : OwnLogFiles()) fs::remove(path, ec);

  const std::string folder = ::testing::TempDir() + "failure-lines-" + std::to_string(getpid());
  fs::create_directories(folder);
  const std::string garbage = folder + "/garbage.mpg";
  {
    std::ofstream f(garbage, std::ios::binary);
    // 37 is odd, so the bytes run through all 256 values before repeating, 16 times in 4,096
    // bytes: 0, 37, 74 and so on, with 259 wrapping to 3 at i = 7. The enclosing block closes the
    // file, so its content is written out before a call opens it.
    for (int i = 0; i < 4096; ++i) f.put(static_cast<char>((i * 37) & 0xFF));
  }
  const std::wstring missing = L"/nonexistent/failure-lines/none.mpg";
  // Widening char by char is right only for an ASCII path, so the temporary folder's name must be
  // ASCII.
  const std::wstring unreadable(garbage.begin(), garbage.end());

  const std::vector<Failure> before = {
      {"a card that is not present",
       [] { return Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT, kMissingCard); },
       "OpenCard: card 3, no such card (1 card(s) present)"},
  };
  for (const Failure& f : before) {
    SCOPED_TRACE(f.what);
    const std::string old = LogText();
    EXPECT_EQ(f.call(), 0);
    const std::string now = LogText();
    // The search text runs from the " : " after the time to the line end, so a longer or shorter
    // cause does not match. Taking the difference discounts equal lines written earlier.
    EXPECT_EQ(Count(now, " : " + f.line + "\r\n") - Count(old, " : " + f.line + "\r\n"), 1u) << now;
  }
  Norvane_Qm4400ruzplay_CloseCard(kMissingCard);

  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT, kCard), 1);
  // The lambdas that capture by reference use `missing` and `unreadable`, which must outlive this
  // list. The erased EEPROM comes last because its call changes the card and nothing restores it.
  const std::vector<Failure> cases = {
      {"a missing file", [&] { return Norvane_Qm4400ruzplay_MediaNextOpen(missing.c_str(), kCard); },
       "MediaNextOpen: card 0, the file /nonexistent/failure-lines/none.mpg cannot be opened"},
      {"a file that is no media file",
       [&] { return Norvane_Qm4400ruzplay_MediaNextOpen(unreadable.c_str(), kCard); },
       "MediaNextOpen: card 0, the file " + garbage + " cannot be opened"},
      {"a switch without its event", [] { return Norvane_Qm4400ruzplay_MediaSwitch(kCard); },
       "MediaSwitch: card 0, no end-of-file event (InitialEndOfFilePlaybackEvent was not called)"},
      {"an unknown recorder type",
       [] { return Norvane_Qm4400ruzplay_RecorderStart(7, 0, L"/nonexistent/failure-lines/r.mpg", kCard); },
       "RecorderStart: card 0, no recorder type 7"},
      {"opening an unknown recorder type",
       [] { return Norvane_Qm4400ruzplay_RecorderOpen(7, 0, L"/nonexistent/failure-lines/r.mpg", kCard); },
       "RecorderOpen: card 0, no recorder type 7"},
      {"configuring an unknown recorder type",
       [] { return Norvane_Qm4400ruzplay_RecorderConfig(9, 0, 0, nullptr, kCard); },
       "RecorderConfig: card 0, no recorder type 9"},
      {"stopping an unknown recorder type",
       [] { return Norvane_Qm4400ruzplay_RecorderStop(7, 0, L"/nonexistent/failure-lines/r.mpg", kCard); },
       "RecorderStop: card 0, no recorder type 7"},
      {"stopping a service that is not recorded",
       [] { return Norvane_Qm4400ruzplay_RecorderStop(3, 401, L"/nonexistent/failure-lines/s.mpg", kCard); },
       "RecorderStop: card 0, service 401 is not being recorded"},
      // 1 second for the start, 0 for the stop (00:00:01:00 and 00:00:00:00).
      {"a seek without a current file", [] { return Norvane_Qm4400ruzplay_MediaSeek(0x100, 0, kCard); },
       "MediaSeek: card 0, no file is open"},
      {"a next seek without a next file", [] { return Norvane_Qm4400ruzplay_MediaNextSeek(0x100, 0, kCard); },
       "MediaNextSeek: card 0, no file is open"},
      {"an end-of-file event without a place for its handle",
       [] { return Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(L"failure-lines-event", nullptr, kCard); },
       "InitialEndOfFilePlaybackEvent: card 0, no place for the handle"},
      {"a background picture that is not given",
       [] { return Norvane_Qm4400ruzplay_MediaSetBackgroundPicture(nullptr, kCard); },
       "MediaSetBackgroundPicture: card 0, no picture"},
      {"a bar in a window without the window",
       [] { return Norvane_Qm4400ruzplay_MediaSetVolumnShowBarMode(1, 1, nullptr, kCard); },
       "MediaSetVolumnShowBarMode: card 0, bar mode 1 without a window"},
      {"a bar of a channel that is not there",
       [] { return Norvane_Qm4400ruzplay_MediaSetVolumnShowBarMode(3, 0, nullptr, kCard); },
       "MediaSetVolumnShowBarMode: card 0, channel 3, mode 0 refused"},
      {"a serial number from an erased EEPROM",
       [] {
         // The image is replaced inside the call, with the card already open, so the read that
         // follows meets the erased content.
         qmcard::SetEepromImage(kCard, qmcard::model::ErasedEepromImage());
         uint32_t serial = 0;
         return Norvane_Qm4400ruzplay_GetSerialNumber(&serial, kCard);
       },
       "GetSerialNumber: card 0, the EEPROM holds no valid card information"},
  };
  for (const Failure& f : cases) {
    SCOPED_TRACE(f.what);
    const std::string old = LogText();
    EXPECT_EQ(f.call(), 0);
    const std::string now = LogText();
    // On failure only the text beyond the old length is shown; the min keeps substr from throwing
    // should the log have become shorter.
    EXPECT_EQ(Count(now, " : " + f.line + "\r\n") - Count(old, " : " + f.line + "\r\n"), 1u)
        << "new in the log:\n" << now.substr(std::min(old.size(), now.size()));
  }
  // The card must still close normally after all the refused calls.
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  fs::remove_all(folder, ec);
}

}  // namespace
