// harness.h - running the real renovo binaries in a scratch directory, and
// making and reading listing databases around them.
#ifndef TESTS_CONVERTER_HARNESS_H
#define TESTS_CONVERTER_HARNESS_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "converter/listings.h"

namespace renovo_test {

struct Outcome {
  int exitCode = -1;  // -1 when the process did not exit normally
  int signal = 0;     // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string input;                       // written to stdin, then closed
  std::map<std::string, std::string> env;  // added to a cleaned environment
  // Called when the process stops itself (RENOVO_PAUSE); the process is
  // killed with SIGKILL once it returns, or let go on with `resume`.
  std::function<void()> onStop;
  bool resume = false;
};

// Runs the program in the current directory and waits for it.
Outcome run(const Launch &launch);

// The shipped program, and the test build with the fault seam.
const char *renovoPath();
const char *faultsPath();

// Starts the program in the current directory without waiting for it:
// "c" (the go-ahead) on its stdin, its output discarded.  `prepare` runs in
// the child just before the program starts, to change its environment.
// The process id, or -1.  For tests that stop, kill or race whole runs.
pid_t startQuietly(const char *program, const std::function<void()> &prepare = {});

// The bytes the conversion prints, piece by piece.
extern const std::string kBanner;           // up to and including the prompt
extern const std::string kSuccess;          // after the prompt, a converted database
extern const std::string kEmptyDone;        // after the prompt, an empty one
extern const std::string kCopyFailed;       // after the prompt, a failure in the copy
extern const std::string kSwapFailed;       // after the prompt, a failure in the swap
extern const std::string kSwapStuck;        // the swap failed and could not be undone
extern const std::string kOpenFailed;       // after the prompt, a failure to open
extern const std::string kAborted;          // after the prompt, the operator's abort
extern const std::string kTableNotCreated;  // after the prompt, no temporary table
extern const std::string kOldRefused;       // after the prompt, the old table refused unopened

// A listing with the given board name and user, the other fields filled in
// as a record read from a table delivers them (blank-padded).
OLD_BBS listing(const std::string &bbsname, const std::string &user = "Sam Sysop", LngT date = 0);

// Writes an old database holding the listings in the given record order,
// under the file names given (the door's own are lower case).
void makeOldDatabase(const std::vector<OLD_BBS> &listings, bool dups = false,
                     const std::string &table = "dialbook.dbf",
                     const std::string &index = "dialbook.ndx");

// What the converter must make of an old listing.
NEW_BBS expectedNew(const OLD_BBS &old);
bool sameListing(const NEW_BBS &a, const NEW_BBS &b);

// A converted database as read back through the library.
struct NewDatabase {
  std::vector<NEW_BBS> records;                     // in record order
  std::vector<std::pair<std::string, RNum>> index;  // in key order
  bool schemaOk = false;
  bool uniqueIndex = false;
};
NewDatabase readNewDatabase(const char *name = "dialbook");

// Every file of the current directory with its bytes.
std::map<std::string, std::vector<unsigned char>> snapshot();

// Padded to a field's width, as the table stores text.
std::string padded(const std::string &text, std::size_t width);

}  // namespace renovo_test

#endif  // TESTS_CONVERTER_HARNESS_H
