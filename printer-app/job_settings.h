// What a page is printed with: the printer's speed and darkness levels and
// the print mode, from a job's IPP options and the printer's defaults.
#ifndef QUILL_PRINTER_APP_JOB_SETTINGS_H
#define QUILL_PRINTER_APP_JOB_SETTINGS_H

#include <pappl/pappl.h>
#include <stdint.h>

#include "imaging/line_sink.h"

namespace quill::app {

// The printer's own scales: darkness 1 (lightest) to 15, speed 1 (slowest)
// to 5, print modes 0-5 as the filter knows them (5 dithers by error
// diffusion, 0 and 1 are thresholds, 2-4 ordered dithers).
constexpr int kDarknessLevels = 15;
constexpr int kSpeedLevels = 5;
constexpr int32_t kModeErrorDiffusion = 5;
constexpr int32_t kModeText = 0;
constexpr int32_t kModeBoldText = 1;

// print-speed is in hundredths of a millimetre per second; each of the
// printer's levels is taken as one inch per second.
constexpr int kSpeedStep = 2540;

// The vendor option that chooses the print mode itself.
extern const char kPrintModeOption[];
// Its keywords, index = mode for 0-5, plus "auto" (follow
// print-content-optimize). Null-terminated.
extern const char *const kPrintModeKeywords[];
extern const char kPrintModeAuto[];

struct PageSettings {
    int16_t speed = kSpeedLevels;
    int16_t darkness = 8;
    int32_t mode = kAutoPrintMode;
};

// printer-darkness-configured (0-100) moved by print-darkness (-100..100),
// clamped to 0-100, onto the levels 1-15 (50 is level 8).
int16_t darknessLevel(int configured, int printDarkness);

// print-speed onto levels 1-5; 0 (not given) is the fastest, as the filter's
// default.
int16_t speedLevel(int printSpeed);

// The vendor keyword when it names a mode, else the mode for the content:
// auto (the default) chooses by region (kAutoPrintMode: text by threshold,
// tones by error diffusion), photo dithers by error diffusion, text uses the
// 128 threshold, graphics the bolder 160 threshold so thin lines survive.
int32_t printMode(const char *keyword, pappl_content_t content);

// The vendor keyword of a mode printMode returns ("auto" for kAutoPrintMode),
// for the job's log.
const char *printModeKeyword(int32_t mode);

// All three from a job's options (the vendor option read from its vendor
// list).
PageSettings pageSettings(const pappl_pr_options_t &options);

}  // namespace quill::app

#endif
