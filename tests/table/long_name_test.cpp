// Names as long as the system allows: a table and its memo file whose path
// is 300 bytes long are created, opened, written and read back, and the
// slot holds the whole name.
#include "tests/table/fixture.h"

namespace table_test {
namespace {

using LongName = TableTest;

// "d/" components of 60 bytes each below the scratch directory, so that no
// component passes the system's limit for one name, down to `total` bytes
// with the table's extension.
std::string pathOf(std::size_t total) {
  std::string path;
  const std::string component(59, 'd');
  while (path.size() + 60 + 8 < total) {
    path += component + "/";
    std::filesystem::create_directory(path);
  }
  path += std::string(total - path.size() - 4, 't');  // + ".DBF"
  return path;
}

TEST_F(LongName, ThreeHundredBytePathOpensWritesAndReads) {
  std::string path = pathOf(300);
  ASSERT_EQ(path.size() + 4, 300u);
  TvarT fields[] = {{"NAME", 'C', 8, 0}, {"NOTES", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(path.data(), 2, fields), 0) << TfErr;
  HdlDbf h = TFDOPEN(path.data());
  ASSERT_GT(h, 0) << TfErr;
  EXPECT_EQ(std::string(TfFile[h].name), path + ".DBF");
  EXPECT_EQ(std::strlen(TfFile[TfFile[h].memo].name), 300u);
  RNum n = TFDNEWREC(h);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(TFMWRITE(TfFile[h].memo, "kept", 4), 1);
  ASSERT_EQ(TFDCLOSE(h), 0);
  h = TFDOPEN(path.data());
  ASSERT_GT(h, 0) << TfErr;
  char text[8] = {};
  EXPECT_EQ(TFMREAD(TfFile[h].memo, 1, text, sizeof text), 4);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(TFDSIZE(h), 1);
  EXPECT_EQ(TFDCLOSE(h), 0);
}

}  // namespace
}  // namespace table_test
