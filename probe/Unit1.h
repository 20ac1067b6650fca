// The test form: three buttons, each of which plays one fixed station through BASS.
#pragma once

#include "platform/bass/bass.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TForm1 : public TForm {
 public:  // what the form file names
  TButton* Button1 = nullptr;
  TButton* Button2 = nullptr;
  TButton* Button3 = nullptr;
  void Button1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void Button3Click(TObject* Sender);

 public:
  explicit TForm1(TComponent* Owner);

 private:
  // Plays url in place of whatever played before.
  void PlayStation(const AnsiString& url);
};

extern TForm1* Form1;

// The URL and the stream of the button pressed last.
extern AnsiString StreamUrl;
extern HSTREAM StreamHandle;

// The three test stations, one for each button: stations of the radio's own list, one
// of each shape of address (a port and a path, a path alone, a port alone).
inline constexpr const char* kStation1Url = "http://stream.srg-ssr.ch:80/m/rsp/mp3_128";
inline constexpr const char* kStation2Url = "http://icecast.radiofrance.fr/fip-midfi.mp3";
inline constexpr const char* kStation3Url = "http://radio.example.org:8000";
