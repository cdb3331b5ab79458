// make install and make uninstall (scripts/install.sh and scripts/uninstall.sh):
// the uninstall removes exactly what the install put in place, and the
// loader's cache is refreshed only for a folder the loader searches and never
// for a staged install. A stand-in ldconfig, found on PATH as a user's
// install finds the real one, says which folders are searched and counts its
// runs, so the system's cache is never touched; one install runs against the
// system's own ldconfig.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quill::test;
namespace fs = std::filesystem;

struct InstallCase {
    const char *name;
    std::vector<const char *> components;
    bool staged;           // DESTDIR=<root>, prefix /usr/local; else prefix <root>
    bool libdirSearched;   // the stand-in ldconfig lists the library's folder
    int ldconfigRuns;      // after install, and again after uninstall
    std::vector<const char *> installed;  // some files the install must put in place, under <root>
};

void PrintTo(const InstallCase &c, std::ostream *os)
{
    *os << c.name;
}

const InstallCase kCases[] = {
    {"PrivatePrefix", {"library"}, false, false, 0,
     {"/" QUILL_INSTALL_LIBDIR "/libquill.so.0", "/" QUILL_INSTALL_LIBDIR "/pkgconfig/quill.pc",
      "/include/quill/quill.h", "/include/quill/protocol/frame.h"}},
    {"PrefixTheLoaderSearches", {"library"}, false, true, 1, {"/" QUILL_INSTALL_LIBDIR "/libquill.so.0"}},
    {"StagedDriverAndLibrary", {"driver", "library"}, true, true, 0,
     {QUILL_CUPS_FILTER_DIR "/rastertoquill", QUILL_CUPS_PPD_DIR "/quill.ppd",
      "/usr/local/" QUILL_INSTALL_LIBDIR "/libquill.so.0"}},
};

class InstallTest : public ::testing::TestWithParam<InstallCase> {};

std::string systemPath()
{
    const char *path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
}

// Every file and folder under dir, for the failure message.
std::string listing(const fs::path &dir)
{
    std::string text;
    std::error_code error;
    if (fs::exists(dir, error))
        for (const auto &entry : fs::recursive_directory_iterator(dir, error))
            text += entry.path().string() + "\n";
    return text;
}

TEST_P(InstallTest, UninstallLeavesNothingBehind)
{
    const InstallCase &c = GetParam();
    TempDir dir;
    const std::string root = dir.file("root");
    const std::string record = dir.file("installed.txt");
    const std::string calls = dir.file("ldconfig-calls");
    const std::string libdir = c.staged ? "/usr/local/" QUILL_INSTALL_LIBDIR : root + "/" QUILL_INSTALL_LIBDIR;
    fs::create_directory(dir.file("bin"));
    const std::string ldconfig =
        dir.write("bin/ldconfig", "#!/bin/sh\n"
                              "if [ \"$1\" = -v ]; then\n"
                              "  printf '/nowhere: (from test)\\n\\tlibnone.so.1 -> libnone.so.1\\n'\n" +
                                  std::string(c.libdirSearched ? "  printf '" + libdir + ": (from test)\\n'\n" : "") +
                                  "  exit 0\n"
                                  "fi\n"
                                  "echo run >> '" + calls + "'\n");
    chmod(ldconfig.c_str(), 0755);
    if (c.staged)
        fs::create_directory(root);  // a packager's staging folder is its own
    auto runs = [&] { return static_cast<int>(readFile(calls).size() / 4); };

    ProcessOptions options;
    options.env = {{"PATH", dir.file("bin") + ":" + systemPath()},
                   {"CMAKE", CMAKE_COMMAND},
                   {"DESTDIR", c.staged ? std::optional<std::string>(root) : std::nullopt}};
    for (const char *component : c.components) {
        options.args = {"sh", QUILL_INSTALL_SH, QUILL_BUILD_DIR, record, "--component", component, "--prefix",
                        c.staged ? "/usr/local" : root};
        const ProcessResult installed = runProcess("/bin/sh", options);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    }
    for (const char *file : c.installed)
        EXPECT_TRUE(fs::exists(root + file)) << file << " not installed; under the root:\n" << listing(root);
    EXPECT_EQ(runs(), c.ldconfigRuns);

    options.env.erase("DESTDIR");
    options.args = {"sh", QUILL_UNINSTALL_SH, record};
    const ProcessResult removed = runProcess("/bin/sh", options);
    EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
    // Everything went, the folders the install created included.
    EXPECT_EQ(fs::exists(root), c.staged) << listing(root);
    EXPECT_EQ(listing(root), "");
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(runs(), 2 * c.ldconfigRuns);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What the install found in place stays: a folder that was there before with
// a file of someone else's, and a file added later to a folder the install
// created.
TEST(Uninstall, KeepsWhatWasThereBefore)
{
    TempDir dir;
    const std::string root = dir.file("root");
    const std::string record = dir.file("installed.txt");
    const std::string other = root + "/" QUILL_INSTALL_LIBDIR "/libother.so.1";
    fs::create_directories(root + "/" QUILL_INSTALL_LIBDIR);
    std::ofstream(other) << "not ours\n";

    ProcessOptions options;
    options.env = {{"CMAKE", CMAKE_COMMAND}, {"DESTDIR", std::nullopt}};
    options.args = {"sh", QUILL_INSTALL_SH, QUILL_BUILD_DIR, record, "--component", "library", "--prefix", root};
    ProcessResult result = runProcess("/bin/sh", options);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    dir.write("root/include/quill/notes.txt", "mine\n");

    options.args = {"sh", QUILL_UNINSTALL_SH, record};
    result = runProcess("/bin/sh", options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(readFile(other), "not ours\n");
    EXPECT_FALSE(fs::exists(root + "/" QUILL_INSTALL_LIBDIR "/libquill.so.0"));
    EXPECT_FALSE(fs::exists(root + "/" QUILL_INSTALL_LIBDIR "/pkgconfig"));
    EXPECT_TRUE(fs::exists(root + "/include/quill/notes.txt"));
    EXPECT_FALSE(fs::exists(root + "/include/quill/quill.h"));
    EXPECT_FALSE(fs::exists(root + "/include/quill/protocol"));
}

// Everything but the driver (whose folders are CUPS's own, outside any
// prefix) into a private prefix, with nothing stood in: the install finds the
// system's ldconfig by the user's PATH or in sbin, asks it which folders the
// loader searches, and leaves the cache alone for a folder it does not.
TEST(Install, FindsTheSystemsLdconfig)
{
    const ProcessResult which =
        runShell("command -v ldconfig || { [ -x /sbin/ldconfig ] && echo /sbin/ldconfig; } ||"
                 " { [ -x /usr/sbin/ldconfig ] && echo /usr/sbin/ldconfig; }", {"sh"});
    if (which.out.empty())
        GTEST_SKIP() << "no ldconfig on this system";
    const std::string ldconfig = which.out.substr(0, which.out.find('\n'));

    TempDir dir;
    const std::string root = dir.file("root");
    const std::string record = dir.file("installed.txt");
    ProcessOptions options;
    options.env = {{"CMAKE", CMAKE_COMMAND}, {"DESTDIR", std::nullopt}};
    std::string output;
    for (const char *component : {"library", "tools", "printer-app"}) {
        options.args = {"sh", QUILL_INSTALL_SH, QUILL_BUILD_DIR, record, "--component", component, "--prefix", root};
        const ProcessResult installed = runProcess("/bin/sh", options);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        output += installed.out;
    }
    EXPECT_NE(output.find("Loader cache: " + ldconfig + " not run (" + root + "/" QUILL_INSTALL_LIBDIR
                          " is not on its search path)"),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::exists(root + "/bin/quillctl")) << listing(root);
    EXPECT_TRUE(fs::exists(root + "/share/doc/quill/LICENSE")) << listing(root);

    options.args = {"sh", QUILL_UNINSTALL_SH, record};
    const ProcessResult removed = runProcess("/bin/sh", options);
    EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_EQ(listing(root), "");
}

TEST(Uninstall, WithoutARecordSaysSo)
{
    TempDir dir;
    const ProcessResult result =
        runProcess("/bin/sh", {{"sh", QUILL_UNINSTALL_SH, dir.file("installed.txt")}, {}, "/dev/null"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("nothing to remove"), std::string::npos) << result.err;
}

}  // namespace
