#include "shell/orvanelite/StationTags.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/media/StreamText.h"

namespace {

// The value of `key` in a tag list ("KEY=value\0...\0\0", keys in any case); empty
// when it is not there. `separator` is "=" or ": ".
std::string TagValue(const char* list, std::string_view key, std::string_view separator) {
  for (const char* p = list; p && *p; p += std::strlen(p) + 1) {
    const std::string_view entry(p);
    if (entry.size() < key.size() + separator.size()) continue;
    if (entry.substr(key.size(), separator.size()) != separator) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(entry[i])) ==
             std::tolower(static_cast<unsigned char>(key[i]));
    if (same) return std::string(entry.substr(key.size() + separator.size()));
  }
  return {};
}

// "Artist - Title" from the comments that name both, else whichever is there.
std::string ArtistAndTitle(const std::string& artist, const std::string& title) {
  if (artist.empty()) return title;
  if (title.empty()) return artist;
  return artist + " - " + title;
}

}  // namespace

StationTags ReadStationTags(HSTREAM stream) {
  StationTags tags;
  if (const char* meta = BASS_ChannelGetTags(stream, BASS_TAG_META)) {
    tags.title = media::ReadableStreamText(media::IcyStreamTitle(meta));
    tags.found = true;
  } else if (const char* ogg = BASS_ChannelGetTags(stream, BASS_TAG_OGG)) {
    tags.title = media::ReadableStreamText(
        ArtistAndTitle(TagValue(ogg, "ARTIST", "="), TagValue(ogg, "TITLE", "=")));
    tags.found = true;
  } else if (const char* wma = BASS_ChannelGetTags(stream, BASS_TAG_WMA)) {
    tags.title = media::ReadableStreamText(TagValue(wma, "Title", "="));
    tags.found = true;
  } else if (const char* id3 = BASS_ChannelGetTags(stream, BASS_TAG_ID3V2)) {
    // A block in binary whose length only its header tells: the library hands out a tag
    // only when it holds the header and every byte the header declares.
    tags.title =
        media::Id3Title(std::string_view(id3, media::Id3TagBytes(std::string_view(id3, 10))));
    tags.found = true;
  }
  tags.name = media::ReadableStreamText(
      TagValue(BASS_ChannelGetTags(stream, BASS_TAG_ICY), "icy-name", ": "));
  return tags;
}
