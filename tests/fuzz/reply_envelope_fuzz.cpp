// JSON envelopes from the printer on arbitrary text: the collector, cJSON's
// parse, the "Cmd" item's Base64 and the frame inside, then delivery.
#include "protocol/reply_decoder.h"
#include "protocol/reply_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        HAL_RT_Packet_Decode_Json(data[i]);
        if (HAL_RT_AckToAPP_Process())
            analysisPack();
    }
    return 0;
}
