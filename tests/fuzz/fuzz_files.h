// What the fuzz targets share: a working directory and an engine context
// for it, and whole files read and written.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tablekit.h"

namespace fuzzing {

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A fresh directory /tmp/NAME_XXXXXX and the context every target uses:
// light, errors not shown, files replaced, tables opened exclusively.
inline std::string setUp(CODE4 &cb, const char *name) {
  std::string made = std::string("/tmp/") + name + "_XXXXXX";
  if (mkdtemp(&made[0]) == nullptr) std::abort();
  code4initLow(&cb, 0, TK_HEADER_VERSION, sizeof(CODE4), 1);
  c4setErrOff(&cb, 1);
  c4setSafety(&cb, 0);
  c4setAccessMode(&cb, 1);
  return made;
}

}  // namespace fuzzing
