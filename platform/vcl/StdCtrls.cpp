#include "platform/vcl/StdCtrls.h"

#include <QPushButton>

#include "platform/trace/Trace.h"
#include "platform/vcl/FormsQt.h"

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  forms::detail::EnsureDesktop();
  Width = 75;
  Height = 25;
  TabStop = true;
  FFocusable = true;
  auto* button = new QPushButton();
  // A click, or Space while the button has the focus, as the desktop reports it.
  QObject::connect(button, &QPushButton::clicked, button, [this] {
    TRACE_CALL("vcl", "%s.Click (from the desktop)", Name().c_str());
    forms::detail::CallFromDesktop(this, [this] { Click(); });
  });
  AttachWidget(button);
  UpdateFocusPolicy();
}

void TButton::ApplyCaption() {
  if (auto* button = static_cast<QPushButton*>(Widget()))
    button->setText(forms::detail::ToQString(Caption));
}
