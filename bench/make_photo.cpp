// Writes the test suite's photo-like grey page as a PGM for
// bench/link_bench.sh: make_photo OUT WIDTH HEIGHT.
#include <cstdio>
#include <cstdlib>

#include "tests/support/grey_pages.h"

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fputs("usage: make_photo OUT WIDTH HEIGHT\n", stderr);
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    if (width <= 0 || height <= 0)
        return 2;
    FILE *pgm = std::fopen(argv[1], "wb");
    if (!pgm)
        return 1;
    const auto pixels = quill::test::greyPhoto(width, height);
    std::fprintf(pgm, "P5\n%d %d\n255\n", width, height);
    std::fwrite(pixels.data(), 1, pixels.size(), pgm);
    return std::fclose(pgm) == 0 ? 0 : 1;
}
