// tree_checker.cpp - an independent reader of both index formats for the
// tests: it decodes header and pages from the file bytes and verifies the
// invariants of the tree (see index_fixture.h).
#include <sstream>

#include "filelib/index/layout.h"
#include "tests/index/index_fixture.h"

namespace index_test {

namespace {

namespace ndx = tf::ix::ndx;
namespace ntx = tf::ix::ntx;
using namespace tf::ix;

struct Layout {
  bool ntx;
  bool classic;
  std::size_t pagelen;
  unsigned keylen, entlen, maxent;
  bool unique;
  bool numeric;  // NDX keys that are 8-byte doubles
};

struct Page {
  bool interior = false;
  unsigned keys = 0;  // count stored in the page
  std::vector<NNum> child;
  std::vector<Entry> entry;  // keys + 1 for an interior page
};

class Walker {
 public:
  Walker(const std::vector<unsigned char> &file, Layout l, Tree *t)
      : file_(file), l_(l), t_(t), seen_(t->pages > 0 ? t->pages : 0, false) {}

  bool walk(NNum page, int depth, Entry *last) {
    if (page < 1 || page >= t_->pages)
      return bad(named("child page ", page).append(" out of range"));
    if (seen_[page]) return bad(named("page ", page).append(" reached twice"));
    seen_[page] = true;
    ++t_->pagesUsed;
    Page p;
    if (!decode(page, &p)) return false;
    std::string where = named(" in page ", page);
    if (!p.interior) {
      if (leafDepth_ == 0) leafDepth_ = depth;
      if (depth != leafDepth_) return bad("leaves at different depths" + where);
      if (p.keys > l_.maxent) return bad("leaf count above maximum" + where);
      if (p.keys == 0 && page != t_->root) return bad("empty leaf" + where);
      for (unsigned i = 0; i < p.keys; ++i) {
        if (p.child[i] != 0) return bad("leaf entry with a child" + where);
        if (p.entry[i].second < 1) return bad("record number below 1" + where);
        if (!t_->entries.empty() && !before(t_->entries.back(), p.entry[i]))
          return bad("entries out of order" + where);
        t_->entries.push_back(p.entry[i]);
      }
      if (p.keys > 0) *last = p.entry[p.keys - 1];
      return true;
    }
    if (l_.classic) return classicInterior(p, depth, where, last);
    if (p.keys + 1 > l_.maxent) return bad("interior count above maximum" + where);
    for (unsigned i = 0; i <= p.keys; ++i) {
      Entry sub;
      if (p.child[i] == 0) return bad("interior entry without a child" + where);
      if (!walk(p.child[i], depth + 1, &sub)) return false;
      if (i < p.keys && p.entry[i].first != sub.first)
        return bad("interior key not the last leaf key of its subtree" + where);
      // NDX stores record number 0 in interior entries (as other NDX
      // software does, duplicates or not), NTX the record number of the
      // last leaf entry.
      if (i < p.keys && p.entry[i].second != (l_.ntx ? sub.second : 0))
        return bad("interior record number not as this library writes it" + where);
      *last = sub;
    }
    return true;
  }

  // An interior page whose keys are entries of their own, between the
  // subtrees of its children.
  bool classicInterior(const Page &p, int depth, const std::string &where, Entry *last) {
    if (p.keys > l_.maxent) return bad("interior count above maximum" + where);
    for (unsigned i = 0; i <= p.keys; ++i) {
      if (p.child[i] == 0) return bad("interior entry without a child" + where);
      if (!walk(p.child[i], depth + 1, last)) return false;
      if (i == p.keys) break;
      if (p.entry[i].second < 1) return bad("record number below 1" + where);
      if (!before(t_->entries.back(), p.entry[i])) return bad("entries out of order" + where);
      t_->entries.push_back(p.entry[i]);
      *last = p.entry[i];
    }
    return true;
  }

  bool allSeen() const {
    for (NNum i = 1; i < t_->pages; ++i)
      if (!seen_[i]) return false;
    return true;
  }
  int leafDepth() const { return leafDepth_; }

 private:
  // Key order, then record numbers.
  bool before(const Entry &a, const Entry &b) const {
    // Little-endian doubles do not sort as byte strings, so numeric keys are decoded before
    // comparing.
    if (!l_.numeric) return a < b;
    double x = tf::getLEDouble(tf::bytes(a.first.data()));
    double y = tf::getLEDouble(tf::bytes(b.first.data()));
    return x < y || (x == y && a.second < b.second);
  }

  // Keeps only the first error and returns false, so a failing check can report and return in one
  // statement.
  bool bad(const std::string &what) {
    if (t_->error.empty()) t_->error = what;
    return false;
  }

  bool decode(NNum page, Page *p) {
    std::size_t at = static_cast<std::size_t>(page) * l_.pagelen;
    if (at + l_.pagelen > file_.size()) return bad("page beyond the end of the file");
    const unsigned char *b = file_.data() + at;
    std::size_t base = kImgEntries;
    std::vector<std::size_t> order;  // NTX: where each entry lies
    if (l_.ntx) {
      p->keys = tf::getLE16(b + ntx::kPageCount);
      base = ntx::tableSize(l_.maxent);
      if (p->keys != 0)
        for (unsigned i = 0; i <= l_.maxent; ++i) {
          std::size_t off = tf::getLE16(b + ntx::kPageOffsets + 2 * i);
          if (off != base + i * l_.entlen && !l_.classic)
            return bad("offset table not in storage order");
          if (off < base || (off - base) % l_.entlen != 0 || (off - base) / l_.entlen > l_.maxent)
            return bad("offset table names no entry");
          order.push_back(off);
        }
    } else {
      p->keys = tf::getLE32(b + kImgCount);
    }
    std::uint32_t first_child = tf::getLE32((order.empty() ? b + base : b + order[0]) + kEntChild);
    p->interior = p->keys > 0 && first_child != 0;
    unsigned n = p->interior ? p->keys + 1 : p->keys;
    std::size_t need = base + (n ? (n - 1) * l_.entlen + (p->interior ? kTrail : l_.entlen) : 0);
    if (need > l_.pagelen) return bad("count beyond the page");
    for (unsigned i = 0; i < n; ++i) {
      const unsigned char *e = order.empty() ? b + base + i * l_.entlen : b + order[i];
      std::uint32_t c = tf::getLE32(e + kEntChild);
      if (l_.ntx) {
        if (c % l_.pagelen != 0) return bad("child offset not on a page");
        c /= static_cast<std::uint32_t>(l_.pagelen);
      }
      p->child.push_back(static_cast<NNum>(c));
      bool full = i < p->keys;
      p->entry.emplace_back(
          full ? std::string(reinterpret_cast<const char *>(e + kEntKey), l_.keylen)
               : std::string(),
          full ? tf::getLE32s(e + kEntRecord) : 0);
    }
    return true;
  }

  const std::vector<unsigned char> &file_;
  Layout l_;
  Tree *t_;
  std::vector<bool> seen_;
  int leafDepth_ = 0;
};

}  // namespace

Tree checkTree(const std::vector<unsigned char> &file, int type, bool allUsed) {
  Tree t;
  const bool ntx = type != TF_INDEX_NDX;
  Layout l{ntx, type == TF_INDEX_NTX, ntx ? 1024u : 512u, 0, 0, 0, false, false};
  if (file.size() < l.pagelen * 2) {
    t.error = "file shorter than two pages";
    return t;
  }
  const unsigned char *h = file.data();
  if (ntx) {
    t.root = static_cast<NNum>(tf::getLE32(h + ntx::kHdrRoot) / 1024);
    t.pages = static_cast<NNum>(file.size() / 1024);
    l.entlen = tf::getLE16(h + ntx::kHdrEntLen);
    l.keylen = tf::getLE16(h + ntx::kHdrKeyLen);
    l.maxent = tf::getLE16(h + ntx::kHdrMaxKeys);
    l.unique = tf::getLE16(h + ntx::kHdrUnique) != 0;
  } else {
    t.root = tf::getLE32s(h + ndx::kHdrRoot);
    t.pages = tf::getLE32s(h + ndx::kHdrPages);
    l.keylen = tf::getLE16(h + ndx::kHdrKeyLen);
    l.maxent = tf::getLE16(h + ndx::kHdrMaxKeys);
    l.entlen = tf::getLE16(h + ndx::kHdrEntLen);
    l.unique = h[ndx::kHdrUnique] != 0;
    l.numeric = tf::getLE16(h + ndx::kHdrKeyType) != 0;
    if (static_cast<std::size_t>(t.pages) * 512 > file.size()) {
      t.error = "page count beyond the file";
      return t;
    }
  }
  Walker w(file, l, &t);
  Entry last;
  if (!w.walk(t.root, 1, &last)) return t;
  t.depth = w.leafDepth();
  if (allUsed && !w.allSeen()) t.error = "a page below the count is not in the tree";
  return t;
}

}  // namespace index_test
