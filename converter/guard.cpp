// guard.cpp - the checks and the clearing that come before the run creates
// its first file (guard.h).
//
// One run at a time: the directory's lock is taken before anything else,
// the memory checker's report included, and the kernel drops it when the
// process ends, however it ends.  Every name the run creates is first
// removed in every case (removing a name never touches what a link points
// to), so the library's exclusive creation never meets an existing name.
// A second name of the old table left by a swap that was stopped half way
// is kept while it may still hold the only copy of the old table.
#include "converter/guard.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "converter/console.h"
#include "converter/database.h"

namespace renovo {

namespace {

StrP arg(const char *name) { return const_cast<StrP>(name); }

// Every entry equal to `name` ignoring case.
std::vector<std::string> twins(const char *name) {
  std::vector<std::string> found;
  TFLLISTTWINS(
      arg(name),
      [](StrP path, AnyP context) {
        static_cast<std::vector<std::string> *>(context)->push_back(path);
      },
      &found);
  return found;
}

std::string joined(const std::vector<std::string> &names) {
  std::string all;
  for (const std::string &n : names) all += (all.empty() ? "" : ", ") + n;
  return all;
}

HdlT lockHandle = -1;

}  // namespace

bool lockDirectory() {
  lockHandle = TFLLOCKDIR(arg("."));
  if (lockHandle >= 0) return true;
  if (TfErr == TFE_LLOCK_BUSY) {
    char command[64];
    LngT pid = TFLLOCKHOLDER(arg("."), command, sizeof command);
    if (pid > 0)
      diag("process %ld (%s) holds the lock of this directory, which renovo takes so that "
           "one conversion runs at a time; nothing was changed. If it is another renovo, let it "
           "finish; otherwise end that process, then run renovo again",
           static_cast<long>(pid), command[0] != '\0' ? command : "command unknown");
    else
      diag("another process holds the lock of this directory (another conversion, or a "
           "program that locks the directory); nothing was changed. Let it finish, then run "
           "renovo again if needed");
  } else {
    diagSys("the lock of the current directory cannot be taken (library error %d: %s); "
            "nothing was changed",
            TfErr, TFERRTEXT(TfErr));
  }
  return false;
}

bool oldPairReplaceable() {
  for (const char *name : {"dialbook.dbf", "dialbook.ndx"}) {
    for (const std::string &found : twins(name)) {
      std::vector<char> path(found.begin(), found.end());
      path.push_back('\0');
      int may = TFLMAYREPLACE(path.data());
      if (may == 1) continue;
      if (may == 0)
        diag("creation: this directory has the sticky bit (mode 1777), so only the owner of "
             "%s (or of the directory) may replace it, and renovo does not run as that user: "
             "the new pair could not take the old one's place. Nothing was changed; run renovo "
             "as the owner of %s, or clear the sticky bit (chmod -t .)",
             found.c_str(), found.c_str());
      else
        diagSys("creation: %s cannot be examined; nothing was changed", found.c_str());
      return false;
    }
  }
  return true;
}

void unlockDirectory() {
  if (lockHandle >= 0) TFLCLOSE(lockHandle);
  lockHandle = -1;
}

bool oldTableSizeAgrees(const char *oldName, BytT *driver) {
  if (driver != nullptr) *driver = 0;
  WrdT mode = TfFileMode;
  TfFileMode = TF_MODE_RDONLY | TF_MODE_BINARY;
  HdlDbf table = TFDOPEN(arg(oldName));
  TfFileMode = mode;
  if (table < 0 && TfErr == TFE_DOPEN_RECLEN) {
    int code = TfErr;
    diag("opening: the header of %s.dbf gives a record length that is not 1 + the sum "
         "of its field widths (library error %d: %s): every field would be read from other "
         "bytes, and the listings converted into garbage. Nothing was changed; restore it from "
         "a backup, or copy what can still be read into a new table with `dbftool salvage`, "
         "then run renovo again",
         oldName, code, TFERRTEXT(code));
    return false;
  }
  if (table < 0) return true;
  const SlotT &slot = TfFile[table];
  std::string name = slot.name;
  TfCodePageT codepage;
  if (driver != nullptr && TFDCPINFO(table, &codepage) < 0 && TfErr != TFE_DCODEPAGE_CPG) {
    diagLib("opening: the header of %s cannot be read; nothing was changed", name.c_str());
    TFDCLOSE(table);
    return false;
  }
  if (driver != nullptr) *driver = codepage.driver;
  RNum count = TFDSIZE(table);
  std::int64_t expected = 0, length = 0;
  bool agrees = TFDLENGTHAGREES(table, &expected, &length) == 1;
  LenT hdrlen = slot.hdrlen, reclen = slot.reclen;
  TFDCLOSE(table);
  if (agrees) return true;
  if (length < 0)
    diag("opening: the length of %s cannot be read; nothing was changed", name.c_str());
  else
    diag("opening: the header of %s says it holds %ld records of %u bytes after a %u-byte "
         "header, %lld bytes in all, but the file is %ld bytes long: the table is damaged or "
         "cut short, and converting it would lose or invent listings. Nothing was changed; "
         "restore %s from a backup, or copy what can still be read into a new table with "
         "`dbftool salvage` (then rebuild the index with `dbftool reindex`), then run renovo "
         "again",
         name.c_str(), static_cast<long>(count), reclen, hdrlen, static_cast<long long>(expected),
         static_cast<long>(length), name.c_str());
  return false;
}

bool oldTablePresent() { return !twins("dialbook.dbf").empty() || !twins(kSafetyLink).empty(); }

void diagNoOldTable(const char *stage) {
  char where[4096];
  if (getcwd(where, sizeof where) == nullptr) std::snprintf(where, sizeof where, "this directory");
  diag("%s: there is no dialbook.dbf in %s, so there is nothing to convert; run renovo in the "
       "door's directory, the one that holds dialbook.dbf and dialbook.ndx. Nothing was created",
       stage, where);
}

bool clearStaleNames(std::string &safetyName) {
  std::vector<std::string> safety = twins(kSafetyLink);
  if (!safety.empty()) {
    bool tempTable = !twins("temp.dbf").empty(), tempIndex = !twins("temp.ndx").empty();
    if (tempIndex && !tempTable) {
      diag("creation: %s is left from a run stopped between its two renames: the converted "
           "table is dialbook.dbf with its index temp.NDX, the old table is %s with "
           "dialbook.ndx. Finish or undo that run as `man renovo` says under NOTES, then run "
           "again. Nothing was changed",
           joined(safety).c_str(), joined(safety).c_str());
      return false;
    }
    if (twins("dialbook.dbf").empty()) {
      diag("creation: there is no dialbook.dbf, and %s holds the old table (a run was "
           "stopped in its swap). Rename it back to dialbook.dbf, then run again. Nothing "
           "was changed",
           joined(safety).c_str());
      return false;
    }
    // The old table is under its own name: the second name is stale.
    if (TFLDELETEALL(arg(kSafetyLink)) < 0)
      diagSys("creation: a stale %s cannot be removed; it is left as it is and the swap "
              "uses another name",
              joined(twins(kSafetyLink)).c_str());
  }
  for (const char *name : {"temp.dbf", "temp.ndx"}) {
    if (TFLDELETEALL(arg(name)) < 0) {
      diagSys("creation: a stale %s cannot be removed (renovo needs to create that name "
              "afresh: remove it, or run renovo as its owner); nothing was changed",
              joined(twins(name)).c_str());
      return false;
    }
  }
  // The second name of the old table: the first spelling that is free.
  for (const char *candidate : kSafetyNames) {
    bool taken = false;
    for (const std::string &t : twins(candidate)) taken = taken || t == candidate;
    if (taken) continue;
    safetyName = candidate;
    return true;
  }
  diag("creation: every name that the swap can give the old table (%s in four spellings) "
       "is taken by a file renovo cannot remove; remove them, then run again. Nothing was "
       "changed",
       kSafetyLink);
  return false;
}

}  // namespace renovo
