// A process packing a table of 100,000 records is killed with SIGKILL at
// many moments, spread over three times the time one pack takes: afterwards the
// directory holds the whole old table or the whole packed one, never a mix
// or less, and no file other than the table and temporary files of the
// pack itself.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/table/fixture.h"

namespace table_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 100000;
constexpr int kMoments = 24;

class PackKill : public TableTest {
 protected:
  // Every tenth record deleted, every thirtieth on the chain.
  static Bytes table() {
    TableImage t;
    t.fields = {descriptor("NAME", 'C', 40, 0), descriptor("N", 'N', 10, 0)};
    t.nrecs = kRecords;
    RNum head = 0;
    for (int i = 1; i <= kRecords; ++i) {
      char rec[52];
      std::snprintf(rec, sizeof rec, " listing %-31d%10d", i, i);
      std::string r(rec, 51);
      if (i % 30 == 0) {
        r[0] = '*';
        tf::putLE32n(reinterpret_cast<unsigned char *>(r.data()) + 1, head);
        head = i;
      } else if (i % 10 == 0) {
        r[0] = '*';
      }
      t.records.push_back(r);
    }
    t.delchain = head;
    return t.bytes();
  }
  // Packs "k" here; the time it took.
  static Clock::duration pack() {
    auto start = Clock::now();
    HdlDbf h = TFDOPEN(S("k"));
    EXPECT_GT(h, 0);
    EXPECT_EQ(TFDPACK(h), 0);
    EXPECT_EQ(TFDCLOSE(h), 0);
    return Clock::now() - start;
  }
};

TEST_F(PackKill, KilledAtAnyMomentLeavesOneWholeTable) {
  const Bytes old = table();
  writeFile("k.DBF", old);
  Clock::duration took = pack();
  const Bytes packed = readFile("k.DBF");
  ASSERT_EQ(tf::getLE32s(packed.data() + layout::kHdrRecCount), kRecords - kRecords / 10);

  int sawOld = 0, sawPacked = 0;
  for (int m = 0; m <= kMoments; ++m) {
    SCOPED_TRACE(m);
    writeFile("k.DBF", old);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      HdlDbf h = TFDOPEN(S("k"));
      char go = 'g';
      if (h < 0 || write(ready[1], &go, 1) != 1) _exit(2);
      _exit(TFDPACK(h) == 0 && TFDCLOSE(h) == 0 ? 0 : 1);
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    // The last run is not killed: it shows what a whole pack leaves.
    std::this_thread::sleep_for(took * m * 3 / kMoments);  // up to three times one pack
    if (m < kMoments) kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    Bytes now = readFile("k.DBF");
    bool isOld = now == old;
    // The packed table carries today's date, as the one packed before.
    bool isPacked = now == packed;
    EXPECT_TRUE(isOld || isPacked) << "size " << now.size();
    sawOld += isOld;
    sawPacked += isPacked;
    for (const auto &e : fs::directory_iterator(".")) {
      std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "k.DBF" || name.rfind("k.DBF.pack", 0) == 0) << name;
      if (name != "k.DBF") fs::remove(e.path());  // a killed pack's leftover
    }
  }
  std::printf("%d runs, %d killed: %d left the old table, %d the packed one\n", kMoments + 1,
              kMoments, sawOld, sawPacked);
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawPacked, 0);
}

}  // namespace
}  // namespace table_test
