/*
 * Builds a character index of 1000 scrambled keys, then reopens it and expects a forward traversal
 * to return them all in rising order.
 */
#include <gtest/gtest.h>
#include "filelib/filelib.h"
#include "tests/support/scratch.h"
TEST(Smoke, Build) {
  testing_support::ScratchDir dir;
  ASSERT_EQ(TFICREATE((ChrP) "temp", 40, 'C', 0, (ChrP) "UPPER(BBSNAME)"), 0);
  HdlNdx h = TFIOPEN((ChrP) "temp");
  ASSERT_GT(h, 0);
  char key[41];
  for (int i = 1; i <= 1000; ++i) {
    // 7919 shares no factor with 1000, so the remainders (919, 838, ...) cover 0 to 999 once each.
    char k[41]; snprintf(k, sizeof k, "%040d", (i * 7919) % 1000);
    ASSERT_EQ(TFIPUTKEY(h, k, i), 0) << i << " " << TfErr;
  }
  ASSERT_EQ(TFICLOSE(h), 0);
  h = TFIOPEN((ChrP) "temp");
  RNum r = TFIGETFST(h, key);
  int n = 0; std::string prev;
  while (r > 0) { ++n; std::string k(key); EXPECT_LT(prev, k); prev = k; r = TFIGETNXT(h, key); }
  EXPECT_EQ(r, 0); EXPECT_EQ(n, 1000);
  ASSERT_EQ(TFICLOSE(h), 0);
}
