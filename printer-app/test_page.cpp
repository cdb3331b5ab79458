/*
 * Renders a test page into an in-memory grey canvas and writes it as a one-page PWG raster stream.
 * makeTestPage reads the printer's driver data, picks the medium and opens a spool file, then
 * calls writeTestPage with the text that describe builds. writeTestPage sizes a Canvas in dots,
 * lets drawPage lay out the text, barcode, ramp and grid on it, and streams it row by row through
 * the CUPS raster API. glyph, pageText and code39 are shared helpers, and both the canvas text and
 * the barcode upper-case their input first, so lower-case letters never need glyphs or barcode
 * patterns of their own.
 */
#include "printer-app/test_page.h"

#include <cups/raster.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "printer-app/job_settings.h"
#include "printer-app/media.h"
#include "printer-app/printer_profile.h"

namespace quill::app {

namespace {

// One font character: rows[r] holds row r from the top, and only the low five bits are used.
struct Glyph {
    char c;
    uint8_t rows[7];
};

// 5 x 7 dots; bit 4 of a row is its leftmost dot.
constexpr Glyph kFont[] = {
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
    {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}},
    {'D', {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c}},
    {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
    {'F', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
    {'G', {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}},
    {'H', {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
    {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
    {'Q', {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}},
    {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}},
    {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}},
    {'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0a, 0x04, 0x04, 0x04}},
    {'Z', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}},
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'+', {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f}},
    {'#', {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08}},
    {'=', {0x00, 0x00, 0x1f, 0x00, 0x1f, 0x00, 0x00}},
};

// Drawn for any character that glyph does not find, so unsupported text still takes its full width
// on the page.
constexpr uint8_t kMissing[7] = {0x1f, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1f};

// Code 39: nine elements a character, bar first; 1 is wide.
struct Code39 {
    char c;
    const char *elements;
};

// Searched linearly by code39Elements; '*' is kept for the start and stop characters that code39
// adds.
constexpr Code39 kCode39[] = {
    {'0', "000110100"}, {'1', "100100001"}, {'2', "001100001"}, {'3', "101100000"}, {'4', "000110001"},
    {'5', "100110000"}, {'6', "001110000"}, {'7', "000100101"}, {'8', "100100100"}, {'9', "001100100"},
    {'A', "100001001"}, {'B', "001001001"}, {'C', "101001000"}, {'D', "000011001"}, {'E', "100011000"},
    {'F', "001011000"}, {'G', "000001101"}, {'H', "100001100"}, {'I', "001001100"}, {'J', "000011100"},
    {'K', "100000011"}, {'L', "001000011"}, {'M', "101000010"}, {'N', "000010011"}, {'O', "100010010"},
    {'P', "001010010"}, {'Q', "000000111"}, {'R', "100000110"}, {'S', "001000110"}, {'T', "000010110"},
    {'U', "110000001"}, {'V', "011000001"}, {'W', "111000000"}, {'X', "010010001"}, {'Y', "110010000"},
    {'Z', "011010000"}, {'-', "010000101"}, {'.', "110000100"}, {' ', "011000100"}, {'*', "010010100"},
    {'/', "010100010"}, {'+', "010001010"}, {'%', "000101010"},
};

// Returns the nine-element pattern for c, or null when c has no entry, in which case code39 falls
// back to '-'. Matching is exact, so callers pass upper case.
const char *code39Elements(char c)
{
    for (const Code39 &entry : kCode39)
        if (entry.c == c)
            return entry.elements;
    return nullptr;
}

// A page of grey, white to begin with, drawn on before it is written.
class Canvas {
public:
    // Every dot starts at 255 (white), so only what is drawn shows. The buffer size is computed in
    // size_t, so width times height cannot overflow unsigned.
    Canvas(unsigned width, unsigned height) : width_(width), height_(height), dots_(size_t{width} * height, 255) {}
    unsigned width() const { return width_; }
    unsigned height() const { return height_; }
    // Row y of the canvas is width bytes long, one grey byte per dot; writeTestPage hands it
    // straight to the raster writer.
    const uint8_t *line(unsigned y) const { return &dots_[size_t{y} * width_]; }

    // Fills the half-open rectangle [x0, x1) x [y0, y1), clipped at the right and bottom edges, so
    // callers may draw past the page. An empty or inverted rectangle draws nothing.
    void fill(unsigned x0, unsigned y0, unsigned x1, unsigned y1, uint8_t grey)
    {
        for (unsigned y = y0; y < std::min(y1, height_); y++)
            for (unsigned x = x0; x < std::min(x1, width_); x++)
                dots_[size_t{y} * width_ + x] = grey;
    }

    // text at (x, y), each font dot scale x scale; returns the width drawn.
    unsigned text(unsigned x, unsigned y, const std::string &text, unsigned scale)
    {
        // Each character is upper-cased and looked up in the font. Bit 4 (0x10 >> 0) is tested for
        // column 0, so column 0 is the leftmost dot.
        for (const char c : pageText(text)) {
            const uint8_t *rows = glyph(c);
            for (unsigned r = 0; r < 7; r++)
                for (unsigned col = 0; col < 5; col++)
                    if (rows[r] & (0x10 >> col))
                        fill(x + col * scale, y + r * scale, x + (col + 1) * scale, y + (r + 1) * scale, 0);
            // Advances six font dots per character: five for the glyph and one as the gap. At
            // scale 4 each character is 24 dots wide.
            x += 6 * scale;
        }
        // The returned width includes the gap after the last character: "ABC" at scale 2 gives 3 x
        // 6 x 2 = 36 dots.
        return static_cast<unsigned>(pageText(text).size()) * 6 * scale;
    }

private:
    unsigned width_, height_;
    std::vector<uint8_t> dots_;
};

// Lays the page out from the top: title, the lines of text, the barcode, the
// grey ramp, then the one-dot grid in what is left. A section that does not
// fit the medium's length is left out, and so are those after it.
void drawPage(Canvas &page, const TestPageText &text)
{
    const unsigned width = page.width(), height = page.height();
    // The margin grows with the page. A page 812 dots wide gives max(12, 20) = 20 and an inner
    // width of 772; narrow media keep at least 12.
    const unsigned margin = std::max(12u, width / 40);
    const unsigned inner = width - 2 * margin;
    const std::string lines[] = {text.printer, text.medium, text.settings, text.mode, text.date};
    // 15 is the length of "QUILL TEST PAGE", so the title also counts when the text scale is
    // chosen.
    size_t longest = 15;  // the title
    for (const std::string &line : lines)
        longest = std::max(longest, pageText(line).size());
    // Text as large as fits the width, up to 6 dots a font dot (about 10 pt).
    const unsigned scale = std::clamp<unsigned>(inner / (6 * static_cast<unsigned>(longest)), 1, 6);
    // Each line is ten font dots tall: seven for the glyph and three of spacing. With inner 772
    // and a longest line of 27 characters, scale is 772 / 162 = 4, so each line takes 40 dots.
    const unsigned lineHeight = 10 * scale;

    // A one-dot frame shows where the medium's edges are.
    page.fill(0, 0, width, 1, 0);
    // The bottom, left and right edges follow the top one. The frame is drawn first, at the very
    // edges, outside the margin that the sections keep.
    page.fill(0, height - 1, width, height, 0);
    page.fill(0, 0, 1, height, 0);
    page.fill(width - 1, 0, width, height, 0);

    unsigned y = margin;
    // fits keeps the bottom margin free: a section needing that many dots fits only if it ends at
    // least margin dots above the page's end. Each section returns early when it does not fit,
    // which leaves out everything below it.
    const auto fits = [&](unsigned needed) { return y + needed + margin <= height; };
    // The title is drawn at up to twice the text scale, but no wider than the inner width allows
    // for its 15 characters. With scale 4 and inner 772 this gives min(8, 8) = 8, so the title is
    // 80 dots tall.
    const unsigned titleScale = std::min(scale * 2, std::max(1u, inner / (6 * 15)));
    if (!fits(10 * titleScale))
        return;
    page.text(margin, y, "QUILL TEST PAGE", titleScale);
    y += 10 * titleScale;
    for (const std::string &line : lines) {
        if (!fits(lineHeight))
            return;
        page.text(margin, y, line, scale);
        y += lineHeight;
    }
    y += lineHeight / 2;

    // The printer's name as Code 39, narrow bars of two dots or more.
    std::string code = pageText(text.printer.substr(text.printer.find(':') + 1));
    // Strips the spaces after "PRINTER:". When there is no colon, find returns npos and npos + 1
    // is 0, so the whole line is encoded.
    code.erase(0, code.find_first_not_of(' '));
    std::vector<bool> bars = code39(code);
    // Each module is at least two dots wide. Trailing characters are dropped until the barcode
    // fits the inner width; code39 of an empty string still yields the start and stop characters.
    unsigned module = std::max(2u, scale);
    while (!code.empty() && bars.size() * module > inner) {
        code.pop_back();
        bars = code39(code);
    }
    // The barcode is at least 60 dots tall, and one more line height below it must also fit before
    // it is drawn.
    const unsigned barHeight = std::max(6 * lineHeight, 60u);
    if (!fits(barHeight + lineHeight))
        return;
    for (size_t i = 0; i < bars.size(); i++)
        if (bars[i])
            page.fill(margin + static_cast<unsigned>(i) * module, y, margin + static_cast<unsigned>(i + 1) * module,
                      y + barHeight, 0);
    y += barHeight + lineHeight / 2;

    // Sixteen greys, black to white.
    const unsigned rampHeight = std::max(4 * lineHeight, 40u);
    // Like the barcode, the ramp needs room for itself plus one line height below.
    if (!fits(rampHeight + lineHeight))
        return;
    // Step 0 is grey 0 (black) and step 15 is 255 (white). Band edges are inner * step / 16, so
    // the sixteen bands tile the inner width without gaps even when it does not divide by 16.
    for (unsigned step = 0; step < 16; step++)
        page.fill(margin + inner * step / 16, y, margin + inner * (step + 1) / 16, y + rampHeight,
                  static_cast<uint8_t>(step * 255 / 15));
    y += rampHeight + lineHeight / 2;

    // Lines one dot wide every eight dots, across and down, to the bottom.
    if (!fits(16))
        return;
    // The grid runs from the current y down to the bottom margin, so its size is whatever the
    // earlier sections left; at least 16 dots must remain.
    const unsigned bottom = height - margin;
    for (unsigned gy = y; gy < bottom; gy += 8)
        page.fill(margin, gy, width - margin, gy + 1, 0);
    for (unsigned gx = margin; gx < width - margin; gx += 8)
        page.fill(gx, y, gx + 1, bottom, 0);
}

}  // namespace

// Upper-cases c through unsigned char, as toupper requires, then searches the font, so lower case
// shares the upper-case glyphs.
const uint8_t *glyph(char c)
{
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph &g : kFont)
        if (g.c == upper)
            return g.rows;
    return kMissing;
}

// Upper-cases each byte and never changes the length, which Canvas::text relies on for the width
// it returns.
std::string pageText(const std::string &text)
{
    std::string page;
    for (const char c : text)
        page += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return page;
}

std::vector<bool> code39(const std::string &text)
{
    std::vector<bool> bars;
    // Appends one character: nine elements alternating bar and space starting with a bar, wide
    // ones three modules and narrow ones one, then a one-module space before the next character.
    const auto put = [&bars](char c) {
        const char *elements = code39Elements(c);
        if (!elements)
            elements = code39Elements('-');
        for (int i = 0; i < 9; i++)
            bars.insert(bars.end(), elements[i] == '1' ? 3 : 1, i % 2 == 0);
        bars.push_back(false);
    };
    // A '*' inside the text would read as a stop character, so it is encoded as '-', as is
    // anything that has no Code 39 pattern.
    put('*');
    for (const char c : pageText(text))
        put(c == '*' ? '-' : c);
    put('*');
    // Drops the gap after the stop character, so the barcode ends on a bar.
    bars.pop_back();
    return bars;
}

bool writeTestPage(int fd, int widthHmm, int lengthHmm, int headDots, const TestPageText &text, std::string &error)
{
    // Dots across are computed from hundredths of a millimetre (2540 per inch) and cut to the
    // print head's width. For example, at 300 dpi a width of 10160 gives 1200 dots.
    const unsigned width = static_cast<unsigned>(std::min(widthHmm * kResolutionDpi / 2540, headDots));
    const unsigned height = static_cast<unsigned>(lengthHmm * kResolutionDpi / 2540);
    // Below 64 dots in either direction the layout has no room; 65535 is the upper bound accepted
    // for the page's length in dots.
    if (width < 64 || height < 64 || height > 65535) {
        error = "the medium is too small or too long for a test page";
        return false;
    }
    Canvas page(width, height);
    drawPage(page, text);
    // CUPS_RASTER_WRITE_PWG writes the PWG raster stream onto fd. Closing the raster below leaves
    // the descriptor itself for the caller to close.
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    if (!raster) {
        error = "cannot write the test page";
        return false;
    }
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForSize(widthHmm, lengthHmm), "sgray_8", kResolutionDpi,
                            kResolutionDpi, "one-sided", "normal");
    // The header built from the PWG media size is then given the canvas's real size, because the
    // width may have been cut to headDots. At 8-bit grey there is one byte per dot, so bytes per
    // line equal the width.
    header.cupsWidth = width;
    header.cupsHeight = height;
    header.cupsBytesPerLine = width;
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 1;
    bool ok = cupsRasterWriteHeader2(raster, &header) != 0;
    // Writing stops at the first short write, and ok reports the failure after the stream is
    // closed.
    for (unsigned y = 0; ok && y < height; y++)
        ok = cupsRasterWritePixels(raster, const_cast<uint8_t *>(page.line(y)), width) == width;
    cupsRasterClose(raster);
    if (!ok)
        error = "cannot write the test page";
    return ok;
}

namespace {

// What the page says about the printer and its settings now.
TestPageText describe(pappl_printer_t *printer, const pappl_pr_driver_data_t &data, const pappl_media_col_t &media)
{
    TestPageText text;
    text.printer = std::string("PRINTER: ") + papplPrinterGetName(printer);
    char size[64];
    // Converts hundredths of a millimetre to whole millimetres, rounded: 10160 gives (10160 + 50)
    // / 100 = 102.
    std::snprintf(size, sizeof size, "%d X %d MM", (media.size_width + 50) / 100, (media.size_length + 50) / 100);
    text.medium = std::string("MEDIUM: ") + size;
    // Without a default speed this falls back to speed_supported[1], the upper end of PAPPL's
    // supported range, then rounds to the nearest kSpeedStep.
    const int speed = data.speed_default > 0 ? data.speed_default : data.speed_supported[1];
    text.settings = "DARKNESS: " + std::to_string(data.darkness_configured) +
                    "  SPEED: " + std::to_string((speed + kSpeedStep / 2) / kSpeedStep) + " IN/S";
    const char *mode = kPrintModeAuto;
    char defaultName[64];
    std::snprintf(defaultName, sizeof defaultName, "%s-default", kPrintModeOption);
    // The print mode comes from the printer's "<option>-default" driver attribute when it is
    // present; otherwise the page shows kPrintModeAuto.
    if (ipp_attribute_t *attr = ippFindAttribute(papplPrinterGetDriverAttributes(printer), defaultName, IPP_TAG_ZERO))
        if (const char *value = ippGetString(attr, 0, nullptr))
            mode = value;
    text.mode = std::string("PRINT MODE: ") + mode;
    const time_t now = time(nullptr);
    struct tm local {};
    // localtime_r fills a tm owned by the caller, so the date does not depend on shared static
    // storage.
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
    text.date = std::string("DATE: ") + date;
    return text;
}

}  // namespace

const char *makeTestPage(pappl_printer_t *printer, char *buffer, size_t size)
{
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(printer, &data))
        return nullptr;
    // Uses the first ready medium when it has a width, and otherwise the printer's default medium.
    const pappl_media_col_t &media = data.media_ready[0].size_width > 0 ? data.media_ready[0] : data.media_default;
    // Creates a "testpage" file with extension pwg in the printer's spool space and writes its
    // path into buffer, which is what the caller receives on success.
    const int fd = papplPrinterOpenFile(printer, buffer, size, nullptr, "testpage", "pwg", "w");
    if (fd < 0) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Cannot create the test page file.");
        return nullptr;
    }
    std::string error;
    const bool written = writeTestPage(fd, media.size_width, media.size_length, headDotsOf(printer),
                                       describe(printer, data, media), error);
    // fd is closed here on every path, because writeTestPage leaves it open. On failure the partly
    // written file is removed, and null tells PAPPL there is no page.
    close(fd);
    if (!written) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test page: %s.", error.c_str());
        unlink(buffer);
        return nullptr;
    }
    return buffer;
}

}  // namespace quill::app
