// text.cpp - decoding and encoding the texts of a table (see text.h).
#include "text.h"

#include <cstdint>
#include <cstring>

namespace pyfilelib {

namespace py = pybind11;

namespace {

bool ascii(std::string_view bytes) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

}  // namespace

PyObject *Codec::decodeRaw(std::string_view bytes) const {
  const auto size = static_cast<Py_ssize_t>(bytes.size());
  // Latin-1 of ASCII bytes is ASCII: the fastest way to a compact str.
  if (ascii(bytes)) return PyUnicode_DecodeLatin1(bytes.data(), size, nullptr);
  return PyUnicode_Decode(bytes.data(), size, name_.c_str(), "strict");
}

py::object Codec::decode(std::string_view bytes) const {
  PyObject *text = decodeRaw(bytes);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

std::string Codec::encode(const py::str &text) const {
  PyObject *bytes = PyUnicode_AsEncodedString(text.ptr(), name_.c_str(), "strict");
  if (bytes == nullptr) throw py::error_already_set();
  py::bytes owned = py::reinterpret_steal<py::bytes>(bytes);
  return std::string(owned);
}

}  // namespace pyfilelib
