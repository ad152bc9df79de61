// compare_test.cpp - the key order: unsigned bytes over the full key length
// for character keys, IEEE values for numeric keys; results 0, 1, 2.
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
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ1", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ2", 40, 0},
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
      {-1.5, 0.25, 0}, {0.25, -1.5, 2}, {0.0, -0.0, 1}, {7.0, 7.0, 1},
      {std::nan(""), 1.0, 1}, {1.0, std::nan(""), 1},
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
