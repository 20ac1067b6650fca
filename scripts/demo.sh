#!/usr/bin/env bash
# The radio without the internet: serves a few demo stations on this machine and runs
# the radio against them: orvane, or orvanelite with --program orvanelite.
#
#   scripts/demo.sh [--program orvane|orvanelite] [--headless] [--seconds N] [--dir DIR]
#                   [--bin DIR] [--sound disk|pulseaudio]
#
# It makes the stations' sound on the spot (spoken words from espeak-ng, tones from
# ffmpeg), serves them from icecast2 on a free loopback port (for orvane, when VLC is
# installed, also a Windows Media station over MMS from VLC), and runs a copy of the
# program, with a station list of its own, in a folder of its own (DIR, or a new folder
# under $TMPDIR). Nothing outside that folder is changed.
#
# With no display (or --headless) it starts a virtual display (Xvfb) with a tray
# (trayer), plays into a file instead of the sound card, and works the radio the way a
# user would (--sound pulseaudio: through a PulseAudio server of its own, recorded from
# its sink's monitor, as a desktop plays it): clicks on the tray icons, the Super+1 hot key, a choice from the menu, a
# station that cannot be reached, the MMS station when there is one. After N seconds (default 30, or $ORVANE_DEMO_SECONDS)
# it ends the radio with a middle click and leaves in the folder:
#   recording.wav         what was played
#   spectrum.png          the recording's spectrum: each station switch shows
#   screenshot-*.png      the tray with the error balloon and with the station menu open
#   stations.ini, radio.log, trace.txt   the radio's station list, messages and call trace
# On a display it just starts the radio on the demo stations; the demo ends when the
# radio does (middle click on an icon, or Exit in its menu).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

program=orvane
headless=0
seconds=${ORVANE_DEMO_SECONDS:-30}
dir=""
bin="$repo/build/default/bin"
sound=disk
while (($#)); do
  case "$1" in
    --program) program=$2; shift ;;
    --headless) headless=1 ;;
    --seconds) seconds=$2; shift ;;
    --dir) dir=$2; shift ;;
    --bin) bin=$2; shift ;;
    --sound) sound=$2; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
case "$program" in
  orvane) files=(orvane libwmvcore.so libgain.so) trace=win32,wmvcore,dsound,gain,aufw ;;
  orvanelite) files=(orvanelite libbass.so) trace=bass,win32 ;;
  *) echo "demo: --program is orvane or orvanelite" >&2; exit 2 ;;
esac
case "$sound" in
  disk) ;;
  pulseaudio)
    for tool in pulseaudio parec pactl; do
      command -v "$tool" >/dev/null || { echo "demo: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
    done ;;
  *) echo "demo: --sound is disk or pulseaudio" >&2; exit 2 ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] && ((seconds >= 10)) || {
  echo "demo: --seconds wants a whole number of at least 10" >&2; exit 2; }
[[ -z "${DISPLAY:-}" ]] && headless=1

for tool in icecast2 ffmpeg python3 iconv; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if ((headless)); then
  for tool in Xvfb trayer xdotool import; do
    command -v "$tool" >/dev/null || { echo "demo: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done
fi
for file in "${files[@]}"; do
  [[ -f "$bin/$file" ]] || {
    echo "demo: no $file in $bin; build $program first (scripts/run.sh $program does)" >&2; exit 1; }
done
# The Windows Media station: orvane's, when VLC can serve it.
mms=0
if [[ $program == orvane ]] && command -v cvlc >/dev/null; then mms=1; fi

if [[ -z "$dir" ]]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-demo.XXXXXX")
else
  mkdir -p "$dir"
fi
dir=$(cd "$dir" && pwd)
work="$dir/work"  # servers and sound sources; removed at the end
mkdir -p "$work" "$dir/radio"
say() { printf 'demo: %s\n' "$*"; }
say "folder: $dir"

# --- what this script starts, ended at the end whatever happens, and its scratch folders
pids=()
scratch=("$work")
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "${scratch[@]}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Status code of a GET on loopback, 000 when nothing answers.
http_status() {
  python3 - "$1" <<'EOF'
import sys, urllib.request
try:
    with urllib.request.urlopen(sys.argv[1], timeout=5) as r:
        r.read(1)
        print(r.status)
except urllib.error.HTTPError as e:
    print(e.code)
except Exception:
    print("000")
EOF
}
status_is() { [[ $(http_status "$2") == "$1" ]]; }
wait_for() {  # wait_for SECONDS WHAT COMMAND...: polls until COMMAND succeeds
  local limit=$1 what=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || { say "gave up waiting for $what" >&2; return 1; }
    sleep 0.2
  done
}

# --- the stations' sound: three loops of a few seconds each
# words_over_tone N HZ: station N's words (voiceN.wav) over a soft tone of HZ, then the
# tone alone; only the tone when there are no words.
words_over_tone() {
  local rate=44100
  local tone="sine=frequency=$2:sample_rate=$rate:duration=8"
  if [[ -f "$work/voice$1.wav" ]]; then
    ffmpeg -nostdin -loglevel error -y -i "$work/voice$1.wav" -f lavfi -i "$tone" \
      -filter_complex "[0:a]aresample=$rate,apad=whole_dur=8[v];[1:a]volume=0.25[t];[v][t]amix=inputs=2:duration=longest:normalize=0" \
      -ac 2 "$work/station$1.wav"
  else
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "$tone" -ac 2 "$work/station$1.wav"
  fi
}

make_sounds() {
  local rate=44100
  if command -v espeak-ng >/dev/null; then
    espeak-ng -v en-us -s 150 -w "$work/voice1.wav" \
      "This is demo station one. You are listening to orvane light, the tray radio." 2>/dev/null
    espeak-ng -v ru -s 140 -w "$work/voice3.wav" \
      "Демонстрационная станция три. Вы слушаете радио в системном лотке." 2>/dev/null
  fi
  # Station 1: the words over a soft A (440 Hz), then the A alone.
  words_over_tone 1 440
  # Station 2: E (660 Hz) in beeps.
  ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "sine=frequency=660:beep_factor=2:sample_rate=$rate:duration=8" -ac 2 "$work/station2.wav"
  # Station 3: Russian words over a low C (262 Hz), or the tone alone.
  words_over_tone 3 262
  # Station 5 (MMS): B (988 Hz).
  ((mms)) && words_over_tone 5 988
  return 0
}

# --- icecast2 with one mount per station, fed in real time by ffmpeg
start_server() {
  port=$(free_port)
  local password admin
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  admin=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # A folder of its own under $TMPDIR: run as nobody (below), the server must be able
  # to reach it, which a private folder of the caller's may not allow.
  ice=$(mktemp -d "${TMPDIR:-/tmp}/orvane-demo-icecast.XXXXXX")
  scratch+=("$ice")
  # The settings hold the server's passwords: for the server's eyes only.
  (umask 077 && cat >"$ice/icecast.xml") <<EOF
<icecast>
  <location>this machine</location><admin>demo@localhost</admin>
  <limits><clients>16</clients><sources>8</sources><queue-size>524288</queue-size>
    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>
    <burst-size>65535</burst-size></limits>
  <authentication><source-password>$password</source-password>
    <relay-password>$password</relay-password>
    <admin-user>admin</admin-user><admin-password>$admin</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>0</fileserve>
  <paths><basedir>$ice</basedir><logdir>$ice</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot></security>
</icecast>
EOF
  if ((EUID == 0)); then
    # icecast2 will not run as root: it runs as nobody, in a folder it may write.
    chown -R nobody:nogroup "$ice"
    chmod 0755 "$ice"
    setpriv --reuid=nobody --regid=nogroup --clear-groups --pdeathsig=KILL \
      icecast2 -c "$ice/icecast.xml" >"$ice/server.log" 2>&1 &
  else
    icecast2 -c "$ice/icecast.xml" >"$ice/server.log" 2>&1 &
  fi
  pids+=($!)
  wait_for 30 "icecast2" status_is 200 "http://127.0.0.1:$port/status-json.xsl" || {
    cat "$ice/server.log" "$ice/error.log" 2>/dev/null >&2; exit 1; }

  local n mount codec
  for n in 1 2 3; do
    if ((n == 2)); then
      mount=/demo2.ogg codec=(-c:a libvorbis -q:a 4 -content_type application/ogg -f ogg)
    else
      mount=/demo$n.mp3 codec=(-c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3)
    fi
    ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i "$work/station$n.wav" "${codec[@]}" \
      -ice_name "Demo $n" "icecast://source:$password@127.0.0.1:$port$mount" \
      >"$work/feed$n.log" 2>&1 &
    pids+=($!)
  done
  for mount in /demo1.mp3 /demo2.ogg /demo3.mp3; do
    wait_for 30 "the mount $mount" status_is 200 "http://127.0.0.1:$port$mount" || {
      cat "$work"/feed*.log >&2; exit 1; }
  done
}

# --- a Windows Media station: a WMA file, served over MMS (HTTP streaming) by VLC
start_mms_server() {
  mms_port=$(free_port)
  local vlcdir
  vlcdir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-demo-vlc.XXXXXX")
  scratch+=("$vlcdir")
  ffmpeg -nostdin -loglevel error -y -i "$work/station5.wav" -c:a wmav2 -b:a 128k \
    "$vlcdir/station5.wma"
  local vlc=(cvlc --quiet --no-video --loop "$vlcdir/station5.wma"
    --sout "#std{access=mmsh,mux=asfh,dst=127.0.0.1:$mms_port}")
  if ((EUID == 0)); then
    # VLC will not run as root either.
    chown -R nobody:nogroup "$vlcdir"
    chmod 0755 "$vlcdir"
    HOME=$vlcdir setpriv --reuid=nobody --regid=nogroup --clear-groups --pdeathsig=KILL \
      "${vlc[@]}" >"$work/vlc.log" 2>&1 &
  else
    "${vlc[@]}" >"$work/vlc.log" 2>&1 &
  fi
  pids+=($!)
  wait_for 30 "VLC's MMS stream" status_is 200 "http://127.0.0.1:$mms_port/" || {
    cat "$work/vlc.log" >&2; exit 1; }
}

# --- the radio: a copy of the program with the demo station list (code page 1251)
prepare_radio() {
  local file
  for file in "${files[@]}"; do cp "$bin/$file" "$dir/radio/"; done
  local nowhere
  nowhere=$(free_port)  # nothing listens there: the station that cannot be reached
  local stations=(
    "Demo 1 - words and A 440 (MP3)=http://127.0.0.1:$port/demo1.mp3"
    "Demo 2 - E 660 beeps (Ogg)=http://127.0.0.1:$port/demo2.ogg"
    "Demo 3 - Russian words (MP3)=http://127.0.0.1:$port/demo3.mp3"
    "Demo 4 - a station that is off the air=http://127.0.0.1:$nowhere/off")
  ((mms)) && stations+=("Demo 5 - Windows Media, B 988 (MMS)=mms://127.0.0.1:$mms_port/")
  printf '%s\r\n' "${stations[@]}" "default=0" "О программе=" "Выход=" |
    iconv -f UTF-8 -t CP1251 >"$dir/radio/stations.ini"
}

# --- a display of our own: Xvfb with a tray
start_display() {
  local fdfile="$work/display"
  Xvfb -displayfd 9 -screen 0 800x600x24 -nolisten tcp 9>"$fdfile" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 30 "Xvfb" test -s "$fdfile" || { cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$fdfile")"
  # A dark panel along the top edge, as wide as its icons.
  trayer --edge top --align right --widthtype request --height 28 --iconspacing 4 \
    --transparent true --alpha 0 --tint 0x303030 --SetDockType true >"$work/trayer.log" 2>&1 &
  pids+=($!)
  wait_for 30 "the tray" tray_up
  say "virtual display $DISPLAY with a tray"
}

tray_up() { xwininfo -root -tree | grep -qi trayer; }
has_icon() { [[ -n $(icon "$1") ]]; }
icon() {  # the window of the tray icon whose tip is $1
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}
click_icon() {  # click_icon TIP BUTTON
  local w
  w=$(icon "$1")
  [[ -n "$w" ]] || { say "no tray icon \"$1\"" >&2; return 1; }
  xdotool mousemove --window "$w" 8 8 click "$2"
}
alive() { kill -0 "$radio" 2>/dev/null; }
pause_until() {  # sleeps until SECONDS reaches $1, as long as the radio runs
  while ((SECONDS < $1)) && alive; do sleep 0.2; done
  alive
}

make_sounds
start_server
((mms)) && start_mms_server
prepare_radio
say "three demo stations on http://127.0.0.1:$port/ (demo1.mp3, demo2.ogg, demo3.mp3) and one off the air"
((mms)) && say "a Windows Media station on mms://127.0.0.1:$mms_port/ (VLC)"

if ((!headless)); then
  say "starting the radio on your display; it plays \"Demo 1\""
  say "left click: another station, right click: the menu, Super+1: the next station, middle click: the end"
  "$dir/radio/$program" 2> >(tee "$dir/radio.log" >&2) || true
  exit 0
fi

# What orvane plays, in a file. It opens the sound device anew for each station, and
# SDL's disk driver starts its file over at each open: the device writes into a FIFO,
# and what comes out of it, device after device, is appended to the file.
record_sound() {
  mkfifo "$work/sound.fifo"
  python3 - "$work/sound.fifo" "$work/played.raw" <<'EOF' &
import os, select, sys
fifo, out = sys.argv[1], os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
while True:
    # Opening never blocks; a device that opens the FIFO later is seen by poll.
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    while True:
        if not poller.poll(200):
            continue
        data = os.read(fd, 65536)
        if not data:
            break  # the device closed
        os.write(out, data)
    os.close(fd)
EOF
  pids+=($!)
}

# A PulseAudio server of the demo's own with one null sink, its monitor recorded (parec
# asks for no latency of its own, as a listener's recorder does).
start_sound_server() {
  mkdir -p "$work/pulse/home" "$work/pulse/runtime"
  chmod 700 "$work/pulse/runtime"
  echo "autospawn = no" >"$work/pulse/client.conf"
  local socket="$work/pulse/native"
  HOME="$work/pulse/home" XDG_RUNTIME_DIR="$work/pulse/runtime" XDG_CONFIG_HOME="$work/pulse/home" \
    DBUS_SESSION_BUS_ADDRESS=disabled: DISPLAY= \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
    -L "module-null-sink sink_name=cap rate=44100 channels=2 format=s16le" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" >"$work/pulse/log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$work/pulse/client.conf" PULSE_SINK=cap
  wait_for 30 "the sound server" pactl info || { cat "$work/pulse/log" >&2; exit 1; }
  parec --device=cap.monitor --format=s16le --rate=44100 --channels=2 --raw >"$work/played.raw" &
  recorder=$!
  pids+=($recorder)
}

start_display
export QT_QPA_PLATFORM=xcb
if [[ $sound == pulseaudio ]]; then
  start_sound_server
  export SDL_AUDIODRIVER=pulseaudio
  say "playing through a PulseAudio server of its own ($PULSE_SERVER)"
else
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/played.raw"
  if [[ $program == orvane ]]; then
    record_sound
    export SDL_DISKAUDIOFILE="$work/sound.fifo"
  fi
fi
export ORVANE_TRACE=$trace ORVANE_TRACE_FILE="$dir/trace.txt"
unset DBUS_SESSION_BUS_ADDRESS  # the tray of our own display, not the desktop's
start=$SECONDS
"$dir/radio/$program" >"$dir/radio.log" 2>&1 &
radio=$!
pids+=($radio)
wait_for 30 "the radio's tray icons" has_icon "Radio 1" || {
  cat "$dir/radio.log" >&2; exit 1; }
say "the radio runs (pid $radio) and plays \"Demo 1\"; the demo ends in $seconds s"

step() {  # step FRACTION TEXT ACTION...: at that share of the time, does ACTION
  local at=$((start + seconds * $1 / 100)); shift
  pause_until "$at" || return 1
  say "$(printf '%3d' $((SECONDS - start))) s: $1"; shift
  "$@"
}
shoot() { sleep 1.5; import -window root "$dir/$1" 2>/dev/null || say "no screenshot: import failed"; }
menus_shown() {  # how many times the radio's menu has been shown
  local n
  n=$(grep -c "TrackPopupMenu: shown at" "$dir/trace.txt" 2>/dev/null)
  echo "${n:-0}"
}
menu_shown_since() { (($(menus_shown) > $1)); }  # a menu opened after $1 had been
menu_choose_first() {
  local before
  before=$(menus_shown)
  click_icon "Radio 1" 3
  wait_for 10 "the menu" menu_shown_since "$before" || return 1
  import -window root "$dir/screenshot-menu.png" 2>/dev/null || true
  xdotool key Down Return
}
ok=1
# When each step comes, in hundredths of the time: one more step with the MMS station.
if ((mms)); then at=(12 26 40 54 84); else at=(20 40 60 0 80); fi
step "${at[0]}" "click on Radio 4: a station that is off the air (error balloon, silence)" \
  click_icon "Radio 4" 1 && shoot screenshot-error.png || ok=0
((ok)) && step "${at[1]}" "click on Radio 2: Demo 2 (Ogg)" click_icon "Radio 2" 1 || ok=0
((ok)) && step "${at[2]}" "Super+1: the next station, Demo 3" xdotool key super+1 || ok=0
if ((mms)); then
  ((ok)) && step "${at[3]}" "click on Radio 5: Demo 5 (Windows Media over MMS)" \
    click_icon "Radio 5" 1 || ok=0
fi
((ok)) && step "${at[4]}" "right click, Demo 1 from the menu" menu_choose_first || ok=0
((ok)) && pause_until $((start + seconds)) || ok=0
if ((ok)); then
  say "$(printf '%3d' $((SECONDS - start))) s: middle click: the radio ends"
  click_icon "Radio 1" 2 || true
fi
status=0
for _ in $(seq 100); do alive || break; sleep 0.1; done
if alive; then
  say "the radio did not end; stopping it" >&2
  kill "$radio" 2>/dev/null || true
  status=1
else
  wait "$radio" || status=$?
  ((status == 0)) || say "the radio ended with status $status" >&2
fi
((ok)) || { say "the demo stopped early: the radio had ended (status $status)" >&2; status=1; }

# The monitor's recorder hands over what it still holds as it ends.
if [[ -n ${recorder:-} ]]; then
  kill "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
fi
if [[ -s "$work/played.raw" ]]; then
  ffmpeg -nostdin -loglevel error -y -f s16le -ar 44100 -ac 2 -i "$work/played.raw" "$dir/recording.wav"
  ffmpeg -nostdin -loglevel error -y -i "$dir/recording.wav" \
    -lavfi "showspectrumpic=s=1024x256:legend=1:stop=4000" "$dir/spectrum.png" || true
else
  say "nothing was played" >&2
  status=1
fi
cp "$dir/radio/stations.ini" "$dir/stations.ini"
say "done; in $dir:"
(cd "$dir" && ls -1 recording.wav spectrum.png screenshot-*.png stations.ini radio.log trace.txt 2>/dev/null | sed 's/^/  /')
exit "$status"
