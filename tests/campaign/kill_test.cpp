// kill_test.cpp - a conversion killed with SIGKILL, and a conversion that
// meets a full disk, never lose a listing.
//
// The kill test converts a database of 100,000 listings with renovo_faults
// and kills it at each pause point of the run (after the opens, after the
// copy, after the safety link, between the two renames, after the swap) and
// at several moments inside the copy (let go from the first pause point
// and killed after a delay).  Afterwards the directory holds the old pair
// untouched, or the complete converted pair, or, killed between the
// renames, the converted table under the old name with its index as
// temp.ndx; one rename of temp.ndx to dialbook.ndx then gives the complete
// converted pair, as the sysop's guide (docs/sysop.md) says.
//
// The disk-full test limits the file size (RLIMIT_FSIZE) below what the
// new table needs, leaving SIGXFSZ as a sysop's shell leaves it: the run
// must ignore that signal itself, so that the write fails instead of
// killing the process.  It fails, exit 1, with the old pair untouched and
// no temporary file left.
#include <signal.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/campaign/campaign.h"
#include "tests/support/scratch.h"

namespace campaign {
namespace {

namespace fs = std::filesystem;
using renovo_test::Outcome;
using renovo_test::run;

constexpr long kKillListings = 100000;

struct Moment {
  const char *pause;  // pause point of renovo_faults
  int delayMs;        // -1: killed at the point; else let go, killed after this
  State expected;     // kBroken here: any state but a broken one
};

const Moment kMoments[] = {
    {"locked", -1, State::kOld},
    {"checked", -1, State::kOld},
    {"opened", -1, State::kOld},
    {"opened", 20, State::kBroken},
    {"opened", 250, State::kBroken},
    {"opened", 500, State::kBroken},
    {"copied", -1, State::kOld},
    {"linked", -1, State::kOld},
    {"between-renames", -1, State::kBetween},
    {"swapped", -1, State::kNew},
};

// Runs renovo_faults here with "c" on stdin, stops it at `pause`, lets it go
// on for `delayMs` (not at all when negative) and kills it.  Returns the
// wait status.
int runAndKill(const char *pause, int delayMs) {
  std::string setting = std::string("RENOVO_PAUSE=") + pause;
  pid_t pid = renovo_test::startQuietly(renovo_test::faultsPath(), [&setting] {
    unsetenv("RENOVO_FAIL");
    unsetenv("DRMD");
    putenv(setting.data());
  });
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return status;
  if (delayMs >= 0) {
    kill(pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

TEST(Kill, NeverLosesAListing) {
  testing_support::ScratchDir dir;
  OldDatabase db(kKillListings);
  for (const Moment &m : kMoments) {
    std::string when = std::string(m.pause) +
                       (m.delayMs < 0 ? "" : " + " + std::to_string(m.delayMs) + " ms");
    SCOPED_TRACE("killed at " + when);
    db.install();
    int status = runAndKill(m.pause, m.delayMs);
    State s = judge(db);
    const char *temp = TFLFINDNAME(const_cast<StrP>("temp.dbf"));
    std::printf(
        "killed at %s: %s (temp.dbf %s)\n", when.c_str(), stateName(s),
        temp == nullptr ? "absent" : (std::to_string(fs::file_size(temp)) + " bytes").c_str());
    if (m.expected == State::kBroken) {
      // Killed somewhere in the copy, or beyond it if the copy was quick.
      EXPECT_NE(s, State::kBroken);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      EXPECT_EQ(s, m.expected) << stateName(s);
    }
    if (s == State::kBetween) {
      fs::rename(TFLFINDNAME(const_cast<StrP>("temp.ndx")), "dialbook.ndx");
      EXPECT_EQ(judge(db), State::kNew) << "the README's rename does not finish the job";
    }
  }
}

// The file size limit of this process and its children, for one scope;
// SIGXFSZ keeps its default action (ending the process) in both.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lim = saved_;
    lim.rlim_cur = bytes;
    oldHandler_ = signal(SIGXFSZ, SIG_DFL);
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

TEST(DiskFull, FailsCleanlyWithTheOldPairUntouched) {
  testing_support::ScratchDir dir;
  constexpr long kListings = 2000;
  OldDatabase db(kListings);
  const rlim_t newTable = 545 + kListings * 415;
  struct Limit {
    rlim_t bytes;
    bool copyReached;  // whether the run gets as far as the copy
  } limits[] = {{300, false}, {8192, true}, {newTable / 2, true}, {newTable - 1, true}};
  for (const Limit &l : limits) {
    SCOPED_TRACE("file size limit " + std::to_string(l.bytes));
    db.install();
    Outcome o;
    {
      FileSizeLimit limit(l.bytes);
      o = run({renovo_test::faultsPath(), {}, "c\n", {}, {}});
    }
    EXPECT_EQ(o.signal, 0) << "killed by signal " << o.signal;
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_EQ(judge(db), State::kOld);
    EXPECT_EQ(o.out.find("Copying database") != std::string::npos, l.copyReached) << o.out;
    if (l.copyReached) {
      EXPECT_EQ(o.out, renovo_test::kBanner + renovo_test::kCopyFailed);
      EXPECT_EQ(leftovers(), std::set<std::string>{});
    }
  }
}

}  // namespace
}  // namespace campaign
