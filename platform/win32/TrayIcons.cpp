// Shell_NotifyIconW and Shell_NotifyIconA: the tray icons of the model, and their view on the
// desktop.
//
// The model keeps every icon by owner window and id with the fields the calls gave
// it (texts in UTF-8); the view (one QSystemTrayIcon per icon) is brought up to date on the main
// thread after each change. Clicks come back from the view, or from a test, through
// PostTrayMouse, which posts the icon's callback message to its owner.
#include <algorithm>
#include <iterator>

#include "platform/trace/Trace.h"
#include "platform/vcl/Text.h"
#include "platform/win32/DesktopView.h"
#include "platform/win32/Detail.h"
#include "platform/win32/Observe.h"

namespace win32::detail {
namespace {

struct IconRec {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  std::string tip;
  DWORD state = 0;
  UINT version = 0;
  std::optional<observe::Balloon> balloon;
};

// --- protected by ModelLock()
struct Tray {
  std::vector<IconRec> icons;  // in the order they were added
  std::vector<observe::Balloon> balloons;
};

Tray& State() {
  static Tray* t = new Tray;  // lives to the very end: threads end after main
  return *t;
}

IconRec* FindLocked(HWND hwnd, UINT id) {
  for (auto& i : State().icons)
    if (i.hwnd == hwnd && i.id == id) return &i;
  return nullptr;
}

view::TrayIconState ViewState(const IconRec& rec) {
  view::TrayIconState v;
  v.hwnd = rec.hwnd;
  v.id = rec.id;
  v.icon = rec.icon;
  v.tip = rec.tip;
  v.hidden = (rec.state & NIS_HIDDEN) != 0;
  return v;
}

// Runs a change of the view on the main thread, now when we are on it.
void OnView(std::function<void()> change) {
  if (!view::Active()) return;
  if (OnMainThread())
    change();
  else
    view::Post(std::move(change));
}

const char* OperationName(DWORD message) {
  switch (message) {
    case NIM_ADD:
      return "NIM_ADD";
    case NIM_MODIFY:
      return "NIM_MODIFY";
    case NIM_DELETE:
      return "NIM_DELETE";
    case NIM_SETFOCUS:
      return "NIM_SETFOCUS";
    case NIM_SETVERSION:
      return "NIM_SETVERSION";
    default:
      return "?";
  }
}

}  // namespace

bool PostTrayMouse(HWND hwnd, UINT id, UINT mouseMessage, int x, int y) {
  UINT callback = 0;
  UINT version = 0;
  {
    std::lock_guard guard(ModelLock());
    IconRec* rec = FindLocked(hwnd, id);
    if (!rec) return false;
    callback = rec->callbackMessage;
    version = rec->version;
  }
  SetModelCursor(x, y);
  if (!callback) return true;  // an icon without NIF_MESSAGE tells nobody
  if (version >= NOTIFYICON_VERSION_4)
    PostMessageA(hwnd, callback, MAKEWPARAM(WORD(x), WORD(y)),
                 MAKELPARAM(WORD(mouseMessage), WORD(id)));
  else
    PostMessageA(hwnd, callback, WPARAM(id), LPARAM(mouseMessage));
  return true;
}

bool PostTrayWheel(HWND hwnd, UINT id, int16_t delta, int x, int y) {
  UINT callback = 0;
  {
    std::lock_guard guard(ModelLock());
    IconRec* rec = FindLocked(hwnd, id);
    if (!rec) return false;
    callback = rec->callbackMessage;
  }
  SetModelCursor(x, y);
  if (!callback) return true;
  PostMessageA(hwnd, callback, WPARAM(id), MAKELPARAM(WORD(WM_MOUSEWHEEL), WORD(delta)));
  return true;
}

void ForgetTrayIconsOf(HWND hwnd) {
  std::vector<UINT> gone;
  {
    std::lock_guard guard(ModelLock());
    auto& icons = State().icons;
    for (auto& i : icons)
      if (i.hwnd == hwnd) gone.push_back(i.id);
    std::erase_if(icons, [hwnd](const IconRec& i) { return i.hwnd == hwnd; });
  }
  for (UINT id : gone) OnView([hwnd, id] { view::RemoveTrayIcon(hwnd, id); });
}

void ForgetTrayIcons(bool log) {
  {
    std::lock_guard guard(ModelLock());
    State().icons.clear();
    if (log) State().balloons.clear();
  }
  OnView([] { view::RemoveAllTrayIcons(); });
}

void TrayHostReturned() {
  // The icons went with the old tray host, as they go when the shell restarts.
  ForgetTrayIcons(false);
  const UINT message = TaskbarCreatedMessage();
  TRACE_CALL("win32", "tray host is back: posting TaskbarCreated (%#x) to every window", message);
  for (HWND hwnd : TopLevelWindows()) PostMessageA(hwnd, message, 0, 0);
}

std::vector<observe::TrayIcon> TrayIconList() {
  std::vector<observe::TrayIcon> out;
  std::lock_guard guard(ModelLock());
  for (auto& i : State().icons) {
    observe::TrayIcon t;
    t.hwnd = i.hwnd;
    t.id = i.id;
    t.callbackMessage = i.callbackMessage;
    t.icon = i.icon;
    t.tip = i.tip;
    t.hidden = (i.state & NIS_HIDDEN) != 0;
    t.version = i.version;
    t.balloon = i.balloon;
    out.push_back(t);
  }
  return out;
}

std::vector<observe::Balloon> BalloonLog() {
  std::lock_guard guard(ModelLock());
  return State().balloons;
}

}  // namespace win32::detail

using namespace win32::detail;
namespace view = win32::view;
namespace observe = win32::observe;

namespace win32::detail {
namespace {

// A notify-icon record of either kind, its texts in UTF-8 as the desktop wants them.
struct NotifyRecord {
  DWORD cbSize = 0;
  bool balloonEra = false;  // the layout that carries the balloon fields
  bool full = false;        // the layout that carries hBalloonIcon
  HWND hWnd = nullptr;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = nullptr;
  std::string tip;
  DWORD dwState = 0;
  DWORD dwStateMask = 0;
  std::string info;
  UINT uTimeoutOrVersion = 0;
  std::string infoTitle;
  DWORD dwInfoFlags = 0;
  HICON hBalloonIcon = nullptr;
};

template <class Record>
void CopyFields(const Record& data, NotifyRecord* r) {
  r->cbSize = data.cbSize;
  r->hWnd = data.hWnd;
  r->uID = data.uID;
  r->uFlags = data.uFlags;
  r->uCallbackMessage = data.uCallbackMessage;
  r->hIcon = data.hIcon;
  if (!r->balloonEra) return;
  r->dwState = data.dwState;
  r->dwStateMask = data.dwStateMask;
  r->uTimeoutOrVersion = data.uTimeout;
  r->dwInfoFlags = data.dwInfoFlags;
  if (r->full) r->hBalloonIcon = data.hBalloonIcon;
}

// The one implementation behind both calls; `api` names the call for the trace.
BOOL NotifyIcon(const char* api, DWORD message, const NotifyRecord& data) {
  const bool balloonEra = data.balloonEra;
  const UINT flags = data.uFlags;

  BOOL ok = FALSE;
  std::function<void()> change;
  std::optional<observe::Balloon> shown;
  bool balloonDown = false;
  const bool ownerExists = IsWindow(data.hWnd);
  {
    std::lock_guard guard(ModelLock());
    Tray& tray = State();
    IconRec* rec = FindLocked(data.hWnd, data.uID);
    switch (message) {
      case NIM_ADD:
        if (rec || !ownerExists) break;
        tray.icons.push_back(IconRec{});
        rec = &tray.icons.back();
        rec->hwnd = data.hWnd;
        rec->id = data.uID;
        ok = TRUE;
        break;
      case NIM_MODIFY:
      case NIM_SETFOCUS:
        ok = rec != nullptr;
        break;
      case NIM_DELETE:
        if (rec) {
          const HWND hwnd = rec->hwnd;
          const UINT id = rec->id;
          std::erase_if(tray.icons, [&](const IconRec& i) { return i.hwnd == hwnd && i.id == id; });
          rec = nullptr;
          change = [hwnd, id] { view::RemoveTrayIcon(hwnd, id); };
          ok = TRUE;
        }
        break;
      case NIM_SETVERSION:
        if (rec && balloonEra && data.uTimeoutOrVersion <= NOTIFYICON_VERSION_4) {
          rec->version = data.uTimeoutOrVersion;
          ok = TRUE;
        }
        break;
      default:
        break;
    }
    if (ok && rec && (message == NIM_ADD || message == NIM_MODIFY)) {
      if (flags & NIF_MESSAGE) rec->callbackMessage = data.uCallbackMessage;
      if (flags & NIF_ICON) rec->icon = data.hIcon;
      if (flags & NIF_TIP) rec->tip = data.tip;
      if ((flags & NIF_STATE) && balloonEra)
        rec->state = (rec->state & ~data.dwStateMask) | (data.dwState & data.dwStateMask);
      const view::TrayIconState state = ViewState(*rec);
      change = [state] { view::SetTrayIcon(state); };
      if ((flags & NIF_INFO) && balloonEra) {
        observe::Balloon b;
        b.hwnd = rec->hwnd;
        b.id = rec->id;
        // The record of balloons keeps code page 1251, as the A call gave them.
        b.text = Utf8ToAnsi(data.info);
        b.title = Utf8ToAnsi(data.infoTitle);
        b.infoFlags = data.dwInfoFlags;
        b.timeoutMs = data.uTimeoutOrVersion;
        if (b.text.empty()) {
          rec->balloon.reset();  // an empty text takes the balloon down
          balloonDown = true;
        } else {
          rec->balloon = b;
          tray.balloons.push_back(b);
          shown = b;
        }
      }
    }
  }
  if (!ok) SetLastError(ERROR_INVALID_PARAMETER);
  HICON userIcon = (data.dwInfoFlags & NIIF_ICON_MASK) == NIIF_USER
                       ? (data.hBalloonIcon ? data.hBalloonIcon : data.hIcon)
                       : nullptr;
  if (change) OnView(change);
  if (shown || balloonDown) {
    const HWND hwnd = data.hWnd;
    const UINT id = data.uID;
    const std::string title = shown ? data.infoTitle : std::string();
    const std::string text = shown ? data.info : std::string();
    const DWORD infoFlags = data.dwInfoFlags;
    const UINT timeoutMs = data.uTimeoutOrVersion;
    OnView([=] { view::ShowBalloon(hwnd, id, title, text, infoFlags, timeoutMs, userIcon); });
  }
  TRACE_CALL("win32",
             "%s(%s, cbSize=%u, hWnd=%p, uID=%u, uFlags=%#x, uCallbackMessage=%u, "
             "hIcon=%p \"%s\", szTip=%s, szInfo=%s, szInfoTitle=%s, uTimeout=%u, "
             "dwInfoFlags=%#x) = %d",
             api, OperationName(message), data.cbSize, static_cast<void*>(data.hWnd), data.uID,
             flags, data.uCallbackMessage, static_cast<void*>(data.hIcon),
             observe::IconName(data.hIcon).c_str(),
             (flags & NIF_TIP) ? TraceUtf8(data.tip).c_str() : "-",
             (flags & NIF_INFO) && balloonEra ? TraceUtf8(data.info).c_str() : "-",
             (flags & NIF_INFO) && balloonEra ? TraceUtf8(data.infoTitle).c_str() : "-",
             balloonEra ? data.uTimeoutOrVersion : 0, balloonEra ? data.dwInfoFlags : 0, ok);
  return ok;
}

}  // namespace
}  // namespace win32::detail

BOOL WINAPI Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  return win32::detail::Contained("Shell_NotifyIconW", BOOL(FALSE), [&]() -> BOOL {
    EnsureStarted();
    if (!data || data->cbSize < NOTIFYICONDATAW_V1_SIZE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      TRACE_CALL("win32", "Shell_NotifyIconW(%s, %p) = 0 (no record, or cbSize too small)",
                 OperationName(message), static_cast<void*>(data));
      return FALSE;
    }
    NotifyRecord r;
    // The first layout knows a tip of 64 characters and no balloon.
    r.balloonEra = data->cbSize >= NOTIFYICONDATAW_V2_SIZE;
    r.full = data->cbSize >= sizeof(NOTIFYICONDATAW);
    CopyFields(*data, &r);
    const size_t tipChars = r.balloonEra ? 127 : 63;
    if (r.uFlags & NIF_TIP)
      r.tip = WideToUtf8(WideFieldText(data->szTip, std::size(data->szTip), tipChars));
    if ((r.uFlags & NIF_INFO) && r.balloonEra) {
      // The balloon shows at most 255 characters of text and 63 of title.
      r.info = WideToUtf8(WideFieldText(data->szInfo, std::size(data->szInfo), 255));
      r.infoTitle = WideToUtf8(WideFieldText(data->szInfoTitle, std::size(data->szInfoTitle), 63));
    }
    return NotifyIcon("Shell_NotifyIconW", message, r);
  });
}

// Turns its texts from code page 1251 into what the W call takes, as the shell's A
// entry does, and traces under its own name.
BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  return win32::detail::Contained("Shell_NotifyIconA", BOOL(FALSE), [&]() -> BOOL {
    EnsureStarted();
    if (!data || data->cbSize < NOTIFYICONDATAA_V1_SIZE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      TRACE_CALL("win32", "Shell_NotifyIconA(%s, %p) = 0 (no record, or cbSize too small)",
                 OperationName(message), static_cast<void*>(data));
      return FALSE;
    }
    NotifyRecord r;
    r.balloonEra = data->cbSize >= NOTIFYICONDATAA_V2_SIZE;
    r.full = data->cbSize >= sizeof(NOTIFYICONDATAA);
    CopyFields(*data, &r);
    const size_t tipChars = r.balloonEra ? 127 : 63;
    if (r.uFlags & NIF_TIP)
      r.tip = AnsiToUtf8(FieldText(data->szTip, sizeof data->szTip, tipChars));
    if ((r.uFlags & NIF_INFO) && r.balloonEra) {
      r.info = AnsiToUtf8(FieldText(data->szInfo, sizeof data->szInfo, 255));
      r.infoTitle = AnsiToUtf8(FieldText(data->szInfoTitle, sizeof data->szInfoTitle, 63));
    }
    return NotifyIcon("Shell_NotifyIconA", message, r);
  });
}
