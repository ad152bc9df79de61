// text.h - text in and out of the tool: the code page a table's text is
// converted with (the library's conversion, with no silent substitute for
// a character the page cannot hold), dates as the tool writes and reads
// them, and CSV as RFC 4180 writes it: fields separated by commas, quoted
// when they hold a comma, a quote or a line break, quotes doubled, records
// ended by CRLF.
#ifndef TOOL_TEXT_H
#define TOOL_TEXT_H

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filelib/filelib.hpp"
#include "tool/common.h"

namespace dbftool {

// The code page a command converts a table's text with: the one the table
// declares (TFDCODEPAGE), CP437 when it declares none, or the one that
// `encoding` (--encoding, empty when not given) names.  Says once on
// standard error when the table declares none and nothing was given, and
// when `encoding` contradicts the table.  Throws a Failure for a name that
// is no code page, a page without a conversion, or an unknown .cpg text.
class TableText {
 public:
  TableText(const Table &t, const std::string &encoding);
  int number() const { return page_->number(); }
  std::string name() const { return filelib::CodePage::name_of(page_->number()); }
  const filelib::CodePage &page() const { return *page_; }
  // Whether every text of bytes 0x01 to 0x7F reads as itself.
  bool asciiPassesThrough() const { return asciiPassesThrough_; }
  bool decode(const std::string &stored, std::string *utf8) const {
    return page_->decode(stored, *utf8);
  }
  bool encode(const std::string &utf8, std::string *stored, std::size_t *bad) const {
    return page_->encode(utf8, *stored, bad);
  }

 private:
  std::optional<filelib::CodePage> page_;
  bool asciiPassesThrough_ = false;
};

// A stored date YYYYMMDD as the tool writes it: YYYY-MM-DD; blanks as "";
// anything else as stored.
std::string isoDate(const std::string &stored);
// The same in place: `text` holds `length` bytes and has room for two
// more; returns the length of the date's new form.
std::size_t isoDateInPlace(char *text, std::size_t length);
// A stored date and time YYYYMMDDhhmmss[.fff] as ISO 8601:
// YYYY-MM-DDThh:mm:ss[.fff]; "" as ""; anything else as stored.
std::string isoDateTime(const std::string &stored);
// Bytes as base64 (RFC 4648, with padding), the form the tool shows binary
// values in.
std::string base64(std::string_view bytes);
// A date as import takes it, YYYYMMDD or YYYY-MM-DD, as stored: YYYYMMDD.
// Other text comes back as given, for the field's own check.
std::string storedDate(const std::string &given);

// A field's name as UTF-8 text through `page` (the code page of the
// table's text): names are stored in it like the values.  A name the page
// does not decode keeps its ASCII bytes and writes every other byte as
// \xNN, so that the output is always valid UTF-8.
std::string fieldNameText(const TvarT &field, const filelib::CodePage &page);

// What one scan of a text found in it: bytes above 0x7F, and bytes that
// make a CSV field quoted.
struct TextBytes {
  bool high = false;
  bool quote = false;
};
TextBytes scanText(std::string_view text);
// The same for a text whose buffer may be read on to a multiple of eight
// bytes past its start (the bytes past `length` do not count).
TextBytes scanTextPadded(const char *text, std::size_t length);

// Appends one CSV field to `line`, quoted when it must be; with `quote`, as
// scanText found it.
void csvField(std::string &line, std::string_view value);
void csvField(std::string &line, std::string_view value, bool quote);

// Reads CSV records from a stream, one at a time.
class CsvReader {
 public:
  explicit CsvReader(std::FILE *in) : in_(in) {}
  // The next record's fields; false at the end of the input.  Throws a
  // Failure for a quote left open or text after a closing quote.
  bool next(std::vector<std::string> *fields);
  // The line on which the record last returned began (from 1).
  long line() const { return start_; }

 private:
  int get();
  std::FILE *in_;
  long lineNo_ = 1;
  long start_ = 0;
};

}  // namespace dbftool

#endif  // TOOL_TEXT_H
