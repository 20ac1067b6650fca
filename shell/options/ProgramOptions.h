// The command line of every program. With no argument a program starts as usual;
// --help and --version are answered on standard output, anything else is refused with
// one line on standard error. The tray radios also take one command for the copy that
// runs already (--next, --previous, --station N, --pause, --play, --quit).
//
//   int main(int argc, char** argv) {
//     if (const auto status = options::Answer(argc, argv, help)) return *status;
//     ...
#pragma once

#include <cstdint>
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
  // The program takes the commands for a running copy (RadioCommand).
  bool TakesCommands = false;
};

// A command for the copy of a tray radio that runs already.
enum class Command { None, Next, Previous, Station, Pause, Play, Quit };

struct RadioCommand {
  Command What = Command::None;
  // --station N: the station as the menu counts them, from 1.
  int32_t Station = 0;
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

// The same for a program that takes commands for its running copy: nothing with
// `command` left at None when there is no argument (the program starts), nothing with
// `command` filled in for one command alone, which the caller sends. --help and
// --version decide as above, in order; a second command, an unknown option,
// or a station number that is not a whole number from 1 on ("3"; not "03", "+3", "3.0",
// " 3" or "0") is refused with one line on standard error, 2.
std::optional<int> Answer(int argc, char** argv, const ProgramHelp& help, RadioCommand* command);

}  // namespace options
