// Reducing grey and colour images to one bit per pixel by simple means: the
// grey conversion, Floyd-Steinberg dither and threshold of the plain print
// path, and the ordered-dither converter Gray2SingleColor.
//
// Four-byte pixels are byte 0 alpha (carried, never decides anything), then
// red, green, blue. Grey images are one byte per pixel, 0 black, 255 white.
#ifndef QUILL_IMAGING_COLOR_REDUCTION_H
#define QUILL_IMAGING_COLOR_REDUCTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bayer index matrices, row-major; nothing reads them, applications may.
// Floyd16x16 has 254 at row 15, column 0, where the recursion gives 255.
extern const int32_t Floyd4x4[4][4];
extern const int32_t Floyd8x8[8][8];
extern const int32_t Floyd16x16[16][16];

// The dither's error of one pixel: channels 3, 2 and 1, in that order.
typedef struct DitherError {
    int32_t error3;
    int32_t error2;
    int32_t error1;
} DitherError;

// Grey = trunc((0.3 red + 0.59 green) + 0.11 blue) in double precision, into
// bytes 1 to 3 of dst; byte 0 is copied. src and dst may be the same buffer.
// Returns height.
int32_t gray(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst);

// Floyd-Steinberg error diffusion to black (255, 0, 0, 0) and white (all 255),
// in raster order. Neighbours are read from src and written to dst; the
// print path passes one buffer for both.
void dither(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst);

// 1 when white is at least as near as black, 0 when black is nearer.
int32_t getNearstColor(uint8_t a, uint8_t b, uint8_t c);

// The pixel at (row, column) with trunc(factor * error) added to each of bytes
// 3, 2, 1 (clamped), packed as byte 3 << 24 | byte 2 << 16 | byte 1 << 8 |
// byte 0; 0xFFFFFFFF outside the image.
uint32_t getPixel(const uint8_t *image, int32_t width, int32_t height, int32_t row, int32_t column,
                  const DitherError *error, float factor);

// Writes a packed pixel value; nothing outside the image.
void setPixel(uint8_t *image, int32_t width, int32_t height, int32_t row, int32_t column, uint32_t value);

uint8_t Clamp(int32_t value);

// Packs rows of ceil(width / 8) bytes into out (cleared by the caller), 1 for
// every pixel whose byte 1 is 142 or less. Returns the row length, 0 for an
// empty or negative size.
int32_t grayRGBA2SingleColor(const uint8_t *src, int32_t width, int32_t height, uint8_t *out);

// A new bitmap of height rows of 4 * ceil(width / 32) bytes, 1 = dark, row
// padding 0xFF; release with free. type -1 or 2: Bayer dither; 3: clustered
// dots; 4: nibble spreading (changes grey in place), then threshold 127; any
// other: threshold 142. Null for an empty size or no memory.
uint8_t *Gray2SingleColor(uint8_t *grey, void *reserved, int32_t width, int32_t height, int32_t type);

// The five methods behind Gray2SingleColor: out holds height rows of the
// returned stride, prefilled with 0xFF. Return the stride, or 0 (writing
// nothing) for an empty or negative size or a missing grey or out.
int32_t Gray2SingleColorTSC(const uint8_t *grey, int32_t width, int32_t height, uint8_t *out);
int32_t BitmapDiffuse(const uint8_t *grey, int32_t width, int32_t height, uint8_t *out);
int32_t wartermarkBitmapDiffuse(const uint8_t *grey, int32_t width, int32_t height, uint8_t *out);
int32_t BitmapFocuse(const uint8_t *grey, int32_t width, int32_t height, uint8_t *out);
int32_t BitmapNibbleDiffuse(uint8_t *grey, int32_t width, int32_t height, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
