// The printer application as the tests run it: a private server on a free
// port of 127.0.0.1 with its state, spool and domain socket in a temporary
// directory, and its sub-commands and ipptool pointed at it by URI.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/printer-app/app_process.h"
#include "tests/support/temp_dir.h"

namespace quill::test {

// A TCP port of 127.0.0.1 free at the time of asking.
int freePort();

class AppServer {
public:
    // Starts the server and waits (at most 15 s) until it accepts
    // connections; throws when it does not. file: devices may write in the
    // server's temporary directory (-o file-devices=; options given later
    // win).
    explicit AppServer(const std::vector<std::string> &options = {});
    ~AppServer();

    int port() const { return port_; }
    std::string serverUri() const;                         // ipp://127.0.0.1:PORT
    std::string printerUri(const std::string &name) const;  // .../ipp/print/NAME
    const TempDir &dir() const { return dir_; }

    // quill-printer-app SUB-COMMAND args... (TMPDIR in the scratch directory).
    RunResult cli(const std::string &subcommand, const std::vector<std::string> &args, int timeoutSeconds = 60);
    // Adds a printer with the Quill driver; throws with the command's message
    // when that fails.
    void addPrinter(const std::string &name, const std::string &deviceUri);
    // ipptool args... (an IPP/2.0 client).
    RunResult ipptool(const std::vector<std::string> &args, int timeoutSeconds = 120);
    // A Get-Printer-Attributes answer for the printer: "name (type) = value"
    // lines, or the values of one attribute.
    std::string attributes(const std::string &name);
    std::string attribute(const std::string &printer, const std::string &attribute);
    // Asks again (PAPPL asks the printer at most every two seconds) until
    // accept(value) or 30 s have passed; the last value.
    std::string pollAttribute(const std::string &printer, const std::string &attribute,
                              const std::function<bool(const std::string &)> &accept);
    // The value of one attribute of job id of printer, or "" when it has
    // none.
    std::string jobAttribute(const std::string &printer, int id, const std::string &attribute);
    // Waits (at most timeoutSeconds) until job id of printer is completed,
    // aborted or canceled; its state keyword, or "" on time-out.
    std::string waitForJob(const std::string &printer, int id, int timeoutSeconds = 60);

    std::string log() const;
    // The environment of the server and its sub-commands.
    std::map<std::string, std::string> environment() const;
    bool running() { return server_ && server_->running(); }
    // Stops the server with signal (SIGKILL: a crash) and starts it again on
    // the same port, state and spool; throws when it does not come back
    // within 15 s.
    void restart(int signal);
    pid_t pid() const { return server_ ? server_->pid() : -1; }

private:
    TempDir dir_;
    int port_ = 0;
    std::vector<std::string> args_;
    std::unique_ptr<Background> server_;
    bool launch();
};

}  // namespace quill::test
