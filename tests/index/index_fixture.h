// index_fixture.h - what the index tests share: the two formats as a test
// parameter, key making, and a tree checker that reads an index file on its
// own (without the library) and verifies the tree it holds.
#ifndef TESTS_INDEX_INDEX_FIXTURE_H
#define TESTS_INDEX_INDEX_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filelib/core/codec.h"
#include "filelib/core/seam.h"
#include "filelib/filelib.h"
#include "tests/support/scratch.h"
#include "tests/support/settings.h"

namespace index_test {

struct Format {
  const char *name;
  BytT type;  // TfIndexType
  const char *ext;
  std::size_t pagelen;
};

inline const Format kNdx{"NDX", TF_INDEX_NDX, "NDX", 512};
// NTX in the classic arrangement (what new NTX files have) and in this
// library's own.
inline const Format kNtx{"NTX", TF_INDEX_NTX, "NTX", 1024};
inline const Format kNtxOwn{"NTXown", TF_INDEX_NTX_OWN, "NTX", 1024};

inline std::string formatName(const testing::TestParamInfo<Format> &info) {
  return info.param.name;
}

// How test names and failure messages show a format.
inline void PrintTo(const Format &format, std::ostream *out) { *out << format.name; }

// A leaf entry as the traversal returns it.
using Entry = std::pair<std::string, RNum>;
using Model = std::multiset<Entry>;

// Test fixture: a scratch directory and the index type of the parameter.
class FormatTest : public testing::TestWithParam<Format> {
 public:
  void SetUp() override {
    TfIndexType = GetParam().type;
    tf::seam::reset();
  }
  void TearDown() override {
    testing_support::initialSettings();
    tf::seam::reset();
  }
  bool ntx() const { return GetParam().type != TF_INDEX_NDX; }
  bool classic() const { return GetParam().type == TF_INDEX_NTX; }
  std::size_t pagelen() const { return GetParam().pagelen; }
  std::string file(const std::string &base) const { return base + "." + GetParam().ext; }
  std::vector<unsigned char> bytes(const std::string &base) const {
    return testing_support::readFile(file(base));
  }
  testing_support::ScratchDir dir_;
};

// Creates and opens an index; the handle, or -1.
inline HdlNdx createOpen(const char *name, int keylen, bool dups, char type = 'C',
                         const char *expr = "KEY") {
  if (TFICREATE(const_cast<ChrP>(name), static_cast<BytT>(keylen), type, dups ? 1 : 0,
                const_cast<ChrP>(expr)) != 0)
    return -1;
  return TFIOPEN(const_cast<ChrP>(name));
}

// Key `i` as `keylen` bytes: decimal digits, right-aligned, zero-filled.
inline std::string numberKey(long i, int keylen) {
  std::string digits = std::to_string(i);
  if (static_cast<int>(digits.size()) >= keylen) return digits.substr(digits.size() - keylen);
  return std::string(keylen - digits.size(), '0') + digits;
}

// A text followed by a number ("run" 3 -> "run3"), built by appending:
// the operator+ of a literal and a string trips a false -Wrestrict of GCC 12.
inline std::string named(const char *text, long n) {
  std::string s(text);
  s += std::to_string(n);
  return s;
}

inline int put(HdlNdx h, const std::string &key, RNum rec) {
  return TFIPUTKEY(h, const_cast<ChrP>(key.data()), rec);
}

// Every entry of an open index in one direction: by TFIGETFST/TFIGETNXT
// from the first, or by TFIGETLST/TFIGETPRV from the last; `ok` false when
// a step failed.
inline std::vector<Entry> walk(HdlNdx h, int keylen, bool forwards, bool *ok) {
  std::vector<Entry> out;
  char key[TF_KEY_MAX + 1];
  RNum (*step)(HdlNdx, ChrP) = forwards ? TFIGETNXT : TFIGETPRV;
  RNum r = forwards ? TFIGETFST(h, key) : TFIGETLST(h, key);
  bool good = true;
  if (r < 0) {
    // An empty index fails the first step with 2201 and then ends; damage
    // fails again.
    int err = TfErr;
    good = err == TFE_IDESCEND_EMPTY && step(h, key) == 0 && TfErr == 0;
    if (!good) TfErr = err;
  }
  while (r > 0) {
    out.emplace_back(std::string(key, keylen), r);
    r = step(h, key);
    if (r < 0) good = false;
  }
  if (ok != nullptr) *ok = good;
  return out;
}

inline std::vector<Entry> traverse(HdlNdx h, int keylen, bool *ok = nullptr) {
  return walk(h, keylen, true, ok);
}

inline std::vector<Entry> traverseBack(HdlNdx h, int keylen, bool *ok = nullptr) {
  return walk(h, keylen, false, ok);
}

// The tree an index file holds, read straight from its bytes.
struct Tree {
  std::string error;           // empty when every invariant holds
  std::vector<Entry> entries;  // leaf entries in file order
  int depth = 0;
  long pagesUsed = 0;
  NNum root = 0;
  NNum pages = 0;
};

// Walks the file from its root and checks: every child below the page
// count and reached once; all leaves at one depth; leaf entries in strictly
// ascending (key, record) order (numeric NDX keys by value) with record
// numbers of 1 or more; every interior entry but the last equal to the last
// leaf entry of its subtree (in NDX with record number 0 instead); counts
// within what this library writes; NTX offset tables in storage order.  In
// the classic NTX arrangement (`type` TF_INDEX_NTX) interior entries are
// entries of their own instead, in key order between their subtrees, and
// offset tables may be permuted.  With `allUsed`, every page below the count
// must be reached.
Tree checkTree(const std::vector<unsigned char> &file, int type, bool allUsed);

// The seed of a model test: FILELIB_SEED when set, else the case's own.
inline unsigned seedOr(unsigned fallback) {
  const char *env = std::getenv("FILELIB_SEED");
  return env != nullptr ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : fallback;
}

// The model's entries in order.
inline std::vector<Entry> sorted(const Model &m) { return std::vector<Entry>(m.begin(), m.end()); }

}  // namespace index_test

#endif  // TESTS_INDEX_INDEX_FIXTURE_H
