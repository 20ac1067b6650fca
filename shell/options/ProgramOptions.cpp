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

}  // namespace

const char* Version() { return ORVANE_VERSION; }

std::string HelpText(const ProgramHelp& help) {
  std::string text = "Usage: " + help.Name + " [--help | --version]\n\n" + help.Summary + "\n";
  if (!help.Details.empty()) text += "\n" + help.Details;
  text +=
      "\nOptions:\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n";
  return text;
}

std::optional<int> Answer(int argc, char** argv, const ProgramHelp& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "-h" || arg == "--help") {
      WriteAll(STDOUT_FILENO, HelpText(help));
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      WriteAll(STDOUT_FILENO, help.Name + " " + Version() + "\n");
      return 0;
    }
    const std::string what =
        arg.size() > 1 && arg[0] == '-' ? "unknown option" : "unexpected argument";
    WriteAll(STDERR_FILENO,
             help.Name + ": " + what + " '" + Quoted(arg) + "'; try '" + help.Name + " --help'\n");
    return 2;
  }
  return std::nullopt;
}

}  // namespace options
