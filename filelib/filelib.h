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
  X(900, TFE_LCREATE, "file create: creating or truncating failed")          \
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
  X(3002, TFE_NODE_READ, "index page: unreadable or damaged page")         \
  X(3900, TFE_CPP_TYPE, "C++ layer: the field's type holds no such value")  \
  X(3901, TFE_CPP_VALUE, "C++ layer: the field's text is no such value")    \
  X(3902, TFE_CPP_RECORD, "C++ layer: the record is of another table")       \
  X(3903, TFE_CPP_KEY, "C++ layer: key longer than the index's keys")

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
