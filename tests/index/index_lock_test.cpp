// Two processes changing one index apart from its table: the first change
// takes the index's exclusive lock and keeps it until the pages and the
// header are written back, so a second writer waits and then fails with
// 4110, changing nothing; once the first has written back, the second
// sees its keys (the header is read again under the lock) and no key of
// either is lost.  Without the lock the second writer's cached root page
// would be written over the first writer's keys.  A reader that takes the
// shared lock keeps writers out while it holds it.
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

class IndexLockTest : public FormatTest {};

// Runs `body` in a child process with TfLockWait `waitMs`; its exit code
// (what `body` returned).
template <class Body>
int inChild(int waitMs, Body body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    TfLockWait = static_cast<WrdT>(waitMs);
    _exit(body());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 255;
}

std::set<std::string> keysOf(const std::string &name) {
  HdlNdx h = TFIOPEN(const_cast<ChrP>(name.c_str()));
  std::set<std::string> keys;
  if (h <= 0) return keys;
  bool ok = false;
  for (const Entry &e : traverse(h, 8, &ok)) keys.insert(e.first);
  TFICLOSE(h);
  return keys;
}

// The child's change: one key, then the close; 0, or 1 with 4110, or 2.
int putOne(const std::string &name, long key) {
  HdlNdx h = TFIOPEN(const_cast<ChrP>(name.c_str()));
  if (h <= 0) return 2;
  int rc = put(h, numberKey(key, 8), static_cast<RNum>(key));
  int code = TfErr;
  if (TFICLOSE(h) != 0) return 2;
  return rc == 0 ? 0 : code == TFE_ILOCK_BUSY ? 1 : 2;
}

TEST_P(IndexLockTest, ASecondWriterWaitsOrFailsAndNoKeyIsLost) {
  HdlNdx h = createOpen(file("f").c_str(), 8, false);
  ASSERT_GT(h, 0);
  for (long k = 1; k <= 10; ++k) ASSERT_EQ(put(h, numberKey(k, 8), static_cast<RNum>(k)), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  const std::vector<unsigned char> before = bytes("f");

  h = TFIOPEN(const_cast<ChrP>(file("f").c_str()));
  ASSERT_GT(h, 0);
  ASSERT_EQ(put(h, numberKey(20, 8), 20), 0);  // the lock is ours until written back
  EXPECT_EQ(inChild(50, [&] { return putOne(file("f"), 30); }), 1);
  EXPECT_EQ(bytes("f"), before);
  ASSERT_EQ(TFILOCK(h, TF_LOCK_NONE), 0);  // written back: the lock goes
  EXPECT_EQ(inChild(50, [&] { return putOne(file("f"), 30); }), 0);
  // This handle's next change sees the child's key and keeps it.
  ASSERT_EQ(put(h, numberKey(40, 8), 40), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  std::set<std::string> keys = keysOf(file("f"));
  EXPECT_EQ(keys.size(), 13u);
  for (long k : {20L, 30L, 40L}) EXPECT_EQ(keys.count(numberKey(k, 8)), 1u) << k;
  EXPECT_EQ(checkTree(bytes("f"), ntx(), false).error, "");
}

TEST_P(IndexLockTest, WithAutoFlushEachChangeLetsTheLockGo) {
  TfAutoFlush = 1;
  HdlNdx h = createOpen(file("f").c_str(), 8, true);
  ASSERT_GT(h, 0);
  // Many keys from both sides, in turn, enough to split pages: every one
  // is kept.
  for (long k = 1; k <= 300; ++k) {
    if (k % 3 == 0) {
      ASSERT_EQ(inChild(2000, [&] { return putOne(file("f"), 1000 + k); }), 0) << k;
    } else {
      ASSERT_EQ(put(h, numberKey(k, 8), static_cast<RNum>(k)), 0) << k;
    }
  }
  ASSERT_EQ(TFICLOSE(h), 0);
  EXPECT_EQ(keysOf(file("f")).size(), 300u);
  EXPECT_EQ(checkTree(bytes("f"), ntx(), true).error, "");
}

TEST_P(IndexLockTest, AReaderWithTheSharedLockKeepsWritersOut) {
  HdlNdx h = createOpen(file("f").c_str(), 8, false);
  ASSERT_GT(h, 0);
  ASSERT_EQ(put(h, numberKey(1, 8), 1), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  h = TFIOPEN(const_cast<ChrP>(file("f").c_str()));
  ASSERT_EQ(TFILOCK(h, TF_LOCK_SHARED), 0);
  EXPECT_EQ(inChild(50, [&] { return putOne(file("f"), 2); }), 1);
  // Another reader's shared lock is granted beside it.
  EXPECT_EQ(inChild(50,
                    [&] {
                      HdlNdx r = TFIOPEN(const_cast<ChrP>(file("f").c_str()));
                      return r > 0 && TFILOCK(r, TF_LOCK_SHARED) == 0 ? 0 : 1;
                    }),
            0);
  ASSERT_EQ(TFILOCK(h, TF_LOCK_NONE), 0);
  EXPECT_EQ(inChild(50, [&] { return putOne(file("f"), 2); }), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  EXPECT_EQ(keysOf(file("f")).size(), 2u);
  EXPECT_EQ(TFILOCK(h, TF_LOCK_SHARED), -1);
  EXPECT_EQ(TfErr, TFE_ILOCK_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexLockTest, testing::Values(kNdx, kNtx), formatName);

}  // namespace
}  // namespace index_test
