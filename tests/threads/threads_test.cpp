// Threads: eight threads at once open, append to, read and close tables of
// their own and seek an index that they all share read-only, each through
// handles of its own, while their error codes and settings stay apart.  The
// ThreadSanitizer build (make test-tsan) runs this test to find data races;
// and two threads with handles of their own on one table see each other's
// records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filelib/filelib.h"
#include "tests/support/scratch.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 12;
constexpr int kRecordsPerRound = 10;
constexpr int kKeys = 300;

std::string keyOf(int n) {
  char key[24];
  std::snprintf(key, sizeof key, "K%07d", n);
  return key;
}

// Record `r` of thread `id`'s table as its 9-byte image.
std::string imageOf(int id, RNum r) {
  char image[24];
  std::snprintf(image, sizeof image, " %02d%06d", id, static_cast<int>(r));
  return image;
}

std::string tableOf(int id) {
  char name[24];
  std::snprintf(name, sizeof name, "t%d", id);
  return name;
}

// The shared index: keys K0000001.. with record number n.
void makeSharedIndex() {
  ASSERT_EQ(TFICREATE((ChrP) "shared", 8, 'C', 0, (ChrP) "KEY"), 0) << TfErr;
  HdlNdx x = TFIOPEN((ChrP) "shared");
  ASSERT_GT(x, 0) << TfErr;
  for (int n = 1; n <= kKeys; ++n) ASSERT_EQ(TFIPUTKEY(x, keyOf(n).data(), n), 0) << TfErr;
  ASSERT_EQ(TFICLOSE(x), 0);
}

// One thread's work; returns what went wrong, empty when nothing did.
std::string work(int id) {
  // The settings and the error code are this thread's own.
  if (TfForceBufs != 1 || TfErr != 0) return "a thread did not start with the initial values";
  TfForceBufs = 0;  // records as images in the slot's buffer
  std::string name = tableOf(id);
  TvarT fields[] = {{"ID", 'C', 2, 0}, {"N", 'C', 6, 0}};
  if (TFDCREATE(name.data(), 2, fields) != 0) return "create " + std::to_string(TfErr);
  RNum written = 0;
  for (int round = 0; round < kRounds; ++round) {
    HdlDbf t = TFDOPEN(name.data());
    HdlNdx x = TFIOPEN((ChrP) "shared");
    if (t < 0 || x < 0) return "open " + std::to_string(TfErr);
    for (int i = 0; i < kRecordsPerRound; ++i) {
      RNum r = TFDNEWREC(t);
      if (r != written + 1) return "new record " + std::to_string(r);
      std::memcpy(TFSLOT(t)->recbuf, imageOf(id, r).data(), 9);
      if (TFDWRITE(t, r, nullptr) != 0) return "write " + std::to_string(TfErr);
      ++written;
      int n = (id * 37 + round * 11 + i) % kKeys + 1;
      char found[TF_KEY_MAX + 1];
      if (TFISEEK(x, keyOf(n).data(), 8, found) != n) return "seek " + keyOf(n);
    }
    if (TFDSIZE(t) != written) return "size";
    for (RNum r = 1; r <= written; r += 7) {
      if (TFDREAD(t, r, nullptr) != 0) return "read " + std::to_string(TfErr);
      if (std::memcmp(TFSLOT(t)->recbuf, imageOf(id, r).data(), 9) != 0)
        return "record " + std::to_string(r);
    }
    // A failure here sets this thread's code only.
    if (TFDREAD(t, written + 100, nullptr) != -1 || TfErr != TFE_DREAD_RANGE) return "range";
    if (TFICLOSE(x) != 0 || TFDCLOSE(t) != 0) return "close " + std::to_string(TfErr);
  }
  if (TfForceBufs != 0) return "another thread changed this thread's setting";
  return {};
}

TEST(Threads, EightThreadsWithTablesOfTheirOwnAndASharedIndex) {
  testing_support::ScratchDir dir;
  makeSharedIndex();
  TfErr = 4242;  // the main thread's code, which no other thread sees
  std::vector<std::string> outcome(kThreads);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id)
    threads.emplace_back([id, &outcome] { outcome[static_cast<std::size_t>(id)] = work(id); });
  for (std::thread &t : threads) t.join();
  for (int id = 0; id < kThreads; ++id)
    EXPECT_EQ(outcome[static_cast<std::size_t>(id)], "") << "thread " << id;
  EXPECT_EQ(TfErr, 4242);
  for (int n = 1; n <= TFSLOTCOUNT(); ++n) EXPECT_EQ(TfFile[n].kind, TF_KIND_FREE) << n;
  for (int id = 0; id < kThreads; ++id) {
    std::string name = tableOf(id);
    HdlDbf t = TFDOPEN(name.data());
    ASSERT_GT(t, 0);
    EXPECT_EQ(TFDSIZE(t), kRounds * kRecordsPerRound);
    EXPECT_EQ(TFDCLOSE(t), 0);
  }
}

// Two threads, each with its own handle on one table: what the writer
// appends, the reader counts and reads while the writer goes on (the
// handles' shared counts under ThreadSanitizer).
TEST(Threads, ARecordAppendedInOneThreadIsReadInAnother) {
  testing_support::ScratchDir dir;
  TvarT fields[] = {{"ID", 'C', 2, 0}, {"N", 'C', 6, 0}};
  ASSERT_EQ(TFDCREATE((ChrP) "s", 2, fields), 0);
  constexpr RNum kAppends = 200;
  std::string writer, reader;
  std::thread w([&writer] {
    TfForceBufs = 0;
    HdlDbf t = TFDOPEN((ChrP) "s");
    if (t < 0) return void(writer = "open");
    for (RNum r = 1; r <= kAppends; ++r) {
      if (TFDNEWREC(t) != r) return void(writer = "new record " + std::to_string(r));
      std::memcpy(TFSLOT(t)->recbuf, imageOf(1, r).data(), 9);
      if (TFDWRITE(t, r, nullptr) != 0) return void(writer = "write " + std::to_string(TfErr));
    }
    if (TFDCLOSE(t) != 0) writer = "close";
  });
  std::thread r([&reader] {
    TfForceBufs = 0;
    HdlDbf t = TFDOPEN((ChrP) "s");
    if (t < 0) return void(reader = "open");
    RNum seen = 0;
    for (long spins = 0; seen < kAppends && spins < 100000000; ++spins) {
      RNum n = TFDSIZE(t);
      if (n < seen) return void(reader = "the count went back");
      if (n == seen) continue;
      if (TFDREAD(t, n, nullptr) != 0) return void(reader = "read " + std::to_string(TfErr));
      if (std::memcmp(TFSLOT(t)->recbuf, imageOf(1, n).data(), 9) != 0)
        return void(reader = "record " + std::to_string(n));
      seen = n;
    }
    if (seen != kAppends) reader = "saw " + std::to_string(seen);
    if (TFDCLOSE(t) != 0) reader = "close";
  });
  w.join();
  r.join();
  EXPECT_EQ(writer, "");
  EXPECT_EQ(reader, "");
}

}  // namespace
