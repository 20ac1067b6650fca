/*
 * Decides which channels are traced and writes their lines to standard error or a file. The
 * environment is read on first use, by Enabled or Write, into one Settings object guarded by its
 * mutex. Two atomics mirror the outcome, so Enabled can refuse without locking while nothing is
 * on. Printf formats its text and passes it to Write, which builds the whole line before taking
 * the lock.
 */
#include "Trace.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace trace {
namespace {

struct Settings {
  std::mutex lock;  // guards everything below
  bool all = false;
  std::vector<std::string> channels;
  FILE* out = nullptr;  // stderr or an opened file
  bool ownsOut = false;
  bool loaded = false;
};

Settings& State() {
  static Settings* s = new Settings;  // lives to the very end: threads may trace at exit
  return *s;
}

const auto kStart = std::chrono::steady_clock::now();

// Whether any channel is on, for the check without the lock; meaningful once kLoaded.
std::atomic<bool> gAnyOn{false};   // atomic: read by every thread that traces
std::atomic<bool> gLoaded{false};  // atomic: the settings have been read

// The caller holds s.lock. Starts from nothing, so it serves the first load and Reload alike; a
// file opened by an earlier load is closed, stderr never.
void LoadLocked(Settings& s) {
  s.all = false;
  s.channels.clear();
  if (s.ownsOut && s.out) std::fclose(s.out);
  s.out = stderr;
  s.ownsOut = false;
  if (const char* v = std::getenv("ORVANE_TRACE")) {
    std::string list = v;
    size_t pos = 0;
    // Empty items are skipped and a leading plus is dropped: "+win32,,bass" gives win32 and bass.
    while (pos <= list.size()) {
      size_t comma = list.find(',', pos);
      if (comma == std::string::npos) comma = list.size();
      std::string item = list.substr(pos, comma - pos);
      if (!item.empty() && item[0] == '+') item.erase(0, 1);
      if (item == "all")
        s.all = true;
      else if (!item.empty())
        s.channels.push_back(item);
      pos = comma + 1;
    }
  }
  if (const char* f = std::getenv("ORVANE_TRACE_FILE"); f && *f) {
    std::string path = f;
    if (size_t p = path.find("%p"); p != std::string::npos)
      path.replace(p, 2, std::to_string(getpid()));
    // Opened for appending; when that fails, the output stays stderr.
    if (FILE* file = std::fopen(path.c_str(), "a")) {
      s.out = file;
      s.ownsOut = true;
    }
  }
  s.loaded = true;
  // Stored before gLoaded, so a thread that sees gLoaded set also sees the answer of a finished
  // load.
  gAnyOn.store(s.all || !s.channels.empty());
  gLoaded.store(true);
}

}  // namespace

bool Enabled(std::string_view channel) {
  if (gLoaded.load(std::memory_order_acquire) && !gAnyOn.load(std::memory_order_acquire))
    return false;
  Settings& s = State();
  std::lock_guard guard(s.lock);
  if (!s.loaded) LoadLocked(s);
  if (s.all) return true;
  for (const auto& c : s.channels)
    if (c == channel) return true;
  return false;
}

void Write(std::string_view channel, std::string_view text) {
  char name[32] = "?";
  pthread_getname_np(pthread_self(), name, sizeof name);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart).count();
  std::string line;
  line.reserve(text.size() + 48);
  char head[96];
  // The precision bounds the channel, as a string_view need not end in a zero. Only this head is
  // held to 96 bytes; the text is appended whole.
  std::snprintf(head, sizeof head, "%10.3f %s %.*s: ", ms, name, int(channel.size()),
                channel.data());
  line += head;
  line += text;
  line += '\n';

  Settings& s = State();
  std::lock_guard guard(s.lock);
  // Write may come before any Enabled call, and s.out is null until the first load.
  if (!s.loaded) LoadLocked(s);
  std::fwrite(line.data(), 1, line.size(), s.out);
  std::fflush(s.out);
}

void Printf(std::string_view channel, const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the full length without the terminator: 1023 characters still fit, while
  // 1500 take a second pass into 1501 bytes, trimmed back to 1500. The first pass used up args, so
  // it is started again.
  if (size_t(n) < sizeof buf) {
    Write(channel, std::string_view(buf, size_t(n)));
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.resize(size_t(n));
  Write(channel, big);
}

void Reload() {
  Settings& s = State();
  std::lock_guard guard(s.lock);
  LoadLocked(s);
}

void SetThreadName(const char* name) {
  // Linux refuses a longer name instead of shortening it, so it is cut here to 15 characters and
  // the terminator; "sound[callback]" just fits.
  char cut[16];
  std::snprintf(cut, sizeof cut, "%s", name);
  pthread_setname_np(pthread_self(), cut);
}

std::string Escaped(std::string_view text, size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    // The limit counts output bytes and is tested before each character, so an escape may
    // overshoot it by three: with limit 4, a, b, newline, c becomes ab\x0A... in full.
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    // Unsigned, so bytes from 0x80 up are not taken for control characters and pass unchanged.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace trace
