// A conversation with one printer over a link: commands built by the library
// go out, every received byte goes through getJsonString, and each command
// waits (with a timeout) for the reply of its group and command. The
// printer's unprompted reports (kind 0x10: battery, temperature, status,
// buffer, Bluetooth disconnect) may arrive at any time, also in the middle of
// a page; they and any reply nobody waited for queue up as events.
//
// A session is used from one thread at a time; sessions on different
// printers may run on different threads. Their uses of the process-wide
// reply decoder and download state are serialised by the lock of
// device/decoder_lock.h.
#ifndef QUILL_DEVICE_SESSION_H
#define QUILL_DEVICE_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include "device/device_status.h"
#include "device/link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuillSession QuillSession;

// One reply or report. json is a heap text owned by the record: release it
// with quillFreeReply.
typedef struct QuillReply {
    uint8_t kind;     // 0x21 answer, 0x10 unprompted report
    uint8_t group;
    uint8_t command;
    uint32_t result;  // getJsonString's result code (RT_REPLY_*)
    char *json;       // getJsonString's text: "{}" when it had nothing to say
} QuillReply;

void quillFreeReply(QuillReply reply);

// What connecting learned from the printer's replies to getProtocolData;
// -1 and "" for what it did not say (and for write-only links).
typedef struct QuillConnection {
    int32_t protocolVersion;  // "pVer"
    int32_t algorithm;        // "pAlgo"
    int32_t bufferSize;       // "pBuffLength", bytes
    char serial[64];          // "sn"
} QuillConnection;

// Opens the link of uri and connects: sends getProtocolData and waits for
// both replies, timeoutMs each. timeoutMs is also the session's reply
// timeout from then on. Write-only links (file:) connect without asking.
// Null with status filled on failure. Close with quillSessionClose.
QuillSession *quillSessionOpen(const char *uri, int32_t timeoutMs, QuillDeviceStatus *status);

// The same over a link already open; the session owns the link from now on,
// also when it fails.
QuillSession *quillSessionOpenLink(QuillLink *link, int32_t timeoutMs, QuillDeviceStatus *status);

void quillSessionClose(QuillSession *session);

QuillConnection quillSessionConnection(const QuillSession *session);
int32_t quillSessionCanRead(const QuillSession *session);

// Sends one command frame (as built by the library) and waits for the reply
// of its group and command. 0 with *reply filled (release it), or -1 with
// status filled: timeout, link lost, a write-only link. A reply that
// refuses (result 2) is still a reply: look at reply->result.
int32_t quillSessionRequest(QuillSession *session, const uint8_t *frame, size_t length, QuillReply *reply,
                            QuillDeviceStatus *status);

// The next report or unclaimed reply, waiting at most timeoutMs (0: only
// look). 1 with *event filled (release it), 0 when none came in time, -1
// with status filled when the link failed.
int32_t quillSessionNextEvent(QuillSession *session, int32_t timeoutMs, QuillReply *event, QuillDeviceStatus *status);

// Sends whole frames of a print stream (the frames of pages, back to back)
// from data + *offset, about budget bytes per call (at least one frame),
// and advances *offset past each frame sent. Commands in it (kind 0x11)
// wait for their answer; image data does not. Before each frame it stops,
// at a frame boundary, when the printer has reported that it cannot print
// (QUILL_DEVICE_STOPPED, the printer's words in the message) or when
// quillSessionCancel was called (QUILL_DEVICE_INTERRUPTED). 0 while all
// goes well (call again until *offset reaches length), -1 with status
// filled. Bytes that are not whole frames are refused (QUILL_DEVICE_REFUSED).
int32_t quillSessionSend(QuillSession *session, const uint8_t *data, size_t length, size_t *offset, size_t budget,
                         QuillDeviceStatus *status);

// Asks quillSessionSend and the download to stop at the next frame
// boundary. Safe to call from a signal handler; quillSessionResetCancel
// clears it.
void quillSessionCancel(QuillSession *session);
void quillSessionResetCancel(QuillSession *session);

// The printer's last status word (from a status reply or report): 1 and
// *status set, or 0 when the printer has not told one yet.
int32_t quillSessionPrinterStatus(const QuillSession *session, uint32_t *status);

// Asks for the status word (1/19) now: 0 and *printerStatus set, or -1.
int32_t quillSessionQueryStatus(QuillSession *session, uint32_t *printerStatus, QuillDeviceStatus *status);

// File download. Start sends the start record (getStartDownFileData) once
// the printer has told this session its buffer size again, and holds the
// decoder lock until the download ends; Next sends the next data package
// (or, after the last, the end packet) and waits for its answer. Both fill
// *progress with the printer's "downFileProgress" (0 to 1) and return 1
// while more is to come, 0 when the printer has accepted the whole file,
// -1 with status filled when it refused (QUILL_DEVICE_REFUSED: its
// "downFileState" in the message), the link failed or the session was
// cancelled; the download is then over. Start, Next and Abort are called
// from the same thread; Abort (or Close) ends a download early.
int32_t quillSessionDownloadStart(QuillSession *session, uint16_t fileType, const char *name, const uint8_t *bytes,
                                  uint32_t size, double *progress, QuillDeviceStatus *status);
int32_t quillSessionDownloadNext(QuillSession *session, double *progress, QuillDeviceStatus *status);
void quillSessionDownloadAbort(QuillSession *session);

#ifdef __cplusplus
}
#endif

#endif
