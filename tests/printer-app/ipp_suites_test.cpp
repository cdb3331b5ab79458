// CUPS's own IPP conformance suites against a Quill printer: ipp-2.0.test
// (with the IPP/1.1 tests it includes) and ipp-everywhere.test, which prints
// the PWG raster sample documents it names, made here by Ghostscript.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "tests/printer-app/app_server.h"
#include "tests/support/temp_dir.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;

const char kSuiteDir[] = "/usr/share/cups/ipptool";

// PostScript for the sample documents: a 4 x 6 in photo (a colour gradient
// with discs) and its grey twin, and A4 or Letter documents of text-like
// strokes and tints, one page or three.
std::string photo(bool colour)
{
    return std::string("%!PS\n<< /PageSize [288 432] >> setpagedevice\n") +
           "0 1 287 { /x exch def " + (colour ? "x 288 div 0.4 1 x 288 div sub setrgbcolor" : "x 288 div setgray") +
           " x 0 1 432 rectfill } for\n"
           "0 0 0 setrgbcolor 144 216 60 0 360 arc fill\n"
           "1 1 1 setrgbcolor 100 300 30 0 360 arc fill\nshowpage\n";
}

std::string document(double width, double height, int pages)
{
    std::string ps = "%!PS\n<< /PageSize [" + std::to_string(width) + " " + std::to_string(height) +
                     "] >> setpagedevice\n/Helvetica findfont 14 scalefont setfont\n";
    for (int page = 1; page <= pages; page++) {
        ps += "0.85 setgray 36 " + std::to_string(height - 120) + " " + std::to_string(width - 72) +
              " 60 rectfill 0 setgray\n";
        for (int line = 0; line < 30; line++)
            ps += "72 " + std::to_string(height - 160 - line * 18) + " moveto (Quill page " + std::to_string(page) +
                  ", line " + std::to_string(line + 1) + ": the quick brown fox jumps over the lazy dog) show\n";
        ps += "showpage\n";
    }
    return ps;
}

// Renders every sample the suite names at 300 dpi, black_1 and sgray_8 (the
// printer's raster types).
void makeSamples(const TempDir &dir)
{
    const struct {
        const char *name;
        std::string postscript;
    } documents[] = {
        {"color.jpg-4x6", photo(true)},
        {"gray.jpg-4x6", photo(false)},
        {"document-a4", document(595, 842, 3)},
        {"document-letter", document(612, 792, 3)},
        {"onepage-a4", document(595, 842, 1)},
        {"onepage-letter", document(612, 792, 1)},
    };
    const struct {
        const char *folder;
        const char *space, *bits;
    } types[] = {{"black-1", "3", "1"}, {"sgray-8", "18", "8"}};
    for (const auto &type : types) {
        const std::string folder = dir.file(std::string("pwg-raster-samples-300dpi/") + type.folder);
        fs::create_directories(folder);
        for (const auto &doc : documents) {
            const std::string source = dir.write(std::string(doc.name) + ".ps", doc.postscript);
            const std::string out = folder + "/" + doc.name + "-" + type.folder + "-300dpi.pwg";
            RunOptions options;
            options.timeoutSeconds = 120;
            const RunResult made =
                runFor("gs", {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pwgraster", "-r300",
                              std::string("-dcupsColorSpace=") + type.space,
                              std::string("-dcupsBitsPerColor=") + type.bits, "-sOutputFile=" + out, source},
                       options);
            ASSERT_EQ(made.status, 0) << "gs: " << made.err;
            ASSERT_GT(fs::file_size(out), 0u) << out;
        }
    }
    // The documents of ipp-1.1.test: PDF and PostScript (sent only to
    // printers that take those formats) and colour and grey JPEG pictures.
    const struct {
        const char *file, *device;
        std::string postscript;
    } others[] = {
        {"document-a4.ps", nullptr, document(595, 842, 2)},
        {"document-letter.ps", nullptr, document(612, 792, 2)},
        {"document-a4.pdf", "pdfwrite", document(595, 842, 2)},
        {"document-letter.pdf", "pdfwrite", document(612, 792, 2)},
        {"color.jpg", "jpeg", photo(true)},
        {"gray.jpg", "jpeggray", photo(false)},
    };
    for (const auto &other : others) {
        const std::string source = dir.write(other.device ? std::string(other.file) + ".ps" : other.file,
                                              other.postscript);
        if (!other.device)
            continue;
        RunOptions options;
        options.timeoutSeconds = 120;
        const RunResult made =
            runFor("gs", {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-r100", std::string("-sDEVICE=") + other.device,
                          "-sOutputFile=" + dir.file(other.file), source},
                   options);
        ASSERT_EQ(made.status, 0) << "gs: " << made.err;
    }
}

class IppSuites : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *suite : {"ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"})
            if (!fs::exists(fs::path(kSuiteDir) / suite))
                GTEST_SKIP() << "CUPS's IPP test suites (cups-ipp-utils) are not installed";
        server_ = std::make_unique<AppServer>();
        // A capture file keeps every job fast; the tests are about IPP.
        server_->addPrinter("Quill", "file://" + server_->dir().write("capture.bin", ""));
        for (const char *suite : {"ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"})
            fs::copy_file(fs::path(kSuiteDir) / suite, server_->dir().file(suite));
        ASSERT_NO_FATAL_FAILURE(makeSamples(server_->dir()));
        ASSERT_NO_FATAL_FAILURE(placeOtherSamples());
    }

    // ipptool reads every FILE the suite names while parsing it, also for
    // tests it skips: the samples of resolutions and raster types this
    // printer does not offer (skipped, since it does not advertise them) are
    // placeholders that are never sent.
    void placeOtherSamples()
    {
        const std::string suite = readFile(server_->dir().file("ipp-everywhere.test"));
        const std::regex named("FILE (pwg-raster-samples-[^\\s]+\\.pwg)");
        std::set<std::string> files;
        for (std::sregex_iterator it(suite.begin(), suite.end(), named), end; it != end; ++it)
            files.insert((*it)[1].str());
        ASSERT_GT(files.size(), 12u);
        for (const std::string &name : files) {
            const fs::path path = server_->dir().file(name);
            if (fs::exists(path))
                continue;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "not sent: the printer offers 300 dpi black_1 and sgray_8 only\n";
        }
    }

    // Runs a suite; its report on failure. The report is kept in report_.
    ::testing::AssertionResult passes(const std::string &suite)
    {
        const std::string document = server_->dir().file("pwg-raster-samples-300dpi/sgray-8/onepage-a4-sgray-8-300dpi.pwg");
        const RunResult run = server_->ipptool(
            {"-V", "2.0", "-t", "-f", document, server_->printerUri("Quill"), server_->dir().file(suite)}, 900);
        report_ = run.out;
        if (run.timedOut)
            return ::testing::AssertionFailure() << suite << " did not finish:\n" << run.out;
        if (run.status != 0) {
            const std::string log = server_->log();
            return ::testing::AssertionFailure() << suite << " failed:\n" << run.out << run.err
                                                 << (server_->running() ? "" : "\nThe server is gone. Its log ends:\n")
                                                 << (server_->running() ? "" : log.substr(log.size() > 4000 ? log.size() - 4000 : 0));
        }
        // ipptool stops reading a suite at a file it cannot read, and still
        // exits with 0.
        if (run.err.find("cannot be read") != std::string::npos || run.out.find("[PASS]") == std::string::npos)
            return ::testing::AssertionFailure() << suite << " did not run whole:\n" << run.out << run.err;
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<AppServer> server_;
    std::string report_;
};

TEST_F(IppSuites, Ipp20)
{
    EXPECT_TRUE(passes("ipp-2.0.test"));
}

TEST_F(IppSuites, IppEverywhere)
{
    EXPECT_TRUE(passes("ipp-everywhere.test"));
    // Every sample of the printer's raster types was sent (none skipped as
    // missing), plain and compressed.
    for (const char *type : {"black-1", "sgray-8"})
        for (const char *doc : {"color.jpg-4x6", "gray.jpg-4x6", "document-a4", "document-letter", "onepage-a4",
                                "onepage-letter"})
            for (const char *how : {"", ", deflate", ", gzip"}) {
                const std::string line = std::string("Print ") + doc + " @ 300dpi, " + type + how;
                const size_t at = report_.find(line + " ");
                ASSERT_NE(at, std::string::npos) << line << "\n" << report_;
                EXPECT_NE(report_.find("[PASS]", at), std::string::npos) << line;
                EXPECT_LT(report_.find("[PASS]", at), report_.find("\n", at)) << line << " did not pass";
            }
    // The samples were printed, not only accepted.
    EXPECT_EQ(server_->log().find("Aborted"), std::string::npos) << server_->log();
}

}  // namespace
}  // namespace quill::test
