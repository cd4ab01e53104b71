// The memo file (.DBT) of a table checked from its bytes, so that every
// command can name a memo file that is missing or damaged and say what is
// wrong with it, where the engine would only refuse the table, and `check`
// can walk every memo the records name. Integers are little-endian; with B
// the block size, block n holds the bytes n x B to (n + 1) x B - 1, and the
// file has ceil(length / B) blocks.
//
// Header (block 0):
//   offset size content
//   0      4    first block of the chain of free runs (1 in a new file)
//   20     2    block size B, a multiple of 512
// A memo, from its first block on; it fills ceil((L + 8) / B) blocks:
//   0      2    0xFFFF; a first block without it holds no memo (read as
//               empty, one block)
//   2      2    where the contents start in the block (8)
//   4      4    L + 8, for contents of L bytes
// A free run, from its first block on:
//   0      4    first block of the next run, beyond this run; the chain
//               ends with the block count of the file
//   4      4    its length in blocks
// A record's memo field (M, G, B) holds its memo's first block as text;
// blank or 0: no memo.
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
