// quill-emulate: what the printer makes of a command stream.
//
//   quill-emulate STREAM [--png DIR]
//
// Lists the stream's frames with their meaning, rebuilds every page from its
// image packets and, with --png, writes DIR/page-N.png (black dots black),
// creating DIR when it is missing. A damaged or cut stream is reported on
// standard error with the byte offset where it goes wrong; every page
// completed before that point is still listed and written.
//
// Exit status: 0 for a whole, well-formed stream; 1 for a damaged or cut
// stream, an unreadable STREAM or a page that cannot be written; 2 for a
// wrong command line.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pages/page_png.h"
#include "pages/printer_emulator.h"

namespace {

const char kHelp[] =
    "usage: quill-emulate STREAM [--png DIR]\n"
    "\n"
    "What the printer makes of a command stream (a capture from quillctl's file:\n"
    "device, or the filter's output): lists every frame with its meaning and\n"
    "rebuilds every page from its image packets.\n"
    "\n"
    "Options:\n"
    "  --png DIR   write each page as DIR/page-N.png (black dots black), creating\n"
    "              DIR when it is missing\n"
    "  --help      this text\n"
    "\n"
    "A damaged or cut stream is reported with the byte offset where it goes wrong;\n"
    "every page completed before it is still listed and written.\n"
    "\n"
    "Exit status: 0 a whole, well-formed stream; 1 a damaged or cut stream, an\n"
    "unreadable STREAM or a page that cannot be written; 2 a wrong command line.\n";

int usage(const std::string &problem)
{
    std::fprintf(stderr, "quill-emulate: %s: see quill-emulate --help\n", problem.c_str());
    return 2;
}

// Creates the directory and any missing parents, as mkdir -p does.
bool makeDirectories(const std::string &path, std::string &error)
{
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        struct stat info;
        if (mkdir(prefix.c_str(), 0777) != 0 && (errno != EEXIST || stat(prefix.c_str(), &info) != 0 ||
                                                 !S_ISDIR(info.st_mode))) {
            error = "cannot create " + prefix + ": " + std::strerror(errno == EEXIST ? ENOTDIR : errno);
            return false;
        }
        if (end == std::string::npos)
            return true;
    }
}

// Black dots inside the page's width; the padding bits of a last byte do
// not print.
size_t blackDots(const quill::emulator::Page &page)
{
    const size_t rowBytes = page.rowBytes();
    const unsigned tail = page.width % 8;
    const uint8_t lastMask = tail ? static_cast<uint8_t>(0xFF << (8 - tail)) : 0xFF;
    size_t black = 0;
    for (size_t i = 0; i < page.packed.size(); i++) {
        const uint8_t mask = i % rowBytes == rowBytes - 1 ? lastMask : 0xFF;
        black += static_cast<size_t>(__builtin_popcount(page.packed[i] & mask));
    }
    return black;
}

void listFrames(const std::vector<quill::emulator::Frame> &frames)
{
    // Runs of data packets are shown as one line.
    for (size_t i = 0; i < frames.size(); i++) {
        const auto &f = frames[i];
        if (f.group == 5 && f.command == 0x0D) {
            size_t j = i, bytes = 0;
            for (; j < frames.size() && frames[j].group == 5 && frames[j].command == 0x0D; j++)
                bytes += frames[j].payload.size();
            std::printf("%8zu  image data, %zu packets, %zu bytes\n", f.offset, j - i, bytes);
            i = j - 1;
            continue;
        }
        std::printf("%8zu  %s%s\n", f.offset, quill::emulator::describe(f).c_str(), f.enciphered ? " (enciphered)" : "");
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    std::string streamPath, pngDir;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            pngDir = argv[++i];
        else if (std::strcmp(argv[i], "--png") == 0)
            return usage("--png needs a directory");
        else if (streamPath.empty() && argv[i][0] != '-')
            streamPath = argv[i];
        else
            return usage(std::string(argv[i][0] == '-' ? "unknown option " : "more than one STREAM: ") + argv[i]);
    }
    if (streamPath.empty())
        return usage("no STREAM given");

    std::string error;
    if (!pngDir.empty() && !makeDirectories(pngDir, error)) {
        std::fprintf(stderr, "quill-emulate: %s\n", error.c_str());
        return 1;
    }
    std::ifstream in(streamPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quill-emulate: cannot read %s: %s\n", streamPath.c_str(), std::strerror(errno));
        return 1;
    }
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // A damaged stream still gives every frame and page before the damage.
    std::vector<quill::emulator::Frame> frames;
    std::string damage;
    const bool framed = quill::emulator::parseFrames(stream.data(), stream.size(), frames, damage);
    listFrames(frames);
    std::vector<quill::emulator::Page> pages;
    std::string replayError;
    const bool replayed = quill::emulator::replay(frames, pages, replayError);
    // A cut frame also leaves its page unfinished; the cut is what to report.
    if (framed && !replayed)
        damage = replayError;

    bool written = true;
    for (size_t n = 0; n < pages.size(); n++) {
        const auto &page = pages[n];
        const size_t black = blackDots(page);
        const double dots = double(page.width) * page.height;
        std::printf("page %zu: %u x %u dots, %zu black (%.1f%%), %u data packets\n", n + 1, page.width, page.height,
                    black, dots > 0 ? 100.0 * black / dots : 0.0, page.dataPackets);
        if (!pngDir.empty()) {
            const std::string path = pngDir + "/page-" + std::to_string(n + 1) + ".png";
            if (!quill::emulator::writePagePng(path, page, error)) {
                std::fprintf(stderr, "quill-emulate: %s\n", error.c_str());
                written = false;
            }
        }
    }
    if (!framed || !replayed) {
        std::fprintf(stderr, "quill-emulate: %s; %zu whole page%s kept\n", damage.c_str(), pages.size(),
                     pages.size() == 1 ? "" : "s");
        return 1;
    }
    return written ? 0 : 1;
}
