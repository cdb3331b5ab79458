// quillctl's picture decoding on arbitrary files: PNG, JPEG and PBM/PGM/PPM,
// then the fitting to a line.
#include "pictures/picture.h"
#include "pictures/picture_fit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quill::ctl::Picture picture;
    std::string error;
    if (!quill::ctl::decodePicture(data, size, picture, error))
        return 0;
    // Small pictures only: the fitting is linear in the pixels.
    if (picture.width * picture.height > (1u << 20))
        return 0;
    if (quill::ctl::rotationFitsBetter(picture.width, picture.height, 64))
        picture = quill::ctl::rotateQuarter(picture);
    quill::ctl::scaleToWidth(picture, 64);
    return 0;
}
