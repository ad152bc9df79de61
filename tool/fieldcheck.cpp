// fieldcheck.cpp - the field checks of fieldcheck.h.  Character fields may
// hold any bytes.  Numbers are blanks around an optional sign and digits
// with an optional point; dates are what TFDGETFLD reads as a date or as
// none; logicals one of T, F, Y, N, ? in either case or a blank; memo
// fields a block number or blanks.  Other writers pad with NUL bytes, which
// count as blanks throughout.
#include "tool/fieldcheck.h"

#include <cstring>

namespace dbftool {
namespace {

bool blankByte(char c) { return c == ' ' || c == '\0'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool numberBytes(const char *p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && blankByte(p[i])) ++i;
  std::size_t end = n;
  while (end > i && blankByte(p[end - 1])) --end;
  if (i == end) return true;
  if (p[i] == '+' || p[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < end && digit(p[i])) ++i, ++digits;
  if (i < end && p[i] == '.') {
    ++i;
    while (i < end && digit(p[i])) ++i, ++digits;
  }
  return i == end && digits > 0;
}

bool memoBytes(const char *p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && blankByte(p[i])) ++i;
  while (i < n && digit(p[i])) ++i;
  while (i < n && blankByte(p[i])) ++i;
  return i == n;
}

}  // namespace

std::string fieldProblem(const Table &t, int i, int at) {
  const SlotT &s = t.slot();
  const TvarT &f = s.fields[i];
  const char *p = s.recbuf + at;
  switch (f.ftyp) {
    case 'N':
    case 'F':
      if (!numberBytes(p, f.flen)) return quoted(p, f.flen) + " is not a number";
      break;
    case 'D': {
      char text[256];
      if (TFDGETFLD(t.handle(), f.fnam, text, sizeof text) < 0)
        return quoted(p, f.flen) + " is not a date YYYYMMDD (" + libError() + ")";
      break;
    }
    case 'L':
      if (f.flen < 1 || (p[0] != '\0' && std::strchr("TtFfYyNn? ", p[0]) == nullptr))
        return quoted(p, f.flen) + " is not a logical value";
      break;
    case 'M':
      if (!memoBytes(p, f.flen)) return quoted(p, f.flen) + " is not a memo block number";
      break;
    default:
      break;
  }
  return {};
}

}  // namespace dbftool
