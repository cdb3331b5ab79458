// The paper this printer takes, as PWG media names: sheets, labels,
// continuous strips and receipt rolls, all printed edge to edge.
#ifndef QUILL_PRINTER_APP_MEDIA_H
#define QUILL_PRINTER_APP_MEDIA_H

#include <pappl/pappl.h>

namespace quill::app {

// The widest page the head prints: 2592 dots at 300 dpi, in hundredths of mm.
constexpr int kHeadWidthHmm = 21945;
constexpr int kResolutionDpi = 300;
constexpr int kHeadDots = 2592;

// PWG name of the media loaded when nothing else is known (the PPD's default).
extern const char kDefaultMedia[];

// Fills the media list, the roll limits, the source and the ready media of
// data for a printer whose head is not known: every size up to 2592 dots.
// Every name is a static string.
void fillMedia(pappl_pr_driver_data_t &data);

// The same for a head of headDots dots at dpi: only the sizes whose pages
// fit it, the roll range up to its width, and (when no listed label or roll
// fits) a continuous roll of its width. The default and ready media become
// labelDefault's. Names stay valid for the life of the process.
void fillMedia(pappl_pr_driver_data_t &data, int headDots, int dpi);

// Whether a page widthHmm wide has at most headDots dots at dpi.
bool mediaFits(int widthHmm, int headDots, int dpi);

// The medium a head starts with: 4 x 6 in where it fits, otherwise the
// widest listed label or roll that fits (a roll of the head's width when
// none does).
const char *labelDefault(int headDots, int dpi);

// Sets media (size and the source, type and tracking of the roll) to the
// PWG size name; false when the name is not a size.
bool setMediaCol(pappl_media_col_t &media, const char *name);

}  // namespace quill::app

#endif
