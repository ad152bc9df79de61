// conv_memory.cpp - the in-memory reference conversion of the benchmark: the
// same job as renovo, done the fastest way a program that may hold the whole
// database in memory can do it.  It reads dialbook.dbf and dialbook.ndx
// whole, walks the old index in key order, builds the new table's records
// (EXPFLAG "Y" after USER, the board name in capitals) in one buffer, builds
// the new index bottom up with full leaves, writes each file with one call,
// forces both to disk and renames them over the old pair.
//
// Run in the directory of the old pair; reads one character from standard
// input first (C or c continues), as renovo does.  Standalone on purpose:
// it shares no code with the library, so that it measures only the work a
// conversion cannot avoid.  The new table's record area equals renovo's;
// its header and index are its own (standard header, full index pages).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Table header and field descriptor offsets.
constexpr std::size_t kHdrRecords = 4;  // 4 bytes, record count
constexpr std::size_t kHdrLength = 8;   // 2 bytes, header length
constexpr std::size_t kHdrRecLen = 10;  // 2 bytes, record length
constexpr std::size_t kHdrSize = 32;
constexpr std::size_t kFldSize = 32;
constexpr std::size_t kFldType = 11;
constexpr std::size_t kFldLen = 16;
constexpr unsigned char kFldEnd = 0x0D;

// NDX header, page and entry offsets.
constexpr std::size_t kPage = 512;
constexpr std::size_t kNdxRoot = 0, kNdxPages = 4, kNdxKeyLen = 12, kNdxMaxKeys = 14;
constexpr std::size_t kNdxEntLen = 18, kNdxUnique = 23, kNdxExpr = 24;
constexpr std::size_t kEntLeft = 0, kEntRec = 4, kEntKey = 8, kPageEntries = 4;

std::uint32_t get32(const unsigned char *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
unsigned get16(const unsigned char *p) { return p[0] | p[1] << 8; }
void put32(unsigned char *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char *p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

[[noreturn]] void die(const char *what) {
  std::fprintf(stderr, "conv_memory: %s\n", what);
  std::exit(1);
}

Bytes slurp(const char *name) {
  int fd = ::open(name, O_RDONLY);
  if (fd < 0) die("cannot open the old pair");
  struct stat st;
  if (::fstat(fd, &st) != 0) die("cannot stat the old pair");
  Bytes b(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < b.size()) {
    ssize_t n = ::read(fd, b.data() + done, b.size() - done);
    if (n <= 0) die("reading the old pair failed");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return b;
}

void spill(const char *name, const Bytes &b) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("cannot create the new pair");
  std::size_t done = 0;
  while (done < b.size()) {
    ssize_t n = ::write(fd, b.data() + done, b.size() - done);
    if (n <= 0) die("writing the new pair failed");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) die("forcing the new pair to disk failed");
}

// The record numbers of the old index in key order.
void walk(const Bytes &ndx, std::uint32_t page, std::size_t entLen, int depth,
          std::vector<std::uint32_t> &out) {
  if (depth > 32 || (page + 1) * kPage > ndx.size() || page == 0) die("damaged old index");
  const unsigned char *p = ndx.data() + page * kPage;
  std::uint32_t count = get32(p);
  bool leaf = count == 0 || get32(p + kPageEntries + kEntLeft) == 0;
  if (count > kPage || kPageEntries + (count + (leaf ? 0 : 1)) * entLen > kPage)
    die("damaged old index page");
  for (std::uint32_t i = 0; i < count + (leaf ? 0 : 1); ++i) {
    const unsigned char *e = p + kPageEntries + i * entLen;
    if (leaf)
      out.push_back(get32(e + kEntRec));
    else
      walk(ndx, get32(e + kEntLeft), entLen, depth + 1, out);
  }
}

// One level of the new index: pages of up to `fanout` entries, each child
// given with its last key; returns the pages' own last keys.
struct Child {
  std::uint32_t page;  // 0 for a leaf entry
  std::uint32_t record;
  const unsigned char *key;
};

std::vector<Child> buildLevel(const std::vector<Child> &below, bool leaves, unsigned maxKeys,
                              std::size_t keyLen, std::size_t entLen, Bytes &ndx) {
  std::vector<Child> above;
  // An interior page holds up to maxKeys keys and one more pointer.
  std::size_t per = leaves ? maxKeys : maxKeys + 1;
  for (std::size_t at = 0; at < below.size(); at += per) {
    std::size_t n = std::min(per, below.size() - at);
    std::uint32_t page = static_cast<std::uint32_t>(ndx.size() / kPage);
    ndx.resize(ndx.size() + kPage);
    unsigned char *p = ndx.data() + page * kPage;
    put32(p, static_cast<std::uint32_t>(leaves ? n : n - 1));
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char *e = p + kPageEntries + i * entLen;
      const Child &c = below[at + i];
      put32(e + kEntLeft, c.page);
      put32(e + kEntRec, c.record);
      if (leaves || i + 1 < n) std::memcpy(e + kEntKey, c.key, keyLen);
    }
    above.push_back({page, 0, below[at + n - 1].key});
  }
  return above;
}

}  // namespace

int main() {
  int c = std::getchar();
  if (c != 'C' && c != 'c') return 0;
  Bytes dbf = slurp("dialbook.dbf");
  Bytes ndx = slurp("dialbook.ndx");
  if (dbf.size() < kHdrSize || ndx.size() < kPage) die("the old pair is too short");

  std::size_t hdrLen = get16(dbf.data() + kHdrLength);
  std::size_t recLen = get16(dbf.data() + kHdrRecLen);
  std::uint32_t records = get32(dbf.data() + kHdrRecords);
  if (hdrLen > dbf.size() || hdrLen + static_cast<std::size_t>(records) * recLen > dbf.size())
    die("the old table is shorter than its header says");

  // The new schema: the old descriptors with EXPFLAG C 1 after the first.
  std::vector<const unsigned char *> fields;
  for (std::size_t at = kHdrSize; at + kFldSize <= hdrLen && dbf[at] != kFldEnd; at += kFldSize)
    fields.push_back(dbf.data() + at);
  if (fields.size() < 2) die("the old table has too few fields");
  std::size_t userWidth = fields[0][kFldLen];
  std::size_t nameAt = 1 + userWidth, nameWidth = fields[1][kFldLen];
  std::size_t newRecLen = recLen + 1;
  std::size_t newHdrLen = kHdrSize + (fields.size() + 1) * kFldSize + 1;

  std::size_t entLen = get16(ndx.data() + kNdxEntLen);
  std::size_t keyLen = get16(ndx.data() + kNdxKeyLen);
  if (entLen < keyLen + 8 || entLen > kPage - kPageEntries || keyLen != nameWidth)
    die("the old index is not one of board names");
  std::vector<std::uint32_t> order;
  order.reserve(records);
  walk(ndx, get32(ndx.data() + kNdxRoot), entLen, 0, order);

  Bytes table(newHdrLen + order.size() * newRecLen + 1);
  unsigned char *h = table.data();
  std::time_t now = std::time(nullptr);
  std::tm day;
  gmtime_r(&now, &day);
  h[0] = 0x03;
  h[1] = static_cast<unsigned char>(day.tm_year);
  h[2] = static_cast<unsigned char>(day.tm_mon + 1);
  h[3] = static_cast<unsigned char>(day.tm_mday);
  put32(h + kHdrRecords, static_cast<std::uint32_t>(order.size()));
  put16(h + kHdrLength, static_cast<unsigned>(newHdrLen));
  put16(h + kHdrRecLen, static_cast<unsigned>(newRecLen));
  unsigned char *d = h + kHdrSize;
  std::memcpy(d, fields[0], kFldSize);
  d += kFldSize;
  std::memcpy(d, "EXPFLAG", 7);
  d[kFldType] = 'C';
  d[kFldLen] = 1;
  d += kFldSize;
  for (std::size_t i = 1; i < fields.size(); ++i, d += kFldSize)
    std::memcpy(d, fields[i], kFldSize);
  *d = kFldEnd;

  unsigned char *out = table.data() + newHdrLen;
  for (std::uint32_t rec : order) {
    if (rec < 1 || rec > records) die("the old index names a record the table does not hold");
    const unsigned char *in = dbf.data() + hdrLen + (rec - 1) * recLen;
    std::memcpy(out, in, nameAt);
    out[nameAt] = 'Y';
    std::memcpy(out + nameAt + 1, in + nameAt, recLen - nameAt);
    for (std::size_t i = 0; i < nameWidth; ++i) {
      unsigned char &ch = out[nameAt + 1 + i];
      if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 'a' + 'A');
    }
    out += newRecLen;
  }
  *out = 0x1A;

  // The new index, bottom up: full leaves, then interior levels until one
  // page is left, which is the root.
  Bytes index(kPage);
  std::memcpy(index.data() + kNdxKeyLen, ndx.data() + kNdxKeyLen, kNdxExpr - kNdxKeyLen);
  index[kNdxUnique] = 1;
  std::strcpy(reinterpret_cast<char *>(index.data() + kNdxExpr), "UPPER(BBSNAME)");
  unsigned maxKeys = get16(ndx.data() + kNdxMaxKeys);
  std::vector<Child> level;
  level.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    level.push_back({0, static_cast<std::uint32_t>(i + 1),
                     table.data() + newHdrLen + i * newRecLen + nameAt + 1});
  bool leaves = true;
  do {
    level = buildLevel(level, leaves, maxKeys, keyLen, entLen, index);
    leaves = false;
  } while (level.size() > 1);
  put32(index.data() + kNdxRoot, level.empty() ? 1 : level[0].page);
  put32(index.data() + kNdxPages, static_cast<std::uint32_t>(index.size() / kPage));

  spill("temp.dbf", table);
  spill("temp.ndx", index);
  if (::unlink("dialbook.dbf") != 0 || ::unlink("dialbook.ndx") != 0 ||
      ::rename("temp.dbf", "dialbook.dbf") != 0 || ::rename("temp.ndx", "dialbook.ndx") != 0)
    die("swapping in the new pair failed");
  std::printf("conv_memory: %zu listings converted\n", order.size());
  return 0;
}
