// field_types.cpp - the type table of field_types.h: one row per type
// letter with its decoder and encoder.  Other writers pad fields with NUL
// bytes, which count as blanks in every type but C.
#include "filelib/table/field_types.h"

#include <cstring>
#include <limits>

#include "filelib/core/ascii.h"
#include "filelib/table/table.h"

namespace tf::table {
namespace {

constexpr std::size_t kDateChars = 8;  // YYYYMMDD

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
  int year = twoDigits(bytes) * 100 + twoDigits(bytes + 2);
  return {ValueKind::kDate,
          static_cast<double>(dayNumber(twoDigits(bytes + 4), twoDigits(bytes + 6), year)), 0};
}

FieldValue decodeLogical(const char *bytes, std::size_t width) {
  char c = width > 0 ? bytes[0] : ' ';
  if (c == '\0' || c == ' ' || c == '?') return {};
  if (std::strchr("TtYy", c) != nullptr) return {ValueKind::kLogical, 1, 0};
  if (std::strchr("FfNn", c) != nullptr) return {ValueKind::kLogical, 0, 0};
  return {ValueKind::kRefused, 0, TFE_DGETFLD_LOGICAL};
}

// A block number, blanks around it; blanks or 0 for no memo.
FieldValue decodeBlock(const char *bytes, std::size_t width) {
  std::size_t from = 0;
  while (from < width && blankByte(bytes[from])) ++from;
  while (width > from && blankByte(bytes[width - 1])) --width;
  std::int64_t v = 0;
  for (std::size_t i = from; i < width; ++i) {
    if (!isDigit(bytes[i])) return {ValueKind::kRefused, 0, TFE_DGETFLD_BLOCK};
    v = v * 10 + (bytes[i] - '0');
    if (v > std::numeric_limits<LngT>::max()) return {ValueKind::kRefused, 0, TFE_DGETFLD_BLOCK};
  }
  if (v == 0) return {};
  return {ValueKind::kBlock, static_cast<double>(v), 0};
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

// Widths of the fixed types: what the library writes for them.
constexpr unsigned char kDateWidth = 8;
constexpr unsigned char kLogicalWidth = 1;
constexpr unsigned char kMemoWidth = 10;

constexpr FieldType kTypes[] = {
    {'C', ValueKind::kText, 0, false, decodeText, encodeText},
    {'N', ValueKind::kNumber, 0, true, decodeNumber, encodeNumber},
    {'F', ValueKind::kNumber, 0, true, decodeNumber, encodeNumber},
    {'D', ValueKind::kDate, kDateWidth, false, decodeDate, encodeDate},
    {'L', ValueKind::kLogical, kLogicalWidth, false, decodeLogical, encodeLogical},
    {'M', ValueKind::kBlock, kMemoWidth, false, decodeBlock, encodeBlock},
};

}  // namespace

const FieldType *fieldType(unsigned char letter) {
  for (const FieldType &t : kTypes)
    if (t.letter == letter) return &t;
  return nullptr;
}

FieldValue decodeField(unsigned char letter, const char *bytes, std::size_t width) {
  const FieldType *t = fieldType(letter);
  return t == nullptr ? decodeText(bytes, width) : t->decode(bytes, width);
}

}  // namespace tf::table
