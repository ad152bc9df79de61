// Handles of one process on one table file share its counts: what one
// appends, the others count and read at once, through any name of the file,
// with or without deletion tracking; a record whose write failed is counted
// by none.
#include <unistd.h>

#include <cstring>
#include <string>

#include "filelib/core/seam.h"
#include "tests/table/fixture.h"

namespace table_test {
namespace {

class Sharing : public C4TableTest {};

std::string recordOf(HdlDbf h) { return std::string(TfFile[h].recbuf, 5); }

RNum append(HdlDbf h, const char *image) {
  std::memcpy(TfFile[h].recbuf, image, 5);
  RNum n = TFDNEWREC(h);
  if (n < 0 || TFDWRITE(h, n, nullptr) != 0) return -1;
  return n;
}

TEST_F(Sharing, HandlesOnOneFileSeeEachOthersRecords) {
  struct Case {
    const char *what;
    FlgT tracking;
    const char *secondName;  // the second handle's name: the same, or a link
  } cases[] = {
      {"tracked, one name", 1, "t"},
      {"untracked, one name", 0, "t"},
      {"tracked, a second name", 1, "u"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TfTrackDeletes = c.tracking;
    table(0, {live("one")}).write("t.DBF");
    ASSERT_EQ(::link("t.DBF", "u.DBF"), 0);
    HdlDbf a = TFDOPEN(S("t"));
    HdlDbf b = TFDOPEN(S(c.secondName));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Appended through one, counted and read through the other at once.
    ASSERT_EQ(append(a, " aaaa"), 2);
    EXPECT_EQ(TFDSIZE(b), 2);
    ASSERT_EQ(TFDREAD(b, 2, nullptr), 0);
    EXPECT_EQ(recordOf(b), " aaaa");
    // Read past what it knew without asking the size first, and the other way.
    ASSERT_EQ(append(a, " bbbb"), 3);
    ASSERT_EQ(TFDREAD(b, 3, nullptr), 0);
    EXPECT_EQ(recordOf(b), " bbbb");
    ASSERT_EQ(append(b, " cccc"), 4);
    ASSERT_EQ(TFDREAD(a, 4, nullptr), 0);
    EXPECT_EQ(recordOf(a), " cccc");
    ASSERT_EQ(TFDDELETE(a, 4), 0);
    EXPECT_EQ(TFDRECALL(b, 4), 0);
    // A record whose write failed is counted by neither.
    std::memcpy(TfFile[a].recbuf, " xxxx", 5);
    ASSERT_EQ(TFDNEWREC(a), 5);
    tf::seam::failAt(tf::seam::kWrite, 1);
    EXPECT_EQ(TFDWRITE(a, 5, nullptr), -1);
    tf::seam::reset();
    EXPECT_EQ(TFDSIZE(a), 4);
    EXPECT_EQ(TFDSIZE(b), 4);
    EXPECT_EQ(TFDREAD(b, 5, nullptr), -1);
    EXPECT_EQ(TfErr, TFE_DREAD_RANGE);
    // A third handle opened now starts from the header, which agrees.
    HdlDbf c3 = TFDOPEN(S("t"));
    ASSERT_GT(c3, 0);
    EXPECT_EQ(TFDSIZE(c3), 4);
    ASSERT_EQ(TFDCLOSE(c3), 0);
    ASSERT_EQ(TFDCLOSE(a), 0);
    ASSERT_EQ(append(b, " dddd"), 5);
    ASSERT_EQ(TFDCLOSE(b), 0);
    Bytes file = readFile("t.DBF");
    EXPECT_EQ(tf::getLE32(file.data() + layout::kHdrRecCount), 5u);
    EXPECT_EQ(record(file, 4), " cccc");
    EXPECT_EQ(record(file, 5), " dddd");
    ASSERT_EQ(::unlink("u.DBF"), 0);
  }
}

// A handle packed in place moves to the packed file; one still open on the
// old file keeps its own counts there and never takes the packed file's.
TEST_F(Sharing, APackedHandleLeavesTheOldFilesGroup) {
  table(0, {live("one"), deleted(0), live("two")}).write("t.DBF");
  HdlDbf a = TFDOPEN(S("t"));
  HdlDbf b = TFDOPEN(S("t"));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_EQ(TFDPACK(a), 0);
  EXPECT_EQ(TFDSIZE(a), 2);
  EXPECT_EQ(TFDSIZE(b), 3);
  HdlDbf c = TFDOPEN(S("t"));
  ASSERT_GT(c, 0);
  ASSERT_EQ(append(a, " aaaa"), 3);
  EXPECT_EQ(TFDSIZE(c), 3);
  ASSERT_EQ(TFDREAD(c, 3, nullptr), 0);
  EXPECT_EQ(recordOf(c), " aaaa");
  EXPECT_EQ(TFDSIZE(b), 3);
  ASSERT_EQ(TFDREAD(b, 3, nullptr), 0);
  EXPECT_EQ(recordOf(b), " two ");
  for (HdlDbf h : {a, b, c}) ASSERT_EQ(TFDCLOSE(h), 0);
}

}  // namespace
}  // namespace table_test
