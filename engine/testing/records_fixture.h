// Test support for the records unit and the tests built on it (appends,
// zaps, navigation, expressions, indexes): a fixture with a temporary
// directory, a context whose messages are captured and a fixed local date,
// tables of a few plain fields written with the .DBF image writer, and
// readers of the header and records that bypass the engine.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "platform/platform.h"
#include "testing/captured_context.h"
#include "testing/dbf_image.h"
#include "testing/dbt_image.h"
#include "testing/little_endian.h"
#include "testing/scratch_files.h"

namespace tablekit::testing {

// The fields of the tables most tests use: width 1 + 6 + 10 + 8 + 1 = 26.
inline const std::vector<FieldDef> &plainFields() {
  static const std::vector<FieldDef> fields = {
      {"ID", 'N', 6, 0}, {"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}};
  return fields;
}

// n records whose ID field holds 1 ... n.
inline std::vector<std::vector<std::string>> numberedRows(int n) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({std::to_string(i), "name" + std::to_string(i), "20240101", "T"});
  return rows;
}

// The local date the engine sees in these tests.
inline platform::LocalTime &fixedNow() {
  static platform::LocalTime now{2031, 7, 4, 12, 0, 0, 0};
  return now;
}

class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() {
    platform::methods().localTime = [](platform::LocalTime *out) { *out = fixedNow(); };
  }

  std::string write(const std::string &name, const std::string &bytes) {
    const std::string path = dir / name;
    writeWhole(path, bytes);
    return path;
  }

  // A table of plainFields() with records 1 ... n.
  std::string numbered(const std::string &name, int n) { return write(name, dbfBytes(plainFields(), numberedRows(n))); }

  DATA4 *open(const std::string &path, char accessMode = 0) {
    c4.accessMode = accessMode;
    DATA4 *data = d4open(&c4, path.c_str());
    EXPECT_NE(nullptr, data) << Context::lastMessage();
    return data;
  }

  static long headerCount(const std::string &bytes) { return getI32(bytes, dbf_layout::kCountAt); }
  static unsigned headerLength(const std::string &bytes) { return getU16(bytes, dbf_layout::kHeaderLengthAt); }
  static unsigned recordWidth(const std::string &bytes) { return getU16(bytes, dbf_layout::kRecordWidthAt); }
  // The three date bytes: year - 1900, month, day.
  static std::vector<int> headerDate(const std::string &bytes) {
    const std::size_t at = dbf_layout::kDateAt;
    return {static_cast<unsigned char>(bytes[at]), static_cast<unsigned char>(bytes[at + 1]),
            static_cast<unsigned char>(bytes[at + 2])};
  }
  // Record r (from 1) as stored.
  static std::string record(const std::string &bytes, long r) {
    return bytes.substr(headerLength(bytes) + (r - 1) * recordWidth(bytes), recordWidth(bytes));
  }
  // The ID field of record r, trimmed.
  static std::string idOf(const std::string &bytes, long r) {
    std::string id = record(bytes, r).substr(1, 6);
    id.erase(0, id.find_first_not_of(' '));
    return id;
  }

  TempDir dir;
  Context ctx;
  CODE4 &c4 = ctx.c4;
};

}  // namespace tablekit::testing
