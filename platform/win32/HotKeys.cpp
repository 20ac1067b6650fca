// Global hot keys: the registrations of the model, grabbed on the desktop's X11 root
// window by the view, or asked of the desktop portal as global shortcuts where keys
// cannot be grabbed (Wayland; HotKeyPortal.h). A press (from the desktop, or from a
// test) or the portal's activation of the shortcut posts WM_HOTKEY.
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/trace/Trace.h"
#include "platform/win32/DesktopView.h"
#include "platform/win32/Detail.h"
#include "platform/win32/Observe.h"

namespace win32::detail {
namespace {

struct HotKeyRec {
  HWND hwnd = nullptr;
  DWORD threadId = 0;  // the registering thread, for a key without a window
  int id = 0;
  UINT modifiers = 0;  // MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN
  UINT vk = 0;
  bool grabbed = false;
  bool portal = false;  // asked of the desktop portal
};

constexpr UINT kModifierMask = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

// Serialises registrations, whose X grab is a round trip to the server; and guards
// the list. Never taken while ModelLock() is held (the other order is fine).
std::mutex& HotKeyLock() {
  static std::mutex* lock = new std::mutex;  // lives to the very end
  return *lock;
}

std::vector<HotKeyRec>& Keys() {
  static auto* keys = new std::vector<HotKeyRec>;  // --- protected by HotKeyLock()
  return *keys;
}

void Release(const HotKeyRec& rec) {
  if (rec.grabbed) view::UngrabKey(rec.modifiers, rec.vk);
  if (rec.portal) view::ReleasePortalKey(rec.modifiers, rec.vk);
}

}  // namespace

bool PostHotKey(UINT modifiers, UINT vk) {
  modifiers &= kModifierMask;
  HotKeyRec target;
  bool found = false;
  {
    std::lock_guard guard(HotKeyLock());
    for (auto& k : Keys()) {
      if (k.modifiers == modifiers && k.vk == vk) {
        target = k;
        found = true;
        break;
      }
    }
  }
  if (!found) return false;
  const LPARAM lParam = MAKELPARAM(WORD(modifiers), WORD(vk));
  if (target.hwnd)
    PostMessageA(target.hwnd, WM_HOTKEY, WPARAM(target.id), lParam);
  else
    PostThreadMessageA(target.threadId, WM_HOTKEY, WPARAM(target.id), lParam);
  return true;
}

bool ForgetRefusedHotKey(UINT modifiers, UINT vk) {
  std::lock_guard guard(HotKeyLock());
  auto& keys = Keys();
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (it->portal && it->modifiers == modifiers && it->vk == vk) {
      keys.erase(it);  // the portal holds nothing of it
      return true;
    }
  }
  return false;
}

void ForgetHotKeysOf(HWND hwnd) {
  std::vector<HotKeyRec> gone;
  {
    std::lock_guard guard(HotKeyLock());
    auto& keys = Keys();
    for (auto it = keys.begin(); it != keys.end();) {
      if (it->hwnd == hwnd) {
        gone.push_back(*it);
        it = keys.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& k : gone) Release(k);
  }
}

void ForgetHotKeysOfEndedThreads() {
  std::lock_guard guard(HotKeyLock());
  auto& keys = Keys();
  for (auto it = keys.begin(); it != keys.end();) {
    const bool ended = it->hwnd ? !IsWindow(it->hwnd) : !QueueOfThread(it->threadId);
    if (ended) {
      Release(*it);
      it = keys.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<observe::HotKey> HotKeyList() {
  std::vector<observe::HotKey> out;
  std::lock_guard guard(HotKeyLock());
  for (auto& k : Keys()) out.push_back({k.hwnd, k.id, k.modifiers, k.vk});
  return out;
}

}  // namespace win32::detail

using namespace win32::detail;
namespace view = win32::view;
namespace observe = win32::observe;

BOOL WINAPI RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  return win32::detail::Contained("RegisterHotKey", BOOL(FALSE), [&]() -> BOOL {
    EnsureStarted();
    DWORD error = ERROR_SUCCESS;
    bool portal = false;
    const UINT mods = modifiers & kModifierMask;
    if (hwnd && !IsWindow(hwnd)) {
      error = ERROR_INVALID_WINDOW_HANDLE;
    } else {
      if (!hwnd) CurrentQueue();
      std::lock_guard guard(HotKeyLock());
      for (auto& k : Keys())
        if (k.modifiers == mods && k.vk == vk) error = ERROR_HOTKEY_ALREADY_REGISTERED;
      bool grabbed = false;
      if (error == ERROR_SUCCESS && view::Active()) {
        // On a desktop the key must be had from the desktop: grabbed on X11; elsewhere
        // asked of the portal, whose answer comes later (a refusal forgets the key).
        if (view::IsX11()) {
          if (view::GrabKey(mods, vk, &error)) grabbed = true;
        } else if (view::AskPortalForKey(mods, vk)) {
          portal = true;
        } else {
          error = ERROR_NOT_SUPPORTED;
        }
      }
      if (error == ERROR_SUCCESS) {
        HotKeyRec rec;
        rec.hwnd = hwnd;
        rec.threadId = DWORD(syscall(SYS_gettid));
        rec.id = id;
        rec.modifiers = mods;
        rec.vk = vk;
        rec.grabbed = grabbed;
        rec.portal = portal;
        Keys().push_back(rec);
      }
    }
    if (error != ERROR_SUCCESS) SetLastError(error);
    TRACE_CALL("win32", "RegisterHotKey(%p, %d, %#x, %#x) = %d%s", static_cast<void*>(hwnd), id,
               modifiers, vk, error == ERROR_SUCCESS,
               error == ERROR_HOTKEY_ALREADY_REGISTERED ? " (the key is taken)"
               : error == ERROR_NOT_SUPPORTED           ? " (no global keys on this desktop)"
               : portal                                 ? " (asked of the desktop portal)"
                                                        : "");
    return error == ERROR_SUCCESS ? TRUE : FALSE;
  });
}

BOOL WINAPI UnregisterHotKey(HWND hwnd, int id) {
  bool found = false;
  {
    std::lock_guard guard(HotKeyLock());
    auto& keys = Keys();
    const DWORD thread = DWORD(syscall(SYS_gettid));
    for (auto it = keys.begin(); it != keys.end();) {
      if (it->hwnd == hwnd && it->id == id && (hwnd || it->threadId == thread)) {
        Release(*it);
        it = keys.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
  }
  if (!found) SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
  TRACE_CALL("win32", "UnregisterHotKey(%p, %d) = %d", static_cast<void*>(hwnd), id, found);
  return found ? TRUE : FALSE;
}
