// nulls.cpp - null values and field flags: TFDISNULL tells whether a field
// of the record buffer holds no value, TFDPUTNULL stores null in a nullable
// one, TFDFLDFLAGS gives a field's flags.
// Tables whose descriptors carry flags keep a hidden field of type '0' (the
// null flags) whose bits mark, in field order, each variable-length field
// (V, Q) that is shorter than its width, and then, for each nullable field,
// whether it is null.
#include "filelib/core/core.h"
#include "filelib/table/field_types.h"
#include "filelib/table/table.h"
#include "filelib/table/versions.h"

namespace tf::table {
namespace {

constexpr unsigned char kNullFlagsType = '0';

bool variableLength(unsigned char type) { return type == 'V' || type == 'Q'; }

// The record offset of the null flags field, or -1 when the table has none;
// its width in `width`.
long nullFlagsOffset(const SlotT *slot, std::size_t *width) {
  long at = 1;
  for (IntT i = 0; i < slot->nflds; ++i) {
    if (slot->fields[i].ftyp == kNullFlagsType) {
      *width = slot->fields[i].flen;
      return at;
    }
    at += slot->fields[i].flen;
  }
  return -1;
}

// The first bit of field `index`: the bits of the fields before it.
std::size_t firstBit(const SlotT *slot, IntT index) {
  const unsigned char *flags = fieldFlags(slot);
  std::size_t bit = 0;
  for (IntT i = 0; i < index; ++i) {
    if (variableLength(slot->fields[i].ftyp)) ++bit;
    if (flags[i] & kFieldFlagNullable) ++bit;
  }
  return bit;
}

// Where a bit lies in the record buffer, or null when the null flags field
// has no room for it.
char *bitByte(const SlotT *slot, std::size_t bit) {
  std::size_t width = 0;
  long at = nullFlagsOffset(slot, &width);
  if (at < 0 || bit / 8 >= width) return nullptr;
  return slot->recbuf + at + static_cast<long>(bit / 8);
}

}  // namespace

std::size_t nullBit(const SlotT *slot, IntT index) {
  if ((fieldFlags(slot)[index] & kFieldFlagNullable) == 0) return kNoBit;
  return firstBit(slot, index) + (variableLength(slot->fields[index].ftyp) ? 1 : 0);
}

std::size_t lengthBit(const SlotT *slot, IntT index) {
  return variableLength(slot->fields[index].ftyp) ? firstBit(slot, index) : kNoBit;
}

bool flagBit(const SlotT *slot, std::size_t bit) {
  const char *byte = bit == kNoBit ? nullptr : bitByte(slot, bit);
  return byte != nullptr && ((static_cast<unsigned char>(*byte) >> (bit % 8)) & 1);
}

bool setFlagBit(SlotT *slot, std::size_t bit, bool on) {
  char *byte = bit == kNoBit ? nullptr : bitByte(slot, bit);
  if (byte == nullptr) return false;
  const auto mask = static_cast<unsigned char>(1u << (bit % 8));
  const auto b = static_cast<unsigned char>(*byte);
  *byte = static_cast<char>(on ? b | mask : b & ~mask);
  return true;
}

bool nullByFlags(const SlotT *slot, IntT index) { return flagBit(slot, nullBit(slot, index)); }

}  // namespace tf::table

extern "C" {

IntT TFDISNULL(HdlDbf handle, const char *field) {
  using namespace tf::table;
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETFLD_HANDLE);
  FieldRef ref = findField(slot, field);
  if (ref.field == nullptr) return tf::fail(TFE_DGETFLD_NAME);
  if (nullByFlags(slot, static_cast<IntT>(ref.field - slot->fields))) return 1;
  FieldValue v = decodeField(ref.field->ftyp, slot->recbuf + ref.offset, ref.field->flen);
  return v.kind == ValueKind::kNull ? 1 : 0;
}

IntT TFDPUTNULL(HdlDbf handle, const char *field) {
  using namespace tf::table;
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DPUTNULL_HANDLE);
  FieldRef ref = field == nullptr ? FieldRef{} : findField(slot, field);
  if (ref.field == nullptr) return tf::fail(TFE_DPUTNULL_NAME);
  const auto index = static_cast<IntT>(ref.field - slot->fields);
  if (!setFlagBit(slot, nullBit(slot, index), true)) return tf::fail(TFE_DPUTNULL_NULLABLE);
  blankImage(ref.field->ftyp, ref.field->flen, slot->recbuf + ref.offset);
  setFlagBit(slot, lengthBit(slot, index), false);
  return 0;
}

IntT TFDFLDFLAGS(HdlDbf handle, IntT index) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETFLD_HANDLE);
  if (index < 0 || index >= slot->nflds) return tf::fail(TFE_DGETFLD_NAME);
  return tf::table::fieldFlags(slot)[index];
}

}  // extern "C"
