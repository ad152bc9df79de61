// create.cpp - TFDCREATE and TFDCREATEVER, which write a new, empty table
// file from a schema (header with the extension, one descriptor per field,
// the terminator, the backlink of a Visual FoxPro table, and the memo file
// when a field is memo-held), and TFGETDATE, the UTC date that headers
// carry.  The hidden null flags field of a Visual FoxPro table is laid out
// here and read in nulls.cpp.  The table is left closed; TFDOPEN opens it.  What records
// the code page (byte 29, or a .cpg file) is codepage.cpp's.
#include <errno.h>

#include <cstring>
#include <ctime>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/field_types.h"
#include "filelib/table/memo_formats.h"
#include "filelib/table/table.h"

namespace {

using namespace tf::table;

// Widths that other readers of these files accept for the letters whose
// width the schema gives.  TFDCREATE keeps its own ranges: a character
// field of at least one byte, numbers of at most 20 characters whose
// decimals leave a place for the point and a digit before it.  A family's
// tables take the widths other writers use (numbers up to 255), and
// Visual FoxPro's character fields at most 254.
constexpr unsigned kNumberWidthMax = 20;
constexpr unsigned kDecimalsMax = 18;
constexpr unsigned kWideNumberMax = 255;
constexpr unsigned kVisualTextMax = 254;
constexpr unsigned char kMemoTextWidth = 10;   // block number as text
constexpr unsigned char kMemoBinaryWidth = 4;  // block number, 32 bits

bool holdsBlock(unsigned char letter) {
  const FieldType *type = fieldType(letter);
  return type != nullptr && type->holds == ValueKind::kBlock;
}

bool variableLength(unsigned char letter) { return letter == 'V' || letter == 'Q'; }

// Width and decimals written for a schema entry, by the type table: a type
// of fixed width has it (a memo-held field 4 bytes in Visual FoxPro, else
// 10), decimals are kept where the type has them, and a letter without a
// row is written as given.
void widthRule(const TvarT &f, const TableFamily *family, unsigned char *width,
               unsigned char *decimals) {
  const FieldType *type = fieldType(f.ftyp);
  if (family != nullptr && holdsBlock(f.ftyp))
    *width = family->visual ? kMemoBinaryWidth : kMemoTextWidth;
  else
    *width = type != nullptr && type->fixedWidth != 0 ? type->fixedWidth : f.flen;
  *decimals = type == nullptr || type->decimals ? f.fdec : 0;
}

bool terminated(const TvarT &f) { return std::memchr(f.fnam, '\0', sizeof f.fnam) != nullptr; }

bool widthFits(const TvarT &f, const TableFamily *family) {
  const unsigned numberMax = family == nullptr ? kNumberWidthMax : kWideNumberMax;
  const unsigned decimalsMax = family == nullptr ? kDecimalsMax : kWideNumberMax;
  switch (f.ftyp) {
    case 'C':
      return f.flen >= 1 && (family == nullptr || !family->visual || f.flen <= kVisualTextMax);
    case 'V':
    case 'Q':
      return f.flen >= 1 && f.flen <= kVisualTextMax;
    case 'N':
    case 'F':
      return f.flen >= 1 && f.flen <= numberMax &&
             (f.fdec == 0 || (f.fdec <= decimalsMax && f.fdec + 2u <= f.flen));
    default:
      return true;
  }
}

// The flags a field may be given: nullable any field, binary the
// character, varying and memo types and the integer and currency ones (as
// their writer sets it), autoincrement an integer; Visual FoxPro only.
int flagsAllowed(const TvarT &f, FlgT flags, const TableFamily *family) {
  if (flags == 0) return 0;
  if (family == nullptr || !family->visual) return TFE_DCREATE_FLAGS;
  constexpr FlgT kGiven = TF_FIELD_NULLABLE | TF_FIELD_BINARY | TF_FIELD_AUTOINC;
  if ((flags & ~kGiven) != 0) return TFE_DCREATE_FLAGS;
  if ((flags & TF_FIELD_AUTOINC) == TF_FIELD_AUTOINC) return f.ftyp == 'I' ? 0 : TFE_DCREATE_FLAGS;
  if ((flags & TF_FIELD_AUTOINC) != 0 && (flags & TF_FIELD_AUTOINC) != TF_FIELD_BINARY)
    return TFE_DCREATE_FLAGS;  // half of the autoincrement bits
  if ((flags & TF_FIELD_BINARY) != 0 && std::strchr("CMVQIY", f.ftyp) == nullptr)
    return TFE_DCREATE_FLAGS;
  return 0;
}

// The checks of a request that come before any file is touched: 0 or a
// code.
int checkRequest(const CreateRequest &r) {
  if (r.count < 1 || r.count > kMaxFields || r.fields == nullptr) return TFE_DCREATE_ARGS;
  for (IntT i = 0; i < r.count; ++i)
    if (!terminated(r.fields[i])) return TFE_DCREATE_ARGS;
  for (IntT i = 0; i < r.count; ++i) {
    const TvarT &f = r.fields[i];
    if (r.family != nullptr && (f.ftyp == 0 || std::strchr(r.family->letters, f.ftyp) == nullptr))
      return TFE_DCREATE_TYPE;
    if (!widthFits(f, r.family)) return TFE_DCREATE_WIDTH;
    if (r.options != nullptr)
      if (int code = flagsAllowed(f, r.options[i].flags, r.family); code != 0) return code;
  }
  return 0;
}

FlgT flagsOf(const CreateRequest &r, IntT i) {
  return r.options == nullptr ? 0 : r.options[i].flags;
}

// The bits of the null flags field: one for each V or Q field, one for each
// nullable field (nulls.cpp reads them in the same order).
std::size_t nullFlagBits(const CreateRequest &r) {
  std::size_t bits = 0;
  for (IntT i = 0; i < r.count; ++i) {
    if (variableLength(r.fields[i].ftyp)) ++bits;
    if (flagsOf(r, i) & TF_FIELD_NULLABLE) ++bits;
  }
  return bits;
}

// The version byte of the new table.
unsigned char versionByte(const CreateRequest &r, bool memo) {
  if (r.family == nullptr) return memo ? kVersionMemo : kVersionPlain;
  if (!r.family->visual) return memo ? r.family->memo : r.family->plain;
  bool varying = false;
  bool autoinc = false;
  for (IntT i = 0; i < r.count; ++i) {
    varying = varying || variableLength(r.fields[i].ftyp);
    autoinc = autoinc || (flagsOf(r, i) & TF_FIELD_AUTOINC) == TF_FIELD_AUTOINC;
  }
  return varying ? kVersionVisualVarying : autoinc ? kVersionVisualAutoinc : kVersionVisual;
}

constexpr char kNullFlagsName[] = "_NullFlags";
constexpr unsigned char kNullFlagsType = '0';
constexpr unsigned char kNullFlagsFlags = TF_FIELD_SYSTEM | TF_FIELD_BINARY;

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
  return tf::table::createTable({name, count, fields, nullptr, nullptr, false});
}

IntT TFDCREATENEW(StrP name, IntT count, TvarT *fields) {
  return tf::table::createTable({name, count, fields, nullptr, nullptr, true});
}

IntT TFDTYPEWIDTH(IntT family, IntT letter) {
  const tf::table::TableFamily *row = tf::table::tableFamily(family);
  if (row == nullptr) return tf::fail(TFE_DCREATE_VERSION);
  if (letter <= 0 || letter > 0xFF || std::strchr(row->letters, letter) == nullptr)
    return tf::fail(TFE_DCREATE_TYPE);
  TvarT f{};
  f.ftyp = static_cast<unsigned char>(letter);
  unsigned char width = 0, decimals = 0;
  widthRule(f, row, &width, &decimals);
  return width;
}

IntT TFDFAMILY(IntT family, TfFamilyT *out) {
  const tf::table::TableFamily *row = tf::table::tableFamily(family);
  if (row == nullptr || out == nullptr) return tf::fail(TFE_DCREATE_VERSION);
  *out = TfFamilyT{row->name, row->letters, row->numberMax, row->decimalsMax};
  return 0;
}

IntT TFDCREATEVER(StrP name, IntT family, IntT count, TvarT *fields, const TfFieldOptT *options,
                  IntT overwrite) {
  tf::clearCause();
  const tf::table::TableFamily *row = tf::table::tableFamily(family);
  if (row == nullptr) return tf::fail(TFE_DCREATE_VERSION);
  return tf::table::createTable({name, count, fields, options, row, overwrite == 0});
}

}  // extern "C"

namespace tf::table {

IntT createTable(const CreateRequest &r) {
  tf::clearCause();
  if (int code = checkRequest(r); code != 0) return tf::fail(code);
  const StrP name = r.name;
  const bool fresh = r.fresh;
  const MemoFormat memoFormat = r.family == nullptr ? MemoFormat::kDbase3 : r.family->memoFormat;
  const bool visual = r.family != nullptr && r.family->visual;

  StrP fixed = TFLFIXF(name, const_cast<StrP>("DBF"));
  if (fixed == nullptr) return tf::fail(TFE_LCREATE);
  char path[TF_NAME_MAX];
  std::memcpy(path, fixed, std::strlen(fixed) + 1);
  bool memo = false;
  for (IntT i = 0; i < r.count; ++i)
    memo = memo || (r.family == nullptr ? r.fields[i].ftyp == 'M' : holdsBlock(r.fields[i].ftyp));
  if (fresh && (TFLFINDNAME(path) != nullptr || (memo && memoExists(name, memoFormat))))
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
    MemoFormat format;
    bool armed;
    bool memoMade = false;
    ~Undo() {
      if (!armed) return;
      TFLDELETE(const_cast<StrP>(table));
      char memoPath[TF_NAME_MAX];
      if (memoMade && memoFileName(memoOf, memoPath, memoDescriptor(format).extension))
        TFLDELETE(memoPath);
    }
  } undo{path, name, memoFormat, fresh};

  unsigned char hdr[kHdrSize] = {};
  if (TFLWRITE(h, 0, hdr, kHdrSize) < 0) return -1;

  std::uint32_t reclen = 1;
  std::uint32_t hdrlen = kHdrSize;
  auto describe = [&](const char *fname, unsigned char type, unsigned char width,
                      unsigned char decimals, FlgT flags, const TfFieldOptT *opt) {
    unsigned char d[kFldSize] = {};
    std::memcpy(d + kFldName, fname, std::strlen(fname));
    d[kFldType] = type;
    d[kFldWidth] = width;
    d[kFldDecimals] = decimals;
    if (visual) {
      tf::putLE32(d + kFldOffset, reclen);
      d[kFldFlags] = flags;
      if ((flags & TF_FIELD_AUTOINC) == TF_FIELD_AUTOINC && opt != nullptr) {
        tf::putLE32s(d + kFldAutoNext, opt->next);
        d[kFldAutoStep] = opt->step == 0 ? 1 : opt->step;
      }
    }
    reclen += width;
    hdrlen += kFldSize;
    return TFLWRITE(h, -1, d, kFldSize) < 0 ? -1 : 0;
  };
  for (IntT i = 0; i < r.count; ++i) {
    const TvarT &f = r.fields[i];
    unsigned char width, decimals;
    widthRule(f, r.family, &width, &decimals);
    const TfFieldOptT *opt = r.options == nullptr ? nullptr : &r.options[i];
    if (describe(f.fnam, f.ftyp, width, decimals, flagsOf(r, i), opt) < 0) return -1;
  }
  if (std::size_t bits = visual ? nullFlagBits(r) : 0; bits > 0)
    if (describe(kNullFlagsName, kNullFlagsType, static_cast<unsigned char>((bits + 7) / 8), 0,
                 kNullFlagsFlags, nullptr) < 0)
      return -1;
  unsigned char term = kTerminator;
  if (TFLWRITE(h, -1, &term, 1) < 0) return -1;
  hdrlen += 1;
  if (visual) {
    unsigned char backlink[kBacklinkSize] = {};
    if (TFLWRITE(h, -1, backlink, kBacklinkSize) < 0) return -1;
    hdrlen += kBacklinkSize;
  }
  if (memo && createMemo(name, fresh, memoFormat) != 0) return -1;
  undo.memoMade = memo;

  hdr[kHdrVersion] = versionByte(r, memo);
  TFGETDATE(&hdr[kHdrMonth], &hdr[kHdrDay], &hdr[kHdrYear]);
  tf::putLE32n(hdr + kHdrRecCount, 0);
  tf::putLE16(hdr + kHdrHdrLen, static_cast<std::uint16_t>(hdrlen));
  tf::putLE16(hdr + kHdrRecLen, static_cast<std::uint16_t>(reclen));
  tf::putLE16(hdr + kHdrExtVersion, kExtVersion);
  hdr[kHdrMarkT] = kMarkT;
  hdr[kHdrMarkF] = kMarkF;
  tf::putLE32n(hdr + kHdrDelChain, 0);
  tf::putLE32n(hdr + kHdrTrackRecs, 0);
  if (visual) hdr[kHdrTableFlags] = memo ? kTableFlagMemo : kTableFlagsNone;
  hdr[kHdrLangDriver] = codepage.driver();
  if (TFLWRITE(h, 0, hdr, kHdrSize) < 0) return -1;

  guard.release();
  if (TFLCLOSE(h) != 0) return -1;
  undo.armed = false;
  codepage.keep();
  return 0;
}

}  // namespace tf::table
