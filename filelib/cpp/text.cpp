// text.cpp - text as UTF-8: the CodePage conversion over the foundation's
// (core/codepage.h), the code page a Table declares, and a field's value
// decoded from it (text()) and encoded into it (set_text()).
#include <cstdio>

#include "filelib/core/codepage.h"
#include "filelib/cpp/layer.h"

namespace filelib {

namespace {

using tf::codepage::Converter;

const Converter &converterOf(int number, const std::filesystem::path &file) {
  const Converter *c = Converter::of(number == 0 ? tf::codepage::kDefault : number);
  if (c == nullptr)
    detail::failWith(TFE_CPP_CODEPAGE, file,
                     "no conversion of code page " + std::to_string(number) + " is known");
  return *c;
}

}  // namespace

std::string CodePage::character_at(std::string_view s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (at >= s.size()) return "text";
  unsigned char lead = b(at);
  std::size_t length = lead < 0x80             ? 1
                       : (lead & 0xE0) == 0xC0 ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 0;
  char buf[32];
  if (length == 0 || at + length > s.size()) {
    std::snprintf(buf, sizeof buf, "the byte 0x%02X", b(at));
    return buf;
  }
  std::uint32_t v = length == 1   ? b(at)
                    : length == 2 ? (b(at) & 0x1F)
                    : length == 3 ? (b(at) & 0x0F)
                                  : (b(at) & 0x07);
  for (std::size_t i = 1; i < length; ++i) v = (v << 6) | (b(at + i) & 0x3F);
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(v));
  return std::string(buf) + " \"" + std::string(s.substr(at, length)) + "\"";
}

CodePage::CodePage(int number) : number_(number), converter_(&converterOf(number, {})) {}

int CodePage::number_of(std::string_view name) { return tf::codepage::fromName(name); }

std::string CodePage::name_of(int number) {
  std::string name;
  return tf::codepage::iconvName(number, &name) ? name : std::string();
}

bool CodePage::decode(std::string_view stored, std::string &utf8) const {
  return static_cast<const Converter *>(converter_)->decode(stored, &utf8);
}

bool CodePage::encode(std::string_view utf8, std::string &stored, std::size_t *bad) const {
  return static_cast<const Converter *>(converter_)->encode(utf8, &stored, bad);
}

bool CodePage::defines(unsigned char byte) const noexcept {
  return static_cast<const Converter *>(converter_)->defines(byte);
}

const Converter &detail::TableState::textConverter() {
  if (converter == nullptr) {
    check(TFE_DCODEPAGE_HANDLE, "finding the code page");
    LngT number = TFDCODEPAGE(handle);
    if (number < 0) fail(path, "finding the table's code page");
    converter = &converterOf(number, path);
  }
  return *converter;
}

int Table::codepage() const {
  LngT number = TFDCODEPAGE(state_ == nullptr ? 0 : state_->handle);
  if (number < 0) detail::fail(path(), "finding the table's code page");
  return number;
}

std::string ConstFieldRef::text() const {
  std::string stored;
  get(stored);
  std::string utf8;
  if (!record_->table_->textConverter().decode(stored, &utf8))
    detail::failWith(TFE_CPP_UNDEFINED, record_->table_->path,
                     "field " + field_->name + ": the text holds bytes that code page " +
                         std::to_string(record_->table_->converter->codepage()) +
                         " does not define");
  return utf8;
}

FieldRef &FieldRef::set_text(std::string_view utf8) {
  if (record_->table_ == nullptr) detail::failWith(TFE_DREAD_HANDLE, {}, "the record has no table");
  detail::TableState &t = *record_->table_;
  std::string stored;
  std::size_t bad = 0;
  if (!t.textConverter().encode(utf8, &stored, &bad))
    detail::failWith(TFE_CPP_CHARACTER, t.path,
                     "field " + field_->name + ": " + CodePage::character_at(utf8, bad) +
                         " is no character of code page " +
                         std::to_string(t.converter->codepage()));
  return *this = std::string_view(stored);
}

}  // namespace filelib
