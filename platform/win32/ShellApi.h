// Notification-area (tray) icons and their balloons.
//
// Each icon is known by its owner window and its id. On a desktop each one is a
// QSystemTrayIcon (StatusNotifierItem over D-Bus where the desktop offers it, the
// XEmbed tray otherwise). A click reaches the owner as a posted message:
// uCallbackMessage with wParam = uID and lParam = the mouse message — a left click
// gives WM_LBUTTONDOWN then WM_LBUTTONUP, a right click WM_RBUTTONDOWN then
// WM_RBUTTONUP, a middle click WM_MBUTTONDOWN then WM_MBUTTONUP, a double click
// WM_LBUTTONDBLCLK then WM_LBUTTONUP. (After NIM_SETVERSION with NOTIFYICON_VERSION_4:
// lParam = MAKELPARAM(mouse message, uID) and wParam = MAKEWPARAM(x, y).)
//
// When the tray host goes away and comes back, its icons are gone, as they are when
// the shell restarts: the message RegisterWindowMessageA("TaskbarCreated") is then
// posted to every top-level window so that programs can add their icons again.
#pragma once

#include "platform/com/Guid.h"
#include "platform/win32/WinTypes.h"

// Fields, order and sizes as in the balloon-era record. cbSize tells which fields the
// caller knows: a value below NOTIFYICONDATAA_V2_SIZE means the first layout (tip of
// 64 characters, no balloon); the system's own sizes (88, 488, 504, from the 32-bit
// layouts) and sizeof(NOTIFYICONDATAA) are all accepted.
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;

// The same record with UTF-16 texts, for Shell_NotifyIconW; the fields hold as many
// characters (UTF-16 units) as the A record holds bytes.
struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;

inline constexpr DWORD NOTIFYICONDATAA_V1_SIZE = 88;
inline constexpr DWORD NOTIFYICONDATAA_V2_SIZE = 488;
inline constexpr DWORD NOTIFYICONDATAA_V3_SIZE = 504;
inline constexpr DWORD NOTIFYICONDATAW_V1_SIZE = 152;
inline constexpr DWORD NOTIFYICONDATAW_V2_SIZE = 936;
inline constexpr DWORD NOTIFYICONDATAW_V3_SIZE = 952;

inline constexpr DWORD NIM_ADD = 0x00000000;
inline constexpr DWORD NIM_MODIFY = 0x00000001;
inline constexpr DWORD NIM_DELETE = 0x00000002;
inline constexpr DWORD NIM_SETFOCUS = 0x00000003;
inline constexpr DWORD NIM_SETVERSION = 0x00000004;

inline constexpr UINT NIF_MESSAGE = 0x00000001;
inline constexpr UINT NIF_ICON = 0x00000002;
inline constexpr UINT NIF_TIP = 0x00000004;
inline constexpr UINT NIF_STATE = 0x00000008;
inline constexpr UINT NIF_INFO = 0x00000010;
inline constexpr UINT NIF_GUID = 0x00000020;
inline constexpr UINT NIF_REALTIME = 0x00000040;
inline constexpr UINT NIF_SHOWTIP = 0x00000080;

inline constexpr DWORD NIS_HIDDEN = 0x00000001;
inline constexpr DWORD NIS_SHAREDICON = 0x00000002;

inline constexpr DWORD NIIF_NONE = 0x00000000;
inline constexpr DWORD NIIF_INFO = 0x00000001;
inline constexpr DWORD NIIF_WARNING = 0x00000002;
inline constexpr DWORD NIIF_ERROR = 0x00000003;
inline constexpr DWORD NIIF_USER = 0x00000004;
inline constexpr DWORD NIIF_ICON_MASK = 0x0000000F;
inline constexpr DWORD NIIF_NOSOUND = 0x00000010;

inline constexpr UINT NOTIFYICON_VERSION = 3;
inline constexpr UINT NOTIFYICON_VERSION_4 = 4;

// NIM_ADD adds the icon (FALSE when the owner already has an icon of that id),
// NIM_MODIFY changes the fields uFlags names (FALSE when there is no such icon),
// NIM_DELETE removes it (FALSE when there is none, so removing twice is harmless).
// NIF_MESSAGE: uCallbackMessage; NIF_ICON: hIcon; NIF_TIP: szTip; NIF_STATE:
// dwState under dwStateMask (NIS_HIDDEN hides the icon); NIF_INFO: a balloon at the
// icon with szInfo (at most 255 characters), szInfoTitle (at most 63), the symbol of
// dwInfoFlags (NIIF_INFO, NIIF_WARNING, NIIF_ERROR; NIIF_USER shows hIcon) for
// uTimeout milliseconds; an empty szInfo takes the balloon down. Texts are code page
// 1251 and are read up to their zero or the end of their field.
BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);
// The same with UTF-16 texts (any character the desktop can show); cbSize as above
// with the W sizes (152, 936, 952, sizeof(NOTIFYICONDATAW)). Shell_NotifyIconA turns
// its texts into UTF-16 and does what this does.
BOOL WINAPI Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
