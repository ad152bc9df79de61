// faults_test.cpp - the test build renovo_faults with failures injected
// into the file library's calls (and the checker's allocations), and with
// the process killed at points of the swap.  Whatever fails, a complete
// copy of the listings must stay on disk: the old pair byte for byte, or
// the converted pair whole.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "tests/converter/harness.h"
#include "tests/support/scratch.h"

namespace renovo_test {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::ScratchDir;
using Bytes = std::vector<unsigned char>;

// An old database of a dozen listings in scrambled record order: enough
// keys that the new index splits its first page.
struct Fixture {
  Bytes table, index;
  std::vector<NEW_BBS> converted;  // in key order

  Fixture() {
    ScratchDir dir;
    const char *names[] = {"Night Owl",    "amber room", "Cedar Loft",  "zebra Lounge",
                           "Harbor Light", "blue Moon",  "Quartz Cave", "echo Base",
                           "Mill Pond",    "delta Hub",  "Iron Gate",   "Kite Hill"};
    std::vector<OLD_BBS> old;
    LngT day = 2448000;
    for (const char *n : names) old.push_back(listing(n, "User of " + std::string(n), day += 97));
    makeOldDatabase(old);
    table = readFile("dialbook.dbf");
    index = readFile("dialbook.ndx");
    for (const OLD_BBS &l : old) converted.push_back(expectedNew(l));
    std::sort(converted.begin(), converted.end(), [](const NEW_BBS &a, const NEW_BBS &b) {
      return std::string(a.bbsname) < std::string(b.bbsname);
    });
  }

  void lay() const {
    testing_support::writeFile("dialbook.dbf", table);
    testing_support::writeFile("dialbook.ndx", index);
  }

  bool oldPairIntact(const char *tableName = "dialbook.dbf") const {
    return fs::exists(tableName) && readFile(tableName) == table &&
           readFile("dialbook.ndx") == index;
  }

  bool newPairComplete(const char *name = "dialbook") const {
    NewDatabase db = readNewDatabase(name);
    if (!db.schemaOk || !db.uniqueIndex || db.records.size() != converted.size() ||
        db.index.size() != converted.size())
      return false;
    for (std::size_t i = 0; i < converted.size(); ++i) {
      if (!sameListing(db.records[i], converted[i])) return false;
      if (db.index[i].first != std::string(converted[i].bbsname, 40) ||
          db.index[i].second != static_cast<RNum>(i + 1))
        return false;
    }
    return true;
  }
};

const Fixture &fixture() {
  static const Fixture f;
  return f;
}

Outcome runFaults(std::map<std::string, std::string> env) {
  return run({faultsPath(), {}, "c", std::move(env), {}});
}

unsigned long field(const std::string &err, const std::string &name) {
  std::size_t at = err.find(" " + name + "=");
  return at == std::string::npos ? 0 : std::stoul(err.substr(at + name.size() + 2));
}

// Which stage a transcript ended in.
std::string stageOf(const std::string &out) {
  struct {
    const char *ending;
    const char *stage;
  } endings[] = {{"FAILURE! Aborting....\n\n", "allocation"},
                 {"Error Creating the temporary dbf file!\n\n", "table creation"},
                 {"Error Creating the temporary ndx file!\n\n", "index creation"},
                 {"Error opening files!\n\n", "opening"}};
  for (const auto &e : endings)
    if (out.size() >= std::strlen(e.ending) &&
        out.compare(out.size() - std::strlen(e.ending), std::string::npos, e.ending) == 0)
      return e.stage;
  if (out == kBanner + kCopyFailed) return "copy";
  if (out == kBanner + kSwapFailed) return "swap";
  if (out == kBanner + kSwapStuck) return "swap stuck";
  if (out.empty()) return "lock";
  if (out == kBanner + kSuccess) return "success";
  return "unexpected transcript";
}

TEST(Faults, TestBuildCountsAndConvertsLikeTheShippedOne) {
  ScratchDir dir;
  fixture().lay();
  Outcome o = runFaults({{"RENOVO_COUNT", "1"}});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, kBanner + kSuccess);
  EXPECT_GT(field(o.err, "calls"), 50u) << o.err;
  EXPECT_EQ(field(o.err, "fired"), 0u);
  EXPECT_EQ(field(o.err, "rename"), 2u) << o.err;
  EXPECT_EQ(field(o.err, "link"), 1u) << o.err;
  EXPECT_TRUE(fixture().newPairComplete());

  // The shipped program reads none of these settings.
  ScratchDir again;
  fixture().lay();
  o = run({renovoPath(),
           {},
           "c",
           {{"RENOVO_FAIL", "any:1"}, {"RENOVO_PAUSE", "opened"}, {"RENOVO_COUNT", "1"}},
           {}});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, kBanner + kSuccess);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(fixture().newPairComplete());
}

// Every call of a run failing in turn, once.
TEST(Faults, EachCallFailingOnce) {
  unsigned long total;
  {
    ScratchDir dir;
    fixture().lay();
    total = field(runFaults({{"RENOVO_COUNT", "1"}}).err, "calls");
    ASSERT_GT(total, 0u);
  }
  std::set<std::string> stages;
  for (unsigned long n = 1; n <= total + 1; ++n) {
    SCOPED_TRACE("any:" + std::to_string(n));
    ScratchDir dir;
    fixture().lay();
    Outcome o = runFaults({{"RENOVO_FAIL", "any:" + std::to_string(n)}});
    std::string stage = stageOf(o.out);
    stages.insert(stage);
    ASSERT_NE(stage, "unexpected transcript") << o.out << o.err;
    EXPECT_EQ(field(o.err, "fired"), n <= total ? 1u : 0u) << o.err;
    std::set<std::string> after = testing_support::namesHere();
    after.erase("rnvo_mem.err");
    if (stage == "success") {
      EXPECT_EQ(o.exitCode, 0) << o.err;
      EXPECT_TRUE(fixture().newPairComplete());
      // A failed removal of the safety link leaves the old table there.
      if (after.erase("rnvo_old.dbf")) {
        EXPECT_EQ(readFile("rnvo_old.dbf"), fixture().table);
      }
      EXPECT_EQ(after, (std::set<std::string>{"dialbook.dbf", "dialbook.ndx"}));
      continue;
    }
    EXPECT_EQ(o.exitCode, 1) << stage;
    EXPECT_TRUE(fixture().oldPairIntact()) << stage << "\n" << o.err;
    EXPECT_FALSE(o.err.empty()) << "a failure says what failed";
    if (stage == "copy" || stage == "swap") {
      EXPECT_EQ(after, (std::set<std::string>{"dialbook.dbf", "dialbook.ndx"})) << stage;
    } else {
      EXPECT_EQ(after.count("rnvo_old.dbf"), 0u);
    }
  }
  for (const char *s : {"lock", "allocation", "table creation", "index creation", "opening", "copy",
                        "swap", "success"})
    EXPECT_EQ(stages.count(s), 1u) << "no injected failure reached the " << s << " stage";
}

// Every call from the n-th on failing, clean-up included.
TEST(Faults, EverythingFailingFromSomeCallOn) {
  unsigned long total;
  {
    ScratchDir dir;
    fixture().lay();
    total = field(runFaults({{"RENOVO_COUNT", "1"}}).err, "calls");
  }
  for (unsigned long n = 1; n <= total; ++n) {
    SCOPED_TRACE("any:" + std::to_string(n) + "+");
    ScratchDir dir;
    fixture().lay();
    Outcome o = runFaults({{"RENOVO_FAIL", "any:" + std::to_string(n) + "+"}});
    std::string stage = stageOf(o.out);
    ASSERT_NE(stage, "unexpected transcript") << o.out << o.err;
    bool complete = fixture().oldPairIntact() || fixture().newPairComplete() ||
                    (fixture().oldPairIntact("rnvo_old.dbf"));
    EXPECT_TRUE(complete) << stage << "\n" << o.err;
    EXPECT_EQ(o.exitCode, stage == "success" ? 0 : 1);
  }
}

// Failures of the swap, one by one, with what stays on disk.
TEST(Faults, SwapSteps) {
  struct Case {
    const char *fail;
    std::string out;
    int exitCode;
    std::set<std::string> files;
    const char *err;
  } cases[] = {
      {"sync:1", kCopyFailed, 1, {"dialbook.dbf", "dialbook.ndx"}, "forcing temp.DBF to disk"},
      {"sync:3", kCopyFailed, 1, {"dialbook.dbf", "dialbook.ndx"}, "forcing the directory"},
      // No hard link: the old table is renamed aside instead, without a
      // word (nothing is wrong), and back when a later step fails.
      {"link:1", kSuccess, 0, {"dialbook.dbf", "dialbook.ndx"}, ""},
      {"rename:1", kSwapFailed, 1, {"dialbook.dbf", "dialbook.ndx"}, "renaming temp.DBF"},
      {"rename:2",
       kSwapFailed,
       1,
       {"dialbook.dbf", "dialbook.ndx"},
       "the old table is back under dialbook.dbf"},
      // The second rename and putting the old table back both fail: both
      // databases stay whole, stderr says which files hold which, and stdout
      // no longer claims that the old database is unmodified.
      {"rename:2+",
       kSwapStuck,
       1,
       {"dialbook.dbf", "dialbook.ndx", "rnvo_old.dbf", "temp.NDX"},
       "rename temp.NDX to dialbook.ndx to use it"},
      // Only the removal of the safety link fails: converted, link left.
      {"delete:1", kSuccess, 0, {"dialbook.dbf", "dialbook.ndx", "rnvo_old.dbf"}, "rnvo_old.dbf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fail);
    ScratchDir dir;
    fixture().lay();
    Outcome o = runFaults({{"RENOVO_FAIL", c.fail}});
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_EQ(o.out, kBanner + c.out);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    std::set<std::string> after = testing_support::namesHere();
    after.erase("rnvo_mem.err");
    EXPECT_EQ(after, c.files);
    if (c.files.count("temp.NDX")) {
      EXPECT_TRUE(fixture().oldPairIntact("rnvo_old.dbf"));
      fs::rename("temp.NDX", "dialbook.ndx");
      EXPECT_TRUE(fixture().newPairComplete());
    } else if (c.exitCode == 0) {
      EXPECT_TRUE(fixture().newPairComplete());
      if (c.files.count("rnvo_old.dbf")) {
        EXPECT_EQ(readFile("rnvo_old.dbf"), fixture().table);
      }
    } else {
      EXPECT_TRUE(fixture().oldPairIntact());
    }
  }
}

// The process killed at points of the run, with hard links and on a file
// system without them; then the next run.  Between the two renames one
// rename of the index finishes the conversion; a run started over a swap
// that still matters changes nothing and says what to do.
TEST(Faults, KilledDuringTheRun) {
  enum class Next { kConverts, kRefused, kNotRun };
  struct Case {
    const char *point;
    bool noLinks;
    std::set<std::string> files;  // besides rnvo_mem.err
    Next next;
    const char *refusal;  // what the next run says when it refuses
  } cases[] = {
      {"locked", false, {"dialbook.dbf", "dialbook.ndx"}, Next::kConverts, ""},
      {"checked", false, {"dialbook.dbf", "dialbook.ndx"}, Next::kConverts, ""},
      {"opened",
       false,
       {"dialbook.dbf", "dialbook.ndx", "temp.DBF", "temp.NDX"},
       Next::kConverts,
       ""},
      {"copied",
       false,
       {"dialbook.dbf", "dialbook.ndx", "temp.DBF", "temp.NDX"},
       Next::kConverts,
       ""},
      {"linked",
       false,
       {"dialbook.dbf", "dialbook.ndx", "rnvo_old.dbf", "temp.DBF", "temp.NDX"},
       Next::kConverts,
       ""},
      {"linked",
       true,
       {"dialbook.ndx", "rnvo_old.dbf", "temp.DBF", "temp.NDX"},
       Next::kRefused,
       "Rename it back to dialbook.dbf"},
      {"between-renames",
       false,
       {"dialbook.dbf", "dialbook.ndx", "rnvo_old.dbf", "temp.NDX"},
       Next::kRefused,
       "stopped between its two renames"},
      {"between-renames",
       true,
       {"dialbook.dbf", "dialbook.ndx", "rnvo_old.dbf", "temp.NDX"},
       Next::kRefused,
       "stopped between its two renames"},
      {"swapped", false, {"dialbook.dbf", "dialbook.ndx", "rnvo_old.dbf"}, Next::kNotRun, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.point) + (c.noLinks ? " without hard links" : ""));
    ScratchDir dir;
    fixture().lay();
    bool stopped = false;
    std::map<std::string, std::string> env{{"RENOVO_PAUSE", c.point}};
    if (c.noLinks) env["RENOVO_NOLINK"] = "1";
    Outcome o = run({faultsPath(), {}, "c", env, [&] { stopped = true; }});
    EXPECT_TRUE(stopped);
    EXPECT_EQ(o.signal, SIGKILL);
    std::set<std::string> after = testing_support::namesHere();
    after.erase("rnvo_mem.err");
    EXPECT_EQ(after, c.files);
    if (after.count("rnvo_old.dbf")) {
      EXPECT_EQ(readFile("rnvo_old.dbf"), fixture().table);
    }
    if (c.next == Next::kConverts) {
      EXPECT_TRUE(fixture().oldPairIntact());
      Outcome again = run({renovoPath(), {}, "c", {}, {}});
      EXPECT_EQ(again.exitCode, 0) << again.err;
      EXPECT_EQ(again.out, kBanner + kSuccess);
      EXPECT_TRUE(fixture().newPairComplete());
      std::set<std::string> left = testing_support::namesHere();
      EXPECT_EQ(left, (std::set<std::string>{"dialbook.dbf", "dialbook.ndx", "rnvo_mem.err"}));
      continue;
    }
    if (c.next == Next::kRefused) {
      auto before = snapshot();
      Outcome again = run({renovoPath(), {}, "c", {}, {}});
      EXPECT_EQ(again.exitCode, 1);
      EXPECT_EQ(again.out, kBanner + kTableNotCreated);
      EXPECT_NE(again.err.find(c.refusal), std::string::npos) << again.err;
      auto now = snapshot();
      now.erase("rnvo_mem.err");
      before.erase("rnvo_mem.err");
      EXPECT_EQ(now, before);
    }
    if (!after.count("dialbook.dbf")) {
      fs::rename("rnvo_old.dbf", "dialbook.dbf");  // what the refusal says
      EXPECT_TRUE(fixture().oldPairIntact());
      continue;
    }
    if (after.count("temp.NDX")) {
      EXPECT_EQ(readFile("dialbook.ndx"), fixture().index);
      fs::rename("temp.NDX", "dialbook.ndx");  // the one rename that finishes
    }
    EXPECT_TRUE(fixture().newPairComplete());
  }
}

}  // namespace
}  // namespace renovo_test

namespace renovo_test {
namespace {

// Whoever may write the directory renames a link to a file outside it over
// the name of a file the run created, while the run is stopped at one of
// its points; the run goes on.  It fails, writes nothing through the link
// (the outside file keeps its bytes and mode) and leaves the old pair as
// it was.
TEST(LinkRace, ALinkOverANewFileMakesTheRunFailAndKeepsTheOldPair) {
  for (const char *point : {"opened", "copied", "linked"}) {
    for (const char *victim : {"temp.DBF", "temp.NDX"}) {
      SCOPED_TRACE(std::string(point) + " " + victim);
      ScratchDir dir;
      fixture().lay();
      char tmpl[] = "/tmp/renovo-outside-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      const std::string outside = std::string(tmpl) + "/secret";
      const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
      testing_support::writeFile(outside, secret);
      ::chmod(outside.c_str(), 0600);
      Launch l{faultsPath(), {}, "c", {{"RENOVO_PAUSE", point}}, [&] {
                 ::symlink(outside.c_str(), "intruder");
                 ::rename("intruder", victim);
               }};
      l.resume = true;
      Outcome o = run(l);
      EXPECT_EQ(o.exitCode, 1) << o.err;
      EXPECT_EQ(o.out.find("Completed"), std::string::npos) << o.out;
      EXPECT_EQ(readFile(outside), secret);
      struct stat st;
      ASSERT_EQ(::stat(outside.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_TRUE(fixture().oldPairIntact()) << o.err;
      fs::remove_all(tmpl);
    }
  }
}

}  // namespace
}  // namespace renovo_test

namespace renovo_test {
namespace {

// Another program cuts the old table short while the run reads it through
// its map: the run fails cleanly (no signal ends it), says which read
// failed, and leaves the old names as they were with nothing of its own.
TEST(CutUnderTheRun, AnOldTableCutDuringTheCopyFailsTheRunCleanly) {
  std::vector<OLD_BBS> old;
  for (int i = 0; i < 60; ++i) old.push_back(listing("Board " + std::to_string(997 * i % 60)));
  for (off_t keep : {off_t{0}, off_t{4096}}) {
    SCOPED_TRACE("cut to " + std::to_string(keep));
    ScratchDir dir;
    makeOldDatabase(old);
    ASSERT_GT(fs::file_size("dialbook.dbf"), 3u * 4096);
    Launch l{faultsPath(), {}, "c", {{"RENOVO_PAUSE", "opened"}}, [&] {
               ASSERT_EQ(::truncate("dialbook.dbf", keep), 0);
             }};
    l.resume = true;
    Outcome o = run(l);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_EQ(o.out, kBanner + kCopyFailed);
    // Records on the pages gone fail with 1364; one on the first page,
    // past the cut, reads as bytes no record has (a mark of 0).
    bool named = o.err.find("library error 1364") != std::string::npos ||
                 (keep > 0 && o.err.find("library error 809") != std::string::npos);
    EXPECT_TRUE(named) << o.err;
    std::set<std::string> after = testing_support::namesHere();
    after.erase("rnvo_mem.err");
    EXPECT_EQ(after, (std::set<std::string>{"dialbook.dbf", "dialbook.ndx"}));
    EXPECT_EQ(fs::file_size("dialbook.dbf"), static_cast<std::uintmax_t>(keep));
  }
}

}  // namespace
}  // namespace renovo_test
