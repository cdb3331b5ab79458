#include "printer-app/media.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>

namespace quill::app {

namespace {

// The sizes of the printer's PPD, with the 110 x 129 mm page it calls "4in".
// Custom strips and receipts of any length between the roll limits are
// accepted as custom sizes (custom_80x120mm).
const char *const kMedia[] = {
    "iso_a4_210x297mm",
    "iso_a5_148x210mm",
    "na_letter_8.5x11in",
    "om_4in_110x129mm",
    "na_index-4x6_4x6in",
    "oe_4x4-label_4x4in",
    "oe_4x3-label_4x3in",
    "oe_4x2-label_4x2in",
    "oe_3x2-label_3x2in",
    "oe_2x1-label_2x1in",
    "om_100x150mm-label_100x150mm",
    "om_62mm-continuous_62x100mm",
    "om_102mm-continuous_102x150mm",
    "om_58mm-receipt_58x297mm",
    "om_80mm-receipt_80x297mm",
    // Roll limits: 31 points square up to the head's width and 200 in long,
    // as the PPD's custom page size allows.
    "roll_min_11x11mm",
    "roll_max_219.45x5080mm",
};

constexpr const char *kRollMin = "roll_min_11x11mm";
constexpr int kRollMinHmm = 1100;
constexpr int kRollMaxLengthHmm = 508000;
// A roll made for a head narrower than every listed label is this long.
constexpr int kHeadRollLengthHmm = 10000;
constexpr const char *kFourBySix = "na_index-4x6_4x6in";

// The head prints to every edge, so each size is offered borderless. It is
// offered bordered too, with margins narrower than a dot that change no
// page: CUPS names a queue's default size without ".Borderless", and a size
// listed only borderless leaves such a queue without its default.
constexpr int kBorderedMarginHmm = 1;

// Labels, strips and rolls: what a head may start with (sheets are not).
bool isLabelOrRoll(const char *name)
{
    return std::strstr(name, "-label") || std::strstr(name, "-continuous") || std::strstr(name, "-receipt") ||
           !std::strcmp(name, kFourBySix);
}

// Names made for one head live as long as the process: PAPPL keeps the
// pointers. A handful of head widths ever exist.
const char *keep(const std::string &name)
{
    static std::mutex mutex;
    static std::set<std::string> names;
    std::lock_guard<std::mutex> lock(mutex);
    return names.insert(name).first->c_str();
}

// Hundredths of a millimetre as PWG size names write millimetres.
std::string millimetres(int hmm)
{
    std::string text = std::to_string(hmm / 100);
    if (const int fraction = hmm % 100) {
        text += '.';
        text += static_cast<char>('0' + fraction / 10);
        if (fraction % 10)
            text += static_cast<char>('0' + fraction % 10);
    }
    return text;
}

// The widest page of whole hundredths of a millimetre on headDots at dpi.
int headWidthHmm(int headDots, int dpi)
{
    int width = static_cast<int>(static_cast<long long>(headDots) * 2540 / dpi);
    while (width > 0 && !mediaFits(width, headDots, dpi))
        width--;
    return width;
}

std::string headRoll(int headDots, int dpi)
{
    const std::string width = millimetres(headWidthHmm(headDots, dpi));
    return "om_" + width + "mm-continuous_" + width + "x" + millimetres(kHeadRollLengthHmm) + "mm";
}

void fillCommon(pappl_pr_driver_data_t &data)
{
    data.num_source = 1;
    data.source[0] = "main-roll";

    data.left_right = kBorderedMarginHmm;
    data.bottom_top = kBorderedMarginHmm;
    data.borderless = true;
    data.tracking_supported = PAPPL_MEDIA_TRACKING_CONTINUOUS | PAPPL_MEDIA_TRACKING_GAP;

    data.num_type = 3;
    data.type[0] = "labels";
    data.type[1] = "continuous";
    data.type[2] = "stationery";
}

void setDefault(pappl_pr_driver_data_t &data, const char *name)
{
    setMediaCol(data.media_default, name);
    data.media_ready[0] = data.media_default;
}

}  // namespace

const char kDefaultMedia[] = "iso_a4_210x297mm";

bool mediaFits(int widthHmm, int headDots, int dpi)
{
    return widthHmm > 0 && dpi > 0 && static_cast<long long>(widthHmm) * dpi / 2540 <= headDots;
}

bool setMediaCol(pappl_media_col_t &media, const char *name)
{
    pwg_media_t *pwg = pwgMediaForPWG(name);
    if (!pwg)
        return false;
    std::memset(&media, 0, sizeof media);
    std::strncpy(media.size_name, name, sizeof media.size_name - 1);
    media.size_width = pwg->width;
    media.size_length = pwg->length;
    std::strncpy(media.source, "main-roll", sizeof media.source - 1);
    std::strncpy(media.type, std::strstr(name, "-label") ? "labels" : isLabelOrRoll(name) ? "continuous" : "stationery",
                 sizeof media.type - 1);
    media.tracking = PAPPL_MEDIA_TRACKING_CONTINUOUS;
    return true;
}

void fillMedia(pappl_pr_driver_data_t &data)
{
    data.num_media = static_cast<int>(std::size(kMedia));
    for (size_t i = 0; i < std::size(kMedia); i++)
        data.media[i] = kMedia[i];
    fillCommon(data);
    setDefault(data, kDefaultMedia);
}

const char *labelDefault(int headDots, int dpi)
{
    const char *widest = nullptr;
    int widestHmm = 0;
    for (const char *name : kMedia) {
        const pwg_media_t *pwg = pwgMediaForPWG(name);
        if (!pwg || !isLabelOrRoll(name) || !mediaFits(pwg->width, headDots, dpi))
            continue;
        if (!std::strcmp(name, kFourBySix))
            return name;
        if (pwg->width > widestHmm) {
            widest = name;
            widestHmm = pwg->width;
        }
    }
    return widest ? widest : keep(headRoll(headDots, dpi));
}

void fillMedia(pappl_pr_driver_data_t &data, int headDots, int dpi)
{
    int count = 0;
    bool labelFits = false;
    for (const char *name : kMedia) {
        const pwg_media_t *pwg = pwgMediaForPWG(name);
        if (!pwg || !std::strncmp(name, "roll_", 5) || !mediaFits(pwg->width, headDots, dpi))
            continue;
        labelFits = labelFits || isLabelOrRoll(name);
        data.media[count++] = name;
    }
    if (!labelFits)
        data.media[count++] = keep(headRoll(headDots, dpi));
    data.media[count++] = kRollMin;
    data.media[count++] = keep("roll_max_" + millimetres(std::max(headWidthHmm(headDots, dpi), kRollMinHmm)) + "x" +
                               millimetres(kRollMaxLengthHmm) + "mm");
    data.num_media = count;
    fillCommon(data);
    setDefault(data, labelDefault(headDots, dpi));
}

}  // namespace quill::app
