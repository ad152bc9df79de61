// memotext.cpp - the texts of memo files: TFMWRITE stores a text at the next
// free block, TFMREAD reads the text that starts at a block (TFMINSPECT too,
// whatever the next free block says, for a salvager), and TFDGETMEMO
// and TFDPUTMEMO do the same through a memo field of a table's record
// buffer, which holds the block number right-aligned (blanks, or 0, for no
// memo).  The block layout is in table.h; opening and closing memo files,
// and the header's next-free-block number, belong to memo.cpp.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/field_types.h"
#include "filelib/table/memo_formats.h"
#include "filelib/table/table.h"
#include "filelib/table/versions.h"

namespace {

using namespace tf::table;

// Bytes moved per transfer: a whole number of blocks within one LenT count.
constexpr std::size_t kChunk = 60 * kMemoBlockSize;
static_assert(kChunk <= std::numeric_limits<LenT>::max(), "one transfer per chunk");

constexpr std::int64_t kPosMax = std::numeric_limits<PosT>::max();

// The block number that memo field `ref` of the record buffer holds: 0 for
// none (blanks, NULs or 0), -1 when it holds anything else.
BNum fieldBlock(const SlotT *slot, const FieldRef &ref) {
  FieldValue v = decodeField('M', slot->recbuf + ref.offset, ref.field->flen);
  return v.kind == ValueKind::kRefused ? -1 : static_cast<BNum>(v.number);
}

// Memo field `name` of an open table with its memo file, or a code.
int memoField(SlotT *slot, const char *name, FieldRef *ref, int nameCode, int memoCode) {
  *ref = findField(slot, name);
  const FieldType *type = ref->field == nullptr ? nullptr : fieldType(ref->field->ftyp);
  if (type == nullptr || type->holds != ValueKind::kBlock) return nameCode;
  if ((slot->flags & TF_FLAG_MEMOOPEN) == 0 || tf::slotOf(slot->memo, TF_KIND_MEMO) == nullptr)
    return memoCode;
  return 0;
}

// The text that starts at `block`: its length, up to its first 0x1A, and
// its first `capacity` bytes (and a NUL when there is room).  Without
// `toEnd` a text must end before the end of the file; with it the end of
// the file ends the text too.
LngT readText(SlotT *slot, BNum block, char *buffer, LngT capacity, bool toEnd) {
  std::int64_t at = block * std::int64_t{kMemoBlockSize};
  std::int64_t length = 0;
  unsigned char chunk[kChunk];
  while (true) {
    // A memo that would run past the largest position cannot end in the file.
    if (at > kPosMax) return tf::fail(TFE_MREAD_UNTERMINATED);
    std::int64_t room = kPosMax - at;
    LenT want = static_cast<LenT>(room < static_cast<std::int64_t>(kChunk) ? room : kChunk);
    LngT got = want == 0 ? 0 : TFLREAD(slot->oshandle, static_cast<PosT>(at), chunk, want);
    if (got < 0) return tf::fail(TFE_MREAD_READ);
    if (got == 0) {
      if (toEnd) break;
      return tf::fail(TFE_MREAD_UNTERMINATED);
    }
    const void *end = std::memchr(chunk, kEndOfData, static_cast<std::size_t>(got));
    std::int64_t n = end != nullptr ? static_cast<const unsigned char *>(end) - chunk : got;
    if (length < capacity) {
      std::int64_t copy = capacity - length < n ? capacity - length : n;
      std::memcpy(buffer + length, chunk, static_cast<std::size_t>(copy));
    }
    length += n;
    if (length > std::numeric_limits<LngT>::max()) return tf::fail(TFE_MREAD_UNTERMINATED);
    if (end != nullptr) break;
    at += got;
  }
  if (capacity > length) buffer[length] = '\0';
  return static_cast<LngT>(length);
}

// Appends a memo of `length` bytes at the next free block, in the memo
// file's format: its head, the data, its end and zeros to the end of its
// last block.  Nothing refers to these blocks until the next free block
// moves past them, so a failure part way leaves the memo file as it was.
BNum writeMemo(SlotT *slot, const char *data, LngT length, MemoContent content) {
  if (length < 0 || (data == nullptr && length > 0)) return tf::fail(TFE_MWRITE_ARGS);
  const MemoDescriptor &format = memoDescriptor(static_cast<MemoFormat>(slot->memofmt));
  // A format that ends a text at its first 0x1A cannot hold one: the memo
  // would read back shorter than it was written.
  if (format.endSize != 0 && length > 0 &&
      std::memchr(data, kEndOfData, static_cast<std::size_t>(length)) != nullptr)
    return tf::fail(TFE_MWRITE_EOFBYTE);
  if (readOnly(slot)) return tf::fail(TFE_MWRITE_RDONLY);
  // After the memos other handles of this process wrote.
  catchUp(tf::handleOf(slot), slot);
  const std::int64_t blockSize = slot->blocksize;
  if (blockSize <= 0 || slot->nextblk < firstMemoBlock(slot->blocksize))
    return tf::fail(TFE_MWRITE_HEADER);

  unsigned char head[kMemoHeadMax];
  const std::size_t headSize = format.head(head, content, length);
  const std::int64_t size = static_cast<std::int64_t>(headSize) + length +
                            static_cast<std::int64_t>(format.endSize);
  // A memo with its length in its head that fills its last block exactly
  // gets one block more: Perl XBase reads the block after such a memo too,
  // and fails when the file ends there.
  const std::int64_t blocks = format.endSize == 0 ? size / blockSize + 1
                                                  : (size + blockSize - 1) / blockSize;
  const std::int64_t start = slot->nextblk * blockSize;
  // The header holds the next free block in four bytes.
  if (slot->nextblk > kMemoNextBlockMax || blocks > kMemoNextBlockMax - slot->nextblk)
    return tf::fail(TFE_MWRITE_FULL);
  // The length fields of the formats hold at most 32 bits.
  if (size > std::numeric_limits<LngT>::max()) return tf::fail(TFE_MWRITE_FULL);

  std::int64_t at = start;
  if (headSize > 0 &&
      TFLWRITE(slot->oshandle, static_cast<PosT>(at), head, static_cast<LenT>(headSize)) < 0)
    return tf::fail(TFE_MWRITE_WRITE);
  at += static_cast<std::int64_t>(headSize);
  for (std::int64_t done = 0; done < length;) {
    std::int64_t n = length - done;
    if (n > static_cast<std::int64_t>(kChunk)) n = kChunk;
    if (TFLWRITE(slot->oshandle, static_cast<PosT>(at), const_cast<char *>(data + done),
                 static_cast<LenT>(n)) < 0)
      return tf::fail(TFE_MWRITE_WRITE);
    done += n;
    at += n;
  }
  // The end, then zeros to the end of the last block, a chunk at a time.
  std::int64_t tail = start + blocks * blockSize - at;
  static const unsigned char kZeros[kChunk] = {};
  const unsigned char end[kMemoTermSize] = {kEndOfData, kEndOfData};
  static_assert(kMemoTermSize <= kChunk, "the end fits a chunk");
  bool first = true;
  while (tail > 0) {
    std::int64_t n = tail < static_cast<std::int64_t>(kChunk) ? tail : kChunk;
    unsigned char piece[kChunk];
    const unsigned char *bytes = kZeros;
    if (first && format.endSize > 0) {
      std::memset(piece, 0, static_cast<std::size_t>(n));
      std::memcpy(piece, end, format.endSize);
      bytes = piece;
    }
    first = false;
    if (TFLWRITE(slot->oshandle, static_cast<PosT>(at), const_cast<unsigned char *>(bytes),
                 static_cast<LenT>(n)) < 0)
      return tf::fail(TFE_MWRITE_WRITE);
    at += n;
    tail -= n;
  }

  const BNum firstBlock = slot->nextblk;
  slot->nextblk = firstBlock + blocks;
  if (TfAutoFlush != 0) {
    unsigned char next[4];
    format.putNext(next, slot->nextblk);
    if (TFLWRITE(slot->oshandle, kMemoNextBlk, next, sizeof next) < 0) {
      slot->nextblk = firstBlock;
      return tf::fail(TFE_MWRITE_FLUSH);
    }
    slot->hdrnextblk = slot->nextblk;
  }
  publishCounts(tf::handleOf(slot), slot);
  return firstBlock;
}

}  // namespace

extern "C" {

BNum TFMWRITE(HdlDbt memo, const char *text, LngT length) {
  SlotT *slot = tf::slotOf(memo, TF_KIND_MEMO);
  if (slot == nullptr) return tf::fail(TFE_MWRITE_HANDLE);
  return writeMemo(slot, text, length, MemoContent::kText);
}

LngT TFMREAD(HdlDbt memo, BNum block, char *buffer, LngT capacity) {
  SlotT *slot = tf::slotOf(memo, TF_KIND_MEMO);
  if (slot == nullptr) return tf::fail(TFE_MREAD_HANDLE);
  if (capacity < 0 || (buffer == nullptr && capacity > 0)) return tf::fail(TFE_MREAD_ARGS);
  if (block >= slot->nextblk) catchUp(memo, slot);
  if (block < firstMemoBlock(slot->blocksize) || block >= slot->nextblk)
    return tf::fail(TFE_MREAD_BLOCK);
  const MemoDescriptor &format = memoDescriptor(static_cast<MemoFormat>(slot->memofmt));
  if (format.read != nullptr) return format.read(slot, block, buffer, capacity);
  return readText(slot, block, buffer, capacity, false);
}

LngT TFMINSPECT(HdlDbt memo, BNum block, char *buffer, LngT capacity) {
  SlotT *slot = tf::slotOf(memo, TF_KIND_MEMO);
  if (slot == nullptr) return tf::fail(TFE_MREAD_HANDLE);
  if (capacity < 0 || (buffer == nullptr && capacity > 0)) return tf::fail(TFE_MREAD_ARGS);
  PosT length = TFLFLEN(slot->oshandle);
  if (length < 0) return tf::fail(TFE_MREAD_READ);
  if (block < firstMemoBlock(slot->blocksize) || block > kMemoNextBlockMax ||
      block * std::int64_t{slot->blocksize} >= length)
    return tf::fail(TFE_MREAD_BLOCK);
  // A memo with its length in its head is read by it, whatever the header says.
  const MemoDescriptor &format = memoDescriptor(static_cast<MemoFormat>(slot->memofmt));
  if (format.read != nullptr) return format.read(slot, block, buffer, capacity);
  return readText(slot, block, buffer, capacity, true);
}

LngT TFDGETMEMO(HdlDbf table, const char *field, char *buffer, LngT capacity) {
  SlotT *slot = tf::slotOf(table, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETMEMO_HANDLE);
  FieldRef ref;
  if (int code = memoField(slot, field, &ref, TFE_DGETMEMO_NAME, TFE_DGETMEMO_NOMEMO); code != 0)
    return tf::fail(code);
  BNum block = fieldBlock(slot, ref);
  if (nullByFlags(slot, static_cast<IntT>(ref.field - slot->fields))) block = 0;
  if (block < 0) return tf::fail(TFE_DGETMEMO_VALUE);
  if (block == 0) {
    if (capacity < 0 || (buffer == nullptr && capacity > 0)) return tf::fail(TFE_MREAD_ARGS);
    if (capacity > 0) buffer[0] = '\0';
    return 0;
  }
  return TFMREAD(slot->memo, block, buffer, capacity);
}

IntT TFDPUTMEMO(HdlDbf table, const char *field, const char *text, LngT length) {
  SlotT *slot = tf::slotOf(table, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DPUTMEMO_HANDLE);
  FieldRef ref;
  if (int code = memoField(slot, field, &ref, TFE_DPUTMEMO_NAME, TFE_DPUTMEMO_NOMEMO); code != 0)
    return tf::fail(code);
  char *img = slot->recbuf + ref.offset;
  const std::size_t w = ref.field->flen;
  // A memo put, even an empty one, is a value: the field is no longer null.
  const auto index = static_cast<IntT>(ref.field - slot->fields);
  if (length == 0) {
    encodeBlockNumber(0, img, w);
    setFlagBit(slot, nullBit(slot, index), false);
    return 0;
  }
  // The field must be able to hold the number before a block is written
  // for it.
  const SlotT *memo = &TfFile[slot->memo];
  char probe[std::numeric_limits<BytT>::max()];
  if (memo->nextblk >= firstMemoBlock(memo->blocksize) &&
      !encodeBlockNumber(memo->nextblk, probe, w))
    return tf::fail(TFE_DPUTMEMO_FIT);
  BNum block = writeMemo(&TfFile[slot->memo], text, length, memoContentOf(ref.field->ftyp));
  if (block < 0) return -1;
  encodeBlockNumber(block, img, w);
  setFlagBit(slot, nullBit(slot, index), false);
  return 0;
}

}  // extern "C"
