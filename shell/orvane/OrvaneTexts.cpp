#include "shell/orvane/OrvaneTexts.h"

namespace {

// The default stations. The first six are public stations that have streamed at these
// addresses for many years; "Radio Paradise", "Radio Swiss Pop" and "Example Radio
// Classic" are also stationprobe's three test stations. Where no long-lived station
// of a shape is known (a bare port, a Windows Media stream, MMS), the address is a
// documentation name or address, which belongs to no one.
constexpr const char* kStations =
    "FIP (French)=http://icecast.radiofrance.fr/fip-midfi.mp3\r\n"
    "Radio Swiss Jazz=http://stream.srg-ssr.ch/m/rsj/mp3_128\r\n"
    "Radio Paradise (128 kbps)=http://stream.radioparadise.com/mp3-128\r\n"
    "SomaFM Groove Salad=http://ice1.somafm.com/groovesalad-128-mp3\r\n"
    "Radio Swiss Pop=http://stream.srg-ssr.ch:80/m/rsp/mp3_128\r\n"
    "France Culture (French)=http://icecast.radiofrance.fr/franceculture-midfi.mp3\r\n"
    "Example Radio Classic=http://radio.example.org:8000\r\n"
    "Example FM (64 kbps)=http://192.0.2.15:8000/live\r\n"
    "Example News (English)=http://198.51.100.23/news?MSWMExt=.asf\r\n"
    "Example Jazz=http://media.example.com/jazz?MSWMExt=.asf\r\n"
    "Example Talk (German)=mms://media.example.com/talk\r\n"
    "Example Classic (32 kbps)=mms://wm.example.net/classic\r\n"
    "Example Live=mms://203.0.113.40/live\r\n"
    "Example Oldies (48 kbps)=mms://198.51.100.7:1755/oldies\r\n";

shell::ProgramTexts Make() {
  shell::ProgramTexts texts;
  texts.Name = "orvane";
  texts.Title = Utf8ToAnsi("Онлайн-радиоприемник, Quelbrin Inc.");
  texts.DefaultStations = kStations + shell::ClosingEntries();
  texts.AboutText = shell::MakeAboutText("Разработка: Quelbrin Inc.", "www.example.com/orvane");
  texts.Summary = "Internet radio in the notification area, playing through its own audio chain.";
  return texts;
}

}  // namespace

const shell::ProgramTexts& OrvaneTexts() {
  static const shell::ProgramTexts texts = Make();
  return texts;
}
