// What the media runtime's reader costs on a live stream, beside the ffmpeg command line
// decoding the same stream to nothing in the same run, and how much a reader that is
// opened but not pulled holds (its queue has no bound).
//
//   build/default/bin/wmvcore_bench [--seconds S] [--idle S]
//
// Streams: a 128 kbit/s MP3 mount of icecast2 and a 128 kbit/s WMA file served over MMS
// by VLC, both on loopback. For each, the runtime reader (this process, its callback
// only counts the bytes) and ffmpeg (a child) decode for S seconds (default 60) side by
// side; the figures are CPU seconds per minute of stream. Then a network input opens the
// MP3 stream and is left unpulled for --idle seconds (default 10): its queue and the
// growth of this process's peak memory are reported. It reports; it fails on no figure.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "audio/winmedia/TWMStreamedIn.h"
#include "audio/winmedia/WmaReader.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/MmsServer.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace {

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ChildCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double PeakMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

class Counter final : public com::Object<IWMReaderCallback> {
 public:
  HRESULT OnStatus(WMT_STATUS s, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    if (s == WMT_OPENED) {
      result = hr;
      opened = true;
    }
    return S_OK;
  }
  HRESULT OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer* b, void*) override {
    DWORD n = 0;
    b->GetLength(&n);
    bytes += n;
    return S_OK;
  }
  std::atomic<bool> opened{false};
  std::atomic<HRESULT> result{S_OK};
  std::atomic<uint64_t> bytes{0};
};

struct Row {
  std::string stream;
  double readerCpuPerMin = -1;
  double ffmpegCpuPerMin = -1;
  double seconds = 0;
  uint64_t pcmBytes = 0;
};

Row Measure(const std::string& name, const std::string& url, const std::string& ffmpegUrl,
            int seconds) {
  Row row{name};
  com::ComPtr<IWMReader> reader;
  if (WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reader.put()) != S_OK) return row;
  auto cb = com::Make<Counter>();
  reader->Open(AnsiToWide(url.c_str()).c_str(), cb.get(), nullptr);
  if (!streamkit::WaitUntil([&] { return cb->opened.load(); }) || cb->result != S_OK) {
    std::fprintf(stderr, "%s: the runtime did not open %s\n", name.c_str(), url.c_str());
    return row;
  }
  reader->Start(0, 0, 1.0f, nullptr);
  streamkit::Process ffmpeg;
  ffmpeg.Start({"ffmpeg", "-nostdin", "-v", "error", "-i", ffmpegUrl, "-f", "null", "-"});
  const double cpu0 = OwnCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu1 = OwnCpuSeconds();
  const double ffmpegCpu = ffmpeg.IsRunning() ? ChildCpuSeconds(ffmpeg.Pid()) : -1;
  row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  reader->Close();
  ffmpeg.Kill();
  row.readerCpuPerMin = (cpu1 - cpu0) * 60.0 / row.seconds;
  // ffmpeg's figure includes its own start (connect, probe), as a user's run would.
  row.ffmpegCpuPerMin = ffmpegCpu < 0 ? -1 : ffmpegCpu * 60.0 / row.seconds;
  row.pcmBytes = cb->bytes;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, idle = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--idle")) idle = std::atoi(argv[i + 1]);
  }
  wmf_load_runtime();
  if (!WMCreateReader) {
    std::fprintf(stderr, "libwmvcore.so is not beside the benchmark\n");
    return 1;
  }
  streamkit::ScratchDir dir("orvane-wmvbench");
  streamkit::IcecastServer ice;
  if (!ice.Start({{"/a.mp3", streamkit::Codec::Mp3, 440, 44100, 2, "", ""}})) {
    std::fprintf(stderr, "%s\n", ice.Error().c_str());
    return 1;
  }
  const std::string wma = dir.File("tone.wma");
  streamkit::MmsServer mms;
  if (!streamkit::MakeToneFile(wma, streamkit::Codec::WmaInAsf, 1000, seconds + 120.0) ||
      !mms.Start(wma)) {
    std::fprintf(stderr, "MMS server: %s\n", mms.Error().c_str());
    return 1;
  }
  std::vector<Row> rows;
  rows.push_back(Measure("MP3 128k (icecast2)", ice.Url("/a.mp3"), ice.Url("/a.mp3"), seconds));
  rows.push_back(Measure("WMA 128k (VLC, mms://)", mms.Url("mms"), mms.Url("mmsh"), seconds));

  std::printf(
      "\n| stream | seconds | runtime reader, CPU s per min | ffmpeg -f null, CPU s per min "
      "| ratio |\n|---|---|---|---|---|\n");
  for (const Row& r : rows)
    std::printf("| %s | %.0f | %.3f | %.3f | %.2f |\n", r.stream.c_str(), r.seconds,
                r.readerCpuPerMin, r.ffmpegCpuPerMin,
                r.ffmpegCpuPerMin > 0 ? r.readerCpuPerMin / r.ffmpegCpuPerMin : 0.0);

  // A network input opened and left unpulled: every decoded sample stays queued.
  const double peakBefore = PeakMiB();
  TWMStreamedIn in(nullptr);
  in.EnableHTTP = in.EnableTCP = in.EnableUDP = true;
  in.SetFileName(ice.Url("/a.mp3").c_str());
  if (!in.CheckStream()) {
    std::fprintf(stderr, "the network input did not open\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(idle));
  size_t blocks = 0, bytes = 0;
  {
    std::lock_guard g(*in.Reader.block_lock);
    for (wma_block* b : *in.Reader.blocks) {
      ++blocks;
      bytes += b->size;
    }
  }
  const double peakAfter = PeakMiB();
  in.SetFileName("");
  std::printf(
      "\nunpulled for %d s: %zu blocks, %.2f MiB of PCM queued (%.1f s of audio); "
      "peak memory %.1f MiB -> %.1f MiB (+%.1f MiB)\n",
      idle, blocks, double(bytes) / 1048576.0, double(bytes) / (44100.0 * 4), peakBefore, peakAfter,
      peakAfter - peakBefore);
  return 0;
}
