/* png_label: one label from a PNG image, as the printer's command stream.
 *
 *   png_label IMAGE.png OUT.bin
 *
 * The image is read with libpng (any colour type, alpha composed on white),
 * turned into libquill's four-byte pixels (alpha, red, green, blue), and
 * getPrintImageData dithers it and builds the compressed image sequence.
 * Send OUT.bin to the printer as it is, or look at it with quill-emulate.
 *
 * Build: cc png_label.c $(pkg-config --cflags --libs quill libpng) */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include <quill/quill.h>

static uint8_t *readPng(const char *path, int32_t *width, int32_t *height)
{
    png_image image = {0};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return NULL;
    image.format = PNG_FORMAT_RGB;
    png_bytep rgb = malloc(PNG_IMAGE_SIZE(image));
    png_color white = {255, 255, 255};
    if (!rgb || !png_image_finish_read(&image, &white, rgb, 0, NULL)) {
        free(rgb);
        png_image_free(&image);
        return NULL;
    }
    size_t n = (size_t)image.width * image.height;
    uint8_t *pixels = malloc(4 * n);
    if (pixels) {
        for (size_t i = 0; i < n; i++) {
            pixels[4 * i] = 255; /* alpha: never decides anything */
            pixels[4 * i + 1] = rgb[3 * i];
            pixels[4 * i + 2] = rgb[3 * i + 1];
            pixels[4 * i + 3] = rgb[3 * i + 2];
        }
    }
    *width = (int32_t)image.width;
    *height = (int32_t)image.height;
    free(rgb);
    return pixels;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: png_label IMAGE.png OUT.bin\n");
        return 2;
    }
    int32_t width = 0, height = 0;
    uint8_t *pixels = readPng(argv[1], &width, &height);
    if (!pixels) {
        fprintf(stderr, "png_label: cannot read %s\n", argv[1]);
        return 1;
    }
    /* Floyd-Steinberg dither, no inversion, the plain path; start mode 0. */
    SendPack stream = getPrintImageData(pixels, width, height, width, height, 1, 0, 0, 0, 0, 0, 0);
    free(pixels);
    if (!stream.data) {
        fprintf(stderr, "png_label: the image cannot be printed\n");
        return 1;
    }
    FILE *out = fopen(argv[2], "wb");
    int ok = out && fwrite(stream.data, 1, stream.length, out) == stream.length;
    if (out && fclose(out) != 0)
        ok = 0;
    freeSendPack(stream);
    if (!ok) {
        fprintf(stderr, "png_label: cannot write %s\n", argv[2]);
        return 1;
    }
    printf("%s: %d x %d dots, %u bytes for the printer\n", argv[2], width, height, (unsigned)stream.length);
    return 0;
}
