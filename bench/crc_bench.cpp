// Frame CRC throughput: it runs over every image byte the filter sends.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "protocol/frame.h"

namespace {

void BM_FrameCrc(benchmark::State &state)
{
    std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)));
    std::mt19937 rng(1);
    for (auto &b : buf)
        b = static_cast<uint8_t>(rng());
    for (auto _ : state)
        benchmark::DoNotOptimize(HAL_RT_crc32(RT_CRC32_FRAME_SEED, buf.data(), static_cast<uint32_t>(buf.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// One image data packet, and a whole packed A4 page at 300 dpi.
BENCHMARK(BM_FrameCrc)->Arg(3240)->Arg(324 * 3500);

}  // namespace
