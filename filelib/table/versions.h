// versions.h - the table versions the library knows, one row each: the
// version byte at offset 0 of the header, the name messages give it, the
// memo file a table of that version has, what its header holds beyond the
// common layout, and whether the library writes it.  TFDOPEN chooses the row
// once; every later rule asks the row, never the byte.
//
// What the rows differ in:
//
// OFFSET      SIZE DESCRIPTION
// header 28      1 table flags (Visual FoxPro rows): 0x02 the table has a memo
//                  file, 0x01 a structural index, 0x04 it is a database
// after term.  263 backlink (Visual FoxPro rows): the path of the database the
//                  table belongs to, NUL-padded; records start after it
// descr. 12      4 offset of the field in the record (rows with field offsets)
// descr. 18      1 field flags (same rows): 0x01 system, 0x02 nullable,
//                  0x04 binary, 0x0C autoincrement
// descr. 19      4 autoincrement: next value (same rows)
// descr. 23      1 autoincrement: step (same rows)
//
// A table is created in one of four families (TF_TABLE_*), each a row of
// the family table here: the type letters it has, the version byte of a
// table without and with a memo file, the memo file's format, and the
// widths of number fields that the family's original program allowed.
#ifndef FILELIB_TABLE_VERSIONS_H
#define FILELIB_TABLE_VERSIONS_H

#include <cstddef>
#include <cstdint>

#include "filelib/filelib.h"

namespace tf::table {

// The kinds of memo file.
enum class MemoFormat : std::uint8_t {
  kNone,    // the version has no memo file
  kDbase3,  // .dbt of 512-byte blocks, texts ended by 0x1A
  kDbase4,  // .dbt with its block size in the header, block chains
  kFoxPro,  // .fpt, big-endian header and blocks with type and length
};

constexpr unsigned char kVersionVisual = 0x30;
constexpr unsigned char kVersionVisualAutoinc = 0x31;
constexpr unsigned char kVersionVisualVarying = 0x32;
constexpr std::size_t kHdrTableFlags = 28;
constexpr unsigned char kTableFlagMemo = 0x02;
constexpr std::size_t kBacklinkSize = 263;
constexpr std::size_t kFldOffset = 12;
constexpr std::size_t kFldFlags = 18;
constexpr std::size_t kFldAutoNext = 19;
constexpr std::size_t kFldAutoStep = 23;
constexpr unsigned char kTableFlagsNone = 0;
constexpr unsigned char kFieldFlagSystem = TF_FIELD_SYSTEM;
constexpr unsigned char kFieldFlagNullable = TF_FIELD_NULLABLE;
constexpr unsigned char kFieldFlagBinary = TF_FIELD_BINARY;
constexpr unsigned char kFieldFlagAutoinc = TF_FIELD_AUTOINC;

struct TableVersion {
  unsigned char byte;
  const char *name;      // "Visual FoxPro with autoincrement"
  MemoFormat memo;       // the memo file of the version
  bool memoByFlag;       // the memo file exists only with kTableFlagMemo
  std::size_t backlink;  // bytes between the terminator and the records
  bool fieldOffsets;     // descriptors carry offsets and flags
  bool writable;         // the library writes tables of this version
  int refusal;           // 0, or the TFDOPEN code of a version not read
};

// A family of versions that tables are created in.
struct TableFamily {
  IntT code;                // TF_TABLE_DB3 ...
  const char *name;         // "db3", as the tool's --version names it
  const char *letters;      // the field types tables of the family have
  unsigned char plain;      // the version byte of a table without a memo file
  unsigned char memo;       // ... and with one
  MemoFormat memoFormat;    // the memo file's format
  bool visual;              // Visual FoxPro: flags, offsets, backlink, nulls
  unsigned char numberMax;  // N and F widths the original program allowed
  unsigned char decimalsMax;
};

// The row of a family code, or null.
const TableFamily *tableFamily(IntT code);

// The descriptors the header length has room for.
inline IntT descriptorRoom(LenT hdrlen) {
  return static_cast<IntT>(hdrlen >= 32 ? (hdrlen - 32) / 32 : 0);
}

// The flags of each field of an open table, kept after its descriptors in
// the same block (zeros for versions whose descriptors carry none).
inline unsigned char *fieldFlags(const SlotT *slot) {
  return reinterpret_cast<unsigned char *>(slot->fields + descriptorRoom(slot->hdrlen));
}

// Whether field `index` of an open table is null by the table's null flags.
bool nullByFlags(const SlotT *slot, IntT index);

// The bits of the null flags (nulls.cpp): the bit that marks field `index`
// null, and the one that marks a V or Q field shorter than its width (its
// length then in its last byte); kNoBit for a field that has none.
constexpr std::size_t kNoBit = static_cast<std::size_t>(-1);
std::size_t nullBit(const SlotT *slot, IntT index);
std::size_t lengthBit(const SlotT *slot, IntT index);
// A bit of the record buffer's null flags: false for kNoBit or a bit beyond
// the field; setting it is false (nothing changed) then.
bool flagBit(const SlotT *slot, std::size_t bit);
bool setFlagBit(SlotT *slot, std::size_t bit, bool on);

// The row of a version byte, or null for a byte that is no table version.
const TableVersion *tableVersion(unsigned char byte);

// Whether a table of this version has a memo file, by its header and the
// fields read into its slot.
bool hasMemoFile(const TableVersion &version, const unsigned char *header, const SlotT *slot);

}  // namespace tf::table

#endif  // FILELIB_TABLE_VERSIONS_H
