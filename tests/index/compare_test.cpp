// compare_test.cpp - the key order: unsigned bytes over the full key length
// for character keys, IEEE values for numeric keys in a total order (-0
// equal to 0, a NaN after every number); results 0, 1, 2.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "filelib/core/codec.h"
#include "filelib/index/index.h"

namespace {

TEST(KeyCompare, CharacterKeys) {
  struct Case {
    std::string a, b;
    LenT len;
    IntT want;
  } cases[] = {
      {"ABC", "ABD", 3, 0},
      {"ABD", "ABC", 3, 2},
      {"abc", "ABC", 3, 2},
      {std::string("A\0B", 3), std::string("A\0C", 3), 3, 0},
      {"ABCx", "ABCy", 3, 1},
      {"\xe9", "z", 1, 2},
      {"AB", "CD", 0, 1},
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ1", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ2", 40,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    std::string a = c.a, b = c.b;
    EXPECT_EQ(_TFCCMP(a.data(), b.data(), c.len), c.want);
  }
}

TEST(KeyCompare, NumericKeys) {
  struct Case {
    double a, b;
    IntT want;
  } cases[] = {
      {-1.5, 0.25, 0},
      {0.25, -1.5, 2},
      {0.0, -0.0, 1},
      {7.0, 7.0, 1},
      {std::nan(""), 1.0, 2},
      {1.0, std::nan(""), 0},
      {HUGE_VAL, std::nan(""), 0},
      {-std::nan(""), std::nan("1"), 1},
      {-HUGE_VAL, -1e308, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    unsigned char a[9], b[9];  // at odd addresses
    tf::putLEDouble(a + 1, c.a);
    tf::putLEDouble(b + 1, c.b);
    EXPECT_EQ(_TFNCMP(reinterpret_cast<ChrP>(a + 1), reinterpret_cast<ChrP>(b + 1)), c.want);
  }
}

}  // namespace

#include "tests/index/index_fixture.h"

namespace {

// A numeric NDX index (key type "N", 8-byte keys whatever the length
// argument) returns its entries by value, not by byte order.
TEST(KeyCompare, NumericIndexOrdersByValue) {
  testing_support::ScratchDir dir;
  HdlNdx h = index_test::createOpen("num", 40, false, 'N');
  ASSERT_GT(h, 0);
  const double values[] = {3.0, -1.5, 0.25, -100.0, 1e9, 0.0, std::nan(""), 4.0};
  RNum rec = 0;
  for (double v : values) {
    unsigned char key[8];
    tf::putLEDouble(key, v);
    ASSERT_EQ(TFIPUTKEY(h, reinterpret_cast<ChrP>(key), ++rec), 0);
  }
  unsigned char zero[8];
  tf::putLEDouble(zero, -0.0);
  EXPECT_EQ(TFIPUTKEY(h, reinterpret_cast<ChrP>(zero), 99), -1);  // equals 0.0
  EXPECT_EQ(TfErr, TFE_IPUTKEY_DUPLICATE);
  // A NaN has one place, after every number: it is no twin of 4, but of
  // another NaN.
  unsigned char nan[8];
  tf::putLEDouble(nan, -std::nan(""));
  EXPECT_EQ(TFIPUTKEY(h, reinterpret_cast<ChrP>(nan), 98), -1);
  EXPECT_EQ(TfErr, TFE_IPUTKEY_DUPLICATE);
  std::vector<index_test::Entry> got = index_test::traverse(h, 8);
  std::vector<RNum> order;
  for (const auto &e : got) order.push_back(e.second);
  EXPECT_EQ(order, (std::vector<RNum>{4, 2, 6, 3, 1, 8, 5, 7}));
  char found[9];
  EXPECT_EQ(TFISEEK(h, reinterpret_cast<ChrP>(nan), 8, found), 7);
  EXPECT_EQ(TFICLOSE(h), 0);
}

}  // namespace
