// sqlite_test.cpp - the SQL extension through SQLite's C API: a table with
// four indexes (a bare character field, an expression, a number, a date)
// made with the C++ layer, the built module loaded into an in-memory
// database, queries checked for their values and their plans, every indexed
// query checked against the same query over a plain SQLite copy, and the
// files checked with the library's C routines after writes and rollbacks.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "filelib/filelib.hpp"
#include "tests/support/scratch.h"

namespace {

using filelib::Field;
using filelib::Index;
using filelib::Table;

const std::vector<Field> kFields = {{"NAME", 'C', 20},  {"CITY", 'C', 16}, {"AMOUNT", 'N', 9, 2},
                                    {"VISITS", 'N', 5}, {"SINCE", 'D', 8}, {"ACTIVE", 'L', 1},
                                    {"NOTES", 'M', 10}};

// The index files and their expressions; byname is unique.
struct IndexFile {
  const char *file, *expression;
  bool unique;
};
const IndexFile kIndexes[] = {{"byname.ntx", "NAME", true},
                              {"bycity.ndx", "UPPER(CITY)", false},
                              {"amount.ndx", "AMOUNT", false},
                              {"since.ndx", "SINCE", false}};
const char *const kCreate =
    "CREATE VIRTUAL TABLE t USING dbf('people.dbf', 'byname.ntx', 'bycity.ndx', 'amount.ndx', "
    "'since.ndx')";

// Five records as stored (code page 437 bytes: 0x80 is C-cedilla, 0x81 u
// with diaeresis); an empty text is a blank field.  Record 5 is deleted.
struct Row {
  const char *name, *city, *amount, *visits, *since, *active, *notes;
};
const Row kRows[] = {
    {"Ada", "Reno", "12.5", "3", "20240229", "T", "first note"},
    {"Bob", "boise", "-1", "0", "", "F", ""},
    {"\x80"
     "elik",
     "Z\x81rich", "", "", "19991231", "?", ""},
    {"Dee", "Reno", "7", "12", "20000101", "T", "x"},
    {"Eve", "Tulsa", "100", "1", "19800615", "F", "gone"},
};

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table table = Table::create("people.dbf", kFields);
    std::vector<Index> indexes;
    for (const IndexFile &ix : kIndexes) {
      indexes.push_back(Index::create(ix.file, table, ix.expression, ix.unique));
      table.attach(indexes.back());
    }
    for (const Row &row : kRows) append(table, row);
    table.erase(5);
    for (Index &ix : indexes) ix.close();
    table.close();
    open();
  }
  void TearDown() override { close(); }

  static void append(Table &table, const Row &row) {
    filelib::Record r = table.blank();
    r["NAME"] = row.name;
    r["CITY"] = row.city;
    r["AMOUNT"] = row.amount;
    r["VISITS"] = row.visits;
    r["SINCE"] = row.since;
    r["ACTIVE"] = row.active;
    if (*row.notes != '\0') r["NOTES"] = row.notes;
    table.append(r);
  }

  void open() {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_enable_load_extension(db_, 1), SQLITE_OK);
    char *error = nullptr;
    ASSERT_EQ(sqlite3_load_extension(db_, DBF_EXTENSION, nullptr, &error), SQLITE_OK) << error;
    ASSERT_EQ(exec(kCreate), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  // Closing the database closes the files, so that they can be checked.
  void close() {
    if (db_ != nullptr) {
      EXPECT_EQ(sqlite3_close(db_), SQLITE_OK);
    }
    db_ = nullptr;
  }

  int exec(const std::string &sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }

  // The rows of a query, each as its values joined by '|' (NULL as NULL).
  std::vector<std::string> rows(const std::string &sql) {
    sqlite3_stmt *stmt = nullptr;
    std::vector<std::string> out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char *text = sqlite3_column_text(stmt, i);
        if (i > 0) row += '|';
        row += text != nullptr ? reinterpret_cast<const char *>(text) : "NULL";
      }
      out.push_back(row);
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return out;
  }
  std::string one(const std::string &sql) {
    auto r = rows(sql);
    if (r.size() == 1) return r[0];
    std::string count = std::to_string(r.size());
    return count.append(" rows");
  }
  std::string plan(const std::string &sql) {
    std::string text;
    for (const std::string &row : rows("EXPLAIN QUERY PLAN " + sql)) text += row + "\n";
    return text;
  }

  // Every record's field as the C routines read it from the files.
  static std::string field(HdlDbf h, RNum recno, const char *name) {
    char buf[256];
    EXPECT_GE(TFDREAD(h, recno, nullptr), 0);
    IntT n = TFDGETFLD(h, name, buf, sizeof buf);
    return n < 0 ? "error " + std::to_string(TfErr) : std::string(buf, static_cast<std::size_t>(n));
  }
  // Checks that each index holds exactly one entry per record (deleted
  // ones included), under the record's key.
  static void expectIndexesInStep() {
    Table table = Table::open("people.dbf");
    for (const IndexFile &f : kIndexes) {
      Index ix = Index::open(f.file);
      std::vector<filelib::Entry> want, have(ix.begin(), ix.end());
      for (filelib::Record r : table) want.push_back({ix.key_of(r), r.recno()});
      auto order = [](const filelib::Entry &a, const filelib::Entry &b) {
        return a.recno < b.recno;
      };
      std::sort(want.begin(), want.end(), order);
      std::sort(have.begin(), have.end(), order);
      EXPECT_EQ(have, want) << f.file;
    }
  }

  testing_support::ScratchDir dir_;
  sqlite3 *db_ = nullptr;
};

TEST_F(SqliteTest, FieldsReadAsTypedValues) {
  struct Case {
    const char *column;
    int recno;
    const char *want;  // typeof|quote
  } cases[] = {
      {"NAME", 1, "text|'Ada'"},
      {"AMOUNT", 1, "real|12.5"},
      {"VISITS", 1, "integer|3"},
      {"SINCE", 1, "text|'2024-02-29'"},
      {"ACTIVE", 1, "integer|1"},
      {"NOTES", 1, "text|'first note'"},
      {"AMOUNT", 2, "real|-1.0"},
      {"VISITS", 2, "integer|0"},
      {"SINCE", 2, "null|NULL"},
      {"ACTIVE", 2, "integer|0"},
      {"NOTES", 2, "null|NULL"},
      {"NAME", 3,
       "text|'\xc3\x87"
       "elik'"},
      {"CITY", 3, "text|'Z\xc3\xbcrich'"},
      {"AMOUNT", 3, "null|NULL"},
      {"VISITS", 3, "null|NULL"},
      {"ACTIVE", 3, "null|NULL"},
      {"key_bycity", 3, "text|'Z\xc3\xbcRICH'"},
      {"key_bycity", 2, "text|'BOISE'"},
      {"key_amount", 1, "real|12.5"},
      {"key_byname", 1, "text|'Ada'"},
      {"recno", 2, "integer|2"},
      {"deleted", 2, "integer|0"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(one("SELECT typeof(" + std::string(c.column) + "), quote(" + c.column +
                  ") FROM t WHERE recno = " + std::to_string(c.recno)),
              c.want)
        << c.column << " of record " << c.recno;
  EXPECT_EQ(one("SELECT typeof(key_since) FROM t WHERE recno = 1"), "integer");
}

TEST_F(SqliteTest, DeletedRecordsAreHiddenUnlessTheQueryNamesDeleted) {
  EXPECT_EQ(one("SELECT count(*) FROM t"), "4");
  EXPECT_EQ(one("SELECT count(*) FROM t WHERE key_byname = 'Eve'"), "0");
  EXPECT_EQ(one("SELECT recno, NAME FROM t WHERE deleted = 1"), "5|Eve");
  EXPECT_EQ(one("SELECT count(*) FROM t WHERE deleted IN (0, 1)"), "5");
  EXPECT_EQ(one("SELECT count(*) FROM t WHERE key_byname = 'Eve' AND deleted >= 0"), "1");
}

TEST_F(SqliteTest, ComparisonsWalkTheIndexesTheyCan) {
  struct Case {
    const char *where, *plan, *recnos;
  } cases[] = {
      {"NAME = 'Bob'", "index byname.ntx (NAME): NAME = ?", "2"},
      {"key_bycity = 'RENO'", "index bycity.ndx (UPPER(CITY)): key_bycity = ?", "1 4"},
      {"key_bycity BETWEEN 'A' AND 'R'", "key_bycity >= ? AND key_bycity <= ?", "2"},
      {"AMOUNT > 5", "index amount.ndx (AMOUNT): AMOUNT >= ?", "1 4"},
      {"SINCE < '2000-06-01'", "index since.ndx (SINCE): SINCE <= ?", "3 4"},
      {"SINCE BETWEEN '1999-12-31' AND '2000-01-01'", "SINCE >= ? AND SINCE <= ?", "3 4"},
      {"recno = 2", "recno = ?", "2"},
      {"rowid >= 3", "recno >= ?", "3 4"},
      {"CITY = 'Reno'", "scan in record order", "1 4"},
      {"deleted = 1 AND AMOUNT = 100", "deleted records too", "5"},
  };
  for (const Case &c : cases) {
    std::string sql = "SELECT recno FROM t WHERE " + std::string(c.where) + " ORDER BY recno";
    EXPECT_NE(plan(sql).find(c.plan), std::string::npos) << c.where << ":\n" << plan(sql);
    // Record order needs no sorting; an index walk's key order is sorted.
    bool walk = plan(sql).find(":index ") != std::string::npos;
    EXPECT_EQ(plan(sql).find("TEMP B-TREE") != std::string::npos, walk) << c.where;
    std::string got;
    for (const std::string &r : rows(sql)) got += (got.empty() ? "" : " ") + r;
    EXPECT_EQ(got, c.recnos) << c.where;
  }
}

// Random comparisons on every indexed column, each answered once through
// the module and once by SQLite over a plain copy of the same rows.
TEST_F(SqliteTest, IndexWalksAnswerAsAFullScanDoes) {
  close();
  {
    Table table = Table::open("people.dbf");
    std::vector<Index> indexes;
    for (const IndexFile &ix : kIndexes) {
      indexes.push_back(Index::open(ix.file));
      table.attach(indexes.back());
    }
    std::mt19937 rng(27);
    const char *cities[] = {"Reno",
                            "reno",
                            "Boise",
                            "Z\x81rich",
                            "\x9b"
                            "ay",
                            "Tulsa ",
                            ""};
    for (int i = 0; i < 300; ++i) {
      std::string name = std::string(1, "AaBbZz\x80\x9b\xe1 ~!"[rng() % 12]) +
                         std::string(1, "ab \x81"[rng() % 4]) + std::to_string(i);
      std::string amount = rng() % 5 ? std::to_string(int(rng() % 2000) - 1000) + ".25" : "";
      std::string since = rng() % 5
                              ? std::to_string(1980 + rng() % 40) + "0" +
                                    std::to_string(1 + rng() % 9) + "1" + std::to_string(rng() % 10)
                              : "";
      std::string city = cities[rng() % std::size(cities)];
      append(table, {name.c_str(), city.c_str(), amount.c_str(), "1", since.c_str(), "T", ""});
      if (rng() % 10 == 0) table.erase(table.size());
    }
    for (Index &ix : indexes) ix.close();
  }
  open();
  ASSERT_EQ(exec("CREATE TABLE plain AS SELECT recno, deleted, key_byname, key_bycity, "
                 "key_amount, key_since, * FROM t WHERE deleted IN (0, 1)"),
            SQLITE_OK);
  const char *columns[] = {"NAME",       "key_byname", "key_bycity", "AMOUNT",
                           "key_amount", "SINCE",      "recno"};
  const char *ops[] = {"=", "<", "<=", ">", ">="};
  std::mt19937 rng(1);
  for (int i = 0; i < 400; ++i) {
    std::string col = columns[rng() % std::size(columns)];
    // A bound taken from some record (NULL included), or a text of its own.
    std::string value = one("SELECT quote(" + col +
                            ") FROM plain WHERE recno = " + std::to_string(1 + rng() % 305));
    if (rng() % 4 == 0)
      value = std::vector<std::string>{
          "'b'", "'Z'", "'\xc3\xbc'", "''", "'1990'", "5", "'x\x01'"}[rng() % 7];
    std::string where = rng() % 3 ? col + " " + ops[rng() % 5] + " " + value
                                  : col + " BETWEEN " + value + " AND " + value + " || 'zz'";
    // The copy holds the deleted records, which the module shows only to a
    // query that compares the deleted column.
    std::string shown = rng() % 4 ? " AND deleted = 0" : " AND deleted IN (0, 1)";
    std::string q = " WHERE " + where + shown + " ORDER BY recno";
    ASSERT_EQ(rows("SELECT recno FROM t" + q), rows("SELECT recno FROM plain" + q)) << where;
  }
}

TEST_F(SqliteTest, WritesGoThroughTheTableAndKeepEveryIndexInStep) {
  ASSERT_EQ(exec("INSERT INTO t(NAME, CITY, AMOUNT, VISITS, SINCE, ACTIVE, NOTES) "
                 "VALUES ('Fay', 'Z\xc3\xbcrich', 3.75, 2, '2001-02-03', 1, 'new note')"),
            SQLITE_OK)
      << sqlite3_errmsg(db_);
  EXPECT_EQ(sqlite3_last_insert_rowid(db_), 6);
  ASSERT_EQ(exec("UPDATE t SET NAME = 'Adele', CITY = 'Boise' WHERE key_byname = 'Ada'"), SQLITE_OK)
      << sqlite3_errmsg(db_);
  ASSERT_EQ(exec("UPDATE t SET SINCE = NULL, AMOUNT = '8.5' WHERE recno = 4"), SQLITE_OK);
  ASSERT_EQ(exec("DELETE FROM t WHERE NAME = 'Bob'"), SQLITE_OK);
  ASSERT_EQ(exec("UPDATE t SET deleted = 0 WHERE recno = 5 AND deleted = 1"), SQLITE_OK);
  EXPECT_EQ(one("SELECT group_concat(NAME, ',') FROM t"), "Adele,\xc3\x87"
                                                          "elik,Dee,Eve,Fay");
  close();

  HdlDbf h = TFDOPEN(const_cast<char *>("people.dbf"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(TFDSIZE(h), 6);
  struct Case {
    RNum recno;
    const char *field, *want;
  } cases[] = {{1, "NAME", "Adele"},     {1, "CITY", "Boise"},  {1, "VISITS", "3"},
               {4, "SINCE", ""},         {4, "AMOUNT", "8.50"}, {6, "NAME", "Fay"},
               {6, "CITY", "Z\x81rich"}, {6, "AMOUNT", "3.75"}, {6, "SINCE", "20010203"},
               {6, "ACTIVE", "T"}};
  for (const Case &c : cases) EXPECT_EQ(field(h, c.recno, c.field), c.want) << c.recno << c.field;
  struct Mark {
    RNum recno;
    IntT deleted;
  } marks[] = {{1, 0}, {2, 1}, {5, 0}, {6, 0}};
  for (const Mark &m : marks) EXPECT_EQ(TFDREAD(h, m.recno, nullptr), m.deleted) << m.recno;
  char memo[64];
  ASSERT_GE(TFDREAD(h, 6, nullptr), 0);
  EXPECT_EQ(std::string(memo, static_cast<std::size_t>(TFDGETMEMO(h, "NOTES", memo, sizeof memo))),
            "new note");
  EXPECT_EQ(TFDCLOSE(h), 0);
  expectIndexesInStep();
}

// What a statement wrote is in the files when it returns, header and index
// pages too, while the virtual table still holds them open.
TEST_F(SqliteTest, AWriteIsInTheFilesWhenTheStatementReturns) {
  ASSERT_EQ(exec("INSERT INTO t(NAME, NOTES) VALUES ('Fay', 'memo')"), SQLITE_OK);
  ASSERT_EQ(exec("UPDATE t SET CITY = 'Ely' WHERE recno = 1"), SQLITE_OK);
  expectIndexesInStep();
  Table table = Table::open("people.dbf");
  EXPECT_EQ(table.size(), 6);
  EXPECT_EQ(table.read(6)["NOTES"].as<std::string>(), "memo");
}

TEST_F(SqliteTest, AnUpdateStoresOnlyTheFieldsItSets) {
  close();
  auto memoSize = std::filesystem::file_size("people.dbt");
  std::vector<unsigned char> before = testing_support::readFile("people.dbf");
  open();
  ASSERT_EQ(exec("UPDATE t SET VISITS = VISITS + 1 WHERE recno = 1"), SQLITE_OK);
  ASSERT_EQ(exec("UPDATE t SET NOTES = 'first note' WHERE recno = 1"), SQLITE_OK);
  close();
  EXPECT_EQ(std::filesystem::file_size("people.dbt"), memoSize) << "a memo was written again";
  std::vector<unsigned char> after = testing_support::readFile("people.dbf");
  ASSERT_EQ(after.size(), before.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
  EXPECT_EQ(changed, 1u) << "VISITS 3 -> 4 is one byte";
}

TEST_F(SqliteTest, RefusedWritesChangeNothing) {
  struct Case {
    const char *sql;
    int rc;
    const char *message;
  } cases[] = {
      {"UPDATE t SET recno = 9 WHERE recno = 1", SQLITE_CONSTRAINT, "recno is the record number"},
      {"UPDATE t SET key_bycity = 'X' WHERE recno = 1", SQLITE_CONSTRAINT, "key_bycity holds"},
      {"INSERT INTO t(recno, NAME) VALUES (9, 'Zed')", SQLITE_CONSTRAINT, "recno is"},
      {"INSERT INTO t(NAME) VALUES ('Ada')", SQLITE_CONSTRAINT, "duplicate key"},
      {"UPDATE t SET NAME = 'Bob' WHERE recno = 1", SQLITE_CONSTRAINT, "duplicate key"},
      // The first record is renamed before the second is refused: taken back.
      {"UPDATE t SET NAME = 'Same' WHERE recno IN (1, 2)", SQLITE_CONSTRAINT, "duplicate key"},
      {"UPDATE t SET SINCE = '2023-02-30' WHERE recno = 1", SQLITE_ERROR, "is no date"},
      {"UPDATE t SET NAME = 'a name much too long for it' WHERE recno = 1", SQLITE_ERROR, "NAME"},
      {"UPDATE t SET CITY = '\xe2\x82\xac' WHERE recno = 1", SQLITE_ERROR, "code page cannot hold"},
      {"UPDATE t SET AMOUNT = 'ten' WHERE recno = 1", SQLITE_ERROR, "AMOUNT"},
  };
  const std::string all = "SELECT recno, deleted, * FROM t WHERE deleted IN (0, 1)";
  std::vector<std::string> before = rows(all);
  for (const Case &c : cases) {
    EXPECT_EQ(exec(c.sql), c.rc) << c.sql;
    EXPECT_NE(std::string(sqlite3_errmsg(db_)).find(c.message), std::string::npos)
        << c.sql << ": " << sqlite3_errmsg(db_);
  }
  EXPECT_EQ(rows(all), before);
  close();
  expectIndexesInStep();
}

TEST_F(SqliteTest, RollbackTakesTheChangesBack) {
  const std::string all = "SELECT recno, deleted, * FROM t WHERE deleted IN (0, 1)";
  std::vector<std::string> before = rows(all);
  ASSERT_EQ(exec("BEGIN"), SQLITE_OK);
  ASSERT_EQ(exec("UPDATE t SET NAME = 'Ann', AMOUNT = 1 WHERE recno = 1"), SQLITE_OK);
  ASSERT_EQ(exec("DELETE FROM t WHERE recno = 2"), SQLITE_OK);
  ASSERT_EQ(exec("UPDATE t SET deleted = 0 WHERE deleted = 1"), SQLITE_OK);
  ASSERT_EQ(exec("INSERT INTO t(NAME) VALUES ('Gil')"), SQLITE_OK);
  EXPECT_EQ(one("SELECT count(*) FROM t"), "6");
  ASSERT_EQ(exec("ROLLBACK"), SQLITE_OK);
  std::vector<std::string> after = rows(all);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1), before);
  EXPECT_EQ(after.back().substr(0, 8), "6|1|Gil|") << "the appended record stays, deleted";

  // A statement that fails inside a transaction takes back only its own
  // changes: the first record renamed before the second one was refused.
  ASSERT_EQ(exec("BEGIN"), SQLITE_OK);
  ASSERT_EQ(exec("UPDATE t SET VISITS = 7 WHERE recno = 4"), SQLITE_OK);
  EXPECT_EQ(exec("UPDATE t SET NAME = 'Same' WHERE recno IN (1, 2)"), SQLITE_CONSTRAINT);
  ASSERT_EQ(exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(one("SELECT group_concat(NAME || VISITS, ',') FROM t"), "Ada3,Bob0,Dee7");
  close();
  expectIndexesInStep();
}

// A table that declares code page 1252: its text decodes through it, text
// written is encoded into it, and a byte it does not define reads as the
// bytes as stored.
TEST_F(SqliteTest, TextGoesThroughTheCodePageTheTableDeclares) {
  LngT before = TfCodePage;
  TfCodePage = 1252;
  {
    Table table = Table::create("west.dbf", {{"WORD", 'C', 10}});
    for (const char *word : {"caf\xe9", "\x81x"}) {
      filelib::Record r = table.blank();
      r["WORD"] = word;
      table.append(r);
    }
  }
  TfCodePage = before;
  ASSERT_EQ(exec("CREATE VIRTUAL TABLE w USING dbf('west.dbf')"), SQLITE_OK) << sqlite3_errmsg(db_);
  ASSERT_EQ(exec("INSERT INTO w VALUES ('na\xc3\xafve')"), SQLITE_OK) << sqlite3_errmsg(db_);
  EXPECT_EQ(rows("SELECT quote(WORD) FROM w"),
            (std::vector<std::string>{"'caf\xc3\xa9'", "X'8178'", "'na\xc3\xafve'"}));
  ASSERT_EQ(exec("DROP TABLE w"), SQLITE_OK);
  Table table = Table::open("west.dbf");
  EXPECT_EQ(table.read(3)["WORD"].as<std::string>(), "na\xefve");
}

// A field named as a hidden column leaves it the name with an underscore;
// a number field whose bytes are no number fails the query, naming it.
TEST_F(SqliteTest, HiddenColumnsGiveWayAndBadBytesFailTheQuery) {
  {
    Table table = Table::create("odd.dbf", {{"RECNO", 'N', 5}, {"DELETED", 'C', 3}});
    filelib::Record r = table.blank();
    r["RECNO"] = "12345";
    r["DELETED"] = "no";
    table.append(r);
  }
  ASSERT_EQ(exec("CREATE VIRTUAL TABLE o USING dbf('odd.dbf')"), SQLITE_OK) << sqlite3_errmsg(db_);
  EXPECT_EQ(one("SELECT RECNO, DELETED, recno_, deleted_ FROM o"), "12345|no|1|0");
  ASSERT_EQ(exec("DROP TABLE o"), SQLITE_OK);

  std::vector<unsigned char> bytes = testing_support::readFile("odd.dbf");
  const std::string number = "12345";
  auto at = std::search(bytes.begin(), bytes.end(), number.begin(), number.end());
  ASSERT_NE(at, bytes.end());
  at[2] = 'x';
  testing_support::writeFile("odd.dbf", bytes);
  ASSERT_EQ(exec("CREATE VIRTUAL TABLE o USING dbf('odd.dbf')"), SQLITE_OK) << sqlite3_errmsg(db_);
  EXPECT_EQ(exec("SELECT RECNO FROM o"), SQLITE_ERROR);
  EXPECT_NE(std::string(sqlite3_errmsg(db_)).find("RECNO"), std::string::npos)
      << sqlite3_errmsg(db_);
  EXPECT_EQ(one("SELECT DELETED FROM o"), "no") << "the other fields still read";
}

// A scan reads the table a window at a time; a write made while it runs is
// what the rest of the scan reads.
TEST_F(SqliteTest, AScanReadsAWriteMadeWhileItRuns) {
  sqlite3_stmt *scan = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT NAME FROM t", -1, &scan, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(scan), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(scan, 0)), "Ada");
  ASSERT_EQ(exec("UPDATE t SET NAME = 'Dora' WHERE recno = 4"), SQLITE_OK) << sqlite3_errmsg(db_);
  std::vector<std::string> rest;
  while (sqlite3_step(scan) == SQLITE_ROW)
    rest.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(scan, 0)));
  sqlite3_finalize(scan);
  EXPECT_EQ(rest, (std::vector<std::string>{"Bob",
                                            "\xc3\x87"
                                            "elik",
                                            "Dora"}));
}

TEST_F(SqliteTest, CreateRefusesWhatItCannotOpen) {
  struct Case {
    const char *args, *message;
  } cases[] = {
      {"", "name the table file"},
      {"'missing.dbf'", "missing.dbf"},
      {"'people.dbf', 'missing.ndx'", "missing.ndx"},
      {"'people.dbf', 'byname.ntx', './byname.ntx'", "./byname.ntx is named twice"},
  };
  for (const Case &c : cases) {
    std::string sql = "CREATE VIRTUAL TABLE u USING dbf(" + std::string(c.args) + ")";
    EXPECT_EQ(exec(sql), SQLITE_ERROR) << sql;
    EXPECT_NE(std::string(sqlite3_errmsg(db_)).find(c.message), std::string::npos)
        << sqlite3_errmsg(db_);
  }
}

}  // namespace
