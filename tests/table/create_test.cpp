// Table creation: the golden bytes of the listing table, the width rules and
// limits, memo creation, and the failures of each step.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "tests/table/fixture.h"

namespace table_test {
namespace {

// Creates tables with TFDCREATE in each test and compares the bytes left on disk, so a change in
// layout, width rule or order of writes shows up here.
class Create : public TableTest {};

TEST_F(Create, ListingSchemaGivesTheExact545Bytes) {
  // The date is taken on both sides of the call, because midnight UTC may pass while the table is
  // written; either date is then accepted.
  Bytes before = utcToday();
  ASSERT_EQ(TFDCREATE(S("temp"), kNewBbsFieldCount, schemaArg(NewBbsFields)), 0);
  Bytes after = utcToday();
  Bytes file = readFile("temp.DBF");
  // 32 bytes of header, 32 for each of 16 fields and one terminator: 32 + 512 + 1 = 545.
  ASSERT_EQ(file.size(), 545u);

  Bytes hdr(32, 0);
  hdr[layout::kHdrVersion] = 0x03;
  Bytes date(file.begin() + layout::kHdrYear, file.begin() + layout::kHdrYear + 3);
  EXPECT_TRUE(date == before || date == after);
  std::copy(date.begin(), date.end(), hdr.begin() + layout::kHdrYear);
  // Two-byte numbers are stored low byte first: 545 is 0x0221, so 0x21 then 0x02; 415 is 0x019F,
  // so 0x9F then 0x01.
  hdr[layout::kHdrHdrLen] = 545 & 0xFF;
  hdr[layout::kHdrHdrLen + 1] = 545 >> 8;
  hdr[layout::kHdrRecLen] = 415 & 0xFF;
  hdr[layout::kHdrRecLen + 1] = 415 >> 8;
  hdr[layout::kHdrExtVersion + 1] = 0x02;  // 0x0200
  hdr[layout::kHdrMarkT] = 'T';
  hdr[layout::kHdrMarkF] = 'F';
  Bytes expected = hdr;
  for (const TvarT &f : NewBbsFields) {
    Bytes d = descriptor(f.fnam, static_cast<char>(f.ftyp), f.flen, 0);
    expected.insert(expected.end(), d.begin(), d.end());
  }
  expected.push_back(0x0D);
  // Comparing the whole file also proves that header bytes not set above are zero and that nothing
  // follows the terminator.
  EXPECT_EQ(file, expected);
  EXPECT_FALSE(std::filesystem::exists("temp.DBT"));
}

TEST_F(Create, WidthRulesByTypeLetter) {
  struct Case {
    char type;
    unsigned char flen, fdec;
    unsigned char width, dec;
  } cases[] = {
      {'C', 12, 2, 12, 0},                       // C drops its decimals
      {'N', 8, 2, 8, 2},                         // N keeps width and decimals
      {'D', 10, 3, 8, 0},                        // D is always 8
      {'L', 5, 1, 1, 0},                         // L is always 1
      {'M', 3, 4, 10, 0},                        // M is always 10
      {'c', 7, 3, 7, 3},                         // any other letter as given, case kept
      {'X', 0, 9, 0, 9},     {'C', 1, 0, 1, 0},  // the narrowest and widest of each letter
      {'C', 255, 0, 255, 0}, {'N', 1, 0, 1, 0}, {'N', 20, 18, 20, 18}, {'F', 3, 1, 3, 1},
  };
  for (const Case &c : cases) {
    TvarT f = {"F", static_cast<unsigned char>(c.type), c.flen, c.fdec};
    ASSERT_EQ(TFDCREATE(S("w"), 1, &f), 0) << c.type;
    Bytes file = readFile("w.DBF");
    ASSERT_EQ(file.size(), 65u);
    const unsigned char *d = file.data() + 32;
    EXPECT_EQ(d[layout::kFldType], static_cast<unsigned char>(c.type));
    EXPECT_EQ(d[layout::kFldWidth], c.width) << c.type;
    EXPECT_EQ(d[layout::kFldDecimals], c.dec) << c.type;
    EXPECT_EQ(tf::getLE16(file.data() + layout::kHdrRecLen), 1 + c.width) << c.type;
    EXPECT_EQ(file[0], c.type == 'M' ? 0x83 : 0x03) << c.type;
  }
}

// Widths and decimals that no reader of these files takes are refused
// before any file is made.
TEST_F(Create, WidthsOutsideTheirTypesRangeAreRefused) {
  struct Case {
    char type;
    unsigned char flen, fdec;
  } cases[] = {
      {'C', 0, 0}, {'N', 0, 0},   {'N', 21, 0}, {'N', 255, 250}, {'N', 5, 4},
      {'N', 3, 2}, {'F', 20, 19}, {'F', 1, 1},  {'F', 0, 0},
  };
  for (const Case &c : cases) {
    TvarT fields[] = {{"OK", 'C', 4, 0}, {"F", static_cast<unsigned char>(c.type), c.flen, c.fdec}};
    TfErr = 0;
    EXPECT_EQ(TFDCREATE(S("w"), 2, fields), -1) << c.type << int{c.flen} << "." << int{c.fdec};
    EXPECT_EQ(TfErr, TFE_DCREATE_WIDTH);
    EXPECT_FALSE(std::filesystem::exists("w.DBF"));
  }
}

TEST_F(Create, FieldCountLimitsAndBadSchemas) {
  // One more than the 128 fields a table may have, so the same array serves the refused count and
  // the largest accepted one.
  std::vector<TvarT> many(129);
  for (std::size_t i = 0; i < many.size(); ++i) {
    std::snprintf(many[i].fnam, sizeof many[i].fnam, "F%d", static_cast<int>(i % 1000));
    many[i].ftyp = 'C';
    many[i].flen = 255;
  }
  // Eleven letters fill the name with no room for a NUL, which must be refused like a bad count.
  TvarT unterminated = {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'}, 'C', 1, 0};
  struct Case {
    IntT count;
    TvarT *fields;
  } bad[] = {
      {0, many.data()}, {129, many.data()}, {-1, many.data()}, {1, nullptr}, {1, &unterminated}};
  for (const Case &c : bad) {
    // Cleared for each case, so that the code of the case before cannot satisfy the check.
    TfErr = 0;
    EXPECT_EQ(TFDCREATE(S("lim"), c.count, c.fields), -1) << c.count;
    EXPECT_EQ(TfErr, TFE_DCREATE_ARGS);
    EXPECT_FALSE(std::filesystem::exists("lim.DBF"));
  }

  ASSERT_EQ(TFDCREATE(S("lim"), 128, many.data()), 0);
  Bytes file = readFile("lim.DBF");
  EXPECT_EQ(file.size(), 32u + 32 * 128 + 1);
  EXPECT_EQ(tf::getLE16(file.data() + layout::kHdrHdrLen), 32 + 32 * 128 + 1);
  // The longest record, 1 + 128 * 255 = 32641, still fits the two-byte length.
  EXPECT_EQ(tf::getLE16(file.data() + layout::kHdrRecLen), 1 + 128 * 255);
  EXPECT_EQ(file.back(), 0x0D);
  // Every name as given, zeros after its NUL.
  EXPECT_EQ(str(file.data() + 32 + 32 * 127, 11), std::string("F127\0\0\0\0\0\0\0", 11));
}

TEST_F(Create, MemoSchemaMakesTheMemoFile) {
  TvarT fields[] = {{"name", 'C', 10, 0}, {"notes", 'M', 4, 0}};
  ASSERT_EQ(TFDCREATE(S("memo"), 2, fields), 0);
  Bytes table = readFile("memo.DBF");
  EXPECT_EQ(table[0], 0x83);
  EXPECT_EQ(str(table.data() + 32, 5), std::string("name\0", 5));  // no upper-casing
  Bytes memo = readFile("memo.DBT");
  // Block 0 is the memo file's header, hence the 1 at its start: the first block free for text.
  ASSERT_EQ(memo.size(), 512u);
  Bytes head(512, 0);
  head[0] = 0x01;
  head[4] = 0x1A;
  EXPECT_EQ(memo, head);
}

TEST_F(Create, ReplacesAnExistingTable) {
  writeFile("old.DBF", Bytes(5000, 'x'));
  TvarT f = {"A", 'C', 3, 0};
  ASSERT_EQ(TFDCREATE(S("old"), 1, &f), 0);
  // Down from 5000 bytes to 65: the old file must be emptied, not merely written over from its
  // start.
  EXPECT_EQ(readFile("old.DBF").size(), 65u);
}

TEST_F(Create, NameTooLongFailsWithTheCreateCode) {
  std::string name(TF_NAME_MAX, 'n');
  TvarT f = {"A", 'C', 3, 0};
  EXPECT_EQ(TFDCREATE(name.data(), 1, &f), -1);
  EXPECT_EQ(TfErr, TFE_LCREATE);
  EXPECT_EQ(TFERRNO(), ENAMETOOLONG);
}

// Every failing system call of a creation gives -1 and the code of the step,
// leaves no descriptor open and allocates nothing.  Each file is written
// through the handle of its creation, never opened again by name.
TEST_F(Create, EachFailingCallGivesItsCode) {
  TvarT fields[] = {{"A", 'C', 3, 0}, {"B", 'M', 10, 0}};
  struct Case {
    tf::seam::Op op;
    unsigned long n;
    int code;
  } cases[] = {
      {tf::seam::kCreate, 1, TFE_LCREATE},        {tf::seam::kWrite, 1, TFE_LWRITE},
      {tf::seam::kWrite, 2, TFE_LWRITE},          {tf::seam::kWrite, 3, TFE_LWRITE},
      {tf::seam::kWrite, 4, TFE_LWRITE},  // terminator
      {tf::seam::kCreate, 2, TFE_MCREATE_CREATE}, {tf::seam::kWrite, 5, TFE_MCREATE_NEXTBLK},
      {tf::seam::kWrite, 6, TFE_MCREATE_EOF},     {tf::seam::kClose, 1, TFE_MCREATE_CLOSE},
      {tf::seam::kWrite, 7, TFE_LWRITE},  // final header
      {tf::seam::kClose, 2, TFE_LCLOSE},
  };
  for (const Case &c : cases) {
    tf::seam::reset();
    tf::seam::failAt(c.op, c.n);
    TfErr = 0;
    EXPECT_EQ(TFDCREATE(S("f"), 2, fields), -1) << c.op << "/" << c.n;
    EXPECT_EQ(TfErr, c.code) << c.op << "/" << c.n;
    EXPECT_EQ(openFds(), fds_) << c.op << "/" << c.n;
  }
  tf::seam::reset();
  ASSERT_EQ(TFDCREATE(S("f"), 2, fields), 0);
  EXPECT_EQ(tf::seam::calls(tf::seam::kWrite), 7u);
}

// TFDCREATENEW never overwrites: a table, or for a schema with a memo
// field its memo file, under any case, is refused and left as it is; a
// creation that fails part way leaves neither file.
TEST_F(Create, CreateNewRefusesExistingFilesAndLeavesNothingHalfMade) {
  TvarT plain[] = {{"A", 'C', 3, 0}};
  TvarT memo[] = {{"A", 'C', 3, 0}, {"B", 'M', 10, 0}};
  const struct {
    const char *existing;
    TvarT *fields;
    IntT count;
    bool refused;
  } kCases[] = {{"f.DBF", plain, 1, true},
                {"F.dbf", plain, 1, true},
                {"f.DBT", memo, 2, true},
                {"F.dbt", memo, 2, true},
                {"f.DBT", plain, 1, false}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.existing);
    writeFile(c.existing, Bytes{'k', 'e', 'e', 'p'});
    TfErr = 0;
    IntT rc = TFDCREATENEW(S("f"), c.count, c.fields);
    EXPECT_EQ(readFile(c.existing), (Bytes{'k', 'e', 'e', 'p'}));
    if (c.refused) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(TfErr, TFE_DCREATE_EXISTS);
      EXPECT_EQ(testing_support::namesHere(), std::set<std::string>{c.existing});
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(readFile("f.DBF").size(), 65u);
    }
    for (const std::string &name : testing_support::namesHere()) std::remove(name.c_str());
  }
  for (unsigned long n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    tf::seam::reset();
    tf::seam::failAt(tf::seam::kWrite, n);
    EXPECT_EQ(TFDCREATENEW(S("f"), 2, memo), -1);
    tf::seam::reset();
    EXPECT_EQ(testing_support::namesHere(), std::set<std::string>{});
    EXPECT_EQ(openFds(), fds_);
  }
}

TEST(GetDate, IsTodayInUtc) {
  BytT month = 0, day = 0, year = 0;
  Bytes before = utcToday();
  EXPECT_EQ(TFGETDATE(&month, &day, &year), 0);
  Bytes after = utcToday();
  // The call hands back month, day, year, but the bytes are compared in the header's order: year,
  // month, day.
  Bytes got = {year, month, day};
  EXPECT_TRUE(got == before || got == after);
}

}  // namespace
}  // namespace table_test
