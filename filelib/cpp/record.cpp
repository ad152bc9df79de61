// record.cpp - filelib::Record, a copy of one record image, and the look-up
// of its fields by name.  The values of the fields are read and set in
// field.cpp.
#include <algorithm>

#include "filelib/cpp/layer.h"

namespace filelib {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return up(x) == up(y);
  });
}

const Field &findField(const detail::TableState *table, std::string_view name) {
  if (table != nullptr) {
    for (const Field &f : table->fields)
      if (sameName(f.name, name)) return f;
  }
  detail::failWith(TFE_DGETFLD_NAME, table == nullptr ? std::filesystem::path() : table->path,
                   "no field \"" + std::string(name) + "\"");
}

}  // namespace

Record::Record(std::shared_ptr<detail::TableState> table, std::string image, std::int32_t recno)
    : table_(std::move(table)), image_(std::move(image)), recno_(recno),
      token_(detail::nextToken()) {}

FieldRef Record::operator[](std::string_view name) {
  const Field &f = findField(table_.get(), name);
  return FieldRef(this, f.name, f.type);
}

ConstFieldRef Record::operator[](std::string_view name) const {
  const Field &f = findField(table_.get(), name);
  return ConstFieldRef(this, f.name, f.type);
}

}  // namespace filelib
