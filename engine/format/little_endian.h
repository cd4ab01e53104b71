// Little-endian integers, as the table, memo and index files store them.
// Layout only: no engine code. Each layout header makes them its own
// (dbf::readI32, mdx::readU16, ...); the engine, the tools and the
// translator read and write the files' integers through these.
#pragma once

namespace tablekit::format::little_endian {

constexpr unsigned readU16(const unsigned char *p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }

constexpr short readI16(const unsigned char *p) { return static_cast<short>(readU16(p)); }

constexpr unsigned long readU32(const unsigned char *p) {
  return p[0] | (static_cast<unsigned long>(p[1]) << 8) | (static_cast<unsigned long>(p[2]) << 16) |
         (static_cast<unsigned long>(p[3]) << 24);
}

// A signed 32-bit integer: bit 31 is the sign.
constexpr long readI32(const unsigned char *p) {
  const unsigned long u = readU32(p);
  return (u & 0x80000000ul) != 0 ? -static_cast<long>(0xFFFFFFFFul - u) - 1 : static_cast<long>(u);
}

inline void writeU16(unsigned char *p, unsigned value) {
  p[0] = static_cast<unsigned char>(value & 0xFF);
  p[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// The low 32 bits of value; a negative value in two's complement.
inline void writeI32(unsigned char *p, long value) {
  const auto u = static_cast<unsigned long>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((u >> (8 * i)) & 0xFF);
}

}  // namespace tablekit::format::little_endian
