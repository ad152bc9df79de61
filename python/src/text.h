// text.h - the texts of a table as Python str: bytes of the table's code
// page decoded by the library's code-page conversion, and str encoded back.
// Texts of ASCII alone, the common case, are made without the conversion
// when the code page leaves ASCII as it is.
#ifndef PYTHON_SRC_TEXT_H
#define PYTHON_SRC_TEXT_H

#include <pybind11/pybind11.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "filelib/filelib.hpp"

namespace pyfilelib {

class Codec {
 public:
  // `codepage` as Table::codepage() gives it (0: none recorded, CP437);
  // `file` is named by the errors.
  Codec(int codepage, std::filesystem::path file);
  // A new reference to the str of these stored bytes (never null).  Throws
  // Error 3906 for a byte the code page does not define, 3905 when no
  // conversion of the code page is known.
  [[nodiscard]] PyObject *decodeRaw(std::string_view stored) const;
  [[nodiscard]] pybind11::object decode(std::string_view stored) const;
  // The stored bytes of `text`.  Throws Error 3904 for a character the
  // code page cannot hold, 3905 as above.
  [[nodiscard]] std::string encode(const pybind11::str &text) const;
  // The code page's number (437 for none recorded).
  [[nodiscard]] int number() const noexcept { return number_; }

 private:
  const filelib::CodePage &page() const;
  int number_;
  std::filesystem::path file_;
  // Made at the first text that needs it: a table whose code page has no
  // conversion still reads its numbers and its ASCII texts.
  mutable std::optional<filelib::CodePage> page_;
  mutable bool asciiChecked_ = false;
  mutable bool asciiSame_ = false;
  mutable std::string utf8_;
};

}  // namespace pyfilelib

#endif  // PYTHON_SRC_TEXT_H
