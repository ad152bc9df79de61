// concurrency_test.cpp - two conversions of the same 100,000-listing
// database started at random offsets of each other.  Whichever way they
// meet (the second while the first copies, while it swaps, or after it is
// done), the directory ends with exactly one converted database holding
// every listing; one run converts and the other changes nothing and fails.
// Most offsets fall near the end of the first run, where its finished new
// pair waits for the swap: the moment a second run that creates its own
// new pair under the same names does the most harm.  A pack of dbftool
// started during a conversion is refused or loses nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "tests/campaign/campaign.h"
#include "tests/support/scratch.h"
#include "tests/support/spawn.h"

namespace campaign {
namespace {

constexpr long kListings = 100000;
constexpr int kRounds = 16;
constexpr int kNearEndMs = 150;  // how far before the first run's end

int exitOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Concurrency, TwoRunsAtOnceLeaveOneCompleteDatabase) {
  testing_support::ScratchDir dir;
  OldDatabase db(kListings);
  unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  db.install();
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(exitOf(renovo_test::startQuietly(renovo_test::renovoPath())), 0);
  int soloMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - began)
                                    .count());
  std::printf("one conversion alone: %d ms\n", soloMs);
  std::uniform_int_distribution<int> anywhere(0, soloMs);
  std::uniform_int_distribution<int> nearEnd(std::max(0, soloMs - kNearEndMs), soloMs);
  for (int round = 0; round < kRounds; ++round) {
    int offsetMs = round % 4 == 0 ? anywhere(random) : nearEnd(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", second run " + std::to_string(offsetMs) +
                 " ms after the first");
    db.install();
    pid_t first = renovo_test::startQuietly(renovo_test::renovoPath());
    std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
    pid_t second = renovo_test::startQuietly(renovo_test::renovoPath());
    int a = exitOf(first), b = exitOf(second);
    std::printf("offset %d ms: exit %d and %d\n", offsetMs, a, b);
    EXPECT_EQ(judge(db), State::kNew);
    EXPECT_EQ(std::min(a, b), 0);
    EXPECT_EQ(std::max(a, b), 1);
  }
}

// `dbftool pack` started at random offsets into a conversion: the pack is
// refused while renovo holds the directory (changing nothing), or runs
// wholly before or after it; either way the directory ends with every
// listing converted (renovo, when the pack kept it out, converts on its
// next run).
TEST(Concurrency, APackDuringAConversionIsRefusedOrLosesNothing) {
  testing_support::ScratchDir dir;
  OldDatabase db(20000);
  unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  db.install();
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(exitOf(renovo_test::startQuietly(renovo_test::renovoPath())), 0);
  int soloMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - began)
                                    .count());
  std::uniform_int_distribution<int> anywhere(0, soloMs + 5);
  const int rounds = campaignRuns(6);
  int refused = 0;
  for (int round = 0; round < rounds; ++round) {
    int offsetMs = anywhere(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", pack " + std::to_string(offsetMs) +
                 " ms into the conversion");
    db.install();
    pid_t conversion = renovo_test::startQuietly(renovo_test::renovoPath());
    std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
    pid_t pack = testing_support::spawn({DBFTOOL_BIN, "pack", "dialbook.dbf", "dialbook.ndx"}, "",
                                        "pack.err");
    int p = exitOf(pack), c = exitOf(conversion);
    Bytes err = testing_support::readFile("pack.err");
    std::remove("pack.err");
    EXPECT_TRUE(
        p == 0 ||
        (p == 1 && std::string(err.begin(), err.end()).find("another program holds the lock") !=
                       std::string::npos))
        << p << " " << std::string(err.begin(), err.end());
    refused += p != 0;
    if (c != 0) {
      // The pack held the directory: the conversion changed nothing.
      EXPECT_EQ(c, 1);
      EXPECT_EQ(exitOf(renovo_test::startQuietly(renovo_test::renovoPath())), 0);
    }
    EXPECT_EQ(judge(db), State::kNew);
  }
  std::printf("%d packs: %d refused\n", rounds, refused);
}

}  // namespace
}  // namespace campaign
