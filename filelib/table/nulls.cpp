// nulls.cpp - null values and field flags: TFDISNULL tells whether a field
// of the record buffer holds no value, TFDFLDFLAGS gives a field's flags.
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

}  // namespace

bool nullByFlags(const SlotT *slot, IntT index) {
  const unsigned char *flags = fieldFlags(slot);
  if ((flags[index] & kFieldFlagNullable) == 0) return false;
  std::size_t bit = 0;
  for (IntT i = 0; i < index; ++i) {
    if (variableLength(slot->fields[i].ftyp)) ++bit;
    if (flags[i] & kFieldFlagNullable) ++bit;
  }
  if (variableLength(slot->fields[index].ftyp)) ++bit;
  std::size_t width = 0;
  long at = nullFlagsOffset(slot, &width);
  if (at < 0 || bit / 8 >= width) return false;
  const auto byte = static_cast<unsigned char>(slot->recbuf[at + static_cast<long>(bit / 8)]);
  return (byte >> (bit % 8)) & 1;
}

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

IntT TFDFLDFLAGS(HdlDbf handle, IntT index) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETFLD_HANDLE);
  if (index < 0 || index >= slot->nflds) return tf::fail(TFE_DGETFLD_NAME);
  return tf::table::fieldFlags(slot)[index];
}

}  // extern "C"
