// The library as an application meets it: installed under a scratch prefix
// (cmake --install, component "library"), the C example built against the
// installed headers and libquill.so through pkg-config, run on a PNG, and its
// output decoded by the printer emulator.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/print_image.h"
#include "tests/support/grey_pages.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"
#include "pages/printer_emulator.h"

namespace {

using namespace quill::test;

// Installs the library, builds the C example against it, runs it on a generated PNG, and compares
// the page the emulator rebuilds with an in-process conversion of the same pixels.
TEST(InstalledLibrary, ExampleBuildsWithPkgConfigAndPrints)
{
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    // Paths go in as `$0`, `$1` and `$2` and are quoted in the script, so spaces in the temporary
    // folder cannot split them.
    const ProcessResult install = runShell("\"$0\" --install \"$1\" --prefix \"$2\" --component library",
                                           {CMAKE_COMMAND, QUILL_BUILD_DIR, prefix});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::string program = dir.file("png_label");
    // `-Werror` makes any warning from the installed headers fail the build. Flags and libraries
    // for both quill and libpng come only from pkg-config.
    const ProcessResult build = runShell(
        "PKG_CONFIG_PATH=\"$0\" && export PKG_CONFIG_PATH && "
        "cc -std=c11 -Wall -Wextra -Werror \"$1\" $(pkg-config --cflags --libs quill libpng) -o \"$2\"",
        {prefix + "/" + QUILL_INSTALL_LIBDIR + "/pkgconfig", QUILL_EXAMPLE, program});
    ASSERT_EQ(build.status, 0) << build.out << build.err;

    // A colour label: a photo-like field in red, its negative in blue.
    const int width = 96, height = 40;
    const std::vector<uint8_t> field = greyPhoto(width, height, 11);
    std::vector<uint8_t> rgb, pixels;
    for (uint8_t g : field) {
        // Each grey becomes a colour: red is g, green is g / 2 + 60, blue is its negative.
        const uint8_t r = g, gr = static_cast<uint8_t>(g / 2 + 60), b = static_cast<uint8_t>(255 - g);
        rgb.insert(rgb.end(), {r, gr, b});
        // The in-process copy has four bytes per pixel with a leading 255, the layout passed to
        // `getImageData` below.
        pixels.insert(pixels.end(), {255, r, gr, b});
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    const std::string png = dir.file("label.png");
    ASSERT_TRUE(png_image_write_to_file(&image, png.c_str(), 0, rgb.data(), 0, nullptr));

    const std::string out = dir.file("label.bin");
    // `LD_LIBRARY_PATH` points at the installed folder so the example loads the installed
    // `libquill.so`.
    const ProcessResult run = runShell("LD_LIBRARY_PATH=\"$0\" \"$1\" \"$2\" \"$3\"",
                                       {prefix + "/" + QUILL_INSTALL_LIBDIR, program, png, out});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<quill::emulator::Frame> frames;
    std::vector<quill::emulator::Page> pages;
    std::string error;
    ASSERT_TRUE(quill::emulator::parseFrames(stream.data(), stream.size(), frames, error)) << error;
    // The byte stream is split into frames and then replayed into pages, and exactly one page must
    // result.
    ASSERT_TRUE(quill::emulator::replay(frames, pages, error)) << error;
    ASSERT_EQ(pages.size(), 1u);
    // The expected bits come from the same pixels, converted in-process at the same width and
    // height.
    uint8_t *expected = getImageData(pixels.data(), width, height, width, height, 1, 0, 0);
    ASSERT_NE(expected, nullptr);
    // One bit per pixel: 96 / 8 × 40 = 480 bytes.
    EXPECT_EQ(pages[0].packed, std::vector<uint8_t>(expected, expected + width / 8 * height));
    std::free(expected);
}

}  // namespace
