// The numbering of part file names and the question asked when a part cannot
// be opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/tstools/ProgramStreamParts.h"

namespace {

struct NameCase {
  const char* name;
  const char* next;  // null: no next name, the name stays
};

class IncrementName : public ::testing::TestWithParam<NameCase> {};

TEST_P(IncrementName, AdvancesTheLastRunOfDigitsOfTheFileName) {
  std::vector<char> name(GetParam().name, GetParam().name + std::string(GetParam().name).size() + 1);
  const bool advanced = IncrementFileNameNumber(name.data());
  if (GetParam().next == nullptr) {
    EXPECT_FALSE(advanced);
    EXPECT_STREQ(name.data(), GetParam().name);
  } else {
    EXPECT_TRUE(advanced);
    EXPECT_STREQ(name.data(), GetParam().next);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, IncrementName,
    ::testing::Values(NameCase{"out_019.mpg", "out_020.mpg"}, NameCase{"out_0999.mpg", "out_1000.mpg"},
                      NameCase{"p1_x.mpg", "p2_x.mpg"}, NameCase{"7", "8"}, NameCase{"a1b2c3", "a1b2c4"},
                      NameCase{"/tmp/run8/part_5.mpg", "/tmp/run8/part_6.mpg"},
                      NameCase{"C:\\rec9\\part_18.mpg", "C:\\rec9\\part_19.mpg"},
                      // Every digit of the run wrapped: the next name would be an earlier part's.
                      NameCase{"part_99.mpg", nullptr}, NameCase{"9", nullptr}, NameCase{"x_9.mpg", nullptr},
                      // No digit in the file's own name (a folder's digits do not count).
                      NameCase{"part.mpg", nullptr}, NameCase{"/tmp/run8/part.mpg", nullptr},
                      NameCase{"C:\\rec9\\part.mpg", nullptr}, NameCase{"", nullptr}, NameCase{"dir7/", nullptr}));

TEST(IncrementName, NullNameIsNoName) { EXPECT_FALSE(IncrementFileNameNumber(nullptr)); }

TEST(IncrementName, LongNamesKeepEveryCharacter) {
  std::string name(600, 'n');
  name += "_041.mpg";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  EXPECT_TRUE(IncrementFileNameNumber(buffer.data()));
  EXPECT_EQ(std::string(buffer.data()), std::string(600, 'n') + "_042.mpg");
}

}  // namespace
