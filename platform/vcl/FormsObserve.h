// The tests' look into the widgets that draw the controls: what the desktop really
// shows, as opposed to the values the controls keep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

class TCustomForm;

namespace forms::observe {

struct WidgetState {
  bool exists = false;  // false once the widget is gone
  bool visible = false;
  bool enabled = false;
  bool focused = false;
  bool tabFocus = false;  // Tab can move the focus onto it
  bool isWindow = false;
  // In the parent widget; a window: its frame's position on the screen and its size.
  int left = 0, top = 0, width = 0, height = 0;
  std::string text;  // caption or window title, UTF-8
  std::string fontFamily;
  int fontPixelSize = 0;
  bool bold = false;
  uint32_t background = 0;  // 0xRRGGBB of what the widget fills its area with
  uint32_t foreground = 0;  // 0xRRGGBB of its text
};

WidgetState StateOf(const TControl* control);

// The controls of the form that Tab stops at, in the order the desktop moves the focus
// with Tab (round and round), starting with the control that has the focus, or with the
// first one after the window itself when none has it.
std::vector<TControl*> FocusChain(TCustomForm* form);

// The desktop's palette colour of the button face (0xRRGGBB) and its default font family.
uint32_t DesktopButtonFace();
std::string DesktopFontFamily();

// Handles the desktop's waiting messages.
void ProcessEvents();

// What the desktop does when the user clicks the control's widget (a button's clicked
// signal) or closes a form's window (the window manager's close request).
void ClickWidget(TControl* control);
void CloseWindow(TCustomForm* form);

}  // namespace forms::observe
