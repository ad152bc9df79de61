// Exact bytes of the little-endian codec.
#include <gtest/gtest.h>

#include "filelib/core/codec.h"
#include "filelib/filelib.h"

// Checks the codec in both directions: each long is encoded and compared with fixed bytes, then
// decoded from those bytes, not the encoder's output, so matching mistakes cannot cancel.
TEST(Codec, LongsAreLeastSignificantByteFirst) {
  struct Case {
    LngT value;
    unsigned char bytes[4];
  } cases[] = {
      {1, {1, 0, 0, 0}},
      {256, {0, 1, 0, 0}},
      {0x04030201, {1, 2, 3, 4}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {INT32_MIN, {0, 0, 0, 0x80}},
  };
  for (const Case &c : cases) {
    char out[4];
    EXPECT_EQ(_TFLNG2IEEE(c.value, out), 0);
    EXPECT_EQ(0, memcmp(out, c.bytes, 4)) << c.value;
    EXPECT_EQ(_TFIEEE2LNG(reinterpret_cast<ChrP>(const_cast<unsigned char *>(c.bytes))), c.value);
  }
}

TEST(Codec, SixteenBitAndDouble) {
  unsigned char b[8];
  tf::putLE16(b, 0xA1B2);
  EXPECT_EQ(b[0], 0xB2);
  EXPECT_EQ(b[1], 0xA1);
  EXPECT_EQ(tf::getLE16(b), 0xA1B2);
  // In IEEE 754, -1.5 is BF F8 followed by six zero bytes, so the sign byte lands last.
  tf::putLEDouble(b, -1.5);
  EXPECT_EQ(b[7], 0xBF);
  EXPECT_EQ(b[6], 0xF8);
  EXPECT_EQ(tf::getLEDouble(b), -1.5);
}
