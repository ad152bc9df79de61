// open.cpp - opening and closing tables: TFDOPEN reads and checks the header
// and the field descriptors of a table file into a slot, builds its field
// dictionary, opens its memo file and reads record 1; TFDCLOSE writes the
// header back (_TFDHDR) when records were written and gives the slot back;
// TFDSIZE reports the record count.  The header and descriptor layout is in
// table.h; the records themselves belong to record.cpp.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/core/seam.h"
#include "filelib/table/memo_formats.h"
#include "filelib/table/table.h"
#include "filelib/table/versions.h"

namespace {

using namespace tf::table;

char tableExt[] = "DBF";

// Undoes a table open that fails after its file was opened: closes the memo
// file and the table file and gives the slot back, keeping the code of the
// failing step.
class OpenGuard {
 public:
  explicit OpenGuard(HdlDbf handle) : handle_(handle) {}
  ~OpenGuard() {
    if (handle_ >= 0) releaseTable(handle_);
  }
  void release() { handle_ = -1; }
  OpenGuard(const OpenGuard &) = delete;
  OpenGuard &operator=(const OpenGuard &) = delete;

 private:
  HdlDbf handle_;
};

// Reads the descriptors that follow the header, up to the terminator, into
// the slot's array and dictionary.  Returns 0 or a failure code.
int readDescriptors(SlotT *slot, IntT room, const TableVersion &version) {
  unsigned char block[kFldSize];
  LngT got = TFLREAD(slot->oshandle, -1, block, kFldSize);
  if (got < 0) return TFE_DOPEN_FIELD1;
  std::uint32_t widthSum = 0;
  IntT position = 1;
  while (true) {
    // A block that ends the file without the terminator is damage; so is a
    // descriptor beyond the room the header length gives.
    if (got < 1) return TFE_DOPEN_FIELDN;
    if (block[0] == kTerminator) break;
    if (got < static_cast<LngT>(kFldSize) || slot->nflds >= room) return TFE_DOPEN_FIELDN;

    TvarT &f = slot->fields[slot->nflds++];
    std::size_t n = 0;
    while (n < kNameMax && block[kFldName + n] != 0) ++n;
    std::memcpy(f.fnam, block + kFldName, n);
    f.fnam[n] = '\0';
    f.ftyp = block[kFldType];
    f.flen = block[kFldWidth];
    f.fdec = block[kFldDecimals];
    fieldFlags(slot)[slot->nflds - 1] = version.fieldOffsets ? block[kFldFlags] : 0;

    char key[kFldNameSize];
    std::memcpy(key, f.fnam, n + 1);
    TFDICADD(slot->dict, key, f.ftyp, f.flen, f.fdec, position);
    position = static_cast<IntT>(position + f.flen);
    widthSum += f.flen;

    got = TFLREAD(slot->oshandle, -1, block, kFldSize);
    if (got < 0) return TFE_DOPEN_FIELDN;
  }
  // Every reader finds a field at the sum of the widths before it; a record
  // length that says otherwise means header or descriptors are damaged.
  if (slot->reclen != 1 + widthSum) return TFE_DOPEN_RECLEN;
  // Records start at the header length; one that starts before the end of
  // the terminator would be written over the descriptors.
  if (slot->hdrlen < kHdrSize + static_cast<std::size_t>(slot->nflds) * kFldSize + 1)
    return TFE_DOPEN_FIELDN;
  return 0;
}

// Opens the memo file of a table that has one (unless TfForceMemo says
// not to); false when it cannot be opened.
bool openMemo(SlotT *slot, StrP name, const TableVersion &version, const unsigned char *hdr) {
  if (!hasMemoFile(version, hdr, slot) || TfForceMemo != 1) return true;
  HdlDbt memo = openMemoFile(name, version.memo, readOnly(slot));
  if (memo < 0) return false;
  slot->memo = memo;
  slot->flags |= TF_FLAG_MEMOOPEN;
  return true;
}

}  // namespace

namespace tf::table {

void releaseTable(HdlDbf handle) {
  int keep = TfErr;
  SlotT *slot = TFSLOT(handle);
  if (slot->flags & TF_FLAG_MEMOOPEN) TFMCLOSE(slot->memo);
  TFLCLOSE(slot->oshandle);
  _TFPUTFSTRUCT(handle);
  TfErr = keep;
}

}  // namespace tf::table

extern "C" {

HdlDbf TFDOPEN(StrP name) {
  tf::clearCause();
  tf::SlotClaim claim;
  int n = claim.handle();
  if (n < 0) return tf::failHandle(TFE_DOPEN_NOSLOT);
  StrP fixed = TFLFIXF(name, tableExt);
  if (fixed == nullptr) return tf::failHandle(TFE_DOPEN_OPEN);
  HdlT h = TFLOPEN(fixed);
  if (h < 0) return tf::failHandle(TFE_DOPEN_OPEN);
  // A pack stopped among its renames is finished first, so that the table
  // is never opened beside indexes of the other set (pack_record.cpp).
  if (struct stat st;
      tf::seam::sys.lstat(tf::table::packRecordName(tf::lastOpenedName()).c_str(), &st) == 0) {
    std::string opened = tf::lastOpenedName();
    TFLCLOSE(h);
    if (tf::table::finishPack(opened.c_str(), 1, nullptr) < 0)
      return tf::failHandle(TFE_DOPEN_PACKING);
    h = TFLOPEN(opened.data());
    if (h < 0) return tf::failHandle(TFE_DOPEN_OPEN);
  }

  const HdlDbf handle = static_cast<HdlDbf>(n);
  SlotT *slot = TFSLOT(handle);
  slot->oshandle = h;
  slot->kind = TF_KIND_TABLE;
  claim.keep();
  slot->flags = readOnlyMode() ? TF_FLAG_RDONLY : 0;
  tf::setSlotName(slot, tf::lastOpenedName());
  OpenGuard guard(handle);

  unsigned char hdr[kHdrSize];
  if (TFLREAD(h, 0, hdr, kHdrSize) != static_cast<LngT>(kHdrSize))
    return tf::failHandle(TFE_DOPEN_HEADER);
  const TableVersion *version = tableVersion(hdr[kHdrVersion]);
  if (version == nullptr) return tf::failHandle(TFE_DOPEN_VERSION);
  if (version->refusal != 0) return tf::failHandle(version->refusal);
  slot->filever = version->byte;
  // Versions the library does not write are read as they are.
  if (!version->writable) slot->flags |= TF_FLAG_RDONLY;

  if (!version->memoByFlag && !openMemo(slot, name, *version, hdr))
    return tf::failHandle(TFE_DOPEN_MEMO);

  slot->hdrlen = tf::getLE16(hdr + kHdrHdrLen);
  slot->reclen = tf::getLE16(hdr + kHdrRecLen);
  IntT room = descriptorRoom(slot->hdrlen);
  slot->recbuf = static_cast<ChrP>(ALLOCN(static_cast<DwdT>(slot->reclen) + 1));
  if (slot->recbuf == nullptr) return tf::failHandle(TFE_DOPEN_RECBUF);
  // Until a record is read the buffer holds a blank live record, so that a
  // new record written from it is one that every reader accepts.
  std::memset(slot->recbuf, kLive, slot->reclen);
  slot->fields = static_cast<TvarT *>(ALLOCN(static_cast<DwdT>(room) * (sizeof(TvarT) + 1)));
  if (slot->fields == nullptr) return tf::failHandle(TFE_DOPEN_FIELDS);
  slot->dict = TFDICINIT();
  if (slot->dict == nullptr) return tf::failHandle(TFE_DOPEN_DICT);

  slot->year = hdr[kHdrYear];
  slot->month = hdr[kHdrMonth];
  slot->day = hdr[kHdrDay];
  slot->nrecs = tf::getLE32n(hdr + kHdrRecCount);
  slot->nflds = 0;
  slot->currec = 0;
  slot->deleted = 0;

  if (hdr[kHdrMarkT] == kMarkT && hdr[kHdrMarkF] == kMarkF) {
    slot->delchain = tf::getLE32n(hdr + kHdrDelChain);
    slot->trackrecs = tf::getLE32n(hdr + kHdrTrackRecs);
    slot->version = tf::getLE16(hdr + kHdrExtVersion);
    if (slot->trackrecs != slot->nrecs) {
      slot->trackrecs = slot->nrecs;
      slot->delchain = 0;
    }
  } else {
    slot->delchain = -1;
    slot->trackrecs = -1;
    // Untracked by its own header; other tables keep their tracking.
    slot->version = kNoExtension;
  }

  if (int code = readDescriptors(slot, room, *version); code != 0) return tf::failHandle(code);
  // Versions that flag their memo file in the header may leave the flag
  // clear: their memo fields tell.
  if (version->memoByFlag && !openMemo(slot, name, *version, hdr))
    return tf::failHandle(TFE_DOPEN_MEMO);
  // A damaged deletion mark is the record's damage, for its reader to meet;
  // the table still opens.
  if (slot->nrecs > 0 && TFDREAD(handle, 1, nullptr) < 0 && TfErr != TFE_DREAD_MARK)
    return tf::failHandle(TFE_DOPEN_RECORD1);

  joinGroup(handle, slot);
  guard.release();
  return handle;
}

IntT _TFDHDR(HdlDbf handle) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DCLOSE_HANDLE);
  BytT month, day, year;
  TFGETDATE(&month, &day, &year);
  if ((slot->flags & TF_FLAG_HDRCHANGED) == 0) return 0;

  // On failure the file stays open and the header-changed bit set, so that
  // a later write-back or close tries again.
  unsigned char hdr[kHdrSize];
  if (TFLREAD(slot->oshandle, 0, hdr, kHdrSize) != static_cast<LngT>(kHdrSize))
    return tf::fail(TFE_DHDR_READ);
  // Records another writer appended since stay counted.
  RNum count = tf::getLE32n(hdr + kHdrRecCount);
  if (count > slot->nrecs) slot->nrecs = count;
  if (slot->version != kNoExtension && hdr[kHdrMarkT] == kMarkT && hdr[kHdrMarkF] == kMarkF) {
    RNum tracked = tf::getLE32n(hdr + kHdrTrackRecs);
    if (tracked > slot->trackrecs && tracked <= slot->nrecs) slot->trackrecs = tracked;
  }
  hdr[kHdrYear] = year;
  hdr[kHdrMonth] = month;
  hdr[kHdrDay] = day;
  tf::putLE32n(hdr + kHdrRecCount, slot->nrecs);
  if (slot->version != kNoExtension) {
    hdr[kHdrMarkT] = kMarkT;
    hdr[kHdrMarkF] = kMarkF;
    tf::putLE32n(hdr + kHdrDelChain, slot->delchain);
    tf::putLE32n(hdr + kHdrTrackRecs, slot->trackrecs);
  }
  if (TFLWRITE(slot->oshandle, 0, hdr, kHdrSize) < 0) return tf::fail(TFE_DHDR_WRITE);
  slot->flags = static_cast<FlgT>(slot->flags & ~TF_FLAG_HDRCHANGED);
  return 0;
}

IntT TFDCLOSE(HdlDbf handle) {
  tf::clearCause();
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DCLOSE_HANDLE);
  // A header that cannot be written back is reported, but the table is
  // closed all the same: keeping the slot would keep it for the rest of the
  // process, since a second close fails the same way.
  int headerCode = _TFDHDR(handle) != 0 ? TfErr : 0;
  if (slot->flags & TF_FLAG_MEMOOPEN) {
    IntT rc = TFMCLOSE(slot->memo);
    // A memo slot that was given back all the same is no longer ours.
    if (tf::slotOf(slot->memo, TF_KIND_MEMO) == nullptr)
      slot->flags = static_cast<FlgT>(slot->flags & ~TF_FLAG_MEMOOPEN);
    if (rc != 0) return tf::fail(headerCode != 0 ? headerCode : TFE_DCLOSE_MEMO);
  }
  // The system releases the descriptor even when close reports a failure,
  // so the slot goes back in either case.
  IntT rc = TFLCLOSE(slot->oshandle);
  _TFPUTFSTRUCT(handle);
  if (headerCode != 0) return tf::fail(headerCode);
  if (rc != 0) return tf::fail(TFE_DCLOSE_CLOSE);
  return 0;
}

RNum TFDSIZE(HdlDbf handle) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DSIZE_HANDLE);
  catchUp(handle, slot);
  return slot->nrecs;
}

IntT TFDVERSION(HdlDbf handle) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DVERSION_HANDLE);
  return slot->filever;
}

}  // extern "C"
