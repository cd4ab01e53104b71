// tablekit: the companion tool of remitex for the people who run and support
// it. Makes table sets from layout files, shows headers, dumps records,
// finds records by an index key, checks every file of a table, mends a
// record count that a crash left wrong, rebuilds indexes and evaluates
// expressions.
// The commands live in *_command.cc; this file picks one and prints the
// tool's help.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "status.h"

namespace {

// Written whole to standard error when no command is given and to standard output on request. The
// exit-status list is text only; the values returned come from status.h and from the commands.
constexpr char kHelp[] =
    "usage: tablekit COMMAND [ARGUMENTS]\n"
    "\n"
    "The companion tool of remitex: makes, shows, dumps, checks and mends its\n"
    "tables and rebuilds their indexes.\n"
    "\n"
    "commands:\n"
    "  create LAYOUT DIR         make the tables a layout file describes in DIR\n"
    "  info TABLE|DIR...         show headers and fields; check record counts\n"
    "  dump TABLE|DIR            print records as CSV or JSON (--json), or the\n"
    "                            level tables along their links (--follow), or\n"
    "                            in the order of an index tag (--tag NAME)\n"
    "  check TABLE|DIR...        check every file of tables: data, memo and index\n"
    "                            files, one line each\n"
    "  repair TABLE|DIR... --yes set a record count to the whole records present\n"
    "  reindex TABLE|DIR...      rebuild the index files of tables; make again\n"
    "                            one that no longer opens\n"
    "  eval TABLE EXPRESSION     evaluate an expression on every record, with its\n"
    "                            key bytes (--key)\n"
    "  seek TABLE TAG KEY        print the records whose key in an index tag is\n"
    "                            KEY (or, in a character tag, begins with it)\n"
    "\n"
    "'tablekit COMMAND --help' tells more of each; 'tablekit --version' prints\n"
    "the version.\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  bad command line (also: a tag the index files do not have)\n"
    "  2  a file or directory is missing or cannot be read or made: a table, its\n"
    "     memo file, the production index its header names (also: a table has\n"
    "     no index file for a tag)\n"
    "  3  a table, its memo file or an index file is damaged (the message names\n"
    "     the file), or a record count disagrees with the table's length\n"
    "  4  the layout file has errors\n"
    "  5  a change needs --yes (repair) or --force (create)\n"
    "  6  the engine failed while making, writing or checking a table or an\n"
    "     index\n"
    "  7  a table is open in another program that excludes this use, or could\n"
    "     not be locked\n"
    "  8  an expression has errors\n"
    "When several things go wrong, the highest status is returned.\n";

// name must equal argv[1] exactly. run gets the arguments after the command name, and its result
// becomes the process's exit status.
struct Command {
  const char *name;
  int (*run)(const std::vector<std::string> &args);
};

// Dispatch is driven by this table alone; kHelp is separate text, so a new command needs both an
// entry here and a line there.
constexpr Command kCommands[] = {
    {"create", tktool::createCommand},
    {"info", tktool::infoCommand},
    {"dump", tktool::dumpCommand},
    {"repair", tktool::repairCommand},
    {"eval", tktool::evalCommand},
    {"seek", tktool::seekCommand},
    {"reindex", tktool::reindexCommand},
    {"check", tktool::checkCommand},
};

}  // namespace

int main(int argc, char **argv) {
  // A bare "tablekit" prints the help as an error and returns kUsage, which the tests expect as
  // status 1.
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return tktool::kUsage;
  }
  const std::string name = argv[1];
  // Checked before the table, so "help", "-h" and "--help" can never reach a command.
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kHelp, stdout);
    return tktool::kOk;
  }
  if (name == "--version") {
    // TABLEKIT_VERSION is pasted into the literal at compile time, so it must be a string literal.
    std::puts("tablekit " TABLEKIT_VERSION);
    return tktool::kOk;
  }
  for (const Command &command : kCommands) {
    // Passes argv[2] onward. For example, "tablekit info X" calls infoCommand with {"X"}, and each
    // command parses its own options, including its own --help.
    if (name == command.name) return command.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "tablekit: unknown command '%s' (see 'tablekit --help')\n", name.c_str());
  return tktool::kUsage;
}
