// convert_fuzz.cpp - libFuzzer target for the listing conversion.
//
// Input: a 32-bit little-endian length L, then L bytes of old table
// (dialbook.dbf) and, after them, the bytes of its index (dialbook.ndx).
// First, in process on the in-memory disk, the target opens the old pair
// as the converter will, walks the index and reads the records it yields:
// this guides libFuzzer through the library's reading paths and tells how
// many listings a complete conversion holds.  Then it runs the real renovo
// binary (RENOVO_BINARY) on the pair in a scratch directory, answering the
// prompt with "c", and checks the directory afterwards: exit 1 leaves the
// old pair byte for byte as it was (and no temporary file once the copy
// stage was reached) and ends the output with a failure message; exit 0
// leaves exactly the converted pair under the old names, complete: 16
// fields, one live record with EXPFLAG "Y" per listing, and an index of
// 40-byte keys holding each record once.  A crash,
// a sanitizer report, a hang (SIGALRM) or any other exit status fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "filelib/core/codec.h"
#include "fuzz/harness.h"
#include "fuzz/layout.h"
#include "fuzz/listing.h"

namespace {

namespace fs = std::filesystem;
using Bytes = fuzz::MemFs::Bytes;

constexpr int kMaxSteps = 5000;
constexpr unsigned kRunSeconds = 20;

fs::path baseDir;  // holds run/ (the scratch directory) and out (stdout)

char kOld[] = "dialbook";

// The listings a complete conversion of this pair holds: the entries the
// old index yields, or -1 when the walk fails, a read fails or the walk is
// too long to count.
long countListings(const Bytes &table, const Bytes &index) {
  using namespace fuzz;
  freshStart();
  MemFs::put("dialbook.DBF", table);
  MemFs::put("dialbook.NDX", index);
  HdlDbf t = TFDOPEN(kOld);
  HdlNdx x = TFIOPEN(kOld);
  long count = -1;
  if (t > 0 && x > 0) {
    std::vector<unsigned char> rec(std::max<std::size_t>(recordSize(TfFile[t]), 1));
    std::vector<char> key(TF_KEY_MAX + 1);
    RNum r = TFIGETFST(x, key.data());
    long steps = 0;
    while (r > 0 && steps < kMaxSteps && TFDREAD(t, r, rec.data()) >= 0) {
      ++steps;
      r = TFIGETNXT(x, key.data());
    }
    if (r == 0) count = steps;
  }
  if (t > 0) check(TFDCLOSE(t) == 0, "closing the old table");
  if (x > 0) check(TFICLOSE(x) == 0, "closing the old index");
  checkReleased("the walk of the old pair");
  return count;
}

Bytes readBytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void writeBytes(const fs::path &p, const Bytes &b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) fuzz::broken("writing the scratch files");
}

// Runs renovo in `dir` with "c" on stdin and its stdout in `out`; returns
// the wait status.
int runConverter(const fs::path &dir, const fs::path &out) {
  int in[2];
  if (pipe(in) != 0) fuzz::broken("pipe");
  if (write(in[1], "c\n", 2) != 2) fuzz::broken("writing the answer");
  close(in[1]);
  pid_t pid = fork();
  if (pid < 0) fuzz::broken("fork");
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || devnull < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(fd, 1);
    dup2(devnull, 2);
    alarm(kRunSeconds);
    execl(RENOVO_BINARY, "renovo", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(in[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fuzz::broken("waitpid");
  }
  return status;
}

std::set<std::string> namesIn(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// The converted pair in `dir` is complete: `listings` records (when known)
// of the new layout, each live with EXPFLAG "Y", and an index holding every
// record once.
void checkConverted(const fs::path &dir, long listings) {
  using namespace fuzz;
  tf::seam::sys = tf::seam::kRealSys;
  std::string base = (dir / "dialbook").string();
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  HdlDbf t = TFDOPEN(name.data());
  check(t > 0, "the converted table does not open");
  check(TfFile[t].nflds == 16 && std::strcmp(TfFile[t].fields[1].fnam, "EXPFLAG") == 0,
        "the converted table has not the new layout");
  RNum n = TFDSIZE(t);
  if (listings >= 0) check(n == listings, "the converted table lost or gained listings");
  std::vector<unsigned char> rec(recordSize(TfFile[t]));
  for (RNum r = 1; r <= n; ++r) {
    check(TFDREAD(t, r, rec.data()) == 0, "a converted listing is unreadable or deleted");
    check(rec[26] == 'Y' && rec[27] == '\0', "a converted listing lacks EXPFLAG Y");
  }
  HdlNdx x = TFIOPEN(name.data());
  check(x > 0, "the converted index does not open");
  check(TfFile[x].keylen == 40, "the converted index has not 40-byte keys");
  std::vector<char> key(TF_KEY_MAX + 1);
  std::set<RNum> seen;
  RNum r = TFIGETFST(x, key.data());
  for (; r > 0; r = TFIGETNXT(x, key.data())) {
    check(r <= n, "the converted index names a record that does not exist");
    check(seen.insert(r).second, "the converted index names a record twice");
  }
  // An empty index has no first entry: that walk ends in 2201.
  check(r == 0 || (n == 0 && TfErr == TFE_IDESCEND_EMPTY), "the converted index is damaged");
  check(static_cast<RNum>(seen.size()) == n, "the converted index misses listings");
  check(TFDCLOSE(t) == 0 && TFICLOSE(x) == 0, "closing the converted pair");
  checkReleased("checking the converted pair");
  MemFs::install(kFileLimit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/renovo-fuzz-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) fuzz::broken("mkdtemp");
  baseDir = buf.data();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(baseDir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace fuzz;
  if (size < 4) return 0;
  std::size_t tableLen = tf::getLE32(data);
  if (tableLen > size - 4) tableLen = size - 4;
  Bytes table(data + 4, data + 4 + tableLen);
  Bytes index(data + 4 + tableLen, data + size);
  long listings = countListings(table, index);

  fs::path dir = baseDir / "run";
  fs::path out = baseDir / "out";
  fs::remove_all(dir);
  fs::create_directories(dir);
  writeBytes(dir / "dialbook.dbf", table);
  writeBytes(dir / "dialbook.ndx", index);
  int status = runConverter(dir, out);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    // The binary could not be started, as while a rebuild relinks it.
    sleep(2);
    status = runConverter(dir, out);
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "renovo ended by signal %d\n", WTERMSIG(status));
    broken("renovo crashed or hung");
  }
  int code = WEXITSTATUS(status);
  Bytes said = readBytes(out);
  std::string stdoutText(said.begin(), said.end());
  std::set<std::string> names = namesIn(dir);
  bool oldKept = names.count("dialbook.dbf") && names.count("dialbook.ndx") &&
                 readBytes(dir / "dialbook.dbf") == table &&
                 readBytes(dir / "dialbook.ndx") == index;
  if (code == 1) {
    check(oldKept, "a failed conversion changed the old pair");
    check(endsWithFailureMessage(stdoutText), "a failed conversion without its failure message");
    if (stdoutText.find("Copying database") != std::string::npos) {
      for (const std::string &n : names)
        check(n == "dialbook.dbf" || n == "dialbook.ndx" || n == "rnvo_mem.err",
              "a failed copy left a file behind");
    }
  } else if (code == 0) {
    check(stdoutText.find("Your are now ready to run v1.8 of Dialbook!") != std::string::npos,
          "a conversion exited 0 without its completion message");
    check(names == std::set<std::string>{"dialbook.dbf", "dialbook.ndx", "rnvo_mem.err"},
          "a conversion left other files than the converted pair");
    checkConverted(dir, listings);
  } else {
    std::fprintf(stderr, "renovo exit status %d\n", code);
    broken("renovo ended with an unexpected status (a sanitizer report?)");
  }
  return 0;
}
