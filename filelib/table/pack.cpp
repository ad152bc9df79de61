// pack.cpp - TFDPACK, which removes the deleted records of an open table.
//
// The live records are copied, in their order, behind a copy of the header
// and descriptors into a temporary file of the table's directory (one of
// the library's own, see core's tempfile.cpp), which then replaces the
// table; once the handle works on the packed file, the directory is forced
// to disk.  Until the rename the old table is untouched; the rename
// replaces it whole.  The copy runs
// through one buffer of at most 64 KiB whatever the table's size.  The memo
// file is not touched: memo blocks stay where they are and the records that
// are kept still name them.
#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/table.h"

namespace {

using namespace tf::table;

// The largest copy buffer: one transfer's count.
constexpr std::size_t kBufferMax = std::numeric_limits<LenT>::max();

// Copies the header region (header, descriptors, terminator, whatever lies
// before the first record) through `buf`; bytes the file does not hold are
// written as zeros.  Keeps the first 32 bytes in `hdr`.  Returns 0 or a code.
int copyHeader(SlotT *slot, HdlT out, unsigned char *buf, std::size_t room, unsigned char *hdr) {
  for (std::size_t at = 0; at < slot->hdrlen;) {
    std::size_t n = slot->hdrlen - at < room ? slot->hdrlen - at : room;
    LngT got = TFLREAD(slot->oshandle, static_cast<PosT>(at), buf, static_cast<LenT>(n));
    if (got < 0) return TFE_DPACK_READ;
    std::memset(buf + got, 0, n - static_cast<std::size_t>(got));
    if (at == 0) std::memcpy(hdr, buf, kHdrSize);
    if (TFLWRITE(out, static_cast<PosT>(at), buf, static_cast<LenT>(n)) < 0) return TFE_DPACK_WRITE;
    at += n;
  }
  return 0;
}

// Copies the live records after the header; `*live` is their count.  Only
// the records the file holds (a last one cut short is completed with
// blanks, as a read gives it) are looked at.  An end-of-file byte 0x1A
// after them is no record, and stays after the records.  Returns 0 or a
// code.
int copyRecords(SlotT *slot, HdlT out, unsigned char *buf, std::size_t batch, PosT fileSize,
                RNum *live) {
  const std::int64_t reclen = slot->reclen;
  std::int64_t full = (std::int64_t{fileSize} - slot->hdrlen) / reclen;
  if (full < 0) full = 0;
  if (full > slot->nrecs) full = slot->nrecs;
  std::int64_t held = full;
  bool endByte = false;
  const std::int64_t after = std::int64_t{slot->hdrlen} + full * reclen;
  if (after < fileSize) {
    unsigned char b = 0;
    if (TFLREAD(slot->oshandle, static_cast<PosT>(after), &b, 1) < 0) return TFE_DPACK_READ;
    endByte = b == kEndOfData && (after + 1 == fileSize || full == slot->nrecs);
    if (!endByte && full < slot->nrecs) held = full + 1;
  }

  std::int64_t to = slot->hdrlen;
  *live = 0;
  for (std::int64_t r = 1; r <= held;) {
    std::int64_t n = held - r + 1 < static_cast<std::int64_t>(batch) ? held - r + 1 : batch;
    PosT from = recordPos(slot, static_cast<RNum>(r));
    std::size_t bytes = static_cast<std::size_t>(n * reclen);
    LngT got = from < 0 ? -1 : TFLREAD(slot->oshandle, from, buf, static_cast<LenT>(bytes));
    if (got < 0) return TFE_DPACK_READ;
    // The file held these bytes when the pack began; a read that returns
    // fewer means the table was cut meanwhile, and blanks would be made-up
    // records.
    std::int64_t present = std::int64_t{fileSize} - from;
    if (got < static_cast<std::int64_t>(bytes) && got < present) return TFE_DPACK_SHORT;
    std::memset(buf + got, kLive, bytes - static_cast<std::size_t>(got));
    std::size_t kept = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const unsigned char *rec = buf + i * reclen;
      if (rec[kRecMark] == static_cast<unsigned char>(kDeleted)) continue;
      if (buf + kept != rec) std::memmove(buf + kept, rec, static_cast<std::size_t>(reclen));
      kept += static_cast<std::size_t>(reclen);
      ++*live;
    }
    if (kept > 0 && TFLWRITE(out, static_cast<PosT>(to), buf, static_cast<LenT>(kept)) < 0)
      return TFE_DPACK_WRITE;
    to += static_cast<std::int64_t>(kept);
    r += n;
  }
  unsigned char eof = kEndOfData;
  if (endByte && TFLWRITE(out, static_cast<PosT>(to), &eof, 1) < 0) return TFE_DPACK_WRITE;
  return 0;
}

// The header of the packed table: today's date, the live count and, with
// the extension, an empty chain, as a header write-back leaves them.
void packedHeader(const SlotT *slot, unsigned char *hdr, RNum live) {
  TFGETDATE(&hdr[kHdrMonth], &hdr[kHdrDay], &hdr[kHdrYear]);
  tf::putLE32n(hdr + kHdrRecCount, live);
  if (slot->version != kNoExtension) {
    hdr[kHdrMarkT] = kMarkT;
    hdr[kHdrMarkF] = kMarkF;
    tf::putLE32n(hdr + kHdrDelChain, 0);
    tf::putLE32n(hdr + kHdrTrackRecs, live);
  }
}

}  // namespace

namespace tf::table {

int packInto(SlotT *slot, tf::TempFile *temp, RNum *live) {
  if (readOnly(slot)) return tf::fail(TFE_DPACK_RDONLY);
  if (std::strlen(slot->name) + 1 >= TF_NAME_MAX) return tf::fail(TFE_DPACK_NAME);
  PosT fileSize = TFLFLEN(slot->oshandle);
  if (fileSize < 0) return tf::fail(TFE_DPACK_READ);
  // The process number in the name tells whose pack left a file behind.
  char tag[32];
  std::snprintf(tag, sizeof tag, "pack%ld-", static_cast<long>(getpid()));
  if (!temp->create(slot->name, tag))
    return tf::fail(errno == EEXIST ? TFE_DPACK_NAME : TFE_DPACK_CREATE);

  std::size_t batch = kBufferMax / slot->reclen;
  if (batch == 0) batch = 1;
  std::size_t room = batch * slot->reclen;
  tf::Block buf{ALLOCN(static_cast<DwdT>(room))};
  if (buf.p == nullptr) return tf::fail(TFE_DPACK_NOMEM);

  unsigned char hdr[kHdrSize];
  if (int code = copyHeader(slot, temp->handle(), tf::bytes(buf.p), room, hdr); code != 0)
    return tf::fail(code);
  if (int code = copyRecords(slot, temp->handle(), tf::bytes(buf.p), batch, fileSize, live);
      code != 0)
    return tf::fail(code);
  packedHeader(slot, hdr, *live);
  if (TFLWRITE(temp->handle(), 0, hdr, kHdrSize) < 0) return tf::fail(TFE_DPACK_WRITE);
  return 0;
}

int packStepCode(tf::TempFile::Step step) {
  switch (step) {
    case tf::TempFile::Step::kDone:
      return 0;
    case tf::TempFile::Step::kMode:
      return TFE_DPACK_MODE;
    case tf::TempFile::Step::kSync:
      return TFE_DPACK_SYNC;
    case tf::TempFile::Step::kRename:
      break;
  }
  return TFE_DPACK_RENAME;
}

void adoptPacked(SlotT *slot, HdlT packed, RNum live) {
  // The old file has no name any more; its descriptor goes whatever the
  // close reports.
  int keep = TfErr;
  TFLCLOSE(slot->oshandle);
  TfErr = keep;
  slot->oshandle = packed;
  slot->nrecs = live;
  if (slot->version != kNoExtension) {
    slot->trackrecs = live;
    slot->delchain = 0;
  }
  slot->flags = static_cast<FlgT>(slot->flags & ~TF_FLAG_HDRCHANGED);
  slot->currec = 0;
  slot->deleted = 0;
  std::memset(slot->recbuf, kLive, slot->reclen);
  joinGroup(tf::handleOf(slot), slot);
  publishCounts(tf::handleOf(slot), slot);
}

}  // namespace tf::table

extern "C" {

IntT TFDPACK(HdlDbf handle) {
  tf::clearCause();
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DPACK_HANDLE);
  RNum live = 0;
  tf::TempFile temp;
  if (tf::table::packInto(slot, &temp, &live) != 0) return -1;
  if (int code = tf::table::packStepCode(temp.replace(slot->name, true))) return tf::fail(code);
  // The table is replaced.  The slot keeps working on the packed file
  // through the handle that wrote it.
  tf::table::adoptPacked(slot, temp.release(), live);
  if (TFLSYNCDIR(slot->name) != 0) return tf::fail(TFE_DPACK_SYNCDIR);
  return 0;
}

}  // extern "C"
