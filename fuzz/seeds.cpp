// seeds.cpp - writes the seed corpora of the fuzz targets, made by the
// library itself: `fuzz_seeds DIR` fills DIR/table, DIR/ndx, DIR/ntx,
// DIR/delete and DIR/convert with small well-formed files in each target's input format
// (see the targets' opening comments): tables of every field type, with and
// without records, memo file and deletion chain; indexes of character and
// numeric keys, one page and several levels, unique and with duplicates,
// NTX in the classic arrangement (offset tables in order and permuted) and
// in this library's own;
// an old listing database of a few listings.  The files are built on the
// in-memory disk and then written out.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filelib/core/codec.h"
#include "fuzz/harness.h"
#include "tests/support/record_layout.h"
#include "fuzz/listing.h"

namespace {

using fuzz::MemFs;
using Bytes = MemFs::Bytes;
namespace fs = std::filesystem;

[[noreturn]] void die(const char *what) {
  std::fprintf(stderr, "fuzz_seeds: %s failed (TfErr %d)\n", what, TfErr);
  std::exit(1);
}

void save(const fs::path &dir, const std::string &name, const Bytes &bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) die("writing a seed");
}

Bytes fileBytes(const char *name) {
  const Bytes *b = MemFs::get(name);
  return b == nullptr ? Bytes{} : *b;
}

TvarT field(const char *name, char type, int width, int decimals = 0) {
  TvarT f{};
  std::snprintf(f.fnam, sizeof f.fnam, "%s", name);
  f.ftyp = static_cast<unsigned char>(type);
  f.flen = static_cast<unsigned char>(width);
  f.fdec = static_cast<unsigned char>(decimals);
  return f;
}

// Fills a structure of the table's layout with values that vary by record.
void fillRecord(const SlotT &slot, std::vector<unsigned char> &rec, int n) {
  std::size_t at = 0;
  for (int i = 0; i < slot.nflds; ++i) {
    const TvarT &f = slot.fields[i];
    unsigned char *m = rec.data() + at;
    switch (f.ftyp) {
      case 'C':
        std::snprintf(reinterpret_cast<char *>(m), f.flen + 1u, "rec%d-%s", n, f.fnam);
        break;
      case 'D': {
        LngT day = 2450000 + n * 37;
        std::memcpy(m, &day, sizeof day);
        break;
      }
      case 'M': {
        LngT block = n;
        std::memcpy(m, &block, sizeof block);
        break;
      }
      case 'L':
        *m = n % 2 ? 'T' : 'F';
        break;
      case 'N': {
        DblT v = n * 12.25 - 3;
        std::memcpy(m, &v, sizeof v);
        break;
      }
      default:
        break;
    }
    at += testing_support::memberSize(f);
  }
}

// A table named "fz" with the schema and `records` records.
void makeTable(std::vector<TvarT> schema, int records) {
  MemFs::clear();
  char name[] = "fz";
  if (TFDCREATE(name, static_cast<IntT>(schema.size()), schema.data()) != 0) die("TFDCREATE");
  for (const TvarT &f : schema)
    if (f.ftyp == 'M' && TFMCREATE(name) != 0) die("TFMCREATE");
  if (records == 0) return;
  HdlDbf h = TFDOPEN(name);
  if (h < 0) die("TFDOPEN");
  std::vector<unsigned char> rec(testing_support::recordSize(TfFile[h]) + 1);
  for (int n = 1; n <= records; ++n) {
    // Record n's memo fields name block n: one short memo per record.
    if (TfFile[h].flags & TF_FLAG_MEMOOPEN) {
      char text[32];
      int len = std::snprintf(text, sizeof text, "memo of record %d", n);
      if (TFMWRITE(TfFile[h].memo, text, len) != n) die("TFMWRITE");
    }
    RNum r = TFDNEWREC(h);
    fillRecord(TfFile[h], rec, n);
    if (r < 1 || TFDWRITE(h, r, rec.data()) != 0) die("TFDWRITE");
  }
  if (TFDCLOSE(h) != 0) die("TFDCLOSE");
}

// The table target's input: option byte, table length, table, memo.
Bytes tableInput(std::uint8_t opts, const Bytes &table, const Bytes &memo) {
  Bytes in{opts, static_cast<unsigned char>(table.size() & 0xFF),
           static_cast<unsigned char>(table.size() >> 8)};
  in.insert(in.end(), table.begin(), table.end());
  in.insert(in.end(), memo.begin(), memo.end());
  return in;
}

void tableSeeds(const fs::path &dir) {
  std::vector<TvarT> all = {field("NAME", 'C', 12), field("AMOUNT", 'N', 9, 2),
                            field("WHEN", 'D', 8), field("OK", 'L', 1)};
  makeTable(all, 0);
  save(dir, "empty", tableInput(0, fileBytes("fz.DBF"), {}));
  makeTable(all, 5);
  Bytes five = fileBytes("fz.DBF");
  save(dir, "five", tableInput(0, five, {}));
  save(dir, "five-autoflush", tableInput(1, five, {}));

  // Records 2 and 4 deleted and chained 4 -> 2 in the header extension.
  Bytes chained = five;
  std::size_t hdrlen = tf::getLE16(chained.data() + 8);
  std::size_t reclen = tf::getLE16(chained.data() + 10);
  auto rec = [&](int n) { return chained.data() + hdrlen + (n - 1) * reclen; };
  rec(2)[0] = '*';
  tf::putLE32(rec(2) + 1, 0);
  rec(4)[0] = '*';
  tf::putLE32(rec(4) + 1, 2);
  tf::putLE32(chained.data() + 18, 4);
  save(dir, "chain", tableInput(0, chained, {}));
  save(dir, "chain-pack", tableInput(0x10, chained, {}));

  // The same table without the header extension.
  Bytes plain = five;
  std::memset(plain.data() + 12, 0, 20);
  save(dir, "no-extension", tableInput(0, plain, {}));

  std::vector<TvarT> memo = {field("TITLE", 'C', 20), field("NOTES", 'M', 10)};
  makeTable(memo, 3);
  Bytes table = fileBytes("fz.DBF");
  save(dir, "memo", tableInput(0, table, fileBytes("fz.DBT")));
  save(dir, "memo-pack", tableInput(0x10, table, fileBytes("fz.DBT")));
  // Damaged memo files: a header before block 1 and past the file, a memo
  // without its terminator at the end of the file.
  Bytes memoFile = fileBytes("fz.DBT");
  Bytes before = memoFile, past = memoFile, unterminated = memoFile;
  tf::putLE32(before.data(), 0);
  tf::putLE32(past.data(), 1000);
  while (!unterminated.empty() && unterminated.back() != 0x1A) unterminated.pop_back();
  if (unterminated.size() >= 2) unterminated.resize(unterminated.size() - 2);
  save(dir, "memo-header-before", tableInput(0, table, before));
  save(dir, "memo-header-past", tableInput(0, table, past));
  save(dir, "memo-unterminated", tableInput(0, table, unterminated));
  save(dir, "memo-no-file", tableInput(0x04, table, {}));

  makeTable(fuzz::oldListingSchema(), 3);
  save(dir, "listing", tableInput(0, fileBytes("fz.DBF"), {}));
}

// An index "fz" of the current TfIndexType holding `keys` keys, taken in
// the order i * stride (mod a prime-ish range) so that pages split anywhere.
Bytes makeIndex(BytT keylen, char keytype, FlgT dups, int keys, int stride) {
  MemFs::clear();
  char name[] = "fz";
  char expr[] = "UPPER(NAME)";
  if (TFICREATE(name, keylen, keytype, dups, expr) != 0) die("TFICREATE");
  HdlNdx h = TFIOPEN(name);
  if (h < 0) die("TFIOPEN");
  std::vector<char> key(TF_KEY_MAX + 1);
  bool numeric = keytype != 'C';
  for (int i = 0; i < keys; ++i) {
    int v = (i * stride) % (keys * 3 + 1);
    if (numeric) {
      DblT d = v * 1.5;
      std::memcpy(key.data(), &d, sizeof d);
    } else {
      std::memset(key.data(), ' ', keylen);
      std::snprintf(key.data(), keylen, "K%05d", v);
      key[std::strlen(key.data())] = ' ';
    }
    if (TFIPUTKEY(h, key.data(), i + 1) != 0 && !dups) die("TFIPUTKEY");
    if (dups && i % 3 == 0) TFIPUTKEY(h, key.data(), i + 100);
  }
  if (TFICLOSE(h) != 0) die("TFICLOSE");
  return fileBytes(TfIndexType == 0 ? "fz.NDX" : "fz.NTX");
}

Bytes withOption(std::uint8_t opts, const Bytes &file) {
  // Sized first: GCC 12 misjudges an insertion behind a one-byte vector.
  Bytes in(file.size() + 1);
  in[0] = opts;
  if (!file.empty()) std::memcpy(in.data() + 1, file.data(), file.size());
  return in;
}

// An NTX file with the stored entries of every page in the reverse order
// and offset tables that follow them, as other writers permute them.
Bytes permuted(Bytes f) {
  const std::size_t page = 1024;
  const unsigned entlen = tf::getLE16(f.data() + 12);
  const unsigned maxent = tf::getLE16(f.data() + 18);
  const std::size_t table = 2u * (maxent + 2u);
  for (std::size_t at = page; at + page <= f.size(); at += page) {
    unsigned char *p = f.data() + at;
    const unsigned n = tf::getLE16(p);
    if (n == 0) continue;
    const unsigned stored = n < maxent || tf::getLE32(p + table) != 0 ? n + 1 : n;
    Bytes entries(p + table, p + table + static_cast<std::size_t>(stored) * entlen);
    for (unsigned i = 0; i < stored; ++i) {
      const unsigned slot = stored - 1 - i;
      std::memcpy(p + table + static_cast<std::size_t>(slot) * entlen,
                  entries.data() + static_cast<std::size_t>(i) * entlen, entlen);
      tf::putLE16(p + 2 + 2 * i, static_cast<std::uint16_t>(table + slot * entlen));
    }
  }
  return f;
}

void indexSeeds(const fs::path &dir, BytT type) {
  TfIndexType = type;
  save(dir, "empty", withOption(0, makeIndex(10, 'C', 0, 0, 1)));
  save(dir, "one-page", withOption(0, makeIndex(10, 'C', 0, 8, 7)));
  save(dir, "listing-11", withOption(0, makeIndex(40, 'C', 0, 11, 1)));
  save(dir, "three-levels", withOption(0, makeIndex(40, 'C', 0, 150, 7)));
  save(dir, "dups", withOption(2, makeIndex(12, 'C', 1, 40, 5)));
  save(dir, "long-keys", withOption(1, makeIndex(100, 'C', 0, 30, 11)));
  if (type == 0) save(dir, "numeric", withOption(0, makeIndex(8, 'N', 0, 60, 13)));
  if (type == TF_INDEX_NTX) {
    // The classic arrangement with permuted offset tables, and this
    // library's own arrangement, which an NTX file may have too.
    save(dir, "permuted-three-levels", withOption(0, permuted(makeIndex(40, 'C', 0, 150, 7))));
    save(dir, "permuted-dups", withOption(2, permuted(makeIndex(12, 'C', 1, 40, 5))));
    TfIndexType = TF_INDEX_NTX_OWN;
    save(dir, "own-three-levels", withOption(0, makeIndex(40, 'C', 0, 150, 7)));
    save(dir, "own-dups", withOption(2, makeIndex(12, 'C', 1, 40, 5)));
    save(dir, "own-long-keys", withOption(1, makeIndex(100, 'C', 0, 30, 11)));
  }
  TfIndexType = 0;
}

// The deletion target's inputs: indexes of both formats, the option byte
// choosing the format.
void deleteSeeds(const fs::path &dir) {
  for (BytT type : {0, 1}) {
    TfIndexType = type;
    const std::uint8_t ntx = type == 1 ? 4 : 0;
    auto name = [type](const char *what) {
      std::string n(type == 1 ? "ntx-" : "ndx-");
      n += what;
      return n;
    };
    save(dir, name("one-page"), withOption(ntx, makeIndex(10, 'C', 0, 8, 7)));
    save(dir, name("three-levels"), withOption(ntx, makeIndex(40, 'C', 0, 150, 7)));
    save(dir, name("dups"),
         withOption(static_cast<std::uint8_t>(ntx | 2), makeIndex(12, 'C', 1, 40, 5)));
    save(dir, name("long-keys"),
         withOption(static_cast<std::uint8_t>(ntx | 1), makeIndex(100, 'C', 0, 60, 11)));
  }
  // NTX in this library's own arrangement, and classic with permuted tables.
  TfIndexType = TF_INDEX_NTX_OWN;
  save(dir, "ntxown-three-levels", withOption(4, makeIndex(40, 'C', 0, 150, 7)));
  save(dir, "ntxown-dups", withOption(6, makeIndex(12, 'C', 1, 40, 5)));
  TfIndexType = TF_INDEX_NTX;
  save(dir, "ntx-permuted-dups", withOption(6, permuted(makeIndex(12, 'C', 1, 40, 5))));
  TfIndexType = 0;
  save(dir, "ndx-numeric", withOption(0, makeIndex(8, 'N', 1, 60, 13)));
}

// The converter target's input: table length (32 bits), table, index.
Bytes conversionInput(const Bytes &table, const Bytes &index) {
  unsigned char length[4];
  tf::putLE32(length, static_cast<std::uint32_t>(table.size()));
  Bytes in(length, length + sizeof length);
  in.reserve(in.size() + table.size() + index.size());
  in.insert(in.end(), table.begin(), table.end());
  in.insert(in.end(), index.begin(), index.end());
  return in;
}

// The old pair of `listings` listings, as the door program writes it.
std::pair<Bytes, Bytes> oldPair(long listings) {
  MemFs::clear();
  if (!fuzz::makeOldListings("dialbook", listings)) die("makeOldListings");
  return {fileBytes("dialbook.DBF"), fileBytes("dialbook.NDX")};
}

// Sound databases, and one for each way an old database can lose listings
// in a careless conversion: a header count that disagrees with the file,
// a table cut short, an index that reaches only part of the table, reaches
// beyond it or reaches a record twice.
void convertSeeds(const fs::path &dir) {
  for (int listings : {0, 1, 4, 23}) {
    auto [table, index] = oldPair(listings);
    save(dir, "listings-" + std::to_string(listings), conversionInput(table, index));
  }
  constexpr std::size_t kRecCount = 4;  // the header's record count
  auto [table, index] = oldPair(23);
  auto [fewTable, fewIndex] = oldPair(5);
  Bytes countZero = table;
  tf::putLE32(countZero.data() + kRecCount, 0);
  save(dir, "header-count-0", conversionInput(countZero, oldPair(0).second));
  save(dir, "header-count-0-full-index", conversionInput(countZero, index));
  Bytes cut(table.begin(), table.end() - 100);
  save(dir, "cut-short", conversionInput(cut, index));
  Bytes eof = table;
  eof.push_back(0x1A);
  save(dir, "end-of-file-mark", conversionInput(eof, index));
  save(dir, "index-of-part", conversionInput(table, fewIndex));
  save(dir, "index-beyond-table", conversionInput(fewTable, index));
  // One more entry for record 1 under another key: record 1 reached twice.
  MemFs::clear();
  MemFs::put("dialbook.NDX", index);
  HdlNdx x = TFIOPEN(const_cast<StrP>("dialbook"));
  std::string key = fuzz::listingKey("zzz last board");
  if (x < 0 || TFIPUTKEY(x, key.data(), 1) != 0 || TFICLOSE(x) != 0) die("a second entry");
  save(dir, "record-reached-twice", conversionInput(table, fileBytes("dialbook.NDX")));
  // A deletion mark that is neither a blank nor '*' on a record the index
  // does not reach: neither live nor deleted, so the conversion refuses it.
  Bytes marked = table;
  const std::size_t hdrlen = tf::getLE16(marked.data() + 8),
                    reclen = tf::getLE16(marked.data() + 10);
  marked[hdrlen + 22 * reclen] = 0x14;  // record 23
  auto [partTable, partIndex] = oldPair(22);
  (void)partTable;
  save(dir, "deletion-mark-neither", conversionInput(marked, partIndex));
}

// The expression target's input: an expression, a newline, a record image.
void exprSeeds(const fs::path &dir) {
  const char *seeds[] = {
      "UPPER(BBSNAME)\n",
      "UPPER(NAME)+DTOS(BORN)\n Smith Jo    Boston  123.45  -719690720        T",
      "IIF(ACTIVE,STR(AMOUNT+COUNT,8,2),SUBSTR(NAME-CITY,3,4))\n x",
      "LEFT(LTRIM(CITY),3)+RIGHT(TRIM(NAME),2)+LOWER('Ab')+STR(VAL(\"12\"))\n",
  };
  int i = 0;
  for (const char *s : seeds) {
    const auto *b = reinterpret_cast<const unsigned char *>(s);
    save(dir, "expr-" + std::to_string(i++), Bytes(b, b + std::strlen(s)));
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  fs::path dir = argv[1];
  fuzz::freshStart();
  tableSeeds(dir / "table");
  indexSeeds(dir / "ndx", 0);
  indexSeeds(dir / "ntx", 1);
  deleteSeeds(dir / "delete");
  convertSeeds(dir / "convert");
  exprSeeds(dir / "expr");
  MemFs::uninstall();
  return 0;
}
