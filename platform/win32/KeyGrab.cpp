// Global keys on X11: a passive grab of the key on the root window, with and without
// NumLock and CapsLock, so that the key works whatever their state. The X server
// refuses a grab that another program holds (BadAccess): the key is taken.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <mutex>

#include "platform/trace/Trace.h"
#include "platform/win32/DesktopQt.h"

namespace win32::view {
namespace {

struct Grab {
  UINT modifiers = 0;
  UINT vk = 0;
  std::vector<xcb_keycode_t> codes;
  uint16_t mask = 0;     // the X modifiers of the key
  uint16_t ignored = 0;  // NumLock and CapsLock
};

std::mutex gLock;
std::vector<Grab> gGrabs;  // --- protected by gLock

constexpr uint8_t kBadAccess = 10;

xcb_keysym_t KeysymOf(UINT vk) {
  if (vk >= '0' && vk <= '9') return vk;
  if (vk >= 'A' && vk <= 'Z') return vk + ('a' - 'A');
  if (vk >= VK_F1 && vk <= VK_F12) return 0xFFBE + (vk - VK_F1);
  return 0;
}

uint16_t MaskOf(UINT modifiers) {
  uint16_t mask = 0;
  if (modifiers & MOD_SHIFT) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & MOD_CONTROL) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & MOD_ALT) mask |= XCB_MOD_MASK_1;
  if (modifiers & MOD_WIN) mask |= XCB_MOD_MASK_4;  // Super
  return mask;
}

std::vector<xcb_keycode_t> Keycodes(xcb_key_symbols_t* symbols, xcb_keysym_t sym) {
  std::vector<xcb_keycode_t> out;
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym);
  for (xcb_keycode_t* c = codes; c && *c != XCB_NO_SYMBOL; ++c) out.push_back(*c);
  free(codes);
  return out;
}

// The modifier that NumLock sets on this keyboard (Mod2 on most).
uint16_t NumLockMask(xcb_connection_t* c, xcb_key_symbols_t* symbols) {
  const std::vector<xcb_keycode_t> numLock = Keycodes(symbols, 0xFF7F);  // Num_Lock
  xcb_get_modifier_mapping_reply_t* r =
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  uint16_t mask = 0;
  if (r) {
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(r);
    const int per = r->keycodes_per_modifier;
    for (int mod = 0; mod < 8 && !mask; ++mod)
      for (int k = 0; k < per && !mask; ++k)
        for (xcb_keycode_t code : numLock)
          if (code && map[mod * per + k] == code) mask = uint16_t(1u << mod);
    free(r);
  }
  return mask ? mask : uint16_t(XCB_MOD_MASK_2);
}

std::vector<uint16_t> Variants(uint16_t ignored) {
  std::vector<uint16_t> out{0};
  for (uint16_t bit = 1; bit; bit = uint16_t(bit << 1)) {
    if (!(ignored & bit)) continue;
    const size_t n = out.size();
    for (size_t i = 0; i < n; ++i) out.push_back(uint16_t(out[i] | bit));
  }
  return out;
}

void Ungrab(xcb_connection_t* c, const Grab& g) {
  for (xcb_keycode_t code : g.codes)
    for (uint16_t v : Variants(g.ignored)) xcb_ungrab_key(c, code, XRoot(), uint16_t(g.mask | v));
  xcb_flush(c);
}

}  // namespace

bool GrabKey(UINT modifiers, UINT vk, DWORD* error) {
  xcb_connection_t* c = XConnection();
  if (!c) {
    *error = ERROR_NOT_SUPPORTED;
    return false;
  }
  const xcb_keysym_t sym = KeysymOf(vk);
  if (!sym) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  Grab g;
  g.modifiers = modifiers;
  g.vk = vk;
  g.mask = MaskOf(modifiers);
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
  if (!symbols) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  g.codes = Keycodes(symbols, sym);
  g.ignored = uint16_t(XCB_MOD_MASK_LOCK | NumLockMask(c, symbols));
  xcb_key_symbols_free(symbols);
  if (g.codes.empty()) {
    *error = ERROR_INVALID_PARAMETER;  // no key on this keyboard gives it
    return false;
  }
  std::vector<xcb_void_cookie_t> cookies;
  for (xcb_keycode_t code : g.codes)
    for (uint16_t v : Variants(g.ignored))
      // Not owner_events: the key comes to the root window even while one of our own
      // windows (a menu, a balloon) has the focus.
      cookies.push_back(xcb_grab_key_checked(c, 0, XRoot(), uint16_t(g.mask | v), code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  bool taken = false;
  bool failed = false;
  for (xcb_void_cookie_t cookie : cookies) {
    if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
      taken = taken || e->error_code == kBadAccess;
      failed = true;
      free(e);
    }
  }
  if (failed) {
    Ungrab(c, g);  // leave no half of the key grabbed
    *error = taken ? ERROR_HOTKEY_ALREADY_REGISTERED : ERROR_INVALID_PARAMETER;
    return false;
  }
  std::lock_guard guard(gLock);
  gGrabs.push_back(g);
  return true;
}

void UngrabKey(UINT modifiers, UINT vk) {
  xcb_connection_t* c = XConnection();
  if (!c) return;
  std::lock_guard guard(gLock);
  for (auto it = gGrabs.begin(); it != gGrabs.end(); ++it) {
    if (it->modifiers == modifiers && it->vk == vk) {
      Ungrab(c, *it);
      gGrabs.erase(it);
      return;
    }
  }
}

bool HandleKeyEvent(const void* xcbEvent) {
  auto* ev = static_cast<const xcb_key_press_event_t*>(xcbEvent);
  if (ev->root != XRoot() || ev->event != XRoot()) return false;
  const bool press = (ev->response_type & 0x7F) == XCB_KEY_PRESS;
  UINT modifiers = 0;
  UINT vk = 0;
  {
    std::lock_guard guard(gLock);
    const Grab* hit = nullptr;
    for (const Grab& g : gGrabs) {
      if (uint16_t(ev->state & 0xFF & ~g.ignored) != g.mask) continue;
      for (xcb_keycode_t code : g.codes)
        if (code == ev->detail) hit = &g;
      if (hit) break;
    }
    if (!hit) return false;
    modifiers = hit->modifiers;
    vk = hit->vk;
  }
  // The key repeats while held, and each repeat is a press, as on the original desktop.
  if (press) {
    TRACE_CALL("win32", "hot key %#x+%#x pressed", modifiers, vk);
    detail::PostHotKey(modifiers, vk);
  }
  return true;
}

}  // namespace win32::view
