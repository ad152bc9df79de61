// expr.h - internals of the key-expression layer, shared by its files, by the
// index rebuild and by the tests.  Not part of the public surface.
//
// A key expression ("UPPER(BBSNAME)", "DTOS(VERIFIED)+SUBSTR(CITY,1,5)") is
// compiled once against a table's fields into a Program: a fixed array of
// nodes in evaluation order (every operand before the node that uses it)
// and a pool for the text that nodes produce.  Everything a Program needs
// lies inside it, so evaluating it for a record image allocates nothing and
// cannot fail: character results are (pointer, length) pairs that point
// into the record image, into a literal or into the node's own stretch of
// the pool, whose size was fixed at compile time from the widest value the
// node can produce.
#ifndef FILELIB_EXPR_EXPR_H
#define FILELIB_EXPR_EXPR_H

#include <cstddef>
#include <cstdint>

#include "filelib/filelib.h"

namespace tf::ex {

enum class Type : std::uint8_t { kChar, kNumber, kDate, kLogical };

enum class Op : std::uint8_t {
  kField,       // a table field, decoded by its type letter
  kText,        // a character literal
  kNumber,      // a numeric literal
  kConcat,      // c + c
  kConcatTrim,  // c - c: the left operand's trailing blanks go to the end
  kAdd,         // n + n
  kSub,         // n - n
  kDateAdd,     // d + n or n + d (the date first), d - n (the number negated)
  kDateDiff,    // d - d: days between
  kNeg,         // -n
  kUpper,
  kLower,
  kSubstr,
  kLeft,
  kRight,
  kRtrim,
  kLtrim,
  kStr,
  kDtos,
  kVal,
  kIif,
};

constexpr int kMaxNodes = 160;            // a 255-character expression needs fewer
constexpr std::size_t kPoolSize = 16384;  // text that nodes produce or hold
constexpr int kMaxDepth = 48;             // nesting of parentheses and calls
constexpr std::size_t kMaxText = 65535;   // widest character value

// The key text of a date-and-time field: YYYYMMDDhhmmss.fff, blanks for
// none, so that keys sort as the times do.
constexpr std::uint32_t kDateTimeKeyWidth = 18;

struct Node {
  Op op;
  Type type;
  std::uint8_t nargs;
  char field;            // kField: the field's type letter
  std::int16_t arg[3];   // operand nodes
  std::uint16_t column;  // where the node starts in the text, from 1
  std::uint32_t width;   // character: widest value the node can produce
  std::uint32_t at;      // offset of its own text in the pool, if any
  std::uint32_t offset;  // kField: offset in the record image
  std::uint32_t flen;    // kField: width in the record image
  double number;         // kNumber: the value
};

// What one evaluation of a node gave.
struct Value {
  const unsigned char *text;  // character
  std::uint32_t length;
  double number;  // number, or the day number of a date (0 none)
  bool logical;
};

struct Program {
  int count;         // nodes in use; the last one is the result
  std::size_t used;  // pool bytes in use
  Node nodes[kMaxNodes];
  Value values[kMaxNodes];
  unsigned char pool[kPoolSize];
};

// Compiles `text` against the fields of the open table `table` (its
// descriptors and record length).  0, or -1 with one of the TFE_EXPR_*
// codes in TfErr and the column of the fault kept for TFERRCOL.
int compile(const char *text, const SlotT *table, Program *out);

// The type of a compiled program's result.
inline Type resultType(const Program *p) { return p->nodes[p->count - 1].type; }

// The widest text a character program can give, whatever the record: the
// key length of an index over it.
inline std::uint32_t declaredWidth(const Program *p) { return p->nodes[p->count - 1].width; }

// Evaluates a compiled program over a record image of the table it was
// compiled for (at least its record length) and returns the result, which
// stays valid until the next evaluation or the image changes.
const Value &evaluate(Program *p, const unsigned char *record);

// Whether a program's result suits an index of key type `keytype` (0
// character, 1 numeric).
bool suitsIndex(const Program *p, int keytype);

// Evaluates and writes the index key: `keylen` bytes, character values
// padded with blanks or cut, numbers and dates as an 8-byte LE double.
void keyOf(Program *p, const unsigned char *record, int keytype, std::size_t keylen,
           unsigned char *key);

// The function that the whole of expression `text` is a call of (kUpper for
// "UPPER(NAME)"), its name matched as the compiler matches names; kField
// when the text is not one call.  Reads the text only: no table needed.
Op outerCall(const char *text);

// Sets the column that TFERRCOL reports (0: none).
void setColumn(int column);

}  // namespace tf::ex

#endif  // FILELIB_EXPR_EXPR_H
