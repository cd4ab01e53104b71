// Test support for the translator's tests and the whole-run tests: a table
// set made from layout text (the layout file of tablekit create) with the
// engine's d4create. The layout parser is the tool's: the tests that use
// this link tablekit_tool.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "layout.h"
#include "tablekit.h"

namespace tablekit::testing {

// Makes the tables of `layoutText` (the layout file format of tablekit
// create) in `dir`, which is made when missing. Returns "" or what failed.
inline std::string makeTables(const std::filesystem::path &dir, const std::string &layoutText) {
  std::istringstream in(layoutText);
  tktool::Layout layout;
  std::vector<std::string> errors;
  if (!tktool::parseLayout(in, "layout", &layout, &errors)) return errors.empty() ? "bad layout" : errors.front();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  CODE4 cb;
  code4initLow(&cb, 0, TK_HEADER_VERSION, sizeof(CODE4), 1);
  c4setAutoOpen(&cb, 0);
  c4setSafety(&cb, 0);
  std::string failure;
  for (const tktool::LayoutTable &table : layout.tables) {
    std::vector<FIELD4INFO> info;
    for (const tktool::LayoutField &field : table.fields) {
      info.push_back({const_cast<char *>(field.name.c_str()), static_cast<short>(field.type),
                      static_cast<unsigned short>(field.len), static_cast<unsigned short>(field.dec), 0});
    }
    info.push_back({nullptr, 0, 0, 0, 0});
    const std::string path = (dir / table.name).string();
    DATA4 *data = d4create(&cb, path.c_str(), info.data(), nullptr);
    if (data == nullptr) {
      failure = "cannot create " + path;
      break;
    }
    d4close(data);
  }
  c4setErrorCode(&cb, 0);
  code4initUndo(&cb);
  return failure;
}

// The default table set that ships with the program.
inline std::string defaultLayout(const std::string &sourceDir) {
  std::ifstream in(sourceDir + "/layouts/default.layout");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tablekit::testing
