// Fields by name as text: every type through TFDPUTFLD and back through
// TFDGETFLD from one table of cases, the image bytes each one leaves, the
// refusals (which leave the buffer as it was), and fields written by other
// programs (NUL padding, F fields, empty dates).
#include "tests/table/fixture.h"

namespace table_test {
namespace {

// The cases run against the single record buffer of one open table. Each test starts on a newly
// created table without records, so values put into fields stay in memory until TFDWRITE.
class Fields : public TableTest {
 protected:
  void SetUp() override {
    // The base must run first: it counts live blocks and descriptors before the table takes its
    // own. Counted after the open, the table's share would look like a mismatch at teardown.
    TableTest::SetUp();
    TvarT fields[] = {{"C1", 'C', 1, 0},   {"C254", 'C', 254, 0}, {"N5", 'N', 5, 0},
                      {"N82", 'N', 8, 2},  {"N1", 'N', 1, 0},     {"F103", 'F', 10, 3},
                      {"WHEN", 'D', 8, 0}, {"OK", 'L', 1, 0},     {"NOTES", 'M', 10, 0}};
    ASSERT_EQ(TFDCREATE(S("f"), 9, fields), 0);
    h_ = TFDOPEN(S("f"));
    ASSERT_GT(h_, 0);
  }
  void TearDown() override {
    // h_ stays at -1 when the creation in SetUp fails, and then there is nothing to close. The
    // close comes before the base teardown, which reports a slot still taken.
    if (h_ > 0) {
      EXPECT_EQ(TFDCLOSE(h_), 0);
    }
    TableTest::TearDown();
  }
  // Reads the field's raw bytes straight from the record buffer, padding included, so a wrong
  // image cannot hide behind the trimming in TFDGETFLD. The name must be in the schema, because
  // ref.field is dereferenced directly.
  std::string image(const char *name) {
    layout::FieldRef ref = layout::findField(&TfFile[h_], name);
    return std::string(TfFile[h_].recbuf + ref.offset, ref.field->flen);
  }
  // The length comes from the return value, not from a search for the NUL. 300 bytes hold the
  // widest field, 254 and its NUL. A failure yields a text that matches no case, so the loop goes
  // on to the next one.
  std::string get(const char *name) {
    char buf[300];
    IntT n = TFDGETFLD(h_, name, buf, sizeof buf);
    EXPECT_GE(n, 0) << name << " code " << TfErr;
    return n < 0 ? "<fail>" : std::string(buf, static_cast<std::size_t>(n));
  }
  HdlDbf h_ = -1;
};

TEST_F(Fields, ValuesOfEveryTypeRoundTrip) {
  const std::string wide(254, 'w');
  struct Case {
    const char *field;
    std::string text;
    std::string image;  // the field's bytes
    std::string back;   // what TFDGETFLD gives
  } cases[] = {
      {"c1", "x", "x", "x"},
      {"C1", "", " ", ""},
      {"C254", wide, wide, wide},
      {"C254", "  lead", "  lead" + std::string(248, ' '), "  lead"},
      {"N5", "42", "   42", "42"},
      {"N5", " -17 ", "  -17", "-17"},
      {"N5", "+3", "    3", "3"},
      {"N5", "99999", "99999", "99999"},
      {"N5", "2.5", "    3", "3"},  // half away from zero
      {"N5", "-2.5", "   -3", "-3"},
      {"N5", "-0.4", "    0", "0"},  // no negative zero
      {"N5", "007", "    7", "7"},
      {"N5", "", "     ", ""},
      {"N82", "1234.5", " 1234.50", "1234.50"},
      {"N82", "-1.005", "   -1.01", "-1.01"},  // exact decimal rounding
      {"N82", ".5", "    0.50", "0.50"},
      {"N82", "-1234.567", "-1234.57", "-1234.57"},
      {"N82", "9.999", "   10.00", "10.00"},
      {"N5", "1e3", " 1000", "1000"},  // the exponent form other writers store
      {"N82", "-1.5E-2", "   -0.02", "-0.02"},
      {"N82", "12345E-3", "   12.35", "12.35"},
      {"N82", "0.00001E5", "    1.00", "1.00"},
      {"N1", "9.4", "9", "9"},
      {"F103", "-3.14159", "    -3.142", "-3.142"},
      {"WHEN", "00010101", "00010101", "00010101"},
      {"WHEN", "99991231", "99991231", "99991231"},
      {"WHEN", "20000229", "20000229", "20000229"},
      {"WHEN", "", "        ", ""},
      {"OK", "t", "T", "T"},
      {"OK", "y", "Y", "T"},
      {"OK", "N", "N", "F"},
      {"OK", "f", "F", "F"},
      {"OK", "?", "?", "?"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- '" + c.text + "'");
    ASSERT_EQ(TFDPUTFLD(h_, c.field, c.text.c_str()), 0) << TfErr;
    EXPECT_EQ(image(c.field), c.image);
    EXPECT_EQ(get(c.field), c.back);
  }
  // Written and read back through the file.
  ASSERT_EQ(TFDPUTFLD(h_, "C254", "kept"), 0);
  ASSERT_EQ(TFDWRITE(h_, TFDNEWREC(h_), nullptr), 0);
  ASSERT_EQ(TFDBLANK(h_), 0);
  ASSERT_EQ(TFDREAD(h_, 1, nullptr), 0);
  EXPECT_EQ(get("c254"), "kept");
  EXPECT_EQ(get("OK"), "?");
}

TEST_F(Fields, RefusedValuesLeaveTheBufferUnchanged) {
  ASSERT_EQ(TFDPUTFLD(h_, "N82", "1.5"), 0);
  ASSERT_EQ(TFDPUTFLD(h_, "WHEN", "19991231"), 0);
  std::string before(TfFile[h_].recbuf, TfFile[h_].reclen);
  struct Case {
    const char *field;
    std::string text;
    int code;
  } cases[] = {
      {"C1", "xy", TFE_DPUTFLD_LONG},
      {"C254", std::string(255, 'w'), TFE_DPUTFLD_LONG},
      {"N5", "123456", TFE_DPUTFLD_FIT},
      {"N5", "-9999.5", TFE_DPUTFLD_FIT},  // rounds to -10000
      {"N82", "99999.995", TFE_DPUTFLD_FIT},
      {"N82", "-12345.67", TFE_DPUTFLD_FIT},
      {"N1", "-1", TFE_DPUTFLD_FIT},
      {"N5", "1e", TFE_DPUTFLD_NUMBER},
      {"N5", "1e6", TFE_DPUTFLD_FIT},
      {"N5", "*****", TFE_DPUTFLD_NUMBER},
      {"N5", "12a", TFE_DPUTFLD_NUMBER},
      {"N5", "1 2", TFE_DPUTFLD_NUMBER},
      {"N5", "-", TFE_DPUTFLD_NUMBER},
      {"N5", ".", TFE_DPUTFLD_NUMBER},
      {"N5", "1.2.3", TFE_DPUTFLD_NUMBER},
      {"F103", "inf", TFE_DPUTFLD_NUMBER},
      {"WHEN", "19000229", TFE_DPUTFLD_DATE},
      {"WHEN", "00000101", TFE_DPUTFLD_DATE},
      {"WHEN", "20241301", TFE_DPUTFLD_DATE},
      {"WHEN", "20240931", TFE_DPUTFLD_DATE},
      {"WHEN", "2024093", TFE_DPUTFLD_DATE},
      {"WHEN", "2024-9-1", TFE_DPUTFLD_DATE},
      {"OK", "x", TFE_DPUTFLD_LOGICAL},
      {"OK", "TT", TFE_DPUTFLD_LOGICAL},
      {"OK", "", TFE_DPUTFLD_LOGICAL},
      {"NOTES", "12", TFE_DPUTFLD_MEMO},
      {"NOSUCH", "1", TFE_DPUTFLD_NAME},
      {"NOTES_LONGER", "1", TFE_DPUTFLD_NAME},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- '" + c.text + "'");
    EXPECT_EQ(TFDPUTFLD(h_, c.field, c.text.c_str()), -1);
    EXPECT_EQ(TfErr, c.code);
    EXPECT_EQ(std::string(TfFile[h_].recbuf, TfFile[h_].reclen), before);
  }
  EXPECT_EQ(TFDPUTFLD(h_, "C1", nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DPUTFLD_NAME);
  EXPECT_EQ(TFDPUTFLD(0, "C1", "x"), -1);
  EXPECT_EQ(TfErr, TFE_DPUTFLD_HANDLE);
}

// The text and its NUL must fit: a buffer one byte short is an error, never
// a cut text.
TEST_F(Fields, CapacityAndUnknownFieldsOnGet) {
  ASSERT_EQ(TFDPUTFLD(h_, "N82", "-1.5"), 0);
  // Seven X and the NUL fill the buffer, so even one byte written by the refused call would show.
  char buf[8] = "XXXXXXX";
  EXPECT_EQ(TFDGETFLD(h_, "N82", buf, 5), -1);
  EXPECT_EQ(TfErr, TFE_DGETFLD_ROOM);
  EXPECT_STREQ(buf, "XXXXXXX");
  // "-1.50" is five characters, so six bytes are the least that will do; the result counts the
  // text without its NUL.
  EXPECT_EQ(TFDGETFLD(h_, "N82", buf, 6), 5);
  EXPECT_STREQ(buf, "-1.50");
  EXPECT_EQ(TFDGETFLD(h_, "C1", buf, 0), -1);
  EXPECT_EQ(TfErr, TFE_DGETFLD_ROOM);
  EXPECT_EQ(TFDGETFLD(h_, "NOSUCH", buf, 8), -1);
  EXPECT_EQ(TfErr, TFE_DGETFLD_NAME);
  EXPECT_EQ(TFDGETFLD(h_, nullptr, buf, 8), -1);
  EXPECT_EQ(TfErr, TFE_DGETFLD_NAME);
  EXPECT_EQ(TFDGETFLD(99, "C1", buf, 8), -1);
  EXPECT_EQ(TfErr, TFE_DGETFLD_HANDLE);
}

// Images as other programs leave them: NUL padding, empty dates written as
// zeros or partly blank, logical letters in any case, memo block numbers.
TEST_F(Fields, ImagesFromOtherWriters) {
  TableImage t;
  t.fields = {descriptor("NAME", 'C', 6, 0),  descriptor("QTY", 'N', 6, 1),
              descriptor("WHEN", 'D', 8, 0),  descriptor("OK", 'L', 1, 0),
              descriptor("MEMO", 'M', 10, 0), descriptor("X", 'X', 8, 0)};
  struct Case {
    std::string rec;  // the record image after the mark
    const char *name, *qty, *when, *ok, *memo;
  } cases[] = {
      {std::string("ab\0\0\0\0", 6) + std::string("\0\0 2.5", 6) + "00000000" + "y" + "        17" +
           "........",
       "ab", "2.5", "", "T", "17"},
      {"  ab  " + std::string("  -1.0") + "1999    " + "n" + std::string(10, '\0') + "........",
       "  ab", "-1.0", "", "F", ""},
      {"abcdef" + std::string(6, ' ') + std::string(8, '\0') + "x" + "         0" + "........",
       "abcdef", "", "", "?", ""},
  };
  for (const Case &c : cases) t.records.push_back(" " + c.rec);
  t.nrecs = static_cast<LngT>(t.records.size());
  t.write("other.DBF");
  HdlDbf h = TFDOPEN(S("other"));
  ASSERT_GT(h, 0);
  for (RNum n = 1; n <= t.nrecs; ++n) {
    SCOPED_TRACE(n);
    const Case &c = cases[n - 1];
    ASSERT_EQ(TFDREAD(h, n, nullptr), 0);
    char buf[32];
    const char *names[] = {"name", "qty", "when", "ok", "memo"};
    const char *want[] = {c.name, c.qty, c.when, c.ok, c.memo};
    for (int i = 0; i < 5; ++i) {
      ASSERT_GE(TFDGETFLD(h, names[i], buf, sizeof buf), 0) << names[i] << " " << TfErr;
      EXPECT_STREQ(buf, want[i]) << names[i];
      // By position: the same text, found without the name.
      ASSERT_EQ(TFDGETFLDAT(h, i, buf, sizeof buf), static_cast<IntT>(std::strlen(want[i])));
      EXPECT_STREQ(buf, want[i]) << names[i];
    }
    // A type the library does not know: its bytes as they are.
    EXPECT_EQ(TFDGETFLD(h, "X", buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "........");
    EXPECT_EQ(TFDGETFLDAT(h, 5, buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "........");
    EXPECT_EQ(TFDPUTFLD(h, "X", "........"), -1);
    EXPECT_EQ(TfErr, TFE_DPUTFLD_TYPE);
    EXPECT_EQ(TFDGETFLDAT(h, 0, buf, 2), -1);
    EXPECT_EQ(TfErr, TFE_DGETFLD_ROOM);
    for (IntT bad : {-1, 6}) {
      EXPECT_EQ(TFDGETFLDAT(h, bad, buf, sizeof buf), -1);
      EXPECT_EQ(TfErr, TFE_DGETFLD_POSITION);
    }
    EXPECT_EQ(TFDGETFLDAT(h, 0, nullptr, 8), -1);
    EXPECT_EQ(TfErr, TFE_DGETFLD_POSITION);
    EXPECT_EQ(TFDGETFLDAT(99, 0, buf, sizeof buf), -1);
    EXPECT_EQ(TfErr, TFE_DGETFLD_HANDLE);
  }
  ASSERT_EQ(TFDCLOSE(h), 0);

  // Eight digits that are no day of the calendar are an error.
  for (const char *img : {"19000229", "20241301", "2024x101"}) {
    TableImage d;
    d.fields = {descriptor("WHEN", 'D', 8, 0)};
    d.nrecs = 1;
    d.records = {std::string(" ") + img};
    d.write("d.DBF");
    h = TFDOPEN(S("d"));
    char buf[16];
    EXPECT_EQ(TFDGETFLD(h, "WHEN", buf, sizeof buf), -1) << img;
    EXPECT_EQ(TfErr, TFE_DGETFLD_DATE);
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
}

}  // namespace
}  // namespace table_test
