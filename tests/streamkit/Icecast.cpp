/*
 * Writes an icecast2 configuration into a scratch folder, runs the server on a free loopback port
 * and runs one ffmpeg process per mount that pushes a sine tone to it. Start goes in stages:
 * folder and passwords, configuration, server, feeders, then a wait until the mounts answer a GET
 * with 200. The port and passwords drawn at the beginning tie the parts together: the
 * configuration, the feeders' target URLs and SetTitle's admin login must agree on them. Stop
 * takes everything down again, and Start calls it first, so one object can be started repeatedly.
 */
#include "tests/streamkit/Icecast.h"

#include <pwd.h>
#include <unistd.h>

#include <random>

namespace streamkit {
namespace {

// Only the letters a to z are used, so the word fits into the XML and into a source URL without
// escaping.
std::string RandomWord() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 16; ++i) out += char('a' + rd() % 26);
  return out;
}

// "abc" -> "YWJj"; for the admin interface's basic authentication.
std::string Base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Adding to i, rather than subtracting from the unsigned size, keeps inputs shorter than two
  // bytes from wrapping around.
  for (; i + 2 < in.size(); i += 3) {
    // Three bytes form a 24-bit number, read out as four 6-bit indexes: "abc" is 0x616263, which
    // gives 24, 22, 9 and 35, the letters Y, W, J and j.
    const unsigned v =
        (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {k[v >> 18 & 63], k[v >> 12 & 63], k[v >> 6 & 63], k[v & 63]};
  }
  // One byte is left over: its 8 bits need two characters, and two '=' fill the group, so "a"
  // gives "YQ==". Two bytes need three characters: "ab" gives "YWI=".
  if (i + 1 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16;
    out += {k[v >> 18 & 63], k[v >> 12 & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {k[v >> 18 & 63], k[v >> 12 & 63], k[v >> 6 & 63], '='};
  }
  return out;
}

std::string UrlEncode(const std::string& s) {
  std::string out;
  char buf[4];
  // Unsigned, because isalnum must not get a negative value, and so that %02X prints exactly two
  // digits: buf holds those, the percent sign and the terminator.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string Tail(const std::string& text, size_t n = 2000) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

}  // namespace

bool IcecastServer::Start(const std::vector<Mount>& mounts, const IcecastOptions& options) {
  // Ends an earlier run before its folder, port and passwords are replaced.
  Stop();
  error_.clear();
  dir_ = std::make_unique<ScratchDir>("orvane-icecast");
  if (dir_->Path().empty()) {
    error_ = "no scratch folder";
    return false;
  }
  port_ = FreePort();
  sourcePassword_ = RandomWord();
  adminPassword_ = RandomWord();
  const bool root = geteuid() == 0;
  if (root) {
    // The server runs as nobody and must be able to write its logs here.
    if (const passwd* pw = getpwnam("nobody")) {
      if (chown(dir_->Path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        error_ = "cannot hand the scratch folder to nobody";
        return false;
      }
    }
  }
  std::string extraSockets, aliases;
  for (int port : options.extraPorts)
    extraSockets += "  <listen-socket><port>" + std::to_string(port) +
                    "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n";
  // The names go into the XML as they are, so they must already be valid inside a quoted
  // attribute.
  for (const auto& alias : options.aliases)
    aliases += "    <alias source=\"" + alias.first + "\" destination=\"" + alias.second + "\"/>\n";
  const std::string config = dir_->File("icecast.xml");
  // Both logs land in the scratch folder, where the error messages below read them back. The relay
  // password is not kept, as nothing here relays.
  WriteFile(config,
            "<icecast>\n"
            "  <location>loopback</location><admin>test@localhost</admin>\n"
            "  <limits><clients>64</clients><sources>16</sources><queue-size>524288</queue-size>\n"
            "    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>\n"
            "    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>\n"
            "    <burst-size>65535</burst-size></limits>\n"
            "  <authentication><source-password>" +
                sourcePassword_ +
                "</source-password>\n"
                "    <relay-password>" +
                RandomWord() +
                "</relay-password>\n"
                "    <admin-user>admin</admin-user><admin-password>" +
                adminPassword_ +
                "</admin-password>\n"
                "  </authentication>\n"
                "  <hostname>127.0.0.1</hostname>\n"
                "  <listen-socket><port>" +
                std::to_string(port_) +
                "</port>"
                "<bind-address>127.0.0.1</bind-address></listen-socket>\n" +
                extraSockets +
                "  <fileserve>1</fileserve>\n"
                "  <paths><basedir>" +
                dir_->Path() + "</basedir><logdir>" + dir_->Path() +
                "</logdir>\n"
                "    "
                "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</"
                "adminroot>\n" +
                aliases +
                "  </paths>\n"
                "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>\n"
                "    <loglevel>3</loglevel><logsize>10000</logsize></logging>\n"
                "  <security><chroot>0</chroot></security>\n"
                "</icecast>\n");
  std::vector<std::string> argv;
  // setpriv replaces itself with icecast2, so the pid held by server_ is the server's own. The
  // death signal is asked for again because the kernel clears it when a process changes its user.
  if (root)
    argv = {"setpriv",
            "--reuid=nobody",
            "--regid=nogroup",
            "--clear-groups",
            "--pdeathsig=KILL",
            "icecast2",
            "-c",
            config};
  else
    argv = {"icecast2", "-c", config};
  if (!server_.Start(argv, dir_->File("server.log"))) {
    error_ = "cannot start icecast2";
    return false;
  }
  // A server that exits ends the wait too, so a broken start fails at once instead of after 60
  // seconds; the check below tells the two outcomes apart.
  const bool up = WaitUntil(
      [&] { return HttpGet(port_, "/status-json.xsl").status == 200 || !server_.IsRunning(); },
      std::chrono::seconds(60));
  if (!up || !server_.IsRunning()) {
    // The logs are read before Stop, which removes the folder they are in.
    error_ = "icecast2 did not come up: " + Tail(ReadFile(dir_->File("server.log"))) +
             Tail(ReadFile(dir_->File("error.log")));
    Stop();
    return false;
  }

  // Keeps each command for a restart. The same index stands for one mount in mounts, feeders_,
  // feeds and the log file names.
  std::vector<std::vector<std::string>> feeds;
  for (const Mount& m : mounts) {
    // -re makes ffmpeg produce the tone at playing speed; without it the endless source would be
    // encoded as fast as the machine allows.
    std::vector<std::string> feed = {
        "ffmpeg",
        "-nostdin",
        "-hide_banner",
        "-loglevel",
        "error",
        "-re",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=" + std::to_string(m.frequency) + ":sample_rate=" + std::to_string(m.rate),
        "-ac",
        std::to_string(m.channels)};
    if (!m.title.empty()) feed.insert(feed.end(), {"-metadata", "title=" + m.title});
    switch (m.codec) {
      case Codec::OggVorbis:
        feed.insert(feed.end(), {"-c:a", "libvorbis", "-q:a", "3", "-content_type",
                                 "application/ogg", "-f", "ogg"});
        break;
      case Codec::Aac:
        feed.insert(feed.end(),
                    {"-c:a", "aac", "-b:a", "128k", "-content_type", "audio/aac", "-f", "adts"});
        break;
      default:
        feed.insert(feed.end(), {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type",
                                 "audio/mpeg", "-f", "mp3"});
        break;
    }
    feed.insert(feed.end(), {"-ice_name", m.streamName.empty() ? m.name : m.streamName,
                             "icecast://source:" + sourcePassword_ +
                                 "@127.0.0.1:" + std::to_string(port_) + m.name});
    Process p;
    if (!p.Start(feed, dir_->File("feed" + std::to_string(feeders_.size()) + ".log"))) {
      error_ = "cannot start ffmpeg for " + m.name;
      Stop();
      return false;
    }
    feeders_.emplace_back(m.name, std::move(p));
    feeds.push_back(std::move(feed));
  }
  // All feeders are already running, so their start-up times overlap although the mounts are
  // waited for one by one, each for up to 60 seconds.
  for (size_t i = 0; i < mounts.size(); ++i) {
    const Mount& m = mounts[i];
    // A feeder that gave up before its mount went live (the server turned the source
    // away while a loaded machine was still setting it up) is started again, up to three times.
    int restarts = 0;
    const bool live = WaitUntil(
        [&] {
          if (MountLive(m.name)) return true;
          Process& feeder = feeders_[i].second;
          if (!feeder.IsRunning() && restarts < 3) {
            ++restarts;
            feeder.Start(feeds[i], dir_->File("feed" + std::to_string(i) + "-again" +
                                              std::to_string(restarts) + ".log"));
          }
          return false;
        },
        std::chrono::seconds(60));
    if (!live) {
      error_ = "mount " + m.name + " did not go live: " + Tail(ReadFile(dir_->File("error.log")));
      for (size_t k = 0; k < feeders_.size(); ++k)
        error_ += Tail(ReadFile(dir_->File("feed" + std::to_string(k) + ".log")), 500);
      Stop();
      return false;
    }
  }
  return true;
}

// Connects as a listener would. The stream has no end, so the request stops after one byte of
// body, or after five seconds.
bool IcecastServer::MountLive(const std::string& mount) const {
  return HttpGet(port_, mount, {}, 1, std::chrono::seconds(5)).status == 200;
}

// Does nothing harmful when repeated or when nothing was started: Kill returns at once without a
// child. The folder goes last, as the processes write their logs into it.
void IcecastServer::Stop() {
  for (auto& f : feeders_) f.second.Kill();
  feeders_.clear();
  server_.Kill();
  dir_.reset();
}

// The entry stays in feeders_, and nothing restarts it, because restarts happen only inside
// Start's wait.
void IcecastServer::StopMount(const std::string& mount) {
  for (auto& f : feeders_)
    if (f.first == mount) f.second.Kill();
}

std::string IcecastServer::Url(const std::string& mount) const {
  return "http://127.0.0.1:" + std::to_string(port_) + mount;
}

// Encoding keeps a title from breaking up the query: "A & B" is sent as "A%20%26%20B". The user
// name must match admin-user in the configuration.
bool IcecastServer::SetTitle(const std::string& mount, const std::string& title) {
  const HttpAnswer a = HttpGet(
      port_, "/admin/metadata?mount=" + UrlEncode(mount) + "&mode=updinfo&song=" + UrlEncode(title),
      {"Authorization: Basic " + Base64("admin:" + adminPassword_)}, 4096);
  return a.status == 200;
}

}  // namespace streamkit
