// Bitmaps of 1, 4, 8, 24 and 32 bits per pixel to grey, with the channel
// weighting chosen per image to keep its colour contrast.
#ifndef QUILL_IMAGING_REALTIME_GREY_H
#define QUILL_IMAGING_REALTIME_GREY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Set once a 1-, 4- or 8-bit bitmap has been converted; from then on 24-bit
// bitmaps take the plain conversion and the value-90 light step.
extern int32_t isExistMultiformat;

// The 66 candidate weightings (Wa, Wb, Wc), multiples of 0.1 summing to 1,
// by Wa then Wb ascending.
extern const float rtWei[66][3];

// A new grey image of width * height bytes (free), or null. format: 1, 2, 3
// (1, 4, 8 bits through the palette of 4-byte entries), 5, 6 (24, 32 bits);
// any other leaves the image white. Rows are sourceCount / height bytes
// apart; a source too short for its rows is refused (null). light brightens
// (directMode) every pixel, else palette greys or the value 90; a light that
// is not a finite number counts as 0.
uint8_t *RGB2Gray(const uint8_t *source, uint64_t sourceCount, const uint8_t *palette, uint32_t paletteCount,
                  uint64_t format, int32_t width, float light, int32_t height, int32_t directMode);

// The contrast-keeping conversion of direct pixels (first three bytes b0,
// b1, b2 of every bitsPerPixel / 8) into out (width * height). 1, or 0 with
// out untouched when it cannot run.
int32_t RealTimeRGB2gray(int32_t height, int32_t width, int32_t rowBytes, const uint8_t *pixels,
                         uint16_t bitsPerPixel, uint8_t *out);
// The same, then neutral pixels of 90 or 91 brightened by light (0 when not
// a finite number). Returns 0.
int32_t RealTimeRGB2grayAddlight(int32_t height, int32_t width, int32_t rowBytes, const uint8_t *pixels,
                                 uint16_t bitsPerPixel, uint8_t *out, float light);

// A random permutation of 0 .. n - 1 (free), or null. Uses its own
// generator: the process's rand() state is left alone.
int32_t *GetRandArray(int32_t n);

// Copies rtWei (792 bytes) to destination.
void Wei(void *destination);

#ifdef __cplusplus
}
#endif

#endif
