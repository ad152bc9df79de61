// index_delete_fuzz.cpp - libFuzzer target for key deletion (fuzz_delete),
// over index files of either format.
//
// Input: one option byte (0x01 TfAutoFlush, 0x02 TfFlushGet, 0x04 NTX in
// place of NDX), then the bytes of the index file.  The target opens the
// index and walks it, then deletes entries it met (chosen by the input's
// bytes), an entry that is not there, inserts a few keys and deletes some
// of them again, with traversal steps in between; then it closes, reopens
// and walks again.  Whatever the bytes, no call may crash, stray outside
// its buffers, hang, keep a slot, a block or a descriptor, or fail without
// a code.  When the first walk found a sound order (complete, ascending, no
// pair twice), no deletion of a pair the index holds was refused (which
// shows damage the walk cannot see) and the last walk completes, it must
// hold exactly the input's entries less the acknowledged deletions plus the
// acknowledged insertions: no entry lost, none twice, none deleted still
// there, all in order.
// Numeric keys that are not numbers compare equal to every key; an index
// holding one is left out of these checks.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "fuzz/harness.h"

namespace {

constexpr std::uint8_t kOptNtx = 0x04;
constexpr int kMaxSteps = 5000;
constexpr int kDeletes = 8;
constexpr int kInserts = 6;

char kName[] = "fz";

using Entry = std::pair<std::string, RNum>;

struct Walk {
  std::vector<Entry> entries;
  bool complete = false;
  bool sound = false;  // complete, strictly ascending, no pair twice, no NaN
};

// Whether a numeric key is not a number (character keys never are).
double valueOf(const Entry &e) {
  return tf::getLEDouble(reinterpret_cast<const unsigned char *>(e.first.data()));
}
bool notANumber(const SlotT &s, const Entry &e) { return s.keytype != 0 && std::isnan(valueOf(e)); }

// Key order of the index: bytes for character keys, doubles for numeric
// ones; equal keys by record number.
bool before(const SlotT &s, const Entry &a, const Entry &b) {
  if (s.keytype == 0) {
    int c = std::memcmp(a.first.data(), b.first.data(), s.keylen);
    return c < 0 || (c == 0 && a.second < b.second);
  }
  double x = valueOf(a);
  double y = valueOf(b);
  return x < y || (x == y && a.second < b.second);
}

// Whether entries are strictly ascending; false when one is not a number.
bool ordered(const SlotT &s, const std::vector<Entry> &entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (notANumber(s, entries[i])) return false;
    if (i > 0 && !before(s, entries[i - 1], entries[i])) return false;
  }
  return true;
}

Walk walk(HdlNdx h) {
  const SlotT &s = TfFile[h];
  Walk w;
  std::vector<char> key(TF_KEY_MAX + 1);
  TfErr = 0;
  RNum r = TFIGETFST(h, key.data());
  for (int step = 0; r > 0 && step < kMaxSteps; ++step) {
    w.entries.emplace_back(std::string(key.data(), s.keylen), r);
    TfErr = 0;
    r = TFIGETNXT(h, key.data());
  }
  if (r < 0) fuzz::checkFailed("traversal");
  w.complete = r == 0;
  w.sound = w.complete && ordered(s, w.entries);
  return w;
}

// The byte of the input at a position, wrapping around.
std::uint8_t at(const std::uint8_t *data, std::size_t size, std::size_t i) {
  return data[i % size];
}

// Deletes one entry and keeps the model: an acknowledged deletion removes
// the pair, a refused one keeps it.  False when the deletion was refused
// though the pair is in the model.  In a sound index a pair is deleted once.
bool deleteOne(HdlNdx h, const Entry &e, std::set<Entry> *model, bool sound) {
  TfErr = 0;
  int rc = TFIDELKEY(h, const_cast<char *>(e.first.data()), e.second);
  if (rc == 0) {
    fuzz::check(TfErr == 0 || TfErr == TFE_IDELKEY_POSITION, "a deletion set a stray code");
    fuzz::check(model->erase(e) == 1 || !sound, "a pair was deleted twice");
    return true;
  }
  fuzz::checkFailed("TFIDELKEY");
  return model->count(e) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace fuzz;
  if (size < 1) return 0;
  const bool ntx = (data[0] & kOptNtx) != 0;
  HdlNdx h = openIndexInput(data, size, ntx ? 1 : 0, ntx ? "fz.NTX" : "fz.NDX", kName);
  if (h < 0) return 0;
  const Walk first = walk(h);
  std::set<Entry> model(first.entries.begin(), first.entries.end());
  const std::size_t keylen = TfFile[h].keylen;

  // Entries met, picked by the input's bytes.
  std::vector<char> buf(TF_KEY_MAX + 1);
  // A refused deletion of a pair the walk met shows damage the walk did not
  // see (separators that lead astray); insertions may then land out of
  // order, and the closing checks are left out.
  bool trusted = first.sound;
  for (int i = 0; i < kDeletes && !first.entries.empty(); ++i) {
    std::size_t pick = at(data, size, 7 * i + 1) * 256u + at(data, size, 7 * i + 2);
    if (!deleteOne(h, first.entries[pick % first.entries.size()], &model, first.sound))
      trusted = false;
    if (at(data, size, i) & 1) {
      TfErr = 0;
      if (TFIGETNXT(h, buf.data()) < 0) checkFailed("TFIGETNXT after a deletion");
    }
  }
  // A pair that is not there is refused, and the refusal changes nothing.
  if (first.sound) {
    Entry absent{std::string(keylen, '\x7f'), 0x7ffffff0};
    if (model.count(absent) == 0) {
      TfErr = 0;
      check(TFIDELKEY(h, absent.first.data(), absent.second) == -1,
            "deleting an absent pair was acknowledged");
      checkFailed("TFIDELKEY of an absent pair");
    }
  }
  // Keys made from the input's bytes, inserted and some deleted again.
  std::vector<Entry> added;
  for (int i = 0; i < kInserts; ++i) {
    std::string key(keylen, ' ');
    for (std::size_t j = 0; j < keylen; ++j)
      key[j] = static_cast<char>(at(data, size, i * 31 + j) + i);
    TfErr = 0;
    if (TFIPUTKEY(h, key.data(), 1000 + i) != 0) {
      checkFailed("TFIPUTKEY");
      continue;
    }
    model.insert({key, 1000 + i});
    added.emplace_back(key, 1000 + i);
  }
  for (std::size_t i = 0; i < added.size(); i += 2)
    if (!deleteOne(h, added[i], &model, first.sound)) trusted = false;

  h = closeAndReopen(h, kName);
  if (h < 0) return 0;
  const Walk last = walk(h);
  bool numbers = true;
  for (const Entry &e : model) numbers = numbers && !notANumber(TfFile[h], e);
  if (trusted && last.complete && numbers) {
    check(ordered(TfFile[h], last.entries),
          "the walk after deletions is out of order or repeats a pair");
    std::set<Entry> got(last.entries.begin(), last.entries.end());
    for (const Entry &e : model) check(got.count(e) != 0, "an entry is missing after deletions");
    for (const Entry &e : got) check(model.count(e) != 0, "a deleted entry is still there");
  }
  check(TFICLOSE(h) == 0, "closing the reopened index failed");
  checkReleased("the second TFICLOSE");
  return 0;
}
