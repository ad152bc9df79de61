// create.cpp - TFDCREATE, which writes a new, empty table file from a schema
// (header with the extension, one descriptor per field, the terminator, and
// the memo file when a field is of type M), and TFGETDATE, the UTC date that
// headers carry.  The table is left closed; TFDOPEN opens it.  What records
// the code page (byte 29, or a .cpg file) is codepage.cpp's.
#include <errno.h>

#include <cstring>
#include <ctime>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/field_types.h"
#include "filelib/table/table.h"

namespace {

using namespace tf::table;

// Width and decimals written for a schema entry, by the type table: a type
// of fixed width has it, decimals are kept where the type has them, and a
// letter without a row is written as given.
void widthRule(const TvarT &f, unsigned char *width, unsigned char *decimals) {
  const FieldType *type = fieldType(f.ftyp);
  *width = type != nullptr && type->fixedWidth != 0 ? type->fixedWidth : f.flen;
  *decimals = type == nullptr || type->decimals ? f.fdec : 0;
}

bool terminated(const TvarT &f) { return std::memchr(f.fnam, '\0', sizeof f.fnam) != nullptr; }

// Widths that other readers of these files accept for the letters whose
// width the schema gives: a character field of at least one byte, numbers
// of at most 20 characters whose decimals leave a place for the point and a
// digit before it.
constexpr unsigned kNumberWidthMax = 20;
constexpr unsigned kDecimalsMax = 18;

bool widthFits(const TvarT &f) {
  switch (f.ftyp) {
    case 'C':
      return f.flen >= 1;
    case 'N':
    case 'F':
      return f.flen >= 1 && f.flen <= kNumberWidthMax &&
             (f.fdec == 0 || (f.fdec <= kDecimalsMax && f.fdec + 2u <= f.flen));
    default:
      return true;
  }
}

}  // namespace

extern "C" {

IntT TFGETDATE(BytT *month, BytT *day, BytT *year) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  if (month != nullptr) *month = static_cast<BytT>(utc.tm_mon + 1);
  if (day != nullptr) *day = static_cast<BytT>(utc.tm_mday);
  if (year != nullptr) *year = static_cast<BytT>(utc.tm_year);
  return 0;
}

IntT TFDCREATE(StrP name, IntT count, TvarT *fields) {
  return tf::table::createTable(name, count, fields, false);
}

IntT TFDCREATENEW(StrP name, IntT count, TvarT *fields) {
  return tf::table::createTable(name, count, fields, true);
}

}  // extern "C"

namespace tf::table {

IntT createTable(StrP name, IntT count, TvarT *fields, bool fresh) {
  tf::clearCause();
  if (count < 1 || count > kMaxFields || fields == nullptr) return tf::fail(TFE_DCREATE_ARGS);
  for (IntT i = 0; i < count; ++i)
    if (!terminated(fields[i])) return tf::fail(TFE_DCREATE_ARGS);
  for (IntT i = 0; i < count; ++i)
    if (!widthFits(fields[i])) return tf::fail(TFE_DCREATE_WIDTH);

  StrP fixed = TFLFIXF(name, const_cast<StrP>("DBF"));
  if (fixed == nullptr) return tf::fail(TFE_LCREATE);
  char path[TF_NAME_MAX];
  std::memcpy(path, fixed, std::strlen(fixed) + 1);
  bool memo = false;
  for (IntT i = 0; i < count; ++i) memo = memo || fields[i].ftyp == 'M';
  if (fresh && (TFLFINDNAME(path) != nullptr || (memo && memoExists(name))))
    return tf::fail(TFE_DCREATE_EXISTS);
  tf::table::CodePageRecord codepage;
  if (codepage.prepare(path) < 0) return -1;

  // Written through the handle of the creation only; a later open of the
  // name by this process is let through only while it holds this file.
  HdlT h = fresh ? TFLCREATENEW(path) : TFLCREATE(path);
  if (h < 0) return fresh && errno == EEXIST ? tf::fail(TFE_DCREATE_EXISTS) : -1;
  tf::table::CloseOnFail guard(h);
  // A table created fresh is the caller's only once complete: a failure
  // takes it away again, with the memo file made for it.
  struct Undo {
    const char *table;
    StrP memoOf;
    bool armed;
    bool memoMade = false;
    ~Undo() {
      if (!armed) return;
      TFLDELETE(const_cast<StrP>(table));
      char memoPath[TF_NAME_MAX];
      if (memoMade && memoFileName(memoOf, memoPath)) TFLDELETE(memoPath);
    }
  } undo{path, name, fresh};

  unsigned char hdr[kHdrSize] = {};
  if (TFLWRITE(h, 0, hdr, kHdrSize) < 0) return -1;

  std::uint32_t reclen = 0;
  std::uint32_t hdrlen = kHdrSize;
  for (IntT i = 0; i < count; ++i) {
    const TvarT &f = fields[i];
    unsigned char d[kFldSize] = {};
    std::memcpy(d + kFldName, f.fnam, std::strlen(f.fnam));
    d[kFldType] = f.ftyp;
    widthRule(f, &d[kFldWidth], &d[kFldDecimals]);
    if (TFLWRITE(h, -1, d, kFldSize) < 0) return -1;
    reclen += d[kFldWidth];
    hdrlen += kFldSize;
  }
  unsigned char term = kTerminator;
  if (TFLWRITE(h, -1, &term, 1) < 0) return -1;
  if (memo && createMemo(name, fresh) != 0) return -1;
  undo.memoMade = memo;

  hdr[kHdrVersion] = memo ? kVersionMemo : kVersionPlain;
  TFGETDATE(&hdr[kHdrMonth], &hdr[kHdrDay], &hdr[kHdrYear]);
  tf::putLE32n(hdr + kHdrRecCount, 0);
  tf::putLE16(hdr + kHdrHdrLen, static_cast<std::uint16_t>(hdrlen + 1));
  tf::putLE16(hdr + kHdrRecLen, static_cast<std::uint16_t>(reclen + 1));
  tf::putLE16(hdr + kHdrExtVersion, kExtVersion);
  hdr[kHdrMarkT] = kMarkT;
  hdr[kHdrMarkF] = kMarkF;
  tf::putLE32n(hdr + kHdrDelChain, 0);
  tf::putLE32n(hdr + kHdrTrackRecs, 0);
  hdr[kHdrLangDriver] = codepage.driver();
  if (TFLWRITE(h, 0, hdr, kHdrSize) < 0) return -1;

  guard.release();
  if (TFLCLOSE(h) != 0) return -1;
  undo.armed = false;
  codepage.keep();
  return 0;
}

}  // namespace tf::table
