// codepage_test.cpp - dbftool and the code page a table declares: create
// records it, info shows it, dump decodes by it, import encodes into it and
// refuses what does not fit before writing anything, check reports bytes
// the page does not define; and the dates of headers with two-digit years.
#include <fstream>

#include "tests/tool/tool_fixture.h"

namespace tool_test {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

constexpr std::size_t kLangDriver = 29;  // header offset of the language-driver byte

class CodePageTool : public ToolTest {
 protected:
  static void text(const std::string &name, const std::string &content) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
  }
  // A table "t.dbf" of one field NAME C 20 holding `stored`, with
  // `driver` as its language-driver byte.
  static void table(unsigned char driver, const std::string &stored) {
    std::filesystem::remove("t.dbf");
    ASSERT_EQ(dbftool({"create", "t.dbf", "--field", "NAME,C,20"}).status, 0);
    text("one.csv", "NAME\r\nx\r\n");
    ASSERT_EQ(dbftool({"import", "t.dbf", "one.csv"}).status, 0);
    Bytes b = readFile("t.dbf");
    b[kLangDriver] = driver;
    std::size_t at = b.size() - 20;  // the field of the one record
    if (b.back() == 0x1A) --at;
    for (std::size_t i = 0; i < 20; ++i) b[at + i] = i < stored.size() ? stored[i] : ' ';
    writeFile("t.dbf", b);
  }
};

TEST_F(CodePageTool, CreateRecordsTheCodePageAndInfoShowsIt) {
  struct Case {
    std::vector<std::string> encoding;
    unsigned char driver;
    const char *cpg;  // the .cpg file's text, or null for none
    const char *info;
  } cases[] = {
      {{},
       0x01,
       nullptr,
       "code page: CP437\ncode page source: language driver byte\nlanguage driver: 0x01\n"},
      {{"--encoding", "cp1252"},
       0x03,
       nullptr,
       "code page: CP1252\ncode page source: language driver byte\nlanguage driver: 0x03\n"},
      {{"--encoding", "CP866"},
       0x65,
       nullptr,
       "code page: CP866\ncode page source: language driver byte\nlanguage driver: 0x65\n"},
      {{"--encoding", "UTF-8"},
       0x00,
       "UTF-8",
       "code page: UTF-8\ncode page source: .cpg file\nlanguage driver: 0x00\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"create", "n.dbf", "--field", "NAME,C,10"};
    args.insert(args.end(), c.encoding.begin(), c.encoding.end());
    Outcome o = dbftool(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readFile("n.dbf")[kLangDriver], c.driver);
    EXPECT_EQ(std::filesystem::exists("n.cpg"), c.cpg != nullptr);
    if (c.cpg != nullptr) {
      Bytes cpg = readFile("n.cpg");
      EXPECT_EQ(std::string(cpg.begin(), cpg.end()), c.cpg);
    }
    EXPECT_EQ(o.err.find("programs that read only the header's byte") != std::string::npos,
              c.cpg != nullptr)
        << o.err;
    Outcome i = dbftool({"info", "n.dbf"});
    EXPECT_NE(i.out.find(c.info), std::string::npos) << i.out;
    std::filesystem::remove("n.dbf");
    std::filesystem::remove("n.cpg");
  }
  Outcome bad = dbftool({"create", "n.dbf", "--field", "NAME,C,10", "--encoding", "KLINGON"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("not a code page known here"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists("n.dbf"));
}

TEST_F(CodePageTool, DumpDecodesByTheDeclaredCodePage) {
  struct Case {
    unsigned char driver;
    const char *cpg;  // null: none
    std::string stored;
    const char *utf8;
  } cases[] = {
      {0x57, nullptr, "Caf\xE9 Z\xFCrich", "Caf\xC3\xA9 Z\xC3\xBCrich"},
      {0x03, nullptr, "Caf\xE9 Z\xFCrich", "Caf\xC3\xA9 Z\xC3\xBCrich"},
      {0x02, nullptr, "Caf\x82 Z\x81rich", "Caf\xC3\xA9 Z\xC3\xBCrich"},
      {0x00, "CP1251", "\xCC\xEE\xF1\xEA\xE2\xE0",
       "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
      {0x57, "UTF-8", "Caf\xC3\xA9", "Caf\xC3\xA9"},  // the .cpg takes precedence
  };
  for (const Case &c : cases) {
    table(c.driver, c.stored);
    if (c.cpg != nullptr) text("t.cpg", c.cpg);
    Outcome o = dbftool({"dump", "t.dbf"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, std::string("NAME\r\n") + c.utf8 + "\r\n");
    EXPECT_EQ(o.err, "");
    std::filesystem::remove("t.dbf");
    std::filesystem::remove("t.cpg");
  }
  // --encoding is obeyed where it contradicts the table, with a note.
  table(0x57, "Caf\xE9");
  Outcome o = dbftool({"dump", "t.dbf", "--encoding", "CP437"});
  EXPECT_EQ(o.out, "NAME\r\nCaf\xCE\x98\r\n");
  EXPECT_EQ(o.err,
            "dbftool: t.dbf: note: the table declares CP1252 (in its header); its text is taken as "
            "CP437, as --encoding says\n");
}

TEST_F(CodePageTool, ImportEncodesIntoTheTablesCodePage) {
  ASSERT_EQ(dbftool({"create", "t.dbf", "--encoding", "1252", "--field", "NAME,C,10", "--field",
                     "CITY,C,10", "--field", "BORN,D"})
                .status,
            0);
  // A byte-order mark first, dates in both forms.
  text("in.csv",
       "\xEF\xBB\xBFNAME,CITY,BORN\r\nM\xC3\xBCller,Gen\xC3\xA8ve,2024-02-29\r\nA,B,19991231\r\n");
  Outcome o = dbftool({"import", "t.dbf", "in.csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(records("t.dbf"),
            (std::vector<std::string>{" |M\xFCller|Gen\xE8ve|20240229", " |A|B|19991231"}));
  Outcome d = dbftool({"dump", "t.dbf"});
  EXPECT_EQ(d.out,
            "NAME,CITY,BORN\r\nM\xC3\xBCller,Gen\xC3\xA8ve,2024-02-29\r\nA,B,1999-12-31\r\n");
  // A character 1252 cannot hold stops the import before anything is
  // written, naming the line, the field and the character.
  Bytes before = readFile("t.dbf");
  text("bad.csv", "NAME,CITY\r\nok,fine\r\nok,\xD0\x96uk\r\n");
  Outcome bad = dbftool({"import", "t.dbf", "bad.csv"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(
      bad.err.find("bad.csv: line 3: field CITY, value \"\\xD0\\x96uk\": U+0416 \"\xD0\x96\" is "
                   "no character of CP1252, the table's code page; nothing was imported"),
      std::string::npos)
      << bad.err;
  EXPECT_EQ(readFile("t.dbf"), before);
}

TEST_F(CodePageTool, CheckReportsBytesTheCodePageDoesNotDefine) {
  table(0x57, "x\x81y");  // 0x81 is no character of 1252
  Outcome o = dbftool({"check", "t.dbf"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "t.dbf: record 1 field NAME: the byte 0x81 is no text of CP1252 (language driver byte "
            "0x57), the code page the table declares: other programs refuse to read the table over "
            "it\n");
  // The same bytes in a table of a page that defines them are sound.
  table(0x01, "x\x81y");
  Outcome sound = dbftool({"check", "t.dbf"});
  EXPECT_EQ(sound.status, 0) << sound.out;
  // Bytes that are no Shift-JIS text.
  table(0x13, "\x93\x8C\xFF\xFF");
  Outcome sjis = dbftool({"check", "t.dbf"});
  EXPECT_EQ(sjis.status, 1);
  EXPECT_NE(sjis.out.find("is no text of CP932"), std::string::npos) << sjis.out;
}

TEST_F(CodePageTool, SalvageKeepsTheDeclaredCodePage) {
  struct Case {
    unsigned char driver;
    const char *cpg;
    unsigned char newDriver;
    const char *newCpg;
  } cases[] = {
      {0x02, nullptr, 0x02, nullptr},  // a door's CP850
      {0x42, nullptr, 0x42, nullptr},  // a byte that names no code page, kept as it is
      {0x00, "UTF-8", 0x00, "UTF-8"},
      {0x00, "ANSI 1251", 0xC9, nullptr},  // the page's own byte for a .cpg of a page that has one
  };
  for (const Case &c : cases) {
    table(c.driver, "x");
    if (c.cpg != nullptr) text("t.cpg", c.cpg);
    Outcome o = dbftool({"salvage", "t.dbf", "s.dbf"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readFile("s.dbf")[kLangDriver], c.newDriver) << int(c.driver);
    EXPECT_EQ(std::filesystem::exists("s.cpg"), c.newCpg != nullptr);
    if (c.newCpg != nullptr) {
      Bytes cpg = readFile("s.cpg");
      EXPECT_EQ(std::string(cpg.begin(), cpg.end()), c.newCpg);
    }
    for (const char *f : {"s.dbf", "s.cpg", "t.cpg"}) std::filesystem::remove(f);
  }
}

TEST_F(CodePageTool, InfoShowsTwoDigitYearsInTheirCentury) {
  struct Case {
    unsigned char year;
    const char *shown;
  } cases[] = {{27, "2027-03-04"}, {79, "2079-03-04"},  {80, "1980-03-04"},
               {99, "1999-03-04"}, {100, "2000-03-04"}, {127, "2027-03-04"}};
  table(0x01, "x");
  Bytes b = readFile("t.dbf");
  for (const Case &c : cases) {
    b[1] = c.year;
    b[2] = 3;
    b[3] = 4;
    writeFile("t.dbf", b);
    Outcome o = dbftool({"info", "t.dbf"});
    EXPECT_NE(o.out.find(std::string("last update: ") + c.shown + "\n"), std::string::npos)
        << int(c.year) << "\n"
        << o.out;
  }
}

}  // namespace
}  // namespace tool_test
