// repair_test.cpp - the commands that write: reindex (from the header, and
// from the command line for a header that is gone), pack with the rebuild
// of its indexes, and salvage of damaged tables, which never writes to the
// damaged file and says what it left out.
#include <cstring>

#include <cerrno>
#include <filesystem>
#include "filelib/core/codec.h"
#include "tests/tool/tool_fixture.h"

namespace tool_test {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

class RepairTest : public ToolTest {};

TEST_F(RepairTest, ReindexMendsADamagedIndex) {
  bigTable();
  const Bytes good = readFile("big.ndx");
  Bytes b = good;
  // Page 45 is the root that info reports. A 4-byte count and 8 bytes of page and record number
  // come before the first key, and + 3 is its fourth character. The digit after KEY becomes 9,
  // while the table's keys all have 0 there.
  b[45 * 512 + 4 + 8 + 3] = '9';  // a separator of the root
  writeFile("big.ndx", b);
  // Proves that the damage is seen, so that the clean check after the rebuild means something.
  ASSERT_EQ(dbftool({"check", "big.ndx", "--table", "big.dbf"}).status, 1);
  Outcome o = dbftool({"reindex", "big.ndx", "big.dbf"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "big.ndx: rebuilt from big.dbf\n");
  EXPECT_EQ(o.err, "");  // no progress line in a pipe
  Outcome c = dbftool({"check", "big.ndx", "--table", "big.dbf"});
  EXPECT_EQ(c.status, 0) << c.out;
  // The rebuild works from the same records and settings as bigTable did and must give the same
  // bytes.
  EXPECT_EQ(readFile("big.ndx"), good);
}

TEST_F(RepairTest, ReindexFromTheCommandLineWhenTheHeaderIsGone) {
  bigTable();
  Bytes b = readFile("big.ntx");
  std::memset(b.data(), 0xFF, 64);
  writeFile("big.ntx", b);
  Outcome refused = dbftool({"reindex", "big.ntx", "big.dbf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("give what it should say with --format, --keylen"), std::string::npos)
      << refused.err;
  // An expression alone is too little to stand in for the header. That is a usage error, status 2,
  // while giving no options at all ends with status 1 as above.
  EXPECT_EQ(dbftool({"reindex", "big.ntx", "big.dbf", "--expr", "UPPER(KEY)"}).status, 2);
  // These values repeat what bigTable used for big.ntx, so the check against the table can pass.
  Outcome o = dbftool(
      {"reindex", "big.ntx", "big.dbf", "--keylen", "40", "--no-unique", "--expr", "UPPER(KEY)"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(dbftool({"check", "big.ntx", "--table", "big.dbf"}).status, 0);
  // A missing index is made the same way, in the format of --format.
  Outcome made = dbftool({"reindex", "other.ndx", "big.dbf", "--format", "ndx", "--type", "N",
                          "--unique", "--expr", "N"});
  ASSERT_EQ(made.status, 0) << made.err;
  Outcome info = dbftool({"info", "other.ndx"});
  EXPECT_NE(info.out.find("key type: N\n"), std::string::npos) << info.out;
  EXPECT_EQ(dbftool({"check", "other.ndx", "--table", "big.dbf"}).status, 0);
}

// An NTX rebuild keeps the arrangement the old file has unless
// --arrangement chooses; either way the file reads the same entries and
// checks clean.  NDX has one arrangement.
TEST_F(RepairTest, ReindexKeepsOrChoosesTheNtxArrangement) {
  bigTable();
  const std::string entries = dbftool({"dump", "big.dbf", "--index", "big.ntx"}).out;
  const struct {
    std::vector<std::string> extra;
    const char *is;
  } steps[] = {
      {{}, "NTX, classic arrangement"},
      {{"--arrangement", "own"}, "NTX, this library's arrangement"},
      {{}, "NTX, this library's arrangement"},
      {{"--arrangement", "classic"}, "NTX, classic arrangement"},
      {{"--keylen", "40", "--no-unique", "--expr", "UPPER(KEY)", "--arrangement", "own"},
       "NTX, this library's arrangement"},
  };
  for (const auto &step : steps) {
    std::vector<std::string> args{"reindex", "big.ntx", "big.dbf"};
    args.insert(args.end(), step.extra.begin(), step.extra.end());
    Outcome o = dbftool(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, std::string("big.ntx: rebuilt from big.dbf (") + step.is + ")\n");
    EXPECT_NE(dbftool({"info", "big.ntx"}).out.find(std::string("format: ") + step.is + "\n"),
              std::string::npos);
    EXPECT_EQ(dbftool({"check", "big.ntx", "--table", "big.dbf"}).status, 0);
    EXPECT_EQ(dbftool({"dump", "big.dbf", "--index", "big.ntx"}).out, entries);
  }
  EXPECT_EQ(dbftool({"reindex", "big.ndx", "big.dbf", "--arrangement", "own"}).status, 2);
}

// An index that is there but cannot be opened: the message gives the
// system's reason, not the advice to give the header by hand.
TEST_F(RepairTest, ReindexSaysWhyTheOldIndexCannotBeOpened) {
  bigTable();
  std::filesystem::create_directory("dir.ndx");
  Outcome o = dbftool({"reindex", "dir.ndx", "big.dbf"});
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find(std::strerror(EISDIR)), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("--format"), std::string::npos) << o.err;
  Outcome missing = dbftool({"reindex", "none.ndx", "big.dbf"});
  EXPECT_NE(missing.err.find("--format"), std::string::npos) << missing.err;
}

TEST_F(RepairTest, ReindexOfAUniqueIndexOverEqualKeysNamesThemAndChangesNothing) {
  bigTable();
  toolSettings();
  char name[] = "big.dbf";
  HdlDbf t = TFDOPEN(name);
  ASSERT_GT(t, 0);
  // Copies the key of record 3 into record 8 with no index open, so the table holds an equal pair
  // that big.ndx knows nothing of until the rebuild.
  ASSERT_EQ(TFDREAD(t, 3, nullptr), 0);
  char key[64];
  ASSERT_GT(TFDGETFLD(t, "KEY", key, sizeof key), 0);
  ASSERT_EQ(TFDREAD(t, 8, nullptr), 0);
  ASSERT_EQ(TFDPUTFLD(t, "KEY", key), 0);
  ASSERT_EQ(TFDWRITE(t, 8, nullptr), 0);
  ASSERT_EQ(TFDCLOSE(t), 0);
  const Bytes before = readFile("big.ndx");
  Outcome o = dbftool({"reindex", "big.ndx", "big.dbf"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("records 3 and 8 of big.dbf have the same key"), std::string::npos) << o.err;
  EXPECT_EQ(readFile("big.ndx"), before);
}

TEST_F(RepairTest, PackRemovesDeletedRecordsAndRebuildsItsIndexes) {
  bigTable();
  toolSettings();
  char name[] = "big.dbf";
  HdlDbf t = TFDOPEN(name);
  ASSERT_GT(t, 0);
  for (RNum n : {2, 50, 51, 400}) ASSERT_EQ(TFDDELETE(t, n), 0);
  ASSERT_EQ(TFDRELEASE(t, 7), 0);
  ASSERT_EQ(TFDCLOSE(t), 0);
  std::vector<std::string> live;
  for (const std::string &r : records("big.dbf"))
    if (r[0] == ' ') live.push_back(r);
  Outcome o = dbftool({"pack", "big.dbf", "big.ndx", "big.ntx"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "big.dbf: 395 records kept, 5 deleted records removed\n");
  EXPECT_EQ(records("big.dbf"), live);
  Outcome c = dbftool({"check", "big.dbf", "big.ndx", "big.ntx", "--table", "big.dbf"});
  EXPECT_EQ(c.status, 0) << c.out;
  // One more deleted record: the count and its noun agree.
  t = TFDOPEN(name);
  ASSERT_GT(t, 0);
  ASSERT_EQ(TFDDELETE(t, 1), 0);
  ASSERT_EQ(TFDCLOSE(t), 0);
  o = dbftool({"pack", "big.dbf", "big.ndx", "big.ntx"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "big.dbf: 394 records kept, 1 deleted record removed\n");
  // An index whose expression does not fit the table stops the pack first.
  const Bytes table = readFile("big.dbf");
  ASSERT_EQ(
      dbftool({"reindex", "odd.ndx", "big.dbf", "--keylen", "10", "--unique", "--expr", "KEY"})
          .status,
      0);
  Bytes odd = readFile("odd.ndx");
  std::memcpy(odd.data() + 24, "NOPE\0", 5);
  writeFile("odd.ndx", odd);
  Outcome refused = dbftool({"pack", "big.dbf", "odd.ndx"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cannot be evaluated for big.dbf"), std::string::npos) << refused.err;
  EXPECT_EQ(readFile("big.dbf"), table);
}

// A table whose file is longer or shorter than its header says is refused
// by every command that writes or builds on its records, before anything
// changes, with the way on: pack would drop the uncounted records, import
// overwrite them or write past the end, reindex name records that are not
// there.
TEST_F(RepairTest, WritersRefuseATableWhoseLengthDisagreesWithItsHeader) {
  const std::size_t hdr = 32 + 2 * 32 + 1, rec = 1 + 40 + 6;
  struct Damage {
    const char *what;
    LngT counted;       // header's record count
    std::size_t bytes;  // of records in the file
  } damages[] = {
      {"uncounted records", 390, 400 * rec},
      {"cut short", 400, 343 * rec},
      {"cut inside a record", 400, 399 * rec + 5},
      {"trailing bytes", 400, 400 * rec + 2},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"pack", "big.dbf", "big.ndx"},
      {"import", "big.dbf", "rows.csv", "--index", "big.ntx"},
      {"reindex", "big.ndx", "big.dbf"},
  };
  bigTable();
  writeFile("rows.csv", Bytes{'K', 'E', 'Y', ',', 'N', '\n', 'z', ',', '1', '\n'});
  const Bytes good = readFile("big.dbf");
  for (const Damage &d : damages) {
    Bytes t(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(hdr));
    for (std::size_t i = 0; i < d.bytes; ++i) t.push_back(good[hdr + i % (400 * rec)]);
    tf::putLE32(t.data() + 4, static_cast<std::uint32_t>(d.counted));
    writeFile("big.dbf", t);
    const Bytes ndx = readFile("big.ndx"), ntx = readFile("big.ntx");
    for (const auto &args : commands) {
      SCOPED_TRACE(std::string(d.what) + ": " + args[0]);
      Outcome o = dbftool(args);
      EXPECT_EQ(o.status, 1) << o.out;
      EXPECT_NE(o.err.find("the table is damaged or cut short"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("Nothing was changed"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("`dbftool salvage big.dbf NEW.dbf`"), std::string::npos) << o.err;
      EXPECT_EQ(readFile("big.dbf"), t);
      EXPECT_EQ(readFile("big.ndx"), ndx);
      EXPECT_EQ(readFile("big.ntx"), ntx);
    }
  }
  // One end-of-data byte after the counted records is no damage.
  Bytes marked = good;
  marked.push_back(0x1A);
  writeFile("big.dbf", marked);
  Outcome o = dbftool({"reindex", "big.ndx", "big.dbf"});
  EXPECT_EQ(o.status, 0) << o.err;
}

TEST_F(RepairTest, SalvageCopiesWhatCanBeReadAndSaysWhatItLeftOut) {
  smallTable();
  Bytes t = readFile("t.dbf");
  const std::size_t hdr = 225, rec = 47;
  std::memcpy(t.data() + hdr + 1 * rec + 13, "  1x.00", 7);  // record 2's QTY
  tf::putLE32(t.data() + 4, 9);                              // counts 9, holds 6 and a part
  t.resize(hdr + 6 * rec + 10);
  writeFile("t.dbf", t);
  const Bytes damaged = readFile("t.dbf"), memo = readFile("t.dbt");
  Outcome o = dbftool({"salvage", "t.dbf", "s.dbf"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("t.dbf: record 2: field QTY: \"  1x.00\" is not a number: left blank"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("t.dbf: record 5: on the deleted-record chain"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("t.dbf: record 7: cut short after 10 of its 47 bytes: the rest is left "
                       "blank"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("t.dbf: record 7: deletion mark 0x00 is neither blank nor '*': copied as "
                       "a deleted record"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("the header counts 9 records, the file holds 6 whole ones and the start "
                       "of one more: every one of them was read"),
            std::string::npos)
      << o.err;
  EXPECT_NE(
      o.err.find("s.dbf: 6 records copied (2 of them deleted), 1 not copied, 1 field left blank"),
      std::string::npos)
      << o.err;
  EXPECT_EQ(readFile("t.dbf"), damaged);
  EXPECT_EQ(readFile("t.dbt"), memo);
  std::vector<std::string> got = records("s.dbf");
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], " |Ann|12.50|0.125|19990101|T|first memo");
  EXPECT_EQ(got[1], " |Bob, Jr.||||F|");
  EXPECT_EQ(got[2], " |Caf\x82|0.00|1.500|20000229|?|a \"quoted\"\r\nline");
  EXPECT_EQ(got[3], "*|Dee|7.00|2.000|20240101|T|deleted one");
  EXPECT_EQ(got[4], " |Fay|9999.99|-0.500|99991231|F|last");
  EXPECT_EQ(got[5].substr(0, 2), "*|");  // the ten NUL bytes after record 6
  Outcome checked = dbftool({"check", "s.dbf"});
  EXPECT_EQ(checked.status, 0) << checked.out;
  // A header that counts the cut-short record: it is read as well, and the
  // summary speaks of one field in the singular.
  tf::putLE32(t.data() + 4, 7);
  writeFile("t.dbf", t);
  Outcome one = dbftool({"salvage", "t.dbf", "one.dbf"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find("the header counts 7 records, the file holds 6 whole ones and the start "
                         "of one more: every one of them was read"),
            std::string::npos)
      << one.err;
  EXPECT_NE(one.err.find("1 field left blank, 0 memo texts left out"), std::string::npos)
      << one.err;
  // The new table must be new.
  Outcome again = dbftool({"salvage", "t.dbf", "S.DBF"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos);
}

// A table of each version, its header counting one record fewer than it
// holds, is salvaged into a table of the same version that dumps as the
// whole table did: the types of the version, nulls, memos and the
// autoincrement values kept, and the counter after them.
TEST_F(RepairTest, SalvageKeepsEachVersion) {
  struct Case {
    const char *version;
    std::vector<std::string> fields;
    const char *csv;
    unsigned char byte;
  } cases[] = {
      {"db3",
       {"name,C,6", "n,N,24,15", "notes,M"},
       "NAME,N,NOTES\nab,-1.000000000000001,one\ncd,,\nef,7,three\n",
       0x83},
      {"db4",
       {"name,C,6", "n,N,24,15", "notes,M"},
       "NAME,N,NOTES\nab,-1.000000000000001,one\ncd,,\nef,7,three\n",
       0x8B},
      {"fp",
       {"name,C,6", "rate,F,10,3", "notes,M"},
       "NAME,RATE,NOTES\nab,-1.5,one\ncd,,\nef,7,three\n",
       0xF5},
      {"vfp",
       {"name,C,6,null", "qty,I", "at,T", "price,Y", "notes,M", "id,I,autoinc"},
       "NAME,QTY,AT,PRICE,NOTES\nab,-7,20240229235959.999,-12.34,one\ncd,3,,0,\nef,0,20000101,1,"
       "three\n",
       0x31},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<std::string> args = {"create", "x.dbf", "--version", c.version};
    for (const std::string &f : c.fields) args.insert(args.end(), {"--field", f});
    ASSERT_EQ(dbftool(args).status, 0);
    testing_support::writeFile("in.csv", Bytes(c.csv, c.csv + std::strlen(c.csv)));
    ASSERT_EQ(dbftool({"import", "x.dbf", "in.csv"}).status, 0);
    const Outcome before = dbftool({"dump", "x.dbf", "--json"});
    ASSERT_EQ(before.status, 0) << before.err;
    Bytes t = readFile("x.dbf");
    tf::putLE32(t.data() + 4, 2);
    writeFile("x.dbf", t);
    Outcome o = dbftool({"salvage", "x.dbf", "s.dbf"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("the header counts 2 records, the file holds 3 whole ones"),
              std::string::npos)
        << o.err;
    Bytes s = readFile("s.dbf");
    EXPECT_EQ(s[0], c.byte);
    const Outcome after = dbftool({"dump", "s.dbf", "--json"});
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(dbftool({"check", "s.dbf"}).status, 0);
    if (c.byte == 0x31) {
      // The counter of the ID field (descriptor 6) goes on after the values.
      EXPECT_EQ(tf::getLE32(s.data() + 32 + 5 * 32 + 19), 4u);
    }
    for (const char *f : {"x.dbf", "x.dbt", "x.fpt", "x.cpg", "s.dbf", "s.dbt", "s.fpt", "s.cpg"})
      std::remove(f);
  }
}

}  // namespace
}  // namespace tool_test
