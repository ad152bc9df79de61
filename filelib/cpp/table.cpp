// table.cpp - filelib::Table: creating and opening a table into a slot that
// the object owns, reading records into Record copies of their images and
// writing them back through the slot's record buffer, and the iterators over
// the records.  Keeping attached indexes in step lives in attach.cpp.
#include <cstring>

#include "filelib/cpp/layer.h"

namespace filelib {

namespace detail {

void TableState::check(int code, std::string_view what) const {
  if (handle == 0) failWith(code, path, what);
}

void TableState::load(const Record &record, int closed) {
  if (handle == 0 || TfFile[handle].kind != TF_KIND_TABLE)
    failWith(closed, path, "the table is closed");
  if (record.table_.get() != this) failWith(TFE_CPP_RECORD, path, "a record of another table");
  if (loaded == record.token_ && record.token_ != 0) return;
  std::memcpy(slot().recbuf, record.image_.data(), record.image_.size());
  loaded = record.token_;
}

Record TableState::read(std::int64_t recno) {
  Record record(shared_from_this(), std::string(), 0);
  readInto(recno, record);
  return record;
}

void TableState::readInto(std::int64_t recno, Record &record) {
  Settings settings;
  forget();
  if (TFDREAD(handle, recno, nullptr) < 0) fail(path, "reading record " + std::to_string(recno));
  const SlotT &s = slot();
  record.image_.assign(s.recbuf, s.reclen);
  record.recno_ = recno;
  record.token_ = nextToken();
  loaded = record.token_;
}

}  // namespace detail

namespace {

using detail::Settings;
using detail::TableState;

// Opens the table `name` into a new state; the slot is closed again when
// anything after the open fails.
std::shared_ptr<TableState> openState(const std::filesystem::path &name,
                                      open_mode mode = open_mode::read_write) {
  auto state = std::make_shared<TableState>();
  state->path = name;
  Settings settings(name);
  detail::FileModeFor access(mode);
  std::string cname = name.string();
  HdlDbf h = TFDOPEN(cname.data());
  if (h < 0) detail::fail(name, "cannot open the table");
  state->handle = h;
  const SlotT &s = TfFile[h];
  state->path = s.name;
  state->fields.reserve(static_cast<std::size_t>(s.nflds));
  for (IntT i = 0; i < s.nflds; ++i) {
    const TvarT &f = s.fields[i];
    const IntT flags = TFDFLDFLAGS(h, i);
    state->fields.push_back(Field{f.fnam, static_cast<char>(f.ftyp), f.flen, f.fdec,
                                  static_cast<std::uint8_t>(flags < 0 ? 0 : flags)});
    IntT holds = TFDFLDHOLDS(h, i);
    state->memos.push_back(holds == TF_HOLDS_MEMO || holds == TF_HOLDS_BINARY_MEMO);
  }
  return state;
}

// Gives the slot back; true when it was, false with TfErr when the close
// failed.  A slot the C layer kept open stays in the state.
bool closeState(TableState &state) {
  if (state.handle == 0) return true;
  Settings settings;
  IntT rc = TFDCLOSE(state.handle);
  if (rc == 0 || TfFile[state.handle].kind != TF_KIND_TABLE) state.handle = 0;
  state.forget();
  return rc == 0;
}

}  // namespace

namespace {

// The C schema of `fields`, and their options; names of at most 10
// characters, and widths and decimals of one byte each: anything else
// cannot be stored.
void cSchema(const std::filesystem::path &path, const std::vector<Field> &fields,
             std::vector<TvarT> *schema, std::vector<TfFieldOptT> *options) {
  schema->reserve(fields.size());
  for (const Field &f : fields) {
    if (f.name.empty() || f.name.size() > 10 || f.name.find('\0') != std::string::npos ||
        f.width < 0 || f.width > 255 || f.decimals < 0 || f.decimals > 255)
      detail::failWith(TFE_DCREATE_ARGS, path, "field \"" + f.name + "\" cannot be stored");
    TvarT v{};
    std::memcpy(v.fnam, f.name.data(), f.name.size());
    v.ftyp = static_cast<unsigned char>(f.type);
    v.flen = static_cast<unsigned char>(f.width);
    v.fdec = static_cast<unsigned char>(f.decimals);
    schema->push_back(v);
    TfFieldOptT o{};
    o.flags = f.flags;
    o.next = 1;
    o.step = 1;
    options->push_back(o);
  }
  if (schema->size() > 128) detail::failWith(TFE_DCREATE_ARGS, path, "more than 128 fields");
}

void createFailed(const std::filesystem::path &path) {
  detail::fail(path, TfErr == TFE_DCREATE_EXISTS ? "the table or its memo file exists already"
                                                 : "cannot create the table");
}

}  // namespace

Table Table::create(const std::filesystem::path &path, const std::vector<Field> &fields,
                    bool overwrite) {
  std::vector<TvarT> schema;
  std::vector<TfFieldOptT> options;
  cSchema(path, fields, &schema, &options);
  {
    Settings settings(path);
    std::string cname = path.string();
    auto make = overwrite ? TFDCREATE : TFDCREATENEW;
    if (make(cname.data(), static_cast<IntT>(schema.size()), schema.data()) < 0) createFailed(path);
  }
  return Table(openState(path));
}

Table Table::create(const std::filesystem::path &path, const std::vector<Field> &fields,
                    table_version version, bool overwrite) {
  std::vector<TvarT> schema;
  std::vector<TfFieldOptT> options;
  cSchema(path, fields, &schema, &options);
  {
    Settings settings(path);
    std::string cname = path.string();
    if (TFDCREATEVER(cname.data(), static_cast<IntT>(version), static_cast<IntT>(schema.size()),
                     schema.data(), options.data(), overwrite ? 1 : 0) < 0)
      createFailed(path);
  }
  return Table(openState(path));
}

Table Table::open(const std::filesystem::path &path, open_mode mode) {
  return Table(openState(path, mode));
}

Table::Table(Table &&other) noexcept = default;

Table &Table::operator=(Table &&other) noexcept {
  if (this != &other) {
    Table old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Table::~Table() {
  if (state_ == nullptr || state_->handle == 0) return;
  if (!closeState(*state_))
    detail::recordCloseFailure(Error(TfErr, state_->path, "closing the table"));
}

void Table::close() {
  if (state_ == nullptr) return;
  if (!closeState(*state_)) detail::fail(state_->path, "closing the table");
}

bool Table::is_open() const noexcept { return state_ != nullptr && state_->handle != 0; }

const std::filesystem::path &Table::path() const noexcept {
  static const std::filesystem::path none;
  return state_ == nullptr ? none : state_->path;
}

HdlDbf Table::handle() const noexcept {
  if (state_ == nullptr) return 0;
  state_->forget();  // the caller may change the record buffer
  return state_->handle;
}

std::int64_t Table::size() const {
  RNum n = TFDSIZE(state_ == nullptr ? 0 : state_->handle);
  if (n < 0) detail::fail(path(), "size of the table");
  return n;
}

const std::vector<Field> &Table::fields() const {
  static const std::vector<Field> none;
  return state_ == nullptr ? none : state_->fields;
}

Record Table::read(std::int64_t recno) const {
  if (state_ == nullptr) detail::failWith(TFE_DREAD_HANDLE, {}, "the table is closed");
  return state_->read(recno);
}

Record Table::blank() const {
  if (state_ == nullptr) detail::failWith(TFE_DREAD_HANDLE, {}, "the table is closed");
  Settings settings;
  state_->forget();
  if (TFDBLANK(state_->handle) < 0) detail::fail(state_->path, "a blank record");
  const SlotT &s = state_->slot();
  Record record(state_, std::string(s.recbuf, s.reclen), 0);
  state_->loaded = record.token_;
  return record;
}

void Table::erase(std::int64_t recno) {
  Settings settings;
  if (state_ != nullptr) state_->forget();
  if (TFDDELETE(state_ == nullptr ? 0 : state_->handle, recno) < 0)
    detail::fail(path(), "deleting record " + std::to_string(recno));
}

void Table::recall(std::int64_t recno) {
  Settings settings;
  if (state_ != nullptr) state_->forget();
  if (TFDRECALL(state_ == nullptr ? 0 : state_->handle, recno) < 0)
    detail::fail(path(), "recalling record " + std::to_string(recno));
}

RecordIterator Table::end() const {
  return RecordIterator(state_, is_open() ? size() + 1 : 1, false);
}

// Reading a record into the iterator when it is dereferenced.
const Record &RecordIterator::current() const {
  if (!record_ || stale_) {
    if (table_ == nullptr) detail::failWith(TFE_DREAD_HANDLE, {}, "the table is closed");
    if (record_) {
      table_->readInto(recno_, *record_);
    } else {
      record_ = table_->read(recno_);
    }
    stale_ = false;
  }
  return *record_;
}

// Moves by `step` (+1 or -1) and, for the live records, on past deleted
// ones until a live record or an end is reached.
void RecordIterator::settle(int step) {
  stale_ = true;
  recno_ += step;
  if (!liveOnly_) return;
  RNum last = TFDSIZE(table_ == nullptr ? 0 : table_->handle);
  if (last < 0)
    detail::fail(table_ == nullptr ? std::filesystem::path() : table_->path, "size of the table");
  while (recno_ >= 1 && recno_ <= last && current().deleted()) {
    stale_ = true;
    recno_ += step;
  }
  if (recno_ < 1) recno_ = 0;
}

RecordIterator &RecordIterator::operator++() {
  settle(+1);
  return *this;
}

RecordIterator &RecordIterator::operator--() {
  settle(-1);
  return *this;
}

RecordIterator LiveRecords::begin() const {
  RecordIterator it(table_, 0, true);
  it.settle(+1);
  return it;
}

RecordIterator LiveRecords::end() const {
  RNum last = TFDSIZE(table_ == nullptr ? 0 : table_->handle);
  return RecordIterator(table_, last < 0 ? 1 : last + 1, true);
}

}  // namespace filelib
