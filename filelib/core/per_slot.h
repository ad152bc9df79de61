// per_slot.h - state kept for each handle in blocks that are made as
// handles are first used and never move, so that a reference to one
// handle's entry stays valid while other threads open more files.  The
// slot table itself and the layers' per-slot state (locks, read-ahead,
// compiled key expressions) are kept this way.  Internal.
#ifndef FILELIB_CORE_PER_SLOT_H
#define FILELIB_CORE_PER_SLOT_H

#include <atomic>
#include <mutex>
#include <new>

#include "filelib/filelib.h"

namespace tf {

template <class T>
class PerSlot {
 public:
  static constexpr int kBlock = 64;
  static constexpr int kBlocks = TF_MAX_SLOTS / kBlock + 1;

  // The entry of `handle` (1..TF_MAX_SLOTS), its block made on first use
  // with every entry value-initialised; null when out of range or when no
  // memory is left.
  T *make(int handle) {
    if (handle < 1 || handle > TF_MAX_SLOTS) return nullptr;
    std::atomic<T *> &block = blocks_[handle / kBlock];
    T *b = block.load(std::memory_order_acquire);
    if (b == nullptr) {
      std::lock_guard<std::mutex> lock(grow_);
      b = block.load(std::memory_order_relaxed);
      if (b == nullptr) {
        b = new (std::nothrow) T[kBlock]();
        if (b == nullptr) return nullptr;
        block.store(b, std::memory_order_release);
      }
    }
    return &b[handle % kBlock];
  }
  // The entry of `handle` as make() gives it; out of range or without
  // memory, a scratch entry of the calling thread, value-initialised anew
  // on each such call, so that nothing is kept for a handle that has none.
  T &operator[](int handle) {
    if (T *entry = make(handle)) return *entry;
    thread_local T spare;
    spare = T{};
    return spare;
  }
  // The entry of `handle` when its block has been made, else null.
  T *find(int handle) const {
    if (handle < 1 || handle > TF_MAX_SLOTS) return nullptr;
    T *b = blocks_[handle / kBlock].load(std::memory_order_acquire);
    return b == nullptr ? nullptr : &b[handle % kBlock];
  }

 private:
  // Blocks live as long as the process: handles given out keep them.
  std::atomic<T *> blocks_[kBlocks] = {};
  std::mutex grow_;
};

}  // namespace tf

#endif  // FILELIB_CORE_PER_SLOT_H
