// Printer status words as text, in Chinese and English at once.
#ifndef QUILL_PROTOCOL_STATUS_TEXT_H
#define QUILL_PROTOCOL_STATUS_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Appends, for each of bits 0..13 set in status (in bit order), its text
// closed by ";" to the texts already in chinese and english (UTF-8). With
// empty buffers the longest results need 171 and 192 bytes, terminator
// included. Higher bits are ignored; no bit leaves both buffers unchanged.
void PrinterStatusFill(uint32_t status, char *chinese, char *english);

#ifdef __cplusplus
}
#endif

#endif
