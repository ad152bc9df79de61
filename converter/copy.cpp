// copy.cpp - the copy loop shared by the conversion run and `renovo
// --check`, the conversion's sink into the new pair, and the field-by-field
// mapping of one listing (copy.h).
//
// Memory stays flat: one listing is held at a time, in OldBBS and NewBBS;
// nothing of the database is kept beyond what a sink keeps (the
// conversion: the previous listing's key, which names the earlier listing
// when a duplicate board name stops the run) and one bit per old record,
// which tells the records the old index reached.  An index that a crashed
// door program left behind may reach only part of the table, or reach a
// record twice: the loop then fails rather than leave listings behind,
// whatever the index walk itself reported.
#include "converter/copy.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "converter/console.h"
#include "converter/guard.h"
#include "converter/record_plan.h"
#include "drmd/drmd.h"
#include "filelib/core/ascii.h"

OLD_BBS *OldBBS = nullptr;
NEW_BBS *NewBBS = nullptr;

namespace renovo {

namespace {

#define COPY_FIELD(member) \
  _DRMD_strcpy(sizeof to.member, to.member, from.member, __FILE_NAME__, __LINE__)

constexpr RNum kShown = 20;  // listings the index misses named one by one

// "1 listing", "2 listings".
std::string counted(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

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

// Looks at every old record that the index did not reach.  Deleted ones
// are only counted; a live one means the index misses listings, and the
// loop fails, naming the first few.
bool everyLiveListingReached(Database &db, const Reached &reached, RNum count,
                             const WalkStyle &style) {
  RNum missing = 0, deleted = 0, first = 0;
  for (RNum r = 1; r <= count; ++r) {
    if (reached.marked(r)) continue;
    IntT got = TFDREAD(db.oldTable, r, OldBBS);
    if (got < 0) {
      diagLib("%s: reading record %ld of %s, which the index did not reach, failed", style.stage,
              static_cast<long>(r), db.oldTableName.c_str());
      return false;
    }
    if (got == 1) {
      ++deleted;
      continue;
    }
    if (missing++ == 0) first = r;
    if (missing <= kShown && !style.again) {
      char key[TF_KEY_MAX + 1];
      std::snprintf(key, sizeof key, "%s", OldBBS->bbsname);
      diag("%s: listing \"%s\" (old record %ld) is not reached by the index %s", style.stage,
           shownName(key).c_str(), static_cast<long>(r), db.oldIndexName.c_str());
    }
  }
  if (style.again) return missing == 0;
  if (missing > 0) {
    diag("%s: the index %s does not reach %ld of the live listings of %s (the first is old "
         "record %ld): converting would lose %s; %s. Nothing was changed",
         style.stage, db.oldIndexName.c_str(), static_cast<long>(missing), db.oldTableName.c_str(),
         static_cast<long>(first), missing == 1 ? "it" : "them", kRebuildHint.c_str());
    return false;
  }
  if (deleted > 0)
    diag("note: %s holds %s that its index does not reach; they are not in the new database",
         db.oldTableName.c_str(), counted(deleted, "deleted listing", "deleted listings").c_str());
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

// Switches files to buffered transfers; false, said on stderr, when one
// cannot be.
bool buffer(std::initializer_list<std::pair<HdlT, IntT>> files, const Database &db,
            const char *stage) {
  for (const auto &[handle, mode] : files) {
    if (TFBUFFER(handle, mode) < 0) {
      const std::string &name = handle == db.newTable   ? db.newTableName
                                : handle == db.newIndex ? db.newIndexName
                                                        : db.oldIndexName;
      diagLib("%s: switching %s to buffered transfers failed", stage, name.c_str());
      return false;
    }
  }
  return true;
}

// How many listings of how many are done, redrawn a few times a second
// on a terminal's standard error, cleared when the loop ends.
class Progress {
 public:
  Progress(RNum total, const char *verb) : total_(total), verb_(verb), on_(statusWanted()) {}
  ~Progress() { endStatus(); }
  void done(RNum n) {
    if (!on_ || (n & 1023) != 0) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    char text[112], brief[48];
    std::snprintf(text, sizeof text, "%ld of %ld listings %s", static_cast<long>(n),
                  static_cast<long>(total_), verb_);
    std::snprintf(brief, sizeof brief, "%ld of %ld", static_cast<long>(n),
                  static_cast<long>(total_));
    status(text, brief);
  }

 private:
  RNum total_;
  const char *verb_;
  bool on_;
  std::chrono::steady_clock::time_point last_{};
};

// The conversion's sink: each key into the new index, then the listing
// into the new table.
class NewPairSink : public ListingSink {
 public:
  explicit NewPairSink(Database &db) : db_(db) {}

  RNum number(RNum taken) override {
    RNum rec2 = TFDNEWREC(db_.newTable);
    if (rec2 < 0)
      diagLib("copy: adding record %ld to %s failed", static_cast<long>(taken + 1),
              db_.newTableName.c_str());
    return rec2;
  }

  bool take(const char *key, RNum rec1, RNum rec2, const char *image) override {
    if (TFIPUTKEY(db_.newIndex, const_cast<ChrP>(key), rec2) < 0) {
      if (TfErr == TFE_IPUTKEY_DUPLICATE)
        reportDuplicate(key, rec1, rec2);
      else
        diagLib("copy: inserting the key of old record %ld (new record %ld) into %s failed",
                static_cast<long>(rec1), static_cast<long>(rec2), db_.newIndexName.c_str());
      return false;
    }
    // A planned image goes into the record buffer and is written as it
    // stands there; a listing in NewBBS is converted by the write.
    if (image != nullptr) std::memcpy(TfFile[db_.newTable].recbuf, image, kNewBbsRecordLength);
    if (TFDWRITE(db_.newTable, rec2, image != nullptr ? nullptr : NewBBS) < 0) {
      diagLib("copy: writing new record %ld (old record %ld) to %s failed", static_cast<long>(rec2),
              static_cast<long>(rec1), db_.newTableName.c_str());
      return false;
    }
    std::memcpy(prevKey_, key, kBbsNameWidth);
    prevOld_ = rec1;
    prevNew_ = rec2;
    return true;
  }

 private:
  // Which earlier new record holds `key`: the previous listing when the
  // old index yielded the two side by side (as an index over the
  // upper-cased name does), else found by reading back the new records
  // written so far.
  RNum earlierHolder(const char *key, RNum upTo) {
    if (std::memcmp(prevKey_, key, kBbsNameWidth) == 0) return prevNew_;
    NEW_BBS probe;
    char probeKey[TF_KEY_MAX + 1];
    for (RNum r = 1; r < upTo; ++r) {
      if (TFDREAD(db_.newTable, r, &probe) < 0) return 0;
      boardKey(probe, probeKey);
      if (std::memcmp(probeKey, key, kBbsNameWidth) == 0) return r;
    }
    return 0;
  }

  void reportDuplicate(const char *key, RNum rec1, RNum rec2) {
    RNum holder = earlierHolder(key, rec2);
    std::string name = shownName(key);
    if (holder == prevNew_ && holder != 0)
      diag("copy: the board name \"%s\" of old record %ld (new record %ld) is already the key "
           "of old record %ld (new record %ld); board names must differ in more than case",
           name.c_str(), static_cast<long>(rec1), static_cast<long>(rec2),
           static_cast<long>(prevOld_), static_cast<long>(holder));
    else
      diag("copy: the board name \"%s\" of old record %ld (new record %ld) is already the key "
           "of new record %ld; board names must differ in more than case",
           name.c_str(), static_cast<long>(rec1), static_cast<long>(rec2),
           static_cast<long>(holder));
  }

  Database &db_;
  char prevKey_[TF_KEY_MAX + 1] = {};
  RNum prevOld_ = 0;
  RNum prevNew_ = 0;
};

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

std::string shownName(const char *key) {
  std::string name(key, strnlen(key, kBbsNameWidth));
  std::size_t end = name.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

CopyResult walkListings(Database &db, ListingSink &sink, const WalkStyle &style) {
  const char *stage = style.stage;
  char KeyBuf[TF_KEY_MAX + 1] = {};
  if (!buffer({{db.oldIndex, TF_BUFFER_READAHEAD}}, db, stage)) return CopyResult::kFailed;
  RNum count = TFDSIZE(db.oldTable);
  if (count < 0) {
    diagLib("%s: asking the record count of %s failed", stage, db.oldTableName.c_str());
    return CopyResult::kFailed;
  }
  RNum rec1 = TFIGETFST(db.oldIndex, KeyBuf);
  if (rec1 < 0 && count == 0 && TfErr == TFE_IDESCEND_EMPTY) return CopyResult::kEmpty;
  if (rec1 < 0) {
    if (style.again) return CopyResult::kFailed;
    if (TfErr == TFE_IDESCEND_EMPTY)
      diag("%s: the index %s is empty but the table %s holds %s; the index does not belong "
           "to the table: %s",
           stage, db.oldIndexName.c_str(), db.oldTableName.c_str(),
           counted(count, "record", "records").c_str(), kRebuildHint.c_str());
    else {
      diagLib("%s: reading the first entry of the index %s failed", stage, db.oldIndexName.c_str());
      diag("%s: %s", stage, kRebuildHint.c_str());
    }
    return CopyResult::kFailed;
  }

  Reached reached(count);
  if (!reached.ok()) {
    diag("%s: no memory to tell the %ld records of %s apart", stage, static_cast<long>(count),
         db.oldTableName.c_str());
    return CopyResult::kFailed;
  }
  RNum taken = 0, deletedTaken = 0;
  const RecordPlan plan(db.oldTable);
  char newImage[kNewBbsRecordLength];
  Progress progress(count, style.verb);
  IndexWindow window(db, rec1);
  for (;;) {
    if (!reached.in(rec1)) {
      if (!style.again)
        diag("%s: the index %s names record %ld, but %s holds %s: the index is damaged or "
             "belongs to another table; %s. Nothing was changed",
             stage, db.oldIndexName.c_str(), static_cast<long>(rec1), db.oldTableName.c_str(),
             counted(count, "record", "records").c_str(), kRebuildHint.c_str());
      return CopyResult::kFailed;
    }
    if (!reached.mark(rec1)) {
      if (!style.again)
        diag("%s: the index %s reaches old record %ld twice: the index is damaged; %s. "
             "Nothing was changed",
             stage, db.oldIndexName.c_str(), static_cast<long>(rec1), kRebuildHint.c_str());
      return CopyResult::kFailed;
    }
    RNum rec2 = sink.number(taken);
    if (rec2 < 0) return CopyResult::kFailed;
    // The plan reads the record into the table's buffer alone; a record
    // that fails the plan is read again, from what was read ahead, into
    // the structure.
    IntT got = TFDREAD(db.oldTable, rec1, plan.ready() ? nullptr : OldBBS);
    const char *image = nullptr;
    if (got >= 0 && plan.ready()) {
      if (plan.derive(TfFile[db.oldTable].recbuf, newImage))
        image = newImage;
      else
        got = TFDREAD(db.oldTable, rec1, OldBBS);
    }
    if (got < 0) {
      diagLib("%s: reading record %ld of %s (listing %ld in index order) failed", stage,
              static_cast<long>(rec1), db.oldTableName.c_str(), static_cast<long>(taken + 1));
      return CopyResult::kFailed;
    }
    if (got == 1) ++deletedTaken;
    if (image != nullptr) {
      std::memcpy(KeyBuf, image + plan.nameOffset(), kBbsNameWidth);
      KeyBuf[kBbsNameWidth] = '\0';
    } else {
      mapListing(*OldBBS, *NewBBS);
      tf::asciiUpperInPlace(NewBBS->bbsname);
      boardKey(*NewBBS, KeyBuf);
    }
    if (!sink.take(KeyBuf, rec1, rec2, image)) return CopyResult::kFailed;
    progress.done(++taken);

    RNum next = window.next();
    if (next < 0) {
      if (!style.again) {
        diagLib("%s: stepping through the index %s after old record %ld failed", stage,
                db.oldIndexName.c_str(), static_cast<long>(rec1));
        diag("%s: %s", stage, kRebuildHint.c_str());
      }
      return CopyResult::kFailed;
    }
    if (next == 0) break;
    rec1 = next;
  }
  if (taken < count && !everyLiveListingReached(db, reached, count, style))
    return CopyResult::kFailed;
  if (deletedTaken > 0 && !style.again)
    diag("note: %s of %s %s marked deleted but still in its index; %s",
         counted(deletedTaken, "listing", "listings").c_str(), db.oldTableName.c_str(),
         deletedTaken == 1 ? "is" : "are",
         deletedTaken == 1 ? "it is copied as a live listing" : "they are copied as live listings");
  return CopyResult::kCopied;
}

CopyResult copyListings(Database &db) {
  // The new pair is this program's own until the swap, and is written
  // front to back: its writes are kept in memory and go out in large
  // pieces.  Nothing else reads these files while the copy runs.
  if (!buffer({{db.newTable, TF_BUFFER_WRITEBACK}, {db.newIndex, TF_BUFFER_WRITEBACK}}, db, "copy"))
    return CopyResult::kFailed;
  NewPairSink sink(db);
  return walkListings(db, sink, {"copy", "copied"});
}

}  // namespace renovo
