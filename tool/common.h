// common.h - what every dbftool command shares: the exit statuses, the one
// way a command gives up (an exception carrying the message and the status),
// the library settings the tool works under, the kinds of file it knows by
// their extension, and handles that close themselves.
#ifndef TOOL_COMMON_H
#define TOOL_COMMON_H

#include <stdexcept>
#include <string>
#include <vector>

#include "filelib/core/ascii.h"
#include "filelib/filelib.h"

namespace dbftool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // an operation failed, or check found damage
constexpr int kExitUsage = 2;   // bad arguments, or check could not check

// Thrown by a command that cannot go on; main prints "dbftool: <what>".
struct Failure : std::runtime_error {
  int status;
  Failure(const std::string &what, int code) : std::runtime_error(what), status(code) {}
};

[[noreturn]] void fail(const std::string &what, int status = kExitFailed);

// "library error 701: table open: the file cannot be opened"
std::string libError();
std::string libError(int code);

// printf into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A count with its noun in the right number: "1 record", "3 records".
std::string counted(long n, const char *one, const char *many);

// "record 7", "records 7 to 9".
std::string recordSpan(long first, long last);

// The lock of the directory holding `file`, the one renovo takes, held
// until the object goes.  Throws a Failure when another process holds it:
// one writer at a time in a directory.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string &file);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock &) = delete;
  DirectoryLock &operator=(const DirectoryLock &) = delete;

 private:
  HdlT handle_ = -1;
};

// The owner and group of `file` now; report() says on stderr when the
// file that replaced it has others (a process that may not give files
// away keeps what it writes its own).
class OwnerWatch {
 public:
  explicit OwnerWatch(const std::string &file);
  void report() const;

 private:
  std::string file_;
  bool known_ = false;
  unsigned uid_ = 0, gid_ = 0;
};

// Ignores SIGXFSZ and SIGPIPE, so that such a write fails and is reported,
// and makes SIGINT, SIGTERM and SIGHUP delete the temporary files of a
// pack or rebuild in progress before the process ends.
void guardSignals();

enum class Kind { Table, Memo, Ndx, Ntx, Unknown };
Kind kindOf(const std::string &name);
const char *kindName(Kind kind);

// The library's settings for the tool: names used exactly as given, record
// images without structures, deletion tracking on, and read-only or
// read-write access.  Run before every open: opening a table without the
// header extension turns tracking off for the rest of the run.
void settings(bool write);

// A table open in a slot, closed (and its memo file with it) when the
// object goes.  `memo` false opens a table with memo fields without its
// memo file.
class Table {
 public:
  Table() = default;
  // Throws a Failure naming the file and the library's code.
  Table(const std::string &name, bool write, bool memo = true);
  ~Table();
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;
  HdlDbf handle() const { return h_; }
  SlotT &slot() const { return TfFile[h_]; }
  bool hasMemo() const { return (slot().flags & TF_FLAG_MEMOOPEN) != 0; }
  const std::string &name() const { return name_; }
  // Closes now; throws when the close fails (the header write-back).
  void close();
  // Reads record n into the record buffer: 0 live, 1 deleted; throws.
  // With `markDamage`, a record whose deletion mark is neither (the library
  // refuses it, 809) gives kMarkDamaged, its image in the buffer.
  static constexpr int kMarkDamaged = 2;
  int read(RNum n, bool markDamage = false);
  // Reads the file through a read-ahead window, for a walk in record
  // order (the tool is then the file's only reader and writer).
  void readAhead();
  // Before a command changes the table or builds on its records: throws
  // unless the file is as long as the header says (TFDLENGTHAGREES), naming
  // what `doing` (e.g. "packing it") would do wrong and how to go on.
  void requireLengthAgrees(const std::string &doing) const;

 private:
  HdlDbf h_ = -1;
  std::string name_;
};

// An index open in a slot, its format taken from the name's extension.
class Index {
 public:
  Index(const std::string &name, bool write);
  ~Index();
  Index(const Index &) = delete;
  Index &operator=(const Index &) = delete;
  HdlNdx handle() const { return h_; }
  SlotT &slot() const { return TfFile[h_]; }
  bool ntx() const { return slot().kind == TF_KIND_NTX; }
  bool unique() const { return (slot().flags & TF_FLAG_DUPS) == 0; }
  bool numeric() const { return !ntx() && slot().keytype != 0; }
  // An NTX file in the arrangement other NTX programs write (told when it
  // is opened), where interior entries are entries of their own.
  bool classic() const { return (slot().flags & TF_FLAG_CLASSIC) != 0; }
  // What the index is: "NDX", "NTX, classic arrangement" or "NTX, this
  // library's arrangement".
  std::string what() const;
  const std::string &name() const { return name_; }
  void close();
  void readAhead();

 private:
  HdlNdx h_ = -1;
  std::string name_;
};

// The index type setting for a name: 1 for .ntx, else 0.
BytT indexTypeOf(const std::string &name);

// A field's name as a string.
std::string fieldName(const TvarT &field);

// Offset of each field in the record image (the deletion mark is at 0).
std::vector<int> fieldOffsets(const SlotT &table);

// Bytes in double quotes for messages: printable ASCII as it is, others
// (and the quote and backslash) as \xNN.
std::string quoted(const char *p, std::size_t n);

// Splits "A,B,C" at commas.
std::vector<std::string> splitList(const std::string &text);

// Whether standard error is a terminal (progress bars go there only then).
bool stderrIsTerminal();

}  // namespace dbftool

#endif  // TOOL_COMMON_H
