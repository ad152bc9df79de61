// index_test.cpp - Index through its own interface, in both formats:
// insertion, the iterators against the C traversal of the same file,
// independent iterators over one index, and refusals thrown with codes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <ranges>
#include <tuple>

#include "filelib/core/codec.h"
#include "filelib/index/layout.h"
#include "tests/cpp/cpp_fixture.h"

namespace cpp_test {
namespace {

using filelib::Entry;
using filelib::Index;

// Every entry of an open index as the C traversal gives it.
std::vector<Entry> cTraversal(const Index &ix) {
  std::vector<Entry> out;
  char key[TF_KEY_MAX + 1];
  // A record number of 0 or less ends the walk. The key is copied by the index's key length, not
  // up to a NUL, because a numeric key may hold zero bytes.
  for (RNum r = TFIGETFST(ix.handle(), key); r > 0; r = TFIGETNXT(ix.handle(), key))
    out.push_back({std::string(key, static_cast<std::size_t>(ix.key_length())), r});
  return out;
}

class IndexTest : public CppTest, public testing::WithParamInterface<const char *> {
 protected:
  // The parameter is the file extension, which picks the format: "k" becomes "k.ndx" or "k.ntx".
  std::string name(const std::string &base) const { return base + "." + GetParam(); }
};

TEST_P(IndexTest, IteratesAsTheCTraversalDoes) {
  Index ix = Index::create(name("k"), "NAME", 'C', 6, false);
  EXPECT_TRUE(ix.begin() == ix.end());
  std::mt19937 rng(7);
  std::multimap<std::string, std::int32_t> model;
  // 600 entries share at most 300 different keys, so many keys repeat and the order among equal
  // keys is tested too.
  for (std::int32_t r = 1; r <= 600; ++r) {
    char text[8];
    std::snprintf(text, sizeof text, "k%u", static_cast<unsigned>(rng() % 300));
    std::string key = text;
    ix.insert(key, r);
    // The index returns keys padded with blanks to its key length, so the model needs "k17" as
    // "k17" and three blanks.
    key.resize(6, ' ');
    model.emplace(key, r);
  }
  std::vector<Entry> ours(ix.begin(), ix.end());
  std::vector<Entry> want;
  for (auto &[k, r] : model) want.push_back({k, r});
  std::ranges::stable_sort(want, {}, &Entry::key);  // equal keys in record order
  EXPECT_EQ(ours, want);
  EXPECT_EQ(ours, cTraversal(ix));
  static_assert(std::bidirectional_iterator<Index::iterator>);
  static_assert(std::ranges::bidirectional_range<const Index &>);

  // Two iterators stepping in turn each keep their own place.
  auto a = ix.begin();
  // b starts 100 entries ahead, and the 50 steps take the pair to 50 and 150. A position shared
  // through the index would make one disturb the other.
  auto b = std::next(ix.begin(), 100);
  for (int i = 0; i < 50; ++i, ++a, ++b) {
    ASSERT_EQ(*a, want[static_cast<std::size_t>(i)]);
    ASSERT_EQ(*b, want[static_cast<std::size_t>(i + 100)]);
  }
  auto [key, recno] = *a;  // structured bindings
  EXPECT_EQ(key, want[50].key);
  EXPECT_EQ(recno, want[50].recno);
}

TEST_P(IndexTest, ReopensWithItsHeader) {
  {
    Index ix = Index::create(name("u"), "UPPER(NAME)", 'C', 10, true);
    ix.insert("ACME", 3);
  }
  // The first Index went out of scope above and closed the file, so the header and the entry read
  // here come from disk.
  Index ix = Index::open(name("u"));
  EXPECT_EQ(ix.key_length(), 10);
  EXPECT_EQ(ix.key_type(), 'C');
  EXPECT_TRUE(ix.unique());
  EXPECT_EQ(ix.expression(), "UPPER(NAME)");
  ASSERT_EQ(std::ranges::distance(ix), 1);
  EXPECT_EQ(*ix.begin(), (Entry{"ACME      ", 3}));
}

TEST_P(IndexTest, EraseRemovesExactlyOneEntry) {
  Index ix = Index::create(name("d"), "NAME", 'C', 3, false);
  for (std::int32_t r = 1; r <= 300; ++r) ix.insert(std::to_string(r % 7), r);
  // Key and record number together name the entry: records 1 and 8 both have key "1", and erasing
  // 1 must leave 8.
  for (std::int32_t r = 1; r <= 300; r += 2) ix.erase(std::to_string(r % 7), r);
  std::vector<Entry> want;
  for (std::int32_t r = 2; r <= 300; r += 2) want.push_back({std::to_string(r % 7) + "  ", r});
  // want was filled in record order, but the index goes by key first and by record number among
  // equal keys.
  std::ranges::sort(want, [](const Entry &a, const Entry &b) {
    return std::tie(a.key, a.recno) < std::tie(b.key, b.recno);
  });
  EXPECT_EQ(std::vector<Entry>(ix.begin(), ix.end()), want);
  // Entry 1 went in the loop above. Other entries with key "1", such as record 8, remain and must
  // not be taken in its place.
  expectCode(TFE_IDELKEY_MISSING, [&] { ix.erase("1", 1); });
}

TEST_P(IndexTest, RefusalsThrowTheirCodes) {
  Index ix = Index::create(name("u"), "NAME", 'C', 4, true);
  ix.insert("ab", 1);
  // Padded to 4 bytes, "ab" and "ab  " are the same key, so the unique index refuses the second.
  expectCode(TFE_IPUTKEY_DUPLICATE, [&] { ix.insert("ab  ", 2); });
  expectCode(TFE_CPP_KEY, [&] { ix.insert("abcde", 3); });
  expectCode(TFE_IPUTKEY_RECNO, [&] { ix.insert("cd", 0); });
  // 101 is one over the longest key; a length of 100 is accepted in the next test.
  expectCode(TFE_ICREATE_KEYLEN, [&] { (void)Index::create(name("v"), "X", 'C', 101, false); });
  expectCode(TFE_IOPEN_OPEN, [&] { (void)Index::open(name("none")); });
  EXPECT_EQ(std::ranges::distance(ix), 1);
}

TEST_P(IndexTest, KeysFromTheExpressionAndARebuild) {
  filelib::Table t =
      filelib::Table::create("t.dbf", {{"NAME", 'C', 20}, {"CITY", 'C', 10}, {"FLAG", 'L', 1}});
  // The key is as wide as the widest value the expression can give, never
  // the width of its value over one record (here all blank).
  struct Shape {
    const char *expression;
    int keylen;
  };
  for (const Shape &sh : std::vector<Shape>{{"UPPER(NAME)", 20},
                                            {"CITY+NAME", 30},
                                            {"LEFT(NAME,4)", 4},
                                            {"TRIM(CITY)", 10},
                                            {"IIF(FLAG,CITY,NAME)", 20},
                                            {"TRIM(CITY)+NAME", 30},
                                            {"NAME+NAME+NAME+NAME+NAME", 100}}) {
    SCOPED_TRACE(sh.expression);
    Index ix = Index::create(name("shape"), t, sh.expression, false);
    EXPECT_EQ(ix.key_length(), sh.keylen);
    EXPECT_EQ(ix.key_type(), 'C');
    EXPECT_EQ(ix.expression(), sh.expression);
  }
  expectCode(TFE_EXPR_FIELD, [&] { (void)Index::create(name("bad"), t, "UPPER(NOPE)", false); });
  expectCode(TFE_ICREATE_KEYLEN,
             [&] { (void)Index::create(name("wide"), t, "NAME+NAME+NAME+NAME+NAME+CITY", false); });

  for (const char *n : {"Night Owl", "Acme", "ACME", "Kilroy"}) {
    filelib::Record r = t.blank();
    r["NAME"] = n;
    r["CITY"] = "Reno";
    t.append(r);
  }
  Index ix = Index::create(name("names"), t, "UPPER(NAME)", false);
  EXPECT_EQ(ix.key_of(t.read(1)), "NIGHT OWL           ");
  ix.rebuild(t);
  std::vector<std::int32_t> order;
  for (const auto &[key, recno] : ix) order.push_back(recno);
  EXPECT_EQ(order, (std::vector<std::int32_t>{2, 3, 4, 1}));

  // A unique index over equal keys is refused: made over the table at once,
  // and rebuilt later, when it stays as it was.
  expectCode(TFE_IREINDEX_DUPLICATE,
             [&] { (void)Index::create(name("refused"), t, "UPPER(NAME)", true); });
  Index unique = Index::create(name("unique"), "UPPER(NAME)", 'C', 20, true);
  unique.insert("X", 9);
  expectCode(TFE_IREINDEX_DUPLICATE, [&] { unique.rebuild(t); });
  EXPECT_TRUE(unique.is_open());
  EXPECT_EQ(std::vector<Entry>(unique.begin(), unique.end()),
            (std::vector<Entry>{{std::string("X") + std::string(19, ' '), 9}}));
}

TEST_P(IndexTest, StepsBothWaysAndSeeks) {
  Index ix = Index::create(name("k"), "NAME", 'C', 4, false);
  EXPECT_TRUE(ix.seek("a") == ix.end());
  const std::vector<Entry> want = {{"ab  ", 2}, {"ab  ", 5}, {"abc ", 1}, {"b   ", 4}, {"c   ", 3}};
  // Inserted out of order, so that the sequence in want is the work of the index.
  for (const Entry &e : {want[3], want[0], want[4], want[2], want[1]}) ix.insert(e.key, e.recno);

  std::vector<Entry> backwards;
  for (const Entry &e : std::views::reverse(ix)) backwards.push_back(e);
  EXPECT_EQ(backwards, std::vector<Entry>(want.rbegin(), want.rend()));
  EXPECT_EQ(*std::prev(ix.end()), want[4]);
  EXPECT_EQ(*std::prev(std::next(ix.begin(), 3)), want[2]);

  struct Seek {
    std::string key;
    std::ptrdiff_t at;  // position in `want`; 5 is the end
  };
  // A seek stops at the first entry not below the key: "ab" at the first of its two duplicates,
  // "abd" between "abc" and "b" and so at 3, "d" past the last entry and so at the end.
  for (const Seek &s : std::vector<Seek>{
           {"ab", 0}, {"abc", 2}, {"abd", 3}, {"b   ", 3}, {"bz", 4}, {"d", 5}, {"", 0}}) {
    SCOPED_TRACE(s.key);
    EXPECT_EQ(std::ranges::distance(ix.begin(), ix.seek(s.key)), s.at);
  }
  auto hit = ix.seek("abc");
  EXPECT_EQ(*--hit, want[1]);  // steps back from a seek
  EXPECT_EQ(std::ranges::find(ix, Entry{"b   ", 4}), std::next(ix.begin(), 3));

  // An iterator whose entry is erased moves on to its neighbours.
  auto gone = ix.seek("abc");
  // Taken before the erase and standing on want[1], a neighbour that stays; its next step must
  // pass over the erased entry.
  auto before = std::prev(gone);
  ix.erase("abc", 1);
  // A copy, so that the step forward and the step back both start from the erased place.
  auto after = gone;
  EXPECT_EQ(*++after, want[3]);
  EXPECT_EQ(*--gone, want[1]);
  EXPECT_EQ(*++before, want[3]);
  expectCode(TFE_IDELKEY_MISSING, [&] { ix.erase("abc", 1); });
  expectCode(TFE_CPP_KEY, [&] { (void)ix.seek("abcde"); });
  // This index has character keys, so a number is refused for its type.
  expectCode(TFE_CPP_TYPE, [&] { (void)ix.seek(1.0); });
}

// seek takes a key as typed: through the expression's outer case function;
// TFISEEK takes the stored form, which TFITYPEDKEY gives.
TEST_P(IndexTest, SeeksTheKeyAsTyped) {
  struct Case {
    const char *expr, *typed, *stored;
    std::int32_t found;  // 0: the end
  };
  for (const Case &c : std::vector<Case>{{"UPPER(NAME)", "ki", "KI", 2},
                                         {" upper ( NAME ) ", "Ki", "KI", 2},
                                         {"LOWER(NAME)", "KI", "ki", 4},
                                         {"NAME", "ki", "ki", 4},
                                         {"UPPER(NAME)+NAME", "ki", "ki", 4},
                                         {"TRIM(UPPER(NAME))", "ki", "ki", 4},
                                         {"UPPER(\")\"+NAME)", "ki", "KI", 2}}) {
    SCOPED_TRACE(c.expr);
    std::filesystem::remove(name("typed"));
    Index ix = Index::create(name("typed"), c.expr, 'C', 4, false);
    for (const Entry &e : std::vector<Entry>{{"JOE ", 1}, {"KIL ", 2}, {"ann ", 3}, {"kil ", 4}})
      ix.insert(e.key, e.recno);
    auto hit = ix.seek(c.typed);
    ASSERT_FALSE(hit == ix.end());
    EXPECT_EQ(hit->recno, c.found);
    char stored[TF_KEY_MAX + 1];
    ASSERT_EQ(TFITYPEDKEY(ix.handle(), c.typed, 2, stored), 0);
    EXPECT_STREQ(stored, c.stored);
    EXPECT_EQ(TFISEEK(ix.handle(), stored, 2, stored), c.found);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexTest, testing::Values("ndx", "ntx"));

// Equal keys stored out of record-number order (by another writer): the
// iterators give exactly the C walk in both directions, also when another
// iterator has moved the traversal in between (as a reverse iterator does).
TEST(IndexOrderTest, EqualKeysOutOfRecordOrderIterateAsTheCWalk) {
  testing_support::ScratchDir dir;
  constexpr int kKeyLen = 8;
  constexpr std::size_t kPage = 512;
  constexpr std::size_t kEntLen = 16;  // child, record, key of 8
  {
    Index ix = Index::create("eq.ndx", "NAME", 'C', kKeyLen, false);
    for (std::int32_t r = 1; r <= 200; ++r) {
      char key[8];
      std::snprintf(key, sizeof key, "k%d", static_cast<int>(r % 40));
      ix.insert(key, r);
    }
  }
  // In every leaf, each run of equal keys gets its record numbers reversed.
  std::vector<unsigned char> f = testing_support::readFile("eq.ndx");
  for (std::size_t page = kPage; page + kPage <= f.size(); page += kPage) {
    unsigned char *p = f.data() + page;
    const std::uint32_t n = tf::getLE32(p + tf::ix::kImgCount);
    auto entry = [&](std::uint32_t i) { return p + tf::ix::kImgEntries + i * kEntLen; };
    if (n == 0 || tf::getLE32(entry(0) + tf::ix::kEntChild) != 0) continue;
    for (std::uint32_t a = 0; a < n;) {
      std::uint32_t b = a;
      while (b < n &&
             std::memcmp(entry(b) + tf::ix::kEntKey, entry(a) + tf::ix::kEntKey, kKeyLen) == 0)
        ++b;
      for (std::uint32_t i = a, j = b - 1; i < j; ++i, --j) {
        std::uint32_t ri = tf::getLE32(entry(i) + tf::ix::kEntRecord);
        tf::putLE32(entry(i) + tf::ix::kEntRecord, tf::getLE32(entry(j) + tf::ix::kEntRecord));
        tf::putLE32(entry(j) + tf::ix::kEntRecord, ri);
      }
      a = b;
    }
  }
  testing_support::writeFile("eq.ndx", f);

  Index ix = Index::open("eq.ndx");
  const std::vector<Entry> walk = cTraversal(ix);
  ASSERT_EQ(walk.size(), 200u);
  EXPECT_EQ(std::vector<Entry>(ix.begin(), ix.end()), walk);
  std::vector<Entry> back;
  for (const Entry &e : std::views::reverse(ix)) back.push_back(e);
  EXPECT_EQ(back, std::vector<Entry>(walk.rbegin(), walk.rend()));
  back.clear();
  for (auto it = ix.end(); it != ix.begin();) back.push_back(*--it);
  EXPECT_EQ(back, std::vector<Entry>(walk.rbegin(), walk.rend()));
  // Two iterators stepping in turn, one forwards and one backwards.
  auto up = ix.begin();
  auto down = std::prev(ix.end());
  for (std::size_t i = 0; i + 1 < walk.size(); ++i, ++up, --down) {
    ASSERT_EQ(*up, walk[i]);
    ASSERT_EQ(*down, walk[walk.size() - 1 - i]);
  }
}


using NumericIndexTest = CppTest;

TEST_F(NumericIndexTest, NumbersAndDatesGiveNumericKeys) {
  filelib::Table t =
      filelib::Table::create("t.dbf", {{"CALLS", 'N', 6, 1}, {"SEEN", 'D', 8}, {"OK", 'L', 1}});
  for (const char *expression : {"CALLS", "SEEN", "CALLS+1"}) {
    // Each pass reuses the name n.ndx; ix closes at the end of the pass, before the next create.
    Index ix = Index::create("n.ndx", t, expression, false);
    EXPECT_EQ(ix.key_type(), 'N') << expression;
    EXPECT_EQ(ix.key_length(), 8) << expression;
  }
  filelib::Record r = t.blank();
  r["CALLS"] = 12.5;
  r["SEEN"] = std::chrono::year_month_day{std::chrono::year(2000), std::chrono::January,
                                          std::chrono::day(1)};
  EXPECT_EQ(filelib::key_number(Index::create("c.ndx", t, "CALLS", false).key_of(r)), 12.5);
  // A date becomes its Julian day number: 1 January 2000 is 2451545.
  EXPECT_EQ(filelib::key_number(Index::create("d.ndx", t, "SEEN", false).key_of(r)), 2451545);
  expectCode(TFE_EXPR_KEYTYPE, [&] { (void)Index::create("l.ndx", t, "OK", false); });
  // CALLS was accepted for an .ndx above; the .ntx format refuses a numeric key.
  expectCode(TFE_EXPR_KEYTYPE, [&] { (void)Index::create("n.ntx", t, "CALLS", false); });
}

TEST_F(NumericIndexTest, KeysAreTheirNumbersInOrder) {
  Index ix = Index::create("n.ndx", "CALLS", 'N', 8, false);
  // Record numbers follow this list from 1, so -0.0 is record 5 and 0.25 is record 3, which the
  // seeks below rely on.
  const std::vector<double> values = {2.5, -1.5, 0.25, 1e9, -0.0};
  for (std::size_t i = 0; i < values.size(); ++i)
    ix.insert(filelib::numeric_key(values[i]), static_cast<std::int32_t>(i + 1));
  std::vector<double> got;
  for (const Entry &e : ix) got.push_back(filelib::key_number(e.key));
  EXPECT_EQ(got, (std::vector<double>{-1.5, -0.0, 0.25, 2.5, 1e9}));
  EXPECT_EQ(ix.key_type(), 'N');
  // A numeric key must be exactly 8 bytes; unlike a character key, a shorter one is not padded.
  expectCode(TFE_CPP_KEY, [&] { ix.insert("short", 9); });
  EXPECT_EQ(ix.seek(0.0)->recno, 5);  // -0 and 0 are one key
  // 0.1 is not in the index, so the seek goes on to the next larger number, 0.25.
  EXPECT_EQ(ix.seek(0.1)->recno, 3);
  EXPECT_TRUE(ix.seek(2e9) == ix.end());
  EXPECT_EQ(filelib::key_number(std::prev(ix.end())->key), 1e9);
}

}  // namespace
}  // namespace cpp_test
