// check_test.cpp - dbftool check: clean fixtures give no finding and exit
// 0; one piece of damage at a named place gives its finding and exit 1;
// random damage that the library refuses or reads differently is always
// reported; and on NDX files xbase64's checkndx agrees.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "filelib/core/codec.h"
#include "tests/support/descriptor.h"
#include "tests/tool/tool_fixture.h"

namespace tool_test {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

// The small table's layout (tool_fixture.h): header 225 bytes, records of 47.
constexpr std::size_t kHdrLen = 225, kRecLen = 47;
// Offsets within a record, counted from the deletion mark at 0. NOTE is 10 bytes wide and ends the
// record: 37 + 10 = 47.
constexpr std::size_t kQty = 13, kBorn = 28, kOk = 36, kNote = 37;
// Gives the file offset of record n, counted from 1, which is that of its deletion mark. Record 1
// lies at 225 and record 6 at 225 + 5 * 47 = 460.
std::size_t recordAt(int n) { return kHdrLen + static_cast<std::size_t>(n - 1) * kRecLen; }

// Overwrites bytes in place and writes no terminator. The length is not checked, so the text must
// be as wide as the field and end inside the file.
void patch(Bytes &b, std::size_t at, const std::string &text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}
void patch32(Bytes &b, std::size_t at, std::uint32_t v) { tf::putLE32(b.data() + at, v); }

class CheckTest : public ToolTest {};

// Guards against false alarms: both kinds of index and the memo file are checked in one run, and
// neither output stream may hold a word.
TEST_F(CheckTest, CleanFilesGiveNoFinding) {
  smallTable();
  bigTable();
  Outcome o =
      dbftool({"check", "t.dbf", "t.dbt", "big.dbf", "big.ndx", "big.ntx", "--table", "big.dbf"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

// Numbers as other writers store them: the exponent form, and a field of
// '*' for no number, are clean, and dump --json gives their values.
TEST_F(CheckTest, NumbersOfOtherWritersAreClean) {
  smallTable();
  Bytes table = readFile("t.dbf");
  patch(table, recordAt(1) + kQty, "  1.5E3");
  patch(table, recordAt(2) + kQty, "*******");
  writeFile("t.dbf", table);
  Outcome o = dbftool({"check", "t.dbf"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "");
  Outcome d = dbftool({"dump", "t.dbf", "--json", "--fields", "QTY"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out.substr(0, d.out.find('\n', d.out.find('\n') + 1)),
            "{\"_record\":1,\"QTY\":1500.0}\n{\"_record\":2,\"QTY\":null}");
}

// A type letter the library does not know, and one that the table's
// version does not have, are read all the same: notes, not damage; dump
// shows the unknown field's bytes in base64 with a note.
TEST_F(CheckTest, UnknownAndForeignTypesAreNotes) {
  smallTable();
  const Bytes table = readFile("t.dbf");
  struct Case {
    char letter;
    const char *note;
  } cases[] = {
      {'B', "t.dbf: field RATE: note: type B is none of the types of a dBASE III with memo table"},
      {'X', "t.dbf: field RATE: note: type letter 'X' is not known here"},
  };
  for (const Case &c : cases) {
    Bytes t = table;
    t[32 + 2 * 32 + 11] = static_cast<unsigned char>(c.letter);
    writeFile("t.dbf", t);
    Outcome o = dbftool({"check", "t.dbf"});
    EXPECT_EQ(o.status, 0) << c.letter << "\n" << o.out << o.err;
    EXPECT_NE((o.out + o.err).find(c.note), std::string::npos) << o.out << o.err;
  }
  Outcome d = dbftool({"dump", "t.dbf", "--json", "--fields", "RATE"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out.substr(0, d.out.find('\n')), "{\"_record\":1,\"RATE\":\"ICAgMC4xMjU=\"}");
  EXPECT_NE(d.err.find("field RATE has the type letter 0x58, which is not known here"),
            std::string::npos)
      << d.err;
}

// A Visual FoxPro table by its own rules: descriptor offsets against the
// widths, room in the null flags, the header's memo flag.
TEST_F(CheckTest, VisualFoxProDescriptors) {
  using testing_support::flaggedDescriptor;
  auto table = [](std::size_t nullWidth, std::uint32_t secondOffset, unsigned char tableFlags) {
    std::vector<Bytes> fields = {flaggedDescriptor("NAME", 'C', 4, 0x02),
                                 flaggedDescriptor("QTY", 'I', 4, 0x02),
                                 flaggedDescriptor("NOTES", 'M', 4, 0)};
    if (nullWidth > 0)
      fields.push_back(
          flaggedDescriptor("_NullFlags", '0', static_cast<unsigned char>(nullWidth), 0x05));
    std::size_t reclen = 1;
    for (Bytes &f : fields) {
      tf::putLE32(f.data() + 12, static_cast<std::uint32_t>(reclen));
      reclen += f[16];
    }
    tf::putLE32(fields[1].data() + 12, secondOffset);
    const std::size_t hdrlen = 32 + 32 * fields.size() + 1 + 263;
    Bytes t(32, 0);
    t[0] = 0x30;
    t[28] = tableFlags;
    tf::putLE16(t.data() + 8, static_cast<std::uint16_t>(hdrlen));
    tf::putLE16(t.data() + 10, static_cast<std::uint16_t>(reclen));
    for (const Bytes &f : fields) t.insert(t.end(), f.begin(), f.end());
    t.push_back(0x0D);
    t.resize(hdrlen, 0);
    t.push_back(0x1A);
    writeFile("v.dbf", t);
    Bytes fpt(512, 0);
    fpt[3] = 8;
    fpt[7] = 64;
    writeFile("v.fpt", fpt);
  };
  struct Case {
    std::size_t nullWidth;
    std::uint32_t offset;
    unsigned char flags;
    int status;
    const char *finding;  // null: none
  } cases[] = {
      {1, 5, 0x02, 0, nullptr},
      {1, 7, 0x02, 1, "v.dbf: field QTY: the descriptor gives offset 7, the widths before it 5"},
      {0, 5, 0x02, 1, "v.dbf: null flags: 2 fields need a null flag, but the table has no null"},
      {1, 5, 0x00, 0, "v.dbf: header: note: memo fields, but the table flags (0x00) do not say"},
  };
  for (const Case &c : cases) {
    table(c.nullWidth, c.offset, c.flags);
    Outcome o = dbftool({"check", "v.dbf"});
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    if (c.finding == nullptr)
      EXPECT_EQ(o.out, "") << o.out;
    else
      EXPECT_NE(o.out.find(c.finding), std::string::npos) << o.out << o.err;
  }
}

struct TableCase {
  const char *name;
  // Changes copies of the two files in memory; the test writes them out afterwards.
  std::function<void(Bytes &table, Bytes &memo)> damage;
  // Text that the output must contain. It may be only the start of a finding, as with the library
  // error.
  const char *finding;
};

TEST_F(CheckTest, EachTableDamageIsReportedWhereItIs) {
  smallTable();
  const Bytes table = readFile("t.dbf"), memo = readFile("t.dbt");
  const TableCase cases[] = {
      {"count beyond the file", [](Bytes &t, Bytes &) { patch32(t, 4, 9); },
       "t.dbf: header: the record count 9 needs 423 bytes of records, the file holds 282 (6 whole "
       "records)"},
      {"file cut short", [](Bytes &t, Bytes &) { t.resize(recordAt(6) + 20); },
       "t.dbf: header: the record count 6 needs 282 bytes of records, the file holds 255 (5 whole "
       "records)"},
      {"records past the count", [](Bytes &t, Bytes &) { t.resize(t.size() + kRecLen, ' '); },
       "t.dbf: header: 47 bytes follow the last of the 6 records the header counts (1 more whole "
       "records)"},
      {"tracked count", [](Bytes &t, Bytes &) { patch32(t, 22, 5); },
       "t.dbf: header extension: the tracked record count 5 differs from the record count 6"},
      {"chain cycle", [](Bytes &t, Bytes &) { patch32(t, recordAt(5) + 1, 5); },
       "t.dbf: deleted-record chain: the link in record 5 leads back to record 5: the chain has a "
       "cycle"},
      {"chain out of range", [](Bytes &t, Bytes &) { patch32(t, recordAt(5) + 1, 99); },
       "t.dbf: deleted-record chain: the link in record 5 is 99, not a record of the table (1 to "
       "6)"},
      {"live record on the chain", [](Bytes &t, Bytes &) { patch32(t, 18, 1); },
       "t.dbf: record 1: a live record is on the deleted-record chain (the header's chain head "
       "names it)"},
      {"number", [](Bytes &t, Bytes &) { patch(t, recordAt(1) + kQty, "  12x50"); },
       "t.dbf: record 1 field QTY: \"  12x50\" is not a number"},
      {"number with a blank inside",
       [](Bytes &t, Bytes &) { patch(t, recordAt(1) + kQty, "  12 34"); },
       "t.dbf: record 1 field QTY: \"  12 34\" is not a number"},
      {"number with a comma", [](Bytes &t, Bytes &) { patch(t, recordAt(1) + kQty, "    1,5"); },
       "t.dbf: record 1 field QTY: \"    1,5\" is not a number"},
      {"date", [](Bytes &t, Bytes &) { patch(t, recordAt(2) + kBorn, "19991399"); },
       "t.dbf: record 2 field BORN: \"19991399\" is not a date YYYYMMDD"},
      {"logical", [](Bytes &t, Bytes &) { patch(t, recordAt(3) + kOk, "X"); },
       "t.dbf: record 3 field OK: \"X\" is not a logical value"},
      {"deletion mark", [](Bytes &t, Bytes &) { patch(t, recordAt(6), "#"); },
       "t.dbf: record 6: deletion mark 0x23 is neither a blank nor '*': the record is neither "
       "live nor deleted"},
      {"deletion mark of record 1", [](Bytes &t, Bytes &) { t[recordAt(1)] = 0x14; },
       "t.dbf: record 1: deletion mark 0x14 is neither a blank nor '*'"},
      {"deletion mark on the chain", [](Bytes &t, Bytes &) { t[recordAt(5)] = 0; },
       "t.dbf: record 5: deletion mark 0x00 is neither a blank nor '*' on the deleted-record "
       "chain (the header's chain head names it)"},
      {"memo block past the memos",
       [](Bytes &t, Bytes &) { patch(t, recordAt(1) + kNote, "        99"); },
       "t.dbf: record 1 field NOTE: names a block outside the memo file's used blocks"},
      {"memo without terminator",
       [](Bytes &, Bytes &m) { m[4 * 512 + 4] = 'x', m[4 * 512 + 5] = 'x'; },
       "t.dbf: record 6 field NOTE: names a memo without a terminator before the end of the memo "
       "file"},
      {"memo header", [](Bytes &, Bytes &m) { patch32(m, 0, 2); },
       "t.dbt: header: the next free block 2 lies inside the file (5 blocks): new memos would "
       "overwrite old ones"},
      {"type byte", [](Bytes &t, Bytes &) { t[32 + 2 * 32 + 11] = 0x01; },
       "t.dbf: field RATE: type byte 0x01 is no type letter"},
      {"version byte", [](Bytes &t, Bytes &) { t[0] = 0x01; },
       "t.dbf: header: version byte 0x01 is not that of a table"},
      {"short header", [](Bytes &t, Bytes &) { t.resize(20); },
       "t.dbf: header: the file is shorter than a table's 32-byte header"},
      {"field width", [](Bytes &t, Bytes &) { t[32 + 3 * 32 + 16] = 200; },
       "t.dbf: header: the record length 47 is not 1 plus the sum of the field widths"},
      {"record length",
       [](Bytes &t, Bytes &) {
         tf::putLE16(t.data() + 10, 415);
         t.resize(225 + 6 * 415, ' ');
       },
       "t.dbf: header: the record length 415 is not 1 plus the sum of the field widths"},
      {"descriptors", [](Bytes &t, Bytes &) { t[32 + 6 * 32] = 'X'; },
       "t.dbf: table: the library refuses to open it (library error 709"},
      // What other readers take otherwise than the library does.
      {"date with a leading blank",
       [](Bytes &t, Bytes &) { patch(t, recordAt(1) + kBorn, " 9950101"); },
       "t.dbf: record 1 field BORN: \" 9950101\" has blanks among its digits"},
      {"date with an inner blank",
       [](Bytes &t, Bytes &) { patch(t, recordAt(2) + kBorn, "1995 101"); },
       "t.dbf: record 2 field BORN: \"1995 101\" has blanks among its digits"},
      {"byte after the records",
       [](Bytes &t, Bytes &) {
         if (t.size() == recordAt(7)) t.push_back('X');
         t.back() = 'X';
       },
       "t.dbf: end of file: the byte after the last record is 0x58, not the end-of-data mark"},
      {"character field with decimals", [](Bytes &t, Bytes &) { t[32 + 17] = 2; },
       "t.dbf: field NAME: a character field with 2 decimals: some readers take the decimals for "
       "the high byte of its width (524, not 12)"},
      {"NUL in a character field",
       [](Bytes &t, Bytes &) { patch(t, recordAt(1) + 1, std::string("An\0n", 4)); },
       "holds NUL bytes"},
      {"a name used twice",
       [](Bytes &t, Bytes &) { patch(t, 32 + 2 * 32, std::string("QTY\0", 4)); },
       "t.dbf: field QTY: the name of fields 2 and 3"},
      {"memo field without a memo file", [](Bytes &t, Bytes &) { t[0] = 0x03; },
       "t.dbf: field NOTE: a memo field, but the table has no memo file"},
  };
  for (const TableCase &c : cases) {
    Bytes t = table, m = memo;
    c.damage(t, m);
    writeFile("t.dbf", t);
    writeFile("t.dbt", m);
    Outcome o = dbftool({"check", "t.dbf"});
    EXPECT_EQ(o.status, 1) << c.name << "\n" << o.out << o.err;
    EXPECT_NE(o.out.find(c.finding), std::string::npos) << c.name << ":\n" << o.out << o.err;
  }
}

// A table named together with its memo file is checked once per finding:
// each is printed once.
TEST_F(CheckTest, FindingsOfATableNamedWithItsMemoFileArePrintedOnce) {
  smallTable();
  Bytes t = readFile("t.dbf");
  patch(t, recordAt(1) + kQty, "  12x50");
  writeFile("t.dbf", t);
  Outcome o = dbftool({"check", "t.dbf", "t.dbt"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "t.dbf: record 1 field QTY: \"  12x50\" is not a number\n");
}

// Where the entries of an index page lie in the file, for either format.
struct Layout {
  // True for NTX, which stores page links as byte offsets; false for NDX, which stores page
  // numbers.
  bool ntx;
  std::size_t pagelen;
  // Returns the file offset of entry i, counted from 0. An NTX page has a table of 16-bit offsets
  // after its 2-byte count, and the entry is found through it. An NDX page has entries of 48 bytes
  // one after another from byte 4: entry 2 of page 3 lies at 3 * 512 + 4 + 96 = 1636.
  std::size_t entry(const Bytes &b, std::uint32_t page, int i) const {
    std::size_t at = page * pagelen;
    if (ntx) return at + tf::getLE16(b.data() + at + 2 + 2 * i);
    return at + 4 + static_cast<std::size_t>(i) * 48;
  }
  // Returns the page an entry points down to, as a page number in both formats: an NTX link of
  // 3072 gives 3. The link is the first four bytes of the entry.
  std::uint32_t child(const Bytes &b, std::size_t entry) const {
    std::uint32_t v = tf::getLE32(b.data() + entry);
    return ntx ? v / 1024 : v;
  }
  // The reverse of child: takes a page number and stores it in the form the format uses.
  void setChild(Bytes &b, std::size_t entry, std::uint32_t page) const {
    tf::putLE32(b.data() + entry, ntx ? page * 1024 : page);
  }
  // The header keeps the root at byte 4 in NTX, as an offset, and at byte 0 in NDX, as a page
  // number.
  std::uint32_t root(const Bytes &b) const {
    return ntx ? tf::getLE32(b.data() + 4) / 1024 : tf::getLE32(b.data());
  }
};

struct IndexCase {
  const char *name;
  // Gets the file, its layout, the root, an interior page under it and the
  // first leaf under that.
  std::function<void(Bytes &, const Layout &, std::uint32_t root, std::uint32_t inner,
                     std::uint32_t leaf)>
      damage;
  const char *finding;  // after "big.ndx: " or "big.ntx: "
  // What the check finds instead in the classic NTX arrangement of big.ntx,
  // where an interior key is an entry of its own; null when the same.
  const char *classicFinding = nullptr;
};

TEST_F(CheckTest, EachIndexDamageIsReportedWhereItIs) {
  bigTable();
  const IndexCase cases[] = {
      {"separator",
       [](Bytes &b, const Layout &l, auto root, auto, auto) {
         b[l.entry(b, root, 0) + 8 + 3] = '9';
       },
       "entry 1: separator \"KEY9", "comes after \"KEY9"},
      {"order in a leaf",
       [](Bytes &b, const Layout &l, auto, auto, auto leaf) {
         std::swap_ranges(b.begin() + static_cast<long>(l.entry(b, leaf, 0) + 8),
                          b.begin() + static_cast<long>(l.entry(b, leaf, 0) + 48),
                          b.begin() + static_cast<long>(l.entry(b, leaf, 1) + 8));
       },
       "entry 2: key \"KEY00000\" comes after \"KEY00003\": keys out of order"},
      {"child outside",
       [](Bytes &b, const Layout &l, auto root, auto, auto) {
         l.setChild(b, l.entry(b, root, 1), 999);
       },
       "page 999: lies outside the file's pages"},
      {"cycle",
       [](Bytes &b, const Layout &l, auto root, auto inner, auto) {
         l.setChild(b, l.entry(b, inner, 1), root);
       },
       ": is reached a second time: the tree has a cycle or a shared page"},
      {"leaf count",
       [](Bytes &b, const Layout &l, auto, auto, auto leaf) { b[leaf * l.pagelen] = 200; },
       ": cannot be read, or its entry count does not fit the page"},
      {"record out of range",
       [](Bytes &b, const Layout &l, auto, auto, auto leaf) {
         tf::putLE32(b.data() + l.entry(b, leaf, 2) + 4, 999);
       },
       "entry 3: names record 999, which the table does not hold (1 to 400)"},
      {"record twice",
       [](Bytes &b, const Layout &l, auto, auto, auto leaf) {
         std::memcpy(b.data() + l.entry(b, leaf, 2) + 4, b.data() + l.entry(b, leaf, 1) + 4, 4);
       },
       "has an entry already"},
  };
  for (const char *name : {"big.ndx", "big.ntx"}) {
    Layout l{std::string(name) == "big.ntx", std::string(name) == "big.ntx" ? 1024u : 512u};
    const Bytes clean = readFile(name);
    std::uint32_t root = l.root(clean);
    std::uint32_t inner = l.child(clean, l.entry(clean, root, 0));
    std::uint32_t leaf = l.child(clean, l.entry(clean, inner, 0));
    for (const IndexCase &c : cases) {
      Bytes b = clean;
      c.damage(b, l, root, inner, leaf);
      writeFile(name, b);
      Outcome o = dbftool({"check", name, "--table", "big.dbf"});
      EXPECT_EQ(o.status, 1) << name << " " << c.name << "\n" << o.out << o.err;
      const char *finding = l.ntx && c.classicFinding != nullptr ? c.classicFinding : c.finding;
      EXPECT_NE(o.out.find(finding), std::string::npos) << name << " " << c.name << ":\n"
                                                        << o.out << o.err;
      // Damage, and only damage, gets the rebuild that mends it, naming
      // what the rebuilt file will be.
      const std::string mend = std::string(name) + ": repair: note: `dbftool reindex " + name +
                               " big.dbf` rebuilds it from its table (" +
                               (l.ntx ? "NTX, classic arrangement" : "NDX") + ")\n";
      EXPECT_NE(o.out.find(mend), std::string::npos) << o.out;
    }
    writeFile(name, clean);
  }
  // The header's page count below the pages in the file (NDX keeps one):
  // the library refuses such an index at open.
  Bytes b = readFile("big.ndx");
  patch32(b, 4, 40);
  writeFile("big.ndx", b);
  Outcome o = dbftool({"check", "big.ndx"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("big.ndx: header: the library refuses the header (library error 2502"),
            std::string::npos)
      << o.out;
}

TEST_F(CheckTest, EntriesAgainstTheTable) {
  bigTable();
  toolSettings();
  // A record whose key field changed after the index was built, and one
  // whose entry is gone.
  char name[] = "big.dbf", ndx[] = "big.ndx";
  HdlDbf t = TFDOPEN(name);
  ASSERT_GT(t, 0);
  ASSERT_EQ(TFDREAD(t, 7, nullptr), 0);
  char key[TF_KEY_MAX + 1];
  HdlNdx ix = TFIOPEN(ndx);
  ASSERT_GT(ix, 0);
  ASSERT_EQ(TFIKEYOF(ix, t, key), 0);
  ASSERT_EQ(TFDPUTFLD(t, "KEY", "key99999"), 0);
  ASSERT_EQ(TFDWRITE(t, 7, nullptr), 0);
  ASSERT_EQ(TFDREAD(t, 9, nullptr), 0);
  ASSERT_EQ(TFIKEYOF(ix, t, key), 0);
  ASSERT_EQ(TFIDELKEY(ix, key, 9), 0);
  ASSERT_EQ(TFICLOSE(ix), 0);
  ASSERT_EQ(TFDCLOSE(t), 0);
  Outcome o = dbftool({"check", "big.ndx", "--table", "big.dbf"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("of record 7 is not its key under the expression, \"KEY99999\""),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("big.ndx: record 9: of big.dbf has no entry in the index"),
            std::string::npos)
      << o.out;
  // The wrong key is found by a second walk of the tree, which repeats no
  // finding of the first: these two lines and no more, then the note on
  // what rebuilds it, naming what it will be.
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 3) << o.out;
  EXPECT_NE(o.out.find("big.ndx: repair: note: `dbftool reindex big.ndx big.dbf` rebuilds it from "
                       "its table (NDX)\n"),
            std::string::npos)
      << o.out;
  // Without the table the tree itself is sound.
  EXPECT_EQ(dbftool({"check", "big.ndx"}).status, 0);
}

// Exit 2 sets files that cannot be read apart from damaged ones, which give 1. The messages go to
// the error stream, and the second file is still tried after the first has failed.
TEST_F(CheckTest, FilesThatCannotBeCheckedExitWithTwo) {
  Outcome o = dbftool({"check", "missing.dbf", "missing.ndx"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("missing.dbf: cannot be read"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("missing.ndx: cannot be opened"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace tool_test
