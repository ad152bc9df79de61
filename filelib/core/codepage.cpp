// codepage.cpp - the code-page names and the conversion of codepage.h.
// iconv does every conversion; for a page whose bytes are one character
// each, it is asked once per byte and the answers are kept as a 256-entry
// table (and its reverse), so that reading text costs a lookup per byte.
#include "filelib/core/codepage.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "filelib/core/ascii.h"

namespace tf::codepage {
namespace {

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

std::string normalised(std::string_view name) {
  // A .cpg written by a Windows editor may start with a byte-order mark.
  if (name.substr(0, 3) == "\xEF\xBB\xBF") name.remove_prefix(3);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r' ||
                           name.back() == '\n' || name.back() == '\0'))
    name.remove_suffix(1);
  return tf::asciiUpperCopy(name);
}

bool allDigits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

bool dropPrefix(std::string_view *s, std::string_view prefix) {
  if (s->substr(0, prefix.size()) != prefix) return false;
  s->remove_prefix(prefix.size());
  return true;
}

// "8859-1", "8859_15", "88591" (as .cpg files write it): the part number.
int isoPart(std::string_view s) {
  if (!dropPrefix(&s, "8859")) return 0;
  if (!s.empty() && (s.front() == '-' || s.front() == '_')) s.remove_prefix(1);
  if (!allDigits(s) || s.size() > 2) return 0;
  int n = number(s);
  return n >= 1 && n <= 16 ? n : 0;
}

struct Named {
  std::string_view name;
  int cp;
};
constexpr Named kNamed[] = {
    {"UTF-8", kUtf8},        {"UTF8", kUtf8},
    {"LATIN1", 28591},       {"LATIN-1", 28591},
    {"SJIS", 932},           {"SHIFT_JIS", 932},
    {"SHIFT-JIS", 932},      {"GBK", 936},
    {"BIG5", 950},           {"MACINTOSH", 10000},
    {"MAC", 10000},          {"ASCII", 20127},
    {"US-ASCII", 20127},     {"KOI8-R", 20866},
    {"MAC-CYRILLIC", 10007}, {"MAC-CENTRALEUROPE", 10029},
};

// Code pages that iconv names otherwise than CPnnn.
constexpr Named kIconvNames[] = {
    {"UTF-8", kUtf8}, {"MACINTOSH", 10000}, {"MAC-CYRILLIC", 10007}, {"MAC-CENTRALEUROPE", 10029},
    {"ASCII", 20127}, {"KOI8-R", 20866},
};

// The code point of the UTF-8 sequence at `s[*at]`, moving `*at` past it;
// false for a sequence that is not UTF-8 (overlong, a surrogate, cut short).
bool nextCodePoint(std::string_view s, std::size_t *at, char32_t *cp) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(*at);
  std::size_t length = b < 0x80             ? 1
                       : (b & 0xE0) == 0xC0 ? 2
                       : (b & 0xF0) == 0xE0 ? 3
                       : (b & 0xF8) == 0xF0 ? 4
                                            : 0;
  if (length == 0 || *at + length > s.size()) return false;
  char32_t v = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char c = byte(*at + i);
    if ((c & 0xC0) != 0x80) return false;
    v = (v << 6) | (c & 0x3F);
  }
  static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[length] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *at += length;
  *cp = v;
  return true;
}

bool ascii(std::string_view s) {
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
  return true;
}

}  // namespace

int fromName(std::string_view given) {
  std::string upper = normalised(given);
  std::string_view s = upper;
  if (s.empty()) return 0;
  for (const Named &n : kNamed)
    if (s == n.name) return n.cp;
  std::string_view iso = s;
  if (dropPrefix(&iso, "ISO")) {
    if (!iso.empty() && (iso.front() == '-' || iso.front() == '_' || iso.front() == ' '))
      iso.remove_prefix(1);
    int part = isoPart(iso);
    return part != 0 ? kIsoBase + part : 0;
  }
  if (int part = isoPart(s); part != 0 && s.size() <= 6) return kIsoBase + part;
  for (std::string_view prefix : {"WINDOWS-", "WINDOWS", "ANSI ", "ANSI", "OEM ", "OEM", "IBM-",
                                  "IBM", "CP-", "CP", "MS", "DOS"})
    if (dropPrefix(&s, prefix)) break;
  if (!allDigits(s)) return 0;
  int n = number(s);
  return n > 0 && n <= 65535 ? n : 0;
}

bool iconvName(int cp, std::string *out) {
  if (cp <= 0) return false;
  for (const Named &n : kIconvNames)
    if (n.cp == cp) {
      *out = n.name;
      return true;
    }
  if (cp > kIsoBase && cp <= kIsoBase + 16) {
    *out = "ISO-8859-" + std::to_string(cp - kIsoBase);
    return true;
  }
  *out = "CP" + std::to_string(cp);
  return true;
}

bool cpgName(int cp, std::string *out) {
  if (cp <= 0) return false;
  if (cp == kUtf8)
    *out = "UTF-8";
  else if (cp > kIsoBase && cp <= kIsoBase + 16)
    *out = "8859" + std::to_string(cp - kIsoBase);
  else
    *out = std::to_string(cp);
  return true;
}

const Converter *Converter::of(int cp) {
  static std::mutex lock;
  static std::unordered_map<int, std::unique_ptr<Converter>> made;
  std::lock_guard<std::mutex> hold(lock);
  auto found = made.find(cp);
  if (found != made.end()) return found->second.get();
  std::string name;
  std::unique_ptr<Converter> c;
  if (iconvName(cp, &name)) {
    iconv_t to = iconv_open("UTF-8", name.c_str());
    iconv_t from = to == kNoIconv ? kNoIconv : iconv_open(name.c_str(), "UTF-8");
    if (from != kNoIconv) {
      c.reset(new Converter(cp, to, from));
      c->buildTables();
      if (!c->single_) c->asciiSame_ = c->asciiStaysAscii();
    } else if (to != kNoIconv) {
      iconv_close(to);
    }
  }
  const Converter *result = c.get();
  made.emplace(cp, std::move(c));
  return result;
}

Converter::Converter(int cp, iconv_t toUtf8, iconv_t fromUtf8)
    : cp_(cp), toUtf8_(toUtf8), fromUtf8_(fromUtf8) {}

Converter::~Converter() {
  iconv_close(toUtf8_);
  iconv_close(fromUtf8_);
}

// Asks iconv for every byte on its own.  One byte that begins a longer
// sequence, or stands for more than one character, makes it a page that
// iconv converts each time.
void Converter::buildTables() {
  if (cp_ == kUtf8) return;
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char utf8[16];
    char *src = &in, *dst = utf8;
    std::size_t left = 1, room = sizeof utf8;
    iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
    std::size_t rc = iconv(toUtf8_, &src, &left, &dst, &room);
    if (rc == static_cast<std::size_t>(-1) && errno == EILSEQ) continue;  // not defined
    if (rc == static_cast<std::size_t>(-1)) return;                       // begins a sequence
    if (iconv(toUtf8_, nullptr, nullptr, &dst, &room) == static_cast<std::size_t>(-1)) return;
    std::size_t length = static_cast<std::size_t>(dst - utf8);
    std::size_t at = 0;
    char32_t cp = 0;
    std::string_view text(utf8, length);
    if (length == 0 || !nextCodePoint(text, &at, &cp) || at != length) return;
    Entry &e = decodeTable_[static_cast<std::size_t>(b)];
    e.defined = true;
    e.length = static_cast<unsigned char>(length);
    for (std::size_t i = 0; i < length; ++i) e.utf8[i] = utf8[i];
    encodeTable_.emplace(cp, static_cast<unsigned char>(b));
  }
  single_ = true;
  asciiSame_ = true;
  for (int b = 0; b < 0x80; ++b) {
    const Entry &e = decodeTable_[static_cast<std::size_t>(b)];
    if (!e.defined || e.length != 1 || e.utf8[0] != static_cast<char>(b)) asciiSame_ = false;
  }
}

// Whether iconv turns the ASCII characters into themselves both ways, so
// that a text of them needs no conversion.
bool Converter::asciiStaysAscii() const {
  std::string ascii, there, back;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  return run(toUtf8_, ascii, &there, nullptr) && there == ascii &&
         run(fromUtf8_, ascii, &back, nullptr) && back == ascii;
}

bool Converter::run(iconv_t cd, std::string_view in, std::string *out, std::size_t *bad) const {
  std::lock_guard<std::mutex> hold(iconvLock_);
  out->clear();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char *src = const_cast<char *>(in.data());
  std::size_t left = in.size();
  char chunk[1024];
  while (left > 0) {
    char *dst = chunk;
    std::size_t room = sizeof chunk;
    std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    out->append(chunk, static_cast<std::size_t>(dst - chunk));
    bool failed = rc == static_cast<std::size_t>(-1) && errno != E2BIG;
    // glibc counts the characters it replaced by a substitute in rc.
    if (failed || (rc != static_cast<std::size_t>(-1) && rc > 0)) {
      if (bad != nullptr) *bad = failed ? in.size() - left : 0;
      return false;
    }
  }
  char *dst = chunk;
  std::size_t room = sizeof chunk;
  if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<std::size_t>(-1)) {
    if (bad != nullptr) *bad = 0;
    return false;
  }
  out->append(chunk, static_cast<std::size_t>(dst - chunk));
  return true;
}

bool Converter::decode(std::string_view in, std::string *out) const {
  if (asciiSame_ && ascii(in)) {
    out->assign(in);
    return true;
  }
  if (!single_) return run(toUtf8_, in, out, nullptr);
  out->clear();
  for (char c : in) {
    const Entry &e = decodeTable_[static_cast<unsigned char>(c)];
    if (!e.defined) return false;
    out->append(e.utf8, e.length);
  }
  return true;
}

bool Converter::encode(std::string_view in, std::string *out, std::size_t *bad) const {
  if (asciiSame_ && ascii(in)) {
    out->assign(in);
    return true;
  }
  if (single_) {
    out->clear();
    bool all = true;
    for (std::size_t at = 0; at < in.size() && all;) {
      std::size_t begin = at;
      char32_t cp = 0;
      if (!nextCodePoint(in, &at, &cp)) {
        if (bad != nullptr) *bad = begin;
        return false;
      }
      auto found = encodeTable_.find(cp);
      if (found == encodeTable_.end())
        all = false;  // perhaps a page that composes characters: iconv decides
      else
        *out += static_cast<char>(found->second);
    }
    if (all) return true;
  }
  if (!run(fromUtf8_, in, out, bad)) return false;
  // iconv maps some characters one way only (CP932 takes U+00A3 to the
  // bytes of U+FFE1): text that does not read back as given is refused.
  std::string back;
  if (decode(*out, &back) && back == in) return true;
  if (bad != nullptr) *bad = firstOneWay(in);
  return false;
}

std::size_t Converter::firstOneWay(std::string_view in) const {
  std::string stored, back;
  for (std::size_t at = 0; at < in.size();) {
    std::size_t begin = at;
    char32_t cp = 0;
    if (!nextCodePoint(in, &at, &cp)) return begin;
    std::string_view one = in.substr(begin, at - begin);
    if (!run(fromUtf8_, one, &stored, nullptr) || !decode(stored, &back) || back != one)
      return begin;
  }
  return 0;
}

}  // namespace tf::codepage
