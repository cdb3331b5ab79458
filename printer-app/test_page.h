// The printer's test page: a PWG raster page of the loaded medium with the
// patterns that show what the head and the dither do (a frame, a grey ramp,
// fine lines, a checkerboard and diagonals).
#ifndef QUILL_PRINTER_APP_TEST_PAGE_H
#define QUILL_PRINTER_APP_TEST_PAGE_H

#include <pappl/pappl.h>

#include <string>

namespace quill::app {

// Writes the page, 8-bit grey at 300 dpi, widthHmm x lengthHmm (hundredths
// of a millimetre; the width is cut to the head's), as a PWG raster document
// on fd (left open). False with error set when it cannot be written.
bool writeTestPage(int fd, int widthHmm, int lengthHmm, std::string &error);

// PAPPL's test-page callback: the page for the printer's default medium in
// the spool directory; its file name in buffer, or null on failure.
const char *makeTestPage(pappl_printer_t *printer, char *buffer, size_t size);

}  // namespace quill::app

#endif
