// Option parsing, messages and table finding for the tablekit commands.
#include "cli.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "status.h"

namespace tktool {
namespace fs = std::filesystem;

// Exact, case-sensitive match of the stored option name against name; true as soon as any parsed
// option carries it.
bool ParsedArgs::has(const char *name) const {
  return std::any_of(options.begin(), options.end(), [name](const auto &option) { return option.first == name; });
}

// Collects the values of every occurrence in command-line order, so a repeated "--table" yields
// each name; a flag contributes an empty string.
std::vector<std::string> ParsedArgs::values(const char *name) const {
  std::vector<std::string> found;
  for (const auto &option : options) {
    if (option.first == name) found.push_back(option.second);
  }
  return found;
}

// One pass over args. An argument not starting with '-', a lone "-", and everything after "--"
// become operands, so operands and options may interleave. Options are appended to out in the
// order given. It stops at the first fault, leaving out partly filled.
bool parseArgs(const char *command, const std::vector<std::string> &args, const OptionRule *rules, size_t nRules,
               ParsedArgs *out) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out->operands.push_back(arg);
      continue;
    }
    // The "--" marker itself is kept neither as an operand nor as an option.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help is recognised before the rules are searched, so no command has to list it.
    if (arg == "--help" || arg == "-h") {
      out->help = true;
      continue;
    }
    // Rule names match exactly, so "--Force" counts as unknown.
    const OptionRule *rule = std::find_if(rules, rules + nRules, [&arg](const OptionRule &s) { return arg == s.name; });
    if (rule == rules + nRules) {
      complain(command, kUsage, "unknown option '" + arg + "' (see 'tablekit " + command + " --help')");
      return false;
    }
    std::string value;
    // The value is simply the next argument, whatever it looks like: "--table --force" takes
    // "--force" as the value.
    if (rule->takesValue) {
      if (i + 1 >= args.size()) {
        complain(command, kUsage, std::string("option ") + rule->name + " needs a value");
        return false;
      }
      value = args[++i];
    }
    out->options.emplace_back(rule->name, value);
  }
  return true;
}

// Returning status lets callers write "return complain(...)" in a single statement.
int complain(const char *command, int status, const std::string &message) {
  std::fprintf(stderr, "tablekit %s: %s\n", command, message.c_str());
  return status;
}

namespace {

// Upper-cases the last four characters and compares them: "t.dbf" and "T.Dbf" match. Names shorter
// than four characters, such as "dbf", never do.
bool hasDbfExtension(const std::string &name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char &ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return ext == ".DBF";
}

}  // namespace

// Three cases are tried in order: an existing directory, any other existing path, then a
// case-insensitive lookup of the named file. Results are appended to tables, which is not cleared.
int findTables(const char *command, const std::string &path, std::vector<std::string> *tables) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) {
    std::vector<std::string> found;
    // An error from opening or advancing the iterator, or from is_regular_file, ends the loop and
    // is reported just below.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (hasDbfExtension(name) && it->is_regular_file(ec)) found.push_back(it->path().string());
    }
    if (ec) return complain(command, kNotFound, path + ": cannot read the directory: " + ec.message());
    if (found.empty()) return complain(command, kNotFound, path + ": no table (.DBF file) in this directory");
    // Every entry comes from the same directory, so sorting by base name orders them by file name
    // alone.
    std::sort(found.begin(), found.end(),
              [](const std::string &a, const std::string &b) { return baseName(a) < baseName(b); });
    tables->insert(tables->end(), found.begin(), found.end());
    return kOk;
  }
  // An existing path is taken as given, even without a .DBF extension.
  if (fs::exists(status)) {
    tables->push_back(path);
    return kOk;
  }
  // The engine finds a table whatever the case of its letters, and adds the
  // extension when it is missing: so does the tool.
  const fs::path asked(hasDbfExtension(path) ? path : path + ".DBF");
  // Example: "data/t" gives asked "data/t.DBF", dir "data" and wanted "t.DBF", which matches
  // "T.DBF" or "t.dbf". The first match in iteration order wins. A directory that cannot be read
  // falls through to "not found".
  const fs::path dir = asked.has_parent_path() ? asked.parent_path() : fs::path(".");
  const std::string wanted = asked.filename().string();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (sameName(name, wanted)) {
      tables->push_back(it->path().string());
      return kOk;
    }
  }
  return complain(command, kNotFound, path + ": no such table or directory");
}

// An operand whose finding fails is skipped while the rest still run. Statuses combine by maximum,
// so the highest one is returned.
int forEachTable(const char *command, const std::vector<std::string> &operands,
                 const std::function<int(const std::string &path)> &action) {
  int status = kOk;
  for (const std::string &operand : operands) {
    std::vector<std::string> tables;
    if (int found = findTables(command, operand, &tables)) {
      status = std::max(status, found);
      continue;
    }
    for (const std::string &path : tables) status = std::max(status, action(path));
  }
  return status;
}

// "DATA/LEVEL_3.DBF" with ".MDX" gives wanted "LEVEL_3.MDX" in "DATA"; a bare "T.DBF" searches
// ".".
std::vector<std::string> filesNamedLike(const std::string &table, const char *extension) {
  const fs::path path(table);
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string wanted = path.stem().string() + extension;
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (sameName(it->path().filename().string(), wanted) && it->is_regular_file(ec)) {
      // Rebuilding from dir keeps a result such as "T.MDX" free of a "./" prefix when the table
      // had no directory.
      found.push_back((path.has_parent_path() ? dir / it->path().filename() : it->path().filename()).string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Prefers the exact spelling "stem + extension". Otherwise it takes the first match in sorted
// order, or returns an empty string when there is none.
std::string fileNamedLike(const std::string &table, const char *extension) {
  const std::vector<std::string> found = filesNamedLike(table, extension);
  const std::string exact = fs::path(table).stem().string() + extension;
  for (const std::string &file : found) {
    if (baseName(file) == exact) return file;
  }
  return found.empty() ? std::string() : found.front();
}

// "T.DBF" has an empty parent, so the result is just "T.MDX".
std::string expectedFile(const std::string &table, const char *extension) {
  const fs::path path(table);
  return (path.parent_path() / path.stem()).string() + extension;
}

const char *stateWord(int status, bool missing) {
  switch (status) {
    case kOk: return "ok";
    case kNotFound: return missing ? "MISSING" : "UNREADABLE";
    case kDamaged: return "DAMAGED";
    case kInUse: return "IN USE";
    default: return "FAILED";
  }
}

// missing changes the output only for kNotFound. ("a.MDX", kNotFound, "x", true) gives "a.MDX:
// MISSING (x)"; with false it gives "a.MDX: UNREADABLE: x".
std::string fileState(const std::string &file, int status, const std::string &what, bool missing) {
  std::string text = file + ": " + stateWord(status, missing && status == kNotFound);
  if (what.empty()) return text;
  return text + (missing && status == kNotFound ? " (" + what + ")" : ": " + what);
}

// Sizes are compared first, so std::equal never reads past the end of b.
bool sameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Only '/' separates directories; a path without one is returned unchanged.
std::string baseName(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tktool
