// text.h - text helpers shared by the interop front ends and the xbase64
// oracle: tab-separated input lines and JSON strings.  Plain C++17, no
// library header, so that the i386 oracle build can use it too.
#ifndef TESTS_INTEROP_TOOLS_TEXT_H
#define TESTS_INTEROP_TOOLS_TEXT_H

#include <cstdio>
#include <string>
#include <vector>

namespace tfpeer {

inline std::vector<std::string> splitTabs(const std::string &line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// A JSON string of n bytes; bytes outside printable ASCII as \u00XX, so
// that every byte survives the trip to the driver.
inline void putJsonString(const char *s, std::size_t n) {
  std::putchar('"');
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      std::printf("\\%c", c);
    } else if (c < 0x20 || c >= 0x7f) {
      std::printf("\\u%04x", c);
    } else {
      std::putchar(c);
    }
  }
  std::putchar('"');
}

}  // namespace tfpeer

#endif  // TESTS_INTEROP_TOOLS_TEXT_H
