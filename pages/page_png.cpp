/*
 * Encodes an emulated page as a one-bit grey PNG in memory and can save it to a file.
 * encodePagePng checks the page, allocates the row buffer and the libpng structures, and hands
 * them to encodeRows, whose libpng calls pass the PNG through appendBytes into the caller's
 * vector. Any libpng error, including appendBytes running out of memory, longjmps back into
 * encodeRows, which returns false. encodePagePng then destroys the structures, empties the vector
 * and picks its error text from the Output flag.
 */
#include "pages/page_png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace quill::emulator {

namespace {

// The vector libpng's output is appended to, and whether an append ran out of memory, which
// encodePagePng reads after a failure to choose its error text.
struct Output {
    std::vector<uint8_t> *bytes;
    bool noMemory;
};

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<Output *>(png_get_io_ptr(png));
    try {
        out->bytes->insert(out->bytes->end(), data, data + length);
    } catch (const std::bad_alloc &) {
        out->noMemory = true;
    }
    // libpng's own way out, taken outside the handler so that no exception
    // is left pending.
    if (out->noMemory)
        png_error(png, "out of memory");
}

// libpng takes a flush callback, but the output is already in memory, so there is nothing to
// flush.
void flushNothing(png_structp) {}

// The libpng calls, apart: a libpng error jumps back here, and no object
// with a destructor lives in this frame.
bool encodeRows(png_structp png, png_infop info, const Page &page, png_bytep row, Output *out)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_write_fn(png, out, appendBytes, flushNothing);
    // Bit depth 1 with the page's true width: the padding bits in each row's last byte lie past
    // the image width and are not pixels of the PNG.
    png_set_IHDR(png, info, page.width, page.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t rowBytes = page.rowBytes();
    for (uint32_t y = 0; y < page.height; y++) {
        // The printer's 1 is a black dot; a one-bit grey PNG's 1 is white.
        const uint8_t *packed = page.packed.data() + size_t{y} * rowBytes;
        // Example: packed byte 0x80 (one black dot, then seven white) becomes 0x7F, a 0 (black)
        // bit followed by seven 1 (white) bits.
        for (size_t i = 0; i < rowBytes; i++)
            row[i] = static_cast<png_byte>(~packed[i]);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool encodePagePng(const Page &page, std::vector<uint8_t> &png, std::string &error)
{
    png.clear();
    if (page.width == 0 || page.height == 0) {
        error = "page has no dots (" + std::to_string(page.width) + " x " + std::to_string(page.height) + ")";
        return false;
    }
    // Divides rather than multiplies, so rowBytes() * height cannot overflow, and width is already
    // known to be nonzero. Example: width 10 gives 2 bytes a row, so 3 lines need 6 bytes; 5 bytes
    // gives 5 / 2 = 2, which is below 3.
    if (page.packed.size() / page.rowBytes() < page.height) {
        error = "page holds fewer bytes than its " + std::to_string(page.height) + " lines";
        return false;
    }
    std::vector<png_byte> row;
    try {
        // Allocated here, outside encodeRows, so that a longjmp out of libpng never skips a
        // vector's destructor.
        row.resize(page.rowBytes());
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        return false;
    }
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = writer ? png_create_info_struct(writer) : nullptr;
    Output out{&png, false};
    // Short-circuits: encodeRows runs only when both libpng structures were created.
    const bool ok = writer && info && encodeRows(writer, info, page, row.data(), &out);
    png_destroy_write_struct(&writer, &info);
    if (!ok) {
        // Drops any partial PNG that was appended before the failure.
        png.clear();
        error = out.noMemory ? "out of memory" : "PNG encoding failed";
    }
    return ok;
}

bool writePagePng(const std::string &path, const Page &page, std::string &error)
{
    std::vector<uint8_t> png;
    if (!encodePagePng(page, png, error)) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // Saved before fclose, which may change errno. A failed write reports the write's errno; a
    // good write followed by a failed close reports the close's errno.
    const int savedErrno = errno;
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}

}  // namespace quill::emulator
