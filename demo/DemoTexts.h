// Texts of the card view's speed test and the card select dialog, and the
// select dialog's checks, as plain functions. Texts are GBK bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cgdemo {

// Board speed test: status lines while it runs, the report, and the lines
// after a cancel.
std::string SpeedTestRunningLine1();  // " Write 1000 frames data to board,please wait!"
std::string SpeedTestRunningLine2();  // "It is writing data to board." padded with blanks to 74
// "spend time：%d ms，%f frame/second" with the elapsed milliseconds and
// 1,000,000 / ms in double precision (0 ms gives an infinite rate).
std::string SpeedTestReport(uint32_t dwElapsedMs);
std::string SpeedTestCanceledLine1();  // "Board speed test is canceled!" padded to 70
std::string SpeedTestCanceledLine2();  // 62 blanks

constexpr int kSpeedTestFrames = 1000;

// Card select dialog.
std::vector<std::string> CardListEntries(uint32_t dwCardCount);  // "Card 0", "Card 1", ...
std::string DefaultEventName(int nCardIndex);                   // "Global Event %d"
// White space (blank, tab, line breaks, vertical tab, form feed) cut from
// both ends. GBK's second bytes are never white space, so cutting bytes is safe.
std::string TrimWhiteSpace(const std::string& text);

struct SelectCheck {
  bool accepted;
  std::string refusal;    // the message box text when refused
  std::string eventName;  // the trimmed name
};
// OK of the select dialog: no selection (index below 0) is refused with
// "A card must be selected!", a name empty after trimming with
// "The event name can not be empty!".
SelectCheck CheckCardSelection(int nCardIndex, const std::string& eventName);

}  // namespace cgdemo
