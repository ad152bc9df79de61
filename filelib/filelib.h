/*
 * filelib.h - the one public header of the table and index file library.
 *
 * The library reads and writes dBASE-style table files (.DBF, with optional
 * .dbt memo files and a header extension of its own that tracks deleted
 * records) and B+-tree index files in two formats, NDX and NTX.  Every open
 * file lives in a slot of the global table TfFile; the slot number is the
 * handle.  Every operation reports failure by returning -1 (or a null
 * pointer) after storing a code in TfErr; the codes are listed once, below,
 * in TF_ERROR_CODES.  The library never prints and never ends the process.
 *
 * This header is usable from C and from C++ and includes no private header.
 */
#ifndef FILELIB_FILELIB_H
#define FILELIB_FILELIB_H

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
typedef int32_t RNum; /* record number, from 1 */
typedef int32_t NNum; /* page number of an index */
typedef int32_t PosT; /* byte position in a file; -1 = current position */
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

#define TF_MAX_SLOTS 14
#define TF_NAME_MAX 64 /* name buffer, 63 characters and a NUL */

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
  LngT hdrnextblk;
  LngT nextblk;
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
} SlotT;

/* Slot 0 is never handed out. */
extern SlotT TfFile[TF_MAX_SLOTS + 1];

/* ---- Settings ----------------------------------------------------------- */

extern int TfErr;            /* last error code, 0 none */
extern FlgT TfForceMemo;     /* 1: open the memo file of a 0x83 table */
extern FlgT TfForceExts;     /* non-zero: force default extensions */
extern FlgT TfForceBufs;     /* non-zero: convert records to structures */
extern FlgT TfAutoFlush;     /* non-zero: write headers after each change */
extern FlgT TfFlushGet;      /* non-zero: flush an index before each step */
extern FlgT TfTrackDeletes;  /* non-zero: use the deleted-record chain */
extern WrdT TfFilePermit;    /* DOS permission bits, 0x0180 read+write */
extern WrdT TfFileMode;      /* DOS access flags, 0x8004 binary read-write */
extern BytT TfIndexType;     /* 0 NDX, 1 NTX */
extern const char *TfIndexExt[2]; /* "NDX", "NTX" */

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
#define TF_ERROR_CODES(X)                                                    \
  X(0, TFE_NONE, "no error")                                                 \
  X(100, TFE_DCREATE_ARGS, "table creation: bad field count or schema")      \
  X(300, TFE_DICINIT_NOMEM, "field dictionary: no memory for it")            \
  X(301, TFE_DICADD_DICT, "field dictionary add: invalid dictionary")        \
  X(302, TFE_DICADD_NAME, "field dictionary add: bad field name")            \
  X(303, TFE_DICADD_NOMEM, "field dictionary add: no memory for the entry")  \
  X(304, TFE_DICDEL_DICT, "field dictionary delete: invalid dictionary")     \
  X(305, TFE_DICDEL_NAME, "field dictionary delete: bad field name")         \
  X(306, TFE_DICFND_DICT, "field dictionary find: invalid dictionary")       \
  X(307, TFE_DICFND_NAME, "field dictionary find: bad field name")           \
  X(308, TFE_DICCLOSE_DICT, "field dictionary close: invalid dictionary")    \
  X(601, TFE_DSIZE_HANDLE, "table size: not an open table")                  \
  X(700, TFE_DOPEN_NOSLOT, "table open: all 14 slots are taken")             \
  X(701, TFE_DOPEN_OPEN, "table open: the file cannot be opened")            \
  X(702, TFE_DOPEN_HEADER, "table open: the header cannot be read")          \
  X(703, TFE_DOPEN_VERSION, "table open: not a table file (version byte)")   \
  X(704, TFE_DOPEN_MEMO, "table open: the memo file cannot be opened")       \
  X(705, TFE_DOPEN_RECBUF, "table open: no memory for the record buffer")    \
  X(706, TFE_DOPEN_FIELDS, "table open: no memory for the descriptors")      \
  X(707, TFE_DOPEN_DICT, "table open: no memory for the dictionary")         \
  X(708, TFE_DOPEN_FIELD1, "table open: the first descriptor cannot be read") \
  X(709, TFE_DOPEN_FIELDN, "table open: damaged or unreadable descriptors")  \
  X(710, TFE_DOPEN_RECORD1, "table open: record 1 cannot be read")           \
  X(711, TFE_DCLOSE_HANDLE, "table close: not an open table")                \
  X(712, TFE_DHDR_READ, "table header write-back: reading it failed")        \
  X(713, TFE_DHDR_WRITE, "table header write-back: writing it failed")       \
  X(714, TFE_DCLOSE_MEMO, "table close: closing the memo file failed")       \
  X(715, TFE_DCLOSE_CLOSE, "table close: closing the file failed")           \
  X(800, TFE_DREAD_HANDLE, "record read: not an open table")                 \
  X(801, TFE_DREAD_RANGE, "record read: record number out of range")         \
  X(802, TFE_DREAD_READ, "record read: reading the record failed")           \
  X(803, TFE_DWRITE_HANDLE, "record write: not an open table")               \
  X(804, TFE_DWRITE_RANGE, "record write: record number out of range")       \
  X(805, TFE_DWRITE_RANGE_TRACKED,                                           \
    "record write: record number out of range (tracking on)")                \
  X(806, TFE_DWRITE_WRITE, "record write: writing the record failed")        \
  X(807, TFE_DNEWREC_HANDLE, "new record: not an open table")                \
  X(808, TFE_DNEWREC_FULL, "new record: the table cannot grow any further")  \
  X(820, TFE_DDELETE_HANDLE, "record delete: not an open table")            \
  X(821, TFE_DDELETE_RANGE, "record delete: record number out of range")     \
  X(822, TFE_DDELETE_RDONLY, "record delete: the table is open read-only")   \
  X(823, TFE_DDELETE_WRITE, "record delete: writing the mark failed")        \
  X(824, TFE_DRECALL_HANDLE, "record recall: not an open table")             \
  X(825, TFE_DRECALL_RANGE, "record recall: record number out of range")     \
  X(826, TFE_DRECALL_RDONLY, "record recall: the table is open read-only")   \
  X(827, TFE_DRECALL_CHAIN, "record recall: the record is on the deleted-record chain") \
  X(828, TFE_DRECALL_READ, "record recall: reading the deleted-record chain failed") \
  X(829, TFE_DRECALL_WRITE, "record recall: writing the mark failed")        \
  X(830, TFE_DRELEASE_HANDLE, "record release: not an open table")           \
  X(831, TFE_DRELEASE_RANGE, "record release: record number out of range")   \
  X(832, TFE_DRELEASE_RDONLY, "record release: the table is open read-only") \
  X(833, TFE_DRELEASE_UNTRACKED, "record release: deletion tracking is off for the table") \
  X(834, TFE_DRELEASE_CHAIN, "record release: the record is already on the chain") \
  X(835, TFE_DRELEASE_SHORT, "record release: records too short for a chain link") \
  X(836, TFE_DRELEASE_READ, "record release: reading the deleted-record chain failed") \
  X(837, TFE_DRELEASE_WRITE, "record release: writing the record failed")    \
  X(838, TFE_DBLANK_HANDLE, "blank record: not an open table")               \
  X(839, TFE_DWRITE_RDONLY, "record write: the table is open read-only")     \
  X(840, TFE_DNEWREC_RDONLY, "new record: the table is open read-only")      \
  X(850, TFE_DGETFLD_HANDLE, "field get: not an open table")                 \
  X(851, TFE_DGETFLD_NAME, "field get: no field of that name")               \
  X(852, TFE_DGETFLD_ROOM, "field get: the buffer cannot hold the text and its NUL") \
  X(853, TFE_DGETFLD_DATE, "field get: the date field holds no calendar date") \
  X(854, TFE_DGETFLD_TYPE, "field get: fields of this type are not supported") \
  X(855, TFE_DPUTFLD_HANDLE, "field put: not an open table")                 \
  X(856, TFE_DPUTFLD_NAME, "field put: no field of that name, or no text")   \
  X(857, TFE_DPUTFLD_LONG, "field put: the text is longer than the field")   \
  X(858, TFE_DPUTFLD_NUMBER, "field put: not a decimal number")              \
  X(859, TFE_DPUTFLD_FIT, "field put: the number does not fit the field")    \
  X(860, TFE_DPUTFLD_DATE, "field put: not YYYYMMDD of a calendar date")     \
  X(861, TFE_DPUTFLD_LOGICAL, "field put: not one of T, F, Y, N or ?")       \
  X(862, TFE_DPUTFLD_MEMO, "field put: memo texts go through the memo routines") \
  X(863, TFE_DPUTFLD_TYPE, "field put: fields of this type are not supported") \
  X(880, TFE_DGETMEMO_HANDLE, "memo field get: not an open table")           \
  X(881, TFE_DGETMEMO_NAME, "memo field get: no memo field of that name")    \
  X(882, TFE_DGETMEMO_NOMEMO, "memo field get: the table's memo file is not open") \
  X(883, TFE_DGETMEMO_VALUE, "memo field get: the field holds no block number") \
  X(884, TFE_DPUTMEMO_HANDLE, "memo field put: not an open table")           \
  X(885, TFE_DPUTMEMO_NAME, "memo field put: no memo field of that name, or no text") \
  X(886, TFE_DPUTMEMO_NOMEMO, "memo field put: the table's memo file is not open") \
  X(887, TFE_DPUTMEMO_FIT, "memo field put: the block number does not fit the field") \
  X(900, TFE_LCREATE, "file create: creating or truncating failed")          \
  X(1000, TFE_DPACK_HANDLE, "pack: not an open table")                      \
  X(1001, TFE_DPACK_RDONLY, "pack: the table is open read-only")             \
  X(1002, TFE_DPACK_NAME, "pack: no name free for the temporary file")       \
  X(1003, TFE_DPACK_CREATE, "pack: the temporary file cannot be created")    \
  X(1004, TFE_DPACK_MODE, "pack: giving the temporary file the table's permissions failed") \
  X(1005, TFE_DPACK_NOMEM, "pack: no memory for the copy buffer")            \
  X(1006, TFE_DPACK_READ, "pack: reading the table failed")                  \
  X(1007, TFE_DPACK_WRITE, "pack: writing the packed table failed")          \
  X(1008, TFE_DPACK_SYNC, "pack: forcing the packed table to disk failed")   \
  X(1009, TFE_DPACK_CLOSE, "pack: closing the packed table failed")          \
  X(1010, TFE_DPACK_RENAME, "pack: renaming the packed table over the table failed") \
  X(1011, TFE_DPACK_SYNCDIR, "pack: packed, but forcing the directory to disk failed") \
  X(1012, TFE_DPACK_REOPEN, "pack: packed, but reopening failed; the handle is closed") \
  X(1200, TFE_LOPEN, "file open: missing, not accessible or ambiguous")      \
  X(1201, TFE_LCLOSE, "file close: the system reported a failure")           \
  X(1300, TFE_LREAD_SEEK, "file read: bad position")                         \
  X(1301, TFE_LREAD, "file read: the read failed")                           \
  X(1302, TFE_LWRITE_SEEK, "file write: bad position")                       \
  X(1303, TFE_LWRITE, "file write: the write failed or was incomplete")      \
  X(1304, TFE_LSEEK, "file seek: the seek failed")                           \
  X(1400, TFE_MCREATE_CREATE, "memo create: the file cannot be created")     \
  X(1401, TFE_MCREATE_CLOSE1, "memo create: closing the new file failed")    \
  X(1402, TFE_MCREATE_OPEN, "memo create: reopening the file failed")        \
  X(1403, TFE_MCREATE_NEXTBLK, "memo create: writing the block number failed") \
  X(1404, TFE_MCREATE_EOF, "memo create: writing the header failed")         \
  X(1405, TFE_MCREATE_CLOSE, "memo create: the final close failed")          \
  X(1700, TFE_MOPEN_NOSLOT, "memo open: all 14 slots are taken")             \
  X(1701, TFE_MOPEN_OPEN, "memo open: the file cannot be opened")            \
  X(1702, TFE_MOPEN_READ, "memo open: the header cannot be read")            \
  X(1703, TFE_MCLOSE_WRITE, "memo close: writing the header failed")         \
  X(1704, TFE_MCLOSE_CLOSE, "memo close: not an open memo file or close failed") \
  X(1710, TFE_MWRITE_HANDLE, "memo write: not an open memo file")           \
  X(1711, TFE_MWRITE_ARGS, "memo write: no text, or a negative length")      \
  X(1712, TFE_MWRITE_EOFBYTE, "memo write: the text holds the byte 0x1A")    \
  X(1713, TFE_MWRITE_RDONLY, "memo write: the memo file is open read-only")  \
  X(1714, TFE_MWRITE_HEADER, "memo write: the header's next free block is below 1") \
  X(1715, TFE_MWRITE_FULL, "memo write: the memo file cannot grow any further") \
  X(1716, TFE_MWRITE_WRITE, "memo write: writing the blocks failed")         \
  X(1717, TFE_MWRITE_FLUSH, "memo write: writing the header failed")         \
  X(1720, TFE_MREAD_HANDLE, "memo read: not an open memo file")              \
  X(1721, TFE_MREAD_ARGS, "memo read: no buffer, or a negative capacity")    \
  X(1722, TFE_MREAD_BLOCK, "memo read: block 0, or at or beyond the next free block") \
  X(1723, TFE_MREAD_UNTERMINATED, "memo read: the memo runs to the end of the file") \
  X(1724, TFE_MREAD_READ, "memo read: reading the blocks failed")            \
  X(1900, TFE_ICREATE_KEYLEN, "index create: key length not 1 to 100")       \
  X(1901, TFE_ICREATE_CREATE, "index create: the file cannot be created")    \
  X(1902, TFE_ICREATE_CLOSE1, "index create: closing the new file failed")   \
  X(1903, TFE_ICREATE_KEYTYPE, "index create: bad key type letter")          \
  X(1904, TFE_ICREATE_EXPR, "index create: key expression too long")         \
  X(1905, TFE_ICREATE_DUPS, "index create: duplicates flag not 0 or 1")      \
  X(1906, TFE_ICREATE_OPEN, "index create: reopening the file failed")       \
  X(1907, TFE_ICREATE_HEADER, "index create: writing the header failed")     \
  X(1908, TFE_ICREATE_ROOT, "index create: writing the root page failed")    \
  X(1909, TFE_ICREATE_CLOSE, "index create: closing the file failed")        \
  X(1910, TFE_ICREATE_TYPE, "index create: index type setting not 0 or 1")   \
  X(2200, TFE_IGETFST_HANDLE, "first key: not an open index")                \
  X(2201, TFE_IDESCEND_EMPTY, "traversal: empty index or damaged page")      \
  X(2202, TFE_IGETNXT_HANDLE, "next key: not an open index")                 \
  X(2500, TFE_IOPEN_NOSLOT, "index open: all 14 slots are taken")            \
  X(2501, TFE_IOPEN_OPEN, "index open: the file cannot be opened")           \
  X(2502, TFE_IOPEN_HEADER, "index open: header unreadable or not plausible") \
  X(2503, TFE_ICLOSE_HANDLE, "index close: not an open index")               \
  X(2504, TFE_ICLOSE_FLUSH, "index close: writing changed pages failed")     \
  X(2505, TFE_IHDR_READ, "index header rewrite: reading it failed")          \
  X(2506, TFE_IHDR_WRITE, "index header rewrite: writing it failed")         \
  X(2507, TFE_ICLOSE_CLOSE, "index close failed, or no memory at open")      \
  X(2508, TFE_IFLUSH_HANDLE, "index flush: not an open index")               \
  X(2509, TFE_IFLUSH_WRITE, "index flush: writing a changed page failed")    \
  X(2510, TFE_IOPEN_TYPE, "index open: index type setting not 0 or 1")       \
  X(2600, TFE_IPUTKEY_HANDLE, "key insertion: not an open index")            \
  X(2601, TFE_IPUTKEY_RECNO, "key insertion: record number below 1")         \
  X(2602, TFE_IPUTKEY_NOMEM, "key insertion: no memory for a page split")    \
  X(2603, TFE_IPUTKEY_WRITERIGHT, "key insertion: writing split pages failed") \
  X(2604, TFE_IPUTKEY_WRITELEFT, "key insertion: writing the left page failed") \
  X(2605, TFE_IPUTKEY_NOMEMROOT, "key insertion: no memory for a new root")  \
  X(2606, TFE_IPUTKEY_MAXLEAF, "key insertion: reading a subtree failed")    \
  X(2607, TFE_IPUTKEY_DUPLICATE, "key insertion: duplicate key")             \
  X(3000, TFE_NODE_WRITE, "index page: writing a changed page failed")       \
  X(3001, TFE_NODE_NOMEM, "index page: no memory for a page buffer")         \
  X(3002, TFE_NODE_READ, "index page: unreadable or damaged page")

#define TF_ERROR_ENUM_ROW(value, name, text) name = value,
enum TfErrCode { TF_ERROR_CODES(TF_ERROR_ENUM_ROW) };
#undef TF_ERROR_ENUM_ROW

/* Short English text for a TfErr code; never null. */
const char *TFERRTEXT(int code);

/* ---- Foundation: allocation and file access ---------------------------- */

/* A zero-filled block, or null.  The size is 32-bit so that a record
 * length of 65535 plus its terminator cannot wrap. */
AnyP ALLOCN(DwdT size);
void FREEN(AnyP block);

HdlT TFLCREATE(StrP name);
HdlT TFLOPEN(StrP name);
IntT TFLCLOSE(HdlT handle);
/* Positioned transfers return the byte count (up to 65535) or -1. */
LngT TFLREAD(HdlT handle, PosT position, AnyP buffer, LenT count);
LngT TFLWRITE(HdlT handle, PosT position, AnyP buffer, LenT count);
PosT TFLSEEK(HdlT handle, PosT offset, int origin);
PosT TFLTELL(HdlT handle);
PosT TFLFLEN(HdlT handle);
StrP TFLFIXF(StrP name, StrP ext); /* null when the result would not fit */
IntT _TFLNG2IEEE(LngT value, ChrP dest);
LngT _TFIEEE2LNG(ChrP src);

/* Name of the existing file that `name` denotes: the name itself when it
 * exists, else the single entry of its directory that equals it ignoring
 * ASCII case.  Null when there is none, or more than one.  The result is in
 * a static buffer, valid until the next call. */
StrP TFLFINDNAME(StrP name);
/* Delete, rename and force to disk, through the same fault seam. */
IntT TFLDELETE(StrP name);
IntT TFLRENAME(StrP from, StrP to);
IntT TFLLINK(StrP from, StrP to); /* hard link */
IntT TFLSYNCFILE(StrP name);      /* fsync of a named file */
IntT TFLSYNCDIR(StrP name);       /* fsync of the directory holding name */
/* Starts writing to disk, without waiting, what was written to the handle
 * more than 64 KiB before its position; a hint, -1 only for a bad handle. */
IntT TFLWRITEBEHIND(HdlT handle);
IntT TFLCOPYMODE(StrP from, StrP to); /* permission bits of from onto to */

/* ---- Table files -------------------------------------------------------- */

IntT TFDCREATE(StrP name, IntT count, TvarT *fields);
IntT TFGETDATE(BytT *month, BytT *day, BytT *year);
HdlDbf TFDOPEN(StrP name);
IntT TFDCLOSE(HdlDbf handle);
RNum TFDSIZE(HdlDbf handle);
IntT TFDREAD(HdlDbf handle, RNum number, AnyP record);
IntT TFDWRITE(HdlDbf handle, RNum number, AnyP record);
RNum TFDNEWREC(HdlDbf handle);

StrP TFDATE2CHR(LngT day);
LngT TFCHR2DATE(StrP text);
IntT TFMEMCPY(AnyP dest, AnyP src, LenT length);

DictT *TFDICINIT(void);
StrP TFDICADD(DictT *dict, StrP name, IntT type, IntT width, IntT decimals,
              IntT position);
IntT TFDICDEL(DictT *dict, StrP name);
DictEntT *TFDICFND(DictT *dict, StrP name);
IntT TFDICCLOSE(DictT *dict);

IntT TFMCREATE(StrP name);
HdlDbt TFMOPEN(StrP name);
IntT TFMCLOSE(HdlDbt handle);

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
 * failed), 829 (write failed).  On failure nothing is changed. */
IntT TFDRECALL(HdlDbf handle, RNum number);

/** Deletes record `number` and puts it at the head of the chain of deleted
 * records (mark '*', then the old head as the link), so that TFDNEWREC hands
 * it out again, last released first.
 * @param handle an open table with deletion tracking on
 * @param number a record, 1 to the record count, not on the chain yet
 * @return 0, or -1.  Codes: 830 (not an open table), 831 (number out of
 * range), 832 (read-only table), 833 (tracking off, or no header
 * extension), 834 (already on the chain), 835 (records shorter than five
 * bytes), 836 (reading the chain failed), 837 (write failed).  On failure
 * nothing is changed.  Marks the header changed (the chain head is in it). */
IntT TFDRELEASE(HdlDbf handle, RNum number);

/** Fills the record buffer with a blank live record (mark blank, every field
 * blank), to build a new record field by field.
 * @param handle an open table @return 0, or -1.  Codes: 838 (not an open
 * table).  Changes the record buffer only. */
IntT TFDBLANK(HdlDbf handle);

/** Removes every deleted record (marked '*', chain records included) and
 * keeps the order of the others.  The packed table is written to a new file
 * of the table's directory, created exclusively, forced to disk, renamed
 * over the table, and the directory is forced to disk: a kill or power cut
 * at any moment leaves either the whole old table or the whole packed one.
 * Memo blocks stay where they are.  Memory use does not depend on the size
 * of the table.  Record numbers change: indexes over the table are stale
 * afterwards and must be built again.
 * @param handle an open table
 * @return 0, or -1.  Codes: 1000 (not an open table), 1001 (read-only
 * table), 1002 to 1010 (a failure before the table was replaced: the old
 * table is untouched, the handle still works on it and the temporary file
 * is removed), 1011 (the directory could not be forced to disk: the handle
 * works on the packed table), 1012 (the packed table could not be opened
 * again: the handle and its memo file are closed).
 * Records that the header counts but the file does not hold (numbers
 * handed out by TFDNEWREC and never written) are not carried over.
 * On success the handle is open on the packed table: the record count (and
 * the tracked count) is the live count, the chain is empty, the header is
 * on disk, there is no current record and the record buffer is blank. */
IntT TFDPACK(HdlDbf handle);

/** Stores a memo at the next free block: the text, the terminator 0x1A
 * 0x1A, zeros to the end of the last 512-byte block.  The next free block is
 * written back at close, and at once when TfAutoFlush is on.
 * @param memo an open memo file @param text `length` bytes, no 0x1A among
 * them @param length 0 or more
 * @return the memo's first block, or -1.  Codes: 1710 (not an open memo
 * file), 1711 (null text or negative length), 1712 (the text holds 0x1A),
 * 1713 (read-only), 1714 (damaged header), 1715 (the file would grow past
 * 2 GiB), 1716 (writing the blocks failed), 1717 (writing the header
 * failed).  On failure the next free block is unchanged. */
LngT TFMWRITE(HdlDbt memo, const char *text, LngT length);

/** Reads the memo that starts at `block`: its length is the count of bytes
 * before its first 0x1A.  Copies the first min(length, capacity) of them
 * and, when `capacity` is larger than the length, a NUL after them; so
 * capacity 0 asks for the length alone.
 * @param memo an open memo file @param block 1 to the next free block - 1
 * @param buffer `capacity` bytes (may be null when capacity is 0)
 * @return the memo's length, or -1.  Codes: 1720 (not an open memo file),
 * 1721 (null buffer or negative capacity), 1722 (block 0, or at or beyond
 * the next free block), 1723 (no terminator before the end of the file),
 * 1724 (read failed).  Changes nothing but the buffer. */
LngT TFMREAD(HdlDbt memo, LngT block, char *buffer, LngT capacity);

/** TFMREAD of the memo named by memo field `field` (any case) of the record
 * buffer.  A blank field, or one holding 0, is no memo and reads as length 0.
 * @return the memo's length, or -1.  Codes: 880 (not an open table), 881
 * (no M field of that name), 882 (memo file not open), 883 (the field holds
 * no block number), and those of TFMREAD. */
LngT TFDGETMEMO(HdlDbf table, const char *field, char *buffer, LngT capacity);

/** Writes `text` as a new memo (TFMWRITE) and sets memo field `field` (any
 * case) of the record buffer to its block number; with length 0 it writes
 * no block and blanks the field.  The record still has to be written with
 * TFDWRITE.  A rewritten memo is appended; its old blocks stay unused.
 * @return 0, or -1.  Codes: 884 (not an open table), 885 (no M field of
 * that name), 886 (memo file not open), 887 (the block number
 * would not fit the field), and those of TFMWRITE.  On failure the record
 * buffer is unchanged. */
IntT TFDPUTMEMO(HdlDbf table, const char *field, const char *text, LngT length);

/** The named field (any case) of the record buffer as text: C without
 * trailing blanks; N and F without leading and trailing blanks; D as
 * "YYYYMMDD", or "" when blank, all zeros or partly blank; L as "T", "F" or
 * "?"; M as the block number, or "" for none.  NUL bytes read as blanks.
 * @param buffer room for the text and its NUL @param capacity its size
 * @return the length of the text, or -1.  Codes: 850 (not an open table),
 * 851 (no such field, or null name or buffer), 852 (text and NUL do not
 * fit: nothing is returned cut), 853 (eight digits that are no calendar
 * date, or other bytes in a D field), 854 (a type other than C, N, F, D, L,
 * M).  Changes nothing but the buffer. */
IntT TFDGETFLD(HdlDbf handle, const char *field, char *buffer, LenT capacity);

/** Sets the named field (any case) of the record buffer from text, checked
 * against its type and width: C padded with blanks; N and F a decimal
 * number (sign, digits, point and digits, blanks around; no exponent),
 * written right-aligned with the field's decimals, rounded half away from
 * zero, or blanks for ""; D "YYYYMMDD" of a calendar date, or "" for blank;
 * L one of T, F, Y, N, ? in either case, stored in capitals.  The record
 * still has to be written with TFDWRITE.
 * @return 0, or -1.  Codes: 855 (not an open table), 856 (no such field, or
 * null name or text), 857 (C text longer than the field), 858 (not a
 * decimal number), 859 (the number does not fit), 860 (not a date), 861
 * (not a logical value), 862 (an M field: use TFDPUTMEMO), 863 (another
 * type).  A refused value leaves the buffer unchanged. */
IntT TFDPUTFLD(HdlDbf handle, const char *field, const char *text);

/* ---- Index files -------------------------------------------------------- */

IntT TFICREATE(ChrP name, BytT keylen, ChrT keytype, FlgT dups, ChrP expr);
HdlNdx TFIOPEN(ChrP name);
IntT TFICLOSE(HdlNdx handle);
IntT TFIFLUSH(HdlNdx handle);
IntT TFIPUTKEY(HdlNdx handle, ChrP key, RNum record);
RNum TFIGETFST(HdlNdx handle, ChrP keybuf);
RNum TFIGETNXT(HdlNdx handle, ChrP keybuf);

#define TF_KEY_MAX 100 /* longest key; a key buffer needs TF_KEY_MAX + 1 */

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(BytT) == 1 && sizeof(IntT) == 2 && sizeof(WrdT) == 2,
              "16-bit types");
static_assert(sizeof(LngT) == 4 && sizeof(RNum) == 4 && sizeof(PosT) == 4,
              "32-bit types");
static_assert(sizeof(DblT) == 8, "64-bit double");
static_assert(sizeof(TvarT) == 14, "schema element is 14 bytes");
#endif

#endif /* FILELIB_FILELIB_H */
