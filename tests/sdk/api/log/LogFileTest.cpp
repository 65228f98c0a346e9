// The process log: file names, line format, roll-over, switching and
// writers on several threads, with the clock of the time stamps injected.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Windows.h"
#include "sdk/api/LogFile.h"

namespace {

// 23 January 2014, 03:42:04 UTC.
constexpr time_t kJan23 = 1390448524;

// Reads in binary mode, so the "\r\n" line ends reach the comparisons unchanged. A path that
// cannot be opened gives an empty string, just as an empty file does; a test that must tell the
// two apart asks Exists.
std::string Slurp(const CString& path) {
  std::string text;
  if (FILE* f = fopen(qmwin::ToUtf8(path.GetString()).c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

bool Exists(const CString& path) {
  struct stat st;
  return stat(qmwin::ToUtf8(path.GetString()).c_str(), &st) == 0;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone is fixed before a stamp is made, so that kJan23 reads as 03:42:04 in file names and
    // lines on a machine in any time zone.
    setenv("TZ", "UTC", 1);
    tzset();
    now_ = kJan23;
    // The clock reads now_ at each call, so a test moves time just by changing the member. The
    // lambda holds this fixture's address, which is why TearDown takes the clock away again.
    CTime::SetClockForTesting([this] { return now_; });
    // The process id keeps the files of test programs running side by side apart.
    name_.Format(L"logtest_%d", static_cast<int>(getpid()));
    folder_ = CString(qmwin::HostProgramFolder()) + L"Logfile/";
  }
  void TearDown() override {
    CTime::SetClockForTesting({});
    // The result of unlink is ignored, so a path may be tracked before it is known whether its
    // file will ever exist.
    for (const CString& f : made_) unlink(qmwin::ToUtf8(f.GetString()).c_str());
  }
  CString Track(const CString& path) {
    made_.push_back(path);
    return path;
  }
  time_t now_ = 0;
  CString name_, folder_;
  std::vector<CString> made_;
};

TEST_F(LogFileTest, NothingIsWrittenBeforeAFileIsChosen) {
  CLogFile log;
  EXPECT_EQ(log.Write(L"early"), 0);
  EXPECT_EQ(log.WriteFormat("%s", "early"), 0);
  EXPECT_TRUE(log.GetFileName().IsEmpty());
}

TEST_F(LogFileTest, FileNameAndLineFormat) {
  CLogFile log;
  log.SetFileName(name_ + L"run1");
  CString path = Track(log.GetFileName());
  EXPECT_EQ(path, folder_ + name_ + L"run1_20140123-034204.log");
  // The plain writer must not interpret "%s", and U+00E9 must reach the file as the two UTF-8
  // bytes C3 A9.
  EXPECT_EQ(log.Write(L"plain %s text \x00e9"), 1);
  // 61 seconds move both the minute and the second, 03:42:04 to 03:43:05. The second line still
  // lands in the file named after the earlier time.
  now_ += 61;
  EXPECT_EQ(log.WriteFormat("%d-%s", 42, "x"), 1);
  EXPECT_EQ(Slurp(path),
            "01/23/2014 03:42:04 : plain %s text \xc3\xa9\r\n"
            "01/23/2014 03:43:05 : 42-x\r\n");
}

TEST_F(LogFileTest, DefaultFileIsNamedAfterTheProgram) {
  CLogFile log;
  // Switched off first, so that the 1 read below can only come from choosing the default name.
  log.Enable(0);
  log.InitDefaultFileName();
  EXPECT_EQ(log.IsEnabled(), 1);
  EXPECT_EQ(log.GetFileName(), folder_ + CString(qmwin::HostProgramTitle()) + L"_20140123-034204.log");
}

TEST_F(LogFileTest, ProgramTitleAndFolder) {
  // The title is what follows the last separator of either kind, less its last extension: "a.b.c"
  // gives "a.b". A dot in first place starts no extension, so ".hidden" stays whole.
  const std::pair<const wchar_t*, const wchar_t*> titles[] = {
      {L"C:\\Cards\\Player.exe", L"Player"}, {L"/opt/card/demo", L"demo"}, {L"/opt/card/.hidden", L".hidden"},
      {L"/opt/card/a.b.c", L"a.b"},          {L"plain", L"plain"},          {L"C:\\x/y\\z.exe", L"z"}};
  for (const auto& [path, title] : titles) EXPECT_EQ(CLogFile::ProgramTitle(path), CString(title)) << path;
  EXPECT_EQ(CLogFile::ProgramFolder(L"/opt/card/demo"), CString(L"/opt/card"));
  EXPECT_EQ(CLogFile::ProgramFolder(L"C:\\Cards\\Player.exe"), CString(L"C:\\Cards"));
  EXPECT_EQ(CLogFile::ProgramFolder(L"plain"), CString(L""));
}

TEST_F(LogFileTest, FormattedWriterRollsOverPastTheLimit) {
  struct Case {
    long size;
    bool rolls;
  };
  // The two sizes sit on either side of the limit: 8,000,000 bytes still take the line, one byte
  // more starts a new file.
  for (Case c : {Case{8000000, false}, Case{8000001, true}}) {
    SCOPED_TRACE(c.size);
    CLogFile log;
    now_ = kJan23;
    log.SetFileName(name_ + L"big");
    CString first = Track(log.GetFileName());
    ASSERT_EQ(truncate(qmwin::ToUtf8(first.GetString()).c_str(), 0), -1);  // not there yet
    FILE* f = fopen(qmwin::ToUtf8(first.GetString()).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Growing the empty file with truncate gives the exact size without writing eight million
    // bytes.
    ASSERT_EQ(truncate(qmwin::ToUtf8(first.GetString()).c_str(), c.size), 0);
    // The plain writer never rolls over.
    EXPECT_EQ(log.Write(L"plain"), 1);
    EXPECT_EQ(log.GetFileName(), first);
    // The plain line added 29 bytes (22 of stamp, 5 of text, 2 of line end). Without setting the
    // size back, the 8,000,000 case would stand past the limit and roll over too.
    ASSERT_EQ(truncate(qmwin::ToUtf8(first.GetString()).c_str(), c.size), 0);
    // An hour later the new file gets a name of its own, 044204 in place of 034204, so the
    // roll-over can be seen.
    now_ += 3600;
    EXPECT_EQ(log.WriteFormat("after %d", 1), 1);
    CString second = Track(folder_ + name_ + L"big_20140123-044204.log");
    EXPECT_EQ(Exists(second), c.rolls);
    EXPECT_EQ(log.GetFileName(), c.rolls ? second : first);
    if (c.rolls) {
      EXPECT_EQ(Slurp(second), "01/23/2014 04:42:04 : after 1\r\n");
    }
    // The next case sets the clock back and so gets the same name, which it expects to be missing;
    // TearDown would be too late.
    unlink(qmwin::ToUtf8(first.GetString()).c_str());
  }
}

TEST_F(LogFileTest, LongTextIsCut) {
  CLogFile log;
  log.SetFileName(name_ + L"long");
  CString path = Track(log.GetFileName());
  std::string longText(5000, 'a');
  EXPECT_EQ(log.WriteFormat("%s", longText.c_str()), 1);
  EXPECT_EQ(log.Write(std::wstring(5000, L'b').c_str()), 1);
  std::string text = Slurp(path);
  std::string prefix = "01/23/2014 03:42:04 : ";
  // Both writers keep 2,999 characters of the 5,000, not counting the stamp and the line end,
  // which are still written whole.
  EXPECT_EQ(text, prefix + std::string(2999, 'a') + "\r\n" + prefix + std::string(2999, 'b') + "\r\n");
  EXPECT_EQ(log.WriteFormat(nullptr), 0);
  EXPECT_EQ(log.Write(L""), 0);
}

TEST_F(LogFileTest, SwitchedOffWritersSucceedWithoutWriting) {
  CLogFile log;
  log.SetFileName(name_ + L"off");
  CString path = Track(log.GetFileName());
  log.Enable(0);
  // A switched-off writer answers 1 like a successful one; the missing file is what shows that
  // nothing was written.
  EXPECT_EQ(log.Write(L"hidden"), 1);
  EXPECT_EQ(log.WriteFormat("hidden"), 1);
  EXPECT_FALSE(Exists(path));
  // The clock has not moved, so the name comes out as before and path still points to the right
  // file.
  log.SetFileName(name_ + L"off");  // choosing a file switches logging on
  EXPECT_EQ(log.Write(L"shown"), 1);
  EXPECT_EQ(Slurp(path), "01/23/2014 03:42:04 : shown\r\n");
}

TEST_F(LogFileTest, MissingFoldersAreMadeAndAVanishedFolderFails) {
  CLogFile log;
  log.SetFileName(CString(L"no/such/") + name_);
  CString path = Track(log.GetFileName());
  EXPECT_EQ(log.Write(L"x"), 1);
  // The file goes first and then the inner folder before the outer one, since rmdir removes only
  // empty folders.
  unlink(qmwin::ToUtf8(path.GetString()).c_str());
  rmdir(qmwin::ToUtf8((folder_ + L"no/such").GetString()).c_str());
  rmdir(qmwin::ToUtf8((folder_ + L"no").GetString()).c_str());
  EXPECT_EQ(log.Write(L"x"), 0);  // the folder is gone now
}

TEST_F(LogFileTest, LinesOfManyThreadsStayWhole) {
  CLogFile log;
  log.SetFileName(name_ + L"threads");
  CString path = Track(log.GetFileName());
  constexpr int kThreads = 6, kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2)
          log.WriteFormat("thread %d line %d %s", t, i, "formatted");
        else
          log.Write((L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) + L" plain").c_str());
        if (i == kLines / 2) log.Enable(1);
      }
    });
  for (auto& th : threads) th.join();
  std::string text = Slurp(path);
  int lines = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    // rfind with position 0 tests only the start of the line. Together with the check of the
    // ending and the count of 6 x 150 = 900, it finds lines that were split, run together or lost.
    EXPECT_EQ(line.rfind("01/23/2014 03:42:04 : thread ", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with("formatted") || line.ends_with("plain")) << line;
    ++lines;
    at = end + 2;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(DebugTraceTest, OneTextToTheDebuggerOutput) {
  std::vector<std::string> texts;
  qmwin::SetDebugOutputSink([&texts](const std::string& text) { texts.push_back(text); });
  EXPECT_EQ(DebugTrace(L"PlxPciBridge", L"DmaTransfer", 1, L"Failed - %s", L"ApiWaitTimeout"), 1);
  EXPECT_EQ(DebugTrace(L"C", L"O", -2, L"%s", std::wstring(2000, L'z').c_str()), 1);
  // The sink refers to the local vector, so it is removed before that vector goes out of scope.
  qmwin::SetDebugOutputSink({});
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "\nPlxPciBridge - DmaTransfer - 1 - Failed - ApiWaitTimeout");
  // The message alone is cut to 1,023 characters; the names and the number before it do not count
  // towards that.
  EXPECT_EQ(texts[1], "\nC - O - -2 - " + std::string(1023, 'z'));
}

TEST(LogTextTest, AnsiToWideDropsTheByteOrderMark) {
  // The literal is in two parts because "caf" are hex digits too and would otherwise be read as
  // part of the \xBF escape.
  EXPECT_EQ(CLogFile::AnsiToWide("\xEF\xBB\xBF" "caf\xC3\xA9"), CString(L"caf\x00e9"));
  EXPECT_EQ(CLogFile::AnsiToWide("plain"), CString(L"plain"));
  EXPECT_EQ(CLogFile::AnsiToWide(nullptr), CString(L""));
}

TEST(SdkVersionTest, IsTheConstant) {
  unsigned int version = 0;
  EXPECT_EQ(GetSdkVersionValue(&version), 1);
  EXPECT_EQ(version, 0x40000u);
}

}  // namespace
