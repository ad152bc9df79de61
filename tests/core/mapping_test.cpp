// Read-only maps and the copy out of them: a copy of a page that the file
// no longer holds fails instead of ending the process, in any thread and
// as often as it happens; a SIGBUS that no copy caused goes where it went
// before.
#include "filelib/core/mapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filelib/core/seam.h"
#include "tests/support/scratch.h"

namespace {

namespace mapping = tf::mapping;
namespace seam = tf::seam;

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// A file of three pages, each filled with its own letter, mapped whole and
// then cut back to its first page.
class CutMap : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bytes = std::string(kPage, 'a') + std::string(kPage, 'b') + std::string(kPage, 'c');
    fd_ = ::open("m.bin", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    base_ = mapping::map(fd_, 3 * kPage);
    ASSERT_NE(base_, nullptr);
    ASSERT_TRUE(mapping::guardReady());
    ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(kPage)), 0);
  }
  void TearDown() override {
    mapping::unmap(base_, 3 * kPage);
    ::close(fd_);
    seam::reset();
  }
  // Copies 16 bytes from offset `at`: the letter there, or '-' when the
  // copy failed.
  char letterAt(std::size_t at) const {
    char out[16] = {};
    return mapping::guardedCopy(out, base_ + at, sizeof out) ? out[0] : '-';
  }

  testing_support::ScratchDir dir_;
  int fd_ = -1;
  const unsigned char *base_ = nullptr;
};

TEST_F(CutMap, ACopyOfAPageGoneFailsAndTheOthersStillWork) {
  struct {
    std::size_t at;
    char letter;
  } cases[] = {{0, 'a'}, {kPage - 16, 'a'}, {kPage, '-'}, {2 * kPage + 8, '-'}, {8, 'a'}};
  for (int round = 0; round < 3; ++round) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.at));
      EXPECT_EQ(letterAt(c.at), c.letter);
    }
  }
}

TEST_F(CutMap, EachThreadHasItsOwnGuard) {
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        bool gone = (i + t) % 2 == 0;
        if (letterAt(gone ? kPage + 64 : 64) != (gone ? '-' : 'a')) ++wrong[t];
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// The process ends by the signal, or by the report of a handler that a
// sanitizer put in place before ours (which exits or aborts).
bool endedByTheFault(int status) {
  return (WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT)) ||
         (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 7);
}

void exitSeven(int) { _exit(7); }

TEST_F(CutMap, AFaultOutsideACopyGoesWhereItWentBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A handler of the program's own, in place before ours, gets the
  // faults and signals that are not a copy's.
  auto ownHandlerFirst = [] {
    std::string bytes(2 * kPage, 'x');
    int fd = ::open("own.bin", O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      _exit(3);
    ::signal(SIGBUS, exitSeven);
    const unsigned char *m = mapping::map(fd, 2 * kPage);
    if (m == nullptr || !mapping::guardReady() || ::ftruncate(fd, 0) != 0) _exit(4);
    char out[8];
    if (mapping::guardedCopy(out, m + kPage, sizeof out)) _exit(5);
    volatile unsigned char touched = m[kPage + 1];  // not guarded
    (void)touched;
    _exit(6);
  };
  EXPECT_EXIT(ownHandlerFirst(), testing::ExitedWithCode(7), "");
  auto sentToOwn = [] {
    ::signal(SIGBUS, exitSeven);
    if (!mapping::guardReady()) _exit(4);
    ::raise(SIGBUS);
    _exit(6);
  };
  EXPECT_EXIT(sentToOwn(), testing::ExitedWithCode(7), "");
  // Without one, the process ends as it would have without ours.
  auto unguarded = [this] {
    volatile unsigned char touched = base_[kPage + 1];
    (void)touched;
    _exit(6);
  };
  EXPECT_EXIT(unguarded(), endedByTheFault, "");
}

TEST(Mapping, TheInjectorFailsAMap) {
  testing_support::ScratchDir dir;
  int fd = ::open("f.bin", O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abcdefgh", 8), 8);
  seam::failAt(seam::kMap, 1);
  EXPECT_EQ(mapping::map(fd, 8), nullptr);
  EXPECT_TRUE(seam::fired());
  EXPECT_EQ(seam::calls(seam::kMap), 1u);
  const unsigned char *m = mapping::map(fd, 8);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(m), 8), "abcdefgh");
  EXPECT_EQ(mapping::resident(m, 8), 8) << "a file just written is in memory";
  mapping::unmap(m, 8);
  ::close(fd);
  seam::reset();
}

}  // namespace
