// format_test.cpp - the bytes the index layer writes: new-file headers of
// both formats, derived values, creation arguments, and the pages of the
// first splits (ascending, descending, short keys) read back from the file
// after TFICLOSE.  The golden byte tests spell offsets as numbers on
// purpose: they check the file against its documented bytes, and so the
// layout constants themselves; the other tests read fields by name.
#include <cstring>

#include "filelib/index/format.h"
#include "filelib/index/layout.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes &b, std::size_t at, unsigned v) {
  tf::putLE16(b.data() + at, static_cast<std::uint16_t>(v));
}
void put32(Bytes &b, std::size_t at, std::uint32_t v) { tf::putLE32(b.data() + at, v); }

TEST(IndexHeader, ListingIndexNdxBytes) {
  testing_support::ScratchDir dir;
  ASSERT_EQ(TFICREATE((ChrP) "temp", 40, 'C', 0, (ChrP) "UPPER(BBSNAME)"), 0);
  Bytes want(1024, 0);
  put32(want, 0, 1);    // root page
  put32(want, 4, 2);    // page count
  put16(want, 12, 40);  // key length
  put16(want, 14, 10);  // keys per page
  put16(want, 16, 0);   // character keys
  put16(want, 18, 48);  // entry length
  want[23] = 1;         // unique
  std::memcpy(want.data() + 24, "UPPER(BBSNAME)", 15);
  EXPECT_EQ(testing_support::readFile("temp.NDX"), want);
}

TEST(IndexHeader, Key40NtxBytes) {
  testing_support::ScratchDir dir;
  TfIndexType = 1;
  ASSERT_EQ(TFICREATE((ChrP) "temp", 40, 'C', 0, (ChrP) "UPPER(BBSNAME)"), 0);
  TfIndexType = 0;
  Bytes want(2048, 0);
  const unsigned char start[] = {0x06, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00};
  std::memcpy(want.data(), start, sizeof start);
  put16(want, 12, 48);  // entry length
  put16(want, 14, 40);  // key length
  put16(want, 18, 18);  // keys per page
  put16(want, 20, 9);   // half
  std::memcpy(want.data() + 22, "UPPER(BBSNAME)", 15);
  put16(want, 278, 1);  // unique
  EXPECT_EQ(testing_support::readFile("temp.NTX"), want);
}

// Derived header values, read back through an open slot.
struct Derived {
  BytT type;
  int keylen;
  char keytype;
  unsigned wantKeylen, wantEntlen, wantMaxent, wantHalf;
  BytT wantKeytype;
};

// The format a file name names, by its extension alone, in any case; and
// each format's table is found again by its setting and by its slot kind.
TEST(IndexFormats, ChosenByNameSettingAndKind) {
  const struct {
    const char *name;
    IntT format;
  } names[] = {{"a.ndx", 0},      {"A.NTX", 1},  {"dir/b.Ntx", 1}, {"x.ntx/a", -1}, {"a", -1},
               {"a.ntx.bak", -1}, {"a.dbf", -1}, {".ndx", 0},      {"a.", -1},      {nullptr, -1}};
  for (const auto &c : names) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "null");
    EXPECT_EQ(TFIFORMATOF(c.name), c.format);
  }
  // The NTX arrangements share a kind; the slot's arrangement flag tells them.
  for (int number : {TF_INDEX_NDX, TF_INDEX_NTX, TF_INDEX_NTX_OWN}) {
    const tf::ix::IndexFormat *f = tf::ix::formatNumbered(number);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number, number);
    SlotT slot{};
    slot.kind = f->kind;
    slot.flags = static_cast<FlgT>(f->arrangement | TF_FLAG_DUPS);
    EXPECT_EQ(tf::ix::formatOfSlot(&slot), f);
    EXPECT_TRUE(tf::ix::isIndexKind(f->kind));
  }
  EXPECT_EQ(tf::ix::formatNumbered(3), nullptr);
  EXPECT_FALSE(tf::ix::isIndexKind(TF_KIND_TABLE));
}

TEST(IndexHeader, DerivedValues) {
  const Derived cases[] = {
      {0, 1, 'C', 1, 12, 42, 0, 0},     {0, 4, 'c', 4, 12, 42, 0, 0},
      {0, 5, 'C', 5, 16, 31, 0, 0},     {0, 40, 'C', 40, 48, 10, 0, 0},
      {0, 100, 'C', 100, 108, 4, 0, 0}, {0, 40, 'N', 8, 16, 31, 0, 1},
      {0, 3, 'd', 8, 16, 31, 0, 1},     {1, 1, 'C', 1, 9, 90, 45, 0},
      {1, 8, 'X', 8, 16, 54, 27, 0},    {1, 40, 'C', 40, 48, 18, 9, 0},
      {1, 100, 'C', 100, 108, 7, 3, 0},
  };
  for (const Derived &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << int(c.type) << " keylen " << c.keylen << " keytype " << c.keytype);
    testing_support::ScratchDir dir;
    TfIndexType = c.type;
    HdlNdx h = createOpen("d", c.keylen, false, c.keytype);
    ASSERT_GT(h, 0) << TfErr;
    const SlotT &s = TfFile[h];
    EXPECT_EQ(s.keylen, c.wantKeylen);
    EXPECT_EQ(s.entlen, c.wantEntlen);
    EXPECT_EQ(s.maxent, c.wantMaxent);
    EXPECT_EQ(s.keytype, c.wantKeytype);
    EXPECT_STREQ(s.keyexpr, "KEY");
    if (c.type == 1) {
      Bytes b = testing_support::readFile("d.NTX");
      EXPECT_EQ(tf::getLE16(b.data() + tf::ix::ntx::kHdrHalf), c.wantHalf);
    }
    EXPECT_EQ(TFICLOSE(h), 0);
    TfIndexType = 0;
  }
}

// Creation arguments are checked before any file is touched: an existing
// index survives every refused call.
TEST_P(FormatTest, CreateRefusesBadArgumentsWithoutTouchingFiles) {
  HdlNdx h = createOpen("keep", 8, false);
  ASSERT_GT(h, 0);
  ASSERT_EQ(put(h, "ABCDEFGH", 1), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  const Bytes before = bytes("keep");
  std::string long_expr(ntx() ? 256 : 129, 'E');
  struct Bad {
    int keylen;
    char type;
    int dups;
    const char *expr;
    int code;
  } cases[] = {
      {0, 'C', 0, "K", TFE_ICREATE_KEYLEN},
      {101, 'C', 0, "K", TFE_ICREATE_KEYLEN},
      {8, 'C', 2, "K", TFE_ICREATE_DUPS},
      {8, 'C', 0, nullptr, TFE_ICREATE_EXPR},
      {8, 'C', 0, long_expr.c_str(), TFE_ICREATE_EXPR},
      {8, 'X', 0, "K", ntx() ? 0 : TFE_ICREATE_KEYTYPE},
  };
  for (const Bad &c : cases) {
    SCOPED_TRACE(testing::Message() << "keylen " << c.keylen << " type " << c.type);
    const char *name = c.code == 0 ? "xtype" : "keep";
    int rc = TFICREATE(const_cast<ChrP>(name), static_cast<BytT>(c.keylen), c.type,
                       static_cast<FlgT>(c.dups), const_cast<ChrP>(c.expr));
    if (c.code == 0) {
      EXPECT_EQ(rc, 0);  // NTX has no key type
      continue;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(TfErr, c.code);
    EXPECT_EQ(bytes("keep"), before);
    EXPECT_FALSE(std::filesystem::exists(file("other")));
  }
  // The longest expression is accepted and stored.
  std::string longest(ntx() ? 255 : 128, 'E');
  ASSERT_EQ(TFICREATE((ChrP) "other", 8, 'C', 1, longest.data()), 0);
  h = TFIOPEN((ChrP) "other");
  ASSERT_GT(h, 0);
  EXPECT_EQ(std::string(TfFile[h].keyexpr), longest);
  EXPECT_NE(TfFile[h].flags & TF_FLAG_DUPS, 0);
  EXPECT_EQ(TFICLOSE(h), 0);

  // A name too long for a slot cannot be given its extension.
  std::string longName(TF_NAME_MAX, 'n');
  EXPECT_EQ(TFICREATE(longName.data(), 8, 'C', 0, (ChrP) "K"), -1);
  EXPECT_EQ(TfErr, TFE_ICREATE_CREATE);
  EXPECT_EQ(TFIOPEN(longName.data()), -1);
  EXPECT_EQ(TfErr, TFE_IOPEN_OPEN);

  TfIndexType = 3;
  EXPECT_EQ(TFICREATE((ChrP) "keep", 8, 'C', 0, (ChrP) "K"), -1);
  EXPECT_EQ(TfErr, TFE_ICREATE_TYPE);
  EXPECT_EQ(TFIOPEN((ChrP) "keep"), -1);
  EXPECT_EQ(TfErr, TFE_IOPEN_TYPE);
  EXPECT_EQ(bytes("keep"), before);
}

// One page of an index file, decoded from its bytes.
struct FilePage {
  unsigned count;                    // as stored
  std::vector<std::uint32_t> child;  // page numbers
  std::vector<RNum> rec;
  std::vector<std::string> key;
};

FilePage decode(const Bytes &f, bool ntx, NNum page, unsigned entries) {
  FilePage p;
  std::size_t plen = ntx ? 1024 : 512;
  const unsigned char *b = f.data() + page * plen;
  namespace ndx = tf::ix::ndx;
  namespace nt = tf::ix::ntx;
  unsigned keylen = tf::getLE16(f.data() + (ntx ? nt::kHdrKeyLen : ndx::kHdrKeyLen));
  unsigned entlen = tf::getLE16(f.data() + (ntx ? nt::kHdrEntLen : ndx::kHdrEntLen));
  unsigned maxent = tf::getLE16(f.data() + (ntx ? nt::kHdrMaxKeys : ndx::kHdrMaxKeys));
  std::size_t base = ntx ? nt::tableSize(maxent) : tf::ix::kImgEntries;
  p.count = ntx ? tf::getLE16(b + nt::kPageCount) : tf::getLE32(b + tf::ix::kImgCount);
  for (unsigned i = 0; i < entries; ++i) {
    const unsigned char *e = b + base + i * entlen;
    std::uint32_t c = tf::getLE32(e + tf::ix::kEntChild);
    p.child.push_back(ntx ? c / 1024 : c);
    if (ntx) {
      EXPECT_EQ(c % 1024, 0u);
    }
    p.rec.push_back(tf::getLE32s(e + tf::ix::kEntRecord));
    p.key.emplace_back(reinterpret_cast<const char *>(e + tf::ix::kEntKey), keylen);
  }
  return p;
}

// The first split of a full root leaf, keys ascending or descending: the
// file after TFICLOSE holds the left page, the right page and the new root,
// with the counts the split rule gives.
struct FirstSplit {
  int keylen;
  bool descending;
  bool dups;
};

TEST_P(FormatTest, FirstSplitOnFileBytes) {
  if (classic()) GTEST_SKIP() << "pages as this library's own arrangement lays them out";
  const FirstSplit cases[] = {
      {40, false, false}, {40, true, false}, {10, false, false},
      {10, true, false},  {40, false, true}, {10, true, true},
  };
  for (const FirstSplit &c : cases) {
    SCOPED_TRACE(testing::Message() << "keylen " << c.keylen << (c.descending ? " desc" : " asc")
                                    << (c.dups ? " dups" : " unique"));
    HdlNdx h = createOpen("split", c.keylen, c.dups);
    ASSERT_GT(h, 0);
    const int maxent = TfFile[h].maxent;
    const int n = maxent + 1;
    for (int k = 1; k <= n; ++k) {
      int i = c.descending ? n + 1 - k : k;
      ASSERT_EQ(put(h, numberKey(i, c.keylen), i), 0);
    }
    ASSERT_EQ(TFICLOSE(h), 0);
    Bytes f = bytes("split");
    ASSERT_EQ(f.size(), 4 * pagelen());
    EXPECT_EQ(ntx() ? tf::getLE32(f.data() + 4) / 1024 : tf::getLE32(f.data()), 3u);
    if (!ntx()) {
      EXPECT_EQ(tf::getLE32(f.data() + 4), 4u);
    }
    // Ascending: the new key is the last and the left page keeps half,
    // rounded up when the full page is odd.  Descending: it is the first
    // and goes left, which keeps half rounded down plus the new key.
    int left = c.descending ? maxent / 2 + 1 : (maxent + 1) / 2;
    FilePage l = decode(f, ntx(), 1, left);
    FilePage r = decode(f, ntx(), 2, n - left);
    FilePage root = decode(f, ntx(), 3, 2);
    EXPECT_EQ(l.count, static_cast<unsigned>(left));
    EXPECT_EQ(r.count, static_cast<unsigned>(n - left));
    for (int i = 0; i < left; ++i) {
      EXPECT_EQ(l.child[i], 0u);
      EXPECT_EQ(l.rec[i], i + 1);
      EXPECT_EQ(l.key[i], numberKey(i + 1, c.keylen));
    }
    for (int i = 0; i < n - left; ++i) EXPECT_EQ(r.rec[i], left + i + 1);
    // The root counts its one key; its second entry carries the right page.
    // NTX interior entries carry record numbers; NDX stores 0 there,
    // duplicates or not, as other NDX writers do.
    const bool zero = !ntx();
    EXPECT_EQ(root.count, 1u);
    EXPECT_EQ(root.child[0], 1u);
    EXPECT_EQ(root.rec[0], zero ? 0 : left);
    EXPECT_EQ(root.key[0], numberKey(left, c.keylen));
    EXPECT_EQ(root.child[1], 2u);
    EXPECT_EQ(root.rec[1], zero ? 0 : n);

    Tree t = checkTree(f, GetParam().type, true);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.depth, 2);
    h = TFIOPEN((ChrP) "split");
    std::vector<Entry> got = traverse(h, c.keylen);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(got[i].second, i + 1);
    EXPECT_EQ(TFICLOSE(h), 0);
  }
}

// The first split of the classic NTX arrangement on the file's bytes: the
// middle entry moves up into a new root (page 3), the lower keys go to a
// new page (2) and the split page (1) keeps the upper ones.  Ascending keys
// leave the lower page full less one and one key above; others halves.
TEST_P(FormatTest, FirstClassicSplitOnFileBytes) {
  if (!classic()) GTEST_SKIP() << "the classic arrangement";
  for (bool descending : {false, true}) {
    for (int keylen : {10, 40}) {
      SCOPED_TRACE(testing::Message() << "keylen " << keylen << (descending ? " desc" : " asc"));
      HdlNdx h = createOpen("split", keylen, false);
      ASSERT_GT(h, 0);
      const int maxent = TfFile[h].maxent;
      const int n = maxent + 1;
      for (int k = 1; k <= n; ++k) {
        int i = descending ? n + 1 - k : k;
        ASSERT_EQ(put(h, numberKey(i, keylen), i), 0);
      }
      ASSERT_EQ(TFICLOSE(h), 0);
      Bytes f = bytes("split");
      ASSERT_EQ(f.size(), 4 * pagelen());
      EXPECT_EQ(tf::getLE32(f.data() + 4) / 1024, 3u);
      const int lower = descending ? n / 2 : n - 2;  // keys of page 2; key lower + 1 goes up
      FilePage lo = decode(f, true, 2, static_cast<unsigned>(lower));
      FilePage hi = decode(f, true, 1, static_cast<unsigned>(n - lower - 1));
      FilePage root = decode(f, true, 3, 2);
      EXPECT_EQ(lo.count, static_cast<unsigned>(lower));
      EXPECT_EQ(hi.count, static_cast<unsigned>(n - lower - 1));
      for (int i = 0; i < lower; ++i) {
        EXPECT_EQ(lo.child[i], 0u);
        EXPECT_EQ(lo.rec[i], i + 1);
        EXPECT_EQ(lo.key[i], numberKey(i + 1, keylen));
      }
      for (int i = 0; i < n - lower - 1; ++i) EXPECT_EQ(hi.rec[i], lower + 2 + i);
      EXPECT_EQ(root.count, 1u);
      EXPECT_EQ(root.child[0], 2u);
      EXPECT_EQ(root.rec[0], lower + 1);
      EXPECT_EQ(root.key[0], numberKey(lower + 1, keylen));
      EXPECT_EQ(root.child[1], 1u);
      EXPECT_EQ(checkTree(f, GetParam().type, true).error, "");
    }
  }
}

// The worked example of the listing index, exactly: 11 ascending keys,
// then the bytes of the root page and what is behind its entries.
TEST(IndexPages, ListingWorkedExampleRootBytes) {
  testing_support::ScratchDir dir;
  ASSERT_EQ(TFICREATE((ChrP) "temp", 40, 'C', 0, (ChrP) "UPPER(BBSNAME)"), 0);
  HdlNdx h = TFIOPEN((ChrP) "temp");
  for (int i = 1; i <= 11; ++i) ASSERT_EQ(put(h, numberKey(i, 40), i), 0);
  // Level 1 holds the root with entry 2, level 2 the right page with entry 6.
  EXPECT_EQ(TfFile[h].root, 3);
  EXPECT_EQ(TfFile[h].pages, 4);
  EXPECT_EQ(TfFile[h].first[0].page, 3);
  EXPECT_EQ(TfFile[h].first[0].entry, 2);
  EXPECT_EQ(TfFile[h].first[1].page, 2);
  EXPECT_EQ(TfFile[h].first[1].entry, 6);
  EXPECT_EQ(TfFile[h].pos, TfFile[h].first + 1);
  ASSERT_EQ(TFICLOSE(h), 0);
  Bytes f = testing_support::readFile("temp.NDX");
  Bytes root(f.begin() + 3 * 512, f.begin() + 4 * 512);
  Bytes want(512, 0);
  put32(want, 0, 1);
  put32(want, 4, 1);
  put32(want, 8, 0);  // record number: 0 in a unique index's interior
  std::memcpy(want.data() + 12, numberKey(5, 40).data(), 40);
  put32(want, 52, 2);
  put32(want, 56, 0);
  std::memcpy(want.data() + 60, numberKey(11, 40).data(), 40);
  EXPECT_EQ(root, want);
}

// An NTX interior page on its bytes: count without the pointer-only entry,
// the offset table in storage order, child byte offsets, n + 1 entries.
TEST(IndexPages, NtxInteriorPageBytes) {
  testing_support::ScratchDir dir;
  TfIndexType = TF_INDEX_NTX_OWN;
  HdlNdx h = createOpen("t", 40, false);
  for (int i = 1; i <= 19; ++i) ASSERT_EQ(put(h, numberKey(i, 40), i), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  TfIndexType = 0;
  Bytes f = testing_support::readFile("t.NTX");
  ASSERT_EQ(f.size(), 4096u);
  Bytes root(f.begin() + 3072, f.end());
  Bytes want(1024, 0);
  put16(want, 0, 1);
  for (unsigned i = 0; i <= 18; ++i) put16(want, 2 + 2 * i, 40 + 48 * i);
  put32(want, 40, 1024);
  put32(want, 44, 9);  // NTX interior entries keep the record number
  std::memcpy(want.data() + 48, numberKey(9, 40).data(), 40);
  put32(want, 88, 2048);
  put32(want, 92, 19);
  std::memcpy(want.data() + 96, numberKey(19, 40).data(), 40);
  EXPECT_EQ(root, want);
  // A leaf below the maximum stores one entry more than its count.
  FilePage right = decode(f, true, 2, 11);
  EXPECT_EQ(right.count, 10u);
  EXPECT_EQ(right.rec[10], 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, testing::Values(kNdx, kNtx, kNtxOwn), formatName);

}  // namespace
}  // namespace index_test
