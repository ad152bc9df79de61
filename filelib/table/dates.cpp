// dates.cpp - dates as Julian Day Numbers (0 for no date) and their text
// MM/DD/YYYY: TFDATE2CHR and TFCHR2DATE, and the day number of a date as a
// record image stores it (YYYYMMDD, years as written).  The arithmetic runs in 64 bits so
// that no day number or text, however far outside the calendar, overflows;
// within the calendar the results are those of 32-bit arithmetic.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "filelib/filelib.h"
#include "filelib/table/table.h"

namespace {

constexpr std::int64_t kDayBase = 1721119;
constexpr std::int64_t kNumberLimit = 1000000000;  // keeps products in range
constexpr std::size_t kStoredDate = 8;             // YYYYMMDD in a record image

// The text of the last TFDATE2CHR; wide enough for any 64-bit numbers.
thread_local char dateText[80];

// A decimal number with leading blanks and a sign, as strtol reads it;
// `*end` is set after its last digit, or to `text` when there is none.
std::int64_t readNumber(const char *text, const char **end) {
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') {
    *end = text;
    return 0;
  }
  std::int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < kNumberLimit) v = v * 10 + (*p - '0');
  *end = p;
  return negative ? -v : v;
}

// Passes over the one separator after a number, but never over the end.
const char *skipSeparator(const char *p) { return *p != '\0' ? p + 1 : p; }

}  // namespace

extern "C" {

StrP TFDATE2CHR(LngT day) {
  if (day == 0) {
    std::strcpy(dateText, "  /  /     ");
    return dateText;
  }
  std::int64_t m, d, y;
  if (tf::table::calendarDate(day, &m, &d, &y)) {
    // The calendar's own range, written digit by digit: this runs for every
    // date of every record written.
    char *t = dateText;
    *t++ = static_cast<char>('0' + m / 10);
    *t++ = static_cast<char>('0' + m % 10);
    *t++ = '/';
    *t++ = static_cast<char>('0' + d / 10);
    *t++ = static_cast<char>('0' + d % 10);
    *t++ = '/';
    for (std::int64_t div = 1000; div >= 1; div /= 10) *t++ = static_cast<char>('0' + y / div % 10);
    *t = '\0';
  } else {
    std::snprintf(dateText, sizeof dateText, "%02lld/%02lld/%04lld", static_cast<long long>(m),
                  static_cast<long long>(d), static_cast<long long>(y));
  }
  return dateText;
}

LngT TFCHR2DATE(StrP text) {
  if (text == nullptr || text[0] == '\0') return 0;
  if (std::strncmp(text, "  /  /  ", 8) == 0 || std::strncmp(text, "        ", 8) == 0) return 0;
  const char *p = text;
  std::int64_t month = readNumber(p, &p);
  std::int64_t day = readNumber(skipSeparator(p), &p);
  std::int64_t year = readNumber(skipSeparator(p), &p);
  return tf::table::dayNumber(month, day, year);
}

}  // extern "C"

namespace tf::table {

bool calendarDate(LngT jdn, std::int64_t *month, std::int64_t *day, std::int64_t *year) {
  std::int64_t j = std::int64_t{jdn} - kDayBase;
  std::int64_t y = (4 * j - 1) / 146097;
  j = 4 * j - 1 - 146097 * y;
  std::int64_t d = j / 4;
  j = (4 * d + 3) / 1461;
  d = 4 * d + 3 - 1461 * j;
  d = (d + 4) / 4;
  std::int64_t m = (5 * d - 3) / 153;
  d = 5 * d - 3 - 153 * m;
  d = (d + 5) / 5;
  y = 100 * y + j;
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  *month = m;
  *day = d;
  *year = y;
  return m >= 1 && m <= 12 && d >= 1 && d <= 31 && y >= 0 && y <= 9999;
}

LngT dayNumber(std::int64_t month, std::int64_t day, std::int64_t year) {
  return julianDay(month, day, year < 100 ? year + 1900 : year);
}

LngT julianDay(std::int64_t month, std::int64_t day, std::int64_t year) {
  if (month > 2) {
    month -= 3;
  } else {
    month += 9;
    year -= 1;
  }
  std::int64_t c = year / 100;
  std::int64_t ya = year - 100 * c;
  std::int64_t jdn = (146097 * c) / 4 + day + (1461 * ya) / 4 + (153 * month + 2) / 5 + kDayBase;
  return static_cast<LngT>(jdn);
}

LngT storedDay(const char *image, std::size_t width) {
  char ymd[kStoredDate];
  std::memset(ymd, ' ', kStoredDate);
  std::memcpy(ymd, image, width < kStoredDate ? width : kStoredDate);
  if (std::memcmp(ymd, "00000000", kStoredDate) == 0) return 0;
  bool digits = true;
  for (char c : ymd) {
    if (c == ' ' || c == '\0') return 0;  // empty, as other writers leave it
    digits = digits && c >= '0' && c <= '9';
  }
  if (digits) {
    auto value = [&ymd](std::size_t at, std::size_t n) {
      std::int64_t v = 0;
      for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (ymd[i] - '0');
      return v;
    };
    std::int64_t year = value(0, 4);
    return year == 0 ? 0 : julianDay(value(4, 2), value(6, 2), year);  // no year 0
  }
  char text[11] = {ymd[4], ymd[5], '/', ymd[6], ymd[7], '/', ymd[0], ymd[1], ymd[2], ymd[3], '\0'};
  return TFCHR2DATE(text);
}

}  // namespace tf::table
