// descriptor.h - a field descriptor of a table header as bytes, for tests
// that lay out tables of the versions whose descriptors carry flags.
#ifndef TESTS_SUPPORT_DESCRIPTOR_H
#define TESTS_SUPPORT_DESCRIPTOR_H

#include <cstring>
#include <vector>

namespace testing_support {

// OFFSET SIZE DESCRIPTION
//      0   11 name, NUL-padded
//     11    1 type letter
//     16    1 width
//     18    1 flags (0x01 system, 0x02 nullable, 0x04 binary)
inline std::vector<unsigned char> flaggedDescriptor(const char *name, char type,
                                                    unsigned char width, unsigned char flags) {
  std::vector<unsigned char> d(32, 0);
  std::memcpy(d.data(), name, std::strlen(name));
  d[11] = static_cast<unsigned char>(type);
  d[16] = width;
  d[18] = flags;
  return d;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_DESCRIPTOR_H
