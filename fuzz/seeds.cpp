// seeds.cpp - writes the seed corpora of the fuzz targets, made by the
// library itself: `fuzz_seeds DIR` fills DIR/table, DIR/ndx, DIR/ntx,
// DIR/delete and DIR/convert with small well-formed files in each target's input format
// (see the targets' opening comments): tables of every field type, with and
// without records, memo file and deletion chain; tables of each version the
// library reads (dBASE IV, FoxPro 2, Visual FoxPro with autoincrement and
// with varchar fields, fields of a type it does not know), laid out here
// byte by byte, with memo files of each format written by the library; indexes of character and
// numeric keys, one page and several levels, unique and with duplicates,
// a table beside a pack's record of renames;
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
#include "filelib/table/memo_formats.h"
#include "filelib/table/table.h"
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

  // A pack's record of renames beside the table (option 0x20; the target
  // adds the sum line): the table's move, an index's, and names that are
  // not the pack's own.
  auto text = [](const char *s) { return Bytes(s, s + std::strlen(s)); };
  const char *head = "filelib pack record 1\n";
  const std::string packed = std::string(head) +
                             "move 0 1 600 0 0 0 0 14:fz.DBF.pack1-0 6:fz.DBF\n";
  save(dir, "pack-record", tableInput(0x20, five, text(packed.c_str())));
  save(dir, "pack-record-index",
       tableInput(0x20, five,
                  text((packed + "move 0 2 1024 0 0 3 4 10:fz.NTX.rb0 6:fz.NTX\n").c_str())));
  save(dir, "pack-record-foreign",
       tableInput(0x20, five,
                  text((packed + "move 0 2 1024 0 0 3 4 12:../x.NTX.rb0 8:../x.NTX\n" +
                        "move 0 3 9 0 0 0 0 11:/tmp/fz.x.y 9:/tmp/fz.x\n")
                           .c_str())));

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

// --- Tables of the other versions -------------------------------------------

// A descriptor: name, type, width, decimals and (for the versions that
// carry them) flags.
Bytes descriptor(const char *name, char type, unsigned char width, unsigned char flags = 0) {
  Bytes d(32, 0);
  std::memcpy(d.data(), name, std::strlen(name));
  d[11] = static_cast<unsigned char>(type);
  d[16] = width;
  d[18] = flags;
  return d;
}

// A table file of `version`: header, descriptors, terminator, the 263-byte
// backlink of the Visual FoxPro versions, records and the end mark.
Bytes versionTable(unsigned char version, unsigned char tableFlags,
                   const std::vector<Bytes> &fields, const std::vector<Bytes> &records) {
  const bool fox = version >= 0x30 && version <= 0x32;
  std::size_t reclen = 1;
  for (const Bytes &f : fields) reclen += f[16];
  const std::size_t hdrlen = 32 + 32 * fields.size() + 1 + (fox ? 263 : 0);
  Bytes t(32, 0);
  t[0] = version;
  t[1] = 124;
  t[2] = 1;
  t[3] = 3;
  tf::putLE32(t.data() + 4, static_cast<std::uint32_t>(records.size()));
  tf::putLE16(t.data() + 8, static_cast<std::uint16_t>(hdrlen));
  tf::putLE16(t.data() + 10, static_cast<std::uint16_t>(reclen));
  t[28] = tableFlags;
  std::size_t at = 1;
  for (Bytes f : fields) {
    if (fox) tf::putLE32(f.data() + 12, static_cast<std::uint32_t>(at));
    at += f[16];
    t.insert(t.end(), f.begin(), f.end());
  }
  t.push_back(0x0D);
  t.resize(hdrlen, 0);
  for (const Bytes &r : records) {
    if (r.size() != reclen) die("a seed record of the wrong length");
    t.insert(t.end(), r.begin(), r.end());
  }
  t.push_back(0x1A);
  return t;
}

// A memo file of `format` holding `memos` (first block of each in
// `blocks`), written by the library.
Bytes versionMemo(tf::table::MemoFormat format, const std::vector<std::string> &memos,
                  std::vector<LngT> *blocks) {
  MemFs::clear();
  char name[] = "vm";
  if (tf::table::createMemo(name, false, format) != 0) die("createMemo");
  HdlDbt m = tf::table::openMemoFile(name, format, false);
  if (m < 0) die("openMemoFile");
  for (const std::string &text : memos) {
    BNum b = TFMWRITE(m, text.data(), static_cast<LngT>(text.size()));
    if (b < 0) die("TFMWRITE");
    blocks->push_back(b);
  }
  if (TFMCLOSE(m) != 0) die("TFMCLOSE");
  return fileBytes(format == tf::table::MemoFormat::kFoxPro ? "vm.FPT" : "vm.DBT");
}

// Record bytes: the pieces one after the other.
Bytes record(std::initializer_list<Bytes> pieces) {
  Bytes r;
  for (const Bytes &p : pieces) r.insert(r.end(), p.begin(), p.end());
  return r;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes le32(std::int64_t v) {
  Bytes b(4);
  tf::putLE32(b.data(), static_cast<std::uint32_t>(v));
  return b;
}
Bytes le64(std::int64_t v) {
  return record(
      {le32(v & 0xFFFFFFFF), le32(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) >> 32))});
}
Bytes dbl(double v) {
  Bytes b(8);
  tf::putLEDouble(b.data(), v);
  return b;
}
// A block number as ten right-aligned digits.
Bytes digits(LngT block) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%10ld", static_cast<long>(block));
  return text(buf);
}

void versionSeeds(const fs::path &dir) {
  using tf::table::MemoFormat;
  const std::string long600(600, 'x');
  const std::string withEof = std::string("ends\x1A here\0and on", 17);

  // dBASE IV with memo: a short memo, one over a block, one holding 0x1A.
  std::vector<LngT> b;
  Bytes memo = versionMemo(MemoFormat::kDbase4, {"short", long600, withEof}, &b);
  std::vector<Bytes> fields = {descriptor("TITLE", 'C', 10), descriptor("NOTES", 'M', 10)};
  std::vector<Bytes> recs;
  for (int i = 0; i < 3; ++i)
    recs.push_back(record(
        {text(i == 1 ? "*" : " "), text("title     "), digits(b[static_cast<std::size_t>(i)])}));
  Bytes db4 = versionTable(0x8B, 0, fields, recs);
  save(dir, "db4-memo", tableInput(0, db4, memo));
  save(dir, "db4-memo-pack", tableInput(0x10, db4, memo));
  Bytes badMarker = memo;
  badMarker[static_cast<std::size_t>(b[1]) * 512 + 1] = 0;
  save(dir, "db4-memo-bad-marker", tableInput(0, db4, badMarker));

  // FoxPro 2 with memo: 64-byte blocks, text and picture memos.
  b.clear();
  memo = versionMemo(MemoFormat::kFoxPro, {"short", long600, withEof}, &b);
  fields = {descriptor("TITLE", 'C', 10), descriptor("NOTES", 'M', 10), descriptor("PIC", 'P', 10)};
  recs.clear();
  for (int i = 0; i < 3; ++i)
    recs.push_back(record(
        {text(" "), text("fox title "), digits(b[static_cast<std::size_t>(i)]), digits(b[2])}));
  Bytes fp = versionTable(0xF5, 0, fields, recs);
  save(dir, "fp-memo", tableInput(0, fp, memo));
  Bytes longLength = memo;
  tf::putBE32(longLength.data() + static_cast<std::size_t>(b[0]) * 64 + 4, 100000);
  save(dir, "fp-memo-length-past-end", tableInput(0, fp, longLength));

  // Visual FoxPro: every type, nullable fields and their null flags,
  // binary memos in four-byte fields.
  b.clear();
  memo = versionMemo(MemoFormat::kFoxPro, {"text memo", std::string("\0\x01\xFF", 3)}, &b);
  fields = {descriptor("NAME", 'C', 5, 0x02), descriptor("QTY", 'I', 4),
            descriptor("PRICE", 'Y', 8),      descriptor("AT", 'T', 8, 0x02),
            descriptor("RATE", 'B', 8),       descriptor("BORN", 'D', 8),
            descriptor("OK", 'L', 1),         descriptor("NOTES", 'M', 4),
            descriptor("PIC", 'G', 4, 0x04),  descriptor("_NullFlags", '0', 1, 0x05)};
  recs = {record({text(" "), text("abcde"), le32(-7), le64(-123400), le32(2458909), le32(3723004),
                  dbl(1.5), text("20010203"), text("T"), le32(b[0]), le32(b[1]), Bytes{0}}),
          record({text("*"), text("     "), le32(0), le64(0), le32(0), le32(0), dbl(0),
                  text("        "), text("?"), le32(0), le32(0), Bytes{0x03}}),
          record({text(" "), text("x    "), le32(2147483647), le64(INT64_MAX), le32(5373484),
                  le32(86399999), dbl(-0.0), text("99991231"), text("F"), le32(b[1]), le32(0),
                  Bytes{0x02}})};
  Bytes vfp = versionTable(0x30, 0x02, fields, recs);
  save(dir, "vfp", tableInput(0, vfp, memo));
  save(dir, "vfp-no-memo-file", tableInput(0x04, vfp, {}));
  save(dir, "vfp-pack", tableInput(0x10, vfp, memo));

  // With autoincrement: the next value and step in the descriptor.
  Bytes id = descriptor("ID", 'I', 4, 0x0C);
  tf::putLE32(id.data() + 19, 4);
  id[23] = 1;
  fields = {id, descriptor("NAME", 'C', 6)};
  recs = {record({text(" "), le32(1), text("first ")}),
          record({text(" "), le32(2), text("second")}),
          record({text(" "), le32(3), text("third ")})};
  save(dir, "vfp-autoincrement", tableInput(0, versionTable(0x31, 0, fields, recs), {}));

  // With varchar and varbinary: a length in the last byte and a bit in the
  // null flags for each shorter value.
  fields = {descriptor("V", 'V', 8, 0x02), descriptor("Q", 'Q', 6, 0x04),
            descriptor("_NullFlags", '0', 1, 0x05)};
  recs = {record({text(" "), Bytes{'a', 'b', 'c', 0, 0, 0, 0, 3}, Bytes{1, 2, 0, 0, 0, 2},
                  Bytes{0x03}}),
          record({text(" "), text("12345678"), Bytes{1, 2, 3, 4, 5, 6}, Bytes{0x00}}),
          record({text(" "), Bytes(8, 0), Bytes(6, 0), Bytes{0x04}})};
  save(dir, "vfp-varchar", tableInput(0, versionTable(0x32, 0, fields, recs), {}));

  // A dBASE III table with a field of a type only other versions have and
  // one of a letter no version has.
  fields = {descriptor("NAME", 'C', 5), descriptor("QTY", 'I', 4), descriptor("ODD", 'X', 3)};
  recs = {record({text(" "), text("alpha"), le32(12), text("xyz")}),
          record({text(" "), text("beta "), le32(-1), Bytes{0, 0x1A, 0xFF}})};
  save(dir, "db3-other-types", tableInput(0, versionTable(0x03, 0, fields, recs), {}));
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
  versionSeeds(dir / "table");
  indexSeeds(dir / "ndx", 0);
  indexSeeds(dir / "ntx", 1);
  deleteSeeds(dir / "delete");
  convertSeeds(dir / "convert");
  exprSeeds(dir / "expr");
  MemFs::uninstall();
  return 0;
}
