/**
 * @file filelib.h
 * filelib.h - the one public header of the table and index file library.
 *
 * The library reads and writes dBASE-style table files (.DBF, with optional
 * memo files, .DBT beside them, and a header extension of its own that
 * tracks deleted records) and B+-tree index files in two formats, NDX and NTX.  Every open
 * file lives in a slot of the global table TfFile; the slot number is the
 * handle.  Every operation reports failure by returning -1 (or a null
 * pointer) after storing a code in TfErr; the codes are listed once, below,
 * in TF_ERROR_CODES.  The library never prints and never ends the process.
 *
 * This header is usable from C and from C++ and includes no private header.
 */
#ifndef FILELIB_FILELIB_H
#define FILELIB_FILELIB_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scalar types: fixed widths whatever the host ---------------------- */

typedef uint8_t BytT;  /* 8-bit unsigned */
typedef uint8_t FlgT;  /* 8-bit flag */
typedef char ChrT;     /* 8-bit character */
typedef int16_t IntT;  /* 16-bit signed */
typedef uint16_t WrdT; /* 16-bit unsigned */
typedef uint16_t LenT; /* length of a transfer or a field */
typedef uint16_t KeyT;
typedef uint16_t NdxT;
typedef int32_t LngT; /* 32-bit signed */
typedef int64_t RNum; /* record number, from 1 (a table holds at most 2^32 - 1) */
typedef int64_t NNum; /* page number of an index (NTX: its byte offset) */
typedef int64_t PosT; /* byte position in a file; -1 = current position */
typedef int64_t BNum; /* memo block number (a memo file holds at most 2^32 - 1 blocks) */
typedef uint32_t DwdT;
typedef double DblT;
typedef char *ChrP;
typedef char *StrP;
typedef void *AnyP;

/* Handles: slot numbers 1 to 14, -1 for failure. */
typedef IntT HdlT;
typedef IntT HdlDbf;
typedef IntT HdlNdx;
typedef IntT HdlDbt;

/* ---- Schema element and the in-memory structures of a slot ------------ */

/* One field of a table schema, and one descriptor of an open table. */
typedef struct _Tvar {
  char fnam[11];      /* name, at most 10 characters and a NUL */
  unsigned char ftyp; /* type letter: C, N, D, L or M */
  unsigned char flen; /* width in the record image */
  unsigned char fdec; /* decimals */
} TvarT;

/* One entry of a table's field-name dictionary. */
typedef struct _DictEnt {
  struct _DictEnt *link; /* next entry of the same chain */
  IntT ftyp;
  IntT flen;
  IntT fdec;
  char fnam[11]; /* name in capitals */
  IntT fpos;     /* offset in the record image; the deletion mark is 0 */
} DictEntT;

#define TF_DICT_MARK 0xF012
#define TF_DICT_CHAINS 127

/* A table's field-name dictionary: 127 hash chains under a mark word. */
typedef struct _Dict {
  WrdT mark; /* TF_DICT_MARK while valid, 0 once released */
  DictEntT *chain[TF_DICT_CHAINS];
} DictT;

/* One level of an index's node path: one page held in memory. */
typedef struct _Node {
  NNum page;  /* page held, 0 when none */
  BytT state; /* TF_NODE_* bits */
  IntT entry; /* current entry, from 1; 0 when empty */
  ChrP data;  /* page image buffer, owned by the level */
} NodeT;

#define TF_NODE_LOADED 0x01
#define TF_NODE_CHANGED 0x1E
#define TF_NODE_END 0x40
#define TF_NODE_REWIND 0x80
#define TF_NODE_LEVELS 32 /* levels 1..32; element 0 is a sentinel */

/* Kind codes of a slot. */
#define TF_KIND_FREE 0x00
#define TF_KIND_TABLE 0x01
#define TF_KIND_MEMO 0x02
#define TF_KIND_NDX 0x10
#define TF_KIND_NTX 0x20

/* Flag bits of a slot. */
#define TF_FLAG_HDRCHANGED 0x01 /* table header must be written back */
#define TF_FLAG_MEMOOPEN 0x10   /* table's memo handle is valid */
#define TF_FLAG_DUPS 0x20       /* index accepts duplicate keys */
/* An NTX index in the classic arrangement other NTX software writes
 * (interior entries that are keys of their own, offset tables that may be
 * permuted), told at open (see TF_INDEX_NTX). */
#define TF_FLAG_CLASSIC 0x40

/* The end-of-data byte: what other programs may write after a table's last
 * record, and twice after each memo text (a memo text cannot hold it). */
#define TF_END_OF_DATA 0x1A

/* Handles run from 1 to TF_MAX_SLOTS (the range of HdlT); a slot is made
 * when a file first needs it, so the system's limit on open files is the
 * real bound. */
#define TF_MAX_SLOTS 32767
/* Room for a file name and its NUL: as long a path as the system allows. */
#ifdef PATH_MAX
#define TF_NAME_MAX PATH_MAX
#else
#define TF_NAME_MAX 4096
#endif

/* One open file.  Every slot carries all fields whatever its kind. */
typedef struct _Slot {
  /* common */
  BytT kind;
  FlgT flags;
  char name[TF_NAME_MAX]; /* name actually opened */
  IntT oshandle;
  /* table */
  LenT hdrlen;
  LenT reclen;
  BytT month;
  BytT day;
  BytT year;
  IntT nflds;
  RNum nrecs;
  RNum currec;
  RNum delchain;
  RNum trackrecs;
  ChrP recbuf;
  TvarT *fields;
  DictT *dict;
  FlgT deleted;
  HdlDbt memo;
  /* memo */
  BNum hdrnextblk;
  BNum nextblk;
  /* index */
  NNum hdrroot;
  NNum root;
  NNum hdrpages;
  NNum pages;
  BytT keytype;
  BytT keylen;
  BytT entlen;
  WrdT pagelen;
  BytT maxent;
  ChrP keyexpr;
  NodeT *first;
  NodeT *cur;
  NodeT *pos;
  NodeT *high;
  WrdT *offtab;
  /* table, last */
  WrdT version;
  BytT filever; /* version byte of the table file */
  /* memo, last */
  WrdT blocksize; /* block size of the memo file */
  BytT memofmt;   /* kind of memo file: 0 or 1 dBASE III, 2 dBASE IV, 3 FoxPro */
} SlotT;

/* The slot of `handle`, or a null pointer when the handle lies outside
 * 1..TF_MAX_SLOTS or its slot was never made.  A slot never moves: the
 * pointer stays valid while other files are opened. */
SlotT *TFSLOT(IntT handle);
/* The highest handle whose slot has been made so far (0 at start): every
 * slot in use lies in 1..TFSLOTCOUNT(). */
IntT TFSLOTCOUNT(void);

#ifdef __cplusplus
} /* extern "C" */
/* The table of slots, indexed by handle: TfFile[h] is the slot of h.  A
 * handle whose slot was never made reads as a free slot (a scratch one of
 * the calling thread: what is written to it is not kept). */
struct TfSlotTable {
  SlotT &operator[](int handle) const;
};
inline constexpr TfSlotTable TfFile{};
extern "C" {
#endif

/* ---- Settings ----------------------------------------------------------- */

/* The error code and the settings belong to the thread that reads or sets
 * them: each thread starts with the initial values below, and what one
 * thread sets or fails with leaves every other thread alone. */
#if defined(__cplusplus) && __cplusplus >= 202002L
/* Initialised with constants: read and written directly, without C++'s
 * per-access initialisation check. */
#define TF_THREAD_LOCAL constinit thread_local
#elif defined(__cplusplus)
#define TF_THREAD_LOCAL thread_local
#else
#define TF_THREAD_LOCAL _Thread_local
#endif

extern TF_THREAD_LOCAL int TfErr;            /* last error code, 0 none */
extern TF_THREAD_LOCAL FlgT TfForceMemo;     /* 1: open the memo file of a 0x83 table */
extern TF_THREAD_LOCAL FlgT TfForceExts;     /* non-zero: force default extensions */
extern TF_THREAD_LOCAL FlgT TfForceBufs;     /* non-zero: convert records to structures */
extern TF_THREAD_LOCAL FlgT TfAutoFlush;     /* non-zero: write headers after each change */
extern TF_THREAD_LOCAL WrdT TfLockWait;      /* ms a change waits for another writer's table lock */
extern TF_THREAD_LOCAL FlgT TfFlushGet;      /* non-zero: flush an index before each step */
extern TF_THREAD_LOCAL FlgT TfTrackDeletes;  /* non-zero: use the deleted-record chain of
                                     each table whose header has the extension */
extern TF_THREAD_LOCAL FlgT TfAutoIncrement; /* non-zero: appends take the autoincrement
                                     counters' values; 0: the record's own */
extern TF_THREAD_LOCAL WrdT TfFilePermit;    /* DOS permission bits, 0x0180 read+write */
extern TF_THREAD_LOCAL WrdT TfFileMode;      /* DOS access flags, 0x8004 binary read-write */
extern TF_THREAD_LOCAL BytT TfIndexType;     /* TF_INDEX_NDX, _NTX or _NTX_OWN */
extern TF_THREAD_LOCAL LngT TfCodePage;      /* code page TFDCREATE records, 0 none (TFDCODEPAGE) */
extern TF_THREAD_LOCAL BytT TfLangDriver; /* non-zero: the language-driver byte TFDCREATE writes */
extern TF_THREAD_LOCAL const char *TfIndexExt[3]; /* "NDX", "NTX", "NTX" */

/* Index formats, the values of TfIndexType and of TFIREINDEXAS's format.
 * An NTX file is created in the classic arrangement that other NTX
 * software writes and reads (a B-tree whose interior entries are entries of
 * their own), or, with TF_INDEX_NTX_OWN, in the arrangement earlier
 * versions of this library wrote (every entry in a leaf, the last leaf
 * entry of each subtree repeated in the interior entry above it), which
 * stays readable and writable.  Opening an NTX file tells its arrangement
 * from its root whatever the setting; only a file whose root is its only
 * page, where the two read alike, takes the setting's. */
#define TF_INDEX_NDX 0
#define TF_INDEX_NTX 1
#define TF_INDEX_NTX_OWN 2

/* DOS access flags understood in TfFileMode. */
#define TF_MODE_RDONLY 0x0001
#define TF_MODE_WRONLY 0x0002
#define TF_MODE_RDWR 0x0004
#define TF_MODE_CREATE 0x0100
#define TF_MODE_TRUNC 0x0200
#define TF_MODE_EXCL 0x0400
#define TF_MODE_APPEND 0x0800
#define TF_MODE_BINARY 0x8000

/* DOS permission bits understood in TfFilePermit. */
#define TF_PERMIT_READ 0x0100
#define TF_PERMIT_WRITE 0x0080

/* ---- Error codes: the one list ----------------------------------------- */

/* X(value, name, short text) */
#define TF_ERROR_CODES(X) \
  X(0, TFE_NONE, "no error") \
  X(100, TFE_DCREATE_ARGS, "table creation: bad field count or schema") \
  X(101, TFE_DCREATE_CODEPAGE, "table creation: TfCodePage names no code page known here") \
  X(102, TFE_DCREATE_CPG, "table creation: the .cpg file cannot be made, or one names another") \
  X(103, TFE_DCREATE_EXISTS, "table creation: the table or its memo file exists already") \
  X(104, TFE_DCREATE_WIDTH, \
    "table creation: a field's width or decimals outside its type's range") \
  X(300, TFE_DICINIT_NOMEM, "field dictionary: no memory for it") \
  X(301, TFE_DICADD_DICT, "field dictionary add: invalid dictionary") \
  X(302, TFE_DICADD_NAME, "field dictionary add: bad field name") \
  X(303, TFE_DICADD_NOMEM, "field dictionary add: no memory for the entry") \
  X(304, TFE_DICDEL_DICT, "field dictionary delete: invalid dictionary") \
  X(305, TFE_DICDEL_NAME, "field dictionary delete: bad field name") \
  X(306, TFE_DICFND_DICT, "field dictionary find: invalid dictionary") \
  X(307, TFE_DICFND_NAME, "field dictionary find: bad field name") \
  X(308, TFE_DICCLOSE_DICT, "field dictionary close: invalid dictionary") \
  X(601, TFE_DSIZE_HANDLE, "table size: not an open table") \
  X(602, TFE_DVERSION_HANDLE, "table version: not an open table") \
  X(700, TFE_DOPEN_NOSLOT, "table open: no slot is left (no memory)") \
  X(701, TFE_DOPEN_OPEN, "table open: the file cannot be opened") \
  X(702, TFE_DOPEN_HEADER, "table open: the header cannot be read") \
  X(703, TFE_DOPEN_VERSION, "table open: not a table file (version byte)") \
  X(704, TFE_DOPEN_MEMO, "table open: the memo file cannot be opened") \
  X(705, TFE_DOPEN_RECBUF, "table open: no memory for the record buffer") \
  X(706, TFE_DOPEN_FIELDS, "table open: no memory for the descriptors") \
  X(707, TFE_DOPEN_DICT, "table open: no memory for the dictionary") \
  X(708, TFE_DOPEN_FIELD1, "table open: the first descriptor cannot be read") \
  X(709, TFE_DOPEN_FIELDN, "table open: damaged or unreadable descriptors") \
  X(710, TFE_DOPEN_RECORD1, "table open: record 1 cannot be read") \
  X(711, TFE_DCLOSE_HANDLE, "table close: not an open table") \
  X(712, TFE_DHDR_READ, "table header write-back: reading it failed") \
  X(713, TFE_DHDR_WRITE, "table header write-back: writing it failed") \
  X(714, TFE_DCLOSE_MEMO, "table close: closing the memo file failed") \
  X(715, TFE_DCLOSE_CLOSE, "table close: closing the file failed") \
  X(716, TFE_DOPEN_RECLEN, "table open: record length is not 1 + the sum of the field widths") \
  X(717, TFE_DOPEN_SQL, \
    "table open: a dBASE IV SQL table (version byte 0x43, 0x63 or 0xCB) is not read") \
  X(718, TFE_DOPEN_LEVEL7, "table open: a dBASE 7 table (version byte 0x04 or 0x8C) is not read") \
  X(800, TFE_DREAD_HANDLE, "record read: not an open table") \
  X(801, TFE_DREAD_RANGE, "record read: record number out of range") \
  X(802, TFE_DREAD_READ, "record read: reading the record failed") \
  X(803, TFE_DWRITE_HANDLE, "record write: not an open table") \
  X(804, TFE_DWRITE_RANGE, "record write: record number out of range") \
  X(805, TFE_DWRITE_RANGE_TRACKED, "record write: record number out of range (tracking on)") \
  X(806, TFE_DWRITE_WRITE, "record write: writing the record failed") \
  X(807, TFE_DNEWREC_HANDLE, "new record: not an open table") \
  X(808, TFE_DNEWREC_FULL, \
    "new record: the table holds 4294967295 records, the most its header counts") \
  X(809, TFE_DREAD_MARK, "record read: the deletion mark is neither a blank nor '*'") \
  X(820, TFE_DDELETE_HANDLE, "record delete: not an open table") \
  X(821, TFE_DDELETE_RANGE, "record delete: record number out of range") \
  X(822, TFE_DDELETE_RDONLY, "record delete: the table is open read-only") \
  X(823, TFE_DDELETE_WRITE, "record delete: writing the mark failed") \
  X(824, TFE_DRECALL_HANDLE, "record recall: not an open table") \
  X(825, TFE_DRECALL_RANGE, "record recall: record number out of range") \
  X(826, TFE_DRECALL_RDONLY, "record recall: the table is open read-only") \
  X(827, TFE_DRECALL_CHAIN, "record recall: the record is on the deleted-record chain") \
  X(828, TFE_DRECALL_READ, "record recall: reading the deleted-record chain failed") \
  X(829, TFE_DRECALL_WRITE, "record recall: writing the mark failed") \
  X(830, TFE_DRELEASE_HANDLE, "record release: not an open table") \
  X(831, TFE_DRELEASE_RANGE, "record release: record number out of range") \
  X(832, TFE_DRELEASE_RDONLY, "record release: the table is open read-only") \
  X(833, TFE_DRELEASE_UNTRACKED, "record release: deletion tracking is off for the table") \
  X(834, TFE_DRELEASE_CHAIN, "record release: the record is already on the chain") \
  X(835, TFE_DRELEASE_SHORT, "record release: records too short for a chain link") \
  X(836, TFE_DRELEASE_READ, "record release: reading the deleted-record chain failed") \
  X(837, TFE_DRELEASE_WRITE, "record release: writing the record failed") \
  X(838, TFE_DBLANK_HANDLE, "blank record: not an open table") \
  X(839, TFE_DWRITE_RDONLY, "record write: the table is open read-only") \
  X(840, TFE_DNEWREC_RDONLY, "new record: the table is open read-only") \
  X(850, TFE_DGETFLD_HANDLE, "field get: not an open table") \
  X(851, TFE_DGETFLD_NAME, "field get: no field of that name") \
  X(852, TFE_DGETFLD_ROOM, "field get: the buffer cannot hold the text and its NUL") \
  X(853, TFE_DGETFLD_DATE, "field get: the date field holds no calendar date") \
  X(854, TFE_DGETFLD_TYPE, "field get: fields of this type are not supported") \
  X(855, TFE_DPUTFLD_HANDLE, "field put: not an open table") \
  X(856, TFE_DPUTFLD_NAME, "field put: no field of that name, or no text") \
  X(857, TFE_DPUTFLD_LONG, "field put: the text is longer than the field") \
  X(858, TFE_DPUTFLD_NUMBER, "field put: not a decimal number") \
  X(859, TFE_DPUTFLD_FIT, "field put: the number does not fit the field") \
  X(860, TFE_DPUTFLD_DATE, "field put: not YYYYMMDD of a calendar date") \
  X(861, TFE_DPUTFLD_LOGICAL, "field put: not one of T, F, Y, N or ?") \
  X(862, TFE_DPUTFLD_MEMO, "field put: memo texts go through the memo routines") \
  X(863, TFE_DPUTFLD_TYPE, "field put: fields of this type are not supported") \
  X(864, TFE_DGETFLD_NUMBER, "field get: the number field holds no number") \
  X(865, TFE_DGETFLD_LOGICAL, "field check: the logical field holds none of T, F, Y, N, ?") \
  X(866, TFE_DGETFLD_BLOCK, "field check: the memo field holds no block number") \
  X(867, TFE_DGETNUM_TYPE, "number get: the field is not of type N or F") \
  X(868, TFE_DGETFLD_POSITION, "field get: no field at that position, or no buffer") \
  X(880, TFE_DGETMEMO_HANDLE, "memo field get: not an open table") \
  X(881, TFE_DGETMEMO_NAME, "memo field get: no memo field of that name") \
  X(882, TFE_DGETMEMO_NOMEMO, "memo field get: the table's memo file is not open") \
  X(883, TFE_DGETMEMO_VALUE, "memo field get: the field holds no block number") \
  X(884, TFE_DPUTMEMO_HANDLE, "memo field put: not an open table") \
  X(885, TFE_DPUTMEMO_NAME, "memo field put: no memo field of that name, or no text") \
  X(886, TFE_DPUTMEMO_NOMEMO, "memo field put: the table's memo file is not open") \
  X(887, TFE_DPUTMEMO_FIT, "memo field put: the block number does not fit the field") \
  X(900, TFE_LCREATE, "file create: creating or truncating failed") \
  X(890, TFE_DLOCK_HANDLE, "table lock: not an open table") \
  X(891, TFE_DLOCK_MODE, "table lock: the mode is none of TF_LOCK_NONE, _SHARED, _EXCLUSIVE") \
  X(892, TFE_DLOCK_BUSY, "table lock: another process held the table's lock for TfLockWait ms") \
  X(893, TFE_DLOCK_LOCK, "table lock: the system refused the lock") \
  X(1000, TFE_DPACK_HANDLE, "pack: not an open table") \
  X(1001, TFE_DPACK_RDONLY, "pack: the table is open read-only") \
  X(1002, TFE_DPACK_NAME, "pack: no name free for the temporary file") \
  X(1003, TFE_DPACK_CREATE, "pack: the temporary file cannot be created") \
  X(1004, TFE_DPACK_MODE, "pack: giving the temporary file the table's permissions failed") \
  X(1005, TFE_DPACK_NOMEM, "pack: no memory for the copy buffer") \
  X(1006, TFE_DPACK_READ, "pack: reading the table failed") \
  X(1007, TFE_DPACK_WRITE, "pack: writing the packed table failed") \
  X(1008, TFE_DPACK_SYNC, "pack: forcing the packed table to disk failed") \
  X(1009, TFE_DPACK_CLOSE, "pack: closing the packed table failed") \
  X(1010, TFE_DPACK_RENAME, "pack: renaming the packed table over the table failed") \
  X(1011, TFE_DPACK_SYNCDIR, "pack: packed, but forcing the directory to disk failed") \
  X(1012, TFE_DPACK_REOPEN, "pack: packed, but reopening failed; the handle is closed") \
  X(1013, TFE_DPACK_SHORT, "pack: the table became shorter while it was read; nothing changed") \
  X(1200, TFE_LOPEN, "file open: missing, not accessible or ambiguous") \
  X(1201, TFE_LCLOSE, "file close: the system reported a failure") \
  X(1300, TFE_LREAD_SEEK, "file read: bad position") \
  X(1301, TFE_LREAD, "file read: the read failed") \
  X(1302, TFE_LWRITE_SEEK, "file write: bad position") \
  X(1303, TFE_LWRITE, "file write: the write failed or was incomplete") \
  X(1304, TFE_LSEEK, "file seek: the seek failed") \
  X(1310, TFE_BUFFER_HANDLE, "buffering: not an open slot") \
  X(1311, TFE_BUFFER_MODE, "buffering: unknown mode") \
  X(1312, TFE_BUFFER_MEMORY, "buffering: no memory for the buffers") \
  X(1313, TFE_LFLUSH, "file write-out: writing buffered data failed") \
  X(1314, TFE_LDEFERRED, "file access: an earlier write-out of the file failed") \
  X(1360, TFE_DAHEAD_HANDLE, "read-ahead: not an open table") \
  X(1361, TFE_DAHEAD_COUNT, "read-ahead: no list, or a count below 0 or above 64") \
  X(1362, TFE_DAHEAD_WRITABLE, "read-ahead: the table is open for writing") \
  X(1363, TFE_DAHEAD_MEMORY, "read-ahead: no memory for the records") \
  X(1364, TFE_DREAD_CUT, "record read: the file was cut short inside the record since the open") \
  X(1400, TFE_MCREATE_CREATE, "memo create: the file cannot be created") \
  X(1401, TFE_MCREATE_CLOSE1, "memo create: closing the new file failed") \
  X(1402, TFE_MCREATE_OPEN, "memo create: reopening the file failed") \
  X(1403, TFE_MCREATE_NEXTBLK, "memo create: writing the block number failed") \
  X(1404, TFE_MCREATE_EOF, "memo create: writing the header failed") \
  X(1405, TFE_MCREATE_CLOSE, "memo create: the final close failed") \
  X(1500, TFE_LLOCK_OPEN, "directory lock: the directory cannot be opened") \
  X(1501, TFE_LLOCK_BUSY, "directory lock: another process holds it") \
  X(1502, TFE_LLOCK_LOCK, "directory lock: the system refused the lock") \
  X(1503, TFE_LREMOVE, "stale name removal: a name cannot be removed") \
  X(1504, TFE_LREMOVE_LIST, "stale name removal: the directory cannot be read") \
  X(1700, TFE_MOPEN_NOSLOT, "memo open: no slot is left (no memory)") \
  X(1701, TFE_MOPEN_OPEN, "memo open: the file cannot be opened") \
  X(1702, TFE_MOPEN_READ, "memo open: the header cannot be read") \
  X(1703, TFE_MCLOSE_WRITE, "memo close: writing the header failed") \
  X(1704, TFE_MCLOSE_CLOSE, "memo close: not an open memo file or close failed") \
  X(1710, TFE_MWRITE_HANDLE, "memo write: not an open memo file") \
  X(1711, TFE_MWRITE_ARGS, "memo write: no text, or a negative length") \
  X(1712, TFE_MWRITE_EOFBYTE, "memo write: the text holds the byte 0x1A") \
  X(1713, TFE_MWRITE_RDONLY, "memo write: the memo file is open read-only") \
  X(1714, TFE_MWRITE_HEADER, "memo write: the header's next free block is below 1") \
  X(1715, TFE_MWRITE_FULL, \
    "memo write: the next free block would pass 4294967295, the most the header of a " \
    "dBASE III or IV .dbt or a FoxPro .fpt file holds, or the memo would pass 2 GiB") \
  X(1716, TFE_MWRITE_WRITE, "memo write: writing the blocks failed") \
  X(1717, TFE_MWRITE_FLUSH, "memo write: writing the header failed") \
  X(1720, TFE_MREAD_HANDLE, "memo read: not an open memo file") \
  X(1721, TFE_MREAD_ARGS, "memo read: no buffer, or a negative capacity") \
  X(1722, TFE_MREAD_BLOCK, "memo read: block 0, or at or beyond the next free block") \
  X(1723, TFE_MREAD_UNTERMINATED, "memo read: the memo runs to the end of the file") \
  X(1724, TFE_MREAD_READ, "memo read: reading the blocks failed") \
  X(1900, TFE_ICREATE_KEYLEN, "index create: key length not 1 to 100") \
  X(1901, TFE_ICREATE_CREATE, "index create: the file cannot be created") \
  X(1902, TFE_ICREATE_CLOSE1, "index create: closing the new file failed") \
  X(1903, TFE_ICREATE_KEYTYPE, "index create: bad key type letter") \
  X(1904, TFE_ICREATE_EXPR, "index create: key expression too long") \
  X(1905, TFE_ICREATE_DUPS, "index create: duplicates flag not 0 or 1") \
  X(1906, TFE_ICREATE_OPEN, "index create: reopening the file failed") \
  X(1907, TFE_ICREATE_HEADER, "index create: writing the header failed") \
  X(1908, TFE_ICREATE_ROOT, "index create: writing the root page failed") \
  X(1909, TFE_ICREATE_CLOSE, "index create: closing the file failed") \
  X(1910, TFE_ICREATE_TYPE, "index create: index type setting not 0 or 1") \
  X(2200, TFE_IGETFST_HANDLE, "first key: not an open index") \
  X(2201, TFE_IDESCEND_EMPTY, "traversal: empty index or damaged page") \
  X(2202, TFE_IGETNXT_HANDLE, "next key: not an open index") \
  X(2500, TFE_IOPEN_NOSLOT, "index open: no slot is left (no memory)") \
  X(2501, TFE_IOPEN_OPEN, "index open: the file cannot be opened") \
  X(2502, TFE_IOPEN_HEADER, "index open: header unreadable or not plausible") \
  X(2503, TFE_ICLOSE_HANDLE, "index close: not an open index") \
  X(2504, TFE_ICLOSE_FLUSH, "index close: writing changed pages failed") \
  X(2505, TFE_IHDR_READ, "index header rewrite: reading it failed") \
  X(2506, TFE_IHDR_WRITE, "index header rewrite: writing it failed") \
  X(2507, TFE_ICLOSE_CLOSE, "index close failed, or no memory at open") \
  X(2508, TFE_IFLUSH_HANDLE, "index flush: not an open index") \
  X(2509, TFE_IFLUSH_WRITE, "index flush: writing a changed page failed") \
  X(2510, TFE_IOPEN_TYPE, "index open: index type setting not 0 or 1") \
  X(2600, TFE_IPUTKEY_HANDLE, "key insertion: not an open index") \
  X(2601, TFE_IPUTKEY_RECNO, "key insertion: record number below 1") \
  X(2602, TFE_IPUTKEY_NOMEM, "key insertion: no memory for a page split") \
  X(2603, TFE_IPUTKEY_WRITERIGHT, "key insertion: writing split pages failed") \
  X(2604, TFE_IPUTKEY_WRITELEFT, "key insertion: writing the left page failed") \
  X(2605, TFE_IPUTKEY_NOMEMROOT, "key insertion: no memory for a new root") \
  X(2606, TFE_IPUTKEY_MAXLEAF, "key insertion: reading a subtree failed") \
  X(2607, TFE_IPUTKEY_DUPLICATE, "key insertion: duplicate key") \
  X(2700, TFE_ISEEK_HANDLE, "key seek: not an open index") \
  X(2701, TFE_ISEEK_LENGTH, "key seek: length 0, above the key length, or not 8 for numbers") \
  X(2702, TFE_IGETLST_HANDLE, "last key: not an open index") \
  X(2703, TFE_IGETPRV_HANDLE, "previous key: not an open index") \
  X(2800, TFE_IDELKEY_HANDLE, "key deletion: not an open index") \
  X(2801, TFE_IDELKEY_MISSING, "key deletion: no entry with this key and record") \
  X(2802, TFE_IDELKEY_WRITE, "key deletion: writing a neighbour's copy failed") \
  X(2803, TFE_IDELKEY_NEIGHBOUR, "key deletion: neighbour page unreadable or damaged") \
  X(2804, TFE_IDELKEY_POSITION, "key deletion: done, but its position was lost") \
  X(3000, TFE_NODE_WRITE, "index page: writing a changed page failed") \
  X(3001, TFE_NODE_NOMEM, "index page: no memory for a page buffer") \
  X(3002, TFE_NODE_READ, "index page: unreadable or damaged page") \
  X(3003, TFE_NODE_CLASSIC, \
    "index page: NTX in the classic arrangement (no longer given: it is read)") \
  X(3100, TFE_EXPR_SYNTAX, "key expression: syntax error") \
  X(3101, TFE_EXPR_FIELD, "key expression: no such field in the table") \
  X(3102, TFE_EXPR_FUNCTION, "key expression: unknown function") \
  X(3103, TFE_EXPR_TYPE, "key expression: operand of the wrong type") \
  X(3104, TFE_EXPR_ARGS, "key expression: wrong number of arguments") \
  X(3105, TFE_EXPR_COMPLEX, "key expression: too long or too deeply nested") \
  X(3106, TFE_EXPR_KEYTYPE, "key expression: result does not suit the index key type") \
  X(3107, TFE_IKEYOF_HANDLE, "key of record: not an open index and table") \
  X(3108, TFE_EXPR_RANGE, "key expression: an argument out of range, or a key of no width") \
  X(3109, TFE_IKEYSHAPE_ARGS, "key shape: not an open table, or no expression or result") \
  X(3110, TFE_IKEYSHAPE_NOMEM, "key shape: no memory for the compiled expression") \
  X(3111, TFE_ITYPED_ARGS, \
    "typed key: not an open character index, or a text longer than its keys") \
  X(3200, TFE_IREINDEX_ARGS, "index rebuild: bad table handle or argument") \
  X(3201, TFE_IREINDEX_HEADER, "index rebuild: index missing or header unreadable") \
  X(3202, TFE_IREINDEX_NOMEM, "index rebuild: no memory") \
  X(3203, TFE_IREINDEX_READ, "index rebuild: reading the table failed") \
  X(3204, TFE_IREINDEX_TEMP, "index rebuild: a temporary file cannot be created") \
  X(3205, TFE_IREINDEX_SPILL, "index rebuild: writing or reading a sort run failed") \
  X(3206, TFE_IREINDEX_WRITE, "index rebuild: writing the new index failed") \
  X(3207, TFE_IREINDEX_SYNC, "index rebuild: forcing the new index to disk failed") \
  X(3208, TFE_IREINDEX_RENAME, "index rebuild: the new index cannot replace the old") \
  X(3209, TFE_IREINDEX_DUPLICATE, "index rebuild: equal keys in a unique index") \
  X(3210, TFE_IREINDEX_NOSLOT, "index rebuild: no slot is left (no memory)") \
  X(3211, TFE_IREINDEX_LARGE, "index rebuild: the index would not fit its format") \
  X(3212, TFE_IREINDEX_OPEN, "index rebuild: the index is open; close it first") \
  X(3213, TFE_IREINDEX_OLDFILE, "index rebuild: the old index cannot be opened or read (errno)") \
  X(3900, TFE_CPP_TYPE, "C++ layer: the field's type holds no such value") \
  X(3901, TFE_CPP_VALUE, "C++ layer: the field's text is no such value") \
  X(3902, TFE_CPP_RECORD, "C++ layer: the record is of another table") \
  X(3903, TFE_CPP_KEY, "C++ layer: key longer than the index's keys") \
  X(3904, TFE_CPP_CHARACTER, "C++ layer: a character the table's code page cannot hold") \
  X(3905, TFE_CPP_CODEPAGE, "C++ layer: no conversion of that code page is known") \
  X(3906, TFE_CPP_UNDEFINED, "C++ layer: the text holds bytes its code page does not define") \
  X(3907, TFE_CPP_ATTACHED, "C++ layer: the index is attached to another open table") \
  X(3950, TFE_DINSPECT_OPEN, "table inspection: the file cannot be opened") \
  X(3951, TFE_DINSPECT_HEADER, "table inspection: the header cannot be read") \
  X(3952, TFE_DINSPECT_FIELDS, "table inspection: the field descriptors cannot be read") \
  X(3955, TFE_DCODEPAGE_HANDLE, "code page: not an open table, or no result buffer") \
  X(3956, TFE_DCODEPAGE_READ, "code page: the header byte or the .cpg file cannot be read") \
  X(3957, TFE_DCODEPAGE_CPG, "code page: the .cpg file names no code page known here") \
  X(3960, TFE_IPAGE_HANDLE, "index page read: not an open index, or no buffer") \
  X(3961, TFE_IPAGE_RANGE, "index page read: page 0 or not below the page count") \
  X(3962, TFE_IPAGE_READ, "index page read: unreadable, or its count does not fit") \
  X(3963, TFE_IKEYCMP_HANDLE, "key comparison: not an open index, or no key") \
  X(3970, TFE_DLENGTH_HANDLE, "table length check: not an open table") \
  X(3971, TFE_DLENGTH_READ, "table length check: the file's length or last byte unreadable") \
  X(3975, TFE_SLOTLEN_HANDLE, "file length: not an open table, memo file or index") \
  X(4100, TFE_PACKFIN_FOREIGN, "pack record: not a regular file of this user or root, or linked") \
  X(4101, TFE_PACKFIN_DAMAGED, "pack record: its text is not a whole record as a pack writes it") \
  X(4102, TFE_PACKFIN_READ, "pack record: opening or reading it failed") \
  X(4103, TFE_PACKFIN_BUSY, "pack record: another process held its lock for TfLockWait ms") \
  X(4104, TFE_PACKFIN_GONE, "pack record: a packed file and the file it replaces are both gone") \
  X(4105, TFE_PACKFIN_RENAME, "pack record: moving a packed file into place failed") \
  X(4106, TFE_PACKFIN_SYNC, "pack record: forcing the directory or removing the record failed") \
  X(4107, TFE_PACKALL_RECORD, "pack: writing the record of its renames failed; nothing renamed") \
  X(4108, TFE_PACKALL_STOPPED, "pack: stopped among its renames; TFDPACKFINISH finishes it") \
  X(4109, TFE_DOPEN_PACKING, "table open: an interrupted pack of the table cannot be finished") \
  X(4110, TFE_ILOCK_BUSY, "index lock: another process held the index's lock for TfLockWait ms") \
  X(4111, TFE_ILOCK_LOCK, "index lock: the system refused the lock") \
  X(4112, TFE_ILOCK_RELOAD, "index lock: the header read again under the lock is unreadable") \
  X(4113, TFE_ILOCK_HANDLE, "index lock: not an open index, or no such lock mode") \
  X(4500, TFE_IPAGE_LIMIT, \
    "index: a new page would pass what the format addresses (NDX 2^32-1 pages, NTX 4 GiB)") \
  X(4200, TFE_DCREATE_VERSION, "table creation: no such table version") \
  X(4201, TFE_DCREATE_TYPE, "table creation: a field type the table version does not have") \
  X(4202, TFE_DCREATE_FLAGS, "table creation: field flags the version or the field's type lacks") \
  X(4210, TFE_DPUTFLD_DATETIME, "field put: not YYYYMMDDhhmmss[.fff] of a calendar date and time") \
  X(4211, TFE_DPUTNULL_HANDLE, "field null: not an open table") \
  X(4212, TFE_DPUTNULL_NAME, "field null: no field of that name") \
  X(4213, TFE_DPUTNULL_NULLABLE, "field null: the field is not nullable") \
  X(4214, TFE_DNEWREC_AUTOINC, "record append: the autoincrement counter cannot be read or written")

#define TF_ERROR_ENUM_ROW(value, name, text) name = value,
enum TfErrCode { TF_ERROR_CODES(TF_ERROR_ENUM_ROW) };
#undef TF_ERROR_ENUM_ROW

/** Short English text of a TfErr code.
 * @param code a value of TfErr.
 * @return the text of the code's row in TF_ERROR_CODES, or "unknown error
 * code"; never null, never to be freed.  Codes: none.  Changes nothing. */
const char *TFERRTEXT(int code);
/** The cause of the last failure, kept beside TfErr: the code of the first
 * failure since the cause was cleared (the lowest step that failed: 1303
 * for a write, where TfErr may name the pack that wrote), the system's
 * errno of the failed system call (0 when the failure was not the
 * system's) and the file it was working on ("" when unknown).  Opening,
 * creating, closing, packing, rebuilding, TFDNEWREC and TFDWRITE clear it
 * as they start; TFERRCLEAR clears it for any other call.  Codes: none. */
IntT TFERRCODE(void);
IntT TFERRNO(void);
const char *TFERRFILE(void);
void TFERRCLEAR(void);

/* ---- Foundation: allocation and file access ---------------------------- */

/** A zero-filled block of memory, from the heap, counted as live until
 * FREEN gives it back.  The size is 32-bit so that a record length of 65535
 * plus its terminator cannot wrap; a size of 0 gives a block of 1 byte.
 * @param size bytes wanted.
 * @return the block, or null when there is no memory (TfErr unchanged).
 * Codes: none; the caller stores its own. */
AnyP ALLOCN(DwdT size);
/** Gives back a block from ALLOCN.
 * @param block the block; null does nothing.  Codes: none. */
void FREEN(AnyP block);

/** Creates a file, or empties the existing one, for reading and writing.
 * The name is used as given (no extension is applied); when no file of that
 * exact name exists, the single file of its directory that equals it
 * ignoring ASCII case is the one emptied (creating "temp.DBF" empties an
 * existing "TEMP.DBF").  A name that does not exist is created as
 * TFLCREATENEW creates it, so that a link planted under it meanwhile makes
 * the creation fail; an existing name that is a symbolic link is refused,
 * never written through.  The new file's mode is 0666 under the umask.
 * @param name the file name.
 * @return an operating-system handle (not a slot) for TFLREAD, TFLWRITE and
 * TFLCLOSE, or -1.  Codes: 900 (null name, a symbolic link, or the system
 * refused). */
HdlT TFLCREATE(StrP name);
/** Opens an existing file with the access flags of TfFileMode and the
 * permission bits of TfFilePermit.  A name that does not exist as written
 * opens the single file of its directory that equals it ignoring ASCII
 * case.  The name opened is kept for the open calls of the layers above.
 * Only a regular file is opened: a directory (errno EISDIR), FIFO, device
 * or socket (errno ENOTSUP) is refused at once, without waiting.  A name
 * this process created (TFLCREATENEW, TFLCREATE) is never opened through a
 * symbolic link (errno ELOOP), and opens another file than the one created
 * only when that file has no other name and belongs to this process's user
 * (else errno ESTALE).
 * @param name the file name, used as given.
 * @return an operating-system handle, or -1.  Codes: 1200 (missing, not
 * accessible, or more than one file equal ignoring case). */
HdlT TFLOPEN(StrP name);
/** Closes an operating-system handle.  The handle is released even when
 * the system reports a failure.
 * @param handle from TFLCREATE or TFLOPEN.
 * @return 0 or -1.  Codes: 1201. */
IntT TFLCLOSE(HdlT handle);
/** Reads up to `count` bytes at `position` in one call.  The layer keeps
 * each handle's position; -1 reads where the last transfer ended.
 * @param handle an operating-system handle.  @param position byte offset,
 * or -1.  @param buffer room for `count` bytes.  @param count 0 to 65535.
 * @return the bytes read: fewer than `count` only at the end of the file
 * (a short read is not a failure), or -1.  Codes: 1300 (bad handle or
 * position, or one beyond 2^31 - 1), 1301 (the read failed).  Moves the
 * handle's position after the bytes read. */
LngT TFLREAD(HdlT handle, PosT position, AnyP buffer, LenT count);
/** Writes `count` bytes at `position` in one call; -1 writes where the last
 * transfer ended.  Writing fewer bytes than asked is a failure.
 * @param handle an operating-system handle.  @param position byte offset,
 * or -1.  @param buffer the bytes.  @param count 0 to 65535.
 * @return `count`, or -1.  Codes: 1302 (bad handle or position), 1303 (the
 * write failed or was incomplete, e.g. a full disk).  Moves the handle's
 * position after the bytes written. */
LngT TFLWRITE(HdlT handle, PosT position, AnyP buffer, LenT count);
/** Sets a handle's position.
 * @param handle an operating-system handle.  @param offset bytes from the
 * origin.  @param origin 0 the start, 1 the current position, 2 the end.
 * @return the new position, or -1.  Codes: 1304 (bad handle or origin, or a
 * position below 0 or beyond 2^31 - 1). */
PosT TFLSEEK(HdlT handle, PosT offset, int origin);
/** Cuts or extends a file to `length` bytes (ftruncate), to put back a
 * file as it was before a failed change.
 * @param handle an operating-system handle.  @param length 0 or more.
 * @return 0 or -1 with errno set.  Codes: 1302 (bad handle or length), 1303
 * (the system refused). */
IntT TFLTRUNCATE(HdlT handle, PosT length);
/** A handle's position, as the layer keeps it.
 * @param handle an operating-system handle.
 * @return the position, or -1 for a bad handle.  Codes: none. */
PosT TFLTELL(HdlT handle);
/** A file's length in bytes.
 * @param handle an operating-system handle.
 * @return the length, or -1.  Codes: 1304.  Changes nothing. */
PosT TFLFLEN(HdlT handle);
/** The length in bytes of the file of an open table, memo file or index,
 * as the file holds it now (pages or records not yet written are not in it).
 * @param handle a table, memo or index handle (1 to 14).
 * @return the length, or -1.  Codes: 3975 (not a slot in use), 1304.
 * Changes nothing. */
PosT TFSLOTFLEN(IntT handle);
/** Applies a default extension to a name while TfForceExts is set: the
 * extension of the last path component is replaced ("temp.old" gives
 * "temp.DBF"), or added.  With TfForceExts 0 the name comes back as given.
 * @param name the name.  @param ext the extension, without its dot.
 * @return the result in a static buffer, valid until the next call; null
 * when the name or the result would exceed 63 characters.  Codes: none. */
StrP TFLFIXF(StrP name, StrP ext);
/** Writes a 32-bit value as 4 bytes, least significant first, the form of
 * the numbers in memo and index files.
 * @param value the number.  @param dest 4 bytes.  @return 0. */
IntT _TFLNG2IEEE(LngT value, ChrP dest);
/** Reads 4 bytes, least significant first, as a signed 32-bit value.
 * @param src 4 bytes.  @return the number. */
LngT _TFIEEE2LNG(ChrP src);

/** Name of the existing file that `name` denotes: the name itself when it
 * exists, else the single entry of its directory that equals it ignoring
 * ASCII case.
 * @param name the name, used as given.
 * @return the name in a static buffer, valid until the next call; null when
 * there is none, or more than one.  Codes: none. */
StrP TFLFINDNAME(StrP name);
/** Deletes a file, through the fault seam.  @param name the exact name.
 * @return 0, or -1 with errno set; TfErr is left alone. */
IntT TFLDELETE(StrP name);
/** Renames a file, replacing `to` if it exists.  A file this process
 * created is renamed only while `from`, looked at without following a
 * link, still holds it, and the rename fails when `to` does not hold it
 * afterwards (errno ESTALE either way).  Where the file system swaps two
 * names in one step, such a file replaces `to` by a swap that is undone
 * when the swap brought another file under `to`, so `to` keeps its old
 * file on every failure.  @param from, to exact names.
 * @return 0, or -1 with errno set; TfErr is left alone. */
IntT TFLRENAME(StrP from, StrP to);
/** Makes `to` a second name (hard link) of `from`; fails when `to` exists.
 * @return 0, or -1 with errno set; TfErr is left alone. */
IntT TFLLINK(StrP from, StrP to);
/** Forces a named file's contents to disk (fsync), opening it as TFLOPEN
 * does but never through a final link.
 * @return 0, or -1 with errno set; TfErr is left alone. */
IntT TFLSYNCFILE(StrP name);
/** Forces to disk the directory that holds `name`, so that a create, rename
 * or delete in it survives a crash.
 * @return 0, or -1 with errno set; TfErr is left alone. */
IntT TFLSYNCDIR(StrP name);
/** Gives `to` the owner and group of `from` where the process may set them
 * (else they stay as they are), then its permission bits; `to` is opened as
 * TFLSYNCFILE opens it and changed through its descriptor.
 * @return 0, or -1 with errno set; TfErr is left alone. */
IntT TFLCOPYMODE(StrP from, StrP to);

/* ---- Foundation: working safely in a shared directory ------------------ */

/** Takes an exclusive lock on the directory that holds `name` (the current
 * directory for a bare name), without waiting: flock(2) on a descriptor of
 * the directory itself, so that no lock file is left behind.  The lock
 * lasts until the handle is given to TFLCLOSE or the process ends, however
 * it ends.
 * @param name a file name in the directory to lock (need not exist)
 * @return the lock's handle (0 or more), or -1.
 * Codes: 1500 (the directory cannot be opened), 1501 (another process holds
 * the lock), 1502 (the system refused the lock).  errno tells the cause.
 * Changes nothing on disk. */
HdlT TFLLOCKDIR(StrP name);
/** The process that holds the lock of the directory that holds `name`, as
 * TFLLOCKDIR takes it, where the system lists it (/proc/locks).
 * @param name a file name in the directory
 * @param command receives the process's command name and a NUL; "" when
 * unknown.  May be null.
 * @param room the size of `command`; the name is cut to fit.
 * @return the process id, or 0 when no holder can be found.  Codes: none. */
LngT TFLLOCKHOLDER(StrP name, ChrP command, LenT room);
/** Whether this process may remove or rename `name` in its directory: not
 * so where the directory has the sticky bit (mode 1777) and the process
 * owns neither the file nor the directory (and is not the superuser).
 * @return 1 (it may, or there is no such file), 0 (the sticky bit forbids
 * it), or -1 with errno set (the file or directory cannot be examined).
 * TfErr is left alone. */
IntT TFLMAYREPLACE(StrP name);

/** Calls `visit` with the path of every entry of `name`'s directory that
 * equals `name` ignoring ASCII case in its last component, the name itself
 * included; all are gathered before the first call, so `visit` may remove
 * them.
 * @param name the name to look for
 * @param visit called once per entry found, with `context`
 * @param context passed to `visit`
 * @return how many entries there were (0 or more), or -1.
 * Codes: 1504 (the directory cannot be read).  Changes nothing. */
IntT TFLLISTTWINS(StrP name, void (*visit)(StrP path, AnyP context), AnyP context);

/** Removes every entry that TFLLISTTWINS finds for `name`: a stale file of
 * that name in any case, so that a new one can be created exclusively.  A
 * symbolic link is removed as a name; the file it points to is untouched.
 * @param name the name to clear
 * @return how many names were removed (0 or more), or -1.
 * Codes: 1503 (a name cannot be removed; errno tells why, and later twins
 * are left), 1504 (the directory cannot be read).
 * Unlinks directory entries. */
IntT TFLDELETEALL(StrP name);

/* ---- Buffered file access ---------------------------------------------- */

#define TF_BUFFER_NONE 0      /* one system call per transfer (the default) */
#define TF_BUFFER_WRITEBACK 1 /* writes kept in memory, up to 1 MiB */
#define TF_BUFFER_READAHEAD 2 /* reads served from a map, or four windows of up to 64 KiB */

/** Switches the file of an open table, memo or index between direct and
 * buffered transfers.  Only for a file that no other program, and no other
 * handle of this one, writes or reads while it is open: what is kept in
 * memory is invisible to them until it is written out.  Write-back keeps the slot's writes and writes them out in
 * file order when the memory is full and before any read, length query,
 * seek to the end, TFLSYNCFILE of the file and close; a failed write-out
 * makes every later transfer, seek and length query of the file fail (1314)
 * and its close report it.  Read-ahead reads through a read-only map of
 * the file where one can be made (at the first read, over the file's length
 * then; dropped at the first write, or when the file was cut short under
 * it, which reads short as a plain read would).  Elsewhere, and past the
 * map's length, it keeps four windows of the file; a
 * read just past the end of one goes on from there with a window four
 * times as long (up to 64 KiB), any other read that no window holds reads
 * its own bytes into the window used least recently; any write drops them
 * all.  While TfAutoFlush is on, every transfer goes straight
 * to the file.  Switching to another mode writes out what is pending.
 * @param handle an open slot of any kind
 * @param mode TF_BUFFER_NONE, or TF_BUFFER_WRITEBACK and/or TF_BUFFER_READAHEAD
 * @return 0, or -1.  Codes: 1310 (not an open slot), 1311 (unknown mode),
 * 1312 (no memory), 1313 (writing out failed), 1314 (an earlier write-out
 * failed).  Allocates the buffers with ALLOCN; the close releases them. */
IntT TFBUFFER(HdlT handle, IntT mode);

/* ---- Table files -------------------------------------------------------- */

/** Creates a new, empty table `name`.DBF (extension as TFLFIXF applies it),
 * with the library's header extension and the date of today (UTC).  The
 * code page TfCodePage names is recorded in the language-driver byte, or,
 * for a code page without one (UTF-8, ISO-8859-n, 1257, ...), in a .cpg
 * file created exclusively beside the table before the table is written;
 * TfCodePage 0 records none (byte 0, no .cpg).  A non-zero TfLangDriver
 * is written as the byte as it is, TfCodePage then left alone: a program
 * that copies a table into a new one keeps the old one's byte that way,
 * also one that names no code page known here.  An
 * existing table of that name is emptied and overwritten, and the name is
 * resolved ignoring case as TFLCREATE does: creating "temp" empties an
 * existing "TEMP.DBF".  Widths are written as the type demands: D 8, L 1,
 * M 10; C fields get 0 decimals and a width of 1 to 255; N and F fields
 * take a width of 1 to 20 and 0 decimals, or 1 to 18 that leave a place for
 * the point and a digit before it (at most width - 2); any other letter
 * takes width and decimals as given.  A table with an M field also gets a new memo file
 * (TFMCREATE).  The table is left closed; open it with TFDOPEN.
 * @param name the table's name, normally without extension.
 * @param count number of fields, 1 to 128.
 * @param fields the schema: `count` elements, each name NUL-terminated
 * within its 11 bytes; read only.
 * @return 0 or -1.  Codes: 100 (bad count, null schema or an unterminated
 * name), 101 (TfCodePage names no code page that the C library converts),
 * 102 (the .cpg file cannot be created, or one beside the table names
 * another code page), 104 (a C, N or F width or decimals outside the ranges
 * above; no file is made), 900 (a name too long, or the file cannot be
 * created), and the
 * codes of the file calls (1200, 1201, 1303) and of TFMCREATE (14xx), which
 * are left as they were stored.  A failure leaves the partly written file.
 * Callers that replace a table on purpose rely on the overwriting; to
 * create a table only where none is, use TFDCREATENEW. */
IntT TFDCREATE(StrP name, IntT count, TvarT *fields);
/* Table families for TFDCREATEVER. */
#define TF_TABLE_DB3 1    /* dBASE III: 0x03, 0x83 with a memo file */
#define TF_TABLE_DB4 2    /* dBASE IV: 0x03, 0x8B with a memo file */
#define TF_TABLE_FOXPRO 3 /* FoxPro 2: 0x03, 0xF5 with a memo file (.fpt) */
#define TF_TABLE_VFP 4    /* Visual FoxPro: 0x30, 0x31, 0x32 (.fpt) */
/* What a field of a Visual FoxPro table is beyond its schema entry. */
typedef struct _TfFieldOpt {
  FlgT flags; /* TF_FIELD_NULLABLE, TF_FIELD_BINARY, TF_FIELD_AUTOINC */
  BytT step;  /* autoincrement: the step, 1 to 255 (0 is taken as 1) */
  WrdT pad;   /* 0 */
  LngT next;  /* autoincrement: the value the next record gets */
} TfFieldOptT;
/** Creates a new, empty table of a family (TF_TABLE_DB3, _DB4, _FOXPRO,
 * _VFP) with its memo file when a field is memo-held (M, and G, P, W where
 * the family has them): dBASE III .dbt, dBASE IV .dbt of 512-byte blocks,
 * FoxPro .fpt of 64-byte blocks.  The version byte follows from the family
 * and the fields: dBASE III 0x03 or 0x83, dBASE IV 0x03 or 0x8B, FoxPro 2
 * 0x03 or 0xF5, Visual FoxPro 0x30, 0x31 when a field is autoincrement, 0x32
 * when one is V or Q.  Types: C N F D L M everywhere, G and P from FoxPro 2
 * on, I B Y T V Q W in Visual FoxPro; a letter the family lacks is refused.
 * Widths: C 1 to 254 (Visual FoxPro) or 255, N and F 1 to 255 with
 * decimals that leave a place for the point and a digit (other writers use
 * widths beyond the 19 or 20 of the original programs); D 8, L 1, memo-held
 * 10 (4 in Visual FoxPro), I 4, B Y T 8, V and Q 1 to 254.  A Visual FoxPro
 * table's header has its 263-byte backlink (zeros), its descriptors the
 * field's offset and flags, and a field is nullable, binary (C M V Q I Y) or
 * autoincrement (I, with its next value and step) by `options`; the hidden
 * field `_NullFlags` follows the others when a field is nullable or V or Q,
 * one bit for each V or Q field and then one for each nullable field, in
 * field order.  The header extension and the code page are as TFDCREATE
 * writes them.  The table is left closed.
 * @param name the table's name, normally without extension.
 * @param family a TF_TABLE_ code.
 * @param count number of fields, 1 to 128 (the null flags not counted).
 * @param fields the schema, as for TFDCREATE.
 * @param options null, or one element per field; flags outside Visual
 * FoxPro are refused.
 * @param overwrite 0: never overwrites, and both files or neither are made
 * (as TFDCREATENEW); non-zero: an existing table is emptied (as TFDCREATE).
 * @return 0 or -1.  Codes: those of TFDCREATE and TFDCREATENEW, 4200 (no
 * such family), 4201 (a type the family lacks), 4202 (flags the family or
 * the type lacks). */
IntT TFDCREATEVER(StrP name, IntT family, IntT count, TvarT *fields, const TfFieldOptT *options,
                  IntT overwrite);
/* What a family of TFDCREATEVER is. */
typedef struct _TfFamily {
  const char *name;    /* "db3", "db4", "fp", "vfp" */
  const char *letters; /* the field types it has, "CNFDLM" */
  BytT numberMax;      /* N and F widths its original program allowed */
  BytT decimalsMax;    /* ... and decimals */
} TfFamilyT;
/** Fills `out` with family `family` (TF_TABLE_DB3 ...).
 * @return 0 or -1.  Codes: 4200 (no such family). */
IntT TFDFAMILY(IntT family, TfFamilyT *out);
/** The width TFDCREATEVER gives every field of type `letter` in tables of
 * family `family` (D 8, L 1, I 4, B Y T 8, memo-held 10 or, in Visual
 * FoxPro, 4), or 0 for a type whose width the schema gives.
 * @return the width, or -1.  Codes: 4200 (no such family), 4201 (a type
 * the family does not have). */
IntT TFDTYPEWIDTH(IntT family, IntT letter);
/** Creates a new, empty table as TFDCREATE does, but never overwrites:
 * it refuses when a file of the table's name exists, or, for a schema with
 * an M field, one of its memo file's name, under any case.  Both files are
 * created exclusively (TFLCREATENEW), and a failure deletes what it had
 * created, so the call makes both files or neither.
 * @return 0 or -1.  Codes: those of TFDCREATE, and 103 (the table or its
 * memo file exists). */
IntT TFDCREATENEW(StrP name, IntT count, TvarT *fields);
/** Today's date in UTC as a table header stores it.
 * @param month 1 to 12.  @param day 1 to 31.  @param year the year minus
 * 1900.  Each may be null.  @return 0.  Codes: none. */
IntT TFGETDATE(BytT *month, BytT *day, BytT *year);
/** Opens table `name`.DBF in a slot: checks the header and the field
 * descriptors, builds the field dictionary, opens the memo file of a table
 * with memo fields (version byte 0x83) when TfForceMemo is 1, and reads
 * record 1 into the slot's buffer.  A table without the library's header
 * extension is handled without deletion tracking (it has no chain and no
 * tracked count); TfTrackDeletes and every other table are unchanged.
 * @param name the table's name, normally without extension.
 * @return the handle (1 to 14), or -1; a failure after the file was opened
 * closes it and gives the slot back.  Codes: 700 (no free slot), 701 (name
 * too long, file missing or not accessible), 702 (short header or a
 * negative record count), 703 (not a table file), 704 (the memo file cannot
 * be opened), 705 to 707 (no memory), 708 and 709 (descriptors unreadable,
 * damaged or beyond the header length), 710 (record 1 cannot be read; a
 * damaged deletion mark, 809, does not stop the open), 716
 * (the header's record length is not 1 + the sum of the field widths: the
 * fields would be read from the wrong bytes). */
HdlDbf TFDOPEN(StrP name);
/** Closes a table: writes its header back when records were written or
 * appended (record count, deletion chain and today's date), closes its memo
 * file and its file, and gives the slot back.
 * @param handle an open table.
 * @return 0 or -1.  Codes: 711 (not an open table), 712 and 713 (the header
 * write-back failed: the table stays open and a later close tries again),
 * 714 (closing the memo file failed: the table stays open), 715 (closing the
 * file failed: the slot is given back all the same). */
IntT TFDCLOSE(HdlDbf handle);
/** Number of records of an open table, deleted ones included.  Records
 * appended through any other handle this process has open on the same file
 * are counted as soon as they are written (and TFDREAD, TFDWRITE,
 * TFDDELETE, TFDRECALL and TFDRELEASE take them too); another process's,
 * from this handle's next change, which reads the header again.
 * @param handle an open table.
 * @return the count, or -1.  Codes: 601.  Changes nothing but the handle's
 * own count. */
RNum TFDSIZE(HdlDbf handle);
/** Version byte of an open table, as its header holds it: 0x03 and 0x83
 * (dBASE III, without and with memo), 0x8B (dBASE IV with memo), 0x02 and
 * 0xFB (FoxBASE), 0xF5 (FoxPro 2), 0x30, 0x31 and 0x32 (Visual FoxPro; with
 * autoincrement; with varchar and varbinary).  Tables of every version but
 * FoxBASE (0x02, 0xFB), which are opened read-only, are read and written.
 * @param handle an open table.
 * @return the byte, or -1.  Codes: 602.  Changes nothing. */
IntT TFDVERSION(HdlDbf handle);
/** Whether field `field` of the record buffer holds no value: its null flag
 * is set (nullable fields of Visual FoxPro tables) or its bytes hold none by
 * its type (a blank number or date, no memo).
 * @return 1 (null), 0, or -1.  Codes: 850 (not an open table), 851 (no such
 * field).  Changes nothing. */
IntT TFDISNULL(HdlDbf handle, const char *field);
/** The flags of field `index` (from 0) of an open table: 0x01 system (a
 * field the writer keeps for itself, such as the null flags), 0x02 nullable,
 * 0x04 binary, 0x0C autoincrement; 0 for versions whose descriptors carry none.
 * @return the flags, or -1.  Codes: 850, 851. */
IntT TFDFLDFLAGS(HdlDbf handle, IntT index);
#define TF_FIELD_SYSTEM 0x01
#define TF_FIELD_NULLABLE 0x02
#define TF_FIELD_BINARY 0x04
#define TF_FIELD_AUTOINC 0x0C
/** Stores null in nullable field `field` of the record buffer: sets its
 * null flag and blanks its bytes.  A later TFDPUTFLD of a value clears the
 * flag again.
 * @return 0 or -1.  Codes: 4211 (not an open table), 4212 (no such field),
 * 4213 (the field is not nullable). */
IntT TFDPUTNULL(HdlDbf handle, const char *field);
/** What field `index` (from 0) of an open table holds, by its type: text (C,
 * V), a number (N, F, I, B, Y), a date (D), a logical (L), a date and time
 * (T), a text memo (M), binary memo contents (G, P, W, and M with the binary
 * flag), bytes (Q, the null flags) or bytes of a type the library does not
 * know (read as they are, never written).
 * @return one of the TF_HOLDS_ values, or -1.  Codes: 850, 851. */
IntT TFDFLDHOLDS(HdlDbf handle, IntT index);
#define TF_HOLDS_TEXT 1
#define TF_HOLDS_NUMBER 2
#define TF_HOLDS_DATE 3
#define TF_HOLDS_LOGICAL 4
#define TF_HOLDS_DATETIME 5
#define TF_HOLDS_MEMO 6
#define TF_HOLDS_BINARY_MEMO 7
#define TF_HOLDS_BYTES 8
#define TF_HOLDS_UNKNOWN 9
/** The name of a table version for messages ("dBASE IV with memo"), or null
 * for a byte that is no version the library knows, read or refused. */
const char *TFDVERSIONNAME(IntT byte);
/** The field types that tables of a version have ("CNFDLM"; FoxPro 2 with
 * memo adds G and P, Visual FoxPro I B Y T V Q W and the null flags '0'),
 * or null for a byte that is no version read. */
const char *TFDVERSIONTYPES(IntT byte);
/** The family (TF_TABLE_DB3 ...) that TFDCREATEVER creates tables of the
 * version byte in, or -1 for a byte that is no version read (0x03 and the
 * FoxBASE versions are dBASE III's). */
IntT TFDVERSIONFAMILY(IntT byte);
/** Reads record `number` into the slot's buffer and, while TfForceBufs is
 * set, converts it into the caller's structure (one member per field in
 * field order; see the README).  A deleted record is read all the same: the
 * result tells it apart, so a caller that wants live records only tests for
 * 0, not for "not -1".  A record that the header counts but the file does
 * not hold yet reads as a blank live record.
 * @param handle an open table.  @param number 1 to the record count (the
 * tracked count under deletion tracking).  @param record the structure, or
 * null for the slot's buffer alone.
 * @return 0 for a live record, 1 for a deleted one, -1 on failure.
 * Codes: 800 (not an open table), 801 (number out of range), 802 (the read
 * failed), 809 (the deletion mark is neither a blank nor '*': the record is
 * damaged, neither live nor deleted; its image is in the slot's buffer, the
 * structure is left as it was), 1364 (the file was cut short inside the
 * record since it was read ahead or mapped: see TFDREADAHEAD).  Makes
 * `number` the current record.
 * A table opened read-only is read through a read-only map of its file,
 * made at the open with the file's length then: no system call per record.
 * A record outside that length is read from the file; where no map can be
 * made, every record is.  When another program cuts the file short under
 * the map, the read of a record on a page gone fails with 1364 (the
 * process is not killed) and the table is read from the file from then
 * on; a record on the last page that is left but past the cut reads as
 * zero bytes (809). */
IntT TFDREAD(HdlDbf handle, RNum number, AnyP record);
/** What a record's deletion mark byte says, by the rule TFDREAD applies,
 * for a program that reads records as stored (a salvager).
 * @param mark the record's first byte
 * @return 0 live (a blank), 1 deleted ('*'), or -1 for any other byte.
 * Codes: 809.  Changes nothing else. */
IntT TFDMARKOF(BytT mark);
/** Writes record `number` at once, converted from the caller's structure
 * while TfForceBufs is set (else the slot's buffer as it stands).  With a
 * structure, the deletion mark written is the one last read for this record
 * when it is the current record (a deleted record read and written back
 * stays deleted), else the live mark.  The header is written back at close, or
 * after every write while TfAutoFlush is set.
 * @param handle an open table.  @param number 1 to the record count, as
 * TFDNEWREC hands numbers out.  @param record the structure, or null.
 * @return 0 or -1.  Codes: 803 (not an open table), 804 and 805 (number
 * out of range, without and with deletion tracking), 806 (the write
 * failed).  Makes `number` the current record and marks the header as
 * changed. */
IntT TFDWRITE(HdlDbf handle, RNum number, AnyP record);
/** Hands out the number of a new record: under deletion tracking the head
 * of the chain of deleted records, marked live on disk, else one past the
 * last record.  The record's contents are written by TFDWRITE.
 * @param handle an open table.
 * @return the record number, or -1.  Codes: 807 (not an open table), 808
 * (the table cannot grow any further), 802 and 806 (reading or re-marking
 * the chain's head failed).  Raises the record count when it appends; marks
 * the header as changed. */
RNum TFDNEWREC(HdlDbf handle);

/** The text of a Julian Day Number, "MM/DD/YYYY".
 * @param day the day number; 0 means no date.
 * @return the text in a static buffer, valid until the next call; blanks
 * around the two slashes for 0.  Codes: none. */
StrP TFDATE2CHR(LngT day);
/** The Julian Day Number of a date written "MM/DD/YYYY": month first, then
 * day, then year, each a decimal number followed by one separator of any
 * kind.  Years below 100 are taken as 19xx, and days and months beyond
 * their range count on into the following ones.  The form a table stores,
 * "YYYYMMDD", is not read: "19940301" is taken as month 19940301 and gives
 * a meaningless day without any failure.
 * @param text the date; null, empty, "  /  /  " or eight blanks give 0.
 * @return the day number, 0 for no date.  Codes: none. */
LngT TFCHR2DATE(StrP text);
/** Copies `length` bytes; source and destination may overlap.
 * @param dest, src the two buffers; both may be null when `length` is 0.
 * @param length bytes to copy.  @return 0.  Codes: none. */
IntT TFMEMCPY(AnyP dest, AnyP src, LenT length);

/** A new, empty field-name dictionary (127 chains under TF_DICT_MARK).
 * @return the dictionary, or null.  Codes: 300 (no memory). */
DictT *TFDICINIT(void);
/** Adds a field to a dictionary, replacing an entry of the same name.
 * The name is upper-cased (ASCII letters only) IN PLACE in the caller's
 * buffer, so it must be writable: a string literal crashes.
 * @param dict from TFDICINIT.  @param name 1 to 10 characters.
 * @param type, width, decimals, position what the entry stores; position is
 * the field's offset in the record image (the deletion mark is 0).
 * @return the entry's own copy of the name, or null.  Codes: 301 (invalid
 * dictionary), 302 (null, empty or too long name), 303 (no memory). */
StrP TFDICADD(DictT *dict, StrP name, IntT type, IntT width, IntT decimals, IntT position);
/** Removes every entry of a name.  The name is upper-cased IN PLACE, as
 * TFDICADD does: a string literal crashes.
 * @param dict from TFDICINIT.  @param name the field name.
 * @return 0, also when the name is absent or longer than 10 characters;
 * -1 on failure.  Codes: 304 (invalid dictionary), 305 (null or empty
 * name). */
IntT TFDICDEL(DictT *dict, StrP name);
/** Looks a field up by name, ignoring ASCII case.  The name is upper-cased
 * IN PLACE, as TFDICADD does: a string literal crashes.
 * @param dict from TFDICINIT.  @param name the field name.
 * @return the entry, or null: without a code (TfErr unchanged) when the name
 * is absent or longer than 10 characters.  Codes: 306 (invalid dictionary),
 * 307 (null or empty name). */
DictEntT *TFDICFND(DictT *dict, StrP name);
/** Frees a dictionary and its entries; the pointer is invalid afterwards.
 * A table's own dictionary is freed when its slot is given back.
 * @param dict from TFDICINIT.
 * @return 0 or -1.  Codes: 308 (invalid dictionary). */
IntT TFDICCLOSE(DictT *dict);

/** Creates a new, empty memo file for table `name`: the table file's name
 * (extension as TFLFIXF applies it to a table) with its extension replaced
 * by "DBT" when the table's extension is all capitals, else by "dbt"; so
 * table "list" gets "list.DBF" and "list.DBT".  An existing memo file of
 * that name (resolved ignoring case) is emptied.  Memo texts themselves
 * are neither read nor written by the library.
 * @param name the table's name.
 * @return 0 or -1.  Codes: 1400 to 1405, one per step (create, close,
 * reopen, write the next-free block, write the header block, close).  A
 * failure leaves the partly written file. */
IntT TFMCREATE(StrP name);
/** Opens the memo file of table `name` (named as TFMCREATE names it) in a
 * slot of its own.  TFDOPEN calls it for a table with memo fields.
 * @param name the table's name.
 * @return the handle, or -1.  Codes: 1700 (no free slot), 1701 (cannot be
 * opened), 1702 (header unreadable). */
HdlDbt TFMOPEN(StrP name);
/** Closes a memo file, writing its next-free block number back when it
 * changed, and gives the slot back.
 * @param handle an open memo file.
 * @return 0 or -1.  Codes: 1703 (writing the header failed: the file stays
 * open), 1704 (not an open memo file, or the close failed). */
IntT TFMCLOSE(HdlDbt handle);

/* ---- Tables: reading records ahead ------------------------------------- */

#define TF_READAHEAD_MAX 64 /* records one TFDREADAHEAD reads at most */

/** Reads the records `numbers[0..count)` of a table open for reading only,
 * all in one batch (one system call where the kernel queues reads, else one
 * pread each), and keeps their images for the TFDREAD calls that follow:
 * TFDREAD of a kept number takes its image from memory, with the result it
 * would have had, and any other number reads the file as before.  The
 * images are the records as they were at this call; where the table's map
 * (see TFDREAD) has its pages in memory, a kept record is not read here
 * but copied from the map by its TFDREAD.  A number outside the
 * table is not kept (TFDREAD reports it); a kept record whose read failed
 * fails its TFDREAD with 802, and one that the file no longer holds whole
 * (cut short since the table was opened) with 1364, never with older bytes.
 * @param handle a table opened with a read-only TfFileMode.
 * @param numbers the record numbers, in the order they will be read; may
 * repeat.  @param count 0 to TF_READAHEAD_MAX; 0 drops what was kept.
 * @return the count of records kept, or -1 (then nothing is kept).  Codes:
 * 1360 (not an open table), 1361 (count out of range, or no list), 1362
 * (the table is open for writing), 1363 (no memory).  Drops the records
 * kept by the call before; allocates the images and the read queue with
 * the table, which its close releases. */
IntT TFDREADAHEAD(HdlDbf handle, const RNum *numbers, IntT count);

/* ---- Tables: deleting, packing, memo texts and fields by name ---------- */

/* Slot flag: the file was opened without write access (TfFileMode); every
 * operation that would write to it fails before it changes anything. */
#define TF_FLAG_RDONLY 0x02

/** Marks record `number` deleted: its mark byte becomes '*' on disk (and in
 * the record buffer when it is the current record); the data stays, so the
 * record can be recalled.  Deleting a deleted record is not an error.
 * @param handle an open table @param number a record, 1 to the record count
 * @return 0, or -1.  Codes: 820 (not an open table), 821 (number out of
 * range), 822 (read-only table), 823 (write failed).  Changes the mark byte
 * only; the header is not touched. */
IntT TFDDELETE(HdlDbf handle, RNum number);

/** Clears the deletion mark of record `number`.  A record on the chain of
 * deleted records is refused: its first four data bytes hold the link of the
 * chain, so it has no data to bring back.
 * @param handle an open table @param number a record, 1 to the record count
 * @return 0, or -1.  Codes: 824 (not an open table), 825 (number out of
 * range), 826 (read-only table), 827 (on the chain), 828 (reading the chain
 * failed), 829 (write failed), and those of taking the table's lock for the
 * change (712, 892).  The chain is looked at under that lock, so another
 * writer's release of the record cannot come in between.  On failure
 * nothing is changed. */
IntT TFDRECALL(HdlDbf handle, RNum number);

/** Deletes record `number` and puts it at the head of the chain of deleted
 * records (mark '*', then the old head as the link), so that TFDNEWREC hands
 * it out again, last released first.
 * @param handle an open table with deletion tracking on
 * @param number a record, 1 to the record count, not on the chain yet
 * @return 0, or -1.  Codes: 830 (not an open table), 831 (number out of
 * range), 832 (read-only table), 833 (tracking off, or no header
 * extension), 834 (already on the chain), 835 (records shorter than five
 * bytes), 836 (reading the chain failed), 837 (write failed), and those of
 * taking the table's lock for the change (712, 892).  The head of the chain
 * is read again under that lock and the header written before it is let
 * go, so releases by two writers of the same table both stay on the chain.
 * On failure nothing is changed. */
IntT TFDRELEASE(HdlDbf handle, RNum number);

/** Fills the record buffer with a blank live record (mark blank, every field
 * blank; the binary fields I, B, Y, T, a 4-byte memo block number and the
 * null flags zeros), to build a new record field by field.
 * @param handle an open table @return 0, or -1.  Codes: 838 (not an open
 * table).  Changes the record buffer only. */
IntT TFDBLANK(HdlDbf handle);

/** Removes every deleted record (marked '*', chain records included) and
 * keeps the order of the others.  The packed table is written to a new file
 * of the table's directory, created exclusively and used only through the
 * handle of its creation: given the old table's owner (where the process
 * may) and permission bits, forced to disk, renamed over the table while
 * its name still holds it, and the directory is forced to disk: a kill or
 * power cut at any moment leaves either the whole old table or the whole
 * packed one, and a link or file put under the temporary name meanwhile
 * makes the pack fail (1010) without anything written through it.
 * Memo blocks stay where they are.  Memory use does not depend on the size
 * of the table.  Record numbers change: indexes over the table are stale
 * afterwards and must be built again.
 * @param handle an open table
 * @return 0, or -1.  Codes: 1000 (not an open table), 1001 (read-only
 * table), 1002 to 1010 (a failure before the table was replaced: the old
 * table is untouched, the handle still works on it and the temporary file
 * is removed), 1011 (the directory could not be forced to disk: the handle
 * works on the packed table), 1013 (the table held fewer bytes than at the
 * start of the pack: another program cut it; the old table is untouched).
 * 1012 is no longer reported: the handle goes on with the packed file's
 * own descriptor.
 * Records that the header counts but the file does not hold (numbers
 * handed out by TFDNEWREC and never written) are not carried over.
 * On success the handle is open on the packed table: the record count (and
 * the tracked count) is the live count, the chain is empty, the header is
 * on disk, there is no current record and the record buffer is blank. */
IntT TFDPACK(HdlDbf handle);

/** TFDPACK, with the indexes over the table rebuilt from the packed copy:
 * the packed table and every index named are written as temporary files,
 * given their old files' owners and permission bits and forced to disk,
 * and only then renamed over the old files, the table first, one rename
 * right after the other.  A failure before the first rename leaves every
 * old file untouched and removes the temporary files.  With indexes, the
 * renames are first written down in a record forced to disk (see
 * TFDPACKFINISH), so that a kill or a power loss among them is finished by
 * the next TFDOPEN, TFDPACKFINISH or `dbftool pack`.
 * @param handle an open table.  @param count 0 to TF_PACKALL_MAX indexes.
 * @param indexes their names (extension as TFIREINDEX applies it); each must
 * exist with a readable header, which gives its shape, and with indexes
 * each must lie in the table's directory (the record names only files
 * there: 4107 otherwise, nothing changed).
 * @return 0 or -1.  Codes: those of TFDPACK and TFIREINDEX: 1002 to 1010 and
 * 3200 to 3211 come before the first rename (nothing changed, the handle
 * works on the old table); 4107 (the record of the renames could not be
 * written: nothing changed); 4108 (a rename failed after the record was
 * written: the packed copies not yet in place are kept under their
 * temporary names, and TFDPACKFINISH, or the next TFDOPEN, moves them);
 * 1011 (the directory could not be forced to disk: all are in place). */
IntT TFDPACKALL(HdlDbf handle, IntT count, ChrP *indexes);
/* The most indexes one TFDPACKALL rebuilds. */
#define TF_PACKALL_MAX 14

/** Finishes a TFDPACKALL that a kill or a power loss stopped among its
 * renames.  Before its first rename TFDPACKALL writes, forces to disk and
 * puts under "<table>.packing" a record of every file it is about to move
 * (the packed copy's name and identity, the name it replaces and the
 * identity of the file there), holds an exclusive flock on it and removes
 * it only after the last rename.  Found later, the record is finished: each
 * packed copy still under its temporary name, a regular file with one name
 * and the recorded device and inode, is renamed over its file (as every
 * rename of the library, by a swap checked afterwards); a copy already in
 * place is left; then the record is removed.  So the names hold the whole
 * old set of files or, once finished, the whole new set.  A record is only
 * trusted when it is a regular file with one name owned by the caller's
 * user or root, not a link, with its checksum right, and when every name
 * in it is one the pack makes: bare names in the table's directory, the
 * table's own first, each packed copy under the temporary name the pack
 * gives it (anything else is 4101 and moves nothing); files are only moved
 * when their identity is the recorded one.  TFDOPEN calls this first with
 * `apply` set: a table is never opened beside a half-moved set.
 * @param name the table (extension as TFDOPEN applies it).
 * @param apply 0: only look (taking the record's shared lock); 1: finish;
 * 2: finish, and where a packed copy is gone (another file put under its
 * temporary name after the table moved) leave that file as it is and
 * remove the record all the same: that index is to be rebuilt.
 * @param left if not null, receives how many recorded files were not yet
 * in place when the call began; with 2 returned, how many are left as
 * they were.
 * @return 0 (no record), 1 (a record was found: with `apply`, finished and
 * removed), 2 (with `apply` 2: finished but for files whose packed copy was
 * gone; TFERRFILE names the first, TFERRCODE is 4104), -1.  Codes: 4100
 * (the record is not to be trusted), 4101 (its
 * text is damaged), 4102 (it cannot be read), 4103 (the pack that wrote it
 * is still running and held it for TfLockWait ms), 4104 (a packed copy and
 * its file are both gone: rebuild that index with TFIREINDEX; TFERRFILE
 * names it), 4105 (a rename failed), 4106 (forcing the directory or
 * removing the record failed: every file is in place). */
IntT TFDPACKFINISH(ChrP name, FlgT apply, IntT *left);

#define TF_LOCK_NONE 0
#define TF_LOCK_SHARED 1
#define TF_LOCK_EXCLUSIVE 2
/** Takes or lets go the whole-file advisory lock (flock) of an open table,
 * the lock that Perl XBase's locksh and lockex take.  Every change of a
 * table open for writing (TFDNEWREC, TFDWRITE) runs under the exclusive
 * lock by itself: it waits up to TfLockWait milliseconds for another
 * holder, reads the record count again from the header on disk before an
 * append, and writes the header back after the record.  A caller that
 * holds TF_LOCK_EXCLUSIVE keeps other writers out across many changes (the
 * header is then written when it lets go or closes); TF_LOCK_SHARED keeps
 * writers out while a reader wants a stable table.  Readers that take no
 * lock are never held up.  The lock goes with the handle.
 * @param handle an open table.  @param mode TF_LOCK_NONE, TF_LOCK_SHARED or
 * TF_LOCK_EXCLUSIVE.
 * @return 0 or -1.  Codes: 890 (not an open table), 891 (bad mode), 892
 * (another process held the lock for TfLockWait ms), 893 (the system
 * refused), and those of the header write-back when letting go. */
IntT TFDLOCK(HdlDbf handle, IntT mode);

/** Takes or lets go the whole-file advisory lock (flock) of an open index.
 * An index keeps pages and its header's root and page count in memory and
 * writes them back later, so its first change (TFIPUTKEY, TFIDELKEY) takes
 * the exclusive lock by itself, waiting up to TfLockWait milliseconds, and
 * keeps it until the pages and the header are written back: at the end of
 * each change with TfAutoFlush, else at the next _TFIFLUSH or TFICLOSE.
 * Whenever the lock is taken the root and page count are read again from
 * the file and no page is kept, so changes another process made in between
 * are seen.  TF_LOCK_SHARED keeps writers out while a reader wants a tree
 * that does not change under it; readers that take no lock are never held
 * up.  TF_LOCK_NONE writes the changes back first.  The lock goes with the
 * handle.
 * @param handle an open index.  @param mode TF_LOCK_NONE, TF_LOCK_SHARED or
 * TF_LOCK_EXCLUSIVE.
 * @return 0 or -1.  Codes: 4113 (not an open index, or bad mode), 4110
 * (another process held the lock for TfLockWait ms), 4111 (the system
 * refused), 4112 (the header read again is unreadable or implausible), and
 * those of _TFIFLUSH when letting go. */
IntT TFILOCK(HdlNdx handle, IntT mode);

/** Stores a memo at the next free block, in the memo file's format, with
 * zeros to the end of its last block: in a dBASE III file the text and the
 * terminator 0x1A 0x1A (512-byte blocks); in a dBASE IV file the marker FF
 * FF 08 00, the length with these 8 bytes, then the bytes; in a FoxPro file
 * the type (1, text) and the length, big-endian, then the bytes.  The next
 * free block is written back at close, and at once when TfAutoFlush is on.
 * @param memo an open memo file @param text `length` bytes (no 0x1A among
 * them in a dBASE III file; any bytes in the others) @param length 0 or more
 * @return the memo's first block, or -1.  Codes: 1710 (not an open memo
 * file), 1711 (null text or negative length), 1712 (the text holds 0x1A),
 * 1713 (read-only), 1714 (damaged header), 1715 (the next free block would
 * pass 2^32 - 1, the most the four bytes of every format's header hold: a
 * file of 2 TiB in 512-byte blocks; or the memo with its head and end
 * would pass 2 GiB), 1716 (writing the blocks failed), 1717
 * (writing the header failed).  On failure the next free block is
 * unchanged. */
BNum TFMWRITE(HdlDbt memo, const char *text, LngT length);

/** Reads the memo that starts at `block`: its length is the count of bytes
 * before its first 0x1A.  Copies the first min(length, capacity) of them
 * and, when `capacity` is larger than the length, a NUL after them; so
 * capacity 0 asks for the length alone.
 * @param memo an open memo file @param block 1 to the next free block - 1
 * @param buffer `capacity` bytes (may be null when capacity is 0)
 * @param capacity the buffer's size, 0 or more
 * @return the memo's length, or -1.  Codes: 1720 (not an open memo file),
 * 1721 (null buffer or negative capacity), 1722 (block 0, or at or beyond
 * the next free block), 1723 (no terminator before the end of the file),
 * 1724 (read failed).  Changes nothing but the buffer. */
LngT TFMREAD(HdlDbt memo, BNum block, char *buffer, LngT capacity);
/** TFMREAD for a program that salvages a damaged memo file: reads the memo
 * that starts at any block within the file, whatever the header's next
 * free block says, up to its first 0x1A or the end of the file, as other
 * readers take a memo text.
 * @return the memo's length, or -1.  Codes: those of TFMREAD, 1722 meaning
 * block 0 or a block beyond the end of the file; never 1723. */
LngT TFMINSPECT(HdlDbt memo, BNum block, char *buffer, LngT capacity);

/** TFMREAD of the memo named by memo field `field` (any case) of the record
 * buffer.  A blank field, or one holding 0, is no memo and reads as length 0.
 * @return the memo's length, or -1.  Codes: 880 (not an open table), 881
 * (no M field of that name), 882 (memo file not open), 883 (the field holds
 * no block number), and those of TFMREAD. */
LngT TFDGETMEMO(HdlDbf table, const char *field, char *buffer, LngT capacity);

/** Writes `text` as a new memo (TFMWRITE) and sets memo field `field` (any
 * case) of the record buffer to its block number; with length 0 it writes
 * no block and blanks the field (zeros in a field of four bytes, which holds
 * the number in binary).  Any memo field: M, and the binary G (a FoxPro
 * block of type object), P (picture) and W, whose bytes are any bytes.  The record still has to be written with
 * TFDWRITE.  A rewritten memo is appended; its old blocks stay unused.
 * @return 0, or -1.  Codes: 884 (not an open table), 885 (no M field of
 * that name), 886 (memo file not open), 887 (the block number
 * would not fit the field), and those of TFMWRITE.  On failure the record
 * buffer is unchanged. */
IntT TFDPUTMEMO(HdlDbf table, const char *field, const char *text, LngT length);

/** The named field (any case) of the record buffer as text: C without
 * trailing blanks; N and F without leading and trailing blanks, "" when they
 * hold no number (blanks or '*' only); D as
 * "YYYYMMDD", or "" when blank, all zeros or partly blank; L as "T", "F" or
 * "?"; M as the block number, or "" for none.  NUL bytes read as blanks.
 * @param handle an open table @param field the field's name
 * @param buffer room for the text and its NUL @param capacity its size
 * @return the length of the text, or -1.  Codes: 850 (not an open table),
 * 851 (no such field, or null name or buffer), 852 (text and NUL do not
 * fit: nothing is returned cut), 853 (eight digits that are no calendar
 * date, or other bytes in a D field), 854 (a type other than C, N, F, D, L,
 * M), 864 (an N or F field whose text is no number, as TFDGETNUM reads it).  Changes nothing but the buffer. */
IntT TFDGETFLD(HdlDbf handle, const char *field, char *buffer, LenT capacity);
/** TFDGETFLD of the field at `position` in the table's field order (0 for
 * the first), found without comparing names: the same text by the same
 * rules, for a reader that walks every field of many records.
 * @param handle an open table @param position 0 to the field count - 1
 * @param buffer room for the text and its NUL @param capacity its size
 * @return the length of the text, or -1.  Codes: 850 (not an open table),
 * 868 (no field at that position, or a null buffer), and 852, 853, 854 and
 * 864 as for TFDGETFLD.  Changes nothing but the buffer. */
IntT TFDGETFLDAT(HdlDbf handle, IntT position, char *buffer, LenT capacity);

/** The number that the named N or F field (any case) of the record buffer
 * holds.  A number is blanks (or NULs) around an optional sign, digits with
 * an optional point and an optional exponent ("1.5E3"); a field of blanks,
 * or of '*' only, holds none.
 * @param handle an open table @param field the field's name
 * @param value receives the number, or 0 when the field holds none.
 * @return 1 for a number, 0 for none, or -1.  Codes: 850 (not an open
 * table), 851 (no such field, or null name or value), 864 (the text is no
 * number: "12 34", "1,5", "-"), 867 (not an N or F field). */
IntT TFDGETNUM(HdlDbf handle, const char *field, DblT *value);

/** Whether the named field (any case) of the record buffer holds what its
 * type allows: N and F a number as TFDGETNUM reads it, or none; D what
 * TFDGETFLD reads as a date or as none; L one of T, F, Y, N, ? in either
 * case, or a blank; M a block number or blanks.  C fields, and fields of
 * other types, may hold any bytes.  NUL bytes count as blanks.
 * @param handle an open table @param field the field's name
 * @return 0 or -1.  Codes: 850 (not an open table), 851 (no such field),
 * 853 (no date), 864 (no number), 865 (no logical value), 866 (no block
 * number). */
IntT TFDCHKFLD(HdlDbf handle, const char *field);

/** Sets the named field (any case) of the record buffer from text, checked
 * against its type and width: C padded with blanks; N and F a decimal
 * number (sign, digits, point and digits, an optional exponent, blanks
 * around),
 * written right-aligned with the field's decimals, rounded half away from
 * zero, or blanks for ""; D "YYYYMMDD" of a calendar date, or "" for blank;
 * L one of T, F, Y, N, ? in either case, stored in capitals; I an integer
 * (decimal digits, a sign) of 32 bits; B a decimal number as N takes it,
 * stored as the nearest double; Y a decimal number rounded half away from
 * zero to ten-thousandths, stored exactly as a 64-bit count of them; T
 * "YYYYMMDDhhmmss.fff", "YYYYMMDDhhmmss" or "YYYYMMDD" (midnight); I, B, Y
 * and T store 0 (T: no date and time) for "" or blanks; V and Q as C, a
 * text shorter than the field with its length in the last byte, marked in
 * the null flags.  A nullable field's null flag is cleared.  The record
 * still has to be written with TFDWRITE.
 * @return 0, or -1.  Codes: 855 (not an open table), 856 (no such field, or
 * null name or text), 857 (C text longer than the field), 858 (not a
 * decimal number, or for I not an integer), 859 (the number does not fit),
 * 860 (not a date), 861 (not a logical value), 862 (a memo-held field, M,
 * G, P or W: use the memo routines), 863 (the null flags, a type the
 * library does not know, or a field whose width its type does not have),
 * 4210 (not a date and time).  A refused value leaves the buffer
 * unchanged. */
IntT TFDPUTFLD(HdlDbf handle, const char *field, const char *text);

/* ---- Index files -------------------------------------------------------- */

/** Creates a new index `name` with the extension TfIndexExt[TfIndexType],
 * in the format of TfIndexType (0 NDX, 1 NTX), holding an empty root page.
 * An existing index of that name is emptied and overwritten, the name
 * resolved ignoring case as TFLCREATE does.  Every argument is checked
 * before the file is touched.  The index is left closed; open it with
 * TFIOPEN.
 * @param name the index's name, normally without extension.
 * @param keylen key length in bytes, 1 to 100 (TF_KEY_MAX).  A numeric NDX
 * index stores 8 whatever is given.
 * @param keytype NDX: 'C' (or 'c') for keys of `keylen` raw bytes compared
 * as unsigned bytes; 'N' or 'D' (or 'n', 'd') for numeric keys, each an
 * 8-byte IEEE double stored least significant byte first and compared as
 * numbers.  NTX keys are always character keys and the letter is ignored.
 * @param dups 0: the index refuses a key it already holds (TFIPUTKEY fails
 * with 2607); 1: equal keys are kept side by side.
 * @param expr the key expression, stored as text in the header for other
 * programs (NDX at most 128 characters, NTX 255).  The library never
 * evaluates it: the caller makes each key as the expression says.
 * @return 0 or -1.  Codes: 1900 (keylen), 1903 (key type), 1904 (null or too
 * long expression), 1905 (dups not 0 or 1), 1910 (TfIndexType not 0 or 1),
 * 1901, 1902, 1906 to 1909 (one per step of writing the file; a failure then
 * leaves the partly written file). */
IntT TFICREATE(ChrP name, BytT keylen, ChrT keytype, FlgT dups, ChrP expr);
/** The index format that the extension of `name` names: TfIndexType's
 * value of the format whose TfIndexExt it is, in any case (0 for ".ndx", 1
 * for ".NTX").  Only the text after the last '.' of the last path component
 * counts.
 * @param name a file name, or null.
 * @return 0 or 1, or -1 when the name has no such extension.  Codes: none. */
IntT TFIFORMATOF(const char *name);
/** Opens index `name` (extension TfIndexExt[TfIndexType]) in a slot, in
 * the format of TfIndexType, after checking that its header is plausible.
 * @param name the index's name, normally without extension.
 * @return the handle (1 to 14), or -1; a failure closes the file and gives
 * the slot back.  Codes: 2500 (no free slot), 2510 (TfIndexType not 0 or
 * 1), 2501 (cannot be opened), 2502 (header not plausible, or short), 1300
 * and 1301 (reading the header failed), 2507 (no memory). */
HdlNdx TFIOPEN(ChrP name);
/** Closes an index: writes its changed pages, then its header (root page
 * and page count) when it changed, closes the file and gives the slot back.
 * @param handle an open index.
 * @return 0 or -1.  Codes: 2503 (not an open index), 2504 (writing a page
 * failed), 2505 and 2506 for NTX, 1301 and 1303 for NDX (the header
 * rewrite failed); after these the index stays open and a later close
 * tries again.  2507: closing the file
 * failed; the slot is given back all the same. */
IntT TFICLOSE(HdlNdx handle);
/** Writes the changed pages of an open index's node path; the header is
 * rewritten only by the close.
 * @param handle an open index.
 * @return 0 or -1.  Codes: 2508 (not an open index), 2509 (a write failed;
 * the page stays marked changed). */
IntT TFIFLUSH(HdlNdx handle);
/** Inserts a key with its record number, splitting full pages and growing
 * a new root as needed.  The key is exactly the index's key length of raw
 * bytes, taken as given: no case folding, no padding, no terminator is
 * looked for (a numeric NDX key is the 8-byte little-endian double).  Sets
 * TfErr to 0 on entry.  A failed insertion leaves the index exactly as it
 * was.  While TfAutoFlush is set, pages and header are written afterwards.
 * @param handle an open index.  @param key the key's bytes.
 * @param record the record number, from 1.
 * @return 0 or -1.  Codes: 2600 (not an open index), 2601 (record below 1),
 * 2607 (the key is already there and the index takes no duplicates), 2602
 * and 2605 (no memory), 2603, 2604 and 2606 (a page could not be written or
 * read), 3000 to 3002 (page buffers: write, memory, unreadable or damaged
 * page).  Makes the new entry the traversal position: the next TFIGETNXT
 * returns the entry after it, TFIGETPRV the entry before it; after a
 * failure the next step starts at the first (or last) entry. */
IntT TFIPUTKEY(HdlNdx handle, ChrP key, RNum record);
/** The first entry in key order.  Sets TfErr to 0 on entry; flushes first
 * while TfFlushGet is set.
 * @param handle an open index.  @param keybuf room for the key and a NUL
 * (TF_KEY_MAX + 1 bytes always suffice); receives the key's bytes and a 0.
 * @return the entry's record number, or -1.  Codes: 2200 (not an open
 * index), 2201 (the index is empty, or its first leaf entry is damaged),
 * 3001 and 3002 (no memory, or an unreadable or damaged page).  Makes this
 * entry the traversal position. */
RNum TFIGETFST(HdlNdx handle, ChrP keybuf);
/** The entry after the traversal position in key order (the first entry
 * when there is none yet).  Sets TfErr to 0 on entry; flushes first while
 * TfFlushGet is set.
 * @param handle an open index.  @param keybuf as for TFIGETFST.
 * @return the entry's record number; 0 after the last entry (and on every
 * call after it); -1 on failure, after which the next call starts over.
 * -1 with 3002 means "not readable here", never the end.  Codes: 2202 (not
 * an open index), 2201, 3001 and 3002 as for TFIGETFST.  Moves the
 * traversal position. */
RNum TFIGETNXT(HdlNdx handle, ChrP keybuf);

/* ---- Index files: removing keys ---------------------------------------- */

/** Removes the entry with exactly this key (keylen bytes, or the 8-byte
 * value of a numeric key) and this record number from an open index, in
 * either format; other entries with the same key stay.  The tree stays
 * balanced: separators above follow a leaf's new last entry, an emptied
 * leaf leaves its parent, an interior page left with one child merges with
 * a neighbour or takes a child from it, and a root with one child gives way
 * to it.  In the classic NTX arrangement an interior entry is replaced by
 * the entry before it, and a page left with no key joins its neighbour and
 * the key between them, or the two share their keys anew.  Pages that fall out of use stay in the file, unreferenced, until
 * a rebuild.  All or nothing: on failure the index is as it was.
 * @param handle an open index
 * @param key the key bytes
 * @param record the entry's record number
 * @return 0, or -1.  Codes: 2800 (not an open index), 2801 (no such entry,
 * or a record number below 1), 2802 (writing a neighbour's new copy
 * failed), 2803 (a neighbour page unreadable or damaged), 3000 to 3002
 * (reading the path failed, or a damaged page on it); 2804 with a result of
 * 0: the entry is removed, but the position after it was lost, and the next
 * TFIGETNXT starts at the first entry.  Afterwards the index is positioned
 * at the removed entry's place: TFIGETNXT returns the entry after it (0 when
 * it was the last), TFIGETPRV the entry before it (0 when it was the
 * first); after a failure the next step starts at the first entry.  Changed
 * pages are written at the next flush (at once with TfAutoFlush), the
 * header's root and page count with them. */
IntT TFIDELKEY(HdlNdx handle, ChrP key, RNum record);

/* ---- Index seek and backward traversal ---------------------------------- */

/** Positions the index at the first entry whose key, compared over its first
 * `length` bytes in the index's key order, is not before `key`, in one
 * descent from the root (the pages on the path, never a scan).
 * @param handle an open index
 * @param key the sought key: `length` bytes; for a numeric NDX index the
 *        8-byte little-endian double
 * @param length 1 to the key length (shorter compares a prefix); 8 for a
 *        numeric index
 * @param keybuf receives the found entry's full key and a zero byte (key
 *        length + 1 bytes), so the caller sees whether the hit is exact
 * @return the found entry's record number; 0 when every key is before `key`
 *         (the index is then positioned past its end; `keybuf` unchanged);
 *         -1 on failure.
 * Codes: 2700 (not an open index), 2701 (bad length), 3000 to 3002 (a page
 * cannot be written back, has no buffer, cannot be read or is damaged; 3002
 * also for a leaf that does not end with the key of the separator above it,
 * or whose neighbour does not when the result is its first entry).  Sets
 * TfErr to 0 on entry.
 * Changes the traversal position: TFIGETNXT then returns the entry after
 * the one found, TFIGETPRV the one before it.  A failure leaves the index
 * rewound. */
RNum TFISEEK(HdlNdx handle, ChrP key, LenT length, ChrP keybuf);

/** The last entry of the index, the mirror image of TFIGETFST.
 * @param handle an open index
 * @param keybuf receives the key and a zero byte (key length + 1 bytes)
 * @return its record number; -1 on failure (an empty index is one, 2201).
 * Codes: 2702 (not an open index), 2201 (empty index or damaged page), 3000
 * to 3002.  Sets TfErr to 0 on entry.  Positions the index on that entry. */
RNum TFIGETLST(HdlNdx handle, ChrP keybuf);

/** The entry before the one returned last (by TFIGETFST, TFIGETNXT,
 * TFIGETLST, TFIGETPRV or TFISEEK), the mirror image of TFIGETNXT; equal
 * keys come in the reverse of their forward order.  Forward and backward
 * steps mix freely: after a step or seek that returned 0 at the end it
 * returns the last entry, and after it returned 0 at the beginning TFIGETNXT
 * returns the first.  Right after TFIOPEN or a failure it returns the last.
 * @param handle an open index
 * @param keybuf receives the key and a zero byte (key length + 1 bytes)
 * @return its record number; 0 at the beginning (TfErr 0, `keybuf`
 *         unchanged); -1 on failure.
 * Codes: 2703 (not an open index), 2201, 3000 to 3002 (as TFIGETNXT; 3002
 * also for a damaged tree: keys out of order, leaves at different depths).
 * Sets TfErr to 0 on entry.  A failure leaves the index rewound. */
RNum TFIGETPRV(HdlNdx handle, ChrP keybuf);

#define TF_KEY_MAX 100 /* longest key; a key buffer needs TF_KEY_MAX + 1 */

/* ---- Key expressions ----------------------------------------------------- */

/** The key of the table's current record buffer (the record last read or
 * about to be written) under the index's own key expression, as the bytes
 * that go into the index.  The expression is compiled against the table's
 * fields on the first call and again only when the index, its expression or
 * the table's fields change; the call itself allocates nothing.
 * @param index an open index (either format)
 * @param table an open table
 * @param keybuf receives keylen bytes: a character key padded with blanks or
 *        cut to keylen and followed by a NUL (so TF_KEY_MAX + 1 bytes are
 *        enough), a numeric or date key as its 8-byte little-endian double
 *        (dates as day numbers, 0 for none)
 * @return 0, or -1.  Codes: 3107 (not an open index and table, or no buffer),
 * 3100 to 3105 (the expression cannot be compiled against the table;
 * TFERRCOL gives the column), 3106 (its result type does not suit the
 * index: character keys need a character result, numeric keys a number or a
 * date).  Changes nothing but keybuf. */
IntT TFIKEYOF(HdlNdx index, HdlDbf table, ChrP keybuf);

/** The key that expression `expr` gives over the fields of `table`: its
 * type, and for a character result the widest text it can give whatever
 * the record, the key length an index of it needs (no record's key is then
 * cut; above TF_KEY_MAX no index can hold it).
 * @param table an open table @param expr the key expression
 * @param type receives 'C', 'N' (a number), 'D' (a date) or 'L' (a logical
 *        result, which no index can take)
 * @param keylen receives the key length: 8 for 'N' and 'D', 0 for 'L'
 * @return 0, or -1.  Codes: 3109 (not an open table, or a null argument),
 * 3100 to 3105 and 3108 (the expression cannot be compiled; TFERRCOL gives
 * the column), 3110 (no memory).  Changes nothing of the table. */
IntT TFIKEYSHAPE(HdlDbf table, const char *expr, ChrT *type, LenT *keylen);

/** The stored form of text a user typed to seek in a character index: the
 * text passed through the case function (UPPER, LOWER) that the whole of
 * the index's expression is a call of, as every key of the index was;
 * unchanged for any other expression.  TFISEEK takes the stored form.
 * @param index an open character index (either format)
 * @param typed the text
 * @param length its bytes, at most the key length
 * @param keybuf receives `length` bytes and a NUL
 * @return 0, or -1.  Codes: 3111 (not an open character index, a null
 * argument, or a text longer than the keys).  Changes nothing but keybuf. */
IntT TFITYPEDKEY(HdlNdx index, const char *typed, LenT length, ChrP keybuf);

/** The 8 bytes of a numeric NDX key holding `value` (a little-endian IEEE
 * double), and the value of such a key.
 * @param value the number @param key 8 bytes.  Codes: none. */
void TFDBL2KEY(DblT value, ChrP key);
DblT TFKEY2DBL(const char *key);

/** The column, counted from 1, where the key expression last refused with
 * codes 3100 to 3106 went wrong; 0 when the last compilation succeeded.
 * @return the column.  Codes: none.  Changes nothing. */
IntT TFERRCOL(void);

/* ---- Index rebuild ---------------------------------------------------------- */

/** Rebuilds index `name` from what its own header says (format, key length,
 * key type, unique flag, expression) over every record of `table` that is
 * not on the table's chain of deleted records; records merely marked
 * deleted keep their entries.  The format comes from the name's extension
 * (NDX or NTX, any case), else from TfIndexType; the name gets the default
 * extension as for TFIOPEN.  An NTX file keeps the arrangement its pages
 * show (TF_INDEX_NTX); one they do not settle (a single page, damage) gets
 * the arrangement TfIndexType names when it is an NTX one, else the
 * classic; TFIREINDEXAS chooses.  Pack (TFDPACKALL) keeps each file's the
 * same way.  The pairs are sorted in at most 64 MiB of
 * memory (sorted runs beyond it go to temporary files beside the index,
 * created exclusively and always removed), the tree is built bottom up with
 * full pages into a new temporary file, which is forced to disk and renamed
 * over the old index; the directory is forced last.  The index must not be
 * open while it is rebuilt (3212).
 * @param name the index file
 * @param table an open table whose fields the expression names
 * @return 0, or -1.  Codes: 3200 (not an open table), 3201 (no such index or
 * its header is not plausible: use TFIREINDEXAS), 3213 (the file is there
 * but cannot be opened or read, errno says why: a directory EISDIR, not a
 * regular file ENOTSUP, EACCES, EROFS, EMFILE, EIO), 3100 to 3106 (expression,
 * see TFIKEYOF), 1904 (expression too long for the format), 3202 (no memory),
 * 3203 (reading the table failed), 3204 and 3205 (temporary files), 3206
 * (writing the new index), 3207 (forcing it to disk), 3208 (the rename),
 * 3209 (a unique index over equal keys: TFIREINDEXDUP names the records),
 * 3210 (no free slot), 3211 (the tree would pass what the format addresses,
 * NDX 2^32 - 1 pages or NTX 4 GiB, or 32 levels),
 * 3212 (the index is open in a slot: its pages would go to the old file).  On
 * every failure but a 3207 after the rename the old index stays exactly as
 * it was and no temporary file is left; after the rename the new index is
 * in place and only forcing the directory failed. */
IntT TFIREINDEX(ChrP name, HdlDbf table);

/** TFIREINDEX for an index whose header cannot be read, or to choose an
 * NTX file's arrangement: the caller gives what the header would say.
 * `name` need not exist.
 * @param name the index, as for TFIREINDEX
 * @param table an open table
 * @param format TF_INDEX_NDX, TF_INDEX_NTX (the classic arrangement other
 *        NTX software reads) or TF_INDEX_NTX_OWN (this library's earlier
 *        arrangement)
 * @param keylen 1 to 100 (ignored for numeric keys, which are 8 bytes)
 * @param keytype C for character keys; D or N for numeric (NDX only)
 * @param dups 0 unique, 1 duplicate keys accepted
 * @param expr the key expression
 * @return 0, or -1.  Codes: those of TFIREINDEX, and 3200 for a bad format,
 * key length, type or flag.  The new index is written as TFICREATE would
 * write its header. */
IntT TFIREINDEXAS(ChrP name, HdlDbf table, BytT format, BytT keylen, ChrT keytype, FlgT dups,
                  ChrP expr);

/** The two records whose equal keys made the last rebuild fail with 3209,
 * the lower record number first; both 0 after any other outcome.
 * @return 0.  Codes: none.  Changes nothing. */
IntT TFIREINDEXDUP(RNum *first, RNum *second);

/** Creates a new file exclusively: fails when the name exists, also as a
 * link, which is never followed.  The file is remembered by identity: from
 * then on TFLOPEN, TFLCREATE, TFLCOPYMODE and TFLSYNCFILE of the name open
 * it without following a link and refuse another file under it that has
 * other names or another owner (errno ESTALE), and TFLRENAME moves it only
 * while the name still holds it.  The
 * handle is the way to write a file meant to stay beside a table (write
 * through it, then TFLCLOSE).
 * @return the handle, or -1.  Codes: 900.  errno is EEXIST when the name
 * was taken. */
HdlT TFLCREATENEW(StrP name);

/** Deletes the temporary files that a pack, an index rebuild or its sort
 * has created and not yet renamed into place or deleted.  It calls only
 * unlink(2), so a handler of SIGINT, SIGTERM or SIGHUP may call it before
 * the process ends.  Codes: none. */
void TFLREMOVETEMPS(void);

/* ---- Code pages ---------------------------------------------------------- */

/* Where the code page of a table's text is recorded. */
#define TF_CP_NONE 0   /* nowhere: byte 0, or a byte that names no code page */
#define TF_CP_DRIVER 1 /* the language-driver byte of the header (offset 29) */
#define TF_CP_CPG 2    /* a .cpg file beside the table, which takes precedence */
#define TF_CPG_TEXT 64 /* room for the text of a .cpg file and its NUL */

/* What a table records about its code page (TFDCPINFO). */
typedef struct _TfCodePage {
  LngT codepage;         /* the code page (TFDCODEPAGE), 0 when not recorded */
  IntT source;           /* TF_CP_NONE, TF_CP_DRIVER or TF_CP_CPG */
  BytT driver;           /* the language-driver byte as stored */
  LngT driverpage;       /* the code page that byte names, 0 none */
  char cpg[TF_CPG_TEXT]; /* the .cpg file's text, blanks cut; "" when none */
} TfCodePageT;

/** The code page an open table declares for its text: the number a .cpg
 * file beside it gives (same name, extension .cpg in any case: "1252",
 * "ANSI 1251", "CP866", "UTF-8", "88591"; it takes precedence), else the
 * code page of its language-driver byte.  UTF-8 is 65001, ISO-8859-n is
 * 28590 + n (hence a 32-bit result: 65001 does not fit 16 bits).  The
 * routines that read and write fields move the stored bytes
 * and never convert; the C++ layer's FieldRef::text() does.
 * @param handle an open table.
 * @return the code page, 0 when the table records none, or -1.  Codes:
 * 3955 (not an open table), 3956 (the header byte or the .cpg file cannot
 * be read), 3957 (the .cpg file names no code page known here).  Changes
 * nothing. */
LngT TFDCODEPAGE(HdlDbf handle);
/** TFDCODEPAGE with where the code page comes from and what is stored.
 * @param handle an open table.  @param info receives the facts; on a 3957
 * failure everything but `codepage` is filled in.
 * @return the code page as TFDCODEPAGE, or -1 with its codes. */
LngT TFDCPINFO(HdlDbf handle, TfCodePageT *info);
/** TFDCPINFO of the table `name` (extension as TFDOPEN applies it)
 * without opening it, for programs that read a damaged table.
 * @return the code page as TFDCODEPAGE, or -1.  Codes: 3956 (the file,
 * its header byte or the .cpg file cannot be read), 3957 (as TFDCPINFO),
 * 3955 (a null argument).  Takes no slot. */
LngT TFDCPINSPECT(StrP name, TfCodePageT *info);
/** The code page a language-driver byte names (0x01 437, 0x03 1252, 0x57
 * 1252, 0xC9 1251, ...), 0 for 0 and for a byte that names none.
 * @return the code page.  Codes: none. */
LngT TFCPOFDRIVER(BytT driver);

/* ---- Inspecting files: what checkers and salvagers read ---------------- */

/* The header of a table file as it is stored (TFDINSPECT). */
typedef struct _TfDbfHead {
  BytT version;    /* version byte */
  BytT year;       /* date of last update: year minus 1900 */
  BytT month;      /* 1 to 12 in a sound header */
  BytT day;        /* 1 to 31 in a sound header */
  RNum nrecs;      /* record count */
  LenT hdrlen;     /* header length: header, descriptors, terminator */
  LenT reclen;     /* record length, deletion mark included */
  FlgT extension;  /* 1 when the header carries the library's extension */
  WrdT extversion; /* the extension's version word, else 0 */
  RNum delchain;   /* the extension's chain head, else 0 */
  RNum trackrecs;  /* the extension's tracked count, else 0 */
  PosT filelen;    /* the file's length in bytes */
  BytT driver;     /* the language-driver byte (offset 29) */
} TfDbfHeadT;

/** Reads the header of table `name` as it is stored, without opening the
 * table: unlike TFDOPEN it neither corrects a tracked count that disagrees
 * with the record count nor refuses a header that is not plausible, so that
 * a checker can report what the file says.
 * @param name the table's name, extension as TFDOPEN applies it
 * @param head receives the header's fields and the file's length
 * @return 0, or -1.  Codes: 3950 (null argument, name too long, file
 * missing or not accessible), 3951 (fewer than 32 bytes, or the read
 * failed).  Takes no slot; changes nothing but `head`. */
IntT TFDINSPECT(StrP name, TfDbfHeadT *head);

/** Reads the field descriptors of table `name` as they are stored, without
 * opening the table: from offset 32 up to the terminator 0x0D, the end of
 * the file, or `room` descriptors, whatever the header length says and
 * whatever the type letters, widths and decimals are.  A name is cut at its
 * first NUL and after 10 characters.  For a salvager, which reads records
 * 1 + the sum of these widths long, as other programs do.
 * @param name the table's name, extension as TFDOPEN applies it
 * @param fields room for `room` descriptors @param room 1 or more
 * @param terminated set to 1 when the terminator was found, else 0; or null
 * @return the number of descriptors, or -1.  Codes: 3950 (null argument,
 * room below 1, name too long, file missing or not accessible), 3952 (a
 * read failed).  Takes no slot; changes nothing but the arguments. */
IntT TFDINSPECTFIELDS(StrP name, TvarT *fields, IntT room, FlgT *terminated);

/** Compares the length of an open table's file with what its header says:
 * the header length plus the record count times the record length, then
 * up to 127 bytes that are each the end-of-data mark 0x1A (one is what
 * other writers end a table with, more what file transfers pad with).  A longer file
 * holds records the header does not count, a shorter one was cut short:
 * a writer that went on would lose records or make up new ones.  Meant for
 * a table just opened, before records are appended.
 * @param handle an open table
 * @param expected receives the length the header gives, or null
 * @param length receives the file's length, or null
 * @return 1 when they agree, 0 when they do not, -1 on failure.  Codes:
 * 3970 (not an open table), 3971 (the length, or the bytes after the
 * records, cannot be read).  Changes nothing but the two numbers. */
IntT TFDLENGTHAGREES(HdlDbf handle, int64_t *expected, int64_t *length);

#define TF_PAGE_ENTRIES 256 /* most entries TFIPAGE hands out for one page */

/** The entries of page `page` of an open index, in either format, for a
 * program that checks the index: for entry i (from 0) the child page (0 in
 * a leaf), the record number and the key (keylen bytes at keys + i *
 * keylen).  An interior page ends with its pointer-only entry, whose key
 * comes back as zeros.  Only what keeps the reading in bounds is checked
 * (the page inside the file, a count that fits the page): entries that mix
 * leaf and interior kinds, or keys out of order, which a traversal refuses
 * with 3002, are handed out as they are for the caller to judge.
 * @param handle an open index @param page 1 to the page count - 1
 * @param children, records TF_PAGE_ENTRIES elements each
 * @param keys TF_PAGE_ENTRIES * keylen bytes
 * @return the number of entries (0 for an empty page), or -1.  Codes: 3960
 * (not an open index, or a null buffer), 3961 (page 0, or at or past the
 * page count), 3962 (the page cannot be read or its count does not fit).
 * Changes nothing but the buffers; the traversal position stays. */
IntT TFIPAGE(HdlNdx handle, NNum page, NNum *children, RNum *records, ChrP keys);

/** Compares two keys of an open index as the index orders them: raw bytes
 * as unsigned for character keys, numbers for the 8-byte keys of a numeric
 * NDX index (a value that is not a number equals every key).
 * @param handle an open index @param first, second keylen bytes each
 * @return 0 (first before second), 1 (equal), 2 (first after second), or -1.
 * Codes: 3963 (not an open index, or a null key).  Changes nothing. */
IntT TFIKEYCMP(HdlNdx handle, ChrP first, ChrP second);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(BytT) == 1 && sizeof(IntT) == 2 && sizeof(WrdT) == 2, "16-bit types");
static_assert(sizeof(LngT) == 4, "32-bit types");
static_assert(sizeof(RNum) == 8 && sizeof(NNum) == 8 && sizeof(PosT) == 8, "64-bit types");
static_assert(sizeof(DblT) == 8, "64-bit double");
static_assert(sizeof(TvarT) == 14, "schema element is 14 bytes");
static_assert(sizeof(TfFieldOptT) == 8, "field options are 8 bytes");
#endif

#endif /* FILELIB_FILELIB_H */
