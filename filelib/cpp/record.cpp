// record.cpp - filelib::Record, a copy of one record image, and the look-up
// of its fields by name.  The values of the fields are read and set in
// field.cpp.
#include "filelib/core/ascii.h"
#include "filelib/cpp/layer.h"

namespace filelib {

namespace {

bool sameName(std::string_view a, std::string_view b) { return tf::asciiSameIgnoringCase(a, b); }

// The field of this name.  Programs mostly ask for fields in their order,
// so the search starts after the field found last.
const Field &findField(detail::TableState *table, std::string_view name) {
  if (table != nullptr && !table->fields.empty()) {
    const std::size_t count = table->fields.size();
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t at = table->nextField + i;
      if (at >= count) at -= count;
      const std::string &stored = table->fields[at].name;
      // A name taken from fields() is that very string.
      if ((stored.data() == name.data() && stored.size() == name.size()) ||
          sameName(stored, name)) {
        table->nextField = at + 1 < count ? at + 1 : 0;
        return table->fields[at];
      }
    }
  }
  detail::failWith(TFE_DGETFLD_NAME, table == nullptr ? std::filesystem::path() : table->path,
                   "no field \"" + std::string(name) + "\"");
}

}  // namespace

Record::Record(std::shared_ptr<detail::TableState> table, std::string image, std::int64_t recno)
    : table_(std::move(table)),
      image_(std::move(image)),
      recno_(recno),
      token_(detail::nextToken()) {}

FieldRef Record::operator[](std::string_view name) {
  return FieldRef(this, &findField(table_.get(), name));
}

ConstFieldRef Record::operator[](std::string_view name) const {
  return ConstFieldRef(this, &findField(table_.get(), name));
}

}  // namespace filelib
