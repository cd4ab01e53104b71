// The memo file (.DBT) of a table checked from its bytes, so that every
// command can name a memo file that is missing or damaged and say what is
// wrong with it, where the engine would only refuse the table, and `check`
// can walk every memo the records name. The layout of a memo file (its
// header, memos and free runs) is drawn in dbt_layout.h (engine/format/). A
// first block without the memo marker holds no memo and is read as empty,
// one block.
#ifndef TABLEKIT_TOOLS_MEMO_CHECK_H
#define TABLEKIT_TOOLS_MEMO_CHECK_H

#include <string>

#include "engine_session.h"
#include "table_file.h"

namespace tktool {

struct MemoFinding {
  int status = 0;        // a status of status.h: 0 sound, 2, 3, 6 or 7
  bool missing = false;  // status 2: there is no memo file
  bool opens = false;    // it opened and its header is sound: the engine
                         // opens the table with it, whatever the rest holds
  std::string file;      // the memo file, or the name it should have
  std::string what;      // what is wrong; empty when sound

  // "FILE: ok", "FILE: MISSING (why it should be there)" or "FILE: STATE:
  // what", the state as stateWord gives it.
  std::string line() const;
};

// The memo file of the table at path (fileNamedLike ".DBT"), for a table
// whose header says it has one: it is there, it opens, and its header holds
// a block size that is a multiple of 512 and a first free block after the
// header and within the file. Read through the engine's file layer, with
// the session's access mode.
MemoFinding checkMemoHeader(EngineSession &engine, const std::string &path);

// checkMemoHeader, then the chain of free runs (each beyond the one before,
// within the file) and, with data (the table's data file, open, and header
// its header, free of faults), every memo that the whole records of the
// file name in their memo fields: each inside the file, with a length it
// can have, and no block in two memos, or in a memo and a free run. Blocks
// in neither are no fault: they are space a memo left behind.
MemoFinding checkMemoFile(EngineSession &engine, const std::string &path, FILE4 *data, const TableFile &header);

// What is wrong with the memo at block of the memo file memoFile, after
// the engine failed to read it; empty when its bytes show nothing wrong.
std::string memoFault(EngineSession &engine, const std::string &memoFile, long block);

}  // namespace tktool

#endif  // TABLEKIT_TOOLS_MEMO_CHECK_H
