// run.h - the conversion run, from the banner to the end of the process.
#ifndef CONVERTER_RUN_H
#define CONVERTER_RUN_H

namespace renovo {

// Exit codes of the run.
inline constexpr int kExitDone = 0;    // converted, or aborted by the operator
inline constexpr int kExitFailed = 1;  // failed; a complete copy stays on disk
inline constexpr int kExitUsage = 2;   // an argument the program does not take

// Runs the conversion in the current directory and returns its exit
// status.  The directory's lock stays taken (unlockDirectory() gives it
// back); the memory checker is started but not ended.
int runConversion();

// Reads the old database as the conversion would and says on standard
// error every listing that would stop it; creates and changes nothing.
// kExitDone when the conversion would succeed, else kExitFailed.
int checkDatabase();

// runConversion(), then the end of the process through the memory checker.
[[noreturn]] void convert();

}  // namespace renovo

#endif  // CONVERTER_RUN_H
