#include "device/session.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "device/decoder_lock.h"
#include "device/device_error.h"
#include "device/frame_cutter.h"
#include "device/printer_condition.h"
#include "device/reply_reader.h"
#include "protocol/device_commands.h"
#include "protocol/frame.h"
#include "protocol/reply_json.h"

using quill::device::fail;
using quill::device::Reply;
using quill::device::succeed;

namespace {

using Clock = std::chrono::steady_clock;

// Reports nobody reads (a long print) must not pile up without end.
constexpr size_t kMaxEvents = 256;
constexpr uint8_t kCommandKind = 0x11;
constexpr uint8_t kReportKind = 0x10;
// A page's image end is answered once the page is printed: its answer gets
// this long per line on top of the reply timeout (about 42 mm a second at
// 300 dpi, slower than any speed setting prints).
constexpr int64_t kPrintMsPerLine = 2;
// Bytes the buffers between host and printer hold at most (a tty's, a
// socket's whose send buffer the application keeps small).
constexpr uint64_t kMaxInFlight = 64 * 1024;

}  // namespace

struct QuillSession {
    QuillLink *link = nullptr;
    int32_t timeoutMs = 0;
    quill::device::ReplyReader reader;
    std::deque<Reply> events;
    QuillConnection connection{-1, -1, -1, ""};
    bool statusKnown = false;
    uint32_t printerStatus = 0;
    bool announcedDisconnect = false;  // the printer said it would hang up
    bool downloading = false;          // holds the decoder lock
    uint64_t unanswered = 0;           // bytes written since the last reply came
    uint32_t pageLines = 0;            // lines of the page whose image start was sent last
    bool printing = false;             // an image end went out; the command after it waits for the print
    std::atomic<int> cancel{0};
};

namespace {

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A string item of a reply's JSON as an integer; false when absent.
bool jsonInteger(const std::string &json, const char *key, long &value)
{
    cJSON *root = cJSON_Parse(json.c_str());
    const char *text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, key));
    const bool found = text != nullptr;
    if (found)
        value = std::strtol(text, nullptr, 10);
    cJSON_Delete(root);
    return found;
}

bool jsonText(const std::string &json, const char *key, std::string &value)
{
    cJSON *root = cJSON_Parse(json.c_str());
    const char *text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, key));
    if (text)
        value = text;
    cJSON_Delete(root);
    return text != nullptr;
}

// What every reply tells the session about the printer.
void note(QuillSession &s, const Reply &reply)
{
    long value = 0;
    const bool statusReply = reply.group == 1 && (reply.command == 18 || reply.command == 19 || reply.command == 31);
    if (statusReply && reply.result == RT_REPLY_JSON && jsonInteger(reply.json, "printStatus", value)) {
        s.printerStatus = static_cast<uint32_t>(value);
        s.statusKnown = true;
    }
    if (reply.group == 4 && reply.command == 12 && reply.kind == kReportKind)
        s.announcedDisconnect = true;
}

void queueEvent(QuillSession &s, Reply &&reply)
{
    if (s.events.size() == kMaxEvents)
        s.events.pop_front();
    s.events.push_back(std::move(reply));
}

// The link failed: say so, in the printer's words when it announced it.
bool failLink(QuillSession &s, QuillDeviceStatus *status, const QuillDeviceStatus &linkStatus)
{
    // A write can find the line gone before the printer's last words were
    // read: read what is left.
    if (linkStatus.code == QUILL_DEVICE_GONE && !s.announcedDisconnect && quillLinkCanRead(s.link)) {
        uint8_t buffer[512];
        QuillDeviceStatus ignored{};
        const int64_t n = quillLinkRead(s.link, buffer, sizeof buffer, 0, &ignored);
        std::vector<Reply> got;
        if (n > 0 && s.reader.push(buffer, static_cast<size_t>(n), s.timeoutMs, got))
            for (Reply &reply : got) {
                note(s, reply);
                queueEvent(s, std::move(reply));
            }
    }
    if (linkStatus.code == QUILL_DEVICE_GONE && s.announcedDisconnect)
        return fail(status, QUILL_DEVICE_GONE,
                    "the printer announced that it would disconnect, and did (%s): switch it on and connect again",
                    quillLinkUri(s.link));
    if (status)
        *status = linkStatus;
    return false;
}

// Reads what arrives within timeoutMs (0: only what is there) and decodes
// it into got. False with status filled when the link failed or the decoder
// lock stayed busy.
bool pump(QuillSession &s, int32_t timeoutMs, std::vector<Reply> &got, QuillDeviceStatus *status)
{
    uint8_t buffer[4096];
    QuillDeviceStatus linkStatus{};
    const int64_t n = quillLinkRead(s.link, buffer, sizeof buffer, timeoutMs, &linkStatus);
    if (n < 0)
        return failLink(s, status, linkStatus);
    if (!s.reader.push(buffer, static_cast<size_t>(n), s.timeoutMs, got))
        return fail(status, QUILL_DEVICE_TIMEOUT,
                    "the reply decoder stayed busy for %d ms (another printer's file download?): try again later",
                    s.timeoutMs);
    // Each reply is noted by the caller as it is taken, in order, so that
    // an answer is seen with the status that preceded it.
    if (!got.empty())
        s.unanswered = 0;
    return true;
}

// Looks at what has arrived without waiting; everything becomes an event.
bool drain(QuillSession &s, QuillDeviceStatus *status)
{
    std::vector<Reply> got;
    if (!pump(s, 0, got, status))
        return false;
    for (Reply &reply : got) {
        note(s, reply);
        queueEvent(s, std::move(reply));
    }
    return true;
}

struct Wanted {
    uint8_t group;
    uint8_t command;
    Reply *reply;  // filled once its reply came
    bool found;
    bool statusKnown = false;  // the printer's status word when the reply came
    uint32_t printerStatus = 0;
};

// Waits for the replies of the commands in wanted, in any order; replies of
// other commands and reports become events. extraMs is time the printer
// needs before it answers (printing a page).
bool awaitReplies(QuillSession &s, std::vector<Wanted> &wanted, QuillDeviceStatus *status, int64_t extraMs = 0)
{
    // Bytes the system took may still be on their way to the printer: they
    // get time at a slow line's 4 kB/s on top of the timeout, for as many as
    // a line's buffers hold (the writes wait for the rest), so a lost
    // printer is found within seconds also after a long page.
    const int64_t inFlight = static_cast<int64_t>(std::min<uint64_t>(s.unanswered, kMaxInFlight));
    const int64_t allowedMs = s.timeoutMs + inFlight / 4 + extraMs;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(allowedMs);
    size_t missing = wanted.size();
    while (missing > 0) {
        const int left = msLeft(deadline);
        if (left == 0) {
            const Wanted *late = &wanted[0];
            for (const Wanted &w : wanted)
                if (!w.found) {
                    late = &w;
                    break;
                }
            if (extraMs > 0)
                return fail(status, QUILL_DEVICE_TIMEOUT,
                            "the printer at %s did not answer command %u/%u within %lld ms (its time to print the "
                            "page included): check that it is on and has paper",
                            quillLinkUri(s.link), late->group, late->command, static_cast<long long>(allowedMs));
            return fail(status, QUILL_DEVICE_TIMEOUT,
                        "the printer at %s did not answer command %u/%u within %d ms: check that it is on and is a "
                        "Quill printer",
                        quillLinkUri(s.link), late->group, late->command, s.timeoutMs);
        }
        std::vector<Reply> got;
        if (!pump(s, left, got, status))
            return false;
        for (Reply &reply : got) {
            note(s, reply);
            Wanted *match = nullptr;
            for (Wanted &w : wanted)
                if (!w.found && reply.group == w.group && reply.command == w.command) {
                    match = &w;
                    break;
                }
            if (match) {
                *match->reply = std::move(reply);
                match->found = true;
                match->statusKnown = s.statusKnown;
                match->printerStatus = s.printerStatus;
                missing--;
            } else {
                queueEvent(s, std::move(reply));
            }
        }
    }
    return true;
}

bool awaitReply(QuillSession &s, uint8_t group, uint8_t command, Reply &out, QuillDeviceStatus *status)
{
    std::vector<Wanted> wanted{{group, command, &out, false}};
    return awaitReplies(s, wanted, status);
}

// The answer to a command sent right after a page's image end comes when
// the page is printed.
bool awaitPrinted(QuillSession &s, uint8_t group, uint8_t command, Reply &out, QuillDeviceStatus *status)
{
    std::vector<Wanted> wanted{{group, command, &out, false}};
    return awaitReplies(s, wanted, status, s.printing ? int64_t{s.pageLines} * kPrintMsPerLine : 0);
}

bool isImageStart(const uint8_t *frame, size_t length)
{
    return length >= 15 + 7 && frame[7] == 5 && frame[8] == 0x0B;
}

bool isImageEnd(const uint8_t *frame)
{
    return frame[7] == 5 && frame[8] == 0x0C;
}

// A page's image end, waited for as long as the page takes to print. The
// page counts as printed only when the printer had no fault when it
// answered: a status report before the answer means it dropped the page.
bool awaitImageEnd(QuillSession &s, QuillDeviceStatus *status)
{
    Reply reply;
    std::vector<Wanted> wanted{{5, 0x0C, &reply, false}};
    if (!awaitReplies(s, wanted, status, int64_t{s.pageLines} * kPrintMsPerLine))
        return false;
    if (wanted[0].statusKnown && quillStatusBlocking(wanted[0].printerStatus)) {
        char advice[256];
        quillStatusAdvice(wanted[0].printerStatus, advice, sizeof advice);
        return fail(status, QUILL_DEVICE_STOPPED, "the printer stopped before it printed the page: %s", advice);
    }
    return true;
}

bool writeAll(QuillSession &s, const uint8_t *data, size_t length, QuillDeviceStatus *status)
{
    QuillDeviceStatus linkStatus{};
    const size_t written = quillLinkWrite(s.link, data, length, s.timeoutMs, &linkStatus);
    s.unanswered += written;
    if (written == length)
        return true;
    return failLink(s, status, linkStatus);
}

// Sends one frame and waits for its reply.
bool exchange(QuillSession &s, const uint8_t *frame, size_t length, Reply &reply, QuillDeviceStatus *status)
{
    if (!quillLinkCanRead(s.link))
        return fail(status, QUILL_DEVICE_WRITE_ONLY, "%s is a capture file: it cannot answer; use a printer's URI",
                    quillLinkUri(s.link));
    if (!frame || quill::device::frameLengthAt(frame, length) != length)
        return fail(status, QUILL_DEVICE_REFUSED, "not one whole command frame (%zu bytes)", length);
    // Whatever arrived before this command is not its reply.
    if (!drain(s, status) || !writeAll(s, frame, length, status))
        return false;
    return awaitReply(s, frame[7], frame[8], reply, status);
}

QuillReply toC(Reply &&reply)
{
    QuillReply out{};
    out.kind = reply.kind;
    out.group = reply.group;
    out.command = reply.command;
    out.result = reply.result;
    out.json = strdup(reply.json.c_str());
    return out;
}

// getProtocolData's two queries and their replies: 1/1 (version, algorithm,
// buffer size; getJsonString sets the download package size from it) and
// 1/6 (serial number).
bool connect(QuillSession &s, QuillDeviceStatus *status)
{
    SendPack pack{};
    {
        // Held to build the request only, not while the printer is awaited:
        // a printer that does not answer must not keep the others' replies
        // from being decoded (each reply takes the lock as it is decoded).
        quill::device::DecoderLock lock(s.timeoutMs);
        if (!lock.held())
            return fail(status, QUILL_DEVICE_TIMEOUT,
                        "the reply decoder stayed busy for %d ms (another printer's file download?): try again later",
                        s.timeoutMs);
        pack = getProtocolData();
    }
    const size_t first = quill::device::frameLengthAt(pack.data, pack.length);
    bool ok = first > 0 && first < pack.length;
    Reply version, serial;
    std::vector<Wanted> wanted{{1, 1, &version, false}, {1, 6, &serial, false}};
    ok = ok && drain(s, status) && writeAll(s, pack.data, pack.length, status) && awaitReplies(s, wanted, status);
    if (first == 0 && status)
        fail(status, QUILL_DEVICE_NO_MEMORY, "out of memory building the connection request");
    freeSendPack(pack);
    if (!ok)
        return false;
    long value = 0;
    if (jsonInteger(version.json, "pVer", value))
        s.connection.protocolVersion = static_cast<int32_t>(value);
    if (jsonInteger(version.json, "pAlgo", value))
        s.connection.algorithm = static_cast<int32_t>(value);
    if (jsonInteger(version.json, "pBuffLength", value))
        s.connection.bufferSize = static_cast<int32_t>(value);
    std::string sn;
    if (jsonText(serial.json, "sn", sn))
        std::snprintf(s.connection.serial, sizeof s.connection.serial, "%s", sn.c_str());
    return true;
}

bool stopRequested(QuillSession &s, QuillDeviceStatus *status)
{
    if (s.cancel.load())
        return !fail(status, QUILL_DEVICE_INTERRUPTED, "stopped as asked");
    return false;
}

void endDownload(QuillSession &s)
{
    if (!s.downloading)
        return;
    freeSendPack(getDownFileEnd());  // releases the file copy; the printer is not told
    s.downloading = false;
    quillDecoderUnlock();
}

// A download answer: progress from "downFileProgress"; false with the
// printer's state in status when it refused.
bool downloadAnswer(const Reply &reply, double *progress, QuillDeviceStatus *status)
{
    std::string text;
    if (progress && jsonText(reply.json, "downFileProgress", text))
        *progress = std::strtod(text.c_str(), nullptr);
    if (reply.result == RT_REPLY_JSON)
        return true;
    std::string state = "?";
    jsonText(reply.json, "downFileState", state);
    return fail(status, QUILL_DEVICE_REFUSED,
                "the printer refused the download (command 2/%u, state %s): check the file type and free space, "
                "then try again",
                reply.command, state.c_str());
}

}  // namespace

extern "C" {

void quillFreeReply(QuillReply reply)
{
    std::free(reply.json);
}

QuillSession *quillSessionOpen(const char *uri, int32_t timeoutMs, QuillDeviceStatus *status)
{
    QuillLink *link = quillLinkOpen(uri, timeoutMs, status);
    return link ? quillSessionOpenLink(link, timeoutMs, status) : nullptr;
}

QuillSession *quillSessionOpenLink(QuillLink *link, int32_t timeoutMs, QuillDeviceStatus *status)
{
    if (!link) {
        fail(status, QUILL_DEVICE_BAD_URI, "no link");
        return nullptr;
    }
    auto *s = new (std::nothrow) QuillSession;
    if (!s) {
        quillLinkClose(link);
        fail(status, QUILL_DEVICE_NO_MEMORY, "out of memory opening a session");
        return nullptr;
    }
    s->link = link;
    s->timeoutMs = timeoutMs > 0 ? timeoutMs : 1;
    if (quillLinkCanRead(link) && !connect(*s, status)) {
        quillSessionClose(s);
        return nullptr;
    }
    succeed(status);
    return s;
}

void quillSessionClose(QuillSession *session)
{
    if (!session)
        return;
    endDownload(*session);
    quillLinkClose(session->link);
    delete session;
}

QuillConnection quillSessionConnection(const QuillSession *session)
{
    return session->connection;
}

int32_t quillSessionCanRead(const QuillSession *session)
{
    return quillLinkCanRead(session->link);
}

int32_t quillSessionRequest(QuillSession *session, const uint8_t *frame, size_t length, QuillReply *reply,
                            QuillDeviceStatus *status)
{
    Reply got;
    if (!exchange(*session, frame, length, got, status))
        return -1;
    if (reply)
        *reply = toC(std::move(got));
    succeed(status);
    return 0;
}

int32_t quillSessionNextEvent(QuillSession *session, int32_t timeoutMs, QuillReply *event, QuillDeviceStatus *status)
{
    QuillSession &s = *session;
    if (!quillLinkCanRead(s.link)) {
        fail(status, QUILL_DEVICE_WRITE_ONLY, "%s is a capture file: it cannot answer; use a printer's URI",
             quillLinkUri(s.link));
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    while (s.events.empty()) {
        std::vector<Reply> got;
        if (!pump(s, msLeft(deadline), got, status))
            return -1;
        for (Reply &reply : got) {
            note(s, reply);
            queueEvent(s, std::move(reply));
        }
        if (s.events.empty() && msLeft(deadline) == 0) {
            fail(status, QUILL_DEVICE_TIMEOUT, "no report within %d ms", timeoutMs);
            return 0;
        }
    }
    if (event)
        *event = toC(std::move(s.events.front()));
    s.events.pop_front();
    succeed(status);
    return 1;
}

int32_t quillSessionSend(QuillSession *session, const uint8_t *data, size_t length, size_t *offset, size_t budget,
                         QuillDeviceStatus *status)
{
    QuillSession &s = *session;
    size_t sent = 0;
    while (*offset < length && (sent == 0 || sent < budget)) {
        if (quillLinkCanRead(s.link) && !drain(s, status))
            return -1;
        if (s.statusKnown && quillStatusBlocking(s.printerStatus)) {
            char advice[256];
            quillStatusAdvice(s.printerStatus, advice, sizeof advice);
            fail(status, QUILL_DEVICE_STOPPED, "the printer cannot print: %s", advice);
            return -1;
        }
        if (stopRequested(s, status))
            return -1;
        const uint8_t *frame = data + *offset;
        const size_t n = quill::device::frameLengthAt(frame, length - *offset);
        if (n == 0) {
            fail(status, QUILL_DEVICE_REFUSED, "the print stream holds no whole frame at byte %zu", *offset);
            return -1;
        }
        if (isImageStart(frame, n))
            s.pageLines = static_cast<uint32_t>(frame[13] | frame[14] << 8);  // payload: width, height
        if (!writeAll(s, frame, n, status))
            return -1;
        // Commands are answered; the printer does not answer image data.
        Reply reply;
        // A printer answers the image end when the page has arrived or once
        // it is printed; while it prints, the next command waits too.
        if (quillLinkCanRead(s.link) && frame[6] == kCommandKind) {
            const bool end = isImageEnd(frame);
            if (end ? !awaitImageEnd(s, status) : !awaitPrinted(s, frame[7], frame[8], reply, status))
                return -1;
            s.printing = end;
        }
        *offset += n;
        sent += n;
    }
    succeed(status);
    return 0;
}

void quillSessionCancel(QuillSession *session)
{
    session->cancel.store(1);
}

void quillSessionResetCancel(QuillSession *session)
{
    session->cancel.store(0);
}

int32_t quillSessionPrinterStatus(const QuillSession *session, uint32_t *status)
{
    if (!session->statusKnown)
        return 0;
    if (status)
        *status = session->printerStatus;
    return 1;
}

int32_t quillSessionQueryStatus(QuillSession *session, uint32_t *printerStatus, QuillDeviceStatus *status)
{
    SendPack pack = getPrinterInfoStateData();
    Reply reply;
    const bool ok = exchange(*session, pack.data, pack.length, reply, status);
    freeSendPack(pack);
    if (!ok)
        return -1;
    long value = 0;
    if (reply.result != RT_REPLY_JSON || !jsonInteger(reply.json, "printStatus", value)) {
        fail(status, QUILL_DEVICE_REFUSED, "the printer's status reply carries no status word");
        return -1;
    }
    if (printerStatus)
        *printerStatus = static_cast<uint32_t>(value);
    succeed(status);
    return 0;
}

int32_t quillSessionDownloadStart(QuillSession *session, uint16_t fileType, const char *name, const uint8_t *bytes,
                                  uint32_t size, double *progress, QuillDeviceStatus *status)
{
    QuillSession &s = *session;
    if (!quillLinkCanRead(s.link)) {
        fail(status, QUILL_DEVICE_WRITE_ONLY, "%s is a capture file: a download needs the printer's answers",
             quillLinkUri(s.link));
        return -1;
    }
    if (!bytes || size == 0) {
        fail(status, QUILL_DEVICE_REFUSED, "the file is empty: nothing to download");
        return -1;
    }
    endDownload(s);
    if (quillDecoderLock(s.timeoutMs) != 1) {
        fail(status, QUILL_DEVICE_TIMEOUT,
             "the reply decoder stayed busy for %d ms (another printer's file download?): try again later",
             s.timeoutMs);
        return -1;
    }
    s.downloading = true;
    // The package size is process-wide: ask this printer for its buffer
    // again, so the packages fit it and not the printer connected last.
    if (!connect(s, status)) {
        endDownload(s);
        return -1;
    }
    if (getDownFileOnePackage() == 0) {
        endDownload(s);
        fail(status, QUILL_DEVICE_REFUSED,
             "the printer did not tell its receive-buffer size (pBuffLength %d): it cannot take downloads",
             s.connection.bufferSize);
        return -1;
    }
    SendPack pack = getStartDownFileData(fileType, name ? name : "", bytes, size);
    Reply reply;
    const bool ok = exchange(s, pack.data, pack.length, reply, status) && downloadAnswer(reply, progress, status);
    freeSendPack(pack);
    if (!ok) {
        endDownload(s);
        return -1;
    }
    succeed(status);
    return 1;
}

int32_t quillSessionDownloadNext(QuillSession *session, double *progress, QuillDeviceStatus *status)
{
    QuillSession &s = *session;
    if (!s.downloading) {
        fail(status, QUILL_DEVICE_REFUSED, "no download in progress");
        return -1;
    }
    if (stopRequested(s, status)) {
        endDownload(s);
        return -1;
    }
    SendPack pack = getDownFileNextPackData();
    if (pack.length < 15) {
        freeSendPack(pack);
        endDownload(s);
        fail(status, QUILL_DEVICE_NO_MEMORY, "cannot build the next download package");
        return -1;
    }
    const bool last = pack.data[8] == 2;
    Reply reply;
    const bool ok = exchange(s, pack.data, pack.length, reply, status) && downloadAnswer(reply, progress, status);
    freeSendPack(pack);
    if (!ok && !last) {
        endDownload(s);
        return -1;
    }
    if (last) {
        // Building the end packet released the file copy.
        s.downloading = false;
        quillDecoderUnlock();
        if (!ok)
            return -1;
        succeed(status);
        return 0;
    }
    succeed(status);
    return 1;
}

void quillSessionDownloadAbort(QuillSession *session)
{
    endDownload(*session);
}

}  // extern "C"
