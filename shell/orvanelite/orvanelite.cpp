// orvanelite: the tray radio that plays through BASS.
#include "shell/TrayProgram.h"
#include "shell/orvanelite/BassRadio.h"

int main(int argc, char** argv) {
  const shell::TrayProgram program = OrvaneliteProgram();
  return shell::RunTrayProgram(program, argc, argv);
}
