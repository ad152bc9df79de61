// fields.cpp - fields of the record buffer by name: TFDGETFLD gives a
// field's value as text, TFDGETNUM a number field's value, TFDCHKFLD whether
// a field holds what its type allows, and TFDPUTFLD checks a text against
// the field's type and width and stores it.  All work on the record image
// alone, with no record structure, through the type table
// (field_types.h); the conversion of whole records is in convert.cpp.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/table/field_types.h"
#include "filelib/table/table.h"
#include "filelib/table/versions.h"

namespace {

using namespace tf::table;

constexpr std::size_t kMaxWidth = 255;

// Whether a field byte reads as a blank: a blank, or a NUL, with which
// other writers pad.
bool blankByte(char c) { return c == ' ' || c == '\0'; }

// Eight bytes that are all blanks or NULs (no other byte b has b | 0x20 ==
// 0x20).
bool blankWord(const char *at) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020u;
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return (word | kBlanks) == kBlanks;
}

// The text of a field's bytes, NULs as blanks, in `out` (at least width + 1
// bytes); returns its length after the type's trimming.
std::size_t fieldText(const TvarT &f, const char *img, char *out) {
  std::size_t end = f.flen;
  while (end >= 8 && blankWord(img + end - 8)) end -= 8;
  if (end >= 8 && std::endian::native == std::endian::little) {
    // The last byte that is no blank in the last eight: a blank or NUL
    // byte b has b & 0xDF == 0, any other byte not.
    std::uint64_t word;
    std::memcpy(&word, img + end - 8, sizeof word);
    const std::uint64_t kept = word & 0xDFDFDFDFDFDFDFDFu;
    end -= static_cast<std::size_t>(std::countl_zero(kept)) / 8;
  }
  while (end > 0 && blankByte(img[end - 1])) --end;
  std::size_t from = 0;
  if (f.ftyp != 'C')
    while (from < end && blankByte(img[from])) ++from;
  const std::size_t len = end - from;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = img[from + i];
    out[i] = c == '\0' ? ' ' : c;
  }
  out[len] = '\0';
  return len;
}

// The text of field `f` at `img` by TFDGETFLD's rules, into `buffer`.
IntT getFieldText(const SlotT *slot, IntT index, const char *img, char *buffer, LenT capacity) {
  const TvarT &f = slot->fields[index];
  // Built in place when any text of the field fits, else aside first, so
  // that a buffer too small is left as it was.
  char aside[kMaxWidth + 1];
  char *text = capacity > f.flen && capacity > kValueTextMax ? buffer : aside;
  std::size_t len = 0;
  const FieldType *type = fieldType(f.ftyp);
  const ValueKind holds = type == nullptr ? ValueKind::kBytes : type->holds;
  // Text is given from its bytes alone: only other values are decoded.
  const FieldValue value = holds == ValueKind::kText && type->text == nullptr
                               ? FieldValue{ValueKind::kText}
                               : decodeField(f.ftyp, img, f.flen);
  if (nullByFlags(slot, index)) {
    len = 0;
  } else if (flagBit(slot, lengthBit(slot, index)) && f.flen > 0) {
    // A V or Q field shorter than its width: its length in its last byte.
    len = static_cast<unsigned char>(img[f.flen - 1]);
    if (len >= f.flen) len = f.flen - 1u;
    std::memcpy(text, img, len);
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
        // A memo field holding 0 has no memo, as a blank one; a block number
        // is given in decimal (also where four bytes hold it in binary),
        // other bytes as they are.
        if (value.kind == ValueKind::kBlock)
          len = static_cast<std::size_t>(
              std::snprintf(text, kValueTextMax, "%lld", static_cast<long long>(value.number)));
        else
          len = value.kind == ValueKind::kNull ? 0 : fieldText(f, img, text);
        break;
      default:
        len = fieldText(f, img, text);
        break;
    }
  text[len] = '\0';
  if (len + 1 > capacity) return tf::fail(TFE_DGETFLD_ROOM);
  if (text != buffer) std::memcpy(buffer, text, len + 1);
  return static_cast<IntT>(len);
}

}  // namespace

namespace tf::table {

void blankRecord(SlotT *slot) {
  slot->recbuf[kRecMark] = kLive;
  std::size_t at = 1;
  for (IntT i = 0; i < slot->nflds; ++i) {
    blankImage(slot->fields[i].ftyp, slot->fields[i].flen, slot->recbuf + at);
    at += slot->fields[i].flen;
  }
}

}  // namespace tf::table

extern "C" {

IntT TFDGETFLD(HdlDbf handle, const char *field, char *buffer, LenT capacity) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETFLD_HANDLE);
  FieldRef ref = findField(slot, field);
  if (ref.field == nullptr || buffer == nullptr) return tf::fail(TFE_DGETFLD_NAME);
  return getFieldText(slot, static_cast<IntT>(ref.field - slot->fields), slot->recbuf + ref.offset,
                      buffer, capacity);
}

IntT TFDGETFLDAT(HdlDbf handle, IntT position, char *buffer, LenT capacity) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETFLD_HANDLE);
  if (position < 0 || position >= slot->nflds || buffer == nullptr)
    return tf::fail(TFE_DGETFLD_POSITION);
  return getFieldText(slot, position, slot->recbuf + fieldOffset(slot, position), buffer, capacity);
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
  const auto index = static_cast<IntT>(ref.field - slot->fields);
  // A V or Q text shorter than the field keeps its length in the last byte,
  // marked in the null flags; one that fills the field needs no mark.
  const std::size_t varying = lengthBit(slot, index);
  if (varying != kNoBit) {
    const std::size_t len = std::strlen(text);
    const bool shorter = len < f.flen;
    if (shorter) image[f.flen - 1] = static_cast<char>(len);
    if (!setFlagBit(slot, varying, shorter) && shorter) return tf::fail(TFE_DPUTFLD_LONG);
  }
  setFlagBit(slot, nullBit(slot, index), false);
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
