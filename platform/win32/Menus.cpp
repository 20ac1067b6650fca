// Popup menus: the model of items, and TrackPopupMenu, which opens the menu on the
// desktop (or asks a test's chooser) and posts the choice to the owner as WM_COMMAND.
#include <map>
#include <optional>
#include <string>

#include "platform/trace/Trace.h"
#include "platform/win32/DesktopView.h"
#include "platform/win32/Detail.h"
#include "platform/win32/Observe.h"

namespace win32::detail {
namespace {

// Keeps menus as lists of items in one map keyed by handle, guarded by ModelLock(). A submenu is
// an item whose id is another menu's handle, so a tree is walked by looking up each child in the
// map again. Helpers whose names end in Locked expect the caller to hold the lock, while
// InsertItem, RemoveItem and the API functions take it themselves. TrackPopupMenu copies the whole
// tree under the lock, lets go of it while the user or a chooser decides, then checks the answer
// against that copy, logs it and passes it on.
struct ItemRec {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::string text;
};

// --- protected by ModelLock()
struct Menus {
  std::map<uintptr_t, std::vector<ItemRec>> menus;
  // Grows by 4 for each new menu (0x00020010, then 0x00020014) and does not go back when a menu is
  // destroyed, so a stale handle does not find a newer menu.
  uintptr_t nextHandle = 0x00020010;
  // One entry for each TrackPopupMenu call that passes the handle checks, also when nothing was
  // chosen; it grows until ForgetMenuLog clears it.
  std::vector<observe::TrackedMenu> tracked;
  observe::MenuChooser chooser;
};

Menus& State() {
  static Menus* m = new Menus;  // lives to the very end: threads end after main
  return *m;
}

// The flags an item stores. MF_BYPOSITION is left out, because it only says how to read a call's
// position argument and is no property of the item.
constexpr UINT kKeptFlags =
    MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT;

// The pointer leads into the map: it stays good while other menus are added, but dies when this
// menu is erased, so use it only under the lock.
std::vector<ItemRec>* FindLocked(HMENU menu) {
  auto it = State().menus.find(reinterpret_cast<uintptr_t>(menu));
  return it == State().menus.end() ? nullptr : &it->second;
}

// Where an item is: its menu and position. By command, submenus are searched too.
bool LocateLocked(HMENU menu, UINT item, UINT flags, std::vector<ItemRec>** owner, size_t* position,
                  int depth = 0) {
  std::vector<ItemRec>* items = FindLocked(menu);
  // InsertItem does not stop a menu from being put inside itself, so the depth limit is what ends
  // the recursion on such a loop.
  if (!items || depth > 16) return false;
  // A position counts in this menu alone; submenus are not entered.
  if (flags & MF_BYPOSITION) {
    if (item >= items->size()) return false;
    *owner = items;
    *position = item;
    return true;
  }
  // The menu's own items go first and submenus second. With a submenu holding command 5 at
  // position 0 and a plain command 5 at position 1, the result is position 1 of this menu. Among
  // equal ids in one menu the first wins.
  for (size_t i = 0; i < items->size(); ++i) {
    const ItemRec& r = (*items)[i];
    // A submenu's id is a handle, which could equal a command number, so it is not compared; a
    // submenu item itself can be found only by position.
    if (!(r.flags & MF_POPUP) && !(r.flags & MF_SEPARATOR) && r.id == item) {
      *owner = items;
      *position = i;
      return true;
    }
  }
  for (auto& r : *items)
    if ((r.flags & MF_POPUP) &&
        LocateLocked(reinterpret_cast<HMENU>(r.id), item, flags, owner, position, depth + 1))
      return true;
  return false;
}

void DestroyLocked(HMENU menu, int depth = 0) {
  std::vector<ItemRec>* items = FindLocked(menu);
  if (!items || depth > 16) return;
  // The items are moved out before the erase, which frees the vector they were in. Erasing this
  // menu before its children also means that a child leading back here finds nothing and stops.
  std::vector<ItemRec> gone = std::move(*items);
  State().menus.erase(reinterpret_cast<uintptr_t>(menu));
  for (auto& r : gone)
    if (r.flags & MF_POPUP) DestroyLocked(reinterpret_cast<HMENU>(r.id), depth + 1);
}

bool TreeLocked(HMENU menu, std::vector<MenuNode>* out, int depth = 0) {
  std::vector<ItemRec>* items = FindLocked(menu);
  if (!items || depth > 16) return false;
  for (auto& r : *items) {
    MenuNode n;
    n.flags = r.flags;
    n.id = r.id;
    n.text = r.text;
    // The result is ignored on purpose of the copy: a submenu whose menu has been destroyed stays
    // in the tree as an item with no children.
    if (r.flags & MF_POPUP) TreeLocked(reinterpret_cast<HMENU>(r.id), &n.submenu, depth + 1);
    out->push_back(std::move(n));
  }
  return true;
}

// An item the user can choose: enabled, not a separator, not a submenu.
bool Choosable(const std::vector<MenuNode>& items, UINT_PTR id) {
  for (auto& n : items) {
    if (n.flags & MF_POPUP) {
      if (Choosable(n.submenu, id)) return true;
    } else if (!(n.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && n.id == id) {
      return true;
    }
  }
  return false;
}

// Only the first level is given to a chooser, yet it may answer with a command from a submenu,
// since Choosable searches the full tree.
std::vector<observe::MenuItem> TopItems(const std::vector<MenuNode>& tree) {
  std::vector<observe::MenuItem> out;
  for (auto& n : tree) out.push_back({n.flags, n.id, n.text});
  return out;
}

bool InsertItem(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
  std::lock_guard guard(ModelLock());
  std::vector<ItemRec>* items = FindLocked(menu);
  if (!items) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return false;
  }
  // The submenu must exist before it is attached, because id is stored as its handle.
  if ((flags & MF_POPUP) && !FindLocked(reinterpret_cast<HMENU>(id))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return false;
  }
  ItemRec r;
  r.flags = flags & kKeptFlags;
  r.id = id;
  // A value that fits in 16 bits is a resource number and not a pointer; reading it as a string
  // would crash, so the text stays empty.
  if (!(flags & MF_SEPARATOR) && text && !IS_INTRESOURCE(text)) r.text = text;
  // By command, LocateLocked may point owner at a submenu, and the new item then goes there, just
  // before the command it was placed by.
  std::vector<ItemRec>* owner = items;
  size_t at = items->size();
  if (position != UINT(-1)) {
    if (flags & MF_BYPOSITION) {
      // A position past the end appends: with 3 items, position 7 leaves at as 3.
      if (position < items->size()) at = position;
    } else if (!LocateLocked(menu, position, MF_BYCOMMAND, &owner, &at)) {
      SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
      return false;
    }
  }
  owner->insert(owner->begin() + ptrdiff_t(at), r);
  return true;
}

bool RemoveItem(HMENU menu, UINT item, UINT flags, bool destroySubmenu) {
  std::lock_guard guard(ModelLock());
  std::vector<ItemRec>* owner = nullptr;
  size_t at = 0;
  // LocateLocked answers false both for an unknown menu and for a missing item; this check lets
  // the caller see which error it was.
  if (!FindLocked(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return false;
  }
  if (!LocateLocked(menu, item, flags, &owner, &at)) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return false;
  }
  // A copy, because the erase destroys the item while its flags and id are still needed for the
  // submenu.
  const ItemRec r = (*owner)[at];
  owner->erase(owner->begin() + ptrdiff_t(at));
  if (destroySubmenu && (r.flags & MF_POPUP)) DestroyLocked(reinterpret_cast<HMENU>(r.id));
  return true;
}

// Main thread: one menu at a time, as the desktop allows.
bool gMenuOpen = false;

}  // namespace

bool MenuTree(HMENU menu, std::vector<MenuNode>* items) {
  std::lock_guard guard(ModelLock());
  return TreeLocked(menu, items);
}

std::vector<observe::TrackedMenu> TrackedMenuLog() {
  std::lock_guard guard(ModelLock());
  return State().tracked;
}

void SetChooser(observe::MenuChooser chooser) {
  std::lock_guard guard(ModelLock());
  State().chooser = std::move(chooser);
}

void ForgetMenuLog() {
  std::lock_guard guard(ModelLock());
  State().tracked.clear();
  State().chooser = nullptr;
}

}  // namespace win32::detail

using namespace win32::detail;
namespace view = win32::view;
namespace observe = win32::observe;

namespace {
// A panel that draws the menu itself keeps a copy of it: tell it the menu changed.
void TellMenusChanged() {
  // Callers come here after releasing ModelLock(), so the view's code does not run under it.
  // Changes made on other threads, or without an active desktop, are not reported.
  if (win32::detail::OnMainThread() && win32::view::Active()) win32::view::MenusChanged();
}
}  // namespace

HMENU WINAPI CreatePopupMenu() {
  return win32::detail::Contained("CreatePopupMenu", HMENU(nullptr), [&]() -> HMENU {
    HMENU menu;
    {
      std::lock_guard guard(ModelLock());
      Menus& s = State();
      menu = reinterpret_cast<HMENU>(s.nextHandle);
      s.nextHandle += 4;
      // The bare lookup creates the empty entry; without it the new handle would count as invalid.
      s.menus[reinterpret_cast<uintptr_t>(menu)];
    }
    TRACE_CALL("win32", "CreatePopupMenu() = %p", static_cast<void*>(menu));
    return menu;
  });
}

BOOL WINAPI DestroyMenu(HMENU menu) {
  BOOL ok = FALSE;
  {
    std::lock_guard guard(ModelLock());
    if (FindLocked(menu)) {
      // Takes the submenus along, at every level the depth limit reaches.
      DestroyLocked(menu);
      ok = TRUE;
    }
  }
  if (!ok) SetLastError(ERROR_INVALID_MENU_HANDLE);
  TRACE_CALL("win32", "DestroyMenu(%p) = %d", static_cast<void*>(menu), ok);
  if (ok) TellMenusChanged();
  return ok;
}

BOOL WINAPI IsMenu(HMENU menu) {
  std::lock_guard guard(ModelLock());
  return FindLocked(menu) ? TRUE : FALSE;
}

BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
  return win32::detail::Contained("AppendMenuA", BOOL(FALSE), [&]() -> BOOL {
    const BOOL ok = InsertItem(menu, UINT(-1), flags, idNewItem, newItem) ? TRUE : FALSE;
    TRACE_CALL("win32", "AppendMenuA(%p, %#x, %lu, %s) = %d", static_cast<void*>(menu), flags,
               static_cast<unsigned long>(idNewItem),
               (flags & MF_SEPARATOR) ? "-" : TraceText(newItem).c_str(), ok);
    if (ok) TellMenusChanged();
    return ok;
  });
}

BOOL WINAPI InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
  return win32::detail::Contained("InsertMenuA", BOOL(FALSE), [&]() -> BOOL {
    const BOOL ok = InsertItem(menu, position, flags, idNewItem, newItem) ? TRUE : FALSE;
    TRACE_CALL("win32", "InsertMenuA(%p, %u, %#x, %lu, %s) = %d", static_cast<void*>(menu),
               position, flags, static_cast<unsigned long>(idNewItem),
               (flags & MF_SEPARATOR) ? "-" : TraceText(newItem).c_str(), ok);
    return ok;
  });
}

BOOL WINAPI DeleteMenu(HMENU menu, UINT position, UINT flags) {
  // Destroys an attached submenu together with the item, so its handle is invalid afterwards.
  const BOOL ok = RemoveItem(menu, position, flags, true) ? TRUE : FALSE;
  TRACE_CALL("win32", "DeleteMenu(%p, %u, %#x) = %d", static_cast<void*>(menu), position, flags,
             ok);
  return ok;
}

BOOL WINAPI RemoveMenu(HMENU menu, UINT position, UINT flags) {
  // Only detaches a submenu: its handle stays valid and can be attached again, and the caller has
  // to destroy it.
  const BOOL ok = RemoveItem(menu, position, flags, false) ? TRUE : FALSE;
  TRACE_CALL("win32", "RemoveMenu(%p, %u, %#x) = %d", static_cast<void*>(menu), position, flags,
             ok);
  return ok;
}

int WINAPI GetMenuItemCount(HMENU menu) {
  std::lock_guard guard(ModelLock());
  std::vector<ItemRec>* items = FindLocked(menu);
  if (!items) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    // Differs from 0, which is the answer for a menu that exists but is empty.
    return -1;
  }
  return int(items->size());
}

UINT WINAPI GetMenuItemID(HMENU menu, int position) {
  std::lock_guard guard(ModelLock());
  std::vector<ItemRec>* items = FindLocked(menu);
  if (!items || position < 0 || size_t(position) >= items->size()) return UINT(-1);
  const ItemRec& r = (*items)[size_t(position)];
  // A submenu has no command id, so it gives the same answer as a bad position.
  return (r.flags & MF_POPUP) ? UINT(-1) : UINT(r.id);
}

int WINAPI GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int bufferSize, UINT flags) {
  std::lock_guard guard(ModelLock());
  std::vector<ItemRec>* owner = nullptr;
  size_t at = 0;
  if (!LocateLocked(menu, item, flags, &owner, &at)) return 0;
  const std::string& text = (*owner)[at].text;
  // Without a buffer the call gives the length of the text, so a caller can size one first.
  if (!buffer || bufferSize <= 0) return int(text.size());
  return int(CopyOut(text, buffer, size_t(bufferSize)));
}

UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard guard(ModelLock());
  std::vector<ItemRec>* owner = nullptr;
  size_t at = 0;
  if (!LocateLocked(menu, item, flags, &owner, &at)) return UINT(-1);
  const ItemRec& r = (*owner)[at];
  // MF_DEFAULT is 0x1000 and lies in the byte that holds a submenu's item count, where it would
  // read as 16 more items.
  UINT state = r.flags & ~MF_DEFAULT;
  if (r.flags & MF_POPUP) {
    // A submenu gives its number of items in the high byte.
    std::vector<ItemRec>* sub = FindLocked(reinterpret_cast<HMENU>(r.id));
    // A submenu with 3 items and no other flags gives 0x10 | 0x300 = 0x310; one whose menu is gone
    // counts as 0.
    state |= UINT(sub ? sub->size() : 0) << 8;
  }
  return state;
}

BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard guard(ModelLock());
  std::vector<ItemRec>* owner = nullptr;
  size_t at = 0;
  if (!LocateLocked(menu, item, enable & MF_BYPOSITION, &owner, &at)) return -1;
  ItemRec& r = (*owner)[at];
  const UINT previous = r.flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced together, so passing neither enables the item. The old bits are
  // returned, 0 meaning it was enabled, and -1 is kept for an item not found.
  r.flags = (r.flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return BOOL(previous);
}

DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT check) {
  DWORD previous = 0;
  {
    std::lock_guard guard(ModelLock());
    std::vector<ItemRec>* owner = nullptr;
    size_t at = 0;
    if (!LocateLocked(menu, item, check & MF_BYPOSITION, &owner, &at)) return DWORD(-1);
    ItemRec& r = (*owner)[at];
    previous = r.flags & MF_CHECKED;
    r.flags = (r.flags & ~MF_CHECKED) | (check & MF_CHECKED);
  }
  TRACE_CALL("win32", "CheckMenuItem(%p, %u, %#x) = %#lx", static_cast<void*>(menu), item, check,
             static_cast<unsigned long>(previous));
  // Setting the mark an item already has changes nothing, so the view is not told.
  if (previous != (check & MF_CHECKED)) TellMenusChanged();
  return previous;
}

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                           const RECT* excludeRect) {
  return win32::detail::Contained("TrackPopupMenu", BOOL(FALSE), [&]() -> BOOL {
    EnsureStarted();
    std::vector<MenuNode> tree;
    // The tree is a copy, so handlers that run while the menu is open may change or destroy the
    // real one.
    const bool menuExists = MenuTree(menu, &tree);
    const bool ownerExists = IsWindow(owner) != FALSE;
    if (!menuExists || !ownerExists || (OnMainThread() && gMenuOpen)) {
      SetLastError(!menuExists ? ERROR_INVALID_MENU_HANDLE : ERROR_INVALID_WINDOW_HANDLE);
      TRACE_CALL("win32", "TrackPopupMenu(%p, %#x, %d, %d, owner=%p) = 0", static_cast<void*>(menu),
                 flags, x, y, static_cast<void*>(owner));
      return FALSE;
    }
    if (trace::Enabled("win32")) {
      std::string items;
      for (auto& n : tree) {
        if (!items.empty()) items += ", ";
        items += (n.flags & MF_SEPARATOR) ? std::string("-")
                                          : std::to_string(n.id) + " " + TraceText(n.text.c_str());
      }
      trace::Printf("win32", "TrackPopupMenu(%p, %#x, %d, %d, owner=%p): items [%s]",
                    static_cast<void*>(menu), flags, x, y, static_cast<void*>(owner),
                    items.c_str());
    }

    observe::MenuChooser chooser;
    {
      std::lock_guard guard(ModelLock());
      // Copied out so that the chooser runs without the lock held and can be replaced meanwhile.
      chooser = State().chooser;
    }
    // An item may have the id 0 (a station list's first entry does): a choice of it is
    // told to the owner like any other; only TPM_RETURNCMD cannot tell it from no choice.
    bool chose = false;
    UINT_PTR chosen = 0;
    if (chooser) {
      chosen = chooser(menu, TopItems(tree));
      // A chooser returns a bare id, so here 0 means no choice; the desktop path uses an optional
      // and can report an item with id 0.
      chose = chosen != 0;
    } else if (OnMainThread() && view::Active()) {
      // TrackMenu runs an event loop of its own, in which a handler may call TrackPopupMenu again;
      // the flag makes that inner call fail.
      gMenuOpen = true;
      const std::optional<UINT_PTR> choice = view::TrackMenu(tree, x, y, flags);
      gMenuOpen = false;
      chose = choice.has_value();
      chosen = choice.value_or(0);
    }
    // Only what the user could choose counts as a choice.
    if (chose && !Choosable(tree, chosen)) {
      // Drops ids that match no enabled command, such as the 0 that a separator carries or the id
      // of a greyed item.
      chose = false;
      chosen = 0;
    }
    {
      std::lock_guard guard(ModelLock());
      // Logged before the owner is told. An entry with 0 can mean either no choice or the item
      // with id 0.
      State().tracked.push_back({menu, flags, x, y, owner, chosen});
    }
    BOOL result = TRUE;
    // With TPM_RETURNCMD the id is the return value and nothing is posted. Otherwise the result is
    // TRUE even when nothing was chosen, and WM_COMMAND carries only the low 16 bits of the id:
    // 0x12345 arrives as 0x2345.
    if (flags & TPM_RETURNCMD)
      result = BOOL(chosen);
    else if (chose && !(flags & TPM_NONOTIFY))
      PostMessageA(owner, WM_COMMAND, MAKEWPARAM(WORD(chosen), 0), 0);
    TRACE_CALL("win32", "TrackPopupMenu(%p) = %d, chosen %s", static_cast<void*>(menu), result,
               chose ? std::to_string(chosen).c_str() : "nothing");
    return result;
  });
}
