// index.cpp - filelib::Index: creating and opening an NDX or NTX index into
// a slot the object owns, inserting entries, and the iterators over its
// entries.  The C layer keeps one traversal position per open index; the
// iterators share it, each remembering its own entry, and an iterator finds
// its entry again when the position stands elsewhere.
#include <cstring>

#include "filelib/cpp/layer.h"

namespace filelib {

std::string numeric_key(double value) {
  char bytes[8];
  TFDBL2KEY(value, bytes);
  return std::string(bytes, sizeof bytes);
}

double key_number(std::string_view key) {
  char bytes[8] = {};
  std::memcpy(bytes, key.data(), key.size() < sizeof bytes ? key.size() : sizeof bytes);
  return TFKEY2DBL(bytes);
}

namespace detail {

std::string IndexState::storedKey(std::string_view key) const {
  std::size_t len = keylen();
  if (slot().keytype != 0 && key.size() != len)
    failWith(TFE_CPP_KEY, path, "a numeric key is its 8 bytes (numeric_key)");
  if (key.size() > len)
    failWith(TFE_CPP_KEY, path,
             "the key \"" + std::string(key) + "\" is longer than " + std::to_string(len));
  std::string out(key);
  out.resize(len, ' ');
  return out;
}

}  // namespace detail

namespace {

using detail::IndexState;
using detail::Settings;

// The index format a name asks for: the one its extension names, NDX for
// every other name.
BytT formatOf(const std::filesystem::path &name) {
  IntT named = TFIFORMATOF(name.string().c_str());
  return static_cast<BytT>(named < 0 ? 0 : named);
}

std::shared_ptr<IndexState> openState(const std::filesystem::path &name,
                                      open_mode mode = open_mode::read_write) {
  auto state = std::make_shared<IndexState>();
  state->path = name;
  state->type = formatOf(name);
  Settings settings(name, state->type);
  detail::FileModeFor access(mode);
  std::string cname = name.string();
  HdlNdx h = TFIOPEN(cname.data());
  if (h < 0) detail::fail(name, "cannot open the index");
  state->handle = h;
  state->path = TfFile[h].name;
  return state;
}

bool closeState(IndexState &state) {
  if (state.handle == 0) return true;
  Settings settings;
  state.cursor.reset();
  IntT rc = TFICLOSE(state.handle);
  // A close that failed on the file itself has given the slot back.
  if (rc == 0 || TfFile[state.handle].kind == TF_KIND_FREE) state.handle = 0;
  return rc == 0;
}

// What a traversal call returned: an entry, the end, or a failure thrown.
std::optional<Entry> stepResult(IndexState &state, RNum r, const char *key, const char *what) {
  if (r < 0) {
    state.cursor.reset();
    detail::fail(state.path, what);
  }
  if (r == 0) {
    state.cursor.reset();
    state.cursorAtEnd = true;
    return std::nullopt;
  }
  Entry e{std::string(key, state.keylen()), r};
  state.cursor = e;
  state.cursorAtEnd = false;
  return e;
}

using Step = RNum (*)(HdlNdx, ChrP);

// One step of the traversal: TFIGETNXT or TFIGETPRV.
std::optional<Entry> step(IndexState &state, Step call, const char *what) {
  char key[TF_KEY_MAX + 1];
  Settings settings;
  RNum r = call(state.handle, key);
  return stepResult(state, r, key, what);
}

// The entry at one end: TFIGETFST then TFIGETNXT, or TFIGETLST then
// TFIGETPRV.  An empty index fails the first call with 2201 and reports the
// end at the step after it; a damaged page fails both.
std::optional<Entry> end(IndexState &state, Step call, Step then, const char *what) {
  char key[TF_KEY_MAX + 1];
  Settings settings;
  RNum r = call(state.handle, key);
  if (r < 0 && TfErr == TFE_IDESCEND_EMPTY) {
    int code = TfErr;
    if (then(state.handle, key) == 0) return stepResult(state, 0, key, what);
    TfErr = code;
  }
  return stepResult(state, r, key, what);
}

std::optional<Entry> first(IndexState &state) {
  return end(state, TFIGETFST, TFIGETNXT, "first entry of the index");
}
std::optional<Entry> last(IndexState &state) {
  return end(state, TFIGETLST, TFIGETPRV, "last entry of the index");
}
std::optional<Entry> next(IndexState &state) {
  return step(state, TFIGETNXT, "next entry of the index");
}
std::optional<Entry> previous(IndexState &state) {
  return step(state, TFIGETPRV, "previous entry of the index");
}

// Puts the traversal on the first entry whose key is not before the first
// `length` bytes of `key` and returns it (none: the end).
std::optional<Entry> seekKey(IndexState &state, const std::string &key, std::size_t length) {
  char found[TF_KEY_MAX + 1];
  std::string probe = key;
  Settings settings;
  RNum r = TFISEEK(state.handle, probe.data(), static_cast<LenT>(length), found);
  return stepResult(state, r, found, "seeking a key");
}

// Puts the traversal on `e` while it is there, found among the entries of
// its key in whatever record order they are stored; when it is gone, on the
// first of them with a greater record number, else on the entry after them.
// Returns that entry (none: the end).
std::optional<Entry> position(IndexState &state, const Entry &e) {
  std::optional<Entry> at = seekKey(state, e.key, state.keylen());
  std::size_t steps = 0;
  std::optional<std::size_t> later;  // steps to the first greater record
  for (; at && at->key == e.key; ++steps) {
    if (at->recno == e.recno) return at;
    if (!later && at->recno > e.recno) later = steps;
    at = next(state);
  }
  if (!later) return at;
  at = seekKey(state, e.key, state.keylen());
  for (std::size_t i = 0; i < *later && at; ++i) at = next(state);
  return at;
}

}  // namespace

Index Index::create(const std::filesystem::path &path, std::string_view expression, char type,
                    int keylen, bool unique) {
  if (keylen < 1 || keylen > TF_KEY_MAX)
    detail::failWith(TFE_ICREATE_KEYLEN, path, "key length " + std::to_string(keylen));
  {
    Settings settings(path, formatOf(path));
    std::string cname = path.string();
    std::string expr(expression);
    if (TFICREATE(cname.data(), static_cast<BytT>(keylen), type, unique ? 0 : 1, expr.data()) < 0)
      detail::fail(path, "cannot create the index");
  }
  return Index(openState(path));
}

Index Index::create(const std::filesystem::path &path, const Table &table,
                    std::string_view expression, bool unique) {
  if (!table.is_open()) detail::failWith(TFE_IKEYOF_HANDLE, table.path(), "the table is closed");
  // The expression compiled against the table's fields tells the type of
  // its result and the length of a character key.
  std::string text(expression);
  ChrT type = 'C';
  LenT keylen = 0;
  {
    Settings settings;
    if (TFIKEYSHAPE(table.state_->handle, text.c_str(), &type, &keylen) < 0)
      detail::fail(
          path, "the key expression \"" + text + "\" (column " + std::to_string(TFERRCOL()) + ")");
  }
  if (type == 'L') detail::failWith(TFE_EXPR_KEYTYPE, path, "a logical expression cannot be a key");
  if (keylen > TF_KEY_MAX)
    detail::failWith(TFE_ICREATE_KEYLEN, path,
                     "the expression \"" + text + "\" gives up to " + std::to_string(keylen) +
                         " characters; keys hold at most " + std::to_string(TF_KEY_MAX));
  if (type != 'C' && formatOf(path) == 1)
    detail::failWith(TFE_EXPR_KEYTYPE, path, "NTX keys are characters");
  Index index = create(path, expression, type, keylen, unique);
  if (table.size() > 0) index.rebuild(table);
  return index;
}

Index Index::open(const std::filesystem::path &path, open_mode mode) {
  return Index(openState(path, mode));
}

Index::Index(Index &&other) noexcept = default;

Index &Index::operator=(Index &&other) noexcept {
  if (this != &other) {
    Index old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Index::~Index() {
  if (state_ == nullptr || state_->handle == 0) return;
  if (!closeState(*state_))
    detail::recordCloseFailure(Error(TfErr, state_->path, "closing the index"));
}

void Index::close() {
  if (state_ == nullptr) return;
  if (!closeState(*state_)) detail::fail(state_->path, "closing the index");
}

void Index::flush() {
  Settings settings;
  if (TFIFLUSH(state_ == nullptr ? 0 : state_->handle) < 0)
    detail::fail(path(), "flushing the index");
}

bool Index::is_open() const noexcept { return state_ != nullptr && state_->handle != 0; }

const std::filesystem::path &Index::path() const noexcept {
  static const std::filesystem::path none;
  return state_ == nullptr ? none : state_->path;
}

HdlNdx Index::handle() const noexcept {
  if (state_ == nullptr) return 0;
  state_->cursor.reset();  // the caller may move the traversal
  return state_->handle;
}

namespace detail {

const SlotT &openSlot(const std::shared_ptr<IndexState> &state, int closed) {
  if (state == nullptr || state->handle == 0)
    failWith(closed, state == nullptr ? std::filesystem::path() : state->path,
             "the index is closed");
  return state->slot();
}

}  // namespace detail

using detail::openSlot;

int Index::key_length() const { return openSlot(state_).keylen; }
char Index::key_type() const { return openSlot(state_).keytype == 0 ? 'C' : 'N'; }
bool Index::unique() const { return (openSlot(state_).flags & TF_FLAG_DUPS) == 0; }
std::string Index::expression() const {
  const SlotT &s = openSlot(state_);
  return s.keyexpr == nullptr ? std::string() : std::string(s.keyexpr);
}

void Index::insert(std::string_view key, std::int64_t recno) {
  openSlot(state_, TFE_IPUTKEY_HANDLE);
  detail::putKey(*state_, state_->storedKey(key), recno);
}

void Index::erase(std::string_view key, std::int64_t recno) {
  openSlot(state_, TFE_IDELKEY_HANDLE);
  detail::deleteKey(*state_, state_->storedKey(key), recno);
}

namespace detail {

bool holdsKey(IndexState &index, const std::string &key) {
  std::optional<Entry> at = seekKey(index, key, index.keylen());
  if (!at) return false;
  if (index.slot().keytype == 0) return at->key == key;
  // Numbers compare as numbers: 0 and -0 are one key, and a key that is no
  // number is equal to every key, as the index compares them.
  double a = key_number(at->key);
  double b = key_number(key);
  return !(a < b) && !(b < a);
}

void putKey(IndexState &index, const std::string &key, std::int64_t recno) {
  index.cursor.reset();
  Settings settings;
  std::string probe = key;
  if (TFIPUTKEY(index.handle, probe.data(), recno) < 0)
    fail(index.path, "inserting a key for record " + std::to_string(recno));
}

void deleteKey(IndexState &index, const std::string &key, std::int64_t recno) {
  index.cursor.reset();
  Settings settings;
  std::string probe = key;
  if (TFIDELKEY(index.handle, probe.data(), recno) < 0)
    fail(index.path, "removing the key of record " + std::to_string(recno));
}

}  // namespace detail

std::string Index::key_of(const Record &record) const {
  openSlot(state_, TFE_IKEYOF_HANDLE);
  if (record.table_ == nullptr) detail::failWith(TFE_IKEYOF_HANDLE, state_->path, "no table");
  record.table_->load(record, TFE_IKEYOF_HANDLE);
  return detail::keyOf(*state_, *record.table_);
}

void Index::rebuild(const Table &table) {
  openSlot(state_);
  if (table.state_ == nullptr || table.state_->handle == 0)
    detail::failWith(TFE_DREAD_HANDLE, table.path(), "the table is closed");
  detail::rebuild(*state_, *table.state_);
}

namespace detail {

std::string keyOf(IndexState &index, const TableState &table) {
  char key[TF_KEY_MAX + 1];
  Settings settings;
  if (TFIKEYOF(index.handle, table.handle, key) < 0)
    fail(index.path, "the key of a record of " + table.path.string());
  return std::string(key, index.keylen());
}

void rebuild(IndexState &index, TableState &table) {
  // The rebuilt index replaces the file by a rename: the slot is closed
  // first and opened again on the new file (or on the old one, when the
  // rebuild was refused).
  if (!closeState(index)) fail(index.path, "closing the index before its rebuild");
  table.forget();
  std::string name = index.path.string();
  int code = 0;
  {
    Settings settings(index.path, index.type);
    if (TFIREINDEX(name.data(), table.handle) < 0) code = TfErr;
  }
  std::shared_ptr<IndexState> reopened = openState(index.path);
  index.handle = reopened->handle;
  reopened->handle = 0;
  if (code != 0) failWith(code, index.path, "rebuilding the index");
}

}  // namespace detail

namespace {

// Whether record `recno` of the table the index is attached to is marked
// deleted; false without such a table, and for a number it does not hold.
bool deletedInTable(IndexState &state, std::int64_t recno) {
  std::shared_ptr<detail::TableState> table = state.attachedTo.lock();
  if (table == nullptr || table->handle == 0) return false;
  Settings settings;
  table->forget();
  int keep = TfErr;
  IntT rc = TFDREAD(table->handle, recno, nullptr);
  TfErr = keep;
  return rc == 1;
}

// `at`, or the entries after it (before it, unless `forwards`) up to the
// first of a record that is not marked deleted, unless `all` keeps them.
std::optional<Entry> liveFrom(IndexState &state, std::optional<Entry> at, bool forwards, bool all) {
  while (!all && at && deletedInTable(state, at->recno))
    at = forwards ? next(state) : previous(state);
  return at;
}

}  // namespace

IndexIterator Index::begin() const {
  openSlot(state_, TFE_IGETFST_HANDLE);
  return IndexIterator(state_, liveFrom(*state_, first(*state_), true, false), false);
}

AllEntries Index::all() const { return AllEntries(state_); }

IndexIterator AllEntries::begin() const {
  openSlot(index_, TFE_IGETFST_HANDLE);
  return IndexIterator(index_, first(*index_), true);
}

IndexIterator AllEntries::end() const { return IndexIterator(index_, std::nullopt, true); }

IndexIterator Index::end() const { return IndexIterator(state_, std::nullopt, false); }

IndexIterator &IndexIterator::operator++() {
  if (end_) return *this;
  IndexState &state = *index_;
  openSlot(index_, TFE_IGETNXT_HANDLE);
  std::optional<Entry> at;
  if (state.cursor && *state.cursor == entry_) {
    at = next(state);
  } else {
    at = position(state, entry_);
    if (at && *at == entry_) at = next(state);
  }
  at = liveFrom(state, std::move(at), true, all_);
  end_ = !at;
  entry_ = at ? std::move(*at) : Entry{};
  return *this;
}

IndexIterator &IndexIterator::operator--() {
  IndexState &state = *index_;
  openSlot(index_, TFE_IGETPRV_HANDLE);
  std::optional<Entry> at;
  if (end_) {
    at = last(state);
  } else {
    if (!(state.cursor && *state.cursor == entry_)) position(state, entry_);
    at = previous(state);
  }
  at = liveFrom(state, std::move(at), false, all_);
  end_ = !at;
  entry_ = at ? std::move(*at) : Entry{};
  return *this;
}

namespace {

// The first entry not before `key` (Index::seek), with the checks of the
// key against the index.
std::optional<Entry> sought(const std::shared_ptr<IndexState> &state, std::string_view key) {
  const SlotT &s = openSlot(state, TFE_ISEEK_HANDLE);
  if (s.keytype != 0) detail::failWith(TFE_CPP_TYPE, state->path, "a numeric index: seek(double)");
  if (key.size() > s.keylen)
    detail::failWith(TFE_CPP_KEY, state->path, "the key is longer than the index's keys");
  if (key.empty()) return first(*state);
  std::string stored(key.size() + 1, '\0');
  TFITYPEDKEY(state->handle, key.data(), static_cast<LenT>(key.size()), stored.data());
  stored.pop_back();
  return seekKey(*state, stored, key.size());
}

std::optional<Entry> sought(const std::shared_ptr<IndexState> &state, double key) {
  const SlotT &s = openSlot(state, TFE_ISEEK_HANDLE);
  if (s.keytype == 0) detail::failWith(TFE_CPP_TYPE, state->path, "a character index");
  return seekKey(*state, numeric_key(key), 8);
}

}  // namespace

IndexIterator Index::seek(std::string_view key) const {
  return IndexIterator(state_, liveFrom(*state_, sought(state_, key), true, false), false);
}

IndexIterator Index::seek(double key) const {
  return IndexIterator(state_, liveFrom(*state_, sought(state_, key), true, false), false);
}

IndexIterator AllEntries::seek(std::string_view key) const {
  return IndexIterator(index_, sought(index_, key), true);
}

IndexIterator AllEntries::seek(double key) const {
  return IndexIterator(index_, sought(index_, key), true);
}

}  // namespace filelib
