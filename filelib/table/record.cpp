// record.cpp - record access on an open table: TFDREAD and TFDWRITE move one
// record image between the file and the slot's record buffer (converting it
// to or from the caller's structure), TFDMARKOF judges a deletion mark by
// the same rule for those that read records as stored, and TFDNEWREC hands
// out the number of a new record, reusing the head of the chain of deleted
// records under deletion tracking.  Records and their chain links are laid out in table.h.
// Each change runs under the table's lock (lock.cpp): an append from
// TFDNEWREC to the TFDWRITE of its record.
#include <cstring>
#include <limits>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/mapped.h"
#include "filelib/table/readahead.h"
#include "filelib/table/table.h"

namespace {

using namespace tf::table;

// The number of an appended record, or -1 when the table cannot grow: the
// header counts at most kMaxRecords.
RNum appendNumber(SlotT *slot, RNum last) {
  if (last >= kMaxRecords || recordPos(slot, last + 1) < 0) return -1;
  return last + 1;
}

// Whether the head of the chain may be reused: a record within the table
// that carries the deletion mark and links to 0 or to another record within
// the table.  Anything else is a damaged chain.
bool reusable(const SlotT *slot, const unsigned char *head, LngT got) {
  if (slot->delchain < 1 || slot->delchain > slot->trackrecs) return false;
  if (slot->reclen < kRecChainSize || got < static_cast<LngT>(kRecChainSize)) return false;
  if (head[kRecMark] != static_cast<unsigned char>(kDeleted)) return false;
  RNum link = tf::getLE32n(head + kRecLink);
  return link == 0 || (link >= 1 && link <= slot->trackrecs && link != slot->delchain);
}

}  // namespace

extern "C" {

IntT TFDREAD(HdlDbf handle, RNum number, AnyP record) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DREAD_HANDLE);
  if (!counted(handle, slot, number, lastValid)) return tf::fail(TFE_DREAD_RANGE);
  slot->currec = number;
  int code = 0;
  switch (takeAhead(slot, number, &code)) {
    case Ahead::kTaken:
      break;
    case Ahead::kFailed:
      slot->deleted = 0;
      return tf::fail(code);
    case Ahead::kNotKept: {
      PosT pos = recordPos(slot, number);
      FromMap mapped = copyFromMap(slot, pos);
      if (mapped == FromMap::kCopied) break;
      if (mapped == FromMap::kCut) {
        slot->deleted = 0;
        return tf::fail(TFE_DREAD_CUT);
      }
      LngT got = pos < 0 ? -1 : TFLREAD(slot->oshandle, pos, slot->recbuf, slot->reclen);
      if (got < 0) {
        slot->deleted = 0;
        return tf::fail(TFE_DREAD_READ);
      }
      // A record that the header announces but the file does not hold yet
      // reads as an empty live record.
      if (got < slot->reclen)
        std::memset(slot->recbuf + got, kLive, slot->reclen - static_cast<std::size_t>(got));
    }
  }
  slot->recbuf[slot->reclen] = '\0';
  const Mark mark = markOf(slot->recbuf[kRecMark]);
  slot->deleted = mark == Mark::kIsDeleted ? 1 : 0;
  // The damaged record stays in the buffer for a checker or a salvager to
  // look at; the caller's structure gets nothing of it.
  if (mark == Mark::kIsDamaged) return tf::fail(TFE_DREAD_MARK);
  if (record != nullptr) _TFREC2BUF(handle, record);
  return slot->deleted;
}

IntT TFDMARKOF(BytT mark) {
  switch (markOf(static_cast<char>(mark))) {
    case Mark::kIsLive:
      return 0;
    case Mark::kIsDeleted:
      return 1;
    case Mark::kIsDamaged:
      break;
  }
  return tf::fail(TFE_DREAD_MARK);
}

IntT TFDWRITE(HdlDbf handle, RNum number, AnyP record) {
  tf::clearCause();
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DWRITE_HANDLE);
  if (!counted(handle, slot, number, lastValid))
    return tf::fail(tracked(slot) ? TFE_DWRITE_RANGE_TRACKED : TFE_DWRITE_RANGE);
  if (readOnly(slot)) return tf::fail(TFE_DWRITE_RDONLY);
  if (int code = beginChange(handle, slot)) return tf::fail(code);
  slot->flags |= TF_FLAG_HDRCHANGED;
  if (number != slot->currec) {
    slot->currec = number;
    slot->deleted = 0;
  }
  if (record != nullptr) _TFBUF2REC(handle, record);
  PosT pos = recordPos(slot, number);
  if (pos < 0 || TFLWRITE(slot->oshandle, pos, slot->recbuf, slot->reclen) < 0) {
    undoAppend(handle, slot);
    abandonChange(handle, slot);
    return tf::fail(TFE_DWRITE_WRITE);
  }
  // The record is in the file: now the header may count it.  A header that
  // cannot be written keeps its changed bit for a later write-back, as the
  // automatic one does; the record itself is written.
  int keep = TfErr;
  endChange(handle, slot);
  TfErr = keep;
  if (TfAutoFlush != 0) _TFDHDR(handle);
  return 0;
}

RNum TFDNEWREC(HdlDbf handle) {
  tf::clearCause();
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DNEWREC_HANDLE);
  if (readOnly(slot)) return tf::fail(TFE_DNEWREC_RDONLY);
  // The change lasts until the record is written (TFDWRITE): another
  // writer's appends are counted first, and none can come in between.
  if (int code = beginChange(handle, slot)) return tf::fail(code);
  noteAppend(handle, slot);
  struct GiveUp {
    HdlDbf handle;
    SlotT *slot;
    bool armed = true;
    ~GiveUp() {
      if (!armed) return;
      undoAppend(handle, slot);
      abandonChange(handle, slot);
    }
  } giveUp{handle, slot};
  slot->flags |= TF_FLAG_HDRCHANGED;
  if (!tracked(slot)) {
    RNum n = appendNumber(slot, slot->nrecs);
    if (n < 0) return tf::fail(TFE_DNEWREC_FULL);
    slot->nrecs = n;
    giveUp.armed = false;
    return n;
  }

  // Appends made while tracking was switched off left the tracked count
  // behind; counting on from it would hand out a record that exists.  The
  // counts are brought together and the chain dropped, as an open does.
  if (slot->trackrecs != slot->nrecs) {
    slot->trackrecs = slot->nrecs;
    slot->delchain = 0;
  }
  RNum n = 0;
  if (slot->delchain != 0) {
    unsigned char head[kRecChainSize] = {};
    PosT pos = recordPos(slot, slot->delchain);
    LngT got = 0;
    if (slot->delchain >= 1 && slot->delchain <= slot->trackrecs && pos >= 0) {
      got = TFLREAD(slot->oshandle, pos, head, kRecChainSize);
      if (got < 0) return tf::fail(TFE_DREAD_READ);
    }
    if (reusable(slot, head, got)) {
      unsigned char live[kRecChainSize] = {static_cast<unsigned char>(kLive), 0, 0, 0, 0};
      if (TFLWRITE(slot->oshandle, pos, live, kRecChainSize) < 0) return tf::fail(TFE_DWRITE_WRITE);
      n = slot->delchain;
      slot->delchain = tf::getLE32n(head + kRecLink);
    } else {
      slot->delchain = 0;  // a damaged chain is dropped, not followed
    }
  }
  if (n == 0) {
    n = appendNumber(slot, slot->trackrecs);
    RNum total = appendNumber(slot, slot->nrecs);
    if (n < 0 || total < 0) return tf::fail(TFE_DNEWREC_FULL);
    slot->trackrecs = n;
    slot->nrecs = total;
  }
  if (n == slot->currec) slot->deleted = 0;
  giveUp.armed = false;
  return n;
}

}  // extern "C"
