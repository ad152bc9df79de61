// text_test.cpp - text as UTF-8: the code-page names, Table::codepage(),
// FieldRef::text() and set_text() for tables of each code page (stored bytes
// checked against the page's own), and the refusals with their codes.
#include <filesystem>
#include <fstream>

#include "tests/cpp/cpp_fixture.h"

namespace cpp_test {
namespace {

using filelib::CodePage;
using filelib::Record;
using filelib::Table;

class TextTest : public CppTest {
 protected:
  void TearDown() override {
    TfCodePage = 0;
    CppTest::TearDown();
  }
  // A table of one C and one M field recorded in code page `cp`.
  static Table create(int cp, const char *name = "t.dbf") {
    TfCodePage = cp;
    Table t = Table::create(name, {{"NAME", 'C', 20}, {"NOTES", 'M', 10}});
    TfCodePage = 0;
    return t;
  }
};

TEST_F(TextTest, CodePageNames) {
  struct Case {
    const char *name;
    int number;
  } cases[] = {
      {"CP1252", 1252},
      {"1252", 1252},
      {"windows-1251", 1251},
      {"ANSI 1250", 1250},
      {"IBM850", 850},
      {"OEM 866", 866},
      {"cp437", 437},
      {"UTF-8", 65001},
      {"utf8", 65001},
      {"ISO-8859-1", 28591},
      {"iso8859_15", 28605},
      {"88592", 28592},
      {"LATIN1", 28591},
      {"Shift_JIS", 932},
      {"", 0},
      {"KLINGON", 0},
      {"CP", 0},
      {"ISO-8859-99", 0},
      {"1252x", 0},
      {"123456", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(CodePage::number_of(c.name), c.number) << c.name;
  EXPECT_EQ(CodePage::name_of(1252), "CP1252");
  EXPECT_EQ(CodePage::name_of(65001), "UTF-8");
  EXPECT_EQ(CodePage::name_of(28605), "ISO-8859-15");
  EXPECT_EQ(CodePage::name_of(0), "");
}

TEST_F(TextTest, TextRoundTripsInEachCodePageAsThePageStoresIt) {
  struct Case {
    int cp;
    const char *utf8;
    const char *stored;  // the page's bytes for the same text
  } cases[] = {
      {437, "Zürich", "Z\x81rich"},
      {850, "Øre", "\x9Dre"},
      {852, "Łódź",
       "\x9D\xA2"
       "d\xAB"},
      {866, "Москва", "\x8C\xAE\xE1\xAA\xA2\xA0"},
      {1250, "Łódź",
       "\xA3\xF3"
       "d\x9F"},
      {1251, "Москва", "\xCC\xEE\xF1\xEA\xE2\xE0"},
      {1252, "Café", "Caf\xE9"},
      {1253, "Αθήνα", "\xC1\xE8\xDE\xED\xE1"},
      {857, "İstanbul", "\x98stanbul"},
      {932, "東京", "\x93\x8C\x8B\x9E"},
      {65001, "Zürich 東京", "Zürich 東京"},
  };
  for (const Case &c : cases) {
    {
      Table t = create(c.cp);
      EXPECT_EQ(t.codepage(), c.cp);
      Record r = t.blank();
      r["NAME"].set_text(c.utf8);
      r["NOTES"].set_text(c.utf8);
      EXPECT_EQ(r["NAME"].as<std::string>(), c.stored) << c.cp;
      t.append(r);
    }
    Table t = Table::open("t.dbf");
    Record r = t.read(1);
    EXPECT_EQ(r["NAME"].as<std::string>(), c.stored) << c.cp;
    EXPECT_EQ(r["NAME"].text(), c.utf8) << c.cp;
    EXPECT_EQ(r["NOTES"].text(), c.utf8) << c.cp;
    t.close();
    for (const char *f : {"t.dbf", "t.dbt", "t.cpg"}) std::filesystem::remove(f);
  }
}

TEST_F(TextTest, ACharacterThePageCannotHoldLeavesTheRecordUnchanged) {
  Table t = create(1252);
  Record r = t.blank();
  r["NAME"] = "before";
  std::string image(r.image());
  for (const char *bad : {"Жук",
                          "a\xFF"
                          "b",
                          "\xC3"})  // not in 1252; not UTF-8
    expectCode(TFE_CPP_CHARACTER, [&] { r["NAME"].set_text(bad); });
  EXPECT_EQ(r.image(), image);
  // A character the page's conversion maps one way only is no character of
  // it: CP932 stores U+00A3 as the bytes of U+FFE1.
  Table sjis = create(932, "j.dbf");
  Record j = sjis.blank();
  expectCode(TFE_CPP_CHARACTER, [&] { j["NAME"].set_text("5 \xC2\xA3"); });
  j["NAME"].set_text("5 \xEF\xBF\xA1");
  EXPECT_EQ(j["NAME"].text(), "5 \xEF\xBF\xA1");
  sjis.close();
  // A text the page holds but the field does not: the field's own check.
  expectCode(TFE_DPUTFLD_LONG, [&] { r["NAME"].set_text("ééééééééééééééééééééé"); });
  EXPECT_EQ(r.image(), image);
}

TEST_F(TextTest, BytesThePageDoesNotDefineAreRefusedNotGuessed) {
  Table t = create(1252);
  Record r = t.blank();
  r["NAME"] = "x\x81y";  // stored as given; 0x81 is no character of 1252
  EXPECT_EQ(r["NAME"].as<std::string>(), "x\x81y");
  expectCode(TFE_CPP_UNDEFINED, [&] { (void)r["NAME"].text(); });
}

TEST_F(TextTest, ATableThatRecordsNoCodePageReadsAsCp437) {
  Table t = create(0);
  EXPECT_EQ(t.codepage(), 0);
  Record r = t.blank();
  r["NAME"] = "Z\x81rich \xE1";
  EXPECT_EQ(r["NAME"].text(), "Zürich ß");
  r["NAME"].set_text("Größe");
  EXPECT_EQ(r["NAME"].as<std::string>(), "Gr\x94\xE1"
                                         "e");
}

TEST_F(TextTest, ACpgFileNamingNoKnownPageIsAnError) {
  create(0).close();
  std::ofstream("t.cpg") << "KLINGON";
  Table t = Table::open("t.dbf");
  expectCode(TFE_DCODEPAGE_CPG, [&] { (void)t.codepage(); });
  Record r = t.blank();
  expectCode(TFE_DCODEPAGE_CPG, [&] { (void)r["NAME"].text(); });
  std::ofstream("t.cpg") << "10006";  // a page the C library does not convert
  Table u = Table::open("t.dbf");
  EXPECT_EQ(u.codepage(), 10006);
  expectCode(TFE_CPP_CODEPAGE, [&] { (void)u.blank()["NAME"].text(); });
  expectCode(TFE_CPP_CODEPAGE, [&] { CodePage p(10006); });
}

}  // namespace
}  // namespace cpp_test
