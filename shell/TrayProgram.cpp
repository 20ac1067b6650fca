#include "shell/TrayProgram.h"

namespace shell {

AnsiString MakeAboutText(const std::string& credit, const std::string& webAddress) {
  return Utf8ToAnsi(
      "• переключение между радиостанциями <Win>+<1>\n"
      "• вызов следующего радио левой кнопкой мыши\n"
      "• закрыть утилиту средней кнопкой\n"
      "\n"
      "-----------------------------------------------------\n" +
      credit + "\n" + webAddress);
}

AnsiString ClosingEntries() { return Utf8ToAnsi("default=0\r\nО программе=\r\nВыход="); }

}  // namespace shell
