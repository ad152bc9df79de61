// salvage.cpp - `dbftool salvage`: copies every record of a damaged table
// that can still be read into a new table of the same schema, and says on
// standard error what it skipped or changed and why.  The damaged table is
// opened read-only and never written.  A record's bytes are copied as they
// are (deletion mark included) once every field has passed the checks that
// `dbftool check` makes; a field that fails them is left blank in the copy,
// a memo text that cannot be read is left out, and records on the chain of
// deleted records (whose first bytes are a link) are not copied.
#include <cstdio>
#include <cstring>
#include <memory>

#include "tool/commands.h"
#include "tool/fieldcheck.h"
#include "tool/records.h"

namespace dbftool {
namespace {

class Salvage {
 public:
  Salvage(const SalvageOptions &o) : o_(o) {}
  int run();

 private:
  void say(RNum n, const std::string &what) {
    std::fprintf(stderr, "dbftool: %s: record %ld: %s\n", o_.table.c_str(), static_cast<long>(n),
                 what.c_str());
  }
  void say(const std::string &what) {
    std::fprintf(stderr, "dbftool: %s: %s\n", o_.table.c_str(), what.c_str());
  }
  std::vector<std::uint8_t> chain(Table &src, RNum held);

  const SalvageOptions &o_;
};

// The records on the deleted-record chain, as far as it can be followed.
std::vector<std::uint8_t> Salvage::chain(Table &src, RNum held) {
  std::vector<std::uint8_t> on(static_cast<std::size_t>(held) + 1, 0);
  const SlotT &s = src.slot();
  std::vector<char> n(o_.table.begin(), o_.table.end());
  n.push_back('\0');
  TfDbfHeadT h;
  // The chain is followed even when the tracked count disagrees with the
  // record count (as after a count damaged or raised by another program):
  // its records still hold links, not data.
  if (TFDINSPECT(n.data(), &h) < 0 || h.extension == 0 || s.reclen < 5) return on;
  RNum r = h.delchain;
  while (r != 0) {
    if (r < 1 || r > held || on[static_cast<std::size_t>(r)] != 0) {
      say(format("the deleted-record chain is broken at record %ld; records after it are copied as "
                 "their marks say",
                 static_cast<long>(r)));
      break;
    }
    if (src.read(r) != 1) {
      say(format("the deleted-record chain reaches live record %ld; it and the records after it "
                 "are copied as "
                 "their marks say",
                 static_cast<long>(r)));
      break;
    }
    on[static_cast<std::size_t>(r)] = 1;
    r = static_cast<RNum>(_TFIEEE2LNG(s.recbuf + 1));
  }
  return on;
}

int Salvage::run() {
  if (kindOf(o_.table) != Kind::Table || kindOf(o_.newTable) != Kind::Table)
    fail("name both tables with their extension .dbf", kExitUsage);
  settings(true);
  DirectoryLock lock(o_.newTable);
  std::vector<char> target(o_.newTable.begin(), o_.newTable.end());
  target.push_back('\0');
  if (TFLFINDNAME(target.data()) != nullptr)
    fail(o_.newTable + ": a file of that name exists already; salvage writes a new table only");
  std::unique_ptr<Table> src;
  try {
    src = std::make_unique<Table>(o_.table, false, true);
  } catch (const Failure &f) {
    if (TfErr != TFE_DOPEN_MEMO) throw;
    say("the memo file cannot be opened: memo texts are not copied");
    src = std::make_unique<Table>(o_.table, false, false);
  }
  const SlotT &s = src->slot();
  std::vector<TvarT> schema(s.fields, s.fields + s.nflds);
  settings(true);
  if (TFDCREATENEW(target.data(), static_cast<IntT>(schema.size()), schema.data()) < 0)
    fail(o_.newTable + ": creating the new table failed (" + libError() + ")");
  Table dst(o_.newTable, true, true);
  if (dst.slot().reclen != s.reclen)
    fail(format("%s: the new table's records are %u bytes, the old one's %u: the old schema's "
                "widths are not ones "
                "a table is created with",
                o_.newTable.c_str(), dst.slot().reclen, s.reclen));
  RNum held = 0;
  RNum missing = recordsMissing(*src, &held);
  std::vector<std::uint8_t> onChain = chain(*src, held);
  std::vector<int> at = fieldOffsets(s);
  long copied = 0, deleted = 0, skipped = 0, blanked = 0, memos = 0;
  std::string text;
  for (RNum n = 1; n <= held; ++n) {
    if (onChain[static_cast<std::size_t>(n)] != 0) {
      ++skipped;
      say(n, "on the deleted-record chain (its first bytes are the chain's link): not copied");
      continue;
    }
    int state = TFDREAD(src->handle(), n, nullptr);
    if (state < 0 && TfErr != TFE_DREAD_MARK) {
      ++skipped;
      say(n, "cannot be read (" + libError() + "): not copied");
      continue;
    }
    RNum m = TFDNEWREC(dst.handle());
    if (m < 0) fail(o_.newTable + ": adding a record failed (" + libError() + ")");
    SlotT &d = dst.slot();
    std::memcpy(d.recbuf, s.recbuf, s.reclen);
    if (state < 0) {
      // Neither live nor deleted: kept, but not offered as a listing of the
      // table (other programs skip such a record); a recall brings it back.
      say(n, format("deletion mark 0x%02X is neither blank nor '*': copied as a deleted record",
                    static_cast<unsigned char>(d.recbuf[0])));
      d.recbuf[0] = '*';
    }
    for (int i = 0; i < s.nflds; ++i) {
      const TvarT &f = s.fields[i];
      char *p = d.recbuf + at[static_cast<std::size_t>(i)];
      std::string why = fieldProblem(*src, i, at[static_cast<std::size_t>(i)]);
      if (!why.empty()) {
        ++blanked;
        say(n, "field " + fieldName(f) + ": " + why + ": left blank");
        std::memset(p, ' ', f.flen);
        continue;
      }
      if (f.ftyp != 'M') continue;
      std::memset(p, ' ', f.flen);
      if (!src->hasMemo()) continue;
      if (!fieldValue(*src, i, &text)) {
        ++memos;
        say(n, "field " + fieldName(f) + ": the memo text cannot be read (" + libError() +
                   "): left out");
        continue;
      }
      if (!text.empty() &&
          TFDPUTMEMO(dst.handle(), f.fnam, text.data(), static_cast<LngT>(text.size())) < 0)
        fail(o_.newTable + ": storing a memo text failed (" + libError() + ")");
    }
    if (TFDWRITE(dst.handle(), m, nullptr) < 0)
      fail(o_.newTable + ": writing a record failed (" + libError() + ")");
    ++copied;
    if (d.recbuf[0] == '*') ++deleted;
  }
  if (missing > 0)
    say(format("the header counts %s, the file holds %s: %s %s not there",
               counted(held + missing, "record", "records").c_str(),
               counted(held, "whole one", "whole ones").c_str(),
               recordSpan(held + 1, held + missing).c_str(), missing == 1 ? "is" : "are"));
  dst.close();
  src->close();
  std::fprintf(stderr,
               "dbftool: %s: %s copied (%ld of them deleted), %ld not copied, %s left blank, %s "
               "left out\n",
               o_.newTable.c_str(), counted(copied, "record", "records").c_str(), deleted, skipped,
               counted(blanked, "field", "fields").c_str(),
               counted(memos, "memo text", "memo texts").c_str());
  return kExitOk;
}

}  // namespace

int runSalvage(const SalvageOptions &o) { return Salvage(o).run(); }

}  // namespace dbftool
