// import.cpp - `dbftool import`: appends the rows of a CSV file to a table.
// The header line names fields of the table, in any order and any subset.
// A first pass checks every row as TFDPUTFLD checks a value (and every
// text against the table's code page), so that the first row that does not
// fit stops the import before anything is written; the second pass writes,
// under the table's lock, and a failure in it (a full disk) puts the table,
// its memo file and its indexes back as they were (snapshot.h).  Memory
// stays flat but for the copies of the indexes: each pass reads the file
// one row at a time.  A UTF-8 byte-order mark before the header line is
// skipped; dates are taken as YYYYMMDD and as YYYY-MM-DD.
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>


#include <cerrno>

#include "tool/commands.h"
#include "tool/common.h"
#include "tool/snapshot.h"
#include "tool/text.h"

namespace dbftool {
namespace {


struct Column {
  int field;     // index into the table's fields
  bool memo;     // a memo-held field (M, G, P, W)
  bool logical;  // an L field: an empty value leaves it blank
  bool date;     // a D field
};

// Skips a UTF-8 byte-order mark at the start of the file.
void skipByteOrderMark(std::FILE *in) {
  unsigned char mark[3];
  std::size_t got = std::fread(mark, 1, sizeof mark, in);
  if (got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) return;
  std::fseek(in, 0, SEEK_SET);
}

class Importer {
 public:
  Importer(const ImportOptions &o, Table &t, std::FILE *in)
      : o_(o), t_(t), in_(in), reader_(in), text_(t, o.encoding) {}
  void columns();
  // Fills the record buffer from one row; false when done.  With `write`
  // the memo texts are stored too.
  bool row(bool write);
  long line() const { return reader_.line(); }
  void rewind();

 private:
  [[noreturn]] void bad(int col, const std::string &value, const std::string &why);

  const ImportOptions &o_;
  Table &t_;
  std::FILE *in_;
  CsvReader reader_;
  TableText text_;
  std::vector<Column> cols_;
  std::vector<std::string> names_;
  std::vector<std::string> row_;
  std::string stored_;
};

void Importer::columns() {
  if (!reader_.next(&names_))
    fail(o_.csv + ": the file is empty; it needs a header line naming fields");
  const SlotT &s = t_.slot();
  for (std::size_t k = 0; k < names_.size(); ++k) {
    int found = -1;
    for (int i = 0; i < s.nflds && found < 0; ++i)
      if (tf::asciiSameIgnoringCase(fieldName(s.fields[i]), names_[k])) found = i;
    if (found < 0)
      fail(o_.csv + ": line 1: column " + names_[k] + " names no field of " + t_.name());
    for (const Column &c : cols_)
      if (c.field == found) fail(o_.csv + ": line 1: the field " + names_[k] + " is named twice");
    unsigned char type = s.fields[found].ftyp;
    const IntT holds = TFDFLDHOLDS(t_.handle(), static_cast<IntT>(found));
    cols_.push_back(
        {found, holds == TF_HOLDS_MEMO || holds == TF_HOLDS_BINARY_MEMO, type == 'L', type == 'D'});
  }
}

void Importer::bad(int col, const std::string &value, const std::string &why) {
  fail(format("%s: line %ld: field %s, value %s: %s; nothing was imported", o_.csv.c_str(),
              reader_.line(), names_[static_cast<std::size_t>(col)].c_str(),
              quoted(value.data(), value.size()).c_str(), why.c_str()));
}

bool Importer::row(bool write) {
  if (!reader_.next(&row_)) return false;
  if (row_.size() != cols_.size())
    fail(format("%s: line %ld: %zu values, the header line names %zu fields; nothing was imported",
                o_.csv.c_str(), reader_.line(), row_.size(), cols_.size()));
  TFDBLANK(t_.handle());
  const SlotT &s = t_.slot();
  for (std::size_t k = 0; k < cols_.size(); ++k) {
    const Column &c = cols_[k];
    const TvarT &f = s.fields[c.field];
    std::size_t at = 0;
    if (!text_.encode(c.date ? storedDate(row_[k]) : row_[k], &stored_, &at))
      bad(static_cast<int>(k), row_[k],
          filelib::CodePage::character_at(row_[k], at) + " is no character of " + text_.name() +
              ", the table's code page");
    if (c.memo) {
      if (stored_.find(static_cast<char>(TF_END_OF_DATA)) != std::string::npos)
        bad(static_cast<int>(k), row_[k], "a memo text cannot hold the byte 0x1A");
      if (write && !stored_.empty() &&
          TFDPUTMEMO(t_.handle(), f.fnam, stored_.data(), static_cast<LngT>(stored_.size())) < 0)
        fail(format("%s: line %ld: storing the memo text failed (%s)", o_.csv.c_str(),
                    reader_.line(), libError().c_str()));
      continue;
    }
    if (stored_.find('\0') != std::string::npos) bad(static_cast<int>(k), row_[k], "a NUL byte");
    if (c.logical && stored_.empty()) continue;
    if (TFDPUTFLD(t_.handle(), f.fnam, stored_.c_str()) < 0)
      bad(static_cast<int>(k), row_[k], TFERRTEXT(TfErr));
  }
  return true;
}

void Importer::rewind() {
  if (std::fseek(in_, 0, SEEK_SET) != 0)
    fail(o_.csv +
         ": the CSV must be a file that can be read twice (checked, then written), not a pipe");
  skipByteOrderMark(in_);
  reader_ = CsvReader(in_);
  std::vector<std::string> skip;
  reader_.next(&skip);
}

// One index kept in step: the key of each new record under the index's
// expression.  For a unique index the first pass also refuses a key that
// the index (one seek) or an earlier row holds already, so that the writing
// pass cannot meet a duplicate.
class Keys {
 public:
  Keys(const std::string &name, Table &t) : ix_(name, true), t_(t) {}
  void add(long line, const std::string &csv) {
    char key[TF_KEY_MAX + 1];
    if (TFIKEYOF(ix_.handle(), t_.handle(), key) < 0)
      fail(ix_.name() +
           format(": its key expression \"%s\" cannot be evaluated for %s (%s, column %d); nothing "
                  "was imported",
                  ix_.slot().keyexpr, t_.name().c_str(), libError().c_str(), TFERRCOL()));
    if (ix_.unique() && (held(key) || !seen_.insert(std::string(key, ix_.slot().keylen)).second))
      fail(format("%s: line %ld: its key is in the unique index %s already; nothing was imported",
                  csv.c_str(), line, ix_.name().c_str()));
  }
  void put(RNum n) {
    char key[TF_KEY_MAX + 1];
    if (TFIKEYOF(ix_.handle(), t_.handle(), key) < 0 || TFIPUTKEY(ix_.handle(), key, n) < 0)
      fail(format("%s: adding the key of record %ld failed (%s)", ix_.name().c_str(),
                  static_cast<long>(n), libError().c_str()));
  }
  void close() { ix_.close(); }

 private:
  // Whether the index holds `key` already: one descent.
  bool held(char *key) {
    char found[TF_KEY_MAX + 1];
    RNum n = TFISEEK(ix_.handle(), key, ix_.slot().keylen, found);
    if (n < 0)
      fail(ix_.name() + ": the index cannot be read (" + libError() + "); `dbftool reindex " +
           ix_.name() + " " + t_.name() + "` rebuilds it");
    return n > 0 && TFIKEYCMP(ix_.handle(), found, key) == 1;
  }

  Index ix_;
  Table &t_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

int runImport(const ImportOptions &o) {
  if (kindOf(o.table) != Kind::Table)
    fail(o.table + ": name the table with its extension .dbf", kExitUsage);
  for (const std::string &ix : o.indexes)
    if (kindOf(ix) != Kind::Ndx && kindOf(ix) != Kind::Ntx)
      fail(ix + ": name the index with its extension .ndx or .ntx", kExitUsage);
  DirectoryLock lock(o.table);
  std::FILE *in = std::fopen(o.csv.c_str(), "rb");
  if (in == nullptr) fail(o.csv + ": cannot be opened: " + std::strerror(errno));
  struct Closer {
    std::FILE *f;
    ~Closer() { std::fclose(f); }
  } closer{in};
  skipByteOrderMark(in);
  Table t(o.table, true, true);
  t.requireLengthAgrees("appending to it");
  std::vector<std::unique_ptr<Keys>> keys;
  for (const std::string &ix : o.indexes) keys.push_back(std::make_unique<Keys>(ix, t));
  Importer im(o, t, in);
  im.columns();
  long rows = 0;
  while (im.row(false)) {
    ++rows;
    for (auto &k : keys) k->add(im.line(), o.csv);
  }
  im.rewind();
  // What the writing pass may change is kept first, and put back when it
  // fails: the header region and length of the table and its memo file,
  // each index whole.  The table's lock keeps other writers out meanwhile.
  Snapshot before;
  before.keep(o.table, t.slot().hdrlen);
  if (t.hasMemo()) before.keep(TfFile[t.slot().memo].name, 512);
  for (const std::string &ix : o.indexes) before.keep(ix, 0);
  if (TFDLOCK(t.handle(), TF_LOCK_EXCLUSIVE) < 0)
    fail(o.table + ": another program holds the table's lock (" + libError() +
         "); nothing was imported. Run the import again when it has finished");
  long written = 0;
  try {
    while (im.row(true)) {
      RNum n = TFDNEWREC(t.handle());
      if (n < 0 || TFDWRITE(t.handle(), n, nullptr) < 0)
        fail(format("%s: line %ld: writing the record failed (%s)", o.csv.c_str(), im.line(),
                    libError().c_str()));
      ++written;
      for (auto &k : keys) k->put(n);
    }
    for (auto &k : keys) k->close();
    t.close();
  } catch (const Failure &f) {
    // The handles go first, so that no write-back comes after the files
    // are put back.
    for (auto &k : keys) {
      try {
        k->close();
      } catch (const Failure &) {
      }
    }
    try {
      t.close();
    } catch (const Failure &) {
    }
    std::string why = before.restore();
    if (why.empty())
      fail(std::string(f.what()) +
           "; the table, its memo file and its indexes are as they were before: nothing was "
           "imported");
    fail(std::string(f.what()) + "; putting the files back as they were failed (" + why +
         "): `dbftool check " + o.table + "` tells what they hold now");
  }
  std::printf("%s: %ld records appended from %s\n", o.table.c_str(), written, o.csv.c_str());
  return written == rows ? kExitOk : kExitFailed;
}

}  // namespace dbftool
