// number_text_test.cpp - the text of a number field read through every
// layer from one table of cases: the key an index built over the field
// holds (and the seek that finds it), the record structure's double,
// TFDGETNUM, as<double>() and the field check, which must all agree on what
// the field holds: a number, none (blanks, '*'), or a text that is none.
#include <cstring>

#include "tests/cpp/cpp_fixture.h"

namespace cpp_test {
namespace {

using filelib::Index;
using filelib::Table;

enum class Holds { kNumber, kNone, kRefused };

struct Case {
  const char *bytes;  // the field's ten bytes as another writer left them
  Holds holds;
  double value;  // kNumber: the number
};

const Case kCases[] = {
    {"      1.50", Holds::kNumber, 1.5},   {"     1.5E3", Holds::kNumber, 1500},
    {"   1.5e+02", Holds::kNumber, 150},   {"    25E-02", Holds::kNumber, 0.25},
    {"     -2.25", Holds::kNumber, -2.25}, {"+7        ", Holds::kNumber, 7},
    {"      007.", Holds::kNumber, 7},     {"       .25", Holds::kNumber, 0.25},
    {"    -0.00 ", Holds::kNumber, 0},     {"          ", Holds::kNone, 0},
    {"**********", Holds::kNone, 0},       {"     12 34", Holds::kRefused, 0},
    {"       1,5", Holds::kRefused, 0},    {"         -", Holds::kRefused, 0},
    {"        1E", Holds::kRefused, 0},    {"     1.2.3", Holds::kRefused, 0},
    {"  **1.5   ", Holds::kRefused, 0},    {"     1E999", Holds::kRefused, 0},
    {"       inf", Holds::kRefused, 0},    {"0x10      ", Holds::kRefused, 0},
};

class NumberText : public CppTest {};

TEST_F(NumberText, EveryLayerReadsTheSameNumber) {
  Table t = Table::create("n.dbf", {{"AMT", 'N', 10, 2}});
  HdlDbf h = t.handle();
  std::int32_t n = 0;
  for (const Case &c : kCases) {
    ASSERT_EQ(TFDBLANK(h), 0);
    std::memcpy(TfFile[h].recbuf + 1, c.bytes, 10);
    ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), nullptr), 0);
  }
  Index ix = Index::create("n.ndx", t, "AMT", false);
  ix.rebuild(t);
  for (const Case &c : kCases) {
    ++n;
    SCOPED_TRACE(std::string("'") + c.bytes + "'");
    const double key = c.holds == Holds::kNumber ? c.value : 0;
    filelib::Record r = t.read(n);
    EXPECT_EQ(ix.key_of(r), filelib::numeric_key(key));
    auto at = ix.seek(key);
    bool found = false;
    for (; at != ix.end() && filelib::key_number(at->key) == key && !found; ++at)
      found = at->recno == n;
    EXPECT_TRUE(found) << "seek(" << key << ") misses the record";

    h = t.handle();
    double member = -1;
    ASSERT_EQ(TFDREAD(h, n, &member), 0);
    EXPECT_EQ(member, key);

    double got = -1;
    IntT rc = TFDGETNUM(h, "amt", &got);
    char text[16];
    switch (c.holds) {
      case Holds::kNumber:
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(got, c.value);
        EXPECT_EQ(r["AMT"].as<double>(), c.value);
        EXPECT_FALSE(r["AMT"].blank());
        EXPECT_EQ(TFDCHKFLD(h, "AMT"), 0);
        break;
      case Holds::kNone:
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(r["AMT"].as<double>(), 0);
        EXPECT_TRUE(r["AMT"].blank());
        EXPECT_EQ(TFDCHKFLD(h, "AMT"), 0);
        EXPECT_EQ(TFDGETFLD(h, "AMT", text, sizeof text), 0);
        break;
      case Holds::kRefused:
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(TfErr, TFE_DGETFLD_NUMBER);
        expectCode(TFE_CPP_VALUE, [&] { (void)r["AMT"].as<double>(); });
        EXPECT_EQ(TFDCHKFLD(h, "AMT"), -1);
        EXPECT_EQ(TfErr, TFE_DGETFLD_NUMBER);
        EXPECT_EQ(TFDGETFLD(h, "AMT", text, sizeof text), -1);
        EXPECT_EQ(TfErr, TFE_DGETFLD_NUMBER);
        break;
    }
  }
}

// What TFDPUTFLD writes for a text it accepts reads back as the same number
// in every layer: the exponent form is written out in the field's decimals.
TEST_F(NumberText, WrittenNumbersReadBackInTheirDecimals) {
  Table t = Table::create("w.dbf", {{"AMT", 'N', 10, 2}});
  const struct {
    const char *text;
    const char *bytes;
  } cases[] = {{"1.5E3", "   1500.00"}, {"-1.005", "     -1.01"}, {"2.5e-3", "      0.00"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    filelib::Record r = t.blank();
    r["AMT"] = c.text;
    EXPECT_EQ(r.image().substr(1), c.bytes);
    EXPECT_EQ(r["AMT"].as<double>(), std::strtod(c.bytes, nullptr));
  }
}

}  // namespace
}  // namespace cpp_test
