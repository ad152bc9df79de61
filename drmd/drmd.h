/*
 * drmd.h - DrMD, the memory checker the converter runs under.
 *
 * The converter's record buffers and all of its string copies pass through
 * these five calls; each takes the caller's source name and line, which the
 * checker writes into its report file next to anything it finds:
 *
 *   _init_drmd    starts the checker: creates (or empties) the report file
 *                 and writes a start entry.  Call it first of all.
 *   _DRMD_calloc  a zero-filled block with guard bytes on both sides, or a
 *                 null pointer (the failure is reported, never fatal).
 *   _DRMD_strcpy  copies a string into a destination of the stated capacity
 *                 (terminator included).  It never writes past that
 *                 capacity: a source that does not fit is cut, terminated
 *                 and reported as an overrun.
 *   _DRMD_free    releases a block; an unknown or already released pointer
 *                 is reported and left alone, damaged guard bytes are
 *                 reported as an overrun of the block.
 *   _exit_drmd    checks every block still held, reports overruns and
 *                 unreleased blocks with the source name and line that made
 *                 them, writes a closing entry, closes the report and ends
 *                 the process with the given status.  It does not return.
 *
 * Run levels: 1 reports faults and the start and closing entries; 2 and
 * above also record every allocation and release.
 *
 * With the environment variable DRMD set to "OFF" the checker is switched
 * off: allocation and release go straight to the standard library, the
 * string copy is still bounded by the capacity, and no report is written.
 *
 * When the report file cannot be created, _init_drmd says so on standard
 * error and ends the process with DRMD_EXIT_NOREPORT (3) before the program
 * has printed anything.
 */
#ifndef DRMD_DRMD_H
#define DRMD_DRMD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exit status of a run whose report file could not be created. */
#define DRMD_EXIT_NOREPORT 3

/* Called by _exit_drmd before the closing entry, when given. */
typedef void (*DrmdEndHook)(void);
/* Receives every line written to the report, when given. */
typedef void (*DrmdIoHook)(const char *line);

void _init_drmd(int level, DrmdEndHook endhook, DrmdIoHook iohook, const char *report,
                const char *source, int line);
void *_DRMD_calloc(size_t count, size_t size, const char *source, int line);
char *_DRMD_strcpy(size_t capacity, char *dest, const char *src, const char *source, int line);
void _DRMD_free(void *block, const char *source, int line);
__attribute__((noreturn)) void _exit_drmd(int status, const char *source, int line);

#ifdef __cplusplus
} /* extern "C" */

namespace drmd {
// For a test build only: when set, every checked allocation first asks the
// hook, and a true answer makes it fail as if memory had run out.
void setAllocFailHook(bool (*hook)());
}  // namespace drmd
#endif

#endif /* DRMD_DRMD_H */
