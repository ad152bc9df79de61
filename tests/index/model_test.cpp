// model_test.cpp - the index against a model: thousands of keys (random,
// ascending and descending runs) over short alphabets, so that duplicates
// are frequent and short-key and long-key trees grow deep, interleaved with
// partial traversals, traversal steps after insertions and close/reopen.
// After every phase the traversal and the tree checker's reading of the
// file must equal a std::multiset of (key, record number).  The seed of a
// failing case is printed; FILELIB_SEED replaces the default seeds.
#include <cstdlib>
#include <random>
#include <tuple>

#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

struct ModelCase {
  const char *name;
  int keylen;
  bool dups;
  const char *alphabet;  // bytes keys are drawn from
  int significant;       // leading bytes that vary; the rest is fixed
  int keys;              // insertions in all
  int minDepth;          // depth the tree must reach
  bool autoFlush;        // TfAutoFlush and TfFlushGet on
  unsigned seed;
};

void PrintTo(const ModelCase &c, std::ostream *out) { *out << c.name; }

const char kBinary[] = {'\0', 'A', 'a', 'z', '\x7f', '\xe9', '\xff'};

const ModelCase kCases[] = {
    {"k1dups", 1, true, "", 0, 12000, 3, false, 11},
    {"k4unique", 4, false, "0123456789abcdef", 4, 20000, 3, false, 12},
    {"k100dups", 100, true, "ABCDEFGHIJKL", 2, 8000, 5, false, 13},
    {"k100unique", 100, false, "0123456789", 4, 10000, 5, false, 14},
    {"k40unique", 40, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 5, 15000, 3, false, 15},
    {"k10dupsflush", 10, true, "abc", 4, 4000, 2, true, 16},
};

using Param = std::tuple<Format, ModelCase>;

std::string paramName(const testing::TestParamInfo<Param> &info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

class ModelTest : public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    fmt_ = std::get<0>(GetParam());
    c_ = std::get<1>(GetParam());
    TfIndexType = fmt_.type;
    TfAutoFlush = TfFlushGet = c_.autoFlush ? 1 : 0;
    seed_ = seedOr(c_.seed);
    rng_.seed(seed_);
  }
  void TearDown() override {
    TfIndexType = 0;
    TfAutoFlush = TfFlushGet = 0;
  }

  std::string randomKey() {
    std::string alpha = c_.alphabet[0] != '\0' ? c_.alphabet : std::string(kBinary, sizeof kBinary);
    int sig = c_.significant > 0 ? c_.significant : c_.keylen;
    std::string k(c_.keylen, ' ');
    for (int i = 0; i < sig && i < c_.keylen; ++i)
      k[i] = alpha[std::uniform_int_distribution<std::size_t>(0, alpha.size() - 1)(rng_)];
    return k;
  }

  RNum record() {
    if (c_.dups) return std::uniform_int_distribution<RNum>(1, c_.keys / 2)(rng_);
    return ++next_;
  }

  // Inserts one entry and checks the call against the model.
  void insertOne(HdlNdx h, const std::string &key, RNum rec) {
    bool present = model_.count({key, rec}) != 0;
    bool keyPresent = false;
    auto it = model_.lower_bound({key, 0});
    keyPresent = it != model_.end() && it->first == key;
    int rc = put(h, key, rec);
    if (!c_.dups && keyPresent) {
      ASSERT_EQ(rc, -1);
      ASSERT_EQ(TfErr, TFE_IPUTKEY_DUPLICATE);
      return;
    }
    ASSERT_EQ(rc, 0) << "TfErr " << TfErr;
    if (!present) model_.insert({key, rec});
    // Now and then: the traversal continues after the inserted entry, for
    // long enough to cross into other leaves.
    if (std::uniform_int_distribution<int>(0, 40)(rng_) == 0) {
      auto next = model_.upper_bound({key, rec});
      int steps = std::uniform_int_distribution<int>(1, 80)(rng_);
      char buf[TF_KEY_MAX + 1];
      for (int i = 0; i < steps; ++i, ++next) {
        RNum r = TFIGETNXT(h, buf);
        if (next == model_.end()) {
          ASSERT_EQ(r, 0);
          ASSERT_EQ(TfErr, 0);
          break;
        }
        ASSERT_EQ(r, next->second) << "step " << i << " after the insertion";
        ASSERT_EQ(std::string(buf, c_.keylen), next->first);
      }
    }
  }

  // The first `steps` entries by traversal equal the model's.
  void partialTraversal(HdlNdx h, std::size_t steps) {
    std::vector<Entry> want = sorted(model_);
    char buf[TF_KEY_MAX + 1];
    RNum r = TFIGETFST(h, buf);
    for (std::size_t i = 0; i < steps && i < want.size(); ++i) {
      ASSERT_EQ(r, want[i].second) << "step " << i;
      ASSERT_EQ(std::string(buf, c_.keylen), want[i].first) << "step " << i;
      ASSERT_EQ(buf[c_.keylen], '\0');
      r = TFIGETNXT(h, buf);
    }
  }

  void checkAll(HdlNdx h, int phase) {
    SCOPED_TRACE(testing::Message() << "phase " << phase);
    bool ok = false;
    std::vector<Entry> got = traverse(h, c_.keylen, &ok);
    ASSERT_TRUE(ok) << "TfErr " << TfErr;
    ASSERT_EQ(got, sorted(model_));
    if (c_.autoFlush) {
      // Every insertion flushed: the file is complete without a close.
      Tree t = checkTree(testing_support::readFile(fileName()), fmt_.type, true);
      ASSERT_EQ(t.error, "");
      ASSERT_EQ(t.entries, got);
    }
    ASSERT_EQ(TFICLOSE(h), 0) << "TfErr " << TfErr;
    Tree t = checkTree(testing_support::readFile(fileName()), fmt_.type, true);
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.entries, got);
    depth_ = t.depth;
  }

  std::string fileName() const { return std::string("model.") + fmt_.ext; }

  testing_support::ScratchDir dir_;
  Format fmt_{};
  ModelCase c_{};
  unsigned seed_ = 0;
  std::mt19937 rng_;
  Model model_;
  RNum next_ = 0;
  int depth_ = 0;
};

TEST_P(ModelTest, AgreesWithMultiset) {
  SCOPED_TRACE(testing::Message() << "seed " << seed_ << " (set FILELIB_SEED to repeat)");
  HdlNdx h = createOpen("model", c_.keylen, c_.dups);
  ASSERT_GT(h, 0);
  const int phases = 6;
  const int perPhase = c_.keys / phases;
  for (int phase = 0; phase < phases; ++phase) {
    int mode = phase % 3;  // random, ascending run, descending run
    std::string base = randomKey();
    for (int i = 0; i < perPhase; ++i) {
      std::string key;
      if (mode == 0 || c_.keylen < 3) {
        key = randomKey();
      } else {
        // A run of neighbouring keys from a random start.
        long n = mode == 1 ? i : perPhase - i;
        std::string tail = numberKey(n, std::min(c_.keylen, 6));
        key = base;
        key.replace(c_.keylen - tail.size(), tail.size(), tail);
      }
      ASSERT_NO_FATAL_FAILURE(insertOne(h, key, record()));
      if (i == perPhase / 2) {
        ASSERT_NO_FATAL_FAILURE(partialTraversal(h, model_.size() / 3 + 1));
      }
    }
    ASSERT_NO_FATAL_FAILURE(checkAll(h, phase));
    h = TFIOPEN(const_cast<ChrP>("model"));
    ASSERT_GT(h, 0);
  }
  EXPECT_GE(depth_, c_.minDepth);
  RecordProperty("depth", depth_);
  EXPECT_EQ(TFICLOSE(h), 0);
  EXPECT_EQ(tf::seam::liveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Trees, ModelTest,
                         testing::Combine(testing::Values(kNdx, kNtx, kNtxOwn),
                                          testing::ValuesIn(kCases)),
                         paramName);

}  // namespace
}  // namespace index_test
