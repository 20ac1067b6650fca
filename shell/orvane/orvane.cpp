// orvane: the tray radio that plays through its own audio chain.
#include "shell/TrayProgram.h"
#include "shell/orvane/ChainHolder.h"

int main(int argc, char** argv) {
  const shell::TrayProgram program = OrvaneProgram();
  return shell::RunTrayProgram(program, argc, argv);
}
