// Halftoning of grey images: error diffusion to two or sixteen levels, the
// best two-level threshold, bit packing, and the pixel-format copies that the
// enhancement pipeline's debug output uses. Grey images are one byte per
// pixel, row-major, 0 black, 255 white.
#ifndef QUILL_IMAGING_HALFTONE_H
#define QUILL_IMAGING_HALFTONE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint16_t Gray_Layer[17];       // band limits of gray256ToGray16
extern const uint8_t Gray_Data[16];         // the value of each band
extern const uint8_t Computation_Sheet3[8]; // bit number of the pixel at position 0..7
// Bit masks of pixel positions 0..7, for applications.
extern const int64_t p0, p1, p2, p3, p4, p5, p6, p7;

// Diffuses the error in place, rows top to bottom, each left to right.
// kernel 1: Floyd-Steinberg, 0: Stucki. levels 1: two levels (0 and 255) at
// threshold (0 means 127), 0: sixteen levels. Anything else leaves the image
// as it is.
void errDiffImg(uint8_t *image, uint32_t width, uint32_t height, int32_t kernel, int32_t levels,
                uint8_t threshold);

// Quantise pixel (x, y) in place and return its error.
int16_t getBinDiffFromErrDiff(uint8_t *image, uint32_t width, uint32_t x, uint32_t y, uint8_t threshold);
int16_t getGray16DiffFromErrDiff(uint8_t *image, uint32_t width, uint32_t x, uint32_t y, uint8_t threshold);

// Spread the error of pixel (x, y) over the neighbours not yet visited.
void m2errDiff(uint8_t *image, uint32_t width, uint32_t height, uint32_t x, uint32_t y, int16_t error);
void m3errDiff(uint8_t *image, uint32_t width, uint32_t height, uint32_t x, uint32_t y, int16_t error);

// pixel += error * weight / divisor (truncating), clamped to 0..255.
void errDiffWritePixel(uint8_t *image, uint32_t width, uint16_t x, uint16_t y, int16_t error, uint8_t weight,
                       uint8_t divisor);

// Otsu's threshold of the image's histogram; 0 when no split scores.
uint8_t getBestThreshold(const uint8_t *image, uint32_t width, uint32_t height);

// Every pixel to the middle of its band of 16: (v / 16) * 16 + 8.
void gray256ToGray16(uint8_t *image, uint32_t width, uint32_t height);

// Sets one bit per pixel below 128, bits running on through the image, most
// significant first. out holds width * height / 8 bytes cleared to zero.
void gray2BinByte(const uint8_t *image, uint8_t *out, uint32_t width, uint32_t height);

// (r, g, b) to (r, g, b, 255).
void rgb2RGBA(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height);
// g to (g, g, g) and to (g, g, g, 255).
void singleColor2GrayRGB(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height);
void singleColor2GrayRGBA(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height);
// rgb2RGBA when isColour is 1, else singleColor2GrayRGBA.
void outputDebugData(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height, int32_t isColour);

#ifdef __cplusplus
}
#endif

#endif
