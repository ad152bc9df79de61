// convert.cpp - conversion between a record image in a table slot's buffer
// and the caller's packed record structure (_TFREC2BUF, _TFBUF2REC), field
// by field in one pass over the descriptors, with the image helpers TFPUTFLD
// and TFGETFLD.  Structure members by type letter: C of width w char[w + 1],
// D and M a 32-bit number, L one byte, N a double; other letters have no
// member.  Numbers are written and read with '.' whatever the C locale.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/table/field_types.h"
#include "filelib/table/table.h"

namespace {

using namespace tf::table;

constexpr std::size_t kDateChars = 8;  // YYYYMMDD

// Fixed-point text of any double with up to 255 decimals: 309 integer
// digits, sign, point and decimals.
constexpr std::size_t kNumberText = 640;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The block number member of a memo field's bytes: a decimal integer
// after leading blanks, with an optional sign (a caller may keep any 32-bit
// number there); no digits give 0, values beyond 32 bits are held at the
// nearest limit.
LngT memberBlock(const char *img, std::size_t w) {
  std::size_t i = 0;
  while (i < w && (img[i] == ' ' || img[i] == '\0')) ++i;
  bool negative = i < w && img[i] == '-';
  if (i < w && (img[i] == '-' || img[i] == '+')) ++i;
  std::int64_t v = 0;
  for (; i < w && isDigit(img[i]); ++i) {
    v = v * 10 + (img[i] - '0');
    if (v > INT32_MAX) v = std::int64_t{INT32_MAX} + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<LngT>(v);
}

// "%*.*lf" of `value`, right-aligned in `width`, with '.' as the point.
// Returns the text in `out` (at least kNumberText bytes).
void formatDouble(char *out, DblT value, int width, int decimals) {
  char text[kNumberText];
  auto [end, ec] =
      std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, decimals);
  std::size_t len = ec == std::errc() ? static_cast<std::size_t>(end - text) : 0;
  std::size_t pad = len < static_cast<std::size_t>(width) ? width - len : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text, len);
  out[pad + len] = '\0';
}

// Whether any of the eight bytes of `v` is zero.
bool hasZeroByte(std::uint64_t v) {
  return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// A character member of width `w` into its image field: the text up to its
// NUL, then blanks; the same bytes as TFPUTFLD.  The member holds w + 1
// bytes, so all `w` may be read whatever its text: eight at a time until
// the word that holds the NUL, with no call per field for the text.
void putMember(char *img, const char *member, std::size_t w) {
  std::size_t i = 0;
  for (std::uint64_t v; i + 8 <= w; i += 8) {
    std::memcpy(&v, member + i, 8);
    if (hasZeroByte(v)) break;
    std::memcpy(img + i, &v, 8);
  }
  for (; i < w && member[i] != '\0'; ++i) img[i] = member[i];
  if (i < w) std::memset(img + i, ' ', w - i);
}

}  // namespace

extern "C" {

IntT TFPUTFLD(ChrP dest, const char *text, LenT width) {
  // The text up to its NUL or the width, then blanks: two block moves.
  std::size_t len = strnlen(text, width);
  std::memmove(dest, text, len);
  std::memset(dest + len, ' ', width - len);
  return 0;
}

IntT TFGETFLD(ChrP dest, const char *src, LenT width) {
  std::memmove(dest, src, width);
  dest[width] = '\0';
  return 0;
}

IntT _TFREC2BUF(HdlDbf handle, AnyP record) {
  if (TfForceBufs == 0) return 0;
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr || record == nullptr) return 0;
  slot->deleted = markOf(slot->recbuf[kRecMark]) == Mark::kIsDeleted ? 1 : 0;
  const char *img = slot->recbuf + 1;
  char *out = static_cast<char *>(record);
  for (IntT i = 0; i < slot->nflds; ++i) {
    const TvarT &f = slot->fields[i];
    const LenT w = f.flen;
    switch (f.ftyp) {
      case 'C':
        TFGETFLD(out, img, w);
        out += w + 1;
        break;
      case 'D': {
        LngT day = storedDay(img, w);
        std::memcpy(out, &day, sizeof day);
        out += sizeof day;
        break;
      }
      case 'L':
        *out++ = w > 0 ? *img : ' ';
        break;
      case 'M': {
        LngT block = memberBlock(img, w);
        std::memcpy(out, &block, sizeof block);
        out += sizeof block;
        break;
      }
      case 'N': {
        // No number (blank or '*'), or a text that is none: 0.
        DblT value = readNumber(img, w).number;
        std::memcpy(out, &value, sizeof value);
        out += sizeof value;
        break;
      }
      default:  // no member; the field's bytes are passed over
        break;
    }
    img += w;
  }
  return 0;
}

IntT _TFBUF2REC(HdlDbf handle, AnyP record) {
  if (TfForceBufs == 0) return 0;
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr || record == nullptr) return 0;
  slot->recbuf[kRecMark] = slot->deleted != 0 ? kDeleted : kLive;
  char *img = slot->recbuf + 1;
  const char *in = static_cast<const char *>(record);
  char scratch[kNumberText];
  for (IntT i = 0; i < slot->nflds; ++i) {
    const TvarT &f = slot->fields[i];
    const LenT w = f.flen;
    switch (f.ftyp) {
      case 'C':
        putMember(img, in, w);
        in += w + 1;
        break;
      case 'D': {
        LngT day;
        std::memcpy(&day, in, sizeof day);
        in += sizeof day;
        std::int64_t m, d, y;
        if (day != 0 && tf::table::calendarDate(day, &m, &d, &y)) {
          // The usual case, digit by digit: YYYYMMDD, cut to the width or
          // blank-padded.
          char ymd[kDateChars] = {};
          for (int k = 3; k >= 0; --k, y /= 10) ymd[k] = static_cast<char>('0' + y % 10);
          ymd[4] = static_cast<char>('0' + m / 10);
          ymd[5] = static_cast<char>('0' + m % 10);
          ymd[6] = static_cast<char>('0' + d / 10);
          ymd[7] = static_cast<char>('0' + d % 10);
          std::size_t n = w < kDateChars ? w : kDateChars;
          std::memcpy(img, ymd, n);
          std::memset(img + n, ' ', w - n);
        } else {
          // No date (blanks), or one outside the calendar, through its text.
          const char *t = TFDATE2CHR(day);  // MM/DD/YYYY
          char ymd[kDateChars + 1] = {t[6], t[7], t[8], t[9], t[0], t[1], t[3], t[4], '\0'};
          TFPUTFLD(img, ymd, w);
        }
        break;
      }
      case 'L':
        if (w > 0) {
          std::memset(img, ' ', w);
          *img = *in;
        }
        ++in;
        break;
      case 'M': {
        LngT block;
        std::memcpy(&block, in, sizeof block);
        in += sizeof block;
        // Block 0 means "no memo": written as blanks, as other writers leave
        // an empty memo field, because their readers take a stored 0 for the
        // memo file's header block.  Blanks read back as 0.
        if (block == 0) {
          scratch[0] = '\0';
        } else {
          // "%10ld": right-aligned in ten characters, longer when it must.
          char digits[16];
          auto [end, ec] = std::to_chars(digits, digits + sizeof digits, block);
          std::size_t len = ec == std::errc() ? static_cast<std::size_t>(end - digits) : 0;
          std::size_t pad = len < 10 ? 10 - len : 0;
          std::memset(scratch, ' ', pad);
          std::memcpy(scratch + pad, digits, len);
          scratch[pad + len] = '\0';
        }
        TFPUTFLD(img, scratch, w);
        break;
      }
      case 'N': {
        DblT value;
        std::memcpy(&value, in, sizeof value);
        in += sizeof value;
        formatDouble(scratch, value, w, f.fdec);
        TFPUTFLD(img, scratch, w);
        break;
      }
      default:  // no member; the field's bytes stay as they are
        break;
    }
    img += w;
  }
  return 0;
}

}  // extern "C"
