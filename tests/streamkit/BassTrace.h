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
// buffered, a failure inside) are not calls.
std::vector<BassCall> BassCalls(const std::string& trace);

}  // namespace streamkit
