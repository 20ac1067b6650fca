// The system bus side of SystemNotices.cpp: logind's PrepareForSleep, received on the
// main thread.
#pragma once

#include <QObject>

#include "platform/win32/WinTypes.h"

namespace win32::detail {

class SleepWatch : public QObject {
  Q_OBJECT

 public:
  explicit SleepWatch(HWND window) : window_(window) {}
  // Subscribes to logind's signal; false when there is no system bus to listen on.
  bool Listen();

 public slots:
  void PrepareForSleep(bool start);

 private:
  HWND window_;
};

}  // namespace win32::detail
