// xbpeer.cpp - the xbase64 oracle of the interoperability tests.
//
// Built for i386 against the i386 build of xbase64 3.1.2 (its 64-bit build
// misreads the files' 32-bit numbers).  It reads and writes files only
// through the peer's public classes, so what it prints is what that other
// software sees:
//   xbpeer dump DBF            schema and records as JSON (raw field texts)
//   xbpeer walk DBF INDEX [num]
//                              index order: "key<TAB>record" per entry
//                              ("num": numeric keys, printed as numbers)
//   xbpeer check DBF NDX       the peer's own integrity check
//   xbpeer build DBF INDEX EXPR [dups] [num] < TABLE
//                              a table from the tab-separated TABLE text
//                              (first line NAME:TYPE:WIDTH:DECIMALS per
//                              field, then one line per record), records
//                              appended in the given order, then an index
//                              over EXPR (unique unless "dups") with keys
//                              added in key order (the peer fails on keys
//                              in random order); "num" for a numeric EXPR.
//   xbpeer table DBF VERSION < ROWS
//                              a table of version 3 or 4 from the same
//                              schema line, then one line per record: "live"
//                              or "deleted", then the field texts (M fields
//                              their memo text)
// The index format follows the extension (.ndx or .ntx, any case).
#include <xbase64/xbase64.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/interop/tools/text.h"

using tfpeer::putJsonString;
using tfpeer::splitTabs;

namespace {

int die(const std::string &what, int rc) {
  std::fprintf(stderr, "xbpeer: %s (xbase64 code %d)\n", what.c_str(), rc);
  return 2;
}

bool isNtx(const std::string &name) {
  std::string ext = name.size() >= 4 ? name.substr(name.size() - 4) : "";
  for (char &c : ext) c = static_cast<char>(std::tolower(c));
  return ext == ".ntx";
}

std::unique_ptr<xbIndex> makeIndex(xbDbf *dbf, const std::string &name) {
  if (isNtx(name)) return std::unique_ptr<xbIndex>(new xbNtx(dbf));
  return std::unique_ptr<xbIndex>(new xbNdx(dbf));
}

int dump(const char *dbfName) {
  xbXBase x;
  xbDbf dbf(&x);
  int rc = dbf.OpenDatabase(dbfName);
  if (rc != XB_NO_ERROR) return die(std::string("cannot open ") + dbfName, rc);
  const int n = static_cast<int>(dbf.FieldCount());
  std::printf("{\"fields\": [");
  for (int i = 0; i < n; ++i) {
    const char *name = dbf.GetFieldName(static_cast<xbShort>(i));
    std::printf("%s[", i ? ", " : "");
    putJsonString(name, std::strlen(name));
    std::printf(", \"%c\", %d, %d]", dbf.GetFieldType(static_cast<xbShort>(i)),
                dbf.GetFieldLen(static_cast<xbShort>(i)),
                dbf.GetFieldDecimal(static_cast<xbShort>(i)));
  }
  std::printf("],\n \"records\": [");
  const long count = dbf.NoOfRecords();
  std::vector<char> buf(300);
  for (long r = 1; r <= count; ++r) {
    rc = dbf.GetRecord(static_cast<xbULong>(r));
    if (rc != XB_NO_ERROR) return die("cannot read record " + std::to_string(r), rc);
    std::printf("%s\n  {\"deleted\": %s, \"values\": [", r > 1 ? "," : "",
                dbf.RecordDeleted() ? "true" : "false");
    for (int i = 0; i < n; ++i) {
      std::fill(buf.begin(), buf.end(), '\0');
      dbf.GetField(static_cast<xbShort>(i), buf.data());
      std::printf("%s", i ? ", " : "");
      putJsonString(buf.data(), std::strlen(buf.data()));
    }
    std::printf("]}");
  }
  std::printf("]}\n");
  dbf.CloseDatabase();
  return 0;
}

// A table and one of its indexes, opened through the peer.
struct Opened {
  xbXBase x;
  xbDbf dbf{&x};
  std::unique_ptr<xbIndex> index;
  int rc = XB_NO_ERROR;
  std::string what;

  Opened(const char *dbfName, const char *indexName) {
    rc = dbf.OpenDatabase(dbfName);
    what = dbfName;
    if (rc != XB_NO_ERROR) return;
    index = makeIndex(&dbf, indexName);
    rc = index->OpenIndex(indexName);
    what = indexName;
  }
  ~Opened() {
    if (index) index->CloseIndex();
    dbf.CloseDatabase();
  }
};

// A numeric key as the peer hands it out: the 8 bytes of a double.
double numericKey(const std::vector<char> &key) {
  double d = 0;
  std::memcpy(&d, key.data(), sizeof d);
  return d;
}

int walk(const char *dbfName, const char *indexName, bool numeric) {
  Opened o(dbfName, indexName);
  if (o.rc != XB_NO_ERROR) return die("cannot open " + o.what, o.rc);
  xbIndex *index = o.index.get();
  int rc;
  std::vector<char> key(512);
  for (rc = index->GetFirstKey(); rc == XB_NO_ERROR; rc = index->GetNextKey()) {
    std::fill(key.begin(), key.end(), '\0');
    index->GetCurrentKey(key.data());
    const unsigned long rec = static_cast<unsigned long>(index->GetCurDbfRec());
    if (numeric) {
      std::printf("%.17g\t%lu\n", numericKey(key), rec);
    } else {
      std::printf("%s\t%lu\n", key.data(), rec);
    }
  }
  if (rc != XB_EOF) return die("traversal failed", rc);
  return 0;
}

int check(const char *dbfName, const char *indexName) {
  Opened o(dbfName, indexName);
  if (o.rc != XB_NO_ERROR) return die("cannot open " + o.what, o.rc);
  int rc = o.index->CheckIndexIntegrity(0);
  if (rc != XB_NO_ERROR) return die("integrity check failed", rc);
  std::printf("integrity ok\n");
  return 0;
}

struct Key {
  std::string text;
  double number;
  long record;
};

// The schema line of a TABLE text, ended by an empty element; false when it
// is missing or damaged.
bool readSchema(std::vector<xbSchema> *schema, std::string *bad) {
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  for (const std::string &column : splitTabs(line)) {
    xbSchema s{};
    char type = 0;
    unsigned len = 0, dec = 0;
    char name[32] = {};
    if (std::sscanf(column.c_str(), "%10[^:]:%c:%u:%u", name, &type, &len, &dec) != 4) {
      *bad = column;
      return false;
    }
    std::strncpy(s.FieldName, name, 10);
    s.Type = type;
    s.FieldLen = static_cast<unsigned char>(len);
    s.NoOfDecs = static_cast<unsigned char>(dec);
    schema->push_back(s);
  }
  schema->push_back(xbSchema{});
  return true;
}

int table(const char *dbfName, int version) {
  std::vector<xbSchema> schema;
  std::string bad;
  if (!readSchema(&schema, &bad)) return die("bad schema " + bad, 0);
  xbXBase x;
  xbDbf dbf(&x);
  // The version set is the answer; codes are negative.
  int rc = dbf.SetVersion(static_cast<xbShort>(version));
  if (rc < 0) return die("cannot set the version", rc);
  rc = dbf.CreateDatabase(dbfName, schema.data(), XB_OVERLAY);
  if (rc != XB_NO_ERROR) return die(std::string("cannot create ") + dbfName, rc);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> values = splitTabs(line);
    dbf.BlankRecord();
    for (std::size_t i = 1; i < values.size() && i < schema.size(); ++i) {
      const auto field = static_cast<xbShort>(i - 1);
      if (schema[i - 1].Type == 'M') {
        if (!values[i].empty()) {
          rc = dbf.UpdateMemoData(field, static_cast<xbLong>(values[i].size()), values[i].c_str(),
                                  XB_LOCK);
          if (rc != XB_NO_ERROR) return die("cannot write a memo", rc);
        }
      } else {
        dbf.PutField(field, values[i].c_str());
      }
    }
    rc = dbf.AppendRecord();
    if (rc != XB_NO_ERROR) return die("cannot append a record", rc);
    if (values[0] == "deleted") {
      rc = dbf.DeleteRecord();
      if (rc != XB_NO_ERROR) return die("cannot delete a record", rc);
    }
  }
  dbf.CloseDatabase();
  return 0;
}

int build(const char *dbfName, const char *indexName, const char *expr, bool dups, bool numeric) {
  std::string line;
  if (!std::getline(std::cin, line)) return die("no schema line", 0);
  std::vector<xbSchema> schema;
  for (const std::string &column : splitTabs(line)) {
    xbSchema s{};
    char type = 0;
    unsigned len = 0, dec = 0;
    char name[32] = {};
    if (std::sscanf(column.c_str(), "%10[^:]:%c:%u:%u", name, &type, &len, &dec) != 4)
      return die("bad column " + column, 0);
    std::strncpy(s.FieldName, name, 10);
    s.Type = type;
    s.FieldLen = static_cast<unsigned char>(len);
    s.NoOfDecs = static_cast<unsigned char>(dec);
    schema.push_back(s);
  }
  schema.push_back(xbSchema{});
  xbXBase x;
  xbDbf dbf(&x);
  int rc = dbf.CreateDatabase(dbfName, schema.data(), XB_OVERLAY);
  if (rc != XB_NO_ERROR) return die(std::string("cannot create ") + dbfName, rc);
  while (std::getline(std::cin, line)) {
    std::vector<std::string> values = splitTabs(line);
    dbf.BlankRecord();
    for (std::size_t i = 0; i < values.size() && i + 1 < schema.size(); ++i)
      dbf.PutField(static_cast<xbShort>(i), values[i].c_str());
    rc = dbf.AppendRecord();
    if (rc != XB_NO_ERROR) return die("cannot append a record", rc);
  }
  std::unique_ptr<xbIndex> index = makeIndex(&dbf, indexName);
  rc = index->CreateIndex(indexName, expr, dups ? XB_NOT_UNIQUE : XB_UNIQUE, XB_OVERLAY);
  if (rc != XB_NO_ERROR) return die(std::string("cannot create ") + indexName, rc);
  // Keys in key order: build each record's key, sort, then add.
  const long count = dbf.NoOfRecords();
  const int keylen = 512;
  std::vector<Key> keys;
  std::vector<char> key(keylen);
  for (long r = 1; r <= count; ++r) {
    rc = dbf.GetRecord(static_cast<xbULong>(r));
    if (rc != XB_NO_ERROR) return die("cannot read record " + std::to_string(r), rc);
    rc = index->CreateKey(0, 0);
    if (rc != XB_NO_ERROR) return die("cannot build a key", rc);
    std::fill(key.begin(), key.end(), '\0');
    index->GetCurrentKey(key.data());
    keys.push_back(Key{std::string(key.data()), numericKey(key), r});
  }
  std::sort(keys.begin(), keys.end(), [numeric](const Key &a, const Key &b) {
    if (numeric && a.number != b.number) return a.number < b.number;
    if (!numeric && a.text != b.text) return a.text < b.text;
    return a.record < b.record;
  });
  for (const Key &k : keys) {
    rc = dbf.GetRecord(static_cast<xbULong>(k.record));
    if (rc == XB_NO_ERROR) rc = index->CreateKey(0, 0);
    if (rc == XB_NO_ERROR) rc = index->AddKey(k.record);
    if (rc != XB_NO_ERROR)
      return die("cannot add the key of record " + std::to_string(k.record), rc);
  }
  index->CloseIndex();
  dbf.CloseDatabase();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool dups = false, numeric = false;
  while (args.size() > 3 && (args.back() == "dups" || args.back() == "num")) {
    (args.back() == "dups" ? dups : numeric) = true;
    args.pop_back();
  }
  const std::string cmd = args.empty() ? "" : args[0];
  const std::size_t n = args.size();
  if (cmd == "dump" && n == 2) return dump(args[1].c_str());
  if (cmd == "table" && n == 3) return table(args[1].c_str(), std::atoi(args[2].c_str()));
  if (cmd == "walk" && n == 3) return walk(args[1].c_str(), args[2].c_str(), numeric);
  if (cmd == "check" && n == 3) return check(args[1].c_str(), args[2].c_str());
  if (cmd == "build" && n == 4)
    return build(args[1].c_str(), args[2].c_str(), args[3].c_str(), dups, numeric);
  std::fprintf(stderr, "usage: xbpeer dump DBF | walk DBF INDEX [num] | check DBF NDX |"
                       " build DBF INDEX EXPR [dups] [num] < TABLE\n");
  return 2;
}
