// TId3v1Tags: the fields of an ID3v1 (1.1) tag, the 128-byte "TAG" trailer: text
// fields, a year, a track number and a genre number into the ID3v1 genre list with
// its Winamp extensions.
#pragma once

#include <cstdint>

#include "audio/tags/TAuTags.h"

// A genre number, 0 to 147.
using TId3v1TagsGenreId = uint8_t;

class TId3v1Tags : public TAuTags {
 public:
  TId3v1Tags();

  AnsiString Title() const;
  void SetTitle(const AnsiString& Value);
  // Text only: a number stored under "artist" reads as empty.
  AnsiString Artist() const;
  void SetArtist(const AnsiString& Value);
  AnsiString Album() const;
  void SetAlbum(const AnsiString& Value);
  uint16_t Year() const;  // 0 when not set
  void SetYear(uint16_t Value);
  AnsiString Comment() const;
  void SetComment(const AnsiString& Value);
  uint8_t Track() const;  // 0 when not set
  void SetTrack(uint8_t Value);

  // The name of the genre GenreId names. Setting it looks the name up, trimmed and
  // without regard to letter case, and takes the first genre of that name; a name not
  // in the list leaves the genre as it was.
  AnsiString Genre() const;
  void SetGenre(const AnsiString& Value);

  // The genre number; anything stored outside the list reads as 12, "Other".
  TId3v1TagsGenreId GenreId() const;
  void SetGenreId(TId3v1TagsGenreId Value);

  // The genre names, indexed by genre number: "Blues" (0) to "Synthpop" (147).
  static constexpr int GenreCount = 148;
  static constexpr TId3v1TagsGenreId DefaultGenreId = 12;  // "Other"
  static const char* const Genres[GenreCount];
};
