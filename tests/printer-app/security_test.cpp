// Who may do what to a server run as root, and where it may write: the user
// nobody prints and reads status but cannot add, change or delete printers
// (sub-commands, IPP or web forms); file: devices stay in their folder;
// devices that cannot print are refused when the printer is added; what the
// server keeps is private.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/printer-app/app_server.h"
#include "tests/printer-app/pwg_pages.h"
#include "tests/printer-app/web_client.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;

// The same id serves as the user id and as the default group id, both in the setpriv prefix below
// and in asNobody's setgid and setuid calls.
constexpr uid_t kNobody = 65534;

// The user nobody, with only group gid (default nogroup).
std::vector<std::string> nobody(gid_t gid = kNobody)
{
    // --clear-groups drops the caller's supplementary groups, so the run's only group is gid; that
    // is how nobody(admin) in the socket test makes a member of the lpadmin group.
    return {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(gid), "--clear-groups"};
}

// quill-printer-app SUB-COMMAND args... run as who (a setpriv prefix).
RunResult cliAs(const AppServer &server, const std::vector<std::string> &who, const std::string &subcommand,
                const std::vector<std::string> &args)
{
    // The setpriv prefix comes first and the program path second, so runFor starts setpriv, which
    // switches user and then runs the app with the sub-command and its args appended.
    std::vector<std::string> argv = who;
    argv.push_back(QUILL_PRINTER_APP);
    argv.push_back(subcommand);
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    // The server's environment lets the client find this server; TMPDIR is then set to /tmp, a
    // folder any user can write in, whatever the server's environment held.
    options.env = server.environment();
    options.env["TMPDIR"] = "/tmp";
    options.timeoutSeconds = 60;
    return runFor("setpriv", argv, options);
}

// body() run as the user nobody in a child process; its result, or T{} when
// the child could not become nobody. T is copied as bytes.
template <typename T>
T asNobody(const std::function<T()> &body)
{
    // The pipe carries the child's result back as raw bytes, so T must be a type whose bytes alone
    // make its value, like int or NobodyPage, and not one holding a std::string.
    int pipe[2];
    if (::pipe(pipe) != 0)
        return T{};
    const pid_t pid = fork();
    // In the child, groups go first, then the gid, then the uid: once setuid leaves root,
    // setgroups and setgid would fail. If any step fails, body is not run and T{} is written; the
    // write's result is ignored.
    if (pid == 0) {
        close(pipe[0]);
        T result{};
        if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0)
            result = body();
        (void)!write(pipe[1], &result, sizeof result);
        // _exit ends the child without running the exit handlers and stdio flushes it inherited
        // from the test process.
        _exit(0);
    }
    // With its own write end closed, the parent's read sees end of file if the child dies before
    // writing, instead of waiting for ever.
    close(pipe[1]);
    T result{};
    // A failed fork or a short read, such as from a child that died mid-write, gives T{}.
    if (pid < 0 || read(pipe[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result))
        result = T{};
    close(pipe[0]);
    // A child exists to reap only when fork succeeded.
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return result;
}

// A web page as nobody's browser gets it: its status, and whether its body
// holds text.
struct NobodyPage {
    // Zero when the child could not become nobody or sent nothing back.
    int status = 0;
    // True when the body contains the searched text; callers that search for "" check only the
    // status.
    bool says = false;
};

// visit runs in the child as nobody; only the status and one bool cross the pipe, because a
// WebPage's strings cannot be copied as bytes.
NobodyPage webAsNobody(const std::function<WebPage()> &visit, const std::string &text)
{
    return asNobody<NobodyPage>([&] {
        const WebPage page = visit();
        return NobodyPage{page.status, page.body.find(text) != std::string::npos};
    });
}

// Permission bits with setuid, setgid and sticky, such as 01777 for a sticky folder open to all; 0
// when stat fails. stat follows symbolic links.
mode_t modeOf(const std::string &path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The printers sub-command's output, one name per line, such as "Quill\n"; it is empty when no
// printer exists.
std::string printers(AppServer &server)
{
    return server.cli("printers", {}).out;
}

// Each test gets a fresh server with one printer, Quill, writing to capture.bin, and a one-page
// 200 x 100 grayscale document; the tests are skipped unless run as root.
class PrinterAppAdmin : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "acting as another user needs root";
        server_ = std::make_unique<AppServer>();
        // nobody reads the documents it prints.
        ASSERT_EQ(chmod(server_->dir().file("").c_str(), 0755), 0);
        // The capture file starts empty, so a size above zero later shows that a job reached the
        // device.
        capture_ = server_->dir().write("capture.bin", "");
        server_->addPrinter("Quill", "file://" + capture_);
        document_ = server_->dir().file("label.pwg");
        writePwg(document_, {pwgPage(PwgType::sgray8, 200, 100, "ramp")});
        ASSERT_EQ(chmod(document_.c_str(), 0644), 0);
    }
    std::unique_ptr<AppServer> server_;
    std::string capture_, document_;
};

// An ipptool file sending each operation to $uri (named by uriAttribute).
std::string requests(const std::vector<std::string> &operations, const std::string &uriAttribute)
{
    // Each operation becomes one ipptool test block: its name, the target URI taken from ipptool's
    // $uri and sent under uriAttribute, and printer-id 1. For example, two operations give two
    // blocks and so two status-code lines in ipptool's report.
    std::string file;
    for (const std::string &operation : operations)
        file += "{\n  NAME \"" + operation + "\"\n  OPERATION " + operation +
                "\n  GROUP operation-attributes-tag\n  ATTR charset attributes-charset utf-8\n"
                "  ATTR naturalLanguage attributes-natural-language en\n  ATTR uri " + uriAttribute +
                " $uri\n  ATTR integer printer-id 1\n}\n";
    return file;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t found = 0;
    // The search restarts one past each match, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        found++;
    return found;
}

TEST_F(PrinterAppAdmin, OthersPrintAndReadStatusButDoNotAdministrate)
{
    AppServer &server = *server_;
    const std::string evil = server.dir().write("evil.bin", "");
    const struct {
        const char *what;
        std::string subcommand;
        std::vector<std::string> args;
    } refused[] = {
        {"add", "add", {"-u", server.serverUri(), "-d", "Evil", "-m", "quill", "-v", "file://" + evil}},
        {"modify", "modify", {"-u", server.printerUri("Quill"), "-o", "print-darkness=100"}},
    };
    // Each refused sub-command must exit non-zero and name Forbidden on stderr.
    for (const auto &c : refused) {
        const RunResult result = cliAs(server, nobody(), c.subcommand, c.args);
        EXPECT_NE(result.status, 0) << c.what << ": " << result.out;
        EXPECT_NE(result.err.find("Forbidden"), std::string::npos) << c.what << ": " << result.err;
    }
    // The same and the rest as IPP requests of their own.
    const std::vector<std::string> printerOps = {"Set-Printer-Attributes", "Pause-Printer",   "Resume-Printer",
                                                 "Hold-New-Jobs",          "Disable-Printer", "Enable-Printer",
                                                 "Cancel-Current-Job",     "Cancel-Jobs"};
    const std::vector<std::string> systemOps = {"Create-Printer",        "Delete-Printer",
                                                "Set-System-Attributes", "Pause-All-Printers",
                                                "Disable-All-Printers",  "Shutdown-All-Printers"};
    // operations is how many forbidden answers the file must draw, one per block: eight for the
    // printer file and six for the system file.
    const struct {
        std::string uri, file;
        size_t operations;
    } sent[] = {
        {server.printerUri("Quill"), server.dir().write("printer.test", requests(printerOps, "printer-uri")),
         printerOps.size()},
        {server.serverUri() + "/ipp/system", server.dir().write("system.test", requests(systemOps, "system-uri")),
         systemOps.size()},
    };
    for (const auto &s : sent) {
        std::vector<std::string> argv = nobody();
        // -I keeps ipptool going after each failed test, so every operation in the file is sent
        // and reported.
        argv.insert(argv.end(), {"ipptool", "-tI", s.uri, s.file});
        const RunResult result = runFor("setpriv", argv);
        // Exactly one forbidden line per operation: one that slipped through would lower the
        // count.
        EXPECT_EQ(count(result.out, "status-code = client-error-forbidden"), s.operations) << result.out;
    }
    // After the refusals, the server still runs, has only Quill, and keeps Quill's darkness away
    // from the value that modify asked for.
    ASSERT_TRUE(server.running()) << server.log();
    EXPECT_EQ(printers(server), "Quill\n");
    EXPECT_NE(server.attribute("Quill", "print-darkness-default"), "100");

    // Printing is open to nobody; this is the server's first job, so it is job 1.
    const RunResult printed = cliAs(server, nobody(), "submit", {"-u", server.printerUri("Quill"), document_});
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(server.waitForJob("Quill", 1), "completed") << server.log();
    EXPECT_GT(fs::file_size(capture_), 0u);
    const RunResult status = cliAs(server, nobody(), "status", {"-u", server.serverUri()});
    EXPECT_NE(status.out.find("Running"), std::string::npos) << status.err;
    const RunResult jobs = cliAs(server, nobody(), "jobs", {"-u", server.printerUri("Quill")});
    EXPECT_NE(jobs.out.find("completed"), std::string::npos) << jobs.err;
    // The server logs each refused administrative request with this text.
    EXPECT_NE(server.log().find("Refused: only root"), std::string::npos);
}

// The socket must belong to root, with the lpadmin group when that group exists and group 0
// otherwise, and mode 0770 or 0700 to match.
TEST_F(PrinterAppAdmin, TheSocketIsTheAdministratorsAndTheirsAlone)
{
    AppServer &server = *server_;
    const std::string socket = server.dir().file("app.sock");
    struct stat info{};
    ASSERT_EQ(stat(socket.c_str(), &info), 0);
    gid_t admin = 0;
    const group *lpadmin = getgrnam("lpadmin");
    if (lpadmin)
        admin = lpadmin->gr_gid;
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, admin);
    EXPECT_EQ(info.st_mode & 0777, lpadmin ? 0770u : 0700u);

    // Others cannot reach it; a member of lpadmin administers through it.
    const int refused = asNobody<int>([&] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path too long for sun_path instead of overrunning it.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const int error = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
        close(fd);
        return error;
    });
    EXPECT_EQ(refused, EACCES);
    // The member check needs the group to exist; the ownership and refusal checks above run either
    // way.
    if (!lpadmin)
        GTEST_SKIP() << "no lpadmin group here";
    // The same user nobody, but with the socket's group as its only group, must be able to add a
    // printer.
    const RunResult member = cliAs(server, nobody(admin), "add", {"-d", "Member", "-m", "quill", "-v", "file://" + capture_});
    EXPECT_EQ(member.status, 0) << member.err << server.log();
    EXPECT_EQ(printers(server), "Member\nQuill\n");
}

TEST_F(PrinterAppAdmin, WebFormsThatChangeTheServerAreRefusedToOthers)
{
    AppServer &server = *server_;
    const int port = server.port();
    for (const char *page : {"/addprinter", "/Quill/delete", "/Quill/config", "/security", "/Quill/media"}) {
        // Each page that changes the server must answer 403 to nobody; the empty search text
        // leaves only the status checked.
        const NobodyPage shown = webAsNobody([&] { return webGet(port, page); }, "");
        EXPECT_EQ(shown.status, 403) << page;
    }
    const NobodyPage deleted =
        webAsNobody([&] { return webSubmit(port, "/Quill/delete", "delete-printer"); }, "");
    EXPECT_EQ(deleted.status, 403);
    // A printer's own page is open to all, its forms are not, but for the
    // test page.
    const NobodyPage held = webAsNobody([&] { return webSubmit(port, "/Quill/", "hold-new-jobs"); },
                                        "Invalid form submission.");
    EXPECT_TRUE(held.says);
    EXPECT_EQ(server.attribute("Quill", "printer-state-reasons").find("hold-new-jobs"), std::string::npos);
    // The test page is the one form nobody may use on the printer's page: it answers 200, and its
    // job, the server's first, must complete.
    const NobodyPage test = webAsNobody([&] { return webSubmit(port, "/Quill/", "print-test-page"); }, "");
    EXPECT_EQ(test.status, 200);
    EXPECT_EQ(server.waitForJob("Quill", 1), "completed") << server.log();
    EXPECT_EQ(printers(server), "Quill\n");

    // Root holds the printer's new jobs from the same form.
    EXPECT_EQ(webSubmit(port, "/Quill/", "hold-new-jobs").status, 200);
    EXPECT_NE(server.attribute("Quill", "printer-state-reasons").find("hold-new-jobs"), std::string::npos);
}

// Folders and files the server finds open (an older version left them so)
// are made private; what it makes is private from the start.
TEST(PrinterAppFiles, StateSpoolAndLogArePrivate)
{
    // The folders and files are made open first (0755 and 0644) before the server starts, so the
    // later checks show the server narrowed them.
    TempDir dir;
    for (const char *folder : {"state", "spool"})
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
    const std::string state = dir.write("state/quill-printer-app.state", "");
    const std::string left = dir.write("spool/left-over.prn", "");
    const std::string log = dir.write("app.log", "");
    for (const std::string &file : {state, left, log})
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    AppServer server({"-o", "state-directory=" + dir.file("state"), "-o", "spool-directory=" + dir.file("spool"),
                      "-o", "log-file=" + log});
    server.addPrinter("Quill", "file://" + server.dir().write("capture.bin", ""));
    const std::string document = server.dir().file("label.pwg");
    writePwg(document, {pwgPage(PwgType::sgray8, 200, 100, "ramp")});
    ASSERT_EQ(server.cli("submit", {"-u", server.printerUri("Quill"), document}).status, 0);
    // A completed job means the server has used its state and spool folders and written its log
    // before the modes are checked.
    ASSERT_EQ(server.waitForJob("Quill", 1), "completed") << readFile(log);
    EXPECT_EQ(modeOf(dir.file("state")), 0700u);
    EXPECT_EQ(modeOf(dir.file("spool")), 0700u);
    for (const std::string &file : {state, left, log})
        EXPECT_EQ(modeOf(file), 0600u) << file;
    // Every entry, including files the server made during the job, must be 0600.
    for (const auto &folder : {dir.file("state"), dir.file("spool")})
        for (const auto &entry : fs::directory_iterator(folder))
            EXPECT_EQ(modeOf(entry.path().string()), 0600u) << entry.path();

    // A folder every user writes in (like /tmp) is refused, and left as it
    // is.
    ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
    // Run directly rather than through AppServer, because this server is expected to refuse to
    // start.
    const RunResult shared = runFor(QUILL_PRINTER_APP, {"quill-printer-app", "server", "-o",
                                                        "state-directory=" + dir.file("state2"), "-o",
                                                        "spool-directory=" + dir.file("shared")});
    EXPECT_NE(shared.status, 0);
    EXPECT_NE(shared.err.find(dir.file("shared") + " is open to every user"), std::string::npos) << shared.err;
    // The refused folder keeps its mode: the server did not make it private on its way out.
    EXPECT_EQ(modeOf(dir.file("shared")), 01777u);
}

// file: devices write only inside the folder the server was given.
TEST(PrinterAppFileDevices, OnlyInsideTheirFolder)
{
    TempDir outside;
    const std::string secret = outside.write("secret", "not the printer's");
    AppServer server;
    const TempDir &dir = server.dir();
    const std::string capture = dir.write("capture.bin", "");
    ASSERT_EQ(mkdir(dir.file("jobs").c_str(), 0700), 0);
    // link is a symbolic link to the file outside; away is a link to the outside folder, so
    // away/secret reaches it through a folder.
    fs::create_symlink(secret, dir.file("link"));
    fs::create_directory_symlink(outside.file(""), dir.file("away"));
    const struct {
        std::string uri;
        const char *says;  // nullptr: added
    } cases[] = {
        {"file://" + capture, nullptr},
        {"file:" + capture, nullptr},
        {"file://" + dir.file("jobs"), nullptr},
        {"file://" + secret, "is outside"},
        {"file://" + dir.file("jobs/../../") + fs::path(outside.file("")).parent_path().filename().string() +
             "/secret",
         "is outside"},
        {"file://" + dir.file("link"), "is a symbolic link"},
        {"file://" + dir.file("away/secret"), "is outside"},
    };
    // added names only the accepted printers, so F0, F1 and F2 go to the first three cases, and
    // every refused case asks for F3.
    int added = 0;
    for (const auto &c : cases) {
        const std::string name = "F" + std::to_string(added);
        const RunResult result =
            server.cli("add", {"-u", server.serverUri(), "-d", name, "-m", "quill", "-v", c.uri});
        if (!c.says) {
            EXPECT_EQ(result.status, 0) << c.uri << ": " << result.err;
            added++;
            continue;
        }
        EXPECT_NE(result.status, 0) << c.uri;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.uri << ": " << result.err;
    }
    // Only the three accepted devices became printers, in the order they were added.
    EXPECT_EQ(printers(server), "F0\nF1\nF2\n");

    const std::string document = dir.file("label.pwg");
    writePwg(document, {pwgPage(PwgType::sgray8, 200, 100, "ramp")});
    // A folder device: one file per job, in the folder.
    ASSERT_EQ(server.cli("submit", {"-u", server.printerUri("F2"), document}).status, 0);
    // F2's first job, written by the folder device into jobs.
    const std::string state = server.waitForJob("F2", 1);
    EXPECT_EQ(state, "completed") << server.log();
    // Exactly one file, non-empty and mode 0600, shows one job became one file in the folder.
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir.file("jobs"))) {
        files++;
        EXPECT_GT(fs::file_size(entry.path()), 0u);
        EXPECT_EQ(modeOf(entry.path().string()), 0600u);
    }
    EXPECT_EQ(files, 1u);

    // Checked again when a job opens the device: the file turned into a link
    // to somewhere else is not written through.
    fs::remove(capture);
    fs::create_symlink(secret, capture);
    // A raster job may be answered only when it has printed: not waited on.
    Background submit(QUILL_PRINTER_APP, {"quill-printer-app", "submit", "-u", server.printerUri("F0"), document},
                      dir.file("submit.log"), server.environment());
    // The log is polled every 100 ms for up to 30 s; the check after the loop reports the log if
    // the line never came.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.log().find(capture + " is a symbolic link") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(server.log().find(capture + " is a symbolic link"), std::string::npos) << server.log();
    // The outside file keeps its content: nothing was written through the link.
    EXPECT_EQ(readFile(secret), "not the printer's");
}

TEST(PrinterAppFileDevices, OffWithoutTheOption)
{
    // An empty file-devices value leaves file: devices off, so adding one fails with the message
    // that tells how to turn them on.
    AppServer server({"-o", "file-devices="});
    const RunResult result = server.cli(
        "add", {"-u", server.serverUri(), "-d", "F", "-m", "quill", "-v", "file://" + server.dir().write("c", "")});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("file: devices are off in this server: start it with -o file-devices=DIR"),
              std::string::npos)
        << result.err;
    // A folder that does not exist stops the server from starting at all.
    const RunResult missing =
        runFor(QUILL_PRINTER_APP, {"quill-printer-app", "server", "-o", "file-devices=/quill-no-such-folder"});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("file-devices=/quill-no-such-folder: no such folder"), std::string::npos)
        << missing.err;
}

// A device no printer is behind is refused when the printer is added, with
// the device link's own reason, instead of jobs that never end.
TEST(PrinterAppDevices, WhatCannotPrintIsRefusedAtAdd)
{
    AppServer server;
    const TempDir &dir = server.dir();
    const std::string file = dir.write("file", "");
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // openpty gives a real terminal whose path serves the serial cases; the slave is closed, but
    // the master stays open until the end so the path remains usable.
    int master = -1, slave = -1;
    char tty[256];
    ASSERT_EQ(openpty(&master, &slave, tty, nullptr, nullptr), 0);
    close(slave);
    const struct {
        std::string uri;
        const char *says;
    } cases[] = {
        {"serial:" + file, "is a regular file, not a serial port"},
        {"serial:" + dir.file("folder"), "is a folder, not a serial port"},
        {"serial:" + dir.file("fifo"), "is a FIFO, not a serial port"},
        {"serial:/dev/null", "not a serial port"},
        {"serial:" + std::string(tty) + "?baud=abc", "bad serial option \"baud=abc\""},
        {"serial:" + std::string(tty) + "?baud=1234", "unsupported baud rate 1234"},
        {"serial:" + dir.file("none"), "no serial port at"},
        {"usb:" + file, "is a regular file, not a USB printer"},
        {"usb:" + dir.file("folder"), "is a folder, not a USB printer"},
        {"usb:" + dir.file("fifo"), "is a FIFO, not a USB printer"},
        {"usb:/dev/null", "not a USB printer"},
        {"usb:" + std::string(tty), "usb:// URIs"},
    };
    for (const auto &c : cases) {
        const RunResult result = server.cli("add", {"-u", server.serverUri(), "-d", "Bad", "-m", "quill", "-v", c.uri});
        EXPECT_NE(result.status, 0) << c.uri;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.uri << ": " << result.err;
    }
    // Probing the regular file as a device wrote nothing into it.
    EXPECT_EQ(readFile(file), "");
    // None of the refused cases left a printer behind.
    EXPECT_EQ(printers(server), "");
    // A tty with a rate it has is a printer's device.
    const RunResult good =
        server.cli("add", {"-u", server.serverUri(), "-d", "Tty", "-m", "quill", "-v",
                           "serial:" + std::string(tty) + "?baud=9600"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(printers(server), "Tty\n");
    close(master);
}

// quillctl writes to a usb: or serial: device only: a file named as one used
// to be overwritten.
TEST(QuillctlDevices, RefusesAFileAsAPrinter)
{
    TempDir dir;
    const std::string content = "a file that must stay as it is";
    const std::string file = dir.write("lp0", content);
    // An 8 x 8 PGM of zero bytes, a picture for quillctl to print.
    const std::string picture = dir.write("p.pgm", "P5 8 8 255\n" + std::string(64, '\0'));
    for (const char *scheme : {"usb:", "serial:"}) {
        const RunResult result =
            runFor(QUILLCTL, {"quillctl", "--device", scheme + file, "print", "--width", "384", picture});
        EXPECT_NE(result.status, 0) << scheme;
        // Each scheme must be refused with an error naming the file as a regular file, and the
        // file must keep its content.
        EXPECT_NE(result.err.find(file + " is a regular file, not a"), std::string::npos) << scheme << result.err;
    }
    EXPECT_EQ(readFile(file), content);
}

}  // namespace
}  // namespace quill::test
