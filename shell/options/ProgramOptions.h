// The command line of every program. The programs take no arguments: with none they
// start as usual; --help and --version are answered on standard output, anything else
// is refused with one line on standard error.
//
//   int main(int argc, char** argv) {
//     if (const auto status = options::Answer(argc, argv, help)) return *status;
//     ...
#pragma once

#include <optional>
#include <string>

namespace options {

// What --help tells about a program (UTF-8).
struct ProgramHelp {
  // The program's file name: "orvanelite".
  std::string Name;
  // One line: what the program is.
  std::string Summary;
  // Paragraphs after the summary (how to use it, where it keeps its files), each line
  // ending in a line break; may be empty.
  std::string Details;
};

// The version of every program of this source tree: "0.1".
const char* Version();

// The full --help text of a program, ending in a line break.
std::string HelpText(const ProgramHelp& help);

// Nothing when argv holds no argument: the program starts. Otherwise the arguments are
// answered in order until one decides, and the exit status comes back:
//   -h, --help       the help on standard output, 0
//   -V, --version    "<name> <version>" on standard output, 0
//   anything else    one line on standard error, 2
std::optional<int> Answer(int argc, char** argv, const ProgramHelp& help);

}  // namespace options
