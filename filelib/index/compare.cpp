// compare.cpp - the order of keys in an index.  Character keys are raw bytes
// of the index's fixed length in unsigned byte order (a zero byte is an
// ordinary byte); numeric keys are 8-byte little-endian IEEE doubles.  Both
// answer 0 (first before second), 1 (equal) or 2 (first after second).
#include <cstring>

#include "filelib/core/codec.h"
#include "filelib/index/index.h"

extern "C" {

IntT _TFCCMP(ChrP first, ChrP second, LenT length) {
  // memcmp orders by the first differing byte taken as unsigned char.
  int c = length == 0 ? 0 : std::memcmp(first, second, length);
  if (c == 0) return 1;
  return c < 0 ? 0 : 2;
}

IntT _TFNCMP(ChrP first, ChrP second) {
  double a = tf::getLEDouble(tf::bytes(first));
  double b = tf::getLEDouble(tf::bytes(second));
  if (a > b) return 2;
  if (a < b) return 0;
  // Equal values, and every comparison with a value that is not a number.
  return 1;
}

}  // extern "C"
