// table_test.cpp - Table through its own interface: creating and opening,
// the schema it reports, reading and writing record images, the iterators
// against the record numbers the C layer reads, and failures thrown with
// their codes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ranges>

#include "tests/cpp/cpp_fixture.h"

namespace cpp_test {
namespace {

using filelib::Field;
using filelib::Record;
using filelib::Table;

// Appends a record image through the C routines, as another program would.
RNum appendImage(const Table &t, const std::string &image) {
  // The flag is a global shared by the whole process, so the caller's value is saved here and put
  // back before returning.
  FlgT bufs = TfForceBufs;
  TfForceBufs = 0;
  RNum n = TFDNEWREC(t.handle());
  // The image starts with the deletion mark and is copied over the front of the slot's record
  // buffer. It must not be longer than the record: " abc" fills the 4 bytes of a table with one C
  // field of width 3.
  std::memcpy(TfFile[t.handle()].recbuf, image.data(), image.size());
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value. A
  // failed write therefore still reaches the line that restores the flag.
  EXPECT_EQ(TFDWRITE(t.handle(), n, nullptr), 0);
  TfForceBufs = bufs;
  return n;
}

using TableTest = CppTest;

TEST_F(TableTest, CreateReportsTheStoredSchemaAndReopens) {
  {
    // The inner block ends the table's life, so the files are closed before they are looked for
    // and opened again.
    Table t = Table::create("boards.dbf", {{"Name", 'C', 20},
                                           {"CALLS", 'N', 8, 2},
                                           {"SEEN", 'D', 3},
                                           {"OK", 'L', 4},
                                           {"NOTES", 'M', 0}});
    EXPECT_TRUE(t.is_open());
    EXPECT_EQ(t.path(), "boards.dbf");
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(openSlots(), 2);  // the table and its memo file
  }
  EXPECT_TRUE(std::filesystem::exists("boards.dbf"));
  EXPECT_TRUE(std::filesystem::exists("boards.dbt"));
  Table t = Table::open("BOARDS.DBF");  // found ignoring case
  // Fatal on a mismatch, since the loop below indexes fields() by the positions in the expected
  // list.
  ASSERT_EQ(t.fields().size(), 5u);
  // D, L and M fields have fixed widths whatever the caller asks for: 3, 4 and 0 come back as 8, 1
  // and 10. Names keep their case, and decimals left out are reported as 0.
  const std::vector<std::tuple<std::string, char, int, int>> want = {{"Name", 'C', 20, 0},
                                                                     {"CALLS", 'N', 8, 2},
                                                                     {"SEEN", 'D', 8, 0},
                                                                     {"OK", 'L', 1, 0},
                                                                     {"NOTES", 'M', 10, 0}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Field &f = t.fields()[i];
    EXPECT_EQ(std::tuple(f.name, f.type, f.width, f.decimals), want[i]) << i;
  }
}

// A table of each version: the version byte, the memo file of its format,
// and the flags of a Visual FoxPro field read back; a type the version
// lacks is refused.
TEST_F(TableTest, CreateTakesAVersion) {
  struct Case {
    filelib::table_version version;
    unsigned char byte;
    const char *memo;
  } cases[] = {{filelib::table_version::db3, 0x83, "t.dbt"},
               {filelib::table_version::db4, 0x8B, "t.dbt"},
               {filelib::table_version::foxpro, 0xF5, "t.fpt"},
               {filelib::table_version::vfp, 0x30, "t.fpt"}};
  auto flagsOf = [](unsigned char byte) {
    return static_cast<std::uint8_t>(byte == 0x30 ? TF_FIELD_NULLABLE : 0);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int{c.byte});
    {
      Table t = Table::create("t.dbf", {{"NAME", 'C', 5, 0, flagsOf(c.byte)}, {"NOTES", 'M', 0}},
                              c.version);
      EXPECT_EQ(TFDVERSION(t.handle()), c.byte);
      EXPECT_EQ(t.fields()[0].flags, flagsOf(c.byte));
    }
    EXPECT_TRUE(std::filesystem::exists(c.memo));
    std::filesystem::remove("t.dbf");
    std::filesystem::remove(c.memo);
  }
  EXPECT_THROW((void)Table::create("u.dbf", {{"N", 'I', 4}}, filelib::table_version::db4),
               filelib::Error);
  // Values of the Visual FoxPro types set from C++ and appended: the
  // autoincrement counts, the rest reads back as set.
  Table v = Table::create("v.dbf",
                          {{"ID", 'I', 4, 0, TF_FIELD_AUTOINC},
                           {"QTY", 'I', 4},
                           {"PRICE", 'Y', 8},
                           {"AT", 'T', 8},
                           {"NAME", 'C', 4, 0, TF_FIELD_NULLABLE}},
                          filelib::table_version::vfp);
  for (std::int64_t i = 0; i < 2; ++i) {
    Record r = v.blank();
    r["QTY"] = std::int64_t{-7} * i;
    r["PRICE"] = 12.5;
    r["AT"] = std::string_view("20240229235959.999");
    r["NAME"] = std::string_view("ab");
    (void)v.append(r);
  }
  Record r = v.read(2);
  EXPECT_EQ(r["ID"].as<std::int64_t>(), 2);
  EXPECT_EQ(r["QTY"].as<std::int64_t>(), -7);
  EXPECT_EQ(r["PRICE"].as<std::string>(), "12.5000");
  EXPECT_EQ(r["AT"].as<std::string>(), "20240229235959.999");
  EXPECT_THROW(r["QTY"] = 1.5, filelib::Error);
  EXPECT_FALSE(std::filesystem::exists("u.dbf"));
}

TEST_F(TableTest, NameWithoutExtensionGetsTheLibrarys) {
  { Table t = Table::create("plain", {{"A", 'C', 1}}); }
  // The added extension is in upper case while the given name stays as it is. Opening the bare
  // name must find that same file and report the full name in path().
  EXPECT_TRUE(std::filesystem::exists("plain.DBF"));
  Table t = Table::open("plain");
  EXPECT_EQ(t.path(), "plain.DBF");
}

TEST_F(TableTest, RecordsReadBackAsWrittenAndIterateInOrder) {
  // One deletion mark and five characters make a record of 6 bytes, the length of the images below
  // and of the comparison with the C buffer. The asterisk marks records 2 and 4 as deleted.
  Table t = Table::create("t.dbf", {{"NAME", 'C', 5}});
  for (const char *image : {" alpha", "*bravo", " charl", "*delta", " echo "})
    appendImage(t, image);
  ASSERT_EQ(t.size(), 5);

  Record r = t.read(2);
  EXPECT_EQ(r.recno(), 2);
  EXPECT_TRUE(r.deleted());
  EXPECT_EQ(r.image(), "*bravo");

  // Plain iteration includes the deleted records. live() skips 2 and 4 but keeps the original
  // record numbers, giving 1, 3, 5 and not 1, 2, 3.
  std::vector<std::int32_t> all, live, backwards;
  for (const Record &rec : t) all.push_back(rec.recno());
  for (const Record &rec : t.live()) live.push_back(rec.recno());
  for (const Record &rec : std::views::reverse(t)) backwards.push_back(rec.recno());
  EXPECT_EQ(all, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(live, (std::vector<std::int32_t>{1, 3, 5}));
  EXPECT_EQ(backwards, (std::vector<std::int32_t>{5, 4, 3, 2, 1}));
  // Stepping back from end() has to land on the last record and load its image, though no forward
  // pass came before it on that iterator.
  EXPECT_EQ(std::prev(t.end())->image(), " echo ");
  EXPECT_EQ(std::prev(t.live().end())->recno(), 5);
  EXPECT_EQ(std::ranges::count_if(t, &Record::deleted), 2);
  static_assert(std::bidirectional_iterator<Table::iterator>);
  static_assert(std::ranges::bidirectional_range<const Table &>);

  // Every image equals what the C layer reads for the same number.
  FlgT bufs = TfForceBufs;
  // The comparison below takes the record from the slot's own buffer, after a TFDREAD that is
  // given no buffer. The old flag value is restored after the loop.
  TfForceBufs = 0;
  // The C reads use the same handle as the running iteration, so this also shows that the iterator
  // goes on correctly when the slot's buffer is refilled between two steps.
  for (const Record &rec : t) {
    ASSERT_GE(TFDREAD(t.handle(), rec.recno(), nullptr), 0);
    EXPECT_EQ(rec.image(), std::string(TfFile[t.handle()].recbuf, 6));
  }
  TfForceBufs = bufs;

  // A record written back, and one appended from a copy.
  t.write(1, t.read(3));
  EXPECT_EQ(t.read(1).image(), " charl");
  // append() returns the number of the new record, 6 after the five above. The deletion mark
  // travels with the copy, so record 6 is as deleted as record 4.
  EXPECT_EQ(t.append(t.read(4)), 6);
  EXPECT_EQ(t.read(6).image(), "*delta");
}

TEST_F(TableTest, EraseRecallAndPackKeepTheLiveRecordsInOrder) {
  Table t = Table::create("p.dbf", {{"NAME", 'C', 8}, {"NOTE", 'M', 10}});
  for (const char *name : {"one", "two", "three", "four", "five"}) {
    Record r = t.blank();
    r["NAME"] = name;
    r["NOTE"] = std::string("note of ") + name;
    t.append(r);
  }
  // By the time of pack() records 1 and 2 are marked and 4 has been recalled, so three, four and
  // five remain and become records 1 to 3.
  t.erase(2);
  t.erase(4);
  t.erase(4);  // erasing twice is no error
  EXPECT_TRUE(t.read(4).deleted());
  t.recall(4);
  EXPECT_FALSE(t.read(4).deleted());
  t.erase(1);
  t.pack();
  std::vector<std::string> names, notes;
  // Reading the memo next to the name shows that every surviving record still leads to its own
  // note after packing.
  for (const Record &r : t) {
    names.push_back(r["NAME"].as<std::string>());
    notes.push_back(r["NOTE"].as<std::string>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"three", "four", "five"}));
  EXPECT_EQ(notes, (std::vector<std::string>{"note of three", "note of four", "note of five"}));
  // The table holds three records now, so 4, valid before pack(), is out of range. Numbers start
  // at 1, which makes 0 the refusal at the other end.
  expectCode(TFE_DDELETE_RANGE, [&] { t.erase(4); });
  expectCode(TFE_DRECALL_RANGE, [&] { t.recall(0); });
}

TEST_F(TableTest, EmptyTableIteratesNothing) {
  Table t = Table::create("e.dbf", {{"A", 'C', 1}});
  EXPECT_TRUE(t.begin() == t.end());
  EXPECT_TRUE(t.live().begin() == t.live().end());
}

TEST_F(TableTest, FailuresThrowTheirCodes) {
  {
    Table t = Table::create("one.dbf", {{"A", 'C', 3}});
    appendImage(t, " abc");
  }
  {
    // The header's record length (2 bytes at 10) one more than the field takes.
    std::vector<unsigned char> b = testing_support::readFile("one.dbf");
    b[10] = 1 + 3 + 1;
    b.push_back(' ');
    testing_support::writeFile("long.dbf", b);
  }
  {
    // Record 1's deletion mark neither a blank nor '*'.
    std::vector<unsigned char> b = testing_support::readFile("one.dbf");
    b[b.size() - 4] = 0x14;
    testing_support::writeFile("mark.dbf", b);
  }
  Table marked = Table::open("mark.dbf");
  Table one = Table::open("one.dbf");
  Table other = Table::create("two.dbf", {{"A", 'C', 3}});
  struct Case {
    const char *what;
    int code;
    std::function<void()> action;
  };
  const std::vector<Case> cases = {
      {"missing table", TFE_DOPEN_OPEN, [] { (void)Table::open("none.dbf"); }},
      {"record length", TFE_DOPEN_RECLEN, [] { (void)Table::open("long.dbf"); }},
      {"deletion mark", TFE_DREAD_MARK, [&] { (void)marked.read(1); }},
      {"deletion mark, walking", TFE_DREAD_MARK,
       [&] {
         for (auto r : marked) (void)r;
       }},
      {"name of 11", TFE_DCREATE_ARGS,
       [] {
         (void)Table::create("x.dbf", {{"ELEVENCHARS", 'C', 1}});
       }},
      {"width 256", TFE_DCREATE_ARGS,
       [] {
         (void)Table::create("x.dbf", {{"A", 'C', 256}});
       }},
      {"record 0", TFE_DREAD_RANGE, [&] { (void)one.read(0); }},
      {"record 2 of 1", TFE_DREAD_RANGE, [&] { (void)one.read(2); }},
      {"write past end", TFE_DWRITE_RANGE_TRACKED, [&] { one.write(3, one.read(1)); }},
      {"record of another table", TFE_CPP_RECORD, [&] { other.append(one.read(1)); }},
      {"moved-from table", TFE_DSIZE_HANDLE,
       [&] {
         Table gone = std::move(other);
         (void)other.size();
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expectCode(c.code, c.action);
  }
  try {
    (void)Table::open("none.dbf");
  } catch (const filelib::Error &e) {
    EXPECT_EQ(e.file(), "none.dbf");
    EXPECT_NE(std::string(e.what()).find("701"), std::string::npos) << e.what();
  }
}

// A thousand tables with memo files open at once (two thousand files),
// all readable; closing them leaves no slot taken.
TEST_F(TableTest, AThousandTablesOpenAtOnce) {
  testing_support::allowOpenFiles(2100);
  {
    Table t = Table::create("t.dbf", {{"A", 'C', 2}, {"M", 'M', 10}});
    appendImage(t, " xy          ");
  }
  {
    std::vector<Table> open;
    for (int i = 0; i < 1000; ++i) open.push_back(Table::open("t.dbf"));
    for (Table &t : open) EXPECT_EQ(t.size(), 1);
    EXPECT_EQ(openSlots(), 2000);
  }
  EXPECT_EQ(openSlots(), 0);
}

TEST_F(TableTest, MovedTableKeepsItsRecordsUsable) {
  Table t = Table::create("t.dbf", {{"A", 'C', 2}});
  appendImage(t, " xy");
  // Read before the move and appended after it: a record belongs to the open table, not to the C++
  // object that held it at the time.
  Record r = t.read(1);
  Table moved = std::move(t);
  EXPECT_FALSE(t.is_open());
  EXPECT_EQ(moved.append(r), 2);
  moved = Table::create("u.dbf", {{"B", 'C', 1}});  // closes the table it held
  // The old table's slot must be free already; u.dbf has no memo field and takes a single slot.
  EXPECT_EQ(openSlots(), 1);
  // Opening the file afresh shows that the assignment closed it properly: one record from
  // appendImage and one from append() make 2.
  EXPECT_EQ(Table::open("t.dbf").size(), 2);
  t.close();  // closing a closed table does nothing
}

}  // namespace
}  // namespace cpp_test
