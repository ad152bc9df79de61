// run.cpp - the stages of the conversion run: confirmation, allocation,
// creation, opening, copy, and the swap or the clean-up, each announced by
// its progress text on standard output.
//
// One run at a time per directory: the directory's lock comes first of
// all.  Before the copy stage a failure ends the run at once (the files
// made so far stay); from the copy stage on every failure removes the new
// pair and leaves the old one as it was.  The old files are only read
// (they are opened read-only) until the swap, which comes after the new
// pair is complete, closed and forced to disk.
#include "converter/run.h"

#include <errno.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "converter/checks.h"
#include "converter/console.h"
#include "converter/copy.h"
#include "converter/database.h"
#include "converter/guard.h"
#include "converter/hooks.h"
#include "converter/listings.h"
#include "drmd/drmd.h"

namespace renovo {

namespace {

constexpr const char *kOldName = "dialbook";
constexpr const char *kNewName = "temp";
constexpr const char *kKeyExpr = "UPPER(BBSNAME)";

StrP arg(const char *name) { return const_cast<StrP>(name); }

// The end of the run, whatever stage it reached, with the exit status.
struct Finished {
  int status;
};

// The files of the run, so that whichever stage ends it closes what is
// still open (closing an unchanged file writes nothing).
Database *openFiles = nullptr;

[[noreturn]] void finish(int status) {
  if (openFiles != nullptr) closeAll(*openFiles);
  openFiles = nullptr;
  _DRMD_free(NewBBS, __FILE_NAME__, __LINE__);
  _DRMD_free(OldBBS, __FILE_NAME__, __LINE__);
  NewBBS = nullptr;
  OldBBS = nullptr;
  throw Finished{status};
}

void banner() {
  clearScreen();
  say("  Renovo Ver 1.8 for Dialbook datafiles.\n");
  say("  Copyright (c) 1994 Harbourlight Door Works.  All rights reserved.\n\n");
  say("This program will convert your Dialbook door database file\n");
  say("from version 1.6.8 to version 1.8.0.\n\n");
  say("Press 'C' to continue (any other key to abort)....");
}

void allocate() {
  say("\n\n\rAllocating Memory for data.......................");
  OldBBS = static_cast<OLD_BBS *>(_DRMD_calloc(1, sizeof(OLD_BBS), __FILE_NAME__, __LINE__));
  if (OldBBS == nullptr) {
    say("FAILURE! Aborting....\n\n");
    diag("allocation: no memory for the old listing buffer (%zu bytes)", sizeof(OLD_BBS));
    finish(kExitFailed);
  }
  NewBBS = static_cast<NEW_BBS *>(_DRMD_calloc(1, sizeof(NEW_BBS), __FILE_NAME__, __LINE__));
  if (NewBBS == nullptr) {
    say("FAILURE! Aborting....\n\n");
    diag("allocation: no memory for the new listing buffer (%zu bytes)", sizeof(NEW_BBS));
    finish(kExitFailed);
  }
  say("Successful!\n");
}

// Why creating `name` failed, for a person: most often the directory is
// not writable, which the run needs.
void diagCreate(const char *what, const char *name) {
  int why = errno;
  if (why == EACCES || why == EPERM || why == EROFS)
    diag("creation: creating the new %s %s failed: %s; renovo needs write access to the "
         "directory (library error %d: %s)",
         what, name, std::strerror(why), TfErr, TFERRTEXT(TfErr));
  else
    diagLib("creation: creating the new %s %s failed (%s)", what, name, std::strerror(why));
}

// Whether the directory holds an old table (or the second name of one):
// without it the run creates nothing, not even the checker's report.
bool oldTableHere = false;

void create(Database &db) {
  say("Creating new database file(s)...One Moment.......");
  if (!oldTableHere) {
    say("Error!\n\nError opening files!\n\n");
    diagNoOldTable("opening");
    finish(kExitFailed);
  }
  // The new table keeps the old one's language-driver byte: the listings'
  // text stays in the code page it was written in.
  BytT driver = 0;
  if (!oldTableSizeAgrees(kOldName, &driver)) {
    say("Error!\n\nError opening files!\n\n");
    finish(kExitFailed);
  }
  hooks::point("checked");
  if (!oldPairReplaceable() || !clearStaleNames(db.safetyName)) {
    say("\n\n\rError Creating the temporary dbf file!\n\n");
    finish(kExitFailed);
  }
  TfLangDriver = driver;
  IntT created = TFDCREATE(arg(kNewName), kNewBbsFieldCount, schemaArg(NewBbsFields));
  TfLangDriver = 0;
  if (created < 0) {
    say("\n\n\rError Creating the temporary dbf file!\n\n");
    diagCreate("table", "temp.DBF");
    finish(kExitFailed);
  }
  if (TFICREATE(arg(kNewName), kBbsNameWidth, 'C', 0, arg(kKeyExpr)) < 0) {
    say("\n\n\rError Creating the temporary ndx file!\n\n");
    diagCreate("index", "temp.NDX");
    finish(kExitFailed);
  }
  say("Successful!\n");
}

// Why a file of the pair cannot be opened, for a person: names that clash
// by case, a permission denied, or the library's code.
void diagOpen(const char *what, const char *file, int err, int sysErr) {
  std::string clash;
  int n = TFLLISTTWINS(
      const_cast<StrP>(file),
      [](StrP path, AnyP context) {
        auto *all = static_cast<std::string *>(context);
        *all += (all->empty() ? "" : ", ") + std::string(path);
      },
      &clash);
  if (n > 1)
    diag("opening: the %s is ambiguous: %s differ only in case; rename or remove all but "
         "one of them, then run again",
         what, clash.c_str());
  else if (sysErr == EACCES || sysErr == EPERM)
    diag("opening: the %s %s cannot be opened: permission denied", what, file);
  else
    diag("opening: the %s %s cannot be opened (%s; library error %d: %s)", what, file,
         std::strerror(sysErr), err, TFERRTEXT(err));
}

// Opens the four files, all four attempted before any result is looked at,
// then checks that the old pair is what this program converts.
void open(Database &db) {
  say("Opening OLD and NEW database files...............");
  // The old pair is only read: opened read-only, it may belong to another
  // user or carry mode 0444.
  WrdT mode = TfFileMode;
  TfFileMode = TF_MODE_RDONLY | TF_MODE_BINARY;
  db.oldTable = TFDOPEN(arg(kOldName));
  int oldTableErr = TfErr, oldTableErrno = errno;
  TfFileMode = mode;
  db.newTable = TFDOPEN(arg(kNewName));
  int newTableErr = TfErr, newTableErrno = errno;
  TfFileMode = TF_MODE_RDONLY | TF_MODE_BINARY;
  db.oldIndex = TFIOPEN(arg(kOldName));
  int oldIndexErr = TfErr, oldIndexErrno = errno;
  TfFileMode = mode;
  db.newIndex = TFIOPEN(arg(kNewName));
  int newIndexErr = TfErr, newIndexErrno = errno;

  bool ok = true;
  struct {
    HdlT handle;
    int err, sysErr;
    const char *what;
    const char *file;
  } opens[] = {{db.oldTable, oldTableErr, oldTableErrno, "old table", "dialbook.dbf"},
               {db.newTable, newTableErr, newTableErrno, "new table", "temp.dbf"},
               {db.oldIndex, oldIndexErr, oldIndexErrno, "old index", "dialbook.ndx"},
               {db.newIndex, newIndexErr, newIndexErrno, "new index", "temp.ndx"}};
  for (const auto &o : opens) {
    if (o.handle >= 0) continue;
    ok = false;
    diagOpen(o.what, o.file, o.err, o.sysErr);
  }
  // A missing old index, or one whose header is damaged, can be made anew.
  if (db.oldIndex < 0 && oldIndexErrno != EACCES && oldIndexErrno != EPERM &&
      (oldIndexErr == TFE_IOPEN_OPEN || oldIndexErr == TFE_IOPEN_HEADER) && db.oldTable >= 0)
    diag("opening: to %s", kRebuildShapeHint.c_str());
  if (ok) {
    recordNames(db);
    std::string why = oldTableMismatch(db.oldTable);
    if (!why.empty()) {
      ok = false;
      diag("opening: %s is not a 1.6.8 listing table: %s", db.oldTableName.c_str(), why.c_str());
    }
    why = oldIndexMismatch(db.oldIndex);
    if (!why.empty()) {
      ok = false;
      diag("opening: %s is not an index of board names: %s; %s", db.oldIndexName.c_str(),
           why.c_str(), kRebuildShapeHint.c_str());
    }
    if (ok && !convertedTableFits(db, "opening")) ok = false;
  }
  // The new table is this run's alone: one lock for the whole copy instead
  // of one per record (its header is written at the close).
  if (ok && TFDLOCK(db.newTable, TF_LOCK_EXCLUSIVE) != 0)
    diagLib("opening: the lock of %s cannot be taken; each record takes it instead",
            db.newTableName.c_str());
  if (!ok) {
    say("Error!\n\nError opening files!\n\n");
    finish(kExitFailed);
  }
  say("Successful!\n");
  hooks::point("opened");
}

void sayFailure() {
  say("ERROR!\n\n");
  say("FAILURE! New database NOT generated!\n");
  say("Your old database is still on disk unmodified.\n\n");
}

[[noreturn]] void copyFailed(Database &db) {
  sayFailure();
  closeAll(db);
  removeNewPair(db);
  finish(kExitFailed);
}

}  // namespace

int runConversion() try {
  // Past a file-size limit a write is to fail and say so, not kill the run.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  if (!lockDirectory()) return kExitFailed;
  hooks::point("locked");
  oldTableHere = oldTablePresent();
  if (oldTableHere) _init_drmd(1, nullptr, nullptr, "rnvo_mem.err", __FILE_NAME__, __LINE__);
  banner();
  int k = readKey();
  if (k != 'C' && k != 'c') {
    say("\n\n\rProgram Aborted!\n\n");
    if (k < 0) diag("no answer at the prompt (end of input); nothing was changed");
    return k < 0 ? kExitFailed : kExitDone;
  }
  allocate();
  Database db;
  openFiles = &db;
  create(db);
  open(db);

  say("Copying database to new format...Please Wait.....");
  CopyResult copied = copyListings(db);
  if (copied == CopyResult::kFailed) copyFailed(db);
  if (copied == CopyResult::kEmpty) say("Empty database! Completed!\n");
  hooks::point("copied");
  if (!closeAll(db) || !secureNewPair(db)) copyFailed(db);

  if (copied == CopyResult::kCopied) say("Successful!\n");
  say("Cleaning up....One Moment Please.................");
  Swap swapped = swapIn(db);
  if (swapped == Swap::kStuck) {
    // Both databases are whole, but the old one is no longer under its
    // own names: the sentence that says so would not be true.
    say("ERROR!\n\n");
    say("FAILURE! New database NOT generated!\n\n");
    finish(kExitFailed);
  }
  if (swapped == Swap::kUndone) {
    sayFailure();
    finish(kExitFailed);
  }
  say("Completed!\n\n");
  say("Your are now ready to run v1.8 of Dialbook!\n\n");
  finish(kExitDone);
} catch (const Finished &end) {
  return end.status;
}

void convert() {
  int status = runConversion();
  // The directory's lock is held until the process ends.
  _exit_drmd(status, __FILE_NAME__, __LINE__);
}

}  // namespace renovo
