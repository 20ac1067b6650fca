// The texts and default station lists of both tray programs.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "shell/orvane/OrvaneTexts.h"
#include "shell/orvanelite/OrvaneliteTexts.h"
#include "tests/shell/ShellFixture.h"
#include "tests/streamkit/Process.h"

namespace shelltest {
namespace {

// One program under test. The texts come through a function pointer, so they are fetched inside
// the test; entries counts the three closing entries as well as the stations.
struct ProgramCase {
  const char* name;
  const shell::ProgramTexts& (*texts)();
  const char* title;
  size_t entries;
};

class ProgramTextsTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTextsTest, DefaultListHasTheLayoutInCodePage1251WithCrLf) {
  const ProgramCase& program = GetParam();
  const shell::ProgramTexts& texts = program.texts();
  EXPECT_EQ(texts.Name, program.name);
  EXPECT_EQ(texts.Title, A(program.title));

  const AnsiString& content = texts.DefaultStations;
  ASSERT_FALSE(content.empty());
  EXPECT_NE(content.substr(content.size() - 2), "\r\n") << "the file adds the last CR LF";
  const std::vector<std::string> entries = streamkit::Split(content, "\r\n");
  ASSERT_EQ(entries.size(), program.entries);
  for (const std::string& entry : entries) {
    EXPECT_EQ(entry.find_first_of("\r\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find('['), std::string::npos) << "no menu tags in the defaults: " << entry;
  }
  // The last three entries are no stations: of 17 entries, 0 to 13 are stations and "default=0"
  // stands at index 14.
  const size_t stations = entries.size() - 3;
  EXPECT_EQ(entries[stations], "default=0");
  EXPECT_EQ(entries[stations + 1], A("О программе="));
  EXPECT_EQ(entries[stations + 2], A("Выход="));
  // The same entry as literal bytes. The check above passes its expected text through A, so a
  // wrong conversion there could go unnoticed; this one does not depend on A.
  EXPECT_EQ(entries[stations + 1], "\xCE \xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE5=")
      << "code page 1251 bytes";
  // The name class is printable ASCII without "=", so the first "=" of an entry ends the name.
  // Urls below relies on that when it cuts.
  const std::regex station(R"(([ -<>-~]+)=((http|mms)://[^\s]+))");
  for (size_t i = 0; i < stations; ++i)
    EXPECT_TRUE(std::regex_match(entries[i], station)) << "plain ASCII name=URL: " << entries[i];
}

TEST_P(ProgramTextsTest, AboutTextFitsTheBalloonWhole) {
  const shell::ProgramTexts& texts = GetParam().texts();
  // The Win32 balloon text field holds 256 characters with its terminating zero, which leaves 255;
  // in code page 1251 each character is one byte.
  EXPECT_LE(texts.AboutText.size(), 255u);
  const std::vector<std::string> lines = streamkit::Split(texts.AboutText, "\n");
  // The blank line counts too: Split has to keep empty pieces for lines[3] to be there.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], A("• переключение между радиостанциями <Win>+<1>"));
  EXPECT_EQ(lines[1], A("• вызов следующего радио левой кнопкой мыши"));
  EXPECT_EQ(lines[2], A("• закрыть утилиту средней кнопкой"));
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], std::string(53, '-'));
  EXPECT_FALSE(lines[5].empty());
  EXPECT_NE(lines[6].find("example.com"), std::string::npos);
  EXPECT_EQ(texts.AboutText.find('\r'), std::string::npos);
}

// GoogleTest builds the test names from the last argument, so each name may hold only letters and
// digits. The counts are 14 and 11 stations, plus the three closing entries.
INSTANTIATE_TEST_SUITE_P(
    BothPrograms, ProgramTextsTest,
    ::testing::Values(ProgramCase{"orvane", OrvaneTexts, "Онлайн-радиоприемник, Quelbrin Inc.", 17},
                      ProgramCase{"orvanelite", OrvaneliteTexts,
                                  "Онлайн-радиоприемник BASS, Quelbrin Inc.", 14}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> Urls(const shell::ProgramTexts& texts) {
  std::vector<std::string> urls;
  const std::vector<std::string> entries = streamkit::Split(texts.DefaultStations, "\r\n");
  // Written as i + 3 because size() - 3 is unsigned and would wrap to a huge bound for a list of
  // fewer than three entries.
  for (size_t i = 0; i + 3 < entries.size(); ++i)
    urls.push_back(entries[i].substr(entries[i].find('=') + 1));
  return urls;
}

// regex_match must cover the whole URL, so a pattern that describes only a beginning needs ".*" at
// its end.
size_t CountMatching(const std::vector<std::string>& urls, const std::string& pattern) {
  const std::regex re(pattern);
  size_t count = 0;
  for (const std::string& url : urls) count += std::regex_match(url, re);
  return count;
}

// Addresses that belong to no one: the documentation names and ranges.
const char* const kDocumentationHost =
    R"((([a-z0-9-]+\.)*example\.(com|net|org))|(192\.0\.2|198\.51\.100|203\.0\.113)\.\d+)";

TEST(DefaultStations, OrvaneHasTheUrlShapesOfItsList) {
  const std::vector<std::string> urls = Urls(OrvaneTexts());
  ASSERT_EQ(urls.size(), 14u);
  EXPECT_EQ(CountMatching(urls, "mms://.*"), 4u);
  EXPECT_EQ(CountMatching(urls, R"(http://.*\?MSWMExt=\.asf)"), 2u);
  EXPECT_GE(CountMatching(urls, R"(http://\d+\.\d+\.\d+\.\d+[:/].*)"), 1u) << "an IPv4 address";
  EXPECT_GE(CountMatching(urls, R"(http://[a-z][^/:]*:\d+/.+)"), 1u) << "host, port and path";
  // stationprobe's three test stations stand in the list: http with a port and a path,
  // http with a path, http with a port and no path.
  EXPECT_EQ(CountMatching(urls, R"(http://stream\.srg-ssr\.ch:80/m/rsp/mp3_128)"), 1u);
  EXPECT_EQ(CountMatching(urls, R"(http://stream\.radioparadise\.com/mp3-128)"), 1u);
  // Nothing follows the port in the pattern, so even a closing slash would fail the match.
  EXPECT_EQ(CountMatching(urls, R"(http://radio\.example\.org:8000)"), 1u);
  // Every mms station and every IPv4 address is a documentation one.
  const std::string doc = kDocumentationHost;
  // The host pattern is an alternation at its top level; without the parentheses around it, its
  // "|" would split the whole expression.
  EXPECT_EQ(CountMatching(urls, "mms://(" + doc + ")(:\\d+)?/.*"), 4u);
  // Whatever the second pattern matches, the first matches too, so equal counts mean that no IPv4
  // address lies outside the three ranges.
  EXPECT_EQ(CountMatching(urls, R"(\w+://\d+\.\d+\.\d+\.\d+.*)"),
            CountMatching(urls, R"(\w+://(192\.0\.2|198\.51\.100|203\.0\.113)\.\d+.*)"));
}

TEST(DefaultStations, OrvaneliteHasSixReceiversThenFiveOfOrvanesStations) {
  // Entries 0 to 5 are the receivers, 6 to 10 the shared stations and 11 to 13 the closing
  // entries.
  const std::vector<std::string> entries =
      streamkit::Split(OrvaneliteTexts().DefaultStations, "\r\n");
  ASSERT_EQ(entries.size(), 14u);
  const std::regex receiver(
      R"([A-Za-z][A-Za-z ]*[A-Za-z0-9] / [A-Za-z ]+ / [^=]+=http://(192\.0\.2|198\.51\.100|203\.0\.113)\.\d+:\d+/audio/low)");
  size_t withNode = 0;
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::regex_match(entries[i], receiver)) << entries[i];
    withNode += entries[i].find(" node ") != std::string::npos;
  }
  EXPECT_EQ(withNode, 2u);
  // The list carries no final CR LF. With one added, every entry ends in it, and a search that
  // includes the CR LF cannot match a mere beginning of a longer URL.
  const std::string orvane = OrvaneTexts().DefaultStations + "\r\n";
  for (size_t i = 6; i < 11; ++i)
    EXPECT_NE(orvane.find(entries[i] + "\r\n"), std::string::npos) << entries[i];
}

}  // namespace
}  // namespace shelltest
