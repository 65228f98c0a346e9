/*
 * Builds the strings that the speed test and the card select dialog show, and decides whether a
 * selection is accepted. The functions share no state and show nothing themselves: each returns
 * its result to the caller. CheckCardSelection relies on TrimWhiteSpace, so a name of blanks alone
 * counts as empty.
 */
#include "demo/DemoTexts.h"

#include <cstdio>

namespace cgdemo {

namespace {

// Text already at or past the length comes back uncut.
std::string PadTo(std::string text, size_t length) {
  if (text.size() < length) text.append(length - text.size(), ' ');
  return text;
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// The 1000 is fixed text, not taken from kSpeedTestFrames, so the two must be changed together.
std::string SpeedTestRunningLine1() { return " Write 1000 frames data to board,please wait!"; }

std::string SpeedTestRunningLine2() { return PadTo("It is writing data to board.", 74); }

// The 1,000,000 is 1000 frames times 1000 ms per second: 40,000 ms gives 25 frames per second.
std::string SpeedTestReport(uint32_t dwElapsedMs) {
  // spend time：%d ms，%f frame/second, with the full-width colon and comma.
  const double rate = 1000000.0 / static_cast<double>(dwElapsedMs);
  char text[160];
  // A hex escape runs on through every hex digit after it; here the % ends each one.
  std::snprintf(text, sizeof(text), "spend time\xA3\xBA%d ms\xA3\xAC%f frame/second", static_cast<int>(dwElapsedMs),
                rate);
  return text;
}

std::string SpeedTestCanceledLine1() { return PadTo("Board speed test is canceled!", 70); }

std::string SpeedTestCanceledLine2() { return std::string(62, ' '); }

std::vector<std::string> CardListEntries(uint32_t dwCardCount) {
  std::vector<std::string> entries;
  entries.reserve(dwCardCount);
  for (uint32_t i = 0; i < dwCardCount; ++i) entries.push_back("Card " + std::to_string(i));
  return entries;
}

std::string DefaultEventName(int nCardIndex) { return "Global Event " + std::to_string(nCardIndex); }

std::string TrimWhiteSpace(const std::string& text) {
  // The kept text is [begin, end): " a " gives 1 and 2. With blanks alone begin meets end and the
  // result is empty.
  size_t begin = 0, end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The index is tested first, so with both inputs bad the card message wins, and the name then
// comes back untrimmed.
SelectCheck CheckCardSelection(int nCardIndex, const std::string& eventName) {
  if (nCardIndex < 0) return {false, "A card must be selected!", eventName};
  std::string trimmed = TrimWhiteSpace(eventName);
  if (trimmed.empty()) return {false, "The event name can not be empty!", trimmed};
  return {true, std::string(), trimmed};
}

}  // namespace cgdemo
