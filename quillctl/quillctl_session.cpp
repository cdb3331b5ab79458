// quillctl's way to the printer: the session on --device or QUILL_DEVICE,
// commands with their replies, and Ctrl-C stopping a job at a frame.
#include <signal.h>

#include <atomic>

#include "device/link_uri.h"
#include "protocol/reply_json.h"
#include "quillctl/quillctl.h"

namespace quill::ctl {

namespace {

// Read by the signal handler; set before the handler is installed.
std::atomic<QuillSession *> g_interruptible{nullptr};
volatile sig_atomic_t g_interrupted = 0;

void onInterrupt(int)
{
    g_interrupted = 1;
    if (QuillSession *session = g_interruptible.load())
        quillSessionCancel(session);
}

}  // namespace

QuillSession *openSession(const Options &options, int &exit)
{
    if (options.device.empty()) {
        exit = failWith(kUsage, "no printer given: use --device URI or set QUILL_DEVICE (e.g. "
                                "serial:/dev/rfcomm0, socket://HOST:PORT)");
        return nullptr;
    }
    QuillDeviceStatus status{};
    QuillSession *session = quillSessionOpen(options.device.c_str(), options.timeoutMs, &status);
    if (!session && status.code == QUILL_DEVICE_GONE) {
        // The link opened but closed before the printer said a word (a
        // bridge or proxy that takes the connection with nobody behind it):
        // the printer was never reached, so none was lost.
        quill::device::LinkUri uri;
        std::string error;
        parseLinkUri(options.device.c_str(), uri, error);
        const bool v6 = uri.host.find(':') != std::string::npos;
        const std::string where = uri.scheme != quill::device::Scheme::socket ? uri.path
                                  : v6 ? "[" + uri.host + "]:" + uri.port
                                       : uri.host + ":" + uri.port;
        exit = failWith(kDeviceError, "cannot reach " + where + " (the connection closed before the printer " +
                                          "answered): check the address and that the printer is on");
    } else if (!session) {
        exit = failDevice(status);
    }
    return session;
}

QuillSession *openAnsweringSession(const Options &options, int &exit)
{
    QuillSession *session = openSession(options, exit);
    if (session && !quillSessionCanRead(session)) {
        quillSessionClose(session);
        exit = failWith(kUsage, "a capture file cannot answer: give the printer's URI");
        return nullptr;
    }
    return session;
}

bool ask(QuillSession *session, SendPack command, Items &items, int &exit)
{
    if (!command.data) {
        exit = failWith(kUsage, "the value was refused by the command builder");
        return false;
    }
    QuillReply reply{};
    QuillDeviceStatus status{};
    const int32_t done = quillSessionRequest(session, command.data, command.length, &reply, &status);
    const uint8_t group = command.data[7], code = command.data[8];
    freeSendPack(command);
    if (done != 0) {
        exit = failDevice(status);
        return false;
    }
    const uint32_t result = reply.result;
    items.clear();
    parseItems(reply.json, items);
    quillFreeReply(reply);
    if (result != RT_REPLY_JSON && result != RT_REPLY_NONE) {
        exit = failWith(kFailed, "the printer refused command " + std::to_string(group) + "/" +
                                     std::to_string(code) + " (result " + std::to_string(result) + ")");
        return false;
    }
    return true;
}

void setInterruptible(QuillSession *session)
{
    g_interruptible.store(session);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted()
{
    return g_interrupted != 0;
}

}  // namespace quill::ctl
