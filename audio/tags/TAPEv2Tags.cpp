/*
 * Gives typed access to 25 named values kept by TAuTags. The constructor registers the keys of
 * kKeys without values; after that a getter or setter names its key by literal text and goes
 * through the base class lookup. Apart from letter case, the same spelling has to stand in kKeys,
 * the getter and the setter: a key missing from kKeys is ignored on writing and reads as empty,
 * with no error. No state is kept here beyond the base class's sorted list.
 */
#include "audio/tags/TAPEv2Tags.h"

namespace {

// The item keys, in the order they are registered.
const char* const kKeys[] = {
    "Artist",       "Composer",        "Album",    "Debut album", "Publisher",
    "Conductor",    "Copyright",       "ISBN",     "ISRC",        "EAN/UPC",
    "LC",           "Catalog",         "Language", "Genre",       "Year",
    "Record Date",  "Record Location", "File",     "Related",     "Abstract",
    "Bibliography", "Track",           "Title",    "Subtitle",    "Comment",
};

}  // namespace

// Registration has to come before any setter, because SetTag never adds a key. The order of kKeys
// does not show afterwards: AddTag inserts in sorted order, so TagName(0) is "Abstract", not
// "Artist".
TAPEv2Tags::TAPEv2Tags() {
  for (const char* key : kKeys) AddTag(key, Variant());
}

WideString TAPEv2Tags::Artist() const { return GetTagAsWideString("Artist"); }
// An empty Value is stored as assigned empty text, which SetTag's comparison tells apart from
// unassigned; Artist() returns empty text in both cases. ClearTags brings the unassigned state
// back.
void TAPEv2Tags::SetArtist(const WideString& Value) { SetTag("Artist", Variant(Value)); }
WideString TAPEv2Tags::Composer() const { return GetTagAsWideString("Composer"); }
void TAPEv2Tags::SetComposer(const WideString& Value) { SetTag("Composer", Variant(Value)); }
WideString TAPEv2Tags::Album() const { return GetTagAsWideString("Album"); }
void TAPEv2Tags::SetAlbum(const WideString& Value) { SetTag("Album", Variant(Value)); }
WideString TAPEv2Tags::DebutAlbum() const { return GetTagAsWideString("Debut album"); }
void TAPEv2Tags::SetDebutAlbum(const WideString& Value) { SetTag("Debut album", Variant(Value)); }
WideString TAPEv2Tags::Publisher() const { return GetTagAsWideString("Publisher"); }
void TAPEv2Tags::SetPublisher(const WideString& Value) { SetTag("Publisher", Variant(Value)); }
WideString TAPEv2Tags::Conductor() const { return GetTagAsWideString("Conductor"); }
void TAPEv2Tags::SetConductor(const WideString& Value) { SetTag("Conductor", Variant(Value)); }
WideString TAPEv2Tags::Copyright() const { return GetTagAsWideString("Copyright"); }
void TAPEv2Tags::SetCopyright(const WideString& Value) { SetTag("Copyright", Variant(Value)); }
// The ANSI getters also take wide text that came in through SetTag or Assign. It is converted to
// code page 1251, so characters outside that page cannot come through unchanged.
AnsiString TAPEv2Tags::ISBN() const { return GetTagAsString("ISBN"); }
void TAPEv2Tags::SetISBN(const AnsiString& Value) { SetTag("ISBN", Variant(Value)); }
AnsiString TAPEv2Tags::ISRC() const { return GetTagAsString("ISRC"); }
void TAPEv2Tags::SetISRC(const AnsiString& Value) { SetTag("ISRC", Variant(Value)); }
AnsiString TAPEv2Tags::BarCode() const { return GetTagAsString("EAN/UPC"); }
void TAPEv2Tags::SetBarCode(const AnsiString& Value) { SetTag("EAN/UPC", Variant(Value)); }
AnsiString TAPEv2Tags::LabelCode() const { return GetTagAsString("LC"); }
void TAPEv2Tags::SetLabelCode(const AnsiString& Value) { SetTag("LC", Variant(Value)); }
AnsiString TAPEv2Tags::Catalog() const { return GetTagAsString("Catalog"); }
void TAPEv2Tags::SetCatalog(const AnsiString& Value) { SetTag("Catalog", Variant(Value)); }
WideString TAPEv2Tags::Language() const { return GetTagAsWideString("Language"); }
void TAPEv2Tags::SetLanguage(const WideString& Value) { SetTag("Language", Variant(Value)); }
WideString TAPEv2Tags::Genre() const { return GetTagAsWideString("Genre"); }
void TAPEv2Tags::SetGenre(const WideString& Value) { SetTag("Genre", Variant(Value)); }
// An integer 2008 stored under "Year" becomes wide "2008" first and ANSI "2008" after that; an
// unassigned value gives empty text.
AnsiString TAPEv2Tags::Year() const { return WideToAnsi(GetTagAsWideString("Year")); }
// With the number 2008 already stored, setting "2008" changes nothing, since SetTag finds the two
// equal by conversion and keeps the number. Setting "2009" replaces the number with text.
void TAPEv2Tags::SetYear(const AnsiString& Value) { SetTag("Year", Variant(Value)); }
AnsiString TAPEv2Tags::RecordDate() const { return GetTagAsString("Record Date"); }
void TAPEv2Tags::SetRecordDate(const AnsiString& Value) { SetTag("Record Date", Variant(Value)); }
WideString TAPEv2Tags::RecordLocation() const { return GetTagAsWideString("Record Location"); }
void TAPEv2Tags::SetRecordLocation(const WideString& Value) {
  SetTag("Record Location", Variant(Value));
}
WideString TAPEv2Tags::File_() const { return GetTagAsWideString("File"); }
void TAPEv2Tags::SetFile_(const WideString& Value) { SetTag("File", Variant(Value)); }
WideString TAPEv2Tags::Related() const { return GetTagAsWideString("Related"); }
void TAPEv2Tags::SetRelated(const WideString& Value) { SetTag("Related", Variant(Value)); }
WideString TAPEv2Tags::Abstract() const { return GetTagAsWideString("Abstract"); }
void TAPEv2Tags::SetAbstract(const WideString& Value) { SetTag("Abstract", Variant(Value)); }
WideString TAPEv2Tags::Bibliography() const { return GetTagAsWideString("Bibliography"); }
void TAPEv2Tags::SetBibliography(const WideString& Value) {
  SetTag("Bibliography", Variant(Value));
}
// Kept as text, so a value such as "3/12" comes back whole.
AnsiString TAPEv2Tags::Track() const { return GetTagAsString("Track"); }
void TAPEv2Tags::SetTrack(const AnsiString& Value) { SetTag("Track", Variant(Value)); }
WideString TAPEv2Tags::Title() const { return GetTagAsWideString("Title"); }
void TAPEv2Tags::SetTitle(const WideString& Value) { SetTag("Title", Variant(Value)); }
WideString TAPEv2Tags::SubTitle() const { return GetTagAsWideString("Subtitle"); }
void TAPEv2Tags::SetSubTitle(const WideString& Value) { SetTag("Subtitle", Variant(Value)); }
WideString TAPEv2Tags::Comment() const { return GetTagAsWideString("Comment"); }
void TAPEv2Tags::SetComment(const WideString& Value) { SetTag("Comment", Variant(Value)); }
