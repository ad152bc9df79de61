// fields.cpp - fields of the record buffer by name, as text: TFDGETFLD gives
// a field's value as text, TFDPUTFLD checks a text against the field's type
// and width and stores it.  Both work on the record image alone, with no
// record structure; the conversion of whole records is in convert.cpp.
// Numbers are handled as decimal text throughout, so that a value is
// rounded once, at its last written place, and never through a double.
#include <cstdint>
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/table/table.h"

namespace {

using namespace tf::table;

constexpr std::size_t kDateChars = 8;  // YYYYMMDD
constexpr std::size_t kMaxWidth = 255;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A field byte as text: a NUL, with which other writers pad, is a blank.
char textByte(char c) { return c == '\0' ? ' ' : c; }

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Whether eight digits YYYYMMDD name a day of the calendar, years 1 to 9999.
bool calendarDate(const char *p) {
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

// The text of a field's bytes, NULs as blanks, in `out` (at least width + 1
// bytes); returns its length after the type's trimming.
std::size_t fieldText(const TvarT &f, const char *img, char *out) {
  std::size_t w = f.flen;
  for (std::size_t i = 0; i < w; ++i) out[i] = textByte(img[i]);
  std::size_t from = 0;
  if (f.ftyp != 'C')
    while (from < w && out[from] == ' ') ++from;
  while (w > from && out[w - 1] == ' ') --w;
  std::memmove(out, out + from, w - from);
  out[w - from] = '\0';
  return w - from;
}

}  // namespace

namespace tf::table {

int formatNumber(const char *text, std::size_t width, std::size_t decimals, char *out) {
  const char *p = text;
  while (*p == ' ') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const char *intStart = p;
  while (isDigit(*p)) ++p;
  const char *intEnd = p;
  const char *fracStart = p;
  const char *fracEnd = p;
  if (*p == '.') {
    fracStart = ++p;
    while (isDigit(*p)) ++p;
    fracEnd = p;
  }
  const char *end = p;
  while (*end == ' ') ++end;
  if (*end != '\0' || (intEnd == intStart && fracEnd == fracStart)) return TFE_DPUTFLD_NUMBER;

  // The digits kept, integer part without leading zeros then exactly
  // `decimals` places, with one spare place in front for a carry.
  while (intStart < intEnd - 1 && *intStart == '0') ++intStart;
  std::size_t intLen = static_cast<std::size_t>(intEnd - intStart);
  std::size_t fracLen = static_cast<std::size_t>(fracEnd - fracStart);
  if (intLen > kMaxWidth) return TFE_DPUTFLD_FIT;
  char digits[1 + kMaxWidth + kMaxWidth + 1];
  std::size_t n = 0;
  digits[n++] = '0';
  if (intLen == 0) digits[n++] = '0';
  for (const char *q = intStart; q < intEnd; ++q) digits[n++] = *q;
  const std::size_t point = n;
  for (std::size_t i = 0; i < decimals; ++i) digits[n++] = i < fracLen ? fracStart[i] : '0';
  if (decimals < fracLen && fracStart[decimals] >= '5') {
    std::size_t i = n;
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    digits[i - 1] = static_cast<char>(digits[i - 1] + 1);
  }
  std::size_t first = 0;
  while (first + 1 < point && digits[first] == '0') ++first;
  bool zero = true;
  for (std::size_t i = first; i < n; ++i) zero = zero && digits[i] == '0';

  char text2[2 + kMaxWidth + kMaxWidth + 1];
  std::size_t len = 0;
  if (negative && !zero) text2[len++] = '-';
  for (std::size_t i = first; i < point; ++i) text2[len++] = digits[i];
  if (decimals > 0) {
    text2[len++] = '.';
    for (std::size_t i = point; i < n; ++i) text2[len++] = digits[i];
  }
  if (len > width) return TFE_DPUTFLD_FIT;
  std::memset(out, ' ', width - len);
  std::memcpy(out + (width - len), text2, len);
  return 0;
}

}  // namespace tf::table

namespace {

// The image bytes of `text` for field `f` in `out` (f.flen bytes), or the
// code of the refusal.
int encodeField(const TvarT &f, const char *text, char *out) {
  const std::size_t w = f.flen;
  const std::size_t len = std::strlen(text);
  switch (f.ftyp) {
    case 'C':
      if (len > w) return TFE_DPUTFLD_LONG;
      std::memcpy(out, text, len);
      std::memset(out + len, ' ', w - len);
      return 0;
    case 'N':
    case 'F': {
      const char *p = text;
      while (*p == ' ') ++p;
      if (*p == '\0') {
        std::memset(out, ' ', w);
        return 0;
      }
      return formatNumber(text, w, f.fdec, out);
    }
    case 'D':
      if (len == 0) {
        std::memset(out, ' ', w);
        return 0;
      }
      if (len != kDateChars || !calendarDate(text)) return TFE_DPUTFLD_DATE;
      if (w < kDateChars) return TFE_DPUTFLD_LONG;
      std::memcpy(out, text, kDateChars);
      std::memset(out + kDateChars, ' ', w - kDateChars);
      return 0;
    case 'L': {
      if (len != 1 || std::strchr("TtFfYyNn?", text[0]) == nullptr) return TFE_DPUTFLD_LOGICAL;
      if (w < 1) return TFE_DPUTFLD_LONG;
      char c = text[0];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out[0] = c;
      std::memset(out + 1, ' ', w - 1);
      return 0;
    }
    case 'M':
      return TFE_DPUTFLD_MEMO;
    default:
      return TFE_DPUTFLD_TYPE;
  }
}

}  // namespace

extern "C" {

IntT TFDGETFLD(HdlDbf handle, const char *field, char *buffer, LenT capacity) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DGETFLD_HANDLE);
  FieldRef ref = findField(slot, field);
  if (ref.field == nullptr || buffer == nullptr) return tf::fail(TFE_DGETFLD_NAME);
  const TvarT &f = *ref.field;
  const char *img = slot->recbuf + ref.offset;
  char text[kMaxWidth + 1];
  std::size_t len = 0;
  switch (f.ftyp) {
    case 'C':
    case 'N':
    case 'F':
    case 'M':
      len = fieldText(f, img, text);
      // A memo field holding 0 has no memo, as a blank one.
      if (f.ftyp == 'M' && len > 0 && std::strspn(text, "0") == len) len = 0;
      text[len] = '\0';
      break;
    case 'D': {
      char ymd[kDateChars];
      std::size_t w = f.flen < kDateChars ? f.flen : kDateChars;
      bool blank = false;
      for (std::size_t i = 0; i < f.flen; ++i) blank = blank || textByte(img[i]) == ' ';
      std::memcpy(ymd, img, w);
      if (f.flen == 0 || blank ||
          (w == kDateChars && std::memcmp(ymd, "00000000", kDateChars) == 0)) {
        len = 0;
      } else if (f.flen != kDateChars || !calendarDate(ymd)) {
        return tf::fail(TFE_DGETFLD_DATE);
      } else {
        std::memcpy(text, ymd, kDateChars);
        len = kDateChars;
      }
      text[len] = '\0';
      break;
    }
    case 'L': {
      char c = f.flen > 0 ? img[0] : ' ';
      text[0] = std::strchr("TtYy", c) != nullptr && c != '\0'   ? 'T'
                : std::strchr("FfNn", c) != nullptr && c != '\0' ? 'F'
                                                                 : '?';
      text[1] = '\0';
      len = 1;
      break;
    }
    default:
      return tf::fail(TFE_DGETFLD_TYPE);
  }
  if (len + 1 > capacity) return tf::fail(TFE_DGETFLD_ROOM);
  std::memcpy(buffer, text, len + 1);
  return static_cast<IntT>(len);
}

IntT TFDPUTFLD(HdlDbf handle, const char *field, const char *text) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr) return tf::fail(TFE_DPUTFLD_HANDLE);
  FieldRef ref = findField(slot, field);
  if (ref.field == nullptr || text == nullptr) return tf::fail(TFE_DPUTFLD_NAME);
  // Built aside first, so that a refused value leaves the buffer unchanged.
  char image[kMaxWidth];
  if (int code = encodeField(*ref.field, text, image); code != 0) return tf::fail(code);
  std::memcpy(slot->recbuf + ref.offset, image, ref.field->flen);
  return 0;
}

}  // extern "C"
