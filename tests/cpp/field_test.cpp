// field_test.cpp - fields of a Record by name and by position: every type
// read and set through the C++ values it holds, memo texts, blank values, and the
// refusals (a wrong type, a value the field cannot take) with their codes,
// each leaving the record as it was.
#include <chrono>
#include <cstring>

#include "tests/cpp/cpp_fixture.h"

namespace cpp_test {
namespace {

using namespace std::chrono;
using filelib::Record;
using filelib::Table;

class FieldTest : public CppTest {
 protected:
  void SetUp() override {
    CppTest::SetUp();
    t_ = Table::create("f.dbf", {{"NAME", 'C', 10},
                                 {"CALLS", 'N', 7, 2},
                                 {"COUNT", 'N', 4},
                                 {"SEEN", 'D', 8},
                                 {"OK", 'L', 1},
                                 {"NOTES", 'M', 10}});
  }
  void TearDown() override {
    t_.close();
    CppTest::TearDown();
  }
  Table t_;
};

TEST_F(FieldTest, ValuesOfEveryTypeRoundTripThroughTheFile) {
  Record r = t_.blank();
  EXPECT_EQ(r.recno(), 0);
  EXPECT_FALSE(r.deleted());
  for (const char *name : {"NAME", "CALLS", "SEEN", "OK", "NOTES"})
    EXPECT_TRUE(r[name].blank()) << name;
  EXPECT_EQ(r["NOTES"].as<std::string>(), "");  // no memo reads as an empty text
  EXPECT_EQ(r["CALLS"].as<double>(), 0);
  r["name"] = "Night Owl";  // any case
  r["CALLS"] = -12.345;     // rounded half away from zero to 2 decimals
  r["COUNT"] = 42;
  r["SEEN"] = year_month_day{year(2000), February, day(29)};
  r["OK"] = true;
  r["NOTES"] = std::string("line one\r\nline two");
  std::int64_t n = t_.append(r);

  Record back = t_.read(n);
  EXPECT_EQ(back["NAME"].as<std::string>(), "Night Owl");
  EXPECT_DOUBLE_EQ(back["CALLS"].as<double>(), -12.35);
  EXPECT_EQ(back["CALLS"].as<std::string>(), "-12.35");
  EXPECT_EQ(back["COUNT"].as<std::int64_t>(), 42);
  EXPECT_EQ(back["SEEN"].as<year_month_day>(), (year_month_day{year(2000), February, day(29)}));
  EXPECT_EQ(back["SEEN"].as<std::string>(), "20000229");
  EXPECT_TRUE(back["OK"].as<bool>());
  EXPECT_EQ(back["NOTES"].as<std::string>(), "line one\r\nline two");
  EXPECT_FALSE(back["NOTES"].blank());
  // The image holds what TFDPUTFLD wrote: C padded, N right-aligned.
  EXPECT_EQ(back.image().substr(0, 22), " Night Owl  -12.35  42");

  // Copying a field copies its value, a memo's text included.
  Record other = t_.blank();
  other["NOTES"] = back["NOTES"];
  other["COUNT"] = back["COUNT"];
  EXPECT_EQ(other["NOTES"].as<std::string>(), "line one\r\nline two");
  EXPECT_EQ(other["COUNT"].as<std::int64_t>(), 42);
  other["NOTES"] = "";  // no memo at all
  EXPECT_TRUE(other["NOTES"].blank());
}

TEST_F(FieldTest, RecordsAreIndependentCopies) {
  Record a = t_.blank();
  Record b = t_.blank();
  a["NAME"] = "alpha";
  b["NAME"] = "bravo";
  Record c = a;
  c["NAME"] = "charlie";
  EXPECT_EQ(a["NAME"].as<std::string>(), "alpha");
  EXPECT_EQ(b["NAME"].as<std::string>(), "bravo");
  EXPECT_EQ(c["NAME"].as<std::string>(), "charlie");
}

TEST_F(FieldTest, RefusedValuesThrowAndChangeNothing) {
  Record r = t_.blank();
  r["NAME"] = "kept";
  r["COUNT"] = 7;
  const std::string before(r.image());
  struct Case {
    const char *what;
    int code;
    std::function<void()> action;
  };
  const std::vector<Case> cases = {
      {"unknown field", TFE_DGETFLD_NAME, [&] { (void)r["NOPE"]; }},
      {"text too long", TFE_DPUTFLD_LONG, [&] { r["NAME"] = "eleven chars"; }},
      {"number too wide", TFE_DPUTFLD_FIT, [&] { r["COUNT"] = 12345; }},
      {"not a number", TFE_DPUTFLD_NUMBER, [&] { r["CALLS"] = "1,5"; }},
      {"no calendar day", TFE_DPUTFLD_DATE,
       [&] {
         r["SEEN"] = year_month_day{year(1900), February, day(29)};
       }},
      {"number into C", TFE_CPP_TYPE, [&] { r["NAME"] = 3.5; }},
      {"bool into N", TFE_CPP_TYPE, [&] { r["COUNT"] = true; }},
      {"date of C", TFE_CPP_TYPE, [&] { (void)r["NAME"].as<year_month_day>(); }},
      {"bool of blank L", TFE_CPP_VALUE, [&] { (void)r["OK"].as<bool>(); }},
      {"date of blank D", TFE_CPP_VALUE, [&] { (void)r["SEEN"].as<year_month_day>(); }},
      {"NUL in text", TFE_CPP_VALUE, [&] { r["NAME"] = std::string_view("a\0b", 3); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expectCode(c.code, c.action);
    EXPECT_EQ(r.image(), before);
  }
  r["CALLS"] = 2.5;
  expectCode(TFE_CPP_VALUE, [&] { (void)r["CALLS"].as<std::int64_t>(); });
  EXPECT_EQ(r["COUNT"].as<std::int64_t>(), 7);
}

TEST_F(FieldTest, FieldsOfAClosedTableThrow) {
  Record r = t_.blank();
  t_.close();
  expectCode(TFE_DGETFLD_HANDLE, [&] { (void)r["NAME"].as<std::string>(); });
}

// Position i is the i-th field of the schema, for reading and setting;
// a position past the last field is refused like an unknown name.
TEST_F(FieldTest, FieldsByPositionAreTheSchemasFieldsInOrder) {
  Record r = t_.blank();
  r.field(0) = "Acme";
  r.field(2) = 7;
  const Record &view = r;
  for (std::size_t i = 0; i < t_.fields().size(); ++i) {
    EXPECT_EQ(view.field(i).name(), t_.fields()[i].name) << i;
    EXPECT_EQ(view.field(i).type(), t_.fields()[i].type) << i;
  }
  EXPECT_EQ(r["NAME"].as<std::string>(), "Acme");
  EXPECT_EQ(view.field(2).as<std::int64_t>(), 7);
  expectCode(TFE_DGETFLD_NAME, [&] { (void)view.field(t_.fields().size()); });
  expectCode(TFE_DGETFLD_NAME, [&] { r.field(99) = "x"; });
}

}  // namespace
}  // namespace cpp_test
