#include "tests/streamkit/BassTrace.h"

#include <optional>
#include <utility>

#include "tests/streamkit/Process.h"

namespace streamkit {
namespace {

// A traced call, or nothing when the text is not one ("... failed inside ...").
std::optional<BassCall> ParseCall(const std::string& text) {
  const size_t open = text.find('(');
  const size_t close = text.rfind(") = ");
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  BassCall call;
  call.text = text;
  call.name = text.substr(0, open);
  const std::string args = text.substr(open + 1, close - open - 1);
  std::string arg;
  bool quoted = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && c == ',' && i + 1 < args.size() && args[i + 1] == ' ') {
      call.args.push_back(arg);
      arg.clear();
      ++i;
      continue;
    }
    arg += c;
  }
  call.args.push_back(arg);
  const std::string rest = text.substr(close + 4);
  call.result = rest.substr(0, rest.find(' '));
  return call;
}

}  // namespace

std::vector<BassCall> BassCalls(const std::string& trace) {
  std::vector<BassCall> calls;
  for (const std::string& line : Lines(trace)) {
    const size_t at = line.find(" bass: BASS_");
    if (at == std::string::npos) continue;
    std::optional<BassCall> call = ParseCall(line.substr(at + 7));
    // The calls of a start, without those that read tags, watch for them or set the volume.
    if (!call || call->name == "BASS_ChannelGetTags" || call->name == "BASS_ChannelSetSync" ||
        call->name == "BASS_SetConfig" || call->name == "BASS_GetConfig")
      continue;
    calls.push_back(std::move(*call));
  }
  return calls;
}

}  // namespace streamkit
