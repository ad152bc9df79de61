// drmd.cpp - the memory checker: guarded blocks, the bounded string copy,
// checked release and the report file (see drmd.h for the calls).
//
// Each checked block is one malloc'd area laid out as
//
//   OFFSET          SIZE        DESCRIPTION
//   0               kHeadSize   Block record (list links, size, maker)
//   kHeadSize       kGuardSize  front guard, kGuardByte
//   kUserOffset     size        the caller's bytes, zero-filled
//   kUserOffset+size kGuardSize rear guard, kGuardByte
//
// Live blocks sit on a doubly linked list that the exit call walks.  A page
// index maps each 4 KiB page of memory that a block's bytes touch to the
// blocks touching it, so that a release tells a block of ours from any
// other pointer, and a checked copy finds the block it writes into, by
// looking at one page's few blocks rather than at every live one.
#include "drmd/drmd.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kGuardSize = 16;
constexpr unsigned char kGuardByte = 0xFD;
constexpr unsigned char kDeadByte = 0xDD;  // fills a block as it is released

struct Block {
  Block *prev;
  Block *next;
  std::size_t size;
  const char *source;
  int line;
  unsigned long serial;
  bool overrunReported;
};

constexpr std::size_t kHeadSize = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;
constexpr std::size_t kUserOffset = kHeadSize + kGuardSize;
static_assert(kUserOffset % kAlign == 0, "caller's bytes stay aligned");

struct State {
  bool started = false;
  bool enabled = true;
  int level = 1;
  std::FILE *report = nullptr;
  DrmdEndHook endHook = nullptr;
  DrmdIoHook ioHook = nullptr;
  Block *live = nullptr;
  unsigned long serial = 0;
  unsigned long overruns = 0;
  unsigned long badReleases = 0;
  unsigned long failedAllocs = 0;
};

State st;
bool (*allocFailHook)() = nullptr;

constexpr unsigned kPageShift = 12;
using PageIndex = std::unordered_multimap<std::uintptr_t, Block *>;
PageIndex pageIndex;

// The block the last checked copy wrote into: copies come in runs into one
// record buffer, which this finds without hashing.
Block *lastTarget = nullptr;

const char *nameOf(const char *source) { return source ? source : "?"; }

// One line of the report, also handed to the I/O hook.
__attribute__((format(printf, 1, 2))) void note(const char *fmt, ...) {
  if (!st.enabled || st.report == nullptr) return;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::fprintf(st.report, "%s\n", text);
  std::fflush(st.report);
  if (st.ioHook) st.ioHook(text);
}

unsigned char *userOf(Block *b) { return reinterpret_cast<unsigned char *>(b) + kUserOffset; }

// The pages of a block's bytes, first and last; an empty block counts the
// page where it starts, so that its release finds it.
std::uintptr_t firstPage(Block *b) {
  return reinterpret_cast<std::uintptr_t>(userOf(b)) >> kPageShift;
}
std::uintptr_t lastPage(Block *b) {
  std::size_t span = b->size == 0 ? 1 : b->size;
  return (reinterpret_cast<std::uintptr_t>(userOf(b)) + span - 1) >> kPageShift;
}

// Enters the block under each of its pages; false when memory ran out (the
// block is then in no page).
bool indexBlock(Block *b) {
  std::uintptr_t page = firstPage(b);
  try {
    for (; page <= lastPage(b); ++page) pageIndex.emplace(page, b);
  } catch (const std::bad_alloc &) {
    while (page-- > firstPage(b)) {
      auto range = pageIndex.equal_range(page);
      for (auto it = range.first; it != range.second; ++it)
        if (it->second == b) {
          pageIndex.erase(it);
          break;
        }
    }
    return false;
  }
  return true;
}

void unindexBlock(Block *b) {
  if (lastTarget == b) lastTarget = nullptr;
  for (std::uintptr_t page = firstPage(b); page <= lastPage(b); ++page) {
    auto range = pageIndex.equal_range(page);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == b) {
        pageIndex.erase(it);
        break;
      }
  }
}

Block *blockOf(const void *user) {
  auto range = pageIndex.equal_range(reinterpret_cast<std::uintptr_t>(user) >> kPageShift);
  for (auto it = range.first; it != range.second; ++it)
    if (userOf(it->second) == user) return it->second;
  return nullptr;
}

bool contains(Block *b, std::uintptr_t addr) {
  auto start = reinterpret_cast<std::uintptr_t>(userOf(b));
  return addr >= start && addr < start + b->size;
}

// The live block whose caller's bytes contain `p`, if any.
Block *blockContaining(const void *p) {
  auto addr = reinterpret_cast<std::uintptr_t>(p);
  if (lastTarget != nullptr && contains(lastTarget, addr)) return lastTarget;
  auto range = pageIndex.equal_range(addr >> kPageShift);
  for (auto it = range.first; it != range.second; ++it)
    if (contains(it->second, addr)) return lastTarget = it->second;
  return nullptr;
}

bool guardsIntact(Block *b) {
  const unsigned char *front = userOf(b) - kGuardSize;
  const unsigned char *rear = userOf(b) + b->size;
  for (std::size_t i = 0; i < kGuardSize; ++i)
    if (front[i] != kGuardByte || rear[i] != kGuardByte) return false;
  return true;
}

void checkGuards(Block *b, const char *when, const char *source, int line) {
  if (b->overrunReported || guardsIntact(b)) return;
  b->overrunReported = true;
  ++st.overruns;
  note("OVERRUN: guard bytes of block #%lu (%zu bytes, made at %s:%d) "
       "damaged, found %s at %s:%d",
       b->serial, b->size, nameOf(b->source), b->line, when, nameOf(source), line);
}

void unlinkBlock(Block *b) {
  if (b->prev)
    b->prev->next = b->next;
  else
    st.live = b->next;
  if (b->next) b->next->prev = b->prev;
}

}  // namespace

namespace {

// The report is always a new file: a stale name is removed first (which
// never touches the file a link points to), then the file is created
// exclusively and without following a link, so that nothing is ever
// written through a name the checker did not make itself.
std::FILE *createReport(const char *name) {
  if (::unlink(name) != 0 && errno != ENOENT) return nullptr;
  int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE *f = ::fdopen(fd, "w");
  if (f == nullptr) {
    int why = errno;
    ::close(fd);
    errno = why;
  }
  return f;
}

}  // namespace

namespace drmd {
void setAllocFailHook(bool (*hook)()) { allocFailHook = hook; }
}  // namespace drmd

extern "C" {

void _init_drmd(int level, DrmdEndHook endhook, DrmdIoHook iohook, const char *report,
                const char *source, int line) {
  if (st.started) return;
  st.started = true;
  const char *setting = std::getenv("DRMD");
  st.enabled = !(setting != nullptr && std::strcmp(setting, "OFF") == 0);
  st.level = level < 1 ? 1 : level;
  st.endHook = endhook;
  st.ioHook = iohook;
  if (!st.enabled) return;
  errno = 0;
  st.report = report ? createReport(report) : nullptr;
  if (st.report == nullptr) {
    int why = errno;
    std::fprintf(stderr,
                 "DrMD: cannot create the report file \"%s\" (%s); give the user write "
                 "access to the directory, or set DRMD=OFF to run without the memory checker\n",
                 report ? report : "(none)", why != 0 ? std::strerror(why) : "no file name");
    std::exit(DRMD_EXIT_NOREPORT);
  }
  note("DrMD start: run level %d, started at %s:%d", st.level, nameOf(source), line);
}

void *_DRMD_calloc(size_t count, size_t size, const char *source, int line) {
  bool injected = allocFailHook != nullptr && allocFailHook();
  if (!st.enabled) return injected ? nullptr : std::calloc(count, size);
  bool tooLarge = size != 0 && count > (SIZE_MAX - kUserOffset - kGuardSize) / size;
  void *area = nullptr;
  if (!injected && !tooLarge) area = std::malloc(kUserOffset + count * size + kGuardSize);
  Block *b = static_cast<Block *>(area);
  if (b != nullptr) {
    *b = Block{nullptr, st.live, count * size, source, line, st.serial + 1, false};
    if (!indexBlock(b)) {
      std::free(area);
      b = nullptr;
    }
  }
  if (b == nullptr) {
    ++st.failedAllocs;
    note("ALLOCATION FAILED: %zu x %zu bytes at %s:%d", count, size, nameOf(source), line);
    return nullptr;
  }
  ++st.serial;
  if (st.live) st.live->prev = b;
  st.live = b;
  std::memset(userOf(b) - kGuardSize, kGuardByte, kGuardSize);
  std::memset(userOf(b), 0, b->size);
  std::memset(userOf(b) + b->size, kGuardByte, kGuardSize);
  if (st.level >= 2)
    note("calloc: block #%lu, %zu bytes at %s:%d", b->serial, b->size, nameOf(source), line);
  return userOf(b);
}

char *_DRMD_strcpy(size_t capacity, char *dest, const char *src, const char *source, int line) {
  if (dest == nullptr || src == nullptr) {
    note("STRCPY: null %s at %s:%d", dest ? "source" : "destination", nameOf(source), line);
    return dest;
  }
  size_t room = capacity;
  if (st.enabled) {
    if (Block *b = blockContaining(dest)) {
      auto left =
          static_cast<size_t>(userOf(b) + b->size - reinterpret_cast<unsigned char *>(dest));
      if (room > left) {
        ++st.overruns;
        note("OVERRUN: capacity %zu stated at %s:%d exceeds the %zu bytes "
             "left in block #%lu (made at %s:%d); copy bounded to the block",
             capacity, nameOf(source), line, left, b->serial, nameOf(b->source), b->line);
        room = left;
      }
    }
  }
  if (room == 0) {
    if (capacity == 0) {
      ++st.overruns;
      note("OVERRUN: string copy with capacity 0 at %s:%d; nothing copied", nameOf(source), line);
    }
    return dest;
  }
  // Only as much of the source as fits is looked at; its whole length is
  // taken for the report alone.
  size_t length = strnlen(src, room);
  if (length >= room) {
    ++st.overruns;
    note("OVERRUN: string of %zu characters into capacity %zu at %s:%d; cut "
         "to %zu characters",
         std::strlen(src), room, nameOf(source), line, room - 1);
    length = room - 1;
  }
  std::memmove(dest, src, length);
  dest[length] = '\0';
  return dest;
}

void _DRMD_free(void *block, const char *source, int line) {
  if (!st.enabled) {
    std::free(block);
    return;
  }
  if (block == nullptr) return;
  Block *b = blockOf(block);
  if (b == nullptr) {
    ++st.badReleases;
    note("BAD RELEASE: pointer %p at %s:%d is not a live block (unknown or "
         "already released); left alone",
         block, nameOf(source), line);
    return;
  }
  checkGuards(b, "on release", source, line);
  if (st.level >= 2) note("free: block #%lu at %s:%d", b->serial, nameOf(source), line);
  unlinkBlock(b);
  unindexBlock(b);
  std::memset(b, kDeadByte, kUserOffset + b->size + kGuardSize);
  std::free(b);
}

void _exit_drmd(int status, const char *source, int line) {
  if (st.enabled && st.report != nullptr) {
    if (st.endHook) st.endHook();
    unsigned long unreleased = 0;
    for (Block *b = st.live; b != nullptr; b = b->next) {
      checkGuards(b, "at exit", source, line);
      ++unreleased;
      note("NOT RELEASED: block #%lu, %zu bytes, made at %s:%d", b->serial, b->size,
           nameOf(b->source), b->line);
    }
    note("DrMD end: status %d at %s:%d; %lu overrun(s), %lu unreleased "
         "block(s), %lu bad release(s), %lu failed allocation(s)",
         status, nameOf(source), line, st.overruns, unreleased, st.badReleases, st.failedAllocs);
    std::fclose(st.report);
    st.report = nullptr;
  } else if (!st.enabled && st.endHook) {
    st.endHook();
  }
  std::exit(status);
}

}  // extern "C"
