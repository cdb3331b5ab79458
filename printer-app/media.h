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
// data. Every name is a static string.
void fillMedia(pappl_pr_driver_data_t &data);

}  // namespace quill::app

#endif
