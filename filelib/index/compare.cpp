// compare.cpp - the order of keys in an index, the one rule that insertion,
// seek, both walks, deletion, the page checks, the build and the sort of a
// rebuild all use.  Character keys are raw bytes in unsigned byte order (a
// zero byte is an ordinary byte); numeric keys are 8-byte little-endian IEEE
// doubles in number order, -0 equal to 0, and every NaN equal to every
// other NaN and after every number, so that the order is total and a NaN
// has one place in it.
#include <cmath>
#include <cstring>

#include "filelib/core/codec.h"
#include "filelib/index/index.h"

namespace tf::ix {

std::uint64_t numericOrder(const unsigned char *key) {
  double d = getLEDouble(key);
  if (std::isnan(d)) return ~std::uint64_t{0};
  if (d == 0) d = 0;  // -0 orders as 0
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

int compareKeys(const unsigned char *a, const unsigned char *b, std::size_t length, bool numeric) {
  if (numeric) {
    std::uint64_t x = numericOrder(a), y = numericOrder(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // memcmp orders by the first differing byte taken as unsigned char.
  int c = length == 0 ? 0 : std::memcmp(a, b, length);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace tf::ix

extern "C" {

IntT _TFCCMP(ChrP first, ChrP second, LenT length) {
  return static_cast<IntT>(tf::ix::compareKeys(tf::bytes(first), tf::bytes(second), length, false) +
                           1);
}

IntT _TFNCMP(ChrP first, ChrP second) {
  return static_cast<IntT>(tf::ix::compareKeys(tf::bytes(first), tf::bytes(second), 8, true) + 1);
}

void TFDBL2KEY(DblT value, ChrP key) { tf::putLEDouble(tf::bytes(key), value); }

DblT TFKEY2DBL(const char *key) { return tf::getLEDouble(tf::bytes(key)); }

}  // extern "C"
