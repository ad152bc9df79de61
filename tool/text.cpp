// text.cpp - the code page of a table's text, dates and CSV of text.h.
#include "tool/text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dbftool {

TableText::TableText(const Table &t, const std::string &encoding) {
  TfCodePageT info;
  LngT declared = TFDCPINFO(t.handle(), &info);
  if (declared < 0 && !(TfErr == TFE_DCODEPAGE_CPG && !encoding.empty())) {
    if (TfErr == TFE_DCODEPAGE_CPG)
      fail(format("%s: the .cpg file beside it says \"%s\", which names no code page known here; "
                  "give the table's code page with --encoding",
                  t.name().c_str(), info.cpg));
    fail(t.name() + ": its code page cannot be read (" + libError() + ")");
  }
  int number = 0;
  if (!encoding.empty()) {
    number = filelib::CodePage::number_of(encoding);
    if (number == 0)
      fail("--encoding " + encoding +
               ": not a code page known here (CP437, CP850, CP1252, CP1251, CP932, UTF-8, "
               "ISO-8859-1, ...)",
           kExitUsage);
    if (declared > 0 && number != declared)
      std::fprintf(stderr,
                   "dbftool: %s: note: the table declares %s (%s); its text is taken as %s, as "
                   "--encoding says\n",
                   t.name().c_str(), filelib::CodePage::name_of(declared).c_str(),
                   info.source == TF_CP_CPG ? "in its .cpg file" : "in its header",
                   filelib::CodePage::name_of(number).c_str());
  } else if (declared == 0) {
    std::fprintf(stderr,
                 "dbftool: %s: note: the table does not record its code page; its text is taken "
                 "as CP437 (name the right one with --encoding, e.g. --encoding CP850)\n",
                 t.name().c_str());
  }
  if (number == 0) number = declared == 0 ? 437 : declared;
  try {
    page_.emplace(number);
  } catch (const filelib::Error &) {
    fail(format("%s: no conversion of code page %d is known here; give another with --encoding",
                t.name().c_str(), number),
         kExitUsage);
  }
  // Whether a text of ASCII characters alone reads as itself, so that it
  // needs no conversion.
  std::string ascii, decoded;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  asciiPassesThrough_ = page_->decode(ascii, decoded) && decoded == ascii;
}

std::size_t isoDateInPlace(char *text, std::size_t length) {
  if (length != 8) return length;
  std::memmove(text + 8, text + 6, 2);
  text[7] = '-';
  std::memmove(text + 5, text + 4, 2);
  text[4] = '-';
  return 10;
}

std::string isoDate(const std::string &stored) {
  std::string iso = stored + "--";
  iso.resize(isoDateInPlace(iso.data(), stored.size()));
  return iso;
}

std::string isoDateTime(const std::string &stored) {
  if (stored.size() < 14) return stored;
  return isoDate(stored.substr(0, 8)) + "T" + stored.substr(8, 2) + ":" + stored.substr(10, 2) +
         ":" + stored.substr(12);
}

std::string base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

std::string storedDate(const std::string &given) {
  if (given.size() != 10 || given[4] != '-' || given[7] != '-') return given;
  return given.substr(0, 4) + given.substr(5, 2) + given.substr(8, 2);
}

namespace {

// What each byte is to the text rules: above 0x7F (a character of the code
// page to convert), or one that makes a CSV field quoted (a comma, a quote,
// a line break).
constexpr unsigned char kHighByte = 1, kQuotingByte = 2;
struct ByteClasses {
  std::array<unsigned char, 256> of{};
  constexpr ByteClasses() {
    for (int b = 0x80; b < 0x100; ++b) of[static_cast<std::size_t>(b)] = kHighByte;
    for (unsigned char c : {',', '"', '\r', '\n'}) of[c] = kQuotingByte;
  }
};
constexpr ByteClasses kClasses;

}  // namespace

// Whether any byte of `word` is zero: exact as a yes or no (a false mark
// stands only above a true one).
constexpr std::uint64_t zeroByteMarks(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  return (word - kOnes) & ~word & kHighs;
}
constexpr std::uint64_t everyByte(unsigned char c) { return 0x0101010101010101u * c; }

// What one word of text holds: its bytes into `any`, marks of quoting
// bytes into `quoting`.
void scanWord(std::uint64_t word, std::uint64_t *any, std::uint64_t *quoting) {
  *any |= word;
  *quoting |= zeroByteMarks(word ^ everyByte(',')) | zeroByteMarks(word ^ everyByte('"')) |
              zeroByteMarks(word ^ everyByte('\r')) | zeroByteMarks(word ^ everyByte('\n'));
}

TextBytes scanText(std::string_view text) {
  // Eight bytes at a time, the rest through the class table.
  std::uint64_t any = 0, quoting = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    scanWord(word, &any, &quoting);
  }
  unsigned char found = 0;
  for (; at < text.size(); ++at) found |= kClasses.of[static_cast<unsigned char>(text[at])];
  return {(found & kHighByte) != 0 || (any & everyByte(0x80)) != 0,
          (found & kQuotingByte) != 0 || quoting != 0};
}

TextBytes scanTextPadded(const char *text, std::size_t length) {
  if constexpr (std::endian::native != std::endian::little) return scanText({text, length});
  std::uint64_t any = 0, quoting = 0;
  for (std::size_t at = 0; at < length; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + at, sizeof word);
    // The bytes past the end read as NULs, which are neither.
    if (length - at < 8) word &= (std::uint64_t{1} << (8 * (length - at))) - 1;
    scanWord(word, &any, &quoting);
  }
  return {(any & everyByte(0x80)) != 0, quoting != 0};
}

void csvField(std::string &line, std::string_view value) {
  csvField(line, value, scanText(value).quote);
}

void csvField(std::string &line, std::string_view value, bool quote) {
  if (!quote) {
    line.append(value);
    return;
  }
  // Quoted: the runs between quotes as they are, each quote doubled.
  line += '"';
  std::size_t from = 0;
  for (std::size_t q = value.find('"'); q != std::string_view::npos; q = value.find('"', q + 1)) {
    line.append(value.substr(from, q + 1 - from));
    line += '"';
    from = q + 1;
  }
  line.append(value.substr(from));
  line += '"';
}

int CsvReader::get() {
  int c = std::getc(in_);
  if (c == '\n') ++lineNo_;
  return c;
}

// An empty line gives one empty field. A last line without a newline is still a record, and the
// next call returns false.
bool CsvReader::next(std::vector<std::string> *fields) {
  fields->clear();
  int c = get();
  if (c == EOF) return false;
  // get has already counted a newline just read, so an empty line's own number is one less.
  start_ = c == '\n' ? lineNo_ - 1 : lineNo_;
  std::string field;
  for (;;) {
    // A quote opens a quoted field only at its start; in ab"c it is plain data.
    if (c == '"' && field.empty()) {
      long opened = lineNo_;
      for (;;) {
        c = get();
        if (c == EOF) fail(format("line %ld: a quoted field is never closed", opened));
        if (c == '"') {
          // A doubled quote stands for one; after a single one, c holds the character behind the
          // closing quote.
          c = get();
          if (c != '"') break;
        }
        field += static_cast<char>(c);
      }
      if (c != ',' && c != '\r' && c != '\n' && c != EOF)
        fail(format("line %ld: text after the closing quote of a field", lineNo_));
    }
    if (c == ',') {
      fields->push_back(field);
      field.clear();
      c = get();
      continue;
    }
    // CR ends the record only before LF or the end of file; a lone one is kept as data.
    if (c == '\r') {
      int d = get();
      if (d == '\n' || d == EOF) {
        c = d;
      } else {
        field += '\r';
        c = d;
        continue;
      }
    }
    if (c == '\n' || c == EOF) {
      fields->push_back(field);
      return true;
    }
    field += static_cast<char>(c);
    c = get();
  }
}

std::string fieldNameText(const TvarT &field, const filelib::CodePage &page) {
  std::string stored = fieldName(field);
  std::string text;
  if (page.decode(stored, text)) return text;
  text.clear();
  for (unsigned char c : stored) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      text += esc;
    }
  }
  return text;
}

}  // namespace dbftool
