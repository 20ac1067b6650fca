// What a BASS stream says about itself, read from its tags as the shell shows it: the
// title and the station's name. Decoded with the platform's reading of station texts
// (media::ReadableStreamText), so the program reads them the same way over any library.
#pragma once

#include <string>

#include "platform/bass/bass.h"

struct StationTags {
  bool found = false;  // a tag that carries titles is there (the title may still be empty)
  std::string title;   // UTF-8
  std::string name;    // UTF-8: the station's own name (icy-name)
  bool operator==(const StationTags&) const = default;
};

// The title: ICY metadata (MP3, AAC), else the Ogg comments, else the ASF title, else the
// ID3 tag of an HLS stream; the name from the ICY headers. Callable on any thread, but a
// tag read stays valid only until the next read of its kind: one reader at a time.
StationTags ReadStationTags(HSTREAM stream);
