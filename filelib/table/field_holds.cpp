// field_holds.cpp - TFDFLDHOLDS: what a field of an open table holds, by
// the row of its type letter (field_types.h) and its binary flag, so that
// every caller that shows or converts values (the tool, the C++ layer)
// tells text, numbers and binary apart by one rule.
#include "filelib/core/core.h"
#include "filelib/table/field_types.h"
#include "filelib/table/table.h"
#include "filelib/table/versions.h"

namespace {

using namespace tf::table;

IntT holds(const TvarT &field, unsigned char flags) {
  const FieldType *type = fieldType(field.ftyp);
  if (type == nullptr) return TF_HOLDS_UNKNOWN;
  switch (type->holds) {
    case ValueKind::kText:
      return TF_HOLDS_TEXT;
    case ValueKind::kNumber:
      return TF_HOLDS_NUMBER;
    case ValueKind::kDate:
      return TF_HOLDS_DATE;
    case ValueKind::kLogical:
      return TF_HOLDS_LOGICAL;
    case ValueKind::kDateTime:
      return TF_HOLDS_DATETIME;
    case ValueKind::kBlock:
      // Only M fields hold text; the other memo types hold binary contents.
      return field.ftyp == 'M' && (flags & kFieldFlagBinary) == 0 ? TF_HOLDS_MEMO
                                                                  : TF_HOLDS_BINARY_MEMO;
    case ValueKind::kBytes:
    case ValueKind::kNull:
    case ValueKind::kRefused:
      break;
  }
  return TF_HOLDS_BYTES;
}

}  // namespace

extern "C" {

IntT TFDFLDHOLDS(HdlDbf handle, IntT index) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETFLD_HANDLE);
  if (index < 0 || index >= slot->nflds) return tf::fail(TFE_DGETFLD_NAME);
  return holds(slot->fields[index], fieldFlags(slot)[index]);
}

}  // extern "C"
