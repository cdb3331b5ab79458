#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "transfer/huffman.h"
#include "transfer/huffman_parts.h"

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

// Where the codes go: the bytes complete so far end at out, and fewer than 8
// bits wait at the top of acc. Codes of one block may be put in several
// calls (a line at a time); flush ends the block.
struct CodeWriter {
    uint8_t *out;
    uint64_t acc = 0;
    uint32_t held = 0;

    // A left-aligned code below the bits pending; at most 63 may pend.
    void add(uint64_t leftAligned, uint32_t length)
    {
        acc |= leftAligned >> held;
        held += length;
    }
    // Stores the register whole and moves on by the bytes completed.
    void store()
    {
        storeBigEndian64(out, acc);
        const uint32_t bytes = held >> 3;
        out += bytes;
        acc <<= bytes * 8;
        held &= 7;
    }
    void flush() const
    {
        if (held)
            *out = static_cast<uint8_t>(acc >> 56);
    }
};

// The common case: every code fits 56 bits. Codes are or-ed into a
// left-aligned 64-bit register below the fewer than 8 bits still pending, the
// register is stored whole, and the output advances by the bytes completed.
// kPerStore codes go in between two stores, as many as 63 bits allow, which
// shortens the chain of dependent shifts per code.
// The store runs up to 7 bytes past the last completed byte: callers leave
// kStoreSlack bytes of room after the block, and whatever lands there is
// overwritten by the next block or never read.
template <int kPerStore>
void putShortCodes(const CodeTable &table, const uint8_t *data, size_t length, CodeWriter &writer)
{
    CodeWriter w = writer;  // a copy the compiler keeps in registers
    size_t i = 0;
    auto addCode = [&](const CodeTable::Short &code) { w.add(code.leftAligned, code.length); };
    auto add = [&](uint8_t value) { addCode(table.shortCode[value]); };
    if constexpr (kPerStore == 2 || kPerStore == 3) {
        // Codes of up to 28 bits: four go in between two stores wherever they
        // fit 56 bits together, as the short codes that make up most of a
        // page do; two at a time otherwise.
        for (; i + 4 <= length; i += 4) {
            const CodeTable::Short &a = table.shortCode[data[i]], &b = table.shortCode[data[i + 1]],
                                   &c = table.shortCode[data[i + 2]], &d = table.shortCode[data[i + 3]];
            addCode(a);
            addCode(b);
            if (a.length + b.length + c.length + d.length > kShortCodeBits)
                w.store();
            addCode(c);
            addCode(d);
            w.store();
        }
    }
    for (; i + kPerStore <= length; i += kPerStore) {
        for (int k = 0; k < kPerStore; k++)
            add(data[i + k]);
        w.store();
    }
    for (; i < length; i++) {
        add(data[i]);
        w.store();
    }
    writer = w;
}

// Any code length, one bit at a time: the route of the long codes only a
// hand-made tree can have, so speed does not matter here.
void putLongCodes(const CodeTable &table, const uint8_t *data, size_t length, CodeWriter &writer)
{
    for (size_t i = 0; i < length; i++) {
        const uint8_t *bits = table.bits[data[i]];
        for (uint32_t b = 0; b < table.length[data[i]]; b++) {
            writer.acc |= uint64_t{bits[b] & 1u} << (63 - writer.held);
            if (++writer.held == 8) {
                *writer.out++ = static_cast<uint8_t>(writer.acc >> 56);
                writer.acc = 0;
                writer.held = 0;
            }
        }
    }
}

void putCodes(const CodeTable &table, const uint8_t *data, size_t length, CodeWriter &writer)
{
    // At most 7 pending bits plus kPerStore codes must fit 63 bits.
    if (table.maxLength <= 14)
        putShortCodes<4>(table, data, length, writer);
    else if (table.maxLength <= 18)
        putShortCodes<3>(table, data, length, writer);
    else if (table.maxLength <= 28)
        putShortCodes<2>(table, data, length, writer);
    else if (table.maxLength <= kShortCodeBits)
        putShortCodes<1>(table, data, length, writer);
    else
        putLongCodes(table, data, length, writer);
}

// count copies of value: as many codes as fit 56 bits go in at a time, which
// makes a white stretch of a page cost a store per few dozen bytes instead of
// one per byte.
void putRun(const CodeTable &table, uint8_t value, size_t count, CodeWriter &writer)
{
    const CodeTable::Short code = table.shortCode[value];
    if (table.maxLength > kShortCodeBits) {
        for (; count > 0; count--)
            putLongCodes(table, &value, 1, writer);
        return;
    }
    if (code.length == 0)
        return;
    // The code doubled while it fits: a power of two of codes per store.
    uint64_t pattern = code.leftAligned;
    uint32_t patternBits = code.length;
    if (count >= 4) {
        while (2 * patternBits <= kShortCodeBits) {
            pattern |= pattern >> patternBits;
            patternBits *= 2;
        }
    }
    const size_t perStore = patternBits / code.length;
    CodeWriter w = writer;
    for (; count >= perStore; count -= perStore) {
        w.add(pattern, patternBits);
        w.store();
    }
    for (; count > 0; count--) {
        w.add(code.leftAligned, code.length);
        w.store();
    }
    writer = w;
}

void writeCodes(const CodeTable &table, const uint8_t *data, size_t length, uint8_t *out)
{
    CodeWriter writer{out};
    putCodes(table, data, length, writer);
    writer.flush();
}

uint64_t codedBits(const CodeTable &table, const uint8_t *data, size_t length)
{
    // Eight bytes read as one word and summed into two counts, so the table
    // look-ups are not queued behind a load and an add for every byte.
    uint64_t bits = 0, other = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        bits += table.length[word & 0xFF] + table.length[(word >> 16) & 0xFF] + table.length[(word >> 32) & 0xFF] +
                table.length[(word >> 48) & 0xFF];
        other += table.length[(word >> 8) & 0xFF] + table.length[(word >> 24) & 0xFF] +
                 table.length[(word >> 40) & 0xFF] + table.length[word >> 56];
    }
    for (; i < length; i++)
        bits += table.length[data[i]];
    return bits + other;
}

uint8_t padCount(uint64_t bits)
{
    return static_cast<uint8_t>((8 - bits % 8) % 8);
}

constexpr uint64_t kMaxBlock = INT32_MAX;

}  // namespace

namespace quill {

struct HuffmanCodeTable : CodeTable {};

HuffmanParts::HuffmanParts() : table_(new (std::nothrow) HuffmanCodeTable()) {}
HuffmanParts::~HuffmanParts() = default;

bool HuffmanParts::plan(const HfmNode *tree, int32_t nodeCount, const uint8_t *data, int32_t bytesPerLine,
                        int32_t lineCount, int32_t largestPart)
{
    firstLine_.clear();
    partBits_.clear();
    return table_ && makeCodeTable(tree, nodeCount, *table_) && planMemory(data, bytesPerLine, lineCount, largestPart);
}

bool HuffmanParts::plan(const HuffmanCode &code, const uint8_t *data, int32_t bytesPerLine, int32_t lineCount,
                        int32_t largestPart)
{
    firstLine_.clear();
    partBits_.clear();
    return takeCode(code) && planMemory(data, bytesPerLine, lineCount, largestPart);
}

bool HuffmanParts::plan(const HuffmanCode &code, const PageLines &lines, size_t firstLine, size_t lineCount,
                        int32_t largestPart)
{
    firstLine_.clear();
    partBits_.clear();
    return takeCode(code) && cut(lines, firstLine, lineCount, largestPart);
}

bool HuffmanParts::takeCode(const HuffmanCode &code)
{
    if (!table_ || code.nodeCount <= 0)
        return false;
    CodeTable &table = *table_;
    table.maxLength = 0;
    for (int v = 0; v < kSymbols; v++) {
        if (code.length[v] > kShortCodeBits)
            return false;
        table.length[v] = code.length[v];
        table.bits[v] = nullptr;  // no code takes the long route
        table.shortCode[v] = {code.leftAligned[v], table.length[v]};
        table.maxLength = std::max(table.maxLength, table.length[v]);
    }
    return true;
}

bool HuffmanParts::planMemory(const uint8_t *data, int32_t bytesPerLine, int32_t lineCount, int32_t largestPart)
{
    if (!data || bytesPerLine <= 0 || lineCount <= 0)
        return false;
    memory_ = std::make_unique<MemoryLines>(data, static_cast<size_t>(bytesPerLine), static_cast<size_t>(lineCount));
    return cut(*memory_, 0, memory_->lines(), largestPart);
}

bool HuffmanParts::cut(const PageLines &lines, size_t firstLine, size_t lineCount, int32_t largestPart)
{
    inMemory_ = dynamic_cast<const MemoryLines *>(&lines);
    compact_ = dynamic_cast<const CompactPage *>(&lines);
    if ((!inMemory_ && !compact_) || lines.lineBytes() == 0 || lineCount == 0 ||
        firstLine + lineCount > lines.lines())
        return false;
    lines_ = &lines;
    first_ = firstLine;
    lineBytes_ = lines.lineBytes();
    count_ = lineCount;
    scratchLine_ = CompactPage::kNoLine;
    try {
        scratch_.resize(lineBytes_);

        // Cut before a line once the part has reached the limit with it, so
        // parts hold whole lines and stay below the limit unless one line
        // alone is over.
        const int64_t limit = (int64_t{largestPart} - 1) * 8;
        firstLine_.push_back(0);
        partBits_.push_back(0);
        for (size_t line = 0; line < count_; line++) {
            const uint64_t bits = inMemory_ ? codedBits(*table_, lineAt(line), lineBytes_)
                                            : compact_->codedBits(first_ + line, table_->length, scratch_.data(),
                                                                  scratchLine_);
            if (line > 0 && static_cast<int64_t>(partBits_.back() + bits) >= limit) {
                firstLine_.push_back(line);
                partBits_.push_back(0);
            }
            partBits_.back() += bits;
        }
        firstLine_.push_back(count_);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (uint64_t bits : partBits_)
        if ((bits + 7) / 8 + 1 > kMaxBlock)
            return false;
    return true;
}

const uint8_t *HuffmanParts::lineAt(size_t line) const
{
    if (!compact_)
        return lines_->line(first_ + line, scratch_.data());
    compact_->readLine(
        first_ + line, scratch_.data(), scratchLine_, [](const uint8_t *, size_t) {}, [](uint8_t, size_t) {});
    return scratch_.data();
}

size_t HuffmanParts::blockSize(size_t part) const
{
    return static_cast<size_t>((partBits_[part] + 7) / 8 + 1);
}

// A block's pad bits carry the first bits of the code that follows it (the
// next non-empty block's first byte, its own pad filled the same way): the
// codes of the next few bytes, 0 after the last.
void HuffmanParts::write(size_t part, uint8_t *out) const
{
    const uint64_t bits = partBits_[part];
    out[0] = padCount(bits);
    CodeWriter writer{out + 1};
    const size_t from = firstLine_[part], to = firstLine_[part + 1];
    if (inMemory_) {
        // Lines one after another: one run over them all.
        putCodes(*table_, inMemory_->data() + (first_ + from) * lineBytes_, (to - from) * lineBytes_, writer);
    } else {
        for (size_t line = from; line < to; line++)
            compact_->readLine(
                first_ + line, scratch_.data(), scratchLine_,
                [&](const uint8_t *bytes, size_t count) { putCodes(*table_, bytes, count, writer); },
                [&](uint8_t value, size_t count) { putRun(*table_, value, count, writer); });
    }
    writer.flush();
    if (out[0] == 0 || bits == 0)
        return;
    std::vector<uint8_t> following;
    uint64_t followingBits = 0;
    for (size_t line = to; line < count_ && followingBits < 8; line++) {
        const uint8_t *bytes = lineAt(line);
        for (size_t i = 0; i < lineBytes_ && followingBits < 8; i++) {
            following.push_back(bytes[i]);
            followingBits += table_->length[bytes[i]];
        }
    }
    if (following.empty())
        return;
    std::vector<uint8_t> code((following.size() * table_->maxLength + 7) / 8 + kStoreSlack + 1);
    writeCodes(*table_, following.data(), following.size(), code.data());
    out[blockSize(part) - 1] |= static_cast<uint8_t>(code[0] >> (8 - out[0]));
}

}  // namespace quill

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
    quill::HuffmanParts plan;
    if (!plan.plan(tree, nodeCount, data, bytesPerLine, lineCount, largestPart))
        return nullptr;
    const size_t parts = plan.count();
    uint64_t total = 0;
    for (size_t p = 0; p < parts; p++)
        total += plan.blockSize(p);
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
        plan.write(p, block);
        bag[p] = SendDataItem{block, static_cast<int32_t>(plan.blockSize(p))};
        block += plan.blockSize(p);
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

static_assert(quill::HuffmanParts::kSlack == kStoreSlack, "the same room after a block");
static_assert(quill::kHuffmanCodeBits == kShortCodeBits, "a HuffmanCode's codes all take the short route");
