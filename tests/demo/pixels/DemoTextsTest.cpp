// The speed test's and the select dialog's texts, byte for byte.
#include <gtest/gtest.h>

#include "demo/DemoTexts.h"

namespace {

using namespace cgdemo;

// Pins the exact bytes of the texts that the speed test and the select dialog show, and the rule
// by which a card selection is accepted. The functions are called directly, without a card double
// or a clock. Tables of cases hold the expected text, padded length, refusal and trimmed name.
TEST(SpeedTestTexts, ReportIsGbkWithFullWidthColonAndComma) {
  // The rate is 1000 frames over the time: 1000 * 1000 / 2000 = 500. Zero ms must give "inf", so
  // the division has to be in floating point. The literals are split because a hex escape would
  // otherwise swallow the digit after it.
  EXPECT_EQ(SpeedTestReport(2000), "spend time\xA3\xBA" "2000 ms\xA3\xAC" "500.000000 frame/second");
  EXPECT_EQ(SpeedTestReport(3), "spend time\xA3\xBA" "3 ms\xA3\xAC" "333333.333333 frame/second");
  EXPECT_EQ(SpeedTestReport(0), "spend time\xA3\xBA" "0 ms\xA3\xAC" "inf frame/second");
}

TEST(SpeedTestTexts, StatusLinesArePaddedWithBlanks) {
  struct Case {
    std::string line, text;
    // Total bytes with the padding. The first text is already 45 bytes long and gets no blanks,
    // while the empty one is 62 blanks.
    size_t length;
  } const cases[] = {
      {SpeedTestRunningLine1(), " Write 1000 frames data to board,please wait!", 45},
      {SpeedTestRunningLine2(), "It is writing data to board.", 74},
      {SpeedTestCanceledLine1(), "Board speed test is canceled!", 70},
      {SpeedTestCanceledLine2(), "", 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.line.size(), c.length);
    EXPECT_EQ(c.line.substr(0, c.text.size()), c.text);
    EXPECT_EQ(c.line.find_first_not_of(' ', c.text.size()), std::string::npos);
  }
}

TEST(SelectTexts, CardEntriesAndEventNames) {
  EXPECT_EQ(CardListEntries(3), (std::vector<std::string>{"Card 0", "Card 1", "Card 2"}));
  EXPECT_TRUE(CardListEntries(0).empty());
  EXPECT_EQ(DefaultEventName(3), "Global Event 3");
  EXPECT_EQ(DefaultEventName(0), "Global Event 0");
}

TEST(SelectTexts, OkChecksTheSelectionThenTheTrimmedName) {
  // The card is checked before the name, so -1 with an empty name is refused for the card.
  // Trimming takes blanks, tabs and line breaks off both ends, keeps the blank inside "My Event"
  // and must leave bytes above 0x7F alone.
  struct Case {
    int card;
    std::string name;
    bool accepted;
    std::string refusal, trimmed;
  } const cases[] = {
      {-1, "Global Event 0", false, "A card must be selected!", "Global Event 0"},
      {-1, "", false, "A card must be selected!", ""},
      {0, "", false, "The event name can not be empty!", ""},
      {0, "   ", false, "The event name can not be empty!", ""},
      {3, " \t\r\n\v\f", false, "The event name can not be empty!", ""},
      {2, "  My Event\t ", true, "", "My Event"},
      {1, "\xCA\xBE ", true, "", "\xCA\xBE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    SCOPED_TRACE(c.name);
    const SelectCheck check = CheckCardSelection(c.card, c.name);
    EXPECT_EQ(check.accepted, c.accepted);
    EXPECT_EQ(check.refusal, c.refusal);
    // The name is compared only when a card is selected; for -1 the trimmed column is not checked.
    if (c.card >= 0) {
      EXPECT_EQ(check.eventName, c.trimmed);
    }
  }
}

}  // namespace
