// TId3v2Tags: the text frames of an ID3v2 tag.
//
// Twelve frames, each under two identifiers: the 3-character one of version 2.2 and
// the 4-character one of versions 2.3 and 2.4. All 24 keys are registered,
// unassigned; each property reads and writes the key of the set LongFrameIds names.
//
// This is the container the network input fills from a stream's attributes (Artist,
// Title, Album, Genre, Track, Year, Comment) and the WMA tap copies with Assign.
#pragma once

#include "audio/tags/TAuTags.h"

class TId3v2Tags : public TAuTags {
 public:
  TId3v2Tags();

  // True: the properties use the 4-character frame identifiers ("TALB"); false: the
  // 3-character ones of version 2.2 ("TAL"). True from the start.
  bool LongFrameIds;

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
  WideString Comment() const;
  void SetComment(const WideString& Value);
  WideString Composer() const;
  void SetComposer(const WideString& Value);
  WideString Encoder() const;
  void SetEncoder(const WideString& Value);
  WideString Copyright() const;
  void SetCopyright(const WideString& Value);
  WideString Language() const;
  void SetLanguage(const WideString& Value);
  WideString Link() const;
  void SetLink(const WideString& Value);

  // The frame identifiers: the 12 of version 2.2 first, then the same frames' 12 of
  // versions 2.3 and 2.4.
  static constexpr int FrameCount = 12;
  static const char* const FrameIds[2 * FrameCount];

 private:
  // The key of the frame at Index (0..11) in the identifier set in use.
  AnsiString FrameId(int Index) const;
  WideString WideFrame(int Index) const;
  void SetWideFrame(int Index, const WideString& Value);
  AnsiString AnsiFrame(int Index) const;
  void SetAnsiFrame(int Index, const AnsiString& Value);
};
