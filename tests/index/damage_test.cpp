// damage_test.cpp - files that are damaged, or written in an arrangement
// this library does not read, as small fixtures: one field of a sound file
// is broken and the exact code is expected.  Headers that are not plausible
// are refused at open; damaged pages are refused when a traversal or an
// insertion reaches them, without writing anything.
#include <cstring>
#include <filesystem>
#include <functional>

#include "filelib/index/layout.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

using Bytes = std::vector<unsigned char>;
namespace ndx = tf::ix::ndx;
namespace ntx = tf::ix::ntx;
using tf::ix::kEntChild;
using tf::ix::kEntKey;
using tf::ix::kEntRecord;

class DamageTest : public FormatTest {
 protected:
  // Writes the file `good` with `change` made as index `base` and opens it.
  HdlNdx openChanged(const char *base, const Bytes &good,
                     const std::function<void(Bytes &)> &change) {
    Bytes f = good;
    change(f);
    testing_support::writeFile(file(base), f);
    return TFIOPEN(const_cast<ChrP>(base));
  }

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
    return page * pagelen() + (ntx() ? ntx::tableSize(ntx::maxKeys(40)) : tf::ix::kImgEntries) +
           (i - 1) * 48;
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
      {"key length 0", ndx::kHdrKeyLen, ntx::kHdrKeyLen, 2, 0},
      {"key length 101", ndx::kHdrKeyLen, ntx::kHdrKeyLen, 2, 101},
      {"entry length below key length + 8", ndx::kHdrEntLen, ntx::kHdrEntLen, 2, 47},
      {"entry length above 255", ndx::kHdrEntLen, ntx::kHdrEntLen, 2, 256 + 48},
      {"no keys per page", ndx::kHdrMaxKeys, ntx::kHdrMaxKeys, 2, 0},
      {"more keys than fit", ndx::kHdrMaxKeys, ntx::kHdrMaxKeys, 2, 30},
      {"root 0", ndx::kHdrRoot, ntx::kHdrRoot, 4, 0},
      {"root at the page count", ndx::kHdrRoot, ntx::kHdrRoot, 4, 0xFFFFFFFF},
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
  // Files at the edge of what the format addresses (NDX: the most pages its
  // 32-bit count holds; NTX: 4 GiB, a sparse file) open, and the split that
  // needs one page more fails with the code that names the limit.
  {
    Bytes f = good;
    if (!ntx()) tf::putLE32(f.data() + ndx::kHdrPages, 0xFFFFFFFFu);
    testing_support::writeFile(file("d"), f);
    const std::uintmax_t size = ntx() ? std::uintmax_t{1} << 32 : f.size();
    std::filesystem::resize_file(file("d"), size);
    HdlNdx h = TFIOPEN((ChrP) "d");
    ASSERT_GT(h, 0) << TfErr;
    int rc = 0;
    for (int i = keys_ + 1; i <= 4 * keys_ && rc == 0; ++i) rc = put(h, numberKey(i, 40), i);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(TfErr, TFE_IPAGE_LIMIT);
    TFICLOSE(h);
    EXPECT_EQ(std::filesystem::file_size(file("d")), size);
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
  if (classic()) GTEST_SKIP() << "pages as this library's own arrangement lays them out";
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
           tf::putLE16(f.data() + 1024 + ntx::kPageCount, 19);
         else
           tf::putLE32(f.data() + 512 + tf::ix::kImgCount, 11);
       },
       TFE_NODE_READ, true, TFE_NODE_READ},
      {"leaf record number 0", true, true,
       [](DamageTest &t, Bytes &f) { tf::putLE32(f.data() + t.entry(1, 1) + kEntRecord, 0); },
       TFE_NODE_READ, true, TFE_NODE_READ},
      {"page cut short", true, false,
       [](DamageTest &, Bytes &f) { f.erase(f.end() - (512 + 100), f.end()); }, TFE_NODE_READ,
       false, 0},
      {"offset table permuted", false, true,
       [](DamageTest &, Bytes &f) {
         // The first two entries of page 1 swapped in its offset table.
         tf::putLE16(f.data() + 1024 + ntx::kPageOffsets, 88);
         tf::putLE16(f.data() + 1024 + ntx::kPageOffsets + 2, 40);
       },
       TFE_NODE_READ, true, TFE_NODE_READ},
      {"interior key of its own", false, true,
       [](DamageTest &t, Bytes &f) { f[t.entry(3, 1) + kEntKey + 39] = '5'; }, TFE_NODE_READ, true,
       TFE_NODE_READ},
      // Other software writes interior entries of unique indexes with
      // record number 0; keys alone route in them.
      {"unique interior record number 0", true, true,
       [](DamageTest &t, Bytes &f) { tf::putLE32(f.data() + t.entry(3, 1) + 4, 0); }, 0, false, 0},
      // A zeroed child field makes an interior entry look like a leaf
      // entry, and its subtree would vanish from the walk.  The root of one
      // key then reads as a leaf of one entry: its record number 0 (a unique
      // NDX index) gives it away; the record number NTX keeps does not.
      {"interior child field zeroed", true, false,
       [](DamageTest &t, Bytes &f) { tf::putLE32(f.data() + t.entry(3, 1) + kEntChild, 0); },
       TFE_NODE_READ, true, TFE_NODE_READ},
      {"child offset not a whole page", false, true,
       [](DamageTest &t, Bytes &f) { tf::putLE32(f.data() + t.entry(3, 1) + kEntChild, 17); },
       TFE_NODE_READ, true, TFE_NODE_READ},
      {"keys out of order in a leaf", true, true,
       [](DamageTest &t, Bytes &f) { f[t.entry(1, 2) + kEntKey] = 'Z'; }, TFE_NODE_READ, true,
       TFE_NODE_READ},
      {"leaf key before the last key of the leaf before", true, true,
       [](DamageTest &t, Bytes &f) {
         std::string k = numberKey(0, 40);
         std::memcpy(f.data() + t.entry(2, 1) + kEntKey, k.data(), 40);
       },
       TFE_NODE_READ, false, 0},
      // A separator before its child's keys: a key that belongs at the end
      // of leaf 1 is routed to the front of leaf 2.  The NDX walk compares
      // no separators and reads every key in order; insertion and seek
      // refuse the leaf they would use.
      {"separator before its child's last key, NDX", true, false,
       [](DamageTest &t, Bytes &f) { f[t.entry(3, 1) + kEntKey] = '\0'; }, 0, true, TFE_NODE_READ},
      {"separator before its child's last key, NTX", false, true,
       [](DamageTest &t, Bytes &f) { f[t.entry(3, 1) + kEntKey] = '\0'; }, TFE_NODE_READ, true,
       TFE_NODE_READ},
      // Interior record numbers are not compared: this library wrote them
      // in unique indexes before it wrote 0, other software writes 0.
      {"interior record number of its own", true, true,
       [](DamageTest &t, Bytes &f) { tf::putLE32(f.data() + t.entry(3, 1) + kEntRecord, 77); }, 0,
       false, 0},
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
    // A refused walk leaves nothing behind: each later walk, in either
    // direction, gives the same entries and the same refusal.
    std::vector<Entry> first[2];
    for (int round = 0; round < 3; ++round) {
      for (bool forwards : {true, false}) {
        SCOPED_TRACE(testing::Message() << (forwards ? "forwards" : "backwards") << " " << round);
        bool ok = false;
        std::vector<Entry> got = forwards ? traverse(h, 40, &ok) : traverseBack(h, 40, &ok);
        if (c.traverseCode == 0) {
          EXPECT_TRUE(ok);
          EXPECT_EQ(got.size(), static_cast<std::size_t>(keys_));
        } else {
          EXPECT_FALSE(ok);
          EXPECT_EQ(TfErr, c.traverseCode);
        }
        if (round == 0) first[forwards] = got;
        EXPECT_EQ(got, first[forwards]);
      }
    }
    if (c.insertCode != 0) {
      // Insertion and seek descend alike and refuse alike.
      std::string key = c.insertSmallest ? numberKey(0, 40) : numberKey(999, 40);
      char buf[TF_KEY_MAX + 1];
      EXPECT_EQ(TFISEEK(h, key.data(), 40, buf), -1);
      EXPECT_EQ(TfErr, c.insertCode);
      EXPECT_EQ(put(h, key, 99), -1);
      EXPECT_EQ(TfErr, c.insertCode);
    }
    EXPECT_EQ(TFICLOSE(h), 0);
    EXPECT_EQ(bytes("d"), f);
    EXPECT_EQ(tf::seam::liveBlocks(), 0);
  }
}

// Every child field of every interior entry of a three-level index is
// aimed at 0 and at every other page in turn.  Whatever the damage, a walk
// in either direction either reads exactly the entries the index held or
// refuses (3002); never a clean end with entries missing, repeated or out
// of order.  An insertion that is acknowledged loses nothing: reopened, the
// index reads every old entry and the new one, or refuses.
TEST_P(DamageTest, RetargetedChildrenAreNeverWalkedWrong) {
  if (classic()) GTEST_SKIP() << "pages as this library's own arrangement lays them out";
  HdlNdx h = createOpen("r", 40, false);
  Model model;
  const int n = ntx() ? 600 : 120;  // three levels in either format
  for (int i = 1; i <= n; ++i) {
    ASSERT_EQ(put(h, numberKey(i * 7 % (n + 1), 40), i), 0);
    model.insert({numberKey(i * 7 % (n + 1), 40), i});
  }
  ASSERT_EQ(TFICLOSE(h), 0);
  const Bytes good = bytes("r");
  ASSERT_EQ(checkTree(good, GetParam().type, true).depth, 3);
  const std::vector<Entry> all = sorted(model);
  const std::vector<Entry> back(all.rbegin(), all.rend());
  const NNum pages = static_cast<NNum>(good.size() / pagelen());
  const std::size_t base = ntx() ? ntx::tableSize(ntx::maxKeys(40)) : tf::ix::kImgEntries;
  int cases = 0, refused = 0;
  for (NNum page = 1; page < pages; ++page) {
    const unsigned char *p = good.data() + page * pagelen();
    const unsigned keys = ntx() ? tf::getLE16(p + ntx::kPageCount) : tf::getLE32(p);
    if (keys == 0 || tf::getLE32(p + base + tf::ix::kEntChild) == 0) continue;  // a leaf
    for (unsigned i = 0; i <= keys; ++i) {
      const std::size_t at = page * pagelen() + base + i * 48 + tf::ix::kEntChild;
      const std::uint32_t own = tf::getLE32(good.data() + at);
      for (NNum target = 0; target < pages; ++target) {
        if (childRef(target) == own) continue;
        // The one damage a page cannot show: the only key of an NTX root
        // whose child field is zeroed reads as a leaf of one entry.
        if (ntx() && target == 0 && keys == 1 && i == 0) continue;
        SCOPED_TRACE(testing::Message()
                     << "page " << page << " entry " << i + 1 << " -> " << target);
        Bytes f = good;
        tf::putLE32(f.data() + at, childRef(target));
        testing_support::writeFile(file("r"), f);
        h = TFIOPEN((ChrP) "r");
        ASSERT_GT(h, 0);
        ++cases;
        bool ok = false;
        std::vector<Entry> got = traverse(h, 40, &ok);
        if (ok) {
          EXPECT_EQ(got, all);
        } else {
          EXPECT_EQ(TfErr, TFE_NODE_READ);
          ++refused;
        }
        // A refused walk leaves nothing behind: the next one from the
        // first entry gives the same entries and the same refusal.
        bool okAgain = false;
        EXPECT_EQ(traverse(h, 40, &okAgain), got);
        EXPECT_EQ(okAgain, ok);
        got = traverseBack(h, 40, &ok);
        if (ok) {
          EXPECT_EQ(got, back);
        } else {
          EXPECT_EQ(TfErr, TFE_NODE_READ);
        }
        const std::string extra = numberKey(500, 40);
        const bool acked = put(h, extra, 500) == 0;
        ASSERT_EQ(TFICLOSE(h), 0);
        if (!acked) continue;
        h = TFIOPEN((ChrP) "r");
        ASSERT_GT(h, 0);
        got = traverse(h, 40, &ok);
        if (ok) {
          Model more = model;
          more.insert({extra, 500});
          EXPECT_EQ(got, sorted(more));
        }
        ASSERT_EQ(TFICLOSE(h), 0);
      }
    }
  }
  // Every one of them is damage that a walk sees.
  EXPECT_EQ(refused, cases);
  EXPECT_GT(cases, 100);
}

// An NDX file that holds pages at or past its header's page count: new
// pages go past the end of the file, so no acknowledged insertion
// overwrites a live page, and opening and closing it writes nothing.
TEST_P(DamageTest, NdxPageCountBelowTheFile) {
  if (ntx()) GTEST_SKIP() << "NTX takes its page count from the file length";
  HdlNdx h = createOpen("c", 40, false);
  Model model;
  int i = 0;
  while (TfFile[h].pages < 20) {
    ++i;
    ASSERT_EQ(put(h, numberKey(i * 3, 40), i), 0);
    model.insert({numberKey(i * 3, 40), i});
  }
  const NNum root = TfFile[h].root;
  ASSERT_EQ(TFICLOSE(h), 0);
  Bytes f = bytes("c");
  const NNum onDisk = static_cast<NNum>(f.size() / pagelen());
  ASSERT_GE(onDisk, 20);
  tf::putLE32(f.data() + ndx::kHdrPages,
              static_cast<std::uint32_t>(std::max<NNum>(root + 1, onDisk - 5)));
  testing_support::writeFile(file("c"), f);
  h = TFIOPEN((ChrP) "c");
  ASSERT_GT(h, 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  EXPECT_EQ(bytes("c"), f);
  // Enough insertions for splits, which rewrite the header's count.
  h = TFIOPEN((ChrP) "c");
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(put(h, numberKey(k * 3 + 1, 40), 1000 + k), 0) << k << " " << TfErr;
    model.insert({numberKey(k * 3 + 1, 40), 1000 + k});
  }
  ASSERT_EQ(TFICLOSE(h), 0);
  Tree t = checkTree(bytes("c"), false, false);
  EXPECT_EQ(t.error, "");
  EXPECT_EQ(t.entries, sorted(model));
  h = TFIOPEN((ChrP) "c");
  EXPECT_EQ(traverse(h, 40), sorted(model));
  EXPECT_EQ(TFICLOSE(h), 0);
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
  const std::size_t base = ntx() ? ntx::tableSize(maxent) : tf::ix::kImgEntries;
  // Leaves 1..maxent+1 with two keys each, the root after them with
  // maxent keys and maxent + 1 children.
  const int leaves = maxent + 1;
  const NNum root = leaves + 1;
  f.resize((root + 1) * plen, 0);
  Model model;
  auto writePage = [&](NNum page, const std::vector<std::pair<NNum, int>> &es, unsigned count) {
    unsigned char *b = f.data() + page * plen;
    if (ntx()) {
      tf::putLE16(b + ntx::kPageCount, static_cast<std::uint16_t>(count));
      for (int i = 0; i <= maxent; ++i)
        tf::putLE16(b + ntx::kPageOffsets + 2 * i, static_cast<std::uint16_t>(base + i * 108));
    } else {
      tf::putLE32(b + tf::ix::kImgCount, count);
    }
    for (std::size_t i = 0; i < es.size(); ++i) {
      unsigned char *e = b + base + i * 108;
      tf::putLE32(e + tf::ix::kEntChild,
                  static_cast<std::uint32_t>(ntx() ? es[i].first * 1024 : es[i].first));
      bool pointerOnly = es[i].first != 0 && i == count;
      if (pointerOnly && !ntx()) continue;  // only its child fits the page
      tf::putLE32s(e + kEntRecord, es[i].second);
      std::string k = numberKey(es[i].second * 10, 100);
      std::memcpy(e + kEntKey, k.data(), 100);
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
    tf::putLE32(f.data() + ntx::kHdrRoot, static_cast<std::uint32_t>(root * 1024));
  } else {
    tf::putLE32(f.data() + ndx::kHdrRoot, static_cast<std::uint32_t>(root));
    tf::putLE32(f.data() + ndx::kHdrPages, static_cast<std::uint32_t>(root + 1));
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

// An NTX file in the classic arrangement (a root key of its own, or a
// permuted offset table) is told at open and walked as one: a root key of
// its own is an entry, and this library's own separators under a permuted
// table read as entries twice, which the walk refuses; this library's own
// file, and one whose root key lies beyond the subtree after it (damage),
// are not taken for it.
TEST_P(DamageTest, ClassicNtxArrangementIsToldAtOpen) {
  if (GetParam().type != TF_INDEX_NTX_OWN) GTEST_SKIP() << "made in this library's arrangement";
  HdlNdx h = createOpen("c", 40, false);
  const int full = TfFile[h].maxent;
  for (int i = 1; i <= full + 1; ++i) ASSERT_EQ(put(h, numberKey(2 * i, 40), i), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  const Bytes good = bytes("c");
  const int left = full / 2 + full % 2;  // the root's one key is 2 * left
  const std::size_t root = tf::getLE32(good.data() + ntx::kHdrRoot);
  const std::size_t table = ntx::tableSize(static_cast<unsigned>(full));
  const std::size_t key0 = root + table + kEntKey;
  ASSERT_EQ(std::string(reinterpret_cast<const char *>(good.data() + key0), 40),
            numberKey(2 * left, 40));
  auto rootKey = [&](long k) {
    return [=](Bytes &f) { std::memcpy(f.data() + key0, numberKey(k, 40).data(), 40); };
  };
  struct Case {
    const char *name;
    std::function<void(Bytes &)> change;
    bool classic;
    bool walks;
    std::size_t entries;
  } cases[] = {
      {"this library's arrangement", [](Bytes &) {}, false, true,
       static_cast<std::size_t>(full + 1)},
      {"a root key of its own", rootKey(2 * left + 1), true, true,
       static_cast<std::size_t>(full + 2)},
      {"a permuted root offset table",
       [&](Bytes &f) {
         // The two stored entries trade places and the table follows them.
         std::swap_ranges(f.begin() + root + table, f.begin() + root + table + 48,
                          f.begin() + root + table + 48);
         unsigned char *words = f.data() + root + ntx::kPageOffsets;
         std::swap_ranges(words, words + 2, words + 2);
       },
       true, false, 0},
      {"a root key past the subtree after it", rootKey(2 * left + 3), false, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    h = openChanged("c", good, c.change);
    ASSERT_GT(h, 0);
    EXPECT_EQ((TfFile[h].flags & TF_FLAG_CLASSIC) != 0, c.classic);
    bool ok = false;
    std::size_t n = traverse(h, 40, &ok).size();
    EXPECT_EQ(ok, c.walks);
    if (c.walks) {
      EXPECT_EQ(n, c.entries);
    } else {
      EXPECT_EQ(TfErr, TFE_NODE_READ);
    }
    ASSERT_EQ(TFICLOSE(h), 0);
  }
}

// A classic NTX file whose interior keys are out of place (a key of the
// root past the subtree after it, or before the subtree before it, or a
// record number 0 there) is refused with 3002 by the walks, and every seek
// finds its own key's record or refuses, never another entry.
TEST_P(DamageTest, ClassicKeysOutOfPlaceAreRefused) {
  if (!classic()) GTEST_SKIP() << "the classic arrangement";
  HdlNdx h = createOpen("k", 40, false);
  constexpr int kKeys = 200;
  for (int i = 1; i <= kKeys; ++i) ASSERT_EQ(put(h, numberKey(i * 10, 40), i), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  const Bytes good = bytes("k");
  const std::size_t root = tf::getLE32(good.data() + ntx::kHdrRoot);
  const unsigned maxent = tf::getLE16(good.data() + ntx::kHdrMaxKeys);
  // The first key of the root, through its offset table.
  const std::size_t key0 = root + tf::getLE16(good.data() + root + ntx::kPageOffsets) + kEntKey;
  const long first = std::stol(std::string(reinterpret_cast<const char *>(good.data() + key0), 40));
  ASSERT_LE(tf::getLE16(good.data() + root), maxent);
  const struct {
    const char *name;
    std::function<void(Bytes &)> change;
  } cases[] = {
      {"root key past the subtree after it",
       [&](Bytes &f) {
         std::memcpy(f.data() + key0, numberKey(first + 50 * 10 + 5, 40).data(), 40);
       }},
      {"root key before the subtree before it",
       [&](Bytes &f) { std::memcpy(f.data() + key0, numberKey(5, 40).data(), 40); }},
      {"root record number 0", [&](Bytes &f) { tf::putLE32(f.data() + key0 - 4, 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    h = openChanged("k", good, c.change);
    ASSERT_GT(h, 0);
    for (bool forwards : {true, false}) {
      bool ok = true;
      walk(h, 40, forwards, &ok);
      EXPECT_FALSE(ok);
    }
    char found[TF_KEY_MAX + 1];
    for (int i = 1; i <= kKeys; ++i) {
      if (i * 10 == first) continue;  // the key changed
      std::string k = numberKey(i * 10, 40);
      RNum r = TFISEEK(h, k.data(), 40, found);
      if (r < 0) {
        EXPECT_TRUE(TfErr == TFE_NODE_READ || TfErr == TFE_IDESCEND_EMPTY) << TfErr;
      } else {
        EXPECT_EQ(r, i) << k;
        EXPECT_EQ(std::string(found, 40), k);
      }
    }
    EXPECT_EQ(TFICLOSE(h), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DamageTest, testing::Values(kNdx, kNtx, kNtxOwn), formatName);

}  // namespace
}  // namespace index_test
