// TAPEv2Tags: the standard items of an APEv2 tag, under their item keys ("Debut
// album", "EAN/UPC", "Record Date", ...). All 25 keys start unassigned.
#pragma once

#include "audio/tags/TAuTags.h"

// Adds no data of its own, only names for keys in the inherited list, so the inherited Assign,
// ClearTags and GetTag work on the same values as these properties. Assigning from a TCommonTags
// fills Title, Album, Artist, Genre, Year and Track, whose keys are spelled alike in both classes,
// and leaves the other 19 keys unassigned.
class TAPEv2Tags : public TAuTags {
 public:
  TAPEv2Tags();

  WideString Artist() const;
  void SetArtist(const WideString& Value);
  WideString Composer() const;
  void SetComposer(const WideString& Value);
  WideString Album() const;
  void SetAlbum(const WideString& Value);
  // The space belongs to the key: GetTag("DebutAlbum") finds nothing and returns an unassigned
  // value.
  WideString DebutAlbum() const;  // "Debut album"
  void SetDebutAlbum(const WideString& Value);
  WideString Publisher() const;
  void SetPublisher(const WideString& Value);
  WideString Conductor() const;
  void SetConductor(const WideString& Value);
  WideString Copyright() const;
  void SetCopyright(const WideString& Value);
  AnsiString ISBN() const;
  void SetISBN(const AnsiString& Value);
  AnsiString ISRC() const;
  void SetISRC(const AnsiString& Value);
  // The property name is not a key here; GetTag and SetTag need "EAN/UPC".
  AnsiString BarCode() const;  // "EAN/UPC"
  void SetBarCode(const AnsiString& Value);
  AnsiString LabelCode() const;  // "LC"
  void SetLabelCode(const AnsiString& Value);
  AnsiString Catalog() const;
  void SetCatalog(const AnsiString& Value);
  WideString Language() const;
  void SetLanguage(const WideString& Value);
  WideString Genre() const;
  void SetGenre(const WideString& Value);
  // Read as wide text and turned into code page 1251.
  AnsiString Year() const;
  void SetYear(const AnsiString& Value);
  AnsiString RecordDate() const;  // "Record Date"
  void SetRecordDate(const AnsiString& Value);
  WideString RecordLocation() const;  // "Record Location"
  void SetRecordLocation(const WideString& Value);
  // The trailing underscore is in the method name only, not in the key.
  WideString File_() const;  // "File"
  void SetFile_(const WideString& Value);
  WideString Related() const;
  void SetRelated(const WideString& Value);
  WideString Abstract() const;
  void SetAbstract(const WideString& Value);
  WideString Bibliography() const;
  void SetBibliography(const WideString& Value);
  AnsiString Track() const;
  void SetTrack(const AnsiString& Value);
  WideString Title() const;
  void SetTitle(const WideString& Value);
  // The capital T makes no difference to a lookup, as keys are compared without regard to letter
  // case.
  WideString SubTitle() const;  // "Subtitle"
  void SetSubTitle(const WideString& Value);
  WideString Comment() const;
  void SetComment(const WideString& Value);
};
