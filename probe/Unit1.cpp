#include "probe/Unit1.h"

#include <cstdio>

TForm1* Form1 = nullptr;

AnsiString StreamUrl;
HSTREAM StreamHandle = 0;

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  PublishComponent("Button1", Button1);
  PublishComponent("Button2", Button2);
  PublishComponent("Button3", Button3);
  PublishMethod("Button1Click", &TForm1::Button1Click);
  PublishMethod("Button2Click", &TForm1::Button2Click);
  PublishMethod("Button3Click", &TForm1::Button3Click);
  ReadFormResource();
}

void TForm1::Button1Click(TObject* Sender) { PlayStation(kStation1Url); }

void TForm1::Button2Click(TObject* Sender) { PlayStation(kStation2Url); }

void TForm1::Button3Click(TObject* Sender) { PlayStation(kStation3Url); }

// The old stream is freed, and so silent, before the new one connects. Pressing the
// button of the station that plays connects it anew. A station that cannot be reached
// stays silent; the form shows nothing, the terminal gets a line.
void TForm1::PlayStation(const AnsiString& url) {
  StreamUrl = url;
  BASS_StreamFree(StreamHandle);
  BASS_Init(-1, 44100, 0, Handle(), nullptr);
  StreamHandle = BASS_StreamCreateURL(StreamUrl.c_str(), 0, 0, nullptr, nullptr);
  BASS_ChannelPlay(StreamHandle, FALSE);
  if (StreamHandle == 0)
    std::fprintf(stderr, "%s: %s cannot be played\n", AnsiToUtf8(Application->Title).c_str(),
                 AnsiToUtf8(StreamUrl).c_str());
}
