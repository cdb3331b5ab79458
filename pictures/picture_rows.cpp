/*
 * Reads PNG and JPEG pictures one grey row at a time. openPictureRows tells the format from the
 * first bytes and returns a PictureRows whose next converts each decoded row to grey through
 * greyOf. Both decoders report errors by longjmp, so each library call sits in a small helper that
 * does its own setjmp and returns false. The message left in PngError or JpegError then becomes
 * the user's error. Size, memory and scan limits from RowLimits are checked before any pixel
 * buffer is sized. JPEG rows and non-interlaced PNG rows are decoded as next asks for them; an
 * interlaced PNG is decoded whole first and served from memory.
 */
#include "pictures/picture_rows.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "pictures/picture.h"

namespace quill::pictures {

namespace {

bool withinLimits(size_t width, size_t height, const RowLimits &limits, const char *kind, std::string &error)
{
    // The pixel limit is tested as width > maxPixels / height, so width * height is never formed
    // and cannot overflow; height is known to be nonzero by then.
    if (width == 0 || height == 0 || width > limits.maxSide || height > limits.maxSide ||
        width > limits.maxPixels / height) {
        error = std::string("the ") + kind + " picture is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels: at most " + std::to_string(limits.maxSide) + " either way and " +
                std::to_string(limits.maxPixels / 1000000) + " million pixels, none empty";
        return false;
    }
    return true;
}

// Grey of n pixels of channels samples each (grey, grey + alpha, RGB, RGBA).
void toGrey(const uint8_t *in, size_t n, int channels, uint8_t *out)
{
    // Any channel count other than 1, 2 or 3 is read as RGBA.
    switch (channels) {
    case 1:
        std::memcpy(out, in, n);
        break;
    case 2:
        for (size_t i = 0; i < n; i++)
            out[i] = greyOf(in[2 * i], in[2 * i], in[2 * i], in[2 * i + 1]);
        break;
    case 3:
        for (size_t i = 0; i < n; i++)
            out[i] = greyOf(in[3 * i], in[3 * i + 1], in[3 * i + 2]);
        break;
    default:
        for (size_t i = 0; i < n; i++)
            out[i] = greyOf(in[4 * i], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3]);
        break;
    }
}

// ---- PNG

struct PngError {
    // Set by whichever helper is calling libpng; pngFail jumps back to it.
    std::jmp_buf jump;
    // The libpng error text, kept for the user's message after the jump.
    char message[200];
};

void pngFail(png_structp png, png_const_charp message)
{
    auto *e = static_cast<PngError *>(png_get_error_ptr(png));
    // The message is copied before jumping, since the jump leaves the frame that called libpng.
    std::snprintf(e->message, sizeof e->message, "%s", message);
    std::longjmp(e->jump, 1);
}

// Warnings are ignored; only errors end the read.
void pngWarn(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep data, size_t length)
{
    auto *file = static_cast<std::FILE *>(png_get_io_ptr(png));
    // A short read becomes a libpng error, which jumps back to the helper's setjmp like any other
    // damage.
    if (std::fread(data, 1, length, file) != length)
        png_error(png, "the file ends early");
}

// The libpng calls, apart: an error jumps back to their setjmp, and no object
// with a destructor lives in their frames.
bool pngHeader(png_structp png, png_infop info, PngError *e, std::FILE *file, size_t maxSide, size_t *width,
               size_t *height, int *channels, size_t *rowBytes, int *passes)
{
    // setjmp returns nonzero only when pngFail jumps back after an error in the calls below.
    if (setjmp(e->jump))
        return false;
    png_set_read_fn(png, file, pngRead);
    // openPictureRows has already read the 8 signature bytes, so libpng starts after them.
    png_set_sig_bytes(png, 8);
    // libpng refuses wider or taller pictures while reading the header, before any row buffer is
    // sized.
    png_set_user_limits(png, static_cast<png_uint_32>(maxSide), static_cast<png_uint_32>(maxSide));
    // Text, profiles and other chunks: a few and small, whatever the file says.
    png_set_chunk_cache_max(png, 128);
    // Caps the allocation for any single ancillary chunk at 1 MiB.
    png_set_chunk_malloc_max(png, 1u << 20);
    png_read_info(png, info);
    // Palette, low bit depth and transparency chunks are expanded, so rows arrive as 8-bit grey,
    // grey + alpha, RGB or RGBA.
    png_set_expand(png);
    png_set_scale_16(png);
    *passes = png_set_interlace_handling(png);
    // Applies the transforms, so the row bytes and channels read below describe the expanded rows.
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    *channels = png_get_channels(png, info);
    *rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool pngRow(png_structp png, PngError *e, uint8_t *row)
{
    // Each row is read under its own setjmp, so damage found mid-picture returns false to next.
    if (setjmp(e->jump))
        return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool pngImage(png_structp png, PngError *e, png_bytepp rows)
{
    if (setjmp(e->jump))
        return false;
    png_read_image(png, rows);
    return true;
}

class PngRows final : public PictureRows {
public:
    ~PngRows() override { png_destroy_read_struct(&png_, &info_, nullptr); }

    bool open(std::FILE *file, const RowLimits &limits, std::string &error)
    {
        // error_ is handed to libpng as its error pointer, which pngFail reads back.
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, pngFail, pngWarn);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        // A null info_ also covers a failed png_.
        if (!info_) {
            error = "out of memory reading the PNG picture";
            return false;
        }
        size_t rowBytes = 0;
        int passes = 1;
        if (!pngHeader(png_, info_, &error_, file, limits.maxSide, &width_, &height_, &channels_, &rowBytes,
                       &passes)) {
            error = std::string("damaged PNG picture: ") + error_.message;
            return false;
        }
        // The pixel count and empty sides are checked here; libpng has already enforced the side
        // limit.
        if (!withinLimits(width_, height_, limits, "PNG", error))
            return false;
        // After the transforms each sample must be one byte, so a row is exactly width * channels
        // bytes; next relies on this to index image_.
        if (rowBytes != width_ * static_cast<size_t>(channels_) || channels_ < 1 || channels_ > 4) {
            error = "damaged PNG picture: unexpected row layout";
            return false;
        }
        try {
            if (passes > 1) {
                // Interlaced rows come in seven passes over the whole picture.
                if (rowBytes > (limits.maxMemory / height_) - sizeof(png_bytep)) {
                    error = "the interlaced PNG picture is too large to read (" + std::to_string(width_) + " x " +
                            std::to_string(height_) + "): save it without interlacing";
                    return false;
                }
                // The whole picture is decoded into image_ now, and next serves rows from memory.
                image_.resize(rowBytes * height_);
                std::vector<png_bytep> rows(height_);
                for (size_t y = 0; y < height_; y++)
                    rows[y] = image_.data() + y * rowBytes;
                if (!pngImage(png_, &error_, rows.data())) {
                    error = std::string("damaged PNG picture: ") + error_.message;
                    return false;
                }
            } else {
                // Not interlaced: one row buffer, with each row decoded when next asks for it.
                row_.resize(rowBytes);
            }
        } catch (const std::bad_alloc &) {
            error = "out of memory reading the PNG picture";
            return false;
        }
        return true;
    }

    bool next(uint8_t *grey, std::string &error) override
    {
        // Asking past the last row is an error, not a repeat of that row.
        if (y_ >= height_) {
            error = "read past the picture's last row";
            return false;
        }
        const uint8_t *row = nullptr;
        if (!image_.empty()) {
            // Rows are width * channels bytes apart, as the layout check in open ensured.
            row = image_.data() + y_ * width_ * static_cast<size_t>(channels_);
        } else {
            if (!pngRow(png_, &error_, row_.data())) {
                error = std::string("damaged PNG picture (row ") + std::to_string(y_ + 1) + "): " + error_.message;
                return false;
            }
            row = row_.data();
        }
        toGrey(row, width_, channels_, grey);
        // The row counter advances only after a successful read.
        y_++;
        return true;
    }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    PngError error_{};
    int channels_ = 0;
    size_t y_ = 0;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> image_;
};

// ---- JPEG

// libjpeg's manager first, so libjpeg's pointer to it is a pointer to this.
struct JpegError {
    jpeg_error_mgr manager;
    // The progress monitor that libjpeg calls while reading, used to bound the number of scans.
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    // Room for libjpeg's formatted message and for the scan-limit text.
    char message[JMSG_LENGTH_MAX + 64];
};

// A progressive picture is read scan by scan: a file of endless tiny scans
// would take forever.
constexpr int kMaxScans = 1000;

void jpegFail(j_common_ptr info)
{
    // libjpeg's err pointer is the address of manager, the first member, so it is also the address
    // of the JpegError.
    auto *e = reinterpret_cast<JpegError *>(info->err);
    // Formats the pending error into message before leaving libjpeg.
    e->manager.format_message(info, e->message);
    // libjpeg's error_exit must not return; this jumps to the helper that made the failing call.
    std::longjmp(e->jump, 1);
}

// Warnings pass, except a file that ends early: libjpeg would fill the rest
// with grey and call it done.
void jpegWarn(j_common_ptr info, int level)
{
    // Negative levels are corrupt-data warnings; of these, only an early end of file is made
    // fatal.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        jpegFail(info);
}

void jpegProgress(j_common_ptr info)
{
    auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
    // Once input passes kMaxScans scans, the read ends like any error, with its own message.
    if (decompress->input_scan_number > kMaxScans) {
        auto *e = reinterpret_cast<JpegError *>(info->err);
        std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxScans);
        std::longjmp(e->jump, 1);
    }
}

bool jpegHeader(jpeg_decompress_struct *info, JpegError *e, std::FILE *file, size_t maxMemory)
{
    if (setjmp(e->jump))
        return false;
    // Created under the setjmp, since creation can also fail through error_exit.
    jpeg_create_decompress(info);
    // Caps libjpeg's working memory at the caller's limit.
    info->mem->max_memory_to_use = static_cast<long>(maxMemory);
    // Installs jpegProgress for every read that follows.
    info->progress = &e->progress;
    // Reads from the file's current position, which openPictureRows has rewound to the start.
    jpeg_stdio_src(info, file);
    // TRUE makes a file without an image an error rather than a normal return.
    jpeg_read_header(info, TRUE);
    return true;
}

bool jpegStart(jpeg_decompress_struct *info, JpegError *e)
{
    if (setjmp(e->jump))
        return false;
    // Grey pictures stay one channel; other colour spaces are converted to RGB by libjpeg, with
    // CMYK and YCCK already refused before this.
    info->out_color_space = info->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(info);
    return true;
}

bool jpegRow(jpeg_decompress_struct *info, JpegError *e, uint8_t *row)
{
    if (setjmp(e->jump))
        return false;
    JSAMPROW rows[1] = {row};
    // Getting fewer than one row is reported with a message of its own, without a jump.
    if (jpeg_read_scanlines(info, rows, 1) != 1) {
        std::snprintf(e->message, sizeof e->message, "no row");
        return false;
    }
    return true;
}

class JpegRows final : public PictureRows {
public:
    JpegRows()
    {
        // jpeg_std_error fills the manager with libjpeg's defaults; the exit, message and progress
        // hooks are then replaced.
        info_.err = jpeg_std_error(&error_.manager);
        error_.manager.error_exit = jpegFail;
        error_.manager.emit_message = jpegWarn;
        error_.progress.progress_monitor = jpegProgress;
    }
    ~JpegRows() override { jpeg_destroy_decompress(&info_); }

    bool open(std::FILE *file, const RowLimits &limits, std::string &error)
    {
        if (!jpegHeader(&info_, &error_, file, limits.maxMemory)) {
            error = std::string("damaged JPEG picture: ") + error_.message;
            return false;
        }
        // Limits are checked on the header's size before decompression starts and before any
        // buffer is sized.
        if (!withinLimits(info_.image_width, info_.image_height, limits, "JPEG", error))
            return false;
        // CMYK and YCCK are refused here, so only grey or RGB output follows.
        if (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK) {
            error = "CMYK JPEG pictures are not supported: save it as RGB";
            return false;
        }
        if (!jpegStart(&info_, &error_)) {
            error = std::string("damaged JPEG picture: ") + error_.message;
            return false;
        }
        width_ = info_.output_width;
        height_ = info_.output_height;
        channels_ = info_.output_components;
        // The output must match the header's size with one or three channels, so each row is
        // exactly width * channels bytes.
        if (width_ != info_.image_width || height_ != info_.image_height || (channels_ != 1 && channels_ != 3)) {
            error = "damaged JPEG picture: unexpected output layout";
            return false;
        }
        try {
            row_.resize(width_ * static_cast<size_t>(channels_));
        } catch (const std::bad_alloc &) {
            error = "out of memory reading the JPEG picture";
            return false;
        }
        return true;
    }

    bool next(uint8_t *grey, std::string &error) override
    {
        // output_scanline counts the rows libjpeg has delivered, so it bounds reads past the end.
        if (info_.output_scanline >= info_.output_height) {
            error = "read past the picture's last row";
            return false;
        }
        if (!jpegRow(&info_, &error_, row_.data())) {
            // output_scanline counts from 0, so adding 1 gives the row number counted from 1.
            error = "damaged JPEG picture (row " + std::to_string(info_.output_scanline + 1) + "): " + error_.message;
            return false;
        }
        toGrey(row_.data(), width_, channels_, grey);
        return true;
    }

private:
    jpeg_decompress_struct info_{};
    JpegError error_{};
    int channels_ = 0;
    std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<PictureRows> openPictureRows(std::FILE *file, std::string &error, const RowLimits &limits)
{
    // Zeroed, so a file shorter than 8 bytes still leaves every byte defined for the tests below.
    uint8_t head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    // The 8-byte PNG signature; libpng then continues from byte 8, as png_set_sig_bytes in
    // pngHeader expects.
    if (got == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
        auto rows = std::make_unique<PngRows>();
        return rows->open(file, limits, error) ? std::move(rows) : nullptr;
    }
    // A JPEG starts with its start-of-image marker, followed by the 0xFF of the next marker.
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        // libjpeg reads the markers itself, so the file is rewound to its first byte.
        if (std::fseek(file, 0, SEEK_SET) != 0) {
            error = "cannot read the JPEG picture from its start";
            return nullptr;
        }
        auto rows = std::make_unique<JpegRows>();
        return rows->open(file, limits, error) ? std::move(rows) : nullptr;
    }
    // A file from which nothing at all was read is reported as an empty document.
    error = got == 0 ? "the document is empty" : "the document is neither a PNG nor a JPEG picture";
    return nullptr;
}

}  // namespace quill::pictures
