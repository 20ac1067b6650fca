/*
 * Builds texts for a tray program from fixed wording and the program's own strings: the About text
 * and closing list entries in code page 1251, the help unconverted.
 */
#include "shell/TrayProgram.h"

namespace shell {

AnsiString MakeAboutText(const std::string& credit, const std::string& webAddress) {
  // Joined first and converted once, so both arguments must still be UTF-8; no LF follows the last
  // line.
  return Utf8ToAnsi(
      "• переключение между радиостанциями <Win>+<1>\n"
      "• вызов следующего радио левой кнопкой мыши\n"
      "• закрыть утилиту средней кнопкой\n"
      "\n"
      "-----------------------------------------------------\n" +
      credit + "\n" + webAddress);
}

options::ProgramHelp TrayProgramHelp(const ProgramTexts& texts) {
  const std::string& name = texts.Name;
  options::ProgramHelp help;
  help.Name = name;
  help.TakesCommands = true;
  help.Summary = texts.Summary.empty() ? "Internet radio in the notification area." : texts.Summary;
  // `name` appears twice: "orvane" gives 'orvane --next' and $XDG_CONFIG_HOME/orvane/stations.ini,
  // the folder ChooseStationsPath describes.
  help.Details =
      "Five icons in the notification area stand for the first five stations of the\n"
      "list: a left click plays a station, a right click opens the menu of all\n"
      "stations (with About and Exit), a middle click ends the radio, and Super+1\n"
      "steps to the next station. On Wayland the desktop is asked for that key as the\n"
      "global shortcut \"Next station\" (it may ask you, or bind another); where it\n"
      "offers none, bind a key of your own to '" +
      name +
      " --next'.\n"
      "\n"
      "The station list, stations.ini (one name=URL line per station), is kept beside\n"
      "the program. An installed copy, or one whose folder cannot be written, keeps it\n"
      "in the user's settings, made with the default stations at the first start:\n"
      "  $XDG_CONFIG_HOME/" +
      name + "/stations.ini   (XDG_CONFIG_HOME: ~/.config when unset)\n";
  return help;
}

// Order matters, as entries are found by position: after five stations these are 5, 6 and 7. No
// final CR LF, because CreateStationsFile adds it.
AnsiString ClosingEntries() { return Utf8ToAnsi("default=0\r\nО программе=\r\nВыход="); }

}  // namespace shell
