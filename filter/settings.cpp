#include "filter/settings.h"

#include <cups/ppd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/log.h"

extern "C" const PageListEntry g_page_list[3] = {
    {"A4", 210, 297},
    {"A5", 148, 210},
    {"4in", 110, 129},
};

namespace {

// atoi's reading of a number (leading blanks, one sign, digits; 0 without
// digits), made well defined for out-of-range text.
int textToInt(const char *text)
{
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

// Truncates toward zero and keeps the low 16 bits, as a C cast of an in-range
// value would; values no integer type could hold (NaN, infinities) give 0
// rather than undefined behaviour.
int16_t truncateToShort(double value)
{
    if (!std::isfinite(value))
        return 0;
    double wrapped = std::trunc(std::fmod(value, 65536.0));
    return static_cast<int16_t>(static_cast<int32_t>(wrapped));
}

bool lookUpPageList(const char *value, PstopsDoc *doc)
{
    for (const PageListEntry &page : g_page_list) {
        if (std::strcmp(value, page.name) == 0) {
            doc->pageWidthMm = static_cast<int16_t>(page.widthMm);
            doc->pageHeightMm = static_cast<int16_t>(page.heightMm);
            return true;
        }
    }
    return false;
}

// "Custom.WxH" from the job options is in points; the divisor 2.83 (not
// 72 / 25.4) and the rounding of the width only are what printers were set up with.
void setCustomSizeFromOption(const char *value, PstopsDoc *doc)
{
    float width = 0;
    float height = 0;
    std::sscanf(value, "Custom.%fx%f", &width, &height);
    WriteLog("(wxh)|%f|%f|", width, height);
    WriteLog("(wxh)|%f|%f|", width / 2.83, height / 2.83);
    doc->pageWidthMm = truncateToShort(width / 2.83 + 0.5);
    doc->pageHeightMm = truncateToShort(height / 2.83);
    if (doc->pageWidthMm <= 11)
        doc->pageWidthMm = 11;
    if (doc->pageHeightMm <= 11)
        doc->pageHeightMm = 11;
    WriteLog("(wxh)|%d|%d|", doc->pageWidthMm, doc->pageHeightMm);
}

struct LengthUnit {
    const char *text;  // searched anywhere in the value
    double divisor;    // millimetres = value / divisor * factor, in that order,
    double factor;     // so that every truncated size keeps its last bit
    const char *logFormat;
};

// Searched in this order; the first unit found decides. Without one the
// numbers are metres.
constexpr LengthUnit kPpdUnits[] = {
    {"mm", 1.0, 1.0, "(mm:wxh)|%f|%f|"},
    {"pt", 72.0, 25.4, "(pt:wxh)|%f|%f|"},
    {"cm", 1.0, 10.0, "(cm:wxh)|%f|%f|"},
    {"in", 1.0, 25.4, "(in:wxh)|%f|%f|"},
    {"ft", 1.0, 304.8, "(ft:wxh)|%f|%f|"},
};
constexpr LengthUnit kMetres = {"m", 1.0, 1000.0, "(m:wxh)|%f|%f|"};

double toMillimetres(float value, const LengthUnit &unit)
{
    return value / unit.divisor * unit.factor;
}

void setCustomSizeFromPpd(const char *value, PstopsDoc *doc)
{
    float width = 0;
    float height = 0;
    std::sscanf(value, "Custom.%fx%f", &width, &height);
    WriteLog("(src:wxh)|%f|%f|", width, height);

    const LengthUnit *unit = &kMetres;
    for (const LengthUnit &candidate : kPpdUnits) {
        if (std::strstr(value, candidate.text)) {
            unit = &candidate;
            break;
        }
    }
    double widthMm = toMillimetres(width, *unit);
    double heightMm = toMillimetres(height, *unit);
    doc->pageWidthMm = truncateToShort(widthMm);
    doc->pageHeightMm = truncateToShort(heightMm);
    WriteLog(unit->logFormat, widthMm, heightMm);
}

void setPageSize(const char *value, PstopsDoc *doc, void (*setCustom)(const char *, PstopsDoc *))
{
    if (std::strstr(value, "Custom"))
        setCustom(value, doc);
    else
        lookUpPageList(value, doc);
}

// Real PPDs stay well under 1 MiB, even with every translation of a large
// office printer in them; 4 MiB leaves room for any of those and still keeps
// the filter from spending seconds parsing whatever a mistaken path names.
constexpr off_t kMaxPpdBytes = 4 * 1024 * 1024;

// Opens the PPD at path when it is a regular file of at most kMaxPpdBytes.
// Anything else (a FIFO, which would block the job for ever, a device, a
// directory, a huge file) gives null, as an unreadable PPD does. The path is
// opened once and the open file checked, so it cannot change in between.
// The caller releases the result with ppdClose.
ppd_file_t *openPlainPpd(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxPpdBytes ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    cups_file_t *file = cupsFileOpenFd(fd, "r");
    if (!file) {
        close(fd);
        return nullptr;
    }
    ppd_file_t *ppd = ppdOpen2(file);
    cupsFileClose(file);
    return ppd;
}

}  // namespace

extern "C" void set_pstops_with_ppd(PstopsDoc *doc)
{
    const char *path = std::getenv("PPD");
    WriteLog("PPD=%s", path ? path : "(not set)");

    ppd_file_t *ppd = path ? openPlainPpd(path) : nullptr;
    if (!ppd) {
        WriteLog("can't param ppdfile");
        return;
    }
    WriteLog("module_number:%d", ppd->model_number);

    auto findDefault = [ppd](const char *keyword) -> const char * {
        ppd_attr_t *attr = ppdFindAttr(ppd, keyword, nullptr);
        if (!attr)
            return nullptr;
        const char *value = attr->value ? attr->value : "";
        WriteLog("ppdfile %s:%s", attr->name, value);
        return value;
    };

    if (const char *value = findDefault("DefaultPageSize"))
        setPageSize(value, doc, setCustomSizeFromPpd);
    if (const char *value = findDefault("DefaultDarkness"))
        doc->darkness = static_cast<int16_t>(textToInt(value));
    if (const char *value = findDefault("DefaultPrintSpeed"))
        doc->speed = static_cast<int16_t>(textToInt(value));
    if (const char *value = findDefault("DefaultPrintMode"))
        doc->mode = static_cast<int16_t>(textToInt(value));

    WriteLog("ppdfile PageSize:%dx%d", doc->pageWidthMm, doc->pageHeightMm);
    WriteLog("ppdfile Speed:%d", doc->speed);
    WriteLog("ppdfile Darkness:%d", doc->darkness);
    WriteLog("ppdfile Mode:%d", doc->mode);
    ppdClose(ppd);
}

extern "C" void set_pstops_options(PstopsDoc *doc, char *argv[], int num_options, cups_option_t *options)
{
    doc->jobId = textToInt(argv[1]);
    doc->user = argv[2];
    doc->title = argv[3];
    doc->copies = textToInt(argv[4]);

    doc->pageWidthMm = 210;
    doc->pageHeightMm = 297;
    doc->speed = 5;
    doc->darkness = 75;
    doc->mode = 5;

    set_pstops_with_ppd(doc);

    // Only the first occurrence of each option counts.
    bool seenDarkness = false, seenSpeed = false, seenMode = false, seenPageSize = false;
    for (int i = 0; i < num_options; i++) {
        const char *name = options[i].name;
        const char *value = options[i].value ? options[i].value : "";
        if (!seenDarkness && std::strcmp(name, "Darkness") == 0) {
            seenDarkness = true;
            doc->darkness = static_cast<int16_t>(textToInt(value));
        } else if (!seenSpeed && std::strcmp(name, "PrintSpeed") == 0) {
            seenSpeed = true;
            doc->speed = static_cast<int16_t>(textToInt(value));
            WriteLog("doc->speed = %d", doc->speed);
        } else if (!seenMode && std::strcmp(name, "PrintMode") == 0) {
            seenMode = true;
            doc->mode = static_cast<int16_t>(textToInt(value));
            WriteLog("doc->mode = %d", doc->mode);
        } else if (!seenPageSize && std::strcmp(name, "PageSize") == 0) {
            seenPageSize = true;
            WriteLog("996_PageSize=%s", name);
            WriteLog("997_page_size=%s", value);
            setPageSize(value, doc, setCustomSizeFromOption);
        }
    }
}
