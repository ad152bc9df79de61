// Keys in ascending order go straight into the rightmost leaf that the node
// path holds.  The file that comes out must be the one a descent from the
// root for every key makes: the same index is built a second time with the
// node path emptied after each insertion (so that every key descends from
// the root, reading its pages back), and the two files compared byte for
// byte, for both formats, with and without duplicates, over runs that the
// short way takes and keys that break them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filelib/index/index.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

class AppendTest : public FormatTest {};

struct Insertion {
  std::string key;
  RNum record;
};

// Mostly ascending keys, repeats among them and now and then a key that
// belongs further left; enough of them for three levels.
std::vector<Insertion> sequence(int keylen) {
  std::vector<Insertion> out;
  RNum record = 0;
  for (long i = 0; i < 3000; ++i) {
    long k = i * 3;
    if (i % 97 == 50) k = i;           // goes left: the descent takes it
    if (i % 13 == 0) k = (i - 1) * 3;  // repeats the last key
    out.push_back({numberKey(k, keylen), ++record});
  }
  return out;
}

TEST_P(AppendTest, SameFileAsADescentForEveryKey) {
  constexpr int kKeyLen = 10;
  for (bool dups : {false, true}) {
    SCOPED_TRACE(dups ? "duplicates" : "unique");
    HdlNdx fast = createOpen("fast", kKeyLen, dups);
    HdlNdx slow = createOpen("slow", kKeyLen, dups);
    ASSERT_GE(fast, 0);
    ASSERT_GE(slow, 0);
    Model model;
    for (const Insertion &in : sequence(kKeyLen)) {
      int a = put(fast, in.key, in.record);
      int errA = TfErr;
      int b = put(slow, in.key, in.record);
      ASSERT_EQ(a, b) << in.key;
      ASSERT_EQ(errA, TfErr) << in.key;
      ASSERT_EQ(TFIFLUSH(slow), 0);
      _TFPUTNODE(slow);
      if (a == 0) model.insert({in.key, in.record});
    }
    EXPECT_EQ(traverse(fast, kKeyLen), sorted(model));
    ASSERT_EQ(TFICLOSE(fast), 0);
    ASSERT_EQ(TFICLOSE(slow), 0);
    std::vector<unsigned char> file = bytes("fast");
    EXPECT_EQ(file, bytes("slow"));
    Tree tree = checkTree(file, GetParam().type, true);
    EXPECT_EQ(tree.error, "");
    EXPECT_GE(tree.depth, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AppendTest, testing::Values(kNdx, kNtx, kNtxOwn), formatName);

}  // namespace
}  // namespace index_test
