// index_test.cpp - Index through its own interface, in both formats:
// insertion, the iterators against the C traversal of the same file,
// independent iterators over one index, and refusals thrown with codes.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <ranges>
#include <tuple>

#include "tests/cpp/cpp_fixture.h"

namespace cpp_test {
namespace {

using filelib::Entry;
using filelib::Index;

// Every entry of an open index as the C traversal gives it.
std::vector<Entry> cTraversal(const Index &ix) {
  std::vector<Entry> out;
  char key[TF_KEY_MAX + 1];
  for (RNum r = TFIGETFST(ix.handle(), key); r > 0; r = TFIGETNXT(ix.handle(), key))
    out.push_back({std::string(key, static_cast<std::size_t>(ix.key_length())), r});
  return out;
}

class IndexTest : public CppTest, public testing::WithParamInterface<const char *> {
 protected:
  std::string name(const std::string &base) const { return base + "." + GetParam(); }
};

TEST_P(IndexTest, IteratesAsTheCTraversalDoes) {
  Index ix = Index::create(name("k"), "NAME", 'C', 6, false);
  EXPECT_TRUE(ix.begin() == ix.end());
  std::mt19937 rng(7);
  std::multimap<std::string, std::int32_t> model;
  for (std::int32_t r = 1; r <= 600; ++r) {
    char text[8];
    std::snprintf(text, sizeof text, "k%u", static_cast<unsigned>(rng() % 300));
    std::string key = text;
    ix.insert(key, r);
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
  { Index ix = Index::create(name("u"), "UPPER(NAME)", 'C', 10, true); ix.insert("ACME", 3); }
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
  for (std::int32_t r = 1; r <= 300; r += 2) ix.erase(std::to_string(r % 7), r);
  std::vector<Entry> want;
  for (std::int32_t r = 2; r <= 300; r += 2) want.push_back({std::to_string(r % 7) + "  ", r});
  std::ranges::sort(want, [](const Entry &a, const Entry &b) {
    return std::tie(a.key, a.recno) < std::tie(b.key, b.recno);
  });
  EXPECT_EQ(std::vector<Entry>(ix.begin(), ix.end()), want);
  expectCode(TFE_IDELKEY_MISSING, [&] { ix.erase("1", 1); });
}

TEST_P(IndexTest, RefusalsThrowTheirCodes) {
  Index ix = Index::create(name("u"), "NAME", 'C', 4, true);
  ix.insert("ab", 1);
  expectCode(TFE_IPUTKEY_DUPLICATE, [&] { ix.insert("ab  ", 2); });
  expectCode(TFE_CPP_KEY, [&] { ix.insert("abcde", 3); });
  expectCode(TFE_IPUTKEY_RECNO, [&] { ix.insert("cd", 0); });
  expectCode(TFE_ICREATE_KEYLEN, [&] { (void)Index::create(name("v"), "X", 'C', 101, false); });
  expectCode(TFE_IOPEN_OPEN, [&] { (void)Index::open(name("none")); });
  EXPECT_EQ(std::ranges::distance(ix), 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexTest, testing::Values("ndx", "ntx"));

using NumericIndexTest = CppTest;

TEST_F(NumericIndexTest, KeysAreTheirNumbersInOrder) {
  Index ix = Index::create("n.ndx", "CALLS", 'N', 8, false);
  const std::vector<double> values = {2.5, -1.5, 0.25, 1e9, -0.0};
  for (std::size_t i = 0; i < values.size(); ++i)
    ix.insert(filelib::numeric_key(values[i]), static_cast<std::int32_t>(i + 1));
  std::vector<double> got;
  for (const Entry &e : ix) got.push_back(filelib::key_number(e.key));
  EXPECT_EQ(got, (std::vector<double>{-1.5, -0.0, 0.25, 2.5, 1e9}));
  EXPECT_EQ(ix.key_type(), 'N');
  expectCode(TFE_CPP_KEY, [&] { ix.insert("short", 9); });
}

}  // namespace
}  // namespace cpp_test
