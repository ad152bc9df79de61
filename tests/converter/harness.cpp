// harness.cpp - process launching, database fixtures and read-back for the
// converter tests (harness.h).
#include "tests/converter/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "converter/old_database.h"
#include "filelib/core/ascii.h"
#include "tests/support/scratch.h"

// Launches the converter as a child process, holds the exact text it should print, and builds and
// reads back the databases around it. A test writes an old database, runs the program, then
// compares the captured output, the records and the index with the expected values. Everything
// works on relative names in the current directory, so a test must enter its scratch directory
// first. Old listings and expected new ones share one padding routine, which makes byte comparison
// possible.
extern char **environ;

namespace renovo_test {

namespace {

// These pieces are joined by the constants further down, and initialization within one source file
// follows definition order, so each piece must stay above its first use.
const std::string kAlloc = "\n\n\rAllocating Memory for data.......................Successful!\n";
const std::string kCreate = "Creating new database file(s)...One Moment.......Successful!\n";
const std::string kOpening = "Opening OLD and NEW database files...............";
const std::string kCopying = "Copying database to new format...Please Wait.....";
const std::string kCleaning = "Cleaning up....One Moment Please.................";
const std::string kDone = "Completed!\n\nYour are now ready to run v1.8 of Dialbook!\n\n";
const std::string kFailure = "ERROR!\n\nFAILURE! New database NOT generated!\n"
                             "Your old database is still on disk unmodified.\n\n";
const std::string kOpened = kAlloc + kCreate + kOpening + "Successful!\n" + kCopying;

// `size` counts the terminating NUL and must be at least 1. With size 6, "Free" becomes "Free",
// one blank and the NUL; longer text is cut to size - 1 characters.
void fill(char *field, std::size_t size, const std::string &text) {
  std::string p = padded(text, size - 1);
  std::memcpy(field, p.data(), size - 1);
  field[size - 1] = '\0';
}

// The environment of the child: ours without the converter's settings,
// plus the launch's own.
std::vector<std::string> childEnv(const std::map<std::string, std::string> &extra) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // rfind with position 0 is a prefix test. Dropping these settings keeps the developer's own
    // shell from changing a test's result.
    if (entry.rfind("DRMD=", 0) == 0 || entry.rfind("RENOVO_", 0) == 0) continue;
    env.push_back(entry);
  }
  for (const auto &[k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

const std::string kBanner =
    "  Renovo Ver 1.8 for Dialbook datafiles.\n"
    "  Copyright (c) 1994 Harbourlight Door Works.  All rights reserved.\n\n"
    "This program will convert your Dialbook door database file\n"
    "from version 1.6.8 to version 1.8.0.\n\n"
    "Press 'C' to continue (any other key to abort)....";
const std::string kSuccess = kOpened + "Successful!\n" + kCleaning + kDone;
const std::string kEmptyDone = kOpened + "Empty database! Completed!\n" + kCleaning + kDone;
const std::string kCopyFailed = kOpened + kFailure;
const std::string kSwapFailed = kOpened + "Successful!\n" + kCleaning + kFailure;
// Spelled out instead of using kFailure, because the sentence about the old database being
// unmodified is absent from this outcome.
const std::string kSwapStuck = kOpened + "Successful!\n" + kCleaning +
                               "ERROR!\n\nFAILURE! New database NOT generated!\n\n";
// Here the error comes before the new files are reported as created; in kOpenFailed it comes after
// that step and the opening message.
const std::string kOldRefused = kAlloc + "Creating new database file(s)...One Moment......." +
                                "Error!\n\nError opening files!\n\n";
const std::string kOpenFailed = kAlloc + kCreate + kOpening + "Error!\n\nError opening files!\n\n";
const std::string kTableNotCreated = kAlloc + "Creating new database file(s)...One Moment......." +
                                     "\n\n\rError Creating the temporary dbf file!\n\n";
const std::string kAborted = "\n\n\rProgram Aborted!\n\n";

const char *renovoPath() { return RENOVO_BIN; }
const char *faultsPath() { return RENOVO_FAULTS_BIN; }

// The caller must reap the returned process itself. Unlike run(), the child inherits the full
// environment, including whatever `prepare` changes, and those changes stay in the child.
pid_t startQuietly(const char *program, const std::function<void()> &prepare) {
  int in[2];
  if (pipe(in) != 0) return -1;
  const char *slash = std::strrchr(program, '/');
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (prepare) prepare();
    execl(program, slash != nullptr ? slash + 1 : program, static_cast<char *>(nullptr));
    // _exit skips the exit handlers and buffered output copied from the test process; it is
    // reached only when the exec fails.
    _exit(127);
  }
  close(in[0]);
  (void)!write(in[1], "c\n", 2);
  close(in[1]);
  return pid;
}

Outcome run(const Launch &launch) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env = childEnv(launch.env);
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = launch.args;
  args.insert(args.begin(), launch.program);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execve(launch.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!launch.input.empty()) (void)!write(in[1], launch.input.data(), launch.input.size());
  close(in[1]);

  Outcome o;
  int status = 0;
  bool reaped = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&o.out, &o.err};
  int open = 2;
  while (open > 0 || !reaped) {
    if (open > 0) poll(fds, 2, 20);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    if (!reaped) {
      pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
      if (r == pid && WIFSTOPPED(status)) {
        if (launch.onStop) launch.onStop();
        kill(pid, launch.resume ? SIGCONT : SIGKILL);
      } else if (r == pid) {
        reaped = true;
      } else if (open == 0) {
        usleep(1000);
      }
    }
  }
  if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  return o;
}

// Cuts as well as pads: "ABCDEF" at width 4 gives "ABCD", and "ABC" at width 5 gives "ABC" and two
// blanks.
std::string padded(const std::string &text, std::size_t width) {
  std::string p = text.substr(0, width);
  p.resize(width, ' ');
  return p;
}

OLD_BBS listing(const std::string &bbsname, const std::string &user, LngT date) {
  OLD_BBS l = renovo::blankListing();
  fill(l.user, sizeof l.user, user);
  fill(l.bbsname, sizeof l.bbsname, bbsname);
  fill(l.location, sizeof l.location, "Springfield, OR");
  fill(l.sysop, sizeof l.sysop, "Pat Operator");
  fill(l.phone, sizeof l.phone, "(503)555-0101");
  fill(l.baud, sizeof l.baud, "14400");
  fill(l.hours, sizeof l.hours, "24 hours");
  fill(l.fido_addr, sizeof l.fido_addr, "1:105/42");
  fill(l.bbs_software, sizeof l.bbs_software, "Wildcat");
  fill(l.fee, sizeof l.fee, "Free");
  fill(l.comment1, sizeof l.comment1, "Files and doors for " + bbsname);
  fill(l.comment2, sizeof l.comment2, "");
  fill(l.comment3, sizeof l.comment3, "Second line: 2400-14400 baud");
  // A zero date means unverified, so the flag and the date always agree.
  fill(l.verified, sizeof l.verified, date != 0 ? "Y" : "N");
  l.verified_date = date;
  return l;
}

NEW_BBS expectedNew(const OLD_BBS &o) {
  NEW_BBS n{};
  std::memcpy(n.user, o.user, sizeof n.user);
  std::memcpy(n.expflag, "Y", 2);
  // Every member after expflag lies in the same order and size.
  std::memcpy(n.bbsname, o.bbsname, sizeof(OLD_BBS) - offsetof(OLD_BBS, bbsname));
  // Must follow the block copy, which brings the name over in its original case.
  for (char &c : n.bbsname) c = tf::asciiUpper(c);
  return n;
}

// Compares every byte, including whatever follows a terminator, so both records should start
// zeroed, as expectedNew and readNewDatabase do.
bool sameListing(const NEW_BBS &a, const NEW_BBS &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Builds under a private name, then renames over any existing target. Calling it twice and
// restoring the first index therefore pairs an index with a different table.
void makeOldDatabase(const std::vector<OLD_BBS> &listings, bool dups, const std::string &table,
                     const std::string &index) {
  renovo::OldDatabaseWriter w;
  if (!w.create("rnvo_fixture", dups)) throw std::runtime_error(w.error());
  for (const OLD_BBS &l : listings)
    if (w.add(l) < 0) throw std::runtime_error(w.error());
  if (!w.close()) throw std::runtime_error(w.error());
  std::filesystem::rename("rnvo_fixture.DBF", table);
  std::filesystem::rename("rnvo_fixture.NDX", index);
}

// Failures are not thrown: what could not be read stays empty or false, so check schemaOk before
// trusting the records.
NewDatabase readNewDatabase(const char *name) {
  NewDatabase db;
  StrP n = const_cast<StrP>(name);
  HdlDbf t = TFDOPEN(n);
  if (t < 0) return db;
  const SlotT &slot = TfFile[t];
  // The count is checked first so the loop never compares fields beyond a shorter table's list.
  db.schemaOk = slot.nflds == kNewBbsFieldCount;
  for (IntT i = 0; db.schemaOk && i < kNewBbsFieldCount; ++i) {
    db.schemaOk = std::strcmp(slot.fields[i].fnam, NewBbsFields[i].fnam) == 0 &&
                  slot.fields[i].ftyp == NewBbsFields[i].ftyp &&
                  slot.fields[i].flen == NewBbsFields[i].flen;
  }
  RNum count = TFDSIZE(t);
  // Records are read raw into NEW_BBS, which is meaningful only when the layout matched. Record r
  // lands at records[r - 1].
  for (RNum r = 1; db.schemaOk && r <= count; ++r) {
    NEW_BBS rec{};
    if (TFDREAD(t, r, &rec) != 0) {  // deleted, or failed: not a clean record
      db.schemaOk = false;
      break;
    }
    db.records.push_back(rec);
  }
  TFDCLOSE(t);
  HdlNdx x = TFIOPEN(n);
  if (x < 0) return db;
  db.uniqueIndex = TfFile[x].keylen == kBbsNameWidth && (TfFile[x].flags & TF_FLAG_DUPS) == 0;
  char key[TF_KEY_MAX + 1] = {};
  // Any result that is not positive ends the walk, so compare the index size with the record count
  // to detect a short one.
  for (RNum r = TFIGETFST(x, key); r > 0; r = TFIGETNXT(x, key))
    db.index.emplace_back(std::string(key, kBbsNameWidth), r);
  TFICLOSE(x);
  return db;
}

std::map<std::string, std::vector<unsigned char>> snapshot() {
  std::map<std::string, std::vector<unsigned char>> files;
  for (const auto &e : std::filesystem::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    // is_regular_file follows links, so a link to a file is recorded with its target's bytes;
    // directories appear with no bytes and are not entered.
    files[name] = e.is_regular_file() ? testing_support::readFile(name)
                                      : std::vector<unsigned char>{};
  }
  return files;
}

}  // namespace renovo_test
