// The exception class of the whole audio chain. It carries a message and nothing else;
// the chain's texts are English ("Component is Busy", "Input not assigned", ...).
#pragma once

#include "platform/vcl/SysUtils.h"

class EAuException : public Exception {
 public:
  using Exception::Exception;  // explicit EAuException(AnsiString message)
};
