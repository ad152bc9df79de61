// tool_fixture.cpp - the runner and the fixtures of tool_fixture.h.
#include "tests/tool/tool_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace tool_test {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Makes a writable copy ending in NUL, for calls that take char pointers that are not const. The
// vector has to outlive the use of its data().
std::vector<char> cName(const std::string &s) {
  std::vector<char> out(s.begin(), s.end());
  out.push_back('\0');
  return out;
}

// A failed ASSERT ends just this function, which must return void for it; the calling fixture goes
// on to its next line.
void put(HdlDbf t, const char *field, const std::string &text) {
  ASSERT_EQ(TFDPUTFLD(t, field, text.c_str()), 0) << field << " " << text << ": " << TfErr;
}

}  // namespace

// The settings are globals of the test process, so they are put back before the library is used
// here. The program started by run has its own.
void toolSettings() {
  testing_support::initialSettings();
  TfForceExts = 0;
  TfForceBufs = 0;
}

// Output goes to files, not pipes, so the child cannot block on a full pipe while waitpid waits.
// The files have fixed names in the current directory, so two runs must not overlap there.
Outcome run(const std::string &program, const std::vector<std::string> &args) {
  Outcome o;
  std::string outPath = ".run-out", errPath = ".run-err";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Standard input is empty, so a program that reads it gets end of file and does not wait.
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> argv;
    // Owns the strings that argv points into, so it must live until execv.
    std::vector<std::vector<char>> keep;
    keep.push_back(cName(program));
    for (const std::string &a : args) keep.push_back(cName(a));
    for (auto &k : keep) argv.push_back(k.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit leaves without running the test process's exit handlers in
    // the child.
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // A program ended by a signal gives -1, which no expected status equals.
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  o.out = slurp(outPath);
  o.err = slurp(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return o;
}

void smallTable() {
  toolSettings();
  TvarT fields[] = {{"NAME", 'C', 12, 0}, {"QTY", 'N', 7, 2}, {"RATE", 'F', 8, 3},
                    {"BORN", 'D', 8, 0},  {"OK", 'L', 1, 0},  {"NOTE", 'M', 10, 0}};
  std::vector<char> name = cName("t.dbf");
  ASSERT_EQ(TFDCREATE(name.data(), 6, fields), 0);
  HdlDbf t = TFDOPEN(name.data());
  ASSERT_GT(t, 0);
  struct Row {
    const char *name, *qty, *rate, *born, *ok, *note;
  } rows[] = {
      {"Ann", "12.5", "0.125", "19990101", "T", "first memo"},
      {"Bob, Jr.", "-3", "", "", "F", ""},
      {"Caf\x82", "0", "1.5", "20000229", "?", "a \"quoted\"\r\nline"},
      {"Dee", "7", "2", "20240101", "Y", "deleted one"},
      {"Eve", "8", "3", "20240202", "N", ""},
      {"Fay", "9999.99", "-0.5", "99991231", "f", "last"},
  };
  for (const Row &r : rows) {
    // TFDBLANK has to come before the puts, or it would clear them. The number from TFDNEWREC is
    // the one written at the end.
    RNum n = TFDNEWREC(t);
    ASSERT_GT(n, 0);
    ASSERT_EQ(TFDBLANK(t), 0);
    put(t, "NAME", r.name);
    put(t, "QTY", r.qty);
    put(t, "RATE", r.rate);
    put(t, "BORN", r.born);
    put(t, "OK", r.ok);
    ASSERT_EQ(TFDPUTMEMO(t, "NOTE", r.note, static_cast<LngT>(std::strlen(r.note))), 0);
    ASSERT_EQ(TFDWRITE(t, n, nullptr), 0);
  }
  // Done after the loop, when rows and record numbers agree: 4 is Dee, deleted with her data
  // intact, and 5 is Eve, put on the chain.
  ASSERT_EQ(TFDDELETE(t, 4), 0);
  ASSERT_EQ(TFDRELEASE(t, 5), 0);
  ASSERT_EQ(TFDCLOSE(t), 0);
}

void bigTable() {
  toolSettings();
  TvarT fields[] = {{"KEY", 'C', 40, 0}, {"N", 'N', 6, 0}};
  std::vector<char> name = cName("big.dbf");
  ASSERT_EQ(TFDCREATE(name.data(), 2, fields), 0);
  HdlDbf t = TFDOPEN(name.data());
  ASSERT_GT(t, 0);
  std::vector<int> order(400);
  for (int i = 0; i < 400; ++i) order[static_cast<std::size_t>(i)] = i;
  // The fixed seed gives the same record order in each run with the same standard library, and an
  // order that is not the key order.
  std::mt19937 rng(17);
  std::shuffle(order.begin(), order.end(), rng);
  for (int k : order) {
    RNum n = TFDNEWREC(t);
    ASSERT_GT(n, 0);
    ASSERT_EQ(TFDBLANK(t), 0);
    char key[32];
    // Steps of 3 leave gaps between keys, from key00000 to key01197, while N holds k itself.
    std::snprintf(key, sizeof key, "key%05d", k * 3);
    put(t, "KEY", key);
    put(t, "N", std::to_string(k));
    ASSERT_EQ(TFDWRITE(t, n, nullptr), 0);
  }
  std::vector<char> expr = cName("UPPER(KEY)");
  std::vector<char> ndx = cName("big.ndx"), ntx = cName("big.ntx");
  // Passing 0 and 0 as third and sixth arguments makes an NDX index with unique keys; 1 and 1
  // below make an NTX index that allows equal ones.
  ASSERT_EQ(TFIREINDEXAS(ndx.data(), t, 0, 40, 'C', 0, expr.data()), 0) << TfErr;
  ASSERT_EQ(TFIREINDEXAS(ntx.data(), t, 1, 40, 'C', 1, expr.data()), 0) << TfErr;
  ASSERT_EQ(TFDCLOSE(t), 0);
}

// Gives a record as one line: a star if deleted or a space if live, then a bar and the text of
// each field. Errors become part of the line, so they show up when lines are compared.
std::string fields(HdlDbf t, RNum r) {
  int rc = TFDREAD(t, r, nullptr);
  if (rc < 0) return "error " + std::to_string(TfErr);
  std::string line = rc == 1 ? "*" : " ";
  std::vector<char> buf(1 << 16);
  for (int i = 0; i < TfFile[t].nflds; ++i) {
    const TvarT &f = TfFile[t].fields[i];
    LngT len = f.ftyp == 'M' ? TFDGETMEMO(t, f.fnam, buf.data(), static_cast<LngT>(buf.size()))
                             : TFDGETFLD(t, f.fnam, buf.data(), static_cast<LenT>(256));
    line += '|';
    if (len < 0) {
      line += "error ";
      line += std::to_string(TfErr);
    } else {
      line.append(buf.data(), static_cast<std::size_t>(len));
    }
  }
  return line;
}

std::vector<std::string> records(const std::string &name) {
  toolSettings();
  // Set after toolSettings, which resets the globals. Opening read-only keeps this check from
  // changing the file it looks at.
  TfFileMode = TF_MODE_BINARY | TF_MODE_RDONLY;
  std::vector<char> n = cName(name);
  HdlDbf t = TFDOPEN(n.data());
  EXPECT_GT(t, 0) << name << ": " << TfErr;
  std::vector<std::string> out;
  if (t < 0) return out;
  // Record numbers start at 1 and deleted records are included, so out[0] is record 1.
  for (RNum r = 1; r <= TFDSIZE(t); ++r) out.push_back(fields(t, r));
  EXPECT_EQ(TFDCLOSE(t), 0);
  TfFileMode = TF_MODE_BINARY | TF_MODE_RDWR;
  return out;
}

}  // namespace tool_test
