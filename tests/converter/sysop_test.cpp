// sysop_test.cpp - the sysop's way back: a refused database names on
// standard error the dbftool command that repairs its index, and following
// it makes the database convertible; `renovo --check` reports every listing
// that would stop a conversion and changes nothing; the copy's progress
// line appears on a terminal's standard error only.  Standard output stays
// exactly what it was in all of these.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/converter/harness.h"
#include "tests/support/scratch.h"

namespace renovo_test {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

std::vector<OLD_BBS> boards(int n) {
  std::vector<OLD_BBS> out;
  for (int i = 0; i < n; ++i) out.push_back(listing("Board " + std::to_string(1000 + i * 7 % n)));
  return out;
}

Outcome convertHere() { return run({renovoPath(), {}, "c", {}, {}}); }

// The command between the backticks of the first line that names dbftool,
// split into words as a shell would (double quotes group).
std::vector<std::string> repairCommand(const std::string &err) {
  std::size_t at = err.find("`dbftool ");
  if (at == std::string::npos) return {};
  std::size_t end = err.find('`', at + 1);
  std::string cmd = err.substr(at + 9, end - at - 9);
  std::vector<std::string> words(1);
  bool quoted = false;
  for (char c : cmd) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  return words;
}

TEST(Sysop, ADamagedIndexIsRepairedByFollowingTheMessage) {
  struct Case {
    const char *what;
    void (*damage)();
    const std::string *stdout_;
  } cases[] = {
      {"a page of the index is garbage",
       [] {
         auto b = readFile("dialbook.ndx");
         std::memset(b.data() + 3 * 512, 0xFF, 512);
         writeFile("dialbook.ndx", b);
       },
       &kCopyFailed},
      {"the index is missing", [] { fs::remove("dialbook.ndx"); }, &kOpenFailed},
      {"the index's header is damaged",
       [] {
         auto b = readFile("dialbook.ndx");
         std::memset(b.data(), 0xFF, 24);
         writeFile("dialbook.ndx", b);
       },
       &kOpenFailed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    makeOldDatabase(boards(300));
    c.damage();
    Outcome refused = convertHere();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, kBanner + *c.stdout_);
    std::vector<std::string> cmd = repairCommand(refused.err);
    ASSERT_GE(cmd.size(), 3u) << refused.err;
    EXPECT_EQ(cmd[0], "reindex");
    EXPECT_EQ(cmd[1], "dialbook.ndx");
    EXPECT_EQ(cmd[2], "dialbook.dbf");
    Outcome repaired = run({DBFTOOL_BIN, cmd, "", {}, {}});
    ASSERT_EQ(repaired.exitCode, 0) << repaired.err;
    Outcome converted = convertHere();
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(converted.out, kBanner + kSuccess);
    EXPECT_EQ(readNewDatabase().records.size(), 300u);
  }
}

TEST(Sysop, CheckReportsEveryClashAndChangesNothing) {
  ScratchDir dir;
  std::vector<OLD_BBS> all = boards(20);
  for (const char *name : {"Acme", "ACME", "Night Owl", "acme", "NIGHT OWL"})
    all.push_back(listing(name));
  makeOldDatabase(all, true);
  auto before = snapshot();
  Outcome o = run({renovoPath(), {"--check"}, "", {}, {}});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, "");
  for (const char *line :
       {"the board name \"ACME\" of old record 22 equals that of old record 21",
        "the board name \"ACME\" of old record 24 equals that of old record 21",
        "the board name \"NIGHT OWL\" of old record 25 equals that of old record 23",
        "3 listings have a board name that another listing has once upper-cased"})
    EXPECT_NE(o.err.find(line), std::string::npos) << line << "\n" << o.err;
  EXPECT_EQ(snapshot(), before) << "--check creates and changes nothing, not even the report";

  // A sound database: nothing on standard output, exit 0, a line saying so.
  ScratchDir sound;
  makeOldDatabase(boards(50));
  before = snapshot();
  o = run({renovoPath(), {"--check"}, "", {}, {}});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("can be converted: 50 listings"), std::string::npos) << o.err;
  EXPECT_EQ(snapshot(), before);

  // A damaged index: the command that repairs it.
  auto b = readFile("dialbook.ndx");
  std::memset(b.data() + 2 * 512, 0xFF, 512);
  writeFile("dialbook.ndx", b);
  o = run({renovoPath(), {"--check"}, "", {}, {}});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.err.find("`dbftool reindex dialbook.ndx dialbook.dbf`"), std::string::npos) << o.err;
}

// An old index over the board names as typed (not upper-cased) walks them
// out of the new index's order: a repeat can come far from its first
// holder, and the check still names each listing once, those before the
// walk left the order and those after.
TEST(Sysop, CheckFindsEveryClashWhateverTheOrderOfTheIndex) {
  ScratchDir dir;
  const char *names[] = {"acme", "Zeta", "ACME", "Beta", "beta", "Acme"};
  std::vector<OLD_BBS> all;
  for (const char *n : names) all.push_back(listing(n));
  makeOldDatabase(all, true);
  fs::remove("dialbook.ndx");
  char name[] = "dialbook", expr[] = "BBSNAME";
  ASSERT_EQ(TFICREATE(name, 40, 'C', 1, expr), 0);
  HdlNdx x = TFIOPEN(name);
  ASSERT_GT(x, 0);
  for (RNum r = 1; r <= 6; ++r) {
    std::string key = names[r - 1];
    key.resize(40, ' ');
    ASSERT_EQ(TFIPUTKEY(x, key.data(), r), 0);
  }
  ASSERT_EQ(TFICLOSE(x), 0);
  // As typed: ACME(3) Acme(6) Beta(4) Zeta(2) acme(1) beta(5).
  auto before = snapshot();
  Outcome o = run({renovoPath(), {"--check"}, "", {}, {}});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, "");
  for (const char *line : {"the board name \"ACME\" of old record 6 equals that of old record 3",
                           "the board name \"ACME\" of old record 1 equals that of old record 3",
                           "the board name \"BETA\" of old record 5 equals that of old record 4",
                           "3 listings have a board name that another listing has"}) {
    std::size_t at = o.err.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << o.err;
    EXPECT_EQ(o.err.find(line, at + 1), std::string::npos) << "said twice: " << line;
  }
  EXPECT_EQ(snapshot(), before);
}

// Listings marked deleted that the old index still reaches are copied as
// live ones, as they always were: the check and the run say how many.
TEST(Sysop, DeletedListingsStillIndexedAreAnnounced) {
  struct Case {
    int deleted;
    const char *says;
  } cases[] = {
      {1, "1 listing of dialbook.dbf is marked deleted but still in its index; it is copied as a "
          "live listing"},
      {3, "3 listings of dialbook.dbf are marked deleted but still in its index; they are copied "
          "as live listings"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    ScratchDir dir;
    makeOldDatabase(boards(10));
    HdlDbf t = TFDOPEN(const_cast<StrP>("dialbook"));
    ASSERT_GT(t, 0);
    for (RNum r = 1; r <= c.deleted; ++r) ASSERT_EQ(TFDDELETE(t, r), 0);
    ASSERT_EQ(TFDCLOSE(t), 0);
    Outcome checked = run({renovoPath(), {"--check"}, "", {}, {}});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_NE(checked.err.find(c.says), std::string::npos) << checked.err;
    Outcome converted = convertHere();
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(converted.out, kBanner + kSuccess);
    EXPECT_NE(converted.err.find(c.says), std::string::npos) << converted.err;
    EXPECT_EQ(readNewDatabase().records.size(), 10u);
  }
}

// Runs renovo with standard error on a terminal (a pseudo-terminal), its
// standard output into a file and "c" on standard input.
struct TerminalRun {
  int status = -1;
  std::string out, terminal;
};
TerminalRun onTerminal(bool stdoutToo = false) {
  TerminalRun r;
  int in[2];
  if (pipe(in) != 0) return r;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in[0], 0);
    if (!stdoutToo) dup2(out, 1);
    close(in[1]);
    setenv("DRMD", "OFF", 1);
    execl(renovoPath(), renovoPath(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(in[0]);
  if (write(in[1], "c\n", 2) != 2) return r;
  close(in[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.terminal.append(buf, static_cast<std::size_t>(n));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  auto bytes = readFile("stdout.txt");
  r.out.assign(bytes.begin(), bytes.end());
  fs::remove("stdout.txt");
  return r;
}

// The lines a terminal shows after `bytes`: printable bytes, '\r', '\b',
// '\n' and the escape sequences ESC [ K (erase to the end of the line) and
// ESC [ H / ESC [ 2 J (clear the screen); a terminal turns "\n" into "\r\n".
std::vector<std::string> screen(const std::string &bytes) {
  std::vector<std::string> lines(1);
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    std::string &line = lines.back();
    if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = bytes.find_first_of("HJK", i + 2);
      if (end == std::string::npos) break;
      if (bytes[end] == 'K') line.resize(std::min(line.size(), col));
      if (bytes[end] == 'J') lines.assign(1, std::string()), col = 0;
      i = end;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\b') {
      if (col > 0) --col;
    } else if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else {
      if (line.size() <= col) line.resize(col + 1, ' ');
      line[col++] = c;
    }
  }
  return lines;
}

// On a terminal that shows standard output and standard error both, the
// progress line never erases the dialogue's text beside it.
TEST(Sysop, ProgressLineKeepsTheDialogueOnTheScreen) {
  ScratchDir dir;
  makeOldDatabase(boards(5000));
  TerminalRun t = onTerminal(true);
  EXPECT_EQ(t.status, 0) << t.terminal;
  EXPECT_NE(t.terminal.find(" 1024 of 5000"), std::string::npos) << "drawn at all";
  std::vector<std::string> shown = screen(t.terminal);
  for (const char *line : {"Allocating Memory for data.......................Successful!",
                           "Copying database to new format...Please Wait.....Successful!",
                           "Cleaning up....One Moment Please.................Completed!"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << line << "\n"
                                                                        << t.terminal;
}

TEST(Sysop, ProgressLineOnATerminalOnly) {
  ScratchDir dir;
  makeOldDatabase(boards(5000));
  TerminalRun t = onTerminal();
  EXPECT_EQ(t.status, 0) << t.terminal;
  EXPECT_EQ(t.out, kBanner + kSuccess);
  std::size_t drawn = t.terminal.find("\r\033[K1024 of 5000 listings copied");
  EXPECT_NE(drawn, std::string::npos) << t.terminal;
  EXPECT_NE(t.terminal.find("\r\033[K", drawn + 1), std::string::npos)
      << "the line is cleared at the end";

  ScratchDir piped;
  makeOldDatabase(boards(5000));
  Outcome o = convertHere();
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, kBanner + kSuccess);
  EXPECT_EQ(o.err.find("listings copied"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace renovo_test
