// memo_formats.cpp - the memo descriptors of memo_formats.h and the reading
// of memos made of a block head and data.
#include "filelib/table/memo_formats.h"

#include <cstring>
#include <limits>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/table.h"

namespace tf::table {
namespace {

constexpr std::size_t kHeadSize = kMemoHeaderSize;
constexpr std::size_t kDbase4BlockSizeAt = 20;
constexpr std::size_t kFoxBlockSizeAt = 6;
constexpr std::size_t kBlockHeadSize = 8;
constexpr std::size_t kBlockLengthAt = 4;
constexpr std::uint32_t kDefaultBlockSize = 512;
constexpr std::uint32_t kFoxNewBlockSize = 64;
constexpr unsigned char kDbase4Marker[4] = {0xFF, 0xFF, 0x08, 0x00};
static_assert(kBlockHeadSize <= kMemoHeadMax, "a block head fits its buffer");

// FoxPro block types.
constexpr std::uint32_t kFoxPicture = 0;
constexpr std::uint32_t kFoxText = 1;
constexpr std::uint32_t kFoxObject = 2;

bool dbase3Header(const unsigned char *head, BNum *next, std::uint32_t *size) {
  *next = tf::getLE32(head);
  *size = kDefaultBlockSize;
  return true;
}

bool dbase4Header(const unsigned char *head, BNum *next, std::uint32_t *size) {
  *next = tf::getLE32(head);
  *size = tf::getLE16(head + kDbase4BlockSizeAt);
  if (*size == 0) *size = kDefaultBlockSize;
  return *size >= kBlockHeadSize;
}

bool foxHeader(const unsigned char *head, BNum *next, std::uint32_t *size) {
  *next = tf::getBE32(head);
  *size = tf::getBE16(head + kFoxBlockSizeAt);
  return *size > 0;
}

void putNextLE(unsigned char *out, BNum next) {
  tf::putLE32(out, static_cast<std::uint32_t>(next));
}

void putNextBE(unsigned char *out, BNum next) {
  tf::putBE32(out, static_cast<std::uint32_t>(next));
}

void dbase3NewHeader(unsigned char *out) {
  putNextLE(out + kMemoNextBlk, kMemoFirstFree);
  out[kMemoEofMark] = kEndOfData;
}

void dbase4NewHeader(unsigned char *out) {
  putNextLE(out + kMemoNextBlk, firstMemoBlock(kDefaultBlockSize));
  tf::putLE16(out + kDbase4BlockSizeAt, static_cast<std::uint16_t>(kDefaultBlockSize));
}

void foxNewHeader(unsigned char *out) {
  putNextBE(out, firstMemoBlock(kFoxNewBlockSize));
  tf::putBE16(out + kFoxBlockSizeAt, static_cast<std::uint16_t>(kFoxNewBlockSize));
}

std::size_t noHead(unsigned char *, MemoContent, LngT) { return 0; }

std::size_t dbase4Head(unsigned char *out, MemoContent, LngT length) {
  std::memcpy(out, kDbase4Marker, sizeof kDbase4Marker);
  tf::putLE32(out + kBlockLengthAt, static_cast<std::uint32_t>(length) + kBlockHeadSize);
  return kBlockHeadSize;
}

std::size_t foxHead(unsigned char *out, MemoContent content, LngT length) {
  std::uint32_t type = content == MemoContent::kPicture  ? kFoxPicture
                       : content == MemoContent::kObject ? kFoxObject
                                                         : kFoxText;
  tf::putBE32(out, type);
  tf::putBE32(out + kBlockLengthAt, static_cast<std::uint32_t>(length));
  return kBlockHeadSize;
}

// The data of a memo whose `length` bytes start at byte `at` of the file.
LngT readData(SlotT *slot, std::int64_t at, std::int64_t length, char *buffer, LngT capacity) {
  PosT fileLength = TFLFLEN(slot->oshandle);
  if (fileLength < 0) return tf::fail(TFE_MREAD_READ);
  if (length < 0 || at + length > fileLength || length > 0x7FFFFFFF)
    return tf::fail(TFE_MREAD_UNTERMINATED);
  std::int64_t copy = length < capacity ? length : capacity;
  // One transfer moves at most a LenT of bytes.
  constexpr std::int64_t kMost = std::numeric_limits<LenT>::max();
  for (std::int64_t done = 0; done < copy;) {
    std::int64_t n = copy - done < kMost ? copy - done : kMost;
    if (TFLREAD(slot->oshandle, static_cast<PosT>(at + done), buffer + done,
                static_cast<LenT>(n)) != static_cast<LngT>(n))
      return tf::fail(TFE_MREAD_READ);
    done += n;
  }
  if (capacity > length) buffer[length] = '\0';
  return static_cast<LngT>(length);
}

// Bytes read at once from a memo's first block: its head and, for most
// memos, all of its data, in one transfer.
constexpr std::size_t kFirstRead = 1024;

// The memo that starts at `block`, whose data length `lengthOf` takes from
// its head (-1: no head of the format).  A memo within the first read is
// copied from it; a longer one is read by its length.
LngT headedRead(SlotT *slot, BNum block, std::int64_t (*lengthOf)(const unsigned char *),
                char *buffer, LngT capacity) {
  const std::int64_t at = block * slot->blocksize;
  unsigned char first[kFirstRead];
  // Never past the largest position: a memo near it is read in its length.
  const std::int64_t room = std::int64_t{std::numeric_limits<PosT>::max()} - at;
  const LenT want = static_cast<LenT>(room < std::int64_t{kFirstRead} ? (room < 0 ? 0 : room)
                                                                      : std::int64_t{kFirstRead});
  LngT got = TFLREAD(slot->oshandle, static_cast<PosT>(at), first, want);
  if (got < static_cast<LngT>(kBlockHeadSize)) return tf::fail(TFE_MREAD_READ);
  std::int64_t length = lengthOf(first);
  if (length < 0) return tf::fail(TFE_MREAD_UNTERMINATED);
  if (std::int64_t{kBlockHeadSize} + length > got)
    return readData(slot, at + kBlockHeadSize, length, buffer, capacity);
  std::int64_t copy = length < capacity ? length : capacity;
  if (copy > 0) std::memcpy(buffer, first + kBlockHeadSize, static_cast<std::size_t>(copy));
  if (capacity > length) buffer[length] = '\0';
  return static_cast<LngT>(length);
}

// The length of a dBASE IV memo's text: the stored length counts the head.
std::int64_t dbase4Length(const unsigned char *head) {
  if (std::memcmp(head, kDbase4Marker, sizeof kDbase4Marker) != 0) return -1;
  return std::int64_t{tf::getLE32(head + kBlockLengthAt)} - std::int64_t{kBlockHeadSize};
}

std::int64_t foxLength(const unsigned char *head) { return tf::getBE32(head + kBlockLengthAt); }

LngT dbase4Read(SlotT *slot, BNum block, char *buffer, LngT capacity) {
  return headedRead(slot, block, dbase4Length, buffer, capacity);
}

LngT foxRead(SlotT *slot, BNum block, char *buffer, LngT capacity) {
  return headedRead(slot, block, foxLength, buffer, capacity);
}

constexpr MemoDescriptor kMemoFormats[] = {
    {MemoFormat::kDbase3, "dbt", dbase3Header, putNextLE, dbase3NewHeader, noHead, kMemoTermSize,
     nullptr},
    {MemoFormat::kDbase4, "dbt", dbase4Header, putNextLE, dbase4NewHeader, dbase4Head, 0,
     dbase4Read},
    {MemoFormat::kFoxPro, "fpt", foxHeader, putNextBE, foxNewHeader, foxHead, 0, foxRead},
};

}  // namespace

MemoContent memoContentOf(unsigned char letter) {
  return letter == 'P'   ? MemoContent::kPicture
         : letter == 'G' ? MemoContent::kObject
                         : MemoContent::kText;
}

const MemoDescriptor &memoDescriptor(MemoFormat format) {
  for (const MemoDescriptor &d : kMemoFormats)
    if (d.format == format) return d;
  return kMemoFormats[0];
}

void emptyMemoHeader(MemoFormat format, unsigned char *head) {
  std::memset(head, 0, kHeadSize);
  memoDescriptor(format).newHeader(head);
}

HdlDbt openMemoFile(StrP name, MemoFormat format, bool readOnly) {
  const MemoDescriptor &d = memoDescriptor(format);
  tf::SlotClaim claim;
  int n = claim.handle();
  if (n < 0) return tf::failHandle(TFE_MOPEN_NOSLOT);
  char path[TF_NAME_MAX];
  if (!memoFileName(name, path, d.extension)) return tf::failHandle(TFE_MOPEN_OPEN);
  HdlT h = TFLOPEN(path);
  if (h < 0) return tf::failHandle(TFE_MOPEN_OPEN);

  SlotT *slot = TFSLOT(static_cast<IntT>(n));
  slot->oshandle = h;
  slot->kind = TF_KIND_MEMO;
  claim.keep();
  slot->flags = readOnly ? TF_FLAG_RDONLY : 0;
  tf::setSlotName(slot, tf::lastOpenedName());

  unsigned char head[kHeadSize] = {};
  LngT got = TFLREAD(h, 0, head, kHeadSize);
  BNum next = 0;
  std::uint32_t size = 0;
  // A dBASE III memo file needs only its first number.
  bool whole = format == MemoFormat::kDbase3 ? got >= 4 : got == static_cast<LngT>(kHeadSize);
  if (!whole || !d.header(head, &next, &size) || size > 0xFFFF) {
    TFLCLOSE(h);
    _TFPUTFSTRUCT(static_cast<HdlT>(n));
    return tf::failHandle(TFE_MOPEN_READ);
  }
  slot->hdrnextblk = slot->nextblk = next;
  slot->blocksize = static_cast<WrdT>(size);
  slot->memofmt = static_cast<BytT>(format);
  joinGroup(static_cast<IntT>(n), slot);
  return static_cast<HdlDbt>(n);
}

}  // namespace tf::table
