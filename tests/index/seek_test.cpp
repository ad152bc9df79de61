// seek_test.cpp - finding keys and moving both ways: TFISEEK, TFIGETLST and
// TFIGETPRV with TFIGETFST and TFIGETNXT, as scripts of calls with their
// expected results (ends, prefixes, equal keys, bad arguments), then long
// random mixes of seeks, steps both ways, insertions and reopening against
// a sorted model of the entries.
#include <algorithm>
#include <cstring>
#include <random>

#include "tests/index/call_script.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

const std::vector<std::pair<int, RNum>> kThree = {{10, 1}, {20, 2}, {30, 3}};

const Script kScripts[] = {
    {"empty",
     {},
     {{kLst, 0, 0, -1, TFE_IDESCEND_EMPTY, 0},
      {kPrv, 0, 0, 0, 0, 0},
      {kNxt, 0, 0, 0, 0, 0},
      {kSeek, 5, kScriptKeyLen, 0, 0, 0},
      {kPrv, 0, 0, 0, 0, 0},
      {kNxt, 0, 0, 0, 0, 0}}},
    {"both_ends",
     kThree,
     {{kFst, 0, 0, 1, 0, 10},
      {kNxt, 0, 0, 2, 0, 20},
      {kPrv, 0, 0, 1, 0, 10},
      {kPrv, 0, 0, 0, 0, 10},  // the beginning: the buffer keeps its key
      {kPrv, 0, 0, 0, 0, 10},
      {kNxt, 0, 0, 1, 0, 10},
      {kLst, 0, 0, 3, 0, 30},
      {kNxt, 0, 0, 0, 0, 30},
      {kNxt, 0, 0, 0, 0, 30},
      {kPrv, 0, 0, 3, 0, 30},
      {kPrv, 0, 0, 2, 0, 20}}},
    {"first_steps_after_open",
     kThree,
     {{kReopen, 0, 0, 0, 0, 0},
      {kPrv, 0, 0, 3, 0, 30},
      {kReopen, 0, 0, 0, 0, 0},
      {kNxt, 0, 0, 1, 0, 10}}},
    {"seek",
     kThree,
     {{kSeek, 20, kScriptKeyLen, 2, 0, 20},  // exact
      {kNxt, 0, 0, 3, 0, 30},
      {kSeek, 15, kScriptKeyLen, 2, 0, 20},  // between: the next key
      {kPrv, 0, 0, 1, 0, 10},
      {kSeek, 5, kScriptKeyLen, 1, 0, 10},  // before all
      {kPrv, 0, 0, 0, 0, 10},
      {kNxt, 0, 0, 1, 0, 10},
      {kSeek, 35, kScriptKeyLen, 0, 0, 10},  // after all: positioned at the end
      {kNxt, 0, 0, 0, 0, 10},
      {kPrv, 0, 0, 3, 0, 30}}},
    {"prefix",
     kThree,
     // Keys are "00000010", "00000020", "00000030".
     {{kSeek, 29, 7, 2, 0, 20},  // "0000002": the first key with that prefix
      {kSeek, 29, 8, 3, 0, 30},  // the whole key: the next one
      {kSeek, 0, 6, 1, 0, 10},   // "000000": every key has it
      {kSeek, 30, 7, 3, 0, 30},
      {kSeek, 40, 7, 0, 0, 30},
      {kPrv, 0, 0, 3, 0, 30}}},
    {"equal_keys_both_ways",
     {{5, 7}, {5, 3}, {5, 5}, {9, 1}},
     {{kSeek, 5, kScriptKeyLen, 3, 0, 5},
      {kNxt, 0, 0, 5, 0, 5},
      {kLst, 0, 0, 1, 0, 9},
      {kPrv, 0, 0, 7, 0, 5},
      {kPrv, 0, 0, 5, 0, 5},
      {kPrv, 0, 0, 3, 0, 5},
      {kPrv, 0, 0, 0, 0, 5}}},
    {"after_insert",
     kThree,
     {{kPut, 25, 4, 0, 0, 0},
      {kPrv, 0, 0, 2, 0, 20},
      {kNxt, 0, 0, 4, 0, 25},
      {kLst, 0, 0, 3, 0, 30},
      {kNxt, 0, 0, 0, 0, 30},
      {kPut, 40, 5, 0, 0, 0},
      {kPrv, 0, 0, 3, 0, 30}}},
    {"bad_lengths",
     kThree,
     // A refused seek leaves the position on the last insertion.
     {{kSeek, 10, 0, -1, TFE_ISEEK_LENGTH, 0},
      {kSeek, 10, kScriptKeyLen + 1, -1, TFE_ISEEK_LENGTH, 0},
      {kNxt, 0, 0, 0, 0, 0},
      {kPrv, 0, 0, 3, 0, 30}}},
};

class SeekTest : public FormatTest {};

TEST_P(SeekTest, Scripts) { runScripts(std::begin(kScripts), std::end(kScripts)); }

// A numeric key is sought by its 8-byte value and nothing shorter; the
// order is that of the numbers, not of their bytes.
TEST_P(SeekTest, NumericKeys) {
  if (ntx()) GTEST_SKIP() << "NTX keys are character keys";
  HdlNdx h = createOpen("num", 8, false, 'N');
  ASSERT_GT(h, 0);
  auto bytesOf = [](double d) {
    std::string k(8, '\0');
    tf::putLEDouble(reinterpret_cast<unsigned char *>(k.data()), d);
    return k;
  };
  const double values[] = {-1.5, 0.25, 3.0, -7.0, 100.0};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(put(h, bytesOf(values[i]), i + 1), 0);
  char buf[TF_KEY_MAX + 1];
  std::string k = bytesOf(0.0);
  EXPECT_EQ(TFISEEK(h, k.data(), 8, buf), 2);  // 0.25
  EXPECT_EQ(TFIGETPRV(h, buf), 1);             // -1.5
  EXPECT_EQ(TFIGETPRV(h, buf), 4);             // -7
  EXPECT_EQ(TFISEEK(h, k.data(), 7, buf), -1);
  EXPECT_EQ(TfErr, TFE_ISEEK_LENGTH);
  k = bytesOf(1000.0);
  EXPECT_EQ(TFISEEK(h, k.data(), 8, buf), 0);
  EXPECT_EQ(TFIGETPRV(h, buf), 5);
  EXPECT_EQ(TFICLOSE(h), 0);
}

TEST_P(SeekTest, HandleChecks) {
  char buf[TF_KEY_MAX + 1];
  for (HdlNdx bad : {HdlNdx(0), HdlNdx(-1), HdlNdx(15), HdlNdx(1)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(TFISEEK(bad, (ChrP) "A", 1, buf), -1);
    EXPECT_EQ(TfErr, TFE_ISEEK_HANDLE);
    EXPECT_EQ(TFIGETLST(bad, buf), -1);
    EXPECT_EQ(TfErr, TFE_IGETLST_HANDLE);
    EXPECT_EQ(TFIGETPRV(bad, buf), -1);
    EXPECT_EQ(TfErr, TFE_IGETPRV_HANDLE);
  }
}

// The model: the sorted entries and a position in them.  -2 is the rewound
// state of a fresh open (forward gives the first entry, backward the last),
// -1 before the first entry, size() past the last.
class Position {
 public:
  explicit Position(const Model &m) : v_(m.begin(), m.end()) {}
  void reset(const Model &m, long at) {
    v_.assign(m.begin(), m.end());
    at_ = at;
  }
  long find(const Entry &e) const {
    return static_cast<long>(std::lower_bound(v_.begin(), v_.end(), e) - v_.begin());
  }
  RNum first() { return v_.empty() ? -1 : take(0); }
  RNum last() { return v_.empty() ? -1 : take(size() - 1); }
  RNum next() {
    if (at_ == -2) at_ = -1;
    if (at_ + 1 >= size()) return at_ = size(), 0;
    return take(at_ + 1);
  }
  RNum prev() {
    if (at_ == -2) at_ = size();
    if (at_ <= 0) return at_ = -1, 0;
    return take(at_ - 1);
  }
  RNum seek(const std::string &key, std::size_t len) {
    long i = 0;
    while (i < size() && v_[i].first.compare(0, len, key, 0, len) < 0) ++i;
    if (i == size()) return at_ = size(), 0;
    return take(i);
  }
  const std::string &key() const { return v_[at_].first; }
  long size() const { return static_cast<long>(v_.size()); }

 private:
  RNum take(long i) {
    at_ = i;
    return v_[i].second;
  }
  std::vector<Entry> v_;
  long at_ = -2;
};

struct MixCase {
  const char *name;
  int keylen;
  bool dups;
  int keys;  // insertions before the walk
  int calls;
  unsigned seed;
};

TEST_P(SeekTest, RandomMixesAgreeWithModel) {
  const MixCase cases[] = {
      {"k1dups", 1, true, 800, 6000, 21},
      {"k8unique", 8, false, 3000, 8000, 22},
      {"k40dups", 40, true, 2500, 8000, 23},
      {"k100unique", 100, false, 600, 4000, 24},
  };
  for (const MixCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " seed " << c.seed);
    std::mt19937 rng(c.seed);
    // Few distinct leading bytes, so that prefixes and equal keys are common.
    auto randomKey = [&] {
      std::string k(c.keylen, ' ');
      for (int i = 0; i < c.keylen && i < 4; ++i)
        k[i] = "ACEGIK"[std::uniform_int_distribution<int>(0, 5)(rng)];
      return k;
    };
    HdlNdx h = createOpen(c.name, c.keylen, c.dups);
    ASSERT_GT(h, 0);
    Model model;
    RNum nextRecord = 0;
    auto insert = [&](Position *pos) {
      std::string k = randomKey();
      RNum r = c.dups ? std::uniform_int_distribution<RNum>(1, 50)(rng) : ++nextRecord;
      bool clash = c.dups ? model.count({k, r}) != 0 : [&] {
        auto it = model.lower_bound({k, 0});
        return it != model.end() && it->first == k;
      }();
      int rc = put(h, k, r);
      if (!c.dups && clash) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(TfErr, TFE_IPUTKEY_DUPLICATE);
        if (pos != nullptr) pos->reset(model, -2);  // a failure rewinds
        return;
      }
      ASSERT_EQ(rc, 0);
      if (!clash) model.insert({k, r});  // an entry present already is not added
      if (pos != nullptr) pos->reset(model, pos->find({k, r}));
    };
    for (int i = 0; i < c.keys; ++i) ASSERT_NO_FATAL_FAILURE(insert(nullptr));
    ASSERT_EQ(TFICLOSE(h), 0);
    h = TFIOPEN(const_cast<ChrP>(c.name));
    ASSERT_GT(h, 0);
    Position pos(model);
    char buf[TF_KEY_MAX + 1];
    for (int i = 0; i < c.calls; ++i) {
      int what = std::uniform_int_distribution<int>(0, 99)(rng);
      RNum want = 0, got = 0;
      std::string op;
      if (what < 30) {
        op = "next";
        want = pos.next();
        got = TFIGETNXT(h, buf);
      } else if (what < 60) {
        op = "prev";
        want = pos.prev();
        got = TFIGETPRV(h, buf);
      } else if (what < 85) {
        std::string k = randomKey();
        std::size_t len = std::uniform_int_distribution<std::size_t>(1, c.keylen)(rng);
        op = "seek " + k.substr(0, len);
        want = pos.seek(k, len);
        got = TFISEEK(h, k.data(), static_cast<LenT>(len), buf);
      } else if (what < 89) {
        op = "first";
        want = pos.first();
        got = TFIGETFST(h, buf);
      } else if (what < 93) {
        op = "last";
        want = pos.last();
        got = TFIGETLST(h, buf);
      } else if (what < 98) {
        op = "insert";
        ASSERT_NO_FATAL_FAILURE(insert(&pos));
        continue;
      } else {
        op = "reopen";
        ASSERT_EQ(TFICLOSE(h), 0);
        h = TFIOPEN(const_cast<ChrP>(c.name));
        ASSERT_GT(h, 0);
        pos.reset(model, -2);
        continue;
      }
      ASSERT_EQ(got, want) << "call " << i << ": " << op << ", TfErr " << TfErr;
      ASSERT_EQ(TfErr, 0) << "call " << i << ": " << op;
      if (want > 0) {
        ASSERT_EQ(std::string(buf, c.keylen), pos.key()) << "call " << i << ": " << op;
      }
    }
    EXPECT_EQ(TFICLOSE(h), 0);
    Tree t = checkTree(bytes(c.name), GetParam().type, true);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.entries, sorted(model));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekTest, testing::Values(kNdx, kNtx, kNtxOwn), formatName);

}  // namespace
}  // namespace index_test
