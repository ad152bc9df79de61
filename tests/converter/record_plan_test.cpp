// record_plan_test.cpp - the record plan's way and the record structures'
// way (renovo_faults with RENOVO_RECORDS=general) run on the same old
// database give the same files, output and exit status, byte for byte:
// on plain listings, which the plan converts, and on stored bytes that
// fail its preconditions (NULs in text, dates the structures rewrite), which
// it hands to the structures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/converter/harness.h"
#include "tests/support/scratch.h"

namespace renovo_test {
namespace {

using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;
using Bytes = std::vector<unsigned char>;
using Files = std::map<std::string, Bytes>;

// A 1.6.8 table: a 513-byte header and 414-byte records.  Offsets in a
// record image (the deletion mark at 0):
//   OFFSET SIZE DESCRIPTION
//   1      25   USER
//   26     40   BBSNAME
//   365    40   COMMENT3
//   406    8    VERDATE
constexpr std::size_t kOldHeaderLength = 513;
constexpr std::size_t kOldRecordLength = 414;
constexpr std::size_t kMark = 0;
constexpr std::size_t kUser = 1;
constexpr std::size_t kBbsName = 26;
constexpr std::size_t kComment3 = 365;
constexpr std::size_t kVerDate = 406;
constexpr LngT kMarch15th1994 = 2449427;

// The memory checker's report names its own allocations, which the two
// ways make differently; it is no part of the database.
constexpr const char *kReport = "rnvo_mem.err";

struct Converted {
  Outcome outcome;
  Files files;
};

Converted convertWith(const char *program, std::map<std::string, std::string> env) {
  Converted r{run({program, {}, "c", std::move(env), {}}), snapshot()};
  r.files.erase(kReport);
  return r;
}

TEST(RecordPlan, BothWaysGiveTheSameFiles) {
  struct Case {
    const char *what;
    std::size_t offset;  // in record 2
    std::string bytes;
  } cases[] = {
      {"plain listings", kUser, "Sam Sysop"},
      {"a NUL inside USER", kUser, std::string("ab\0cd", 5)},
      {"a NUL inside BBSNAME", kBbsName + 3, std::string("\0", 1)},
      {"a NUL as the last byte of COMMENT3", kComment3 + 39, std::string("\0", 1)},
      {"bytes above 0x7F and control bytes in BBSNAME", kBbsName, "caf\xe9 \xff\x1a\x01q"},
      {"a deleted listing", kMark, "*"},
      {"VERDATE all zeros", kVerDate, "00000000"},
      {"VERDATE blank", kVerDate, "        "},
      {"VERDATE a leap day", kVerDate, "20000229"},
      {"VERDATE a leap day of a year without one", kVerDate, "19000229"},
      {"VERDATE the 30th of February", kVerDate, "19940230"},
      {"VERDATE month 13", kVerDate, "19941301"},
      {"VERDATE a two-digit year", kVerDate, "00500101"},
      {"VERDATE year 0", kVerDate, "00000101"},
      {"VERDATE the first day of year 1", kVerDate, "00010101"},
      {"VERDATE the last day of year 9999", kVerDate, "99991231"},
      {"VERDATE partly blank", kVerDate, "1994 301"},
      {"VERDATE letters", kVerDate, "ABCDEFGH"},
      {"VERDATE a NUL", kVerDate,
       std::string("1994\0"
                   "301",
                   8)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    makeOldDatabase({listing("gamma", "Greta", kMarch15th1994), listing("Alpha"),
                     listing("beta", "Bea", kMarch15th1994 + 400)});
    Bytes table = readFile("dialbook.dbf");
    ASSERT_EQ(table.size(), kOldHeaderLength + 3 * kOldRecordLength);
    std::memcpy(table.data() + kOldHeaderLength + kOldRecordLength + c.offset, c.bytes.data(),
                c.bytes.size());
    writeFile("dialbook.dbf", table);
    Files old = snapshot();

    Converted planned = convertWith(renovoPath(), {});
    for (const auto &[name, bytes] : snapshot()) std::filesystem::remove(name);
    for (const auto &[name, bytes] : old) writeFile(name, bytes);
    Converted general = convertWith(faultsPath(), {{"RENOVO_RECORDS", "general"}});

    EXPECT_EQ(planned.outcome.exitCode, 0) << planned.outcome.err;
    EXPECT_EQ(planned.outcome.exitCode, general.outcome.exitCode);
    EXPECT_EQ(planned.outcome.out, general.outcome.out);
    EXPECT_EQ(planned.outcome.err, general.outcome.err);
    EXPECT_EQ(planned.files, general.files);
  }
}

}  // namespace
}  // namespace renovo_test
