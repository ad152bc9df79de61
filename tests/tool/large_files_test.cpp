// Tables past 2 and 4 GiB, as sparse files that cost no disk: the header
// counts millions of records whose bytes were never written (holes), and
// the last records are real ones appended through the library.  The
// library opens them, reads the last record and appends; dbftool tells what
// they hold (info), shows the last records through an index over them
// (dump --index --fields) and checks that index.  A check of the whole
// table reads gigabytes of holes, each record a damaged one (about 100 s
// for both tables), so it runs only with FILELIB_LARGE=1; a pack runs on a
// small table beside them.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "filelib/core/codec.h"
#include "filelib/table/table.h"
#include "tests/tool/tool_fixture.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
namespace layout = tf::table;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr LenT kRecLen = 256;  // deletion mark, NAME C 40, PAD C 215

std::string key(const char *name) {
  std::string k(name);
  k.resize(40, ' ');
  return k;
}

// Appends a record named `name`; its number.
RNum appendNamed(HdlDbf t, const char *name) {
  RNum n = TFDNEWREC(t);
  if (n < 0 || TFDBLANK(t) != 0 ||
      TFDPUTFLD(t, const_cast<ChrP>("NAME"), const_cast<ChrP>(name)) != 0 ||
      TFDWRITE(t, n, nullptr) != 0)
    return -1;
  return n;
}

// "big.dbf" of at least `bytes` bytes: a header that counts the records of
// holes, then two records appended, and "big.ndx" over those two only.
// The count of the holes.
RNum sparseTable(std::uint64_t bytes) {
  TvarT fields[] = {{"NAME", 'C', 40, 0}, {"PAD", 'C', 215, 0}};
  char name[] = "big.dbf";
  EXPECT_EQ(TFDCREATE(name, 2, fields), 0);
  Bytes head(layout::kHdrSize);
  {
    FILE *f = std::fopen(name, "r+b");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
    const std::uint64_t hdrlen = tf::getLE16(head.data() + layout::kHdrHdrLen);
    EXPECT_EQ(tf::getLE16(head.data() + layout::kHdrRecLen), kRecLen);
    const RNum holes = static_cast<RNum>((bytes - hdrlen) / kRecLen);
    tf::putLE32n(head.data() + layout::kHdrRecCount, holes);
    tf::putLE32n(head.data() + layout::kHdrTrackRecs, holes);  // the tracked count agrees
    std::fseek(f, 0, SEEK_SET);
    EXPECT_EQ(std::fwrite(head.data(), 1, head.size(), f), head.size());
    std::fclose(f);
    fs::resize_file(name, hdrlen + static_cast<std::uint64_t>(holes) * kRecLen);
  }
  const RNum holes = tf::getLE32n(head.data() + layout::kHdrRecCount);
  HdlDbf t = TFDOPEN(name);
  EXPECT_GT(t, 0) << TfErr;
  EXPECT_EQ(TFDSIZE(t), holes);
  EXPECT_EQ(appendNamed(t, "NEXT TO LAST"), holes + 1);
  EXPECT_EQ(appendNamed(t, "THE LAST"), holes + 2);
  EXPECT_EQ(TFDCLOSE(t), 0);
  char index[] = "big.ndx", expr[] = "NAME";
  EXPECT_EQ(TFICREATE(index, 40, 'C', 0, expr), 0);
  HdlNdx x = TFIOPEN(index);
  EXPECT_GT(x, 0);
  EXPECT_EQ(TFIPUTKEY(x, key("NEXT TO LAST").data(), holes + 1), 0);
  EXPECT_EQ(TFIPUTKEY(x, key("THE LAST").data(), holes + 2), 0);
  EXPECT_EQ(TFICLOSE(x), 0);
  return holes;
}

class LargeFiles : public ToolTest {};

TEST_F(LargeFiles, SparseTablesOfThreeAndFiveGibibytes) {
  for (std::uint64_t size : {3 * kGiB, 5 * kGiB}) {
    SCOPED_TRACE(size);
    const RNum holes = sparseTable(size);
    const RNum last = holes + 2;
    const std::uint64_t length = fs::file_size("big.dbf");
    ASSERT_GT(length, size);
    // The library: the last record reads, the length agrees, one more
    // record goes past the end.
    char name[] = "big.dbf";
    HdlDbf t = TFDOPEN(name);
    ASSERT_GT(t, 0);
    EXPECT_EQ(TFDSIZE(t), last);
    std::int64_t expected = 0, actual = 0;
    EXPECT_EQ(TFDLENGTHAGREES(t, &expected, &actual), 1);
    EXPECT_EQ(static_cast<std::uint64_t>(actual), length);
    ASSERT_EQ(TFDREAD(t, last, nullptr), 0);
    char value[64] = {};
    ASSERT_GE(TFDGETFLD(t, const_cast<ChrP>("NAME"), value, sizeof value), 0);
    EXPECT_STREQ(value, "THE LAST");
    EXPECT_EQ(appendNamed(t, "ONE MORE"), last + 1);
    ASSERT_EQ(TFDCLOSE(t), 0);
    EXPECT_EQ(fs::file_size("big.dbf"), length + kRecLen);
    // The tool.
    Outcome info = dbftool({"info", "big.dbf"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("records: " + std::to_string(last + 1) + "\n"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("file length: " + std::to_string(length + kRecLen)), std::string::npos)
        << info.out;
    Outcome dump = dbftool({"dump", "--index", "big.ndx", "--fields", "NAME", "big.dbf"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, "NAME\r\nNEXT TO LAST\r\nTHE LAST\r\n");
    Outcome check = dbftool({"check", "big.ndx"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The whole table, read through (FILELIB_LARGE=1; minutes): every
    // record of the holes is reported, the real ones are not.
    if (std::getenv("FILELIB_LARGE") != nullptr) {
      Outcome all = dbftool({"check", "big.dbf"});
      EXPECT_EQ(all.status, 1);
      EXPECT_NE(all.out.find("record " + std::to_string(holes) + ": deletion mark 0x00"),
                std::string::npos);
      EXPECT_EQ(all.out.find("record " + std::to_string(holes + 1) + ":"), std::string::npos);
    }
    ASSERT_TRUE(fs::remove("big.dbf"));
    ASSERT_TRUE(fs::remove("big.ndx"));
  }
  // A pack beside them.
  smallTable();
  Outcome pack = dbftool({"pack", "t.dbf"});
  EXPECT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(records("t.dbf").size(), 4u);  // records 4 and 5 were deleted
}

// A sparse memo file of 1.5 TiB whose memos start past block 2^31: the
// tool tells its next free block (info), reads the memos (dump), finds no
// damage (check) and copies them into a new memo file (salvage).
TEST_F(LargeFiles, MemoBlocksPastTwoToThe31) {
  constexpr BNum kFar = 3000000000;
  TvarT fields[] = {{"NAME", 'C', 8, 0}, {"NOTE", 'M', 10, 0}};
  char name[] = "mb.dbf";
  ASSERT_EQ(TFDCREATE(name, 2, fields), 0);
  {
    Bytes head = testing_support::readFile("mb.dbt");
    tf::putLE32(head.data(), static_cast<std::uint32_t>(kFar));
    testing_support::writeFile("mb.dbt", head);
  }
  HdlDbf t = TFDOPEN(name);
  ASSERT_GT(t, 0);
  for (const char *text : {"far out", "farther"}) {
    ASSERT_GT(appendNamed(t, text), 0);
    ASSERT_EQ(TFDPUTMEMO(t, "NOTE", text, 7), 0);
    ASSERT_EQ(TFDWRITE(t, TFDSIZE(t), nullptr), 0);
  }
  ASSERT_EQ(TFDCLOSE(t), 0);
  ASSERT_EQ(fs::file_size("mb.dbt"), static_cast<std::uintmax_t>(kFar + 2) * 512);
  Outcome info = dbftool({"info", "mb.dbf"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("memo next free block: " + std::to_string(kFar + 2) + "\n"),
            std::string::npos)
      << info.out;
  const std::string rows = "NAME,NOTE\r\nfar out,far out\r\nfarther,farther\r\n";
  Outcome dump = dbftool({"dump", "mb.dbf"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, rows);
  Outcome check = dbftool({"check", "mb.dbf"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  Outcome salvage = dbftool({"salvage", "mb.dbf", "ms.dbf"});
  EXPECT_EQ(salvage.status, 0) << salvage.err;
  EXPECT_EQ(dbftool({"dump", "ms.dbf"}).out, rows);
  EXPECT_LT(fs::file_size("ms.dbt"), 4096u);
  for (const char *f : {"mb.dbf", "mb.dbt", "ms.dbf", "ms.dbt"}) fs::remove(f);
}

}  // namespace
}  // namespace tool_test
