/*
 * Runs a cupsd of its own in the foreground under the temporary root_: fresh conf, spool, cache,
 * state, log and home directories, a server directory that links to the system's programs plus the
 * test's filters, and a loopback port chosen just before starting. start is ready only once that
 * port accepts a connection, and it records the reason for a failure in failure_. The constructor
 * retries start a few times. client runs lp and lpadmin against this scheduler. waitForJob and
 * printerAttribute query it over IPP through libcups.
 */
#include "tests/support/private_cupsd.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace quill::test {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The program's path, from PATH or the admin directories a user's PATH often
// lacks; empty when it is nowhere.
std::string findProgram(const std::string &name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The admin directories go after the user's PATH, so a program found in PATH is preferred.
    // Empty entries are skipped, because they would produce "/name".
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty())
            continue;
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string trimmed(std::string text)
{
    // Strips trailing newlines, carriage returns and spaces only, which is enough for the one line
    // cups-config prints.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The system's server directory: filters, backends, cups-exec and the rest.
std::string systemServerBin()
{
    std::string config = findProgram("cups-config");
    if (!config.empty()) {
        // Runs cups-config --serverbin. Any failure or empty answer falls back to /usr/lib/cups.
        ProcessResult result = runProcess(config, {{"cups-config", "--serverbin"}, {}, "/dev/null"});
        if (result.status == 0 && !trimmed(result.out).empty())
            return trimmed(result.out);
    }
    return "/usr/lib/cups";
}

// A port on 127.0.0.1 that nothing listens on right now.
int freeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A successful connect means something is listening; the connection is closed at once.
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The server directory: links to everything of the system's, except that the
// filter directory is a real one so that the test's programs can join it.
bool makeServerBin(const std::string &dir, const std::map<std::string, std::string> &filters, std::string &failure)
{
    const fs::path system = systemServerBin();
    std::error_code error;
    // The shared error code is overwritten by each call, so linked records each failure as it
    // happens, and the check after each loop catches a failed directory iterator.
    bool linked = fs::create_directories(fs::path(dir) / "filter", error);
    for (const fs::directory_entry &entry : fs::directory_iterator(system, error)) {
        const std::string name = entry.path().filename().string();
        if (name != "filter") {
            fs::create_symlink(entry.path(), fs::path(dir) / name, error);
            linked = linked && !error;
        }
    }
    linked = linked && !error;
    for (const fs::directory_entry &entry : fs::directory_iterator(system / "filter", error)) {
        fs::create_symlink(entry.path(), fs::path(dir) / "filter" / entry.path().filename(), error);
        linked = linked && !error;
    }
    if (!linked || error) {
        failure = "cannot link the system's CUPS programs from " + system.string();
        return false;
    }
    // Whatever the umask: a scheduler running as root runs filters as lp.
    chmod(dir.c_str(), 0755);
    chmod((fs::path(dir) / "filter").c_str(), 0755);
    for (const auto &[name, program] : filters) {
        const fs::path target = fs::path(dir) / "filter" / name;
        // Removes a same-named link, not the system file it points at. copy_file fails when its
        // target already exists, and this way it writes a real file instead.
        fs::remove(target, error);
        if (!fs::copy_file(program, target, error)) {
            failure = "cannot copy " + program + ": " + error.message();
            return false;
        }
        chmod(target.c_str(), 0755);
    }
    return true;
}

}  // namespace

PrivateCupsd::PrivateCupsd(const std::map<std::string, std::string> &filters)
{
    // A port picked free can be taken before cupsd binds it: try a few.
    for (int attempt = 0; attempt < 3 && !start(filters); attempt++) {
    }
}

PrivateCupsd::~PrivateCupsd()
{
    stop();
}

bool PrivateCupsd::start(const std::map<std::string, std::string> &filters)
{
    // Any cupsd left from an earlier attempt is stopped first, so pid_ never refers to two
    // schedulers.
    stop();
    failure_.clear();
    const std::string cupsd = findProgram("cupsd");
    if (cupsd.empty()) {
        failure_ = "cupsd is not installed (Debian: cups-daemon)";
        return false;
    }

    const std::string root = root_.file("");
    // Everything under root_ is set to 0755 so that users other than the test's, such as the lp
    // user filters run as, can reach these directories.
    chmod(root.c_str(), 0755);
    std::error_code error;
    for (const char *dir : {"conf", "spool", "cache", "state", "log", "home"}) {
        // Each directory is recreated empty, so spool, logs and state from an earlier attempt do
        // not carry over.
        fs::remove_all(root_.file(dir), error);
        fs::create_directory(root_.file(dir), error);
        chmod(root_.file(dir).c_str(), 0755);
    }
    fs::remove_all(root_.file("bin"), error);
    // A failed link or copy leaves its reason in failure_.
    if (!makeServerBin(root_.file("bin"), filters, failure_))
        return false;

    // The chosen port goes into the Listen line below, and accepts later probes the same port.
    port_ = freeLoopbackPort();
    writeText(root_.file("conf/cupsd.conf"),
              "LogLevel debug\n"
              "MaxLogSize 0\n"
              "Listen 127.0.0.1:" + std::to_string(port_) + "\n"
              "Browsing No\n"
              "BrowseLocalProtocols none\n"
              "DefaultShared No\n"
              "WebInterface No\n"
              "HostNameLookups Off\n"
              // A failed job ends aborted instead of stopping the queue.
              "ErrorPolicy abort-job\n"
              "DefaultAuthType None\n"
              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n"
              "  JobPrivateAccess all\n  JobPrivateValues none\n"
              "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
              "  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n"
              "</Policy>\n");
    // The spool's tmp folder is left to cupsd, which gives it the owner and
    // mode its filters need. Printcap is named so that the system's stays
    // untouched.
    writeText(root_.file("conf/cups-files.conf"),
              "ServerRoot " + root_.file("conf") + "\n"
              "ServerBin " + root_.file("bin") + "\n"
              "RequestRoot " + root_.file("spool") + "\n"
              "CacheDir " + root_.file("cache") + "\n"
              "StateDir " + root_.file("state") + "\n"
              "Printcap " + root_.file("state/printcap") + "\n"
              "ErrorLog " + root_.file("log/error_log") + "\n"
              "AccessLog " + root_.file("log/access_log") + "\n"
              "PageLog " + root_.file("log/page_log") + "\n");

    const std::string output = root_.file("log/cupsd.out");
    pid_ = fork();
    if (pid_ < 0) {
        failure_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        const std::string conf = root_.file("conf/cupsd.conf");
        const std::string files = root_.file("conf/cups-files.conf");
        // -f keeps cupsd in the foreground, so pid_ is the scheduler itself, and signals and
        // waitpid reach it. -c and -s name the two files written above.
        execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }

    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        int status = 0;
        // If cupsd exits before listening, its own output and error_log become the failure text.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "cupsd ended at start: " + readFile(output) + readFile(root_.file("log/error_log"));
            return false;
        }
        if (accepts(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure_ = "cupsd did not listen on 127.0.0.1:" + std::to_string(port_) + " within 30 s";
    stop();
    return false;
}

// Does nothing when no scheduler runs. Otherwise it sends SIGTERM, allows 30 s for the exit, then
// sends SIGKILL and waits.
void PrivateCupsd::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

ProcessResult PrivateCupsd::client(const std::string &program, const std::vector<std::string> &args) const
{
    const std::string path = findProgram(program);
    if (path.empty())
        return {127, "", program + " is not installed (Debian: cups-client)\n"};
    ProcessOptions options;
    options.args.push_back(program);
    options.args.insert(options.args.end(), args.begin(), args.end());
    // This scheduler, and none of the user's or the system's client settings
    // or default destinations.
    options.env = {{"CUPS_SERVER", "127.0.0.1:" + std::to_string(port_)},
                   {"CUPS_SERVERROOT", root_.file("conf")},
                   {"HOME", root_.file("home")},
                   {"PRINTER", std::nullopt},
                   {"LPDEST", std::nullopt}};
    return runProcess(path, options);
}

ProcessResult PrivateCupsd::addQueue(const std::string &queue, const std::string &ppd,
                                     const std::string &deviceUri) const
{
    // -E enables the queue; deviceUri and ppd set where jobs go and which PPD the queue uses.
    return client("lpadmin", {"-p", queue, "-E", "-v", deviceUri, "-P", ppd});
}

int PrivateCupsd::print(const std::string &queue, const std::string &file, const std::vector<std::string> &lpArgs,
                        std::string &error) const
{
    std::vector<std::string> args = {"-d", queue};
    args.insert(args.end(), lpArgs.begin(), lpArgs.end());
    args.push_back(file);
    ProcessResult result = client("lp", args);
    std::smatch match;
    // Reads the job id from lp's reply. "request id is my-queue-17 (1 file(s))" gives 17, because
    // \S+ takes "my-queue" and the last dash comes before the number. On failure it returns 0 and
    // fills error.
    if (result.status == 0 && std::regex_search(result.out, match, std::regex("request id is \\S+-([0-9]+)")))
        return std::stoi(match[1]);
    error = "lp failed (status " + std::to_string(result.status) + "): " + result.out + result.err;
    return 0;
}

int PrivateCupsd::waitForJob(int jobId, int timeoutSeconds, std::string &message) const
{
    // Connects once with blocking I/O and a 30000 ms timeout, and reuses the connection for every
    // poll below.
    http_t *http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (!http) {
        message = "cannot connect to cupsd";
        return 0;
    }
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + "/jobs/" + std::to_string(jobId);
    int state = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    while (Clock::now() < deadline) {
        ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        // cupsDoRequest frees request, so only the response is deleted here.
        ipp_t *response = cupsDoRequest(http, request, "/");
        if (ipp_attribute_t *attr = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
            state = ippGetInteger(attr, 0);
        if (ipp_attribute_t *attr = ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT))
            message = ippGetString(attr, 0, nullptr) ? ippGetString(attr, 0, nullptr) : "";
        ippDelete(response);
        // IPP job states from canceled (7) through aborted and completed are final. Earlier states
        // are polled again after 100 ms. Otherwise the last state seen is returned, or 0 if none
        // ever came.
        if (state >= IPP_JSTATE_CANCELED)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    httpClose(http);
    return state;
}

std::vector<std::string> PrivateCupsd::printerAttribute(const std::string &queue, const std::string &name) const
{
    std::vector<std::string> values;
    http_t *http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (!http)
        return values;
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + "/printers/" + queue;
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    // Only the named attribute is requested. IPP_TAG_ZERO below accepts any value tag.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name.c_str());
    ipp_t *response = cupsDoRequest(http, request, "/");
    if (ipp_attribute_t *attr = ippFindAttribute(response, name.c_str(), IPP_TAG_ZERO)) {
        // Values with no string form are skipped, so a numeric attribute yields an empty list.
        for (int i = 0; i < ippGetCount(attr); i++)
            if (const char *value = ippGetString(attr, i, nullptr))
                values.push_back(value);
    }
    ippDelete(response);
    httpClose(http);
    return values;
}

std::string PrivateCupsd::errorLog() const
{
    // The scheduler's error_log, which is written at debug level because cupsd.conf sets it that
    // way.
    return readFile(root_.file("log/error_log"));
}

}  // namespace quill::test
