// codec.h - little-endian numbers in file bytes, moved byte by byte so that
// the files are the same on every host.  All layers read and write their
// on-disk numbers through these; a double moves through memcpy.
#ifndef FILELIB_CORE_CODEC_H
#define FILELIB_CORE_CODEC_H

#include <cstdint>
#include <cstring>

namespace tf {

inline std::uint16_t getLE16(const unsigned char *p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t getLE32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::int32_t getLE32s(const unsigned char *p) {
  return static_cast<std::int32_t>(getLE32(p));
}

inline void putLE16(unsigned char *p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void putLE32(unsigned char *p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline void putLE32s(unsigned char *p, std::int32_t v) {
  putLE32(p, static_cast<std::uint32_t>(v));
}

// A 32-bit unsigned number of the files (a record count, a record or page
// number) in the 64-bit types that hold it: 0 to 2^32 - 1.  Writing keeps
// the low 32 bits; the caller checks the number fits (kMax32).
constexpr std::int64_t kMax32 = 0xFFFFFFFF;

inline std::int64_t getLE32n(const unsigned char *p) { return getLE32(p); }

inline void putLE32n(unsigned char *p, std::int64_t v) {
  putLE32(p, static_cast<std::uint32_t>(v));
}

// A signed 64-bit integer, least significant byte first (the currency and
// date-time fields of some table versions).
inline std::int64_t getLE64s(const unsigned char *p) {
  return static_cast<std::int64_t>(getLE32(p) | (std::uint64_t{getLE32(p + 4)} << 32));
}

// Big-endian numbers, most significant byte first, as one memo format
// stores its block size and the lengths of its blocks.
inline std::uint16_t getBE16(const unsigned char *p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t getBE32(const unsigned char *p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

inline void putBE16(unsigned char *p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

inline void putBE32(unsigned char *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// An 8-byte IEEE double as it lies in a key: least significant byte first.
inline double getLEDouble(const unsigned char *p) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline void putLEDouble(unsigned char *p, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

inline unsigned char *bytes(void *p) { return static_cast<unsigned char *>(p); }
inline const unsigned char *bytes(const void *p) { return static_cast<const unsigned char *>(p); }

}  // namespace tf

#endif  // FILELIB_CORE_CODEC_H
