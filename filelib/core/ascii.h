// ascii.h - ASCII case folding, the same whatever the locale: only 'a' to
// 'z' and 'A' to 'Z' change.  Field names, file names, the key expressions'
// UPPER and LOWER and the converter's index keys all fold this way, so that
// a byte outside ASCII keeps its value.  The one owner of the rule:
// header-only and free of library state, so that the C++ layer, the tool,
// the converter and the tests fold exactly as the library does (it is the
// one header below the public ones they may use).
#ifndef FILELIB_CORE_ASCII_H
#define FILELIB_CORE_ASCII_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tf {

constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

constexpr bool isAsciiLetter(char c) { return isAsciiLower(c) || isAsciiUpper(c); }

constexpr char asciiUpper(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char asciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr unsigned char asciiUpper(unsigned char c) {
  return static_cast<unsigned char>(asciiUpper(static_cast<char>(c)));
}
constexpr unsigned char asciiLower(unsigned char c) {
  return static_cast<unsigned char>(asciiLower(static_cast<char>(c)));
}

// Upper- and lower-cased copies of a text.
inline std::string asciiUpperCopy(std::string_view text) {
  std::string s(text);
  for (char &c : s) c = asciiUpper(c);
  return s;
}
inline std::string asciiLowerCopy(std::string_view text) {
  std::string s(text);
  for (char &c : s) c = asciiLower(c);
  return s;
}

// Whether two texts of any bytes are equal ignoring ASCII case.
inline bool asciiSameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return true;
}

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
