// field_at.cpp - the fields of a Record by their position in the schema, for
// callers that walk every field of many records and so need no look-up by
// name (record.cpp looks fields up by name).
#include <string>

#include "filelib/cpp/layer.h"

namespace filelib {

namespace {

[[noreturn, gnu::noinline, gnu::cold]] void noFieldAt(const detail::TableState *table,
                                                      std::size_t position) {
  detail::failWith(TFE_DGETFLD_NAME, table == nullptr ? std::filesystem::path() : table->path,
                   "no field at position " + std::to_string(position));
}

// Called for every field of every record a program walks: the failure is
// kept out of the way.
const Field &fieldAt(const detail::TableState *table, std::size_t position) {
  if (table == nullptr || position >= table->fields.size()) [[unlikely]]
    noFieldAt(table, position);
  return table->fields[position];
}

}  // namespace

FieldRef Record::field(std::size_t position) {
  return FieldRef(this, &fieldAt(table_.get(), position));
}

ConstFieldRef Record::field(std::size_t position) const {
  return ConstFieldRef(this, &fieldAt(table_.get(), position));
}

}  // namespace filelib
