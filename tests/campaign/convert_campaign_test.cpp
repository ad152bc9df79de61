// convert_campaign_test.cpp - the fault campaign of the conversion run.
//
// A conversion of a small database is first run through renovo_faults to
// count the calls of its fault seam (every file operation and allocation,
// the memory checker's included).  Then the conversion is run once for
// each n from 1 to that count with the n-th call failing, and once more
// with the n-th and every later call failing.  After each run the
// directory must hold the old pair exactly as it was or the complete
// converted pair (never a mix, never neither); a run that fails exits 1
// with the failure messages on stdout and, once the copy stage was
// reached, leaves no temporary file; a run that exits 0 printed the
// success text.  The memory checker's report must stay free of faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "fuzz/listing.h"
#include "tests/campaign/campaign.h"
#include "tests/support/scratch.h"

namespace campaign {
namespace {

using renovo_test::Outcome;
using renovo_test::run;

// Enough listings for page splits in both indexes and a root split.
constexpr long kListings = 25;

// The failure messages on stdout; a run that cannot take the directory's
// lock prints nothing there and says why on stderr.
bool failureMessages(const Outcome &o) {
  if (o.out.empty()) return o.err.find("lock of the current directory") != std::string::npos;
  return o.out.rfind(renovo_test::kBanner, 0) == 0 && fuzz::endsWithFailureMessage(o.out);
}

Outcome convertWith(const std::map<std::string, std::string> &env) {
  return run({renovo_test::faultsPath(), {}, "c\n", env, {}});
}

const char *const kOps[] = {"alloc",  "open", "create", "read", "write", "seek",  "close", "delete",
                            "rename", "link", "sync",   "stat", "list",  "chmod", "lock"};

// The seam calls of a clean conversion, from renovo_faults' count line:
// "any" for all of them together, and each operation's own.
std::map<std::string, unsigned long> countCalls(const OldDatabase &db) {
  db.install();
  Outcome o = convertWith({{"RENOVO_COUNT", "1"}});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(judge(db), State::kNew);
  std::map<std::string, unsigned long> calls;
  auto number = [&](const std::string &label) -> unsigned long {
    std::size_t at = o.err.find(" " + label + "=");
    return at == std::string::npos ? 0 : std::stoul(o.err.substr(at + label.size() + 2));
  };
  calls["any"] = number("calls");
  for (const char *op : kOps) calls[op] = number(op);
  return calls;
}

struct Tally {
  unsigned long runs = 0, failed = 0, succeeded = 0;
};

// One run with the fault `fault` armed; judges the directory afterwards.
void faultRun(const OldDatabase &db, const std::string &fault, bool persistent, Tally &tally) {
  SCOPED_TRACE("RENOVO_FAIL=" + fault);
  db.install();
  Outcome o = convertWith({{"RENOVO_FAIL", fault}});
  ++tally.runs;
  ASSERT_EQ(o.signal, 0) << o.err;
  EXPECT_NE(o.err.find("fired=1"), std::string::npos) << "the fault was not delivered\n" << o.err;
  State s = judge(db);
  EXPECT_TRUE(reportClean()) << "memory checker found a fault";
  bool copyReached = o.out.find("Copying database") != std::string::npos;
  if (o.exitCode == 1) {
    ++tally.failed;
    EXPECT_TRUE(failureMessages(o)) << o.out;
    if (persistent) {
      // Deletions fail too, so the clean-up may leave the new pair, and a
      // failed rename back may leave the state between the renames.
      EXPECT_TRUE(s == State::kOld || s == State::kBetween) << stateName(s) << "\n" << o.err;
    } else {
      EXPECT_EQ(s, State::kOld) << stateName(s) << "\n" << o.err;
      if (copyReached) {
        EXPECT_EQ(leftovers(), std::set<std::string>{});
      }
    }
  } else {
    ++tally.succeeded;
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, renovo_test::kBanner + renovo_test::kSuccess);
    EXPECT_EQ(s, State::kNew) << stateName(s) << "\n" << o.err;
    // The one file a fault may leave after a success: the old table's
    // second name, when deleting it failed, which the run reports.
    for (const std::string &n : leftovers()) {
      EXPECT_EQ(n, "rnvo_old.dbf");
      EXPECT_NE(o.err.find("can be deleted by hand"), std::string::npos) << o.err;
    }
  }
}

// Fails each call of `op` in turn ("any": each call of every operation).
Tally campaignOf(const OldDatabase &db, const std::string &op, unsigned long calls,
                 bool persistent) {
  Tally tally;
  for (unsigned long n = 1; n <= calls && !::testing::Test::HasFatalFailure(); ++n)
    faultRun(db, op + ":" + std::to_string(n) + (persistent ? "+" : ""), persistent, tally);
  EXPECT_EQ(tally.runs, calls);
  std::printf("campaign %s%s: %lu calls failed in turn: %lu runs failed cleanly, %lu "
              "converted all the same\n",
              op.c_str(), persistent ? " (and every later call)" : "", calls, tally.failed,
              tally.succeeded);
  return tally;
}

void campaign(bool persistent) {
  testing_support::ScratchDir dir;
  OldDatabase db(kListings);
  std::map<std::string, unsigned long> calls = countCalls(db);
  ASSERT_GT(calls["any"], 100u);
  campaignOf(db, "any", calls["any"], persistent);
  if (persistent) return;
  // Each operation on its own, so that the figures say which operations'
  // failures the run survives.
  for (const char *op : kOps) campaignOf(db, op, calls[op], false);
}

TEST(ConvertCampaign, EachOperationFailingOnce) { campaign(false); }

TEST(ConvertCampaign, EachOperationFailingFromThenOn) { campaign(true); }

}  // namespace
}  // namespace campaign
