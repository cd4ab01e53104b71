// Test support: the header of a new .DBT memo file, written byte by byte,
// independently of the engine's own format code.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <cstddef>
#include <string>

#include "testing/little_endian.h"

namespace tablekit::testing {

// The layout this writer follows:
//
//   offset  size  meaning
//   0       4     the first free block (1 in a new file)
//   18      2     0x02 0x01
//   20      2     the block size in bytes
namespace dbt_layout {
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kNextFreeAt = 0, kMarkAt = 18, kBlockSizeAt = 20;
}  // namespace dbt_layout

// A new memo file's 24-byte header: first free block 1, the given block size.
inline std::string dbtHeaderBytes(unsigned blockSize = 512) {
  namespace at = dbt_layout;
  std::string bytes(at::kHeaderSize, '\0');
  putI32(bytes, at::kNextFreeAt, 1);
  bytes[at::kMarkAt] = 2;
  bytes[at::kMarkAt + 1] = 1;
  putU16(bytes, at::kBlockSizeAt, blockSize);
  return bytes;
}

}  // namespace tablekit::testing
