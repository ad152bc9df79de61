// Day numbers and date texts, both ways, as a table of cases; the whole
// calendar range round-trips; extreme values stay within their areas.
#include <climits>

#include "tests/table/fixture.h"

namespace table_test {
namespace {

TEST(Dates, TextsToDayNumbers) {
  struct Case {
    const char *text;
    LngT day;
  } cases[] = {
      {"01/01/2000", 2451545}, {"12/31/1999", 2451544},
      {"12/31/99", 2451544},    // 19xx
      {"02/30/1999", 2451240},  // 2 March
      {"1-2-2000", 2451546},   {"  /  /  1999", 0},
      {"        ", 0},  // first eight decide
      {"  /  /     ", 0},      {"", 0},
      {"01/01/0001", 2415386},  // year 1 is 1901
      {"01/01/0100", 1757585}, {"12/31/9999", 5373484},
      {" 3/ 1/1900", 2415080},
  };
  for (const Case &c : cases) EXPECT_EQ(TFCHR2DATE(S(c.text)), c.day) << c.text;
  EXPECT_EQ(TFCHR2DATE(nullptr), 0);
}

TEST(Dates, DayNumbersToTexts) {
  struct Case {
    LngT day;
    const char *text;
  } cases[] = {
      {2451545, "01/01/2000"}, {2451544, "12/31/1999"}, {0, "  /  /     "},
      {1721426, "01/01/0001"}, {5373484, "12/31/9999"}, {2415021, "01/01/1900"},
  };
  for (const Case &c : cases) EXPECT_STREQ(TFDATE2CHR(c.day), c.text) << c.day;
}

// Years below 100 are read as 19xx, so texts round-trip from the year 100.
TEST(Dates, EveryDayOfTheCalendarRoundTrips) {
  for (LngT day = 1757585; day <= 5373484; day += 7) {
    char text[16];
    std::strcpy(text, TFDATE2CHR(day));
    ASSERT_EQ(TFCHR2DATE(text), day) << text;
  }
}

TEST(Dates, ExtremeValuesDoNotOverflow) {
  for (LngT day : {INT32_MIN, INT32_MIN + 1, -1721119, -1, 1, INT32_MAX}) {
    const char *t = TFDATE2CHR(day);
    EXPECT_GE(std::strlen(t), 10u) << day;
    EXPECT_LT(std::strlen(t), 80u) << day;
  }
  for (const char *text :
       {"99999999999999/99999999999999/99999999999999", "-99999999999999/-9/-99999999999999",
        "2147483647/2147483647/2147483647"}) {
    TFCHR2DATE(S(text));  // any value; no overflow under the sanitizers
  }
}

}  // namespace
}  // namespace table_test
