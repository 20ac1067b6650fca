// Change notification for one file, the way a window hears of it: a message posted to
// the window each time the file may have changed on disk. It stands in for what a
// Windows program does with FindFirstChangeNotification or ReadDirectoryChangesW on the
// file's folder; here inotify watches the folder, on a thread of its own.
//
//   FileWatch* watch = win32::WatchFileChanges(path, window, kChangedMessage);
//   ... kChangedMessage arrives at window (wParam 0, lParam 0) after each change ...
//   win32::EndFileChanges(watch);
//
// What counts as a change: the file written and closed, created, deleted, renamed away
// or replaced by a rename (the way editors save), its mode changed. The folder is
// watched, not the file, so a file that goes and comes back is still seen; when the path
// is a symbolic link, the folder of the file it names is watched as well. Changes that
// come within a short while of each other (an editor's save is several steps) are told
// in one message, once the steps have settled.
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

namespace win32 {

struct FileWatch;

// Starts watching `path`; nullptr when its folder cannot be watched (the reason is in
// the trace). The window must outlive the watch.
FileWatch* WatchFileChanges(const std::string& path, HWND window, UINT message);

// Ends the watch and waits for its thread; no message is posted after it returns.
// nullptr is ignored.
void EndFileChanges(FileWatch* watch);

}  // namespace win32
