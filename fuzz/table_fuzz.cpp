// table_fuzz.cpp - libFuzzer target for table and memo files.
//
// Input: one option byte, a 16-bit little-endian length L, then L bytes of
// table file and, after them, the bytes of its memo file.  The target opens
// the table, reads every record (up to a bound) into a structure of the
// file's own layout, reads every field of the first records as text and
// their memo texts, reads memo blocks directly, writes and reads back a
// memo, sets fields from text, deletes, recalls and releases records,
// writes an existing one, takes three new records (appended, or reused from
// the chain of deleted records) and writes them, may pack the table, closes
// it and opens it again; tables of every version the library reads, with
// memo files of each format (dBASE III, dBASE IV, FoxPro).  With the
// pack-record option the bytes after the table are instead the lines of a
// pack's record of renames beside it (the target adds the sum line), which
// the open finishes or refuses: it may remove the record, never rename or
// remove another file.  Whatever the bytes, no call may
// crash, read or write outside its buffers, or keep a slot, a block or a
// descriptor; a failure must carry an error code; a new record is never a
// live record nor one handed out before; a table that opened and was
// written by the library must open again with every record.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "tests/support/record_layout.h"

namespace {

// Option bits of the first input byte.
constexpr std::uint8_t kOptAutoFlush = 0x01;
constexpr std::uint8_t kOptNoTracking = 0x02;
constexpr std::uint8_t kOptNoMemoFile = 0x04;
constexpr std::uint8_t kOptMemoOff = 0x08;
constexpr std::uint8_t kOptPack = 0x10;
constexpr std::uint8_t kOptPackRecord = 0x20;

constexpr RNum kMaxReads = 256;
constexpr int kNewRecords = 3;
constexpr RNum kFieldReads = 8;

// Every field of the current record as text, and the memo texts its memo
// fields name: any result, but a failure carries a code and a success fits
// the buffer.
void readFields(HdlDbf h) {
  using fuzz::check;
  const SlotT &slot = TfFile[h];
  for (IntT i = 0; i < slot.nflds; ++i) {
    const TvarT &f = slot.fields[i];
    char text[300];
    TfErr = 0;
    IntT n = TFDGETFLD(h, f.fnam, text, sizeof text);
    if (n < 0)
      fuzz::checkFailed("TFDGETFLD");
    else
      check(n < static_cast<IntT>(sizeof text) && text[n] == '\0', "TFDGETFLD text does not fit");
    IntT holds = TFDFLDHOLDS(h, i);
    check(holds >= TF_HOLDS_TEXT && holds <= TF_HOLDS_UNKNOWN, "TFDFLDHOLDS out of its range");
    if (holds != TF_HOLDS_MEMO && holds != TF_HOLDS_BINARY_MEMO) continue;
    char memo[64];
    TfErr = 0;
    LngT len = TFDGETMEMO(h, f.fnam, memo, sizeof memo);
    if (len < 0)
      fuzz::checkFailed("TFDGETMEMO");
    else
      check(len >= static_cast<LngT>(sizeof memo) || memo[len] == '\0',
            "TFDGETMEMO without its NUL");
  }
}

// Sets every field from a few texts: a refusal leaves the buffer unchanged.
void putFields(HdlDbf h) {
  const SlotT &slot = TfFile[h];
  for (IntT i = 0; i < slot.nflds; ++i) {
    for (const char *text : {"1", "-12.345", "T", "20000229", "", "abc"}) {
      std::vector<char> before(slot.recbuf, slot.recbuf + slot.reclen);
      TfErr = 0;
      if (TFDPUTFLD(h, slot.fields[i].fnam, text) < 0) {
        fuzz::checkFailed("TFDPUTFLD");
        fuzz::check(std::equal(before.begin(), before.end(), slot.recbuf),
                    "a refused TFDPUTFLD changed the buffer");
      }
    }
  }
}

// Reads memo blocks directly, then writes a memo and reads it back.
void memoTexts(HdlDbf h) {
  using fuzz::check;
  const SlotT &slot = TfFile[h];
  if (!(slot.flags & TF_FLAG_MEMOOPEN)) return;
  HdlDbt memo = slot.memo;
  BNum next = TfFile[memo].nextblk;
  char buf[700];
  BNum before = next > 0 ? next - 1 : next;
  for (BNum block : {BNum{0}, BNum{1}, BNum{2}, before, next}) {
    TfErr = 0;
    LngT n = TFMREAD(memo, block, buf, sizeof buf);
    if (n < 0) fuzz::checkFailed("TFMREAD");
  }
  static const char kText[] = "a memo written by the fuzz target, longer than nothing";
  TfErr = 0;
  BNum block = TFMWRITE(memo, kText, sizeof kText - 1);
  if (block < 0) {
    fuzz::checkFailed("TFMWRITE");
    check(TfFile[memo].nextblk == next, "a failed TFMWRITE moved the next free block");
    return;
  }
  check(block == next, "TFMWRITE did not write at the next free block");
  TfErr = 0;
  LngT n = TFMREAD(memo, block, buf, sizeof buf);
  if (n < 0) {
    // Only a write that the in-memory disk's size limit cut short.
    fuzz::checkFailed("TFMREAD of a memo just written");
    return;
  }
  check(n == static_cast<LngT>(sizeof kText - 1) && std::memcmp(buf, kText, sizeof kText - 1) == 0,
        "a memo just written reads back different");

  // The same through each memo field of the record buffer.
  for (IntT i = 0; i < slot.nflds; ++i) {
    IntT holds = TFDFLDHOLDS(h, i);
    if (holds != TF_HOLDS_MEMO && holds != TF_HOLDS_BINARY_MEMO) continue;
    const char *name = slot.fields[i].fnam;
    TfErr = 0;
    if (TFDPUTMEMO(h, name, kText, sizeof kText - 1) != 0) {
      fuzz::checkFailed("TFDPUTMEMO");
      continue;
    }
    TfErr = 0;
    n = TFDGETMEMO(h, name, buf, sizeof buf);
    if (n < 0) {
      fuzz::checkFailed("TFDGETMEMO of a memo just put");
      continue;
    }
    check(
        n == static_cast<LngT>(sizeof kText - 1) && std::memcmp(buf, kText, sizeof kText - 1) == 0,
        "a memo just put reads back different");
  }
}

char kName[] = "fz";
constexpr char kPackRecord[] = "fz.DBF.packing";

// The record of renames beside the table: `text`, then the sum line that
// a pack writes after it, so that mutations reach the lines themselves.
void putPackRecord(const std::uint8_t *text, std::size_t n) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= text[i];
    h *= 1099511628211ULL;
  }
  char sum[32];
  int len = std::snprintf(sum, sizeof sum, "sum %016" PRIx64 "\n", h);
  fuzz::MemFs::Bytes record(text, text + n);
  record.insert(record.end(), sum, sum + len);
  fuzz::MemFs::put(kPackRecord, record.data(), record.size());
}

// Every file but the record, with its bytes.
std::map<std::string, fuzz::MemFs::Bytes> filesBesideRecord() {
  std::map<std::string, fuzz::MemFs::Bytes> files;
  for (const std::string &name : fuzz::MemFs::names())
    if (name != kPackRecord) files[name] = *fuzz::MemFs::get(name);
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace fuzz;
  if (size < 3) return 0;
  freshStart();
  std::uint8_t opts = data[0];
  std::size_t tableLen = static_cast<std::size_t>(data[1] | data[2] << 8);
  const std::uint8_t *body = data + 3;
  std::size_t rest = size - 3;
  if (tableLen > rest) tableLen = rest;
  MemFs::put("fz.DBF", body, tableLen);
  // The memo file's name as the library forms it beside "fz.DBF", in either
  // extension: the table's version chooses the format.
  if (opts & kOptPackRecord) {
    putPackRecord(body + tableLen, rest - tableLen);
  } else if (!(opts & kOptNoMemoFile)) {
    MemFs::put("fz.DBT", body + tableLen, rest - tableLen);
    MemFs::put("fz.FPT", body + tableLen, rest - tableLen);
  }
  TfAutoFlush = (opts & kOptAutoFlush) ? 1 : 0;
  TfTrackDeletes = (opts & kOptNoTracking) ? 0 : 1;
  TfForceMemo = (opts & kOptMemoOff) ? 0 : 1;

  TfErr = 0;
  std::map<std::string, MemFs::Bytes> files = filesBesideRecord();
  HdlDbf h = TFDOPEN(kName);
  check(filesBesideRecord() == files, "a pack record renamed or removed another file");
  if (openFailed(h, TF_KIND_TABLE, "TFDOPEN")) return 0;
  // At least one byte, for a table whose fields make no structure members.
  std::vector<unsigned char> rec(std::max<std::size_t>(testing_support::recordSize(TfFile[h]), 1));

  RNum n = TFDSIZE(h);
  check(n >= 0, "TFDSIZE of an open table");
  // Which of the records read are live: a new record must never be one.
  std::vector<bool> live(static_cast<std::size_t>(std::min(n, kMaxReads)) + 1);
  for (RNum r = 1; r <= n && r <= kMaxReads; ++r) {
    TfErr = 0;
    IntT rc = TFDREAD(h, r, rec.data());
    if (rc < 0) checkFailed("TFDREAD");
    live[r] = rc == 0;
  }
  check(TFDREAD(h, 0, rec.data()) == -1, "TFDREAD of record 0 succeeded");
  if (n < 0x7FFFFFFF) check(TFDREAD(h, n + 1, rec.data()) == -1, "TFDREAD past the end succeeded");

  for (RNum r = 1; r <= n && r <= kFieldReads; ++r)
    if (TFDREAD(h, r, nullptr) >= 0) readFields(h);
  memoTexts(h);
  TfForceBufs = 0;
  putFields(h);
  check(TFDBLANK(h) == 0, "TFDBLANK of an open table");
  // A live mark, then blanks (zeros in the binary types).
  check(TfFile[h].recbuf[0] == ' ', "TFDBLANK left the mark");
  for (LenT i = 1; i < TfFile[h].reclen; ++i)
    check(TfFile[h].recbuf[i] == ' ' || TfFile[h].recbuf[i] == '\0', "TFDBLANK left a byte");
  TfForceBufs = 1;

  // Deleting and recalling leave the record's place; a released record may
  // come back from TFDNEWREC, so it no longer counts as live.
  if (n > 0) {
    TfErr = 0;
    if (TFDDELETE(h, 1) == 0) {
      live[1] = false;
      if (TFDRECALL(h, 1) == 0) live[1] = true;
    } else {
      checkFailed("TFDDELETE");
    }
    RNum last = std::min(n, kMaxReads);
    TfErr = 0;
    if (TFDRELEASE(h, last) == 0) {
      live[last] = false;
      check(TFDRELEASE(h, last) == -1 && TfErr == TFE_DRELEASE_CHAIN, "a record released twice");
      check(TFDRECALL(h, last) == -1 && TfErr == TFE_DRECALL_CHAIN, "a released record recalled");
    } else {
      checkFailed("TFDRELEASE");
    }
  }

  bool wrote = false;
  // The record is written with the deletion mark of the record buffer: it
  // is live only when that mark is.
  if (n > 0 && TFDWRITE(h, 1, rec.data()) == 0) {
    wrote = true;
    live[1] = TfFile[h].deleted == 0;
  }
  std::set<RNum> added;
  for (int i = 0; i < kNewRecords; ++i) {
    TfErr = 0;
    RNum r = TFDNEWREC(h);
    if (r < 0) {
      checkFailed("TFDNEWREC");
      break;
    }
    check(r >= 1, "TFDNEWREC gave record number 0");
    check(added.insert(r).second, "TFDNEWREC handed out a record number twice");
    bool known = static_cast<std::size_t>(r) < live.size();
    check(!known || !live[r], "TFDNEWREC handed out a live record");
    TfErr = 0;
    if (TFDWRITE(h, r, rec.data()) == 0) {
      wrote = true;
      if (known) live[r] = true;
    } else {
      // A new record that could not be written is not appended: its number
      // is free again, and the next TFDNEWREC may hand it out once more.
      checkFailed("TFDWRITE");
      added.erase(r);
    }
  }

  if (opts & kOptPack) {
    RNum before = TFDSIZE(h);
    TfErr = 0;
    if (TFDPACK(h) == 0) {
      check(TFDSIZE(h) <= before, "a pack added records");
      wrote = false;  // the records moved: the check below does not apply
    } else {
      checkFailed("TFDPACK");
      check(TfErr == TFE_DPACK_REOPEN || TFDSIZE(h) == before, "a failed pack changed the table");
      if (TfErr == TFE_DPACK_REOPEN) {
        checkReleased("TFDPACK");
        return 0;
      }
    }
  }

  TfErr = 0;
  if (TFDCLOSE(h) != 0) {
    // A close can fail only on a failed header write, and the in-memory
    // disk refuses no write at offset 0.
    broken("TFDCLOSE of an open table failed");
  }
  checkReleased("TFDCLOSE");
  if (!wrote) return 0;

  // The library wrote this table itself: it must open again, with every
  // record it had and the one appended.
  TfErr = 0;
  h = TFDOPEN(kName);
  check(h > 0, "a table written by the library does not open again");
  RNum again = TFDSIZE(h);
  check(again >= n, "records were lost by a write");
  for (RNum r : added) {
    check(again >= r, "a new record is missing");
    TfErr = 0;
    if (TFDREAD(h, r, rec.data()) < 0) broken("a new record cannot be read");
  }
  check(TFDCLOSE(h) == 0, "TFDCLOSE after reopening failed");
  checkReleased("the second TFDCLOSE");
  return 0;
}
