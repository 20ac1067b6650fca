#!/usr/bin/env bash
# Installs what is missing, builds the radio and starts it.
#
#   scripts/run.sh                 build, then run orvane from build/default/bin: the
#                                  radio that plays through its own audio chain
#   scripts/run.sh orvanelite      the same for orvanelite, the radio that plays
#                                  through the BASS-style library
#   scripts/run.sh [PROGRAM] --demo [--seconds N] [--dir DIR] [--headless]
#                                  build, then play demo stations served on this
#                                  machine (scripts/demo.sh --help tells more)
#
# The radio keeps its station list, stations.ini, beside the program in
# build/default/bin; the first start writes the default list there.
# When there is no display, or none of the stations in that list can be reached in a
# few seconds (no network), the demo runs in place of the radio.
set -euo pipefail
cd "$(dirname "$0")/.."

program=orvane
demo=0
demo_args=()
while (($#)); do
  case "$1" in
    orvane|orvanelite) program=$1 ;;
    --demo) demo=1 ;;
    --headless) demo_args+=("$1") ;;
    --seconds|--dir) demo_args+=("$1" "$2"); shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

scripts/install-deps.sh
cmake --preset default >/dev/null
# orvane's target brings the libraries it loads (libwmvcore.so, libgain.so) with it.
cmake --build --preset default --target "$program"

bin=build/default/bin
if [[ $program == orvane ]]; then
  texts=shell/orvane/OrvaneTexts.cpp
else
  texts=shell/orvanelite/OrvaneliteTexts.cpp
fi

# Whether any station of the list the radio will play answers with audio: the list
# beside the program, or the default list it writes there at its first start. A
# station answers when its server sends 200 with an audio type within a few seconds
# (redirects followed); a bare connection proves nothing, as a filtering proxy
# accepts those too.
stations_reachable() {
  local list=$bin/stations.ini
  [[ -f $list ]] || list=$texts
  python3 - "$list" <<'EOF'
import re, socket, ssl, sys, threading, time
from urllib.parse import urljoin, urlsplit

text = open(sys.argv[1], "rb").read().decode("cp1251", "replace")
urls = sorted(set(re.findall(r"\bhttps?://[^\s\"\\]+", text)))[:32]
reached = threading.Event()

def answers_audio(url, hops=3):
    parts = urlsplit(url)
    port = parts.port or (443 if parts.scheme == "https" else 80)
    sock = socket.create_connection((parts.hostname, port), timeout=3)
    if parts.scheme == "https":
        sock = ssl.create_default_context().wrap_socket(sock, server_hostname=parts.hostname)
    with sock:
        sock.settimeout(3)
        path = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        sock.sendall(("GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: orvane\r\n\r\n"
                      % (path, parts.netloc)).encode("latin-1"))
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 16384:
            chunk = sock.recv(4096)
            if not chunk:
                break
            head += chunk
    lines = head.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
    status = lines[0].split()
    fields = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
    code = status[1] if len(status) > 1 else ""
    if code in ("301", "302", "303", "307", "308") and hops and "location" in fields:
        return answers_audio(urljoin(url, fields["location"]), hops - 1)
    kind = fields.get("content-type", "").lower()
    return code == "200" and (status[0] == "ICY" or kind.startswith(("audio/", "application/ogg")))

def knock(url):
    try:
        if answers_audio(url):
            reached.set()
    except (OSError, ValueError, IndexError):
        pass

threads = [threading.Thread(target=knock, args=(url,), daemon=True) for url in urls]
for t in threads:
    t.start()
deadline = time.monotonic() + 8
while not reached.is_set() and time.monotonic() < deadline and any(t.is_alive() for t in threads):
    reached.wait(0.1)
sys.exit(0 if reached.is_set() else 1)
EOF
}

if ((!demo)); then
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: no display: running the demo instead (scripts/demo.sh)"
    demo=1
  elif ! stations_reachable; then
    echo "run.sh: none of the stations can be reached (no network?): running the demo instead"
    demo=1
  fi
fi

if ((demo)); then
  exec scripts/demo.sh --program "$program" --bin "$bin" "${demo_args[@]}"
fi
echo "run.sh: starting $bin/$program; its station list is $bin/stations.ini"
echo "run.sh: left click on a tray icon: that station; right click: all stations;" \
  "Super+1: the next one; middle click: the end"
exec "$bin/$program"
