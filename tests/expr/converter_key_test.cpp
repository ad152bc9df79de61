// The converter builds its index keys itself; this test holds them to
// TFIKEYOF under the index's own expression "UPPER(BBSNAME)", on every
// listing of a generated database: the keys TFIKEYOF gives for the old
// table's records before the conversion are exactly the keys the converter
// put into the new index, and every new entry's key is TFIKEYOF of the
// record it names.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "filelib/filelib.h"
#include "tests/converter/harness.h"
#include "tests/support/scratch.h"

namespace {

using namespace renovo_test;

// A board name of 0 to 40 characters, mixed case, with blanks, digits,
// punctuation and bytes above 127.
std::string boardName(std::mt19937 &rng) {
  static const std::string alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 '-&!.\xe9\xfc";
  std::size_t length = rng() % 41;
  std::string name;
  for (std::size_t i = 0; i < length; ++i) name += alphabet[rng() % alphabet.size()];
  return name;
}

std::multiset<std::string> keysOfEveryRecord(HdlDbf table, HdlNdx index) {
  std::multiset<std::string> keys;
  char key[TF_KEY_MAX + 1];
  for (RNum r = 1; r <= TFDSIZE(table); ++r) {
    EXPECT_GE(TFDREAD(table, r, nullptr), 0) << TfErr;
    EXPECT_EQ(TFIKEYOF(index, table, key), 0) << TfErr;
    keys.insert(std::string(key, 40));
  }
  return keys;
}

TEST(ConverterKey, EqualsKeyOfOnEveryListing) {
  testing_support::ScratchDir dir;
  std::mt19937 rng(20261222);
  std::vector<OLD_BBS> listings;
  std::set<std::string> taken;  // the new index is unique over upper case
  while (listings.size() < 3000) {
    std::string name = boardName(rng);
    std::string upper = name;
    for (char &c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    while (!upper.empty() && upper.back() == ' ') upper.pop_back();
    if (!taken.insert(upper).second) continue;
    listings.push_back(listing(name));
  }
  makeOldDatabase(listings);

  HdlDbf oldTable = TFDOPEN(const_cast<StrP>("dialbook"));
  HdlNdx oldIndex = TFIOPEN(const_cast<ChrP>("dialbook"));
  ASSERT_GT(oldTable, 0);
  ASSERT_GT(oldIndex, 0);
  ASSERT_STREQ(TfFile[oldIndex].keyexpr, "UPPER(BBSNAME)");
  std::multiset<std::string> expected = keysOfEveryRecord(oldTable, oldIndex);
  TFICLOSE(oldIndex);
  TFDCLOSE(oldTable);

  Outcome o = run({renovoPath(), {}, "c", {}, {}});
  ASSERT_EQ(o.exitCode, 0) << o.out << o.err;

  HdlDbf table = TFDOPEN(const_cast<StrP>("dialbook"));
  HdlNdx index = TFIOPEN(const_cast<ChrP>("dialbook"));
  ASSERT_GT(table, 0);
  ASSERT_GT(index, 0);
  std::multiset<std::string> converted;
  char entry[TF_KEY_MAX + 1];
  char key[TF_KEY_MAX + 1];
  for (RNum r = TFIGETFST(index, entry); r > 0; r = TFIGETNXT(index, entry)) {
    ASSERT_GE(TFDREAD(table, r, nullptr), 0);
    ASSERT_EQ(TFIKEYOF(index, table, key), 0) << TfErr;
    ASSERT_EQ(std::string(key, 40), std::string(entry, 40)) << "record " << r;
    converted.insert(std::string(entry, 40));
  }
  EXPECT_EQ(converted, expected);
  TFICLOSE(index);
  TFDCLOSE(table);
}

}  // namespace
