// ascii.h - ASCII case folding, the same whatever the locale: only 'a' to
// 'z' change.  Field names, file names and the converter's index keys all
// fold this way, so that a byte outside ASCII keeps its value.  Header-only
// and free of library state, so that the converter and the tests fold
// exactly as the library does.
#ifndef FILELIB_CORE_ASCII_H
#define FILELIB_CORE_ASCII_H

#include <cstddef>

namespace tf {

constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

constexpr char asciiUpper(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// Upper-cases a NUL-terminated text in place; returns its length.
inline std::size_t asciiUpperInPlace(char *text) {
  std::size_t n = 0;
  for (; text[n] != '\0'; ++n) text[n] = asciiUpper(text[n]);
  return n;
}

// Whether two NUL-terminated texts are equal ignoring ASCII case, comparing
// at most `limit` characters.
inline bool asciiEqualIgnoringCase(const char *a, const char *b,
                                   std::size_t limit = static_cast<std::size_t>(-1)) {
  for (std::size_t i = 0; i < limit; ++i) {
    char x = asciiUpper(a[i]);
    if (x != asciiUpper(b[i])) return false;
    if (x == '\0') return true;
  }
  return true;
}

}  // namespace tf

#endif  // FILELIB_CORE_ASCII_H
