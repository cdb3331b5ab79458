/* A C program built against the public headers: the library must be usable
 * from C as it stands. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "imaging/color_reduction.h"
#include "imaging/halftone.h"
#include "imaging/print_image.h"
#include "imaging/tone.h"
#include "protocol/cipher.h"
#include "protocol/device_commands.h"
#include "protocol/frame.h"
#include "protocol/print_commands.h"
#include "protocol/reply_decoder.h"
#include "protocol/reply_json.h"
#include "protocol/status_text.h"
#include "transfer/compressed_image.h"

int main(void)
{
    /* A frame for group 1, command 3 with no payload; its expected bytes are the same as those of
       the NoPayload case in the frame tests. */
    static const uint8_t expected[] = {0xA3, 0x1E, 0x1C, 0x00, 0x05, 0x00, 0x11, 0x01,
                                       0x03, 0x00, 0x00, 0x5F, 0x3A, 0xB1, 0x98};
    ProtocolHead head = {1, 3, 0, 1, 1, 0};
    SendPack pack = rtGetProtocolPack(head, NULL);
    int ok = pack.length == sizeof expected && memcmp(pack.data, expected, sizeof expected) == 0;
    freeSendPack(pack);

    /* The text "1,10" becomes the payload bytes 1 and 10, which sit at offsets 11 and 12 of an
       18-byte frame. */
    SendPack feed = setPrinterPrintFeedData("1,10");
    ok = ok && feed.length == 18 && feed.data[11] == 1 && feed.data[12] == 10;
    freeSendPack(feed);

    /* The printer's answer to 1/3 back through the reply side. */
    {
        static const uint8_t reply[] = {0xA3, 0x1E, 0x1C, 0x00, 0x06, 0x00, 0x21, 0x05,
                                        0x06, 0x01, 0x00, 0x03, 0x00, 0x78, 0xA1, 0x77};
        ReceivePack last = {0};
        size_t i;
        /* Each byte goes to the decoder in turn, and the previous pack is freed first, so only the
           pack returned for the final byte, the completed reply, is kept and checked. */
        for (i = 0; i < sizeof reply; i++) {
            freeReceivePack(last);
            last = getJsonString(reply[i]);
        }
        ok = ok && last.result == 1 && strstr(last.text, "printSpeed") != NULL;
        freeReceivePack(last);
    }

    {
        char chinese[171] = {0}, english[192] = {0};
        /* Status 0x0003 has two bits set and gives two English entries, each ending in a
           semicolon. */
        PrinterStatusFill(0x0003, chinese, english);
        ok = ok && strcmp(english, "Lid Opened;Lack Paper;") == 0;
    }

    {
        uint8_t grey[16];
        uint8_t *packed;
        memset(grey, 0, sizeof grey);
        /* Grey level 0 packs to set bits, so sixteen zero values give two bytes of 0xFF. */
        packed = driveGetDataFromGrayImage(grey, 8, 2);
        ok = ok && packed && packed[0] == 0xFF && packed[1] == 0xFF;
        free(packed);
    }

    printf("%s\n", ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}
