// An ordinary user runs the server with no directory options: its state goes
// to $XDG_CONFIG_HOME/quill-printer-app and its spool to
// $XDG_RUNTIME_DIR/quill-printer-app, and printers added survive a restart.
// As root the test runs the server as the user nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/printer-app/app_server.h"
#include "tests/printer-app/print_job.h"
#include "tests/printer-app/pwg_pages.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;

// The uid (and, below, gid) the test runs the server and its own clients as when it is itself
// root; setpriv is given the same 65534 as a literal.
constexpr uid_t kNobody = 65534;

// Runs one server process with no state or spool directory options. Its HOME, XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR, TMPDIR and socket all point inside the test's home, so the server can only pick
// its directories from the environment.
class UserServer {
public:
    // The log sits in home, which as root is chowned to nobody, so the server run as nobody can
    // write it.
    UserServer(const TempDir &dir, int port, const std::string &log) : log_(dir.file("home/" + log))
    {
        std::vector<std::string> args = {"quill-printer-app", "server", "-o", "server-port=" + std::to_string(port),
                                         "-o", "server-hostname=127.0.0.1", "-o", "server-options=no-tls",
                                         "-o", "file-devices=" + dir.file("home")};
        std::string program = QUILL_PRINTER_APP;
        // As root the command becomes setpriv with five inserted words ending in the program path.
        // The program's own argv[0] then sits at index 5 and is erased, so the path serves as
        // argv[0].
        if (getuid() == 0) {
            args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program});
            args.erase(args.begin() + 5);  // argv[0] of the program
            program = "setpriv";
        }
        const std::map<std::string, std::string> env = {{"HOME", dir.file("home")},
                                                        {"XDG_CONFIG_HOME", dir.file("home/config")},
                                                        {"XDG_RUNTIME_DIR", dir.file("home/run")},
                                                        {"TMPDIR", dir.file("home")},
                                                        {"QUILL_PRINTER_APP_SOCKET", dir.file("home/app.sock")}};
        // The other methods go through server_; nothing here stops it, so its lifetime is this
        // object's.
        server_ = std::make_unique<Background>(program, args, log_, env);
    }
    // Polls the log every 50 ms for up to 15 s. It returns false at once if the process exits
    // first, so a crashed server fails fast instead of waiting out the deadline.
    bool ready()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline && server_->running()) {
            if (readFile(log_).find("Starting system.") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string log_;
    std::unique_ptr<Background> server_;
};

TEST(PrinterAppUser, StateAndSpoolInTheUsersDirectories)
{
    TempDir dir;
    fs::create_directories(dir.file("home/run"));
    const std::string capture = dir.write("home/capture.bin", "");
    // As root, the server runs as nobody and needs home as its own, including the run directory
    // and capture file made above.
    if (getuid() == 0) {
        // The test's directory is root's; the user gets its own home in it.
        ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
        for (const auto &entry : fs::recursive_directory_iterator(dir.file("home")))
            ASSERT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
        // The recursive iterator yields only home's contents, not home itself, so home is chowned
        // separately.
        ASSERT_EQ(chown(dir.file("home").c_str(), kNobody, kNobody), 0);
    }
    // The same port serves both servers: the first is gone before the second starts.
    const int port = freePort();
    const std::string server = "ipp://127.0.0.1:" + std::to_string(port);
    RunOptions options;
    // Clients use the same socket path and TMPDIR as the server.
    options.env = {{"TMPDIR", dir.file("home")}, {"QUILL_PRINTER_APP_SOCKET", dir.file("home/app.sock")}};
    {
        UserServer user(dir, port, "server.log");
        ASSERT_TRUE(user.ready()) << readFile(dir.file("home/server.log"));
        // The server's own user administers it (as root, nobody); another
        // user (daemon) may not.
        const auto add = [&](uid_t uid, const std::string &name) {
            std::vector<std::string> args = {"quill-printer-app", "add", "-u", server, "-d", name, "-v",
                                             "file://" + capture, "-m", "quill"};
            // Without root both names run as the current user and the uid is not used.
            if (getuid() != 0)
                return runFor(QUILL_PRINTER_APP, args, options);
            // argv[0] becomes the program path, which setpriv execs after the four inserted
            // options.
            args[0] = QUILL_PRINTER_APP;
            args.insert(args.begin(), {"setpriv", "--reuid=" + std::to_string(uid),
                                       "--regid=" + std::to_string(uid), "--clear-groups"});
            return runFor("setpriv", args, options);
        };
        const RunResult added = add(kNobody, "Mine");
        ASSERT_EQ(added.status, 0) << added.err << readFile(dir.file("home/server.log"));
        if (getuid() == 0) {
            const RunResult other = add(1, "Theirs");
            EXPECT_NE(other.status, 0);
            EXPECT_NE(other.err.find("Forbidden"), std::string::npos) << other.err;
        }
        // The user's own server: its socket is the user's alone.
        struct stat socket{};
        ASSERT_EQ(stat(dir.file("home/app.sock").c_str(), &socket), 0);
        EXPECT_EQ(socket.st_mode & 0777, 0700u);
        if (getuid() == 0) {
            EXPECT_EQ(socket.st_uid, kNobody);
        }
        const std::string document = dir.file("label.pwg");
        writePwg(document, {pwgPage(PwgType::sgray8, 300, 200, "ramp")});
        // Makes the document world-readable, so reading it does not depend on which uid opens it.
        chmod(document.c_str(), 0644);
        const RunResult printed = runFor(QUILL_PRINTER_APP,
                                         {"quill-printer-app", "submit", "-u", server + "/ipp/print/Mine", document},
                                         options);
        ASSERT_EQ(printed.status, 0) << printed.err;
        // Waits up to 100 × 50 ms = 5 s for the job's bytes to reach the capture file.
        for (int i = 0; i < 100 && fs::file_size(capture) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GT(fs::file_size(capture), 0u);
    }
    // These checks run after the block's end has destroyed the first server's object.
    const std::string state = dir.file("home/config/quill-printer-app/quill-printer-app.state");
    ASSERT_TRUE(fs::exists(state)) << readFile(dir.file("home/server.log"));
    EXPECT_NE(readFile(state).find("Mine"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir.file("home/run/quill-printer-app")));
    struct stat info{};
    ASSERT_EQ(stat(state.c_str(), &info), 0);
    // Both the state file (0600) and its two directories (0700) are closed to other users.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const char *folder : {"home/config/quill-printer-app", "home/run/quill-printer-app"}) {
        struct stat folderInfo{};
        ASSERT_EQ(stat(dir.file(folder).c_str(), &folderInfo), 0);
        EXPECT_EQ(folderInfo.st_mode & 0777, 0700u) << folder;
    }
    if (getuid() == 0) {
        EXPECT_EQ(info.st_uid, kNobody);
    }
    // The printer comes back with the next server.
    UserServer again(dir, port, "again.log");
    ASSERT_TRUE(again.ready());
    const RunResult jobs = runFor(QUILL_PRINTER_APP, {"quill-printer-app", "jobs", "-u", server + "/ipp/print/Mine"},
                                  options);
    EXPECT_EQ(jobs.status, 0) << jobs.err;
}

}  // namespace
}  // namespace quill::test
