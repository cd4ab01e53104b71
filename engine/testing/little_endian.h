// Test support: little-endian numbers put into and read from the bytes of a
// file image held in a string, by the byte order of format/little_endian.h.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <cstddef>
#include <string>

#include "format/little_endian.h"

namespace tablekit::testing {

inline unsigned char *bytesAt(std::string &bytes, std::size_t at) {
  return reinterpret_cast<unsigned char *>(&bytes[at]);
}
inline const unsigned char *bytesAt(const std::string &bytes, std::size_t at) {
  return reinterpret_cast<const unsigned char *>(bytes.data() + at);
}

inline void putU16(std::string &bytes, std::size_t at, unsigned value) {
  format::little_endian::writeU16(bytesAt(bytes, at), value);
}
inline void putI32(std::string &bytes, std::size_t at, long value) {
  format::little_endian::writeI32(bytesAt(bytes, at), value);
}
inline unsigned getU16(const std::string &bytes, std::size_t at) {
  return format::little_endian::readU16(bytesAt(bytes, at));
}
inline long getI32(const std::string &bytes, std::size_t at) {
  return format::little_endian::readI32(bytesAt(bytes, at));
}

}  // namespace tablekit::testing
