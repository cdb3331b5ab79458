// Writes a one-page grey raster for the filter benchmark with libcups's
// writer: make_raster [--noise] OUT WIDTH HEIGHT [PGM]. The page is
// photo-like on top and text-like below, or noise throughout (the hardest to
// compress); PGM also gets the same page for other tools.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/grey_pages.h"
#include "tests/support/raster_writer.h"

int main(int argc, char *argv[])
{
    const bool noise = argc > 1 && std::strcmp(argv[1], "--noise") == 0;
    if (noise) {
        argv++;
        argc--;
    }
    if (argc != 4 && argc != 5) {
        std::fputs("usage: make_raster [--noise] OUT WIDTH HEIGHT [PGM]\n", stderr);
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    if (width <= 0 || height <= 1)
        return 2;
    std::vector<uint8_t> pixels;
    if (noise) {
        pixels = quill::test::greyNoise(width, height);
    } else {
        const int photoHeight = height / 2;
        pixels = quill::test::greyPhoto(width, photoHeight);
        const std::vector<uint8_t> text = quill::test::greyText(width, height - photoHeight);
        pixels.insert(pixels.end(), text.begin(), text.end());
    }
    quill::test::writeGreyRaster(argv[1], {{static_cast<unsigned>(width), static_cast<unsigned>(height), 1, pixels}});
    if (argc == 5) {
        FILE *pgm = std::fopen(argv[4], "wb");
        if (!pgm)
            return 1;
        std::fprintf(pgm, "P5\n%d %d\n255\n", width, height);
        std::fwrite(pixels.data(), 1, pixels.size(), pgm);
        std::fclose(pgm);
    }
    return 0;
}
