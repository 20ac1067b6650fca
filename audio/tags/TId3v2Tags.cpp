/*
 * Maps named properties onto values kept by TAuTags under ID3v2 frame identifiers. A property
 * hands its Frame position to a wide or ANSI helper, FrameId turns the position into a key of the
 * set LongFrameIds selects, and the base class reads or writes that key. The two sets are stored
 * independently, so a value written under one is not seen through the other.
 */
#include "audio/tags/TId3v2Tags.h"

namespace {

// Positions of the frames in each identifier set.
enum Frame {
  // The order has to match both halves of FrameIds, because these values index it: kGenre is 2,
  // which is "TCO" and, 12 places further on, "TCON".
  kAlbum,
  kArtist,
  kGenre,
  kTitle,
  kTrack,
  kYear,
  kComment,
  kComposer,
  kEncoder,
  kCopyright,
  kLanguage,
  kLink,
};

}  // namespace

const char* const TId3v2Tags::FrameIds[2 * FrameCount] = {
    // version 2.2
    "TAL",
    "TP1",
    "TCO",
    "TT2",
    "TRK",
    "TYE",
    "COM",
    "TCM",
    "TEN",
    "TCR",
    "TLA",
    "WXX",
    // versions 2.3 and 2.4
    "TALB",
    "TPE1",
    "TCON",
    "TIT2",
    "TRCK",
    "TYER",
    "COMM",
    "TCOM",
    "TENC",
    "TCOP",
    "TLAN",
    "WXXX",
};

// Both sets are registered whatever LongFrameIds says; otherwise setters would be ignored after
// the flag is changed.
TId3v2Tags::TId3v2Tags() : LongFrameIds(true) {
  for (const char* id : FrameIds) AddTag(id, Variant());
}

// Index is not checked and must be 0 to 11. Changing LongFrameIds moves no values: after SetAlbum
// has written "TALB", Album() with the flag false reads "TAL" instead.
AnsiString TId3v2Tags::FrameId(int Index) const {
  return FrameIds[LongFrameIds ? Index + FrameCount : Index];
}

WideString TId3v2Tags::WideFrame(int Index) const { return GetTagAsWideString(FrameId(Index)); }
void TId3v2Tags::SetWideFrame(int Index, const WideString& Value) {
  SetTag(FrameId(Index), Variant(Value));
}
// Used for year and track. Wide text stored under these keys by SetTag or Assign is converted to
// code page 1251 on the way out.
AnsiString TId3v2Tags::AnsiFrame(int Index) const { return GetTagAsString(FrameId(Index)); }
void TId3v2Tags::SetAnsiFrame(int Index, const AnsiString& Value) {
  SetTag(FrameId(Index), Variant(Value));
}

WideString TId3v2Tags::Artist() const { return WideFrame(kArtist); }
void TId3v2Tags::SetArtist(const WideString& Value) { SetWideFrame(kArtist, Value); }
WideString TId3v2Tags::Album() const { return WideFrame(kAlbum); }
void TId3v2Tags::SetAlbum(const WideString& Value) { SetWideFrame(kAlbum, Value); }
WideString TId3v2Tags::Genre() const { return WideFrame(kGenre); }
void TId3v2Tags::SetGenre(const WideString& Value) { SetWideFrame(kGenre, Value); }
AnsiString TId3v2Tags::Year() const { return AnsiFrame(kYear); }
void TId3v2Tags::SetYear(const AnsiString& Value) { SetAnsiFrame(kYear, Value); }
AnsiString TId3v2Tags::Track() const { return AnsiFrame(kTrack); }
void TId3v2Tags::SetTrack(const AnsiString& Value) { SetAnsiFrame(kTrack, Value); }
WideString TId3v2Tags::Title() const { return WideFrame(kTitle); }
void TId3v2Tags::SetTitle(const WideString& Value) { SetWideFrame(kTitle, Value); }
WideString TId3v2Tags::Comment() const { return WideFrame(kComment); }
void TId3v2Tags::SetComment(const WideString& Value) { SetWideFrame(kComment, Value); }
WideString TId3v2Tags::Composer() const { return WideFrame(kComposer); }
void TId3v2Tags::SetComposer(const WideString& Value) { SetWideFrame(kComposer, Value); }
WideString TId3v2Tags::Encoder() const { return WideFrame(kEncoder); }
void TId3v2Tags::SetEncoder(const WideString& Value) { SetWideFrame(kEncoder, Value); }
WideString TId3v2Tags::Copyright() const { return WideFrame(kCopyright); }
void TId3v2Tags::SetCopyright(const WideString& Value) { SetWideFrame(kCopyright, Value); }
WideString TId3v2Tags::Language() const { return WideFrame(kLanguage); }
void TId3v2Tags::SetLanguage(const WideString& Value) { SetWideFrame(kLanguage, Value); }
WideString TId3v2Tags::Link() const { return WideFrame(kLink); }
void TId3v2Tags::SetLink(const WideString& Value) { SetWideFrame(kLink, Value); }
