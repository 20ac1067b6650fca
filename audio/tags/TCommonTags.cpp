/*
 * Offers six plainly named values on top of TAuTags, each accessor passing its literal key to the
 * base class.
 */
#include "audio/tags/TCommonTags.h"

// Empty text rather than Variant() makes the values count as assigned, so copying a fresh
// container stores empty text under the matching keys of the destination. ClearTags does not
// restore this state: it leaves the six values unassigned.
TCommonTags::TCommonTags() {
  for (const char* key : {"Title", "Album", "Artist", "Genre", "Year", "Track"}) {
    AddTag(key, Variant(AnsiString()));
  }
}

WideString TCommonTags::Artist() const { return GetTagAsWideString("Artist"); }
void TCommonTags::SetArtist(const WideString& Value) { SetTag("Artist", Variant(Value)); }
WideString TCommonTags::Album() const { return GetTagAsWideString("Album"); }
void TCommonTags::SetAlbum(const WideString& Value) { SetTag("Album", Variant(Value)); }
WideString TCommonTags::Genre() const { return GetTagAsWideString("Genre"); }
void TCommonTags::SetGenre(const WideString& Value) { SetTag("Genre", Variant(Value)); }
AnsiString TCommonTags::Year() const { return GetTagAsString("Year"); }
void TCommonTags::SetYear(const AnsiString& Value) { SetTag("Year", Variant(Value)); }
AnsiString TCommonTags::Track() const { return GetTagAsString("Track"); }
void TCommonTags::SetTrack(const AnsiString& Value) { SetTag("Track", Variant(Value)); }
WideString TCommonTags::Title() const { return GetTagAsWideString("Title"); }
void TCommonTags::SetTitle(const WideString& Value) { SetTag("Title", Variant(Value)); }
