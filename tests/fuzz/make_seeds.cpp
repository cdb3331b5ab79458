// Writes seed inputs for the fuzzers: real tree packs with their blocks, and
// real image command streams, so that fuzzing starts from valid input.
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include "tests/support/grey_pages.h"
#include "tests/support/jpeg_writer.h"
#include "tests/support/pages.h"
#include "tests/support/raster_writer.h"
#include "protocol/frame.h"
#include "protocol/reply_decoder.h"
#include "protocol/device_commands.h"
#include "transfer/page_frames.h"
#include "transfer/compressed_image.h"

namespace {

// Writes the bytes in binary mode. A path that cannot be opened is skipped without a message, so a
// missing corpus folder leaves that fuzzer without seeds while the program still exits with 0.
void write(const std::string &path, const std::vector<uint8_t> &bytes)
{
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Builds one complete wire frame through rtGetProtocolPack and returns it as a vector. The kind
// byte is split into its two nibbles, so 0x21 gives 2 and 1, and an enciphered frame sets the
// third head field to 2 instead of 0.
std::vector<uint8_t> frame(uint8_t group, uint8_t command, const std::vector<uint8_t> &data, uint8_t kind,
                           bool enciphered)
{
    const ProtocolHead head{group, command, static_cast<uint8_t>(enciphered ? 2 : 0), static_cast<uint8_t>(kind >> 4),
                            static_cast<uint8_t>(kind & 0x0F), static_cast<uint16_t>(data.size())};
    // An empty payload is passed as a null pointer rather than as the vector's data pointer.
    SendPack pack = rtGetProtocolPack(head, data.empty() ? nullptr : data.data());
    // The bytes are copied out before freeSendPack releases the pack's buffer on the next line.
    std::vector<uint8_t> bytes(pack.data, pack.data + pack.length);
    freeSendPack(pack);
    return bytes;
}

// Real replies of every shape: records, texts, integers, downloads, plain and
// enciphered; the same frames in JSON envelopes; and their Base64.
void writeReplySeeds(const std::string &decoderDir, const std::string &envelopeDir, const std::string &base64Dir)
{
    // Each entry is a frame as the printer would send it, built with the same framing code that
    // the decoders take apart.
    const std::vector<std::vector<uint8_t>> replies = {
        frame(1, 14, {1, 2, 0, 0x9A, 1, 2, 2, 0, 0xE8, 3, 3, 1, 0, 1}, 0x21, false),
        frame(1, 1, {1, 1, 0, 2, 2, 1, 0, 1, 3, 2, 0, 0x21, 2}, 0x21, true),
        frame(1, 10, {1, 3, 0, 'V', '1', '0', 2, 2, 0, 'C', 'H', 3, 1, 0, 2}, 0x21, false),
        frame(5, 6, {3}, 0x21, false),
        frame(5, 16, {1, 0x2C, 1}, 0x21, true),
        frame(2, 3, {1, 0}, 0x21, false),
        frame(1, 6, {'Q', 'L', '3', '8'}, 0x21, false),
        frame(4, 13, {1, 1, 0, 1}, 0x21, false),
    };
    for (size_t i = 0; i < replies.size(); i++) {
        // The leading byte is the reply decoder fuzzer's progress choice. For i = 3 it is odd, so
        // that fuzzer sets fileAllLength to 0 and fileCurrentLength to 3. For i = 4 it sets
        // fileAllLength to 4096.
        std::vector<uint8_t> seed = {static_cast<uint8_t>(i)};
        seed.insert(seed.end(), replies[i].begin(), replies[i].end());
        write(decoderDir + "/reply" + std::to_string(i), seed);
        // The encoded text is heap memory freed below. It serves both the JSON envelope and the
        // Base64 seed, so the Base64 fuzzer starts from strings that decode and must encode back
        // to themselves.
        char *text = base64_encode(replies[i].data(), replies[i].size());
        // The envelope puts the Base64 text under the key "Cmd" in a one-member JSON object.
        const std::string envelope = std::string("{\"Cmd\":\"") + text + "\"}";
        write(envelopeDir + "/envelope" + std::to_string(i), std::vector<uint8_t>(envelope.begin(), envelope.end()));
        write(base64Dir + "/text" + std::to_string(i), std::vector<uint8_t>(text, text + std::strlen(text)));
        std::free(text);
    }
}

// The device layer's and tools' inputs: replies and reports as a printer
// sends them (with noise), a host's job and queries, and small pictures.
void writeDeviceSeeds(const std::string &corpus)
{
    // These four bytes come before any frame, so the session fuzzer's frame hunting has to skip
    // them before it reaches the first reply.
    std::vector<uint8_t> replies = {0x17, 0x00, 0xA3, 0x00};
    for (const auto &reply : {frame(1, 18, {1, 2, 0, 2, 0, 2, 1, 0, 0}, 0x10, false), frame(1, 19, {1, 2, 0, 0, 0}, 0x21, false),
                              frame(5, 12, {}, 0x21, false), frame(1, 15, {1, 2, 0, 0x9A, 1}, 0x10, false),
                              frame(4, 12, {1}, 0x10, false), frame(1, 8, {'Q'}, 0x21, true)})
        replies.insert(replies.end(), reply.begin(), reply.end());
    write(corpus + "/session_reply_fuzz/replies", replies);

    auto encoder = quill::PageEncoder::create(5, 40, 12);
    // The first byte is printer_sim_fuzz's control byte. 0x10 leaves bit 0x80 clear, so no fault
    // is added, and bit 0x40 clear, so the print rate is 0. It also makes the piece size 1 + 0x10
    // = 17 bytes.
    std::vector<uint8_t> job = {0x10};
    std::vector<uint8_t> line(40);
    // The cast wraps each value to a byte. At x = 39 and y = 11 the sum is 234 + 99 = 333, which
    // is stored as 77.
    for (size_t y = 0; y < 12; y++) {
        for (size_t x = 0; x < 40; x++)
            line[x] = static_cast<uint8_t>(x * 6 + y * 9);
        encoder->pushLine(line.data(), line.size());
    }
    // The job is laid out as page start frames, the encoded image, page end frames and then three
    // queries, in that order.
    const std::vector<uint8_t> start = quill::pageStartFrames(3, 8), end = quill::pageEndFrames();
    SendPack image = encoder->finish();
    job.insert(job.end(), start.begin(), start.end());
    job.insert(job.end(), image.data, image.data + image.length);
    job.insert(job.end(), end.begin(), end.end());
    freeSendPack(image);
    // Each query pack is copied into the job and then freed, because the job keeps only the copied
    // bytes.
    for (SendPack query : {getProtocolData(), getPrinterInfoBatteryData(), setPrinterBleNameData("desk")}) {
        job.insert(job.end(), query.data, query.data + query.length);
        freeSendPack(query);
    }
    write(corpus + "/printer_sim_fuzz/job", job);
    // The leading 0x05 is again the control byte, giving 6-byte pieces with no fault and no print
    // rate. The fuzzer reads the rest, split at newlines, as control commands.
    const std::string control = "\x05paper-out\nstall 0.5\npaper-in\nlid-open\nlid-close\npower-cycle 2\n"
                                "disconnect\ndisconnect-after 120\n";
    write(corpus + "/printer_sim_fuzz/control", std::vector<uint8_t>(control.begin(), control.end()));

    // The P4 picture is 8 dots wide, so each row is one byte and the two bytes after the header
    // are the whole bitmap. The PGM puts a comment line between its two rows of samples.
    const std::string pgm = "P2 3 2 255\n0 128 255\n# grey\n64 32 16\n", pbm = "P4\n8 2\n\xA5\x5A",
                      ppm = "P3 2 1 15 15 0 0 0 15 0\n";
    write(corpus + "/picture_fuzz/grey.pgm", std::vector<uint8_t>(pgm.begin(), pgm.end()));
    write(corpus + "/picture_fuzz/bits.pbm", std::vector<uint8_t>(pbm.begin(), pbm.end()));
    write(corpus + "/picture_fuzz/colour.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
    // A 4 x 4 grey PNG.
    write(corpus + "/picture_fuzz/grey.png",
          {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
           0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x8C, 0x9A, 0xC1, 0xA2, 0x00,
           0x00, 0x00, 0x1A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0xB0, 0xA9, 0xD8, 0xC2, 0x20, 0x12,
           0xD0, 0x73, 0x82, 0x41, 0x23, 0x65, 0xC1, 0x1D, 0x10, 0xEF, 0x03, 0x00, 0x3E, 0x94, 0x07, 0x81, 0x87,
           0x5A, 0xF1, 0x08, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82});
}

// Pictures as a phone or an editor writes them: a colour progressive JPEG,
// a grey baseline one, and an interlaced palette PNG with transparency.
std::vector<uint8_t> jpegSeed(bool colour, bool progressive)
{
    const unsigned width = 24, height = 10;
    const int components = colour ? 3 : 1;
    // Grey uses one byte per pixel and colour uses three, so the buffer holds 24 × 10 or 24 × 10 ×
    // 3 samples.
    std::vector<uint8_t> pixels(size_t{width} * height * components);
    for (unsigned y = 0; y < height; y++)
        for (size_t i = 0; i < width * components; i++)
            pixels[y * width * components + i] = static_cast<uint8_t>(i * 11 + y * 23);
    return quill::test::jpegBytes(width, height, components, pixels.data(), {.progressive = progressive});
}

std::vector<uint8_t> interlacedPaletteSeed()
{
    // open_memstream grows a heap buffer as libpng writes. out and size are read only after
    // fclose, and the buffer is then freed here.
    char *out = nullptr;
    size_t size = 0;
    FILE *file = open_memstream(&out, &size);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any error. The seed then comes out empty, and write() creates an
    // empty file for it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::free(out);
        return {};
    }
    png_init_io(png, file);
    // Rows are 13 pixels at 4 bits each, which is 52 bits, so each packed row needs the 7 bytes of
    // the row vector. Four bits also index all 16 palette entries.
    png_set_IHDR(png, info, 13, 9, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    png_byte alpha[16];
    for (int i = 0; i < 16; i++) {
        palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16), static_cast<png_byte>(i * 8)};
        alpha[i] = static_cast<png_byte>(i * 17);
    }
    png_set_PLTE(png, info, palette, 16);
    // One alpha value per palette entry runs from 0 up to 255 in steps of 17, so the seed holds
    // every level of transparency from clear to opaque.
    png_set_tRNS(png, info, alpha, 16, nullptr);
    png_write_info(png, info);
    // With Adam7 interlacing the whole image must be written once per pass, and libpng picks out
    // each pass's pixels itself. The function returns how many passes that takes.
    const int passes = png_set_interlace_handling(png);
    std::vector<png_byte> row(7);
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < 9; y++) {
            for (size_t i = 0; i < row.size(); i++)
                row[i] = static_cast<png_byte>(i * 37 + y * 19);
            png_write_row(png, row.data());
        }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

void writePictureSeeds(const std::string &dir)
{
    write(dir + "/colour-progressive.jpg", jpegSeed(true, true));
    write(dir + "/grey.jpg", jpegSeed(false, false));
    write(dir + "/palette-interlaced.png", interlacedPaletteSeed());
}

// Texts a printer might call itself: plain, UTF-8, escape sequences, bytes
// that are not UTF-8.
void writeTextSeeds(const std::string &dir)
{
    // Some literals are split so that a hex escape stops before the next character. Without the
    // split, "\x9b2" would read the digit 2 into the escape, and "\xae" followed by B would do the
    // same.
    const char *texts[] = {"Quill QL38", "Etikett \xc3\xa9\xe2\x82\xac \xe6\xa0\x87\xe7\xad\xbe",
                           "\x1b[2J\x1b]0;title\x07", "A\xc2\x9b" "2J\xe2\x80\xae" "B\\", "\xff\xc3(\xe2\x82"};
    // None of the texts contains a NUL, so strlen gives each one's full length.
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++)
        write(dir + "/text" + std::to_string(i),
              std::vector<uint8_t>(texts[i], texts[i] + std::strlen(texts[i])));
}

// PWG and Apple raster as clients send them to the printer application,
// written by libcups: 8-bit grey, 1-bit black and a colour page it refuses.
void writeAppRasterSeeds(const std::string &dir)
{
    struct Kind {
        cups_mode_t mode;
        const char *type, *name;
        unsigned width;
    };
    // The widths are deliberately small and mostly odd, so lines do not fill whole bytes in the
    // 1-bit mode and pages stay quick to read.
    const Kind kinds[] = {{CUPS_RASTER_WRITE_PWG, "sgray_8", "pwg-gray", 61},
                          {CUPS_RASTER_WRITE_PWG, "black_1", "pwg-black", 83},
                          {CUPS_RASTER_WRITE_PWG, "srgb_8", "pwg-rgb", 9},
                          {CUPS_RASTER_WRITE_APPLE, "sgray_8", "apple-gray", 40},
                          {CUPS_RASTER_WRITE_APPLE, "srgb_8", "apple-rgb", 7}};
    for (const Kind &kind : kinds) {
        const std::string path = dir + "/" + kind.name;
        // libcups writes raster to a file descriptor, so the file is opened with open(). Unlike
        // write(), a failure here ends the program with status 1.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        cups_raster_t *raster = fd < 0 ? nullptr : cupsRasterOpen(fd, kind.mode);
        if (!raster) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            std::exit(1);
        }
        // The two pages have heights 6 and 11.
        for (unsigned page = 0; page < 2; page++) {
            cups_page_header2_t header;
            cupsRasterInitPWGHeader(&header, pwgMediaForPWG("na_index-4x6_4x6in"), kind.type, 300, 300,
                                    "one-sided", nullptr);
            header.cupsWidth = kind.width;
            header.cupsHeight = 6 + page * 5;
            // Line bytes are rounded up to whole bytes. black_1 at 83 dots and 1 bit each gives
            // (83 + 7) / 8 = 11 bytes.
            header.cupsBytesPerLine = (kind.width * header.cupsBitsPerPixel + 7) / 8;
            cupsRasterWriteHeader2(raster, &header);
            const std::vector<uint8_t> bytes = quill::test::randomBytes(header.cupsBytesPerLine * 3, page + 1);
            for (unsigned y = 0; y < header.cupsHeight; y++)  // runs of repeated lines and of blank ones
                cupsRasterWritePixels(raster, const_cast<uint8_t *>(&bytes[(y / 2 % 3) * header.cupsBytesPerLine]),
                                      header.cupsBytesPerLine);
        }
        // The raster stream is closed before its descriptor so that libcups can still write out
        // what it holds.
        cupsRasterClose(raster);
        close(fd);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Any argument count other than one directory gives usage status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS-DIR (one folder per fuzzer inside)\n");
        return 2;
    }
    const std::string corpus = argv[1];
    const std::string huffmanDir = corpus + "/huffman_receiver_fuzz", emulatorDir = corpus + "/printer_emulator_fuzz",
                      rasterDir = corpus + "/raster_page_loop_fuzz";
    writeReplySeeds(corpus + "/reply_decoder_fuzz", corpus + "/reply_envelope_fuzz", corpus + "/base64_fuzz");
    writeDeviceSeeds(corpus);
    writePictureSeeds(corpus + "/picture_fuzz");
    writeTextSeeds(corpus + "/quillctl_text_fuzz");
    // Bitmaps: 8 x 4 in every format with a small grey palette.
    for (uint8_t format : {1, 2, 3, 5, 6}) {
        // Each of the four palette entries below adds four bytes, and the 8 × 4 pixels add 128
        // bytes seeded by the format number.
        std::vector<uint8_t> seed = {format, 7, 0, 3, 0, 0, 10, 4};
        for (int i = 0; i < 4; i++)
            seed.insert(seed.end(), {static_cast<uint8_t>(i * 80), static_cast<uint8_t>(i * 80),
                                     static_cast<uint8_t>(i * 60), 0});
        const std::vector<uint8_t> pixels = quill::test::randomBytes(8 * 4 * 4, format);
        seed.insert(seed.end(), pixels.begin(), pixels.end());
        write(corpus + "/rgb2gray_fuzz/bitmap" + std::to_string(format), seed);
    }
    // Rasters: one to three small pages, odd widths, one cut short.
    for (unsigned seed = 0; seed < 6; seed++) {
        std::vector<quill::test::GreyPage> pages;
        // Seed 5 makes three pages (5 % 3 + 1). They are 38, 39 and 40 dots wide, and each is 17
        // lines high.
        for (unsigned p = 0; p <= seed % 3; p++) {
            const unsigned width = 3 + seed * 7 + p, height = 2 + seed * 3;
            pages.push_back({width, height, 1 + p, quill::test::greyPhoto(width, height, seed + p)});
        }
        // Halving the last page's pixels leaves that page with fewer lines than its header states,
        // which exercises the loop's short-page rule.
        if (seed == 5)
            pages.back().pixels.resize(pages.back().pixels.size() / 2);
        quill::test::writeGreyRaster(rasterDir + "/raster" + std::to_string(seed), pages);
    }
    // The other formats the loop takes (1-bit W and K, 8-bit K) and one it refuses.
    const std::vector<uint8_t> bits = quill::test::randomBytes(2 * 5, 9);
    quill::test::writeRaster(rasterDir + "/formats",
                             {{13, 5, 2, 1, 0, 1, bits}, {13, 5, 2, 1, 3, 1, bits},
                              {9, 4, 9, 8, 3, 1, quill::test::greyPhoto(9, 4, 4)},
                              {4, 2, 12, 24, 1, 1, quill::test::randomBytes(24, 5)}});
    // The printer application reads the same raster files.
    const std::filesystem::path appDir = corpus + "/printer_app_raster_fuzz";
    // The application seeds are added only when that fuzzer's folder already exists. They are
    // copied after the raster seeds above are written, so those seeds are included.
    if (std::filesystem::is_directory(appDir)) {
        for (const auto &entry : std::filesystem::directory_iterator(rasterDir))
            std::filesystem::copy_file(entry.path(), appDir / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        writeAppRasterSeeds(appDir.string());
    }
    for (int seed = 0; seed < 8; seed++) {
        // Widths are whole bytes of dots. For example, seed 3 gives 128 × 10, and its odd seed
        // takes 16 × 10 = 160 random packed bytes, while even seeds use a dithered page.
        const int width = 8 * (1 + seed * 5), height = 1 + seed * 3;
        std::vector<uint8_t> page = seed % 2 ? quill::test::randomBytes(width / 8 * height, seed)
                                             : quill::test::ditheredPage(width, height, seed);
        SendPack stream = driveGetPrintDataFromHex(page.data(), width, height);
        std::vector<uint8_t> bytes(stream.data, stream.data + stream.length);
        write(emulatorDir + "/page" + std::to_string(seed), bytes);

        // Tree pack and first block, as the receiver sees them: the tree
        // packet's payload starts at byte 22 + 11, the data block 11 bytes
        // into the data packet's payload.
        const size_t treeAt = 22 + 11;
        // The tree packet's length is stored little-endian at offsets 31 and 32. The data packet
        // starts 15 bytes after the first packet's 22 bytes plus the pack, and its length field
        // minus 11 is the block's size.
        const size_t packLength = bytes[22 + 9] | bytes[22 + 10] << 8;
        const size_t dataFrame = 22 + 15 + packLength;
        const size_t blockLength = (bytes[dataFrame + 9] | bytes[dataFrame + 10] << 8) - 11;
        // The length is written low byte first and cut to 16 bits, as huffman_receiver_fuzz reads
        // it from its first two bytes. The pack and the block follow it in that order.
        std::vector<uint8_t> input{static_cast<uint8_t>(packLength), static_cast<uint8_t>(packLength >> 8)};
        input.insert(input.end(), bytes.begin() + treeAt, bytes.begin() + treeAt + packLength);
        input.insert(input.end(), bytes.begin() + dataFrame + 22, bytes.begin() + dataFrame + 22 + blockLength);
        write(huffmanDir + "/tree" + std::to_string(seed), input);
        // The stream is freed only after its bytes have been copied and sliced into both seeds.
        freeSendPack(stream);
    }
    return 0;
}
