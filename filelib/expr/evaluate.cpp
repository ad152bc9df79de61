// evaluate.cpp - evaluation of a compiled key expression over one record
// image, and the index key made from its result.  Nodes are evaluated in
// array order, each from values already computed; nothing is allocated and
// nothing can fail, whatever the record image holds.
//
// Field values are decoded from the image by the table layer's type table
// (field_types.h): character fields as their bytes, numeric fields by the
// number rule (none: 0), logical fields true for T, t, Y, y; date fields
// YYYYMMDD as a day number, the year as stored (blank or no calendar date:
// 0, "no date").
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "filelib/core/ascii.h"
#include "filelib/core/codec.h"
#include "filelib/expr/expr.h"
#include "filelib/table/field_types.h"
#include "filelib/table/table.h"

namespace {

using namespace tf::ex;

constexpr std::size_t kDateDigits = 8;

// The key text of a date-and-time value (kDateTimeKeyWidth bytes into
// `out`): YYYYMMDDhhmmss.fff, blanks for none or a damaged one.
void dateTimeKey(const tf::table::FieldValue &value, unsigned char *out) {
  std::memset(out, ' ', kDateTimeKeyWidth);
  if (value.kind != tf::table::ValueKind::kDateTime) return;
  constexpr std::int64_t kMsPerDay = 86400000;
  const auto total = static_cast<std::int64_t>(value.number);
  std::int64_t m, d, y;
  if (!tf::table::calendarDate(static_cast<LngT>(total / kMsPerDay), &m, &d, &y)) return;
  const std::int64_t ms = total % kMsPerDay;
  if (total < 0 || y < 0 || y > 9999) return;
  // Digit by digit: YYYY MM DD hh mm ss . fff
  const std::int64_t parts[] = {y, m, d, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
  const int digits[] = {4, 2, 2, 2, 2, 2, 3};
  unsigned char *p = out;
  for (int k = 0; k < 7; ++k) {
    if (k == 6) *p++ = '.';
    for (int i = digits[k] - 1; i >= 0; --i) {
      std::int64_t v = parts[k];
      for (int j = 0; j < i; ++j) v /= 10;
      *p++ = static_cast<unsigned char>('0' + v % 10);
    }
  }
}
// The shortest fixed-point text of any double: 309 whole digits, or 324
// decimals after "-0.", and its NUL.
constexpr std::size_t kShortestText = 340;

// YYYYMMDD of a day number, eight blanks for no date or one outside the
// four-digit calendar.
void dtos(double day, unsigned char *out) {
  std::memset(out, ' ', kDateDigits);
  if (!(day >= 1 && day <= 2147483647.0)) return;
  const char *t = TFDATE2CHR(static_cast<LngT>(day));  // MM/DD/YYYY
  if (std::strlen(t) != 10 || t[2] != '/' || t[5] != '/') return;
  const char order[8] = {t[6], t[7], t[8], t[9], t[0], t[1], t[3], t[4]};
  std::memcpy(out, order, kDateDigits);
}

// STR(n, width, decimals): right-aligned in `width`, rounded as a field's
// text is (the number's shortest decimal text, rounded half away from zero
// at the last place kept); as many decimals as fit, stars only when the
// whole part does not.
std::uint32_t str(double n, double w, double d, std::uint32_t room, unsigned char *out) {
  std::uint32_t width = !(w >= 1) ? 0 : (w > room ? room : static_cast<std::uint32_t>(w));
  int decimals = !(d > 0) ? 0 : (d > room ? static_cast<int>(room) : static_cast<int>(d));
  if (width == 0) return 0;
  char *text = reinterpret_cast<char *>(out);
  char digits[kShortestText];
  auto made = std::isfinite(n)
                  ? std::to_chars(digits, digits + sizeof digits - 1, n, std::chars_format::fixed)
                  : std::to_chars_result{digits, std::errc::value_too_large};
  if (made.ec == std::errc{}) {
    *made.ptr = '\0';
    for (int k = decimals; k >= 0; --k)
      if (tf::table::roundDecimalText(digits, width, static_cast<std::size_t>(k), text) == 0)
        return width;
  }
  std::memset(out, '*', width);
  return width;
}

double clampCount(double v, std::uint32_t length) {
  if (!(v > 0)) return 0;
  return v > length ? length : std::floor(v);
}

}  // namespace

namespace tf::ex {

const Value &evaluate(Program *p, const unsigned char *record) {
  for (int i = 0; i < p->count; ++i) {
    const Node &n = p->nodes[i];
    Value &v = p->values[i];
    const Value &a = p->values[n.arg[0]];
    const Value &b = p->values[n.arg[1]];
    const Value &c = p->values[n.arg[2]];
    unsigned char *own = p->pool + n.at;
    switch (n.op) {
      case Op::kField: {
        const unsigned char *f = record + n.offset;
        v.text = f;
        v.length = n.flen;
        const char *bytes = reinterpret_cast<const char *>(f);
        // A number field that holds none (blank, '*' or a text the number
        // rule refuses) gives 0, the key of a blank number.
        if (n.field == 'N' || n.field == 'F')
          v.number = tf::table::readNumber(bytes, n.flen).number;
        if (n.field == 'D') {
          // The type table's date: the year as stored; no date or a damaged
          // one gives 0, the key of a blank date.
          tf::table::FieldValue d = tf::table::decodeField('D', bytes, n.flen);
          v.number = d.kind == tf::table::ValueKind::kDate ? d.number : 0;
        }
        if (n.field == 'L') v.logical = tf::table::decodeField('L', bytes, n.flen).number != 0;
        if (n.field == 'I' || n.field == 'B' || n.field == 'Y') {
          // Binary numbers; one the type refuses gives 0, as a blank number.
          tf::table::FieldValue d =
              tf::table::decodeField(static_cast<unsigned char>(n.field), bytes, n.flen);
          v.number = d.kind == tf::table::ValueKind::kNumber ? d.number : 0;
        }
        if (n.field == 'T') {
          v.text = own;
          v.length = kDateTimeKeyWidth;
          dateTimeKey(tf::table::decodeField('T', bytes, n.flen), own);
        }
        break;
      }
      case Op::kText:
        v.text = own;
        v.length = n.width;
        break;
      case Op::kNumber:
        v.number = n.number;
        break;
      case Op::kConcat:
        std::memcpy(own, a.text, a.length);
        std::memcpy(own + a.length, b.text, b.length);
        v.text = own;
        v.length = a.length + b.length;
        break;
      case Op::kConcatTrim: {
        std::uint32_t kept = a.length;
        while (kept > 0 && a.text[kept - 1] == ' ') --kept;
        std::memcpy(own, a.text, kept);
        std::memcpy(own + kept, b.text, b.length);
        std::memset(own + kept + b.length, ' ', a.length - kept);
        v.text = own;
        v.length = a.length + b.length;
        break;
      }
      case Op::kAdd:
        v.number = a.number + b.number;
        break;
      case Op::kSub:
        v.number = a.number - b.number;
        break;
      case Op::kNeg:
        v.number = -a.number;
        break;
      case Op::kDateAdd:
        // Whole days; no date stays no date.
        v.number = a.number == 0 ? 0 : a.number + std::trunc(b.number);
        break;
      case Op::kDateDiff:
        v.number = a.number == 0 || b.number == 0 ? 0 : a.number - b.number;
        break;
      case Op::kUpper:
      case Op::kLower:
        for (std::uint32_t k = 0; k < a.length; ++k) {
          own[k] = n.op == Op::kUpper ? tf::asciiUpper(a.text[k]) : tf::asciiLower(a.text[k]);
        }
        v.text = own;
        v.length = a.length;
        break;
      case Op::kSubstr: {
        // A start of 0 is 1; a negative start counts from the end; a start
        // past the end gives "".
        double s = std::trunc(b.number);
        std::uint32_t from = 0;
        if (s < 0)
          from = -s >= a.length ? 0 : a.length - static_cast<std::uint32_t>(-s);
        else if (s >= 1)
          from = s - 1 >= a.length ? a.length : static_cast<std::uint32_t>(s) - 1;
        std::uint32_t rest = a.length - from;
        std::uint32_t count = n.nargs == 3 ? static_cast<std::uint32_t>(clampCount(c.number, rest))
                                           : rest;
        v.text = a.text + from;
        v.length = count;
        break;
      }
      case Op::kLeft:
        v.text = a.text;
        v.length = static_cast<std::uint32_t>(clampCount(b.number, a.length));
        break;
      case Op::kRight: {
        auto count = static_cast<std::uint32_t>(clampCount(b.number, a.length));
        v.text = a.text + (a.length - count);
        v.length = count;
        break;
      }
      case Op::kRtrim: {
        std::uint32_t k = a.length;
        while (k > 0 && a.text[k - 1] == ' ') --k;
        v.text = a.text;
        v.length = k;
        break;
      }
      case Op::kLtrim: {
        std::uint32_t k = 0;
        while (k < a.length && a.text[k] == ' ') ++k;
        v.text = a.text + k;
        v.length = a.length - k;
        break;
      }
      case Op::kStr: {
        double width = n.nargs >= 2 ? b.number : 10;
        double decimals = n.nargs == 3 ? c.number : 0;
        v.length = str(a.number, width, decimals, n.width, own);
        v.text = own;
        break;
      }
      case Op::kDtos:
        dtos(a.number, own);
        v.text = own;
        v.length = static_cast<std::uint32_t>(kDateDigits);
        break;
      case Op::kVal:
        v.number = tf::table::leadingNumber(reinterpret_cast<const char *>(a.text), a.length);
        break;
      case Op::kIif:
        v = a.logical ? b : c;
        break;
    }
  }
  return p->values[p->count - 1];
}

bool suitsIndex(const Program *p, int keytype) {
  Type t = resultType(p);
  return keytype == 0 ? t == Type::kChar : (t == Type::kNumber || t == Type::kDate);
}

void keyOf(Program *p, const unsigned char *record, int keytype, std::size_t keylen,
           unsigned char *key) {
  const Value &v = evaluate(p, record);
  if (keytype != 0) {
    tf::putLEDouble(key, v.number);
    return;
  }
  // A result that is not text (refused by suitsIndex) leaves a blank key.
  std::size_t n = resultType(p) != Type::kChar ? 0 : (v.length < keylen ? v.length : keylen);
  if (n > 0) std::memcpy(key, v.text, n);
  std::memset(key + n, ' ', keylen - n);
}

}  // namespace tf::ex
