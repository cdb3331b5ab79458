/*
 * Turns a picture file into one or more grey Pictures for printing. loadPictures looks at the
 * first bytes. PDF and PostScript go by path to render, which runs Ghostscript into a scratch
 * folder and decodes every page it writes. Anything else is read whole and given to decodePicture,
 * which picks a PNG, JPEG or PBM/PGM/PPM decoder from the leading bytes. Each decoder checks the
 * size with sizeFits before allocating pixels. Colour and transparency become one byte through
 * greyOf, which picks the byte the print path reads as that grey.
 */
#include "pictures/picture.h"

#include <dirent.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/line_sink.h"

namespace quill::pictures {

namespace {

// The whole of an open file from where it stands (stdio rather than streams:
// streams bring the C++ locale machinery into every program that links this).
bool readRest(std::FILE *file, std::vector<uint8_t> &bytes)
{
    // A 64 KiB buffer on the stack. bytes is appended to and never cleared, so bytes the caller
    // already holds stay in front.
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 both at end of file and on error; ferror tells the two apart.
    return !std::ferror(file);
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

File openFile(const std::string &path, const char *mode)
{
    // A failed fopen gives an empty File, which callers test. unique_ptr never calls fclose on a
    // null pointer.
    return File(std::fopen(path.c_str(), mode), std::fclose);
}

// Pictures beyond this many pixels are refused before any allocation.
constexpr size_t kMaxPixels = size_t{1} << 27;

bool sizeFits(size_t width, size_t height, std::string &error)
{
    // The zero test comes first, so the division never divides by zero, and dividing avoids
    // overflowing width * height. Example: height 16384 allows a width of at most 8192.
    if (width == 0 || height == 0 || width > kMaxPixels / height) {
        error = "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels: at most 134 million pixels, and none empty";
        return false;
    }
    return true;
}

// For each grey t, a byte the print path reads as t (the nearest one where
// no byte reads exactly as t).
const std::array<uint8_t, 256> &printInverse()
{
    // Built on first use only. Each target t gets the v whose reads[v] is nearest, and the lowest
    // such v on a tie, because only a strictly closer value replaces best.
    static const std::array<uint8_t, 256> inverse = [] {
        std::array<uint8_t, 256> out{};
        const uint8_t *reads = quill::printGreyOfGrey();
        for (int t = 0; t < 256; t++) {
            int best = 0;
            for (int v = 0; v < 256; v++)
                if (std::abs(reads[v] - t) < std::abs(reads[best] - t))
                    best = v;
            out[static_cast<size_t>(t)] = static_cast<uint8_t>(best);
        }
        return out;
    }();
    return inverse;
}

// out as width x height pixels from samples of one channel (grey, kept as
// it is) or three (red, green, blue, through greyOf), row by row.
void setGrey(Picture &out, size_t width, size_t height, const std::vector<uint8_t> &samples, size_t channels)
{
    out.width = width;
    out.height = height;
    // Cannot overflow: every caller has passed sizeFits, which caps width * height at kMaxPixels.
    out.grey.resize(width * height);
    for (size_t i = 0; i < out.grey.size(); i++)
        out.grey[i] = channels == 1 ? samples[i] : greyOf(samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]);
}

// ---- PNG

bool decodePng(const uint8_t *data, size_t size, Picture &out, std::string &error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        error = std::string("damaged PNG: ") + image.message;
        return false;
    }
    // Set after the header is read, so libpng converts every colour type and bit depth to 8-bit
    // RGBA, and PNG_IMAGE_SIZE is width * height * 4.
    image.format = PNG_FORMAT_RGBA;
    if (!sizeFits(image.width, image.height, error)) {
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    // A null background keeps the alpha channel, which greyOf lays over white. Row stride 0 means
    // the rows are packed one after another.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        error = std::string("damaged PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    out.width = image.width;
    out.height = image.height;
    out.grey.resize(out.width * out.height);
    for (size_t i = 0; i < out.grey.size(); i++)
        out.grey[i] = greyOf(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]);
    return true;
}

// ---- JPEG

struct JpegError {
    // The first member, so the jpeg_error_mgr pointer libjpeg hands to jpegFail can be cast back
    // to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's error_exit must not return: this one saves the message text and longjmps to jpegRead's
// setjmp.
void jpegFail(j_common_ptr info)
{
    auto *e = reinterpret_cast<JpegError *>(info->err);
    e->manager.format_message(info, e->message);
    std::longjmp(e->jump, 1);
}

// Replaces emit_message, so libjpeg's warnings and trace messages are not printed.
void jpegQuiet(j_common_ptr, int) {}

// The libjpeg calls, apart: an error jumps back here, and no object with a
// destructor lives in this frame. rows is allocated by the caller once the
// size is known (through the size callback's answer).
bool jpegRead(jpeg_decompress_struct *info, JpegError *e, const uint8_t *data, size_t size,
              std::vector<uint8_t> *pixels, size_t *width, size_t *height, int *channels, std::string *error)
{
    // Every libjpeg failure below, in the header, start or scanline calls, lands here with
    // e->message already filled in by jpegFail.
    if (setjmp(e->jump)) {
        *error = std::string("damaged JPEG: ") + e->message;
        return false;
    }
    jpeg_create_decompress(info);
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);
    if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) {
        *error = "CMYK JPEG pictures are not supported: save it as RGB";
        return false;
    }
    // Before libjpeg starts: for a progressive picture it takes memory for
    // the whole picture's coefficients then.
    if (!sizeFits(info->image_width, info->image_height, *error))
        return false;
    // Grey pictures stay one channel and all others become RGB, so channels ends as 1 or 3, the
    // two cases setGrey handles.
    info->out_color_space = info->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(info);
    *width = info->output_width;
    *height = info->output_height;
    *channels = info->output_components;
    // Checked again on the output size, which jpeg_start_decompress fixes, before the pixel buffer
    // is sized from it.
    if (!sizeFits(*width, *height, *error))
        return false;
    pixels->resize(*width * *height * static_cast<size_t>(*channels));
    while (info->output_scanline < info->output_height) {
        // Each scanline is decoded straight into its place: with width 100 and 3 channels,
        // scanline 5 starts at byte 1500.
        JSAMPROW row = pixels->data() + size_t{info->output_scanline} * *width * static_cast<size_t>(*channels);
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

bool decodeJpeg(const uint8_t *data, size_t size, Picture &out, std::string &error)
{
    jpeg_decompress_struct info{};
    JpegError e{};
    info.err = jpeg_std_error(&e.manager);
    e.manager.error_exit = jpegFail;
    e.manager.emit_message = jpegQuiet;
    std::vector<uint8_t> pixels;
    size_t width = 0, height = 0;
    int channels = 0;
    const bool ok = jpegRead(&info, &e, data, size, &pixels, &width, &height, &channels, &error);
    // Runs on success and on failure alike, so what jpeg_create_decompress took is released even
    // after a longjmp.
    jpeg_destroy_decompress(&info);
    if (!ok)
        return false;
    setGrey(out, width, height, pixels, static_cast<size_t>(channels));
    return true;
}

// ---- PBM, PGM, PPM

class PnmReader {
public:
    // at_ starts at 2, just past the two-byte magic (such as P5) that decodePicture matched.
    PnmReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // The next header number, skipping white space and comments.
    bool number(size_t &value)
    {
        for (;;) {
            // The second test is needed because strchr also finds a NUL byte, as the string's
            // terminator; without it, zero bytes would be skipped as white space.
            while (at_ < size_ && std::strchr(" \t\r\n", data_[at_]) && data_[at_])
                at_++;
            // A # comment runs to the end of its line; the loop then skips white space again, so
            // comments and white space may alternate.
            if (at_ < size_ && data_[at_] == '#') {
                while (at_ < size_ && data_[at_] != '\n')
                    at_++;
                continue;
            }
            break;
        }
        size_t digits = 0;
        value = 0;
        // At most 9 digits, which a size_t holds without overflow. A longer number stops there:
        // 12345678901 reads as 123456789, and the next call reads the remaining 01 as 1.
        while (at_ < size_ && data_[at_] >= '0' && data_[at_] <= '9' && digits < 9) {
            value = value * 10 + (data_[at_++] - '0');
            digits++;
        }
        return digits > 0;
    }
    // Plain PBM packs its bits without separators: "0110".
    bool bit(size_t &value)
    {
        while (at_ < size_ && (std::strchr(" \t\r\n", data_[at_]) && data_[at_]))
            at_++;
        if (at_ >= size_ || (data_[at_] != '0' && data_[at_] != '1'))
            return false;
        value = data_[at_++] - '0';
        return true;
    }
    // The single white-space byte between a raw header and its samples.
    bool endHeader()
    {
        if (at_ >= size_)
            return false;
        // Takes one byte whatever it is, so a first sample byte that looks like white space is not
        // swallowed.
        at_++;
        return true;
    }
    const uint8_t *rest(size_t &left) const
    {
        left = size_ - at_;
        return data_ + at_;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 2;
};

bool decodePnm(const uint8_t *data, size_t size, Picture &out, std::string &error)
{
    // Reading data[1] is in range: decodePicture sends only inputs of at least 3 bytes that begin
    // with P1 to P6.
    const char kind = static_cast<char>(data[1]);
    PnmReader reader(data, size);
    // maxval stays 1 for bitmaps, which have no maxval field, so the range test below passes for
    // them.
    size_t width = 0, height = 0, maxval = 1;
    const bool bitmap = kind == '1' || kind == '4';
    // maxval 0 would divide by zero in scale, and raw samples are at most two bytes wide.
    if (!reader.number(width) || !reader.number(height) || (!bitmap && !reader.number(maxval)) || maxval == 0 ||
        maxval > 65535) {
        error = "damaged PBM/PGM/PPM header";
        return false;
    }
    if (!sizeFits(width, height, error))
        return false;
    const size_t channels = (kind == '3' || kind == '6') ? 3 : 1;
    const size_t count = width * height * channels;
    std::vector<uint8_t> samples(count);
    // Clamps a sample to maxval and rounds it to 0..255. Example: maxval 1000 and sample 500 give
    // (127500 + 500) / 1000 = 128.
    auto scale = [maxval](size_t v) { return static_cast<uint8_t>((std::min(v, maxval) * 255 + maxval / 2) / maxval); };
    bool ok = true;
    if (kind == '4') {
        size_t left;
        const uint8_t *raw = reader.endHeader() ? reader.rest(left) : (left = 0, nullptr);
        // Raw PBM rows start on whole bytes, most significant bit first, and a 1 bit is black (0).
        // Example: width 10 gives 2 bytes a row, and x = 9 is bit 6 of the row's second byte.
        const size_t rowBytes = (width + 7) / 8;
        ok = raw && left >= rowBytes * height;
        for (size_t y = 0; ok && y < height; y++)
            for (size_t x = 0; x < width; x++)
                samples[y * width + x] = (raw[y * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    } else if (kind == '5' || kind == '6') {
        size_t left;
        const uint8_t *raw = reader.endHeader() ? reader.rest(left) : (left = 0, nullptr);
        // Samples take two bytes, high byte first, when maxval is above 255.
        const size_t bytes = maxval > 255 ? 2 : 1;
        ok = raw && left >= count * bytes;
        for (size_t i = 0; ok && i < count; i++)
            samples[i] = scale(bytes == 2 ? size_t{raw[2 * i]} << 8 | raw[2 * i + 1] : raw[i]);
    } else {
        for (size_t i = 0; ok && i < count; i++) {
            size_t v = 0;
            // A failed read stops the loop; the picture is then refused.
            ok = kind == '1' ? reader.bit(v) : reader.number(v);
            samples[i] = kind == '1' ? (v ? 0 : 255) : scale(v);
        }
    }
    if (!ok) {
        error = "the PBM/PGM/PPM file ends before its last pixel";
        return false;
    }
    setGrey(out, width, height, samples, channels);
    return true;
}

// ---- PDF and PostScript, through Ghostscript

bool render(const std::string &path, uint32_t dpi, std::vector<Picture> &pages, std::string &error)
{
    // Uses TMPDIR when it is set and not empty, otherwise /tmp. mkdtemp replaces XXXXXX with a
    // unique name and creates the folder.
    const char *temporary = std::getenv("TMPDIR");
    std::string dir = std::string(temporary && *temporary ? temporary : "/tmp") + "/quillctl-XXXXXX";
    if (!mkdtemp(dir.data())) {
        error = "cannot make a scratch folder for Ghostscript: " + std::string(std::strerror(errno));
        return false;
    }
    // Zero-padded page numbers, so sorting the names puts the pages in order. A dpi of 0 means
    // 300.
    const std::string output = "-sOutputFile=" + dir + "/page-%04d.pgm";
    const std::string resolution = "-r" + std::to_string(dpi ? dpi : 300);
    const std::string messages = dir + "/gs.log";
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, Ghostscript's output and messages go to gs.log, so a failure can quote its
        // first line.
        const int log = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execlp("gs", "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", resolution.c_str(),
               output.c_str(), "--", path.c_str(), static_cast<char *>(nullptr));
        // Reached only if execlp fails. _exit skips the atexit handlers and stdio buffers the
        // child inherited, and 127 is read below as Ghostscript missing.
        _exit(127);
    }
    int status = 0;
    // status -1 when fork or waitpid failed, so the run counts as failed.
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        status = -1;
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        error = "printing PDF needs Ghostscript (gs): install it (apt install ghostscript, brew install "
                "ghostscript) or convert the file to PNG";
    } else if (!ok) {
        std::string first;
        // Only the first log line is quoted, at most 255 characters and without its newline.
        if (const File log = openFile(messages, "r")) {
            char line[256];
            if (std::fgets(line, sizeof line, log.get()))
                first.assign(line, std::strcspn(line, "\n"));
        }
        error = "Ghostscript could not render " + path + (first.empty() ? "" : ": " + first);
    }
    // Only Ghostscript writes in the folder: its pages and its messages.
    std::vector<std::string> files, everything;
    // everything collects every name for removal; files collects only the .pgm pages.
    if (DIR *folder = opendir(dir.c_str())) {
        while (const dirent *entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            everything.push_back(dir + "/" + name);
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pgm") == 0)
                files.push_back(everything.back());
        }
        closedir(folder);
    }
    std::sort(files.begin(), files.end());
    // Each page is a raw PGM decoded by decodePicture. Pages decoded before a failure stay in
    // pages.
    for (size_t i = 0; ok && i < files.size(); i++) {
        std::vector<uint8_t> bytes;
        const File in = openFile(files[i], "rb");
        if (!in || !readRest(in.get(), bytes)) {
            error = "cannot read Ghostscript's page " + files[i] + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        Picture page;
        ok = decodePicture(bytes.data(), bytes.size(), page, error);
        if (ok)
            pages.push_back(std::move(page));
    }
    if (ok && files.empty()) {
        error = path + " has no pages";
        ok = false;
    }
    // The folder is emptied and removed on every path after mkdtemp, whether rendering succeeded
    // or not.
    for (const std::string &file : everything)
        unlink(file.c_str());
    rmdir(dir.c_str());
    return ok;
}

}  // namespace

uint8_t greyOf(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
    if (alpha != 255) {
        // Lays the colour over white. Alpha 0 gives 255; c 0 with alpha 128 gives (0 + 32385 +
        // 127) / 255 = 127.
        auto over = [alpha](uint8_t c) { return static_cast<uint8_t>((c * alpha + 255 * (255 - alpha) + 127) / 255); };
        red = over(red);
        green = over(green);
        blue = over(blue);
    }
    // A grey pixel is the grey a raster would carry: the print path reads it
    // as the library's grey conversion does.
    if (red == green && green == blue)
        return red;
    // Example: pure red gives 76.5, so the byte returned is printInverse()[76]. The weights sum to
    // 1 and some channel is below 255 here, so the index stays within the table.
    const double grey = (0.3 * red + 0.59 * green) + 0.11 * blue;
    return printInverse()[static_cast<size_t>(grey)];
}

bool decodePicture(const uint8_t *data, size_t size, Picture &picture, std::string &error)
{
    // Cleared first, so a failed decode leaves an empty Picture.
    picture = Picture{};
    // Chosen by leading bytes: the 8-byte PNG signature, the JPEG start-of-image marker followed
    // by FF, or P with a digit 1 to 6 for the PBM/PGM/PPM kinds.
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
        return decodePng(data, size, picture, error);
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return decodeJpeg(data, size, picture, error);
    if (size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6')
        return decodePnm(data, size, picture, error);
    error = "not a PNG, JPEG, PBM/PGM/PPM or PDF file";
    return false;
}

bool loadPictures(const std::string &path, uint32_t dpi, std::vector<Picture> &pages, std::string &error)
{
    File in = openFile(path, "rb");
    uint8_t head[4] = {};
    // A failed open leaves got at 0, which leads to the read error below carrying fopen's errno.
    const size_t got = in ? std::fread(head, 1, sizeof head, in.get()) : 0;
    // With only 2 or 3 bytes read, head is zero past them, so only %! can match.
    if (got >= 2 && (std::memcmp(head, "%PDF", 4) == 0 || std::memcmp(head, "%!", 2) == 0)) {
        in.reset();
        // Ghostscript reads the file by its path, so this handle is closed first.
        return render(path, dpi, pages, error);
    }
    // The head read stays in front: a pipe cannot be read again.
    std::vector<uint8_t> bytes(head, head + got);
    if (!in || !readRest(in.get(), bytes)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    in.reset();
    Picture picture;
    if (!decodePicture(bytes.data(), bytes.size(), picture, error)) {
        error = path + ": " + error;
        return false;
    }
    pages.push_back(std::move(picture));
    return true;
}

}  // namespace quill::pictures
