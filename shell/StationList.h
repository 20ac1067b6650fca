// The station list file stations.ini and the station list loaded from it.
//
// Layout, by position (count entries, N = count - 3 stations):
//   0 .. N-1   "<station name>=<stream URL>"   the stations; menu item id = position
//   N          "default=<position>"            menu separator; the station started last
//   N+1        "<About menu text>="
//   N+2        "<Exit menu text>="
// The file is code page 1251 text with CR LF line ends; the shell finds the stations,
// About and Exit by position alone.
//
// The file is the user's: it may be edited while the radio runs. The radio watches it
// and takes a saved edit at once (ReloadStationList); when it records "default" it
// changes that one line in the file as it stands on disk and leaves every other byte
// as it is (line ends, code page, whatever the user wrote). A file that does not parse
// as a list is never written: the radio keeps the list it has until the user saves one
// that parses. A deleted file is written anew, from the list the radio has, at the next
// recording.
//
// Threads: StationList is replaced whole by the main thread whenever the file changes,
// while the timer thread of a delayed start looks up a station's name and URL and
// records "default". So every read or write of StationList, at start-up too, holds
// StationListLock, and nothing keeps a pointer or reference into the list past the
// lock. EntryCount is written with the lock held and only by the main thread, so the
// main thread reads it without the lock; other threads take the lock or live with a
// count that is a moment old.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Text.h"

// The loaded stations.ini; created at start-up, freed at shutdown.
extern TStringList* StationList;

// Full path of stations.ini.
extern AnsiString StationsPath;

namespace shell {

// Guards StationList once the program runs (see above). Taken after StartLock, never
// before it.
extern std::mutex StationListLock;

// Number of entries of StationList (see above).
extern std::atomic<int32_t> EntryCount;

// Folder of the running program file, ending in "/".
std::string ProgramFolder();

// Where stations.ini lives: in `programFolder` when that folder is writable and is not
// that of an installed copy (one with its library folder beside it, as the install
// rules lay it out); otherwise in $XDG_CONFIG_HOME/<programName>/ (~/.config when the
// variable is unset or not an absolute path), creating that folder.
std::string ChooseStationsPath(const std::string& programFolder, const std::string& programName);

// Writes `content` followed by one CR LF to a new file at `path`, replacing it whole.
// Raises EInOutError when the file cannot be created or written.
void CreateStationsFile(const AnsiString& path, const AnsiString& content);

// Loads StationList from StationsPath and sets EntryCount. Raises EInOutError.
void LoadStationList();

// Frees StationList.
void FreeStationList();

// The stream URL of the station at `position`: the value of the first entry whose name
// is the raw name of that entry, tag suffix included. Empty for a position that does
// not exist.
AnsiString StationUrl(int32_t position);

// The name of the entry at `position` ("" for a position that does not exist).
AnsiString StationName(int32_t position);

// Whether `position` holds a station that can be played: one of the first count - 3
// entries, not a "default" separator, with a URL.
bool HoldsStation(int32_t position);

// Records the station started last: "default" becomes `position` in the list, and in
// the file as it stands on disk, where only the value of its first "default" line
// changes (WithDefault). The file is replaced atomically (a symbolic link stays a link
// and the file it names is replaced; the file's mode is kept), and only if it still
// holds what was read: a save of the user's that came in between is read again and
// the change made to it. A file that says already what it would say is left alone; a
// missing file is written from the list; a file that does not parse (StationListFault)
// is left alone and the skipped recording is traced. Raises EInOutError, and leaves the
// file as it is, when it cannot be read or written or the user may not write it (no
// write permission; for root, no write bit at all).
void RecordStation(int32_t position);

// Why `text`, the bytes of a station list file, does not parse as a station list (one
// sentence, UTF-8); empty when it parses: it has a line named "default" (letter case
// ignored) whose value is an integer, and no zero byte.
std::string StationListFault(const AnsiString& text);

// `text` with the value of its first "default" entry (letter case ignored) set to
// `position`, written "default=<position>"; every other byte, the line ends included,
// as it was. `text` unchanged when it has no such entry.
AnsiString WithDefault(const AnsiString& text, int32_t position);

// What ReloadStationList found.
enum class ListReload {
  Unchanged,  // the file holds the list the radio has (its bytes may differ)
  Changed,    // StationList holds the file's new lines
  Missing,    // no file; the radio keeps its list and writes it at the next recording
  Broken,     // the file does not parse; the radio keeps its list
  Unreadable  // the file cannot be read (no permission, a folder in its place); the
              // radio keeps its list, and the next recording tells what is wrong
};

// Reads StationsPath again after it changed on disk. `why` gets what is wrong with a
// Broken or Unreadable file (UTF-8). Main thread.
ListReload ReloadStationList(std::string* why);

// The position "default" names. Raises EConvertError when "default" is missing or is
// not an integer. Main thread, at start-up.
int32_t DefaultPosition();

// What in the loaded list does not follow the layout, one sentence each (empty when
// it does). Main thread, at start-up.
std::vector<std::string> LayoutFaults();

}  // namespace shell
