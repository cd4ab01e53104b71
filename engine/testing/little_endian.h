// Test support: little-endian numbers put into and read from the bytes of a
// file image, independently of the engine's own byte order code.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <cstddef>
#include <string>

namespace tablekit::testing {

inline void putU16(std::string &bytes, std::size_t at, unsigned value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void putI32(std::string &bytes, std::size_t at, long value) {
  const auto u = static_cast<unsigned long>(value);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

inline unsigned getU16(const std::string &bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) |
         (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

inline long getI32(const std::string &bytes, std::size_t at) {
  unsigned u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<long>(static_cast<int>(u));
}

}  // namespace tablekit::testing
