// Floyd-Steinberg error diffusion of a page that arrives line by line, on one
// core or on two.
//
// A pixel's value at its turn depends on the pixel before it in its row and
// on pixels p - 1, p and p + 1 of the row above, so a row can go as far as
// the row above it has gone, less two pixels: rows run as a wavefront. Rows
// are taken in bands of kBandRows, swept together in one pass (each row two
// chunks of kChunk pixels behind the one above it), and bands alternate
// between the caller's thread and one worker, each following the other's last
// row through an atomic count of its finished pixels. The caller holds an
// even band back until the odd band below it has arrived and gone to the
// worker, so that the worker never waits for lines while the caller
// dithers: the two sweep bands k and k + 1 side by side.
#include "imaging/line_sink.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "imaging/dither_rows.h"
#include "imaging/lanes.h"
#include "imaging/pixels.h"

#if defined(__SSE2__) && !defined(QUILL_PORTABLE_DITHER)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUILL_PORTABLE_DITHER)
#include <immintrin.h>
#include <tmmintrin.h>
#define QUILL_LOWERED_GREYS 1
#endif

namespace {

// A pixel's error at its turn: black below 128, white from 128. Values 0 and
// 255 have none, which makes 0 the neutral padding around a row.
constexpr int32_t errorOf(int32_t value)
{
    return value >= 128 ? value - 255 : value;
}

// The share k/16 of a value's error that a neighbour gets: trunc(k/16 *
// error), which single precision computes exactly, so integer division toward
// zero gives the same.
constexpr int32_t shareOf(int32_t value, int32_t k)
{
    return errorOf(value) * k / 16;
}

// The serial chain: a pixel's value at its turn is its input plus the 7/16
// of the value before it, clamped. The input plus a share lies in -55 .. 310,
// so with the shares stored kChainBias higher every index is unsigned, and
// the clamp is one lookup rather than two compare-and-moves.
constexpr uint32_t kChainBias = 64;
static_assert(shareOf(127, 7) == 55 && shareOf(128, 7) == -55, "the chain's range");

struct ChainTables {
    uint16_t biasedRight[256];
    uint8_t clamp[kChainBias + 256 + kChainBias];
};
constexpr ChainTables makeChainTables()
{
    ChainTables t{};
    for (int v = 0; v < 256; v++)
        t.biasedRight[v] = static_cast<uint16_t>(shareOf(v, 7) + static_cast<int32_t>(kChainBias));
    for (int i = 0; i < static_cast<int>(kChainBias + 256 + kChainBias); i++)
        t.clamp[i] = static_cast<uint8_t>(std::clamp(i - static_cast<int>(kChainBias), 0, 255));
    return t;
}
constexpr ChainTables kChain = makeChainTables();

// A pixel's value at its turn from its input and the value before it.
inline uint32_t chainStep(uint32_t input, uint32_t before)
{
    return kChain.clamp[input + kChain.biasedRight[before]];
}

// A pixel's input to the dither: its grey after the 1/16, 5/16 and 3/16 of
// the row above (from p - 1, p and p + 1, in the order they were visited),
// clamped after each share. Plain arithmetic, so that a chunk's inputs
// compile to vector code.
inline uint8_t inputOf(int32_t grey, int32_t aboveLeft, int32_t above, int32_t aboveRight)
{
    int32_t value = grey;
    value = std::clamp(value + errorOf(aboveLeft) / 16, 0, 255);
    value = std::clamp(value + errorOf(above) * 5 / 16, 0, 255);
    return static_cast<uint8_t>(std::clamp(value + errorOf(aboveRight) * 3 / 16, 0, 255));
}

// Pixels are taken in chunks: a chunk's inputs at once, then the chain.
// Each row's chain is two dependent lookups a pixel: eight rows' chains side
// by side keep the processor busy where four left it waiting on them.
constexpr size_t kChunk = 16;
constexpr size_t kBandRows = 8;

#if defined(__SSE2__) && !defined(QUILL_PORTABLE_DITHER)
// A chunk's inputs (inputOf) on sixteen byte lanes. A share's size is k/16
// of the error's size, which is the value itself below 128 and 255 - value
// (its bits inverted) from 128; adding a share with a saturating add or
// subtract, as its sign says, is the clamp.
template <int kSixteenths>
inline __m128i shareSize(__m128i size)
{
    if constexpr (kSixteenths == 1) {
        return _mm_and_si128(_mm_srli_epi16(size, 4), _mm_set1_epi8(0x0F));
    } else {
        const __m128i zero = _mm_setzero_si128(), k = _mm_set1_epi16(kSixteenths);
        const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(size, zero), k), 4);
        const __m128i high = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(size, zero), k), 4);
        return _mm_packus_epi16(low, high);
    }
}

template <int kSixteenths>
inline __m128i addShare(__m128i value, const uint8_t *turns)
{
    const __m128i turn = _mm_loadu_si128(reinterpret_cast<const __m128i *>(turns));
    const __m128i negative = _mm_cmplt_epi8(turn, _mm_setzero_si128());
    const __m128i size = shareSize<kSixteenths>(_mm_xor_si128(turn, negative));
    value = _mm_adds_epu8(value, _mm_andnot_si128(negative, size));
    return _mm_subs_epu8(value, _mm_and_si128(negative, size));
}

inline void fullChunkInputs(const uint8_t *grey, const uint8_t *aboveRow, uint8_t *in)
{
    static_assert(kChunk == 16, "one register of bytes");
    __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i *>(grey));
    value = addShare<1>(value, aboveRow - 1);
    value = addShare<5>(value, aboveRow);
    value = addShare<3>(value, aboveRow + 1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(in), value);
}
#else
// inputOf on eight lanes at a time.
inline void fullChunkInputs(const uint8_t *grey, const uint8_t *aboveRow, uint8_t *in)
{
    static_assert(kChunk % 8 == 0, "whole lanes");
    for (size_t i = 0; i < kChunk; i += 8)
        quill::lanes::store(in + i, quill::lanes::withAboveShares(quill::lanes::load(grey + i), aboveRow + i));
}
#endif

// The inputs of a chunk of n pixels: grey and aboveRow at its first pixel;
// aboveRow[-1] and aboveRow[n] are read.
inline void chunkInputs(const uint8_t *grey, const uint8_t *aboveRow, uint8_t *in, size_t n)
{
    const uint8_t *left = aboveRow - 1, *right = aboveRow + 1;
    if (n == kChunk) {
        fullChunkInputs(grey, aboveRow, in);
        return;
    }
    for (size_t i = 0; i < n; i++)
        in[i] = inputOf(grey[i], left[i], aboveRow[i], right[i]);
}

// One band's rows: their greys, their values at their turns (each turn row
// with a neutral byte before and after it), and the last turn row of the
// band above.
struct Band {
    const uint8_t *grey[kBandRows];
    uint8_t *turn[kBandRows];
    const uint8_t *above;
};

// Step s of a sweep: row r takes chunk m = s - 2r. Its inputs need the row
// above up to the first pixel of chunk m + 1, which that row finished one
// step earlier. Within a row only the 7/16 to the right is serial: each
// pixel's value at its turn is its input plus the share of the pixel before.
// The rows' chains are independent, so they run interleaved and the
// processor overlaps them.
template <size_t kRows>
void sweepStep(const Band &b, size_t width, uint32_t *carry, size_t s)
{
    const size_t chunks = (width + kChunk - 1) / kChunk, fullChunks = width / kChunk;
    uint8_t in[kRows][kChunk];
    if (s >= 2 * (kRows - 1) && s < fullChunks) {
        uint8_t *turn[kRows];
        for (size_t r = 0; r < kRows; r++) {
            const size_t at = (s - 2 * r) * kChunk;
            chunkInputs(b.grey[r] + at, (r ? b.turn[r - 1] : b.above) + at, in[r], kChunk);
            turn[r] = b.turn[r] + at;
        }
        uint32_t c[kRows];
        std::copy_n(carry, kRows, c);
        for (size_t i = 0; i < kChunk; i++)
            for (size_t r = 0; r < kRows; r++) {
                c[r] = chainStep(in[r][i], c[r]);
                turn[r][i] = static_cast<uint8_t>(c[r]);
            }
        std::copy_n(c, kRows, carry);
        return;
    }
    // The first and last steps: some rows are before or past their ends.
    for (size_t r = 0; r < kRows; r++) {
        if (s < 2 * r || s - 2 * r >= chunks)
            continue;
        const size_t at = (s - 2 * r) * kChunk, n = std::min(kChunk, width - at);
        chunkInputs(b.grey[r] + at, (r ? b.turn[r - 1] : b.above) + at, in[r], n);
        uint32_t c = carry[r];
        for (size_t i = 0; i < n; i++) {
            c = chainStep(in[r][i], c);
            b.turn[r][at + i] = static_cast<uint8_t>(c);
        }
        carry[r] = c;
    }
}

// Steps of a sweep of rows rows over width pixels.
constexpr size_t sweepSteps(size_t rows, size_t width)
{
    return (width + kChunk - 1) / kChunk + 2 * (rows - 1);
}

// Pixels of the last row finished after steps [0, to).
constexpr size_t lastRowDone(size_t rows, size_t width, size_t to)
{
    return to < 2 * rows - 1 ? 0 : std::min((to - 2 * (rows - 1)) * kChunk, width);
}

// Pixels of the row above that steps [0, to) read.
constexpr size_t aboveNeeded(size_t width, size_t to)
{
    return std::min(to * kChunk + 1, width);
}

// Each height a function of its own: a page's sweeps use few of them, and
// the printer application keeps only the code it runs resident.
template <size_t kRows>
__attribute__((noinline)) void sweep(const Band &b, size_t width, uint32_t *carry, size_t from, size_t to)
{
    for (size_t s = from; s < to; s++)
        sweepStep<kRows>(b, width, carry, s);
}

void sweepRows(size_t rows, const Band &b, size_t width, uint32_t *carry, size_t from, size_t to)
{
    static_assert(kBandRows == 8, "one sweep per band height");
    switch (rows) {
    case 8:
        return sweep<8>(b, width, carry, from, to);
    case 7:
        return sweep<7>(b, width, carry, from, to);
    case 6:
        return sweep<6>(b, width, carry, from, to);
    case 5:
        return sweep<5>(b, width, carry, from, to);
    case 4:
        return sweep<4>(b, width, carry, from, to);
    case 3:
        return sweep<3>(b, width, carry, from, to);
    case 2:
        return sweep<2>(b, width, carry, from, to);
    default:
        return sweep<1>(b, width, carry, from, to);
    }
}

// Black below 128, most significant bit first. Eight values at a time where
// they can be read as one little-endian word: their top bits, inverted, are
// gathered into one byte by a multiplication whose partial products never
// overlap.
#if defined(__SSE2__) && !defined(QUILL_PORTABLE_DITHER)
// The printed byte of eight values whose top bits, first value lowest, are
// the index: those bits inverted, first value highest.
struct PackTable {
    uint8_t black[256];
};
constexpr PackTable makePackTable()
{
    PackTable t{};
    for (unsigned white = 0; white < 256; white++) {
        unsigned byte = 0;
        for (unsigned x = 0; x < 8; x++)
            byte |= ((white >> x) & 1u ? 0u : 1u) << (7 - x);
        t.black[white] = static_cast<uint8_t>(byte);
    }
    return t;
}
constexpr PackTable kPack = makePackTable();
#endif

void packTurns(const uint8_t *turn, size_t width, uint8_t *line)
{
    size_t i = 0;
#if defined(__SSE2__) && !defined(QUILL_PORTABLE_DITHER)
    // Sixteen values' top bits in one instruction, then a look-up a byte.
    for (; i + 2 <= width / 8; i += 2) {
        const unsigned white =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(turn + 8 * i))));
        line[i] = kPack.black[white & 0xFF];
        line[i + 1] = kPack.black[white >> 8];
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i < width / 8; i++) {
            uint64_t word;
            std::memcpy(&word, turn + 8 * i, sizeof word);
            const uint64_t black = (~word >> 7) & 0x0101010101010101u;
            line[i] = static_cast<uint8_t>((black * 0x8040201008040201u) >> 56);
        }
    }
    for (; i < (width + 7) / 8; i++) {
        uint32_t byte = 0;
        for (size_t x = 8 * i; x < 8 * i + 8; x++)
            byte = byte << 1 | (x < width && turn[x] < 128 ? 1u : 0u);
        line[i] = static_cast<uint8_t>(byte);
    }
}

#if QUILL_LOWERED_GREYS
// A grey table that reads some levels one lower and keeps the others (as
// the print path's grey of a grey byte does) as one bit a level: bit g % 8
// of bits[g / 8]. False for any other table.
bool loweredLevels(const uint8_t *table, uint8_t bits[32])
{
    std::memset(bits, 0, 32);
    for (unsigned g = 0; g < 256; g++) {
        if (table[g] + 1u == g)
            bits[g / 8] = static_cast<uint8_t>(bits[g / 8] | 1u << (g % 8));
        else if (table[g] != g)
            return false;
    }
    return true;
}

// lowerGreys on thirty-two greys at a time, where the processor has AVX2:
// its byte shuffles work within each half of the register, so each half holds
// the whole table. Returns the greys done, a multiple of 32.
__attribute__((target("avx2"))) size_t lowerGreysWide(const uint8_t *line, uint8_t *grey, size_t width,
                                                      const uint8_t bits[32])
{
    const __m256i lowBits = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bits)));
    const __m256i highBits =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bits + 16)));
    const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                                           32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + x));
        const __m256i index = _mm256_and_si256(_mm256_srli_epi16(g, 3), _mm256_set1_epi8(0x1F));
        const __m256i high = _mm256_cmpgt_epi8(index, _mm256_set1_epi8(15));
        const __m256i byte = _mm256_or_si256(_mm256_andnot_si256(high, _mm256_shuffle_epi8(lowBits, index)),
                                             _mm256_and_si256(high, _mm256_shuffle_epi8(highBits, index)));
        const __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(g, _mm256_set1_epi8(7)));
        const __m256i lowered = _mm256_cmpeq_epi8(_mm256_and_si256(byte, bit), bit);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(grey + x), _mm256_add_epi8(g, lowered));
    }
    return x;
}

// Such a table on sixteen greys at a time: each grey's bit is looked up with
// byte shuffles (SSSE3, chosen at run time), and a set bit subtracts one.
// wide: the processor has AVX2, and most greys go thirty-two at a time.
__attribute__((target("ssse3"))) void lowerGreys(const uint8_t *line, uint8_t *grey, size_t width,
                                                  const uint8_t bits[32], const uint8_t *table, bool wide)
{
    const __m128i lowBits = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bits));
    const __m128i highBits = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bits + 16));
    const __m128i bitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    size_t x = wide ? lowerGreysWide(line, grey, width, bits) : 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x));
        // g / 8, 0 to 31: its low four bits pick a byte of either half.
        const __m128i index = _mm_and_si128(_mm_srli_epi16(g, 3), _mm_set1_epi8(0x1F));
        const __m128i high = _mm_cmpgt_epi8(index, _mm_set1_epi8(15));
        const __m128i byte = _mm_or_si128(_mm_andnot_si128(high, _mm_shuffle_epi8(lowBits, index)),
                                          _mm_and_si128(high, _mm_shuffle_epi8(highBits, index)));
        const __m128i bit = _mm_shuffle_epi8(bitOf, _mm_and_si128(g, _mm_set1_epi8(7)));
        const __m128i lowered = _mm_cmpeq_epi8(_mm_and_si128(byte, bit), bit);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(grey + x), _mm_add_epi8(g, lowered));
    }
    for (; x < width; x++)
        grey[x] = table[line[x]];
}
#endif

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A count that one thread raises and another waits for. The waiter spins for
// a short while, the usual wait being a few microseconds, then sleeps. Counts
// wrap and are compared by their difference.
class alignas(64) Progress {
public:
    void publish(uint32_t value)
    {
        value_.store(value, std::memory_order_seq_cst);
        // Either the sleeper's count is seen here or the sleeper sees value.
        if (sleepers_.load(std::memory_order_seq_cst) != 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            wake_.notify_all();
        }
    }

    // Returns how long it waited.
    std::chrono::steady_clock::duration waitFor(uint32_t target)
    {
        if (reached(target, std::memory_order_acquire))
            return {};
        constexpr auto kSpin = std::chrono::microseconds(50);
        const auto start = std::chrono::steady_clock::now();
        for (unsigned i = 1;; i++) {
            cpuRelax();
            if (reached(target, std::memory_order_acquire))
                return std::chrono::steady_clock::now() - start;
            if (i % 64 == 0 && std::chrono::steady_clock::now() - start > kSpin)
                break;
        }
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return reached(target, std::memory_order_seq_cst); });
        }
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        return std::chrono::steady_clock::now() - start;
    }

private:
    bool reached(uint32_t target, std::memory_order order) const
    {
        return static_cast<int32_t>(value_.load(order) - target) >= 0;
    }

    std::atomic<uint32_t> value_{0};
    std::atomic<uint32_t> sleepers_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
};

// Threads running or waiting for a core at this moment, this one included;
// 0 where the system does not say.
unsigned runnableNow()
{
#if defined(__linux__)
    // "0.52 0.58 0.59 2/345 1234": the fourth field.
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        double one = 0, five = 0, fifteen = 0;
        unsigned running = 0, threads = 0;
        const bool read = std::fscanf(file, "%lf %lf %lf %u/%u", &one, &five, &fifteen, &running, &threads) == 5;
        std::fclose(file);
        if (read)
            return running;
    }
#endif
    return 0;
}

// Cores this process may run on and that are idle enough to give it one
// more: two threads in step gain nothing when one of them waits for a core.
// What runs now decides where the system tells it. The load average trails
// a minute behind: work that has just ended (the last page's own two
// threads, the program before) would keep pages on one core long after the
// cores are idle again. A single look is no better: it often catches a task
// that runs for a few microseconds (one a program's start woke), so a busy
// look is taken again, twice, 100 us apart; work that holds a core (the
// program writing the raster into this one, another job) is still there.
// Where the guess is wrong, the patience of makeDitherSink moves the page
// to one core.
unsigned usableCores()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    unsigned cores = online > 0 ? static_cast<unsigned>(online) : 1;
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = std::min(cores, static_cast<unsigned>(CPU_COUNT(&set)));
#endif
    if (cores < 2)
        return cores;
    // This thread and the worker beside whatever else runs.
    if (unsigned running = runnableNow(); running > 0) {
        for (int look = 0; look < 2 && running + 1 > cores; look++) {
            usleep(100);
            running = std::min(running, runnableNow());
        }
        return running + 1 <= cores ? cores : 1;
    }
    double load = 0;
    if (getloadavg(&load, 1) == 1 && load > cores - 0.5)
        cores = 1;
    return cores;
}

// Below these a page's dither takes less time than waking a second core and
// keeping two in step costs.
constexpr size_t kMinThreadedWidth = 256;
constexpr size_t kMinThreadedPixels = 512 * 1024;
// Counts of finished pixels travel in 32 bits, compared by difference.
constexpr size_t kMaxThreadedWidth = size_t{1} << 24;
// What a new worker may take to start running before its wait counts
// against the patience.
constexpr std::chrono::milliseconds kStartAllowance{5};
// Steps between two looks at the other thread's progress.
constexpr size_t kSyncSteps = 8;
// Bands whose turn rows are kept: the band above, the band being dithered on
// each thread, and one more so that a band's rows are never rewritten while
// the band below may still read them.
constexpr size_t kTurnSets = 4;

class DitherSink final : public quill::LineSink {
    using Clock = std::chrono::steady_clock;

public:
    // rows: kWorkRows * (width + 2) bytes, zero-initialised.
    DitherSink(size_t width, size_t height, const uint8_t *grey, uint8_t *packed, std::unique_ptr<uint8_t[]> rows,
               bool threaded, std::chrono::microseconds patience)
        : width_(width), height_(height), rowBytes_((width + 7) / 8), toGrey_(grey), packed_(packed),
          rows_(std::move(rows)), threaded_(threaded), patience_(patience)
    {
        const size_t stride = width + 2;
        uint8_t *at = rows_.get();
        white_ = at;
        std::memset(white_, 255, width);
        at += width;
        for (auto &row : callerGrey_) {
            row = at;
            at += width;
        }
        for (auto &row : workerGrey_) {
            row = at;
            at += width;
        }
        for (auto &set : workerRaw_)
            for (auto &row : set) {
                row = at;
                at += width;
            }
        zeroAbove_ = at + 1;
        at += stride;
        turns_ = at + 1;
    }

    ~DitherSink() override { stopWorker(); }

    // Rows of width + 2 bytes of work memory: a white row, the greys of the
    // caller's and the worker's band, the worker's lines as they came (two
    // bands: the caller may hand one on before the worker has taken the
    // last), the neutral row above the page and the turn rows.
    static constexpr size_t kWorkRows = 1 + 4 * kBandRows + 1 + kTurnSets * kBandRows;

    // Lines are kept until their band is complete. A band's last line
    // dithers it: on this thread, or, on two cores, every odd band on the
    // worker, which also turns that band's lines into greys. There an even
    // band waits for the odd band below it to be handed on first.
    void push(const uint8_t *line) override
    {
        if (y_ >= height_)
            return;
        const size_t band = y_ / kBandRows, row = y_ % kBandRows;
        const size_t rows = std::min(kBandRows, height_ - band * kBandRows);
        // When the rest of the page moves to this thread, the even band above
        // is dithered first, and the worker finishes what it holds; the
        // worker may still be packing its last band, whose turn rows this
        // thread will soon use again.
        if (row == 0 && band % 2 == 1 && threaded_ && waited_ > allowedWait()) {
            runHeldBand();
            threaded_ = false;
            if (worker_.joinable())
                done_.waitFor(handed_);
        }
        const bool toWorker = threaded_ && band % 2 == 1;
        if (toWorker)
            std::memcpy(workerRaw_[band / 2 % 2][row], line, width_);
        else
            toGrey(line, callerGrey_[row]);
        if (row + 1 == rows) {
            if (toWorker) {
                handToWorker(band, rows);
                runHeldBand();
            } else if (threaded_ && (band + 1) * kBandRows < height_) {
                held_ = true;
                heldBand_ = band;
            } else {
                runCallerBand(band, rows);
            }
        }
        y_++;
    }

    // White rows below a row that carries no error (every value at its turn
    // 0 or 255) stay white, so the rest of a short page costs nothing.
    void finish() override
    {
        while (y_ < height_) {
            if (y_ % kBandRows == 0 && bandAboveCarriesNoError())
                break;
            push(white_);
        }
        runHeldBand();
        stopWorker();
    }

private:
    uint8_t *turnRow(size_t band, size_t row) const
    {
        return turns_ + ((band % kTurnSets) * kBandRows + row) * (width_ + 2);
    }

    // The other thread's progress in band as one wrapping count.
    uint32_t mark(size_t band, size_t pixels) const
    {
        return static_cast<uint32_t>(band * (width_ + 1) + pixels);
    }

    // Dithers and packs a band. With a leader (the thread on the band above),
    // each chunk of steps waits until the leader's last row is far enough;
    // own tells the band below how far this band's last row is; waitedTotal
    // adds up the waits.
    void runBand(size_t band, size_t rows, uint8_t *const *grey, Progress *own, Progress *leader,
                 std::chrono::steady_clock::duration *waitedTotal = nullptr)
    {
        Band b{};
        b.above = band ? turnRow(band - 1, kBandRows - 1) : zeroAbove_;
        for (size_t r = 0; r < rows; r++) {
            b.grey[r] = grey[r];
            b.turn[r] = turnRow(band, r);
        }
        uint32_t carry[kBandRows] = {};
        const size_t steps = sweepSteps(rows, width_);
        const size_t chunk = own || leader ? kSyncSteps : steps;
        for (size_t from = 0; from < steps; from += chunk) {
            const size_t to = std::min(steps, from + chunk);
            if (leader) {
                const bool workerStarted = started_.load(std::memory_order_relaxed);
                const auto waited = leader->waitFor(mark(band - 1, aboveNeeded(width_, to)));
                if (waitedTotal)
                    *waitedTotal += waited;
                if (!workerStarted)
                    startWaits_ += waited;
            }
            sweepRows(rows, b, width_, carry, from, to);
            if (own && lastRowDone(rows, width_, to) > lastRowDone(rows, width_, from))
                own->publish(mark(band, lastRowDone(rows, width_, to)));
        }
        for (size_t r = 0; r < rows; r++)
            packTurns(b.turn[r], width_, packed_ + (band * kBandRows + r) * rowBytes_);
    }

    void toGrey(const uint8_t *line, uint8_t *grey) const { toGrey_(line, grey, width_); }

    // See kDitherPatience; patience 0 moves the page at the first wait. The
    // waits for a worker that has not run yet count beyond kStartAllowance
    // only: a new thread may take a few milliseconds to get a core of its
    // own, which says nothing of the pace once it has one.
    Clock::duration allowedWait() const
    {
        if (patience_.count() == 0)
            return {};
        return patience_ + (Clock::now() - start_) / 4 + std::min<Clock::duration>(startWaits_, kStartAllowance);
    }

    // The even band held back for the odd band below it (a full band: one is
    // held only when another follows).
    void runHeldBand()
    {
        if (!held_)
            return;
        held_ = false;
        runCallerBand(heldBand_, kBandRows);
    }

    // A band of callerGrey_ on this thread: on two cores it follows the
    // worker's band above and is followed by the worker's below.
    void runCallerBand(size_t band, size_t rows)
    {
        runBand(band, rows, callerGrey_, threaded_ ? &progress_[0] : nullptr,
                threaded_ && band > 0 ? &progress_[1] : nullptr, &waited_);
    }

    size_t bandRows(size_t band) const { return std::min(kBandRows, height_ - band * kBandRows); }

    void workerGreys(size_t band) const
    {
        for (size_t r = 0; r < bandRows(band); r++)
            toGrey(workerRaw_[band / 2 % 2][r], workerGrey_[r]);
    }

    void handToWorker(size_t band, size_t rows)
    {
        if (!worker_.joinable() && !startWorker()) {
            // No second thread: this one carries on alone, from the band
            // held back.
            threaded_ = false;
            runHeldBand();
            workerGreys(band);
            runBand(band, rows, workerGrey_, nullptr, nullptr);
            return;
        }
        assigned_.publish(++handed_);
    }

    // The worker's n-th band is band 2n - 1: every odd band goes to it, in
    // order, until the page moves to one thread.
    void workerLoop()
    {
        for (uint32_t taken = 1;; taken++) {
            assigned_.waitFor(taken);
            if (stopping_)
                return;
            const size_t band = 2 * size_t{taken} - 1;
            workerGreys(band);
            runBand(band, bandRows(band), workerGrey_, &progress_[1], &progress_[0]);
            done_.publish(taken);
        }
    }

    // The worker takes no signals: they stay with the caller's thread, whose
    // handlers decide when a page ends.
    bool startWorker()
    {
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            worker_ = std::thread([this] {
                started_.store(true);
                freeToMove(pthread_self());
                workerLoop();
            });
        } catch (...) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (worker_.joinable())
            placeAwayFromCaller();
        return worker_.joinable();
    }

    // Linux queues a new thread on its creator's core, and while the creator
    // runs it waits there until the load balancer moves it (about 4 ms: half
    // an A4 page's dither). So the worker is sent to another of the allowed
    // cores, and once it runs it may go anywhere they allow again; whichever
    // of the two threads sees the other's step last gives the full set back.
    void placeAwayFromCaller()
    {
#if defined(__linux__)
        const int here = sched_getcpu();
        if (!allowedKnown_ || here < 0 || !CPU_ISSET(here, &allowed_))
            return;
        cpu_set_t others = allowed_;
        CPU_CLR(here, &others);
        if (CPU_COUNT(&others) == 0 ||
            pthread_setaffinity_np(worker_.native_handle(), sizeof others, &others) != 0)
            return;
        placed_.store(true);
        if (started_.load())
            freeToMove(worker_.native_handle());
#endif
    }

    void freeToMove([[maybe_unused]] pthread_t worker)
    {
#if defined(__linux__)
        if (allowedKnown_ && placed_.load())
            pthread_setaffinity_np(worker, sizeof allowed_, &allowed_);
#endif
    }

    void stopWorker()
    {
        if (!worker_.joinable())
            return;
        // The worker reads its band's details until it has finished it.
        done_.waitFor(handed_);
        stopping_ = true;
        assigned_.publish(++handed_);
        worker_.join();
    }

    bool bandAboveCarriesNoError()
    {
        if (y_ == 0)
            return true;
        runHeldBand();
        if (worker_.joinable())
            done_.waitFor(handed_);
        const uint8_t *above = turnRow(y_ / kBandRows - 1, kBandRows - 1);
        return std::all_of(above, above + width_, [](uint8_t v) { return v == 0 || v == 255; });
    }

    size_t width_, height_, rowBytes_;
    quill::dither::GreyLines toGrey_;
    uint8_t *packed_;
    std::unique_ptr<uint8_t[]> rows_;
    bool threaded_;
    std::chrono::microseconds patience_;
    uint8_t *white_, *zeroAbove_, *turns_;
    uint8_t *callerGrey_[kBandRows];
    uint8_t *workerGrey_[kBandRows];
    uint8_t *workerRaw_[2][kBandRows];
    size_t y_ = 0;
    // The caller's waits for the worker (the worker's own are not counted),
    // and when the page began.
    std::chrono::steady_clock::duration waited_{};
    const Clock::time_point start_ = Clock::now();

    // An even band whose greys wait in callerGrey_ for the odd band below.
    bool held_ = false;
    size_t heldBand_ = 0;

    // Between the threads: progress_[0] is the caller's last row, [1] the
    // worker's. The worker's lines and stopping_ are written before
    // assigned_ is raised and read after it is seen.
    Progress progress_[2];
    Progress assigned_, done_;
    uint32_t handed_ = 0;
    bool stopping_ = false;
    std::thread worker_;
    // The worker has run; the caller's waits before then.
    std::atomic<bool> started_{false};
    Clock::duration startWaits_{};
#if defined(__linux__)
    // The cores this process may use, and whether the worker was sent away
    // from the caller's.
    cpu_set_t allowed_;
    bool allowedKnown_ = sched_getaffinity(0, sizeof allowed_, &allowed_) == 0;
    std::atomic<bool> placed_{false};
#endif
};

}  // namespace

namespace quill {

std::unique_ptr<LineSink> makeDitherSink(size_t width, size_t height, const uint8_t *grey, uint8_t *packed,
                                         unsigned cores, std::chrono::microseconds patience)
{
    const auto size = checkedProduct(width + 2, DitherSink::kWorkRows);
    if (!size || width == 0 || width > SIZE_MAX / 8)
        return nullptr;
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[*size]());
    if (!rows)
        return nullptr;
    if (cores == 0) {
        const auto pixels = checkedProduct(width, height);
        const bool large = width >= kMinThreadedWidth && (!pixels || *pixels >= kMinThreadedPixels);
        cores = large ? usableCores() : 1;
    }
    const bool threaded = cores >= 2 && width <= kMaxThreadedWidth;
    return std::unique_ptr<LineSink>(new (std::nothrow)
                                         DitherSink(width, height, grey, packed, std::move(rows), threaded, patience));
}

}  // namespace quill

namespace quill::dither {

void ditherRows(size_t rows, const uint8_t *const *grey, uint8_t *const *turn, const uint8_t *above, size_t width)
{
    static_assert(kMaxRows == kBandRows, "a band at most");
    if (rows == 0 || rows > kMaxRows)
        return;  // nothing to sweep, or more rows than a band holds
    Band b{};
    for (size_t r = 0; r < rows; r++) {
        b.grey[r] = grey[r];
        b.turn[r] = turn[r];
    }
    b.above = above;
    uint32_t carry[kBandRows] = {};
    sweepRows(rows, b, width, carry, 0, sweepSteps(rows, width));
}

void packTurns(const uint8_t *turn, size_t width, uint8_t *line)
{
    ::packTurns(turn, width, line);
}

GreyLines::GreyLines(const uint8_t *table) : table_(table)
{
#if QUILL_LOWERED_GREYS
    lowered_ = __builtin_cpu_supports("ssse3") && loweredLevels(table, loweredBits_);
    wide_ = __builtin_cpu_supports("avx2");
#endif
}

void GreyLines::operator()(const uint8_t *line, uint8_t *grey, size_t width) const
{
#if QUILL_LOWERED_GREYS
    if (lowered_) {
        lowerGreys(line, grey, width, loweredBits_, table_, wide_);
        return;
    }
#endif
    // A local, so that the compiler need not reload it after each store;
    // four at a time, since the loop's own steps cost as much as a lookup.
    const uint8_t *table = table_;
    size_t x = 0;
    for (; x + 4 <= width; x += 4) {
        grey[x] = table[line[x]];
        grey[x + 1] = table[line[x + 1]];
        grey[x + 2] = table[line[x + 2]];
        grey[x + 3] = table[line[x + 3]];
    }
    for (; x < width; x++)
        grey[x] = table[line[x]];
}

}  // namespace quill::dither
