// memo.cpp - memo files (extension "dbt") beside tables with M fields:
// creating one (TFMCREATE), opening it in a slot of its own (TFMOPEN) and
// closing it (TFMCLOSE), which writes the next-free-block number back when
// it changed.  The memo texts themselves are neither read nor written here.
#include <cstring>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/table.h"

namespace {

// Memo file header: one block of 512 bytes at offset 0.
//
// OFFSET SIZE DESCRIPTION
//      0    4 number of the next free block, little-endian, 1 in a new file
//      4    1 0x1A
//      5  507 0 (other readers expect the whole first block to exist)
constexpr std::size_t kMemoNextBlk = 0;
constexpr std::size_t kMemoEofMark = 4;
constexpr std::size_t kMemoHdrSize = 512;
constexpr unsigned char kMemoEof = 0x1A;
constexpr LngT kMemoFirstFree = 1;

char memoExt[] = "dbt";

}  // namespace

extern "C" {

IntT TFMCREATE(StrP name) {
  StrP fixed = TFLFIXF(name, memoExt);
  if (fixed == nullptr) return tf::fail(TFE_MCREATE_CREATE);
  char path[TF_NAME_MAX];
  std::memcpy(path, fixed, std::strlen(fixed) + 1);

  HdlT h = TFLCREATE(path);
  if (h < 0) return tf::fail(TFE_MCREATE_CREATE);
  if (TFLCLOSE(h) != 0) return tf::fail(TFE_MCREATE_CLOSE1);
  h = TFLOPEN(path);
  if (h < 0) return tf::fail(TFE_MCREATE_OPEN);
  tf::table::CloseOnFail guard(h);

  unsigned char block[kMemoHdrSize] = {};
  tf::putLE32s(block + kMemoNextBlk, kMemoFirstFree);
  block[kMemoEofMark] = kMemoEof;
  if (TFLWRITE(h, 0, block, kMemoEofMark) < 0) return tf::fail(TFE_MCREATE_NEXTBLK);
  if (TFLWRITE(h, -1, block + kMemoEofMark, kMemoHdrSize - kMemoEofMark) < 0)
    return tf::fail(TFE_MCREATE_EOF);

  guard.release();
  if (TFLCLOSE(h) != 0) return tf::fail(TFE_MCREATE_CLOSE);
  return 0;
}

HdlDbt TFMOPEN(StrP name) {
  int n = _TFGETFSTRUCT();
  if (n < 0) return static_cast<HdlDbt>(tf::fail(TFE_MOPEN_NOSLOT));
  StrP fixed = TFLFIXF(name, memoExt);
  if (fixed == nullptr) return static_cast<HdlDbt>(tf::fail(TFE_MOPEN_OPEN));
  HdlT h = TFLOPEN(fixed);
  if (h < 0) return static_cast<HdlDbt>(tf::fail(TFE_MOPEN_OPEN));

  SlotT *slot = &TfFile[n];
  slot->oshandle = h;
  slot->kind = TF_KIND_MEMO;
  tf::setSlotName(slot, tf::lastOpenedName());

  unsigned char head[4];
  if (TFLREAD(h, 0, head, sizeof head) != static_cast<LngT>(sizeof head)) {
    TFLCLOSE(h);
    _TFPUTFSTRUCT(static_cast<HdlT>(n));
    return static_cast<HdlDbt>(tf::fail(TFE_MOPEN_READ));
  }
  slot->hdrnextblk = slot->nextblk = tf::getLE32s(head + kMemoNextBlk);
  return static_cast<HdlDbt>(n);
}

IntT TFMCLOSE(HdlDbt handle) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_MEMO);
  if (slot == nullptr) return tf::fail(TFE_MCLOSE_CLOSE);
  if (slot->nextblk != slot->hdrnextblk) {
    unsigned char head[4];
    tf::putLE32s(head, slot->nextblk);
    if (TFLWRITE(slot->oshandle, kMemoNextBlk, head, sizeof head) < 0)
      return tf::fail(TFE_MCLOSE_WRITE);
    slot->hdrnextblk = slot->nextblk;
  }
  // The system releases the descriptor even when close reports a failure,
  // so the slot goes back in either case.
  IntT rc = TFLCLOSE(slot->oshandle);
  _TFPUTFSTRUCT(handle);
  if (rc != 0) return tf::fail(TFE_MCLOSE_CLOSE);
  return 0;
}

}  // extern "C"
