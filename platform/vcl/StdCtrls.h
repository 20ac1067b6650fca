// Standard controls of the class library's visual part.
#pragma once

#include "platform/vcl/Controls.h"

// A push button: shows its Caption ("&" marks the mnemonic letter) and runs OnClick when
// the user clicks it or presses Space while it has the focus. Tab stops at it.
class TButton : public TWinControl {
 public:
  // A button of the original platform's default size, 75 by 25.
  explicit TButton(TComponent* owner);

 protected:
  void ApplyCaption() override;
};
