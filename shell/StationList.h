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
// Threads: the main thread loads and reads the list; with a delayed start the timer
// thread looks up URLs and records "default" while the main thread runs. Every read or
// write of the list after start-up holds StationListLock. The number of entries never
// changes after loading (recording replaces the text of an entry), so EntryCount is
// read without the lock.
#pragma once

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

// Number of entries of StationList, fixed once the list is loaded.
extern int32_t EntryCount;

// Folder of the running program file, ending in "/".
std::string ProgramFolder();

// Where stations.ini lives: in `programFolder` when that folder is writable; otherwise
// (an installed copy) in $XDG_CONFIG_HOME/<programName>/ (~/.config when the variable
// is unset or not an absolute path), creating that folder.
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

// Records the station started last: "default" becomes `position`, and the whole list
// is written to StationsPath (replaced atomically; a symbolic link stays a link and the
// file it names is replaced; the file's mode is kept). Raises EInOutError, and leaves
// the file as it is, when it cannot be written or the user may not write it (no write
// permission; for root, no write bit at all).
void RecordStation(int32_t position);

// The position "default" names. Raises EConvertError when "default" is missing or is
// not an integer. Main thread, at start-up.
int32_t DefaultPosition();

// What in the loaded list does not follow the layout, one sentence each (empty when
// it does). Main thread, at start-up.
std::vector<std::string> LayoutFaults();

}  // namespace shell
