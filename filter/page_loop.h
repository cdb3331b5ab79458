// The filter's page loop: every page of the CUPS raster stream becomes the
// printer's speed, darkness, image and feed frames on standard output.
#ifndef QUILL_FILTER_PAGE_LOOP_H
#define QUILL_FILTER_PAGE_LOOP_H

#include <cups/cups.h>
#include <stdint.h>

#include "filter/settings.h"

#ifdef __cplusplus
extern "C" {
#endif

// Prints every page of the raster stream on input with doc's speed, darkness
// and mode. Writes "PAGE: n copies" per page, and an allocation error, to
// standard error. Returns 0.
int print_bitmap(const PstopsDoc *doc, cups_file_t *input);

// Print modes other than 5: sets the bits of the black dots of lines of
// lineBytes * 8 grey bytes into lines of lineBytes packed bytes (cleared by
// the caller). Mode 0: grey <= 128; 2: ordered dither; 3: clustered dots;
// 4: 16 x 16 ordered dither; 1 and any other value: grey <= 160.
int32_t Gray2Bytes(const uint8_t *grey, uint8_t *packed, int32_t lineBytes, int32_t lines, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
