// link_race_campaign_test.cpp - a co-tenant who may write the directory
// races renovo, `dbftool reindex` and `dbftool pack` with symbolic links.
//
// A helper process, running as another user, watches the directory with
// inotify and, as soon as a tool creates a name there, renames a symbolic
// link over it that points at a file outside the directory, 0600 and
// owned by the tool's user (so only the tool itself could change it).
// Each tool runs many times, as root and as another user.  Whatever the
// race does: the outside file keeps its bytes, mode and owner; no name of
// the directory is a link afterwards unless the helper put it there after
// the run; and a run that reports success has left its files in place
// and whole (check clean, every listing converted), while a run that lost
// a file to the helper fails.
//
// The number of runs is kept small for `make test`; FILELIB_CAMPAIGN_RUNS
// (or `make campaign`) asks for more.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "filelib/filelib.h"
#include "tests/campaign/campaign.h"
#include "tests/support/scratch.h"
#include "tests/support/settings.h"
#include "tests/support/spawn.h"

namespace campaign {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;

constexpr uid_t kOtherUser = 65534;  // the tool's user in the runs as another user
constexpr uid_t kIntruder = 65533;   // the co-tenant

// A file of another directory, owned by the tool's user, mode 0600.
struct OutsideFile {
  fs::path dir;
  std::string path;
  Bytes bytes{'o', 'u', 't', 's', 'i', 'd', 'e'};
  uid_t owner;
  explicit OutsideFile(uid_t user) : owner(user) {
    char tmpl[] = "/tmp/filelib-race-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    ::chmod(tmpl, 0755);
    path = (dir / "secret").string();
    testing_support::writeFile(path, bytes);
    ::chmod(path.c_str(), 0600);
    if (::chown(path.c_str(), user, user) != 0) std::abort();
  }
  ~OutsideFile() { fs::remove_all(dir); }
  void expectUnchanged() const {
    EXPECT_EQ(readFile(path), bytes);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_nlink, 1u);
  }
};

// The helper: as kIntruder, renames a link to `outside` over names created
// in the current directory that are not in `keep`, until killed: over
// every one, or, with `seed`, over about half of them, chosen at random.
class Intruder {
 public:
  Intruder(const std::string &outside, const std::set<std::string> &keep, unsigned seed = 0) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      testing_support::becomeUser(kIntruder);
      int in = inotify_init();
      if (in < 0 || inotify_add_watch(in, ".", IN_CREATE) < 0) _exit(125);
      (void)!write(ready[1], "r", 1);
      close(ready[1]);
      alignas(inotify_event) char buf[8192];
      for (long n = 0;;) {
        ssize_t got = read(in, buf, sizeof buf);
        if (got <= 0) continue;
        for (char *p = buf; p < buf + got;) {
          auto *e = reinterpret_cast<inotify_event *>(p);
          p += sizeof(inotify_event) + e->len;
          if (e->len == 0) continue;
          std::string name = e->name;
          if (name.rfind("intruder", 0) == 0 || keep.count(name) != 0) continue;
          if (seed != 0 && (seed = seed * 1103515245u + 12345u) >> 16 & 1) continue;
          std::string link = "intruder" + std::to_string(n++);
          if (symlink(outside.c_str(), link.c_str()) == 0 && rename(link.c_str(), e->name) != 0)
            unlink(link.c_str());
        }
      }
    }
    close(ready[1]);
    char c = 0;
    if (read(ready[0], &c, 1) != 1) std::abort();
    close(ready[0]);
  }
  ~Intruder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

// Runs `program` with `args` as `uid` in the current directory, "c" on
// its stdin, output discarded; its exit status, -1 for a signal.
int runAs(uid_t uid, const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = testing_support::spawn(all, "", "", "c\n", uid);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The names of the current directory that are symbolic links.
std::set<std::string> linksHere() {
  std::set<std::string> links;
  for (const auto &e : fs::directory_iterator("."))
    if (fs::is_symlink(e.symlink_status())) links.insert(e.path().filename().string());
  return links;
}

void removeLinks() {
  for (const std::string &n : linksHere()) fs::remove(n);
}

// Gives the current directory and every file in it to `uid`, the
// directory writable by all (the co-tenant among them).
void handOver(uid_t uid) {
  ASSERT_EQ(::chmod(".", 0777), 0);
  for (const auto &e : fs::directory_iterator(".")) {
    if (!fs::is_symlink(e.symlink_status())) {
      ASSERT_EQ(::chown(e.path().c_str(), uid, uid), 0) << e.path();
    }
  }
}

class LinkRaceCampaign : public testing::TestWithParam<uid_t> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tools and the co-tenant as users";
    testing_support::initialSettings();
    TfForceExts = 0;
    TfForceBufs = 0;
  }
  void TearDown() override { testing_support::initialSettings(); }
  // A copy of `program` that every user may run (the build tree may lie
  // where only root may enter).
  std::string runnable(const char *program, const char *name) {
    fs::path copy = tools_.path() / name;
    if (!fs::exists(copy)) {
      fs::copy_file(program, copy);
      ::chmod(copy.c_str(), 0755);
    }
    return copy.string();
  }
  uid_t user() const { return GetParam(); }

  struct ToolDir {
    fs::path dir;
    ToolDir() {
      char tmpl[] = "/tmp/filelib-tools-XXXXXX";
      if (mkdtemp(tmpl) == nullptr) std::abort();
      dir = tmpl;
      ::chmod(tmpl, 0755);
    }
    ~ToolDir() { fs::remove_all(dir); }
    const fs::path &path() const { return dir; }
  } tools_;
  testing_support::ScratchDir dir_;
};

StrP S(const char *s) { return const_cast<StrP>(s); }

// t.dbf (KEY C 12) with 3,000 records, every fourth deleted, and t.ndx
// on KEY.
void smallSet() {
  TvarT fields[] = {{"KEY", 'C', 12, 0}};
  ASSERT_EQ(TFDCREATE(S("t.dbf"), 1, fields), 0);
  HdlDbf t = TFDOPEN(S("t.dbf"));
  ASSERT_GT(t, 0);
  ASSERT_EQ(TFDLOCK(t, TF_LOCK_EXCLUSIVE), 0);
  for (int i = 0; i < 3000; ++i) {
    RNum r = TFDNEWREC(t);
    std::snprintf(TfFile[t].recbuf + 1, 13, "k%011d", (i * 7919) % 3000);
    TfFile[t].recbuf[0] = i % 4 == 0 ? '*' : ' ';
    ASSERT_EQ(TFDWRITE(t, r, nullptr), 0);
  }
  ASSERT_EQ(TFIREINDEXAS(S("t.ndx"), t, 0, 12, 'C', 1, S("KEY")), 0);
  ASSERT_EQ(TFDCLOSE(t), 0);
}

TEST_P(LinkRaceCampaign, PackAndReindexWriteNothingOutsideAndNeverSucceedWithoutTheirFile) {
  std::string dbftool = runnable(DBFTOOL_BIN, "dbftool");
  // Made by a child: a file this process created would be its own to the
  // library, which refuses it once another user's pack has replaced it.
  std::fflush(nullptr);
  pid_t maker = fork();
  if (maker == 0) {
    smallSet();
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int made = 0;
  ASSERT_EQ(waitpid(maker, &made, 0), maker);
  ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0);
  const Bytes table = readFile("t.dbf"), index = readFile("t.ndx");
  const std::set<std::string> names = testing_support::namesHere();
  const std::vector<std::string> pack = {"pack", "t.dbf", "t.ndx"},
                                 reindex = {"reindex", "t.ndx", "t.dbf"};
  // What each command makes when no one races it.
  handOver(user());
  ASSERT_EQ(runAs(user(), dbftool, pack), 0);
  const Bytes packedTable = readFile("t.dbf"), packedIndex = readFile("t.ndx");
  const int runs = campaign::campaignRuns(4);
  int succeeded = 0, failed = 0, finished = 0;
  for (const std::vector<std::string> &args : {pack, reindex}) {
    const bool packing = args[0] == "pack";
    for (int i = 0; i < runs; ++i) {
      SCOPED_TRACE(args[0] + " as user " + std::to_string(user()) + ", run " + std::to_string(i));
      testing_support::writeFile("t.dbf", table);
      testing_support::writeFile("t.ndx", index);
      handOver(user());
      OutsideFile outside(user());
      int status;
      {
        Intruder intruder(outside.path, names, i % 2 == 0 ? 0 : 1000u + static_cast<unsigned>(i));
        status = runAs(user(), dbftool, args);
      }
      outside.expectUnchanged();
      for (const char *n : {"t.dbf", "t.ndx"}) EXPECT_FALSE(fs::is_symlink(n)) << n;
      removeLinks();
      // Every name holds one of its own files: the old or the new.
      const Bytes nowTable = readFile("t.dbf"), nowIndex = readFile("t.ndx");
      EXPECT_TRUE(nowTable == table || (packing && nowTable == packedTable));
      EXPECT_TRUE(nowIndex == index || (packing && nowIndex == packedIndex) ||
                  (!packing && status == 0));
      const std::vector<std::string> check = {"check", "t.dbf", "t.ndx", "--table", "t.dbf"};
      if (status == 0) {
        // No run that lost a file says it succeeded: what it leaves is whole.
        ++succeeded;
        EXPECT_EQ(runAs(user(), dbftool, check), 0);
        if (packing) {
          EXPECT_EQ(nowTable, packedTable);
          EXPECT_EQ(nowIndex, packedIndex);
        }
      } else {
        ++failed;
        EXPECT_EQ(status, 1);
        if (fs::exists("t.dbf.packing")) {
          // Stopped among its renames: check names pack, and pack finishes
          // or names the index to rebuild.
          ++finished;
          EXPECT_EQ(runAs(user(), dbftool, check), 1);
          if (runAs(user(), dbftool, {"pack", "t.dbf"}) != 0) {
            EXPECT_EQ(runAs(user(), dbftool, reindex), 0);
          }
        }
        EXPECT_EQ(runAs(user(), dbftool, check), 0);
      }
      for (const std::string &n : testing_support::namesHere())
        if (names.count(n) == 0) fs::remove(n);
    }
  }
  std::printf("as user %u: %d runs succeeded, %d failed (%d finished from the record)\n", user(),
              succeeded, failed, finished);
}

TEST_P(LinkRaceCampaign, RenovoWritesNothingOutsideAndNeverSucceedsWithoutItsFile) {
  std::string renovo = runnable(renovo_test::renovoPath(), "renovo");
  testing_support::initialSettings();  // as the converter's harness reads
  OldDatabase db(2000);
  const int runs = campaign::campaignRuns(4);
  int succeeded = 0, failed = 0;
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE("renovo as user " + std::to_string(user()) + ", run " + std::to_string(i));
    db.install();
    const std::set<std::string> names = testing_support::namesHere();
    handOver(user());
    OutsideFile outside(user());
    int status;
    {
      Intruder intruder(outside.path, names, i % 2 == 0 ? 0 : 1000u + static_cast<unsigned>(i));
      status = runAs(user(), renovo, {});
    }
    outside.expectUnchanged();
    removeLinks();
    State s = judge(db);
    if (status == 0) {
      ++succeeded;
      EXPECT_EQ(s, State::kNew);
    } else {
      ++failed;
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(s == State::kOld || s == State::kBetween) << stateName(s);
    }
  }
  std::printf("renovo as user %u: %d runs succeeded, %d failed\n", user(), succeeded, failed);
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsAnotherUser, LinkRaceCampaign,
                         testing::Values(static_cast<uid_t>(0), kOtherUser),
                         [](const testing::TestParamInfo<uid_t> &param) {
                           return param.param == 0 ? std::string("Root")
                                                   : std::string("AnotherUser");
                         });

}  // namespace
}  // namespace campaign
