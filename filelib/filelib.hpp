// filelib.hpp - the C++ layer of filelib: tables, records, fields and
// indexes as objects that own their files, report every failure by throwing
// filelib::Error, and iterate like standard containers.
//
// The layer is built on the C routines of filelib.h and on nothing else of
// the library's internals, so what it writes and reads is exactly what those
// routines write and read.  What the C layer underneath imposes, plainly:
//
//  * As many files may be open at once as the process may open (a Table
//    with memo fields takes two: the table and its memo file).  When the
//    system refuses one more, opening throws Error with the open's code.
//  * Threads.  Different tables and indexes may be used from different
//    threads at once, and opening and closing are safe from any thread.
//    One object (and everything made from it: its records, fields and
//    iterators) is used by one thread at a time; two objects opened on
//    the same file are two handles and may go to two threads.  The C
//    layer's error code and settings are per thread, and this layer
//    changes TfForceBufs and TfForceExts (and TfIndexType while an index
//    is created, opened or rebuilt) for the length of each of its calls,
//    in the calling thread only.
//  * File names may be as long as the system allows (TF_NAME_MAX - 1
//    bytes with the extension applied); a longer one fails with the cause
//    ENAMETOOLONG on that name (TFERRNO, TFERRFILE).  A name with
//    an extension is used as it is; a name without one gets the library's
//    (".DBF" for tables, ".NDX" for indexes).  A name that does not exist
//    as written opens the one file of its directory that equals it
//    ignoring case, as the C layer does.
//  * The other settings of filelib.h (TfAutoFlush, TfTrackDeletes,
//    TfForceMemo, TfFileMode, ...) apply to this layer's calls as they
//    apply to the C routines.
//
// Ownership: a Table or an Index owns its slot, is move-only, and closes
// the slot in its destructor.  close() reports a failure by throwing.  A
// destructor cannot throw: when the close it makes fails, the Error is
// recorded and close_failures() hands it out (nothing is lost silently).
// An explicit close() that fails while the C layer keeps the slot open
// (an index whose pending pages could not be written) leaves the object
// open, so that close() can be called again; once the slot is given back
// the object is closed whatever the outcome.  A destructor's close that
// fails that way records the Error and leaves the slot taken for the rest
// of the process (its unwritten pages with it): close an index explicitly
// where a failure must be retried.
#ifndef FILELIB_FILELIB_HPP
#define FILELIB_FILELIB_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "filelib.h"

namespace filelib {

namespace detail {
struct TableState;
struct IndexState;
}  // namespace detail

class AllEntries;
class Index;
class Record;
class Table;

/** How Table::open and Index::open open a file: for reading and writing
 * (the access TfFileMode gives, read-write at first), or for reading only
 * (a file without write permission opens; changes throw the C layer's
 * read-only codes). */
enum class open_mode { read_write, read_only };
inline constexpr open_mode read_write = open_mode::read_write;
inline constexpr open_mode read_only = open_mode::read_only;

/** The conversion of text between UTF-8 and a code page, through the C
 * library's iconv, never with a substitute for what does not convert. */
class CodePage {
 public:
  /** The code page `number` (as Table::codepage() gives it; 0 stands for
   * 437).  Throws Error 3905 when the C library converts no such page. */
  explicit CodePage(int number);
  /** The number a code-page name gives ("CP1252", "1252", "WINDOWS-1251",
   * "IBM850", "UTF-8", "ISO-8859-1", "88591"), 0 when it names none. */
  [[nodiscard]] static int number_of(std::string_view name);
  /** The name of code page `number` as the C library's iconv knows it
   * ("CP1252", "UTF-8", "ISO-8859-1", "MACINTOSH"); "" for 0 and below. */
  [[nodiscard]] static std::string name_of(int number);
  [[nodiscard]] int number() const noexcept { return number_; }
  /** Stored bytes to UTF-8, into `utf8`; false when a byte is not defined
   * in the code page. */
  bool decode(std::string_view stored, std::string &utf8) const;
  /** UTF-8 to stored bytes, into `stored`; false when `utf8` is not UTF-8
   * or holds a character the page cannot hold (its offset in `bad`). */
  bool encode(std::string_view utf8, std::string &stored, std::size_t *bad = nullptr) const;
  /** Whether `byte` on its own stands for a character of the page (true
   * for every byte of a multi-byte page). */
  [[nodiscard]] bool defines(unsigned char byte) const noexcept;
  /** The character at offset `at` of UTF-8 text, for a message: U+20AC
   * followed by the character in quotes, or "the byte 0xFF" where no UTF-8
   * character begins. */
  [[nodiscard]] static std::string character_at(std::string_view utf8, std::size_t at);

 private:
  int number_;
  const void *converter_;
};

/** One field of a table's schema: name (1 to 10 characters), type letter
 * (C, N, D, L or M; F reads as N; the other versions' letters where they
 * have them, see TFDCREATEVER), width and decimals, and the flags of a
 * Visual FoxPro field (TF_FIELD_NULLABLE, TF_FIELD_BINARY,
 * TF_FIELD_AUTOINC; an autoincrement counts from 1 in steps of 1).  Types
 * of fixed width (D 8, L 1, M 10, ...) take it whatever is given. */
struct Field {
  std::string name;
  char type;
  int width;
  int decimals = 0;
  std::uint8_t flags = 0;
};

/** The families of table versions a table is created in (TFDCREATEVER). */
enum class table_version {
  db3 = TF_TABLE_DB3,
  db4 = TF_TABLE_DB4,
  foxpro = TF_TABLE_FOXPRO,
  vfp = TF_TABLE_VFP
};

/** A failure of a filelib call: the TfErr code, the file it concerns, and a
 * message "file: what (error code: its text)". */
class Error : public std::runtime_error {
 public:
  Error(int code, std::filesystem::path file, const std::string &what);
  /** The TfErr code (TF_ERROR_CODES). */
  [[nodiscard]] int code() const noexcept { return code_; }
  /** The file the failing call concerned (may be empty). */
  [[nodiscard]] const std::filesystem::path &file() const noexcept { return file_; }

 private:
  int code_;
  std::filesystem::path file_;
};

/** The failures of the closes that destructors of Table and Index made
 * since the last call, oldest first; the list is emptied. */
[[nodiscard]] std::vector<Error> close_failures();

/** A date and time to the millisecond (T fields), in UTC as the tables
 * store it. */
using date_time = std::chrono::sys_time<std::chrono::milliseconds>;

/** Read-only access to one field of a record. */
class ConstFieldRef {
 public:
  /** The value: std::string (any type: the text TFDGETFLD gives, for M the
   * memo's text), double and std::int64_t (N and F; a blank number is 0,
   * an integer needs a whole value), bool (L; T/Y true, F/N false, blank or
   * "?" is refused), std::chrono::year_month_day (D; a blank date is
   * refused).  The other table versions' types: double and std::int64_t
   * also of I, B and Y (a currency as an integer only when it is whole,
   * exactly), date_time of T and D (a date at midnight), std::chrono::sys_days
   * of D and T (the day of a date and time), std::vector<std::byte> of any
   * field (a memo field's contents, binary or text; any other field's bytes
   * as stored).  Throws Error: the C code of the read, 3900 (the field's type
   * gives no such value), 3901 (the text is not such a value).
   * std::optional of each of these gives std::nullopt for a blank or null
   * field (blank()) and the value otherwise. */
  template <class T>
  [[nodiscard]] T as() const;
  /** The same as as<std::string>(), into `text` (its storage is reused, so
   * that a loop over many records need not allocate). */
  void get(std::string &text) const;
  /** The value as UTF-8 text, decoded from the code page the table declares
   * (Table::codepage(); CP437 when it records none).  Use text() to show or
   * hand on a value, as<std::string>() for the bytes as stored (to copy
   * them to another table of the same code page, or to build a key).
   * Throws Error: those of as<std::string>(), 3905 (no conversion of the
   * table's code page is known), 3906 (a byte the code page does not
   * define). */
  [[nodiscard]] std::string text() const;
  /** Whether the field holds no value: blanks (C, N, D), no memo (M, G, P,
   * W), neither true nor false (L), no date and time (T), or null by the
   * table's null flags (nullable fields of Visual FoxPro tables). */
  [[nodiscard]] bool blank() const;
  /** The field's name as the table stores it, and its type letter. */
  [[nodiscard]] const std::string &name() const noexcept { return field_->name; }
  [[nodiscard]] char type() const noexcept { return field_->type; }

 protected:
  // The field lies in the schema of the record's table, which lives as
  // long as the record.
  ConstFieldRef(const Record *record, const Field *field) : record_(record), field_(field) {}
  const Record *record_;
  const Field *field_;
  friend class Record;
};

namespace detail {
template <class T>
std::optional<T> valueUnlessBlank(const ConstFieldRef &field) {
  if (field.blank()) return std::nullopt;
  return field.as<T>();
}
}  // namespace detail

#define FILELIB_OPTIONAL_AS(T) \
  template <> \
  inline std::optional<T> ConstFieldRef::as<std::optional<T>>() const { \
    return detail::valueUnlessBlank<T>(*this); \
  }
FILELIB_OPTIONAL_AS(std::string)
FILELIB_OPTIONAL_AS(double)
FILELIB_OPTIONAL_AS(std::int64_t)
FILELIB_OPTIONAL_AS(bool)
FILELIB_OPTIONAL_AS(std::chrono::year_month_day)
FILELIB_OPTIONAL_AS(date_time)
FILELIB_OPTIONAL_AS(std::chrono::sys_days)
FILELIB_OPTIONAL_AS(std::vector<std::byte>)
#undef FILELIB_OPTIONAL_AS

/** One field of a record, for reading and for setting.  A value is checked
 * as TFDPUTFLD checks it (type, width, decimals; a refused value leaves the
 * record unchanged and throws Error with its code).  Setting an M field
 * stores the text in the memo file at once (a new memo each time; the
 * record still has to be written). */
class FieldRef : public ConstFieldRef {
 public:
  FieldRef(const FieldRef &) = default;
  /** Copies the value of another field (its text; a memo's text). */
  FieldRef &operator=(const FieldRef &other);
  FieldRef &operator=(std::string_view text);
  FieldRef &operator=(const char *text) { return *this = std::string_view(text); }
  FieldRef &operator=(const std::string &text) { return *this = std::string_view(text); }
  FieldRef &operator=(double value);
  FieldRef &operator=(std::int64_t value);
  template <class I>
  requires std::is_integral_v<I> &&
      (!std::is_same_v<I, bool>)&&(!std::is_same_v<I, std::int64_t>)&&(!std::is_same_v<I, char>)
          FieldRef &
          operator=(I value) {
    if constexpr (std::is_unsigned_v<I>) {
      if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(INT64_MAX))
        return *this = static_cast<double>(value);
    }
    return *this = static_cast<std::int64_t>(value);
  }
  FieldRef &operator=(bool value);
  FieldRef &operator=(std::chrono::year_month_day date);
  /** Stores binary contents in a memo field (M, G, P, W): a new memo, as
   * for a text.  Another field: Error 3900. */
  FieldRef &operator=(std::span<const std::byte> bytes);
  /** Sets a T field to a date and time (to the millisecond). */
  FieldRef &operator=(date_time when);
  /** Stores null in a nullable field (TFDPUTNULL; another field: its
   * code). */
  FieldRef &operator=(std::nullopt_t);
  /** Sets the field from UTF-8 text, encoded into the table's code page
   * (CP437 when it records none); operator= stores the bytes as given.  A
   * character the code page cannot hold, or text that is not UTF-8, throws
   * Error 3904 and leaves the record unchanged; 3905 when no conversion of
   * the code page is known; then the checks of operator=. */
  FieldRef &set_text(std::string_view utf8);

 private:
  FieldRef(Record *record, const Field *field) : ConstFieldRef(record, field) {}
  Record *mutableRecord() const { return const_cast<Record *>(record_); }
  friend class Record;
};

template <>
std::string ConstFieldRef::as<std::string>() const;
template <>
double ConstFieldRef::as<double>() const;
template <>
std::int64_t ConstFieldRef::as<std::int64_t>() const;
template <>
bool ConstFieldRef::as<bool>() const;
template <>
std::chrono::year_month_day ConstFieldRef::as<std::chrono::year_month_day>() const;
template <>
date_time ConstFieldRef::as<date_time>() const;
template <>
std::chrono::sys_days ConstFieldRef::as<std::chrono::sys_days>() const;
template <>
std::vector<std::byte> ConstFieldRef::as<std::vector<std::byte>>() const;

/** One record of a table, held in memory: a copy of its record image.
 * Changing fields changes only this copy; Table::write or Table::append
 * stores it.  A Record stays usable after its Table was moved; after the
 * Table was closed, reading or setting fields throws Error. */
class Record {
 public:
  /** The field `name` (any case).  Unknown name: Error 851. */
  [[nodiscard]] FieldRef operator[](std::string_view name);
  [[nodiscard]] ConstFieldRef operator[](std::string_view name) const;
  /** The field at `position` of the schema (0 to fields().size() - 1),
   * without a look-up by name.  Out of range: Error 851. */
  [[nodiscard]] FieldRef field(std::size_t position);
  [[nodiscard]] ConstFieldRef field(std::size_t position) const;
  /** Whether the record carries the deletion mark. */
  [[nodiscard]] bool deleted() const noexcept { return !image_.empty() && image_[0] == '*'; }
  /** Its record number; 0 for a record not yet in the table. */
  [[nodiscard]] std::int64_t recno() const noexcept { return recno_; }
  /** The record image as it lies in the file: the deletion mark, then
   * every field in order. */
  [[nodiscard]] std::string_view image() const noexcept { return image_; }

 private:
  Record(std::shared_ptr<detail::TableState> table, std::string image, std::int64_t recno);
  std::shared_ptr<detail::TableState> table_;
  std::string image_;
  std::int64_t recno_ = 0;
  // Identifies the contents of image_: the C record buffer need not be
  // loaded again while it holds the image with this token.
  std::uint64_t token_ = 0;
  friend class ConstFieldRef;
  friend class FieldRef;
  friend class Table;
  friend class Index;
  friend struct detail::TableState;
};

/** What operator-> of an iterator that gives values returns. */
template <class T>
class ArrowProxy {
 public:
  explicit ArrowProxy(T value) : value_(std::move(value)) {}
  const T *operator->() const noexcept { return &value_; }

 private:
  T value_;
};

/** Bidirectional iterator over the records of a table in record order.
 * Dereferencing gives a Record by value (a copy of the record, read when
 * the iterator first needs it), so that no reference into an iterator is
 * left dangling by std::reverse_iterator and the like. */
class RecordIterator {
 public:
  using iterator_concept = std::bidirectional_iterator_tag;
  // What std::prev and std::next look at: the iterator steps both ways.
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = Record;
  using difference_type = std::ptrdiff_t;
  using reference = Record;
  using pointer = ArrowProxy<Record>;

  RecordIterator() = default;
  reference operator*() const { return current(); }
  pointer operator->() const { return pointer(current()); }
  RecordIterator &operator++();
  RecordIterator operator++(int) {
    RecordIterator before = *this;
    ++*this;
    return before;
  }
  RecordIterator &operator--();
  RecordIterator operator--(int) {
    RecordIterator before = *this;
    --*this;
    return before;
  }
  friend bool operator==(const RecordIterator &a, const RecordIterator &b) {
    return a.recno_ == b.recno_;
  }
  /** The record number it stands on. */
  [[nodiscard]] std::int64_t recno() const noexcept { return recno_; }

 private:
  RecordIterator(std::shared_ptr<detail::TableState> table, std::int64_t recno, bool liveOnly)
      : table_(std::move(table)), recno_(recno), liveOnly_(liveOnly) {}
  void settle(int step);
  const Record &current() const;
  std::shared_ptr<detail::TableState> table_;
  std::int64_t recno_ = 0;
  bool liveOnly_ = false;
  // The record last read; once the iterator moved it is stale and is read
  // again in place (its storage is reused).
  mutable std::optional<Record> record_;
  mutable bool stale_ = false;
  friend class Table;
  friend class LiveRecords;
};

/** The records of a table that are not marked deleted, in record order. */
class LiveRecords {
 public:
  [[nodiscard]] RecordIterator begin() const;
  [[nodiscard]] RecordIterator end() const;

 private:
  explicit LiveRecords(std::shared_ptr<detail::TableState> table) : table_(std::move(table)) {}
  std::shared_ptr<detail::TableState> table_;
  friend class Table;
};

/** An open table file (dBASE III, with its memo file when it has M fields).
 * Move-only; the destructor closes it. */
class Table {
 public:
  using iterator = RecordIterator;
  using const_iterator = RecordIterator;

  /** Creates the table `path` (and its memo file when a field is of type M)
   * with these fields, and opens it.  A table or memo file of that name
   * (under any case) is refused, unless `overwrite` says to empty and
   * overwrite it.  The code page the setting TfCodePage names is recorded
   * (TFDCREATE). */
  [[nodiscard]] static Table create(const std::filesystem::path &path,
                                    const std::vector<Field> &fields, bool overwrite = false);
  /** The same in a version family (TFDCREATEVER): its memo file by the
   * family, the version byte by the family and the fields. */
  [[nodiscard]] static Table create(const std::filesystem::path &path,
                                    const std::vector<Field> &fields, table_version version,
                                    bool overwrite = false);
  /** Opens an existing table, for reading only when `mode` says so. */
  [[nodiscard]] static Table open(const std::filesystem::path &path,
                                  open_mode mode = open_mode::read_write);

  Table() = default;
  Table(Table &&) noexcept;
  Table &operator=(Table &&) noexcept;
  ~Table();

  /** Records, deleted ones included. */
  [[nodiscard]] std::int64_t size() const;
  /** The schema as the file stores it (names as written, fixed widths). */
  [[nodiscard]] const std::vector<Field> &fields() const;
  /** A new live record of this table with every field blank, to be filled
   * and appended. */
  [[nodiscard]] Record blank() const;
  /** Record `recno` (1 to size()). */
  [[nodiscard]] Record read(std::int64_t recno) const;
  /** Writes a record of this table as record `recno`, and updates every
   * attached index.  Error 3902 for a record of another table.  Should the
   * disk fail after the record was written, the index entries moved so far
   * move back and the old record is written again. */
  void write(std::int64_t recno, const Record &record);
  /** Appends a record of this table (or reuses a record from the chain of
   * deleted records) and returns its number; updates every attached
   * index.  Should the disk fail after the number was handed out, the
   * record goes onto the chain of deleted records (the next append takes
   * it again; a table without the chain keeps it marked deleted) and into
   * no index. */
  std::int64_t append(const Record &record);
  /** Marks record `recno` deleted (its data and its index entries stay
   * until pack()), and clears the mark again. */
  void erase(std::int64_t recno);
  void recall(std::int64_t recno);
  /** Removes every deleted record, keeping the order of the others; the
   * records after a removed one get new numbers, so every attached index is
   * rebuilt.  A failure of the pack leaves the old table whole (see
   * TFDPACK); an index that cannot be rebuilt after it throws, and holds
   * the old record numbers until rebuild() succeeds. */
  void pack();
  /** Keeps `index` in step with this table from now on: append() and
   * write() put each record's key under the index's own expression into it
   * (a changed key: the old entry goes, the new one comes), and pack()
   * rebuilds it.  An append or write whose key an attached unique index
   * holds already throws 2607 and changes neither the table nor any index.
   * The index must fit the table (its expression is compiled against the
   * table's fields at once).  Closing the index ends the attachment.  An
   * index kept in step with another table that is still open is refused
   * (3907): two tables would each write their record numbers into it. */
  void attach(Index &index);
  /** Closes the table (and its memo file); nothing when already closed. */
  void close();
  /** Whether the table is open (not closed, not moved from). */
  [[nodiscard]] bool is_open() const noexcept;
  /** The name of the file opened, as the library found it. */
  [[nodiscard]] const std::filesystem::path &path() const noexcept;
  /** The code page the table declares for its text (TFDCODEPAGE): 437,
   * 850, 1252, 932, ..., 65001 for UTF-8; 0 when it records none. */
  [[nodiscard]] int codepage() const;

  /** Every record in record order, deleted ones included. */
  [[nodiscard]] RecordIterator begin() const { return RecordIterator(state_, 1, false); }
  [[nodiscard]] RecordIterator end() const;
  /** The records that are not marked deleted. */
  [[nodiscard]] LiveRecords live() const { return LiveRecords(state_); }

  /** The C handle, for the routines of filelib.h (0 when closed).  Ask
   * for it again before each use: asking tells the layer that the record
   * buffer may change under it. */
  [[nodiscard]] HdlDbf handle() const noexcept;

 private:
  explicit Table(std::shared_ptr<detail::TableState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TableState> state_;
  friend class Index;
};

/** One entry of an index: the key as it is stored (keylen bytes; for a
 * numeric key the 8-byte value, see key_number) and its record number. */
struct Entry {
  std::string key;
  std::int64_t recno = 0;
  friend bool operator==(const Entry &, const Entry &) = default;
};

/** The 8 bytes of a numeric (N or D) NDX key holding `value`, and back. */
[[nodiscard]] std::string numeric_key(double value);
[[nodiscard]] double key_number(std::string_view key);

/** Bidirectional iterator over the entries of an index in key order
 * (entries of equal keys in record-number order); dereferencing gives the
 * Entry by value.  Iterators are
 * independent of each other; each remembers its entry and finds it again
 * when the index was used in between, so an iterator whose entry was
 * erased moves on to the entries around it. */
class IndexIterator {
 public:
  using iterator_concept = std::bidirectional_iterator_tag;
  // What std::prev and std::next look at: the iterator steps both ways.
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using reference = Entry;  // by value, as for RecordIterator
  using pointer = ArrowProxy<Entry>;

  IndexIterator() = default;
  reference operator*() const { return entry_; }
  pointer operator->() const { return pointer(entry_); }
  IndexIterator &operator++();
  IndexIterator operator++(int) {
    IndexIterator before = *this;
    ++*this;
    return before;
  }
  IndexIterator &operator--();
  IndexIterator operator--(int) {
    IndexIterator before = *this;
    --*this;
    return before;
  }
  friend bool operator==(const IndexIterator &a, const IndexIterator &b) {
    return a.end_ == b.end_ && (a.end_ || a.entry_ == b.entry_);
  }

 private:
  IndexIterator(std::shared_ptr<detail::IndexState> index, std::optional<Entry> entry, bool all)
      : index_(std::move(index)),
        entry_(entry ? std::move(*entry) : Entry{}),
        end_(!entry),
        all_(all) {}
  std::shared_ptr<detail::IndexState> index_;
  Entry entry_{};
  bool end_ = true;
  bool all_ = false;  // entries of deleted records too
  friend class Index;
  friend class AllEntries;
};

/** Every entry of an index, those of records marked deleted included
 * (Index::all()). */
class AllEntries {
 public:
  [[nodiscard]] IndexIterator begin() const;
  [[nodiscard]] IndexIterator end() const;
  /** Index::seek over every entry. */
  [[nodiscard]] IndexIterator seek(std::string_view key) const;
  [[nodiscard]] IndexIterator seek(double key) const;

 private:
  explicit AllEntries(std::shared_ptr<detail::IndexState> index) : index_(std::move(index)) {}
  std::shared_ptr<detail::IndexState> index_;
  friend class Index;
};

/** An open index file: NDX, or NTX when the name's extension is NTX (any
 * case).  Move-only; the destructor closes it. */
class Index {
 public:
  using iterator = IndexIterator;
  using const_iterator = IndexIterator;

  /** Creates the index `path` with keys of `type` ('C' character; 'N' or
   * 'D' numeric, NDX only) and `keylen` bytes (1 to 100; numeric keys are
   * 8), and opens it.  The expression is stored for other programs. */
  [[nodiscard]] static Index create(const std::filesystem::path &path, std::string_view expression,
                                    char type, int keylen, bool unique);
  /** Creates the index `path` over `table` and opens it: its key type and
   * length follow from the expression's result against the table's fields
   * (character: the widest text it can give, from the widths of the fields
   * and the constant counts of its functions; wider than 100 bytes is
   * refused with TFE_ICREATE_KEYLEN;
   * number or date: an 8-byte numeric key, NDX only).  The index holds
   * every record of the table (as rebuild(table) gives it); a unique index
   * over equal keys throws 3209 and leaves the new file empty. */
  [[nodiscard]] static Index create(const std::filesystem::path &path, const Table &table,
                                    std::string_view expression, bool unique);
  /** Opens an existing index, for reading only when `mode` says so. */
  [[nodiscard]] static Index open(const std::filesystem::path &path,
                                  open_mode mode = open_mode::read_write);

  Index() = default;
  Index(Index &&) noexcept;
  Index &operator=(Index &&) noexcept;
  ~Index();

  /** Every entry in key order, but those of records that the table the
   * index is attached to (Table::attach) marks deleted: they keep their
   * entries until the pack, and iteration, seek() included, passes them
   * over, as Table::live() does.  all() gives every entry. */
  [[nodiscard]] IndexIterator begin() const;
  [[nodiscard]] IndexIterator end() const;
  [[nodiscard]] AllEntries all() const;
  /** The first entry whose key is not before `key`, compared over the
   * length of `key` (so a shorter key finds the first entry it is a prefix
   * of); end() when every key is before it.  One descent of the tree.
   * `key` is taken as a user types it: when the whole index expression is
   * UPPER(...) or LOWER(...), the key is passed through that function
   * first (TFITYPEDKEY), so seek("kil") finds "KILROY" in an
   * UPPER(NAME) index.  For a numeric index, seek(double). */
  [[nodiscard]] IndexIterator seek(std::string_view key) const;
  [[nodiscard]] IndexIterator seek(double key) const;

  /** Inserts an entry.  A character key shorter than the key length is
   * padded with blanks; a longer one is refused (3903).  A unique index
   * refuses a key it holds (2607). */
  void insert(std::string_view key, std::int64_t recno);
  /** Removes exactly the entry of this key (padded as for insert) and
   * record number; Error 2801 when there is none. */
  void erase(std::string_view key, std::int64_t recno);
  /** The key of a record under the index's own expression, as it is
   * stored (keylen bytes). */
  [[nodiscard]] std::string key_of(const Record &record) const;
  /** Rebuilds the index from its own header over every record of `table`
   * (records marked deleted keep their entries), replacing the file whole
   * (see TFIREINDEX); the index stays open.  A unique index over equal keys
   * is refused (3209) and stays as it was. */
  void rebuild(const Table &table);

  /** Writes pending pages and the header to the file. */
  void flush();
  /** Closes the index; nothing when already closed. */
  void close();
  /** Whether the index is open, and the name of its file as the library
   * found it. */
  [[nodiscard]] bool is_open() const noexcept;
  [[nodiscard]] const std::filesystem::path &path() const noexcept;
  /** Key length in bytes, key type ('C', or 'N' for numeric keys), whether
   * the index refuses equal keys, and the key expression of its header. */
  [[nodiscard]] int key_length() const;
  [[nodiscard]] char key_type() const;
  [[nodiscard]] bool unique() const;
  [[nodiscard]] std::string expression() const;

  /** The C handle, for the routines of filelib.h (0 when closed).  Ask
   * for it again before each use: asking tells the layer that the
   * traversal position may move under it. */
  [[nodiscard]] HdlNdx handle() const noexcept;

 private:
  explicit Index(std::shared_ptr<detail::IndexState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::IndexState> state_;
  friend class Table;
};

}  // namespace filelib

#endif  // FILELIB_FILELIB_HPP
