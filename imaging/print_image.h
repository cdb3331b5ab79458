// Turning a page of pixels into the packed page the printer prints: rows top
// to bottom, leftmost dot in the most significant bit, 1 = black.
//
// driveGetDataFromGrayImage is the filter's print path (grey, Floyd-Steinberg
// dither, threshold). getImageData is the general entry with a plain and an
// enhanced path; rgb2PrintData is the staged enhancement pipeline, each stage
// switched on by the presence of its parameter record.
#ifndef QUILL_IMAGING_PRINT_IMAGE_H
#define QUILL_IMAGING_PRINT_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Each buffer field is the stage's output. Null: the pipeline allocates and
// releases it. Given: cleared at the start of the call, never released.

// Contrast enhancement of the colour image; buffer: 6 * width * height bytes.
typedef struct RGBHistogramParam {
    uint8_t *buffer;
    uint8_t tilesX;
    uint8_t tilesY;
    uint8_t bins;
    uint8_t clipLimit;
} RGBHistogramParam;

// The grey image; buffer: width * height bytes.
typedef struct SingleColorDataParam {
    uint8_t *buffer;
} SingleColorDataParam;

// Unsharp mask; buffer: width * height bytes.
typedef struct SharpeningParam {
    uint8_t *buffer;
    int8_t radius;
    int8_t strength;
} SharpeningParam;

// Contrast enhancement of the grey image; buffer: width * height bytes.
typedef struct HistogramParam {
    uint8_t *buffer;
    uint8_t tilesX;
    uint8_t tilesY;
    uint8_t bins;
    uint8_t clipLimit;
} HistogramParam;

// Error diffusion: kernel 1 Floyd-Steinberg, 0 Stucki; levels 1 two, 0
// sixteen; bestThreshold 1 takes Otsu's threshold, otherwise 127.
typedef struct ErrDiffParam {
    int32_t kernel;
    int32_t levels;
    int32_t bestThreshold;
} ErrDiffParam;

// Four-byte (r, g, b, 255) copies of the image after each stage, each
// 4 * width * height bytes; null ones are skipped.
typedef struct DebugParam {
    uint8_t *rgbHistogramOut;
    uint8_t *grayOut;
    uint8_t *sharpenOut;
    uint8_t *histogramOut;
    uint8_t *errDiffOut;
    uint8_t *binaryOut;
} DebugParam;

RGBHistogramParam creatDefaultRGBHistogramParam(void);  // {null, 2, 2, 128, 5}
SingleColorDataParam creatDefaultSingleColorDataParam(void);
SharpeningParam creatDefaultSharpeningParam(void);      // {null, 2, 2}
HistogramParam creatDefaultHistogramParam(void);        // {null, 2, 2, 128, 5}
ErrDiffParam creatDefaultErrDiffParam(void);            // {0, 1, 1}
// Sets the six pointers to null; returns param.
DebugParam *creatDefaultDebugParam(DebugParam *param);

// A grey page (0 black .. 255 white) to a packed page of ceil(width / 8)
// bytes per row, Floyd-Steinberg dithered. Release with free. Null for no
// pixels, an empty size or no memory.
uint8_t *driveGetDataFromGrayImage(const uint8_t *pixels, uint32_t width, uint32_t height);

// Four-byte pixels (alpha, red, green, blue) to a packed page; release with
// free. ditherMode 1 dithers (enhanced path: error diffusion), 0 and 2 do
// not; invert complements the result; enhanced selects the pipeline.
// The plain path's rows are ceil(width / 8) bytes; the enhanced path's result
// is width * height / 8 bytes and stays white unless width is a multiple of 8.
// Null for no pixels, an empty size, ditherMode above 2 or no memory. The
// reserved arguments are not used.
uint8_t *getImageData(const uint8_t *pixels, int32_t width, int32_t height, int32_t reserved1, int32_t reserved2,
                      uint8_t ditherMode, uint8_t invert, uint8_t enhanced);

// The pipeline over a three-byte-pixel image into out (width * height / 8
// bytes cleared by the caller). Prints a progress marker per stage to
// standard error. Returns 1, or 0 (nothing written) for no image, no out, a
// width that is not a multiple of 8 or no memory for the stage buffers.
int32_t rgb2PrintData(const uint8_t *rgb, uint8_t *out, uint32_t width, uint32_t height,
                      RGBHistogramParam *rgbHistogram, SingleColorDataParam *singleColorData,
                      SharpeningParam *sharpen, HistogramParam *histogram, ErrDiffParam *errDiff,
                      DebugParam *debug);

#ifdef __cplusplus
}
#endif

#endif
