// Tone stages of the enhancement pipeline: contrast-limited adaptive
// histogram equalisation (CLAHE) of grey and colour images, colour to grey,
// and an unsharp mask.
#ifndef QUILL_IMAGING_TONE_H
#define QUILL_IMAGING_TONE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// _CLAHE statuses.
enum {
    CLAHE_OK = 0,
    CLAHE_TOO_MANY_REGIONS_X = -1,
    CLAHE_TOO_MANY_REGIONS_Y = -2,
    CLAHE_WIDTH_NOT_DIVISIBLE = -3,
    CLAHE_HEIGHT_NOT_DIVISIBLE = -4,
    CLAHE_NO_RANGE = -6,
    CLAHE_TOO_FEW_REGIONS = -7,
    CLAHE_NO_MEMORY = -8,
};

// Enhances the colour image src (three bytes per pixel) into the first
// 3 * width * height bytes of dst, which holds 6 * width * height bytes (the
// rest is work space for the colour planes).
void rgbHeightenHistogram(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height, uint8_t tilesX,
                          uint8_t tilesY, uint8_t bins, uint8_t clipLimit);

// Enhances the grey image src into dst (which may be src). The region counts
// are the first at or above tilesX / tilesY (up to 255) that divide the width
// / height. dst ends as the enhanced image or an unchanged copy of src.
void imageHeightenHistogram(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height, uint8_t tilesX,
                            uint8_t tilesY, uint8_t bins, uint8_t clipLimit);

// CLAHE in place over regionsX * regionsY regions; min and max are the
// darkest and brightest value present. Returns one of the statuses above;
// on failure the image is untouched. bins 0 means 128; clipLimit 1.0 leaves
// the image as it is, clipLimit <= 0 means no clipping.
int32_t _CLAHE(uint8_t *image, uint32_t width, uint32_t height, uint8_t min, uint8_t max, uint32_t regionsX,
               uint32_t regionsY, uint32_t bins, float clipLimit);

// The steps of _CLAHE.
void MakeLut(uint8_t *lut, uint8_t min, uint8_t max, uint32_t bins);
void MakeHistogram(const uint8_t *region, uint32_t width, uint32_t regionWidth, uint32_t regionHeight,
                   uint64_t *histogram, uint32_t bins, const uint8_t *lut);
void ClipHistogram(uint64_t *histogram, uint32_t bins, uint64_t clipCount);
void MapHistogram(uint64_t *histogram, uint8_t min, uint8_t max, uint32_t bins, uint64_t regionPixels);
void Interpolate(uint8_t *block, uint32_t width, const uint64_t *mapLU, const uint64_t *mapRU,
                 const uint64_t *mapLB, const uint64_t *mapRB, uint32_t blockWidth, uint32_t blockHeight,
                 const uint8_t *lut);

// grey = trunc(0.2989 red + 0.587 green + 0.114 blue) in single precision,
// at most 255.
void rgb2Gray(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height);

// Unsharp mask: (strength + 1) * pixel - strength * (neighbour sum) / (4r^2 +
// 4r) over the (2r + 1)^2 - 1 neighbours, clamped. A radius below 1 has no
// neighbourhood and copies src. Returns width.
int32_t sharpening(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height, int8_t radius,
                   int8_t strength);

#ifdef __cplusplus
}
#endif

#endif
