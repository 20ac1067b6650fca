// A tray icon as a StatusNotifierItem of our own on the session bus (org.kde.
// StatusNotifierItem), for panels that speak that protocol. Each item has a connection
// of its own to the bus, named org.kde.StatusNotifierItem-<pid>-<n>, with the item at
// /StatusNotifierItem, so that the item leaves the panel when its name leaves the bus.
// Every call to the watcher is asynchronous: a panel that hangs costs nothing.
//
// What the panel does with the item reaches the program as the icon's mouse messages:
// Activate is a left click, SecondaryActivate a middle click, ContextMenu a right
// click; Scroll is the wheel over the icon. Main thread.
#pragma once

#include <QIcon>
#include <QString>
#include <memory>

#include "platform/win32/Detail.h"

namespace win32::view {

class StatusNotifierItem {
 public:
  StatusNotifierItem(HWND hwnd, UINT id);
  ~StatusNotifierItem();  // the item leaves the bus
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // The picture (iconName: a theme icon's name, "" for a picture of our own) and the tip;
  // the panel hears of what changed.
  void Update(const QIcon& picture, const QString& iconName, const QString& tip);
  // Puts the item on the bus and registers it with the watcher (shown), or takes it off
  // (hidden). Once on the bus, it registers again whenever it is asked to.
  void Show(bool shown);
  bool Shown() const;
  // Registers the shown item with the watcher (again): a watcher came.
  void Register();

  // The item's bus name ("" when it could not connect).
  QString Service() const;

  struct Impl;  // the item's insides (StatusNotifierItem.cpp)

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace win32::view
