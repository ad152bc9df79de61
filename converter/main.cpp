// main.cpp - the program's entry point: the two informational arguments,
// and otherwise the conversion run, which takes no arguments.
#include <cstdio>
#include <cstring>

#include "converter/hooks.h"
#include "converter/run.h"

namespace {

// Answers the informational arguments itself and passes everything else on to the run. --help and
// --version print and return without touching the database, --check returns the checker's own
// status, and any other argument ends with the usage status. Only a call without arguments reaches
// the hooks and then the conversion.
constexpr const char *kUsage = "usage: renovo [--help | --version | --check]\n";

// The first line repeats kUsage, so a new option has to be added to both.
constexpr const char *kHelp =
    "usage: renovo [--help | --version | --check]\n"
    "\n"
    "Converts the Dialbook door's listing database, dialbook.dbf with its\n"
    "index dialbook.ndx in the current directory, from the 1.6.8 layout to\n"
    "the 1.8.0 layout, in place.  Run it without arguments in the door's\n"
    "directory and press C at the prompt; any other key leaves everything as\n"
    "it was.  The converted pair takes the old pair's names and permission\n"
    "bits; until it is complete the old pair stays untouched.\n"
    "\n"
    "Exit status: 0 converted or aborted at the prompt, 1 failed (a complete\n"
    "copy of the listings stays on disk), 2 bad arguments, 3 the memory\n"
    "checker's report file rnvo_mem.err cannot be created.\n"
    "\n"
    "Environment: DRMD=OFF runs without the memory checker.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "  --check    read the database as the conversion would and report on standard\n"
    "             error every listing that would stop it; change nothing; exit 0\n"
    "             when the conversion would succeed, 1 when it would not\n"
    "\n"
    "When the index dialbook.ndx is damaged or missing, `dbftool reindex\n"
    "dialbook.ndx dialbook.dbf` rebuilds it (renovo names the command).\n";

constexpr const char *kVersion = "renovo 1.8.0 (Dialbook 1.6.8 to 1.8.0 database converter)\n";

}  // namespace

int main(int argc, char **argv) {
  // An option counts only when it stands alone: "--help x" has argc 3, passes all three tests and
  // ends as a usage error.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    // The text may still sit in the buffer, so only the flush shows whether it could be written; a
    // full disk gives 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(kVersion, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0) return renovo::checkDatabase();
  if (argc > 1) {
    std::fputs(kUsage, stderr);
    return renovo::kExitUsage;
  }
  // Must come before convert, which starts the memory checker.
  renovo::hooks::start();
  // No status comes back here: convert hands it to _exit_drmd itself.
  renovo::convert();
}
