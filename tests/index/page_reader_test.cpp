// page_reader_test.cpp - reading an index page by page (TFIPAGE) and ordering
// keys as the index does (TFIKEYCMP), in both formats: the entries of a
// two-level tree come back as the traversal sees them, interior pages end
// with their pointer-only entry, and bad handles, pages and counts give
// their codes without moving the traversal.
#include <cstring>

#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

class InspectTest : public FormatTest {};

// In the classic NTX arrangement the root's key is an entry of its own,
// between the entries of its two leaves; in this library's own it repeats
// the last key of the first leaf.
TEST_P(InspectTest, PagesHoldWhatTheTraversalReads) {
  HdlNdx h = createOpen("p", 8, false);
  ASSERT_GT(h, 0);
  const int keys = TfFile[h].maxent + 1;  // one more than a leaf holds: two leaves
  for (int i = 1; i <= keys; ++i) ASSERT_EQ(put(h, numberKey(i, 8), i), 0);
  ASSERT_EQ(TFIFLUSH(h), 0);
  std::vector<NNum> children(TF_PAGE_ENTRIES);
  std::vector<RNum> records(TF_PAGE_ENTRIES);
  std::vector<char> buf(TF_PAGE_ENTRIES * 8);
  int n = TFIPAGE(h, TfFile[h].root, children.data(), records.data(), buf.data());
  ASSERT_EQ(n, 2) << TfErr;  // one separator and the pointer-only entry
  EXPECT_EQ(std::string(buf.data() + 8, 8), std::string(8, '\0'));
  std::vector<Entry> seen;
  for (int c = 0; c < n; ++c) {
    std::vector<NNum> leafChildren(TF_PAGE_ENTRIES);
    std::vector<RNum> leafRecords(TF_PAGE_ENTRIES);
    std::vector<char> leafKeys(TF_PAGE_ENTRIES * 8);
    int m = TFIPAGE(h, children[c], leafChildren.data(), leafRecords.data(), leafKeys.data());
    ASSERT_GT(m, 0) << TfErr;
    for (int i = 0; i < m; ++i) {
      EXPECT_EQ(leafChildren[i], 0);
      seen.emplace_back(std::string(leafKeys.data() + i * 8, 8), leafRecords[i]);
    }
    if (c == 0 && classic()) {
      seen.emplace_back(std::string(buf.data(), 8), records[0]);
    } else if (c == 0) {
      EXPECT_EQ(std::string(buf.data(), 8), seen.back().first);
    }
  }
  EXPECT_EQ(seen, traverse(h, 8));
  EXPECT_EQ(TFICLOSE(h), 0);
}

TEST_P(InspectTest, RefusalsHaveTheirCodes) {
  HdlNdx h = createOpen("p", 8, false);
  ASSERT_GT(h, 0);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(put(h, numberKey(i, 8), i), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  // A leaf whose count does not fit the page.
  auto b = bytes("p");
  b[pagelen()] = 0xFF;
  b[pagelen() + 1] = 0x7F;
  testing_support::writeFile(file("p"), b);
  h = TFIOPEN(const_cast<ChrP>("p"));
  ASSERT_GT(h, 0);
  NNum c[TF_PAGE_ENTRIES];
  RNum r[TF_PAGE_ENTRIES];
  char k[TF_PAGE_ENTRIES * 8];
  struct Case {
    HdlNdx handle;
    NNum page;
    bool buffers;
    int code;
  } cases[] = {{0, 1, true, TFE_IPAGE_HANDLE},
               {h, 1, false, TFE_IPAGE_HANDLE},
               {h, 0, true, TFE_IPAGE_RANGE},
               {h, TfFile[h].pages, true, TFE_IPAGE_RANGE},
               {h, 1, true, TFE_IPAGE_READ}};
  for (const Case &x : cases) {
    EXPECT_EQ(TFIPAGE(x.handle, x.page, c, x.buffers ? r : nullptr, k), -1);
    EXPECT_EQ(TfErr, x.code) << "page " << x.page;
  }
  EXPECT_EQ(TFICLOSE(h), 0);
}

TEST_P(InspectTest, KeysCompareAsTheIndexOrdersThem) {
  HdlNdx h = createOpen("c", 3, true);
  ASSERT_GT(h, 0);
  char a[] = "ab\x80", b[] = "abc", same[] = "ab\x80";
  EXPECT_EQ(TFIKEYCMP(h, b, a), 0);  // bytes compare unsigned
  EXPECT_EQ(TFIKEYCMP(h, a, b), 2);
  EXPECT_EQ(TFIKEYCMP(h, a, same), 1);
  EXPECT_EQ(TFIKEYCMP(h, a, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_IKEYCMP_HANDLE);
  EXPECT_EQ(TFICLOSE(h), 0);
  if (ntx()) return;  // numeric keys are NDX only
  h = createOpen("n", 8, true, 'N');
  ASSERT_GT(h, 0);
  char minus[8], two[8], ten[8];
  for (auto [v, p] : {std::pair{-1.0, minus}, {2.0, two}, {10.0, ten}})
    tf::putLEDouble(tf::bytes(p), v);
  EXPECT_EQ(TFIKEYCMP(h, minus, two), 0);
  EXPECT_EQ(TFIKEYCMP(h, ten, two), 2);  // "10" after "2" as numbers, not as bytes
  EXPECT_EQ(TFICLOSE(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, InspectTest, testing::Values(kNdx, kNtx, kNtxOwn), formatName);

}  // namespace
}  // namespace index_test
