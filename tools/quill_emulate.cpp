// quill-emulate: what the printer makes of a command stream.
//
//   quill-emulate STREAM [--png DIR]
//
// Lists the stream's frames with their meaning, rebuilds every page from its
// image packets and, with --png, writes DIR/page-N.png (black dots black).
// Errors in the stream are reported with their byte offset; exit status 1.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/printer_emulator.h"

namespace {

// Writes the page as a one-bit grey PNG. A libpng error jumps back through setjmp, which turns ok
// false. The result is true only when every row was written and the file closed successfully.
bool writePng(const std::string &path, const quill::emulator::Page &page)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, page.width, page.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // The printer's 1 is a black dot; a one-bit grey PNG's 1 is white.
        std::vector<png_byte> row(page.width / 8);
        for (uint32_t y = 0; y < page.height; y++) {
            for (size_t i = 0; i < row.size(); i++)
                row[i] = static_cast<png_byte>(~page.packed[y * row.size() + i]);
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// Bad arguments exit with status 2, so they can be told apart from an unreadable or invalid
// stream, which exits with 1.
int usage()
{
    std::fputs("usage: quill-emulate STREAM [--png DIR]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char *argv[])
{
    std::string streamPath, pngDir;
    // --png consumes the next argument as DIR. The first argument not starting with '-' is the
    // stream. Anything else, such as a second stream or a trailing --png, prints the usage.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            pngDir = argv[++i];
        else if (streamPath.empty() && argv[i][0] != '-')
            streamPath = argv[i];
        else
            return usage();
    }
    if (streamPath.empty())
        return usage();

    std::ifstream in(streamPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quill-emulate: cannot read %s\n", streamPath.c_str());
        return 1;
    }
    // The whole file is read into memory before parsing.
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::vector<quill::emulator::Frame> frames;
    std::string error;
    // Frames parsed before an error are still listed below. The listing therefore shows what came
    // before the failing offset, and only then does the program exit with status 1.
    const bool framed = quill::emulator::parseFrames(stream.data(), stream.size(), frames, error);
    // Runs of data packets are shown as one line.
    for (size_t i = 0; i < frames.size(); i++) {
        const auto &f = frames[i];
        // Group 5, command 0x0D is the image data packet. j runs to the end of the run, and
        // setting i = j - 1 lets the loop's i++ land on the first frame after it. For example,
        // data frames 3 to 7 give j = 8, print "5 packets" and continue at frame 8.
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
    if (!framed) {
        std::fprintf(stderr, "quill-emulate: %s\n", error.c_str());
        return 1;
    }

    std::vector<quill::emulator::Page> pages;
    if (!quill::emulator::replay(frames, pages, error)) {
        std::fprintf(stderr, "quill-emulate: %s\n", error.c_str());
        return 1;
    }
    for (size_t n = 0; n < pages.size(); n++) {
        const auto &page = pages[n];
        size_t black = 0;
        // Each 1 bit is a black dot, so popcount counts the black dots in a byte. The percentage
        // is taken over 8 dots per byte, and an empty page reports 0 rather than dividing by zero.
        for (uint8_t b : page.packed)
            black += static_cast<size_t>(__builtin_popcount(b));
        std::printf("page %zu: %u x %u dots, %zu black (%.1f%%), %u data packets\n", n + 1, page.width, page.height,
                    black, page.packed.empty() ? 0.0 : 100.0 * black / (8.0 * page.packed.size()), page.dataPackets);
        if (!pngDir.empty()) {
            // Pages are numbered from 1. The first PNG that cannot be written stops the program
            // with status 1, and files already written are left in place.
            const std::string path = pngDir + "/page-" + std::to_string(n + 1) + ".png";
            if (!writePng(path, page)) {
                std::fprintf(stderr, "quill-emulate: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
