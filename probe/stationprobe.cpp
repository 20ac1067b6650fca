// stationprobe: a form with three buttons, each of which plays one internet radio
// station through BASS.
#include "platform/vcl/Forms.h"
#include "probe/Unit1.h"
#include "shell/options/ProgramOptions.h"

int main(int argc, char** argv) {
  const options::ProgramHelp help{
      "stationprobe",
      "A test form with three buttons, each of which plays one internet radio station.",
      "A press on a button silences the station that plays and starts its own;\n"
      "closing the form ends the program.\n"};
  if (const auto status = options::Answer(argc, argv, help)) return *status;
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
