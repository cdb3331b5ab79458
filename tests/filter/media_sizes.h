// The media the shipped PPD lists, and how to tell that a printed page has
// the size asked for.
#pragma once

#include <cmath>
#include <ostream>
#include <string>

#include "pages/printer_emulator.h"

namespace quill::test {

struct Medium {
    const char *ppdName;  // the PageSize choice
    const char *pwgName;  // the name CUPS gives it over IPP (media-supported)
    double widthPt;       // across the head
    double heightPt;      // along the paper
};

inline constexpr Medium kShippedMedia[] = {
    {"A4.Fullbleed", "iso_a4_210x297mm", 595, 842},
    {"A5.Fullbleed", "iso_a5_148x210mm", 420, 595},
    {"Letter.Fullbleed", "na_letter_8.5x11in", 612, 792},
    {"110x129mm.Fullbleed", "custom_110x129mm_110x129mm", 311.81, 365.67},
    {"4x6.Fullbleed", "na_index-4x6_4x6in", 288, 432},
    {"4x4.Fullbleed", "custom_4x4in_4x4in", 288, 288},
    {"3x4Rotated.Fullbleed", "custom_4x3in_4x3in", 288, 216},
    {"2x4Rotated.Fullbleed", "custom_4x2in_4x2in", 288, 144},
    {"2x3Rotated.Fullbleed", "custom_3x2in_3x2in", 216, 144},
    {"1x2Rotated.Fullbleed", "custom_2x1in_2x1in", 144, 72},
    {"100x150mm.Fullbleed", "om_small-photo_100x150mm", 283.46, 425.2},
    {"62x100mm.Fullbleed", "custom_62x100mm_62x100mm", 175.75, 283.46},
    {"102x150mm.Fullbleed", "custom_102x150mm_102x150mm", 289.13, 425.2},
    {"58x297mm.Fullbleed", "custom_58x297mm_58x297mm", 164.41, 841.89},
    {"80x297mm.Fullbleed", "custom_80x297mm_80x297mm", 226.77, 841.89},
};

inline void PrintTo(const Medium &medium, std::ostream *os)
{
    *os << medium.ppdName;
}

constexpr double kDotsPerPoint = 300.0 / 72.0;
constexpr double kHeadDots = 2592;

// Empty when the page is widthPt x heightPt at 300 dpi, else what differs.
// Renderers round a size in points to whole dots either way, so each side
// may be a dot off; the width may also be padded to whole bytes.
inline std::string sizeMismatch(const quill::emulator::Page &page, double widthPt, double heightPt)
{
    const double width = widthPt * kDotsPerPoint;
    const double height = heightPt * kDotsPerPoint;
    const double paddedWidth = std::ceil((std::ceil(width) + 1) / 8) * 8;
    if (page.width < width - 1 || page.width > paddedWidth || std::fabs(page.height - height) > 1 ||
        page.width > kHeadDots)
        return "page of " + std::to_string(page.width) + " x " + std::to_string(page.height) + " dots, asked " +
               std::to_string(width) + " x " + std::to_string(height);
    return {};
}

}  // namespace quill::test
