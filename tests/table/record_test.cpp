// Record access: appending, writing and reading listing records through a
// real file, ranges, deletion marks, and the header written back at close.
#include "tests/table/fixture.h"

namespace table_test {
namespace {

class Records : public TableTest {
 protected:
  HdlDbf makeListing() {
    EXPECT_EQ(TFDCREATE(S("list"), kNewBbsCount, NewBbsFields), 0);
    HdlDbf h = TFDOPEN(S("list"));
    EXPECT_GT(h, 0);
    return h;
  }
  static NewBbs listing(int i) {
    NewBbs b{};
    std::snprintf(b.user, sizeof b.user, "User %d", i);
    std::strcpy(b.expflag, "Y");
    std::snprintf(b.bbsname, sizeof b.bbsname, "BOARD NUMBER %d", i);
    std::strcpy(b.location, "Springfield");
    std::strcpy(b.phone, "555-0100");
    std::strcpy(b.verified, "Y");
    b.verdate = 2451545 + i;  // from 1 January 2000 on
    return b;
  }
};

TEST_F(Records, AppendedListingsReadBackAfterReopen) {
  HdlDbf h = makeListing();
  for (int i = 1; i <= 3; ++i) {
    NewBbs b = listing(i);
    RNum n = TFDNEWREC(h);
    ASSERT_EQ(n, i);
    EXPECT_EQ(TfFile[h].nrecs, i);
    EXPECT_EQ(TfFile[h].trackrecs, i);
    ASSERT_EQ(TFDWRITE(h, n, &b), 0);
  }
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(readFile("list.DBF").size(), 545u + 3 * 415);

  h = TFDOPEN(S("list"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(TFDSIZE(h), 3);
  EXPECT_EQ(TfFile[h].currec, 1);
  for (int i = 3; i >= 1; --i) {
    NewBbs got{};
    ASSERT_EQ(TFDREAD(h, i, &got), 0);
    NewBbs want = listing(i);
    EXPECT_EQ(std::string(got.bbsname), (std::string(want.bbsname) + std::string(40, ' ')).substr(0, 40));
    EXPECT_EQ(std::string(got.expflag), "Y");
    LngT gotDate = got.verdate, wantDate = want.verdate;  // packed members
    EXPECT_EQ(gotDate, wantDate);
  }
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Records, ImageBytesOfAListing) {
  HdlDbf h = makeListing();
  NewBbs b = listing(7);
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), &b), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes file = readFile("list.DBF");
  ASSERT_EQ(file.size(), 545u + 415);
  std::string rec = str(file.data() + 545, 415);
  EXPECT_EQ(rec[0], ' ');
  EXPECT_EQ(rec.substr(1, 25), "User 7" + std::string(19, ' '));
  EXPECT_EQ(rec.substr(26, 1), "Y");
  EXPECT_EQ(rec.substr(415 - 8), "20000108");
}

}  // namespace
}  // namespace table_test
