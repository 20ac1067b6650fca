// What stations send about themselves, read as a listener should read it: the encoding
// guessed, control characters dropped, the length capped, StreamTitle found inside an
// ICY metadata packet (in process, no network).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/media/StreamText.h"

namespace {

struct TextCase {
  const char* name;
  std::string bytes;
  std::string readable;  // UTF-8
};

class ReadableStreamTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadableStreamTextTest, ReadsAsAListenerShould) {
  const TextCase& c = GetParam();
  EXPECT_EQ(media::ReadableStreamText(c.bytes), c.readable);
}

const std::string k300Cyrillic = [] {
  std::string s;
  for (int i = 0; i < 150; ++i) s += "Жж";  // 2 bytes each: 600 bytes
  return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Table, ReadableStreamTextTest,
    ::testing::Values(
        TextCase{"Ascii", "Artist - Song", "Artist - Song"},
        TextCase{"Utf8Cyrillic", "Артист - Песня", "Артист - Песня"},
        TextCase{"Utf8FourByte", "Band \xF0\x9F\x8E\xB5 live", "Band \xF0\x9F\x8E\xB5 live"},
        TextCase{"Cp1251Bytes", "\xC0\xF0\xF2\xE8\xF1\xF2", "Артист"},
        // Latin-1 that is not UTF-8 is read in the station's 8-bit code page, which is
        // taken to be the program's own (1251): "Café" comes out with a Cyrillic letter.
        TextCase{"Latin1IsReadAsCp1251", "Caf\xE9", "Cafй"},
        TextCase{"BrokenUtf8IsCp1251", "\xD0\xC0", "РА"},
        TextCase{"OverlongUtf8IsCp1251", "\xC0\xAF", "АЇ"},
        TextCase{"ControlCharactersDropped", "A\x1b[2J\tB\r\nC\x7F", "A[2J B C"},
        TextCase{"C1ControlsDropped", "A\xC2\x85" "B\xC2\x9F" "C", "ABC"},
        TextCase{"Cp1251ByteWithoutCharacterDropped", "A\x98" "B", "AB"},
        TextCase{"Trimmed", "  \xC2\xA0 Song \t ", "Song"},
        TextCase{"InnerSpacesKept", "A  B", "A  B"},
        TextCase{"BreaksAndTheirSpacesReadAsOneSpace", "Artist \t\r\n - \n Song", "Artist - Song"},
        TextCase{"Empty", "", ""},
        TextCase{"OnlyControls", "\x01\x02\n", ""},
        TextCase{"NulsDropped", std::string("Song\0\0\0", 7), "Song"},
        TextCase{"CappedAtACharacterBoundary", k300Cyrillic, k300Cyrillic.substr(0, 256)},
        TextCase{"CappedOddBoundary", "x" + k300Cyrillic, "x" + k300Cyrillic.substr(0, 254)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadableStreamTextTest, NeverGivesMoreThanTheCapNorBrokenUtf8) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += char(0x80 + i % 128);  // every high cp1251 byte
  const std::string out = media::ReadableStreamText(bytes);
  EXPECT_LE(out.size(), media::kMaxStreamTextBytes);
  EXPECT_GT(out.size(), media::kMaxStreamTextBytes - 4);
  EXPECT_EQ(media::ReadableStreamText(out), out);  // valid UTF-8: read back unchanged
}

struct IcyCase {
  const char* name;
  std::string packet;
  std::string title;  // raw bytes
};

class IcyStreamTitleTest : public ::testing::TestWithParam<IcyCase> {};

TEST_P(IcyStreamTitleTest, FindsTheTitleWhereItReallyEnds) {
  const IcyCase& c = GetParam();
  EXPECT_EQ(media::IcyStreamTitle(c.packet), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IcyStreamTitleTest,
    ::testing::Values(
        IcyCase{"Plain", "StreamTitle='Artist - Song';", "Artist - Song"},
        IcyCase{"WithUrl", "StreamTitle='Artist - Song';StreamUrl='http://x/';", "Artist - Song"},
        IcyCase{"DoubledQuote", "StreamTitle='Artist - It''s';StreamUrl='...';", "Artist - It's"},
        IcyCase{"RawQuote", "StreamTitle='Guns N' Roses - Song';", "Guns N' Roses - Song"},
        IcyCase{"QuoteSemicolonInside", "StreamTitle='A';B - C';StreamUrl='u';", "A';B - C"},
        IcyCase{"NulPadding", std::string("StreamTitle='Song';\0\0\0\0\0\0\0\0\0\0\0\0\0", 32),
                "Song"},
        IcyCase{"NoClosingSemicolon", std::string("StreamTitle='Song'\0\0\0", 21), "Song"},
        IcyCase{"Unterminated", "StreamTitle='Song", "Song"},
        IcyCase{"Empty", "StreamTitle='';", ""},
        IcyCase{"UrlFirst", "StreamUrl='u';StreamTitle='T';", "T"},
        IcyCase{"NoTitle", "StreamUrl='u';", ""},
        IcyCase{"NotIcy", "garbage", ""},
        IcyCase{"Cp1251BytesStayRaw", "StreamTitle='\xC0\xF0\xF2';", "\xC0\xF0\xF2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcyStreamTitleTest, ReadableTitleOfACp1251Packet) {
  EXPECT_EQ(media::ReadableStreamText(
                media::IcyStreamTitle("StreamTitle='\xC0\xF0\xF2\xE8\xF1\xF2 - It''s';")),
            "Артист - It's");
}

}  // namespace

// ID3v2 tags as HLS packed audio carries them at the start of each segment.
std::string Syncsafe(uint32_t n) {
  return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}
std::string Plain(uint32_t n, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += char((n >> (8 * i)) & 0xFF);
  return out;
}
// One frame of version `v` (2, 3 or 4).
std::string Frame(int v, const std::string& id, const std::string& body) {
  if (v == 2) return id + Plain(uint32_t(body.size()), 3) + body;
  return id + (v == 4 ? Syncsafe(uint32_t(body.size())) : Plain(uint32_t(body.size()), 4)) +
         std::string(2, '\0') + body;
}
std::string Tag(int v, const std::string& frames, char flags = 0, size_t padding = 8) {
  const std::string body = frames + std::string(padding, '\0');
  return "ID3" + std::string{char(v), 0, flags} + Syncsafe(uint32_t(body.size())) + body;
}
const std::string kUtf16LeSong = "\xFF\xFE\x1F\x04\x35\x04\x41\x04\x3D\x04\x4F\x04";  // "Песня"
const std::string kUtf16BeArtist =
    "\xFE\xFF\x04\x10\x04\x40\x04\x42\x04\x38\x04\x41\x04\x42";  // "Артист"

// A header that declares 268 435 455 bytes (the largest syncsafe size) before one TIT2
// frame of 20 bytes: a tag that claims far more than it carries.
const std::string kTitleFrameOf20 = Frame(4, "TIT2", std::string("\0Lies here", 10));
const std::string kClaimsTooMuch =
    "ID3" + std::string{4, 0, 0} + std::string(4, '\x7F') + kTitleFrameOf20;

struct Id3Case {
  const char* name;
  std::string tag;
  std::string title;
};
class Id3TitleTest : public testing::TestWithParam<Id3Case> {};

TEST_P(Id3TitleTest, ReadsTheTitleInTheEncodingItsFrameDeclares) {
  const Id3Case& c = GetParam();
  EXPECT_EQ(media::Id3Title(c.tag), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Id3TitleTest,
    ::testing::Values(
        // ISO-8859-1 is read as declared: é is é here, not the Cyrillic letter of 1251.
        Id3Case{"Latin1", Tag(4, Frame(4, "TIT2", std::string("\0Caf\xE9", 5))), "Café"},
        Id3Case{"Utf16WithMarksAndArtist",
                Tag(3, Frame(3, "TPE1", "\x01" + kUtf16BeArtist) +
                           Frame(3, "TIT2", "\x01" + kUtf16LeSong + std::string(2, '\0'))),
                "Артист - Песня"},
        Id3Case{"Utf16Be", Tag(4, Frame(4, "TIT2", std::string("\x02\x00S\x00o\x00n\x00g", 9))),
                "Song"},
        Id3Case{"Utf8",
                Tag(4, Frame(4, "TIT2",
                             "\x03"
                             "Band \xF0\x9F\x8E\xB5 live")),
                "Band \xF0\x9F\x8E\xB5 live"},
        Id3Case{"Version22", Tag(2, Frame(2, "TT2", std::string("\0Old Song", 9))), "Old Song"},
        Id3Case{"ControlsDropped", Tag(4, Frame(4, "TIT2", std::string("\0A\x1b[0mB", 7))),
                "A[0mB"},
        Id3Case{"Unsynchronised", Tag(3, Frame(3, "TIT2", std::string("\0\xFF\0y", 4)), char(0x80)),
                "ÿy"},
        Id3Case{"NoTitle", Tag(4, Frame(4, "TPE1", std::string("\0Artist", 7))), ""},
        Id3Case{"FrameLongerThanTheTag",
                Tag(4, "TIT2" + Syncsafe(400) + std::string(2, '\0') + std::string("\0Song", 5)),
                ""},
        Id3Case{"CutShort", Tag(4, Frame(4, "TIT2", std::string("\0Song", 5))).substr(0, 14), ""},
        Id3Case{"NotATag", "\xFF\xF1\x50\x80 ADTS", ""},
        Id3Case{"ClaimsMoreThanItCarries", kClaimsTooMuch, ""},
        Id3Case{"HeaderAlone", "ID3" + std::string{4, 0, 0} + std::string(4, '\0'), ""},
        Id3Case{"HeaderCut", "ID3" + std::string{4, 0}, ""},
        Id3Case{
            "ExtendedHeaderPastTheEnd",
            Tag(4, std::string(4, '\x7F') + Frame(4, "TIT2", std::string("\0Song", 5)), char(0x40)),
            ""},
        Id3Case{"Version22FrameLongerThanTheTag",
                Tag(2, "TT2" + Plain(0xFFFFFF, 3) + std::string("\0Song", 5)), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Packets of a timed ID3 stream of MPEG-TS: the tag as packagers write it, or as it reaches
// us after the demuxer took its first five bytes off.
struct TimedId3Case {
  const char* name;
  std::string packet;
  std::string tag;  // expected; empty: none
};
class TimedId3TagTest : public testing::TestWithParam<TimedId3Case> {};

TEST_P(TimedId3TagTest, GivesTheTagWhole) {
  const TimedId3Case& c = GetParam();
  // The packet alone in a block of its own size, so that a read past its end shows
  // under the address sanitizer.
  const auto bytes = std::make_unique<char[]>(c.packet.size());
  std::memcpy(bytes.get(), c.packet.data(), c.packet.size());
  EXPECT_EQ(media::TimedId3Tag({bytes.get(), c.packet.size()}), c.tag);
}

// Frames of over 127 bytes, whose sizes read differently in versions 2.3 and 2.4.
const std::string kLongTitle24 = Tag(4, Frame(4, "TIT2", '\0' + std::string(200, 'x')));
const std::string kLongArtist23 =
    Tag(3, Frame(3, "TPE1", '\0' + std::string(150, 'a')) + Frame(3, "TIT2", std::string("\0Song", 5)));
const std::string kShort = Tag(4, Frame(4, "TIT2", std::string("\0Song", 5)));

INSTANTIATE_TEST_SUITE_P(
    Table, TimedId3TagTest,
    ::testing::Values(
        TimedId3Case{"Whole", kShort, kShort},
        TimedId3Case{"HeadTakenOff", kShort.substr(5), kShort},
        TimedId3Case{"HeadTakenOffVersion24", kLongTitle24.substr(5), kLongTitle24},
        TimedId3Case{"HeadTakenOffVersion23", kLongArtist23.substr(5), kLongArtist23},
        TimedId3Case{"HeadTakenOffWithoutPadding",
                     Tag(4, Frame(4, "TIT2", std::string("\0A", 2)), 0, 0).substr(5),
                     Tag(4, Frame(4, "TIT2", std::string("\0A", 2)), 0, 0)},
        TimedId3Case{"CutShort", kShort.substr(5, 12), ""},
        // Read without its top bits, the size (4) would fit the packet: only the check of
        // those bits refuses it.
        TimedId3Case{"SizeNotSyncsafe", std::string("\0\x80\0\0\x04", 5) + "TIT2", ""},
        TimedId3Case{"TooShort", std::string(2, '\0'), ""},
        // FFmpeg took five filler bytes off: the tag starts the packet, but
        // its header claims more than the packet carries.
        TimedId3Case{"ClaimsMoreThanItCarries", kClaimsTooMuch, ""},
        TimedId3Case{"HeadTakenOffClaimsMoreThanItCarries", kClaimsTooMuch.substr(5), ""},
        TimedId3Case{"HeaderCut", kShort.substr(0, 7), ""},
        TimedId3Case{"WholeThenMoreBytes", kShort + std::string("\0\0more", 6), kShort}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimedId3TagTest, TitleOfARepairedTagOfEachVersion) {
  EXPECT_EQ(media::Id3Title(media::TimedId3Tag(kLongTitle24.substr(5))), std::string(200, 'x'));
  EXPECT_EQ(media::Id3Title(media::TimedId3Tag(kLongArtist23.substr(5))),
            std::string(150, 'a') + " - Song");
}

TEST(Id3TagBytesTest, AskForTheHeaderThenTheWholeTag) {
  EXPECT_EQ(media::Id3TagBytes("\xFF\xF1"), 0u);
  EXPECT_EQ(media::Id3TagBytes("ID3"), 10u);
  const std::string tag = Tag(4, Frame(4, "TIT2", std::string("\0Song", 5)));
  EXPECT_EQ(media::Id3TagBytes(tag.substr(0, 10)), tag.size());
}

struct WholeTagCase {
  const char* name;
  std::string tag;
  bool whole;
};
class IsWholeId3TagTest : public testing::TestWithParam<WholeTagCase> {};

TEST_P(IsWholeId3TagTest, OnlyATagOfExactlyTheDeclaredSizeIsWhole) {
  EXPECT_EQ(media::IsWholeId3Tag(GetParam().tag), GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsWholeId3TagTest,
    ::testing::Values(WholeTagCase{"Whole", kShort, true},
                      WholeTagCase{"EmptyBody", "ID3" + std::string{4, 0, 0} + std::string(4, '\0'),
                                   true},
                      WholeTagCase{"ClaimsMoreThanItCarries", kClaimsTooMuch, false},
                      WholeTagCase{"OneByteShort", kShort.substr(0, kShort.size() - 1), false},
                      WholeTagCase{"OneByteMore", kShort + 'x', false},
                      WholeTagCase{"HeaderCut", kShort.substr(0, 9), false},
                      WholeTagCase{"Nothing", "", false},
                      WholeTagCase{"NotATag", "\xFF\xF1\x50\x80 ADTS frame", false}),
    [](const auto& info) { return std::string(info.param.name); });
