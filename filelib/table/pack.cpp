// pack.cpp - TFDPACK, which removes the deleted records of an open table.
//
// The live records are copied, in their order, behind a copy of the header
// and descriptors into a new file of the table's directory; the file is
// created exclusively under a name of its own (so nothing is ever written
// through a name that someone else made), forced to disk and renamed over
// the table, and then the directory is forced to disk.  Until the rename
// the old table is untouched; the rename replaces it whole.  The copy runs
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
// Attempts at a free temporary name before the pack gives up.
constexpr int kNameAttempts = 100;
// Room for the table's name and the temporary suffix.
constexpr std::size_t kTempNameMax = TF_NAME_MAX + 32;
constexpr unsigned char kEndOfFile = 0x1A;

// The temporary file of one pack: created exclusively, removed again unless
// it was renamed over the table.
class TempFile {
 public:
  ~TempFile() {
    if (handle_ >= 0) TFLCLOSE(handle_);
    if (created_) TFLDELETE(name_);
  }
  // Creates a new file beside `table`; false with errno when it cannot.
  bool create(const char *table) {
    WrdT keepMode = TfFileMode;
    TfFileMode = TF_MODE_RDWR | TF_MODE_CREATE | TF_MODE_EXCL | TF_MODE_BINARY;
    for (int attempt = 0; attempt < kNameAttempts && handle_ < 0; ++attempt) {
      std::snprintf(name_, sizeof name_, "%s.pack%ld-%d", table, static_cast<long>(getpid()), attempt);
      handle_ = TFLOPEN(name_);
      if (handle_ < 0 && errno != EEXIST) break;
    }
    TfFileMode = keepMode;
    created_ = handle_ >= 0;
    return created_;
  }
  // Closes the file; it stays on disk until the destructor or commit.
  bool close() {
    HdlT h = handle_;
    handle_ = -1;
    return TFLCLOSE(h) == 0;
  }
  // The file now has another name: nothing to remove.
  void committed() { created_ = false; }
  HdlT handle() const { return handle_; }
  StrP name() { return name_; }

 private:
  HdlT handle_ = -1;
  bool created_ = false;
  char name_[kTempNameMax] = {};
};

class Buffer {
 public:
  explicit Buffer(DwdT size) : data_(static_cast<unsigned char *>(ALLOCN(size))) {}
  ~Buffer() {
    if (data_ != nullptr) FREEN(data_);
  }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  unsigned char *data() { return data_; }

 private:
  unsigned char *data_;
};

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
    endByte = b == kEndOfFile && (after + 1 == fileSize || full == slot->nrecs);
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
  unsigned char eof = kEndOfFile;
  if (endByte && TFLWRITE(out, static_cast<PosT>(to), &eof, 1) < 0) return TFE_DPACK_WRITE;
  return 0;
}

// The header of the packed table: today's date, the live count and, with
// the extension, an empty chain, as a header write-back leaves them.
void packedHeader(const SlotT *slot, unsigned char *hdr, RNum live) {
  TFGETDATE(&hdr[kHdrMonth], &hdr[kHdrDay], &hdr[kHdrYear]);
  tf::putLE32s(hdr + kHdrRecCount, live);
  if (slot->version != kNoExtension) {
    hdr[kHdrMarkT] = kMarkT;
    hdr[kHdrMarkF] = kMarkF;
    tf::putLE32s(hdr + kHdrDelChain, 0);
    tf::putLE32s(hdr + kHdrTrackRecs, live);
  }
}

}  // namespace

extern "C" {

IntT TFDPACK(HdlDbf handle) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DPACK_HANDLE);
  if (readOnly(slot)) return tf::fail(TFE_DPACK_RDONLY);
  if (std::strlen(slot->name) + 1 >= TF_NAME_MAX) return tf::fail(TFE_DPACK_NAME);

  RNum live = 0;
  {
    PosT fileSize = TFLFLEN(slot->oshandle);
    if (fileSize < 0) return tf::fail(TFE_DPACK_READ);
    TempFile temp;
    if (!temp.create(slot->name)) return tf::fail(errno == EEXIST ? TFE_DPACK_NAME : TFE_DPACK_CREATE);

    std::size_t batch = kBufferMax / slot->reclen;
    if (batch == 0) batch = 1;
    std::size_t room = batch * slot->reclen;
    Buffer buf(static_cast<DwdT>(room));
    if (buf.data() == nullptr) return tf::fail(TFE_DPACK_NOMEM);

    unsigned char hdr[kHdrSize];
    if (int code = copyHeader(slot, temp.handle(), buf.data(), room, hdr); code != 0)
      return tf::fail(code);
    if (int code = copyRecords(slot, temp.handle(), buf.data(), batch, fileSize, &live); code != 0)
      return tf::fail(code);
    packedHeader(slot, hdr, live);
    if (TFLWRITE(temp.handle(), 0, hdr, kHdrSize) < 0) return tf::fail(TFE_DPACK_WRITE);
    if (TFLSYNCFILE(temp.name()) != 0) return tf::fail(TFE_DPACK_SYNC);
    if (!temp.close()) return tf::fail(TFE_DPACK_CLOSE);
    if (TFLCOPYMODE(slot->name, temp.name()) != 0) return tf::fail(TFE_DPACK_MODE);
    if (TFLRENAME(temp.name(), slot->name) != 0) return tf::fail(TFE_DPACK_RENAME);
    temp.committed();
  }

  // The table is replaced.  The handle moves to the packed file; the old
  // one, now without a name, is let go.
  WrdT keepMode = TfFileMode;
  TfFileMode = TF_MODE_RDWR | TF_MODE_BINARY;
  HdlT h = TFLOPEN(slot->name);
  TfFileMode = keepMode;
  if (h < 0) {
    TfErr = TFE_DPACK_REOPEN;
    releaseTable(handle);
    return -1;
  }
  // The old file has no name any more; its descriptor goes whatever the
  // close reports.
  int keep = TfErr;
  TFLCLOSE(slot->oshandle);
  TfErr = keep;
  slot->oshandle = h;
  slot->nrecs = live;
  if (slot->version != kNoExtension) {
    slot->trackrecs = live;
    slot->delchain = 0;
  }
  slot->flags = static_cast<FlgT>(slot->flags & ~TF_FLAG_HDRCHANGED);
  slot->currec = 0;
  slot->deleted = 0;
  std::memset(slot->recbuf, kLive, slot->reclen);
  if (TFLSYNCDIR(slot->name) != 0) return tf::fail(TFE_DPACK_SYNCDIR);
  return 0;
}

}  // extern "C"
