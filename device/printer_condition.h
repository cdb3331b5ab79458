// What a printer status word means for printing, in one place: which
// conditions stop a job, and what the user should do about them.
#ifndef QUILL_DEVICE_PRINTER_CONDITION_H
#define QUILL_DEVICE_PRINTER_CONDITION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Status bits under which the printer cannot print: lid open, no paper,
// paper jammed, overheated, no print head, voltage too high or too low,
// cutter error, PSRAM error, shutting down. "Printing", "will shut down",
// the font memory and the paper-sensor learning bits do not stop a job.
#define QUILL_STATUS_CANNOT_PRINT 0x257Fu

// The bits of status that stop printing (0: the printer can print).
uint32_t quillStatusBlocking(uint32_t status);

// One line for the user, in plain words, about the bits of status that stop
// printing: what is wrong and what to do, one condition after another
// ("Out of paper: load paper to continue; Lid open: close the lid to
// continue"). Writes at most size bytes, always terminated; an empty text
// when nothing stops printing.
void quillStatusAdvice(uint32_t status, char *text, size_t size);

// Every bit of status in plain words, the ones that stop printing first
// (their advice, as quillStatusAdvice gives it), then the others ("printing",
// "will switch off soon", ...); "Ready" when no bit is set. Bits the printer
// has no meaning for are named by number. The printer's own texts
// (PrinterStatusFill) stay what machine-readable output shows.
void quillStatusWords(uint32_t status, char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
