// text.cpp - decoding and encoding the texts of a table (see text.h).
#include "text.h"

#include <cstdint>
#include <cstring>

namespace pyfilelib {

namespace py = pybind11;

namespace {

constexpr int kDefaultCodePage = 437;  // a table that records none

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

Codec::Codec(int codepage, std::filesystem::path file)
    : number_(codepage == 0 ? kDefaultCodePage : codepage), file_(std::move(file)) {}

const filelib::CodePage &Codec::page() const {
  if (!page_) page_.emplace(number_);
  return *page_;
}

PyObject *Codec::decodeRaw(std::string_view stored) const {
  const bool plain = ascii(stored);
  if (plain && !asciiChecked_) {
    // Whether the code page reads every ASCII byte as itself.
    std::string all;
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    asciiSame_ = page().decode(all, utf8_) && utf8_ == all;
    asciiChecked_ = true;
  }
  PyObject *text;
  if (plain && asciiSame_) {
    text = PyUnicode_DecodeLatin1(stored.data(), static_cast<Py_ssize_t>(stored.size()), nullptr);
  } else {
    if (!page().decode(stored, utf8_))
      throw filelib::Error(
          TFE_CPP_UNDEFINED, file_,
          "a text holds bytes code page " + std::to_string(number_) + " does not define");
    text = PyUnicode_DecodeUTF8(utf8_.data(), static_cast<Py_ssize_t>(utf8_.size()), nullptr);
  }
  if (text == nullptr) throw py::error_already_set();
  return text;
}

py::object Codec::decode(std::string_view stored) const {
  return py::reinterpret_steal<py::object>(decodeRaw(stored));
}

std::string Codec::encode(const py::str &text) const {
  Py_ssize_t size = 0;
  const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (utf8 == nullptr) throw py::error_already_set();
  std::string stored;
  if (!page().encode(std::string_view(utf8, static_cast<std::size_t>(size)), stored))
    throw filelib::Error(
        TFE_CPP_CHARACTER, file_,
        "a text holds a character code page " + std::to_string(number_) + " cannot hold");
  return stored;
}

}  // namespace pyfilelib
