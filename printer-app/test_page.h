// The printer's test page: a PWG raster page of the loaded medium that says
// what it is printed with (printer, medium, darkness, speed, print mode,
// date, in a small built-in font), with a barcode, a grey ramp and a grid of
// one-dot lines, laid out for the medium's width and length.
#ifndef QUILL_PRINTER_APP_TEST_PAGE_H
#define QUILL_PRINTER_APP_TEST_PAGE_H

#include <pappl/pappl.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace quill::app {

// The lines of text the page carries, in this order.
struct TestPageText {
    std::string printer;   // "PRINTER: Quill"
    std::string medium;    // "MEDIUM: 102 X 152 MM"
    std::string settings;  // "DARKNESS: 50  SPEED: 5 IN/S"
    std::string mode;      // "PRINT MODE: AUTO"
    std::string date;      // "DATE: 2026-12-13 09:30"
};

// The built-in font: 5 x 7 dots a character, upper case, digits and
// " -.:/()%+_#,=". Row r of character c is glyph(c)[r], its bit 4 the
// leftmost dot; characters it lacks are drawn as a box, lower case as upper.
const uint8_t *glyph(char c);

// The text as the page draws it: upper case.
std::string pageText(const std::string &text);

// Code 39 bars of text (pageText'd, start and stop added): true for a bar,
// one entry per narrow module, wide elements three modules, a narrow space
// between characters.
std::vector<bool> code39(const std::string &text);

// Writes the page, 8-bit grey at 300 dpi, widthHmm x lengthHmm (hundredths
// of a millimetre; the width is cut to headDots), as a PWG raster document
// on fd (left open). False with error set when it cannot be written.
bool writeTestPage(int fd, int widthHmm, int lengthHmm, int headDots, const TestPageText &text, std::string &error);

// PAPPL's test-page callback: the page for the printer's ready (else
// default) medium in the spool directory; its file name in buffer, or null
// on failure.
const char *makeTestPage(pappl_printer_t *printer, char *buffer, size_t size);

}  // namespace quill::app

#endif
