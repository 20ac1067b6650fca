// What the forms library's sources share about the desktop (Qt Widgets). Private to
// platform/vcl: nothing outside includes it.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

namespace forms::detail {

struct TWidgetHolder {
  QPointer<QWidget> widget;  // null once Qt has freed it with its parent
};

QString ToQString(const AnsiString& text);  // code page 1251 -> desktop text
QColor ToQColor(TColor color);
// The desktop font for a control's font: the dialog faces become the desktop's own user
// interface font; Height is the pixel size.
QFont ToQFont(const TFont& font);

// Opens the desktop (the QApplication) when it is not open yet.
void EnsureDesktop();

// Runs a handler called from the desktop: an exception it raises goes to
// Application->HandleException, never back into Qt's event loop.
void CallFromDesktop(TObject* sender, const std::function<void()>& handler);

}  // namespace forms::detail
