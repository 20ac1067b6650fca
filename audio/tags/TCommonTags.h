// TCommonTags: the six fields every tag format has, under plain names.
//
// The keys hold empty ANSI text from the start (assigned, not unassigned); an empty
// text reads as empty all the same.
#pragma once

#include "audio/tags/TAuTags.h"

class TCommonTags : public TAuTags {
 public:
  TCommonTags();

  WideString Artist() const;
  void SetArtist(const WideString& Value);
  WideString Album() const;
  void SetAlbum(const WideString& Value);
  WideString Genre() const;
  void SetGenre(const WideString& Value);
  AnsiString Year() const;
  void SetYear(const AnsiString& Value);
  AnsiString Track() const;
  void SetTrack(const AnsiString& Value);
  WideString Title() const;
  void SetTitle(const WideString& Value);
};
