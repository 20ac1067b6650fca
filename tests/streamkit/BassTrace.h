// The BASS calls in a call trace (ORVANE_TRACE=bass), as the suites of the programs that
// play through BASS read them.
#pragma once

#include <string>
#include <vector>

namespace streamkit {

// One traced call: "BASS_StreamFree(5) = 1 (error 0)".
struct BassCall {
  std::string text;               // the whole call, as traced
  std::string name;               // "BASS_StreamFree"
  std::vector<std::string> args;  // "5"; a quoted argument keeps its quotes
  std::string result;             // "1"
};

// The calls in a trace's text, in order; the library's other lines (what a stream
// buffered, a failure inside) are not calls. The calls that read a stream's title
// (BASS_ChannelGetTags, BASS_ChannelSetSync) are left out: they follow a start, and the
// order of the start's own calls is what the suites hold.
std::vector<BassCall> BassCalls(const std::string& trace);

}  // namespace streamkit
