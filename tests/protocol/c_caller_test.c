/* A C program built against the protocol headers: the library must be usable
 * from C as it stands. */
#include <stdio.h>
#include <string.h>

#include "protocol/cipher.h"
#include "protocol/frame.h"
#include "protocol/print_commands.h"

int main(void)
{
    static const uint8_t expected[] = {0xA3, 0x1E, 0x1C, 0x00, 0x05, 0x00, 0x11, 0x01,
                                       0x03, 0x00, 0x00, 0x5F, 0x3A, 0xB1, 0x98};
    ProtocolHead head = {1, 3, 0, 1, 1, 0};
    SendPack pack = rtGetProtocolPack(head, NULL);
    int ok = pack.length == sizeof expected && memcmp(pack.data, expected, sizeof expected) == 0;
    freeSendPack(pack);

    SendPack feed = setPrinterPrintFeedData("1,10");
    ok = ok && feed.length == 18 && feed.data[11] == 1 && feed.data[12] == 10;
    freeSendPack(feed);

    printf("%s\n", ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}
