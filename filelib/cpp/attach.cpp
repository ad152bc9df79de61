// attach.cpp - storing records while indexes are kept in step with the
// table: Table::write, Table::append and Table::pack, and Table::attach.
//
// Every key that a unique index would refuse is checked before the table or
// any index changes, so that such a refusal leaves everything as it was; a
// failure of the disk half way is undone as far as the disk allows.
// The keys come from each index's own expression (TFIKEYOF) over the record
// buffer.  Entries of records that are marked deleted stay until a pack, as
// other software of these files expects; a pack rebuilds every index.
#include "filelib/cpp/layer.h"

namespace filelib {

namespace {

using detail::IndexState;
using detail::Settings;
using detail::TableState;

// The attached indexes that are still open; closed or destroyed ones are
// dropped from the table's list.
std::vector<std::shared_ptr<IndexState>> attachedIndexes(TableState &table) {
  std::vector<std::shared_ptr<IndexState>> out;
  std::vector<std::weak_ptr<IndexState>> still;
  for (const std::weak_ptr<IndexState> &w : table.attached) {
    std::shared_ptr<IndexState> ix = w.lock();
    if (ix == nullptr || ix->handle == 0) continue;
    out.push_back(ix);
    still.push_back(w);
  }
  table.attached.swap(still);
  return out;
}

// The keys of `record` under every index.
std::vector<std::string> keysOf(TableState &table, const Record &record,
                                const std::vector<std::shared_ptr<IndexState>> &indexes) {
  table.load(record);
  std::vector<std::string> keys;
  for (const auto &ix : indexes) keys.push_back(detail::keyOf(*ix, table));
  return keys;
}

// Throws 2607 when a unique index holds one of the new keys already (a key
// that did not change is the record's own entry).
void checkUnique(TableState &table, const std::vector<std::shared_ptr<IndexState>> &indexes,
                 const std::vector<std::string> &keys, const std::vector<std::string> *old) {
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    IndexState &ix = *indexes[i];
    if ((ix.slot().flags & TF_FLAG_DUPS) != 0) continue;
    if (old != nullptr && (*old)[i] == keys[i]) continue;
    if (detail::holdsKey(ix, keys[i]))
      detail::failWith(TFE_IPUTKEY_DUPLICATE, ix.path,
                       "the key of the record is in the unique index already; " +
                           table.path.string() + " was not changed");
  }
}

// Writes a record image as record `recno`.
void writeImage(TableState &t, std::int64_t recno, const Record &record) {
  t.load(record);
  Settings settings;
  if (TFDWRITE(t.handle, recno, nullptr) < 0)
    detail::fail(t.path, "writing record " + std::to_string(recno));
}

// Removes the entry of a record whose key changed; an index that lacks it
// (it was not in step before) only gets the new one.
void removeEntry(IndexState &ix, const std::string &key, std::int64_t recno) {
  try {
    detail::deleteKey(ix, key, recno);
  } catch (const Error &e) {
    if (e.code() != TFE_IDELKEY_MISSING) throw;
  }
}

// One step of undoing after a failure: its own failure cannot be reported
// beside the first, which is the one thrown.
template <class F>
void undo(F &&step) {
  int code = TfErr;
  try {
    step();
  } catch (const Error &) {
  }
  TfErr = code;
}

// Gives back a record number that an append handed out and could not
// finish: onto the chain of deleted records, where the next append takes it
// again and no rebuild sees it; where the table keeps no chain, marked
// deleted at least, so that it never reads as live.
void giveBack(TableState &t, std::int64_t recno) {
  undo([&] {
    Settings settings;
    if (TFDRELEASE(t.handle, recno) < 0) TFDDELETE(t.handle, recno);
  });
}

TableState &openTable(const std::shared_ptr<TableState> &state, int code) {
  if (state == nullptr || state->handle == 0) detail::failWith(code, {}, "the table is closed");
  return *state;
}

}  // namespace

void Table::attach(Index &index) {
  TableState &t = openTable(state_, TFE_DREAD_HANDLE);
  detail::openSlot(index.state_);
  // The expression must compile against this table: its key of whatever
  // the record buffer holds shows it.
  t.forget();
  (void)detail::keyOf(*index.state_, t);
  for (const auto &w : t.attached)
    if (w.lock() == index.state_) return;
  std::shared_ptr<TableState> other = index.state_->attachedTo.lock();
  if (other != nullptr && other != state_ && other->handle != 0)
    detail::failWith(TFE_CPP_ATTACHED, index.state_->path,
                     "the index is kept in step with " + other->path.string());
  t.attached.push_back(index.state_);
  index.state_->attachedTo = state_;
}

void Table::write(std::int64_t recno, const Record &record) {
  TableState &t = openTable(state_, TFE_DWRITE_HANDLE);
  std::vector<std::shared_ptr<IndexState>> indexes = attachedIndexes(t);
  if (indexes.empty()) return writeImage(t, recno, record);
  Record before = t.read(recno);
  std::vector<std::string> old = keysOf(t, before, indexes);
  std::vector<std::string> keys = keysOf(t, record, indexes);
  checkUnique(t, indexes, keys, &old);
  writeImage(t, recno, record);
  // The entries of changed keys move; should the disk fail half way, the
  // moves made so far are undone and the old record is written back.
  std::size_t i = 0;
  try {
    for (; i < indexes.size(); ++i) {
      if (old[i] == keys[i]) continue;
      removeEntry(*indexes[i], old[i], recno);
      try {
        detail::putKey(*indexes[i], keys[i], recno);
      } catch (const Error &) {
        undo([&] { detail::putKey(*indexes[i], old[i], recno); });
        throw;
      }
    }
  } catch (const Error &) {
    while (i-- > 0) {
      if (old[i] == keys[i]) continue;
      undo([&] { detail::deleteKey(*indexes[i], keys[i], recno); });
      undo([&] { detail::putKey(*indexes[i], old[i], recno); });
    }
    undo([&] { writeImage(t, recno, before); });
    throw;
  }
}

std::int64_t Table::append(const Record &record) {
  TableState &t = openTable(state_, TFE_DNEWREC_HANDLE);
  std::vector<std::shared_ptr<IndexState>> indexes = attachedIndexes(t);
  std::vector<std::string> keys = keysOf(t, record, indexes);
  checkUnique(t, indexes, keys, nullptr);
  t.load(record);
  RNum n;
  {
    Settings settings;
    n = TFDNEWREC(t.handle);
    if (n < 0) detail::fail(t.path, "appending a record");
  }
  try {
    writeImage(t, n, record);
  } catch (const Error &) {
    giveBack(t, n);
    throw;
  }
  // Should the disk fail half way, the entries made so far are removed and
  // the new record is marked deleted, so that no live record lacks an entry.
  std::size_t i = 0;
  try {
    for (; i < indexes.size(); ++i) detail::putKey(*indexes[i], keys[i], n);
  } catch (const Error &) {
    while (i-- > 0) undo([&] { detail::deleteKey(*indexes[i], keys[i], n); });
    giveBack(t, n);
    throw;
  }
  return n;
}

void Table::pack() {
  TableState &t = openTable(state_, TFE_DPACK_HANDLE);
  {
    Settings settings(t.path);
    t.forget();
    if (TFDPACK(t.handle) < 0) {
      // A pack that could not open the packed table again closed the handle.
      if (t.slot().kind != TF_KIND_TABLE) t.handle = 0;
      detail::fail(t.path, "packing the table");
    }
  }
  // Every index is rebuilt even when one of them cannot be; the first
  // failure is the one thrown.
  std::optional<Error> first;
  for (const auto &ix : attachedIndexes(t)) {
    try {
      detail::rebuild(*ix, t);
    } catch (const Error &e) {
      if (!first) first = e;
    }
  }
  if (first) throw *first;
}

}  // namespace filelib
