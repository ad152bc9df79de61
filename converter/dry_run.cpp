// dry_run.cpp - `renovo --check`: reads the old database through the
// conversion's own copy loop (copy.h), with a sink that writes nothing,
// and says on standard error every listing that would stop a conversion,
// without creating or changing any file (no memory checker's report, no
// temporary pair).  Beyond what the conversion tells at its first failure,
// it names every listing whose board name another listing has once
// upper-cased.
//
// Memory stays flat when the old index is in the order of the upper-cased
// board names, as the door's index over UPPER(BBSNAME) is: a listing that
// repeats a name then comes right after the one it repeats, and the sink
// keeps only the key before.  An index in another order (over the names as
// typed, or stale) gets a second walk that keeps every key, to find the
// repeats the first walk could not see.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "converter/checks.h"
#include "converter/console.h"
#include "converter/copy.h"
#include "converter/guard.h"
#include "converter/listings.h"
#include "converter/run.h"
#include "drmd/drmd.h"

namespace renovo {

namespace {

StrP arg(const char *name) { return const_cast<StrP>(name); }

using Key = std::array<char, kBbsNameWidth>;

Key keyOf(const char *key) {
  Key k;
  std::memcpy(k.data(), key, kBbsNameWidth);
  return k;
}

void sayClash(const Key &key, RNum record, RNum first) {
  char text[TF_KEY_MAX + 1] = {};
  std::memcpy(text, key.data(), kBbsNameWidth);
  diag("check: the board name \"%s\" of old record %ld equals that of old record %ld once "
       "upper-cased",
       shownName(text).c_str(), static_cast<long>(record), static_cast<long>(first));
}

// The first walk: every listing is compared with the one before it.
// While the keys come in order, a repeated name is next to its first
// holder; the first key out of order is remembered, and the repeats from
// there on are left to the second walk.
class OrderedClashes : public ListingSink {
 public:
  RNum number(RNum taken) override { return taken + 1; }
  bool take(const char *key, RNum oldRecord, RNum newRecord, const char *) override {
    Key k = keyOf(key);
    taken_ = newRecord;
    if (disorderAt_ == 0 && newRecord > 1 && k < last_) disorderAt_ = newRecord;
    if (disorderAt_ == 0) {
      if (newRecord > 1 && k == last_) {
        sayClash(k, oldRecord, firstHolder_);
        ++clashes_;
      } else {
        firstHolder_ = oldRecord;
      }
    }
    last_ = k;
    return true;
  }
  long clashes() const { return clashes_; }
  RNum taken() const { return taken_; }
  RNum disorderAt() const { return disorderAt_; }

 private:
  Key last_{};
  RNum firstHolder_ = 0;
  RNum disorderAt_ = 0;  // the walk position of the first key out of order
  RNum taken_ = 0;
  long clashes_ = 0;
};

// The second walk, for an index out of order: every key with its record
// and its position in the walk.  The repeats at positions before `from`
// were named by the first walk.
class AllClashes : public ListingSink {
 public:
  explicit AllClashes(RNum from) : from_(from) {}
  RNum number(RNum taken) override { return taken + 1; }
  bool take(const char *key, RNum oldRecord, RNum newRecord, const char *) override {
    keys_.push_back({keyOf(key), oldRecord, newRecord});
    return true;
  }
  long report() {
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const Entry &a, const Entry &b) { return a.key < b.key; });
    long clashes = 0;
    for (std::size_t i = 1, first = 0; i < keys_.size(); ++i) {
      if (keys_[i].key != keys_[first].key) {
        first = i;
      } else if (keys_[i].position >= from_) {
        sayClash(keys_[i].key, keys_[i].record, keys_[first].record);
        ++clashes;
      }
    }
    return clashes;
  }

 private:
  struct Entry {
    Key key;
    RNum record;
    RNum position;
  };
  RNum from_;
  std::vector<Entry> keys_;
};

bool opened(HdlT handle, const char *what, const char *file) {
  if (handle >= 0) return true;
  diag("check: the %s %s cannot be opened (%s; library error %d: %s)", what, file,
       std::strerror(errno), TfErr, TFERRTEXT(TfErr));
  return false;
}

// The conversion writes its new pair and the memory checker's report into
// the current directory.
bool directoryWritable() {
  if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
  diag("check: this directory cannot be written (%s), and the conversion writes its new "
       "database here: run renovo as the user who owns the door's files, or give that user "
       "write access to the directory",
       std::strerror(errno));
  return false;
}

}  // namespace

int checkDatabase() {
  if (!lockDirectory()) return kExitFailed;
  if (!oldTablePresent()) {
    diagNoOldTable("check");
    return kExitFailed;
  }
  bool ok = oldTableSizeAgrees("dialbook");
  ok = directoryWritable() && ok;
  Database db;
  WrdT mode = TfFileMode;
  TfFileMode = TF_MODE_RDONLY | TF_MODE_BINARY;
  db.oldTable = TFDOPEN(arg("dialbook"));
  bool tableOpen = opened(db.oldTable, "old table", "dialbook.dbf");
  db.oldIndex = TFIOPEN(arg("dialbook"));
  int indexErr = TfErr;
  bool indexOpen = opened(db.oldIndex, "old index", "dialbook.ndx");
  TfFileMode = mode;
  if (!indexOpen && (indexErr == TFE_IOPEN_OPEN || indexErr == TFE_IOPEN_HEADER))
    diag("check: to %s", kRebuildShapeHint.c_str());
  if (!tableOpen || !indexOpen) {
    closeAll(db);
    return kExitFailed;
  }
  db.oldTableName = TfFile[db.oldTable].name;
  db.oldIndexName = TfFile[db.oldIndex].name;
  std::string why = oldTableMismatch(db.oldTable);
  if (!why.empty()) {
    diag("check: %s is not a 1.6.8 listing table: %s", db.oldTableName.c_str(), why.c_str());
    closeAll(db);
    return kExitFailed;
  }
  why = oldIndexMismatch(db.oldIndex);
  if (!why.empty()) {
    diag("check: %s is not an index of board names: %s; %s", db.oldIndexName.c_str(), why.c_str(),
         kRebuildShapeHint.c_str());
    closeAll(db);
    return kExitFailed;
  }
  ok = convertedTableFits(db, "check") && ok;

  OldBBS = static_cast<OLD_BBS *>(_DRMD_calloc(1, sizeof(OLD_BBS), __FILE_NAME__, __LINE__));
  NewBBS = static_cast<NEW_BBS *>(_DRMD_calloc(1, sizeof(NEW_BBS), __FILE_NAME__, __LINE__));
  if (OldBBS == nullptr || NewBBS == nullptr) {
    diag("check: no memory for the listing buffers");
    closeAll(db);
    return kExitFailed;
  }
  OrderedClashes ordered;
  CopyResult walked = walkListings(db, ordered, {"check", "checked"});
  ok = walked != CopyResult::kFailed && ok;
  long clashes = ordered.clashes();
  if (walked == CopyResult::kCopied && ordered.disorderAt() != 0) {
    AllClashes all(ordered.disorderAt());
    if (walkListings(db, all, {"check", "checked again", true}) == CopyResult::kCopied)
      clashes += all.report();
  }
  if (clashes > 0) {
    diag("check: %ld %s a board name that another listing has once upper-cased; rename them "
         "in the door so that the names differ in more than case, then run renovo again",
         clashes, clashes == 1 ? "listing has" : "listings have");
    ok = false;
  }
  if (ok)
    diag("check: %s and %s can be converted: %ld listings", db.oldTableName.c_str(),
         db.oldIndexName.c_str(), static_cast<long>(ordered.taken()));
  closeAll(db);
  _DRMD_free(NewBBS, __FILE_NAME__, __LINE__);
  _DRMD_free(OldBBS, __FILE_NAME__, __LINE__);
  NewBBS = nullptr;
  OldBBS = nullptr;
  return ok ? kExitDone : kExitFailed;
}

}  // namespace renovo
