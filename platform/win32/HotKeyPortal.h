// Global keys where no program may grab keys (a Wayland session): the hot key is asked
// of the desktop portal as a global shortcut (org.freedesktop.portal.GlobalShortcuts),
// with the key as its preferred trigger; the desktop may ask the user and may bind
// another key. The shortcut's id and description are the program's to give:
//
//   win32::portal::NameShortcut(MOD_WIN, '1', "next-station", "Next station");
//   RegisterHotKey(window, id, MOD_WIN, '1');   // later, as on any desktop
//
// RegisterHotKey must answer at once, the portal answers later: on such a session
// RegisterHotKey succeeds when there is a session bus to ask on, and the exchange with
// the portal runs on the main thread's event loop without anyone waiting for it. When
// the portal refuses (or there is none, or another program holds the key), the key is
// forgotten as if it had been unregistered, the refusal goes to the "win32" trace, and
// the program says once on standard error that it runs without a hot key. Each
// Activated of the shortcut arrives as WM_HOTKEY, as a press of the key does on X11.
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

namespace win32::portal {

// How the desktop shows the hot key `modifiers`+`vk`: `id` (letters, digits, "-" and
// "_") and `description` (UTF-8); `otherwise`, when not empty, follows the one line that
// says the program runs without the key (what the user can do instead). A key not
// named here is shown as "Hot key".
void NameShortcut(UINT modifiers, UINT vk, const std::string& id, const std::string& description,
                  const std::string& otherwise = "");

}  // namespace win32::portal
