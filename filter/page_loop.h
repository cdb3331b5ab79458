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
// and mode. Writes "PAGE: n copies" per page, and every failure as an
// "ERROR: " line, to standard error. Returns 0 when the job is done (an empty
// input is a job of no pages), 1 when it failed: input that is no raster
// stream or a damaged one, a page that cannot be printed or held, a failed
// write to standard output. Pages already sent stay sent.
int print_bitmap(const PstopsDoc *doc, cups_file_t *input);

// Asks the page loop to stop: it reads no more raster, finishes writing the
// frames of the page it is sending, and returns. Safe in a signal handler.
void cancel_print_bitmap(void);

// Print modes other than 5: sets the bits of the black dots of lines of
// lineBytes * 8 grey bytes into lines of lineBytes packed bytes (cleared by
// the caller). Mode 0: grey <= 128; 2: ordered dither; 3: clustered dots;
// 4: 16 x 16 ordered dither; 1 and any other value: grey <= 160.
int32_t Gray2Bytes(const uint8_t *grey, uint8_t *packed, int32_t lineBytes, int32_t lines, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
