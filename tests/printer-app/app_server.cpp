/*
 * Starts the printer application as a private server for tests and drives it through its own
 * sub-commands and through ipptool. The constructor writes three ipptool scripts into the
 * temporary directory and launches the server on a free loopback port, trying up to three ports;
 * launch waits until the port accepts connections. args_ keeps the arguments so that restart comes
 * back on the same port, state and spool. Attribute queries run ipptool -tv and use a regex to
 * pick a value out of its "name (type) = value" lines.
 */
#include "tests/printer-app/app_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace quill::test {

namespace {

bool accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// ipptool replaces $uri with the URI given on its command line; STATUS fails the test unless the
// answer is successful-ok.
const char kGetAttributes[] = R"({
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes all,media-col-database
  STATUS successful-ok
}
)";

// $job comes from ipptool's -d job=ID. Only the three state attributes are requested, which keeps
// each poll in waitForJob short.
const char kGetJob[] = R"({
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job
  ATTR keyword requested-attributes job-state,job-state-reasons,job-state-message
  STATUS successful-ok
}
)";

const char kGetJobAll[] = R"({
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job
  ATTR keyword requested-attributes all
  STATUS successful-ok
}
)";

}  // namespace

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address has port 0, so bind lets the kernel choose a free port, and getsockname reads it
    // back. Closing the socket frees that port for the server, but another program may take it
    // first; the constructor's retries cover that case.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    close(fd);
    return ntohs(address.sin_port);
}

AppServer::AppServer(const std::vector<std::string> &options)
{
    dir_.write("get-attributes.test", kGetAttributes);
    dir_.write("get-job.test", kGetJob);
    dir_.write("get-job-all.test", kGetJobAll);
    for (int attempt = 0; attempt < 3; attempt++) {
        port_ = freePort();
        std::vector<std::string> args = {QUILL_PRINTER_APP,
                                         "server",
                                         "-o", "server-port=" + std::to_string(port_),
                                         "-o", "server-hostname=127.0.0.1",
                                         "-o", "state-directory=" + dir_.file("state"),
                                         "-o", "spool-directory=" + dir_.file("spool"),
                                         "-o", "log-level=debug",
                                         "-o", "server-options=no-tls",
                                         "-o", "file-devices=" + dir_.file("")};
        // The caller's options come after these defaults, so a setting the caller repeats wins.
        args.insert(args.end(), options.begin(), options.end());
        args_ = args;
        if (launch())
            return;
        server_.reset();  // the port was taken meanwhile, or the server failed: try again
    }
    throw std::runtime_error("quill-printer-app did not start:\n" + log());
}

bool AppServer::launch()
{
    server_ = std::make_unique<Background>(QUILL_PRINTER_APP, args_, dir_.file("server.log"), environment());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polls every 50 ms for up to 15 s and gives up early once the server has exited, so a server
    // that fails at startup does not cost the full wait.
    while (std::chrono::steady_clock::now() < deadline && server_->running()) {
        if (accepts(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void AppServer::restart(int signal)
{
    if (server_)
        kill(server_->pid(), signal);
    // Resetting runs Background::stop, which also sends SIGTERM and reaps the process, using
    // SIGKILL after 2 s. The old server is therefore gone before the new one binds the same port.
    server_.reset();
    if (!launch())
        throw std::runtime_error("quill-printer-app did not start again:\n" + log());
}

AppServer::~AppServer()
{
    // Stops the server before dir_, which holds its state and log, is removed.
    server_.reset();
}

std::map<std::string, std::string> AppServer::environment() const
{
    // Both the server and every cli run get these, so sub-commands without -u reach this server
    // through the same socket path.
    return {{"TMPDIR", dir_.file("")}, {"QUILL_PRINTER_APP_SOCKET", dir_.file("app.sock")}};
}

std::string AppServer::serverUri() const
{
    return "ipp://127.0.0.1:" + std::to_string(port_);
}

std::string AppServer::printerUri(const std::string &name) const
{
    return serverUri() + "/ipp/print/" + name;
}

RunResult AppServer::cli(const std::string &subcommand, const std::vector<std::string> &args, int timeoutSeconds)
{
    std::vector<std::string> argv = {QUILL_PRINTER_APP, subcommand};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = environment();
    options.timeoutSeconds = timeoutSeconds;
    return runFor(QUILL_PRINTER_APP, argv, options);
}

void AppServer::addPrinter(const std::string &name, const std::string &deviceUri)
{
    const RunResult added = cli("add", {"-u", serverUri(), "-d", name, "-v", deviceUri, "-m", "quill"});
    if (added.status != 0)
        throw std::runtime_error("cannot add printer " + name + " (" + deviceUri + "): " + added.err + "\n" + log());
}

RunResult AppServer::ipptool(const std::vector<std::string> &args, int timeoutSeconds)
{
    std::vector<std::string> argv = {"ipptool"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    // ipptool runs in the temporary directory, where the constructor wrote its scripts, and gets
    // no extra environment because it reaches the server through the printer URI.
    options.directory = dir_.file("");
    return runFor("ipptool", argv, options);
}

std::string AppServer::attributes(const std::string &name)
{
    return ipptool({"-tv", printerUri(name), dir_.file("get-attributes.test")}, 60).out;
}

std::string AppServer::attribute(const std::string &printer, const std::string &attribute)
{
    const std::string all = attributes(printer);
    // Matches an indented line of ipptool -v output: "    printer-state (enum) = idle" yields
    // "idle". Only the first match counts, and the result is "" when the attribute is absent. The
    // attribute name is inserted into the pattern as it stands.
    const std::regex line("\\n\\s+" + attribute + " \\([^)]*\\) = ([^\\n]*)");
    std::smatch match;
    return std::regex_search(all, match, line) ? match[1].str() : "";
}

std::string AppServer::pollAttribute(const std::string &printer, const std::string &name,
                                     const std::function<bool(const std::string &)> &accept)
{
    std::string value;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Asks every 300 ms until the deadline. The last value is returned even if accept never
    // approved it, so callers must check it themselves.
    while (std::chrono::steady_clock::now() < deadline) {
        value = attribute(printer, name);
        if (accept(value))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return value;
}

std::string AppServer::jobAttribute(const std::string &printer, int id, const std::string &attribute)
{
    const std::string all =
        ipptool({"-tv", "-d", "job=" + std::to_string(id), printerUri(printer), dir_.file("get-job-all.test")}, 30)
            .out;
    const std::regex line("\\n\\s+" + attribute + " \\([^)]*\\) = ([^\\n]*)");
    std::smatch match;
    return std::regex_search(all, match, line) ? match[1].str() : "";
}

std::string AppServer::waitForJob(const std::string &printer, int id, int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // The deadline is checked only between queries, and each ipptool run may take up to 30 s, so
    // the wait can run past timeoutSeconds. Any state other than the three final ones keeps the
    // loop asking every 100 ms.
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out =
            ipptool({"-tv", "-d", "job=" + std::to_string(id), printerUri(printer), dir_.file("get-job.test")}, 30).out;
        std::smatch match;
        if (std::regex_search(out, match, std::regex("job-state \\(enum\\) = ([a-z-]+)"))) {
            const std::string state = match[1].str();
            if (state == "completed" || state == "aborted" || state == "canceled")
                return state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

std::string AppServer::log() const
{
    // Each launch opens server.log for appending, so it holds every run of the server since the
    // constructor.
    return readFile(dir_.file("server.log"));
}

}  // namespace quill::test
