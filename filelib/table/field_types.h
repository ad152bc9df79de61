// field_types.h - what the bytes of a field hold, by type letter: one row
// per letter with its width rule, how its bytes decode to a value (and when
// they hold none the type allows), and how a text is encoded into them.
// Every reader of field bytes (the record conversion, the field routines,
// the key expressions, the field check) goes through these rows, so that a
// field's value, its key and its check cannot disagree.
//
// The text of a number field follows one rule, kept here too: blanks (or
// NULs) around an optional sign, digits with an optional point, and an
// optional exponent as other writers store it ("     1.5E3").  A field of
// blanks, or of '*' only (the mark other writers leave for a number that
// did not fit, or for none), holds no number: null.  Anything else ("12 34",
// "1,5", "-") is refused, never read as some other number.
#ifndef FILELIB_TABLE_FIELD_TYPES_H
#define FILELIB_TABLE_FIELD_TYPES_H

#include <cstddef>
#include <cstdint>

#include "filelib/filelib.h"

namespace tf::table {

// What a field's bytes hold.
enum class ValueKind : std::uint8_t {
  kNull,      // blank: no value
  kText,      // C: the bytes themselves
  kNumber,    // N, F: `number`
  kDate,      // D: `number` is the Julian Day Number
  kLogical,   // L: `number` is 1 for true, 0 for false
  kBlock,     // M, G, P, W: `number` is the memo's first block
  kDateTime,  // T: `number` is the Julian Day Number * 86400000 + milliseconds
  kBytes,     // binary bytes ('0', and letters the library does not know)
  kRefused,   // bytes the type does not allow; `code` says which rule
};

struct FieldValue {
  ValueKind kind = ValueKind::kNull;
  double number = 0;  // 0 for a null or refused value
  int code = 0;       // kRefused: the TfErr code naming the rule
};

// One row of the type table.
struct FieldType {
  unsigned char letter;
  ValueKind holds;           // the kind of a value that is not null
  unsigned char fixedWidth;  // the width every such field has, 0: as given
  bool decimals;             // whether the schema's decimals are kept
  // The value of a field of `width` bytes.
  FieldValue (*decode)(const char *bytes, std::size_t width);
  // The `width` bytes of `text` in a field of the given width and decimals,
  // into `out`; 0, or the TFDPUTFLD code of the refusal (out is then
  // undefined).
  int (*encode)(const char *text, std::size_t width, std::size_t decimals, char *out);
  // The text form of a value that is not null, into `out` (kValueTextMax
  // bytes), returning its length; null: the field's bytes are their text.
  std::size_t (*text)(const char *bytes, std::size_t width, char *out);
};

// Room for the text form of a binary value: the longest is a double.
constexpr std::size_t kValueTextMax = 32;

// The row of a type letter, or null for a letter the library does not
// read (its bytes are given as they are and never written).
const FieldType *fieldType(unsigned char letter);

// The bytes of an empty field of the type: zeros for the binary types
// (I, B, Y, T, a memo block number of 4 bytes, the null flags), blanks for
// the others.
void blankImage(unsigned char letter, std::size_t width, char *out);

// The value of field bytes through the row of their type letter; a letter
// without a row holds text.
FieldValue decodeField(unsigned char letter, const char *bytes, std::size_t width);

// The bytes of a memo field of `width` that names block `block` (0: no
// memo): a little-endian 32-bit number in a field of four bytes, else the
// decimal digits right-aligned in blanks (all blanks for none).  False, and
// `out` unchanged, when the number does not fit.
bool encodeBlockNumber(BNum block, char *out, std::size_t width);

// --- The text of a number -------------------------------------------------

// The number rule over `n` bytes of a field or a text: kNumber with its
// value, kNull, or kRefused (code TFE_DGETFLD_NUMBER).  A number beyond the
// range of a double is refused.
FieldValue readNumber(const char *bytes, std::size_t n);

// The number that `n` bytes of text start with, after leading blanks, by the
// same rule: 0 when they start with none.  The value of VAL().
double leadingNumber(const char *bytes, std::size_t n);

// Writes the number `text` (by the number rule) with `decimals` places,
// rounded half away from zero on its decimal digits, never through a double,
// right-aligned in `width` bytes of `out`; no "-0".  Returns 0,
// TFE_DPUTFLD_NUMBER (not a number, or a null one) or TFE_DPUTFLD_FIT.
int roundDecimalText(const char *text, std::size_t width, std::size_t decimals, char *out);

}  // namespace tf::table

#endif  // FILELIB_TABLE_FIELD_TYPES_H
