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

// One line for the user about the bits of status that stop printing: the
// printer's English status texts, then what to do ("load paper", "close the
// lid", ...). Writes at most size bytes, always terminated; an empty text
// when nothing stops printing.
void quillStatusAdvice(uint32_t status, char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
