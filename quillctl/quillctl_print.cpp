// quillctl print: pictures and PDF pages to the printer, each page sent as
// the filter sends it (speed, darkness, image, feed) through the library's
// page path.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "device/printer_condition.h"
#include "protocol/device_commands.h"
#include "pictures/picture.h"
#include "pictures/picture_fit.h"
#include "quillctl/progress_bar.h"
#include "quillctl/quillctl.h"
#include "transfer/page_frames.h"

namespace quill::ctl {

using pictures::loadPictures;
using pictures::Picture;
using pictures::rotateQuarter;
using pictures::rotationFitsBetter;
using pictures::scaleToWidth;

namespace {

// Printed to standard output by wantsHelp when any argument is --help or -h.
const char kPrintUsage[] =
    "usage: quillctl print FILE... [--width DOTS] [--no-rotate] [--mode MODE] [--darkness N] [--speed N]\n"
    "Prints PNG, JPEG, PBM/PGM/PPM and PDF files (PDF through Ghostscript), one page\n"
    "per picture or PDF page. Pictures wider than the printer (its product reply) are\n"
    "shrunk to fit, turned a quarter first when that prints them larger.\n"
    "  --width DOTS   scale every page to this width (needed for file: devices)\n"
    "  --no-rotate    never turn a page\n"
    "  --mode MODE    auto (default: text and lines by threshold, photos and greys by\n"
    "                 error diffusion), 5 error diffusion, 0 and 1 thresholds, 2-4\n"
    "                 ordered dithers\n"
    "  --darkness N   1-15 (default 8)\n"
    "  --speed N      1-5 (default 5)\n"
    "Stops at a frame boundary when the printer reports no paper or an open lid\n"
    "(exit status 2) and on Ctrl-C (130).\n";

// Defaults match the usage text: auto mode, darkness 8, speed 5, turning allowed.
struct PrintOptions {
    std::vector<std::string> files;
    size_t width = 0;  // 0: the printer's, shrinking only
    bool rotate = true;
    int32_t mode = kAutoPrintMode;
    int darkness = 8;
    int speed = 5;
};

// strtol skips leading blanks and stops at the first non-digit, so "12x" fails because end points
// at 'x'. The empty check is needed because strtol returns 0 for "", which would otherwise pass a
// range that starts at 0.
bool number(const std::string &text, long low, long high, long &value)
{
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

// Walks the arguments once; each option that takes a value consumes the following argument. A lone
// "-" does not count as an option and is kept as a file. At least one file is required.
bool parse(const Options &options, PrintOptions &print, int &exit)
{
    const auto &args = options.args;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        long value = 0;
        // Moves i onto the value even when the value is refused; parse then returns false, so the
        // skipped index does not matter.
        auto valueOf = [&](long low, long high) {
            return i + 1 < args.size() && number(args[++i], low, high, value);
        };
        if (arg == "--width") {
            if (!valueOf(8, static_cast<long>(kMaxPageDots))) {
                exit = failWith(kUsage, "--width takes dots, 8-65535");
                return false;
            }
            print.width = static_cast<size_t>(value);
        } else if (arg == "--no-rotate") {
            print.rotate = false;
        } else if (arg == "--mode") {
            // "auto" is tested before the number so it is not handed to strtol, which would reject
            // it.
            if (i + 1 < args.size() && args[i + 1] == "auto") {
                print.mode = kAutoPrintMode;
                i++;
            } else if (!valueOf(0, 5)) {
                exit = failWith(kUsage, "--mode takes auto or 0-5");
                return false;
            } else {
                print.mode = static_cast<int32_t>(value);
            }
        } else if (arg == "--darkness") {
            if (!valueOf(0, 15)) {
                exit = failWith(kUsage, "--darkness takes 0-15");
                return false;
            }
            print.darkness = static_cast<int>(value);
        } else if (arg == "--speed") {
            if (!valueOf(0, 255)) {
                exit = failWith(kUsage, "--speed takes 0-255 (the printer's scale: 1-5)");
                return false;
            }
            print.speed = static_cast<int>(value);
        } else if (arg.size() > 1 && arg[0] == '-') {
            exit = failWith(kUsage, "unknown print option " + arg + ": see quillctl print --help");
            return false;
        } else {
            print.files.push_back(arg);
        }
    }
    if (print.files.empty()) {
        exit = failWith(kUsage, "print needs at least one file: see quillctl print --help");
        return false;
    }
    return true;
}

// The printer's line width and resolution from its product reply.
bool productOf(QuillSession *session, size_t &width, uint32_t &dpi, int &exit)
{
    // A missing item reads as "" through operator[], and strtoul turns that into 0, which the
    // width test below catches.
    Items product;
    if (!ask(session, getPrinterInfoProductData(), product, exit))
        return false;
    width = std::strtoul(product["widthMaxDot"].c_str(), nullptr, 10);
    dpi = static_cast<uint32_t>(std::strtoul(product["dpi"].c_str(), nullptr, 10));
    // Zero or a width over kMaxPageDots cannot be used, so the user is told to give --width
    // instead.
    if (width == 0 || width > kMaxPageDots) {
        exit = failWith(kFailed, "the printer reports a width of \"" + product["widthMaxDot"] +
                                     "\" dots: give --width DOTS");
        return false;
    }
    return true;
}

// A page ready to go, its bytes known before the job's first byte goes out:
// its dots packed and its coding planned, its image then coded as it is
// sent; or, once a later page is ready too, its image coded and held, which
// takes less memory than its dots.
struct Page {
    // Holds the page's dots and its coding plan; null once hold has coded the image into image.
    std::unique_ptr<PageEncoder> encoder;
    std::vector<uint8_t> image;  // when encoder is null
    size_t bytes = 0;            // its frames in all: start, image, end
    const std::string *file = nullptr;

    // Codes the whole image into memory, reserving its planned size first, then drops the encoder
    // to free the dots. It returns what finish returned. The sink always returns true, so only the
    // encoder itself can fail.
    bool hold()
    {
        image.reserve(encoder->sequenceBytes());
        const bool coded = encoder->finish([&](const uint8_t *data, size_t length) {
            image.insert(image.end(), data, data + length);
            return true;
        });
        encoder.reset();
        return coded;
    }
};

// False with a message when the page cannot be coded.
bool preparePage(const Picture &picture, const PrintOptions &print, size_t fixedBytes, Page &page,
                 std::string &error)
{
    // create returns null for pages it cannot code; the message puts the limit at 65535 lines.
    auto encoder = PageEncoder::create(print.mode, picture.width, picture.height);
    if (!encoder) {
        error = "cannot code a page of " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                " dots (at most 65535 lines)";
        return false;
    }
    // grey is read row by row, width bytes per row, so row y starts at y * width.
    for (size_t y = 0; y < picture.height; y++)
        encoder->pushLine(&picture.grey[y * picture.width], picture.width);
    // Zero planned bytes is how the encoder reports that the page cannot be coded.
    const size_t image = encoder->sequenceBytes();
    if (image == 0) {
        error = "the page could not be coded";
        return false;
    }
    page.encoder = std::move(encoder);
    // Start and end frames are the same for every page, so fixedBytes is added to each page's
    // image size; the sum feeds the bar's total.
    page.bytes = fixedBytes + image;
    return true;
}

}  // namespace

int runPrint(const Options &options)
{
    if (wantsHelp(options, kPrintUsage))
        return kOk;
    PrintOptions print;
    int exit = kOk;
    if (!parse(options, print, exit))
        return exit;
    SessionPtr session(openSession(options, exit));
    if (!session)
        return exit;
    // False for a capture file: then there is no product reply or status to read, dpi stays at 300
    // and the width must come from --width.
    const bool answers = quillSessionCanRead(session.get()) != 0;

    size_t line = print.width;
    uint32_t dpi = 300;
    if (answers) {
        size_t printerWidth = 0;
        if (!productOf(session.get(), printerWidth, dpi, exit))
            return exit;
        // --width, when given, takes the place of the printer's own width.
        if (!line)
            line = printerWidth;
        uint32_t word = 0;
        QuillDeviceStatus status{};
        // The printer's state is checked before any file is loaded, so no paper or an open lid
        // stops the job before work begins.
        if (quillSessionQueryStatus(session.get(), &word, &status) != 0)
            return failDevice(status);
        if (quillStatusBlocking(word)) {
            char advice[256];
            quillStatusAdvice(word, advice, sizeof advice);
            return failWith(kCannotPrint, std::string("the printer cannot print: ") + advice);
        }
    } else if (!line) {
        return failWith(kUsage, "a capture file cannot tell the printer's width: give --width DOTS");
    }

    // Every page is dithered and its coding planned before the first byte
    // goes out: a file that cannot be read stops the job before anything is
    // printed, and the bar knows the job's size. The last page (the only one
    // of most jobs) is coded as it is sent, the others held coded.
    const std::vector<uint8_t> startFrames = pageStartFrames(static_cast<int16_t>(print.speed),
                                                             static_cast<int16_t>(print.darkness));
    // Built once and sent around every page.
    const std::vector<uint8_t> endFrames = pageEndFrames();
    std::vector<Page> pages;
    size_t total = 0;
    for (const std::string &file : print.files) {
        std::vector<Picture> pictures;
        std::string error;
        if (!loadPictures(file, dpi, pictures, error))
            return failWith(kFailed, error);
        for (Picture &picture : pictures) {
            // Turning comes before scaling so that the scale works on the final orientation.
            if (print.rotate && rotationFitsBetter(picture.width, picture.height, line))
                picture = rotateQuarter(picture);
            // With --width every page is scaled to it, larger or smaller. Without it, only pages
            // wider than the line are shrunk.
            if (print.width || picture.width > line)
                picture = scaleToWidth(picture, line);
            // Before the next page is added, the previous one is coded and held, so at the end
            // only the last page keeps its encoder. A failure here is reported under the previous
            // page's file.
            if (!pages.empty() && !pages.back().hold())
                return failWith(kFailed, *pages.back().file + ": the page could not be coded");
            Page page;
            if (!preparePage(picture, print, startFrames.size() + endFrames.size(), page, error))
                return failWith(kFailed, file + ": " + error);
            // Points into print.files, which is not changed after parse, so the name stays
            // reachable for as long as pages does.
            page.file = &file;
            // total is the byte count the bar runs to: for two pages it is twice the start and end
            // frames plus both image sizes.
            total += page.bytes;
            pages.push_back(std::move(page));
        }
    }

    // Reached when every file loaded with no pictures in it.
    if (pages.empty())
        return failWith(kFailed, "nothing to print: the files hold no pages");
    // From here on, Ctrl-C cancels this session, and the send loop stops at a frame boundary
    // instead of the program dying mid-frame.
    setInterruptible(session.get());
    // The bar names the page being sent.
    auto pageLabel = [&](size_t page) {
        return "printing " + shown(*pages[page].file) + ", page " + std::to_string(page + 1) + " of " +
               std::to_string(pages.size());
    };
    // Starts labelled with the first page; relabel changes the label as each page begins.
    ProgressBar bar(showProgress(options), total, pageLabel(0));
    const auto start = std::chrono::steady_clock::now();
    size_t sent = 0;  // bytes of whole frames the printer took
    bool linkStopped = false;
    QuillDeviceStatus status{};
    // Whole frames to the printer; false once it stops taking them.
    auto send = [&](const uint8_t *data, size_t length) {
        size_t offset = 0;
        while (offset < length) {
            // offset is moved by the call itself; the loop ends only when it reaches length or the
            // call fails.
            if (quillSessionSend(session.get(), data, length, &offset, 2048, &status) != 0) {
                linkStopped = true;
                sent += offset;
                return false;
            }
            bar.update(sent + offset);
        }
        sent += length;
        return true;
    };
    // Counts whole pages sent, so after the loop it also tells how far the job got.
    size_t pagesSent = 0;
    for (; pagesSent < pages.size(); pagesSent++) {
        Page &page = pages[pagesSent];
        bar.relabel(pageLabel(pagesSent));
        if (!send(startFrames.data(), startFrames.size()))
            break;
        // The last page is coded while it is sent; the held pages send their coded bytes.
        const bool image = page.encoder ? page.encoder->finish(send) : send(page.image.data(), page.image.size());
        // When image is false but the link did not stop, the coding failed partway through, which
        // is told apart after the loop.
        if (!image || !send(endFrames.data(), endFrames.size()))
            break;
        // Its memory goes once it is sent.
        page.encoder.reset();
        // Swapping with an empty vector gives back the memory, which clear would keep.
        std::vector<uint8_t>().swap(page.image);
    }
    // The bar is closed and the handler released before any message is printed, so the message
    // does not mix with the bar.
    bar.finish();
    setInterruptible(nullptr);
    // Three ways to stop early: coding failed, Ctrl-C, or a device error, each with its own exit
    // code and the count of pages sent.
    if (pagesSent < pages.size()) {
        const std::string sentPages = std::to_string(pagesSent) + " of " + std::to_string(pages.size()) + " pages";
        if (!linkStopped)
            return failWith(kFailed, *pages[pagesSent].file + ": the page could not be coded (" + sentPages +
                                         " sent, the printer may hold part of the next)");
        if (status.code == QUILL_DEVICE_INTERRUPTED)
            return failWith(kInterrupted, "interrupted after a whole frame; " + sentPages +
                                              " sent, the printer may hold part of the next");
        return failDevice(status, " (" + sentPages + " sent)");
    }
    // Measured from the bar's start, so it covers sending and the last page's coding, not loading
    // or coding the held pages.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // JSON goes to standard output; the human summary only appears where the bar was shown.
    if (options.json)
        std::printf("{\"pages\":%zu,\"bytes\":%zu,\"seconds\":%.3f}\n", pages.size(), sent, seconds);
    else if (showProgress(options))
        std::fprintf(stderr, "printed %zu page%s, %s in %.1f s\n", pages.size(), pages.size() == 1 ? "" : "s",
                     formatBytes(static_cast<double>(sent)).c_str(), seconds);
    return kOk;
}

}  // namespace quill::ctl
