// The print modes compared on one label: error diffusion (5), the 128
// threshold (0) and the automatic mode, each through the page encoder and
// rebuilt from its stream as the printer would print it.
//
//   auto_mode_bench NAME PICTURE [--grey X,Y,W,H]... [--crop X,Y,W,H --pictures DIR]
//
// For each mode, one line: the image stream's bytes; the isolated dots (a
// dot whose four neighbours all differ from it) within 2 dots of an edge of
// the threshold page, outside the grey regions; and for each grey region
// (given in dots, top left) the mean grey of its printed dots against the
// picture's, as a percentage of full scale, 4 dots in from its border. With
// --crop, the crop of each page is written as DIR/NAME-MODE.png.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pages/page_png.h"
#include "pages/printer_emulator.h"
#include "pictures/picture.h"
#include "transfer/page_frames.h"

namespace {

// A region in dots, measured from the top left.
struct Box {
    long x = 0, y = 0, w = 0, h = 0;
};

// Only four comma-separated integers with a positive width and height are accepted. Negative x and
// y pass here.
bool parseBox(const char *text, Box &box)
{
    return std::sscanf(text, "%ld,%ld,%ld,%ld", &box.x, &box.y, &box.w, &box.h) == 4 && box.w > 0 && box.h > 0;
}

// Holds the size of the coded stream and the single page rebuilt from it.
struct Printed {
    size_t bytes = 0;
    quill::emulator::Page page;
};

// Pushes the grey picture through the encoder line by line, then parses and replays the stream as
// the printer would. Any failure, or a replay that yields anything other than exactly one page,
// returns false.
bool print(int32_t mode, const quill::pictures::Picture &picture, Printed &out)
{
    auto encoder = quill::PageEncoder::create(mode, picture.width, picture.height);
    if (!encoder)
        return false;
    for (size_t y = 0; y < picture.height; y++)
        encoder->pushLine(&picture.grey[y * picture.width], picture.width);
    SendPack stream = encoder->finish();
    out.bytes = stream.length;
    std::vector<quill::emulator::Frame> frames;
    std::vector<quill::emulator::Page> pages;
    std::string error;
    const bool ok = quill::emulator::parseFrames(stream.data, stream.length, frames, error) &&
                    quill::emulator::replay(frames, pages, error) && pages.size() == 1;
    // The stream is freed before the result is checked, so it is released on both paths.
    freeSendPack(stream);
    if (!ok) {
        std::fprintf(stderr, "auto_mode_bench: %s\n", error.c_str());
        return false;
    }
    out.page = std::move(pages[0]);
    return true;
}

// Rows are packed most significant bit first, and a set bit is a printed dot. For example, x = 10
// reads byte 1 of the row with mask 0x20.
bool dot(const quill::emulator::Page &page, long x, long y)
{
    return page.packed[static_cast<size_t>(y) * page.rowBytes() + static_cast<size_t>(x) / 8] & (0x80 >> (x % 8));
}

// The margin widens every box on all four sides.
bool inside(const std::vector<Box> &boxes, long x, long y, long margin)
{
    for (const Box &b : boxes)
        if (x >= b.x - margin && x < b.x + b.w + margin && y >= b.y - margin && y < b.y + b.h + margin)
            return true;
    return false;
}

// Isolated dots near the threshold page's edges, outside the grey regions.
size_t edgeDots(const quill::emulator::Page &page, const quill::emulator::Page &threshold, long width, long height,
                const std::vector<Box> &greys)
{
    // A threshold dot is an edge when any in-bounds four-neighbour differs from it.
    auto edge = [&](long x, long y) {
        const bool d = dot(threshold, x, y);
        return (x > 0 && dot(threshold, x - 1, y) != d) || (x + 1 < width && dot(threshold, x + 1, y) != d) ||
               (y > 0 && dot(threshold, x, y - 1) != d) || (y + 1 < height && dot(threshold, x, y + 1) != d);
    };
    // Each edge marks the 5 x 5 window around it, so a marked dot lies within 2 dots of an edge in
    // x and y.
    std::vector<uint8_t> nearEdge(static_cast<size_t>(width * height), 0);
    for (long y = 0; y < height; y++)
        for (long x = 0; x < width; x++)
            if (edge(x, y))
                for (long dy = -2; dy <= 2; dy++)
                    for (long dx = -2; dx <= 2; dx++)
                        if (y + dy >= 0 && y + dy < height && x + dx >= 0 && x + dx < width)
                            nearEdge[static_cast<size_t>((y + dy) * width + x + dx)] = 1;
    size_t count = 0;
    // The outer ring is skipped, so all four neighbours exist without bounds checks.
    for (long y = 1; y + 1 < height; y++)
        for (long x = 1; x + 1 < width; x++) {
            // Dots within 3 of a grey region are left out, along with those far from any edge.
            if (!nearEdge[static_cast<size_t>(y * width + x)] || inside(greys, x, y, 3))
                continue;
            const bool d = dot(page, x, y);
            if (dot(page, x - 1, y) != d && dot(page, x + 1, y) != d && dot(page, x, y - 1) != d &&
                dot(page, x, y + 1) != d)
                count++;
        }
    return count;
}

// Printed mean grey minus the picture's, in percent of full scale.
double greyError(const quill::emulator::Page &page, const quill::pictures::Picture &picture, const Box &b)
{
    double source = 0, printed = 0;
    size_t n = 0;
    // Both sides are inset by 4 dots. A box 8 dots or less across leaves n at 0, and the result is
    // 0.
    for (long y = b.y + 4; y < b.y + b.h - 4; y++)
        for (long x = b.x + 4; x < b.x + b.w - 4; x++) {
            source += picture.grey[static_cast<size_t>(y) * picture.width + static_cast<size_t>(x)];
            // A printed dot counts as black (0) and a blank one as white (255), on the picture's
            // grey scale.
            printed += dot(page, x, y) ? 0 : 255;
            n++;
        }
    // For example, a source mean of 100 and a printed mean of 127.5 give (27.5 / 255) * 100, about
    // +10.8.
    return n ? (printed - source) / static_cast<double>(n) / 255 * 100 : 0;
}

// Copies the crop bit by bit into a page of the crop's size, since crop.x need not fall on a byte
// boundary.
bool writeCrop(const quill::emulator::Page &page, const Box &crop, const std::string &path)
{
    quill::emulator::Page out;
    out.width = static_cast<uint32_t>(crop.w);
    out.height = static_cast<uint32_t>(crop.h);
    // The buffer is zeroed so that only the set dots need copying.
    out.packed.assign(out.rowBytes() * out.height, 0);
    for (long y = 0; y < crop.h; y++)
        for (long x = 0; x < crop.w; x++)
            if (dot(page, crop.x + x, crop.y + y))
                out.packed[static_cast<size_t>(y) * out.rowBytes() + static_cast<size_t>(x) / 8] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
    std::string error;
    if (!quill::emulator::writePagePng(path, out, error)) {
        std::fprintf(stderr, "auto_mode_bench: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fputs("usage: auto_mode_bench NAME PICTURE [--grey X,Y,W,H]... [--crop X,Y,W,H --pictures DIR]\n", stderr);
        return 2;
    }
    const std::string name = argv[1];
    std::vector<Box> greys;
    Box crop;
    std::string pictures;
    // Options are read in pairs from argv[3]. A last option with no value after it is not reached
    // by this loop.
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        Box box;
        // A --grey or --crop whose box fails parseBox is reported as a bad option.
        if (option == "--grey" && parseBox(argv[i + 1], box)) {
            greys.push_back(box);
        } else if (option == "--crop" && parseBox(argv[i + 1], box)) {
            crop = box;
        } else if (option == "--pictures") {
            pictures = argv[i + 1];
        } else {
            std::fprintf(stderr, "auto_mode_bench: bad option %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<quill::pictures::Picture> pages;
    std::string error;
    if (!quill::pictures::loadPictures(argv[2], 300, pages, error) || pages.empty()) {
        std::fprintf(stderr, "auto_mode_bench: %s\n", error.c_str());
        return 1;
    }
    // Only the first loaded picture is measured.
    const quill::pictures::Picture &picture = pages[0];
    const long width = static_cast<long>(picture.width), height = static_cast<long>(picture.height);
    // Regions must lie inside the picture, since greyError and dot index without bounds checks.
    for (const Box &b : greys)
        if (b.x < 0 || b.y < 0 || b.x + b.w > width || b.y + b.h > height) {
            std::fprintf(stderr, "auto_mode_bench: a grey region lies outside the %ld x %ld picture\n", width, height);
            return 2;
        }

    // The order matters: printed[1] is the threshold page that edgeDots uses as the edge reference
    // for every mode.
    const struct {
        const char *label;
        int32_t mode;
    } modes[] = {{"diffusion", 5}, {"threshold", 0}, {"automatic", quill::kAutoPrintMode}};
    Printed printed[3];
    for (size_t m = 0; m < 3; m++)
        if (!print(modes[m].mode, picture, printed[m]))
            return 1;
    std::printf("%s (%ld x %ld dots)\n", name.c_str(), width, height);
    for (size_t m = 0; m < 3; m++) {
        const quill::emulator::Page &page = printed[m].page;
        std::printf("  %-10s %8zu bytes  %6zu edge dots", modes[m].label, printed[m].bytes,
                    edgeDots(page, printed[1].page, width, height, greys));
        // Keeps the signed error of largest magnitude. For example, errors of -3.0 and +2.0 report
        // -3.0.
        double worst = 0;
        for (const Box &b : greys) {
            const double e = greyError(page, picture, b);
            if (std::fabs(e) > std::fabs(worst))
                worst = e;
        }
        if (!greys.empty())
            std::printf("  grey error (worst of %zu) %+6.1f %%", greys.size(), worst);
        std::printf("\n");
        // A crop is written only when both --pictures and a --crop box were given.
        if (!pictures.empty() && crop.w > 0 &&
            !writeCrop(page, crop, pictures + "/" + name + "-" + modes[m].label + ".png"))
            return 1;
    }
    return 0;
}
