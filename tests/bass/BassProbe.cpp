// A program that uses BASS the way the radio programs do and then ends, for the tests of
// what happens at the end of a process.
//
//   bass_probe play URL        sets up, plays URL, prints "handle N", returns from main
//                              while the stream plays
//   bass_probe create URL      sets up, opens URL, prints "handle N error E", returns
//   bass_probe threadless URL  sets up, then (as nobody, allowed no new thread) opens URL,
//                              prints "handle N error E", returns
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bass/bass.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bass_probe play|create|threadless URL\n");
    return 2;
  }
  const std::string mode = argv[1];
  const char* url = argv[2];
  if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
    std::printf("no device (error %d)\n", BASS_ErrorGetCode());
    return 3;
  }
  rlimit threads{};
  getrlimit(RLIMIT_NPROC, &threads);
  if (mode == "threadless") {
    const passwd* nobody = getpwnam("nobody");
    const rlimit none{1, threads.rlim_max};  // the soft limit alone: it can be lifted again
    if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0 ||
        setrlimit(RLIMIT_NPROC, &none) != 0) {
      std::printf("cannot take the threads away: %s\n", std::strerror(errno));
      return 4;
    }
  }
  const HSTREAM s = BASS_StreamCreateURL(url, 0, 0, nullptr, nullptr);
  const int error = BASS_ErrorGetCode();
  if (mode == "play") {
    BASS_ChannelPlay(s, FALSE);
    std::printf("handle %u\n", s);
  } else {
    std::printf("handle %u error %d\n", s, error);
  }
  std::fflush(stdout);
  if (mode == "threadless") {
    // Threads again for what the end of the process may need (a leak checker's, say).
    setrlimit(RLIMIT_NPROC, &threads);
  }
  return 0;  // the stream, its decoder and the device are the library's to end
}
