// The playback library's calls, as the radio programs use them: set up the output once,
// open a network stream, play it, free it, set the streams' volume, and ask what went
// wrong.
//
//   BASS_Init(-1, 44100, 0, window, nullptr);            // default device, 44.1 kHz
//   HSTREAM s = BASS_StreamCreateURL(url, 0, 0, nullptr, nullptr);  // connects, pre-buffers
//   BASS_ChannelPlay(s, FALSE);                          // plays on the library's threads
//   BASS_StreamFree(s);                                  // silent when it returns
//
// Every call sets the error code of the calling thread (BASS_ErrorGetCode): BASS_OK on
// success. Handles are never 0; 0 is the failure result of BASS_StreamCreateURL.
//
// Settings (environment, read by the first BASS_Init):
//   ORVANE_BASS_NET_TIMEOUT  time limit of a stream's connect and open, and of every
//                            later wait for data, in milliseconds (default 10000)
//   ORVANE_BASS_PREBUFFER    audio buffered before BASS_StreamCreateURL returns, in
//                            milliseconds (default 1500)
#pragma once

#include "platform/win32/WinTypes.h"

#if defined(__GNUC__)
#define BASSDEF(type) __attribute__((visibility("default"))) type
#else
#define BASSDEF(type) type
#endif

using HSTREAM = DWORD;
using HSYNC = DWORD;

// Receives the bytes of a stream as they are downloaded; buffer null and length 0 once
// the download has ended.
typedef void DOWNLOADPROC(const void* buffer, DWORD length, void* user);

// Called when a sync's event happens on `channel`, on a thread of the library's (the
// stream's decoder, "bass[decode]"): it should only take note (post a message) and
// return. `data` is 0 for the syncs below.
typedef void CALLBACK SYNCPROC(HSYNC handle, DWORD channel, DWORD data, void* user);

// Tags (BASS_ChannelGetTags).
#define BASS_TAG_ID3V2 1  // the last ID3v2 tag of an HLS stream, whole (binary: its header
                          // gives its size): what a segment or the timed metadata carried
#define BASS_TAG_OGG 2   // Vorbis/Opus comments, UTF-8: "TITLE=...\0ARTIST=...\0\0"
#define BASS_TAG_HTTP 3  // not kept: null
#define BASS_TAG_ICY 4   // the icy- headers: "icy-name: ...\0icy-genre: ...\0\0"
#define BASS_TAG_META 5  // the last ICY metadata, as sent: "StreamTitle='...';StreamUrl='';"
#define BASS_TAG_WMA 8   // the ASF content description, UTF-8: "Title=...\0Author=...\0\0"

// Syncs (BASS_ChannelSetSync).
#define BASS_SYNC_META 4            // new ICY metadata (BASS_TAG_META), or a new title in
                                    // an HLS stream's ID3 tag (BASS_TAG_ID3V2)
#define BASS_SYNC_OGG_CHANGE 12     // new comments in a chained Ogg stream (BASS_TAG_OGG)
#define BASS_SYNC_WMA_META 0x10101  // a new title of a Windows Media stream (BASS_TAG_WMA)
#define BASS_SYNC_END 2             // the stream ended or broke off, and all it brought
                                    // has played: its connection is gone
#define BASS_SYNC_MIXTIME 0x40000000
#define BASS_SYNC_ONETIME 0x80000000

// Settings (BASS_SetConfig, BASS_GetConfig).
// The volume of every stream, 0 (silent) to 10000 (full), linear; 10000 until it is set.
#define BASS_CONFIG_GVOL_STREAM 5

// Error codes (BASS_ErrorGetCode).
#define BASS_OK 0
#define BASS_ERROR_INIT 1       // BASS_Init has not been called successfully
#define BASS_ERROR_ALREADY 2    // BASS_Init was already called successfully
#define BASS_ERROR_HANDLE 3     // not a handle of a live stream
#define BASS_ERROR_ILLPARAM 4   // an argument is out of range
#define BASS_ERROR_DEVICE 5     // no such output device
#define BASS_ERROR_DRIVER 6     // the output device could not be opened
#define BASS_ERROR_FILEOPEN 7   // the stream could not be opened (server error status)
#define BASS_ERROR_PROTOCOL 8   // the URL's protocol is not a network protocol it plays
#define BASS_ERROR_NONET 9      // no connection to the server could be made
#define BASS_ERROR_TIMEOUT 10   // the server did not answer, or sent too little, in time
#define BASS_ERROR_FILEFORM 11  // what the server sent is not an audio stream
#define BASS_ERROR_CODEC 12     // an audio stream it has no decoder for
#define BASS_ERROR_MEM 13       // out of memory or threads
#define BASS_ERROR_TYPE 19      // a sync type the library does not have
#define BASS_ERROR_NOTAVAIL 37  // the stream has no such tags
#define BASS_ERROR_UNKNOWN -1   // some other failure

extern "C" {

// Sets up output on `device` (-1 = the default device, 1.. = the devices in the order the
// system lists them, the default first) at `freq` Hz stereo. Only the first successful
// call does so; later ones return FALSE with BASS_ERROR_ALREADY. `flags`, `win` and
// `clsid` are accepted and not needed.
BASSDEF(BOOL) BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const void* clsid);

// Opens `url` (http, https, mms, mmsh, mmst; 8-bit text), starting `offset` bytes in,
// and buffers the first of its audio before it returns. `flags` is accepted and not
// needed. `proc` (may be null) receives the downloaded bytes. Returns the stream's
// handle, or 0 on failure.
BASSDEF(HSTREAM)
BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC* proc, void* user);

// Starts (or resumes) playing the stream. A live network stream cannot go back, so
// `restart` drops what is buffered and plays on from what arrives next.
BASSDEF(BOOL) BASS_ChannelPlay(DWORD handle, BOOL restart);

// Stops the stream and releases it: when it returns, the stream is no longer heard.
// FALSE with BASS_ERROR_HANDLE for 0 or a handle already freed.
BASSDEF(BOOL) BASS_StreamFree(HSTREAM handle);

// The tags of a stream, as the stream sent them (8-bit text as it came: ICY declares no
// encoding), each entry of a list ending in NUL and the list in an empty entry; see the
// BASS_TAG_ values (BASS_TAG_ID3V2 is one binary tag). Null with BASS_ERROR_NOTAVAIL when the stream has none of that kind.
// The text stays valid until the next BASS_ChannelGetTags of the same kind on the same
// stream, or until the stream is freed.
BASSDEF(const char*) BASS_ChannelGetTags(DWORD handle, DWORD tags);

// Calls `proc` each time the event `type` (BASS_SYNC_META, BASS_SYNC_OGG_CHANGE,
// BASS_SYNC_WMA_META, BASS_SYNC_END, optionally with BASS_SYNC_ONETIME) happens on the
// stream, until the stream is freed. `param` is not used by these. BASS_SYNC_MIXTIME is
// accepted: the syncs always run on the decoder's thread. Returns the sync's handle, 0 on failure.
BASSDEF(HSYNC)
BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);

// Sets one of the library's settings (BASS_CONFIG_...); FALSE with BASS_ERROR_ILLPARAM
// for a setting it does not have or a value out of its range. BASS_CONFIG_GVOL_STREAM
// takes effect at once, for the streams there are and those to come: the library scales
// their samples by it as it mixes them (the sound server's stream stays at its own
// volume). May be called before BASS_Init.
BASSDEF(BOOL) BASS_SetConfig(DWORD option, DWORD value);

// The value of a setting; (DWORD)-1 with BASS_ERROR_ILLPARAM for one it does not have.
BASSDEF(DWORD) BASS_GetConfig(DWORD option);

// The error code of the last call made on the calling thread.
BASSDEF(int) BASS_ErrorGetCode();

}  // extern "C"
