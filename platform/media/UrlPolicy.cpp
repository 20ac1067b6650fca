#include "platform/media/UrlPolicy.h"

#include <algorithm>
#include <cctype>

namespace media {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Scheme of the URL in lower case, or empty when the URL has none ("host/x", "/path").
std::string SchemeOf(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return Lower(url.substr(0, colon));
}

std::string WithScheme(std::string_view url, std::string_view scheme) {
  const size_t colon = url.find("://");
  return std::string(scheme) + std::string(url.substr(colon));
}

}  // namespace

std::vector<std::string> CandidateUrls(std::string_view url) {
  // Control characters and spaces never belong in a URL; FFmpeg would pass them on
  // into request lines.
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
    return {};
  const std::string scheme = SchemeOf(url);
  if (url.size() <= scheme.size() + 3) return {};  // "http://" and nothing after it
  // FFmpeg knows its protocols by their lower-case names only; "HTTP://" is the same
  // station as "http://".
  if (scheme == "http") {
    // Windows Media servers hand out their streams under this query.
    if (Lower(url).find("mswmext=.asf") != std::string::npos) return {ToMmsh(url)};
    return {WithScheme(url, scheme)};
  }
  if (scheme == "https" || scheme == "mmsh" || scheme == "mmst") return {WithScheme(url, scheme)};
  // mms:// tries MMS over HTTP first, then MMS over TCP, as Windows Media Player does.
  if (scheme == "mms") return {WithScheme(url, "mmsh"), WithScheme(url, "mmst")};
  return {};
}

bool IsAsfContentType(std::string_view contentType) {
  const std::string t = Lower(contentType);
  for (const char* asf : {"video/x-ms-asf", "application/vnd.ms-asf", "audio/x-ms-wma",
                          "video/x-ms-wmv", "video/x-ms-wma", "application/x-mms-framed"})
    if (t.rfind(asf, 0) == 0) return true;
  return false;
}

std::string ToMmsh(std::string_view url) {
  const std::string scheme = SchemeOf(url);
  // MMS over HTTP has no secure form: an https URL stays https rather than go out in the clear.
  if (scheme == "http" || scheme == "mms") return WithScheme(url, "mmsh");
  return std::string(url);
}

bool LeavesHttps(std::string_view from, std::string_view to) {
  return SchemeOf(from) == "https" && SchemeOf(to) != "https";
}

std::string Redacted(std::string_view url) {
  const size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  const size_t hostStart = start + 3;
  const size_t pathStart = url.find_first_of("/?#", hostStart);
  const std::string_view authority =
      url.substr(hostStart, pathStart == std::string_view::npos ? std::string_view::npos
                                                                : pathStart - hostStart);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, hostStart)) + "***@" +
         std::string(url.substr(hostStart + at + 1));
}

}  // namespace media
