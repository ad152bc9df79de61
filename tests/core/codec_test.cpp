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

TEST(Codec, SixtyFourBitAndBigEndian) {
  const unsigned char le[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(tf::getLE64s(le), 0x0102030405060708);
  const unsigned char minusOne[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(tf::getLE64s(minusOne), -1);
  const unsigned char be[4] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(tf::getBE32(be), 0x01020304u);
  EXPECT_EQ(tf::getBE16(be), 0x0102);
  unsigned char out[4] = {};
  tf::putBE32(out, 0x01020304u);
  EXPECT_EQ(std::memcmp(out, be, 4), 0);
  tf::putBE16(out, 0x0A0B);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0x0B);
}
