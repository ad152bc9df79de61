// check_table.cpp - the checks of a table: its header against the file's
// length, the counts, the chain of deleted records (cycles, numbers out of
// range, live records on it), the deletion mark and every field's bytes of
// every record, and the memo texts that memo fields name.  Header facts
// come from TFDINSPECT, records from TFDREAD into the record buffer, field
// values from TFDGETFLD and memo lengths from TFDGETMEMO.  The text of
// character and memo fields is checked against the code page the table
// declares: a byte the page does not define makes other programs refuse
// the whole table, so it is a finding of its own.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "filelib/filelib.hpp"
#include "tool/check.h"
#include "tool/fieldcheck.h"
#include "tool/records.h"
#include "tool/text.h"

namespace dbftool {
namespace {

std::string rec(RNum n) { return format("record %ld", static_cast<long>(n)); }

// Whether a date field's bytes mix blanks (or NULs) with other bytes: the
// library takes such a date as none, as it takes an all-blank one, while
// other readers parse the digits (" 9950101" as the year 995).
bool partlyBlank(const char *bytes, std::size_t width) {
  bool blank = false, other = false;
  for (std::size_t i = 0; i < width; ++i) {
    bool b = bytes[i] == ' ' || bytes[i] == '\0';
    blank = blank || b;
    other = other || !b;
  }
  return blank && other;
}

class TableCheck {
 public:
  TableCheck(const std::string &name, Findings &out) : name_(name), out_(out) {}
  void run(TableFacts *facts);

 private:
  bool header(const TfDbfHeadT &h);
  void schema(const Table &t, const TfDbfHeadT &h);
  void foxSchema(const Table &t);
  void trailingByte(const Table &t, const TfDbfHeadT &h);
  void chain(Table &t, const TfDbfHeadT &h, std::vector<bool> &onChain);
  // `state` is what Table::read gave for record n.
  void fields(Table &t, RNum n, int state);
  void codePage(const Table &t);
  void text(const Table &t, RNum n, int i);
  void overlaps(const Table &t);
  void damage(const std::string &where, const std::string &what) {
    out_.damage(name_, where, what);
  }

  // One memo text a record names: what the overlap check needs of it.
  struct Memo {
    BNum block;   // first block
    LngT length;  // text bytes before the terminator
    RNum record;
    int field;  // the field's position
    BNum last(std::int64_t overhead, std::int64_t blockSize) const {
      return block + (std::int64_t{length} + overhead + blockSize - 1) / blockSize - 1;
    }
  };
  std::vector<Memo> memos_;
  // The memo file's format: whether its memos carry their length in a head
  // (else a text ends at a terminator), the bytes a memo adds to its data
  // (the head, or the terminator), and the block size.
  bool memoLengths_ = false;
  std::int64_t memoOverhead_ = 2;
  std::int64_t memoBlock_ = 512;
  std::vector<int> offsets_;  // of each field in the record image
  std::string name_;
  Findings &out_;
  RNum held_ = 0;                          // records the header counts and the file holds
  std::optional<filelib::CodePage> page_;  // the declared code page, if any
  std::string pageIs_;                     // "CP1252 (language driver byte 0x03)"
  std::string value_, utf8_;
};

void TableCheck::codePage(const Table &t) {
  TfCodePageT cp;
  LngT number = TFDCPINFO(t.handle(), &cp);
  if (number < 0 && TfErr == TFE_DCODEPAGE_CPG) {
    out_.note(name_, ".cpg file",
              std::string("\"") + cp.cpg + "\" names no code page known here; text not checked");
    return;
  }
  if (number <= 0) return;
  try {
    page_.emplace(number);
  } catch (const filelib::Error &) {
    out_.note(name_, "header",
              format("no conversion of code page %ld is known here; text not checked",
                     static_cast<long>(number)));
    return;
  }
  pageIs_ = filelib::CodePage::name_of(number) +
            (cp.source == TF_CP_CPG ? " (its .cpg file)"
                                    : format(" (language driver byte 0x%02X)", cp.driver));
}

void TableCheck::text(const Table &t, RNum n, int i) {
  if (!fieldValue(t, i, &value_) || page_->decode(value_, utf8_)) return;
  std::string what;
  for (char c : value_)
    if (!page_->defines(static_cast<unsigned char>(c))) {
      what = format("the byte 0x%02X", static_cast<unsigned char>(c));
      break;
    }
  if (what.empty()) what = quoted(value_.data(), value_.size());
  damage(rec(n) + " field " + fieldName(t.slot().fields[i]),
         what + " is no text of " + pageIs_ +
             ", the code page the table declares: other programs refuse to read the table over it");
}

bool TableCheck::header(const TfDbfHeadT &h) {
  if (TFDVERSIONNAME(h.version) == nullptr) {
    damage("header", format("version byte 0x%02X is not that of a table version", h.version));
    return false;
  }
  if (h.nrecs < 0) {
    damage("header", format("the record count %ld is negative", static_cast<long>(h.nrecs)));
    return false;
  }
  if (h.hdrlen > h.filelen) {
    damage("header", format("the header length %u lies beyond the end of the file (%ld bytes)",
                            h.hdrlen, static_cast<long>(h.filelen)));
    return false;
  }
  if (h.reclen == 0) {
    damage("header", "the record length is 0");
    return false;
  }
  std::int64_t body = static_cast<std::int64_t>(h.filelen) - h.hdrlen;
  std::int64_t whole = body / h.reclen;
  std::int64_t need = static_cast<std::int64_t>(h.nrecs) * h.reclen;
  held_ = static_cast<RNum>(whole < h.nrecs ? whole : h.nrecs);
  if (need > body) {
    damage(
        "header",
        format("the record count %ld needs %lld bytes of records, the file holds %lld (%lld whole "
               "records): the file was cut short or the count is wrong",
               static_cast<long>(h.nrecs), static_cast<long long>(need),
               static_cast<long long>(body), static_cast<long long>(whole)));
  } else if (body > need) {
    std::int64_t extra = body - need;
    if (extra != 1) {
      damage(
          "header",
          format("%lld bytes follow the last of the %ld records the header counts (%lld more whole "
                 "records): the count is too small or the file has trailing bytes. When an "
                 "import or another append was interrupted, those records were never counted "
                 "and the table reads as before it: `dbftool trim %s` removes them, then "
                 "`dbftool reindex` rebuilds each index",
                 static_cast<long long>(extra), static_cast<long>(h.nrecs),
                 static_cast<long long>(extra / h.reclen), name_.c_str()));
    }
  }
  if (h.extension != 0 && h.trackrecs != h.nrecs) {
    damage("header extension",
           format("the tracked record count %ld differs from the record count %ld (another program "
                  "changed the "
                  "table; the library then takes the deleted-record chain as empty)",
                  static_cast<long>(h.trackrecs), static_cast<long>(h.nrecs)));
  }
  return true;
}

// The descriptors, as other readers take them: type letters, character
// fields with decimals (some readers take them for the high byte of the
// width), names used twice (a field read by name gives the first), memo
// fields in a table without a memo file (their block numbers name nothing).
void TableCheck::schema(const Table &t, const TfDbfHeadT &h) {
  const SlotT &s = t.slot();
  for (int i = 0; i < s.nflds; ++i) {
    const TvarT &f = s.fields[i];
    unsigned char type = f.ftyp;
    std::string where = "field " + fieldName(f);
    // A byte that is no letter is damage; a letter the library does not
    // know, or one the table's version does not have, is read all the same
    // (its bytes as they are), so it is a note for the programs that may
    // refuse it.
    const IntT holds = TFDFLDHOLDS(t.handle(), static_cast<IntT>(i));
    // The types of the table's version, by the library's version table.
    const char *versionOwn = TFDVERSIONTYPES(h.version);
    const char *own = versionOwn != nullptr ? versionOwn : "CNFDLM";
    if (type <= 0x20 || type >= 0x7F)
      damage(where, format("type byte 0x%02X is no type letter", type));
    else if (holds == TF_HOLDS_UNKNOWN)
      out_.note(name_, where,
                format("type letter '%c' is not known here: its bytes are read as they are, and "
                       "other programs may refuse the table",
                       type));
    else if (std::strchr(own, type) == nullptr)
      out_.note(name_, where,
                format("type %c is none of the types of a %s table (%s): the programs of that "
                       "version may refuse it",
                       type, TFDVERSIONNAME(h.version), own));
    if (type == 'C' && f.fdec != 0)
      damage(where, format("a character field with %u decimals: some readers take the decimals "
                           "for the high byte of its width (%u, not %u)",
                           f.fdec, f.flen + 256u * f.fdec, f.flen));
    for (int k = 0; k < i; ++k)
      if (strcasecmp(fieldName(s.fields[k]).c_str(), fieldName(f).c_str()) == 0)
        damage(where, format("the name of fields %d and %d: a field read by its name gives the "
                             "first, the second cannot be reached",
                             k + 1, i + 1));
    if ((holds == TF_HOLDS_MEMO || holds == TF_HOLDS_BINARY_MEMO) && !t.hasMemo())
      damage(where, "a memo field, but the table has no memo file (" +
                        format("version byte 0x%02X", h.version) +
                        " or no memo file beside it): its block numbers name no text");
  }
}

// What a Visual FoxPro table's descriptors add: each field's offset in the
// record (readers that take it find the field there), room in the null
// flags for a bit of every nullable and variable-length field, and the
// header's memo flag where fields name memos (readers that go by the flag
// never open the memo file).
void TableCheck::foxSchema(const Table &t) {
  const SlotT &s = t.slot();
  const std::vector<int> at = fieldOffsets(s);
  constexpr std::size_t kDescriptor = 32, kOffsetAt = 12, kTableFlagsAt = 28;
  int bits = 0, room = -1;
  bool memos = false;
  for (int i = 0; i < s.nflds; ++i) {
    const TvarT &f = s.fields[i];
    unsigned char d[kDescriptor];
    if (TFLREAD(TfFile[t.handle()].oshandle,
                static_cast<PosT>(32 + kDescriptor * static_cast<std::size_t>(i)), d,
                kDescriptor) != static_cast<LngT>(kDescriptor))
      return;
    const long stored = static_cast<long>(_TFIEEE2LNG(reinterpret_cast<ChrP>(d + kOffsetAt)));
    if (stored != at[static_cast<std::size_t>(i)])
      damage("field " + fieldName(f),
             format("the descriptor gives offset %ld, the widths before it %d: readers that take "
                    "the offset read other bytes",
                    stored, at[static_cast<std::size_t>(i)]));
    const IntT flags = TFDFLDFLAGS(t.handle(), static_cast<IntT>(i));
    if (f.ftyp == 'V' || f.ftyp == 'Q') ++bits;
    if (flags & TF_FIELD_NULLABLE) ++bits;
    if (f.ftyp == '0') room = 8 * f.flen;
    const IntT holds = TFDFLDHOLDS(t.handle(), static_cast<IntT>(i));
    memos = memos || holds == TF_HOLDS_MEMO || holds == TF_HOLDS_BINARY_MEMO;
  }
  if (bits > 0 && bits > (room < 0 ? 0 : room))
    damage("null flags", room < 0 ? format("%d fields need a null flag, but the table has no null "
                                           "flags field",
                                           bits)
                                  : format("%d fields need a null flag, the null flags field has "
                                           "room for %d",
                                           bits, room));
  unsigned char tableFlags = 0;
  if (memos && TFLREAD(TfFile[t.handle()].oshandle, kTableFlagsAt, &tableFlags, 1) == 1 &&
      (tableFlags & 0x02) == 0)
    out_.note(name_, "header",
              format("memo fields, but the table flags (0x%02X) do not say the table has a memo "
                     "file: readers that go by them do not open it",
                     tableFlags));
}

// One byte after the records is the end-of-data mark 0x1A; any other byte
// is taken by some readers for the start of another record.
void TableCheck::trailingByte(const Table &t, const TfDbfHeadT &h) {
  std::int64_t need = static_cast<std::int64_t>(h.hdrlen) +
                      static_cast<std::int64_t>(h.nrecs) * static_cast<std::int64_t>(h.reclen);
  if (static_cast<std::int64_t>(h.filelen) != need + 1) return;
  unsigned char last = 0;
  if (TFLREAD(TfFile[t.handle()].oshandle, static_cast<PosT>(need), &last, 1) != 1) return;
  if (last != 0x1A)
    damage("end of file",
           format("the byte after the last record is 0x%02X, not the end-of-data mark 0x1A: some "
                  "readers take it for the start of another record",
                  last));
}

void TableCheck::chain(Table &t, const TfDbfHeadT &h, std::vector<bool> &onChain) {
  if (h.extension == 0 || h.trackrecs != h.nrecs || h.delchain == 0) return;
  if (t.slot().reclen < 5) {
    damage("deleted-record chain",
           format("the chain starts at record %ld, but records of %u bytes cannot hold its links",
                  static_cast<long>(h.delchain), t.slot().reclen));
    return;
  }
  RNum from = 0;  // 0: the header
  RNum n = h.delchain;
  while (n != 0) {
    std::string whence = from == 0 ? std::string("the header's chain head")
                                   : "the link in " + rec(from);
    if (n < 1 || n > h.nrecs) {
      damage("deleted-record chain",
             format("%s is %ld, not a record of the table (1 to %ld)", whence.c_str(),
                    static_cast<long>(n), static_cast<long>(h.nrecs)));
      return;
    }
    if (n > held_) {
      damage("deleted-record chain", format("%s is %ld, a record the file does not hold",
                                            whence.c_str(), static_cast<long>(n)));
      return;
    }
    if (onChain[static_cast<std::size_t>(n)]) {
      damage("deleted-record chain",
             format("%s leads back to %s: the chain has a cycle", whence.c_str(), rec(n).c_str()));
      return;
    }
    onChain[static_cast<std::size_t>(n)] = true;
    int deleted = t.read(n, true);
    if (deleted == 0)
      damage(rec(n), "a live record is on the deleted-record chain (" + whence + " names it)");
    else if (deleted == Table::kMarkDamaged)
      damage(rec(n), format("deletion mark 0x%02X is neither a blank nor '*' on the "
                            "deleted-record chain (",
                            static_cast<unsigned char>(t.slot().recbuf[0])) +
                         whence + " names it)");
    from = n;
    n = static_cast<RNum>(_TFIEEE2LNG(t.slot().recbuf + 1));
  }
}

void TableCheck::fields(Table &t, RNum n, int state) {
  const SlotT &s = t.slot();
  if (state == Table::kMarkDamaged)
    damage(rec(n), format("deletion mark 0x%02X is neither a blank nor '*': the record is "
                          "neither live nor deleted (other programs skip it or refuse the table)",
                          static_cast<unsigned char>(s.recbuf[0])));
  if (offsets_.empty()) offsets_ = fieldOffsets(s);
  for (int i = 0; i < s.nflds; ++i) {
    const TvarT &f = s.fields[i];
    auto where = [&] { return rec(n) + " field " + fieldName(f); };
    std::string why = fieldProblem(t, i, offsets_[static_cast<std::size_t>(i)]);
    if (!why.empty()) {
      damage(where(), why);
      continue;
    }
    const char *bytes = s.recbuf + offsets_[static_cast<std::size_t>(i)];
    if (f.ftyp == 'D' && partlyBlank(bytes, f.flen))
      damage(where(), quoted(bytes, f.flen) +
                          " has blanks among its digits: the library reads no date there, other "
                          "readers some date or an error");
    // (A deleted record's text is shown by few readers: what salvage keeps
    // of a region of NULs, say.)
    if (f.ftyp == 'C' && state == 0 && std::memchr(bytes, '\0', f.flen) != nullptr)
      damage(where(), quoted(bytes, f.flen) +
                          " holds NUL bytes: some readers end the text at the first, others "
                          "keep them");
    const IntT holds = TFDFLDHOLDS(t.handle(), static_cast<IntT>(i));
    bool memo = (holds == TF_HOLDS_MEMO || holds == TF_HOLDS_BINARY_MEMO) && t.hasMemo();
    if (page_ && (f.ftyp == 'C' || (memo && holds == TF_HOLDS_MEMO))) text(t, n, i);
    if (!memo) continue;
    char none[1];
    LngT length = TFDGETMEMO(t.handle(), f.fnam, none, 0);
    char block[32];
    if (length > 0 && TFDGETFLD(t.handle(), f.fnam, block, sizeof block) > 0)
      memos_.push_back({std::strtoll(block, nullptr, 10), length, n, i});
    if (length < 0) {
      int code = TfErr;
      std::string what = code == TFE_MREAD_BLOCK
                             ? "names a block outside the memo file's used blocks"
                         : code == TFE_MREAD_UNTERMINATED && !memoLengths_
                             ? "names a memo without a terminator before the end of "
                               "the memo file"
                         : code == TFE_MREAD_UNTERMINATED
                             ? "names a memo whose head is damaged or whose length runs past "
                               "the end of the memo file"
                             : "names a memo that cannot be read";
      damage(where(), what + " (" + libError(code) + ")");
    }
  }
}

// A memo whose text runs into the blocks where another memo starts has lost
// its terminator: it reads on into the other one.  Records that share one
// memo are no damage.
void TableCheck::overlaps(const Table &t) {
  std::sort(memos_.begin(), memos_.end(),
            [](const Memo &a, const Memo &b) { return a.block < b.block; });
  for (std::size_t i = 1; i < memos_.size(); ++i) {
    const Memo &a = memos_[i - 1], &b = memos_[i];
    if (b.block != a.block && b.block <= a.last(memoOverhead_, memoBlock_))
      damage(
          rec(a.record) + " field " + fieldName(t.slot().fields[a.field]),
          format(
              "its memo (blocks %lld to %lld) runs into the memo of record %lld at block %lld: %s",
              static_cast<long long>(a.block),
              static_cast<long long>(a.last(memoOverhead_, memoBlock_)),
              static_cast<long long>(b.record), static_cast<long long>(b.block),
              memoLengths_ ? "its stored length is too long" : "a terminator is missing"));
  }
}

void TableCheck::run(TableFacts *facts) {
  settings(false);
  std::vector<char> n(name_.begin(), name_.end());
  n.push_back('\0');
  TfDbfHeadT h;
  if (TFDINSPECT(n.data(), &h) < 0) {
    if (TfErr == TFE_DINSPECT_HEADER) {
      damage("header", "the file is shorter than a table's 32-byte header");
      return;
    }
    throw CannotCheck(name_ + ": cannot be read (" + libError() + ")");
  }
  if (!header(h)) return;
  std::unique_ptr<Table> t;
  try {
    t = std::make_unique<Table>(name_, false, true);
  } catch (const Failure &) {
    int code = TfErr;
    if (code == TFE_DOPEN_NOSLOT)
      throw CannotCheck(name_ + ": no free slot (" + libError(code) + ")");
    if (code == TFE_DOPEN_MEMO) {
      damage("memo file",
             "the memo file beside the table cannot be opened (" + libError(code) + ")");
      t = std::make_unique<Table>(name_, false, false);
    } else if (code == TFE_DOPEN_RECLEN) {
      damage("header", format("the record length %u is not 1 plus the sum of the field widths: "
                              "every reader would take the fields from other bytes (",
                              h.reclen) +
                           libError(code) + ")");
      return;
    } else {
      damage("table", "the library refuses to open it (" + libError(code) + ")");
      return;
    }
  }
  const SlotT &s = t->slot();
  if (t->hasMemo()) {
    const SlotT &m = TfFile[s.memo];
    memoLengths_ = m.memofmt >= 2;  // dBASE IV and FoxPro
    memoOverhead_ = memoLengths_ ? 8 : 2;
    memoBlock_ = m.blocksize > 0 ? m.blocksize : 512;
  }
  schema(*t, h);
  if (h.version >= 0x30 && h.version <= 0x32) foxSchema(*t);
  trailingByte(*t, h);
  codePage(*t);
  std::vector<bool> onChain(static_cast<std::size_t>(held_) + 1, false);
  chain(*t, h, onChain);
  t->readAhead();
  for (RNum r = 1; r <= held_; ++r) {
    int state = t->read(r, true);
    if (!onChain[static_cast<std::size_t>(r)]) fields(*t, r, state);
  }
  overlaps(*t);
  if (t->hasMemo()) {
    HdlDbt m = s.memo;
    PosT length = TFSLOTFLEN(m);
    const BNum next = TfFile[m].hdrnextblk;
    const std::int64_t size = TfFile[m].blocksize;
    const BNum blocks = length < 0 ? 0 : (length + size - 1) / size;
    // The header takes the first 512 bytes.
    const BNum first = (512 + size - 1) / size;
    std::string memo = TfFile[m].name;
    if (next < first)
      out_.damage(memo, "header",
                  format("the next free block %lld is below %lld, the first after the header",
                         static_cast<long long>(next), static_cast<long long>(first)));
    else if (next < blocks)
      out_.damage(
          memo, "header",
          format("the next free block %lld lies inside the file (%lld blocks): new memos would "
                 "overwrite old ones",
                 static_cast<long long>(next), static_cast<long long>(blocks)));
  }
  if (facts != nullptr) {
    facts->opened = true;
    facts->records = held_;
    facts->onChain = std::move(onChain);
  }
  t->close();
}

}  // namespace

void checkTable(const std::string &name, Findings &out, TableFacts *facts) {
  TableCheck(name, out).run(facts);
}

void checkMemo(const std::string &name, Findings &out) {
  // The memo file is checked through its table: the blocks that records name.
  std::string base = name.substr(0, name.size() - 3);
  const std::string ext = name.substr(name.size() - 3);
  bool upper = ext == "DBT" || ext == "FPT";
  std::string table = base + (upper ? "DBF" : "dbf");
  TableCheck(table, out).run(nullptr);
}

}  // namespace dbftool
