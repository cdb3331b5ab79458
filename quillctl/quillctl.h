// quillctl: the printer from a terminal. Shared between its subcommands:
// the global options, the exit statuses, opening the session, and output
// (human text on standard output, or JSON with --json; failures as one line
// on standard error).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/session.h"
#include "quillctl/printer_text.h"
#include "protocol/frame.h"

namespace quill::ctl {

// Exit statuses, as --help and the README list them.
enum Exit : int {
    kOk = 0,
    kFailed = 1,        // the printer refused, or a file could not be read
    kCannotPrint = 2,   // the printer reports a condition that stops printing
    kUsage = 3,         // bad command line
    kDeviceError = 4,   // the device could not be opened, or the link was lost
    kTimeout = 5,       // the printer did not answer in time
    kInterrupted = 130  // stopped by Ctrl-C
};

struct Options {
    std::string device;     // --device, else QUILL_DEVICE
    bool json = false;      // --json
    int32_t timeoutMs = 5000;  // --timeout (seconds on the command line)
    bool chinese = false;   // --lang zh, or a Chinese locale
    std::vector<std::string> args;  // the subcommand's own arguments, options included
};

// One reply's items (all texts, as getJsonString gives them).
using Items = std::map<std::string, std::string>;

struct SessionCloser {
    void operator()(QuillSession *session) const { quillSessionClose(session); }
};
using SessionPtr = std::unique_ptr<QuillSession, SessionCloser>;

// Prints usage on standard output when the arguments ask for --help.
bool wantsHelp(const Options &options, const char *usage);

// More than `allowed` arguments: prints the usage error, sets exit.
bool extraArguments(const Options &options, size_t allowed, int &exit);

// Prints "quillctl: message" on standard error and returns code.
int failWith(int code, const std::string &message);

// The exit status for a failed device call, after printing its message
// followed by note (" (1 of 3 pages sent)").
int failDevice(const QuillDeviceStatus &status, const std::string &note = "");

// Opens the session on the chosen device; null after printing why (*exit
// set to the status to leave with).
QuillSession *openSession(const Options &options, int &exit);

// openSession for a subcommand that needs the printer's answers: a capture
// file (file: URI) is refused as a usage error, the session closed.
QuillSession *openAnsweringSession(const Options &options, int &exit);

// Sends a command built by the library (consumed: freed here) and returns
// the reply's items; false after printing why, with exit set. A refusal
// (result 2 or 3) is a failure.
bool ask(QuillSession *session, SendPack command, Items &items, int &exit);

// The items of a reply text; false when it is not a JSON object.
bool parseItems(const std::string &json, Items &items);

// True when standard error is a terminal and --json is off: progress bars.
bool showProgress(const Options &options);

// Subcommands. Each takes the parsed options and returns the exit status.
int runInfo(const Options &options);
int runStatus(const Options &options);
int runWatch(const Options &options);
int runGet(const Options &options);
int runSet(const Options &options);
int runAction(const Options &options, const std::string &action);  // selftest, feed, reset
int runPrint(const Options &options);
int runDownload(const Options &options);

// The session a Ctrl-C should stop (print, download); null otherwise.
void setInterruptible(QuillSession *session);
bool interrupted();

}  // namespace quill::ctl
