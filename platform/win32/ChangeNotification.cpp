// Change notification for one file over inotify; see ChangeNotification.h.
#include "platform/win32/ChangeNotification.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "platform/trace/Trace.h"
#include "platform/win32/WinUser.h"

namespace win32 {

struct FileWatch {
  std::string path;
  HWND window = nullptr;
  UINT message = 0;
  int inotify = -1;
  int wake = -1;  // eventfd: EndFileChanges wakes the thread with it
  // The folders watched and the name looked for in each: the path's own, and the one a
  // symbolic link leads to. Watcher thread only.
  std::map<int, std::set<std::string>> names;
  std::thread thread;
};

namespace {

// What an editor's save does to a folder entry: written and closed, moved in or out,
// created, deleted, its mode changed. A bare write is not enough: an editor that
// truncates the file and then writes it is seen only once it has closed it.
constexpr uint32_t kEntryEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;

// An editor's save comes as several events (write the new file, rename it over the old,
// change its mode): the message waits until none came for this long.
constexpr int kSettleMs = 50;

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Watches the folder of `path` for its name.
void WatchFolderOf(FileWatch& watch, const std::string& path) {
  std::string folder, name;
  SplitPath(path, folder, name);
  const int wd = inotify_add_watch(watch.inotify, folder.c_str(), kEntryEvents | IN_ONLYDIR);
  TRACE_CALL("win32", "inotify_add_watch(\"%s\") = %d%s%s", folder.c_str(), wd, wd < 0 ? " " : "",
             wd < 0 ? std::strerror(errno) : "");
  if (wd >= 0) watch.names[wd].insert(name);
}

// The file a symbolic link at the path names now gets its folder watched too.
void FollowLink(FileWatch& watch) {
  struct stat link {};
  if (lstat(watch.path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return;
  char* real = realpath(watch.path.c_str(), nullptr);
  if (real == nullptr) return;
  const std::string target = real;
  std::free(real);
  if (target != watch.path) WatchFolderOf(watch, target);
}

// Reads what inotify has; true when one of the events is about a name looked for.
bool ReadEvents(FileWatch& watch) {
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool relevant = false;
  for (;;) {
    const ssize_t n = read(watch.inotify, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += ssize_t(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        relevant = true;  // events were lost: the file may have changed
        continue;
      }
      const auto found = watch.names.find(event->wd);
      if (found == watch.names.end() || event->len == 0) continue;
      if (found->second.count(event->name) != 0) relevant = true;
    }
  }
  return relevant;
}

void Run(FileWatch* watch) {
  trace::SetThreadName("win32[filewatch]");
  pollfd fds[2] = {{watch->wake, POLLIN, 0}, {watch->inotify, POLLIN, 0}};
  bool pending = false;
  for (;;) {
    // While a change waits to settle, the poll times out after the settling time.
    const int ready = poll(fds, 2, pending ? kSettleMs : -1);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;  // EndFileChanges
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      if (ReadEvents(*watch)) {
        pending = true;
        // A link may now name another file, in another folder.
        FollowLink(*watch);
      }
      continue;
    }
    if (ready == 0 && pending) {
      pending = false;
      TRACE_CALL("win32", "file changed: \"%s\": PostMessageA(%p, 0x%x)", watch->path.c_str(),
                 static_cast<void*>(watch->window), watch->message);
      PostMessageA(watch->window, watch->message, 0, 0);
    }
  }
}

}  // namespace

FileWatch* WatchFileChanges(const std::string& path, HWND window, UINT message) {
  auto* watch = new FileWatch;
  watch->path = path;
  watch->window = window;
  watch->message = message;
  watch->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watch->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch->inotify >= 0 && watch->wake >= 0) {
    WatchFolderOf(*watch, path);
    FollowLink(*watch);
  }
  if (watch->names.empty()) {
    TRACE_CALL("win32", "WatchFileChanges(\"%s\", %p, 0x%x) = (nil)", path.c_str(),
               static_cast<void*>(window), message);
    if (watch->inotify >= 0) close(watch->inotify);
    if (watch->wake >= 0) close(watch->wake);
    delete watch;
    return nullptr;
  }
  watch->thread = std::thread(Run, watch);
  TRACE_CALL("win32", "WatchFileChanges(\"%s\", %p, 0x%x) = %p", path.c_str(),
             static_cast<void*>(window), message, static_cast<void*>(watch));
  return watch;
}

void EndFileChanges(FileWatch* watch) {
  if (watch == nullptr) return;
  TRACE_CALL("win32", "EndFileChanges(%p)", static_cast<void*>(watch));
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(watch->wake, &one, sizeof one);
  if (watch->thread.joinable()) watch->thread.join();
  close(watch->inotify);
  close(watch->wake);
  delete watch;
}

}  // namespace win32
