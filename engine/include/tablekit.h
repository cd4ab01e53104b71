/* tablekit.h - the public face of the TableKit table engine.
 *
 * Plain records and plain operations with C linkage. Every operation takes
 * the context or a handle first and returns 0 when done, a negative error
 * code (already reported through the context) or a positive condition.
 * Every operation declared here is exported by the shared library; the
 * engine's own helpers stay inside it, in the internal headers of engine/.
 *
 * The records are plain C data, laid out here in full: a program declares a
 * CODE4 or a SORT4 itself, reads the members it is meant to read (the
 * settings of a CODE4, an EXPR4's result type, length and steps, the rows of
 * FIELD4INFO and TAG4INFO arrays, a tag's header and expressions), and the
 * engine works on the same definitions. A record that embeds another needs
 * the other complete, so records no caller needs stand here too. The header
 * is in three sections:
 *
 *   A. Lists and files: records for callers that the records of both later
 *      sections are built of (RING4NODE, RING4, FILE4).
 *   B. Records public only because the records of section C embed them or
 *      point to them; not for callers: the transaction record, the block
 *      cache, a table's memo file and memo contents, the sort's spools, the
 *      index file header and node buffers. Their members are the engine's
 *      bookkeeping, not for programs to read or write.
 *   C. Records and operations for callers: the records of memory pools,
 *      the context, files and tables, then the operations subject by
 *      subject (contexts, errors, lists, memory, names, files, tables,
 *      fields, dates, writing, locks, memos, creation, navigation,
 *      expressions, the sort, indexes, the block cache); the records of
 *      expressions, the sort and indexes stand with their operations.
 *
 * Every record's layout, those of section B included, is part of the shared
 * library's interface: a program that declares a CODE4 or reads a member of
 * a DFILE4 depends on the sizes of the records embedded in them. The
 * library's SONAME changes when the layout of any record changes, as it
 * does when an operation changes incompatibly (README, "Installing").
 */
#ifndef TABLEKIT_H
#define TABLEKIT_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TK_EXPORT __attribute__((visibility("default")))
#else
#define TK_EXPORT
#endif

/* The header version an application passes to code4initLow. */
#define TK_HEADER_VERSION 6500

/* Positive conditions. */
#define r4success 0
#define r4locked 1
#define r4after 2
#define r4eof 3
#define r4bof 4
#define r4entry 5
#define r4descending 10
#define r4unique 20
#define r4uniqueContinue 25
#define r4noCreate 60
#define r4noOpen 70
#define r4noTag 80
#define r4done 210
#define r4logOpen 170

/* ========================================================================
 * A. Lists and files: records for callers that the records of sections B
 * and C are built of. Their operations are in section C.
 * ======================================================================== */

/* ------------------------------------------------------------------------
 * Lists: a circular doubly linked list. A node begins with its two links.
 * ---------------------------------------------------------------------- */
typedef struct RING4NODE_st {
  struct RING4NODE_st *n;   /* next */
  struct RING4NODE_st *p;   /* previous */
} RING4NODE;

typedef struct RING4_st {
  RING4NODE *last;          /* the last node, or none; the first is last->n */
  RING4NODE *selected;      /* the owner's cursor, or none */
  unsigned long count;      /* number of nodes */
} RING4;

/* ------------------------------------------------------------------------
 * FILE4: one open operating-system file.
 * ---------------------------------------------------------------------- */
struct tk_filelock;

typedef struct FILE4_st {
  RING4NODE link;           /* the block cache's list of cached files */
  char nameAllocated;       /* 1: nameCopy is owned and freed at close */
  char isTemp;              /* 1: the file is deleted when it is closed */
  int handle;               /* the system's handle; -1 when not open */
  int isReadOnly;           /* 1: opened for reading only */
  char *nameCopy;           /* the owned copy of the name, if any */
  const char *name;         /* the name in use */
  struct CODE4_st *context; /* the context */
  int accessMode;           /* share mode of the open: 0, 1 or 2 */
  char onDisk;              /* 0 only for a temporary file kept in the cache alone */
  char writeCachePermitted; /* the file's write-cache setting */
  /* Block-cache state. */
  long hashStart;           /* the file's hash start */
  long len;                 /* cached length; -1 = not known */
  char type;                /* cache kind: 1 data, 2 index, 3 other */
  char writesBuffered;      /* writes are buffered in the cache */
  int inCache;              /* the file is in the cache */
  char readShare;
  void *cacheOwner;
  struct tk_filelock *fileLock; /* serialises positioning plus transfer */
  RING4 delayedWrites;      /* queued delayed writes of this file */
  int readAheadOn;          /* 1 once an advance read was queued */
  RING4 advanceReads;       /* queued advance reads of this file */
} FILE4;

/* ========================================================================
 * B. Records public only because the records of section C embed them or
 * point to them; not for callers. The engine keeps its bookkeeping in them:
 * no operation takes one, and their members are not for programs to read
 * or write.
 * ======================================================================== */

/* ------------------------------------------------------------------------
 * The transaction record of a context (inside the CODE4).
 * ---------------------------------------------------------------------- */
/* The transaction and log sub-record of a context. */
typedef struct TRAN4_st {
  int enabled;              /* 1 once initialised */
  int currentTranStatus;    /* 0: no transaction active */
  struct FILE4_st *transFile; /* the open transaction log, or none */
  char *logName;            /* its name, owned */
  RING4 locks;              /* locks held for the transaction */
  int unlockAuto;           /* automatic-unlock switch */
} TRAN4;

/* ------------------------------------------------------------------------
 * The block cache of a context (OPT4, inside the CODE4) and its blocks. The
 * benchmarks read OPT4's sizes to report them; the cache's operations are
 * in section C.
 * ---------------------------------------------------------------------- */
struct CACHELIST4_st;

/* One block: the cache's copy of blockSize bytes of one file, from a
 * position that is a multiple of the block size. */
typedef struct CACHEBLOCK4_st {
  RING4NODE hashLink;       /* its hash list */
  RING4NODE listLink;       /* its recency list, or the free list */
  char changed;             /* 1: holds bytes the file does not have yet */
  unsigned len;             /* valid bytes from data[0]; below the block size only at the end of the file */
  char *data;               /* blockSize bytes inside a data buffer */
  unsigned long accessNo;   /* the access counter when it was taken for new data */
  unsigned long timeStamp;  /* the time counter at a use, renewed once it is age-threshold behind */
  double priority;          /* the file's read share added up at every use */
  struct CACHELIST4_st *list; /* its recency list; none while free */
  struct FILE4_st *file;
  unsigned long pos;        /* file position of data[0] */
} CACHEBLOCK4;

/* A recency list and its eviction limits (in blocks, accesses and time
 * units, fixed when the cache starts). */
typedef struct CACHELIST4_st {
  RING4 blocks;             /* least recently used first */
  CACHEBLOCK4 *candidate;   /* the block to evict next, or none */
  unsigned long minKept;    /* blocks the candidate choice leaves unvisited */
  unsigned long ageLimit;   /* accesses after which a block may go whatever remains */
  unsigned long secondLimit; /* time units a block must be unused to be looked at */
  int idleRounds;           /* candidate choices that found nothing */
} CACHELIST4;

/* The recency lists, in the order they give up blocks. */
#define OPT4_OTHER 0
#define OPT4_DATA_A 1
#define OPT4_INDEX_A 2
#define OPT4_DATA_B 3
#define OPT4_INDEX_B 4
#define OPT4_LISTS 5

/* The block cache of a context. All zero until the first start; the sizes
 * stay after a suspend, the memory goes. */
typedef struct OPT4_st {
  unsigned blockSize;       /* bytes per block */
  int blockSizeLog;         /* log2 of blockSize, rounded down */
  unsigned bufferSize;      /* bytes per data buffer, a multiple of blockSize */
  unsigned blocksPerBuffer;
  int numBuffers;           /* data buffers held; 0 while the cache is not running */
  unsigned long numBlocks;  /* numBuffers x blocksPerBuffer */
  unsigned long hashSize;   /* a power of two: twice the largest one not above numBlocks */
  unsigned long hashMask;   /* hashSize - 1 */
  unsigned long nextHashStart; /* in blocks: where the next file's hash values start */
  unsigned long accessCounter; /* advanced at every block taken for new data */
  unsigned long timeCounter;   /* advanced at those and at renewed time stamps */
  unsigned long ageThreshold;  /* max(2, numBlocks / 100) */
  RING4 *hash;              /* hashSize lists of blocks (owned) */
  RING4 freeBlocks;         /* blocks not in use */
  CACHELIST4 lists[OPT4_LISTS];
  RING4 files;              /* admitted files (FILE4::link) */
  CACHEBLOCK4 *blocks;      /* numBlocks block records (owned) */
  char **buffers;           /* numBuffers data buffers (owned) */
  /* The read buffer: bufferSize bytes into which runs of blocks are read;
   * while a run becomes blocks it holds readLen bytes of readFile at readPos. */
  char *readBuffer;
  struct FILE4_st *readFile;
  unsigned long readPos;
  unsigned readLen;
  /* Write-behind: changed data blocks that follow each other are gathered
   * in the current area and handed to the delayed-write worker as one run. */
  char *writeAreas[2];
  int writeCurrent;         /* the area the run is gathered in */
  struct FILE4_st *writeFile; /* the file of the run; none: no run */
  unsigned long writeStart; /* file position of the run's first byte */
  unsigned writeLen;        /* bytes in the run */
  unsigned writeBlocks;     /* blocks in the run */
  struct FILE4_st *writeQueued[2]; /* the file whose run an area may still be written from; none: free */
  int forceCurrent;         /* 1: clean blocks of files shared with others are read again at each use,
                               also those of an index file this process holds locked */
  int started;              /* 1 from a successful start to a suspend */
} OPT4;

/* ------------------------------------------------------------------------
 * Memos: a table's memo file (inside its DFILE4) and the contents of a
 * handle's memo fields (FIELD4 and DATA4 point to them).
 * ---------------------------------------------------------------------- */
struct DFILE4_st;
struct FIELD4_st;

/* The memo file of a table (part of its DFILE4). */
typedef struct MEMO4FILE_st {
  FILE4 file;               /* handle invalid when the table has no memo file */
  short blockSize;
  struct DFILE4_st *data;
  int fileLock;             /* 1 while this process holds the memo file lock */
} MEMO4FILE;

/* The in-memory contents of one memo field of a DATA4. */
typedef struct F4MEMO_st {
  int changed;              /* assigned and not yet written */
  int status;               /* 1 not loaded, 0 loaded */
  char *contents;           /* contents followed by two NULs */
  unsigned len;
  unsigned capacity;        /* allocated size less the two NULs; 0 when none */
  struct FIELD4_st *field;
} F4MEMO;

/* ------------------------------------------------------------------------
 * The sort's runs while they are merged (SORT4 points to them).
 * ---------------------------------------------------------------------- */
/* One run of the spool file while the runs are merged: a window of its
 * entries in a read buffer. */
typedef struct SPOOL4_st {
  char *buffer;             /* read buffer: a piece of a pool unit of the sort */
  unsigned pos;             /* byte offset of the current entry in the buffer */
  unsigned filled;          /* bytes in the buffer */
  long nextOffset;          /* file offset of the run's next bytes; -1: read to its end */
  int runNumber;            /* 0, 1, ... in the order the runs were written */
} SPOOL4;

/* ------------------------------------------------------------------------
 * Index files: the header of an index file (inside its IFILE4) and the node
 * buffers of a tag (in its path and spare lists).
 * ---------------------------------------------------------------------- */
struct TFILE4_st;

/* The 48-byte header of an index file, field by field in file order. */
typedef struct I4HEADER_st {
  char formatByte;          /* 2 */
  unsigned char updateDate[3]; /* last rewrite of the tag table: year - 1900, month, day */
  char dataName[16];        /* base name of the data file, NUL-padded */
  short pagesPerBlock;      /* 1 ... 63 */
  short blockSize;          /* pagesPerBlock x 512 */
  char isProduction;        /* 1: the production index of its table */
  unsigned char slotCount;  /* 48 */
  short slotLen;            /* 32 */
  short numTags;            /* 0 ... 47 */
  short zero1;
  long nextFreePage;        /* the first page after the last block in use */
  long freeChain;           /* first page of the free-block chain; 0: empty */
  long kept1;               /* bytes 40-43, kept as read */
  unsigned char createDate[3]; /* year - 1900, month, day */
  char kept2;               /* byte 47, kept as read */
} I4HEADER;

/* One node buffer of a tag's path or spare list. image is the block
 * (B bytes), in the same pool unit right after this record. */
typedef struct NODE4_st {
  RING4NODE link;           /* the tag's path or spare list */
  struct TFILE4_st *tag;
  long block;               /* page of the block held; -1: nothing valid */
  int changed;              /* the image differs from the file */
  int position;             /* current entry, 0 ... n */
  unsigned char *image;
} NODE4;

/* ========================================================================
 * C. Records and operations for callers.
 * ======================================================================== */

/* ------------------------------------------------------------------------
 * Memory pools of fixed-size units.
 * ---------------------------------------------------------------------- */
typedef struct MEM4_st {
  RING4NODE link;           /* registry links */
  RING4 blocks;             /* blocks obtained for this pool */
  RING4 freeUnits;          /* free units */
  int startCount;           /* units in the first block */
  unsigned unitSize;        /* bytes per unit, at least 8 */
  int growCount;            /* units in every later block */
  int shareCount;           /* users of the pool; -1 when it may not be shared */
} MEM4;

/* ------------------------------------------------------------------------
 * CODE4: the engine context.
 * ---------------------------------------------------------------------- */
struct FILE4_st;
struct tk_worker;
struct tk_allocator;
struct tk_errorlog;

typedef struct CODE4_st {
  /* Settings with accessors, in the order of their accessors. */
  char accessMode;          /* 0 share, 1 exclusive, 2 others may only read */
  int autoOpen;
  short compatibility;
  int createTemp;
  char *appVerify;          /* owned copy */
  int doRemove;
  int errorCode;
  int errCreate;
  short errDefaultUnique;
  short collatingSequence;
  int errExpr;
  int errFieldName;
  int errGo;
  int errOff;
  int errOpen;
  int errRelate;
  int errSkip;
  int errTagName;
  int lockAttempts;
  int lockEnforce;
  int logOpen;
  struct tk_allocator *memZeroAllocator;
  char oledbSchemaCreate;
  int optimize;
  int optimizeWrite;
  char readLockDo;
  int readOnly;
  char safety;
  short singleOpen;
  short codePage;
  int hWnd;
  short log;
  int memSizeBuffer;

  /* Further settings. */
  int dataPoolStart, dataPoolGrow;
  int dataFilePoolStart, dataFilePoolGrow;
  int lockPoolStart, lockPoolGrow;
  int indexPoolStart, indexPoolGrow;
  int indexFilePoolStart, indexFilePoolGrow;
  int tagPoolStart, tagPoolGrow;
  int tagFilePoolStart, tagFilePoolGrow;
  int blockPoolStart, blockPoolGrow;
  int lockRetryDelay;       /* hundredths of a second */
  int groupLockAttempts;
  unsigned cacheBlockSize;
  long cacheMemory;
  int cacheMemoryPercent;
  int cacheAutoStartOff;
  unsigned sortPoolSize;
  unsigned sortBufferSize;
  unsigned memoBlockSize;
  short unlockAuto;
  int exprMemoLength;
  int nodeReadCheck;
  int spareSetting1;        /* set by init to 17; not used by any operation */
  int spareSetting2;        /* set by init to 2; not used by any operation */

  /* Error state. */
  long errorCode2;          /* location code of the last report */
  struct tk_errorlog *errorLog; /* the open error-log file, or none */

  char dateFormat[20];
  char indexExtension[4];
  char memoExtension[4];

  RING4 dataList;           /* open table handles */
  RING4 dataFileList;       /* shared data-file records */

  /* Pool references, made on first need and released at undo. */
  MEM4 *dataMemory;
  MEM4 *dataFileMemory;
  MEM4 *lockMemory;
  MEM4 *indexMemory;
  MEM4 *indexFileMemory;
  MEM4 *tagMemory;
  MEM4 *tagFileMemory;
  MEM4 *bitmapMemory;
  MEM4 *relationMemory;
  MEM4 *calcMemory;

  TRAN4 trans;

  /* The two background workers: delayed writes and advance reads. */
  struct tk_worker *delayWriteWorker;
  struct tk_worker *advanceReadWorker;

  OPT4 opt;                 /* the block cache */

  /* Key buffer for expression keys and the tag navigation scratch area. */
  char *storedKey;
  unsigned storedKeyLen;
  char *savedKey;
  unsigned savedKeyLen;
  unsigned long savedRecNo;

  /* Scratch buffer of f4str: a field's bytes and a NUL; freed at release. */
  char *fieldBuffer;
  unsigned fieldBufferLen;

  long nextHandleId;        /* serial numbers of table handles */

  /* The last lock conflict, for code4lockItem and its companions. */
  long lockedItem;
  const char *lockedFileName;
  const char *lockedUserId;
  const char *lockedNetworkId;

  struct tk_allocator *memAllocator;
  int initialized;          /* 1 between init and release */
  int engineAllocated;      /* 1 when the engine allocated this record */
  char light;               /* 1: no background workers */
} CODE4;

/* ------------------------------------------------------------------------
 * Files: the records of background requests and of sequential reading and
 * writing (FILE4 is in section A).
 * ---------------------------------------------------------------------- */
/* IOREQ4: one queued background request (delayed write or advance read). */
typedef struct IOREQ4_st {
  RING4NODE queueLink;      /* the context's queue */
  RING4NODE fileLink;       /* the file's delayedWrites or advanceReads */
  FILE4 *file;
  char *data;               /* data to write, or buffer to read into */
  unsigned long pos;
  unsigned len;
  volatile int state;       /* 1 queued, 2 being performed, 3 completed, 4 abandoned */
  volatile int result;      /* write: 0 or negative; read: bytes read */
  void (*completion)(struct IOREQ4_st *request);
  void *completionArg;
} IOREQ4;

/* Buffered sequential reader. */
typedef struct FILE4SEQ_READ_st {
  FILE4 *file;
  unsigned long pos;        /* file position of the next transfer */
  char *buffer;             /* the half (or whole buffer) being consumed; null: unbuffered */
  unsigned nextReadLen;
  unsigned bufferLen;       /* size of one half, or of the whole buffer */
  unsigned bytesInBuffer;   /* bytes the last transfer delivered */
  unsigned available;       /* bytes of the current buffer not yet handed out */
  int doubleBuffered;       /* 1: split and read ahead */
  char *half1, *half2;
  volatile int half1Result, half2Result;
  volatile int half1State, half2State; /* 1 idle, 2 read in progress, 3 read done */
} FILE4SEQ_READ;

/* Buffered sequential writer. */
typedef struct FILE4SEQ_WRITE_st {
  FILE4 *file;
  unsigned long pos;        /* where the current buffer will be written */
  char *buffer;             /* the half being filled; null: unbuffered */
  unsigned halfLen;         /* size of one half */
  unsigned capacity;        /* capacity of the current half for this filling */
  unsigned room;            /* room left in the current half */
  char *half1, *half2;
  volatile int half1Free, half2Free; /* 1 when no write of that half is pending */
} FILE4SEQ_WRITE;

/* ------------------------------------------------------------------------
 * Tables.
 * ---------------------------------------------------------------------- */
struct DATA4_st;
struct DFILE4_st;
struct FIELD4_st;
struct TAG4_st;

/* One field of a DATA4, pointing into its record buffer. */
typedef struct FIELD4_st {
  char name[11];
  unsigned short len;
  unsigned short dec;
  short type;
  unsigned long offset;     /* position in the record; the first field is at 1 */
  struct DATA4_st *data;
  F4MEMO *memo;             /* for M, G and B fields */
} FIELD4;

/* One row of a field-description array; the array ends with a null name. */
typedef struct FIELD4INFO_st {
  char *name;
  short type;
  unsigned short len;
  unsigned short dec;
  unsigned short nulls;
} FIELD4INFO;

/* One row of a tag-description array; the array ends with a null name. */
typedef struct TAG4INFO_st {
  char *name;
  const char *expression;
  const char *filter;
  short unique;             /* 0, or r4unique, r4uniqueContinue or -340 */
  unsigned short descending; /* 0 or r4descending */
} TAG4INFO;

/* The shape of a table file as its header and length give it, measured
 * without opening the table (dfile4measure): what a count repair
 * (dfile4mendCount) works from. */
typedef struct DFILE4SHAPE_st {
  int measured;             /* 1: the record width is not 0, the header leaves
                               room for fields and the file holds it; the
                               record area below is set only then */
  long count;               /* the record count the header gives */
  unsigned long headerLen;  /* the header length: the file offset of record 1 */
  unsigned long recWidth;   /* the record width the header gives */
  unsigned long fileLen;    /* the length of the file */
  unsigned long wholeRecords; /* whole records between the header and the end */
  unsigned long restBytes;  /* bytes after the last whole record */
  int endMarker;            /* those bytes are the one end-of-file byte */
} DFILE4SHAPE;

/* The shared record of one physical data file within a context. */
typedef struct DFILE4_st {
  RING4NODE link;           /* the context's list of data files */
  unsigned long recWidth;
  unsigned short descriptorLen; /* descriptor-area length: header length - 32 */
  unsigned short nFields;
  unsigned short nMemoFields;
  long lastKnownCount;      /* last known record count */
  long userCount;           /* DATA4 handles on this file */
  CODE4 *c4;
  char *info;               /* owned copy of the descriptor area */
  /* Header image, in the order of bytes 0-9 of the file. */
  unsigned char version;
  unsigned char yy, mm, dd;
  long inMemoryCount;       /* -1 = not known */
  unsigned short headerLen;
  int dateChanged;          /* header rewritten, in-memory date not yet refreshed */
  FILE4 file;
  char tableFlags;          /* copy of header byte 28 */
  int fileChanged;          /* a record was appended or written */
  MEMO4FILE memoFile;
  int valid;
  /* Lock state. */
  long fileLockOwner;       /* handle id holding the file lock; 0 = none */
  long appendLockOwner;     /* handle id holding the append lock; 0 = none */
  long recordLockCount;     /* record bytes locked by this process */
  long conflictOwner;       /* owner of the lock found in the way by the last failed test */
  RING4 handles;            /* DATA4 handles on this file */
  int productionOpen;       /* the production index was opened with the table */
  RING4 indexes;            /* shared index-file records (IFILE4) */
  char *record;             /* the buffer tag expressions read their fields from */
  int readHint;
  unsigned long changeCount; /* records appended, written or removed through this context */
} DFILE4;

/* One open table (a d4open). */
typedef struct DATA4_st {
  RING4NODE link;           /* the context's list of open tables */
  RING4NODE dataFileLink;   /* the DFILE4's list of handles */
  int bofFlag, eofFlag;
  int readOnly;
  int recordChanged;
  long count;               /* the record count this handle last obtained */
  long recNum;              /* current record; -1 = none */
  long oldRecNo;            /* record in the old-record buffer; -1 = none */
  char alias[33];
  CODE4 *context;
  FIELD4 *fields;
  RING4 indexes;            /* this handle's open index handles (INDEX4) */
  struct TAG4_st *selectedTag; /* the tag that orders navigation, or none */
  DFILE4 *dataFile;
  char *record;             /* record width + 1 bytes */
  char *oldRecord;
  char *blankRecord;
  F4MEMO *memos;
  long handleId;            /* handle id: owner of this handle's locks */
  RING4 locks;              /* record numbers this handle holds locked */
  int memoValidated;
  int buffersOneBlock;      /* buffers and fields were allocated as one block */
} DATA4;

/* ------------------------------------------------------------------------
 * Engine context.
 * ---------------------------------------------------------------------- */
TK_EXPORT int code4initLow(CODE4 *c4, int ignored, long headerVersion, long structSize, char light);
TK_EXPORT CODE4 *code4initAllocLow(int ignored);
TK_EXPORT CODE4 *code4allocLow(int doInit, int ignored, long headerVersion);
TK_EXPORT int code4initUndo(CODE4 *c4);
TK_EXPORT int code4close(CODE4 *c4);
TK_EXPORT void code4exit(CODE4 *c4);
TK_EXPORT int code4version(CODE4 *c4);
TK_EXPORT int code4indexFormat(CODE4 *c4);
TK_EXPORT const char *code4indexExtension(CODE4 *c4);
TK_EXPORT const char *code4memoExtension(CODE4 *c4);
TK_EXPORT int code4collate(CODE4 *c4, unsigned collateType);
TK_EXPORT int code4collateUnicode(CODE4 *c4, unsigned collateType);
TK_EXPORT int code4indexBlockSize(CODE4 *c4);
TK_EXPORT int code4indexBlockSizeSet(CODE4 *c4, unsigned blockSize);
TK_EXPORT int code4largeOn(CODE4 *c4);
TK_EXPORT int c4getClipperKeyLen(CODE4 *c4);
TK_EXPORT int code4collateName(CODE4 *c4);
TK_EXPORT int code4collateNameUnicode(CODE4 *c4);
TK_EXPORT void code4collateNameSet(CODE4 *c4, int collateName);
TK_EXPORT void code4collateNameUnicodeSet(CODE4 *c4, int collateName);
TK_EXPORT long u4switch(void);
TK_EXPORT void code4verifySet(CODE4 *c4, const char *text);

/* Setting accessors: plain loads and stores, no null test. */
TK_EXPORT char c4getAccessMode(const CODE4 *c4);
TK_EXPORT void c4setAccessMode(CODE4 *c4, char value);
TK_EXPORT int c4getAutoOpen(const CODE4 *c4);
TK_EXPORT void c4setAutoOpen(CODE4 *c4, int value);
TK_EXPORT short c4getCompatibility(const CODE4 *c4);
TK_EXPORT void c4setCompatibility(CODE4 *c4, short value);
TK_EXPORT int c4getCreateTemp(const CODE4 *c4);
TK_EXPORT void c4setCreateTemp(CODE4 *c4, int value);
TK_EXPORT const char *c4getAppVerify(const CODE4 *c4);
TK_EXPORT int c4getDoRemove(const CODE4 *c4);
TK_EXPORT void c4setDoRemove(CODE4 *c4, int value);
TK_EXPORT int c4getErrorCode(const CODE4 *c4);
TK_EXPORT int c4setErrorCode(CODE4 *c4, int value);
TK_EXPORT int c4getErrCreate(const CODE4 *c4);
TK_EXPORT void c4setErrCreate(CODE4 *c4, int value);
TK_EXPORT short c4getErrDefaultUnique(const CODE4 *c4);
TK_EXPORT void c4setErrDefaultUnique(CODE4 *c4, short value);
TK_EXPORT short c4getCollatingSequence(const CODE4 *c4);
TK_EXPORT void c4setCollatingSequence(CODE4 *c4, short value);
TK_EXPORT int c4getErrExpr(const CODE4 *c4);
TK_EXPORT void c4setErrExpr(CODE4 *c4, int value);
TK_EXPORT int c4getErrFieldName(const CODE4 *c4);
TK_EXPORT void c4setErrFieldName(CODE4 *c4, int value);
TK_EXPORT int c4getErrGo(const CODE4 *c4);
TK_EXPORT void c4setErrGo(CODE4 *c4, int value);
TK_EXPORT int c4getErrOff(const CODE4 *c4);
TK_EXPORT void c4setErrOff(CODE4 *c4, int value);
TK_EXPORT int c4getErrOpen(const CODE4 *c4);
TK_EXPORT void c4setErrOpen(CODE4 *c4, int value);
TK_EXPORT int c4getErrRelate(const CODE4 *c4);
TK_EXPORT void c4setErrRelate(CODE4 *c4, int value);
TK_EXPORT int c4getErrSkip(const CODE4 *c4);
TK_EXPORT void c4setErrSkip(CODE4 *c4, int value);
TK_EXPORT int c4getErrTagName(const CODE4 *c4);
TK_EXPORT void c4setErrTagName(CODE4 *c4, int value);
TK_EXPORT int c4getLockAttempts(const CODE4 *c4);
TK_EXPORT void c4setLockAttempts(CODE4 *c4, int value);
TK_EXPORT int c4getLockEnforce(const CODE4 *c4);
TK_EXPORT void c4setLockEnforce(CODE4 *c4, int value);
TK_EXPORT int c4getLogOpen(const CODE4 *c4);
TK_EXPORT void c4setLogOpen(CODE4 *c4, int value);
TK_EXPORT void *c4getMemZeroAllocator(const CODE4 *c4);
TK_EXPORT char c4getOledbSchemaCreate(const CODE4 *c4);
TK_EXPORT void c4setOledbSchemaCreate(CODE4 *c4, char value);
TK_EXPORT int c4getOptimize(const CODE4 *c4);
TK_EXPORT void c4setOptimize(CODE4 *c4, int value);
TK_EXPORT int c4getOptimizeWrite(const CODE4 *c4);
TK_EXPORT void c4setOptimizeWrite(CODE4 *c4, int value);
TK_EXPORT char c4getReadLockDo(const CODE4 *c4);
TK_EXPORT void c4setReadLockDo(CODE4 *c4, char value);
TK_EXPORT int c4getReadOnlyDo(const CODE4 *c4);
TK_EXPORT void c4setReadOnlyDo(CODE4 *c4, int value);
TK_EXPORT char c4getSafety(const CODE4 *c4);
TK_EXPORT void c4setSafety(CODE4 *c4, char value);
TK_EXPORT short c4getSingleOpen(const CODE4 *c4);
TK_EXPORT void c4setSingleOpen(CODE4 *c4, short value);
TK_EXPORT void c4setCodePage(CODE4 *c4, short value);
TK_EXPORT void c4setHWnd(CODE4 *c4, int value);
TK_EXPORT void c4setLog(CODE4 *c4, short value);
TK_EXPORT void c4setMemSizeBuffer(CODE4 *c4, int value);

/* ------------------------------------------------------------------------
 * Error reporting. Location codes are five-digit numbers whose first digit
 * is the class (6 class methods, 8 detail messages, 9 operations).
 * ---------------------------------------------------------------------- */
TK_EXPORT int error4describeExecute(CODE4 *c4, int errCode, long location,
                                    const char *s1, const char *s2, const char *s3);
TK_EXPORT int error4describeDefault(CODE4 *c4, int errCode, long location,
                                    const char *s1, const char *s2, const char *s3);
TK_EXPORT int error4default(CODE4 *c4, int errCode, long location);
TK_EXPORT void error4out(CODE4 *c4, int errCode, long location,
                         const char *s1, const char *s2, const char *s3);
TK_EXPORT int error4set(CODE4 *c4, int value);
TK_EXPORT long error4set2(CODE4 *c4, long value);
TK_EXPORT void error4exitTest(CODE4 *c4);
TK_EXPORT const char *error4text(CODE4 *c4, long code);
TK_EXPORT long error4number2(long location);
TK_EXPORT int error4file(CODE4 *c4, const char *fileName, int overwrite);
TK_EXPORT int error4hook(CODE4 *c4, int errCode, long location,
                         const char *s1, const char *s2, const char *s3);

/* ------------------------------------------------------------------------
 * Lists.
 * ---------------------------------------------------------------------- */
TK_EXPORT void l4add(RING4 *list, void *node);
TK_EXPORT void *l4addBefore(RING4 *list, void *anchor, void *node);
TK_EXPORT void *l4remove(RING4 *list, void *node);
TK_EXPORT void *l4next(const RING4 *list, const void *node);
TK_EXPORT void *l4prev(const RING4 *list, const void *node);
TK_EXPORT void *l4first(const RING4 *list);
TK_EXPORT void *l4last(const RING4 *list);
TK_EXPORT void *l4pop(RING4 *list);
TK_EXPORT int l4seek(const RING4 *list, const void *node);

/* ------------------------------------------------------------------------
 * Memory pools and plain allocation (always zero-filled).
 * ---------------------------------------------------------------------- */
TK_EXPORT void mem4init(void);
TK_EXPORT int mem4reset(void);
TK_EXPORT MEM4 *mem4createDefault(CODE4 *c4, int start, unsigned unitSize, int expand, int noShare);
TK_EXPORT void *mem4createAllocDefault(CODE4 *c4, MEM4 **poolRef, int start, unsigned unitSize,
                                       int expand, int noShare, int zero);
TK_EXPORT void *mem4allocErrDefault(MEM4 *pool, CODE4 *c4, int zero);
TK_EXPORT void *mem4allocDefault(MEM4 *pool, int zero);
TK_EXPORT int mem4freeDefault(MEM4 *pool, void *unit);
TK_EXPORT void mem4release(MEM4 *pool);
TK_EXPORT void *u4allocDefault(long size);
TK_EXPORT int u4freeDefault(void *ptr);
TK_EXPORT void *u4allocFreeDefault(CODE4 *c4, long size);
TK_EXPORT void *u4allocErDefault(CODE4 *c4, long size);
TK_EXPORT void *u4allocFixedDefault(CODE4 *c4, long size);
TK_EXPORT int u4freeFixedDefault(void *ptr);
TK_EXPORT int u4allocAgainDefault(CODE4 *c4, char **buffer, unsigned *bufferLen, unsigned newLen);
TK_EXPORT void u4delayHundredth(unsigned hundredths);

/* ------------------------------------------------------------------------
 * File names and small utilities. Buffers are sized by the caller
 * (terminator included); the engine itself passes 258.
 * ---------------------------------------------------------------------- */
TK_EXPORT int u4nameCurrent(char *buffer, int size, const char *name);
TK_EXPORT int u4nameCurrentExtended(char *buffer, int size, const char *name, const char *baseName);
TK_EXPORT int u4nameNormalize(char *path, int size);
TK_EXPORT int u4nameExt(char *name, int size, const char *extension, int replace);
TK_EXPORT void u4nameRemoveGivenExtension(char *name, const char *extension);
TK_EXPORT int u4nameExtWide(unsigned short *name, int size, const unsigned short *extension, int replace);
TK_EXPORT void u4nameWideRemoveGivenExtension(unsigned short *name, const unsigned short *extension);
TK_EXPORT int u4namePiece(char *buffer, unsigned size, const char *name, int keepPath, int keepExtension);
TK_EXPORT unsigned u4namePath(char *buffer, unsigned size, const char *name);
TK_EXPORT unsigned u4namePathSpecial(char *buffer, unsigned size, const char *name);
TK_EXPORT int u4nameMakeFindDrive(char *buffer, unsigned size, const char *defaultDirectory, const char *name);
TK_EXPORT int u4nameCreateMultiDirectories(char *buffer, unsigned size, const char *name,
                                           const char *firstBase, const char *secondBase);
TK_EXPORT int u4nameChar(unsigned char ch);
TK_EXPORT const char *u4nameFindFileName(const char *name, int position);
TK_EXPORT unsigned u4ncpy(char *to, const char *from, unsigned size);
TK_EXPORT void u4trim(char *text);
TK_EXPORT void u4yymmdd(char *yymmdd);
TK_EXPORT int u4remove(const char *path);
TK_EXPORT int u4rename(const char *oldPath, const char *newPath);
TK_EXPORT const char *u4environment(CODE4 *c4, const char *name, int required);
TK_EXPORT char *v4Cstring(const char *text);
TK_EXPORT void v4Cstringfree(char *copy);

/* ------------------------------------------------------------------------
 * Files: open, create, read, write, length, flush, locks.
 * ---------------------------------------------------------------------- */
TK_EXPORT int file4open(FILE4 *file, CODE4 *c4, const char *name, int copyName);
TK_EXPORT int file4create(FILE4 *file, CODE4 *c4, const char *name, int copyName);
TK_EXPORT int file4tempLow(FILE4 *file, CODE4 *c4, int autoRemove, int useTempDirectory, const char *extension);
TK_EXPORT int file4temp(FILE4 *file, CODE4 *c4, char *buffer, int autoRemove);
TK_EXPORT int file4close(FILE4 *file);
TK_EXPORT int file4exists(const char *name);
TK_EXPORT int file4openTest(FILE4 *file);
TK_EXPORT unsigned file4read(FILE4 *file, long pos, void *buffer, unsigned len);
TK_EXPORT int file4readAll(FILE4 *file, long pos, void *buffer, unsigned len);
TK_EXPORT int file4readError(FILE4 *file, long pos, unsigned len, const char *routine);
TK_EXPORT int file4write(FILE4 *file, long pos, const void *data, unsigned len);
TK_EXPORT unsigned long file4lenLow(FILE4 *file);
TK_EXPORT int file4lenSetLow(FILE4 *file, unsigned long newLen);
TK_EXPORT int file4flush(FILE4 *file);
TK_EXPORT int file4refresh(FILE4 *file);
TK_EXPORT int file4replace(FILE4 *keep, FILE4 *from);
TK_EXPORT int file4lockInternal(FILE4 *file, unsigned long posLow, long posHigh, unsigned long lenLow, long lenHigh);
TK_EXPORT int file4unlockInternal(FILE4 *file, unsigned long posLow, long posHigh, unsigned long lenLow, long lenHigh);
TK_EXPORT long code4lockItem(CODE4 *c4);
TK_EXPORT const char *code4lockFileName(CODE4 *c4);
TK_EXPORT const char *code4lockNetworkId(CODE4 *c4);
TK_EXPORT const char *code4lockUserId(CODE4 *c4);

/* Background requests: delayed writes and advance reads. */
TK_EXPORT int file4writeDelay(FILE4 *file, long pos, const void *data, unsigned len,
                              void (*completion)(IOREQ4 *request), void *completionArg);
TK_EXPORT int file4advanceRead(FILE4 *file, long pos, void *buffer, unsigned len,
                               void (*completion)(IOREQ4 *request), void *completionArg);

/* Sequential reading and writing. */
TK_EXPORT int file4seqReadInitDo(FILE4SEQ_READ *reader, FILE4 *file, long start, void *buffer,
                                 unsigned size, int doubleBuffer);
TK_EXPORT int file4seqReadInit(FILE4SEQ_READ *reader, FILE4 *file, long start, void *buffer, unsigned size);
TK_EXPORT unsigned file4seqRead(FILE4SEQ_READ *reader, void *dest, unsigned len);
TK_EXPORT int file4seqReadAll(FILE4SEQ_READ *reader, void *dest, unsigned len);
TK_EXPORT void file4seqReadWait(FILE4SEQ_READ *reader);
TK_EXPORT int file4seqWriteInit(FILE4SEQ_WRITE *writer, FILE4 *file, long start, void *buffer, unsigned size);
TK_EXPORT int file4seqWrite(FILE4SEQ_WRITE *writer, const void *data, unsigned len);
TK_EXPORT int file4seqWriteDelay(FILE4SEQ_WRITE *writer);
TK_EXPORT int file4seqWriteFlush(FILE4SEQ_WRITE *writer);
TK_EXPORT int file4seqWriteRepeat(FILE4SEQ_WRITE *writer, long count, char byte);

/* ------------------------------------------------------------------------
 * Tables: opening, aliases, record counts.
 * ---------------------------------------------------------------------- */
TK_EXPORT DATA4 *d4open(CODE4 *c4, const char *name);
TK_EXPORT DATA4 *d4openClone(DATA4 *data);
TK_EXPORT int d4close(DATA4 *data);
TK_EXPORT const char *d4alias(DATA4 *data);
TK_EXPORT int d4aliasSet(DATA4 *data, const char *alias);
TK_EXPORT DATA4 *code4data(CODE4 *c4, const char *alias);
TK_EXPORT short d4numFields(DATA4 *data);
TK_EXPORT unsigned long d4recWidthLow(DATA4 *data);
TK_EXPORT char *d4recordLow(DATA4 *data);
TK_EXPORT const char *d4fileName(DATA4 *data);
TK_EXPORT long d4recCountDo(DATA4 *data);
TK_EXPORT int d4recCountGreater(DATA4 *data, long n);
TK_EXPORT long dfile4recCount(DFILE4 *file, long handleId);
TK_EXPORT unsigned long dfile4recordPosition(DFILE4 *file, long recNo);

/* A table file opened as a FILE4 (file4open), for a table the engine
 * refuses to open. dfile4measure reads the header's count, header length
 * and record width and the file's length into *shape, and what the length
 * holds beyond the header: 0, or the negative code of a failed read
 * (reported). dfile4mendCount gives a file still of the shape measured (or
 * -930, nothing written) the count of its whole records: the end byte after
 * the last whole record and the length, flushed, then the count, flushed; a
 * repair cut short leaves the old count. 0, or the first negative code. */
TK_EXPORT int dfile4measure(FILE4 *file, DFILE4SHAPE *shape);
TK_EXPORT int dfile4mendCount(FILE4 *file, const DFILE4SHAPE *shape);

/* ------------------------------------------------------------------------
 * Fields and conversion.
 * ---------------------------------------------------------------------- */
TK_EXPORT int d4fieldNumber(DATA4 *data, const char *name);
TK_EXPORT FIELD4 *d4field(DATA4 *data, const char *name);
TK_EXPORT FIELD4 *d4fieldJ(DATA4 *data, int j);
TK_EXPORT FIELD4INFO *d4fieldInfo(DATA4 *data);
TK_EXPORT int d4fieldNull(DATA4 *data);
TK_EXPORT int f4number(FIELD4 *field);
TK_EXPORT const char *f4name(FIELD4 *field);
TK_EXPORT int f4type(FIELD4 *field);
TK_EXPORT unsigned long f4len(FIELD4 *field);
TK_EXPORT unsigned long f4len_v(FIELD4 *field);
TK_EXPORT int f4decimals(FIELD4 *field);
TK_EXPORT DATA4 *f4data(FIELD4 *field);
TK_EXPORT int f4null(FIELD4 *field);
TK_EXPORT char *f4ptr(FIELD4 *field);
TK_EXPORT char *f4str(FIELD4 *field);
TK_EXPORT unsigned f4ncpy(FIELD4 *field, char *dst, unsigned n);
TK_EXPORT int f4char(FIELD4 *field);
TK_EXPORT double f4double(FIELD4 *field);
TK_EXPORT long f4long(FIELD4 *field);
TK_EXPORT int f4int(FIELD4 *field);
TK_EXPORT int f4true(FIELD4 *field);
TK_EXPORT char *f4assignPtr(FIELD4 *field);
TK_EXPORT void f4blank(FIELD4 *field);
TK_EXPORT int f4assign(FIELD4 *field, const char *text);
TK_EXPORT int f4assignN(FIELD4 *field, const void *bytes, unsigned n);
TK_EXPORT int f4assignChar(FIELD4 *field, int c);
TK_EXPORT int f4assignDouble(FIELD4 *field, double value);
TK_EXPORT int f4assignLong(FIELD4 *field, long value);
TK_EXPORT int f4assignInt(FIELD4 *field, int value);
TK_EXPORT int f4assignField(FIELD4 *to, const FIELD4 *from);
TK_EXPORT double c4atod(const char *bytes, int n);
TK_EXPORT double c4atof(const char *text);
TK_EXPORT long c4atol(const char *bytes, int n);
TK_EXPORT int c4atoi(const char *bytes, int n);
TK_EXPORT int c4dtoa45(double value, char *out, int width, int decimals);
TK_EXPORT void c4ltoa45(long value, char *out, int width);
TK_EXPORT void c4trimN(char *text, int n);
TK_EXPORT void c4upper(char *text);
TK_EXPORT void c4lower(char *text);

/* ------------------------------------------------------------------------
 * Dates: CCYYMMDD text and day numbers (1 January 2000 is 2451545).
 * ---------------------------------------------------------------------- */
TK_EXPORT long date4long(const char *date);
TK_EXPORT void date4assignLow(char *date, long dayNumber, int zeroFill);
TK_EXPORT long date4yymmddToJulianLong(int year, int month, int day);
TK_EXPORT long c4ytoj(int year);
TK_EXPORT int c4monDy(int year, int dayOfYear, int *month, int *day);
TK_EXPORT int date4isLeap(const char *date);
TK_EXPORT int date4dow(const char *date);
TK_EXPORT const char *date4cdow(const char *date);
TK_EXPORT const char *date4cmonth(const char *date);
TK_EXPORT void date4init(char *date, const char *value, char *picture);
TK_EXPORT void date4format(const char *date, char *result, char *picture);
TK_EXPORT void date4today(char *date);
TK_EXPORT void date4timeNow(char *time);
TK_EXPORT double date4formatMdx(const char *date);
TK_EXPORT int date4formatMdx2(const char *date, double *out);
TK_EXPORT const char *code4dateFormat(CODE4 *c4);
TK_EXPORT int code4dateFormatSet(CODE4 *c4, const char *picture);

/* ------------------------------------------------------------------------
 * Appending, writing, zapping, flushing and closing.
 * ---------------------------------------------------------------------- */
TK_EXPORT void d4blank(DATA4 *data);
TK_EXPORT void d4delete(DATA4 *data);
TK_EXPORT void d4recall(DATA4 *data);
TK_EXPORT int d4deleted(DATA4 *data);
TK_EXPORT int d4changed(DATA4 *data, int flag);
TK_EXPORT int d4appendStart(DATA4 *data, int useMemoEntries);
TK_EXPORT int d4append(DATA4 *data);
TK_EXPORT int d4appendBlank(DATA4 *data);
TK_EXPORT int d4writeLow(DATA4 *data, long recNo, int unlock, int lock);
TK_EXPORT int d4update(DATA4 *data);
TK_EXPORT int d4updateRecord(DATA4 *data, int unlock, int doLock);
TK_EXPORT int d4flush(DATA4 *data);
TK_EXPORT int code4flush(CODE4 *c4);
TK_EXPORT int d4zap(DATA4 *data, long first, long last);
TK_EXPORT int d4unappend(DATA4 *data);

/* ------------------------------------------------------------------------
 * Record locking between handles and processes.
 * ---------------------------------------------------------------------- */
TK_EXPORT int d4lockTest(DATA4 *data, long recNo, int lockType);
TK_EXPORT int d4lockTestAppend(DATA4 *data);
TK_EXPORT int dfile4lockTestFile(DFILE4 *file, long handleId, long owner, int lockType);
TK_EXPORT int dfile4lockTestAppend(DFILE4 *file, long handleId, long owner);
TK_EXPORT int d4lock(DATA4 *data, long recNo);
TK_EXPORT int d4lockInternal(DATA4 *data, long recNo, int autoUnlock, int lockType);
TK_EXPORT int d4lockAppend(DATA4 *data);
TK_EXPORT int d4lockAppendInternal(DATA4 *data, int autoUnlock);
TK_EXPORT int d4lockFile(DATA4 *data);
TK_EXPORT int d4lockFileInternal(DATA4 *data, int autoUnlock, int lockType);
TK_EXPORT int d4lockAll(DATA4 *data);
TK_EXPORT int d4lockAllInternal(DATA4 *data, int autoUnlock);
TK_EXPORT int d4lockAppendRecord(DATA4 *data, int autoUnlock);
TK_EXPORT int dfile4lockIndex(DFILE4 *file, long owner);
TK_EXPORT int d4lockAdd(DATA4 *data, long recNo);
TK_EXPORT int d4lockAddAppend(DATA4 *data);
TK_EXPORT int d4lockAddFile(DATA4 *data);
TK_EXPORT int d4lockAddAll(DATA4 *data);
TK_EXPORT int code4lock(CODE4 *c4);
TK_EXPORT int d4unlock(DATA4 *data);
TK_EXPORT int d4unlockLow(DATA4 *data, long owner, int force);
TK_EXPORT int d4unlockRecord(DATA4 *data, long recNo);
TK_EXPORT int d4unlockRecords(DATA4 *data, long owner);
TK_EXPORT int d4unlockAppend(DATA4 *data, long owner);
TK_EXPORT int d4unlockFile(DATA4 *data, long owner);
TK_EXPORT int d4unlockData(DATA4 *data, long owner);
TK_EXPORT int dfile4unlockIndex(DFILE4 *file, long owner);
TK_EXPORT int code4unlock(CODE4 *c4);

/* ------------------------------------------------------------------------
 * Memo contents.
 * ---------------------------------------------------------------------- */
TK_EXPORT unsigned f4memoLen(FIELD4 *field);
TK_EXPORT char *f4memoPtr(FIELD4 *field);
TK_EXPORT char *f4memoStr(FIELD4 *field);
TK_EXPORT unsigned f4memoNcpy(FIELD4 *field, char *dst, unsigned n);
TK_EXPORT int f4memoAssign(FIELD4 *field, const char *text);
TK_EXPORT int f4memoAssignN(FIELD4 *field, const void *bytes, unsigned n);
TK_EXPORT int f4memoSetLen(FIELD4 *field, unsigned n);
TK_EXPORT int f4memoFree(FIELD4 *field);

/* ------------------------------------------------------------------------
 * Table creation.
 * ---------------------------------------------------------------------- */
TK_EXPORT DATA4 *d4create(CODE4 *c4, const char *name, const FIELD4INFO *fields, const TAG4INFO *tags);
TK_EXPORT DATA4 *d4createTemp(CODE4 *c4, const FIELD4INFO *fields, const TAG4INFO *tags);

/* ------------------------------------------------------------------------
 * Navigation in record-number order.
 * ---------------------------------------------------------------------- */
TK_EXPORT int d4goLow(DATA4 *data, long recNo, int keepOld);
TK_EXPORT int d4go(DATA4 *data, long recNo);
TK_EXPORT int d4top(DATA4 *data);
TK_EXPORT int d4bottom(DATA4 *data);
TK_EXPORT int d4skip(DATA4 *data, long n);
TK_EXPORT int d4goEof(DATA4 *data);
TK_EXPORT int d4goBof(DATA4 *data);
TK_EXPORT int d4bof(DATA4 *data);
TK_EXPORT int d4eof(DATA4 *data);
TK_EXPORT long d4recNo(DATA4 *data);
TK_EXPORT double d4position(DATA4 *data);
TK_EXPORT int d4position2(DATA4 *data, double *out);
TK_EXPORT int d4positionSet(DATA4 *data, double position);
TK_EXPORT int d4refresh(DATA4 *data);
TK_EXPORT int d4refreshRecord(DATA4 *data);

/* ------------------------------------------------------------------------
 * Expressions: the xBase expression language of keys and filters.
 * ---------------------------------------------------------------------- */
struct TFILE4_st;                 /* a tag's shared record (indexes) */
typedef struct TFILE4_st TFILE4;

/* An evaluation routine: it finds its step, operands and buffers in the
 * process-wide evaluation state. */
typedef void (*E4HANDLER)(void);

/* One row of the function table. */
typedef struct E4FUNC_st {
  E4HANDLER handler;
  const char *name;         /* null for a variant reached by overload only */
  short code;               /* shared by the type variants; -1 ends the table */
  unsigned char nameLen;    /* name characters compared */
  unsigned char priority;   /* operator precedence; 0 for values and functions */
  char returnType;
  signed char paramCount;   /* -1: two or more */
  char paramTypes[3];
} E4FUNC;

/* One compiled step of an expression. */
typedef struct E4ENTRY_st {
  short fieldNumber;        /* a field step: its 1-based number in its table */
  FIELD4 *field;            /* a field step: the field; else null */
  int ownData;              /* 1: the field is of the expression's own table */
  void *recordRef;          /* record-pointer address, DFILE4, or a compare result */
  int len;                  /* length of the step's result */
  int subtreeSize;          /* steps of the sub-expression ending here */
  int paramCount;
  int resultPos;            /* offset of the result in the work buffer */
  int arg;                  /* function-specific integer */
  int funcIndex;            /* row of the function table */
  E4HANDLER handler;
} E4ENTRY;

/* A parsed expression: header, steps, 512-byte constants area and the
 * source text in one allocation; the work buffer is a second one. */
typedef struct EXPR4_st {
  E4ENTRY *steps;
  int stepCount;
  char *sourceText;
  char *constantArea;
  int resultLen;
  int resultType;           /* a type code: C D d N n L Y I T W O P Q R 1 2 3 4 */
  TFILE4 *keyTag;           /* the tag whose key or filter this is; or null */
  DATA4 *dataHandle;
  DFILE4 *dataFileRec;
  CODE4 *context;
  int workLen;
  char trimUsed;
  unsigned workBufSize;
  char *workBuf;
} EXPR4;

TK_EXPORT EXPR4 *expr4parseLow(DATA4 *data, const char *source, TFILE4 *tag);
TK_EXPORT void expr4free(EXPR4 *expr);
TK_EXPORT int e4lookup(const char *text, int len, int first, int last);
TK_EXPORT E4FUNC *e4functions(void);
TK_EXPORT void expr4functions(E4FUNC **out);
TK_EXPORT int expr4getReturnType(E4ENTRY *steps, int i);
TK_EXPORT const char *expr4source(EXPR4 *expr);
TK_EXPORT int expr4vary(EXPR4 *expr, char **result);
TK_EXPORT int expr4execute(EXPR4 *expr, int last, char **result);
TK_EXPORT int expr4key(EXPR4 *expr, char **key, TFILE4 *tag);
TK_EXPORT int expr4keyLen(EXPR4 *expr);
TK_EXPORT double expr4double(EXPR4 *expr);
TK_EXPORT int expr4double2(EXPR4 *expr, double *out);
TK_EXPORT int expr4true(EXPR4 *expr);
TK_EXPORT char *expr4str(EXPR4 *expr);
TK_EXPORT int expr4context(EXPR4 *expr, DATA4 *data);
TK_EXPORT int expr4nullLow(EXPR4 *expr, int forAdd);
TK_EXPORT int expr4currency(EXPR4 *expr);

/* ------------------------------------------------------------------------
 * Sort: fixed-length entries (key, 4-byte record number, extra bytes) in
 * the order of a compare function over the key, equal keys by ascending
 * record number; runs that do not fit in memory are spooled to a temporary
 * file and merged when read back.
 * ---------------------------------------------------------------------- */
/* <0, 0 or >0 as key a sorts before, equal to or after key b. */
typedef int (*S4COMPARE)(const void *a, const void *b, unsigned len);

/* A sort. An entry is entryLen bytes: the key (keyLen bytes), the record
 * number (signed 32-bit little-endian) at keyLen, the extra bytes at
 * extraOffset = keyLen + 4. Everything the record points to is owned by it
 * and released by sort4free. */
typedef struct SORT4_st {
  CODE4 *context;
  FILE4 file;               /* the spool file: open from the first run written, deleted at close */
  FILE4SEQ_WRITE writer;    /* writes the runs one after the other */
  char *writeBuffer;        /* the writer's buffer, writeBufferLen (sortBufferSize) bytes */
  unsigned writeBufferLen;
  S4COMPARE compare;        /* the key order; memory comparison over keyLen unless set */
  int keyLen;
  int extraLen;
  int extraOffset;          /* keyLen + 4 */
  unsigned entryLen;        /* keyLen + 4 + extraLen */
  unsigned entriesPerUnit;  /* (sortPoolSize - 8) / entryLen */
  unsigned pointerCapacity; /* sortPoolSize / 4 to start; halved while the array cannot be had */
  char **pointers;          /* one per entry slot: sorting moves pointers only */
  unsigned slots;           /* entry slots available */
  unsigned count;           /* entries in memory */
  int mayGrow;              /* 1 until a pool unit cannot be had */
  MEM4 *pool;               /* units of sortPoolSize bytes, private to the sort */
  char *units;              /* the last unit taken; a unit's first 8 bytes point to the one taken before */
  int unitCount;            /* units taken */
  int runs;                 /* runs written to the spool file */
  unsigned readIndex;       /* next pointer to hand out when no run was written */
  SPOOL4 *spools;           /* one per run; the active ones first, in merge order */
  int activeRuns;           /* runs not yet read to their end */
  long runLength;           /* slots x entryLen: the bytes of every run but the last */
  unsigned runBufferLen;    /* bytes of each run's read buffer */
} SORT4;

/* sort4init: sort4initSet, then sort4initAlloc. 0; -935 for a null sort or
 * context; -1 when the context is in error; -930 for a negative length or
 * an entry longer than sortPoolSize - 8; -920 (the sort freed) when its
 * first buffers cannot be had. The caller may set compare afterwards. */
TK_EXPORT int sort4init(SORT4 *sort, CODE4 *c4, int keyLen, int extraLen);
/* Zeroes the record and sets its fields; allocates nothing. */
TK_EXPORT void sort4initSet(SORT4 *sort, CODE4 *c4, int keyLen, int extraLen);
/* The spool write buffer, the pointer array and the pool of a set record:
 * 0, or -935, -1, -930 and -920 as sort4init. */
TK_EXPORT int sort4initAlloc(SORT4 *sort);
/* Adds one entry (key: keyLen bytes; extra: extraLen bytes, may be null
 * when extraLen is 0). 0; -930 for a null sort, key or compare, a record
 * number outside 0 ... 2147483647 or a missing extra; -1 when the context
 * is in error or a run cannot be written to the spool file, whose create
 * error comes back when it cannot be made. Running out of memory is no
 * error: the entries go to the spool file sooner. */
TK_EXPORT int sort4put(SORT4 *sort, long recNo, const void *key, const void *extra);
/* Ends the input and prepares the output. 0; -935, -1 when the context is
 * in error or the last run cannot be written, -70 for a damaged spool file
 * (the sort freed); -920 (the sort freed) when no run buffer of one entry
 * can be had. */
TK_EXPORT int sort4getInit(SORT4 *sort);
/* The next entry in order: its record number copied to *recNo, *key and
 * *extra pointing at its bytes inside the sort (valid until the next call);
 * a null output is skipped. 0; r4done (the sort freed) after the last
 * entry, and again on the freed record; while runs are merged, -70 for a
 * damaged spool file or -1 when the context is in error (the sort freed in
 * both cases); -935 for a null sort. */
TK_EXPORT int sort4get(SORT4 *sort, long *recNo, void **key, void **extra);
/* Releases everything the sort holds, closes (and so deletes) the spool
 * file and zeroes the record. Callable at any moment and again on a freed
 * record. 0, or -1 when the context is in error; -935 for a null sort. */
TK_EXPORT int sort4free(SORT4 *sort);

/* ------------------------------------------------------------------------
 * Indexes: .MDX files of up to 47 tags, each a B-tree of fixed-length keys.
 * ---------------------------------------------------------------------- */
struct IFILE4_st;
struct INDEX4_st;

/* The first 24 bytes of a tag header block, field by field in file order. */
typedef struct T4HEADER_st {
  long root;                /* page of the root node; -1: not yet read */
  long kept;                /* bytes 4-7, kept as read */
  unsigned char typeFlags;  /* 0x10, + 0x40 unique, + 0x08 descending */
  char keyType;             /* C, N, D (O and W read as C) */
  short zero1;
  short keyLen;
  short keysMax;            /* entries per node */
  short dateFlag;           /* 1 for a D tag written by a rebuild; never read */
  short groupLen;           /* bytes per node entry: key length + 4, rounded up to 4 */
  unsigned char version;    /* incremented at every change written back */
  char zero2;
  short uniqueMarker;       /* 0x4000 for a unique tag */
} T4HEADER;

/* A key compare function: <0, 0 or >0 as the entry key sorts before, equal
 * to or after the search key in the tag's order. */
typedef int (*T4COMPARE)(const void *entryKey, const void *searchKey, unsigned len);
/* Search values made into key bytes (len: the text's length). */
typedef void (*T4TEXT_TO_KEY)(char *key, const char *text, int len);
typedef void (*T4DOUBLE_TO_KEY)(char *key, double value);

/* The shared record of one tag of an open index file. */
struct TFILE4_st {
  RING4NODE link;           /* the index file's tags, in tag-table order */
  struct IFILE4_st *indexFile;
  char alias[11];           /* tag name, upper case, NUL-terminated */
  CODE4 *codeBase;
  EXPR4 *expr;              /* the key expression */
  EXPR4 *filter;            /* the filter, or none */
  T4COMPARE compare;
  T4TEXT_TO_KEY textToKey;
  T4DOUBLE_TO_KEY doubleToKey; /* none for character keys */
  char filterHitWritten;    /* the filter-hit flag as last written */
  char filterHit;           /* 1 once a record passed the filter */
  RING4 path;               /* NODE4s from the root to the current node */
  RING4 spareNodes;         /* NODE4s kept for reuse */
  T4HEADER header;
  long headerPage;          /* page of the tag header block */
  int rootChanged;          /* the root page must be written back */
  int tagChanged;           /* the version byte must be written back */
};

/* The shared record of one open index file of a data file. */
typedef struct IFILE4_st {
  RING4NODE link;           /* the DFILE4's index files */
  RING4 tags;               /* TFILE4s in tag-table order; count = tags.count */
  int userCount;            /* index handles using the file */
  CODE4 *codeBase;
  DFILE4 *dataFile;
  FILE4 file;               /* holds the full file name */
  I4HEADER header;
  MEM4 *nodeMemory;         /* node buffers: NODE4 plus a block */
  long fileLocked;          /* owner holding the index file lock; 0: none */
  int headerChanged;        /* the header must be written back */
  TFILE4 *tagInTransfer;    /* the tag whose node is being read or written */
  int isValid;              /* 1 once the file and all its tags were read */
  int builtClean;           /* 1 while every tag is as the last build left it */
  unsigned long builtAtChange; /* the data file's change count at that build */
} IFILE4;

/* An index file as seen by one table handle. */
typedef struct INDEX4_st {
  RING4NODE link;           /* the DATA4's index handles */
  RING4 tags;               /* TAG4s in tag order */
  DATA4 *data;
  CODE4 *codeBase;
  int isValid;              /* 1 once the open succeeded */
  IFILE4 *indexFile;
  char accessName[251];     /* the name given to i4open, or the alias */
} INDEX4;

/* A tag as seen by one table handle. */
typedef struct TAG4_st {
  RING4NODE link;           /* the INDEX4's tags */
  INDEX4 *index;
  TFILE4 *tagFile;
  short errUnique;          /* 0, r4unique, r4uniqueContinue or -340 */
  RING4 pendingKeys;        /* transaction processing only */
  int added, removed;       /* flags of the table side while a record is rewritten */
} TAG4;

/* Opening, closing, finding tags. i4open opens name (the table's own index
 * file when null) for the handle, sharing the file with the table's other
 * handles; null on failure (-69 for a file the handle has open already,
 * -310 for a file that is not an index or a tag that does not fit its
 * table). i4close refuses the production index (-1090): it closes with the
 * table. i4tag and d4tag compare the first 10 characters upper-cased and
 * report -330 for no match while errTagName is on. */
TK_EXPORT INDEX4 *i4open(DATA4 *data, const char *name);
TK_EXPORT IFILE4 *index4open(DATA4 *data, const char *name, INDEX4 *index);
TK_EXPORT int index4isProduction(IFILE4 *file);
TK_EXPORT int i4close(INDEX4 *index);
TK_EXPORT int i4closeLow(INDEX4 *index);
TK_EXPORT TAG4 *i4tag(INDEX4 *index, const char *name);
TK_EXPORT TAG4 *d4tag(DATA4 *data, const char *name);
TK_EXPORT TAG4 *d4tagNext(DATA4 *data, TAG4 *tag);
TK_EXPORT TAG4 *d4tagPrev(DATA4 *data, TAG4 *tag);
TK_EXPORT DATA4 *d4tagSelect(DATA4 *data, TAG4 *tag);
TK_EXPORT TAG4 *d4tagSelected(DATA4 *data);
TK_EXPORT TAG4 *d4tagDefault(DATA4 *data);
/* Seeks through the default tag (r4noTag without one): 0 on a record of
 * the key, r4after on the first record after it, r4eof at end of file; a
 * character key compares over the text's length (or n), so a shorter text
 * finds the first key it starts. The Next forms go on from the current
 * record when it has the key: the following record, r4entry when its key
 * differs. d4seekDouble needs a numeric or date tag (-250). d4tagSync puts
 * the tag on the current record. */
TK_EXPORT int d4seek(DATA4 *data, const char *text);
TK_EXPORT int d4seekN(DATA4 *data, const char *text, int n);
TK_EXPORT int d4seekNext(DATA4 *data, const char *text);
TK_EXPORT int d4seekNextN(DATA4 *data, const char *text, int n);
TK_EXPORT int d4seekDouble(DATA4 *data, double value);
TK_EXPORT int d4seekNextDouble(DATA4 *data, double value);
TK_EXPORT int d4tagSync(DATA4 *data, TAG4 *tag);
TK_EXPORT INDEX4 *d4index(DATA4 *data, const char *name);
TK_EXPORT INDEX4 *code4index(CODE4 *c4, long owner, const char *fileName);

/* Accessors. i4tagInfo's array (one row per tag and a null row) is the
 * caller's to free with u4freeDefault; its texts belong to the open tags. */
TK_EXPORT const char *i4fileName(INDEX4 *index);
TK_EXPORT const char *t4fileName(TAG4 *tag);
TK_EXPORT const char *t4alias(TAG4 *tag);
TK_EXPORT int t4keyLenExported(TAG4 *tag);
TK_EXPORT TFILE4 *t4getTagFile(TAG4 *tag);
TK_EXPORT const char *t4getExprSource(TAG4 *tag);
TK_EXPORT IFILE4 *i4getIndexFileDo(INDEX4 *index);
TK_EXPORT TAG4INFO *i4tagInfo(INDEX4 *index);
TK_EXPORT int t4unique(TAG4 *tag);
TK_EXPORT int tfile4isDescending(TFILE4 *tfile);
TK_EXPORT int t4descending(TAG4 *tag);
TK_EXPORT int t4close(TAG4 *tag);
TK_EXPORT int t4create(DATA4 *data, const TAG4INFO *info, INDEX4 *index, int ignored);
TK_EXPORT int t4openLow(DATA4 *data, INDEX4 *index, const char *name);
TK_EXPORT int t4reindex(TAG4 *tag);
TK_EXPORT int tfile4versionCheck(TFILE4 *tfile, int keepPosition, int unused);
TK_EXPORT int t4exprLow(TAG4 *tag);
TK_EXPORT int t4filterLow(TAG4 *tag);
TK_EXPORT int i4addEntryToGroupFile(INDEX4 *index);

/* The whole-file lock of an index file (one byte at 0xEFFFFFFE). */
TK_EXPORT int index4lockFile(IFILE4 *file, long owner);
TK_EXPORT int index4unlockFile(IFILE4 *file, long owner);
TK_EXPORT int index4reread(IFILE4 *file);

/* Blocks: index4extend gives the page of a block for the caller's use (the
 * free chain's head, else the end of the file) or -1; index4freeBlock puts a
 * block at the head of the chain. Both change the header in memory only. */
TK_EXPORT long index4extend(IFILE4 *file);
TK_EXPORT int index4freeBlock(IFILE4 *file, long page);

/* Creating and rebuilding. i4create makes the index file name (the table's
 * production index when null: the table must be open exclusively) with the
 * tags of rows (ended by a row with a null name) and builds them from the
 * records; null on failure, the file deleted (context error 20 when the
 * build met a duplicate in a unique tag). i4reindex rebuilds every tag of
 * an index file: 0, 20 (a unique tag with setting 20 met a duplicate), 50
 * (the table could not be locked) or negative; a rebuild that did not
 * finish leaves the file marked, and it does not open until rebuilt.
 * d4reindex does so for every index file of the table. */
TK_EXPORT INDEX4 *i4create(DATA4 *data, const char *name, const TAG4INFO *rows);
TK_EXPORT int i4reindex(INDEX4 *index);
TK_EXPORT int d4reindex(DATA4 *data);

/* Verification. d4check checks every index file of the table (i4check):
 * every block used exactly once (tag headers, nodes, free chain), then each
 * tag (t4check) against the records: every entry's record within the count
 * and met once, its key the one the expression gives and the filter lets
 * in, in order, unique where the tag is; every record the tag should hold
 * present; branch keys the highest keys below them. 0, or -310 reported
 * with what is wrong at the first problem. Nothing is changed. */
TK_EXPORT int d4check(DATA4 *data);
TK_EXPORT int i4check(INDEX4 *index);
TK_EXPORT int t4check(TAG4 *tag);

/* Key maintenance. t4add adds the entry (key of the tag's key length,
 * record number): 0; 20 or 25 when unique is one of those and the tag holds
 * the key already (nothing added); -340 reported for unique -340; negative
 * on error. Equal keys go before those already there. t4removeKey removes
 * the entry of key and record number: 0, or 5 when there is none;
 * t4removeAt the entry the tag stands on. t4addCurrent (filter first, then
 * key) and t4removeCurrent (key only) evaluate the record in the buffer of
 * the table handle the tag's expressions are bound to. Changed nodes stay
 * in memory until index4flushTags, which writes while this process may
 * write the file (locked here, or not open shared). t4uniqueSet needs a
 * unique tag; t4uniqueModify makes one, on file. */
TK_EXPORT int t4add(TFILE4 *tfile, const unsigned char *key, long recNo, int unique);
TK_EXPORT int t4addCurrent(TAG4 *tag, long recNo);
TK_EXPORT int t4removeKey(TFILE4 *tfile, const unsigned char *key, long recNo);
TK_EXPORT int t4removeCurrent(TFILE4 *tfile, long recNo);
TK_EXPORT int t4removeAt(TFILE4 *tfile);
TK_EXPORT int t4uniqueSet(TAG4 *tag, short value);
TK_EXPORT int t4uniqueSetLow(TAG4 *tag, short value, char check);
TK_EXPORT int t4uniqueModify(TAG4 *tag, int value);
TK_EXPORT int index4headerWrite(IFILE4 *file);
TK_EXPORT int index4flushTags(IFILE4 *file);
TK_EXPORT int i4flush(INDEX4 *index);

/* Moving through a tag. tfile4top and tfile4bottom: the first and last
 * entry (end of file for an empty tag); 0 or negative. tfile4seek: 0 on an
 * entry equal to key over min(length, key length) bytes, else 2 on the
 * first entry after it (or end of file). tfile4skip: the entries moved,
 * signed like n, n unless an end was reached (the tag then stays on the
 * first or last entry); -n on error. tfile4go: 0 on the entry of exactly
 * key and recNo, 1 when the key is there with other record numbers only (on
 * its first entry), 2 when it is not there. tfile4recNo: 0 at end of file,
 * -2 without a leaf on the path. tfile4key: the current key inside the node
 * buffer, null at end of file. tfile4position: the current entry as a
 * fraction 0 ... 1; tfile4positionSet goes to one. A damaged file gives
 * -310. While the context is in error every move does nothing and returns
 * -1 (-n, null). */
TK_EXPORT int tfile4top(TFILE4 *tfile);
TK_EXPORT int tfile4bottom(TFILE4 *tfile);
TK_EXPORT int tfile4seek(TFILE4 *tfile, const void *key, int length);
TK_EXPORT long tfile4skip(TFILE4 *tfile, long n);
TK_EXPORT long tfile4dskipExport(TFILE4 *tfile, long n);
TK_EXPORT int tfile4go(TFILE4 *tfile, const void *key, long recNo, int unused);
TK_EXPORT long tfile4recNo(TFILE4 *tfile);
TK_EXPORT unsigned char *tfile4key(TFILE4 *tfile);
TK_EXPORT unsigned char *t4getKey(TAG4 *tag);
TK_EXPORT int tfile4eof(TFILE4 *tfile);
TK_EXPORT double tfile4position(TFILE4 *tfile);
TK_EXPORT int tfile4positionSet(TFILE4 *tfile, double fraction);
/* The node path: tfile4descend pushes the child at the current position (0),
 * finds a leaf at the end (1) or a node another process changed (2);
 * tfile4pathToRoot starts the path again at the root; tfile4popNode drops
 * the last node (1: none); tfile4freePath writes changed nodes and gives
 * every buffer back; tfile4waitChange waits out another process's change.
 * tfile4lock and tfile4unlock do nothing (index files lock as a whole). */
TK_EXPORT int tfile4descend(TFILE4 *tfile);
TK_EXPORT int tfile4pathToRoot(TFILE4 *tfile);
TK_EXPORT int tfile4popNode(TFILE4 *tfile);
TK_EXPORT int tfile4freePath(TFILE4 *tfile);
TK_EXPORT int tfile4flushPath(TFILE4 *tfile);
TK_EXPORT int tfile4waitChange(TFILE4 *tfile);
TK_EXPORT int tfile4lock(TFILE4 *tfile);
TK_EXPORT int tfile4unlock(TFILE4 *tfile);

/* ------------------------------------------------------------------------
 * Block cache operations. The cache keeps blocks of the files admitted to it
 * in memory: every read of such a file goes through it, and writes to a file
 * opened exclusively with write caching permitted stay in it until they are
 * written back (a flush, a close, making room, a suspend). Files shared with
 * others are written through, and their unchanged blocks are read again
 * unless the index file they belong to is locked by this process.
 * ---------------------------------------------------------------------- */

/* code4optStart builds the cache from cacheBlockSize, memSizeBuffer and
 * cacheMemory (block size raised to the drive's sector size); 0 (also when
 * it runs already), -1 when fewer than 4 buffers can be had (the cache stays
 * off, nothing reported). code4optAll locks every open table whole, admits
 * each with read and write caching and starts the cache: 0 or the first
 * failure. code4optSuspend writes every changed block back and frees the
 * cache's memory; it does not start by itself again: 0, or -620 when a
 * write-back failed (the file's next flush or close fails as well). */
TK_EXPORT int code4optStart(CODE4 *c4);
TK_EXPORT int code4optAll(CODE4 *c4);
TK_EXPORT int code4optSuspend(CODE4 *c4);

/* Admission of a table's files (the data file only while its records are
 * wider than a cache buffer or the cache was never started; its index and
 * memo files always): mode 1 admits, 0 withdraws (writing back first), -1
 * admits a file unless it is shared with others and open for writing.
 * d4optimizeWrite sets the write caching of the same files: 1 permits it,
 * 0 forbids it (writing back first), -1 permits it for exclusive files.
 * 0, a negative code, or -930 for a bad mode. */
TK_EXPORT int d4optimize(DATA4 *data, int mode);
TK_EXPORT int d4optimizeWrite(DATA4 *data, int mode);

/* The same for one file: kind 1 data (size: the record width; owner: its
 * DFILE4), 2 index (owner: its IFILE4), 3 other, 0 keeps the kind it has.
 * 0, -630 when a withdrawal cannot write back, -930 for a bad mode or kind. */
TK_EXPORT int file4optimizeLow(FILE4 *file, int mode, int kind, long size, void *owner);
TK_EXPORT int file4optimizeWrite(FILE4 *file, int mode);

#ifdef __cplusplus
}
#endif

#endif /* TABLEKIT_H */
