// convert_fuzz.cpp - libFuzzer target for the listing conversion, run in
// process on the in-memory disk.
//
// Input: a 32-bit little-endian length L, then L bytes of old table
// (dialbook.dbf) and, after them, the bytes of its index (dialbook.ndx).
// First the target opens the old pair as the converter will, walks the
// index and reads every record: this tells how many listings the index
// yields and how many records of the table, and of the file whatever its
// header says, are live.  Then it runs the
// conversion itself (renovo's run, with the prompt answered "c" and the
// memory checker off) on the same in-memory files, and checks what is left:
// exit 1 leaves the old pair byte for byte as it was (and no other file
// once the copy stage was reached) and ends the output with a failure
// message; exit 0 leaves exactly the converted pair under the old names,
// complete: 16 fields, one live record with EXPFLAG "Y" per listing, at
// least as many as the old file held live records and no more than it held
// whole ones, and an index of 40-byte
// keys holding each record once.  Every slot, block and descriptor is given
// back either way.  A crash, a sanitizer report or any other status fails.
//
// Every file call of the conversion passes the seam onto the in-memory
// files; the process still works in a private scratch directory of its
// own, so that nothing it might write by mistake lands elsewhere.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "converter/console.h"
#include "converter/guard.h"
#include "converter/record_plan.h"
#include "converter/run.h"
#include "filelib/core/codec.h"
#include "fuzz/harness.h"
#include "tests/support/record_layout.h"
#include "fuzz/listing.h"

namespace {

namespace fs = std::filesystem;
using Bytes = fuzz::MemFs::Bytes;

constexpr int kMaxSteps = 5000;

char kOld[] = "dialbook";
const char *const kTableName = "dialbook.DBF";
const char *const kIndexName = "dialbook.NDX";

struct Expected {
  long listings = -1;  // entries the old index yields; -1 unknown
  long live = -1;      // live records of the old table; -1 unknown
  // Records that lie wholly in the file, whatever the header counts, and
  // how many of them are marked live (a blank); -1 unknown.
  long whole = -1, wholeLive = -1;
};

// What a complete conversion of this pair holds, as far as a walk of at
// most kMaxSteps entries and records can tell.
Expected walk(const Bytes &table) {
  using namespace fuzz;
  Expected e;
  HdlDbf t = TFDOPEN(kOld);
  HdlNdx x = TFIOPEN(kOld);
  if (t > 0 && TfFile[t].reclen > 0 && table.size() >= TfFile[t].hdrlen) {
    std::size_t hdrlen = TfFile[t].hdrlen, reclen = TfFile[t].reclen;
    e.whole = static_cast<long>((table.size() - hdrlen) / reclen);
    e.wholeLive = 0;
    for (long r = 0; r < e.whole; ++r)
      e.wholeLive += table[hdrlen + static_cast<std::size_t>(r) * reclen] == ' ';
  }
  if (t > 0 && x > 0) {
    std::vector<unsigned char> rec(
        std::max<std::size_t>(testing_support::recordSize(TfFile[t]), 1));
    std::vector<char> key(TF_KEY_MAX + 1);
    RNum r = TFIGETFST(x, key.data());
    long steps = 0;
    while (r > 0 && steps < kMaxSteps && TFDREAD(t, r, rec.data()) >= 0) {
      ++steps;
      r = TFIGETNXT(x, key.data());
    }
    if (r == 0) e.listings = steps;
    RNum count = TFDSIZE(t);
    if (count >= 0 && count <= kMaxSteps) {
      long live = 0;
      RNum n = 1;
      for (; n <= count; ++n) {
        // One rule for the deletion mark, whether the record goes into a
        // structure or stays in the buffer.
        IntT bare = TFDREAD(t, n, nullptr);
        IntT got = TFDREAD(t, n, rec.data());
        check(bare == got, "a record reads live or deleted depending on the reader");
        if (got < 0) break;
        live += got == 0;
      }
      if (n > count) e.live = live;
    }
  }
  if (t > 0) check(TFDCLOSE(t) == 0, "closing the old table");
  if (x > 0) check(TFICLOSE(x) == 0, "closing the old index");
  checkReleased("the walk of the old pair");
  return e;
}

// The converted pair on the in-memory disk is complete.
void checkConverted(const Expected &e) {
  using namespace fuzz;
  HdlDbf t = TFDOPEN(kOld);
  check(t > 0, "the converted table does not open");
  check(TfFile[t].nflds == 16 && std::strcmp(TfFile[t].fields[1].fnam, "EXPFLAG") == 0,
        "the converted table has not the new layout");
  RNum n = TFDSIZE(t);
  if (e.listings >= 0) check(n == e.listings, "the converted table lost or gained listings");
  if (e.live >= 0) check(n >= e.live, "a live listing of the old table was left behind");
  if (e.wholeLive >= 0)
    check(n >= e.wholeLive, "a listing in the file beyond the header's count was left behind");
  if (e.whole >= 0) check(n <= e.whole, "a listing was made from a record cut short");
  std::vector<unsigned char> rec(testing_support::recordSize(TfFile[t]));
  for (RNum r = 1; r <= n; ++r) {
    check(TFDREAD(t, r, rec.data()) == 0, "a converted listing is unreadable or deleted");
    check(rec[26] == 'Y' && rec[27] == '\0', "a converted listing lacks EXPFLAG Y");
  }
  HdlNdx x = TFIOPEN(kOld);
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
}

// Runs the conversion on the in-memory disk, the prompt answered "c".
int convert(std::string *out) {
  renovo::captureConsole(out, 'c');
  int code = renovo::runConversion();
  renovo::unlockDirectory();
  renovo::captureConsole(nullptr, 0);
  fuzz::checkReleased("the conversion");
  return code;
}

// Every file of the in-memory disk by name.
std::map<std::string, Bytes> filesNow() {
  std::map<std::string, Bytes> files;
  for (const std::string &name : fuzz::MemFs::names()) files[name] = *fuzz::MemFs::get(name);
  return files;
}

bool initialized = false;

// libFuzzer reads its arguments after LLVMFuzzerInitialize, and the scratch
// directory becomes the working directory before that: the paths among the
// arguments (corpus directories, inputs to replay or minimise, the flags that
// name files) are made absolute first, and artifacts go to the directory the
// target was started in unless a prefix is given.
void anchorArguments(int *argc, char ***argv) {
  if (argc == nullptr || argv == nullptr || *argc < 1) return;
  static const char *const kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                           "-merge_control_file=", "-features_dir="};
  static std::vector<std::string> held;
  static std::vector<char *> pointers;
  const fs::path here = fs::current_path();
  bool prefixGiven = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i > 0 && !arg.empty() && arg[0] != '-') arg = (here / arg).string();
    for (const char *flag : kPathFlags) {
      const std::size_t n = std::strlen(flag);
      if (i == 0 || arg.compare(0, n, flag) != 0) continue;
      if (std::strcmp(flag, "-artifact_prefix=") == 0) prefixGiven = true;
      if (arg.size() > n && arg[n] != '/') arg = arg.substr(0, n) + (here / arg.substr(n)).string();
    }
    held.push_back(arg);
  }
  if (!prefixGiven) held.push_back("-artifact_prefix=" + here.string() + "/");
  for (std::string &arg : held) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(held.size());
  *argv = pointers.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  if (initialized) return 0;
  initialized = true;
  anchorArguments(argc, argv);
  const char *tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/renovo-fuzz-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) fuzz::broken("mkdtemp");
  static fs::path dir = buf.data();
  fs::current_path(dir);
  std::atexit([] {
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(dir, ec);
  });
  setenv("DRMD", "OFF", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace fuzz;
  LLVMFuzzerInitialize(nullptr, nullptr);  // the replay program does not call it
  if (size < 4) return 0;
  std::size_t tableLen = tf::getLE32(data);
  if (tableLen > size - 4) tableLen = size - 4;
  Bytes table(data + 4, data + 4 + tableLen);
  Bytes index(data + 4 + tableLen, data + size);

  // The conversion the structures' way first: its files and its output
  // are what the record plan's way must give byte for byte.
  freshStart();
  MemFs::put(kTableName, table);
  MemFs::put(kIndexName, index);
  std::string generalOut;
  renovo::GeneralRecordPathOnly = true;
  int generalCode = convert(&generalOut);
  renovo::GeneralRecordPathOnly = false;
  std::map<std::string, Bytes> generalFiles = filesNow();

  freshStart();
  MemFs::put(kTableName, table);
  MemFs::put(kIndexName, index);
  Expected expected = walk(table);

  std::string out;
  int code = convert(&out);
  check(code == generalCode && out == generalOut,
        "the record plan and the structures end the conversion differently");
  check(filesNow() == generalFiles, "the record plan and the structures leave different files");

  std::vector<std::string> names = MemFs::names();
  const Bytes *tableNow = MemFs::get(kTableName);
  const Bytes *indexNow = MemFs::get(kIndexName);
  if (code == 1) {
    check(tableNow != nullptr && *tableNow == table && indexNow != nullptr && *indexNow == index,
          "a failed conversion changed the old pair");
    check(endsWithFailureMessage(out), "a failed conversion without its failure message");
    if (out.find("Copying database") != std::string::npos)
      check(names.size() == 2, "a failed copy left a file behind");
  } else if (code == 0) {
    check(out.find("Your are now ready to run v1.8 of Dialbook!") != std::string::npos,
          "a conversion exited 0 without its completion message");
    check(names == std::vector<std::string>{kTableName, kIndexName},
          "a conversion left other files than the converted pair");
    checkConverted(expected);
    checkReleased("checking the converted pair");
  } else {
    std::fprintf(stderr, "conversion exit status %d\n", code);
    broken("the conversion ended with an unexpected status");
  }
  return 0;
}
