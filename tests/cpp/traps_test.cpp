// The C++ layer as a newcomer uses it: read-only files open for reading,
// blank fields read as std::nullopt, and an index made over a table that
// has records holds them.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/cpp/cpp_fixture.h"

namespace cpp_test {
namespace {

using filelib::Index;
using filelib::Record;
using filelib::Table;
using TrapsTest = CppTest;

Table listing() {
  Table t = Table::create("t.dbf", {{"NAME", 'C', 8},
                                    {"CALLS", 'N', 6, 1},
                                    {"SEEN", 'D', 8},
                                    {"OK", 'L', 1},
                                    {"NOTES", 'M', 10}});
  Record full = t.blank();
  full["NAME"] = "kilroy";
  full["CALLS"] = 12.0;
  full["SEEN"] = std::chrono::year_month_day{std::chrono::year{1994}, std::chrono::month{3},
                                             std::chrono::day{7}};
  full["OK"] = true;
  full["NOTES"] = "was here";
  t.append(full);
  t.append(t.blank());
  return t;
}

// A file that no one may write opens read-only, table and index alike, and
// reads; a change is refused with the C layer's read-only code.  Opened for
// writing, the table is refused (unless the user may write anything).
TEST_F(TrapsTest, ReadOnlyFilesOpenForReading) {
  {
    Table t = listing();
    Index x = Index::create("t.ndx", t, "NAME", false);
  }
  for (const char *file : {"t.dbf", "t.dbt", "t.ndx"}) ASSERT_EQ(::chmod(file, 0444), 0);
  Table t = Table::open("t.dbf", filelib::read_only);
  EXPECT_EQ(t.size(), 2);
  EXPECT_EQ(t.read(1)["NOTES"].as<std::string>(), "was here");
  expectCode(TFE_DDELETE_RDONLY, [&] { t.erase(1); });
  Index x = Index::open("t.ndx", filelib::read_only);
  EXPECT_EQ(x.seek("kil")->recno, 1);
  if (::access("t.dbf", W_OK) != 0) expectCode(TFE_DOPEN_OPEN, [] { (void)Table::open("t.dbf"); });
}

// Blank fields of every type read as std::nullopt; filled ones as values.
TEST_F(TrapsTest, OptionalValuesOfEveryType) {
  Table t = listing();
  Record full = t.read(1);
  Record blank = t.read(2);
  EXPECT_EQ(full["NAME"].as<std::optional<std::string>>(), "kilroy");
  EXPECT_EQ(full["CALLS"].as<std::optional<double>>(), 12.0);
  EXPECT_EQ(full["CALLS"].as<std::optional<std::int64_t>>(), 12);
  EXPECT_EQ(full["OK"].as<std::optional<bool>>(), true);
  EXPECT_EQ(full["SEEN"].as<std::optional<std::chrono::year_month_day>>()->year(),
            std::chrono::year{1994});
  EXPECT_EQ(full["NOTES"].as<std::optional<std::string>>(), "was here");
  for (const char *name : {"NAME", "NOTES"})
    EXPECT_EQ(blank[name].as<std::optional<std::string>>(), std::nullopt) << name;
  EXPECT_EQ(blank["CALLS"].as<std::optional<double>>(), std::nullopt);
  EXPECT_EQ(blank["CALLS"].as<std::optional<std::int64_t>>(), std::nullopt);
  EXPECT_EQ(blank["OK"].as<std::optional<bool>>(), std::nullopt);
  EXPECT_EQ(blank["SEEN"].as<std::optional<std::chrono::year_month_day>>(), std::nullopt);
}

// An index made over a table that has records holds an entry for each.
TEST_F(TrapsTest, IndexCreatedOverRecordsHoldsThem) {
  Table t = listing();
  Index x = Index::create("t.ndx", t, "NAME", false);
  std::vector<std::int32_t> order;
  for (const filelib::Entry &e : x) order.push_back(e.recno);
  EXPECT_EQ(order, (std::vector<std::int32_t>{2, 1}));  // blanks sort first
}

// Entries of records marked deleted are passed over by iteration and seek
// of an attached index, both ways, until all() asks for every entry.
TEST_F(TrapsTest, IndexIterationSkipsDeletedRecordsUnlessAll) {
  Table t = Table::create("t.dbf", {{"NAME", 'C', 4}});
  Index x = Index::create("t.ndx", t, "NAME", false);
  t.attach(x);
  for (const char *name : {"aa", "bb", "cc", "dd"}) {
    Record r = t.blank();
    r["NAME"] = name;
    t.append(r);
  }
  t.erase(2);
  t.erase(4);
  auto recnos = [](auto &&range) {
    std::vector<std::int32_t> out;
    for (const filelib::Entry &e : range) out.push_back(e.recno);
    return out;
  };
  EXPECT_EQ(recnos(x), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(recnos(x.all()), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(x.seek("b")->recno, 3);
  EXPECT_TRUE(x.seek("d") == x.end());
  EXPECT_EQ(std::prev(x.end())->recno, 3);
  EXPECT_EQ(std::prev(x.seek("c"))->recno, 1);
  t.recall(2);
  EXPECT_EQ(recnos(x), (std::vector<std::int32_t>{1, 2, 3}));
}

// Two objects opened on one table see the same records: an append through
// either is counted, read and walked through the other at once.
TEST_F(TrapsTest, TwoObjectsOnOneTableSeeTheSameRecords) {
  Table first = listing();
  Table second = Table::open("t.dbf");
  EXPECT_EQ(second.size(), 2);
  Record r = first.blank();
  r["NAME"] = "third";
  r["NOTES"] = "a memo too";
  EXPECT_EQ(first.append(r), 3);
  EXPECT_EQ(second.size(), 3);
  EXPECT_EQ(second.read(3)["NAME"].as<std::string>(), "third");
  EXPECT_EQ(second.read(3)["NOTES"].as<std::string>(), "a memo too");
  Record s = second.blank();
  s["NAME"] = "fourth";
  s["NOTES"] = "and another";
  EXPECT_EQ(second.append(s), 4);
  EXPECT_EQ(first.read(4)["NOTES"].as<std::string>(), "and another");
  EXPECT_EQ(first.read(3)["NOTES"].as<std::string>(), "a memo too");
  std::vector<std::string> names;
  for (const Record &rec : first.live()) names.push_back(rec["NAME"].as<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"kilroy", "", "third", "fourth"}));
  first.erase(4);
  std::vector<std::int64_t> live;
  for (const Record &rec : second.live()) live.push_back(rec.recno());
  EXPECT_EQ(live, (std::vector<std::int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace cpp_test
