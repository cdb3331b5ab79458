#include "printer-app/media.h"

#include <cstring>
#include <iterator>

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

}  // namespace

const char kDefaultMedia[] = "iso_a4_210x297mm";

void fillMedia(pappl_pr_driver_data_t &data)
{
    data.num_media = static_cast<int>(std::size(kMedia));
    for (size_t i = 0; i < std::size(kMedia); i++)
        data.media[i] = kMedia[i];

    data.num_source = 1;
    data.source[0] = "main-roll";

    data.left_right = 0;
    data.bottom_top = 0;
    data.borderless = false;
    data.tracking_supported = PAPPL_MEDIA_TRACKING_CONTINUOUS | PAPPL_MEDIA_TRACKING_GAP;

    data.num_type = 3;
    data.type[0] = "labels";
    data.type[1] = "continuous";
    data.type[2] = "stationery";

    pwg_media_t *pwg = pwgMediaForPWG(kDefaultMedia);
    pappl_media_col_t &media = data.media_default;
    std::memset(&media, 0, sizeof media);
    std::strncpy(media.size_name, kDefaultMedia, sizeof media.size_name - 1);
    media.size_width = pwg ? pwg->width : 21000;
    media.size_length = pwg ? pwg->length : 29700;
    std::strncpy(media.source, data.source[0], sizeof media.source - 1);
    std::strncpy(media.type, "stationery", sizeof media.type - 1);
    media.tracking = PAPPL_MEDIA_TRACKING_CONTINUOUS;
    data.media_ready[0] = media;
}

}  // namespace quill::app
