// run.cpp - the stages of the conversion run: confirmation, allocation,
// creation, opening, copy, and the swap or the clean-up, each announced by
// its progress text on standard output.
//
// Before the copy stage a failure ends the run at once (the files made so
// far stay); from the copy stage on every failure removes the new pair and
// leaves the old one as it was.  The old files are changed only by the
// swap, after the new pair is complete, closed and forced to disk.
#include "converter/run.h"

#include "converter/checks.h"
#include "converter/console.h"
#include "converter/copy.h"
#include "converter/database.h"
#include "converter/hooks.h"
#include "converter/listings.h"
#include "drmd/drmd.h"

namespace renovo {

namespace {

constexpr const char *kOldName = "dialbook";
constexpr const char *kNewName = "temp";
constexpr const char *kKeyExpr = "UPPER(BBSNAME)";

StrP arg(const char *name) { return const_cast<StrP>(name); }

[[noreturn]] void finish(int status) {
  _DRMD_free(NewBBS, __FILE_NAME__, __LINE__);
  _DRMD_free(OldBBS, __FILE_NAME__, __LINE__);
  NewBBS = nullptr;
  OldBBS = nullptr;
  _exit_drmd(status, __FILE_NAME__, __LINE__);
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

void create() {
  say("Creating new database file(s)...One Moment.......");
  // A safety link left behind means an earlier run was stopped in its swap:
  // its new index may stand as temp.NDX, which creating a new one would
  // empty.  Nothing is touched until the sysop has finished or undone it.
  if (const char *left = TFLFINDNAME(arg(kSafetyLink))) {
    say("\n\n\rError Creating the temporary dbf file!\n\n");
    diag("creation: %s is left from an interrupted run (the old table under a second "
         "name); finish or undo that run as the README says, then run again. Nothing "
         "was changed",
         left);
    finish(kExitFailed);
  }
  if (TFDCREATE(arg(kNewName), kNewBbsFieldCount, schemaArg(NewBbsFields)) < 0) {
    say("\n\n\rError Creating the temporary dbf file!\n\n");
    diagLib("creation: creating the new table %s failed", kNewName);
    finish(kExitFailed);
  }
  if (TFICREATE(arg(kNewName), kBbsNameWidth, 'C', 0, arg(kKeyExpr)) < 0) {
    say("\n\n\rError Creating the temporary ndx file!\n\n");
    diagLib("creation: creating the new index %s failed", kNewName);
    finish(kExitFailed);
  }
  say("Successful!\n");
}

// Opens the four files, all four attempted before any result is looked at,
// then checks that the old pair is what this program converts.
void open(Database &db) {
  say("Opening OLD and NEW database files...............");
  db.oldTable = TFDOPEN(arg(kOldName));
  int oldTableErr = TfErr;
  db.newTable = TFDOPEN(arg(kNewName));
  int newTableErr = TfErr;
  db.oldIndex = TFIOPEN(arg(kOldName));
  int oldIndexErr = TfErr;
  db.newIndex = TFIOPEN(arg(kNewName));
  int newIndexErr = TfErr;

  bool ok = true;
  struct {
    HdlT handle;
    int err;
    const char *what;
    const char *name;
  } opens[] = {{db.oldTable, oldTableErr, "old table", kOldName},
               {db.newTable, newTableErr, "new table", kNewName},
               {db.oldIndex, oldIndexErr, "old index", kOldName},
               {db.newIndex, newIndexErr, "new index", kNewName}};
  for (const auto &o : opens) {
    if (o.handle >= 0) continue;
    ok = false;
    diag("opening: the %s %s cannot be opened (library error %d: %s)", o.what, o.name,
         o.err, TFERRTEXT(o.err));
  }
  if (ok) {
    recordNames(db);
    std::string why = oldTableMismatch(db.oldTable);
    if (!why.empty()) {
      ok = false;
      diag("opening: %s is not a 1.6.8 listing table: %s", db.oldTableName.c_str(),
           why.c_str());
    }
    why = oldIndexMismatch(db.oldIndex);
    if (!why.empty()) {
      ok = false;
      diag("opening: %s is not an index of board names: %s", db.oldIndexName.c_str(),
           why.c_str());
    }
  }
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

void convert() {
  _init_drmd(1, nullptr, nullptr, "rnvo_mem.err", __FILE_NAME__, __LINE__);
  banner();
  int k = readKey();
  if (k != 'C' && k != 'c') {
    say("\n\n\rProgram Aborted!\n\n");
    if (k < 0) diag("no answer at the prompt (end of input); nothing was changed");
    _exit_drmd(k < 0 ? kExitFailed : kExitDone, __FILE_NAME__, __LINE__);
  }
  allocate();
  create();
  Database db;
  open(db);

  say("Copying database to new format...Please Wait.....");
  CopyResult copied = copyListings(db);
  if (copied == CopyResult::kFailed) copyFailed(db);
  if (copied == CopyResult::kEmpty) say("Empty database! Completed!\n");
  hooks::point("copied");
  if (!closeAll(db) || !secureNewPair(db)) copyFailed(db);

  if (copied == CopyResult::kCopied) say("Successful!\n");
  say("Cleaning up....One Moment Please.................");
  if (!swapIn(db)) {
    sayFailure();
    finish(kExitFailed);
  }
  say("Completed!\n\n");
  say("Your are now ready to run v1.8 of Dialbook!\n\n");
  finish(kExitDone);
}

}  // namespace renovo
