// index.h - internals of the index layer, shared by its files and by its
// tests.  Not part of the public surface.
//
// The on-disk layouts and the page image are described in layout.h.
//
// A page image buffer holds pagelen + entlen + 4 bytes: an interior page
// written by other software may carry as many keys as a leaf, which in memory
// is one entry more than fits in the page, plus the four bytes behind the
// last entry that travel with the entries.
#ifndef FILELIB_INDEX_INDEX_H
#define FILELIB_INDEX_INDEX_H

#include <cstddef>
#include <cstdint>

#include "filelib/core/codec.h"
#include "filelib/filelib.h"
#include "filelib/index/format.h"
#include "filelib/index/layout.h"

extern "C" {
// Handles (handles.cpp)
IntT _TFIFLUSH(HdlNdx handle);
// NDX format (ndx.cpp)
IntT _NDXCRT(ChrP name, BytT keylen, ChrT keytype, FlgT dups, ChrP expr);
IntT _NDXOPN(HdlNdx handle);
IntT _NDXHDR(HdlNdx handle);
IntT _NDXPUTPAGE(SlotT *slot, PosT position, ChrP image);
// NTX format (ntx.cpp)
IntT _NTXCRT(ChrP name, BytT keylen, FlgT dups, ChrP expr);
IntT _NTXOPN(HdlNdx handle);
IntT _NTXHDR(HdlNdx handle);
IntT _NTXGETPAGE(SlotT *slot, PosT position, ChrP image);
IntT _NTXPUTPAGE(SlotT *slot, PosT position, ChrP image);
// Node buffers (nodes.cpp)
IntT _TFGETNODE(HdlNdx handle, NNum page);
IntT _TFPUTNODE(HdlNdx handle);
// Key comparison (compare.cpp, over compareKeys): 0 before, 1 equal, 2 after
IntT _TFCCMP(ChrP first, ChrP second, LenT length);
IntT _TFNCMP(ChrP first, ChrP second);
// Insertion (insert.cpp, split.cpp)
IntT TFINSERT(HdlNdx handle, NNum page, RNum record, ChrP key, FlgT *replace, FlgT *insert);
IntT TFPAGESEEK(HdlNdx handle, ChrP *cursor, RNum record, ChrP key, IntT count, BytT *verdict);
IntT TFPUTENTRY(ChrP slot, NNum child, RNum record, ChrP key, LenT keylen);
IntT TFMAXLEAF(HdlNdx handle, ChrP entry);
// Traversal (traverse.cpp)
IntT TFNEXTKEY(HdlNdx handle, ChrP keybuf, RNum *record);
IntT TFDESCEND(HdlNdx handle, NNum page, ChrP keybuf, RNum *record);
}

namespace tf::ix {

constexpr std::size_t kMaxEntLen = 255;
constexpr std::size_t kMaxImage = kNtxPageLen + kMaxEntLen + kTrail;
constexpr int kMaxKeyLen = TF_KEY_MAX;

// Verdicts of TFPAGESEEK
constexpr BytT kAfterAll = 0;
constexpr BytT kSame = 1;
constexpr BytT kBefore = 2;
constexpr BytT kDuplicate = 255;

// A bit of the first level's state beside TF_NODE_END and TF_NODE_REWIND:
// the position lies in the gap after the leaf entry the path designates
// (where a deletion removed an entry), not on it, so that a step back
// returns that entry itself.  kPlaceBits are the bits that say where the
// position is; page loads and flushes keep them.
constexpr BytT kNodeGap = 0x20;
constexpr BytT kPlaceBits = TF_NODE_END | TF_NODE_REWIND | kNodeGap;
static_assert((kNodeGap & (TF_NODE_LOADED | TF_NODE_CHANGED | TF_NODE_END | TF_NODE_REWIND)) == 0);

inline unsigned char *u8(ChrP p) { return bytes(p); }

inline std::size_t imageSize(const SlotT *s) {
  return static_cast<std::size_t>(s->pagelen) + s->entlen + kTrail;
}

inline std::uint32_t countOf(const unsigned char *image) { return getLE32(image + kImgCount); }
inline void setCount(unsigned char *image, std::uint32_t n) { putLE32(image + kImgCount, n); }
// Entry i of an image, counted from 1.
inline unsigned char *entryAt(unsigned char *image, const SlotT *s, long i) {
  return image + kImgEntries + static_cast<std::size_t>(i - 1) * s->entlen;
}
inline NNum childOf(const unsigned char *entry) { return getLE32n(entry + kEntChild); }
inline RNum recordOf(const unsigned char *entry) { return getLE32n(entry + kEntRecord); }
inline bool isInterior(const unsigned char *image) { return childOf(image + kImgEntries) != 0; }

// Level number (1..32) of a node of the path.
inline long levelOf(const SlotT *s, const NodeT *node) { return (node - s->first) + 1; }
inline bool isDeepest(const SlotT *s, const NodeT *node) {
  return levelOf(s, node) >= TF_NODE_LEVELS;
}

// The key order (compare.cpp): below 0 when `a` comes before `b`, 0 when
// they are equal, above 0 when after.  Character keys over `length` bytes
// (a seek compares over the length of the sought key), numeric keys as
// numbers in a total order: -0 equal to 0, a NaN after every number.
int compareKeys(const unsigned char *a, const unsigned char *b, std::size_t length, bool numeric);

// The same over the full keys of the index of slot `s`.
inline int compareKeys(const SlotT *s, const void *a, const void *b) {
  return compareKeys(bytes(a), bytes(b), s->keylen, s->keytype != 0);
}

// A numeric key as a word whose unsigned order is the key order: the
// sort's prefix of a numeric key.
std::uint64_t numericOrder(const unsigned char *key);

// Makes the path start again at the root: the next traversal step begins
// with the first entry (or the last, going backwards), as after a change
// of the tree or a failed step.
inline void rewind(SlotT *s) {
  s->cur = s->first;
  s->first->state = static_cast<BytT>(s->first->state | TF_NODE_REWIND);
}

// Byte position of a page, computed in 64 bits; false for a negative page.
bool pagePosition(const SlotT *s, NNum page, PosT *position);
// Whether a page lies within what the index's format addresses (its
// maxPages): checked where pages are taken and written.
bool pageWithinFormat(const SlotT *s, NNum page);

// Reads page `page` into `image` in its in-memory form (interior count
// raised by one).  Refuses page 0, a page not below the page count, a short
// read, a page whose count does not fit, a page that mixes leaf and
// interior entries, a leaf entry with record number 0, an interior entry
// whose child is not a page of the file, and keys out of order; -1 without
// a code of its own.
int readPage(SlotT *s, NNum page, unsigned char *image);

// Writes an in-memory image as page `page` (interior count lowered for the
// write and raised again); -1 with the lower layer's code, if any.
int writePage(SlotT *s, NNum page, unsigned char *image);

// Whether leaf `leaf` ends with the key of the separator that led to it:
// the entry followed at the nearest level above that is not a pointer-only
// entry (record numbers aside).  True on the rightmost path, where no
// separator bounds the leaf, and when the levels above name no entry.
bool endsWithSeparator(const SlotT *s, const NodeT *leaf);

// Whether the leaf before `leaf`, the last leaf of the subtree just left of
// the path, ends with the key of the separator between the two (records
// aside).  A search whose result is the first entry of `leaf` relies on
// that separator: a key after it and not after the leaf's first key
// belongs at the front of `leaf`.  Reads the pages of that subtree's
// rightmost path (they are never held changed by a level); true for the
// leftmost leaf, false when a page cannot be read or is damaged.
bool leftNeighbourEnds(SlotT *s, const NodeT *leaf);

// Whether an interior entry carries the record number of its separator: in
// NTX, whose readers check interior entries as entries of their own, record
// number included.  NDX stores 0 there, with duplicate keys too, as other
// writers do and other readers expect (they take an interior entry with a
// record number for one more entry); where equal keys straddle subtrees a
// descent finds the record such a separator stands for (lastRecordUnder).
inline bool separatorsCarryRecords(const SlotT *s) { return formatOf(s).separatorsHoldRecords; }

// The record number of the last leaf entry of the subtree under page
// `page`, read down its rightmost path (a page the node path holds is taken
// from the path, changes included): what an interior entry with record
// number 0 and that child stands for.  0 when a page of it cannot be read,
// is empty or the path runs deeper than a tree can be.
RNum lastRecordUnder(SlotT *s, NNum page);

// Makes `dst` the interior entry for a subtree whose last leaf entry is
// `src` (the two may be the same): src's key, `child` as its child, and its
// record number where separatorsCarryRecords says so, else 0.
void separatorFrom(const SlotT *s, unsigned char *dst, const unsigned char *src, NNum child);

// Which arrangement the root of the NTX file open in slot `s` (header
// read, path set up) shows (ntx_arrangement.cpp).
enum class NtxArrangement { kUndecided, kClassic, kOwn };
NtxArrangement ntxArrangement(const SlotT *s);

// The last steps of opening an NTX file in either arrangement (ntx.cpp):
// header, node path, and the arrangement flag from the root, or when the
// root settles nothing, `classic`.
IntT ntxOpen(HdlNdx handle, bool classic);

// The NTX format's routines that both arrangements share (ntx.cpp).
IntT ntxCreate(ChrP name, BytT keylen, ChrT keytype, FlgT dups, ChrP expr);
int ntxReadPage(SlotT *s, PosT at, unsigned char *image);
int ntxWritePage(SlotT *s, PosT at, unsigned char *image);
bool ntxCountFits(const SlotT *s, const unsigned char *image);

// The tree routines of each arrangement (format.h, TreeOps).
IntT ownPrevious(HdlNdx handle, ChrP keybuf, RNum *record);  // next: TFNEXTKEY
RNum ownSeek(HdlNdx handle, ChrP key, LenT length, ChrP keybuf);
IntT ownPut(HdlNdx handle, ChrP key, RNum record);
IntT ownRemove(HdlNdx handle, ChrP key, RNum record);
int ownBuild(HdlNdx handle, PairSorter *sorter);
IntT classicNext(HdlNdx handle, ChrP keybuf, RNum *record);
IntT classicPrevious(HdlNdx handle, ChrP keybuf, RNum *record);
RNum classicSeek(HdlNdx handle, ChrP key, LenT length, ChrP keybuf);
IntT classicPut(HdlNdx handle, ChrP key, RNum record);
IntT classicRemove(HdlNdx handle, ChrP key, RNum record);
int classicBuild(HdlNdx handle, PairSorter *sorter);

// Whether a page just read is plausible: the count fits in the page.
bool countFits(const SlotT *s, const unsigned char *image);

// Header plausibility shared by both formats (see handles.cpp); `maxPages`
// is the format's.
bool headerPlausible(unsigned keylen, unsigned entlen, unsigned maxent, bool fits, NNum root,
                     NNum pages, NNum maxPages);

// Argument checks of index creation, run before any file is touched; the
// error code, or 0.
int ndxCreateArgs(ChrT keytype, FlgT dups, const char *expr);
int ntxCreateArgs(ChrT keytype, FlgT dups, const char *expr);

// Allocates the zero-filled node path of an index slot and sets its levels
// up for a first traversal; false when memory runs out.
bool setUpPath(SlotT *s);

// The index's lock for a change (lock.cpp): lockForChange() takes it unless
// held, reading the header's root and page count again (0, or -1 with
// TfErr); writtenBack() lets it go once the pages and the header are on
// the file, unless the caller holds it through TFILOCK.
int lockForChange(HdlNdx handle, SlotT *s);
void writtenBack(HdlNdx handle, const SlotT *s);

// Writes a new index file: the header page and an empty root page after
// it, then closes the file on every path.  0, or -1 with 1906 to 1909.
int writeNewIndex(ChrP name, const unsigned char *header, std::size_t pagelen);

// The last steps of opening either format: the duplicates bit, the key
// expression copy (at most `room` bytes) and the node path.  On failure the
// file is closed and 2507 stored.
int finishOpen(SlotT *s, bool dups, const unsigned char *expr, std::size_t room);

// Buffers of one insertion, shared by all open indexes (one insertion runs
// at a time): the entry a split hands to the parent, the entry the parent
// writes over the one that led to a changed child, and whether the most
// recent split put the new entry into the new right page.
struct InsertBuffers {
  unsigned char pending[kMaxEntLen];
  unsigned char replacement[kMaxEntLen];
  bool rightHalf;
};
extern constinit thread_local InsertBuffers insertBuffers;

// Splits the full page of level `level` (page `page`) while adding the entry
// (child, record, key) at position `p` (split.cpp).  `childRight` says where
// the new entry of the child went.
int splitPage(HdlNdx handle, NodeT *level, NNum page, IntT p, bool childRight, NNum child,
              RNum record, ChrP key, FlgT *replace, FlgT *insert);

// Leaves the path past the last entry (traverse.cpp): the end bit set,
// every level above the leaf `pos` on its last entry and the leaf one
// beyond its last, so that a step back returns the last entry.
void restAtEnd(SlotT *s);
// Starts a new run of steps of `handle` (traverse.cpp): at an open, an end
// step, a seek and a change of the tree.
void startRun(HdlNdx handle);

// Moves entries p..m of an image, with the four bytes behind entry m, one
// entry on and writes (child, record, key) into slot p with zero fill.
void putEntryAt(const SlotT *s, unsigned char *image, long p, long m, NNum child, RNum record,
                ChrP key);

// Takes entry p out of an image; the four bytes behind the last entry move
// along, and the vacated slot is cleared.
void removeEntry(const SlotT *s, unsigned char *image, long p);

// A split changes pages of several levels and writes some of them; when a
// later step of the same insertion fails, the node path is put back as it
// was before the insertion, and pages already rewritten on disk are marked
// to be written again from the restored images.
void beginInsert();
void abandonInsert(SlotT *s);

}  // namespace tf::ix

#endif  // FILELIB_INDEX_INDEX_H
