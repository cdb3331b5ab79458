// Application-side costs: the contrast-keeping grey conversion of an A4
// colour bitmap, and the reply side reading a stream of printer replies.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "imaging/realtime_grey.h"
#include "protocol/frame.h"
#include "protocol/reply_json.h"
#include "tests/support/grey_pages.h"

namespace {

void BM_RGB2Gray24BitA4(benchmark::State &state)
{
    constexpr int kWidth = 2480, kHeight = 3508;
    // Built once, outside the timed loop, from one grey field: red is the field, green half of it
    // plus 40, and blue its inverse. For example, a field value of 200 gives 200, 140, 55.
    static const std::vector<uint8_t> bitmap = [] {
        const std::vector<uint8_t> field = quill::test::greyPhoto(kWidth, kHeight, 7);
        std::vector<uint8_t> rgb(field.size() * 3);
        for (size_t i = 0; i < field.size(); i++) {
            rgb[3 * i] = field[i];
            rgb[3 * i + 1] = static_cast<uint8_t>(field[i] / 2 + 40);
            rgb[3 * i + 2] = static_cast<uint8_t>(255 - field[i]);
        }
        return rgb;
    }();
    // Set before the loop so every timed call runs with the same value of this global.
    isExistMultiformat = 1;
    for (auto _ : state) {
        // Each call returns a new buffer, which is released with std::free in the same iteration.
        uint8_t *grey = RGB2Gray(bitmap.data(), bitmap.size(), nullptr, 0, 5, kWidth, 0.0f, kHeight, 0);
        benchmark::DoNotOptimize(grey);
        std::free(grey);
    }
    // Bytes are counted as the 24-bit input, three per pixel.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_RGB2Gray24BitA4)->Unit(benchmark::kMillisecond);

void BM_GetJsonStringBatteryReplies(benchmark::State &state)
{
    const uint8_t records[] = {1, 2, 0, 0x9A, 1, 2, 2, 0, 0xE8, 3, 3, 1, 0, 1};
    const ProtocolHead head{1, 14, 0, 2, 1, sizeof records};
    SendPack frame = rtGetProtocolPack(head, records);
    for (auto _ : state) {
        // The framed replies are fed to getJsonString one byte at a time, and each returned pack
        // is freed before the next byte.
        for (uint32_t i = 0; i < frame.length; i++) {
            ReceivePack pack = getJsonString(frame.data[i]);
            benchmark::DoNotOptimize(pack.text);
            freeReceivePack(pack);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // An item is one whole frame, so its bytes are frame.length per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.length);
    freeSendPack(frame);
}
BENCHMARK(BM_GetJsonStringBatteryReplies);

}  // namespace
