#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transfer/huffman.h"

namespace {

constexpr int kSymbols = 256;
constexpr int kWordBits = 64;
constexpr uint32_t kShortCodeBits = 56;
constexpr size_t kStoreSlack = 8;

// The code of every byte value: left-aligned in one word when it fits 56
// bits, and as the tree's one-bit-per-byte form for the longer codes only a
// hand-made tree can have.
struct CodeTable {
    uint32_t length[kSymbols];
    const uint8_t *bits[kSymbols];
    uint32_t maxLength;

    struct Short {
        uint64_t leftAligned;  // the code in the top bits
        uint32_t length;
    } shortCode[kSymbols];
};


uint64_t byteSwap64(uint64_t v)
{
    v = (v & 0x00FF00FF00FF00FFull) << 8 | (v >> 8 & 0x00FF00FF00FF00FFull);
    v = (v & 0x0000FFFF0000FFFFull) << 16 | (v >> 16 & 0x0000FFFF0000FFFFull);
    return v << 32 | v >> 32;
}

bool makeCodeTable(const HfmNode *tree, int32_t nodeCount, CodeTable &table)
{
    if (!tree || nodeCount <= 0)
        return false;
    const int32_t leaves = (nodeCount + 1) / 2;
    // Values without a leaf take leaf 0's code.
    int32_t leafOf[kSymbols];
    std::fill(leafOf, leafOf + kSymbols, 0);
    for (int32_t i = leaves - 1; i >= 0; i--) {
        if (tree[i].label < kSymbols)
            leafOf[tree[i].label] = i;
    }
    table.maxLength = 0;
    for (int v = 0; v < kSymbols; v++) {
        const HfmNode &leaf = tree[leafOf[v]];
        uint32_t length = static_cast<uint32_t>(std::clamp<int32_t>(leaf.codeLength, 0, sizeof leaf.code));
        uint64_t leftAligned = 0;
        for (uint32_t b = 0; b < length && b < kShortCodeBits; b++)
            leftAligned |= uint64_t{leaf.code[b] & 1u} << (kWordBits - 1 - b);
        table.length[v] = length;
        table.bits[v] = leaf.code;
        table.maxLength = std::max(table.maxLength, length);
        table.shortCode[v] = {leftAligned, length};
    }
    return true;
}

void storeBigEndian64(uint8_t *out, uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little)
        value = byteSwap64(value);
    std::memcpy(out, &value, sizeof value);
}

// The common case: every code fits 56 bits. Codes are or-ed into a
// left-aligned 64-bit register below the fewer than 8 bits still pending, the
// register is stored whole, and the output advances by the bytes completed.
// kPerStore codes go in between two stores, as many as 63 bits allow, which
// shortens the chain of dependent shifts per code.
// The store runs up to 7 bytes past the last completed byte: callers leave
// kStoreSlack bytes of room after the block, and whatever lands there is
// overwritten by the next block or never read.
template <int kPerStore>
void writeShortCodes(const CodeTable &table, const uint8_t *data, size_t length, uint8_t *out)
{
    uint64_t acc = 0;
    uint32_t held = 0;  // pending bits at the top of acc, below 8 between stores
    size_t i = 0;
    auto add = [&](uint8_t value) {
        const CodeTable::Short &code = table.shortCode[value];
        acc |= code.leftAligned >> held;
        held += code.length;
    };
    auto store = [&] {
        storeBigEndian64(out, acc);
        const uint32_t bytes = held >> 3;
        out += bytes;
        acc <<= bytes * 8;
        held &= 7;
    };
    for (; i + kPerStore <= length; i += kPerStore) {
        for (int k = 0; k < kPerStore; k++)
            add(data[i + k]);
        store();
    }
    for (; i < length; i++) {
        add(data[i]);
        store();
    }
    if (held)
        *out = static_cast<uint8_t>(acc >> 56);
}

// Any code length, one bit at a time: the route of the long codes only a
// hand-made tree can have, so speed does not matter here.
void writeLongCodes(const CodeTable &table, const uint8_t *data, size_t length, uint8_t *out)
{
    uint32_t used = 0;  // bits written into *out
    *out = 0;
    for (size_t i = 0; i < length; i++) {
        const uint8_t *bits = table.bits[data[i]];
        for (uint32_t b = 0; b < table.length[data[i]]; b++) {
            *out |= static_cast<uint8_t>((bits[b] & 1) << (7 - used));
            if (++used == 8) {
                *++out = 0;
                used = 0;
            }
        }
    }
}

void writeCodes(const CodeTable &table, const uint8_t *data, size_t length, uint8_t *out)
{
    // At most 7 pending bits plus kPerStore codes must fit 63 bits.
    if (table.maxLength <= 14)
        writeShortCodes<4>(table, data, length, out);
    else if (table.maxLength <= 18)
        writeShortCodes<3>(table, data, length, out);
    else if (table.maxLength <= 28)
        writeShortCodes<2>(table, data, length, out);
    else if (table.maxLength <= kShortCodeBits)
        writeShortCodes<1>(table, data, length, out);
    else
        writeLongCodes(table, data, length, out);
}

uint64_t codedBits(const CodeTable &table, const uint8_t *data, size_t length)
{
    uint64_t bits = 0;
    for (size_t i = 0; i < length; i++)
        bits += table.length[data[i]];
    return bits;
}

uint8_t padCount(uint64_t bits)
{
    return static_cast<uint8_t>((8 - bits % 8) % 8);
}

constexpr uint64_t kMaxBlock = INT32_MAX;

}  // namespace

extern "C" {

uint8_t *RTHFMencoding(const HfmNode *tree, int32_t nodeCount, const uint8_t *data, int32_t length,
                       int32_t *blockLength)
{
    CodeTable table;
    if (!data || length <= 0 || !makeCodeTable(tree, nodeCount, table))
        return nullptr;
    const uint64_t bits = codedBits(table, data, static_cast<size_t>(length));
    const uint64_t size = (bits + 7) / 8 + 1;
    if (size > kMaxBlock)
        return nullptr;
    auto *block = static_cast<uint8_t *>(std::malloc(size + kStoreSlack));
    if (!block)
        return nullptr;
    block[0] = padCount(bits);
    writeCodes(table, data, static_cast<size_t>(length), block + 1);
    *blockLength = static_cast<int32_t>(size);
    return block;
}

SendDataBag RTHFMDGencoding(const HfmNode *tree, int32_t nodeCount, const uint8_t *data, int32_t bytesPerLine,
                            int32_t lineCount, int32_t largestPart, uint32_t *partCount)
{
    CodeTable table;
    if (!data || bytesPerLine <= 0 || lineCount <= 0 || !makeCodeTable(tree, nodeCount, table))
        return nullptr;
    const size_t lineBytes = static_cast<size_t>(bytesPerLine);

    // Cut before a line once the part has reached the limit with it, so parts
    // hold whole lines and stay below the limit unless one line alone is over.
    const int64_t limit = (int64_t{largestPart} - 1) * 8;
    std::vector<int32_t> firstLine{0};    // first line of every part
    std::vector<uint64_t> partBits{0};    // code bits of every part
    for (int32_t line = 0; line < lineCount; line++) {
        const uint64_t bits = codedBits(table, data + line * lineBytes, lineBytes);
        if (line > 0 && static_cast<int64_t>(partBits.back() + bits) >= limit) {
            firstLine.push_back(line);
            partBits.push_back(0);
        }
        partBits.back() += bits;
    }
    firstLine.push_back(lineCount);

    const size_t parts = partBits.size();
    uint64_t total = 0;
    for (uint64_t bits : partBits)
        total += (bits + 7) / 8 + 1;
    if (total > kMaxBlock)
        return nullptr;
    auto *bag = static_cast<SendDataItem *>(std::malloc(parts * sizeof(SendDataItem)));
    auto *blocks = static_cast<uint8_t *>(std::malloc(total + kStoreSlack));
    if (!bag || !blocks) {
        std::free(bag);
        std::free(blocks);
        return nullptr;
    }

    uint8_t *block = blocks;
    for (size_t p = 0; p < parts; p++) {
        const size_t size = (partBits[p] + 7) / 8 + 1;
        block[0] = padCount(partBits[p]);
        const uint8_t *lines = data + firstLine[p] * lineBytes;
        writeCodes(table, lines, (firstLine[p + 1] - firstLine[p]) * lineBytes, block + 1);
        bag[p] = SendDataItem{block, static_cast<int32_t>(size)};
        block += size;
    }

    // A block's pad bits carry the stream's next bits, which open the next
    // non-empty block. From the back, so that each block is whole when the
    // one before it borrows from it; after the last part they stay 0.
    uint8_t nextBits = 0;
    for (size_t p = parts; p-- > 0;) {
        SendDataItem &item = bag[p];
        if (item.size == 1)
            continue;
        const uint8_t pad = item.data[0];
        if (pad)
            item.data[item.size - 1] |= static_cast<uint8_t>(nextBits >> (8 - pad));
        nextBits = item.data[1];
    }

    *partCount = static_cast<uint32_t>(parts);
    return bag;
}

void RTFreeSendDataBag(SendDataBag bag)
{
    if (!bag)
        return;
    std::free(bag[0].data);
    std::free(bag);
}

}  // extern "C"
