// field_types.cpp - the type table of field_types.h: one row per type
// letter with its decoder and encoder.  Other writers pad fields with NUL
// bytes, which count as blanks in every type but C.
#include "filelib/table/field_types.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "filelib/core/ascii.h"
#include "filelib/core/codec.h"
#include "filelib/table/table.h"

namespace tf::table {
namespace {

constexpr std::size_t kDateChars = 8;  // YYYYMMDD

// Widths of the binary types.
constexpr std::size_t kIntegerWidth = 4;
constexpr std::size_t kDoubleWidth = 8;
constexpr std::size_t kCurrencyWidth = 8;
constexpr std::size_t kDateTimeWidth = 8;  // day number, then milliseconds
constexpr std::size_t kBinaryBlockWidth = 4;
// The most a memo field of ten digits holds.
constexpr std::int64_t kTextBlockMax = 9999999999;
constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kCurrencyScale = 10000;  // ten-thousandths


bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool blankByte(char c) { return c == ' ' || c == '\0'; }

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Whether eight digits YYYYMMDD name a day of the calendar, years 1 to 9999.
bool calendarDigits(const char *p) {
  for (std::size_t i = 0; i < kDateChars; ++i)
    if (!isDigit(p[i])) return false;
  int y = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
  int m = (p[4] - '0') * 10 + (p[5] - '0');
  int d = (p[6] - '0') * 10 + (p[7] - '0');
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  int last = kDays[m - 1] + (m == 2 && leapYear(y) ? 1 : 0);
  return d <= last;
}

int twoDigits(const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// --- Decoders ---------------------------------------------------------------

FieldValue decodeText(const char *, std::size_t) { return {ValueKind::kText, 0, 0}; }

FieldValue decodeNumber(const char *bytes, std::size_t width) { return readNumber(bytes, width); }

// Empty when blank anywhere or all zeros, as other writers leave no date.
FieldValue decodeDate(const char *bytes, std::size_t width) {
  bool blank = width == 0;
  for (std::size_t i = 0; i < width; ++i) blank = blank || blankByte(bytes[i]);
  if (blank || (width == kDateChars && std::memcmp(bytes, "00000000", kDateChars) == 0)) return {};
  if (width != kDateChars || !calendarDigits(bytes))
    return {ValueKind::kRefused, 0, TFE_DGETFLD_DATE};
  // The year as stored: 0001 is the year 1, never 1901.
  int year = twoDigits(bytes) * 100 + twoDigits(bytes + 2);
  return {ValueKind::kDate,
          static_cast<double>(julianDay(twoDigits(bytes + 4), twoDigits(bytes + 6), year)), 0};
}

FieldValue decodeLogical(const char *bytes, std::size_t width) {
  char c = width > 0 ? bytes[0] : ' ';
  if (c == '\0' || c == ' ' || c == '?') return {};
  if (std::strchr("TtYy", c) != nullptr) return {ValueKind::kLogical, 1, 0};
  if (std::strchr("FfNn", c) != nullptr) return {ValueKind::kLogical, 0, 0};
  return {ValueKind::kRefused, 0, TFE_DGETFLD_LOGICAL};
}

// A block number, blanks around it; blanks or 0 for no memo.  A field of
// four bytes holds it as a little-endian unsigned 32-bit number.  Digits
// beyond the ten of a memo field name no block of any format.
FieldValue decodeBlock(const char *bytes, std::size_t width) {
  if (width == kBinaryBlockWidth) {
    std::int64_t v = tf::getLE32(reinterpret_cast<const unsigned char *>(bytes));
    return v == 0 ? FieldValue{} : FieldValue{ValueKind::kBlock, static_cast<double>(v), 0};
  }
  std::size_t from = 0;
  while (from < width && blankByte(bytes[from])) ++from;
  while (width > from && blankByte(bytes[width - 1])) --width;
  std::int64_t v = 0;
  for (std::size_t i = from; i < width; ++i) {
    if (!isDigit(bytes[i])) return {ValueKind::kRefused, 0, TFE_DGETFLD_BLOCK};
    v = v * 10 + (bytes[i] - '0');
    if (v > kTextBlockMax) return {ValueKind::kRefused, 0, TFE_DGETFLD_BLOCK};
  }
  if (v == 0) return {};
  return {ValueKind::kBlock, static_cast<double>(v), 0};
}

FieldValue wrongWidth(int code) { return {ValueKind::kRefused, 0, code}; }

std::int64_t le64(const char *bytes) {
  return tf::getLE64s(reinterpret_cast<const unsigned char *>(bytes));
}

FieldValue decodeInteger(const char *bytes, std::size_t width) {
  if (width != kIntegerWidth) return wrongWidth(TFE_DGETFLD_NUMBER);
  return {ValueKind::kNumber,
          static_cast<double>(tf::getLE32s(reinterpret_cast<const unsigned char *>(bytes))), 0};
}

FieldValue decodeDouble(const char *bytes, std::size_t width) {
  if (width != kDoubleWidth) return wrongWidth(TFE_DGETFLD_NUMBER);
  return {ValueKind::kNumber, tf::getLEDouble(reinterpret_cast<const unsigned char *>(bytes)), 0};
}

FieldValue decodeCurrency(const char *bytes, std::size_t width) {
  if (width != kCurrencyWidth) return wrongWidth(TFE_DGETFLD_NUMBER);
  return {ValueKind::kNumber, static_cast<double>(le64(bytes)) / kCurrencyScale, 0};
}

// Day 0 with no time is no date and time, as other writers leave none.
FieldValue decodeDateTime(const char *bytes, std::size_t width) {
  if (width != kDateTimeWidth) return wrongWidth(TFE_DGETFLD_DATE);
  const auto *p = reinterpret_cast<const unsigned char *>(bytes);
  std::int64_t day = tf::getLE32s(p);
  std::int64_t ms = tf::getLE32s(p + 4);
  if (day == 0 && ms == 0) return {};
  std::int64_t m, d, y;
  if (day < 0 || ms < 0 || ms >= kMsPerDay || !calendarDate(static_cast<LngT>(day), &m, &d, &y))
    return wrongWidth(TFE_DGETFLD_DATE);
  return {ValueKind::kDateTime, static_cast<double>(day * kMsPerDay + ms), 0};
}

FieldValue decodeBytes(const char *, std::size_t) { return {ValueKind::kBytes, 0, 0}; }

// --- Text forms -------------------------------------------------------------

std::size_t integerText(const char *bytes, std::size_t, char *out) {
  auto r = std::to_chars(out, out + kValueTextMax,
                         tf::getLE32s(reinterpret_cast<const unsigned char *>(bytes)));
  return static_cast<std::size_t>(r.ptr - out);
}

// The shortest text that reads back as the same double.
std::size_t doubleText(const char *bytes, std::size_t width, char *out) {
  auto r = std::to_chars(out, out + kValueTextMax, decodeDouble(bytes, width).number);
  return static_cast<std::size_t>(r.ptr - out);
}

// `n` decimal digits of `v` (0 or more) into `out`, with leading zeros.
void putDigits(char *out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// Exact: the integer of ten-thousandths with its point, never through a
// double ("-12.3400").
std::size_t currencyText(const char *bytes, std::size_t, char *out) {
  std::int64_t v = le64(bytes);
  std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v)
                                  : static_cast<std::uint64_t>(v);
  std::size_t n = 0;
  if (v < 0) out[n++] = '-';
  auto r = std::to_chars(out + n, out + kValueTextMax, magnitude / kCurrencyScale);
  n = static_cast<std::size_t>(r.ptr - out);
  out[n++] = '.';
  putDigits(out + n, magnitude % kCurrencyScale, 4);
  return n + 4;
}

// YYYYMMDDhhmmss, and .fff when the milliseconds are not 0.
std::size_t dateTimeText(const char *bytes, std::size_t, char *out) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes);
  std::int64_t m, d, y;
  calendarDate(tf::getLE32s(p), &m, &d, &y);
  std::int64_t ms = tf::getLE32s(p + 4);
  std::int64_t s = ms / 1000;
  putDigits(out, static_cast<std::uint64_t>(y), 4);
  putDigits(out + 4, static_cast<std::uint64_t>(m), 2);
  putDigits(out + 6, static_cast<std::uint64_t>(d), 2);
  putDigits(out + 8, static_cast<std::uint64_t>(s / 3600), 2);
  putDigits(out + 10, static_cast<std::uint64_t>(s / 60 % 60), 2);
  putDigits(out + 12, static_cast<std::uint64_t>(s % 60), 2);
  if (ms % 1000 == 0) return 14;
  out[14] = '.';
  putDigits(out + 15, static_cast<std::uint64_t>(ms % 1000), 3);
  return 18;
}

// --- Encoders ---------------------------------------------------------------

int encodeText(const char *text, std::size_t width, std::size_t, char *out) {
  std::size_t len = std::strlen(text);
  if (len > width) return TFE_DPUTFLD_LONG;
  std::memcpy(out, text, len);
  std::memset(out + len, ' ', width - len);
  return 0;
}

int encodeNumber(const char *text, std::size_t width, std::size_t decimals, char *out) {
  const char *p = text;
  while (*p == ' ') ++p;
  if (*p == '\0') {
    std::memset(out, ' ', width);
    return 0;
  }
  return roundDecimalText(text, width, decimals, out);
}

int encodeDate(const char *text, std::size_t width, std::size_t, char *out) {
  std::size_t len = std::strlen(text);
  if (len == 0) {
    std::memset(out, ' ', width);
    return 0;
  }
  if (len != kDateChars || !calendarDigits(text)) return TFE_DPUTFLD_DATE;
  if (width < kDateChars) return TFE_DPUTFLD_LONG;
  std::memcpy(out, text, kDateChars);
  std::memset(out + kDateChars, ' ', width - kDateChars);
  return 0;
}

int encodeLogical(const char *text, std::size_t width, std::size_t, char *out) {
  if (std::strlen(text) != 1 || std::strchr("TtFfYyNn?", text[0]) == nullptr)
    return TFE_DPUTFLD_LOGICAL;
  if (width < 1) return TFE_DPUTFLD_LONG;
  out[0] = tf::asciiUpper(text[0]);
  std::memset(out + 1, ' ', width - 1);
  return 0;
}

int encodeBlock(const char *, std::size_t, std::size_t, char *) { return TFE_DPUTFLD_MEMO; }

// The null flags are the library's to keep.
int encodeRefused(const char *, std::size_t, std::size_t, char *) { return TFE_DPUTFLD_TYPE; }

// Whether a text is blanks only: the empty value of a binary type (zeros).
bool blankText(const char *text) {
  while (*text == ' ') ++text;
  return *text == '\0';
}

// An integer of the decimal text, rounded to `decimals` places and scaled
// by 10^decimals, exactly (never through a double): 0, TFE_DPUTFLD_NUMBER
// or TFE_DPUTFLD_FIT (beyond 64 bits).
int scaledInteger(const char *text, std::size_t decimals, std::int64_t *value) {
  constexpr std::size_t kRoom = 40;  // 19 digits, sign, point, decimals
  char digits[kRoom + 1];
  if (int code = roundDecimalText(text, kRoom, decimals, digits); code != 0) return code;
  digits[kRoom] = '\0';
  const char *p = digits;
  while (*p == ' ') ++p;
  bool negative = *p == '-';
  if (negative) ++p;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  for (; *p != '\0'; ++p) {
    if (*p == '.') continue;
    std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
    if (magnitude > (kLimit - digit) / 10) return TFE_DPUTFLD_FIT;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative && magnitude == kLimit) return TFE_DPUTFLD_FIT;
  *value = negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
  return 0;
}

int encodeInteger(const char *text, std::size_t width, std::size_t, char *out) {
  if (width != kIntegerWidth) return TFE_DPUTFLD_TYPE;
  std::int64_t v = 0;
  if (!blankText(text)) {
    // An integer text: digits with no point or exponent.
    if (std::strpbrk(text, ".eE") != nullptr) return TFE_DPUTFLD_NUMBER;
    if (int code = scaledInteger(text, 0, &v); code != 0) return code;
    if (v < std::numeric_limits<LngT>::min() || v > std::numeric_limits<LngT>::max())
      return TFE_DPUTFLD_FIT;
  }
  tf::putLE32s(reinterpret_cast<unsigned char *>(out), static_cast<LngT>(v));
  return 0;
}

int encodeDouble(const char *text, std::size_t width, std::size_t, char *out) {
  if (width != kDoubleWidth) return TFE_DPUTFLD_TYPE;
  double v = 0;
  if (!blankText(text)) {
    FieldValue n = readNumber(text, std::strlen(text));
    if (n.kind != ValueKind::kNumber) return TFE_DPUTFLD_NUMBER;
    v = n.number;
  }
  tf::putLEDouble(reinterpret_cast<unsigned char *>(out), v);
  return 0;
}

// Rounded half away from zero to ten-thousandths.
int encodeCurrency(const char *text, std::size_t width, std::size_t, char *out) {
  if (width != kCurrencyWidth) return TFE_DPUTFLD_TYPE;
  std::int64_t v = 0;
  if (!blankText(text))
    if (int code = scaledInteger(text, 4, &v); code != 0) return code;
  tf::putLE64s(reinterpret_cast<unsigned char *>(out), v);
  return 0;
}

// YYYYMMDD, YYYYMMDDhhmmss or YYYYMMDDhhmmss.fff; blanks for none.
int encodeDateTime(const char *text, std::size_t width, std::size_t, char *out) {
  if (width != kDateTimeWidth) return TFE_DPUTFLD_TYPE;
  auto *p = reinterpret_cast<unsigned char *>(out);
  if (blankText(text)) {
    std::memset(out, 0, kDateTimeWidth);
    return 0;
  }
  constexpr std::size_t kSeconds = kDateChars + 6;
  const std::size_t len = std::strlen(text);
  if (len != kDateChars && len != kSeconds && len != kSeconds + 4) return TFE_DPUTFLD_DATETIME;
  for (std::size_t i = 0; i < len; ++i)
    if (!isDigit(text[i]) && !(i == kSeconds && text[i] == '.')) return TFE_DPUTFLD_DATETIME;
  if (!calendarDigits(text)) return TFE_DPUTFLD_DATETIME;
  std::int64_t ms = 0;
  if (len > kDateChars) {
    int h = twoDigits(text + 8), m = twoDigits(text + 10), sec = twoDigits(text + 12);
    if (h > 23 || m > 59 || sec > 59) return TFE_DPUTFLD_DATETIME;
    ms = ((h * 60 + m) * 60 + sec) * std::int64_t{1000};
    if (len > kSeconds) ms += (text[15] - '0') * 100 + (text[16] - '0') * 10 + (text[17] - '0');
  }
  int year = twoDigits(text) * 100 + twoDigits(text + 2);
  tf::putLE32s(p, julianDay(twoDigits(text + 4), twoDigits(text + 6), year));
  tf::putLE32s(p + 4, static_cast<LngT>(ms));
  return 0;
}

// Widths of the fixed types: what the library writes for them.
constexpr unsigned char kDateWidth = 8;
constexpr unsigned char kLogicalWidth = 1;
constexpr unsigned char kMemoWidth = 10;

constexpr FieldType kTypes[] = {
    {'C', ValueKind::kText, 0, false, decodeText, encodeText, nullptr},
    {'N', ValueKind::kNumber, 0, true, decodeNumber, encodeNumber, nullptr},
    {'F', ValueKind::kNumber, 0, true, decodeNumber, encodeNumber, nullptr},
    {'D', ValueKind::kDate, kDateWidth, false, decodeDate, encodeDate, nullptr},
    {'L', ValueKind::kLogical, kLogicalWidth, false, decodeLogical, encodeLogical, nullptr},
    {'M', ValueKind::kBlock, kMemoWidth, false, decodeBlock, encodeBlock, nullptr},
    // Visual FoxPro: binary numbers, date and time, memo-held binary.
    {'I', ValueKind::kNumber, kIntegerWidth, false, decodeInteger, encodeInteger, integerText},
    {'B', ValueKind::kNumber, kDoubleWidth, true, decodeDouble, encodeDouble, doubleText},
    {'Y', ValueKind::kNumber, kCurrencyWidth, true, decodeCurrency, encodeCurrency, currencyText},
    {'T', ValueKind::kDateTime, kDateTimeWidth, false, decodeDateTime, encodeDateTime,
     dateTimeText},
    {'G', ValueKind::kBlock, kBinaryBlockWidth, false, decodeBlock, encodeBlock, nullptr},
    {'P', ValueKind::kBlock, kBinaryBlockWidth, false, decodeBlock, encodeBlock, nullptr},
    {'W', ValueKind::kBlock, kBinaryBlockWidth, false, decodeBlock, encodeBlock, nullptr},
    // Variable length: the length goes in the null flags (fields.cpp).
    {'V', ValueKind::kText, 0, false, decodeText, encodeText, nullptr},
    {'Q', ValueKind::kBytes, 0, false, decodeBytes, encodeText, nullptr},
    // The null flags of the other fields, one bit each.
    {'0', ValueKind::kBytes, 0, false, decodeBytes, encodeRefused, nullptr},
};

}  // namespace

namespace {

// The row of each byte, found once: every field read asks for it.
struct TypeIndex {
  const FieldType *rows[256] = {};
  constexpr TypeIndex() {
    for (const FieldType &t : kTypes) rows[t.letter] = &t;
  }
};
constexpr TypeIndex kTypeIndex;

}  // namespace

const FieldType *fieldType(unsigned char letter) { return kTypeIndex.rows[letter]; }

void blankImage(unsigned char letter, std::size_t width, char *out) {
  const FieldType *t = fieldType(letter);
  // The binary types are zeros when empty; the text types blanks.
  const bool binary = t != nullptr &&
                      (t->text != nullptr || letter == '0' ||
                       (t->holds == ValueKind::kBlock && width == kBinaryBlockWidth));
  std::memset(out, binary ? 0 : ' ', width);
}

bool encodeBlockNumber(BNum block, char *out, std::size_t width) {
  if (block < 0) return false;
  if (width == kBinaryBlockWidth) {
    if (block > std::numeric_limits<std::uint32_t>::max()) return false;
    tf::putLE32(reinterpret_cast<unsigned char *>(out), static_cast<std::uint32_t>(block));
    return true;
  }
  char digits[kValueTextMax];
  auto r = std::to_chars(digits, digits + sizeof digits, block);
  std::size_t n = block == 0 ? 0 : static_cast<std::size_t>(r.ptr - digits);
  if (n > width) return false;
  std::memset(out, ' ', width - n);
  std::memcpy(out + (width - n), digits, n);
  return true;
}

FieldValue decodeField(unsigned char letter, const char *bytes, std::size_t width) {
  const FieldType *t = fieldType(letter);
  return t == nullptr ? decodeBytes(bytes, width) : t->decode(bytes, width);
}

}  // namespace tf::table
