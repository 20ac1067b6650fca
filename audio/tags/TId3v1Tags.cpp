#include "audio/tags/TId3v1Tags.h"

#include "platform/vcl/SysUtils.h"

// The ID3v1 genres (0-79) and Winamp's extensions (80-147). Number 133 carries the
// name today's tag editors show for it in place of Winamp's original.
const char* const TId3v1Tags::Genres[GenreCount] = {
    "Blues",                   // 0
    "Classic Rock",            // 1
    "Country",                 // 2
    "Dance",                   // 3
    "Disco",                   // 4
    "Funk",                    // 5
    "Grunge",                  // 6
    "Hip-Hop",                 // 7
    "Jazz",                    // 8
    "Metal",                   // 9
    "New Age",                 // 10
    "Oldies",                  // 11
    "Other",                   // 12
    "Pop",                     // 13
    "R&B",                     // 14
    "Rap",                     // 15
    "Reggae",                  // 16
    "Rock",                    // 17
    "Techno",                  // 18
    "Industrial",              // 19
    "Alternative",             // 20
    "Ska",                     // 21
    "Death Metal",             // 22
    "Pranks",                  // 23
    "Soundtrack",              // 24
    "Euro-Techno",             // 25
    "Ambient",                 // 26
    "Trip-Hop",                // 27
    "Vocal",                   // 28
    "Jazz+Funk",               // 29
    "Fusion",                  // 30
    "Trance",                  // 31
    "Classical",               // 32
    "Instrumental",            // 33
    "Acid",                    // 34
    "House",                   // 35
    "Game",                    // 36
    "Sound Clip",              // 37
    "Gospel",                  // 38
    "Noise",                   // 39
    "AlternRock",              // 40
    "Bass",                    // 41
    "Soul",                    // 42
    "Punk",                    // 43
    "Space",                   // 44
    "Meditative",              // 45
    "Instrumental Pop",        // 46
    "Instrumental Rock",       // 47
    "Ethnic",                  // 48
    "Gothic",                  // 49
    "Darkwave",                // 50
    "Techno-Industrial",       // 51
    "Electronic",              // 52
    "Pop-Folk",                // 53
    "Eurodance",               // 54
    "Dream",                   // 55
    "Southern Rock",           // 56
    "Comedy",                  // 57
    "Cult",                    // 58
    "Gangsta",                 // 59
    "Top 40",                  // 60
    "Christian Rap",           // 61
    "Pop/Funk",                // 62
    "Jungle",                  // 63
    "Native American",         // 64
    "Cabaret",                 // 65
    "New Wave",                // 66
    "Psychadelic",             // 67
    "Rave",                    // 68
    "Showtunes",               // 69
    "Trailer",                 // 70
    "Lo-Fi",                   // 71
    "Tribal",                  // 72
    "Acid Punk",               // 73
    "Acid Jazz",               // 74
    "Polka",                   // 75
    "Retro",                   // 76
    "Musical",                 // 77
    "Rock & Roll",             // 78
    "Hard Rock",               // 79
    "Folk",                    // 80
    "Folk-Rock",               // 81
    "National Folk",           // 82
    "Swing",                   // 83
    "Fast Fusion",             // 84
    "Bebob",                   // 85
    "Latin",                   // 86
    "Revival",                 // 87
    "Celtic",                  // 88
    "Bluegrass",               // 89
    "Avantgarde",              // 90
    "Gothic Rock",             // 91
    "Progressive Rock",        // 92
    "Psychedelic Rock",        // 93
    "Symphonic Rock",          // 94
    "Slow Rock",               // 95
    "Big Band",                // 96
    "Chorus",                  // 97
    "Easy Listening",          // 98
    "Acoustic",                // 99
    "Humour",                  // 100
    "Speech",                  // 101
    "Chanson",                 // 102
    "Opera",                   // 103
    "Chamber Music",           // 104
    "Sonata",                  // 105
    "Symphony",                // 106
    "Booty Bass",              // 107
    "Primus",                  // 108
    "Porn Groove",             // 109
    "Satire",                  // 110
    "Slow Jam",                // 111
    "Club",                    // 112
    "Tango",                   // 113
    "Samba",                   // 114
    "Folklore",                // 115
    "Ballad",                  // 116
    "Power Ballad",            // 117
    "Rhythmic Soul",           // 118
    "Freestyle",               // 119
    "Duet",                    // 120
    "Punk Rock",               // 121
    "Drum Solo",               // 122
    "A capella",               // 123
    "Euro-House",              // 124
    "Dance Hall",              // 125
    "Goa",                     // 126
    "Drum & Bass",             // 127
    "Club-House",              // 128
    "Hardcore",                // 129
    "Terror",                  // 130
    "Indie",                   // 131
    "BritPop",                 // 132
    "Afro-Punk",               // 133
    "Polsk Punk",              // 134
    "Beat",                    // 135
    "Christian Gangsta Rap",   // 136
    "Heavy Metal",             // 137
    "Black Metal",             // 138
    "Crossover",               // 139
    "Contemporary Christian",  // 140
    "Christian Rock",          // 141
    "Merengue",                // 142
    "Salsa",                   // 143
    "Thrash Metal",            // 144
    "Anime",                   // 145
    "JPop",                    // 146
    "Synthpop",                // 147
};

namespace {

// Without the spaces and control characters at either end.
AnsiString Trimmed(const AnsiString& s) {
  size_t first = 0, last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ') --last;
  return s.substr(first, last - first);
}

}  // namespace

TId3v1Tags::TId3v1Tags() {
  AddTag("artist", Variant());
  AddTag("album", Variant());
  AddTag("genre", Variant(int32_t(DefaultGenreId)));
  AddTag("year", Variant());
  AddTag("track", Variant());
  AddTag("title", Variant());
  AddTag("comment", Variant());
}

AnsiString TId3v1Tags::Title() const { return GetTagAsString("title"); }
void TId3v1Tags::SetTitle(const AnsiString& Value) { SetTag("title", Variant(Value)); }

AnsiString TId3v1Tags::Artist() const {
  return GetTag("artist").IsText() ? GetTagAsString("artist") : AnsiString();
}
void TId3v1Tags::SetArtist(const AnsiString& Value) { SetTag("artist", Variant(Value)); }

AnsiString TId3v1Tags::Album() const { return GetTagAsString("album"); }
void TId3v1Tags::SetAlbum(const AnsiString& Value) { SetTag("album", Variant(Value)); }

uint16_t TId3v1Tags::Year() const { return uint16_t(GetTagAsInteger("year")); }
void TId3v1Tags::SetYear(uint16_t Value) { SetTag("year", Variant(Value)); }

AnsiString TId3v1Tags::Comment() const { return GetTagAsString("comment"); }
void TId3v1Tags::SetComment(const AnsiString& Value) { SetTag("comment", Variant(Value)); }

uint8_t TId3v1Tags::Track() const { return uint8_t(GetTagAsInteger("track")); }
void TId3v1Tags::SetTrack(uint8_t Value) { SetTag("track", Variant(Value)); }

AnsiString TId3v1Tags::Genre() const { return Genres[GenreId()]; }

void TId3v1Tags::SetGenre(const AnsiString& Value) {
  const AnsiString name = Trimmed(Value);
  for (int id = 0; id < GenreCount; ++id) {
    if (AnsiSameText(name, Genres[id])) {
      SetGenreId(TId3v1TagsGenreId(id));
      return;
    }
  }
}

TId3v1TagsGenreId TId3v1Tags::GenreId() const {
  const uint32_t id = uint32_t(GetTagAsInteger("genre"));
  return id < uint32_t(GenreCount) ? TId3v1TagsGenreId(id) : DefaultGenreId;
}
void TId3v1Tags::SetGenreId(TId3v1TagsGenreId Value) { SetTag("genre", Variant(Value)); }
