// number_text.cpp - the rule for the text of a number (field_types.h): one
// scanner of sign, digits, point, decimals and exponent, the value of a
// field's text, the leading number of any text, and the decimal-text
// rounding with which a number is written into a field.
#include <charconv>
#include <cmath>
#include <cstring>

#include "filelib/table/field_types.h"

namespace tf::table {
namespace {

constexpr std::size_t kMaxWidth = 255;     // widest field
constexpr long kExponentLimit = 1L << 20;  // beyond any field or double

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool blankByte(char c) { return c == ' ' || c == '\0'; }

// The parts of a number that starts at `p` (no blanks before it) and ends
// at or before `limit`.
struct Scan {
  bool negative = false;
  const char *digits = nullptr;  // the first byte after the sign
  const char *intBegin = nullptr, *intEnd = nullptr;
  const char *fracBegin = nullptr, *fracEnd = nullptr;
  long exponent = 0;
  const char *end = nullptr;  // the first byte after the number
};

// Whether a number starts at `p`: at least one digit before or after the
// point.  An exponent counts only when digits follow its letter and sign.
bool scan(const char *p, const char *limit, Scan *s) {
  s->negative = p < limit && *p == '-';
  if (p < limit && (*p == '-' || *p == '+')) ++p;
  s->digits = s->intBegin = p;
  while (p < limit && isDigit(*p)) ++p;
  s->intEnd = s->fracBegin = s->fracEnd = p;
  if (p < limit && *p == '.') {
    s->fracBegin = ++p;
    while (p < limit && isDigit(*p)) ++p;
    s->fracEnd = p;
  }
  if (s->intEnd == s->intBegin && s->fracEnd == s->fracBegin) return false;
  s->exponent = 0;
  if (p < limit && (*p == 'e' || *p == 'E')) {
    const char *q = p + 1;
    bool minus = q < limit && *q == '-';
    if (q < limit && (*q == '-' || *q == '+')) ++q;
    if (q < limit && isDigit(*q)) {
      long e = 0;
      for (; q < limit && isDigit(*q); ++q) e = e < kExponentLimit ? e * 10 + (*q - '0') : e;
      s->exponent = minus ? -e : e;
      p = q;
    }
  }
  s->end = p;
  return true;
}

// The double of a scanned number; false when it lies beyond a double.
bool valueOf(const Scan &s, double *value) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.digits, s.end, v, std::chars_format::general);
  if (ec != std::errc() || ptr != s.end) return false;
  // No negative zero: "-0.00" is the number 0, in a key as anywhere.
  *value = s.negative && v != 0 ? -v : v;
  return true;
}

FieldValue refused() { return {ValueKind::kRefused, 0, TFE_DGETFLD_NUMBER}; }

}  // namespace

FieldValue readNumber(const char *bytes, std::size_t n) {
  std::size_t from = 0;
  while (from < n && blankByte(bytes[from])) ++from;
  while (n > from && blankByte(bytes[n - 1])) --n;
  if (from == n) return {};
  std::size_t stars = from;
  while (stars < n && bytes[stars] == '*') ++stars;
  if (stars == n) return {};
  Scan s;
  double v = 0;
  if (!scan(bytes + from, bytes + n, &s) || s.end != bytes + n || !valueOf(s, &v)) return refused();
  return {ValueKind::kNumber, v, 0};
}

double leadingNumber(const char *bytes, std::size_t n) {
  std::size_t from = 0;
  while (from < n && (bytes[from] == ' ' || bytes[from] == '\t')) ++from;
  Scan s;
  if (!scan(bytes + from, bytes + n, &s)) return 0;
  double v = 0;
  if (valueOf(s, &v)) return v;
  // Beyond a double: as large as one gets, or 0 for a tiny number.
  double big = s.exponent > 0 ? HUGE_VAL : 0.0;
  return s.negative ? -big : big;
}

int roundDecimalText(const char *text, std::size_t width, std::size_t decimals, char *out) {
  std::size_t n = std::strlen(text);
  if (readNumber(text, n).kind != ValueKind::kNumber) return TFE_DPUTFLD_NUMBER;
  std::size_t from = 0;
  while (from < n && blankByte(text[from])) ++from;
  Scan s;
  scan(text + from, text + n, &s);

  // The mantissa's digits as one sequence, the point after `point` of them
  // (which the exponent may move before the first or past the last).
  const std::size_t intLen = static_cast<std::size_t>(s.intEnd - s.intBegin);
  const long len = static_cast<long>(intLen) + (s.fracEnd - s.fracBegin);
  const long point = static_cast<long>(intLen) + s.exponent;
  auto digitAt = [&](long j) -> char {
    if (j < 0 || j >= len) return '0';
    return j < static_cast<long>(intLen) ? s.intBegin[j] : s.fracBegin[j - intLen];
  };

  // The integer digits without leading zeros, then exactly `decimals`
  // places, with one spare place in front for a carry.
  long lead = 0;
  while (lead < point && lead < len && digitAt(lead) == '0') ++lead;
  const long whole = lead < point && lead < len ? point - lead : 0;
  if (whole > static_cast<long>(kMaxWidth)) return TFE_DPUTFLD_FIT;
  char digits[1 + kMaxWidth + kMaxWidth + 1];
  std::size_t k = 0;
  digits[k++] = '0';
  if (whole == 0) digits[k++] = '0';
  for (long j = point - whole; j < point; ++j) digits[k++] = digitAt(j);
  const std::size_t at = k;
  for (std::size_t i = 0; i < decimals; ++i) digits[k++] = digitAt(point + static_cast<long>(i));
  if (digitAt(point + static_cast<long>(decimals)) >= '5') {
    std::size_t i = k;
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    digits[i - 1] = static_cast<char>(digits[i - 1] + 1);
  }
  std::size_t first = 0;
  while (first + 1 < at && digits[first] == '0') ++first;
  bool zero = true;
  for (std::size_t i = first; i < k; ++i) zero = zero && digits[i] == '0';

  char written[2 + kMaxWidth + kMaxWidth + 1];
  std::size_t w = 0;
  if (s.negative && !zero) written[w++] = '-';
  for (std::size_t i = first; i < at; ++i) written[w++] = digits[i];
  if (decimals > 0) {
    written[w++] = '.';
    for (std::size_t i = at; i < k; ++i) written[w++] = digits[i];
  }
  if (w > width) return TFE_DPUTFLD_FIT;
  std::memset(out, ' ', width - w);
  std::memcpy(out + (width - w), written, w);
  return 0;
}

}  // namespace tf::table
