// Indexes past 2 GiB, as sparse files: an index whose file (and, for NDX,
// whose header's page count) reaches past 3 GiB takes its new pages there;
// every key stays in order through the splits, and after a reopen.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "filelib/core/codec.h"
#include "filelib/index/layout.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

class LargeIndex : public FormatTest {};

TEST_P(LargeIndex, PagesPastThreeGibibytes) {
  const std::string name = file("x");
  HdlNdx h = createOpen(name.c_str(), 40, false);
  ASSERT_GT(h, 0);
  const int before = TfFile[h].maxent + 1;  // two levels
  for (int i = 1; i <= before; ++i) ASSERT_EQ(put(h, numberKey(2 * i, 40), 2 * i), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  // The file reaches past 3 GiB; NDX counts its pages in the header.
  const std::uintmax_t far = (std::uintmax_t{3} << 30) + 7 * pagelen();
  std::filesystem::resize_file(name, far);
  if (!ntx()) {
    unsigned char count[4];
    tf::putLE32n(count, static_cast<NNum>(far / pagelen()));
    FILE *out = std::fopen(name.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fseek(out, tf::ix::ndx::kHdrPages, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(count, 1, sizeof count, out), sizeof count);
    std::fclose(out);
  }
  h = TFIOPEN(const_cast<ChrP>(name.c_str()));
  ASSERT_GT(h, 0) << TfErr;
  EXPECT_EQ(TfFile[h].pages, static_cast<NNum>(far / pagelen()));
  const int added = 6 * before;
  for (int i = 1; i <= added; ++i) ASSERT_EQ(put(h, numberKey(2 * i + 1, 40), 2 * i + 1), 0);
  EXPECT_GT(TfFile[h].pages, static_cast<NNum>(far / pagelen()) + 5);
  ASSERT_EQ(TFICLOSE(h), 0);
  EXPECT_GT(std::filesystem::file_size(name), far);
  h = TFIOPEN(const_cast<ChrP>(name.c_str()));
  ASSERT_GT(h, 0) << TfErr;
  bool ok = false;
  std::vector<Entry> keys = walk(h, 40, true, &ok);
  ASSERT_TRUE(ok) << TfErr;
  std::vector<Entry> want;
  for (int i = 1; i <= before; ++i) want.emplace_back(numberKey(2 * i, 40), 2 * i);
  for (int i = 1; i <= added; ++i) want.emplace_back(numberKey(2 * i + 1, 40), 2 * i + 1);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
  std::vector<Entry> back = walk(h, 40, false, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back.size(), want.size());
  ASSERT_EQ(TFICLOSE(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, LargeIndex, testing::Values(kNdx, kNtx), formatName);

}  // namespace
}  // namespace index_test
