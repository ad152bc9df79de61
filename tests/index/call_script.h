// call_script.h - index calls as scripts: an index of 8-byte keys filled
// with (key, record) pairs, then a list of calls, each with the result, the
// code and the key the buffer must hold afterwards.  The traversal and the
// seek tests write their edge cases as such scripts.
#ifndef TESTS_INDEX_CALL_SCRIPT_H
#define TESTS_INDEX_CALL_SCRIPT_H

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/index/index_fixture.h"

namespace index_test {

enum Op { kFst, kLst, kNxt, kPrv, kSeek, kPut, kReopen };

struct Call {
  Op op;
  int key;  // kSeek, kPut: key number
  int arg;  // kSeek: bytes compared; kPut: record number
  RNum want;
  int err;
  int wantKey;  // key number the buffer must hold afterwards, 0 to skip
};

struct Script {
  const char *name;
  std::vector<std::pair<int, RNum>> fill;  // (key number, record)
  std::vector<Call> calls;
};

constexpr int kScriptKeyLen = 8;

inline std::string scriptKey(int n) { return numberKey(n, kScriptKeyLen); }

// Runs each script on a new index that accepts duplicate keys.
inline void runScripts(const Script *first, const Script *last) {
  for (const Script *sc = first; sc != last; ++sc) {
    SCOPED_TRACE(sc->name);
    HdlNdx h = createOpen(sc->name, kScriptKeyLen, true);
    ASSERT_GT(h, 0);
    for (const auto &[k, r] : sc->fill) ASSERT_EQ(put(h, scriptKey(k), r), 0);
    char buf[TF_KEY_MAX + 1];
    std::memset(buf, 0, sizeof buf);
    int i = 0;
    for (const Call &c : sc->calls) {
      SCOPED_TRACE(testing::Message() << "call " << i++);
      RNum got = 0;
      std::string k = scriptKey(c.key);
      switch (c.op) {
        case kFst:
          got = TFIGETFST(h, buf);
          break;
        case kLst:
          got = TFIGETLST(h, buf);
          break;
        case kNxt:
          got = TFIGETNXT(h, buf);
          break;
        case kPrv:
          got = TFIGETPRV(h, buf);
          break;
        case kSeek:
          got = TFISEEK(h, k.data(), static_cast<LenT>(c.arg), buf);
          break;
        case kPut:
          got = put(h, k, c.arg);
          break;
        case kReopen:
          ASSERT_EQ(TFICLOSE(h), 0);
          h = TFIOPEN(const_cast<ChrP>(sc->name));
          ASSERT_GT(h, 0);
          continue;
      }
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(TfErr, c.err);
      if (c.wantKey != 0) {
        EXPECT_EQ(std::string(buf, kScriptKeyLen), scriptKey(c.wantKey));
        EXPECT_EQ(buf[kScriptKeyLen], '\0');
      }
    }
    EXPECT_EQ(TFICLOSE(h), 0);
  }
}

}  // namespace index_test

#endif  // TESTS_INDEX_CALL_SCRIPT_H
