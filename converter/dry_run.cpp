// dry_run.cpp - `renovo --check`: reads the old database as the conversion
// would, and says on standard error every listing that would stop it,
// without creating or changing any file (no memory checker's report, no
// temporary pair).  Beyond what the conversion tells at its first failure,
// it lists every pair of board names that are equal once upper-cased and
// every live listing that the old index does not reach.
#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "converter/checks.h"
#include "converter/console.h"
#include "converter/guard.h"
#include "converter/listings.h"
#include "converter/run.h"
#include "filelib/core/ascii.h"

namespace renovo {

namespace {

constexpr long kShown = 20;  // listings named one by one before the rest is counted

StrP arg(const char *name) { return const_cast<StrP>(name); }

// The open old pair, closed at the end whatever happened.
struct OldPair {
  HdlDbf table = -1;
  HdlNdx index = -1;
  ~OldPair() {
    if (index >= 0) TFICLOSE(index);
    if (table >= 0) TFDCLOSE(table);
  }
};

// The new index's key of a listing: its board name upper-cased and padded.
std::string keyOf(const OLD_BBS &listing) {
  std::string key(listing.bbsname, strnlen(listing.bbsname, sizeof listing.bbsname));
  key.resize(kBbsNameWidth, ' ');
  tf::asciiUpperInPlace(key.data());
  return key;
}

std::string trimmed(const std::string &key) {
  std::size_t end = key.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : key.substr(0, end + 1);
}

bool opened(HdlT handle, const char *what, const char *file) {
  if (handle >= 0) return true;
  diag("check: the %s %s cannot be opened (%s; library error %d: %s)", what, file,
       std::strerror(errno), TfErr, TFERRTEXT(TfErr));
  return false;
}

// Whether the converted table stays within 2 GiB, as the run checks.
bool fits(RNum count) {
  std::int64_t reclen = 1;
  for (const TvarT &f : NewBbsFields) reclen += f.flen;
  std::int64_t size = 32 + 32 * std::int64_t{kNewBbsFieldCount} + 1 + std::int64_t{count} * reclen;
  if (size <= std::numeric_limits<PosT>::max()) return true;
  diag("check: %ld listings would make a converted table of %lld bytes; a table cannot pass 2 GiB",
       static_cast<long>(count), static_cast<long long>(size));
  return false;
}

}  // namespace

int checkDatabase() {
  if (!lockDirectory()) return kExitFailed;
  bool ok = oldTableSizeAgrees("dialbook");
  OldPair db;
  WrdT mode = TfFileMode;
  TfFileMode = TF_MODE_RDONLY | TF_MODE_BINARY;
  db.table = TFDOPEN(arg("dialbook"));
  bool tableOpen = opened(db.table, "old table", "dialbook.dbf");
  db.index = TFIOPEN(arg("dialbook"));
  int indexErr = TfErr;
  bool indexOpen = opened(db.index, "old index", "dialbook.ndx");
  TfFileMode = mode;
  if (!indexOpen && (indexErr == TFE_IOPEN_OPEN || indexErr == TFE_IOPEN_HEADER))
    diag("check: to %s", kRebuildShapeHint.c_str());
  if (!tableOpen || !indexOpen) return kExitFailed;
  std::string table = TfFile[db.table].name, index = TfFile[db.index].name;
  std::string why = oldTableMismatch(db.table);
  if (!why.empty()) {
    diag("check: %s is not a 1.6.8 listing table: %s", table.c_str(), why.c_str());
    return kExitFailed;
  }
  why = oldIndexMismatch(db.index);
  if (!why.empty()) {
    diag("check: %s is not an index of board names: %s; %s", index.c_str(), why.c_str(),
         kRebuildShapeHint.c_str());
    return kExitFailed;
  }
  RNum count = TFDSIZE(db.table);
  ok = fits(count) && ok;

  auto listing = std::make_unique<OLD_BBS>();
  std::vector<std::pair<std::string, RNum>> keys;  // every listing the index reaches
  std::vector<bool> reached(static_cast<std::size_t>(count) + 1, false);
  char key[TF_KEY_MAX + 1];
  bool indexSound = true;
  for (RNum r = TFIGETFST(db.index, key); r != 0; r = TFIGETNXT(db.index, key)) {
    if (r < 0) {
      if (TfErr == TFE_IDESCEND_EMPTY && keys.empty()) {
        if (count > 0) {
          diag("check: the index %s is empty but %s holds %ld records; %s", index.c_str(),
               table.c_str(), static_cast<long>(count), kRebuildHint.c_str());
          indexSound = false;
        }
        break;
      }
      diag("check: the index %s cannot be read past its %zu-th entry (library error %d: %s); %s",
           index.c_str(), keys.size(), TfErr, TFERRTEXT(TfErr), kRebuildHint.c_str());
      indexSound = false;
      break;
    }
    if (r > count) {
      diag("check: the index %s names record %ld, but %s holds %ld records; %s", index.c_str(),
           static_cast<long>(r), table.c_str(), static_cast<long>(count), kRebuildHint.c_str());
      indexSound = false;
      break;
    }
    if (reached[static_cast<std::size_t>(r)]) {
      diag("check: the index %s reaches old record %ld twice; %s", index.c_str(),
           static_cast<long>(r), kRebuildHint.c_str());
      indexSound = false;
      break;
    }
    reached[static_cast<std::size_t>(r)] = true;
    if (TFDREAD(db.table, r, listing.get()) < 0) {
      diag("check: reading record %ld of %s failed (library error %d: %s)", static_cast<long>(r),
           table.c_str(), TfErr, TFERRTEXT(TfErr));
      return kExitFailed;
    }
    keys.emplace_back(keyOf(*listing), r);
  }
  ok = indexSound && ok;

  long missing = 0;
  for (RNum r = 1; r <= count && indexSound; ++r) {
    if (reached[static_cast<std::size_t>(r)]) continue;
    IntT got = TFDREAD(db.table, r, listing.get());
    if (got < 0) {
      diag("check: reading record %ld of %s, which the index does not reach, failed (library "
           "error %d: %s)",
           static_cast<long>(r), table.c_str(), TfErr, TFERRTEXT(TfErr));
      return kExitFailed;
    }
    if (got == 1) continue;  // deleted: left behind, as the run does
    if (++missing <= kShown)
      diag(
          "check: listing \"%s\" (old record %ld) is not reached by the index %s and would be lost",
          trimmed(keyOf(*listing)).c_str(), static_cast<long>(r), index.c_str());
  }
  if (missing > kShown)
    diag("check: %ld more live listings are not reached by the index", missing - kShown);
  if (missing > 0) {
    diag("check: %s", kRebuildHint.c_str());
    ok = false;
  }

  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  long clashes = 0;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    std::size_t first = i - 1;
    while (i < keys.size() && keys[i].first == keys[first].first) {
      diag("check: the board name \"%s\" of old record %ld equals that of old record %ld once "
           "upper-cased",
           trimmed(keys[i].first).c_str(), static_cast<long>(keys[i].second),
           static_cast<long>(keys[first].second));
      ++clashes;
      ++i;
    }
  }
  if (clashes > 0) {
    diag("check: %ld listings have a board name that another listing has once upper-cased; rename "
         "them in the "
         "door so that the names differ in more than case, then run renovo again",
         clashes);
    ok = false;
  }
  if (ok)
    diag("check: %s and %s can be converted: %zu listings", table.c_str(), index.c_str(),
         keys.size());
  return ok ? kExitDone : kExitFailed;
}

}  // namespace renovo
