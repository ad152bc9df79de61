// dump.cpp - `dbftool dump`: the records of a table as CSV (a header line,
// then one line per record) or as JSON (one object per record and line),
// in record order or in the order of an index, text converted from the
// table's code page to UTF-8.  Both forms write a date as YYYY-MM-DD, a date
// and time as YYYY-MM-DDThh:mm:ss[.fff], binary values (binary memos, bytes,
// fields of a type not known here) in base64, and a blank date or logical
// or a null as nothing (CSV) or null (JSON); without the memo file
// (--no-memo) memo fields are empty.  Records that the
// header counts but the file does not hold are named on standard error,
// never dumped as blanks.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tool/commands.h"
#include "tool/records.h"
#include "tool/text.h"

namespace dbftool {
namespace {

using nlohmann::ordered_json;

// A field's text read straight into the output: the longest text of a
// field (255 bytes and the NUL), and room past it for the two dashes a date
// gains and for scanTextPadded, which reads on to a multiple of eight.
constexpr LenT kTextRoom = 256;
constexpr std::size_t kDirectRoom = kTextRoom + 8;

// The output, gathered in a large buffer and written a block of whole
// records at a time; a record is written whole or not at all, also when a
// failure ends the dump in its middle.
class Output {
 public:
  Output() : buffer_(kBlock) {}
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;
  ~Output() { writeWhole(); }
  // At least `n` bytes of room at the end of what is gathered.
  char *room(std::size_t n) {
    if (buffer_.size() - used_ < n) {
      writeWhole();
      if (buffer_.size() - used_ < n) buffer_.resize(used_ + n);
    }
    return buffer_.data() + used_;
  }
  // The next `n` bytes of the room are part of the output.
  void commit(std::size_t n) { used_ += n; }
  void append(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
  }
  void endRecord() { whole_ = used_; }
  // Writes the whole records gathered; what a record in progress has
  // gathered moves to the front.
  void writeWhole() {
    std::fwrite(buffer_.data(), 1, whole_, stdout);
    std::memmove(buffer_.data(), buffer_.data() + whole_, used_ - whole_);
    used_ -= whole_;
    whole_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  std::vector<char> buffer_;
  std::size_t used_ = 0;   // bytes gathered
  std::size_t whole_ = 0;  // of them, the bytes of whole records
};

class Dumper {
 public:
  Dumper(const DumpOptions &o, Table &t) : o_(o), t_(t), text_(t, o.encoding) {
    fields_ = selectFields(t, o.fields);
    shows_ = o.deleted || o.onlyDeleted;
    for (int i : fields_) {
      const TvarT &f = t.slot().fields[i];
      IntT holds = TFDFLDHOLDS(t.handle(), static_cast<IntT>(i));
      binary_.push_back(binaryHeld(t, i));
      memo_.push_back(holds == TF_HOLDS_MEMO || holds == TF_HOLDS_BINARY_MEMO);
      direct_.push_back(!memo_.back() && !binary_.back() && !memoHeld(f) && f.ftyp != 'T');
      if (holds == TF_HOLDS_UNKNOWN)
        std::fprintf(stderr,
                     "dbftool: %s: note: field %s has the type letter 0x%02X, which is not known "
                     "here; its bytes are shown as they are, in base64\n",
                     t.name().c_str(), fieldName(f).c_str(), static_cast<unsigned>(f.ftyp));
    }
    if (o.noMemo && std::find(memo_.begin(), memo_.end(), true) != memo_.end())
      std::fprintf(stderr,
                   "dbftool: %s: note: read without its memo file (--no-memo): memo fields are "
                   "shown empty\n",
                   t.name().c_str());
  }
  void header();
  void record(RNum n);
  void finish() { out_.writeWhole(); }

 private:
  void fieldError(RNum n, int i, bool deleted);
  // The value of shown field `k` into value_, empty where it cannot be read.
  void readValue(RNum n, std::size_t k, bool deleted);
  // The text value_ is shown as, and what scanning that text found.
  const std::string &converted(RNum n, std::size_t k, TextBytes *bytes);
  // A field of a CSV line by the short way: its text read into the output.
  void csvDirect(RNum n, std::size_t k, bool deleted);
  ordered_json jsonValue(const TvarT &f, const std::string &v);

  const DumpOptions &o_;
  Table &t_;
  TableText text_;
  std::vector<int> fields_;
  std::vector<bool> binary_;  // of each shown field: its value is bytes
  std::vector<bool> memo_;    // of each shown field: it names a memo
  std::vector<bool> direct_;  // of each shown field: csvDirect shows it
  bool shows_;                // the deletion flag is part of the output
  std::string line_, value_, utf8_;
  Output out_;
};

void Dumper::header() {
  if (o_.json) return;
  line_.clear();
  if (shows_) line_ += "_deleted,";
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    if (k) line_ += ',';
    csvField(line_, fieldNameText(t_.slot().fields[fields_[k]], text_.page()));
  }
  line_ += "\r\n";
  std::fwrite(line_.data(), 1, line_.size(), stdout);
}

void Dumper::fieldError(RNum n, int i, bool deleted) {
  std::string what =
      format("record %ld field %s: ", static_cast<long>(n), fieldName(t_.slot().fields[i]).c_str());
  if (deleted) {
    // A deleted record may be on the chain, its first bytes a link.
    std::fprintf(stderr, "dbftool: %s: %scannot be read (%s); shown empty\n", t_.name().c_str(),
                 what.c_str(), libError().c_str());
    // Returning lets record() go on with an empty value; for a live record the call below throws
    // and ends the dump.
    return;
  }
  fail(t_.name() + ": " + what + "cannot be read (" + libError() + "); `dbftool check " +
       t_.name() + "` lists the damage, `dbftool salvage` copies what can be read");
}

ordered_json Dumper::jsonValue(const TvarT &f, const std::string &v) {
  if ((TFDFLDFLAGS(t_.handle(), static_cast<IntT>(&f - t_.slot().fields)) & TF_FIELD_NULLABLE) &&
      TFDISNULL(t_.handle(), f.fnam) == 1)
    return nullptr;
  switch (f.ftyp) {
    case 'T':
      if (v.empty()) return nullptr;
      return v;
    case 'I':
    case 'B':
    case 'Y':
    case 'N':
    case 'F': {
      if (v.empty()) return nullptr;
      // The library's number rule gives the value; a text of digits alone
      // is written as the integer it is, exactly, when it fits 64 bits.
      DblT d = 0;
      if (TFDGETNUM(t_.handle(), f.fnam, &d) != 1) return v;
      if (v.find_first_of(".eE") == std::string::npos) {
        long long i = 0;
        const char *from = v.data() + (v[0] == '+' ? 1 : 0);
        auto [end, ec] = std::from_chars(from, v.data() + v.size(), i);
        if (ec == std::errc() && end == v.data() + v.size()) return i;
      }
      return d;
    }
    case 'L':
      if (v == "T") return true;
      if (v == "F") return false;
      return nullptr;
    case 'D':
      if (v.empty()) return nullptr;
      return v;
    default:
      return v;
  }
}

const std::string &Dumper::converted(RNum n, std::size_t k, TextBytes *bytes) {
  const TvarT &f = t_.slot().fields[fields_[k]];
  *bytes = scanText(value_);
  if (binary_[k]) {
    utf8_ = base64(value_);
    *bytes = TextBytes{};
  } else if (f.ftyp == 'T') {
    utf8_ = isoDateTime(value_);
    *bytes = TextBytes{};
  } else if ((f.ftyp == 'C' || f.ftyp == 'M') && (bytes->high || !text_.asciiPassesThrough())) {
    if (!text_.decode(value_, &utf8_))
      fail(format("%s: record %ld field %s: the text is not valid %s; give the table's code page "
                  "with --encoding (`dbftool check` lists every such field)",
                  t_.name().c_str(), static_cast<long>(n), fieldName(f).c_str(),
                  text_.name().c_str()));
    *bytes = scanText(utf8_);
  } else if (f.ftyp == 'D') {
    utf8_ = isoDate(value_);
    *bytes = scanText(utf8_);
  } else if (f.ftyp == 'L' && value_ != "T" && value_ != "F") {
    utf8_.clear();
    *bytes = TextBytes{};
  } else {
    return value_;
  }
  return utf8_;
}

void Dumper::readValue(RNum n, std::size_t k, bool deleted) {
  int i = fields_[k];
  if (memo_[k] && !t_.hasMemo()) {
    value_.clear();
  } else if (!fieldValue(t_, i, &value_)) {
    fieldError(n, i, deleted);
    value_.clear();
  }
}

void Dumper::csvDirect(RNum n, std::size_t k, bool deleted) {
  int i = fields_[k];
  const TvarT &f = t_.slot().fields[i];
  // The text is read into the output; most fields stand there as read.
  char *at = out_.room(kDirectRoom);
  IntT read = TFDGETFLDAT(t_.handle(), static_cast<IntT>(i), at, kTextRoom);
  if (read < 0) {
    fieldError(n, i, deleted);
    return;
  }
  std::size_t len = static_cast<std::size_t>(read);
  TextBytes bytes = scanTextPadded(at, len);
  if (bytes.quote || (f.ftyp == 'C' && (bytes.high || !text_.asciiPassesThrough()))) {
    value_.assign(at, len);
    const std::string &v = converted(n, k, &bytes);
    line_.clear();
    csvField(line_, v, bytes.quote);
    out_.append(line_);
    return;
  }
  if (f.ftyp == 'D')
    len = isoDateInPlace(at, len);
  else if (f.ftyp == 'L' && !(len == 1 && (at[0] == 'T' || at[0] == 'F')))
    len = 0;
  out_.commit(len);
}

void Dumper::record(RNum n) {
  int deleted = t_.read(n);
  if (deleted == 1 && !shows_) return;
  if (deleted == 0 && o_.onlyDeleted) return;
  if (o_.json) {
    ordered_json j;
    j["_record"] = n;
    if (shows_) j["_deleted"] = deleted == 1;
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      const TvarT &f = t_.slot().fields[fields_[k]];
      readValue(n, k, deleted == 1);
      TextBytes bytes;
      j[fieldNameText(f, text_.page())] = jsonValue(f, converted(n, k, &bytes));
    }
    out_.append(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    out_.append("\n");
    out_.endRecord();
    return;
  }
  if (shows_) out_.append(deleted == 1 ? "*," : ",");
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    if (k) out_.append(",");
    if (direct_[k]) {
      csvDirect(n, k, deleted == 1);
      continue;
    }
    readValue(n, k, deleted == 1);
    TextBytes bytes;
    const std::string &v = converted(n, k, &bytes);
    line_.clear();
    csvField(line_, v, bytes.quote);
    out_.append(line_);
  }
  out_.append("\r\n");
  out_.endRecord();
}

// The key that --from names: the text of a character key (a prefix when it
// is shorter than the keys), the 8-byte value of a numeric key.
std::vector<char> fromKey(const Index &ix, const std::string &from) {
  std::size_t len = ix.slot().keylen;
  std::vector<char> key(len + 1, '\0');
  if (ix.numeric()) {
    char *end = nullptr;
    double v = std::strtod(from.c_str(), &end);
    if (from.empty() || *end != '\0')
      fail("--from " + from + ": the index has numeric keys; give a number", kExitUsage);
    TFDBL2KEY(v, key.data());
    return key;
  }
  if (from.size() > len)
    fail(format("--from: the key is longer than the index's %zu-byte keys", len), kExitUsage);
  // As the user typed it: through the expression's case function.
  TFITYPEDKEY(ix.handle(), from.data(), static_cast<LenT>(from.size()), key.data());
  return key;
}

}  // namespace

int runDump(const DumpOptions &o) {
  if (kindOf(o.table) != Kind::Table)
    fail(o.table + ": name the table with its extension .dbf", kExitUsage);
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  Table t(o.table, false, !o.noMemo);
  std::unique_ptr<Index> ix;
  if (!o.index.empty()) ix = std::make_unique<Index>(o.index, false);
  Dumper d(o, t);
  RNum held = 0;
  RNum missing = recordsMissing(t, &held);
  d.header();
  if (!ix) {
    t.readAhead();
    for (RNum n = 1; n <= held; ++n) d.record(n);
  } else {
    char key[TF_KEY_MAX + 1];
    RNum n;
    if (o.hasFrom) {
      std::vector<char> from = fromKey(*ix, o.from);
      LenT length = static_cast<LenT>(ix->numeric() ? 8 : o.from.size());
      if (length == 0) fail("--from: give at least one character of a key", kExitUsage);
      n = TFISEEK(ix->handle(), from.data(), length, key);
    } else {
      n = TFIGETFST(ix->handle(), key);
    }
    for (; n != 0; n = TFIGETNXT(ix->handle(), key)) {
      if (n < 0) {
        if (TfErr == TFE_IDESCEND_EMPTY) break;
        fail(o.index + ": the index cannot be walked (" + libError() + "); `dbftool check " +
             o.index + "` tells where, `dbftool reindex " + o.index + " " + o.table +
             "` rebuilds it (" + ix->what() + ")");
      }
      if (n > held)
        fail(format("%s: an entry names record %ld, which %s does not hold; rebuild the index with "
                    "`dbftool "
                    "reindex %s %s`",
                    o.index.c_str(), static_cast<long>(n), o.table.c_str(), o.index.c_str(),
                    o.table.c_str()));
      d.record(n);
    }
  }
  d.finish();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail("writing the output failed");
  if (missing > 0)
    std::fprintf(
        stderr,
        "dbftool: %s: the header counts %s, the file holds %ld; %s %s missing (the file was cut "
        "short): `dbftool salvage` makes a sound table of what is there\n",
        o.table.c_str(), counted(held + missing, "record", "records").c_str(),
        static_cast<long>(held), recordSpan(held + 1, held + missing).c_str(),
        missing == 1 ? "is" : "are");
  return missing > 0 ? kExitFailed : kExitOk;
}

}  // namespace dbftool
