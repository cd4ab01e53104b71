// Checking a memo file from its bytes (layout in dbt_layout.h).
// Every value is checked before it is used: a block number, a length or a
// chain pointer from the file never leads outside it, and the chain's
// pointers must grow, so every walk ends.
#include "memo_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cli.h"
#include "dbt_layout.h"
#include "status.h"

namespace tktool {
namespace {

namespace dbt = tablekit::format::dbt;

// 65536 bytes: walkRecords reads as many whole records as fit in this, and at least one.
constexpr unsigned long kRecordChunk = 1u << 16;  // bytes of records read at once

// Who holds a block: the memo a record's field names, or a free run.
struct Owner {
  long recNo;  // 0 for a free run, or a memo not named by a record
  long block;  // the first block of the memo or run
  // Points at the record field's name, or at "" where no record is involved; it must stay valid
  // while owners_ holds the Owner.
  const char *field;
  // A free run's blocks hold no memo; the overlap messages are worded from this.
  bool freeRun;
};

// Examples: "the free run at block 5", "the memo of record 3 (NOTE) at block 7", and with recNo 0
// "the memo at block 7".
std::string describe(const Owner &owner) {
  if (owner.freeRun) return "the free run at block " + std::to_string(owner.block);
  std::string text = "the memo";
  if (owner.recNo > 0) text += " of record " + std::to_string(owner.recNo) + " (" + owner.field + ")";
  return text + " at block " + std::to_string(owner.block);
}

// One memo file open through the engine, checked step by step. Each step
// returns false once the finding holds a fault.
class MemoWalk {
 public:
  MemoWalk(EngineSession &engine, MemoFinding &finding) : engine_(engine), finding_(finding) {
    std::memset(&file_, 0, sizeof file_);
  }
  // Closes the file only if open() got it, and leaves the engine with no pending error.
  ~MemoWalk() {
    if (open_) file4close(&file_);
    engine_.clearError();
  }
  // A copy would close file_ a second time in its destructor.
  MemoWalk(const MemoWalk &) = delete;
  MemoWalk &operator=(const MemoWalk &) = delete;

  // Call open() and then checkHeader(); walkChain, walkRecords and checkMemo rely on the length,
  // block size and block count those two set.
  bool open();
  bool checkHeader();
  bool walkChain();
  bool walkRecords(const std::string &path, FILE4 &data, const TableFile &header);
  // From here on each block is marked with its owner, and one met twice is
  // a fault.
  void startMarking() { used_.assign(static_cast<size_t>(blocks_), 0); }
  bool checkMemo(const Owner &owner);  // marks its blocks when marking is on

 private:
  bool damaged(const std::string &what) {
    finding_.status = kDamaged;
    finding_.what = what;
    return false;
  }
  bool engineFailed(const std::string &doing);
  bool read(unsigned long pos, void *bytes, unsigned len);
  bool mark(long first, long count, const Owner &owner);
  std::string beyondEnd() const { return "beyond the end of the file (" + std::to_string(blocks_) + " blocks)"; }

  EngineSession &engine_;
  MemoFinding &finding_;
  FILE4 file_;
  bool open_ = false;
  unsigned long len_ = 0;
  unsigned blockSize_ = 0;
  long blocks_ = 0;
  long firstFree_ = 0;
  // Per block the owner (index into owners_ plus 1), 0 for none; empty
  // while blocks are not marked.
  std::vector<std::uint32_t> used_;
  std::vector<Owner> owners_;
};

bool MemoWalk::engineFailed(const std::string &doing) {
  // The engine's status decides between in use and not found; the error is cleared so the next
  // engine call starts fresh.
  finding_.status = engine_.errorStatus(finding_.file) == kInUse ? kInUse : kNotFound;
  finding_.what = doing + ": " + engine_.errorText();
  engine_.clearError();
  return false;
}

bool MemoWalk::read(unsigned long pos, void *bytes, unsigned len) {
  if (file4readAll(&file_, static_cast<long>(pos), bytes, len) == 0) return true;
  return engineFailed("cannot read");
}

bool MemoWalk::open() {
  if (file4open(&file_, engine_.c4(), finding_.file.c_str(), 1) != 0) return engineFailed("cannot open");
  open_ = true;
  len_ = file4lenLow(&file_);
  if (len_ == static_cast<unsigned long>(-1)) return engineFailed("cannot read its length");
  return true;
}

bool MemoWalk::checkHeader() {
  if (len_ < dbt::kHeaderSize) {
    return damaged("the file is " + std::to_string(len_) + " bytes long, shorter than its header of " +
                   std::to_string(dbt::kHeaderSize) + " bytes");
  }
  unsigned char header[dbt::kHeaderSize];
  if (!read(0, header, sizeof header)) return false;
  blockSize_ = dbt::readU16(header + dbt::kBlockSize);
  // Checked on its own because 0 would pass the modulo test and the division below would then
  // divide by zero.
  if (blockSize_ == 0) return damaged("its block size is 0");
  if (blockSize_ % dbt::kBlockUnit != 0)
    return damaged("its block size " + std::to_string(blockSize_) + " is not a multiple of 512");
  // Rounded up: a 1300-byte file with 512-byte blocks has (1300 + 511) / 512 = 3 blocks.
  blocks_ = static_cast<long>((len_ + blockSize_ - 1) / blockSize_);
  firstFree_ = dbt::readI32(header + dbt::kFirstFree);
  if (firstFree_ < 1) return damaged("its first free block is " + std::to_string(firstFree_) + ", inside its header");
  // firstFree_ equal to blocks_ is allowed: the chain is then empty and walkChain stops at once.
  if (firstFree_ > blocks_)
    return damaged("its first free block " + std::to_string(firstFree_) + " lies " + beyondEnd());
  return true;
}

bool MemoWalk::mark(long first, long count, const Owner &owner) {
  // Before startMarking used_ is empty, so nothing is recorded.
  if (used_.empty()) return true;
  owners_.push_back(owner);
  const auto id = static_cast<std::uint32_t>(owners_.size());
  // Callers have bounded first + count by blocks_, so every index is inside used_; a count of 0
  // marks nothing.
  for (long b = first; b < first + count; ++b) {
    std::uint32_t &slot = used_[static_cast<size_t>(b)];
    if (slot != 0) {
      const Owner &before = owners_[slot - 1];
      // Two records naming the same first block point at one memo, so the message names both
      // records.
      if (!before.freeRun && !owner.freeRun && before.block == owner.block) {
        return damaged("the memo at block " + std::to_string(b) + " is named by record " +
                       std::to_string(before.recNo) + " (" + before.field + ") and by record " +
                       std::to_string(owner.recNo) + " (" + owner.field + ")");
      }
      // Example: a run at block 4 of 3 blocks owns 4 to 6, so a memo at 6 gives "block 6 is in the
      // free run at block 4 and in ...".
      return damaged("block " + std::to_string(b) + " is in " + describe(before) + " and in " + describe(owner));
    }
    slot = id;
  }
  return true;
}

bool MemoWalk::walkChain() {
  // reach is the first block past the last run; starting it at 1 keeps every run out of the header
  // block.
  long from = 0, reach = 1, next = firstFree_;  // the header: a run of no blocks at block 0
  while (next < blocks_) {
    // Each run must start at or past the end of the one before, so next grows every step and the
    // loop ends. Example: a run at 3 of 2 blocks gives reach 5, and a next of 4 is refused.
    if (next < reach) {
      return damaged("the free run at block " + std::to_string(from) + " points back to block " + std::to_string(next));
    }
    const unsigned long pos = static_cast<unsigned long>(next) * blockSize_;
    if (pos + dbt::kRunHeaderSize > len_)
      return damaged("the free run at block " + std::to_string(next) + " is cut short by the end of the file");
    unsigned char run[dbt::kRunHeaderSize];
    if (!read(pos, run, sizeof run)) return false;
    const long len = dbt::readI32(run + dbt::kRunLength);
    // len is at most blocks_ - next, so the run ends within the file and mark stays inside used_.
    if (len < 0 || len > blocks_ - next) {
      return damaged("the free run at block " + std::to_string(next) + " has " + std::to_string(len) +
                     " blocks, reaching " + beyondEnd());
    }
    if (!mark(next, len, Owner{0, next, "", true})) return false;
    from = next;
    // A zero-length run still advances reach by 1, so a next pointing back to the same block is
    // refused.
    reach = next + (len > 0 ? len : 1);
    next = dbt::readI32(run + dbt::kRunNext);
  }
  // next equal to blocks_ ends the chain; anything larger points past the file.
  if (next > blocks_) {
    return damaged("the free run at block " + std::to_string(from) + " points to block " + std::to_string(next) + ", " +
                   beyondEnd());
  }
  return true;
}

bool MemoWalk::checkMemo(const Owner &owner) {
  if (owner.block >= blocks_) {
    const std::string who = owner.recNo > 0 ? "record " + std::to_string(owner.recNo) + " (" + owner.field + ")"
                                            : std::string("the memo field");
    return damaged(who + " names memo block " + std::to_string(owner.block) + ", " + beyondEnd());
  }
  const unsigned long pos = static_cast<unsigned long>(owner.block) * blockSize_;
  if (pos + dbt::kMemoHeaderSize > len_) return damaged(describe(owner) + " is cut short by the end of the file");
  unsigned char header[dbt::kMemoHeaderSize];
  if (!read(pos, header, sizeof header)) return false;
  // Such a block counts as one block of its owner.
  if (dbt::readU16(header + dbt::kMarker) != dbt::kMarkerValue) return mark(owner.block, 1, owner);  // no memo: read as empty
  const unsigned long stored = dbt::readU32(header + dbt::kStoredLength);
  if (stored < dbt::kMemoHeaderSize || stored == dbt::kImpossibleLength)
    return damaged(describe(owner) + " has an impossible length field " + std::to_string(stored));
  // Summed in unsigned long long; end is the position just past the memo's contents.
  const unsigned long long end =
      static_cast<unsigned long long>(pos) + dbt::readU16(header + dbt::kContentsOffset) + stored - dbt::kMemoHeaderSize;
  // Blocks the memo spans, rounded up: a stored length of 600 with 512-byte blocks gives 2.
  const long count = static_cast<long>((stored + blockSize_ - 1) / blockSize_);
  if (end > len_ || count > blocks_ - owner.block) {
    return damaged(describe(owner) + " holds " + std::to_string(stored - dbt::kMemoHeaderSize) + " bytes, reaching " +
                   beyondEnd());
  }
  return mark(owner.block, count, owner);
}

bool MemoWalk::walkRecords(const std::string &path, FILE4 &data, const TableFile &header) {
  std::vector<const FieldInfo *> memoFields;
  for (const FieldInfo &field : header.fields) {
    if (isMemoType(field.type)) memoFields.push_back(&field);
  }
  // A zero width also keeps the division below from being by zero.
  if (memoFields.empty() || header.recWidth == 0) return true;
  const unsigned long width = header.recWidth;
  // Example: width 100 gives 655 records, 65500 bytes, per read; a width of 65536 or more gives
  // one record per read.
  const unsigned long perChunk = width >= kRecordChunk ? 1 : kRecordChunk / width;
  std::vector<char> chunk(perChunk * width);
  for (unsigned long first = 1; first <= header.wholeRecords; first += perChunk) {
    // The last chunk is shorter: with 1000 records and 655 per chunk, the second read starts at
    // record 656 and takes 345.
    const unsigned long n = std::min(perChunk, header.wholeRecords - first + 1);
    const unsigned long pos = header.headerLen + (first - 1) * width;
    if (file4readAll(&data, static_cast<long>(pos), chunk.data(), static_cast<unsigned>(n * width)) != 0) {
      return engineFailed("the records of " + path + " cannot be read");
    }
    for (unsigned long i = 0; i < n; ++i) {
      const char *record = chunk.data() + i * width;
      for (const FieldInfo *field : memoFields) {
        // A field that would reach past the record is skipped rather than read.
        if (field->offset + field->len > width) continue;
        const long block = c4atol(record + field->offset, static_cast<int>(field->len));
        // A value of 0 or less means the record names no memo.
        if (block <= 0) continue;
        // The first fault ends the whole walk; records are numbered from 1.
        if (!checkMemo(Owner{static_cast<long>(first + i), block, field->name.c_str(), false})) return false;
      }
    }
  }
  return true;
}

// When no file named like path with .DBT exists, the finding is already a fault naming the
// expected file; both check functions go on only while its status is kOk.
MemoFinding start(const std::string &path) {
  MemoFinding finding;
  finding.file = fileNamedLike(path, ".DBT");
  if (finding.file.empty()) {
    finding.status = kNotFound;
    finding.missing = true;
    finding.file = expectedFile(path, ".DBT");
    finding.what = "the header of " + path + " says the table has a memo file";
  }
  return finding;
}

}  // namespace

std::string MemoFinding::line() const { return fileState(file, status, what, missing); }

MemoFinding checkMemoHeader(EngineSession &engine, const std::string &path) {
  MemoFinding finding = start(path);
  if (finding.status != kOk) return finding;
  MemoWalk walk(engine, finding);
  finding.opens = walk.open() && walk.checkHeader();
  return finding;
}

MemoFinding checkMemoFile(EngineSession &engine, const std::string &path, FILE4 *data, const TableFile &header) {
  MemoFinding finding = start(path);
  if (finding.status != kOk) return finding;
  MemoWalk walk(engine, finding);
  finding.opens = walk.open() && walk.checkHeader();
  if (!finding.opens) return finding;
  walk.startMarking();
  // Records are walked only after the chain passes, so a memo that overlaps a free run is reported
  // against that run; with no data file only the chain is walked.
  if (walk.walkChain() && data != nullptr) walk.walkRecords(path, *data, header);
  return finding;
}

// Checks one memo block with marking off, so overlaps are not looked for; returns the text that
// the failing step left in the finding.
std::string memoFault(EngineSession &engine, const std::string &memoFile, long block) {
  MemoFinding finding;
  finding.file = memoFile;
  MemoWalk walk(engine, finding);
  if (walk.open() && walk.checkHeader()) walk.checkMemo(Owner{0, block, "", false});
  return finding.what;
}

}  // namespace tktool
