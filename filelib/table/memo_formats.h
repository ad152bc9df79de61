// memo_formats.h - the kinds of memo file, one descriptor each: the
// extension, how the header gives the next free block and the block size,
// and how a memo is read from its first block.  TFDOPEN chooses the
// descriptor by the table's version (versions.h); the memo slot keeps it.
//
// dBASE IV .dbt, header (block 0):
// OFFSET SIZE DESCRIPTION
//      0    4 next free block, little-endian
//     20    2 block size in bytes, little-endian (0: 512)
// A memo from block n on, at offset n * block size:
//      0    4 marker FF FF 08 00
//      4    4 length of marker, length and text, little-endian
//      8    . the text
//
// FoxPro .fpt, header (the first 512 bytes):
// OFFSET SIZE DESCRIPTION
//      0    4 next free block, big-endian
//      6    2 block size in bytes, big-endian
// A memo from block n on, at offset n * block size:
//      0    4 type, big-endian: 0 picture, 1 text, 2 object
//      4    4 length of the data, big-endian
//      8    . the data
#ifndef FILELIB_TABLE_MEMO_FORMATS_H
#define FILELIB_TABLE_MEMO_FORMATS_H

#include <cstdint>

#include "filelib/filelib.h"
#include "filelib/table/versions.h"

namespace tf::table {

struct MemoDescriptor {
  MemoFormat format;
  const char *extension;  // in lower case
  // From the first 512 bytes of the file: the next free block and the
  // block size; false when they are no header of the format.
  bool (*header)(const unsigned char *head, LngT *nextblk, std::uint32_t *blockSize);
  // The memo that starts at `block`: its length, and its first `capacity`
  // bytes (and a NUL when there is room); -1 with a code.  Null: the texts
  // of memotext.cpp.
  LngT (*read)(SlotT *slot, LngT block, char *buffer, LngT capacity);
};

const MemoDescriptor &memoDescriptor(MemoFormat format);

// The first 512 bytes of a new, empty memo file of the format: dBASE III
// next block 1 and the end mark, dBASE IV next block 1 and 512-byte
// blocks, FoxPro 64-byte blocks with the next free one after the header.
void emptyMemoHeader(MemoFormat format, unsigned char *head);

// Opens the memo file of table `name` in the given format, as TFMOPEN does.
HdlDbt openMemoFile(StrP name, MemoFormat format);

}  // namespace tf::table

#endif  // FILELIB_TABLE_MEMO_FORMATS_H
