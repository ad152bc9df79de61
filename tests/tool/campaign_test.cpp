// campaign_test.cpp - check against random damage: good fixtures are
// damaged one mutation at a time (a byte set where the library's structures
// live, a word set to an edge value, the file cut short), and every damaged
// file that the library refuses or reads differently from the good one must
// be reported by check.  On NDX files xbase64's checkndx gives a second
// opinion: whatever it finds damaged, check finds damaged too.  Field bytes
// of character fields and digits of numbers are left alone: a changed name
// or amount is no damage anyone can see.
#include <unistd.h>

#include <cstring>
#include <random>

#include "filelib/core/codec.h"
#include "tests/tool/tool_fixture.h"

namespace tool_test {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

constexpr int kRounds = 150;  // mutations per file

// What the library makes of a table: every field of every record, or the
// code with which it refuses.
std::string tableReading(const char *table) {
  toolSettings();
  TfFileMode = TF_MODE_BINARY | TF_MODE_RDONLY;
  std::vector<char> n(table, table + std::strlen(table) + 1);
  HdlDbf t = TFDOPEN(n.data());
  if (t < 0) return "refused";
  // A count may claim billions of records of a small file: the reading
  // stops one record past the file's end, and the count tells the rest.
  const SlotT &s = TfFile[t];
  const RNum inFile = (TFSLOTFLEN(t) - s.hdrlen) / (s.reclen > 0 ? s.reclen : 1);
  std::string out = "count " + std::to_string(TFDSIZE(t)) + "\n";
  for (RNum r = 1; r <= TFDSIZE(t) && r <= inFile + 1; ++r) out += fields(t, r) + "\n";
  TFDCLOSE(t);
  return out;
}

// What the library makes of an index: its entries in order, or the code.
std::string indexReading(const char *index) {
  toolSettings();
  TfFileMode = TF_MODE_BINARY | TF_MODE_RDONLY;
  TfIndexType = std::strstr(index, ".ntx") != nullptr ? 1 : 0;
  std::vector<char> n(index, index + std::strlen(index) + 1);
  HdlNdx h = TFIOPEN(n.data());
  if (h < 0) return "refused";
  std::string out;
  char key[TF_KEY_MAX + 1];
  int steps = 0;
  for (RNum r = TFIGETFST(h, key); r != 0 && ++steps < 10000; r = TFIGETNXT(h, key)) {
    if (r < 0) {
      out += "error ";
      out += std::to_string(TfErr);
      break;
    }
    out.append(key, TfFile[h].keylen);
    out += '|';
    out += std::to_string(r);
    out += '\n';
  }
  TFICLOSE(h);
  return out;
}

class Mutator {
 public:
  explicit Mutator(unsigned seed) : rng_(seed) {}
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  unsigned char byte() { return static_cast<unsigned char>(pick(256)); }
  // A 32-bit value that structures trip over.
  std::uint32_t edge(std::uint32_t near) {
    const std::uint32_t values[] = {0,        1,          2,          near - 1,   near,
                                    near + 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 512};
    return values[pick(sizeof values / sizeof values[0])];
  }

 private:
  std::mt19937 rng_;
};

class CampaignTest : public ToolTest {};

// Damages one of the small table's files where the library's structures
// are: header fields, descriptors, marks, the chain link, impossible bytes
// in typed fields, the memo header and terminators, or a cut.
std::string damageTable(Mutator &m, Bytes &t, Bytes &memo) {
  const std::size_t hdr = 225, rec = 47;
  std::size_t kind = m.pick(8);
  std::string what = "kind " + std::to_string(kind);
  switch (kind) {
    case 0: {  // a header byte (the date aside)
      std::size_t at = m.pick(28) + 4;
      t[at] = m.byte();
      break;
    }
    case 1:
      tf::putLE32(t.data() + 4 * (1 + m.pick(6)) - (m.pick(2) ? 0 : 2), m.edge(6));
      break;
    case 2: {  // type, width or decimals of a descriptor, or the terminator
      const std::size_t at[] = {11, 16, 17};
      if (m.pick(7) == 0)
        t[hdr - 1] = m.byte();
      else
        t[32 + 32 * m.pick(6) + at[m.pick(3)]] = m.byte();
      break;
    }
    case 3: {  // a mark that is neither blank nor '*' (a new '*' is a deletion, no damage)
      unsigned char c = m.byte();
      t[hdr + rec * m.pick(6)] = c == ' ' || c == '*' ? '\x01' : c;
      break;
    }
    case 4:
      tf::putLE32(t.data() + hdr + rec * 4 + 1, m.edge(6));
      break;
    case 5: {  // an impossible byte in a number, date, logical or memo field
      const std::size_t from[] = {13, 20, 28, 36, 37}, width[] = {7, 8, 8, 1, 10};
      std::size_t f = m.pick(5);
      const unsigned char bad[] = {'x', 0x01, 0xFF, '#'};
      // Record 5 is on the chain: its bytes past the link are free space.
      const std::size_t records[] = {0, 1, 2, 3, 5};
      t[hdr + rec * records[m.pick(5)] + from[f] + m.pick(width[f])] = bad[m.pick(4)];
      break;
    }
    case 6:
      if (m.pick(2))
        tf::putLE32(memo.data(), m.edge(5));
      else {
        // A memo's terminator (a single 0x1A still ends a memo).
        std::vector<std::size_t> ends;
        for (std::size_t i = 512; i + 1 < memo.size(); ++i)
          if (memo[i] == 0x1A && memo[i + 1] == 0x1A) ends.push_back(i++);
        std::size_t at = ends[m.pick(ends.size())];
        memo[at] = memo[at + 1] = 'x';
      }
      break;
    default:
      if (m.pick(2))
        t.resize(m.pick(t.size()));
      else
        memo.resize(m.pick(memo.size()));
      break;
  }
  return what;
}

TEST_F(CampaignTest, DamagedTablesThatReadDifferentlyAreReported) {
  smallTable();
  const Bytes table = readFile("t.dbf"), memo = readFile("t.dbt");
  const std::string good = tableReading("t.dbf");
  ASSERT_EQ(good.find("refused"), std::string::npos);
  int differ = 0, reported = 0;
  for (unsigned seed = 1; seed <= kRounds; ++seed) {
    Mutator m(seed);
    Bytes t = table, d = memo;
    std::string what = damageTable(m, t, d);
    if (t == table && d == memo) continue;
    writeFile("t.dbf", t);
    writeFile("t.dbt", d);
    Outcome o = dbftool({"check", "t.dbf"});
    ASSERT_TRUE(o.status == 0 || o.status == 1)
        << "seed " << seed << ": exit " << o.status << o.err;
    reported += o.status == 1;
    std::string reading = tableReading("t.dbf");
    if (reading != good) {
      ++differ;
      // A type letter the library does not know is read as its bytes: a
      // note (exit 0) that names the field, never silence.
      if (o.status == 0 && o.out.find("is not known here") != std::string::npos) continue;
      EXPECT_EQ(o.status, 1) << "seed " << seed << " (" << what
                             << "): the library reads this table differently, check is silent:\n"
                             << reading;
    }
  }
  std::printf("tables: %d damaged files read differently, %d reported\n", differ, reported);
  EXPECT_GT(differ, kRounds / 3);
}

// Damages an index: a byte of the header's fields or of any page, a page's
// count or an entry's child or record number set to an edge value, a cut.
std::string damageIndex(Mutator &m, Bytes &b, std::size_t pagelen, bool ntx) {
  std::size_t pages = b.size() / pagelen;
  std::size_t page = 1 + m.pick(pages - 1);
  std::size_t kind = m.pick(5);
  std::string what = "kind " + std::to_string(kind) + " page " + std::to_string(page);
  switch (kind) {
    case 0: {
      std::size_t at = m.pick(ntx ? 22 : 24);
      b[at] = m.byte();
      what += " header byte " + std::to_string(at);
      break;
    }
    case 1:
      b[page * pagelen + m.pick(pagelen)] = m.byte();
      break;
    case 2:
      b[page * pagelen + m.pick(2)] = m.byte();
      break;
    case 3: {
      std::size_t e = ntx ? tf::getLE16(b.data() + page * pagelen + 2 + 2 * m.pick(4))
                          : 4 + 48 * m.pick(4);
      if (e + 8 <= pagelen)
        tf::putLE32(b.data() + page * pagelen + e + 4 * m.pick(2),
                    ntx && m.pick(2) ? m.edge(static_cast<std::uint32_t>(pages)) * 1024
                                     : m.edge(static_cast<std::uint32_t>(pages)));
      break;
    }
    default:
      b.resize(m.pick(b.size()));
      break;
  }
  return what;
}

// xbase64's checkndx: 0 when it finds every record's key, 1 when it
// reports damage, -1 when it could not read the index at all.
int checkndx(const char *table, const char *index, long records) {
  if (access(CHECKNDX_BIN, X_OK) != 0) return -2;
  Outcome o = run("/usr/bin/timeout", {"10", CHECKNDX_BIN, table, index});
  if (o.status != 0 || o.out.find("Ndx integrity check = ") == std::string::npos) return -1;
  bool clean = o.out.find("Ndx integrity check = 0\n") != std::string::npos &&
               o.out.find("Total records checked = " + std::to_string(records) + "\n") !=
                   std::string::npos;
  return clean ? 0 : 1;
}

TEST_F(CampaignTest, DamagedIndexesThatReadDifferentlyAreReported) {
  bigTable();
  ASSERT_EQ(checkndx("big.dbf", "big.ndx", 400), 0)
      << "xbase64's checkndx (" CHECKNDX_BIN
         ") is missing or refuses the good index; run tools/install-deps";
  struct Peer {
    int both = 0, agree = 0, stricter = 0;
  } peer;
  for (const char *name : {"big.ndx", "big.ntx"}) {
    bool ntx = std::strstr(name, ".ntx") != nullptr;
    const Bytes clean = readFile(name);
    const std::string good = indexReading(name);
    ASSERT_EQ(good.find("refused"), std::string::npos);
    int differ = 0;
    for (unsigned seed = 1; seed <= kRounds; ++seed) {
      Mutator m(seed * 7919u);
      Bytes b = clean;
      std::string what = damageIndex(m, b, ntx ? 1024 : 512, ntx);
      if (b == clean) continue;
      writeFile(name, b);
      Outcome o = dbftool({"check", name, "--table", "big.dbf"});
      std::string reading = indexReading(name);
      ASSERT_TRUE(o.status == 0 || o.status == 1)
          << name << " seed " << seed << ": exit " << o.status << o.err;
      if (reading != good) {
        ++differ;
        EXPECT_EQ(o.status, 1) << name << " seed " << seed << " (" << what
                               << "): the library reads it differently, check is silent";
      }
      // checkndx takes almost half a second a file: every fifth is enough.
      if (ntx || seed % 5 != 0) continue;
      int xb = checkndx("big.dbf", name, 400);
      if (xb < 0) continue;
      // The library reads only the low byte of the header's 16-bit words
      // (key length, keys per page, key type, entry length) and cannot show
      // a checker the high byte that xbase64 reads: those files are left
      // out of the comparison.
      const char *highBytes[] = {" header byte 13", " header byte 15", " header byte 17",
                                 " header byte 19"};
      bool unseen = false;
      for (const char *h : highBytes) unseen = unseen || what.ends_with(h);
      if (unseen) continue;
      ++peer.both;
      if (xb == 1) {
        EXPECT_EQ(o.status, 1) << "seed " << seed << " (" << what
                               << "): checkndx finds damage, check does not";
      }
      peer.agree += (xb == 1) == (o.status == 1);
      peer.stricter += xb == 0 && o.status == 1;
    }
    writeFile(name, clean);
    std::printf("%s: %d damaged files read differently\n", name, differ);
    EXPECT_GT(differ, kRounds / 4) << name;
  }
  std::printf(
      "checkndx read %d damaged NDX files: same verdict on %d, check alone finds damage in %d\n",
      peer.both, peer.agree, peer.stricter);
}

}  // namespace
}  // namespace tool_test
