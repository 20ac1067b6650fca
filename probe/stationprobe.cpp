// stationprobe: a form with three buttons, each of which plays one internet radio
// station through BASS.
#include "platform/vcl/Forms.h"
#include "probe/Unit1.h"

int main() {
  try {
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(e);
    return 1;
  }
  return 0;
}
