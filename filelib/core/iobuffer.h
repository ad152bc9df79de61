// iobuffer.h - write-back and read-ahead for the handles whose owner switched
// them on (TFBUFFER), and the raw transfer loops of the access layer.  Used
// by fileio.cpp only; not part of the public surface.
//
// A handle without buffering costs one table look-up per call.  A buffered
// handle keeps the bytes written to it in memory as disjoint extents and
// writes them out, in file order, when they no longer fit and before any
// read, length query, seek to the end, sync by name or close.  A write-out
// that fails is remembered: every later call on the handle fails, and so
// does its close.
#ifndef FILELIB_CORE_IOBUFFER_H
#define FILELIB_CORE_IOBUFFER_H

#include <cstddef>
#include <cstdint>

namespace tf::iobuf {

// Reads up to `n` bytes at `at` (shorter at the end of the file); the count
// read, or -1 with errno set.
std::int64_t readRaw(int fd, void *buf, std::size_t n, std::int64_t at);
// Writes all `n` bytes at `at`; false with errno set when that failed.
bool writeRaw(int fd, const void *buf, std::size_t n, std::int64_t at);

// Whether `fd` is in a buffered mode.
bool buffered(int fd);

// The code an earlier failed write-out left on `fd`, or 0.
int failure(int fd);

// Writes out what `fd` holds; 0, or the TfErr code of the failure (then
// remembered for the later calls).  Also the sticky code of an earlier one.
int settle(int fd);

// A read of a buffered handle: pending writes go out first, then the
// read-ahead windows serve it when the handle keeps them.  The count read,
// or -1 with `*code` set.
std::int64_t read(int fd, void *buf, std::size_t n, std::int64_t at, int *code);

// A write of a buffered handle, kept in memory when it fits; 0 or the
// TfErr code.
int write(int fd, const void *buf, std::size_t n, std::int64_t at);

// At close: writes out and forgets the handle's buffers; 0 or the TfErr
// code (the buffers are forgotten all the same).
int release(int fd);

// Writes out every buffered handle open on the file `name`, before it is
// forced to disk; false when one of them failed.
bool settleName(const char *name);

}  // namespace tf::iobuf

#endif  // FILELIB_CORE_IOBUFFER_H
