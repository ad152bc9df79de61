// length_check_test.cpp - TFDLENGTHAGREES: a table's file agrees with its
// header when it holds exactly the counted records, with at most 127
// end-of-data bytes 0x1A after them (a transfer's padding); any other
// length, longer or shorter, is reported with the two lengths.
#include "tests/table/fixture.h"

namespace table_test {
namespace {

using LengthCheck = C4TableTest;

TEST_F(LengthCheck, AgreesOnlyWithTheCountedRecordsAndEndBytes) {
  struct Case {
    const char *what;
    LngT counted;       // the header's record count
    int held;           // whole records in the file
    std::string after;  // bytes after them
    int agrees;
  } cases[] = {
      {"exact", 3, 3, "", 1},
      {"end byte", 3, 3, "\x1A", 1},
      {"empty with end byte", 0, 0, "\x1A", 1},
      {"another byte", 3, 3, "x", 0},
      {"two end bytes", 3, 3, "\x1A\x1A", 1},
      {"127 end bytes, a transfer's padding", 3, 3, std::string(127, '\x1A'), 1},
      {"128 end bytes", 3, 3, std::string(128, '\x1A'), 0},
      {"end bytes, then another", 3, 3, "\x1A\x1A\x1Ax", 0},
      {"uncounted records", 3, 5, "", 0},
      {"uncounted records and end byte", 3, 5, "\x1A", 0},
      {"cut short by a record", 3, 2, "", 0},
      {"cut inside a record", 3, 2, " ab", 0},
      {"nothing held", 3, 0, "", 0},
  };
  const std::int64_t header = 32 + 32 + 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> records;
    for (int i = 0; i < c.held; ++i) records.push_back(live("abcd"));
    records.push_back(c.after);
    TableImage image = table(0, records);
    image.nrecs = c.counted;
    image.write("t.DBF");
    HdlDbf h = TFDOPEN(S("t"));
    ASSERT_GT(h, 0) << TfErr;
    std::int64_t expected = -1, length = -1;
    EXPECT_EQ(TFDLENGTHAGREES(h, &expected, &length), c.agrees);
    EXPECT_EQ(expected, header + 5 * std::int64_t{c.counted});
    EXPECT_EQ(length, header + 5 * c.held + static_cast<std::int64_t>(c.after.size()));
    EXPECT_EQ(TFDLENGTHAGREES(h, nullptr, nullptr), c.agrees);
    ASSERT_EQ(TFDCLOSE(h), 0);
    EXPECT_EQ(readFile("t.DBF"), image.bytes());  // changes nothing
  }
  EXPECT_EQ(TFDLENGTHAGREES(0, nullptr, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DLENGTH_HANDLE);
  EXPECT_EQ(TFDLENGTHAGREES(TF_MAX_SLOTS, nullptr, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DLENGTH_HANDLE);
}

}  // namespace
}  // namespace table_test
