// text.h - the texts of a table as Python str: bytes of the table's code
// page decoded, and str encoded back for writing.  Texts of ASCII alone, the
// common case, are made without the codec.
#ifndef PYTHON_SRC_TEXT_H
#define PYTHON_SRC_TEXT_H

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace pyfilelib {

class Codec {
 public:
  // `name` is a codec name Python knows ("cp437").
  explicit Codec(std::string name) : name_(std::move(name)) {}
  // A new reference to the str of these bytes (never null: a failure
  // raises).
  [[nodiscard]] pybind11::object decode(std::string_view bytes) const;
  // The same as a raw new reference, or null with the Python error set, for
  // loops that must not throw between two calls.
  [[nodiscard]] PyObject *decodeRaw(std::string_view bytes) const;
  // The bytes of `text` in the code page; raises UnicodeEncodeError for a
  // character the code page lacks.
  [[nodiscard]] std::string encode(const pybind11::str &text) const;
  [[nodiscard]] const std::string &name() const noexcept { return name_; }

 private:
  std::string name_;
};

}  // namespace pyfilelib

#endif  // PYTHON_SRC_TEXT_H
