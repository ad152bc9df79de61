// Key expressions: values of each operator and function over one record,
// refusals with their code and column, and TFIKEYOF's key bytes for both
// formats and both key types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filelib/core/codec.h"
#include "filelib/core/seam.h"
#include "filelib/expr/expr.h"
#include "filelib/filelib.h"
#include "tests/support/scratch.h"

namespace {

// With the deletion mark the widths add up to a record of 58 bytes. The order matters to the
// tests, which build the image by hand and find ACTIVE by its distance from the end.
TvarT kFields[] = {
    {"NAME", 'C', 10, 0}, {"CITY", 'C', 8, 0},   {"AMOUNT", 'N', 8, 2}, {"COUNT", 'N', 4, 0},
    {"BORN", 'D', 8, 0},  {"NODATE", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}, {"NOTES", 'M', 10, 0},
};
// Passed to TFDCREATE as the length of kFields, so it has to change together with that array.
constexpr IntT kFieldCount = 8;
// The record image: deletion mark, then the fields back to back.
const std::string kRecord = std::string(" ") + "Smith Jo  " + "  Boston" + "  123.45" + "  -7" +
                            "19690720" + "        " + "T" + "          ";

// Keeps one table open and puts record images straight into its slot's buffer. Expressions are
// compiled against the slot and evaluated over that buffer, so the tests need not append any
// record.
class ExprTest : public testing::Test {
 protected:
  void SetUp() override {
    TfIndexType = 0;
    ASSERT_EQ(TFDCREATE(const_cast<StrP>("people"), kFieldCount, kFields), 0) << TfErr;
    table_ = TFDOPEN(const_cast<StrP>("people"));
    ASSERT_GT(table_, 0) << TfErr;
    setImage(kRecord);
  }
  void TearDown() override {
    // TearDown also runs when SetUp has failed, and then the handle may still be -1 or an error
    // result.
    if (table_ > 0) TFDCLOSE(table_);
    TfIndexType = 0;
  }
  void setImage(const std::string &image) {
    // A wrong length would shift the fields or leave old bytes behind, so the image has to fill
    // the record exactly.
    ASSERT_EQ(image.size(), std::size_t{TfFile[table_].reclen});
    std::memcpy(TfFile[table_].recbuf, image.data(), image.size());
  }
  // The value of a character expression over the current image.
  std::string text(const char *expr) {
    // A refusal comes back as text with its code, so a failing row in the table of values shows
    // why it failed and the remaining rows still run.
    if (tf::ex::compile(expr, &TfFile[table_], &program_) != 0)
      return "refused " + std::to_string(TfErr);
    if (tf::ex::resultType(&program_) != tf::ex::Type::kChar) return "not text";
    // The result is copied by its length, not up to a zero byte, and before program_ is compiled
    // or evaluated again.
    const tf::ex::Value &v = tf::ex::evaluate(&program_, tf::bytes(TfFile[table_].recbuf));
    return std::string(reinterpret_cast<const char *>(v.text), v.length);
  }
  // Returns -1 when the index cannot be created, otherwise what TFIOPEN gives, so callers test for
  // a handle above 0. An expression that does not suit the table is no obstacle here; TFIKEYOF
  // refuses it later.
  HdlNdx makeIndex(const char *name, BytT keylen, ChrT type, const char *expr) {
    if (TFICREATE(const_cast<ChrP>(name), keylen, type, 1, const_cast<ChrP>(expr)) != 0) return -1;
    return TFIOPEN(const_cast<ChrP>(name));
  }

  // Being a member, it exists before SetUp creates the table and is destroyed after TearDown has
  // closed it.
  testing_support::ScratchDir dir_;
  HdlDbf table_ = -1;
  tf::ex::Program program_;
};

TEST_F(ExprTest, OperatorsAndFunctionsGiveTheirValues) {
  struct Case {
    const char *expr;
    const char *value;
  } cases[] = {
      {"UPPER(name)", "SMITH JO  "},
      {"lower(NAME)", "smith jo  "},
      {"NAME+City", "Smith Jo    Boston"},
      {"NAME-CITY", "Smith Jo  Boston  "},
      {"TRIM(NAME)+'|'", "Smith Jo|"},
      {"RTRIM(NAME)+\"|\"", "Smith Jo|"},
      {"LTRIM(CITY)", "Boston"},
      {"SUBSTR(NAME,3,3)", "ith"},
      {"SUBSTR(NAME, 7)", "Jo  "},
      {"SUBSTR(NAME,0,2)", "Sm"},
      {"SUBSTR(NAME,9,5)", "  "},
      {"SUBSTR(NAME,-4)", "Jo  "},
      {"SUBSTR(NAME,-4,2)+SUBSTR(NAME,-99,3)", "JoSmi"},
      {"LEFT(NAME,5)", "Smith"},
      {"RIGHT(CITY,3)", "ton"},
      {"RIGHT(NAME,99)", "Smith Jo  "},
      {"STR(AMOUNT)", "       123"},
      {"STR(AMOUNT,8,2)", "  123.45"},
      {"STR(AMOUNT,2)", "**"},
      {"STR(12.345,5,3)", "12.35"},
      {"STR(999999.999,8,3)", " 1000000"},
      {"STR(123.45,3,2)", "123"},
      {"STR(1.005,4,2)+STR(-1.005,6,2)", "1.01 -1.01"},
      {"STR(2.675,4,2)+STR(1.5)", "2.68         2"},
      {"STR(COUNT,5)", "   -7"},
      {"STR(2.5,3)+STR(-2.5,3)", "  3 -3"},
      {"STR(-0.4,3)", "  0"},
      {"STR(AMOUNT+COUNT,7,1)", "  116.5"},
      {"STR(-COUNT-1,3)", "  6"},
      {"STR(VAL(' 12.5xyz'),6,2)+STR(VAL('abc'),2)", " 12.50 0"},
      {"DTOS(BORN)", "19690720"},
      {"DTOS(NODATE)", "        "},
      {"DTOS(BORN+1)+DTOS(12+BORN)", "1969072119690801"},
      {"DTOS(BORN-20)+DTOS(NODATE+1)", "19690630        "},
      {"STR(BORN-(BORN-3),2)+STR(NODATE-BORN,2)", " 3 0"},
      {"DTOS(IIF(ACTIVE,BORN,NODATE))", "19690720"},
      {"IIF(ACTIVE,NAME,CITY)", "Smith Jo  "},
      {"'a'+\"b\"+('c'+UPPER('d'))", "abcD"},
      {"UPPER(SUBSTR(NAME,1,3)+DTOS(BORN))", "SMI19690720"},
  };
  for (const Case &c : cases) EXPECT_EQ(text(c.expr), c.value) << c.expr;

  // The logical field decides between the branches record by record.
  std::string image = kRecord;
  image[image.size() - 11] = 'f';
  setImage(image);
  EXPECT_EQ(text("IIF(ACTIVE,NAME,CITY)"), "  Boston");
}

// A stored date is read with its year as written, in DTOS and in a date
// key alike: the years 1 to 99 are never taken as 19xx.
TEST_F(ExprTest, StoredDatesKeepTheirYear) {
  char key[TF_KEY_MAX + 1];
  HdlNdx born = makeIndex("born", 8, 'D', "BORN");
  ASSERT_GT(born, 0) << TfErr;
  struct Case {
    const char *image;
    const char *day;  // TFDATE2CHR of the key
  } cases[] = {
      {"00010101", "01/01/0001"}, {"00500615", "06/15/0050"}, {"00991231", "12/31/0099"},
      {"01000101", "01/01/0100"}, {"19690720", "07/20/1969"}, {"99991231", "12/31/9999"},
  };
  for (const Case &c : cases) {
    std::string image = kRecord;
    image.replace(1 + 10 + 8 + 8 + 4, 8, c.image);
    setImage(image);
    EXPECT_EQ(text("DTOS(BORN)"), c.image);
    ASSERT_EQ(TFIKEYOF(born, table_, key), 0) << TfErr;
    EXPECT_STREQ(TFDATE2CHR(static_cast<LngT>(tf::getLEDouble(tf::bytes(key)))), c.day);
  }
  TFICLOSE(born);
}

TEST_F(ExprTest, RefusalsCarryCodeAndColumn) {
  std::string deep(60, '(');
  deep += "NAME" + std::string(60, ')');
  struct Case {
    std::string expr;
    int code;
    int column;
  } cases[] = {
      {"UPPER(NAMEX)", TFE_EXPR_FIELD, 7},
      {"FOO(NAME)", TFE_EXPR_FUNCTION, 1},
      {"NAME+AMOUNT", TFE_EXPR_TYPE, 5},
      {"UPPER(AMOUNT)", TFE_EXPR_TYPE, 7},
      {"IIF(NAME,1,2)", TFE_EXPR_TYPE, 5},
      {"IIF(ACTIVE,NAME,1)", TFE_EXPR_TYPE, 17},
      {"-NAME", TFE_EXPR_TYPE, 1},
      {"DTOS(NAME)", TFE_EXPR_TYPE, 6},
      {"BORN+BORN", TFE_EXPR_TYPE, 5},
      {"NOTES", TFE_EXPR_TYPE, 1},
      {"SUBSTR(NAME)", TFE_EXPR_ARGS, 12},
      {"UPPER(NAME,CITY)", TFE_EXPR_ARGS, 12},
      {"UPPER(NAME", TFE_EXPR_SYNTAX, 11},
      {"NAME CITY", TFE_EXPR_SYNTAX, 6},
      {"'abc", TFE_EXPR_SYNTAX, 1},
      {"", TFE_EXPR_SYNTAX, 1},
      {"12ab", TFE_EXPR_SYNTAX, 3},
      {"NAME+", TFE_EXPR_SYNTAX, 6},
      {deep, TFE_EXPR_COMPLEX, 49},
      {"1-BORN", TFE_EXPR_TYPE, 2},
      {"BORN+ACTIVE", TFE_EXPR_TYPE, 5},
      // Constant arguments outside what the functions define, or that leave
      // every record's key empty.
      {"STR(AMOUNT,0)", TFE_EXPR_RANGE, 12},
      {"STR(AMOUNT, -5)", TFE_EXPR_RANGE, 13},
      {"STR(AMOUNT,256)", TFE_EXPR_RANGE, 12},
      {"STR(AMOUNT,8,-1)", TFE_EXPR_RANGE, 14},
      {"LEFT(NAME,0)", TFE_EXPR_RANGE, 11},
      {"LEFT(NAME,-1)", TFE_EXPR_RANGE, 11},
      {"RIGHT(NAME,-1)", TFE_EXPR_RANGE, 12},
      {"SUBSTR(NAME,11)", TFE_EXPR_RANGE, 13},
      {"SUBSTR(NAME,20,2)", TFE_EXPR_RANGE, 13},
      {"SUBSTR(NAME,2,0)", TFE_EXPR_RANGE, 15},
      {"''", TFE_EXPR_RANGE, 1},
  };
  for (const Case &c : cases) {
    TfErr = 0;
    EXPECT_EQ(tf::ex::compile(c.expr.c_str(), &TfFile[table_], &program_), -1) << c.expr;
    EXPECT_EQ(TfErr, c.code) << c.expr;
    EXPECT_EQ(TFERRCOL(), c.column) << c.expr;
  }
  EXPECT_EQ(tf::ex::compile("NAME", &TfFile[table_], &program_), 0);
  EXPECT_EQ(TFERRCOL(), 0);
}

// The widest value an expression can give, from its operands' declared
// widths and constant counts, never from one record's value.
TEST_F(ExprTest, DeclaredWidthsFollowTheOperands) {
  struct Case {
    const char *expr;
    std::uint32_t width;
  } cases[] = {
      {"LEFT(NAME,4)", 4},     {"LEFT(NAME,COUNT)", 10},      {"SUBSTR(NAME,3)", 8},
      {"SUBSTR(NAME,-3)", 3},  {"SUBSTR(NAME,2,3)", 3},       {"SUBSTR(NAME,9,5)", 2},
      {"RIGHT(CITY,20)", 8},   {"IIF(ACTIVE,CITY,NAME)", 10}, {"STR(AMOUNT,6,2)", 6},
      {"TRIM(NAME)+CITY", 18}, {"DTOS(BORN+1)", 8},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(tf::ex::compile(c.expr, &TfFile[table_], &program_), 0) << c.expr;
    EXPECT_EQ(tf::ex::declaredWidth(&program_), c.width) << c.expr;
  }
}

TEST_F(ExprTest, KeyOfPadsCutsAndEncodesNumbers) {
  char key[TF_KEY_MAX + 1];
  // The value has 10 characters and the key 12, so two blanks are added. The next index has room
  // for 4 and cuts the same value to "SMIT".
  HdlNdx wide = makeIndex("wide", 12, 'C', "UPPER(NAME)");
  ASSERT_GT(wide, 0) << TfErr;
  ASSERT_EQ(TFIKEYOF(wide, table_, key), 0) << TfErr;
  EXPECT_EQ(std::string(key), "SMITH JO    ");
  HdlNdx narrow = makeIndex("narrow", 4, 'C', "UPPER(NAME)");
  ASSERT_EQ(TFIKEYOF(narrow, table_, key), 0) << TfErr;
  EXPECT_EQ(std::string(key), "SMIT");

  // Keys of type N are stored as a little-endian double: 123.45 plus -7 gives 116.45. The
  // comparison allows for rounding in the sum.
  HdlNdx amount = makeIndex("amount", 8, 'N', "AMOUNT+COUNT");
  ASSERT_EQ(TFIKEYOF(amount, table_, key), 0) << TfErr;
  EXPECT_DOUBLE_EQ(tf::getLEDouble(tf::bytes(key)), 116.45);
  HdlNdx born = makeIndex("born", 8, 'D', "BORN");
  ASSERT_EQ(TFIKEYOF(born, table_, key), 0) << TfErr;
  // A date key is a double as well and has to equal the number TFCHR2DATE gives for the same day.
  EXPECT_EQ(tf::getLEDouble(tf::bytes(key)), TFCHR2DATE(const_cast<StrP>("07/20/1969")));

  // The call allocates nothing, once compiled or not.
  tf::seam::reset();
  // Alternating between two indexes makes every call ask for a different expression from the call
  // before, so keeping just the latest one compiled would not be enough to pass.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(TFIKEYOF(i % 2 ? wide : born, table_, key), 0);
  EXPECT_EQ(tf::seam::calls(tf::seam::kAlloc), 0u);

  // A slot reused for another index is served that index's expression.
  ASSERT_EQ(TFICLOSE(wide), 0);
  HdlNdx city = makeIndex("city", 8, 'C', "LTRIM(CITY)");
  // The check that follows means something only if the new index really got the slot just freed,
  // so that is made certain first.
  ASSERT_EQ(city, wide);
  ASSERT_EQ(TFIKEYOF(city, table_, key), 0) << TfErr;
  EXPECT_EQ(std::string(key), "Boston  ");
  // "wide" is missing here because it was closed above and its number now belongs to "city".
  for (HdlNdx h : {narrow, amount, born, city}) TFICLOSE(h);

  TfIndexType = 1;
  // The minus moves the blanks of NAME to the end, giving "Smith JoBoston" and two blanks, which
  // the key length of 10 cuts to "Smith JoBo".
  HdlNdx ntx = makeIndex("names", 10, 'C', "NAME-LTRIM(CITY)");
  ASSERT_GT(ntx, 0) << TfErr;
  ASSERT_EQ(TFIKEYOF(ntx, table_, key), 0) << TfErr;
  EXPECT_EQ(std::string(key), "Smith JoBo");
  TFICLOSE(ntx);
}

TEST_F(ExprTest, KeyOfRefusesMismatchesAndBadHandles) {
  char key[TF_KEY_MAX + 1];
  // The first three expressions are valid in themselves, but their result does not fit the key
  // type; these are reported at column 1. The last names a field the table lacks and is reported
  // where that name starts, at column 7.
  struct Case {
    const char *name;
    ChrT type;
    const char *expr;
    int code;
    int column;
  } cases[] = {
      {"c_num", 'C', "AMOUNT", TFE_EXPR_KEYTYPE, 1},
      {"n_chr", 'N', "NAME", TFE_EXPR_KEYTYPE, 1},
      {"c_log", 'C', "ACTIVE", TFE_EXPR_KEYTYPE, 1},
      {"unknown", 'C', "UPPER(BBSNAME)", TFE_EXPR_FIELD, 7},
  };
  for (const Case &c : cases) {
    // Creating and opening must succeed even with these expressions, since the refusal under test
    // belongs to TFIKEYOF.
    HdlNdx h = makeIndex(c.name, 8, c.type, c.expr);
    ASSERT_GT(h, 0) << TfErr;
    EXPECT_EQ(TFIKEYOF(h, table_, key), -1) << c.expr;
    EXPECT_EQ(TfErr, c.code) << c.expr;
    // Code and column are checked before the call with swapped handles, which sets TfErr anew.
    EXPECT_EQ(TFERRCOL(), c.column) << c.expr;
    // The handles swapped: a table is not an index.
    EXPECT_EQ(TFIKEYOF(table_, h, key), -1);
    EXPECT_EQ(TfErr, TFE_IKEYOF_HANDLE);
    TFICLOSE(h);
  }
}

}  // namespace

namespace {

// The key an expression gives, from the table's fields alone (the widest
// text it can give); the record buffer is not used and stays as it was.
TEST_F(ExprTest, KeyShapeFromTheFields) {
  struct Case {
    const char *expr;
    int rc;
    ChrT type;
    BytT keylen;
    int code;  // rc -1
  } cases[] = {
      {"NAME", 0, 'C', 10, 0},
      {"UPPER(NAME)+CITY", 0, 'C', 18, 0},
      {"TRIM(NAME)", 0, 'C', 10, 0},
      {"SUBSTR(NAME,1,3)", 0, 'C', 3, 0},
      {"AMOUNT+COUNT", 0, 'N', 8, 0},
      {"BORN", 0, 'D', 8, 0},
      {"ACTIVE", 0, 'L', 0, 0},
      {"NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME", 0, 'C', 110, 0},
      {"UPPER(BBSNAME)", -1, 0, 0, TFE_EXPR_FIELD},
      {"NOTES", -1, 0, 0, TFE_EXPR_TYPE},
  };
  const std::string before(TfFile[table_].recbuf, TfFile[table_].reclen);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expr);
    ChrT type = 0;
    LenT keylen = 0;
    ASSERT_EQ(TFIKEYSHAPE(table_, c.expr, &type, &keylen), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(keylen, c.keylen);
    } else {
      EXPECT_EQ(TfErr, c.code);
    }
  }
  EXPECT_EQ(std::string(TfFile[table_].recbuf, TfFile[table_].reclen), before);
  ChrT type;
  LenT keylen;
  EXPECT_EQ(TFIKEYSHAPE(0, "NAME", &type, &keylen), -1);
  EXPECT_EQ(TfErr, TFE_IKEYSHAPE_ARGS);
  EXPECT_EQ(TFIKEYSHAPE(table_, nullptr, &type, &keylen), -1);
  EXPECT_EQ(TfErr, TFE_IKEYSHAPE_ARGS);
}

// A numeric key's bytes: the double least significant byte first.
TEST(NumericKey, BytesOfTheDouble) {
  char key[8];
  TFDBL2KEY(1.0, key);
  EXPECT_EQ(std::string(key, 8), std::string("\0\0\0\0\0\0\xF0\x3F", 8));
  TFDBL2KEY(-2.5, key);
  EXPECT_EQ(std::string(key, 8), std::string("\0\0\0\0\0\0\x04\xC0", 8));
  EXPECT_EQ(TFKEY2DBL(key), -2.5);
}

}  // namespace

// Fields of the Visual FoxPro types in expressions: I, B and Y numbers,
// T its text of fixed width (keys sort as the times), V and C their bytes.
TEST(VisualTypes, NumbersAndDateTimeText) {
  testing_support::ScratchDir dir;
  TvarT fields[] = {{"QTY", 'I', 4, 0},
                    {"RATE", 'B', 8, 2},
                    {"PRICE", 'Y', 8, 4},
                    {"AT", 'T', 8, 0},
                    {"NAME", 'V', 6, 0}};
  ASSERT_EQ(TFDCREATEVER(const_cast<StrP>("vfp"), TF_TABLE_VFP, 5, fields, nullptr, 0), 0) << TfErr;
  HdlDbf t = TFDOPEN(const_cast<StrP>("vfp"));
  ASSERT_GT(t, 0) << TfErr;
  struct Case {
    const char *qty, *rate, *price, *at;
    double number;  // QTY+RATE+PRICE
    const char *atKey;
  } cases[] = {
      {"-7", "0.25", "-12.3456", "20240229235959.999", -19.0956, "20240229235959.999"},
      {"2147483647", "-1e3", "0", "17520914", 2147482647, "17520914000000.000"},
      {"0", "0", "0.0001", "", 0.0001, "                  "},
  };
  tf::ex::Program sum, at, name;
  ASSERT_EQ(tf::ex::compile("QTY+RATE+PRICE", &TfFile[t], &sum), 0) << TfErr;
  ASSERT_EQ(tf::ex::resultType(&sum), tf::ex::Type::kNumber);
  ASSERT_EQ(tf::ex::compile("AT", &TfFile[t], &at), 0) << TfErr;
  ASSERT_EQ(tf::ex::compile("UPPER(NAME)", &TfFile[t], &name), 0) << TfErr;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.qty);
    ASSERT_EQ(TFDPUTFLD(t, "QTY", c.qty), 0);
    ASSERT_EQ(TFDPUTFLD(t, "RATE", c.rate), 0);
    ASSERT_EQ(TFDPUTFLD(t, "PRICE", c.price), 0);
    ASSERT_EQ(TFDPUTFLD(t, "AT", c.at), 0);
    ASSERT_EQ(TFDPUTFLD(t, "NAME", "abcdef"), 0);
    const unsigned char *rec = tf::bytes(TfFile[t].recbuf);
    EXPECT_NEAR(tf::ex::evaluate(&sum, rec).number, c.number, 1e-6);
    const tf::ex::Value &v = tf::ex::evaluate(&at, rec);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.text), v.length), c.atKey);
    const tf::ex::Value &n = tf::ex::evaluate(&name, rec);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(n.text), n.length), "ABCDEF");
  }
  // The null flags and memo-held fields hold no key.
  tf::ex::Program none;
  EXPECT_NE(tf::ex::compile("_NULLFLAGS", &TfFile[t], &none), 0);
  EXPECT_EQ(TFDCLOSE(t), 0);
}
