// layer.h - internals of the C++ layer shared by its files: what a Table and
// an Index hold behind their shared pointers, the guard that sets the C
// settings this layer needs for the length of one call, and the helpers that
// turn a failed C call into a thrown Error.  Not part of the public surface.
#ifndef FILELIB_CPP_LAYER_H
#define FILELIB_CPP_LAYER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filelib/filelib.h"
#include "filelib/filelib.hpp"

namespace tf::codepage {
class Converter;
}

namespace filelib::detail {

// Record images move through the slot's record buffer untouched
// (TfForceBufs 0), and a name is used as given when it has an extension,
// else with the library's own (TfForceExts).  An index's format follows its
// name while it is created or opened (TfIndexType).  Every setting is put
// back when the guard goes.
class Settings {
 public:
  Settings();
  explicit Settings(const std::filesystem::path &name);
  Settings(const std::filesystem::path &name, BytT indexType);
  ~Settings();
  Settings(const Settings &) = delete;
  Settings &operator=(const Settings &) = delete;

 private:
  FlgT bufs_;
  FlgT exts_;
  BytT indexType_;
};

// TfFileMode for one open: read-only when `mode` says so, else as it was.
class FileModeFor {
 public:
  explicit FileModeFor(open_mode mode) : saved_(TfFileMode) {
    if (mode == open_mode::read_only) TfFileMode = TF_MODE_RDONLY | TF_MODE_BINARY;
  }
  ~FileModeFor() { TfFileMode = saved_; }
  FileModeFor(const FileModeFor &) = delete;
  FileModeFor &operator=(const FileModeFor &) = delete;

 private:
  WrdT saved_;
};

// Throws Error with the current TfErr for `file`, saying what failed.
[[noreturn]] void fail(const std::filesystem::path &file, std::string_view what);
// Throws Error with a code of this layer.
[[noreturn]] void failWith(int code, const std::filesystem::path &file, std::string_view what);

// A fresh token for a record image.
std::uint64_t nextToken();

struct TableState : std::enable_shared_from_this<TableState> {
  HdlDbf handle = 0;
  std::filesystem::path path;
  std::vector<Field> fields;
  // Whether each field names a memo (TFDFLDHOLDS at the open: a field's
  // type and flags do not change while the table is open).
  std::vector<bool> memos;
  std::size_t nextField = 0;  // where the search for a field name starts
  // Token of the Record image the slot's record buffer holds, 0 when none.
  std::uint64_t loaded = 0;
  std::vector<std::weak_ptr<IndexState>> attached;
  // The conversion of the table's text, found on first use (text.cpp).
  const tf::codepage::Converter *converter = nullptr;

  SlotT &slot() const { return TfFile[handle]; }
  // The conversion of the code page the table declares (437 when it
  // records none).  Throws Error 3905 when no conversion is known.
  const tf::codepage::Converter &textConverter();
  // Puts a record's image into the slot's record buffer (unless it is
  // there already).  Throws when the table is closed.
  // `closed`: the code thrown when the table is closed, that of the
  // operation the caller does.
  void load(const Record &record, int closed = TFE_DWRITE_HANDLE);
  // Marks the record buffer as holding no Record's image (a C call
  // changed it).
  void forget() { loaded = 0; }
  // Reads record `recno` into a Record, or into one of this table that
  // exists (its storage is reused).
  Record read(std::int64_t recno);
  void readInto(std::int64_t recno, Record &record);
  // Throws unless the table is open.
  void check(int code, std::string_view what) const;
};

// Whether a field of the table's schema names a memo (M, G, P, W).
bool memoField(const TableState &t, const Field *field);

struct IndexState {
  HdlNdx handle = 0;
  std::filesystem::path path;
  BytT type = 0;  // TfIndexType it was opened with
  // The entry the handle's traversal stands on (what it returned last),
  // so that an iterator on it steps without finding it again; none after
  // anything else moved or changed the index.
  std::optional<Entry> cursor;
  bool cursorAtEnd = false;
  // The table that keeps this index in step (Table::attach), if any.
  std::weak_ptr<TableState> attachedTo;

  SlotT &slot() const { return TfFile[handle]; }
  std::size_t keylen() const { return slot().keylen; }
  // The key as stored: character keys padded with blanks to the key length
  // (a longer one throws); numeric keys must be their 8 bytes.
  std::string storedKey(std::string_view key) const;
};

// The key of the record in the table's record buffer under the index's
// expression, as stored.
std::string keyOf(IndexState &index, const TableState &table);
// Whether the index holds an entry of exactly this stored key.
bool holdsKey(IndexState &index, const std::string &key);
// Inserts and removes one entry of a stored key.
void putKey(IndexState &index, const std::string &key, std::int64_t recno);
void deleteKey(IndexState &index, const std::string &key, std::int64_t recno);
// Rebuilds the index over the table and opens it again.
void rebuild(IndexState &index, TableState &table);
// Throws unless the index is open.
const SlotT &openSlot(const std::shared_ptr<IndexState> &index, int closed = TFE_ICLOSE_HANDLE);

// Closes a slot for a destructor: a failure is recorded for
// close_failures().
void recordCloseFailure(Error error);

}  // namespace filelib::detail

#endif  // FILELIB_CPP_LAYER_H
