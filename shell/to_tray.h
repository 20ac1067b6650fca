// The unit to_tray: the five tray icons, the balloon notice and the station menu.
//
// The unit keeps no list of icons: one notify-icon record, IconData, is filled anew by
// every call and handed to Shell_NotifyIconA. Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vcl/Text.h"
#include "platform/win32/Windows.h"

// The one notify-icon record every call fills.
extern NOTIFYICONDATAA IconData;

// The popup menu of all stations, 0 while none exists; and one menu tag per entry of
// the station list, same index.
extern HMENU StationMenu;
extern std::vector<int32_t> MenuTags;

// Fills IconData for icon `index` (image `kind`, tip "<tipPrefix> <5 - index>") and
// performs `operation`: 0 add, 1 modify, 2 remove; any other value sends nothing.
// Kinds: 0 "pn" (selected), 1 "pm" (icon 4 while another station is selected),
// 2 "pw" (not selected), 3 to 6 the system's error, question, warning and information
// icons; any other kind keeps the icon of the previous call.
void SetTrayIcon(int16_t kind, int16_t operation, int16_t index, const AnsiString& tipPrefix);

// Shows a balloon at the icon that the last SetTrayIcon addressed. Kinds: 0 none,
// 1 information, 2 error, 3 warning; any other kind keeps the previous symbol.
void ShowBalloon(int16_t kind, const AnsiString& text, const AnsiString& title);

// Builds StationMenu and MenuTags from the station list, at start-up and whenever the
// list is read anew; the selected station is marked.
void BuildStationMenu();
// Marks the station at `position` in the menu (a check mark, which the panel's menu
// shows too) and takes the mark off the one marked before; -1 marks none. Main thread.
void MarkStationInMenu(int32_t position);

// Opens StationMenu at the mouse cursor; the choice comes back to the owner of the
// icons as WM_COMMAND with the entry's position in wParam and 0 in lParam.
void ShowStationMenu(UINT mouseMessage);

namespace shell {

// Image kinds of SetTrayIcon used by the tray programs.
inline constexpr int16_t kImageSelected = 0;  // "pn"
inline constexpr int16_t kImageMarked = 1;    // "pm"
inline constexpr int16_t kImageIdle = 2;      // "pw"

// Operations of SetTrayIcon.
inline constexpr int16_t kIconAdd = 0;
inline constexpr int16_t kIconModify = 1;
inline constexpr int16_t kIconRemove = 2;

// Balloon kinds of ShowBalloon.
inline constexpr int16_t kBalloonInfo = 1;
inline constexpr int16_t kBalloonError = 2;
inline constexpr int16_t kBalloonWarning = 3;

inline constexpr int kIconCount = 5;
inline constexpr UINT kFirstIconMessage = 1246;  // icon i sends 1246 + i

// Size of IconData as the program declares it to the shell: the layout that carries
// the balloon fields.
inline constexpr DWORD kIconDataSize = 488;

// Number of the tray host's "TaskbarCreated" message; 0 until InitTrayUnit.
extern UINT TaskbarCreatedMessage;

// Obtains TaskbarCreatedMessage. Called once at start-up.
void InitTrayUnit();

// The tip of icon `index` that SetTrayIcon gives it: "<tipPrefix> <5 - index>", cut to
// what a tip holds.
AnsiString IconTip(int16_t index, const AnsiString& tipPrefix);

// The menu text and menu tag of a station-list name: "Radio X [3]" shows as "Radio X "
// with tag 3; a name without "[" shows whole and has tag 0.
AnsiString MenuText(const AnsiString& name);
int32_t MenuTag(const AnsiString& name);

}  // namespace shell
