// attach_test.cpp - indexes kept in step with their table: after random
// appends, writes, deletions and a pack, every attached index holds exactly
// what a rebuild of the same index from the table gives; a key that an
// attached unique index refuses leaves the table and every index as they
// were.
#include <functional>
#include <cstdio>
#include <random>

#include "tests/cpp/cpp_fixture.h"

namespace cpp_test {
namespace {

using filelib::Entry;
using filelib::Index;
using filelib::Record;
using filelib::Table;

// Every entry, those of deleted records included.
std::vector<Entry> entries(const Index &ix) { return {ix.all().begin(), ix.all().end()}; }

// A text and a number, as "Board 17" (GCC 12 warns wrongly on
// "text" + std::to_string(n)).
std::string label(const char *text, long n, const char *tail = "") {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%ld%s", text, n, tail);
  return buf;
}

// The entries the same index gets when it is built from the table anew.
std::vector<Entry> rebuilt(const Table &t, const Index &ix, const std::string &name) {
  Index fresh = Index::create(name, t, ix.expression(), ix.unique());
  return entries(fresh);
}

class AttachTest : public CppTest, public testing::WithParamInterface<const char *> {
 protected:
  std::string name(const std::string &base) const { return base + "." + GetParam(); }
};

TEST_P(AttachTest, AttachedIndexesMatchARebuildAfterRandomChanges) {
  Table t = Table::create("t.dbf", {{"NAME", 'C', 12}, {"CITY", 'C', 8}, {"N", 'N', 5}});
  Index byName = Index::create(name("name"), t, "UPPER(NAME)", true);
  Index byCity = Index::create(name("city"), t, "CITY+STR(N,5)", false);
  t.attach(byName);
  t.attach(byCity);
  std::mt19937 rng(2026);
  std::uint32_t serial = 0;
  auto fill = [&](Record &r) {
    r["NAME"] = label("board ", ++serial);  // unique names
    r["CITY"] = std::string(1, static_cast<char>('A' + rng() % 5));
    r["N"] = static_cast<std::int64_t>(rng() % 50);
  };
  for (int step = 0; step < 600; ++step) {
    std::uint32_t roll = rng() % 10;
    if (roll < 5 || t.size() == 0) {
      Record r = t.blank();
      fill(r);
      t.append(r);
    } else if (roll < 8) {
      Record r = t.read(static_cast<std::int32_t>(1 + rng() % t.size()));
      if (rng() % 2) {
        r["CITY"] = "Z";  // one key changes, the other stays
      } else {
        fill(r);
      }
      t.write(r.recno(), r);
    } else {
      t.erase(static_cast<std::int32_t>(1 + rng() % t.size()));
    }
  }
  EXPECT_EQ(entries(byName), rebuilt(t, byName, name("check1")));
  EXPECT_EQ(entries(byCity), rebuilt(t, byCity, name("check2")));
  EXPECT_EQ(std::ranges::distance(byName.all()), t.size());  // deleted ones keep theirs

  std::int32_t live = static_cast<std::int32_t>(std::ranges::distance(t.live()));
  t.pack();
  EXPECT_EQ(t.size(), live);
  EXPECT_EQ(std::ranges::distance(byName), live);
  EXPECT_EQ(entries(byName), rebuilt(t, byName, name("check3")));
  EXPECT_EQ(entries(byCity), rebuilt(t, byCity, name("check4")));
  for (const Entry &e : byName) EXPECT_EQ(byName.key_of(t.read(e.recno)), e.key);
}

TEST_P(AttachTest, AUniqueRefusalLeavesTableAndIndexesAsTheyWere) {
  Table t = Table::create("t.dbf", {{"NAME", 'C', 10}, {"CITY", 'C', 6}});
  Index byCity = Index::create(name("city"), t, "CITY", false);
  Index byName = Index::create(name("name"), t, "UPPER(NAME)", true);
  t.attach(byCity);  // the index that accepts the key comes first
  t.attach(byName);
  for (const char *n : {"Acme", "Kilroy"}) {
    Record r = t.blank();
    r["NAME"] = n;
    r["CITY"] = "Reno";
    t.append(r);
  }
  const std::vector<Entry> cities = entries(byCity), names = entries(byName);
  const std::string second(t.read(2).image());

  Record dup = t.blank();
  dup["NAME"] = "ACME";
  dup["CITY"] = "Boise";
  expectCode(TFE_IPUTKEY_DUPLICATE, [&] { t.append(dup); });
  Record changed = t.read(2);
  changed["NAME"] = "acme";
  changed["CITY"] = "Tulsa";
  expectCode(TFE_IPUTKEY_DUPLICATE, [&] { t.write(2, changed); });

  EXPECT_EQ(t.size(), 2);
  EXPECT_EQ(t.read(2).image(), second);
  EXPECT_EQ(entries(byCity), cities);
  EXPECT_EQ(entries(byName), names);

  // A write that keeps its own unique key is no duplicate of itself.
  changed["NAME"] = "Kilroy";
  t.write(2, changed);
  EXPECT_EQ(entries(byCity).back(), (Entry{"Tulsa ", 2}));
}

// Every call of the access layer and every allocation fails in turn, for
// each of several appends and writes: what a failed one leaves reads as
// before, and the same call then succeeds.  Keys of 100 bytes fill the
// pages of the unique index after a few entries, so that insertions into it
// split pages and fail there too, after the record and the first index
// were changed.
TEST_P(AttachTest, AFailedWriteHalfWayIsUndone) {
  Table t = Table::create("t.dbf", {{"NAME", 'C', 100}, {"CITY", 'C', 6}});
  Index byCity = Index::create(name("city"), t, "CITY", false);
  Index byName = Index::create(name("name"), t, "UPPER(NAME)", true);
  t.attach(byCity);
  t.attach(byName);
  for (int i = 0; i < 40; ++i) {
    Record r = t.blank();
    r["NAME"] = label("Board ", 1000 + i);
    r["CITY"] = label("", i % 5);
    t.append(r);
  }
  auto liveImages = [&] {
    std::vector<std::string> out;
    for (const Record &r : t.live()) out.emplace_back(r.image());
    return out;
  };
  int failed = 0;
  for (long k = 0; k < 20; ++k) {
    bool append = k % 2 == 0;
    Record change = append ? t.blank() : t.read(static_cast<std::int32_t>(1 + k));
    change["NAME"] = label("Board ", 1000 + 3 * k, "x");  // amid the others
    change["CITY"] = label("T", k);
    for (unsigned long n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << (append ? "append " : "write ") << k << ", call " << n);
      const std::vector<std::string> images = liveImages();
      const std::vector<Entry> cities = entries(byCity), names = entries(byName);
      tf::seam::failAnyAt(n);
      bool threw = false;
      try {
        if (append) {
          t.append(change);
        } else {
          t.write(change.recno(), change);
        }
      } catch (const filelib::Error &) {
        threw = true;
      }
      bool fired = tf::seam::fired();
      tf::seam::reset();
      if (!fired) break;
      if (!threw) continue;  // a failure the C layer absorbed (a later write-out)
      ++failed;
      EXPECT_EQ(liveImages(), images);
      EXPECT_EQ(entries(byCity), cities);
      EXPECT_EQ(entries(byName), names);
    }
  }
  EXPECT_GT(failed, 20);
  EXPECT_EQ(entries(byName), rebuilt(t, byName, name("check")));
  EXPECT_EQ(entries(byCity), rebuilt(t, byCity, name("check2")));
}

TEST_P(AttachTest, ClosingAnIndexEndsItsAttachment) {
  Table t = Table::create("t.dbf", {{"NAME", 'C', 4}});
  {
    Index ix = Index::create(name("n"), t, "NAME", false);
    t.attach(ix);
  }
  Record r = t.blank();
  r["NAME"] = "x";
  EXPECT_EQ(t.append(r), 1);
  EXPECT_EQ(std::ranges::distance(Index::open(name("n"))), 0);
}

TEST_P(AttachTest, AnIndexThatDoesNotFitTheTableIsRefused) {
  Table t = Table::create("t.dbf", {{"NAME", 'C', 4}});
  Index ix = Index::create(name("n"), "CITY", 'C', 4, false);
  expectCode(TFE_EXPR_FIELD, [&] { t.attach(ix); });
  expectCode(TFE_EXPR_FIELD, [&] { (void)Index::create(name("m"), t, "UPPER(CITY)", false); });
}

// One index is kept in step with one open table at a time: two tables
// would each write their record numbers into it.
TEST_P(AttachTest, AnIndexAttachedToAnotherOpenTableIsRefused) {
  Table t = Table::create("t.dbf", {{"NAME", 'C', 4}});
  Table u = Table::create("u.dbf", {{"NAME", 'C', 4}});
  Index ix = Index::create(name("n"), t, "NAME", false);
  t.attach(ix);
  t.attach(ix);  // again to the same table: nothing changes
  expectCode(TFE_CPP_ATTACHED, [&] { u.attach(ix); });
  Record r = u.blank();
  r["NAME"] = "u";
  EXPECT_EQ(u.append(r), 1);
  EXPECT_EQ(std::ranges::distance(ix), 0);
  t.close();
  u.attach(ix);
  EXPECT_EQ(u.append(r), 2);
  EXPECT_EQ(std::ranges::distance(ix), 1);
}

// Whatever is used after its table or index was closed throws the code of
// the operation tried.
TEST_P(AttachTest, UseAfterCloseThrowsTheCodeOfTheOperation) {
  Table t = Table::create("t.dbf", {{"NAME", 'C', 4}});
  Index ix = Index::create(name("n"), t, "NAME", false);
  t.attach(ix);
  Record r = t.blank();
  r["NAME"] = "a";
  t.append(r);
  r["NAME"] = "b";
  t.append(r);
  Record kept = t.read(1);
  auto first = ix.begin();
  auto last = std::prev(ix.end());
  ix.close();
  struct Case {
    const char *what;
    int code;
    std::function<void()> action;
  };
  const std::vector<Case> indexCases = {
      {"++", TFE_IGETNXT_HANDLE, [&] { ++first; }},
      {"--", TFE_IGETPRV_HANDLE, [&] { --last; }},
      {"begin", TFE_IGETFST_HANDLE, [&] { (void)ix.begin(); }},
      {"insert", TFE_IPUTKEY_HANDLE, [&] { ix.insert("c", 3); }},
      {"erase", TFE_IDELKEY_HANDLE, [&] { ix.erase("a", 1); }},
      {"seek", TFE_ISEEK_HANDLE, [&] { (void)ix.seek("a"); }},
      {"key_of", TFE_IKEYOF_HANDLE, [&] { (void)ix.key_of(kept); }},
  };
  for (const Case &c : indexCases) {
    SCOPED_TRACE(c.what);
    expectCode(c.code, c.action);
  }
  t.close();
  const std::vector<Case> tableCases = {
      {"field read", TFE_DGETFLD_HANDLE, [&] { (void)kept["NAME"].as<std::string>(); }},
      {"field set", TFE_DPUTFLD_HANDLE, [&] { kept["NAME"] = "z"; }},
  };
  for (const Case &c : tableCases) {
    SCOPED_TRACE(c.what);
    expectCode(c.code, c.action);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AttachTest, testing::Values("ndx", "ntx"));

}  // namespace
}  // namespace cpp_test
