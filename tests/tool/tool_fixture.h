// tool_fixture.h - what the dbftool tests share: running the program in
// the scratch directory, and the fixtures it runs on, made by the library:
// a small table with a field of every type, memo texts, a deleted record
// and one on the deleted-record chain; and a table of 400 keys with NDX and
// NTX indexes of three levels.
#ifndef TESTS_TOOL_TOOL_FIXTURE_H
#define TESTS_TOOL_TOOL_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filelib/filelib.h"
#include "tests/support/scratch.h"
#include "tests/support/settings.h"

namespace tool_test {

struct Outcome {
  int status = -1;  // exit status, -1 when ended by a signal
  std::string out, err;
};

// Runs `program` with `args` in the current directory, stdin empty.
Outcome run(const std::string &program, const std::vector<std::string> &args);
inline Outcome dbftool(const std::vector<std::string> &args) { return run(DBFTOOL_BIN, args); }

using Bytes = std::vector<unsigned char>;

// Writes "t.dbf" and "t.dbt": six records, fields NAME C 12, QTY N 7.2,
// RATE F 8.3, BORN D, OK L, NOTE M.  Record 4 is marked deleted, record 5
// is on the deleted-record chain (released).
void smallTable();

// Writes "big.dbf" (KEY C 40, N N 6) with 400 records in shuffled key
// order, and "big.ndx" (unique) and "big.ntx" (duplicates) on UPPER(KEY),
// both three levels deep.
void bigTable();

// Record `r` of an open table as the library reads it: the deletion mark,
// then each field as TFDGETFLD (a memo as TFDGETMEMO) gives it or the code
// it fails with, "|" before each.
std::string fields(HdlDbf t, RNum r);
// Every record of table `name`, as fields() gives them.
std::vector<std::string> records(const std::string &name);

// Sets the library's settings as the tool uses them (names as given,
// record buffers without structures).
void toolSettings();

class ToolTest : public testing::Test {
 protected:
  void SetUp() override { toolSettings(); }
  void TearDown() override { testing_support::initialSettings(); }
  testing_support::ScratchDir dir_;
};

}  // namespace tool_test

#endif  // TESTS_TOOL_TOOL_FIXTURE_H
