/*
 * Turns a job's IPP options into the values a page is printed with. darknessLevel and speedLevel
 * map PAPPL's numbers onto the printer's level scales. printMode picks a mode from the vendor
 * keyword or the content hint. pageSettings joins all three for one job, and printModeKeyword maps
 * a mode back to its keyword for the log.
 */
#include "printer-app/job_settings.h"

#include <algorithm>
#include <cstring>

namespace quill::app {

const char kPrintModeOption[] = "quill-print-mode";
const char kPrintModeAuto[] = "auto";
// The PPD's PrintMode choices by number: 0 text, 1 bold text, 2 ordered,
// 3 clustered, 4 fine ordered, 5 photo.
const char *const kPrintModeKeywords[] = {"text",         "bold-text",   "ordered-dither", "clustered-dither",
                                          "fine-dither",  "photo",       nullptr};

int16_t darknessLevel(int configured, int printDarkness)
{
    // For example, configured 50 moved by 30 gives 80, which lands on level 1 + (80 * 14 + 50) /
    // 100 = 12.
    const int combined = std::clamp(configured + printDarkness, 0, 100);
    // Rounded to the nearest level: 0 -> 1, 50 -> 8, 100 -> 15.
    return static_cast<int16_t>(1 + (combined * (kDarknessLevels - 1) + 50) / 100);
}

int16_t speedLevel(int printSpeed)
{
    if (printSpeed <= 0)
        return kSpeedLevels;
    // Rounded to the nearest level: 6350 gives (6350 + 1270) / 2540 = 3, 100 gives 0 and 20000
    // gives 8, and the last two are clamped into 1-5.
    const int level = (printSpeed + kSpeedStep / 2) / kSpeedStep;
    return static_cast<int16_t>(std::clamp(level, 1, kSpeedLevels));
}

int32_t printMode(const char *keyword, pappl_content_t content)
{
    // The loop stops at the table's null entry; "auto" is not in the table, so it falls through to
    // the content choice just as an unknown keyword does.
    if (keyword)
        for (int32_t mode = 0; kPrintModeKeywords[mode]; mode++)
            if (!std::strcmp(keyword, kPrintModeKeywords[mode]))
                return mode;
    switch (content) {
    case PAPPL_CONTENT_TEXT:
        return kModeText;
    case PAPPL_CONTENT_GRAPHIC:
    case PAPPL_CONTENT_TEXT_AND_GRAPHIC:
        return kModeBoldText;
    case PAPPL_CONTENT_PHOTO:
        return kModeErrorDiffusion;
    default:
        return kAutoPrintMode;
    }
}

const char *printModeKeyword(int32_t mode)
{
    if (mode >= 0 && mode <= kModeErrorDiffusion)
        return kPrintModeKeywords[mode];
    return kPrintModeAuto;
}

PageSettings pageSettings(const pappl_pr_options_t &options)
{
    PageSettings settings;
    settings.darkness = darknessLevel(options.darkness_configured, options.print_darkness);
    settings.speed = speedLevel(options.print_speed);
    const char *keyword = cupsGetOption(kPrintModeOption, options.num_vendor, options.vendor);
    // When the job has no vendor option, cupsGetOption gives null and the mode follows
    // print-content-optimize alone.
    settings.mode = printMode(keyword, options.print_content_optimize);
    return settings;
}

}  // namespace quill::app
