#include "shell/orvanelite/OrvaneliteTexts.h"

namespace {

// The default stations: six remote receivers (city / country / receiver), which sit
// on documentation addresses that belong to no one, so a user puts in the receivers
// he listens to; then five public stations that also stand in orvane's list.
constexpr const char* kStations =
    "Tromso / Norway / KiwiSDR=http://192.0.2.41:8073/audio/low\r\n"
    "Enschede node 2 / Netherlands / WebSDR=http://192.0.2.42:8901/audio/low\r\n"
    "Lisbon / Portugal / Airspy HF+=http://198.51.100.43:8073/audio/low\r\n"
    "Perth node A / Australia / KiwiSDR=http://198.51.100.44:8074/audio/low\r\n"
    "Reykjavik / Iceland / RSP1A=http://203.0.113.45:8073/audio/low\r\n"
    "Ottawa / Canada / Perseus=http://203.0.113.46:8080/audio/low\r\n"
    "FIP (French)=http://icecast.radiofrance.fr/fip-midfi.mp3\r\n"
    "Radio Swiss Jazz=http://stream.srg-ssr.ch/m/rsj/mp3_128\r\n"
    "Radio Paradise (128 kbps)=http://stream.radioparadise.com/mp3-128\r\n"
    "SomaFM Groove Salad=http://ice1.somafm.com/groovesalad-128-mp3\r\n"
    "France Culture (French)=http://icecast.radiofrance.fr/franceculture-midfi.mp3\r\n";

shell::ProgramTexts Make() {
  shell::ProgramTexts texts;
  texts.Name = "orvanelite";
  texts.Title = Utf8ToAnsi("Онлайн-радиоприемник BASS, Quelbrin Inc.");
  texts.DefaultStations = kStations + shell::ClosingEntries();
  texts.AboutText = shell::MakeAboutText("Разработка: Quelbrin Inc.", "www.example.com/orvanelite");
  texts.Summary = "Internet radio in the notification area, playing through the BASS library.";
  return texts;
}

}  // namespace

const shell::ProgramTexts& OrvaneliteTexts() {
  static const shell::ProgramTexts texts = Make();
  return texts;
}
