// codepage.cpp - text between a table's stored bytes and SQL's UTF-8.  The
// stored bytes are taken as code page 437, the DOS code page these tables
// were written in; ASCII text passes unchanged without a conversion.
#include <iconv.h>

#include <cerrno>

#include "sqlite/vtab.h"

namespace dbfsql {

namespace {

bool ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Converts all of `in`; false when a character has no counterpart.
bool convert(const char *to, const char *from, std::string_view in, std::string &out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(in.size() * 4 + 4, '\0');
  char *src = const_cast<char *>(in.data());
  std::size_t srcLeft = in.size();
  char *dst = out.data();
  std::size_t dstLeft = out.size();
  bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return ok && srcLeft == 0;
}

}  // namespace

std::string decodeText(const filelib::Table &, std::string_view stored) {
  if (ascii(stored)) return std::string(stored);
  std::string out;
  // Every byte has a character in code page 437.
  if (!convert("UTF-8", "CP437", stored, out)) return std::string(stored);
  return out;
}

bool encodeText(const filelib::Table &, std::string_view utf8, std::string &stored) {
  if (ascii(utf8)) {
    stored.assign(utf8);
    return true;
  }
  return convert("CP437", "UTF-8", utf8, stored);
}

}  // namespace dbfsql
