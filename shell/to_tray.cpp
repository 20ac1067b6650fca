#include "shell/to_tray.h"

#include <algorithm>
#include <cstring>

#include "platform/vcl/SysUtils.h"
#include "shell/StationList.h"
#include "shell/TrayShell.h"

NOTIFYICONDATAA IconData{};
HMENU StationMenu = nullptr;
std::vector<int32_t> MenuTags;

namespace {
// The menu entry that carries the mark of the selected station, -1 for none; main thread.
int32_t MarkedEntry = -1;
}  // namespace

namespace shell {

UINT TaskbarCreatedMessage = 0;

void InitTrayUnit() { TaskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated"); }

AnsiString MenuText(const AnsiString& name) { return name.substr(0, name.find('[')); }

int32_t MenuTag(const AnsiString& name) {
  const size_t open = name.find('[');
  if (open == AnsiString::npos) return 0;
  // The tag is what stands between the "[" and the name's last character, read the
  // lenient way: "[12]" is 12, "[abc]" is 0, "[-3x]" is 3.
  const size_t first = open + 1;
  const size_t last = name.size() - 1;
  const AnsiString digits = last > first ? name.substr(first, last - first) : AnsiString();
  int32_t value = 0;
  int32_t code = 0;
  Val(digits, value, code);
  return value;
}

AnsiString IconTip(int16_t index, const AnsiString& tipPrefix) {
  // The prefix is a short string of at most 255 characters; the tip keeps 127.
  return (tipPrefix.substr(0, 255) + " " + IntToStr(5 - index)).substr(0, 127);
}

namespace {

// Copies at most `limit` characters of `text` into a zero-terminated field.
template <size_t N>
void CopyField(char (&field)[N], const AnsiString& text, size_t limit) {
  const size_t length = std::min({text.size(), limit, N - 1});
  text.copy(field, length);
  field[length] = '\0';
}

HICON IconOfKind(int16_t kind) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  switch (kind) {
    case 0:
      return LoadIconA(instance, "pn");
    case 1:
      return LoadIconA(instance, "pm");
    case 2:
      return LoadIconA(instance, "pw");
    case 3:
      return LoadIconA(nullptr, IDI_ERROR);
    case 4:
      return LoadIconA(nullptr, IDI_QUESTION);
    case 5:
      return LoadIconA(nullptr, IDI_WARNING);
    case 6:
      return LoadIconA(nullptr, IDI_INFORMATION);
    default:
      return IconData.hIcon;
  }
}

}  // namespace
}  // namespace shell

void SetTrayIcon(int16_t kind, int16_t operation, int16_t index, const AnsiString& tipPrefix) {
  IconData.cbSize = shell::kIconDataSize;
  IconData.hWnd = TrayWindow;
  IconData.uID = UINT(index);
  IconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  IconData.uCallbackMessage = shell::kFirstIconMessage + index;
  IconData.hIcon = shell::IconOfKind(kind);
  shell::CopyField(IconData.szTip, shell::IconTip(index, tipPrefix), 127);
  switch (operation) {
    case shell::kIconAdd:
      Shell_NotifyIconA(NIM_ADD, &IconData);
      break;
    case shell::kIconModify:
      Shell_NotifyIconA(NIM_MODIFY, &IconData);
      break;
    case shell::kIconRemove:
      Shell_NotifyIconA(NIM_DELETE, &IconData);
      break;
    default:
      break;  // fills the record and sends nothing
  }
}

void ShowBalloon(int16_t kind, const AnsiString& text, const AnsiString& title) {
  // Only the balloon fields: the icon, tip and callback message of the icon stay.
  IconData.cbSize = shell::kIconDataSize;
  IconData.uFlags = NIF_INFO;
  shell::CopyField(IconData.szInfo, text, 255);
  IconData.uTimeout = 5000;
  shell::CopyField(IconData.szInfoTitle, title, 63);
  switch (kind) {
    case 0:
      IconData.dwInfoFlags = NIIF_NONE;
      break;
    case 1:
      IconData.dwInfoFlags = NIIF_INFO;
      break;
    case 2:
      IconData.dwInfoFlags = NIIF_ERROR;
      break;  // kind 2 is the error,
    case 3:
      IconData.dwInfoFlags = NIIF_WARNING;
      break;  // kind 3 the warning
    default:
      break;
  }
  Shell_NotifyIconA(NIM_MODIFY, &IconData);
}

void BuildStationMenu() {
  std::lock_guard lock(shell::StationListLock);
  if (StationList == nullptr) return;
  const int32_t count = StationList->Count();
  if (count == 0) return;
  StationMenu = CreatePopupMenu();
  MenuTags.assign(size_t(count), 0);
  for (int32_t i = 0; i < count; ++i) {
    const AnsiString name = StationList->Names(i);
    if (name == "default") {
      AppendMenuA(StationMenu, MF_SEPARATOR, 0, nullptr);
    } else {
      MenuTags[size_t(i)] = shell::MenuTag(name);
      AppendMenuA(StationMenu, MF_STRING, UINT_PTR(i), shell::MenuText(name).c_str());
    }
  }
  // A menu built anew (the list was edited) marks the station that is selected.
  MarkedEntry = -1;
  const int32_t selected = CurrentStation.load();
  if (selected >= 0 && selected < count - 3) {
    CheckMenuItem(StationMenu, UINT(selected), MF_BYPOSITION | MF_CHECKED);
    MarkedEntry = selected;
  }
}

void MarkStationInMenu(int32_t position) {
  if (StationMenu == nullptr || position == MarkedEntry) return;
  if (MarkedEntry >= 0) CheckMenuItem(StationMenu, UINT(MarkedEntry), MF_BYPOSITION | MF_UNCHECKED);
  MarkedEntry = -1;
  // Only a station's entry is marked: never the separator, About or Exit.
  if (position >= 0 && position < shell::EntryCount - 3) {
    CheckMenuItem(StationMenu, UINT(position), MF_BYPOSITION | MF_CHECKED);
    MarkedEntry = position;
  }
}

void ShowStationMenu(UINT mouseMessage) {
  if (StationMenu == nullptr) return;
  POINT cursor{};
  GetCursorPos(&cursor);
  TrackPopupMenu(StationMenu, mouseMessage == WM_LBUTTONDOWN ? TPM_LEFTBUTTON : TPM_RIGHTBUTTON,
                 cursor.x, cursor.y, 0, IconData.hWnd, nullptr);
}
