// keyof.cpp - TFIKEYOF, the key of a table's current record under an
// index's own expression, TFITYPEDKEY, the stored form of typed text, and TFERRCOL, the column of the last refused
// expression.  Each index slot keeps the program compiled for it, with the
// expression text and the table layout it was compiled from; a call whose
// index, expression or table fields differ compiles again, so a slot reused
// for another index or a table reopened with other fields is never served a
// stale program.  The programs live in this file's own table, so the call
// allocates nothing.
#include <cstring>

#include "filelib/core/ascii.h"
#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/core/per_slot.h"
#include "filelib/expr/expr.h"

namespace {

using namespace tf::ex;

constexpr std::size_t kTextMax = 256;  // longest header expression and its NUL
constexpr int kFieldsMax = 128;

struct Compiled {
  bool valid;
  char text[kTextMax];
  LenT reclen;
  IntT nflds;
  TvarT fields[kFieldsMax];
  Program program;
};

tf::PerSlot<Compiled> compiled;
thread_local int lastColumn;

bool matches(const Compiled &c, const SlotT *index, const SlotT *table) {
  return c.valid && std::strcmp(c.text, index->keyexpr) == 0 && c.reclen == table->reclen &&
         c.nflds == table->nflds &&
         std::memcmp(c.fields, table->fields,
                     sizeof(TvarT) * static_cast<std::size_t>(table->nflds)) == 0;
}

char keptAsTyped(char c) { return c; }

}  // namespace

namespace tf::ex {

void setColumn(int column) { lastColumn = column; }

}  // namespace tf::ex

extern "C" {

IntT TFERRCOL(void) { return static_cast<IntT>(lastColumn); }

IntT TFIKEYOF(HdlNdx index, HdlDbf table, ChrP keybuf) {
  SlotT *ix = tf::indexSlotOf(index);
  SlotT *tb = tf::slotOf(table, TF_KIND_TABLE);
  if (ix == nullptr || tb == nullptr || keybuf == nullptr || tb->recbuf == nullptr ||
      tb->fields == nullptr || tb->nflds < 0 || tb->nflds > kFieldsMax)
    return tf::fail(TFE_IKEYOF_HANDLE);
  if (ix->keyexpr == nullptr || std::strlen(ix->keyexpr) >= kTextMax)
    return tf::fail(TFE_EXPR_COMPLEX);
  Compiled &c = compiled[index];
  if (!matches(c, ix, tb)) {
    c.valid = false;
    if (compile(ix->keyexpr, tb, &c.program) != 0) return -1;
    std::strcpy(c.text, ix->keyexpr);
    c.reclen = tb->reclen;
    c.nflds = tb->nflds;
    std::memcpy(c.fields, tb->fields, sizeof(TvarT) * static_cast<std::size_t>(tb->nflds));
    c.valid = true;
  }
  if (!suitsIndex(&c.program, ix->keytype)) {
    setColumn(1);
    return tf::fail(TFE_EXPR_KEYTYPE);
  }
  auto *key = tf::bytes(keybuf);
  keyOf(&c.program, tf::bytes(tb->recbuf), ix->keytype, ix->keylen, key);
  if (ix->keytype == 0) key[ix->keylen] = '\0';
  return 0;
}

IntT TFITYPEDKEY(HdlNdx index, const char *typed, LenT length, ChrP keybuf) {
  SlotT *ix = tf::indexSlotOf(index);
  if (ix == nullptr || typed == nullptr || keybuf == nullptr || ix->keytype != 0 ||
      length > ix->keylen)
    return tf::fail(TFE_ITYPED_ARGS);
  char (*fold)(char) = keptAsTyped;
  if (ix->keyexpr != nullptr && outerCall(ix->keyexpr) == Op::kUpper) fold = tf::asciiUpper;
  if (ix->keyexpr != nullptr && outerCall(ix->keyexpr) == Op::kLower) fold = tf::asciiLower;
  for (LenT i = 0; i < length; ++i) keybuf[i] = fold(typed[i]);
  keybuf[length] = '\0';
  return 0;
}

IntT TFIKEYSHAPE(HdlDbf table, const char *expr, ChrT *type, LenT *keylen) {
  SlotT *tb = tf::slotOf(table, TF_KIND_TABLE);
  if (tb == nullptr || expr == nullptr || type == nullptr || keylen == nullptr ||
      tb->fields == nullptr)
    return tf::fail(TFE_IKEYSHAPE_ARGS);
  tf::Block programBlock{ALLOCN(static_cast<DwdT>(sizeof(Program)))};
  if (programBlock.p == nullptr) return tf::fail(TFE_IKEYSHAPE_NOMEM);
  auto *program = static_cast<Program *>(programBlock.p);
  if (compile(expr, tb, program) != 0) return -1;
  switch (resultType(program)) {
    case Type::kChar:
      *type = 'C';
      *keylen = static_cast<LenT>(declaredWidth(program));  // at most kMaxText
      break;
    case Type::kNumber:
    case Type::kDate:
      *type = resultType(program) == Type::kNumber ? 'N' : 'D';
      *keylen = 8;
      break;
    case Type::kLogical:
      *type = 'L';
      *keylen = 0;
      break;
  }
  return 0;
}

}  // extern "C"
