// commands_test.cpp - what dbftool prints and changes: info, dump (CSV and
// JSON, parsed back), create and import, against golden outputs on the
// small fixtures, and the exit statuses of usage errors.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "filelib/core/codec.h"
#include "tests/support/descriptor.h"
#include "tests/tool/tool_fixture.h"

namespace tool_test {
namespace {

using testing_support::readFile;

// An RFC 4180 reader of the tests' own, independent of the tool's.
std::vector<std::vector<std::string>> parseCsv(const std::string &text) {
  // The last field of the last row is the open one that text is appended to. It starts as one row
  // with one empty field; a comma opens the next field and CRLF the next row.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Inside quotes, commas and line ends are plain text. A doubled quote adds one quote mark and
    // skips its second half. It has to be tested first, or the first of the two would close the
    // quoted part.
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Skips the LF too. A CR or LF on its own is kept as field text, so wrong line ends show up
      // in the comparisons.
      ++i;
      rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  // The CRLF after the last record has opened one more row, which is dropped here; empty text
  // gives no rows. A blank line in the middle stays, as a row with one empty field.
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

class CommandsTest : public ToolTest {};

TEST_F(CommandsTest, InfoOfEachKindOfFile) {
  smallTable();
  bigTable();
  Outcome o = dbftool({"info", "t.dbf", "t.dbt", "big.ndx", "big.ntx"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::string today;
  {
    BytT m, d, y;
    TFGETDATE(&m, &d, &y);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 1900 + y, m, d);
    today = buf;
  }
  EXPECT_EQ(
      o.out,
      "file: t.dbf\nkind: table\nversion: 0x83\nversion name: dBASE III with memo\n"
      "code page: not recorded (read as CP437)\n"
      "code page source: none\nlanguage driver: 0x00\nlast update: " +
          today +
          "\nrecords: 6\ntracked records: 6\nchain head: 5\nheader length: 225\nrecord length: 47\n"
          "file length: 507\nmemo format: dBASE III\nmemo block size: 512\nmemo next free block: "
          "5\n"
          "memo file length: 2560\nmemo length in blocks: 5\nfields: 6\n"
          "field 1: NAME type C width 12 decimals 0 offset 1\n"
          "field 2: QTY type N width 7 decimals 2 offset 13\n"
          "field 3: RATE type F width 8 decimals 3 offset 20\n"
          "field 4: BORN type D width 8 decimals 0 offset 28\n"
          "field 5: OK type L width 1 decimals 0 offset 36\n"
          "field 6: NOTE type M width 10 decimals 0 offset 37\n"
          "\nfile: t.dbt\nkind: memo\nmemo format: dBASE III\nmemo block size: 512\n"
          "memo next free block: 5\nmemo file length: 2560\nmemo length in blocks: 5\n"
          "\nfile: big.ndx\nkind: index\nformat: NDX\nkey length: 40\nkey type: C\nunique: yes\n"
          "expression: UPPER(KEY)\nroot: 45\npages: 46\ndepth: 3\n"
          "\nfile: big.ntx\nkind: index\nformat: NTX, classic arrangement\nkey length: "
          "40\nkey type: C\nunique: no\n"
          "expression: UPPER(KEY)\nroot: 25\npages: 26\ndepth: 3\n");
  // The same facts as JSON, one object a line.
  Outcome j = dbftool({"info", "--json", "t.dbf", "big.ndx"});
  ASSERT_EQ(j.status, 0) << j.err;
  std::istringstream lines(j.out);
  std::string line;
  std::getline(lines, line);
  nlohmann::json table = nlohmann::json::parse(line);
  EXPECT_EQ(table["records"], 6);
  EXPECT_EQ(table["chain_head"], 5);
  EXPECT_EQ(table["fields"][2]["type"], "F");
  EXPECT_EQ(table["fields"][5]["offset"], 37);
  std::getline(lines, line);
  nlohmann::json index = nlohmann::json::parse(line);
  EXPECT_EQ(index["depth"], 3);
  EXPECT_EQ(index["unique"], true);
  EXPECT_FALSE(std::getline(lines, line));
}

TEST_F(CommandsTest, DumpCsvIsRfc4180AndUtf8) {
  smallTable();
  Outcome o = dbftool({"dump", "t.dbf"});
  ASSERT_EQ(o.status, 0) << o.err;
  // Dates as YYYY-MM-DD, a blank logical as nothing, as --json writes them.
  EXPECT_EQ(o.out, "NAME,QTY,RATE,BORN,OK,NOTE\r\n"
                   "Ann,12.50,0.125,1999-01-01,T,first memo\r\n"
                   "\"Bob, Jr.\",-3.00,,,F,\r\n"
                   "Caf\xC3\xA9,0.00,1.500,2000-02-29,,\"a \"\"quoted\"\"\r\nline\"\r\n"
                   "Fay,9999.99,-0.500,9999-12-31,F,last\r\n");
  // The table records no code page: read as CP437, said once.
  EXPECT_EQ(o.err,
            "dbftool: t.dbf: note: the table does not record its code page; its text is taken as "
            "CP437 (name the right one with --encoding, e.g. --encoding CP850)\n");
  auto rows = parseCsv(o.out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2][0], "Bob, Jr.");
  EXPECT_EQ(rows[3][5], "a \"quoted\"\r\nline");
  // Deleted records on request, with the column that tells them apart; the
  // chain record's first bytes are its link, so its name is not text.
  Outcome d = dbftool({"dump", "t.dbf", "--only-deleted", "--fields", "qty,name"});
  ASSERT_EQ(d.status, 0) << d.err;
  auto del = parseCsv(d.out);
  ASSERT_EQ(del.size(), 3u);
  EXPECT_EQ(del[0], (std::vector<std::string>{"_deleted", "QTY", "NAME"}));
  EXPECT_EQ(del[1], (std::vector<std::string>{"*", "7.00", "Dee"}));
  EXPECT_EQ(del[2][1], "8.00");
  // Another code page, named as iconv names it; no note, since the table
  // declares none.
  Outcome l = dbftool({"dump", "t.dbf", "--fields", "NAME", "--encoding", "ISO-8859-1"});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("Caf\xC2\x82\r\n"), std::string::npos) << l.out;
  EXPECT_EQ(l.err, "");
}

// Field bytes as other writers leave them, each one a case of the CSV
// rules: quotes, commas and line breaks (quoted), NULs (blanks), bytes above
// 0x7F (CP437 to UTF-8), blanks around the text.  The output is the one the
// tool has always written for them.
TEST_F(CommandsTest, DumpCsvOfCraftedBytes) {
  TvarT fields[] = {{"TEXT", 'C', 8, 0}, {"N", 'N', 4, 1}, {"D", 'D', 8, 0}, {"L", 'L', 1, 0}};
  char name[] = "crafted.dbf";
  ASSERT_EQ(TFDCREATE(name, 4, fields), 0);
  HdlDbf t = TFDOPEN(name);
  ASSERT_GT(t, 0);
  const std::string images[] = {
      std::string("say \"hi\"") + " 1.5" + "20240229" + "T",
      std::string("a,b,,   ") + "  -2" + "        " + "f",
      std::string("1\r\n2\r3\n ") + "    " + "00000000" + "?",
      std::string("\0x\0\0y\0\0\0", 8) + std::string("\0\0 7", 4) + "19991231" + " ",
      std::string("Caf\x82\xE9\xFF\x80 ") + "   0" + "20000101" + "N",
      std::string("  lead  ") + " .5 " + "20240101" + "y",
      std::string("\"", 1) + std::string(7, ' ') + "    " + "        " + "F",
      std::string(8, ' ') + "    " + "        " + " ",
  };
  for (const std::string &image : images) {
    RNum n = TFDNEWREC(t);
    ASSERT_GT(n, 0);
    ASSERT_EQ(TFDBLANK(t), 0);
    ASSERT_EQ(image.size() + 1, static_cast<std::size_t>(TfFile[t].reclen));
    std::memcpy(TfFile[t].recbuf + 1, image.data(), image.size());
    ASSERT_EQ(TFDWRITE(t, n, nullptr), 0);
  }
  ASSERT_EQ(TFDCLOSE(t), 0);
  Outcome o = dbftool({"dump", "crafted.dbf", "--csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "TEXT,N,D,L\r\n"
                   "\"say \"\"hi\"\"\",1.5,2024-02-29,T\r\n"
                   "\"a,b,,\",-2,,F\r\n"
                   "\"1\r\n"
                   "2\r3\n\",,,\r\n"
                   " x  y,7,1999-12-31,\r\n"
                   "Caf\xC3\xA9\xCE\x98\xC2\xA0\xC3\x87,0,2000-01-01,F\r\n"
                   "  lead,.5,2024-01-01,T\r\n"
                   "\"\"\"\",,,F\r\n"
                   ",,,\r\n");
}

// Every length of a wide text field, padded with blanks or NULs, with a
// byte that makes the field quoted or converted at every position: each
// line as the CSV rules make it.
TEST_F(CommandsTest, DumpCsvOfEveryLengthAndPosition) {
  constexpr std::size_t kWidth = 20;
  TvarT fields[] = {{"TEXT", 'C', kWidth, 0}, {"D", 'D', 8, 0}};
  char name[] = "positions.dbf";
  ASSERT_EQ(TFDCREATE(name, 2, fields), 0);
  HdlDbf t = TFDOPEN(name);
  ASSERT_GT(t, 0);
  std::string expected = "TEXT,D\r\n";
  for (std::size_t length = 1; length <= kWidth; ++length)
    for (std::size_t at = 0; at <= length; ++at)
      for (char special : {',', '"', '\r', '\n', '\xE9', '\0'}) {
        if (at == length && special != '\0') continue;  // the plain text, once
        std::string text(length, 'a');
        if (at < length) text[at] = special;
        if (special == '\0' && at == length - 1) text[at] = 'z';  // keeps the length
        char pad = (length + at) % 2 ? ' ' : '\0';
        std::string image = text + std::string(kWidth - length, pad) + "20240131";
        RNum n = TFDNEWREC(t);
        ASSERT_GT(n, 0);
        ASSERT_EQ(TFDBLANK(t), 0);
        std::memcpy(TfFile[t].recbuf + 1, image.data(), image.size());
        ASSERT_EQ(TFDWRITE(t, n, nullptr), 0);
        std::string shown;
        for (char c : text)
          shown += c == '\xE9' ? "\xC3\xA9"
                   : c == '\0' ? " "
                   : c == '"'  ? "\"\""
                               : std::string(1, c);
        if (text.find_first_of(",\"\r\n") != std::string::npos) shown = '"' + shown + '"';
        expected += shown + ",2024-01-31\r\n";
      }
  ASSERT_EQ(TFDCLOSE(t), 0);
  Outcome o = dbftool({"dump", "positions.dbf", "--csv", "--encoding", "CP1252"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, expected);
}

TEST_F(CommandsTest, DumpJsonTypesEachValue) {
  smallTable();
  Outcome o = dbftool({"dump", "t.dbf", "--json", "--deleted"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream lines(o.out);
  std::vector<nlohmann::json> rows;
  // Parsing line by line also proves that the line end inside record 3's memo is escaped, since a
  // raw one would split the object.
  for (std::string line; std::getline(lines, line);) rows.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(rows.size(), 6u);
  // The whole object is compared, so an extra or missing member fails; the order of members does
  // not matter.
  EXPECT_EQ(rows[0], nlohmann::json::parse(
                         R"({"_record":1,"_deleted":false,"NAME":"Ann","QTY":12.5,)"
                         R"("RATE":0.125,"BORN":"1999-01-01","OK":true,"NOTE":"first memo"})"));
  EXPECT_EQ(rows[1]["RATE"], nullptr);
  EXPECT_EQ(rows[1]["BORN"], nullptr);
  EXPECT_EQ(rows[2]["NAME"], "Caf\xC3\xA9");
  EXPECT_EQ(rows[2]["OK"], nullptr);
  EXPECT_EQ(rows[2]["NOTE"], "a \"quoted\"\r\nline");
  EXPECT_EQ(rows[3]["_deleted"], true);
  EXPECT_EQ(rows[5]["QTY"], 9999.99);
}

// info names the version and an autoincrement field's next value and step,
// as appends left them.
TEST_F(CommandsTest, InfoOfAnAutoincrementTable) {
  Outcome c = dbftool(
      {"create", "ai.dbf", "--version", "vfp", "--field", "ID,I,4,autoinc", "--field", "NAME,C,5"});
  ASSERT_EQ(c.status, 0) << c.err;
  testing_support::writeFile("ai.csv", Bytes{'N', 'A', 'M', 'E', '\n', 'a', '\n', 'b', '\n'});
  Outcome m = dbftool({"import", "ai.dbf", "ai.csv"});
  ASSERT_EQ(m.status, 0) << m.err;
  Outcome i = dbftool({"info", "ai.dbf"});
  ASSERT_EQ(i.status, 0) << i.err;
  for (const char *line :
       {"version name: Visual FoxPro with autoincrement\n",
        "field 1: ID type I width 4 decimals 0 offset 1 flags binary autoincrement next value 3 "
        "step 1\n"})
    EXPECT_NE(i.out.find(line), std::string::npos) << line << i.out;
}

// A Visual FoxPro table, laid out here byte by byte: a date and time in
// ISO 8601, a binary memo in base64 (CSV and JSON alike), a text memo; info
// names the version, the memo format and its block size; without the memo
// file, dump --no-memo shows the memo fields empty with a note, and plain
// dump says how to get there.
TEST_F(CommandsTest, DumpOfAVisualFoxProTable) {
  const auto descriptor = testing_support::flaggedDescriptor;
  Bytes t(32, 0);
  t[0] = 0x30;
  t[28] = 0x02;  // with a memo file
  const Bytes fields[] = {descriptor("AT", 'T', 8, 0), descriptor("PIC", 'G', 4, 0x04),
                          descriptor("NOTES", 'M', 4, 0)};
  const std::size_t hdrlen = 32 + 3 * 32 + 1 + 263, reclen = 1 + 8 + 4 + 4;
  tf::putLE32(t.data() + 4, 1);
  tf::putLE16(t.data() + 8, static_cast<std::uint16_t>(hdrlen));
  tf::putLE16(t.data() + 10, static_cast<std::uint16_t>(reclen));
  for (const Bytes &f : fields) t.insert(t.end(), f.begin(), f.end());
  t.push_back(0x0D);
  t.resize(hdrlen, 0);
  Bytes rec(reclen, 0);
  rec[0] = ' ';
  tf::putLE32(rec.data() + 1, 2458909);  // 2020-02-29
  tf::putLE32(rec.data() + 5, 3723004);  // 01:02:03.004
  tf::putLE32(rec.data() + 9, 8);
  tf::putLE32(rec.data() + 13, 9);
  t.insert(t.end(), rec.begin(), rec.end());
  t.push_back(0x1A);
  testing_support::writeFile("v.dbf", t);
  Bytes fpt(10 * 64, 0);
  fpt[3] = 10;  // next free block, big-endian
  fpt[7] = 64;  // block size
  const unsigned char pic[] = {0, 0, 0, 2, 0, 0, 0, 3, 0x00, 0x1A, 0xFF};
  const unsigned char note[] = {0, 0, 0, 1, 0, 0, 0, 2, 'h', 'i'};
  std::memcpy(fpt.data() + 8 * 64, pic, sizeof pic);
  std::memcpy(fpt.data() + 9 * 64, note, sizeof note);
  testing_support::writeFile("v.fpt", fpt);

  Outcome j = dbftool({"dump", "v.dbf", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(nlohmann::json::parse(j.out),
            nlohmann::json::parse(
                R"({"_record":1,"AT":"2020-02-29T01:02:03.004","PIC":"ABr/","NOTES":"hi"})"));
  Outcome c = dbftool({"dump", "v.dbf"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "AT,PIC,NOTES\r\n2020-02-29T01:02:03.004,ABr/,hi\r\n");
  Outcome i = dbftool({"info", "v.dbf"});
  ASSERT_EQ(i.status, 0) << i.err;
  for (const char *line :
       {"version name: Visual FoxPro\n", "memo format: FoxPro\n", "memo block size: 64\n",
        "field 2: PIC type G width 4 decimals 0 offset "
        "9 flags binary\n"})
    EXPECT_NE(i.out.find(line), std::string::npos) << line << i.out;

  std::filesystem::remove("v.fpt");
  Outcome missing = dbftool({"dump", "v.dbf"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("--no-memo"), std::string::npos) << missing.err;
  Outcome n = dbftool({"dump", "v.dbf", "--no-memo", "--json"});
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(nlohmann::json::parse(n.out),
            nlohmann::json::parse(R"({"_record":1,"AT":"2020-02-29T01:02:03.004","PIC":"",)"
                                  R"("NOTES":""})"));
  EXPECT_NE(n.err.find("read without its memo file (--no-memo)"), std::string::npos) << n.err;
}

// Field names are text in the table's code page, as its values are: info
// and dump give them as UTF-8, whatever bytes they hold.
TEST_F(CommandsTest, FieldNamesBeyondAsciiAreDecodedThroughTheCodePage) {
  struct Case {
    LngT codepage;       // recorded at creation, 0 none (read as CP437)
    const char *dumpAs;  // --encoding of the dump
    const char *name;    // stored bytes
    const char *text;    // as info and dump give it
  } cases[] = {
      {0, "CP437", "CAF\x82", "CAF\xC3\xA9"},
      {1252, "CP1252", "CAF\x82", "CAF\xE2\x80\x9A"},
      {1252, "CP1252", "CAF\x81", "CAF\\x81"},  // a byte 1252 does not define
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove("n.dbf");
    TvarT fields[] = {{"", 'C', 4, 0}, {"ID", 'N', 3, 0}};
    std::strcpy(fields[0].fnam, c.name);
    TfCodePage = c.codepage;
    ASSERT_EQ(TFDCREATE(const_cast<StrP>("n.dbf"), 2, fields), 0) << TfErr;
    TfCodePage = 0;
    HdlDbf h = TFDOPEN(const_cast<StrP>("n.dbf"));
    ASSERT_GT(h, 0);
    ASSERT_GT(TFDNEWREC(h), 0);
    ASSERT_EQ(TFDPUTFLD(h, c.name, "ab"), 0);
    ASSERT_EQ(TFDWRITE(h, 1, nullptr), 0);
    ASSERT_EQ(TFDCLOSE(h), 0);

    Outcome i = dbftool({"info", "--json", "n.dbf"});
    ASSERT_EQ(i.status, 0) << i.err;
    nlohmann::json info = nlohmann::json::parse(i.out.substr(0, i.out.find('\n')));
    EXPECT_EQ(info["fields"][0]["name"], c.text);
    Outcome d = dbftool({"dump", "--json", "n.dbf", "--encoding", c.dumpAs});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(nlohmann::json::parse(d.out)[c.text], "ab");
  }
}

TEST_F(CommandsTest, DumpInIndexOrderFromAKey) {
  bigTable();
  // The index is on UPPER(KEY): --from takes the key as typed, any case.
  for (const char *ix : {"big.ndx", "big.ntx"})
    for (const char *from : {"KEY0059", "key0059", "Key0059"}) {
      Outcome o = dbftool({"dump", "big.dbf", "--index", ix, "--fields", "KEY", "--from", from});
      ASSERT_EQ(o.status, 0) << ix << o.err;
      auto rows = parseCsv(o.out);
      ASSERT_EQ(rows.size(), 1u + 400 - 197)
          << ix;  // keys 591, 594, ... 1197 are not before "KEY0059"
      EXPECT_EQ(rows[1][0], "key00591");
      EXPECT_EQ(rows.back()[0], "key01197");
      for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_LT(rows[i - 1][0], rows[i][0]);
    }
}

TEST_F(CommandsTest, CreateMakesTheSchemaAndNeverOverwrites) {
  Outcome o = dbftool({"create", "new.dbf", "--field", "name,C,20", "--field", "amount,N,9,2",
                       "--field", "day,D", "--field", "text,M"});
  ASSERT_EQ(o.status, 0) << o.err;
  Outcome i = dbftool({"info", "new.dbf"});
  // AMOUNT starts at 1 + 20 = 21, behind the delete flag and the first field. Names given in lower
  // case are stored in upper case.
  EXPECT_NE(i.out.find("field 2: AMOUNT type N width 9 decimals 2 offset 21\n"), std::string::npos)
      << i.out;
  EXPECT_NE(i.out.find("version: 0x83\n"), std::string::npos);
  EXPECT_FALSE(readFile("new.dbt").empty());
  Bytes before = readFile("new.dbf");
  // The other spelling must find the existing file even where the file system tells case apart.
  // Status 1 is a refusal to do the work, as against 2 for a wrong command line.
  Outcome again = dbftool({"create", "NEW.DBF", "--field", "x,C,1"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(readFile("new.dbf"), before);
}

// create --version makes each family's table with its types and flags,
// refuses the types a family lacks, and notes the numbers wider than the
// family's original program allowed.
TEST_F(CommandsTest, CreateInEachVersion) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *says;  // in stderr; "" for none
    unsigned char version;
    const char *memo;
  } cases[] = {
      {{"--version", "db4", "--field", "a,C,3", "--field", "t,M"}, 0, "", 0x8B, "x.dbt"},
      {{"--version", "fp", "--field", "a,C,3", "--field", "g,G"}, 0, "", 0xF5, "x.fpt"},
      {{"--version", "fp", "--field", "a,C,3"}, 0, "", 0x03, nullptr},
      {{"--version", "vfp", "--field", "id,I,autoinc", "--field", "n,N,5,2,null", "--field",
        "v,V,10", "--field", "t,T", "--field", "m,M,binary"},
       0,
       "",
       0x32,
       "x.fpt"},
      {{"--version", "vfp", "--field", "id,I,4,autoinc"}, 0, "", 0x31, nullptr},
      {{"--version", "db3", "--field", "n,N,24,15"}, 0, "wider than the 19 digits", 0x03, nullptr},
      {{"--version", "vfp", "--field", "n,N,20,18"}, 0, "", 0x30, nullptr},
      {{"--version", "db3", "--field", "i,I"},
       2,
       "the type is one letter of C N F D L M",
       0,
       nullptr},
      {{"--version", "fp", "--field", "t,T"}, 2, "C N F D L M G P in a fp table", 0, nullptr},
      {{"--version", "db4", "--field", "a,C,3,null"},
       2,
       "only vfp tables have field flags",
       0,
       nullptr},
      {{"--version", "vfp", "--field", "a,C,3,autoinc"}, 2, "autoinc: I", 0, nullptr},
      {{"--version", "vfp", "--field", "a,C,3,loud"}, 2, "no width, decimals or flag", 0, nullptr},
      {{"--version", "vfp", "--field", "a,M,10"}, 2, "a M field is 4 wide", 0, nullptr},
      {{"--version", "dbase", "--field", "a,C,3"}, 2, "one of db3, db4, fp, vfp", 0, nullptr},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"create", "x.dbf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    Outcome o = dbftool(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (*c.says != '\0') {
      EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
    if (c.status == 0) {
      Bytes b = readFile("x.dbf");
      ASSERT_FALSE(b.empty());
      EXPECT_EQ(b[0], c.version);
      EXPECT_EQ(dbftool({"check", "x.dbf"}).status, 0);
      if (c.memo != nullptr) {
        EXPECT_EQ(readFile(c.memo).size(), 512u);
      }
    }
    for (const char *f : {"x.dbf", "x.dbt", "x.fpt", "x.cpg"}) std::remove(f);
  }
}

// A memo file whose table is away for a moment keeps its texts: create
// refuses it under any case.
TEST_F(CommandsTest, CreateNeverEmptiesAnExistingMemoFile) {
  for (const char *memo : {"new.dbt", "NEW.DBT"}) {
    SCOPED_TRACE(memo);
    testing_support::writeFile(memo, Bytes{'t', 'e', 'x', 't'});
    Outcome o = dbftool({"create", "new.dbf", "--field", "text,M"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("memo file"), std::string::npos) << o.err;
    EXPECT_EQ(readFile(memo), (Bytes{'t', 'e', 'x', 't'}));
    EXPECT_EQ(testing_support::namesHere(), std::set<std::string>{memo});
    std::remove(memo);
  }
}

// No table is built here, so status 2 has to come from the command line alone.
TEST_F(CommandsTest, UsageErrorsExitWithTwo) {
  // In the case of width 5 with 4 decimals, the decimals and the point use up the field and leave
  // no column for a digit before the point.
  struct Case {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{}, "A subcommand is required"},
      {{"frobnicate"}, "A subcommand is required"},
      {{"dump"}, "TABLE is required"},
      {{"dump", "t.dbf", "--csv", "--json"}, "excludes"},
      {{"create", "x.dbf", "--field", "name,Q,3"}, "the type is one letter"},
      {{"create", "x.dbf", "--field", "name,N,5,4"}, "room for the digits"},
      {{"create", "x.txt", "--field", "a,C,1"}, "must end in .dbf"},
      {{"dump", "t.dbf", "--from", "x"}, "--index"},
      {{"reindex", "x.ndx", "t.dbf", "--keylen", "0"}, "keylen"},
  };
  for (const Case &c : cases) {
    Outcome o = dbftool(c.args);
    EXPECT_EQ(o.status, 2) << c.says << "\n" << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
  Outcome help = dbftool({"check", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status 0 clean, 1 damage"), std::string::npos) << help.out;
}

TEST_F(CommandsTest, CsvDumpImportsBackAsTheSameRecords) {
  smallTable();
  Outcome dump = dbftool({"dump", "t.dbf"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  {
    // The stream closes at the end of the block, so the bytes are in the file before the tool
    // reads it.
    std::ofstream out("t.csv", std::ios::binary);
    out << dump.out;
  }
  // The fields must match smallTable's in width and decimals, or the texts compared at the end
  // would differ.
  ASSERT_EQ(
      dbftool({"create", "copy.dbf", "--field", "NAME,C,12", "--field", "QTY,N,7,2", "--field",
               "RATE,F,8,3", "--field", "BORN,D", "--field", "OK,L", "--field", "NOTE,M"})
          .status,
      0);
  Outcome im = dbftool({"import", "copy.dbf", "t.csv"});
  ASSERT_EQ(im.status, 0) << im.err;
  std::vector<std::string> live;
  // The dump has no deleted records, so the copy is compared with the four live ones.
  for (const std::string &r : records("t.dbf"))
    if (r[0] == ' ') live.push_back(r);
  EXPECT_EQ(records("copy.dbf"), live);
}

TEST_F(CommandsTest, ImportRefusesABadRowBeforeWritingAnything) {
  smallTable();
  struct Case {
    const char *csv;
    const char *says;
  } cases[] = {
      {"NAME,QTY\r\nok,1\r\nbad,1x\r\n",
       "line 3: field QTY, value \"1x\": field put: not a decimal number"},
      {"name\r\nfine\r\n\"0123456789abc\"\r\n",
       "line 3: field name, value \"0123456789abc\": field put: the text is longer"},
      {"NAME\r\nok\r\n\xE2\x82\xAC\r\n",
       "line 3: field NAME, value \"\\xE2\\x82\\xAC\": U+20AC \"\xE2\x82\xAC\" is no character of "
       "CP437, the table's code page; nothing was imported"},
      {"NAME,BORN\r\n\"two\r\nlines\",20230230\r\n", "line 2: field BORN, value \"20230230\""},
      {"NAME,NOPE\r\nx,y\r\n", "line 1: column NOPE names no field"},
      {"NAME,name\r\nx,y\r\n", "line 1: the field name is named twice"},
      {"NAME,QTY\r\nx\r\n", "line 2: 1 values, the header line names 2 fields"},
      {"NAME\r\n\"open\r\n", "line 2: a quoted field is never closed"},
  };
  Bytes table = readFile("t.dbf"), memo = readFile("t.dbt");
  for (const Case &c : cases) {
    {
      std::ofstream out("in.csv", std::ios::binary | std::ios::trunc);
      out << c.csv;
    }
    Outcome o = dbftool({"import", "t.dbf", "in.csv"});
    EXPECT_EQ(o.status, 1) << c.csv;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(readFile("t.dbf"), table) << c.csv;
    EXPECT_EQ(readFile("t.dbt"), memo) << c.csv;
  }
}

TEST_F(CommandsTest, ImportKeepsIndexesInStep) {
  bigTable();
  {
    std::ofstream out("more.csv", std::ios::binary);
    // The columns are named in another order and case than in the table and must still find their
    // fields.
    out << "n,key\r\n1,Zed\r\n2,abc\r\n";
  }
  Outcome o =
      dbftool({"import", "big.dbf", "more.csv", "--index", "big.ndx", "--index", "big.ntx"});
  ASSERT_EQ(o.status, 0) << o.err;
  Outcome c = dbftool({"check", "big.dbf", "big.ndx", "big.ntx", "--table", "big.dbf"});
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  // As ABC, KEY and ZED, abc sorts before the old keys and Zed after them. By raw bytes Zed would
  // come first.
  Outcome d = dbftool({"dump", "big.dbf", "--index", "big.ndx", "--fields", "key"});
  EXPECT_NE(d.out.find("key01197\r\nZed\r\n"), std::string::npos);
  // A key the unique index holds already stops the import before it writes.
  Bytes before = readFile("big.dbf");
  {
    std::ofstream out("dup.csv", std::ios::binary);
    // KEY00003 differs from the stored key00003 in case and collides through UPPER(KEY). The good
    // row before it must not reach the table either.
    out << "key\r\nnew one\r\nKEY00003\r\n";
  }
  Outcome dup = dbftool({"import", "big.dbf", "dup.csv", "--index", "big.ndx"});
  EXPECT_EQ(dup.status, 1);
  EXPECT_NE(dup.err.find("line 3: its key is in the unique index big.ndx already"),
            std::string::npos)
      << dup.err;
  EXPECT_EQ(readFile("big.dbf"), before);
}

}  // namespace
}  // namespace tool_test
