/*
 * Turns argv into one of three outcomes: an empty optional (the program starts), 0 after the help
 * or version text, or 2 after a refusal. Both forms of Answer walk the arguments from argv[1] and
 * return at the first that decides; the form with a RadioCommand hands a help or version argument
 * to the plain one. It gathers the command in a local and copies it out only once the whole line
 * is accepted, so a refused line leaves the caller's command untouched.
 */
#include "shell/options/ProgramOptions.h"

#include <unistd.h>

#include <string_view>

namespace options {
namespace {

// The whole text, also when a pipe takes it in parts.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;  // a closed standard output changes nothing
    done += size_t(n);
  }
}

// An argument as the refusal quotes it: control characters (a line break would make
// the one line two) as \xNN.
std::string Quoted(std::string_view arg) {
  std::string out;
  for (const char ch : arg) {
    // Where char is signed, the bytes of UTF-8 text are negative; without the cast they would
    // count as below 0x20 and be escaped.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(ch);
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      out += ch;
    }
  }
  return out;
}

// `what` is printed as it comes, so callers pass user text through Quoted first.
int Refuse(const ProgramHelp& help, const std::string& what) {
  WriteAll(STDERR_FILENO, help.Name + ": " + what + "; try '" + help.Name + " --help'\n");
  return 2;
}

int RefuseArgument(const ProgramHelp& help, std::string_view arg) {
  // A lone "-" and an empty argument are "unexpected"; the size test also keeps arg[0] from being
  // read on an empty one.
  const std::string what =
      arg.size() > 1 && arg[0] == '-' ? "unknown option" : "unexpected argument";
  return Refuse(help, what + " '" + Quoted(arg) + "'");
}

struct CommandOption {
  const char* name;
  Command command;
};
constexpr CommandOption kCommands[] = {
    {"--next", Command::Next},   {"--previous", Command::Previous}, {"--station", Command::Station},
    {"--pause", Command::Pause}, {"--play", Command::Play},         {"--quit", Command::Quit},
};

// A station number as a user writes it: decimal digits, the first not 0, and small
// enough for a position of the list.
std::optional<int32_t> StationNumber(std::string_view text) {
  // Five digits give at most 99999, so the sum below cannot overflow: "32768" fails at the range
  // test, "100000" already here.
  if (text.empty() || text.size() > 5 || text[0] == '0') return std::nullopt;
  int32_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  if (value > 32767) return std::nullopt;
  return value;
}

}  // namespace

const char* Version() { return ORVANE_VERSION; }

std::string HelpText(const ProgramHelp& help) {
  std::string text = "Usage: " + help.Name + " [--help | --version]\n\n" + help.Summary + "\n";
  // Details ends its own last line, so only the blank line before it is added.
  if (!help.Details.empty()) text += "\n" + help.Details;
  text +=
      "\nOptions:\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n";
  if (help.TakesCommands)
    text +=
        "\n"
        "Commands for the " +
        help.Name +
        " that runs already (exit status 0 once it took the\n"
        "command, 1 when none runs, 2 for a station it does not have):\n"
        "  --next         play the next station (what Super+1 does)\n"
        "  --previous     play the station before\n"
        "  --station N    play station N, counted from 1 as in the menu\n"
        "  --pause        silence the station that plays\n"
        "  --play         play the selected station again\n"
        "  --quit         end the radio\n";
  return text;
}

std::optional<int> Answer(int argc, char** argv, const ProgramHelp& help) {
  for (int i = 1; i < argc; ++i) {
    // A string_view cannot be built from a null pointer; a null entry is read as "" and refused.
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "-h" || arg == "--help") {
      WriteAll(STDOUT_FILENO, HelpText(help));
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      WriteAll(STDOUT_FILENO, help.Name + " " + Version() + "\n");
      return 0;
    }
    return RefuseArgument(help, arg);
  }
  return std::nullopt;
}

std::optional<int> Answer(int argc, char** argv, const ProgramHelp& help, RadioCommand* command) {
  RadioCommand found;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version") {
      // A command line of its own, so that the plain form sees this argument first whatever stood
      // before it.
      char* alone[] = {argv[0], argv[i], nullptr};
      return Answer(2, alone, help);
    }
    const CommandOption* option = nullptr;
    std::string_view value;
    bool hasValue = false;
    for (const CommandOption& c : kCommands) {
      const std::string_view name = c.name;
      if (arg == name) {
        option = &c;
      } else if (c.command == Command::Station && arg.substr(0, name.size() + 1) == "--station=") {
        option = &c;
        // "--station=7" gives "7"; "--station=" gives an empty value, which StationNumber refuses
        // without taking the next argument.
        value = arg.substr(name.size() + 1);
        hasValue = true;
      }
    }
    if (!option) return RefuseArgument(help, arg);
    // The same command given twice is refused too.
    if (found.What != Command::None)
      return Refuse(help, "one command at a time ('" + Quoted(arg) + "' follows another)");
    found.What = option->command;
    if (option->command != Command::Station) continue;
    if (!hasValue) {
      if (i + 1 >= argc || argv[i + 1] == nullptr)
        return Refuse(help, "--station wants the number of a station, from 1 on");
      // The value is consumed whatever it looks like: "--station --help" is refused as a bad
      // number and shows no help.
      value = argv[++i];
    }
    const auto number = StationNumber(value);
    if (!number)
      return Refuse(help, "'" + Quoted(value) +
                              "' is not a station number: --station takes a whole number "
                              "from 1 on, as the menu counts the stations");
    found.Station = *number;
  }
  *command = found;
  return std::nullopt;
}

}  // namespace options
