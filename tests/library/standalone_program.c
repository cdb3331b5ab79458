/* A plain C program over libquill and nothing of the filter: linked against
 * libquill.a or libquill.so alone (with cJSON and the C++ runtime the
 * library itself needs), it must link and run. It touches every folder of
 * the library, the trace hooks included. Exit status 0 when every call gave
 * what it should. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quill.h"

static int check(int ok, const char *what)
{
    if (!ok)
        fprintf(stderr, "standalone: %s failed\n", what);
    return ok;
}

int main(void)
{
    int ok = 1;
    uint8_t page[4] = {0x00, 0x00, 0x00, 0x01};
    uint8_t pixels[16 * 2 * 4];
    uint8_t rgb[4 * 3] = {0, 0, 0, 255, 255, 255, 90, 90, 90, 10, 200, 30};
    static const uint8_t reply[] = {0xA3, 0x1E, 0x1C, 0x00, 0x06, 0x00, 0x21, 0x05,
                                    0x06, 0x01, 0x00, 0x03, 0x00, 0x78, 0xA1, 0x77};
    ReceivePack last = {0};
    SendPack pack;
    uint8_t *image;
    size_t i;

    /* protocol/: the trace hooks, a frame, the reply side. */
    ok &= check(rtPrintf("%d", 1) == 0, "rtPrintf");
    my_debug("standalone");
    {
        ProtocolHead head = {1, 3, 0, 1, 1, 0};
        pack = rtGetProtocolPack(head, NULL);
        ok &= check(pack.length == 15 && pack.data[14] == 0x98, "rtGetProtocolPack");
        freeSendPack(pack);
    }
    for (i = 0; i < sizeof reply; i++) {
        freeReceivePack(last);
        last = getJsonString(reply[i]);
    }
    ok &= check(last.result == 1 && strstr(last.text, "printSpeed") != NULL, "getJsonString");
    freeReceivePack(last);

    /* transfer/: the page's whole image sequence (22 + 27 + 28 + 15 bytes). */
    pack = driveGetPrintDataFromHex(page, 16, 2);
    ok &= check(pack.length == 92, "driveGetPrintDataFromHex");
    freeSendPack(pack);

    /* imaging/: a four-byte-pixel image packed, a bitmap to grey. */
    memset(pixels, 0, sizeof pixels);
    image = getImageData(pixels, 16, 2, 16, 2, 0, 0, 0);
    ok &= check(image != NULL && image[0] == 0xFF, "getImageData");
    free(image);
    image = RGB2Gray(rgb, sizeof rgb, NULL, 0, 5, 2, 0.0f, 2, 0);
    ok &= check(image != NULL && image[0] == 0 && image[1] == 255, "RGB2Gray");
    free(image);

    return ok ? 0 : 1;
}
