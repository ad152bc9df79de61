// damage_test.cpp - files that are damaged, or written in an arrangement
// this library does not read, as small fixtures: one field of a sound file
// is broken and the exact code is expected.  Headers that are not plausible
// are refused at open; damaged pages are refused when a traversal or an
// insertion reaches them, without writing anything.
#include <cstring>
#include <functional>

#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

using Bytes = std::vector<unsigned char>;

class DamageTest : public FormatTest {
 public:
  // A two-level tree of one full leaf plus one key: leaves 1 and 2 under
  // the root, page 3.  Keys 1.. with record numbers 1..
  Bytes twoLevels() {
    HdlNdx h = createOpen("d", 40, false);
    keys_ = TfFile[h].maxent + 1;
    for (int i = 1; i <= keys_; ++i) EXPECT_EQ(put(h, numberKey(i, 40), i), 0);
    EXPECT_EQ(TFICLOSE(h), 0);
    return bytes("d");
  }
  // Byte offset of entry i (from 1) of a page in the file.
  std::size_t entry(NNum page, int i) const {
    return page * pagelen() + (ntx() ? 40 : 4) + (i - 1) * 48;
  }
  std::uint32_t childRef(NNum page) const {
    return static_cast<std::uint32_t>(ntx() ? page * 1024 : page);
  }
  int keys_ = 0;
};

struct HeaderCase {
  const char *name;
  std::size_t ndxAt, ntxAt;  // field offset in each format
  unsigned width;
  std::uint32_t value;
};

TEST_P(DamageTest, ImplausibleHeaderIsRefusedAtOpen) {
  const HeaderCase cases[] = {
      {"key length 0", 12, 14, 2, 0},
      {"key length 101", 12, 14, 2, 101},
      {"entry length below key length + 8", 18, 12, 2, 47},
      {"entry length above 255", 18, 12, 2, 256 + 48},
      {"no keys per page", 14, 18, 2, 0},
      {"more keys than fit", 14, 18, 2, 30},
      {"root 0", 0, 4, 4, 0},
      {"root at the page count", 0, 4, 4, 0xFFFFFFFF},
  };
  const Bytes good = twoLevels();
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = good;
    std::size_t at = ntx() ? c.ntxAt : c.ndxAt;
    std::uint32_t v = c.value;
    if (v == 0xFFFFFFFF) v = ntx() ? 4 * 1024 : 4;  // NTX: file length in pages
    if (c.width == 2)
      tf::putLE16(f.data() + at, static_cast<std::uint16_t>(v));
    else
      tf::putLE32(f.data() + at, v);
    testing_support::writeFile(file("d"), f);
    EXPECT_EQ(TFIOPEN((ChrP) "d"), -1);
    EXPECT_EQ(TfErr, TFE_IOPEN_HEADER);
    EXPECT_EQ(TfFile[1].kind, TF_KIND_FREE);
    EXPECT_EQ(tf::seam::liveBlocks(), 0);
    EXPECT_EQ(bytes("d"), f);
  }
  // A file shorter than a header reads as zeros: no key length.
  testing_support::writeFile(file("d"), Bytes(100, 0));
  EXPECT_EQ(TFIOPEN((ChrP) "d"), -1);
  EXPECT_EQ(TfErr, TFE_IOPEN_HEADER);
}

struct PageCase {
  const char *name;
  bool ndx, ntx;  // formats the case applies to
  std::function<void(DamageTest &, Bytes &)> patch;
  int traverseCode;  // 0: reads back complete
  bool insertSmallest;
  int insertCode;  // 0: no insertion tried
};

TEST_P(DamageTest, DamagedPagesAreRefusedWithoutWriting) {
  const PageCase cases[] = {
      {"child beyond the page count", true, true,
       [](DamageTest &t, Bytes &f) { tf::putLE32(f.data() + t.entry(3, 2), t.childRef(9)); },
       TFE_NODE_READ, false, TFE_NODE_READ},
      {"cycle through the root", true, true,
       [](DamageTest &t, Bytes &f) { tf::putLE32(f.data() + t.entry(3, 1), t.childRef(3)); },
       TFE_NODE_READ, true, TFE_NODE_READ},
      {"count beyond the page", true, true,
       [](DamageTest &t, Bytes &f) {
         if (t.ntx())
           tf::putLE16(f.data() + 1024, 19);
         else
           tf::putLE32(f.data() + 512, 11);
       },
       TFE_NODE_READ, true, TFE_NODE_READ},
      {"leaf record number 0", true, true,
       [](DamageTest &t, Bytes &f) { tf::putLE32(f.data() + t.entry(1, 1) + 4, 0); },
       TFE_IDESCEND_EMPTY, false, 0},
      {"page cut short", true, false,
       [](DamageTest &, Bytes &f) { f.erase(f.end() - (512 + 100), f.end()); }, TFE_NODE_READ,
       false, 0},
      {"offset table permuted", false, true,
       [](DamageTest &, Bytes &f) {
         tf::putLE16(f.data() + 1024 + 2, 88);
         tf::putLE16(f.data() + 1024 + 4, 40);
       },
       TFE_NODE_READ, true, TFE_NODE_READ},
      {"interior key of its own", false, true,
       [](DamageTest &t, Bytes &f) { f[t.entry(3, 1) + 8 + 39] = '5'; }, TFE_NODE_READ, true,
       TFE_NODE_READ},
      // Other software writes interior entries of unique indexes with
      // record number 0; keys alone route in them.
      {"unique interior record number 0", true, true,
       [](DamageTest &t, Bytes &f) { tf::putLE32(f.data() + t.entry(3, 1) + 4, 0); }, 0, false, 0},
  };
  const Bytes good = twoLevels();
  for (const PageCase &c : cases) {
    if (!(ntx() ? c.ntx : c.ndx)) continue;
    SCOPED_TRACE(c.name);
    Bytes f = good;
    c.patch(*this, f);
    testing_support::writeFile(file("d"), f);
    HdlNdx h = TFIOPEN((ChrP) "d");
    ASSERT_GT(h, 0) << TfErr;
    bool ok = false;
    std::vector<Entry> got = traverse(h, 40, &ok);
    if (c.traverseCode == 0) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(got.size(), static_cast<std::size_t>(keys_));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(TfErr, c.traverseCode);
    }
    if (c.insertCode != 0) {
      std::string key = c.insertSmallest ? numberKey(0, 40) : numberKey(999, 40);
      EXPECT_EQ(put(h, key, 99), -1);
      EXPECT_EQ(TfErr, c.insertCode);
    }
    EXPECT_EQ(TFICLOSE(h), 0);
    EXPECT_EQ(bytes("d"), f);
    EXPECT_EQ(tf::seam::liveBlocks(), 0);
  }
}

// Other software may fill an interior page with as many keys as a leaf
// holds, one entry more in memory than this library puts there.  Reading,
// inserting into and splitting such a page stays within the page buffers,
// and the index reads back in order.
TEST_P(DamageTest, FullInteriorPageOfOtherSoftware) {
  HdlNdx h = createOpen("w", 100, false);
  const int maxent = TfFile[h].maxent;
  ASSERT_EQ(TFICLOSE(h), 0);
  Bytes f = bytes("w");
  const std::size_t plen = pagelen();
  const std::size_t base = ntx() ? 2 * (maxent + 2) : 4;
  // Leaves 1..maxent+1 with two keys each, the root after them with
  // maxent keys and maxent + 1 children.
  const int leaves = maxent + 1;
  const NNum root = leaves + 1;
  f.resize((root + 1) * plen, 0);
  Model model;
  auto writePage = [&](NNum page, const std::vector<std::pair<NNum, int>> &es, unsigned count) {
    unsigned char *b = f.data() + page * plen;
    if (ntx()) {
      tf::putLE16(b, static_cast<std::uint16_t>(count));
      for (int i = 0; i <= maxent; ++i)
        tf::putLE16(b + 2 + 2 * i, static_cast<std::uint16_t>(base + i * 108));
    } else {
      tf::putLE32(b, count);
    }
    for (std::size_t i = 0; i < es.size(); ++i) {
      unsigned char *e = b + base + i * 108;
      tf::putLE32(e, static_cast<std::uint32_t>(ntx() ? es[i].first * 1024 : es[i].first));
      bool pointerOnly = es[i].first != 0 && i == count;
      if (pointerOnly && !ntx()) continue;  // only its child fits the page
      tf::putLE32s(e + 4, es[i].second);
      std::string k = numberKey(es[i].second * 10, 100);
      std::memcpy(e + 8, k.data(), 100);
    }
  };
  std::vector<std::pair<NNum, int>> top;
  for (int l = 1; l <= leaves; ++l) {
    int a = 2 * l - 1, b = 2 * l;
    writePage(l, {{0, a}, {0, b}}, 2);
    model.insert({numberKey(a * 10, 100), a});
    model.insert({numberKey(b * 10, 100), b});
    top.push_back({l, b});
  }
  writePage(root, top, static_cast<unsigned>(maxent));
  if (ntx()) {
    tf::putLE32(f.data() + 4, static_cast<std::uint32_t>(root * 1024));
  } else {
    tf::putLE32(f.data() + 0, static_cast<std::uint32_t>(root));
    tf::putLE32(f.data() + 4, static_cast<std::uint32_t>(root + 1));
  }
  testing_support::writeFile(file("w"), f);

  h = TFIOPEN((ChrP) "w");
  ASSERT_GT(h, 0);
  EXPECT_EQ(traverse(h, 100), sorted(model));
  // Fill the last leaf until it splits into the full root, then more.
  for (int i = 0; i < 3 * maxent; ++i) {
    int n = 2 * leaves * 10 + 1 + i;
    ASSERT_EQ(put(h, numberKey(n, 100), 1000 + i), 0) << i;
    model.insert({numberKey(n, 100), 1000 + i});
  }
  for (int i = 1; i < 2 * leaves; i += 2) {
    ASSERT_EQ(put(h, numberKey(i * 10 + 5, 100), 2000 + i), 0) << i;
    model.insert({numberKey(i * 10 + 5, 100), 2000 + i});
  }
  EXPECT_EQ(traverse(h, 100), sorted(model));
  ASSERT_EQ(TFICLOSE(h), 0);
  h = TFIOPEN((ChrP) "w");
  EXPECT_EQ(traverse(h, 100), sorted(model));
  EXPECT_EQ(TFICLOSE(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, DamageTest, testing::Values(kNdx, kNtx), formatName);

}  // namespace
}  // namespace index_test
