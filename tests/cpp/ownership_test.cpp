// ownership_test.cpp - who closes what: objects give their slots back on
// every path (an exception passing through included), a close that fails in
// a destructor is recorded for close_failures(), and an explicit close that
// fails while the C layer keeps the slot can be called again.
#include "tests/cpp/cpp_fixture.h"

namespace cpp_test {
namespace {

using filelib::Index;
using filelib::Table;

using OwnershipTest = CppTest;

TEST_F(OwnershipTest, AnExceptionPassingThroughClosesEverything) {
  { Table t = Table::create("t.dbf", {{"A", 'C', 4}, {"M", 'M', 10}}); }
  try {
    Table t = Table::open("t.dbf");
    Index ix = Index::create("t.ntx", "A", 'C', 4, true);
    ix.insert("x", 1);
    EXPECT_EQ(openSlots(), 3);
    ix.insert("x", 2);  // refused: the index is unique
    FAIL() << "no exception";
  } catch (const filelib::Error &e) {
    EXPECT_EQ(e.code(), TFE_IPUTKEY_DUPLICATE);
  }
  EXPECT_EQ(openSlots(), 0);
  EXPECT_EQ(std::ranges::distance(Index::open("t.ntx")), 1);  // the pages were written
}

TEST_F(OwnershipTest, FailedCloseInADestructorIsRecorded) {
  {
    Table t = Table::create("t.dbf", {{"A", 'C', 4}});
    tf::seam::failAt(tf::seam::kClose, 1);
  }
  std::vector<filelib::Error> failures = filelib::close_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].code(), TFE_DCLOSE_CLOSE);
  EXPECT_EQ(failures[0].file(), "t.dbf");
  EXPECT_TRUE(filelib::close_failures().empty());  // handed out once
}

TEST_F(OwnershipTest, ExplicitCloseThatKeepsTheSlotCanBeRepeated) {
  Index ix = Index::create("k.ndx", "A", 'C', 20, false);
  for (int r = 1; r <= 200; ++r) ix.insert(std::to_string(r), r);
  tf::seam::failAt(tf::seam::kWrite, 1, true);
  expectCode(TFE_ICLOSE_FLUSH, [&] { ix.close(); });
  EXPECT_TRUE(ix.is_open());
  tf::seam::reset();
  ix.close();
  EXPECT_FALSE(ix.is_open());
  EXPECT_EQ(std::ranges::distance(Index::open("k.ndx")), 200);
}

}  // namespace
}  // namespace cpp_test
