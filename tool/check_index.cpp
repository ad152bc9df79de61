// check_index.cpp - the checks of an index, page by page through TFIPAGE:
// the header's root and page count against the file, every page inside the
// file and reached once, each page all leaf or all interior with a count
// within the format's limits, keys in order within and across pages, every
// separator equal to the last leaf key of its subtree (in the classic NTX
// arrangement every interior key an entry of its own, in order between its
// subtrees), every leaf at the
// same depth; with the table, every entry names a record the table holds
// that is not on the deleted-record chain, and every such record has
// exactly one entry.
//
// Memory stays flat in the size of the table: a bit per record (whether
// an entry named it) and per page (whether the walk reached it), no key.
// Whether each entry holds its record's key is told by two sums: the walk
// adds up a hash of each record's first entry (record number and key), and
// a pass over the table in record order adds up the same hash of each of
// those records' key under the expression.  Only when the sums differ does
// a second, silent walk compare each first entry with its record's key,
// reading the record, and report the wrong ones.  A record's later entries
// (each one a finding already) are compared as the walk meets them.
#include <cstdint>
#include <memory>
#include <vector>

#include "tool/check.h"
#include "tool/pages.h"

namespace dbftool {
namespace {

// Lines of one kind shown before the rest are only counted.
constexpr long kShownPerKind = 20;

std::string pageAt(NNum page) { return format("page %ld", static_cast<long>(page)); }
std::string entryAt(NNum page, int i) {
  return format("page %ld entry %d", static_cast<long>(page), i + 1);
}

class IndexCheck {
 public:
  IndexCheck(const std::string &name, Findings &out, const TableFacts *facts)
      : name_(name), out_(out), facts_(facts), ix_(name, false) {}
  void run(const std::string &table);
  // What the index is: "NDX", "NTX, classic arrangement" or "NTX, this
  // library's arrangement".
  std::string what() const { return ix_.what(); }
  // Opens the table whose records the entries name, for their keys.
  void withTable(const std::string &table) {
    table_ = std::make_unique<Table>(table, false, false);
  }

 private:
  struct Last {
    bool have = false;
    std::vector<char> key;
    RNum record = 0;
  };
  // Walks the subtree under `page` at `level` (the root is 1); leaves its
  // last leaf entry in `last`.  False when it could not be walked.
  bool visit(NNum page, int level, Last &last);
  void leafEntries(PageReader &r, NNum page, int n);
  // One entry in key order (a leaf's, or in the classic NTX arrangement an
  // interior page's key): its order and the record it names; in the second
  // walk, recheckOne: a record's first entry against the record's key.
  void oneEntry(NNum page, int i, char *key, std::size_t keylen, RNum rec);
  void recheckOne(NNum page, int i, const char *key, RNum rec);
  // The sum of the records' own keys against the walk's sum, and the
  // second walk when they differ.
  void checkKeys(NNum root);
  // Whether entry `i` of `page` holds the key of record `rec`, reading the
  // record; reported when not.
  void sameKey(NNum page, int i, RNum rec, const char *key);
  // A finding of the walk, which the second walk does not repeat.
  void damage(const std::string &where, const std::string &what) {
    if (!recheck_) report(where, what);
  }
  void report(const std::string &where, const std::string &what) {
    out_.damage(name_, where, what);
  }
  PageReader &reader(int level);
  // Counted findings of one kind beyond the first few.
  void limited(long &seen, const std::string &where, const std::string &what) {
    if (++seen <= kShownPerKind) report(where, what);
  }

  std::string name_;
  Findings &out_;
  const TableFacts *facts_;
  Index ix_;
  std::unique_ptr<Table> table_;
  bool keysOf_ = true;  // the expression can be evaluated for the table
  std::vector<std::unique_ptr<PageReader>> readers_;
  std::vector<bool> seen_;       // [page] reached
  std::vector<bool> entries_;    // [record] an entry names it
  std::uint64_t entrySum_ = 0;   // of the first entries' hashes
  bool recheck_ = false;         // the second walk is running
  std::vector<bool> rechecked_;  // [record] its first entry compared by the second walk
  Last prev_;                    // the last leaf entry so far, in key order
  NNum pages_ = 0;               // pages that the header counts and the file holds
  int leafLevel_ = 0;
  long leafEntries_ = 0;
  long outOfRange_ = 0, onChain_ = 0, twice_ = 0, wrongKey_ = 0;
};

PageReader &IndexCheck::reader(int level) {
  while (readers_.size() <= static_cast<std::size_t>(level))
    readers_.push_back(std::make_unique<PageReader>(ix_));
  return *readers_[static_cast<std::size_t>(level)];
}

// The hash of an entry: its record number and its key bytes (FNV-1a),
// mixed so that a sum of them tells sets of entries apart.
std::uint64_t entryHash(RNum record, const char *key, std::size_t n) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i)
    h = (h ^ static_cast<unsigned char>(key[i])) * 1099511628211ull;
  h ^= static_cast<std::uint64_t>(record) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;  // a finalising step of SplitMix64
  return h ^ (h >> 29);
}

void IndexCheck::leafEntries(PageReader &r, NNum page, int n) {
  for (int i = 0; i < n; ++i) oneEntry(page, i, r.key(i), r.keylen(), r.record(i));
}

void IndexCheck::oneEntry(NNum page, int i, char *key, std::size_t keylen, RNum rec) {
  if (recheck_) {
    recheckOne(page, i, key, rec);
    return;
  }
  const bool unique = ix_.unique();
  if (prev_.have) {
    int c = TFIKEYCMP(ix_.handle(), prev_.key.data(), key);
    if (c == 2)
      damage(entryAt(page, i), "key " + keyText(ix_, key) + " comes after " +
                                   keyText(ix_, prev_.key.data()) + ": keys out of order");
    else if (c == 1 && unique)
      damage(entryAt(page, i),
             "key " + keyText(ix_, key) + " appears twice in an index of unique keys");
  }
  prev_.have = true;
  prev_.key.assign(key, key + keylen);
  prev_.record = rec;
  ++leafEntries_;
  if (facts_ == nullptr) return;
  if (rec < 1 || rec > facts_->records) {
    limited(outOfRange_, entryAt(page, i),
            format("names record %ld, which the table does not hold (1 to %ld)",
                   static_cast<long>(rec), static_cast<long>(facts_->records)));
  } else if (facts_->onChain[static_cast<std::size_t>(rec)]) {
    limited(onChain_, entryAt(page, i),
            format("names record %ld, which is on the table's deleted-record chain",
                   static_cast<long>(rec)));
  } else if (entries_[static_cast<std::size_t>(rec)]) {
    limited(twice_, entryAt(page, i),
            format("names record %ld, which has an entry already", static_cast<long>(rec)));
    sameKey(page, i, rec, key);
  } else {
    entries_[static_cast<std::size_t>(rec)] = true;
    entrySum_ += entryHash(rec, key, keylen);
  }
}

void IndexCheck::recheckOne(NNum page, int i, const char *key, RNum rec) {
  if (rec < 1 || rec > facts_->records) return;
  const std::size_t at = static_cast<std::size_t>(rec);
  if (facts_->onChain[at] || rechecked_[at]) return;
  rechecked_[at] = true;
  sameKey(page, i, rec, key);
}

void IndexCheck::checkKeys(NNum root) {
  if (!table_ || facts_ == nullptr) return;
  table_->readAhead();
  std::uint64_t recordSum = 0;
  char key[TF_KEY_MAX + 1];
  for (RNum r = 1; r <= facts_->records && keysOf_; ++r) {
    if (!entries_[static_cast<std::size_t>(r)]) continue;
    table_->read(r, true);  // a damaged mark is the table's finding
    if (TFIKEYOF(ix_.handle(), table_->handle(), key) < 0) {
      report("header",
             format("the key expression \"%s\" cannot be evaluated for %s (%s, column %d)",
                    ix_.slot().keyexpr, table_->name().c_str(), libError().c_str(), TFERRCOL()));
      keysOf_ = false;
    }
    recordSum += entryHash(r, key, ix_.slot().keylen);
  }
  if (!keysOf_ || recordSum == entrySum_) return;
  // Some first entry holds another key than its record's (or an equal key
  // in other bytes, a numeric -0 and 0): the walk again, comparing.
  recheck_ = true;
  rechecked_.assign(entries_.size(), false);
  seen_.assign(seen_.size(), false);
  Last last;
  visit(root, 1, last);
  recheck_ = false;
}

void IndexCheck::sameKey(NNum page, int i, RNum rec, const char *key) {
  if (!table_ || !keysOf_) return;
  char want[TF_KEY_MAX + 1];
  if (TFDREAD(table_->handle(), rec, nullptr) < 0) {
    report(entryAt(page, i),
           format("record %ld cannot be read (%s)", static_cast<long>(rec), libError().c_str()));
    return;
  }
  if (TFIKEYOF(ix_.handle(), table_->handle(), want) < 0) {
    report("header",
           format("the key expression \"%s\" cannot be evaluated for %s (%s, column %d)",
                  ix_.slot().keyexpr, table_->name().c_str(), libError().c_str(), TFERRCOL()));
    keysOf_ = false;
    return;
  }
  if (TFIKEYCMP(ix_.handle(), want, const_cast<char *>(key)) != 1)
    limited(wrongKey_, entryAt(page, i),
            format("key %s of record %ld is not its key under the expression, %s",
                   keyText(ix_, key).c_str(), static_cast<long>(rec), keyText(ix_, want).c_str()));
}

bool IndexCheck::visit(NNum page, int level, Last &last) {
  const SlotT &s = ix_.slot();
  if (level > TF_NODE_LEVELS) {
    damage(pageAt(page),
           format("lies deeper than the %d levels an index can have", TF_NODE_LEVELS));
    return false;
  }
  if (page < 1 || page >= pages_) {
    damage(pageAt(page),
           format("lies outside the file's pages (1 to %ld)", static_cast<long>(pages_ - 1)));
    return false;
  }
  if (seen_[static_cast<std::size_t>(page)]) {
    damage(pageAt(page), "is reached a second time: the tree has a cycle or a shared page");
    return false;
  }
  seen_[static_cast<std::size_t>(page)] = true;
  PageReader &r = reader(level);
  int n = r.read(page);
  if (n < 0) {
    damage(pageAt(page),
           "cannot be read, or its entry count does not fit the page (" + libError() + ")");
    return false;
  }
  if (n == 0) {
    if (level != 1 || page != s.root) damage(pageAt(page), "is an empty page inside the tree");
    last.have = false;
    return true;
  }
  bool interior = r.child(0) != 0;
  for (int i = 1; i < n; ++i) {
    if ((r.child(i) != 0) != interior) {
      damage(pageAt(page), "mixes leaf entries and entries that point to pages");
      return false;
    }
  }
  if (!interior) {
    if (n > s.maxent)
      damage(pageAt(page),
             format("holds %d keys, more than the %u a page of this index can hold", n, s.maxent));
    if (leafLevel_ == 0)
      leafLevel_ = level;
    else if (level != leafLevel_)
      damage(pageAt(page),
             format("is a leaf at level %d, other leaves are at level %d", level, leafLevel_));
    leafEntries(r, page, n);
    last.have = true;
    last.key.assign(r.key(n - 1), r.key(n - 1) + r.keylen());
    last.record = r.record(n - 1);
    return true;
  }
  if (n - 1 > s.maxent)
    damage(pageAt(page), format("holds %d keys, more than the %u a page of this index can hold",
                                n - 1, s.maxent));
  // The page's entries are copied: the readers of deeper levels are reused.
  std::vector<NNum> children(static_cast<std::size_t>(n));
  std::vector<RNum> recordsOf(static_cast<std::size_t>(n));
  std::vector<char> keys(static_cast<std::size_t>(n) * r.keylen());
  for (int i = 0; i < n; ++i) {
    children[static_cast<std::size_t>(i)] = r.child(i);
    recordsOf[static_cast<std::size_t>(i)] = r.record(i);
    std::copy(r.key(i), r.key(i) + r.keylen(), keys.begin() + static_cast<long>(i * r.keylen()));
  }
  for (int i = 0; i < n; ++i) {
    Last sub;
    if (!visit(children[static_cast<std::size_t>(i)], level + 1, sub)) return false;
    if (i == n - 1) {
      last = sub;
      break;
    }
    char *sep = keys.data() + static_cast<std::size_t>(i) * r.keylen();
    if (ix_.classic()) {
      // The key is an entry of its own, between its two subtrees.
      oneEntry(page, i, sep, r.keylen(), recordsOf[static_cast<std::size_t>(i)]);
      continue;
    }
    if (!sub.have) continue;
    // An NTX index that takes duplicates routes equal keys by the
    // separator's record number, and the library reads it so.
    bool records = ix_.ntx() && !ix_.unique();
    if (records && sub.record != recordsOf[static_cast<std::size_t>(i)]) {
      damage(
          entryAt(page, i),
          format("separator names record %ld, the last entry of its subtree (page %ld) record %ld",
                 static_cast<long>(recordsOf[static_cast<std::size_t>(i)]),
                 static_cast<long>(children[static_cast<std::size_t>(i)]),
                 static_cast<long>(sub.record)));
    }
    if (TFIKEYCMP(ix_.handle(), const_cast<char *>(sep), sub.key.data()) != 1) {
      damage(entryAt(page, i),
             "separator " + keyText(ix_, sep) + " differs from the last key " +
                 keyText(ix_, sub.key.data()) +
                 format(" of its subtree (page %ld)",
                        static_cast<long>(children[static_cast<std::size_t>(i)])));
    }
  }
  return true;
}

void IndexCheck::run(const std::string &table) {
  const SlotT &s = ix_.slot();
  PosT length = TFSLOTFLEN(ix_.handle());
  std::int64_t onDisk = length / s.pagelen;
  if (!ix_.ntx() && length >= 0) {
    if (onDisk < s.pages)
      damage("header", format("counts %ld pages, the file holds %lld", static_cast<long>(s.pages),
                              static_cast<long long>(onDisk)));
    else if (onDisk > s.pages)
      damage(
          "header",
          format("counts %ld pages, the file holds %lld: new pages would overwrite pages past the "
                 "count",
                 static_cast<long>(s.pages), static_cast<long long>(onDisk)));
  }
  if (length >= 0 && length % s.pagelen != 0)
    damage("file", format("its length %ld is not a whole number of %u-byte pages",
                          static_cast<long>(length), s.pagelen));
  // A count past the file's end is reported above; the walk and its
  // bookkeeping stay within the pages the file holds.
  pages_ = length >= 0 && onDisk < s.pages ? static_cast<NNum>(onDisk) : s.pages;
  if (s.root < 1 || s.root >= s.pages) {
    damage("header", format("the root page %ld lies outside the file's pages (1 to %ld)",
                            static_cast<long>(s.root), static_cast<long>(s.pages - 1)));
    return;
  }
  seen_.assign(static_cast<std::size_t>(pages_ > 0 ? pages_ : 1), false);
  if (facts_ != nullptr) entries_.assign(static_cast<std::size_t>(facts_->records) + 1, false);
  Last last;
  bool walked = visit(s.root, 1, last);
  checkKeys(s.root);
  long unused = 0;
  for (NNum p = 1; p < pages_; ++p) unused += seen_[static_cast<std::size_t>(p)] ? 0 : 1;
  if (walked && unused > 0)
    out_.note(name_, "pages",
              format("%ld of %ld pages are not reached from the root (left unused by deletions; a "
                     "reindex gives them back)",
                     unused, static_cast<long>(pages_ - 1)));
  auto more = [&](long seen, const char *what) {
    if (seen > kShownPerKind)
      damage("entries", format("%ld more entries %s", seen - kShownPerKind, what));
  };
  more(outOfRange_, "name records the table does not hold");
  more(onChain_, "name records on the deleted-record chain");
  more(twice_, "name a record that has an entry already");
  more(wrongKey_, "hold a key that is not their record's key under the expression");
  if (facts_ == nullptr || !walked) return;
  long missing = 0;
  for (RNum rec = 1; rec <= facts_->records; ++rec) {
    if (!facts_->onChain[static_cast<std::size_t>(rec)] &&
        !entries_[static_cast<std::size_t>(rec)]) {
      if (++missing <= kShownPerKind)
        damage(format("record %ld", static_cast<long>(rec)),
               "of " + table + " has no entry in the index");
    }
  }
  if (missing > kShownPerKind)
    damage("entries", format("%ld more records of %s have no entry in the index",
                             missing - kShownPerKind, table.c_str()));
}

}  // namespace

void checkIndex(const std::string &name, Findings &out, const std::string &table,
                const TableFacts *facts) {
  std::unique_ptr<IndexCheck> c;
  try {
    c = std::make_unique<IndexCheck>(name, out, facts);
  } catch (const Failure &) {
    int code = TfErr;
    if (code == TFE_IOPEN_HEADER) {
      out.damage(name, "header",
                 "the library refuses the header (" + libError(code) +
                     "); rebuild the index with dbftool reindex and its --format, --keylen, "
                     "--type, --unique and --expr");
      return;
    }
    throw CannotCheck(name + ": cannot be opened (" + libError(code) + ")");
  }
  if (facts != nullptr) c->withTable(table);
  const long before = out.count();
  c->run(table);
  // Damage found: what rebuilds it, in the arrangement it has (a rebuild
  // keeps it).
  if (out.count() > before)
    out.note(name, "repair",
             "`dbftool reindex " + name + (table.empty() ? std::string(" TABLE") : " " + table) +
                 "` rebuilds it from its table (" + c->what() + ")");
}

}  // namespace dbftool
