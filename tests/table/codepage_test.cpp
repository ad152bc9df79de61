// Code pages of tables: what the language-driver byte and a .cpg file
// beside the table declare (TFDCODEPAGE, TFDCPINFO), and what TFDCREATE
// records for TfCodePage, with the failures of each.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/table/fixture.h"

namespace table_test {
namespace {

class CodePages : public TableTest {
 protected:
  // A one-field table "t.dbf" with `driver` at the language-driver offset.
  static void table(unsigned char driver, const char *name = "t.dbf") {
    TableImage t;
    t.fields.push_back(descriptor("NAME", 'C', 10, 0));
    Bytes b = t.bytes();
    b[layout::kHdrLangDriver] = driver;
    writeFile(name, b);
  }
  static void text(const std::string &name, const std::string &content) {
    writeFile(name, Bytes(content.begin(), content.end()));
  }
  // TFDCPINFO of `name`, opened and closed again.
  static LngT info(const char *name, TfCodePageT *out) {
    TfForceExts = 0;
    HdlDbf h = TFDOPEN(S(name));
    EXPECT_GT(h, 0) << name;
    LngT cp = TFDCPINFO(h, out);
    EXPECT_EQ(TFDCODEPAGE(h), cp);
    TFDCLOSE(h);
    // The same without opening the table.
    TfCodePageT byName;
    EXPECT_EQ(TFDCPINSPECT(S(name), &byName), cp) << name;
    EXPECT_EQ(byName.driver, out->driver);
    EXPECT_EQ(byName.source, out->source);
    EXPECT_STREQ(byName.cpg, out->cpg);
    return cp;
  }
};

TEST_F(CodePages, TheDriverByteNamesTheCodePage) {
  struct Case {
    unsigned char driver;
    LngT codepage;
    IntT source;
  } cases[] = {
      {0x00, 0, TF_CP_NONE},      {0x01, 437, TF_CP_DRIVER},  {0x02, 850, TF_CP_DRIVER},
      {0x03, 1252, TF_CP_DRIVER}, {0x57, 1252, TF_CP_DRIVER}, {0x64, 852, TF_CP_DRIVER},
      {0x65, 866, TF_CP_DRIVER},  {0x6B, 857, TF_CP_DRIVER},  {0x7B, 932, TF_CP_DRIVER},
      {0xC8, 1250, TF_CP_DRIVER}, {0xC9, 1251, TF_CP_DRIVER}, {0xCB, 1253, TF_CP_DRIVER},
      {0x42, 0, TF_CP_NONE},  // names no code page
  };
  for (const Case &c : cases) {
    table(c.driver);
    TfCodePageT got;
    EXPECT_EQ(info("t.dbf", &got), c.codepage) << int(c.driver);
    EXPECT_EQ(got.source, c.source) << int(c.driver);
    EXPECT_EQ(got.driver, c.driver);
    EXPECT_STREQ(got.cpg, "");
  }
}

TEST_F(CodePages, ACpgFileBesideTheTableTakesPrecedence) {
  struct Case {
    const char *file;
    const char *content;
    LngT codepage;
  } cases[] = {
      {"t.cpg", "UTF-8", 65001},
      {"t.cpg", "UTF-8\r\n", 65001},
      {"T.CPG", "1251", 1251},
      {"t.cpg", "ANSI 1252", 1252},
      {"t.cpg", "CP1251", 1251},
      {"t.cpg", "88591", 28591},
      {"t.cpg", " windows-1250\n", 1250},
      {"t.cpg", "ISO-8859-15", 28605},
      {"t.cpg", "IBM850", 850},
  };
  for (const Case &c : cases) {
    table(0x01);
    text(c.file, c.content);
    TfCodePageT got;
    EXPECT_EQ(info("t.dbf", &got), c.codepage) << c.content;
    EXPECT_EQ(got.source, TF_CP_CPG);
    EXPECT_EQ(got.driverpage, 437);
    std::filesystem::remove(c.file);
  }
}

TEST_F(CodePages, UnknownCpgTextAndBadHandles) {
  table(0x03);
  text("t.cpg", "KLINGON");
  TfCodePageT got;
  EXPECT_EQ(info("t.dbf", &got), -1);
  EXPECT_EQ(TfErr, TFE_DCODEPAGE_CPG);
  EXPECT_STREQ(got.cpg, "KLINGON");
  EXPECT_EQ(got.source, TF_CP_CPG);
  EXPECT_EQ(got.driverpage, 1252);
  EXPECT_EQ(TFDCODEPAGE(0), -1);
  EXPECT_EQ(TfErr, TFE_DCODEPAGE_HANDLE);
  EXPECT_EQ(TFDCPINFO(1, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DCODEPAGE_HANDLE);
  EXPECT_EQ(TFDCPINSPECT(S("missing.dbf"), &got), -1);
  EXPECT_EQ(TfErr, TFE_DCODEPAGE_READ);
}

TEST_F(CodePages, APackKeepsTheDriverByte) {
  table(0x65, "t.DBF");
  HdlDbf h = TFDOPEN(S("t"));
  ASSERT_GT(h, 0);
  ASSERT_EQ(TFDPACK(h), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(readFile("t.DBF")[layout::kHdrLangDriver], 0x65);
}

TEST_F(CodePages, TfLangDriverIsWrittenAsItIs) {
  TvarT f = {"NAME", 'C', 10, 0};
  TfLangDriver = 0x42;  // names no code page; TfCodePage is left alone
  TfCodePage = 65001;
  ASSERT_EQ(TFDCREATE(S("t"), 1, &f), 0);
  EXPECT_EQ(readFile("t.DBF")[layout::kHdrLangDriver], 0x42);
  EXPECT_FALSE(std::filesystem::exists("t.CPG"));
  TfDbfHeadT head;
  ASSERT_EQ(TFDINSPECT(S("t"), &head), 0);
  EXPECT_EQ(head.driver, 0x42);
}

TEST_F(CodePages, HostileCpgFiles) {
  table(0x03);
  // A FIFO is never waited on, and a long text names no code page.
  ASSERT_EQ(mkfifo("t.cpg", 0600), 0);
  TfCodePageT got;
  EXPECT_EQ(info("t.dbf", &got), -1);
  EXPECT_EQ(TfErr, TFE_DCODEPAGE_READ);
  std::filesystem::remove("t.cpg");
  text("t.cpg", std::string(10000, '1'));
  EXPECT_EQ(info("t.dbf", &got), -1);
  EXPECT_EQ(TfErr, TFE_DCODEPAGE_CPG);
  EXPECT_EQ(std::string(got.cpg).size(), sizeof got.cpg - 1);
  text("t.cpg", std::string("12\0"
                            "52",
                            5));
  EXPECT_EQ(info("t.dbf", &got), -1);
  EXPECT_EQ(TfErr, TFE_DCODEPAGE_CPG);
}

TEST_F(CodePages, CreateRecordsTheDriverByteOrACpgFile) {
  TvarT f = {"NAME", 'C', 10, 0};
  struct Case {
    LngT codepage;
    unsigned char driver;
    const char *cpg;  // null: none
  } cases[] = {
      {0, 0x00, nullptr},    {437, 0x01, nullptr},   {850, 0x02, nullptr},   {1252, 0x03, nullptr},
      {852, 0x64, nullptr},  {866, 0x65, nullptr},   {857, 0x6B, nullptr},   {932, 0x13, nullptr},
      {1251, 0xC9, nullptr}, {65001, 0x00, "UTF-8"}, {28591, 0x00, "88591"}, {1257, 0x00, "1257"},
  };
  for (const Case &c : cases) {
    TfCodePage = c.codepage;
    ASSERT_EQ(TFDCREATE(S("t"), 1, &f), 0) << c.codepage;
    Bytes file = readFile("t.DBF");
    EXPECT_EQ(file[layout::kHdrLangDriver], c.driver) << c.codepage;
    EXPECT_EQ(std::filesystem::exists("t.CPG"), c.cpg != nullptr) << c.codepage;
    if (c.cpg != nullptr) {
      Bytes cpg = readFile("t.CPG");
      EXPECT_EQ(std::string(cpg.begin(), cpg.end()), c.cpg);
    }
    TfCodePageT got;
    TfForceExts = 0;
    EXPECT_EQ(info("t.DBF", &got), c.codepage);
    TfForceExts = 1;
    std::filesystem::remove("t.DBF");
    std::filesystem::remove("t.CPG");
  }
}

TEST_F(CodePages, CreateRefusesWhatItCannotRecord) {
  TvarT f = {"NAME", 'C', 10, 0};
  // A code page the C library does not convert.
  TfCodePage = 10006;
  EXPECT_EQ(TFDCREATE(S("t"), 1, &f), -1);
  EXPECT_EQ(TfErr, TFE_DCREATE_CODEPAGE);
  EXPECT_FALSE(std::filesystem::exists("t.DBF"));
  // A .cpg left beside the name that names another page would overrule
  // the new table: refused before the table is touched.
  table(0x01, "t.DBF");
  Bytes before = readFile("t.DBF");
  text("t.cpg", "1251");
  for (LngT cp : {1252, 65001}) {
    TfCodePage = cp;
    EXPECT_EQ(TFDCREATE(S("t"), 1, &f), -1) << cp;
    EXPECT_EQ(TfErr, TFE_DCREATE_CPG);
    EXPECT_EQ(readFile("t.DBF"), before);
  }
  // One that names the same page stays as it is.
  TfCodePage = 1251;
  EXPECT_EQ(TFDCREATE(S("t"), 1, &f), 0);
  EXPECT_EQ(readFile("t.DBF")[layout::kHdrLangDriver], 0xC9);
}

TEST_F(CodePages, ACreateThatFailsLeavesNoCpgFile) {
  TvarT f = {"NAME", 'C', 10, 0};
  TfCodePage = 65001;
  for (unsigned long n = 1;; ++n) {
    tf::seam::failAt(tf::seam::kWrite, n);
    IntT rc = TFDCREATE(S("t"), 1, &f);
    bool fired = tf::seam::fired();
    tf::seam::reset();
    if (!fired) {
      ASSERT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, -1) << n;
    EXPECT_FALSE(std::filesystem::exists("t.CPG")) << n;
    std::filesystem::remove("t.DBF");
  }
  Bytes cpg = readFile("t.CPG");
  EXPECT_EQ(std::string(cpg.begin(), cpg.end()), "UTF-8");
}

}  // namespace
}  // namespace table_test
