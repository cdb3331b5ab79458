#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transfer/huffman.h"

namespace {

constexpr int kSymbols = 256;
constexpr int kWordBits = 64;

// The code of every byte value, packed into one word (first bit highest)
// when it fits; `bits` points at the tree's one-bit-per-byte form for the
// longer codes only a hand-made tree can have.
struct CodeTable {
    uint64_t word[kSymbols];
    uint32_t length[kSymbols];
    const uint8_t *bits[kSymbols];
    uint32_t maxLength;

    struct Short {
        uint64_t leftAligned;  // the code in the top bits
        uint32_t length;
    } shortCode[kSymbols];
};

constexpr uint32_t kShortCodeBits = 56;
constexpr size_t kStoreSlack = 8;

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
        uint64_t word = 0;
        for (uint32_t b = 0; b < length && b < kWordBits; b++)
            word = word << 1 | (leaf.code[b] & 1);
        table.word[v] = word;
        table.length[v] = length;
        table.bits[v] = leaf.code;
        table.maxLength = std::max(table.maxLength, length);
        table.shortCode[v] = {length && length <= kWordBits ? word << (kWordBits - length) : 0, length};
    }
    return true;
}

// Packs bits MSB first into a byte buffer, eight bytes at a time.
class BitWriter {
public:
    explicit BitWriter(uint8_t *out) : out_(out) {}

    // Appends the low `length` bits of `word` (length 0..64).
    void put(uint64_t word, uint32_t length)
    {
        const uint32_t room = kWordBits - used_;  // 1..64
        if (length < room) {
            acc_ |= length ? word << (room - length) : 0;
            used_ += length;
            return;
        }
        const uint32_t rest = length - room;
        acc_ |= word >> rest;
        store(acc_);
        acc_ = rest ? word << (kWordBits - rest) : 0;
        used_ = rest;
    }

    // Appends one code of the table, long or short.
    void putCode(const CodeTable &table, uint8_t value)
    {
        if (table.length[value] <= kWordBits) {
            put(table.word[value], table.length[value]);
            return;
        }
        const uint8_t *bits = table.bits[value];
        for (uint32_t b = 0; b < table.length[value]; b++)
            put(bits[b] & 1u, 1);
    }

    // Writes the bits still held, zero-padded to whole bytes.
    void finish()
    {
        for (uint32_t b = 0; b < used_; b += 8)
            *out_++ = static_cast<uint8_t>(acc_ >> (kWordBits - 8 - b));
        acc_ = 0;
        used_ = 0;
    }

private:
    void store(uint64_t value)
    {
        for (int i = 0; i < 8; i++)
            out_[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
        out_ += 8;
    }

    uint8_t *out_;
    uint64_t acc_ = 0;
    uint32_t used_ = 0;  // bits held in acc_, from its top; always below 64
};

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

// Any code length, for the long codes only a hand-made tree can have.
void writeLongCodes(const CodeTable &table, const uint8_t *data, size_t length, uint8_t *out)
{
    BitWriter writer(out);
    for (size_t i = 0; i < length; i++)
        writer.putCode(table, data[i]);
    writer.finish();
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
