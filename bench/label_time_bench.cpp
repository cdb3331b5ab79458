// Time to a printed label: each label in each print mode coded as quillctl
// sends it (speed and darkness, the image sequence, a feed), with the job's
// bytes and the seconds they take over a serial link.
//
//   label_time_bench [--baud N] NAME=PICTURE...
//
// One line per label and mode: the image sequence's bytes, the job's bytes
// (the image plus the page's fixed frames) and the job's seconds at N baud
// (default 115200), 10 bits a byte as 8N1 sends them. The printer's answers
// to the job's commands and its printing are not counted: bench/
// label_time_bench.sh measures a real run beside this.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pictures/picture.h"
#include "transfer/page_frames.h"

namespace {

// quillctl's defaults, which the measured run uses too.
constexpr int16_t kSpeed = 5;
constexpr int16_t kDarkness = 8;

// The print modes as quillctl's --mode and the printer application's
// quill-print-mode name them; the filter's PPD offers the numbered ones.
const struct {
    const char *name;
    int32_t mode;
} kModes[] = {{"auto", quill::kAutoPrintMode}, {"5 photo", 5},
              {"0 text", 0},                   {"1 bold-text", 1},
              {"2 ordered-dither", 2},         {"3 clustered-dither", 3},
              {"4 fine-dither", 4}};

// The image sequence's bytes, coded frame by frame as the programs send it;
// 0 when the page cannot be coded.
size_t imageBytes(const quill::pictures::Picture &picture, int32_t mode)
{
    auto encoder = quill::PageEncoder::create(mode, picture.width, picture.height);
    if (!encoder)
        return 0;
    for (size_t y = 0; y < picture.height; y++)
        encoder->pushLine(&picture.grey[y * picture.width], picture.width);
    size_t bytes = 0;
    const bool coded = encoder->finish([&](const uint8_t *, size_t length) {
        bytes += length;
        return true;
    });
    return coded ? bytes : 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    unsigned long baud = 115200;
    std::vector<std::pair<std::string, std::string>> labels;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const size_t equals = arg.find('=');
        if (arg == "--baud" && i + 1 < argc) {
            baud = std::strtoul(argv[++i], nullptr, 10);
            if (baud == 0) {
                std::fputs("label_time_bench: --baud takes a rate above 0\n", stderr);
                return 2;
            }
        } else if (equals != std::string::npos && equals > 0) {
            labels.emplace_back(arg.substr(0, equals), arg.substr(equals + 1));
        } else {
            std::fputs("usage: label_time_bench [--baud N] NAME=PICTURE...\n", stderr);
            return 2;
        }
    }
    const size_t fixed = quill::pageStartFrames(kSpeed, kDarkness).size() + quill::pageEndFrames().size();
    const double bytesPerSecond = static_cast<double>(baud) / 10;
    std::printf("Time to a printed label at %lu baud (8N1: %.0f bytes/s); a job is the image and %zu bytes\n"
                "of fixed frames (speed, darkness, feed)\n",
                baud, bytesPerSecond, fixed);
    std::printf("%-14s %-11s %-19s %12s %10s %9s\n", "label", "dots", "mode", "image bytes", "job bytes", "seconds");
    for (const auto &[name, path] : labels) {
        std::vector<quill::pictures::Picture> pages;
        std::string error;
        if (!quill::pictures::loadPictures(path, 300, pages, error) || pages.empty()) {
            std::fprintf(stderr, "label_time_bench: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        const quill::pictures::Picture &picture = pages[0];
        const std::string dots = std::to_string(picture.width) + " x " + std::to_string(picture.height);
        for (const auto &m : kModes) {
            const size_t image = imageBytes(picture, m.mode);
            if (image == 0) {
                std::fprintf(stderr, "label_time_bench: %s cannot be coded in mode %s\n", name.c_str(), m.name);
                return 1;
            }
            std::printf("%-14s %-11s %-19s %12zu %10zu %9.2f\n", name.c_str(), dots.c_str(), m.name, image,
                        image + fixed, static_cast<double>(image + fixed) / bytesPerSecond);
        }
    }
    return 0;
}
