// Test support: a temporary directory removed with everything in it, and
// whole-file reads and writes that bypass the engine.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tablekit::testing {

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tk_file_XXXXXX").string();
    const char *made = ::mkdtemp(&pattern[0]);
    EXPECT_NE(nullptr, made);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeWhole(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Equal bytes, or where they first differ (a readable failure for long
// images).
inline ::testing::AssertionResult sameBytes(const std::string &expected, const std::string &actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  return ::testing::AssertionFailure() << "lengths " << expected.size() << " and " << actual.size()
                                       << ", first difference at " << at;
}

}  // namespace tablekit::testing
