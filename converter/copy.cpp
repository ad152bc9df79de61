// copy.cpp - the copy loop of the conversion run and the field-by-field
// mapping of one listing (copy.h).
//
// Memory stays flat: one listing is held at a time, in OldBBS and NewBBS;
// nothing of the database is kept beyond the previous listing's key, which
// names the earlier listing when a duplicate board name stops the run, and
// one bit per old record, which tells the records the old index reached.
// An index that a crashed door program left behind may reach only part of
// the table, or reach a record twice: the copy then fails rather than
// leave listings behind, whatever the index walk itself reported.
#include "converter/copy.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "converter/console.h"
#include "converter/guard.h"
#include "drmd/drmd.h"
#include "filelib/core/ascii.h"

OLD_BBS *OldBBS = nullptr;
NEW_BBS *NewBBS = nullptr;

namespace renovo {

namespace {

#define COPY_FIELD(member) \
  _DRMD_strcpy(sizeof to.member, to.member, from.member, __FILE_NAME__, __LINE__)

// The listing copied last, to name it when the next one repeats its key.
struct Previous {
  char key[TF_KEY_MAX + 1] = {};
  RNum oldRecord = 0;
  RNum newRecord = 0;
};

// One bit per record of the old table: set when the old index reached it.
class Reached {
 public:
  explicit Reached(RNum count)
      : count_(count),
        bits_(static_cast<unsigned char *>(
            _DRMD_calloc(static_cast<std::size_t>(count) / 8 + 1, 1, __FILE_NAME__, __LINE__))) {}
  ~Reached() { _DRMD_free(bits_, __FILE_NAME__, __LINE__); }
  Reached(const Reached &) = delete;
  Reached &operator=(const Reached &) = delete;

  bool ok() const { return bits_ != nullptr; }
  bool in(RNum r) const { return r >= 1 && r <= count_; }
  // Marks record `r` (within the table); false when it was marked before.
  bool mark(RNum r) {
    unsigned char bit = static_cast<unsigned char>(1u << (r % 8));
    unsigned char &byte = bits_[r / 8];
    if (byte & bit) return false;
    byte = static_cast<unsigned char>(byte | bit);
    return true;
  }
  bool marked(RNum r) const { return (bits_[r / 8] & (1u << (r % 8))) != 0; }

 private:
  RNum count_;
  unsigned char *bits_;
};

// Which earlier new record holds `key`: the previous listing when the old
// index yielded the two side by side (as an index over the upper-cased name
// does), else found by reading back the new records written so far.
RNum earlierHolder(HdlDbf newTable, const Previous &prev, const char *key, RNum upTo) {
  if (std::memcmp(prev.key, key, kBbsNameWidth) == 0) return prev.newRecord;
  NEW_BBS probe;
  char probeKey[TF_KEY_MAX + 1];
  for (RNum r = 1; r < upTo; ++r) {
    if (TFDREAD(newTable, r, &probe) < 0) return 0;
    boardKey(probe, probeKey);
    if (std::memcmp(probeKey, key, kBbsNameWidth) == 0) return r;
  }
  return 0;
}

void reportDuplicate(Database &db, const Previous &prev, const char *key, RNum rec1, RNum rec2) {
  RNum holder = earlierHolder(db.newTable, prev, key, rec2);
  std::string name(key, kBbsNameWidth);
  name.erase(name.find_last_not_of(' ') + 1);
  if (holder == prev.newRecord && holder != 0)
    diag("copy: the board name \"%s\" of old record %ld (new record %ld) is already the key "
         "of old record %ld (new record %ld); board names must differ in more than case",
         name.c_str(), static_cast<long>(rec1), static_cast<long>(rec2),
         static_cast<long>(prev.oldRecord), static_cast<long>(holder));
  else
    diag("copy: the board name \"%s\" of old record %ld (new record %ld) is already the key "
         "of new record %ld; board names must differ in more than case",
         name.c_str(), static_cast<long>(rec1), static_cast<long>(rec2), static_cast<long>(holder));
}

// Looks at every old record that the index did not reach.  Deleted ones
// are only counted; a live one means the index misses listings, and the
// copy fails.
bool everyLiveListingReached(Database &db, const Reached &reached, RNum count) {
  RNum missing = 0, deleted = 0, first = 0;
  for (RNum r = 1; r <= count; ++r) {
    if (reached.marked(r)) continue;
    IntT got = TFDREAD(db.oldTable, r, OldBBS);
    if (got < 0) {
      diagLib("copy: reading record %ld of %s, which the index did not reach, failed",
              static_cast<long>(r), db.oldTableName.c_str());
      return false;
    }
    if (got == 1) {
      ++deleted;
    } else if (missing++ == 0) {
      first = r;
    }
  }
  if (missing > 0) {
    diag("copy: the index %s does not reach %ld of the live listings of %s (the first is "
         "old record %ld): converting would lose them; %s. Nothing was changed",
         db.oldIndexName.c_str(), static_cast<long>(missing), db.oldTableName.c_str(),
         static_cast<long>(first), kRebuildHint.c_str());
    return false;
  }
  if (deleted > 0)
    diag("note: %s holds %ld deleted listings that its index does not reach; they are not "
         "in the new database",
         db.oldTableName.c_str(), static_cast<long>(deleted));
  return true;
}

// The old index read a window of entries ahead of the copy, so that the
// old records of the whole window are read in one batch (TFDREADAHEAD)
// before the first of them is copied.  The copy still takes the entries
// one at a time, as the index walk gives them: a step of the walk that
// failed is reported when the copy reaches it, with its own code.
class IndexWindow {
 public:
  IndexWindow(Database &db, RNum first) : db_(db) {
    entries_[0] = first;
    have_ = 1;
    extend();
  }

  // The entry after the current one: a record number, 0 at the end of the
  // index, or -1 with TfErr set when stepping the index failed there.
  RNum next() {
    if (++at_ < have_) return entries_[at_];
    if (stepFailed_) {
      TfErr = stepError_;
      return -1;
    }
    if (ended_) return 0;
    at_ = 0;
    have_ = 0;
    extend();
    if (have_ > 0) return entries_[0];
    if (stepFailed_) TfErr = stepError_;
    return stepFailed_ ? -1 : 0;
  }

 private:
  // Steps the index until the window is full, then reads the window's
  // records ahead.  A read-ahead that cannot be had (no memory) costs only
  // speed: each record is then read by itself.
  void extend() {
    while (have_ < TF_READAHEAD_MAX && !ended_ && !stepFailed_) {
      RNum r = TFIGETNXT(db_.oldIndex, key_);
      if (r < 0) {
        stepFailed_ = true;
        stepError_ = TfErr;
      } else if (r == 0) {
        ended_ = true;
      } else {
        entries_[have_++] = r;
      }
    }
    int saved = TfErr;
    if (have_ > 0 && TFDREADAHEAD(db_.oldTable, entries_, have_) < 0) TfErr = saved;
  }

  Database &db_;
  RNum entries_[TF_READAHEAD_MAX] = {};
  IntT have_ = 0;
  IntT at_ = 0;
  bool ended_ = false;
  bool stepFailed_ = false;
  int stepError_ = 0;
  char key_[TF_KEY_MAX + 1] = {};
};

// The new pair is this program's own until the swap, and is written front
// to back: its writes are kept in memory and go out in large pieces.  The
// old index is read page after page in key order.  Nothing else reads
// these files while the copy runs.
bool bufferFiles(Database &db) {
  struct {
    HdlT handle;
    IntT mode;
    const std::string &name;
  } files[] = {{db.newTable, TF_BUFFER_WRITEBACK, db.newTableName},
               {db.newIndex, TF_BUFFER_WRITEBACK, db.newIndexName},
               {db.oldIndex, TF_BUFFER_READAHEAD, db.oldIndexName}};
  for (const auto &f : files) {
    if (TFBUFFER(f.handle, f.mode) < 0) {
      diagLib("copy: switching %s to buffered transfers failed", f.name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

void mapListing(const OLD_BBS &from, NEW_BBS &to) {
  COPY_FIELD(user);
  _DRMD_strcpy(sizeof to.expflag, to.expflag, "Y", __FILE_NAME__, __LINE__);
  COPY_FIELD(bbsname);
  COPY_FIELD(location);
  COPY_FIELD(sysop);
  COPY_FIELD(phone);
  COPY_FIELD(baud);
  COPY_FIELD(hours);
  COPY_FIELD(fido_addr);
  COPY_FIELD(bbs_software);
  COPY_FIELD(fee);
  COPY_FIELD(comment1);
  COPY_FIELD(comment2);
  COPY_FIELD(comment3);
  COPY_FIELD(verified);
  to.verified_date = from.verified_date;
}

void boardKey(const NEW_BBS &listing, char (&key)[TF_KEY_MAX + 1]) {
  _DRMD_strcpy(sizeof key, key, listing.bbsname, __FILE_NAME__, __LINE__);
  std::size_t length = std::strlen(key);
  if (length < kBbsNameWidth) std::memset(key + length, ' ', kBbsNameWidth - length);
  key[kBbsNameWidth] = '\0';
}

namespace {

// How many listings of how many are copied, redrawn a few times a second
// on a terminal's standard error, cleared when the copy ends.
class Progress {
 public:
  explicit Progress(RNum total) : total_(total), on_(statusWanted()) {}
  ~Progress() { endStatus(); }
  void copied(RNum n) {
    if (!on_ || (n & 1023) != 0) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    char text[80];
    std::snprintf(text, sizeof text, "%ld of %ld listings copied", static_cast<long>(n),
                  static_cast<long>(total_));
    status(text);
  }

 private:
  RNum total_;
  bool on_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

CopyResult copyListings(Database &db) {
  char KeyBuf[TF_KEY_MAX + 1] = {};
  if (!bufferFiles(db)) return CopyResult::kFailed;
  RNum count = TFDSIZE(db.oldTable);
  if (count < 0) {
    diagLib("copy: asking the record count of %s failed", db.oldTableName.c_str());
    return CopyResult::kFailed;
  }
  RNum rec1 = TFIGETFST(db.oldIndex, KeyBuf);
  if (rec1 < 0 && count == 0 && TfErr == TFE_IDESCEND_EMPTY) return CopyResult::kEmpty;
  if (rec1 < 0) {
    if (TfErr == TFE_IDESCEND_EMPTY)
      diag("copy: the index %s is empty but the table %s holds %ld records; the index does "
           "not belong to the table: %s",
           db.oldIndexName.c_str(), db.oldTableName.c_str(), static_cast<long>(count),
           kRebuildHint.c_str());
    else {
      diagLib("copy: reading the first entry of the index %s failed", db.oldIndexName.c_str());
      diag("copy: %s", kRebuildHint.c_str());
    }
    return CopyResult::kFailed;
  }

  Reached reached(count);
  if (!reached.ok()) {
    diag("copy: no memory to tell the %ld records of %s apart", static_cast<long>(count),
         db.oldTableName.c_str());
    return CopyResult::kFailed;
  }
  Previous prev;
  RNum copied = 0;
  Progress progress(count);
  IndexWindow window(db, rec1);
  for (;;) {
    if (!reached.in(rec1)) {
      diag("copy: the index %s names record %ld, but %s holds %ld records: the index is "
           "damaged or belongs to another table; %s. Nothing was changed",
           db.oldIndexName.c_str(), static_cast<long>(rec1), db.oldTableName.c_str(),
           static_cast<long>(count), kRebuildHint.c_str());
      return CopyResult::kFailed;
    }
    if (!reached.mark(rec1)) {
      diag("copy: the index %s reaches old record %ld twice: the index is damaged; %s. "
           "Nothing was changed",
           db.oldIndexName.c_str(), static_cast<long>(rec1), kRebuildHint.c_str());
      return CopyResult::kFailed;
    }
    RNum rec2 = TFDNEWREC(db.newTable);
    if (rec2 < 0) {
      diagLib("copy: adding record %ld to %s failed", static_cast<long>(copied + 1),
              db.newTableName.c_str());
      return CopyResult::kFailed;
    }
    if (TFDREAD(db.oldTable, rec1, OldBBS) < 0) {
      diagLib("copy: reading record %ld of %s (listing %ld in index order) failed",
              static_cast<long>(rec1), db.oldTableName.c_str(), static_cast<long>(rec2));
      return CopyResult::kFailed;
    }
    mapListing(*OldBBS, *NewBBS);
    tf::asciiUpperInPlace(NewBBS->bbsname);
    boardKey(*NewBBS, KeyBuf);
    if (TFIPUTKEY(db.newIndex, KeyBuf, rec2) < 0) {
      if (TfErr == TFE_IPUTKEY_DUPLICATE)
        reportDuplicate(db, prev, KeyBuf, rec1, rec2);
      else
        diagLib("copy: inserting the key of old record %ld (new record %ld) into %s failed",
                static_cast<long>(rec1), static_cast<long>(rec2), db.newIndexName.c_str());
      return CopyResult::kFailed;
    }
    if (TFDWRITE(db.newTable, rec2, NewBBS) < 0) {
      diagLib("copy: writing new record %ld (old record %ld) to %s failed", static_cast<long>(rec2),
              static_cast<long>(rec1), db.newTableName.c_str());
      return CopyResult::kFailed;
    }
    std::memcpy(prev.key, KeyBuf, sizeof prev.key);
    prev.oldRecord = rec1;
    prev.newRecord = rec2;
    copied = rec2;
    progress.copied(copied);

    RNum next = window.next();
    if (next < 0) {
      diagLib("copy: stepping through the index %s after old record %ld failed",
              db.oldIndexName.c_str(), static_cast<long>(rec1));
      diag("copy: %s", kRebuildHint.c_str());
      return CopyResult::kFailed;
    }
    if (next == 0) break;
    rec1 = next;
  }
  if (copied < count && !everyLiveListingReached(db, reached, count)) return CopyResult::kFailed;
  return CopyResult::kCopied;
}

}  // namespace renovo
