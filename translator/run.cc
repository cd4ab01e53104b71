// The translator's driver: the phases of a run in their order, the files a
// run touches, the run log, the engine settings the run changes and the exit
// status of every way a run ends.
//
// The run log is the run's only report: it is flushed phase by phase, so a
// run that dies leaves a log showing how far it came. A failing write to the
// log has nowhere else to be reported and is not checked.
#include "run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "input_calls.h"
#include "load_indexing.h"
#include "mapping.h"
#include "reader.h"
#include "run_files.h"
#include "run_status.h"
#include "table_set.h"
#include "tablekit.h"

namespace remitex {
namespace {

constexpr int kInputBufferSize = 8192;
constexpr char kDefaultVersions[] = "4010,3051";
constexpr char kIsaRejection[] = "REMITEX.DAT rejected - file does not begin with \"ISA\" ";

// The one engine context of the process: initialised once per run, released
// once at its end (or at an early exit).
CODE4 cb;

// What a run holds open; finish() closes it on every way out: the level
// tables first (so that the next run can open them), then the input, the
// log and the engine context.
struct RunState {
  FILE *log = nullptr;
  FILE *input = nullptr;
  bool engineStarted = false;
  TableSet *tables = nullptr;

  int finish(int status) {
    if (tables != nullptr) {
      tables->releaseTemplates();
      (void)tables->closeLevelTables();
      tables = nullptr;
    }
    if (input != nullptr) fclose(input);
    if (log != nullptr) fclose(log);
    input = log = nullptr;
    if (engineStarted) {
      code4initUndo(&cb);
      mem4reset();
      engineStarted = false;
    }
    return status;
  }
};

void logPhase(FILE *log, const char *text) {
  fputs(text, log);
  fflush(log);
}

// The head of the log: the title, the start time and the run's name.
void writeHeader(FILE *log, time_t start) {
  char stamp[32] = "";
  struct tm local;
  if (localtime_r(&start, &local) != nullptr) strftime(stamp, sizeof stamp, "%Y%m%d %H:%M", &local);
  fputs("REMITEX Translator Report - REMITEX.LOG\n", log);
  fprintf(log, "%s \nTranslate/Import REMITEX\n\n", stamp);
  fflush(log);
}

// The version list: the first bytes of REMITEX.VER, or the default. The
// buffer stays zero beyond what was read, so the list is always terminated.
void readVersionList(char (&list)[kVersionListSize]) {
  memset(list, 0, sizeof list);
  FILE *file = fopen(findFile("REMITEX.VER").c_str(), "rt");
  if (file == nullptr) {
    memcpy(list, kDefaultVersions, sizeof kDefaultVersions);
    return;
  }
  size_t got = fread(list, 1, sizeof list - 1, file);
  list[got] = '\0';
  fclose(file);
}

// The line of a load that an engine error cut short; it ends the open
// translate or indexing line first.
void logLoadFailure(FILE *log, int code) {
  fprintf(log, "\n    Load failed - error %d: %s\n", code, error4text(&cb, code));
  fflush(log);
}

// The line of a run that could not read the interchange to its end (a read
// or a repositioning failed); `lineOpen` when it ends an open line first.
void logInputFailure(FILE *log, int error, bool lineOpen) {
  fprintf(log, "%s    Load failed - REMITEX.DAT could not be read: %s\n", lineOpen ? "\n" : "", strerror(error));
  fflush(log);
}

}  // namespace

int remitexRun() {
  RunState run;
  char versionList[kVersionListSize];
  char inputBuffer[kInputBufferSize];

  // The start time; the marker of the last run goes first.
  time_t start = time(nullptr);
  removeFiles("REMITEX.OK");
  removeFiles("REMITEX.OK.new");

  // Nothing is written unless the input can be read. Its name is resolved
  // once: the file tested is the file read.
  const std::string inputName = findFile("REMITEX.DAT");
  if (access(inputName.c_str(), R_OK) != 0) return kRunNoInput;

  // The run log and its header.
  run.log = fopen(findFile("REMITEX.LOG").c_str(), "wt");
  if (run.log == nullptr) return kRunNoLog;
  writeHeader(run.log, start);

  // The accepted interchange versions.
  readVersionList(versionList);

  // The input must begin with "ISA" (a shorter file does not), after one
  // UTF-8 byte-order mark at most.
  run.input = fopen(inputName.c_str(), "rb");
  if (run.input == nullptr) return run.finish(kRunInputOpen);
  // A directory of that name opens as a stream, but holds no interchange;
  // a pipe (or anything else one cannot reposition in) cannot be read as
  // the reader must, returning to the first byte after delimiter discovery:
  // found here, the last run's tables stay as they are.
  struct stat inputStat;
  if (fstat(fileno(run.input), &inputStat) != 0 || S_ISDIR(inputStat.st_mode) ||
      lseek(fileno(run.input), 0, SEEK_CUR) < 0) {
    return run.finish(kRunInputOpen);
  }
  char head[kByteOrderMarkSize + 3];
  errno = 0;
  const size_t got = inputCalls().read(head, 1, sizeof head, run.input);
  if (got < sizeof head && inputCalls().failed(run.input) != 0) {
    logInputFailure(run.log, errno != 0 ? errno : EIO, false);
    return run.finish(kRunLoadFailed);
  }
  const size_t mark = byteOrderMarkLength(head, got);
  if (got < mark + 3 || memcmp(head + mark, "ISA", 3) != 0) {
    fputs(kIsaRejection, run.log);
    return run.finish(kRunRejected);
  }

  // The reader starts with no segment identifier; the engine context is
  // made with its two background workers. An engine failure is reported by
  // the engine itself.
  TableSet tables(cb);
  SegmentMapping mapping(tables);
  InterchangeReader reader(run.input, versionList, run.log, mapping);
  reader.clearSegmentIds();
  code4initLow(&cb, 0, TK_HEADER_VERSION, sizeof(CODE4), 0);
  run.engineStarted = true;
  // The level tables are opened exclusively: their appends may be gathered
  // into large writes (records still reach the disk before the header that
  // counts them).
  c4setOptimizeWrite(&cb, 1);
  // REMITEX_CACHE=1 runs the whole load through the engine's block cache;
  // the tables come out the same (a way to compare, and to tune).
  if (const char *cache = getenv("REMITEX_CACHE"); cache != nullptr && strcmp(cache, "1") == 0) (void)code4optStart(&cb);

  // The level tables, opened exclusively without their indexes (a table
  // that cannot be opened ends the process through the engine's fatal exit),
  // and their template records. A table without a field that links its
  // records, or with one its running numbers cannot be written to, ends the
  // run here, with the tables as they were.
  logPhase(run.log, "    Opening Data Files\n");
  tables.openLevelTables();
  run.tables = &tables;
  if (const std::string problem = tables.unusableLinkField(); !problem.empty()) {
    fprintf(run.log, "    Load failed - %s: its records cannot be linked\n", problem.c_str());
    fflush(run.log);
    return run.finish(kRunLoadFailed);
  }
  if (int status = tables.buildTemplates()) return run.finish(status);

  // Every record of the last run goes.
  logPhase(run.log, "    Removing Old Data\n");
  tables.emptyLevelTables();

  // The input is read through a fully buffered 8192-byte stream buffer.
  if (setvbuf(run.input, inputBuffer, _IOFBF, kInputBufferSize) != 0) {
    return run.finish(kRunNoMemory);
  }

  // Delimiters from the ISA segment; the input is back at the first byte
  // of the interchange (after a byte-order mark, when it has one).
  if (int status = reader.discoverDelimiters()) {
    if (status == kRunLoadFailed) logInputFailure(run.log, reader.readError(), false);
    return run.finish(status);
  }

  // A value whose field does not exist is dropped without a message.
  mapping.reset();
  c4setErrFieldName(&cb, 0);
  logPhase(run.log, "    Translate %: ");

  // The load; the envelope checks may reject the interchange here, and an
  // input that cannot be read to its end fails it.
  if (int status = reader.readTokens()) {
    if (status == kRunLoadFailed) logInputFailure(run.log, reader.readError(), true);
    return run.finish(status);
  }

  // The records still being filled are appended, children first.
  mapping.finish();
  tables.updateLevelTables();
  c4setErrFieldName(&cb, 1);
  fclose(run.input);
  run.input = nullptr;
  tables.releaseTemplates();

  // An engine error during the load means records may be missing: the run
  // does not report success.
  if (int code = c4getErrorCode(&cb); code < 0) {
    logLoadFailure(run.log, code);
    return run.finish(kRunLoadFailed);
  }

  // The tables' data go to the disk while their indexes are built.
  SyncHeadStart headStart;
  headStart.start();

  // The tag-description block, zero-filled. The translate line always
  // ends in 100.
  std::unique_ptr<TagRows> tagRows(new (std::nothrow) TagRows{});
  if (tagRows == nullptr) return run.finish(kRunNoMemory);
  c4setSafety(&cb, 0);
  c4setLockAttempts(&cb, -1);
  fprintf(run.log, "%4d\n    Indexing LEVEL_2 - ", 100);
  fflush(run.log);

  // The indexes of LEVEL_2 to LEVEL_6, each result on its log line. No
  // result changes the run's status.
  indexLevelTables(cb, tables, *tagRows, run.log);
  c4setSafety(&cb, 1);

  // The level tables, the log and the engine context. In access mode 1
  // a table's header counts its records only once it is closed: a close that
  // fails loses the load as well. An index build that failed left its error
  // in the context (its log line shows it); it is put aside so that the
  // close is judged by its own result (d4close returns an earlier error as
  // its own), and a write of a table that failed during an index build
  // fails the close.
  (void)c4setErrorCode(&cb, 0);
  if (int code = tables.closeLevelTables(); code < 0) {
    const int reported = c4getErrorCode(&cb);
    logLoadFailure(run.log, reported < 0 ? reported : code);
    return run.finish(kRunLoadFailed);
  }
  run.tables = nullptr;

  // The marker will tell other software that the tables are complete: they
  // reach the disk first, whatever happens to the machine after.
  std::string failed = headStart.wait();
  if (failed.empty()) failed = syncLevelFiles();
  if (!failed.empty()) {
    fprintf(run.log, "\n    Load failed - the tables did not reach the disk: %s\n", failed.c_str());
    fflush(run.log);
    return run.finish(kRunLoadFailed);
  }
  run.finish(kRunDone);

  // The marker tells a caller that this run completed; it is written
  // through a temporary name, so that it is there whole or not at all.
  (void)writeMarkerFile();
  return kRunDone;
}

}  // namespace remitex
