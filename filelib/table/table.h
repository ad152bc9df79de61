// table.h - internals of the table layer, shared by its files and by its
// tests: the on-disk layout of a table file (header, field descriptors,
// terminator, the link of a deleted record) and of a memo file, the
// internal routines of the layer and a few small helpers.  Not part of the
// public surface.
#ifndef FILELIB_TABLE_TABLE_H
#define FILELIB_TABLE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/filelib.h"
#include "filelib/table/versions.h"

extern "C" {
// Chain number of an (already capitalised) field name.
IntT TFDICHASH(StrP name);
// Writes the header of an open table back when it changed.
IntT _TFDHDR(HdlDbf handle);
// Record image in the slot's buffer to the caller's structure, and back.
IntT _TFREC2BUF(HdlDbf handle, AnyP record);
IntT _TFBUF2REC(HdlDbf handle, AnyP record);
// Text into a blank-padded image field of `width` bytes, cut at the width.
IntT TFPUTFLD(ChrP dest, const char *text, LenT width);
// `width` image bytes out, followed by a NUL.
IntT TFGETFLD(ChrP dest, const char *src, LenT width);
}

namespace tf::table {

// Table header, 32 bytes at offset 0.  Numbers are little-endian.
//
// OFFSET SIZE DESCRIPTION
//      0    1 version byte: 0x03, or 0x83 when the table has memo fields
//      1    1 year of last update minus 1900
//      2    1 month of last update, 1..12
//      3    1 day of last update, 1..31
//      4    4 number of records, signed
//      8    2 header length: 32 + 32 * fields + 1 (terminator)
//     10    2 record length: 1 (deletion mark) + sum of the field widths
//     12    2 extension: version word, 0x0200 when written by creation
//     14    2 0
//     16    1 extension marker 'T'
//     17    1 extension marker 'F'
//     18    4 extension: first record of the chain of deleted records, 0 none
//     22    4 extension: record count kept by deletion tracking
//     26    3 0
//     29    1 language driver: the code page of the text, 0 when not recorded
//               (codepage.cpp holds the table of values)
//     30    2 0
constexpr std::size_t kHdrVersion = 0;
constexpr std::size_t kHdrYear = 1;
constexpr std::size_t kHdrMonth = 2;
constexpr std::size_t kHdrDay = 3;
constexpr std::size_t kHdrRecCount = 4;
constexpr std::size_t kHdrHdrLen = 8;
constexpr std::size_t kHdrRecLen = 10;
constexpr std::size_t kHdrExtVersion = 12;
constexpr std::size_t kHdrReserved14 = 14;
constexpr std::size_t kHdrMarkT = 16;
constexpr std::size_t kHdrMarkF = 17;
constexpr std::size_t kHdrDelChain = 18;
constexpr std::size_t kHdrTrackRecs = 22;
constexpr std::size_t kHdrReserved26 = 26;
constexpr std::size_t kHdrLangDriver = 29;
constexpr std::size_t kHdrReserved30 = 30;
constexpr std::size_t kHdrSize = 32;
static_assert(kHdrReserved26 + 3 == kHdrLangDriver && kHdrLangDriver + 1 == kHdrReserved30 &&
                  kHdrReserved30 + 2 == kHdrSize,
              "header fields fill 32 bytes");
static_assert(kHdrTrackRecs + 4 == kHdrReserved26 && kHdrDelChain + 4 == kHdrTrackRecs,
              "extension fields are back to back");

// Field descriptor, 32 bytes each, from offset 32, in field order.
//
// OFFSET SIZE DESCRIPTION
//      0   11 field name, NUL-terminated; every byte after the NUL is 0
//     11    1 type letter
//     12    4 0
//     16    1 width
//     17    1 decimals
//     18   14 0
constexpr std::size_t kFldName = 0;
constexpr std::size_t kFldNameSize = 11;
constexpr std::size_t kFldType = 11;
constexpr std::size_t kFldReserved12 = 12;
constexpr std::size_t kFldWidth = 16;
constexpr std::size_t kFldDecimals = 17;
constexpr std::size_t kFldReserved18 = 18;
constexpr std::size_t kFldSize = 32;
static_assert(kFldReserved18 + 14 == kFldSize, "descriptor fields fill 32 bytes");
static_assert(kFldName + kFldNameSize == kFldType, "name is followed by the type");

// A record: deletion mark, then the fields back to back.  A deleted record
// in the chain of deleted records carries the next record of the chain.
//
// OFFSET SIZE DESCRIPTION
//      0    1 deletion mark: ' ' live, '*' deleted
//      1    4 chain records only: next record of the chain, signed, 0 ends
constexpr std::size_t kRecMark = 0;
constexpr std::size_t kRecLink = 1;
constexpr std::size_t kRecChainSize = 5;

// The records follow the header region back to back; other programs may
// write one end-of-data byte after the last of them, and a file transfer
// in blocks (XMODEM's 128 bytes) pads the last block with more of them.
//
// OFFSET                       SIZE DESCRIPTION
//      header length           N*L  the N records the header counts, L bytes each
//      header length + N*L    0-127 optional: kEndOfData, each byte
constexpr unsigned char kEndOfData = TF_END_OF_DATA;  // 0x1A, also the end of a memo text
constexpr std::size_t kEndOfDataMax = 127;

// Memo file: blocks of 512 bytes; block 0 is the header.
//
// OFFSET SIZE DESCRIPTION
//      0    4 number of the next free block, little-endian, unsigned, 1 in
//             a new file
//      4    1 kEndOfData
//      5  507 0 (other readers expect the whole first block to exist)
//
// A memo from block n on (n >= 1), at offset n * 512:
//
// OFFSET SIZE DESCRIPTION
//      0    L the text, no byte kEndOfData in it
//      L    2 kEndOfData twice; the text ends at the first
//    L+2    . 0 up to the end of the last block the memo takes
constexpr std::size_t kMemoNextBlk = 0;
constexpr std::size_t kMemoEofMark = 4;
constexpr std::size_t kMemoHdrSize = 512;
constexpr std::size_t kMemoBlockSize = 512;
constexpr std::size_t kMemoTermSize = 2;
constexpr BNum kMemoFirstFree = 1;
static_assert(kMemoHdrSize == kMemoBlockSize, "the header is block 0");

constexpr unsigned char kVersionPlain = 0x03;
constexpr unsigned char kVersionMemo = 0x83;
constexpr std::uint16_t kExtVersion = 0x0200;
constexpr WrdT kNoExtension = 255;  // slot version of a table without it
constexpr unsigned char kMarkT = 'T';
constexpr unsigned char kMarkF = 'F';
constexpr unsigned char kTerminator = 0x0D;
constexpr char kLive = ' ';
constexpr char kDeleted = '*';

// What a record's deletion mark says, the one rule for every reader of the
// table: a blank is live, '*' deleted, and any other byte is damage, taken
// for neither (other programs skip such a record or refuse the table).
enum class Mark { kIsLive, kIsDeleted, kIsDamaged };
inline Mark markOf(char mark) {
  return mark == kLive ? Mark::kIsLive : mark == kDeleted ? Mark::kIsDeleted : Mark::kIsDamaged;
}
constexpr int kMaxFields = 128;
constexpr std::size_t kNameMax = 10;  // characters of a field name

// Deletion tracking applies to a table while the setting is on and the
// table's own header carries the extension: a property of each open table,
// which a table without the extension never changes for the others.
inline bool tracked(const SlotT *slot) {
  return TfTrackDeletes != 0 && slot->version != kNoExtension;
}

// Highest valid record number: the tracked count under deletion tracking,
// else the header's count.
inline RNum lastValid(const SlotT *slot) { return tracked(slot) ? slot->trackrecs : slot->nrecs; }

// Whether the slot's file was opened without write access.
inline bool readOnly(const SlotT *slot) { return (slot->flags & TF_FLAG_RDONLY) != 0; }

// Whether the access mode in TfFileMode gives no write access.
inline bool readOnlyMode() { return (TfFileMode & (TF_MODE_RDWR | TF_MODE_WRONLY)) == 0; }

// Closes an open table's memo file and file and gives its slot back,
// keeping the code in TfErr: the undoing of a failed open, and the end of a
// handle whose file was replaced and cannot be opened again.
void releaseTable(HdlDbf handle);

// The memo file's name for table `name` into `out` (TF_NAME_MAX bytes);
// false when it does not fit.
bool memoFileName(StrP name, char *out, const char *extension = "dbt");
// TFMCREATE, or an empty memo file of another format; with `fresh`, the
// memo file is created exclusively (TFLCREATENEW) and an existing one is
// never emptied.
IntT createMemo(StrP name, bool fresh, MemoFormat format = MemoFormat::kDbase3);
// Whether the memo file of table `name` exists, under any case.
bool memoExists(StrP name, MemoFormat format = MemoFormat::kDbase3);
// The lock of one change of a table open for writing (lock.cpp): the
// exclusive lock unless the caller holds it, and the record count read
// again from the header on disk; 0 or a code.  endChange() writes the
// header back and lets the lock of the change go (0 or a code);
// abandonChange() lets it go without writing.
int beginChange(HdlDbf handle, SlotT *slot);
int endChange(HdlDbf handle, SlotT *slot);
void abandonChange(HdlDbf handle, SlotT *slot);
// Keeps the counts before an append; undoAppend() puts them back when the
// appended record could not be written.
void noteAppend(HdlDbf handle, const SlotT *slot);
void undoAppend(HdlDbf handle, SlotT *slot);
// Whether an append (TFDNEWREC) of this handle waits for its record's
// TFDWRITE.
bool appendPending(HdlDbf handle);
// The autoincrement fields of the record buffer get their next values, and
// the counters on disk move on (autoinc.cpp): 0 or TFE_DNEWREC_AUTOINC.
int assignAutoincrement(SlotT *slot);
bool hasAutoincrement(const SlotT *slot);
// The record buffer as a new record has it: live, every field empty
// (field_types.h's blankImage).
void blankRecord(SlotT *slot);
// Raises the slot's record count (and tracked count) to what the header
// on disk says, when another writer appended; 0 or a code.
int refreshCounts(SlotT *slot);
// The counts shared by the handles this process has open on one table or
// memo file (sharing.cpp): a table's record and tracked counts, a memo
// file's next free block.  joinGroup() puts a handle whose counts were just
// read in the group of its file (again after it moved to a packed file);
// publishCounts() hands the group the counts of a change that is in the
// file; catchUp() raises the handle's counts to the group's.
void joinGroup(IntT handle, SlotT *slot);
void publishCounts(IntT handle, const SlotT *slot);
void catchUp(IntT handle, SlotT *slot);

// Whether record `number` lies within `last(slot)`, the count that applies,
// after catching up with the handle's group when it lies past it.
template <class Last>
bool counted(HdlDbf handle, SlotT *slot, RNum number, Last last) {
  if (number < 1) return false;
  if (number <= last(slot)) return true;
  catchUp(handle, slot);
  return number <= last(slot);
}
inline RNum recordCount(const SlotT *slot) { return slot->nrecs; }

// The steps of TFDPACK (pack.cpp), for a pack that replaces indexes with
// the table: packInto() writes the packed copy of the table into a new
// temporary file (0, or -1 with TfErr set; `*live` the records kept);
// packStepCode() is the code of a failed TempFile step; adoptPacked()
// moves the slot to the packed file once it is in place.
int packInto(SlotT *slot, tf::TempFile *temp, RNum *live);
int packStepCode(tf::TempFile::Step step);
void adoptPacked(SlotT *slot, HdlT packed, RNum live);
// What a table is created from: TFDCREATE and TFDCREATENEW give no family
// (dBASE III by the rules of those routines), TFDCREATEVER one.
struct CreateRequest {
  StrP name;
  IntT count;
  TvarT *fields;
  const TfFieldOptT *options;  // null: no flags
  const TableFamily *family;   // null: TFDCREATE's rules
  bool fresh;                  // never overwrite, all or nothing
};
IntT createTable(const CreateRequest &request);

// The record of a pack's renames (pack_record.cpp).  One file a pack moves:
// its packed copy under the temporary name, open on `handle`, and the file
// it replaces, open on `oldHandle` (-1: looked up by `target`).
struct PackMove {
  const char *temporary;
  const char *target;
  HdlT handle;
  HdlT oldHandle;
};
// Written (write() then commit(), which forces the directory: from then on
// the pack is certain), held locked, and removed once the last rename is
// on disk; every call gives 0, or -1 with TfErr set.
class PackRecord {
 public:
  PackRecord() = default;
  ~PackRecord();
  PackRecord(const PackRecord &) = delete;
  PackRecord &operator=(const PackRecord &) = delete;
  int write(const char *table, const PackMove *moves, int count);
  int commit(const char *table);
  int remove(const char *table);

 private:
  int fd_ = -1;
  std::string name_;
};
// The record's name beside `table`.
std::string packRecordName(const char *table);
// TFDPACKFINISH on the table file `table` (`apply` 0, 1 or 2): 0 (no
// record), 1, 2 or -1.
int finishPack(const char *table, int apply, IntT *left);

// One field of an open table found by name: its descriptor and the offset of
// its bytes in the record image (the deletion mark is offset 0).
struct FieldRef {
  const TvarT *field = nullptr;
  std::size_t offset = 0;
};

// The first field whose name equals `name` ignoring ASCII case; `field` is
// null when there is none.  Offsets are counted over the descriptors, which
// the open checked to fit the record length.
FieldRef findField(const SlotT *slot, const char *name);
// The offset in the record image of the bytes of field `position` (0 to
// nflds - 1), counted over the descriptors as findField counts them.
std::size_t fieldOffset(const SlotT *slot, IntT position);

// Where a record stands with respect to the chain of deleted records.
enum class ChainState { kOff, kOn, kReadFailed };

// Whether record `number` is on the table's chain of deleted records,
// walking the chain from its head.  The walk stops at a link that leaves the
// table or a record without the deletion mark (as the reuse of a record
// does), and after as many steps as the table has records, so a damaged
// chain never makes it loop.
ChainState onChain(const SlotT *slot, RNum number);

// Whether the table's chain of deleted records is in force: the header has
// the extension and the tracked count agrees with the record count (else the
// next tracked operation drops the chain).
inline bool chainInForce(const SlotT *slot) {
  return slot->version != kNoExtension && slot->delchain > 0 && slot->trackrecs == slot->nrecs;
}

// The most records a table holds: its header counts them in 32 bits.
constexpr RNum kMaxRecords = tf::kMax32;

// Byte position of record `n` (from 1) of the table in `slot`, or -1 for a
// number no header counts.  Computed in 64 bits: the last record of the
// largest table ends below 2^48.
inline PosT recordPos(const SlotT *slot, RNum n) {
  if (n < 1 || n > kMaxRecords) return -1;
  return (n - 1) * slot->reclen + slot->hdrlen;
}

// Receives the records of a scan: a non-zero answer stops it.
class RecordVisitor {
 public:
  virtual int record(RNum number, const unsigned char *image) = 0;

 protected:
  ~RecordVisitor() = default;
};

enum class ScanResult { kDone, kStopped, kNoMemory, kReadFailed };

// Hands every record of the open table `t` (1 to its record count) to
// `visitor` in record order, but those on the chain of deleted records;
// records the header counts beyond the end of the file come as blank live
// records (scan.cpp).  Nothing of the slot changes.
ScanResult scanRecords(const SlotT *t, RecordVisitor *visitor);

// The Julian Day Number of a calendar date as TFCHR2DATE reads its text:
// years below 100 are taken as 19xx, days and months beyond their range
// count on into the following ones.
LngT dayNumber(std::int64_t month, std::int64_t day, std::int64_t year);

// The same without the two-digit rule: the year is taken as written.
LngT julianDay(std::int64_t month, std::int64_t day, std::int64_t year);

// The day number a record structure gets for a date field's `width` image
// bytes: YYYYMMDD with the year as stored (0001 is the year 1, never 1901),
// days and months beyond their range counting on as in TFCHR2DATE; 0 for
// an empty date (all zeros, or any blank or NUL among the eight bytes) and
// for the year 0000.  For calendar dates it agrees with the type table's
// date (field_types.h), which refuses the others.
LngT storedDay(const char *image, std::size_t width);

// The calendar date of a Julian Day Number (not 0), as TFDATE2CHR writes
// it; true when it lies in years 0 to 9999, so that it fits MM/DD/YYYY.
bool calendarDate(LngT jdn, std::int64_t *month, std::int64_t *day, std::int64_t *year);

// Closes an operating-system handle when a create operation fails, keeping
// the code of the failing step in TfErr.
class CloseOnFail {
 public:
  explicit CloseOnFail(HdlT handle) : handle_(handle) {}
  ~CloseOnFail() {
    if (handle_ < 0) return;
    int keep = TfErr;
    TFLCLOSE(handle_);
    TfErr = keep;
  }
  void release() { handle_ = -1; }
  CloseOnFail(const CloseOnFail &) = delete;
  CloseOnFail &operator=(const CloseOnFail &) = delete;

 private:
  HdlT handle_;
};

// What TFDCREATE records about the code page TfCodePage names (or the byte
// TfLangDriver gives): the language-driver byte, and for a page that has
// none, a .cpg file beside
// the table, made by prepare() exclusively before the table is written and
// deleted again by the destructor unless keep() was called.
class CodePageRecord {
 public:
  CodePageRecord() = default;
  ~CodePageRecord();
  CodePageRecord(const CodePageRecord &) = delete;
  CodePageRecord &operator=(const CodePageRecord &) = delete;
  // For the table `path` (its extension applied): 0, or -1 with TfErr
  // 101 (TfCodePage names no code page) or 102 (the .cpg file cannot be
  // made, or one beside the table names another code page).
  int prepare(const char *path);
  BytT driver() const { return driver_; }
  void keep() { made_ = false; }

 private:
  BytT driver_ = 0;
  bool made_ = false;
  char cpg_[TF_NAME_MAX] = {};
};

}  // namespace tf::table

#endif  // FILELIB_TABLE_TABLE_H
