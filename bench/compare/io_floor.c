/* io_floor: the system calls the conversion must make, and nothing else.
 *
 * Run in a directory holding the old pair dialbook.dbf / dialbook.ndx.  It
 * makes the transfers a converter that keeps renovo's I/O pattern cannot do
 * without, with no conversion, key handling or checks between them: every
 * page of the old index read once in key order (each 512 bytes, one pread),
 * each listing's old record read where the index points (one pread), the
 * new record written behind the previous one (one pwrite, one byte longer),
 * and one 512-byte page of a new index written for every two listings (the
 * page writes of an index filled in ascending order), with renovo's
 * write-behind hints; then both new files forced to disk and removed.  The time it takes is the floor under any
 * such converter on this machine.  A benchmark tool, not part of the product.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kPage = 512, kMaxDepth = 40 };

static uint32_t le32(const unsigned char *p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int fail(const char *what) {
  perror(what);
  return 1;
}

int main(void) {
  int dbf = open("dialbook.dbf", O_RDONLY), ndx = open("dialbook.ndx", O_RDONLY);
  if (dbf < 0 || ndx < 0) return fail("dialbook.dbf / dialbook.ndx");
  int out = open("floor.dbf", O_RDWR | O_CREAT | O_TRUNC, 0644);
  int outx = open("floor.ndx", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || outx < 0) return fail("floor.dbf / floor.ndx");

  unsigned char hdr[32], head[kPage], rec[1024], page[kMaxDepth][kPage];
  if (pread(dbf, hdr, sizeof hdr, 0) != (ssize_t)sizeof hdr) return fail("table header");
  unsigned hdrlen = hdr[8] | hdr[9] << 8, reclen = hdr[10] | hdr[11] << 8;
  if (pread(ndx, head, kPage, 0) != kPage) return fail("index header");
  unsigned entlen = head[18];
  uint32_t root = le32(head), pages = le32(head + 4);
  if (reclen == 0 || reclen >= sizeof rec || entlen < 12 || entlen > 100) {
    fprintf(stderr, "io_floor: not a listing table and NDX index\n");
    return 1;
  }
  memset(rec, ' ', sizeof rec);

  /* Depth-first walk: at each level the page and the next entry to visit. */
  uint32_t at[kMaxDepth];
  int depth = 0;
  long listings = 0;
  off_t written = hdrlen + 1;
  if (root == 0 || root >= pages || pread(ndx, page[0], kPage, (off_t)root * kPage) != kPage)
    return fail("root page");
  at[0] = 0;
  while (depth >= 0) {
    unsigned char *p = page[depth];
    uint32_t count = le32(p);
    int interior = count > 0 && le32(p + 4) != 0;
    uint32_t entries = interior ? count + 1 : count;
    if (entries > (kPage - 4) / entlen) entries = (kPage - 4) / entlen;
    if (at[depth] >= entries) {
      --depth;
      continue;
    }
    const unsigned char *e = p + 4 + (size_t)at[depth]++ * entlen;
    if (interior) {
      uint32_t child = le32(e);
      if (depth + 1 >= kMaxDepth || child == 0 || child >= pages) return fail("index page");
      ++depth;
      if (pread(ndx, page[depth], kPage, (off_t)child * kPage) != kPage) return fail("index page");
      at[depth] = 0;
      continue;
    }
    uint32_t r = le32(e + 4);
    if (pread(dbf, rec, reclen, hdrlen + (off_t)(r - 1) * reclen) < 0) return fail("record");
    if (pwrite(out, rec, reclen + 1, written) != (ssize_t)reclen + 1) return fail("new record");
    written += reclen + 1;
    if ((listings + 1) % 8192 == 0) { /* renovo's write-behind */
      sync_file_range(out, 0, written - 65536, SYNC_FILE_RANGE_WRITE);
      sync_file_range(outx, 0, (off_t)(listings / 2) * kPage - 65536, SYNC_FILE_RANGE_WRITE);
    }
    if (++listings % 2 == 0 &&
        pwrite(outx, page[depth], kPage, (off_t)(listings / 2) * kPage) != kPage)
      return fail("new index page");
  }
  if (fsync(out) != 0 || fsync(outx) != 0) return fail("fsync");
  close(out);
  close(outx);
  unlink("floor.dbf");
  unlink("floor.ndx");
  printf("io_floor: %ld listings\n", listings);
  return 0;
}
