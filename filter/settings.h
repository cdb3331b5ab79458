// Job settings of the filter: built-in defaults, then the PPD's defaults, then
// the job's options, each later source overriding the earlier one.
#ifndef QUILL_FILTER_SETTINGS_H
#define QUILL_FILTER_SETTINGS_H

#include <cups/cups.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PstopsDoc {
    int32_t jobId;
    const char *user;   // borrowed from the argument vector
    const char *title;  // borrowed from the argument vector
    int32_t copies;
    int16_t speed;
    int16_t darkness;
    int16_t pageWidthMm;
    int16_t pageHeightMm;
    int16_t mode;  // 5: image pipeline; other values: fixed threshold or ordered dither
} PstopsDoc;

typedef struct PageListEntry {
    const char *name;
    uint32_t widthMm;
    uint32_t heightMm;
} PageListEntry;

// Named page sizes, matched case-sensitively against the whole page-size value.
extern const PageListEntry g_page_list[3];

// Fills doc from argv (job id, user, title, copies), the built-in defaults, the
// PPD named by the PPD environment variable and the parsed job options.
// doc keeps pointers into argv but none into options.
void set_pstops_options(PstopsDoc *doc, char *argv[], int num_options, cups_option_t *options);

// Overwrites the fields for which the PPD has a default; leaves doc untouched
// when PPD is unset or names no readable regular file of at most 4 MiB (a FIFO
// or a huge file counts as no PPD rather than holding up the job).
void set_pstops_with_ppd(PstopsDoc *doc);

#ifdef __cplusplus
}
#endif

#endif
