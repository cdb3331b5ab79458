// Picture decoding on arbitrary files: quillctl's whole-picture reading (PNG,
// JPEG and PBM/PGM/PPM, then the fitting to a line), and the printer
// application's, a row at a time and shrunk onto a page as it is read.
#include <cstdio>

#include "pictures/picture.h"
#include "pictures/picture_fit.h"
#include "pictures/picture_page.h"
#include "pictures/picture_rows.h"

namespace {

void wholePicture(const uint8_t *data, size_t size)
{
    quill::pictures::Picture picture;
    std::string error;
    if (!quill::pictures::decodePicture(data, size, picture, error))
        return;
    // Small pictures only: the fitting is linear in the pixels.
    if (picture.width * picture.height > (1u << 20))
        return;
    if (quill::pictures::rotationFitsBetter(picture.width, picture.height, 64))
        picture = quill::pictures::rotateQuarter(picture);
    quill::pictures::scaleToWidth(picture, 64);
}

void rowByRow(const uint8_t *data, size_t size)
{
    std::FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!file)
        return;
    // Limits that keep a run short; the reading is the server's.
    quill::pictures::RowLimits limits;
    limits.maxSide = 4096;
    limits.maxPixels = size_t{1} << 20;
    limits.maxMemory = size_t{4} << 20;
    std::string error;
    if (auto rows = quill::pictures::openPictureRows(file, error, limits)) {
        size_t lines = 0;
        quill::pictures::PageLines page;
        page.line = [&lines](const uint8_t *) { lines++; };
        page.stop = [] { return false; };
        // A page that turns wide pictures, and a turn bounded small.
        const bool read = quill::pictures::picturePage(*rows, 48, 64, page, error, 1024);
        if (read && lines != 64)
            __builtin_trap();
    }
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wholePicture(data, size);
    if (size > 0)
        rowByRow(data, size);
    return 0;
}
