// common.cpp - the shared pieces of dbftool declared in common.h.
#include "tool/common.h"

#include <errno.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dbftool {

// Puts the file library's global settings, slots and error codes behind calls that either work or
// throw. Opening a Table or Index applies settings(), passes a writable copy of the name to the
// library, and ends in fail() when no handle comes back. The settings and TfErr are globals shared
// by everything that is open, so close() and the constructors copy the error code before doing
// anything else. A command calls close() to learn that a close failed; the destructors close what
// is still open and drop the result.
void fail(const std::string &what, int status) { throw Failure(what, status); }

std::string libError(int code) {
  std::string text = format("library error %d: %s", code, TFERRTEXT(code));
  // The cause, when the library kept one: what the system said, and on
  // which file, or the step that failed first.
  if (int sysErr = TFERRNO(); sysErr != 0) {
    text += std::string("; cause: ") + std::strerror(sysErr);
    if (sysErr == ENAMETOOLONG) text += format(" (at most %d bytes)", TF_NAME_MAX - 1);
    if (TFERRFILE()[0] != '\0') text += std::string(" (") + TFERRFILE() + ")";
  } else if (int first = TFERRCODE(); first != 0 && first != code) {
    text += format("; first failure: %d: %s", first, TFERRTEXT(first));
  }
  return text;
}
std::string libError() { return libError(TfErr); }

std::string counted(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string recordSpan(long first, long last) {
  return first == last ? "record " + std::to_string(first)
                       : "records " + std::to_string(first) + " to " + std::to_string(last);
}

std::string format(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) return {};
  // vsnprintf returns the length without the closing NUL, so 511 characters still fit in small,
  // while 512 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof small)
    return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  // The first pass used up args, so the list must be started again before it is read a second
  // time.
  va_start(args, fmt);
  std::vsnprintf(out.data(), out.size(), fmt, args);
  va_end(args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

std::string lowerExtension(const std::string &name) {
  std::size_t slash = name.find_last_of('/');
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return tf::asciiLowerCopy(std::string_view(name).substr(dot + 1));
}

// The library takes names as writable C strings; copies keep the caller's.
std::vector<char> cName(const std::string &name) {
  std::vector<char> out(name.begin(), name.end());
  out.push_back('\0');
  return out;
}

}  // namespace

Kind kindOf(const std::string &name) {
  std::string ext = lowerExtension(name);
  if (ext == "dbf") return Kind::Table;
  if (ext == "dbt" || ext == "fpt") return Kind::Memo;
  IntT format = TFIFORMATOF(name.c_str());
  if (format == 0) return Kind::Ndx;
  if (format == 1) return Kind::Ntx;
  return Kind::Unknown;
}

const char *kindName(Kind kind) {
  switch (kind) {
    case Kind::Table:
      return "table";
    case Kind::Memo:
      return "memo";
    case Kind::Ndx:
      return "NDX index";
    case Kind::Ntx:
      return "NTX index";
    case Kind::Unknown:
      break;
  }
  return "unknown";
}

void settings(bool write) {
  TfForceExts = 0;
  TfForceBufs = 0;
  TfForceMemo = 1;
  TfTrackDeletes = 1;
  TfAutoFlush = 0;
  TfFileMode = static_cast<WrdT>(TF_MODE_BINARY | (write ? TF_MODE_RDWR : TF_MODE_RDONLY));
}

BytT indexTypeOf(const std::string &name) { return kindOf(name) == Kind::Ntx ? 1 : 0; }

Table::Table(const std::string &name, bool write, bool memo) : name_(name) {
  settings(write);
  TfForceMemo = memo ? 1 : 0;
  std::vector<char> n = cName(name);
  h_ = TFDOPEN(n.data());
  int code = TfErr;
  TfForceMemo = 1;
  if (h_ < 0) {
    std::string hint;
    if (code == TFE_DOPEN_MEMO)
      hint = "; its memo file (.dbt or .fpt beside it) is missing or unreadable (`dbftool dump "
             "--no-memo` reads the rest)";
    else if (code == TFE_DOPEN_OPEN)
      hint = "; check the name and the permissions";
    else if (code != TFE_DOPEN_NOSLOT)
      hint = "; `dbftool check " + name +
             "` tells what is wrong, `dbftool salvage` copies what can be read";
    fail(name + ": cannot open the table (" + libError(code) + ")" + hint);
  }
}

Table::~Table() {
  if (h_ > 0) TFDCLOSE(h_);
}

void Table::close() {
  if (h_ <= 0) return;
  HdlDbf h = h_;
  if (TFDCLOSE(h) < 0) {
    int code = TfErr;
    // If the library freed the slot despite the error, the handle is forgotten so that the
    // destructor does not close it again. Otherwise it is kept, and the destructor makes another
    // attempt.
    if (TfFile[h].kind == TF_KIND_FREE) h_ = -1;
    fail(name_ + ": closing the table failed (" + libError(code) + ")");
  }
  h_ = -1;
}

int Table::read(RNum n, bool markDamage) {
  int rc = TFDREAD(h_, n, nullptr);
  if (rc >= 0) return rc;
  int code = TfErr;
  if (code == TFE_DREAD_MARK && markDamage) return kMarkDamaged;
  fail(name_ + format(": record %ld cannot be read (", static_cast<long>(n)) + libError(code) +
       ")" +
       (code == TFE_DREAD_MARK ? "; `dbftool check " + name_ +
                                     "` reports the damage, `dbftool salvage` copies the table"
                               : ""));
}

void Table::requireLengthAgrees(const std::string &doing) const {
  std::int64_t expected = 0, length = 0;
  int rc = TFDLENGTHAGREES(h_, &expected, &length);
  if (rc == 1) return;
  if (rc < 0)
    fail(name_ + ": the file's length cannot be compared with its header (" + libError() +
         "); nothing was changed");
  const SlotT &s = slot();
  fail(name_ +
       format(": the header says it holds %ld records of %u bytes after a %u-byte header, "
              "%lld bytes in all, but the file is %lld bytes long: the table is damaged "
              "or cut short, and ",
              static_cast<long>(s.nrecs), s.reclen, s.hdrlen, static_cast<long long>(expected),
              static_cast<long long>(length)) +
       doing +
       " would lose records or make some up. Nothing was changed; restore it from a backup, or "
       "copy what can still be read into a new table with `dbftool salvage " +
       name_ + " NEW.dbf`");
}

void Table::readAhead() {
  // The memo file too: memos are mostly read in the order of their records.
  if (TFBUFFER(h_, TF_BUFFER_READAHEAD) < 0 ||
      (hasMemo() && TFBUFFER(slot().memo, TF_BUFFER_READAHEAD) < 0))
    fail(name_ + ": switching to buffered reads failed (" + libError() + ")");
}

void Index::readAhead() {
  if (TFBUFFER(h_, TF_BUFFER_READAHEAD) < 0)
    fail(name_ + ": switching to buffered reads failed (" + libError() + ")");
}

std::string Index::what() const {
  if (!ntx()) return "NDX";
  return classic() ? "NTX, classic arrangement" : "NTX, this library's arrangement";
}

Index::Index(const std::string &name, bool write) : name_(name) {
  settings(write);
  // The library takes the index format from this global, so it has to be set before TFIOPEN.
  TfIndexType = indexTypeOf(name);
  std::vector<char> n = cName(name);
  h_ = TFIOPEN(n.data());
  if (h_ < 0) {
    int code = TfErr;
    std::string hint =
        code == TFE_IOPEN_HEADER
            ? "; its header is damaged: rebuild it with `dbftool reindex` and --format, "
              "--keylen, --type, --unique and --expr"
            : "";
    fail(name + ": cannot open the index (" + libError(code) + ")" + hint);
  }
}

Index::~Index() {
  if (h_ > 0) TFICLOSE(h_);
}

void Index::close() {
  if (h_ <= 0) return;
  HdlNdx h = h_;
  if (TFICLOSE(h) < 0) {
    int code = TfErr;
    if (TfFile[h].kind == TF_KIND_FREE) h_ = -1;
    fail(name_ + ": closing the index failed (" + libError(code) + ")");
  }
  h_ = -1;
}

std::string fieldName(const TvarT &field) {
  // strnlen stops at the end of the array, so a name that fills it without a NUL is still read
  // within bounds.
  return std::string(field.fnam, strnlen(field.fnam, sizeof field.fnam));
}

std::vector<int> fieldOffsets(const SlotT &table) {
  std::vector<int> out;
  // Widths 10, 8 and 1 give the offsets 1, 11 and 19.
  int at = 1;
  for (int i = 0; i < table.nflds; ++i) {
    out.push_back(at);
    at += table.fields[i].flen;
  }
  return out;
}

std::string quoted(const char *p, std::size_t n) {
  std::string out = "\"";
  for (std::size_t i = 0; i < n; ++i) {
    // As a plain signed char, a byte from 0x80 up would reach %02X sign-extended and print as
    // eight digits.
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
      out += static_cast<char>(c);
    else
      out += format("\\x%02X", c);
  }
  return out + "\"";
}

std::vector<std::string> splitList(const std::string &text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = text.find(',', from);
    // Empty pieces are kept: "A,,C" gives three strings and an empty text gives one, so callers
    // can count positions.
    out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

bool stderrIsTerminal() { return isatty(2) == 1; }

}  // namespace dbftool
