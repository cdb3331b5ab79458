// quill-printer-icons FILE: draws the printer's icons at PAPPL's three sizes
// and writes them as a C++ source of PNG bytes (kPrinterIcons), which the
// printer application is built with. Run by the build only.
#include <cstdio>

#include "printer-app/printer_icon.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quill-printer-icons FILE\n");
        return 2;
    }
    static constexpr unsigned kSizes[quill::app::kPrinterIconCount] = {48, 128, 512};
    std::FILE *out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Written by quill-printer-icons: the printer's icons as PNG.\n"
                      "#include \"printer-app/printer_icon.h\"\n\nnamespace quill::app {\n\nnamespace {\n\n");
    for (unsigned size : kSizes) {
        const std::vector<uint8_t> png = quill::app::drawPrinterIcon(size);
        if (png.empty()) {
            std::fprintf(stderr, "quill-printer-icons: the %u-pixel icon could not be drawn (out of memory)\n", size);
            std::fclose(out);
            std::remove(argv[1]);
            return 1;
        }
        std::fprintf(out, "const uint8_t kIcon%u[] = {", size);
        for (size_t i = 0; i < png.size(); i++)
            std::fprintf(out, "%s%u,", i % 24 ? "" : "\n   ", png[i]);
        std::fprintf(out, "\n};\n\n");
    }
    std::fprintf(out, "}  // namespace\n\nconst IconPng kPrinterIcons[kPrinterIconCount] = {\n");
    for (unsigned size : kSizes)
        std::fprintf(out, "    {%u, kIcon%u, sizeof kIcon%u},\n", size, size, size);
    std::fprintf(out, "};\n\n}  // namespace quill::app\n");
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
