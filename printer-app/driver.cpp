/*
 * Describes the single Quill driver to PAPPL. drivers() hands over the static table, and
 * fillDriver answers PAPPL's driver callback: it wires in the raster, status, file, identify and
 * test-page callbacks, then fills the printer's capabilities. driverAttributes adds the vendor
 * print-mode option's keywords and a few IPP Everywhere attributes. autoAddDriver picks this
 * driver from a device's IEEE 1284 ID.
 */
#include "printer-app/driver.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "printer-app/job_settings.h"
#include "printer-app/media.h"
#include "printer-app/printer_icon.h"
#include "printer-app/printer_state.h"
#include "printer-app/printer_status.h"
#include "printer-app/identify.h"
#include "printer-app/picture_job.h"
#include "printer-app/raster_file.h"
#include "printer-app/raster_job.h"
#include "printer-app/test_page.h"

namespace quill::app {

const char kDriverName[] = "quill";

namespace {

// The driver name here is kDriverName, so fillDriver and autoAddDriver agree with the table by
// sharing that one constant.
pappl_pr_driver_t kDrivers[] = {
    {kDriverName, "Quill Thermal Printer", "MFG:Quill;MDL:Quill Thermal Printer;CMD:QUILL;", nullptr},
};

}  // namespace

pappl_pr_driver_t *drivers(int &count)
{
    count = static_cast<int>(std::size(kDrivers));
    return kDrivers;
}

ipp_t *driverAttributes()
{
    ipp_t *attrs = ippNew();
    // Counts the null-terminated keyword list plus one slot for auto. With kPrintModeKeywords
    // {"a", "b", null}, keywords runs 1, 2, 3 and stops at the null, giving values auto, a, b.
    size_t keywords = 1;
    while (kPrintModeKeywords[keywords - 1])
        keywords++;
    const char *values[8];
    values[0] = kPrintModeAuto;
    for (size_t i = 1; i < keywords; i++)
        values[i] = kPrintModeKeywords[i - 1];
    char supported[64];
    std::snprintf(supported, sizeof supported, "%s-supported", kPrintModeOption);
    // The attribute names are built from kPrintModeOption, so renaming the option renames both its
    // -supported and -default attributes.
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported, static_cast<int>(keywords), nullptr, values);
    char defaultName[64];
    std::snprintf(defaultName, sizeof defaultName, "%s-default", kPrintModeOption);
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, defaultName, nullptr, kPrintModeAuto);

    // What IPP Everywhere asks of every printer and PAPPL 1.3 leaves to the
    // driver.
    static const char *const kOverrides[] = {"document-number", "pages"};
    // The count 2 matches the two entries of kOverrides.
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr, kOverrides);
    ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
    return attrs;
}

bool fillDriver(pappl_system_t *system, const char *driverName, const char *, const char *,
                pappl_pr_driver_data_t *data, ipp_t **attrs, void *)
{
    // A null or different name is logged and refused, and PAPPL then gets no driver data.
    if (!driverName || std::strcmp(driverName, kDriverName)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "No driver named '%s': this application has the driver '%s'.",
                 driverName ? driverName : "(none)", kDriverName);
        return false;
    }

    // The raster callbacks receive PWG raster streamed by PAPPL, while printfile_cb takes
    // documents in data->format directly.
    data->rstartjob_cb = rasterStartJob;
    data->rstartpage_cb = rasterStartPage;
    data->rwriteline_cb = rasterWriteLine;
    data->rendpage_cb = rasterEndPage;
    data->rendjob_cb = rasterEndJob;
    data->status_cb = updatePrinterStatus;
    data->printfile_cb = printDocumentFile;
    data->identify_cb = identifyPrinter;
    data->testpage_cb = makeTestPage;
    attachPrinterState(*data);
    setPrinterIcons(*data);

    // Not PWG raster: PAPPL would look for its own picture filters to that
    // before ours (see picture_job.h). PWG raster still streams to the
    // raster callbacks above.
    data->format = kDriverFormat;
    std::strncpy(data->make_and_model, "Quill Thermal Printer", sizeof data->make_and_model - 1);
    data->ppm = 4;
    data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_LABEL | PAPPL_KIND_RECEIPT | PAPPL_KIND_ROLL;
    data->has_supplies = true;
    data->orient_default = IPP_ORIENT_PORTRAIT;

    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_BI_LEVEL;
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->finishings = PAPPL_FINISHINGS_NONE;

    data->num_resolution = 1;
    data->x_resolution[0] = kResolutionDpi;
    data->y_resolution[0] = kResolutionDpi;
    data->x_default = kResolutionDpi;
    data->y_default = kResolutionDpi;

    fillMedia(*data);

    // Speed runs from one step to kSpeedLevels steps, and the default is the fastest. The same
    // bounds are what job_checks accepts for print-speed.
    data->speed_supported[0] = kSpeedStep;
    data->speed_supported[1] = kSpeedLevels * kSpeedStep;
    data->speed_default = kSpeedLevels * kSpeedStep;
    data->darkness_supported = kDarknessLevels;
    // The printer's configured darkness is the middle of PAPPL's 0 to 100 scale, and a job's own
    // default adds nothing to it.
    data->darkness_configured = 50;
    data->darkness_default = 0;

    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_SOUND;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_SOUND;

    // Only the print-mode option is vendor-specific; its supported and default values come from
    // *attrs, built by driverAttributes.
    data->num_vendor = 1;
    data->vendor[0] = kPrintModeOption;
    *attrs = driverAttributes();
    return true;
}

const char *autoAddDriver(const char *, const char *, const char *deviceId, void *)
{
    // Matches a device ID that contains "MFG:Quill;" anywhere; any other ID, or none, gets no
    // driver, so PAPPL adds no printer for it.
    return deviceId && std::strstr(deviceId, "MFG:Quill;") ? kDriverName : nullptr;
}

}  // namespace quill::app
