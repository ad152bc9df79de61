// index_campaign_test.cpp - the fault campaign of the index layer alone.
//
// Keys go into a fresh NDX or NTX index in scrambled order, enough of them
// for splits on every level and root splits, while the n-th call of one
// seam operation (write, read, allocation, or any operation) fails, for
// n = 1, 2, 3... until a run sees no failure.  After the failure the
// remaining keys are inserted with the disk healthy again.  The index must
// then close without error and reopen, and a walk must yield, in order and
// with their record numbers, every key whose insertion was acknowledged,
// and nothing else but the key whose insertion failed.  Nothing the
// library allocated may stay live.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "filelib/core/seam.h"
#include "filelib/filelib.h"
#include "tests/support/scratch.h"

namespace {

namespace seam = tf::seam;

constexpr int kKeys = 240;
constexpr BytT kKeyLen = 40;

std::string keyOf(int i) {
  char buf[kKeyLen + 1];
  std::snprintf(buf, sizeof buf, "BOARD %06d", (i * 7919) % 100003);
  std::string k = buf;
  k.resize(kKeyLen, ' ');
  return k;
}

struct Case {
  const char *name;
  BytT indexType;
  int op;  // a seam::Op, or -1 for any operation
};

struct Result {
  bool fired = false;
  int acknowledged = 0;
};

// One run with the n-th call of the case's operation failing.
Result insertWithFault(const Case &c, unsigned long n) {
  Result res;
  TfIndexType = c.indexType;
  char name[] = "ix";
  char expr[] = "UPPER(BBSNAME)";
  EXPECT_EQ(TFICREATE(name, kKeyLen, 'C', 0, expr), 0);
  HdlNdx h = TFIOPEN(name);
  EXPECT_GT(h, 0);
  if (h <= 0) return res;

  if (c.op < 0)
    seam::failAnyAt(n);
  else
    seam::failAt(static_cast<seam::Op>(c.op), n);
  std::map<std::string, RNum> acked;
  std::string failedKey;
  for (int i = 0; i < kKeys; ++i) {
    std::string k = keyOf(i);
    if (TFIPUTKEY(h, k.data(), i + 1) == 0) {
      acked[k] = i + 1;
    } else if (failedKey.empty()) {
      EXPECT_TRUE(seam::fired()) << "insertion " << i << " failed without a fault, TfErr " << TfErr;
      failedKey = k;
    }
    if (seam::fired() && !res.fired) {
      res.fired = true;
      seam::reset();  // the disk is healthy again
    }
  }
  seam::reset();
  EXPECT_EQ(TFICLOSE(h), 0) << "TfErr " << TfErr;
  EXPECT_EQ(seam::liveBlocks(), 0);

  h = TFIOPEN(name);
  EXPECT_GT(h, 0) << "the index does not reopen, TfErr " << TfErr;
  if (h <= 0) return res;
  char key[TF_KEY_MAX + 1] = {};
  std::string last;
  int found = 0;
  for (RNum r = TFIGETFST(h, key); r > 0; r = TFIGETNXT(h, key)) {
    std::string k(key, kKeyLen);
    EXPECT_LT(last, k) << "keys out of order";
    last = k;
    auto it = acked.find(k);
    if (it != acked.end()) {
      EXPECT_EQ(it->second, r) << "key " << k << " with another record number";
      ++found;
    } else {
      EXPECT_EQ(k, failedKey) << "a key that was never acknowledged";
    }
  }
  EXPECT_EQ(TfErr, 0) << "the walk ended in a failure";
  EXPECT_EQ(found, static_cast<int>(acked.size())) << "acknowledged keys were lost";
  EXPECT_EQ(TFICLOSE(h), 0);
  EXPECT_EQ(seam::liveBlocks(), 0);
  res.acknowledged = static_cast<int>(acked.size());
  return res;
}

class IndexCampaign : public ::testing::TestWithParam<Case> {};

TEST_P(IndexCampaign, AcknowledgedKeysSurviveAFailingCall) {
  testing_support::ScratchDir dir;
  const Case &c = GetParam();
  unsigned long n = 1;
  for (; !::testing::Test::HasFailure(); ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    if (!insertWithFault(c, n).fired) break;
  }
  TfIndexType = 0;
  std::printf("index campaign %s: %lu calls failed in turn, all passed\n", c.name, n - 1);
  EXPECT_GT(n, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, IndexCampaign,
    ::testing::Values(Case{"NdxWrite", 0, seam::kWrite}, Case{"NdxRead", 0, seam::kRead},
                      Case{"NdxAlloc", 0, seam::kAlloc}, Case{"NdxAny", 0, -1},
                      Case{"NtxWrite", 1, seam::kWrite}, Case{"NtxRead", 1, seam::kRead},
                      Case{"NtxAlloc", 1, seam::kAlloc}, Case{"NtxAny", 1, -1}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

}  // namespace
