// delete_model_test.cpp - key deletion against a model: random mixes of
// insertions and deletions (phases that grow the tree, phases that shrink
// it, one that empties it) over short alphabets, with and without
// duplicates, key lengths 1, 40 and 100, both formats, checked against a
// std::multiset of (key, record number).  Deletions of entries that are not
// there must be refused; after a deletion the traversal continues with the
// entry that followed.  After every phase the index is closed, its file
// walked by the tree checker, and reopened.  FILELIB_SEED replaces the
// seeds; FILELIB_DELETE_SCALE multiplies the operation counts (the default
// run makes about 856 000 operations over both formats).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <tuple>

#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

struct DeleteCase {
  const char *name;
  int keylen;
  bool dups;
  const char *alphabet;  // bytes keys are drawn from; empty: every byte
  int significant;       // leading bytes that vary
  int ops;               // operations in all, before scaling
  unsigned seed;
};

void PrintTo(const DeleteCase &c, std::ostream *out) { *out << c.name; }

const DeleteCase kCases[] = {
    {"k1dups", 1, true, "", 1, 96000, 21},
    {"k1unique", 1, false, "", 1, 12000, 22},
    {"k40dups", 40, true, "ABCDEFGH", 3, 96000, 23},
    {"k40unique", 40, false, "ABCDEFGHIJ", 4, 96000, 24},
    {"k100dups", 100, true, "ABCDE", 3, 64000, 25},
    {"k100unique", 100, false, "0123456789", 4, 64000, 26},
};

using Param = std::tuple<Format, DeleteCase>;

std::string paramName(const testing::TestParamInfo<Param> &info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

int scale() {
  const char *env = std::getenv("FILELIB_DELETE_SCALE");
  int n = env != nullptr ? std::atoi(env) : 1;
  return n > 0 ? n : 1;
}

class DeleteModelTest : public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    fmt_ = std::get<0>(GetParam());
    c_ = std::get<1>(GetParam());
    TfIndexType = fmt_.type;
    seed_ = seedOr(c_.seed);
    rng_.seed(seed_);
  }
  void TearDown() override { TfIndexType = 0; }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string randomKey() {
    std::string k(c_.keylen, ' ');
    for (int i = 0; i < c_.significant && i < c_.keylen; ++i)
      k[i] = c_.alphabet[0] != '\0'
                 ? c_.alphabet[pick(0, static_cast<int>(std::strlen(c_.alphabet)) - 1)]
                 : static_cast<char>(pick(0, 255));
    return k;
  }

  void insertOne(HdlNdx h) {
    std::string key = randomKey();
    RNum rec = c_.dups ? pick(1, 60) : ++next_;
    auto it = model_.lower_bound({key, 0});
    bool keyPresent = it != model_.end() && it->first == key;
    int rc = put(h, key, rec);
    if (!c_.dups && keyPresent) {
      ASSERT_EQ(rc, -1);
      ASSERT_EQ(TfErr, TFE_IPUTKEY_DUPLICATE);
      return;
    }
    ASSERT_EQ(rc, 0) << "TfErr " << TfErr;
    if (model_.count({key, rec}) == 0) model_.insert({key, rec});
  }

  // Deletes an entry near a random key, or now and then one that is not
  // there; after a deletion the next steps follow the model.
  void deleteOne(HdlNdx h) {
    if (model_.empty() || pick(0, 9) == 0) {
      std::string key = randomKey();
      RNum rec = pick(1, 70);
      if (model_.count({key, rec}) == 0) {
        ASSERT_EQ(TFIDELKEY(h, key.data(), rec), -1);
        ASSERT_EQ(TfErr, TFE_IDELKEY_MISSING);
        return;
      }
    }
    auto it = model_.lower_bound({randomKey(), pick(0, 70)});
    if (it == model_.end()) it = model_.begin();
    Entry gone = *it;
    ASSERT_EQ(TFIDELKEY(h, gone.first.data(), gone.second), 0)
        << "TfErr " << TfErr << ", " << model_.size() << " entries";
    ASSERT_EQ(TfErr, 0);
    auto next = model_.erase(it);
    if (pick(0, 30) == 0) {
      char buf[TF_KEY_MAX + 1];
      int steps = pick(1, 20);
      for (int i = 0; i < steps; ++i, ++next) {
        RNum r = TFIGETNXT(h, buf);
        if (next == model_.end()) {
          ASSERT_EQ(r, 0) << "step " << i << " after the deletion";
          break;
        }
        ASSERT_EQ(r, next->second) << "step " << i << " after the deletion";
        ASSERT_EQ(std::string(buf, c_.keylen), next->first);
      }
    }
  }

  // Traversal and the file's own tree equal the model; the index is
  // closed on return.
  void checkAll(HdlNdx h, int phase) {
    SCOPED_TRACE(testing::Message() << "phase " << phase << ", " << model_.size() << " entries");
    bool ok = false;
    std::vector<Entry> got = traverse(h, c_.keylen, &ok);
    ASSERT_TRUE(ok) << "TfErr " << TfErr;
    ASSERT_EQ(got, sorted(model_));
    ASSERT_EQ(TFICLOSE(h), 0) << "TfErr " << TfErr;
    Tree t = checkTree(testing_support::readFile(fileName()), fmt_.type, false);
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.entries, got);
    if (model_.empty()) {
      ASSERT_EQ(t.depth, 1);
    }
    maxDepth_ = std::max(maxDepth_, t.depth);
  }

  std::string fileName() const { return std::string("delmodel.") + fmt_.ext; }

  testing_support::ScratchDir dir_;
  Format fmt_{};
  DeleteCase c_{};
  unsigned seed_ = 0;
  std::mt19937 rng_;
  Model model_;
  RNum next_ = 0;
  int maxDepth_ = 0;
};

TEST_P(DeleteModelTest, AgreesWithMultiset) {
  SCOPED_TRACE(testing::Message() << "seed " << seed_ << " (set FILELIB_SEED to repeat)");
  HdlNdx h = createOpen("delmodel", c_.keylen, c_.dups);
  ASSERT_GT(h, 0);
  // Share of insertions per phase, in percent: grow, churn, shrink, empty,
  // grow again, shrink.
  const int insertShare[] = {90, 50, 20, 0, 80, 25};
  const int phases = static_cast<int>(std::size(insertShare));
  const int perPhase = c_.ops * scale() / phases;
  for (int phase = 0; phase < phases; ++phase) {
    for (int i = 0; i < perPhase; ++i) {
      if (insertShare[phase] == 0 && model_.empty()) break;
      if (pick(0, 99) < insertShare[phase])
        ASSERT_NO_FATAL_FAILURE(insertOne(h));
      else
        ASSERT_NO_FATAL_FAILURE(deleteOne(h));
    }
    if (insertShare[phase] == 0) {
      // The emptying phase removes whatever is left.
      while (!model_.empty()) ASSERT_NO_FATAL_FAILURE(deleteOne(h));
    }
    ASSERT_NO_FATAL_FAILURE(checkAll(h, phase));
    h = TFIOPEN(const_cast<ChrP>("delmodel"));
    ASSERT_GT(h, 0);
  }
  EXPECT_GE(maxDepth_, 2);
  RecordProperty("depth", maxDepth_);
  EXPECT_EQ(TFICLOSE(h), 0);
  EXPECT_EQ(tf::seam::liveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Trees, DeleteModelTest,
                         testing::Combine(testing::Values(kNdx, kNtx, kNtxOwn),
                                          testing::ValuesIn(kCases)),
                         paramName);

}  // namespace
}  // namespace index_test
