// codepage.h - code pages as numbers (437, 850, 1252, 932, 65001 for UTF-8,
// 28591 to 28605 for ISO-8859-1 to -15), their names as the C library's
// iconv knows them and as .cpg files write them, and the conversion of
// stored text between a code page and UTF-8.  The conversion never puts a
// substitute in place of a character: a byte the page does not define, or
// a character it cannot hold, makes the conversion fail.
#ifndef FILELIB_CORE_CODEPAGE_H
#define FILELIB_CORE_CODEPAGE_H

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <iconv.h>

namespace tf::codepage {

constexpr int kUtf8 = 65001;
constexpr int kIsoBase = 28590;  // 28590 + n is ISO-8859-n
constexpr int kDefault = 437;    // what a table that records none is read as

// The code page a name gives: "1252", "CP1252", "WINDOWS-1252", "ANSI 1252",
// "IBM850", "OEM 850", "UTF-8", "UTF8", "ISO-8859-1", "88591", "LATIN1",
// "SJIS", "GBK", "BIG5", in any case, blanks around it ignored; 0 when it
// names none.
int fromName(std::string_view name);

// The name iconv knows code page `cp` by, into `out`; false when there is
// none.
bool iconvName(int cp, std::string *out);

// The name a .cpg file holds for `cp` ("UTF-8", "88591", "1258"), into
// `out`; false when there is none.
bool cpgName(int cp, std::string *out);

// The conversion of one code page to UTF-8 and back.  A page whose every
// byte stands for at most one character is read from a 256-entry table
// made once; other pages (multi-byte, UTF-8) go through iconv each time.
class Converter {
 public:
  // The converter of `cp`, made on first use and kept for the process;
  // null when iconv knows no such page.  Safe from several threads.
  static const Converter *of(int cp);

  int codepage() const { return cp_; }
  // Stored bytes to UTF-8; false when a byte (sequence) is not defined in
  // the page.  `out` is replaced.
  bool decode(std::string_view in, std::string *out) const;
  // UTF-8 to stored bytes; false when `in` is not UTF-8 or holds a
  // character the page cannot hold, with the offset of that character in
  // `bad` (when not null).  `out` is replaced.
  bool encode(std::string_view in, std::string *out, std::size_t *bad = nullptr) const;
  // Whether byte `b` on its own is a character of the page (for pages
  // whose characters are one byte each; multi-byte pages answer true).
  bool defines(unsigned char b) const { return !single_ || decodeTable_[b].defined; }

  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  ~Converter();

 private:
  Converter(int cp, iconv_t toUtf8, iconv_t fromUtf8);
  void buildTables();
  bool asciiStaysAscii() const;
  // Offset of the first character of `in` that does not come back from
  // the page as it went in.
  std::size_t firstOneWay(std::string_view in) const;
  bool run(iconv_t cd, std::string_view in, std::string *out, std::size_t *bad) const;

  struct Entry {
    bool defined = false;
    unsigned char length = 0;  // bytes of UTF-8
    char utf8[4] = {};
  };
  int cp_;
  iconv_t toUtf8_;
  iconv_t fromUtf8_;
  bool single_ = false;
  bool asciiSame_ = false;  // ASCII bytes stand for themselves
  std::array<Entry, 256> decodeTable_{};
  std::unordered_map<char32_t, unsigned char> encodeTable_;
  mutable std::mutex iconvLock_;  // an iconv descriptor is used by one call at a time
};

}  // namespace tf::codepage

#endif  // FILELIB_CORE_CODEPAGE_H
