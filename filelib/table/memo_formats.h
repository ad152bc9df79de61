// memo_formats.h - the kinds of memo file, one descriptor each: the
// extension, the header a new file gets, how the header gives the next free
// block and the block size, and how a memo is laid into its blocks and read
// from its first block.  TFDOPEN chooses the descriptor by the table's
// version (versions.h); the memo slot keeps it.  Writing is the same for
// every format (memotext.cpp): a memo is appended at the next free block as
// the descriptor's head, the data and the descriptor's end, with zeros to
// the end of its last block; a rewritten memo's old blocks are left as they
// are, unused, as the other writers of each format leave them.
//
// dBASE III .dbt: table.h.
//
// dBASE IV .dbt, header (block 0):
// OFFSET SIZE DESCRIPTION
//      0    4 next free block, little-endian, unsigned
//     20    2 block size in bytes, little-endian (0: 512)
// A memo from block n on, at offset n * block size:
//      0    4 marker FF FF 08 00
//      4    4 length of marker, length and text, little-endian
//      8    . the text (any bytes)
//
// FoxPro .fpt, header (the first 512 bytes):
// OFFSET SIZE DESCRIPTION
//      0    4 next free block, big-endian, unsigned
//      6    2 block size in bytes, big-endian
// A memo from block n on, at offset n * block size:
//      0    4 type, big-endian: 0 picture, 1 text, 2 object
//      4    4 length of the data, big-endian
//      8    . the data (any bytes)
#ifndef FILELIB_TABLE_MEMO_FORMATS_H
#define FILELIB_TABLE_MEMO_FORMATS_H

#include <cstddef>
#include <cstdint>

#include "filelib/filelib.h"
#include "filelib/table/versions.h"

namespace tf::table {

// What a memo holds, for the formats whose blocks say it.
enum class MemoContent : std::uint8_t { kText, kPicture, kObject };

// The content that a memo field of type `letter` holds: P pictures, G
// objects, the rest text.
MemoContent memoContentOf(unsigned char letter);

// The bytes that precede or follow a memo's data in its first block.
constexpr std::size_t kMemoHeadMax = 8;

struct MemoDescriptor {
  MemoFormat format;
  const char *extension;  // in lower case
  // From the first 512 bytes of the file: the next free block and the
  // block size; false when they are no header of the format.
  bool (*header)(const unsigned char *head, BNum *nextblk, std::uint32_t *blockSize);
  // The four header bytes at offset 0 that hold the next free block.
  // Unsigned in every format, so at most kMemoNextBlockMax.
  void (*putNext)(unsigned char *out, BNum nextblk);
  // The header of a new file after its 512 bytes were zeroed.
  void (*newHeader)(unsigned char *out);
  // The bytes before a memo's data of `length` bytes, into `out`
  // (kMemoHeadMax bytes); returns their count.
  std::size_t (*head)(unsigned char *out, MemoContent content, LngT length);
  // The bytes after the data: kEndOfData twice for texts that end at it,
  // which then may not hold that byte.
  std::size_t endSize;
  // The memo that starts at `block`: its length, and its first `capacity`
  // bytes (and a NUL when there is room); -1 with a code.  Null: the texts
  // of memotext.cpp.
  LngT (*read)(SlotT *slot, BNum block, char *buffer, LngT capacity);
};

// The largest next free block: the header holds it in four bytes,
// unsigned, in every format (the ten digits of a memo field hold more, the
// four bytes of a binary one as much).  Block numbers times a block size of
// at most 65535 bytes stay far within a PosT.
constexpr BNum kMemoNextBlockMax = 0xFFFFFFFF;

// The size of a memo file's header, the same in every format.
constexpr std::uint32_t kMemoHeaderSize = 512;

// The first block after the header for a block size.
inline BNum firstMemoBlock(std::uint32_t blockSize) {
  return static_cast<BNum>((kMemoHeaderSize + blockSize - 1) / blockSize);
}

const MemoDescriptor &memoDescriptor(MemoFormat format);

// The first 512 bytes of a new, empty memo file of the format: dBASE III
// next block 1 and the end mark, dBASE IV next block 1 and 512-byte
// blocks, FoxPro 64-byte blocks with the next free one after the header.
void emptyMemoHeader(MemoFormat format, unsigned char *head);

// Opens the memo file of table `name` in the given format, as TFMOPEN does;
// read-only when asked.
HdlDbt openMemoFile(StrP name, MemoFormat format, bool readOnly);

}  // namespace tf::table

#endif  // FILELIB_TABLE_MEMO_FORMATS_H
