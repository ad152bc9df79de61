// create.cpp - TFDCREATE, which writes a new, empty table file from a schema
// (header with the extension, one descriptor per field, the terminator, and
// the memo file when a field is of type M), and TFGETDATE, the UTC date that
// headers carry.  The table is left closed; TFDOPEN opens it.  What records
// the code page (byte 29, or a .cpg file) is codepage.cpp's.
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
  if (count < 1 || count > kMaxFields || fields == nullptr) return tf::fail(TFE_DCREATE_ARGS);
  for (IntT i = 0; i < count; ++i)
    if (!terminated(fields[i])) return tf::fail(TFE_DCREATE_ARGS);

  StrP fixed = TFLFIXF(name, const_cast<StrP>("DBF"));
  if (fixed == nullptr) return tf::fail(TFE_LCREATE);
  char path[TF_NAME_MAX];
  std::memcpy(path, fixed, std::strlen(fixed) + 1);
  tf::table::CodePageRecord codepage;
  if (codepage.prepare(path) < 0) return -1;

  // Written through the handle of the creation only; a later open of the
  // name by this process is let through only while it holds this file.
  HdlT h = TFLCREATE(path);
  if (h < 0) return -1;
  tf::table::CloseOnFail guard(h);

  unsigned char hdr[kHdrSize] = {};
  if (TFLWRITE(h, 0, hdr, kHdrSize) < 0) return -1;

  std::uint32_t reclen = 0;
  std::uint32_t hdrlen = kHdrSize;
  bool memo = false;
  for (IntT i = 0; i < count; ++i) {
    const TvarT &f = fields[i];
    unsigned char d[kFldSize] = {};
    std::memcpy(d + kFldName, f.fnam, std::strlen(f.fnam));
    d[kFldType] = f.ftyp;
    widthRule(f, &d[kFldWidth], &d[kFldDecimals]);
    if (f.ftyp == 'M') memo = true;
    if (TFLWRITE(h, -1, d, kFldSize) < 0) return -1;
    reclen += d[kFldWidth];
    hdrlen += kFldSize;
  }
  unsigned char term = kTerminator;
  if (TFLWRITE(h, -1, &term, 1) < 0) return -1;
  if (memo && TFMCREATE(name) != 0) return -1;

  hdr[kHdrVersion] = memo ? kVersionMemo : kVersionPlain;
  TFGETDATE(&hdr[kHdrMonth], &hdr[kHdrDay], &hdr[kHdrYear]);
  tf::putLE32s(hdr + kHdrRecCount, 0);
  tf::putLE16(hdr + kHdrHdrLen, static_cast<std::uint16_t>(hdrlen + 1));
  tf::putLE16(hdr + kHdrRecLen, static_cast<std::uint16_t>(reclen + 1));
  tf::putLE16(hdr + kHdrExtVersion, kExtVersion);
  hdr[kHdrMarkT] = kMarkT;
  hdr[kHdrMarkF] = kMarkF;
  tf::putLE32s(hdr + kHdrDelChain, 0);
  tf::putLE32s(hdr + kHdrTrackRecs, 0);
  hdr[kHdrLangDriver] = codepage.driver();
  if (TFLWRITE(h, 0, hdr, kHdrSize) < 0) return -1;

  guard.release();
  if (TFLCLOSE(h) != 0) return -1;
  codepage.keep();
  return 0;
}

}  // extern "C"
