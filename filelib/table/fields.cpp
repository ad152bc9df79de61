// fields.cpp - fields of the record buffer by name: TFDGETFLD gives a
// field's value as text, TFDGETNUM a number field's value, TFDCHKFLD whether
// a field holds what its type allows, and TFDPUTFLD checks a text against
// the field's type and width and stores it.  All work on the record image
// alone, with no record structure, through the type table
// (field_types.h); the conversion of whole records is in convert.cpp.
#include <cstdint>
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/table/field_types.h"
#include "filelib/table/table.h"
#include "filelib/table/versions.h"

namespace {

using namespace tf::table;

constexpr std::size_t kMaxWidth = 255;

// A field byte as text: a NUL, with which other writers pad, is a blank.
char textByte(char c) { return c == '\0' ? ' ' : c; }

// The text of a field's bytes, NULs as blanks, in `out` (at least width + 1
// bytes); returns its length after the type's trimming.
std::size_t fieldText(const TvarT &f, const char *img, char *out) {
  std::size_t w = f.flen;
  for (std::size_t i = 0; i < w; ++i) out[i] = textByte(img[i]);
  std::size_t from = 0;
  if (f.ftyp != 'C')
    while (from < w && out[from] == ' ') ++from;
  while (w > from && out[w - 1] == ' ') --w;
  std::memmove(out, out + from, w - from);
  out[w - from] = '\0';
  return w - from;
}

}  // namespace

extern "C" {

IntT TFDGETFLD(HdlDbf handle, const char *field, char *buffer, LenT capacity) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETFLD_HANDLE);
  FieldRef ref = findField(slot, field);
  if (ref.field == nullptr || buffer == nullptr) return tf::fail(TFE_DGETFLD_NAME);
  const TvarT &f = *ref.field;
  const char *img = slot->recbuf + ref.offset;
  char text[kMaxWidth + 1];
  std::size_t len = 0;
  const FieldType *type = fieldType(f.ftyp);
  const FieldValue value = decodeField(f.ftyp, img, f.flen);
  const ValueKind holds = type == nullptr ? ValueKind::kBytes : type->holds;
  if (nullByFlags(slot, static_cast<IntT>(ref.field - slot->fields))) {
    len = 0;
  } else if (holds == ValueKind::kBytes) {
    // Bytes of a type the library does not read are given as they are.
    len = f.flen;
    std::memcpy(text, img, len);
  } else if (type->text != nullptr) {
    if (value.kind == ValueKind::kRefused) return tf::fail(value.code);
    len = value.kind == ValueKind::kNull ? 0 : type->text(img, f.flen, text);
  } else
    switch (holds) {
      case ValueKind::kLogical:
        // Anything but a true or false value reads as "?".
        text[0] = value.kind != ValueKind::kLogical ? '?' : value.number != 0 ? 'T' : 'F';
        len = 1;
        break;
      case ValueKind::kNumber:
      case ValueKind::kDate:
      case ValueKind::kDateTime:
        if (value.kind == ValueKind::kRefused) return tf::fail(value.code);
        len = value.kind == ValueKind::kNull ? 0 : fieldText(f, img, text);
        break;
      case ValueKind::kBlock:
        // A memo field holding 0 has no memo, as a blank one; other bytes are
        // given as they are.
        len = value.kind == ValueKind::kNull ? 0 : fieldText(f, img, text);
        break;
      default:
        len = fieldText(f, img, text);
        break;
    }
  text[len] = '\0';
  if (len + 1 > capacity) return tf::fail(TFE_DGETFLD_ROOM);
  std::memcpy(buffer, text, len + 1);
  return static_cast<IntT>(len);
}

IntT TFDPUTFLD(HdlDbf handle, const char *field, const char *text) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DPUTFLD_HANDLE);
  FieldRef ref = findField(slot, field);
  if (ref.field == nullptr || text == nullptr) return tf::fail(TFE_DPUTFLD_NAME);
  // Built aside first, so that a refused value leaves the buffer unchanged.
  const TvarT &f = *ref.field;
  const FieldType *type = fieldType(f.ftyp);
  if (type == nullptr) return tf::fail(TFE_DPUTFLD_TYPE);
  char image[kMaxWidth];
  if (int code = type->encode(text, f.flen, f.fdec, image); code != 0) return tf::fail(code);
  std::memcpy(slot->recbuf + ref.offset, image, ref.field->flen);
  return 0;
}

}  // extern "C"

extern "C" {

IntT TFDGETNUM(HdlDbf handle, const char *field, DblT *value) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETFLD_HANDLE);
  FieldRef ref = findField(slot, field);
  if (ref.field == nullptr || value == nullptr) return tf::fail(TFE_DGETFLD_NAME);
  const FieldType *type = fieldType(ref.field->ftyp);
  if (type == nullptr || type->holds != ValueKind::kNumber) return tf::fail(TFE_DGETNUM_TYPE);
  const FieldValue v = type->decode(slot->recbuf + ref.offset, ref.field->flen);
  if (v.kind == ValueKind::kRefused) return tf::fail(v.code);
  if (nullByFlags(slot, static_cast<IntT>(ref.field - slot->fields))) {
    *value = 0;
    return 0;
  }
  *value = v.number;
  return v.kind == ValueKind::kNumber ? 1 : 0;
}

IntT TFDCHKFLD(HdlDbf handle, const char *field) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETFLD_HANDLE);
  FieldRef ref = findField(slot, field);
  if (ref.field == nullptr) return tf::fail(TFE_DGETFLD_NAME);
  const FieldValue v = decodeField(ref.field->ftyp, slot->recbuf + ref.offset, ref.field->flen);
  return v.kind == ValueKind::kRefused ? tf::fail(v.code) : 0;
}

}  // extern "C"
