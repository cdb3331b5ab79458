// quillctl's picture decoding on arbitrary files: PNG, JPEG and PBM/PGM/PPM,
// then the fitting to a line.
#include "pictures/picture.h"
#include "pictures/picture_fit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quill::pictures::Picture picture;
    std::string error;
    if (!quill::pictures::decodePicture(data, size, picture, error))
        return 0;
    // Small pictures only: the fitting is linear in the pixels.
    if (picture.width * picture.height > (1u << 20))
        return 0;
    if (quill::pictures::rotationFitsBetter(picture.width, picture.height, 64))
        picture = quill::pictures::rotateQuarter(picture);
    quill::pictures::scaleToWidth(picture, 64);
    return 0;
}
