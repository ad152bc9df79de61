// salvage.cpp - `dbftool salvage`: copies what other programs read of a
// damaged table into a new table, and says on standard error what it could
// not keep, and why.
//
// The damaged table is read as it is stored, never opened as a table (the
// library refuses the damage salvage is for) and never written: its header
// (TFDINSPECT), its field descriptors (TFDINSPECTFIELDS) and its records,
// read from the header length on, 1 + the sum of the field widths apart, up
// to the end of the file or an end-of-data byte, whatever the header's
// record count and record length say, as other readers take them.  The
// new table's schema is the old one mended: D, L and M fields get the width
// of their type (the values of a D or L field stored in another width are
// left blank), and a field of an unknown type letter becomes a C field of
// its width.  Each value of the copy passes the checks of `dbftool check`
// or is left blank; memo texts come from the old memo file (TFMINSPECT).
// Records on the chain of deleted records (whose first bytes are a link)
// are not copied, a record whose deletion mark is neither a blank nor '*'
// is copied as deleted, and a last record cut short is completed with
// blanks.  A salvage that fails removes the new table and its memo file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/commands.h"
#include "tool/fieldcheck.h"

namespace dbftool {
namespace {

constexpr int kMaxFields = 128;
constexpr unsigned char kEndOfData = TF_END_OF_DATA;  // other readers stop at it
constexpr std::size_t kLinkBytes = 5;                 // deletion mark and chain link
// The widths that a table is created with for these types.
constexpr int kMemoWidth = 10, kBinaryMemoWidth = 4;
constexpr std::size_t kDescriptorSize = 32;         // each field's descriptor, after the header
constexpr std::size_t kFlagsAt = 18, kNextAt = 19;  // in a Visual FoxPro descriptor

bool memoHeld(unsigned char type) { return std::strchr("MGPW", type) != nullptr && type != 0; }

std::vector<char> cName(const std::string &name) {
  std::vector<char> out(name.begin(), name.end());
  out.push_back('\0');
  return out;
}

// The memo file's name beside table `name`, in the case of its extension.
std::string memoNameOf(const std::string &name, const char *ext = "dbt") {
  bool upper = name.size() >= 3 && name.compare(name.size() - 3, 3, "DBF") == 0;
  std::string e = ext;
  if (upper)
    for (char &c : e) c = tf::asciiUpper(c);
  return name.substr(0, name.size() - 3) + e;
}

// Removes the new table and its memo file unless the salvage got through.
class NewFiles {
 public:
  explicit NewFiles(const std::string &table) : table_(table) {}
  ~NewFiles() {
    if (kept_) return;
    for (const std::string &n : {table_, memoNameOf(table_), memoNameOf(table_, "fpt")}) {
      std::vector<char> c = cName(n);
      if (TFLFINDNAME(c.data()) != nullptr) TFLDELETE(c.data());
    }
  }
  void keep() { kept_ = true; }

 private:
  std::string table_;
  bool kept_ = false;
};

// A file handle of the access layer, closed when the object goes.
struct RawFile {
  HdlT h = -1;
  ~RawFile() {
    if (h >= 0) TFLCLOSE(h);
  }
};

struct MemoFile {
  HdlDbt h = -1;
  ~MemoFile() {
    if (h > 0) TFMCLOSE(h);
  }
};

class Salvage {
 public:
  explicit Salvage(const SalvageOptions &o) : o_(o) {}
  int run();

 private:
  void say(RNum n, const std::string &what) {
    std::fprintf(stderr, "dbftool: %s: record %ld: %s\n", o_.table.c_str(), static_cast<long>(n),
                 what.c_str());
  }
  void say(const std::string &what) {
    std::fprintf(stderr, "dbftool: %s: %s\n", o_.table.c_str(), what.c_str());
  }
  void inspect();
  std::vector<TvarT> mendedSchema();
  void openOldTable();
  std::vector<std::uint8_t> chain(std::int64_t whole);
  void copyMemo(Table &dst, int i, RNum n);
  HdlDbt oldMemo();

  const SalvageOptions &o_;
  TfDbfHeadT head_{};
  std::vector<TvarT> fields_;         // as stored
  std::vector<int> from_;             // each field's offset in a stored record
  std::vector<TfFieldOptT> options_;  // each field's flags (Visual FoxPro)
  std::vector<std::size_t> kept_;     // the stored field of each new field
  int nullFlags_ = -1;                // the stored null flags field, or -1
  IntT family_ = TF_TABLE_DB3;
  HdlDbf old_ = -1;  // the old table opened as a table, for memos
  bool oldTried_ = false;
  std::vector<bool> blankAll_;  // fields whose stored width does not fit their type
  std::vector<int> dstAt_;      // each field's offset in a new record
  std::int64_t stride_ = 1;     // bytes from one stored record to the next
  RawFile file_;
  MemoFile memo_;
  std::vector<char> record_;
  long memosLeftOut_ = 0;
};

void Salvage::inspect() {
  std::vector<char> n = cName(o_.table);
  if (TFDINSPECT(n.data(), &head_) < 0)
    fail(o_.table + ": cannot be read (" + libError() + "); nothing was salvaged");
  family_ = TFDVERSIONFAMILY(head_.version);
  if (family_ < 0)
    fail(o_.table + format(": version byte 0x%02X is not that of a table read here; nothing was "
                           "salvaged",
                           head_.version));
  fields_.resize(kMaxFields);
  FlgT terminated = 0;
  IntT count = TFDINSPECTFIELDS(n.data(), fields_.data(), kMaxFields, &terminated);
  if (count < 0)
    fail(o_.table + ": its field descriptors cannot be read (" + libError() +
         "); nothing was salvaged");
  if (count == 0) fail(o_.table + ": it has no field descriptors; nothing was salvaged");
  fields_.resize(static_cast<std::size_t>(count));
  if (terminated == 0)
    say(format("the field descriptors end without their terminator; the %d read are used", count));
  for (const TvarT &f : fields_) {
    from_.push_back(static_cast<int>(stride_));
    stride_ += f.flen;
  }
  if (head_.reclen != stride_)
    say(format("the header's record length %u is not 1 plus the sum of the field widths (%lld): "
               "records are read %lld bytes apart, as other programs read them",
               head_.reclen, static_cast<long long>(stride_), static_cast<long long>(stride_)));
  settings(false);
  file_.h = TFLOPEN(n.data());
  if (file_.h < 0) fail(o_.table + ": cannot be opened (" + libError() + ")");
  record_.assign(static_cast<std::size_t>(stride_), ' ');
  // The flags and counters a Visual FoxPro descriptor carries.
  options_.assign(fields_.size(), TfFieldOptT{});
  if (family_ != TF_TABLE_VFP) return;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    unsigned char d[kDescriptorSize];
    const auto at = static_cast<PosT>(kDescriptorSize * (i + 1));
    if (TFLREAD(file_.h, at, d, kDescriptorSize) != static_cast<LngT>(kDescriptorSize)) continue;
    TfFieldOptT &o = options_[i];
    o.flags = static_cast<FlgT>(d[kFlagsAt] & (TF_FIELD_NULLABLE | TF_FIELD_AUTOINC));
    if ((o.flags & TF_FIELD_AUTOINC) != TF_FIELD_AUTOINC) o.flags &= ~TF_FIELD_AUTOINC;
    o.next = static_cast<LngT>(_TFIEEE2LNG(reinterpret_cast<char *>(d) + kNextAt));
    o.step = d[kNextAt + 4];
  }
}

// The old table opened as a table (read-only), which reads the memos of
// every format; a note and -1 when it does not open.
void Salvage::openOldTable() {
  if (oldTried_) return;
  oldTried_ = true;
  std::vector<char> n = cName(o_.table);
  settings(false);
  old_ = TFDOPEN(n.data());
  settings(true);
  TfAutoIncrement = 0;
  if (old_ < 0)
    say("the old table does not open as a table (" + libError() +
        "): the memos of its memo file are not copied");
}

std::vector<TvarT> Salvage::mendedSchema() {
  TfFamilyT family{};
  TFDFAMILY(family_, &family);
  const bool visual = family_ == TF_TABLE_VFP;
  std::vector<TvarT> schema;
  std::vector<TfFieldOptT> options;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TvarT f = fields_[i];
    // The null flags are made again by the new table, and copied as stored.
    if (visual && f.ftyp == '0' && nullFlags_ < 0) {
      nullFlags_ = static_cast<int>(i);
      continue;
    }
    const std::string name = "field " + fieldName(f) + ": ";
    const int typeWidth = memoHeld(f.ftyp) ? 0 : TFDTYPEWIDTH(family_, f.ftyp);
    const int memoWidth = visual ? kBinaryMemoWidth : kMemoWidth;
    bool blank = false;
    if (f.ftyp == 0 || std::strchr(family.letters, f.ftyp) == nullptr) {
      say(name + format("type letter 0x%02X is none of the types of a %s table: copied as a "
                        "character field of width %u",
                        f.ftyp, family.name, f.flen));
      f.ftyp = 'C';
      f.fdec = 0;
      options_[i].flags = 0;
    } else if (memoHeld(f.ftyp) && f.flen != memoWidth) {
      // Its block numbers are read from the stored width: text ones
      // right-aligned; binary ones only at their own width.
      blank = visual;
      if (blank)
        say(name + format("a memo field stored %u bytes wide where its type takes %d: its memos "
                          "are left out",
                          f.flen, memoWidth));
      f.flen = static_cast<unsigned char>(memoWidth);
    } else if (typeWidth != 0 && f.flen != typeWidth) {
      say(name + format("stored %u bytes wide where its type takes %d: its values are left blank",
                        f.flen, typeWidth));
      f.flen = static_cast<unsigned char>(typeWidth);
      blank = true;
    }
    blankAll_.push_back(blank);
    kept_.push_back(i);
    schema.push_back(f);
    options.push_back(options_[i]);
  }
  options_ = options;
  return schema;
}

// The records on the deleted-record chain, as far as it can be followed.
// The chain is followed even when the tracked count disagrees with the
// record count (as after a count damaged or raised by another program):
// its records still hold links, not data.
std::vector<std::uint8_t> Salvage::chain(std::int64_t whole) {
  std::vector<std::uint8_t> on(static_cast<std::size_t>(whole) + 1, 0);
  if (head_.extension == 0 || stride_ < static_cast<std::int64_t>(kLinkBytes)) return on;
  RNum r = head_.delchain;
  while (r != 0) {
    if (r < 1 || r > whole || on[static_cast<std::size_t>(r)] != 0) {
      say(format("the deleted-record chain is broken at record %ld; records after it are copied "
                 "as their marks say",
                 static_cast<long>(r)));
      break;
    }
    unsigned char link[kLinkBytes];
    PosT at = static_cast<PosT>(head_.hdrlen + (r - 1) * stride_);
    if (TFLREAD(file_.h, at, link, kLinkBytes) != static_cast<LngT>(kLinkBytes))
      fail(o_.table + format(": record %ld cannot be read (", static_cast<long>(r)) + libError() +
           ")");
    if (TFDMARKOF(link[0]) != 1) {
      say(format("the deleted-record chain reaches record %ld, which is not marked deleted; it and "
                 "the records after it are copied as their marks say",
                 static_cast<long>(r)));
      break;
    }
    on[static_cast<std::size_t>(r)] = 1;
    r = static_cast<RNum>(_TFIEEE2LNG(reinterpret_cast<char *>(link) + 1));
  }
  return on;
}

// Field `i` of the new record holds the old block number, right-aligned:
// the memo text it names goes into the new memo file, or the field is left
// blank and the text counted as left out.
void Salvage::copyMemo(Table &dst, int i, RNum n) {
  const TvarT &f = dst.slot().fields[i];
  char *at = dst.slot().recbuf + dstAt_[static_cast<std::size_t>(i)];
  std::string why = fieldProblem(dst, i, dstAt_[static_cast<std::size_t>(i)]);
  // The block number: binary (unsigned) in a field of 4 bytes, else digits.
  BNum b = 0;
  char block[32] = {};
  if (f.flen == kBinaryMemoWidth)
    b = static_cast<std::uint32_t>(_TFIEEE2LNG(at));
  else if (why.empty() && TFDGETFLD(dst.handle(), f.fnam, block, sizeof block) < 0)
    why = libError();
  else
    b = std::strtoll(block, nullptr, 10);
  // No memo until one is stored: blanks, or a binary block number 0.
  std::memset(at, f.flen == kBinaryMemoWidth ? 0 : ' ', f.flen);
  if (!why.empty()) {
    ++memosLeftOut_;
    say(n, "field " + fieldName(f) + ": " + why + ": its memo text is left out");
    return;
  }
  if (b == 0) return;
  const HdlDbt memo = oldMemo();
  if (memo <= 0) {
    ++memosLeftOut_;
    return;
  }
  LngT length = TFMINSPECT(memo, b, nullptr, 0);
  std::string text;
  if (length >= 0) {
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
    if (TFMINSPECT(memo, b, text.data(), length + 1) != length) length = -1;
    text.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
  }
  if (length < 0) {
    ++memosLeftOut_;
    say(n, "field " + fieldName(f) +
               format(": the memo text of block %lld cannot be read (", static_cast<long long>(b)) +
               libError() + "): left out");
    return;
  }
  if (!text.empty() &&
      TFDPUTMEMO(dst.handle(), f.fnam, text.data(), static_cast<LngT>(text.size())) < 0)
    fail(o_.newTable + ": storing a memo text failed (" + libError() + ")");
}

// The old memo file: a dBASE III one opened as it is; one of the other
// formats through the old table opened as a table, which opens it in its
// format.
HdlDbt Salvage::oldMemo() {
  if (family_ == TF_TABLE_DB3) return memo_.h;
  openOldTable();
  if (old_ <= 0 || (TfFile[old_].flags & TF_FLAG_MEMOOPEN) == 0) return -1;
  return TfFile[old_].memo;
}

int Salvage::run() {
  if (kindOf(o_.table) != Kind::Table || kindOf(o_.newTable) != Kind::Table)
    fail("name both tables with their extension .dbf", kExitUsage);
  std::vector<char> target = cName(o_.newTable);
  settings(false);
  DirectoryLock lock(o_.newTable);
  if (TFLFINDNAME(target.data()) != nullptr)
    fail(o_.newTable + ": a file of that name exists already; salvage writes a new table only");
  inspect();
  std::vector<TvarT> schema = mendedSchema();
  bool memoFields = false;
  for (const TvarT &f : schema) memoFields = memoFields || f.ftyp == 'M';
  if (memoFields && family_ == TF_TABLE_DB3) {
    std::vector<char> n = cName(o_.table);
    settings(false);
    memo_.h = TFMOPEN(n.data());
    if (memo_.h < 0)
      say("the memo file cannot be opened (" + libError() + "): memo texts are not copied");
  }

  // The new table declares the code page the old one declares: its byte,
  // or the code page of its .cpg file.
  TfCodePageT cp;
  LngT declared = TFDCPINSPECT(cName(o_.table).data(), &cp);
  NewFiles created(o_.newTable);
  settings(true);
  if (declared > 0 && cp.source == TF_CP_CPG)
    TfCodePage = declared;
  else
    TfLangDriver = head_.driver;
  IntT made = TFDCREATEVER(target.data(), family_, static_cast<IntT>(schema.size()), schema.data(),
                           options_.data(), 0);
  TfCodePage = 0;
  TfLangDriver = 0;
  if (made < 0) {
    created.keep();  // what is there is not ours
    fail(o_.newTable + ": creating the new table failed (" + libError() + ")");
  }
  Table dst(o_.newTable, true, true);
  dstAt_ = fieldOffsets(dst.slot());
  // The records keep their own autoincrement values.
  TfAutoIncrement = 0;
  int dstNullFlags = -1;
  for (int i = 0; i < dst.slot().nflds; ++i)
    if (dst.slot().fields[i].ftyp == '0') dstNullFlags = i;

  const std::int64_t filelen = head_.filelen;
  const std::int64_t body = filelen > head_.hdrlen ? filelen - head_.hdrlen : 0;
  const std::int64_t whole = body / stride_;
  std::vector<std::uint8_t> onChain = chain(whole);
  long copied = 0, deleted = 0, skipped = 0, blanked = 0;
  RNum n = 0;
  for (std::int64_t pos = head_.hdrlen; pos < filelen; pos += stride_) {
    ++n;
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(stride_, filelen - pos));
    LngT got = TFLREAD(file_.h, static_cast<PosT>(pos), record_.data(), static_cast<LenT>(want));
    if (got != static_cast<LngT>(want))
      fail(o_.table + format(": record %ld cannot be read (", static_cast<long>(n)) + libError() +
           ")");
    if (static_cast<unsigned char>(record_[0]) == kEndOfData) {
      if (filelen - pos > 1)
        say(n, format("begins with the end-of-data byte 0x1A, where other programs stop reading: "
                      "the %lld bytes from there on are not copied",
                      static_cast<long long>(filelen - pos)));
      --n;
      break;
    }
    if (n <= whole && onChain[static_cast<std::size_t>(n)] != 0) {
      ++skipped;
      say(n, "on the deleted-record chain (its first bytes are the chain's link): not copied");
      continue;
    }
    if (want < static_cast<std::size_t>(stride_)) {
      say(n, format("cut short after %zu of its %lld bytes: the rest is left blank", want,
                    static_cast<long long>(stride_)));
      std::memset(record_.data() + want, ' ', static_cast<std::size_t>(stride_) - want);
    }
    RNum m = TFDNEWREC(dst.handle());
    if (m < 0) fail(o_.newTable + ": adding a record failed (" + libError() + ")");
    SlotT &d = dst.slot();
    TFDBLANK(dst.handle());
    d.recbuf[0] = record_[0];
    if (TFDMARKOF(static_cast<BytT>(record_[0])) < 0) {
      // Neither live nor deleted: kept, but not offered as a record of the
      // table (other programs skip such a record); a recall brings it back.
      say(n, format("deletion mark 0x%02X is neither blank nor '*': copied as a deleted record",
                    static_cast<unsigned char>(record_[0])));
      d.recbuf[0] = '*';  // as TFDDELETE marks a record
    }
    if (nullFlags_ >= 0 && dstNullFlags >= 0) {
      // The bits in the old order, which the new table keeps.
      const std::size_t k = static_cast<std::size_t>(nullFlags_);
      const std::size_t w = std::min<std::size_t>(fields_[k].flen, d.fields[dstNullFlags].flen);
      std::memcpy(d.recbuf + dstAt_[static_cast<std::size_t>(dstNullFlags)],
                  record_.data() + from_[k], w);
    }
    for (std::size_t i = 0; i < schema.size(); ++i) {
      if (blankAll_[i]) continue;
      const TvarT &f = schema[i];
      const std::size_t src = kept_[i];
      const std::size_t stored = fields_[src].flen;
      char *to = d.recbuf + dstAt_[i];
      // A memo field's block number is right-aligned in the new width.
      std::size_t w = std::min<std::size_t>(stored, f.flen);
      std::memcpy(to + (f.flen - w), record_.data() + from_[src] + (stored - w), w);
      if (memoHeld(f.ftyp)) {
        copyMemo(dst, static_cast<int>(i), n);
        continue;
      }
      std::string why = fieldProblem(dst, static_cast<int>(i), dstAt_[i]);
      if (!why.empty()) {
        ++blanked;
        say(n, "field " + fieldName(f) + ": " + why + ": left blank");
        std::memset(to, ' ', f.flen);
      }
    }
    if (TFDWRITE(dst.handle(), m, nullptr) < 0)
      fail(o_.newTable + ": writing a record failed (" + libError() + ")");
    ++copied;
    if (TFDMARKOF(static_cast<BytT>(d.recbuf[0])) == 1) ++deleted;
  }
  const RNum held = n > whole ? static_cast<RNum>(whole) : n;
  if (n != head_.nrecs || held != n)
    say(format("the header counts %s, the file holds %s%s: every one of them was read",
               counted(head_.nrecs, "record", "records").c_str(),
               counted(held, "whole one", "whole ones").c_str(),
               held != n ? " and the start of one more" : ""));
  dst.close();
  TfAutoIncrement = 1;
  if (old_ > 0) TFDCLOSE(old_);
  created.keep();
  std::fprintf(stderr,
               "dbftool: %s: %s copied (%ld of them deleted), %ld not copied, %s left blank, %s "
               "left out\n",
               o_.newTable.c_str(), counted(copied, "record", "records").c_str(), deleted, skipped,
               counted(blanked, "field", "fields").c_str(),
               counted(memosLeftOut_, "memo text", "memo texts").c_str());
  return kExitOk;
}

}  // namespace

int runSalvage(const SalvageOptions &o) { return Salvage(o).run(); }

}  // namespace dbftool
