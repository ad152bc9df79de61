// node_test.cpp - the node path at its edges: a level already holding the
// page does no I/O, an interior page counts its pointer-only entry in memory
// only, a changed page is written at its own position before its level takes
// another, page 0 is refused, and emptying the path writes nothing.
#include "filelib/index/index.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

class NodeTest : public FormatTest {};

TEST_P(NodeTest, LoadWriteBackAndEmpty) {
  if (classic()) GTEST_SKIP() << "pages as this library's own arrangement lays them out";
  HdlNdx h = createOpen("n", 40, false);
  const int keys = TfFile[h].maxent + 1;  // root 3 over leaves 1 and 2
  for (int i = 1; i <= keys; ++i) ASSERT_EQ(put(h, numberKey(i, 40), i), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  h = TFIOPEN((ChrP) "n");
  SlotT &s = TfFile[h];
  s.cur = s.first;

  ASSERT_EQ(_TFGETNODE(h, 3), 0);
  unsigned char *img = tf::bytes(s.first->data);
  EXPECT_EQ(tf::ix::countOf(img), 2u);  // one key and the pointer-only entry
  EXPECT_EQ(s.first->state, TF_NODE_LOADED);
  EXPECT_EQ(s.first->entry, 1);
  EXPECT_EQ(s.high, s.first);

  tf::seam::reset();
  s.first->entry = 2;
  ASSERT_EQ(_TFGETNODE(h, 3), 0);
  EXPECT_EQ(tf::seam::calls(tf::seam::kRead), 0u);
  EXPECT_EQ(s.first->entry, 2);

  // Changed: written back at page 3, with the count of its keys only.
  s.first->state |= TF_NODE_CHANGED;
  ASSERT_EQ(_TFGETNODE(h, 1), 0);
  EXPECT_EQ(tf::seam::calls(tf::seam::kWrite), 1u);
  std::vector<unsigned char> f = bytes("n");
  EXPECT_EQ(ntx() ? tf::getLE16(f.data() + 3 * 1024) : tf::getLE32(f.data() + 3 * 512), 1u);
  EXPECT_EQ(tf::ix::countOf(img), static_cast<std::uint32_t>(keys / 2));  // leaf 1

  // Page 0 is the header and a page at the page count does not exist.
  EXPECT_EQ(_TFGETNODE(h, 0), -1);
  EXPECT_EQ(TfErr, TFE_NODE_READ);
  EXPECT_EQ(_TFGETNODE(h, 4), -1);
  EXPECT_EQ(TfErr, TFE_NODE_READ);
  EXPECT_EQ(s.first->page, 1);  // refused before anything changed

  // Emptying writes nothing, even a changed page.
  s.first->state |= TF_NODE_CHANGED;
  tf::seam::reset();
  EXPECT_EQ(_TFPUTNODE(h), 0);
  EXPECT_EQ(tf::seam::calls(tf::seam::kWrite), 0u);
  EXPECT_EQ(s.first->page, 0);
  EXPECT_EQ(s.first->data, nullptr);
  EXPECT_EQ(s.first->state, TF_NODE_REWIND);
  EXPECT_EQ(s.cur, s.first);
  EXPECT_EQ(s.high, s.first - 1);
  EXPECT_EQ(TFICLOSE(h), 0);
  EXPECT_EQ(bytes("n"), f);
  EXPECT_EQ(tf::seam::liveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, NodeTest, testing::Values(kNdx, kNtx, kNtxOwn), formatName);

}  // namespace
}  // namespace index_test
