// The tags of a media session: the container's tags and the ICY headers read at the
// open, and what the stream sends while it plays (ICY metadata packets, the tags of a
// chained stream).
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/media/SessionImpl.h"
#include "platform/media/StreamText.h"
#include "platform/trace/Trace.h"

namespace media {
namespace {

// The attribute a container tag stands for, or empty for "keep it under its own name".
const char* AttributeForTag(const std::string& lowerKey) {
  if (lowerKey == "title") return attr::kTitle;
  if (lowerKey == "artist" || lowerKey == "author") return attr::kAuthor;
  if (lowerKey == "album") return attr::kAlbum;
  if (lowerKey == "genre") return attr::kGenre;
  if (lowerKey == "track") return attr::kTrack;
  if (lowerKey == "date" || lowerKey == "year") return attr::kYear;
  if (lowerKey == "copyright") return attr::kCopyright;
  return nullptr;
}

// "icy-name: Tone\nicy-genre: Test\n" -> the headers under their own lower-case names.
void ParseIcyHeaders(std::string_view headers, std::map<std::string, std::string>& into) {
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find('\n', pos);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      into[Lower(line.substr(0, colon))] = std::string(value);
    }
    pos = end + 1;
  }
}

// Attributes beyond the ones we name that a stream may add while it plays (ICY keys,
// chained-stream tags); the rest are dropped, so a server cannot grow them without end.
constexpr size_t kMaxExtraAttributes = 64;
constexpr size_t kMaxAttributeValue = 4096;

bool IsNamedAttribute(const std::string& key) {
  for (const char* name :
       {attr::kTitle, attr::kAuthor, attr::kAlbum, attr::kGenre, attr::kTrack, attr::kYear,
        attr::kCopyright, attr::kDuration, attr::kBitrate, attr::kContentType, attr::kStreamTitle,
        attr::kStreamUrl, attr::kIcyName, attr::kIcyGenre, attr::kIcyDescription, attr::kIcyUrl,
        attr::kIcyBitrate})
    if (key == name) return true;
  return false;
}

// Leading decimal digits of `text` ("128", "128,128"); -1 when there are none or the
// number exceeds `limit`.
int64_t LeadingNumber(std::string_view text, int64_t limit) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int64_t value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) return -1;
    any = true;
  }
  return any ? value : -1;
}
}  // namespace

void Session::Impl::CollectAttributes(const std::string& contentType) {
  std::map<std::string, std::string> found;
  auto addTags = [&found](AVDictionary* dict) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
      const std::string key = Lower(e->key);
      if (key == "icy-metadata-headers") continue;
      found[key] = e->value;
      if (const char* name = AttributeForTag(key)) found[name] = e->value;
    }
  };
  addTags(fmt->metadata);
  addTags(fmt->streams[stream]->metadata);
  ParseIcyHeaders(OptionText(io, "icy_metadata_headers"), found);
  if (!contentType.empty()) found[attr::kContentType] = contentType;
  if (!found.count(attr::kGenre) && found.count(attr::kIcyGenre))
    found[attr::kGenre] = found[attr::kIcyGenre];

  int64_t bitrate = fmt->bit_rate > 0 ? fmt->bit_rate : fmt->streams[stream]->codecpar->bit_rate;
  if (bitrate <= 0 && found.count(attr::kIcyBitrate)) {
    // kbit/s as the server writes it; nonsense (or a number that would overflow) is ignored
    const int64_t kbps = LeadingNumber(found[attr::kIcyBitrate], 1000000);
    bitrate = kbps > 0 ? kbps * 1000 : 0;
  }
  if (bitrate < 0) bitrate = 0;
  int64_t duration = 0;  // live streams have none
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 &&
      fmt->duration <= std::numeric_limits<int64_t>::max() / 10)
    duration = fmt->duration * 10;  // microseconds -> 100 ns
  if (bitrate) found[attr::kBitrate] = std::to_string(bitrate);
  if (duration) found[attr::kDuration] = std::to_string(duration);

  std::map<std::string, std::string> kept;
  size_t extra = 0;
  for (auto& [key, value] : found) {
    if (!IsNamedAttribute(key) && ++extra > kMaxExtraAttributes) continue;
    if (value.size() > kMaxAttributeValue) value.resize(kMaxAttributeValue);
    kept.emplace(key, std::move(value));
  }
  std::lock_guard guard(owner->attrLock_);
  owner->attributes_ = std::move(kept);
  owner->bitrate_ = bitrate;
  owner->duration_ = duration;
  const std::string container = fmt->iformat ? fmt->iformat->name : "";
  bool icyHeaders = false;
  for (const auto& [key, value] : owner->attributes_)
    if (key.rfind("icy-", 0) == 0) icyHeaders = true;
  // MP3 and AAC stations (and any that sends icy- headers) send their titles as ICY
  // metadata; Ogg and ASF carry them in the stream itself.
  owner->titleSource_ = container == "ogg"   ? TitleSource::Ogg
                        : container == "asf" ? TitleSource::Asf
                        : icyHeaders || container == "mp3" || container == "aac"
                            ? TitleSource::Icy
                            : TitleSource::Tags;
  PublishTextsLocked();
}

void Session::Impl::PublishTextsLocked() {
  const auto& attributes = owner->attributes_;
  auto value = [&attributes](const char* key) {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
  };
  // Once ICY metadata came, its StreamTitle is the title; before, and in any other
  // stream, the title tag (a Vorbis comment, the ASF content description, an ID3 tag).
  std::string title = ReadableStreamText(owner->icyPacket_.empty() ? value(attr::kTitle)
                                                                   : value(attr::kStreamTitle));
  std::string name = ReadableStreamText(value(attr::kIcyName));
  if (title == owner->streamTitle_ && name == owner->streamName_) return;
  if (title != owner->streamTitle_)
    TRACE_CALL("media", "title \"%s\"", trace::Escaped(title).c_str());
  if (name != owner->streamName_)
    TRACE_CALL("media", "stream name \"%s\"", trace::Escaped(name).c_str());
  owner->streamTitle_ = std::move(title);
  owner->streamName_ = std::move(name);
  owner->tagChanges_.fetch_add(1);
}

void Session::Impl::TakeId3Tag(std::string tag) {
  // The tag is handed out as it is, and its readers go by the size its header declares.
  if (!IsWholeId3Tag(tag)) {
    if (!tag.empty())
      TRACE_CALL("media", "an ID3 tag of %zu bytes dropped: its header says %zu", tag.size(),
                 Id3TagBytes(tag));
    return;
  }
  id3Tag = std::move(tag);
}

void Session::Impl::UpdateAttributes() {
  std::map<std::string, std::string> changed;
  const std::string icy = OptionText(io, "icy_metadata_packet");
  const bool newIcy = !icy.empty() && icy != lastIcyPacket;
  if (newIcy) {
    lastIcyPacket = icy;
    for (auto& [key, value] : ParseIcyMetadata(icy)) changed[key] = std::move(value);
    TRACE_CALL("media", "stream title packet \"%s\"", trace::Escaped(icy).c_str());
  }
  auto takeTags = [&changed](const AVDictionary* dict) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
      const std::string key = Lower(e->key);
      changed[key] = e->value;
      if (const char* name = AttributeForTag(key)) changed[name] = e->value;
    }
  };
  // The title of an HLS stream's ID3 tag, in the encoding its frames declare.
  std::string tag;
  if (!id3Tag.empty()) {
    tag = std::exchange(id3Tag, std::string());
    if (std::string title = Id3Title(tag); !title.empty()) changed[attr::kTitle] = std::move(title);
  }
  // A chained Ogg stream's new comments land in the stream's tags (a new logical stream,
  // or a comment packet of the same one); other demuxers change the container's.
  if (fmt->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) {
    fmt->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    takeTags(fmt->metadata);
  }
  if (AVStream* st = fmt->streams[stream]; st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) {
    st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    takeTags(st->metadata);
  }
  if (changed.empty() && tag.empty()) return;
  std::lock_guard guard(owner->attrLock_);
  if (!tag.empty()) owner->id3Tag_ = std::move(tag);
  if (newIcy) {
    owner->icyPacket_ = icy;
    owner->titleSource_ = TitleSource::Icy;
  }
  auto& attributes = owner->attributes_;
  size_t extra = 0;
  for (const auto& [k, v] : attributes)
    if (!IsNamedAttribute(k)) ++extra;
  for (auto& [k, v] : changed) {
    if (v.size() > kMaxAttributeValue) v.resize(kMaxAttributeValue);
    auto it = attributes.find(k);
    if (it != attributes.end()) {
      it->second = std::move(v);  // a key in use keeps being updated
    } else if (IsNamedAttribute(k) || extra < kMaxExtraAttributes) {
      if (!IsNamedAttribute(k)) ++extra;
      attributes.emplace(k, std::move(v));
    }
  }
  PublishTextsLocked();
}

}  // namespace media
