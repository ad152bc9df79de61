// cpp_fixture.h - what the tests of the C++ layer share: a scratch directory
// per test, and a check at the end of each test that every slot of the C
// layer was given back and every allocated block released.
#ifndef TESTS_CPP_CPP_FIXTURE_H
#define TESTS_CPP_CPP_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filelib/core/seam.h"
#include "filelib/filelib.hpp"
#include "tests/support/scratch.h"

namespace cpp_test {

// Slots of the C layer that are taken.
inline int openSlots() {
  int n = 0;
  for (int i = 1; i <= TFSLOTCOUNT(); ++i)
    if (TfFile[i].kind != TF_KIND_FREE) ++n;
  return n;
}

class CppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = tf::seam::liveBlocks();
    (void)filelib::close_failures();
  }
  void TearDown() override {
    tf::seam::reset();
    EXPECT_EQ(openSlots(), 0) << "a slot was left taken";
    EXPECT_EQ(tf::seam::liveBlocks(), blocks_) << "blocks leaked";
    EXPECT_TRUE(filelib::close_failures().empty());
  }

  // Expects `action` to throw filelib::Error with `code`.
  template <class F>
  static void expectCode(int code, F &&action) {
    try {
      action();
      ADD_FAILURE() << "no Error thrown, expected code " << code;
    } catch (const filelib::Error &e) {
      EXPECT_EQ(e.code(), code) << e.what();
    }
  }

  testing_support::ScratchDir dir_;
  long blocks_ = 0;
};

}  // namespace cpp_test

#endif  // TESTS_CPP_CPP_FIXTURE_H
