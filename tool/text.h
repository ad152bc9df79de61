// text.h - text in and out of the tool: code-page conversion through iconv
// (the table's code page, CP437 by default, to UTF-8 and back, with no
// silent substitute for a character the target cannot hold), and CSV as
// RFC 4180 writes it: fields separated by commas, quoted when they hold a
// comma, a quote or a line break, quotes doubled, records ended by CRLF.
#ifndef TOOL_TEXT_H
#define TOOL_TEXT_H

#include <iconv.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filelib/filelib.h"

namespace dbftool {

class Recoder {
 public:
  // Throws a Failure (usage) when iconv knows no such conversion.
  Recoder(const std::string &from, const std::string &to);
  ~Recoder();
  Recoder(const Recoder &) = delete;
  Recoder &operator=(const Recoder &) = delete;
  // Converts `in`; false when a byte sequence is not valid in the source
  // or has no equivalent in the target.
  bool convert(const std::string &in, std::string *out);
  bool identity() const { return identity_; }

 private:
  iconv_t cd_;
  bool identity_;
  bool asciiSame_ = false;  // the conversion leaves ASCII text as it is
};

// A field's name as UTF-8 text through `recode` (the conversion of the
// table's text): names are stored in the table's code page like its values.
// A name the conversion refuses keeps its ASCII bytes and writes every
// other byte as \xNN, so that the output is always valid UTF-8.
std::string fieldNameText(const TvarT &field, Recoder &recode);

// The name iconv knows the code page `cp` by (TFDCODEPAGE's numbers: 65001
// UTF-8, 28590 + n ISO-8859-n, others CPn); CP437 for 0, none recorded.
std::string iconvCodePage(LngT cp);

// Appends one CSV field to `line`, quoted when it must be.
void csvField(std::string &line, const std::string &value);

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
