// Playlists as radio directories hand them out: which answers are playlists, and the
// entries read from their bodies (in process, no network).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/Playlist.h"
#include "platform/media/UrlPolicy.h"

namespace {

using media::PlaylistFormat;

// The directory, the port and the query each matter to the expected entries: "stream.mp3" replaces
// "station.pls?id=7" and stays under /lists/, "/root.aac" keeps only host and port, and "?fmt=aac"
// keeps station.pls but replaces its query. Changing this address means changing those
// expectations too.
constexpr const char kBase[] = "http://dir.example:8000/lists/station.pls?id=7";

// --- bodies -> entries

struct ParseCase {
  // Becomes part of the gtest name through the lambda at the end of the suite, so it must be
  // unique there and hold only letters, digits and underscores.
  const char* name;
  PlaylistFormat format;
  std::string body;
  // Also selects the check: an empty list makes the test look for `error` in the reason, any other
  // list demands that no reason is given.
  std::vector<std::string> entries;  // empty: refused
  // Accepted cases leave this out. A refused case should set it, since the empty default is found
  // in every string and would let any reason pass.
  const char* error = "";            // a part of the reason, when refused
};

class ParsePlaylistTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsePlaylistTest, GivesTheEntriesInOrderOrRefusesWithAReason) {
  const ParseCase& c = GetParam();
  const media::PlaylistEntries got = media::ParsePlaylist(c.format, c.body, kBase);
  // Compares the whole list, so order, count and resolved form all matter, and a refused body must
  // come back with no entries at all.
  EXPECT_EQ(got.entries, c.entries);
  if (c.entries.empty()) {
    // Looks for a fragment only, so the wording around it may change; the full reason is printed
    // when the fragment is missing.
    EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
  } else {
    EXPECT_EQ(got.error, "");
  }
}

// `text` (ASCII) in UTF-16, little endian, after its byte order mark.
std::string Utf16Le(const std::string& text) {
  // The mark is U+FEFF with its low byte first, which is what tells a reader that the text is
  // little endian.
  std::string out = "\xFF\xFE";
  for (const char c : text) {
    // An ASCII character has a zero high byte, so "<" becomes 3C 00. The zero is appended as a
    // char, because appending the literal "\0" would add nothing.
    out += c;
    out += '\0';
  }
  return out;
}

// Nine bytes over the limit: the 8 of the header line, the filler and the last newline. The filler
// is one long comment line, so without the size check the body would still be refused, but as one
// without entries, and the "larger than" case would fail.
const std::string kHuge = "#EXTM3U\n" + std::string(media::kMaxPlaylistBytes, '#') + "\n";

// PlsInTheOrderOfItsNumbers needs numeric sorting: File2, file1 and FILE10 come out as 1, 2, 10,
// where sorting as text would put 10 before 2. References inside an XML comment and a location
// outside a track must not appear as entries. BinaryData passes the length 8 because its literal
// holds zero bytes and would otherwise end after the fourth. Local paths are accepted here and
// left as written; they are turned away later, by CandidateUrls.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ParsePlaylistTest,
    ::testing::Values(
        ParseCase{"BareM3u",
                  PlaylistFormat::M3u,
                  "http://a.example/live\r\nhttp://b.example/live\r\n",
                  {"http://a.example/live", "http://b.example/live"}},
        ParseCase{"ExtendedM3uWithCommentsAndByteOrderMark",
                  PlaylistFormat::M3u,
                  "\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,Station One\n  http://a.example/one  \n\n"
                  "#EXTINF:-1,Station Two\nmms://b.example/two\n",
                  {"http://a.example/one", "mms://b.example/two"}},
        ParseCase{"M3uRelativeEntries",
                  PlaylistFormat::M3u,
                  "stream.mp3\n../up.ogg\n/root.aac\n//other.example/x\n?fmt=aac\n",
                  {"http://dir.example:8000/lists/stream.mp3", "http://dir.example:8000/up.ogg",
                   "http://dir.example:8000/root.aac", "http://other.example/x",
                   "http://dir.example:8000/lists/station.pls?fmt=aac"}},
        ParseCase{"M3uLocalEntriesKeptAsWrittenForTheSessionToRefuse",
                  PlaylistFormat::M3u,
                  "file:///etc/passwd\nC:\\Music\\a.mp3\nmusic\\b.mp3\n",
                  {"file:///etc/passwd", "C:\\Music\\a.mp3", "music\\b.mp3"}},
        ParseCase{"PlsInTheOrderOfItsNumbers",
                  PlaylistFormat::Pls,
                  "[playlist]\nNumberOfEntries=3\nFile2=http://b.example/2\nTitle2=Two\n"
                  "file1=http://a.example/1\nFILE10=relative/ten\nLength1=-1\nVersion=2\n",
                  {"http://a.example/1", "http://b.example/2",
                   "http://dir.example:8000/lists/relative/ten"}},
        ParseCase{"PlsOutsideItsSectionIsIgnored",
                  PlaylistFormat::Pls,
                  "File1=http://before.example/\n[other]\nFile2=http://other.example/\n"
                  "[Playlist]\nFile3=http://in.example/\n",
                  {"http://in.example/"}},
        ParseCase{"AsxRefsAndEntryRefsInDocumentOrder",
                  PlaylistFormat::Asx,
                  "<ASX version=\"3.0\">\n<Title>Radio</Title>\n<!-- <ref href=\"http://c/\"/> -->"
                  "<Entry><Ref HREF=\"mms://a.example/live\"/><ref href='http://a.example/"
                  "live?x=1&amp;y=2' /></Entry>\n<ENTRYREF href=\"more.asx\"/>\n</ASX>",
                  {"mms://a.example/live", "http://a.example/live?x=1&y=2",
                   "http://dir.example:8000/lists/more.asx"}},
        ParseCase{"XspfTrackLocations",
                  PlaylistFormat::Xspf,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
                  "xmlns=\"http://xspf.org/ns/0/\"><location>http://not-a-track/</location>"
                  "<trackList><track><title>T</title><location>http://a.example/a.ogg"
                  "</location></track><track><location>b.mp3?a=1&amp;b=2</location></track>"
                  "</trackList></playlist>",
                  {"http://a.example/a.ogg", "http://dir.example:8000/lists/b.mp3?a=1&b=2"}},
        ParseCase{"AsxInUtf16WithItsByteOrderMark",
                  PlaylistFormat::Asx,
                  Utf16Le("<asx><entry><ref href=\"mms://h/\"/></entry></asx>"),
                  {"mms://h/"}},
        ParseCase{"EmptyM3u", PlaylistFormat::M3u, "#EXTM3U\n#EXTINF:-1,Nothing\n", {},
                  "without entries"},
        ParseCase{"PlsWithoutFiles", PlaylistFormat::Pls, "[playlist]\nNumberOfEntries=0\n", {},
                  "without entries"},
        ParseCase{"BinaryData", PlaylistFormat::M3u, std::string("ID3\x03\0\0\0\0", 8) + "xx",
                  {}, "binary"},
        ParseCase{"Huge", PlaylistFormat::M3u, kHuge, {}, "larger than"},
        ParseCase{"AsxWithoutItsElement", PlaylistFormat::Asx, "<html><ref href=\"http://a/\">",
                  {}, "no <asx>"},
        ParseCase{"XspfWithoutItsElement", PlaylistFormat::Xspf,
                  "<track><location>http://a/</location></track>", {}, "no <playlist>"},
        ParseCase{"HlsIsNoListOfEntries", PlaylistFormat::Hls,
                  "#EXTM3U\n#EXT-X-TARGETDURATION:1\nseg0.ts\n", {}, "not a list"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- character references in ASX attributes and XSPF text

struct EntityCase {
  const char* name;
  std::string written;  // in the playlist, after "http://h.example/a"
  std::string read;     // in the entry, after the same
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of EntityCase.
// Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const EntityCase& c, std::ostream* os) { *os << c.name; }

class EntityTest : public ::testing::TestWithParam<EntityCase> {};

// The same reading in an ASX attribute and in the text of an XSPF location.
TEST_P(EntityTest, ReferencesAreDecodedAndAnythingElseStaysAsWritten) {
  const EntityCase& c = GetParam();
  // An absolute address, so resolving against kBase leaves it alone and a difference can only come
  // from the decoding.
  const std::string address = "http://h.example/a" + c.written;
  const std::vector<std::string> expected = {"http://h.example/a" + c.read};
  // A raw double quote in `written` would end the attribute early, so such a case is put in
  // apostrophes instead. A case with both kinds of raw quote can't be written in this test; &quot;
  // and &apos; are fine, as they are not raw quotes.
  const std::string quote = c.written.find('"') == std::string::npos ? "\"" : "'";
  const auto asx = media::ParsePlaylist(
      PlaylistFormat::Asx, "<asx><entry><ref href=" + quote + address + quote + "/></entry></asx>",
      kBase);
  EXPECT_EQ(asx.entries, expected) << asx.error;
  const auto xspf = media::ParsePlaylist(PlaylistFormat::Xspf,
                                         "<playlist><trackList><track><location>" + address +
                                             "</location></track></trackList>"
                                             "</playlist>",
                                         kBase);
  EXPECT_EQ(xspf.entries, expected) << xspf.error;
}

// Only complete references change. In "?&&&amp;&" two ampersands stay, &amp; gives a third and the
// last one stays, hence "?&&&&". &#38; and &#x26; are both '&', and &#X3d; is '=', with either
// case of the x. Numbers outside ASCII, and zero, vanish with their whole reference, so
// "&#233;&#0;1" leaves "1". These cases run as Table/EntityTest, apart from the plain EntityTest
// below.
INSTANTIATE_TEST_SUITE_P(
    Table, EntityTest,
    ::testing::Values(EntityCase{"UnknownNameBeforeASemicolon", "?x=1&y=2;z", "?x=1&y=2;z"},
                      EntityCase{"NbspIsNoXmlEntity", "?t=a&nbsp;b", "?t=a&nbsp;b"},
                      EntityCase{"Amp", "?x=1&amp;y=2", "?x=1&y=2"},
                      EntityCase{"AmpInCapitals", "?x=1&AMP;y=2", "?x=1&y=2"},
                      EntityCase{"LtGtQuotApos", "?q=&lt;&gt;&quot;&apos;", "?q=<>\"'"},
                      EntityCase{"Decimal", "?x=1&#38;y=2", "?x=1&y=2"},
                      EntityCase{"Hexadecimal", "?x=1&#x26;y=2&#X3d;3", "?x=1&y=2=3"},
                      EntityCase{"LoneAmpersand", "?x=1&y=2", "?x=1&y=2"},
                      EntityCase{"AmpersandAtTheEnd", "?x=1&", "?x=1&"},
                      EntityCase{"AmpersandsInARow", "?&&&amp;&", "?&&&&"},
                      EntityCase{"SemicolonTooFarAway", "?x=&amp0123456789;", "?x=&amp0123456789;"},
                      EntityCase{"NoDigits", "?x=&#;&#x;", "?x=&#;&#x;"},
                      EntityCase{"NotANumber", "?x=&#12a;&#xZZ;", "?x=&#12a;&#xZZ;"},
                      EntityCase{"OutsideAsciiLeftOut", "?x=&#233;&#0;1", "?x=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// An attribute of 256 KiB: every '&' of a run stays as it is, a reference after the run
// is read. (The time this takes is measured by playlist_bench.)
TEST(EntityTest, ARunOfAmpersandsStaysAsItIs) {
  const std::string run(256 * 1024, '&');
  // No semicolon follows anywhere, so none of the 262144 ampersands can begin a reference.
  EXPECT_EQ(media::DecodeXmlText(run), run);
  // The reference yields one more '&' and the second semicolon stays. The decoded '&' is not read
  // again together with what follows it.
  EXPECT_EQ(media::DecodeXmlText(run + "&amp;;"), run + "&;");
}

TEST(ParsePlaylist, KeepsAtMostSoManyEntries) {
  std::string body;
  // Ten more than the limit, each address carrying its index so that the survivors can be told
  // apart.
  for (size_t i = 0; i < media::kMaxPlaylistEntries + 10; ++i)
    body += "http://h.example/" + std::to_string(i) + "\n";
  const auto got = media::ParsePlaylist(PlaylistFormat::M3u, body, kBase);
  // Surplus entries are dropped without refusing the list. This has to be an ASSERT, since front()
  // on an empty vector is undefined.
  ASSERT_EQ(got.entries.size(), media::kMaxPlaylistEntries);
  // The beginning of the list is what is kept, not its end.
  EXPECT_EQ(got.entries.front(), "http://h.example/0");
}

TEST(ParsePlaylist, LocalEntriesAreNoNetworkAddressForTheSession) {
  // The base is a local file on purpose: against kBase, "/tmp/a.mp3" would resolve to an http
  // address on the directory's host, just as "/root.aac" does above, and the third entry would no
  // longer be local.
  const auto got = media::ParsePlaylist(
      PlaylistFormat::M3u, "file:///tmp/a.mp3\nC:\\a.mp3\n/tmp/a.mp3\nhttp://h/a\n",
      "file:///tmp/list.m3u");
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(got.entries.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(media::CandidateUrls(got.entries[i]).empty()) << i;
  // The counterpart of the loop: it shows that CandidateUrls is empty for the local entries
  // because of what they are, and not for every input.
  EXPECT_FALSE(media::CandidateUrls(got.entries[3]).empty());
}

// --- relative addresses

struct ResolveCase {
  const char* base;
  const char* reference;
  const char* expected;
};

class ResolveUrlTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveUrlTest, ResolvesAsABrowserDoes) {
  EXPECT_EQ(media::ResolveUrl(GetParam().base, GetParam().reference), GetParam().expected);
}

// From /a/b/ two "../" reach the root and further ones have no effect, so "../../../../x.mp3"
// gives "/x.mp3". The query of the base is dropped, while "x?y=1" keeps its own. A base without a
// path gains the "/" before the reference. There is no name generator, so gtest numbers these
// cases by position and a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    References, ResolveUrlTest,
    ::testing::Values(
        ResolveCase{"http://h/a/b/list.m3u", "x.mp3", "http://h/a/b/x.mp3"},
        ResolveCase{"http://h/a/b/list.m3u", "./x.mp3", "http://h/a/b/x.mp3"},
        ResolveCase{"http://h/a/b/list.m3u", "../x.mp3", "http://h/a/x.mp3"},
        ResolveCase{"http://h/a/b/list.m3u", "../../../../x.mp3", "http://h/x.mp3"},
        ResolveCase{"http://h/a/b/list.m3u", "/x.mp3", "http://h/x.mp3"},
        ResolveCase{"https://h:8443/a/list.m3u?k=v", "x?y=1", "https://h:8443/a/x?y=1"},
        ResolveCase{"https://h/a/list.m3u", "//cdn.example/x", "https://cdn.example/x"},
        ResolveCase{"http://h", "x.mp3", "http://h/x.mp3"},
        ResolveCase{"http://h?q", "x.mp3", "http://h/x.mp3"},
        ResolveCase{"http://h/a/list.m3u", "sub/", "http://h/a/sub/"},
        ResolveCase{"http://h/a/list.m3u", "HTTP://Other/X", "HTTP://Other/X"},
        ResolveCase{"http://h/a/list.m3u", "mms://w/live", "mms://w/live"},
        ResolveCase{"http://h/a/list.m3u", "file:///etc/passwd", "file:///etc/passwd"},
        ResolveCase{"http://h/a/list.m3u", "D:\\radio\\a.mp3", "D:\\radio\\a.mp3"},
        ResolveCase{"http://h/a/list.m3u", "radio\\a.mp3", "radio\\a.mp3"}));

// --- which answers are playlists

struct ClassifyCase {
  const char* name;
  const char* url;
  // May carry capitals and parameters, as in "Audio/MPEGURL; x=y", and may be empty.
  const char* contentType;
  // The first bytes of the body, possibly cut off in the middle of the document. A std::string,
  // because stream data holds zero bytes.
  std::string head;
  // None stands for whatever is no playlist, be it a stream, a web page or plain text.
  PlaylistFormat expected;
};

class ClassifyAnswerTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyAnswerTest, TellsPlaylistsFromStreams) {
  const ClassifyCase& c = GetParam();
  // The second call only serves the message: gtest evaluates the streamed part when the comparison
  // fails, and then prints the name of the format found.
  EXPECT_EQ(media::ClassifyAnswer(c.url, c.contentType, c.head), c.expected)
      << media::PlaylistFormatName(media::ClassifyAnswer(c.url, c.contentType, c.head));
}

// The explicit length 10 keeps the six zero bytes; built from the literal alone, the string would
// end after four.
const std::string kMp3Head = std::string("\xFF\xFB\x90\x64\0\0\0\0\0\0", 10) + "LAME3.100";
const std::string kAsfHead = std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\0\xAA", 12);
// Begins with #EXTM3U like an ordinary M3U, so only the #EXT-X- lines can tell the two apart when
// the type says M3U.
const std::string kHlsHead = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n";

// The body outranks the labels: MP3 data is None even under a .pls or .m3u name, and "[playlist]"
// is Pls even under an M3U type. Type or name settles it where the text alone is unclear, so
// "stream.mp3" counts as M3U under an M3U type and "seg.ts" as HLS under .m3u8. Text with neither
// label needs something recognisable such as an https address; "hello" has nothing and gives None.
INSTANTIATE_TEST_SUITE_P(
    Answers, ClassifyAnswerTest,
    ::testing::Values(
        ClassifyCase{"Mp3Stream", "http://h/live", "audio/mpeg", kMp3Head, PlaylistFormat::None},
        ClassifyCase{"Mp3UnderAPlaylistName", "http://h/x.pls", "audio/mpeg", kMp3Head,
                     PlaylistFormat::None},
        ClassifyCase{"M3uByType", "http://h/listen", "audio/x-mpegurl",
                     "http://a/\n", PlaylistFormat::M3u},
        ClassifyCase{"M3uByTypeWithRelativeEntries", "http://h/listen", "Audio/MPEGURL; x=y",
                     "stream.mp3\n", PlaylistFormat::M3u},
        ClassifyCase{"HlsUnderAnM3uType", "http://h/live", "audio/x-mpegurl", kHlsHead,
                     PlaylistFormat::Hls},
        ClassifyCase{"HlsByType", "http://h/live", "application/vnd.apple.mpegurl", "x",
                     PlaylistFormat::Hls},
        ClassifyCase{"HlsByNameAsOctetStream", "http://h/live.m3u8", "application/octet-stream",
                     "seg.ts\n", PlaylistFormat::Hls},
        ClassifyCase{"PlsByType", "http://h/listen", "audio/x-scpls", "[playlist]\n",
                     PlaylistFormat::Pls},
        ClassifyCase{"PlsBodyUnderAnM3uType", "http://h/listen", "audio/x-mpegurl",
                     "[playlist]\nFile1=http://a/\n", PlaylistFormat::Pls},
        ClassifyCase{"PlsAsTextPlain", "http://h/listen", "text/plain",
                     "\r\n[Playlist]\nFile1=http://a/\n", PlaylistFormat::Pls},
        ClassifyCase{"PlsByNameAsOctetStream", "http://h/x.PLS", "application/octet-stream",
                     "File1=http://a/\n", PlaylistFormat::Pls},
        ClassifyCase{"AsxUnderTheAsfType", "http://h/listen", "video/x-ms-asf",
                     "<ASX version=\"3.0\"><entry>", PlaylistFormat::Asx},
        ClassifyCase{"Utf16AsxUnderTheAsfType", "http://h/listen", "video/x-ms-asf",
                     Utf16Le("<ASX version=\"3.0\">"), PlaylistFormat::Asx},
        ClassifyCase{"AsfStreamUnderTheAsfType", "http://h/listen", "video/x-ms-asf", kAsfHead,
                     PlaylistFormat::None},
        ClassifyCase{"AsxAfterAnXmlDeclaration", "http://h/x", "", "<?xml version=\"1.0\"?>\n<asx>",
                     PlaylistFormat::Asx},
        ClassifyCase{"XspfByType", "http://h/x", "application/xspf+xml", "<?xml?><playlist>",
                     PlaylistFormat::Xspf},
        ClassifyCase{"XspfAsTextXml", "http://h/x", "text/xml",
                     "<?xml version=\"1.0\"?><!-- made by icecast --><playlist version=\"1\">",
                     PlaylistFormat::Xspf},
        ClassifyCase{"BareM3uAsTextPlain", "http://h/x", "text/plain",
                     "\n\nhttps://a.example/live\n", PlaylistFormat::M3u},
        ClassifyCase{"WebPage", "http://h/x", "text/html", "<html><body>moved</body></html>",
                     PlaylistFormat::None},
        ClassifyCase{"BinaryUnderAPlaylistName", "http://h/x.m3u", "application/octet-stream",
                     kMp3Head, PlaylistFormat::None},
        ClassifyCase{"TextWithoutAddressesUnderNoName", "http://h/x", "text/plain", "hello\n",
                     PlaylistFormat::None}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
  const char* url;
  PlaylistFormat expected;
};

class PlaylistFormatOfUrlTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PlaylistFormatOfUrlTest, ByTheLastSegmentsExtension) {
  EXPECT_EQ(media::PlaylistFormatOfUrl(GetParam().url), GetParam().expected);
}

// The extension is taken from the path alone, without regard to case. "a.M3U8?token=1" loses its
// query first and gives Hls; "h.pls" is a host, "a.pls/stream" ends in a segment without an
// extension, and "list=a.m3u" sits in the query, so these three give None.
INSTANTIATE_TEST_SUITE_P(
    Names, PlaylistFormatOfUrlTest,
    ::testing::Values(NameCase{"http://h/a.m3u", PlaylistFormat::M3u},
                      NameCase{"http://h/a.M3U8?token=1", PlaylistFormat::Hls},
                      NameCase{"http://h/a.pls#x", PlaylistFormat::Pls},
                      NameCase{"http://h/a.wax", PlaylistFormat::Asx},
                      NameCase{"http://h/a.xspf", PlaylistFormat::Xspf},
                      NameCase{"http://h/a.mp3", PlaylistFormat::None},
                      NameCase{"http://h.pls", PlaylistFormat::None},
                      NameCase{"http://h/a.pls/stream", PlaylistFormat::None},
                      NameCase{"http://h/live?list=a.m3u", PlaylistFormat::None}));

// The first argument is the address being left, the second the one gone to. The answer is true
// only if the first is https and the second is not.
TEST(UrlPolicy, OnlyHttpsToHttpsKeepsEncryption) {
  EXPECT_TRUE(media::LeavesHttps("https://h/a", "http://h/a"));
  // The scheme is compared without regard to case, and mmsh counts as unencrypted like http.
  EXPECT_TRUE(media::LeavesHttps("HTTPS://h/a", "mmsh://h/a"));
  // A change of host does not matter as long as both ends are https.
  EXPECT_FALSE(media::LeavesHttps("https://h/a", "HTTPS://g/b"));
  EXPECT_FALSE(media::LeavesHttps("http://h/a", "https://h/a"));
  // With no encryption at the start there is none to lose, so going from http to http is not
  // reported.
  EXPECT_FALSE(media::LeavesHttps("http://h/a", "http://g/a"));
}

}  // namespace
