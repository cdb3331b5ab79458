/*
 * Tests the Huffman coder end to end: the tree built from byte counts, the preorder and in-order
 * label walks a receiver gets, whole-buffer and line-part encoding, the compact code and part
 * planner, fold modes that rewrite their input, and the receiver's rebuild and decode. Helpers own
 * every library buffer through Owned. buildTree feeds the other helpers, and receive plays the
 * printer by rebuilding the tree from the two walks and decoding a block. Line parts are checked
 * against referenceParts, a bit-per-byte coder, and the rebuild against referenceRebuild, a
 * quadratic scan.
 */
#include "transfer/huffman.h"
#include "transfer/huffman_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/pages.h"
#include "tests/support/random_tree.h"

namespace {

using namespace quill::test;

// Library buffers are released with std::free when their owner goes out of scope.
template <typename T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;

struct Tree {
    Owned<HfmNode> nodes{nullptr, &std::free};
    // count is the node count, 2 × leaves − 1; three byte values give 5.
    int32_t count = 0;
};

// data is taken by value because a fold mode rewrites the buffer it is given (see HuffmanFold), so
// the caller's bytes stay whole.
Tree buildTree(Bytes data, int32_t foldMode = 0)
{
    Tree tree;
    tree.nodes.reset(RTGetHfmTree(data.data(), static_cast<int32_t>(data.size()), &tree.count, foldMode, 1));
    return tree;
}

std::vector<int> labels(int16_t *raw, int32_t count)
{
    // Ownership is taken first, so the walk is freed on every path; a null walk gives an empty
    // vector.
    Owned<int16_t> owned(raw, &std::free);
    if (!raw)
        return {};
    return std::vector<int>(raw, raw + count);
}

std::string codeOf(const HfmNode &leaf)
{
    std::string bits;
    // Each entry of code holds one bit, 0 or 1, read from the root down.
    for (int b = 0; b < leaf.codeLength; b++)
        bits += char('0' + leaf.code[b]);
    return bits;
}

Bytes wholeBlock(const Tree &tree, const Bytes &data)
{
    int32_t length = 0;
    Owned<uint8_t> block(RTHFMencoding(tree.nodes.get(), tree.count, data.data(), static_cast<int32_t>(data.size()), &length),
                         &std::free);
    // A refused encode gives an empty block.
    return block ? Bytes(block.get(), block.get() + length) : Bytes{};
}

// What a printer does: rebuild the tree from the two label walks, decode.
Bytes receive(const Tree &tree, const Bytes &block)
{
    std::vector<int> pre = labels(RTGetTreePreorder(tree.nodes.get(), tree.count), tree.count);
    std::vector<int> in = labels(RTGetTreeMiddleorder(tree.nodes.get(), tree.count), tree.count);
    // RTMakeHfmTree takes 16-bit labels, so the walks are narrowed back.
    std::vector<int16_t> pre16(pre.begin(), pre.end()), in16(in.begin(), in.end());
    Owned<HfmDecodeNode> receiver(RTMakeHfmTree(pre16.data(), tree.count, in16.data(), tree.count), &std::free);
    int32_t decoded = -1;
    Owned<uint8_t> out(RTHFMdecoding(receiver.get(), block.data(), static_cast<int32_t>(block.size()), &decoded),
                       &std::free);
    return out ? Bytes(out.get(), out.get() + decoded) : Bytes{};
}

TEST(HuffmanTree, WorkedExample)
{
    Tree tree = buildTree(hex("00 00 00 01 02"));
    ASSERT_EQ(tree.count, 5);
    const HfmNode *n = tree.nodes.get();
    // Equal weights: lower index first, so leaves 1 and 2 merge into node 3.
    EXPECT_EQ(n[3].label, 256);
    EXPECT_EQ(n[3].left, 1);
    EXPECT_EQ(n[3].right, 2);
    // The root takes the next internal label, 257. Node 3 (weight 2) goes on its left and leaf 0
    // (weight 3) on its right.
    EXPECT_EQ(n[4].label, 257);
    EXPECT_EQ(n[4].left, 3);
    EXPECT_EQ(n[4].right, 0);
    // Left is 0, so leaf 0 under the root's right is 1, and leaves 1 and 2 under node 3 are 00 and
    // 01.
    EXPECT_EQ(codeOf(n[0]), "1");
    EXPECT_EQ(codeOf(n[1]), "00");
    EXPECT_EQ(codeOf(n[2]), "01");
    EXPECT_EQ(labels(RTGetTreePreorder(n, 5), 5), (std::vector<int>{257, 256, 1, 2, 0}));
    EXPECT_EQ(labels(RTGetTreeMiddleorder(n, 5), 5), (std::vector<int>{1, 256, 2, 257, 0}));
    // The data codes as 1 1 1 00 01, 7 bits packed as 11100010 = E2. The leading 01 counts the one
    // padding bit.
    EXPECT_EQ(wholeBlock(tree, hex("00 00 00 01 02")), hex("01 E2"));
    EXPECT_EQ(receive(tree, hex("01 E2")), hex("00 00 00 01 02"));
}

struct SmallCase {
    const char *data;
    std::vector<int> preorder, inorder;
    const char *block;
};

TEST(HuffmanTree, LoneValuesGetAPartner)
{
    const SmallCase cases[] = {
        {"05 05 05", {256, 6, 5}, {6, 256, 5}, "05 E0"},  // the partner (weight 1) is picked first: left
        {"07", {256, 7, 8}, {7, 256, 8}, "07 00"},        // equal weights: the value itself is left
        {"FF FF FF FF", {256, 254, 255}, {254, 256, 255}, "04 F0"},  // partner below for values from 128
    };
    for (const SmallCase &c : cases) {
        Bytes data = hex(c.data);
        Tree tree = buildTree(data);
        ASSERT_EQ(tree.count, 3) << c.data;
        EXPECT_EQ(labels(RTGetTreePreorder(tree.nodes.get(), 3), 3), c.preorder) << c.data;
        EXPECT_EQ(labels(RTGetTreeMiddleorder(tree.nodes.get(), 3), 3), c.inorder) << c.data;
        // Three 1s in 05 E0 leave 5 padding bits, the lone 0 in 07 00 leaves 7, and four 1s in 04
        // F0 leave 4.
        EXPECT_EQ(toHex(wholeBlock(tree, data)), c.block) << c.data;
        EXPECT_EQ(receive(tree, hex(c.block)), data) << c.data;
    }
}

TEST(HuffmanTree, AllByteValuesGiveTheFullTree)
{
    Bytes data(256);
    std::iota(data.begin(), data.end(), 0);
    Tree tree = buildTree(data);
    // 256 leaves of equal weight make a complete tree of 511 nodes with every code 8 bits long.
    ASSERT_EQ(tree.count, 511);
    for (int v = 0; v < 256; v++)
        EXPECT_EQ(tree.nodes.get()[v].codeLength, 8);
    // In-order alternates leaf, internal, leaf: even positions are the leaves.
    std::vector<int> in = labels(RTGetTreeMiddleorder(tree.nodes.get(), 511), 511);
    for (size_t i = 0; i < in.size(); i++)
        EXPECT_EQ(in[i] < 256, i % 2 == 0) << i;
}

// The tree is merged the way RTGetMinTreeNode picks nodes: replaying that
// search over the same leaves gives every internal node's children. Data with
// many equal counts (ties go to the lower index), skewed counts, few and all
// byte values.
TEST(HuffmanTree, MergesInTheOrderOfTheLightestNodeSearch)
{
    std::mt19937 random(21);
    for (int round = 0; round < 60; round++) {
        // 37 is odd, so (v × 37 + round) & 0xFF differs for every v from 0 to 255 and each round
        // has exactly `values` distinct bytes.
        const int values = 1 + static_cast<int>(random() % 256);
        Bytes data;
        for (int v = 0; v < values; v++) {
            // Rounds alternate equal counts, small random counts and doubling counts.
            const int copies = round % 3 == 0 ? 3 : round % 3 == 1 ? 1 + static_cast<int>(random() % 4)
                                                                     : 1 << (v % 12);
            data.insert(data.end(), static_cast<size_t>(copies), static_cast<uint8_t>((v * 37 + round) & 0xFF));
        }
        std::shuffle(data.begin(), data.end(), random);
        Tree tree = buildTree(data);
        ASSERT_NE(tree.nodes, nullptr) << round;
        // A full tree of n leaves has 2n − 1 nodes, so leaves = (count + 1) / 2. Leaves take the
        // first indices and internal nodes follow in merge order.
        const int32_t leaves = (tree.count + 1) / 2;
        std::vector<HfmNode> replay(tree.nodes.get(), tree.nodes.get() + tree.count);
        // The replay starts from the leaves with no parent set, as before the first merge, and
        // then sets each merged pair's parent itself.
        for (HfmNode &node : replay)
            node.parent = -1;
        for (int32_t k = leaves; k < tree.count; k++) {
            int32_t first = -1, second = -1;
            // Each search runs over the k nodes built so far and names the pair to merge next, in
            // the order the tree must store them as left and right.
            RTGetMinTreeNode(replay.data(), k, &first, &second);
            ASSERT_EQ(tree.nodes.get()[k].left, first) << "round " << round << " node " << k;
            ASSERT_EQ(tree.nodes.get()[k].right, second) << "round " << round << " node " << k;
            replay[first].parent = replay[second].parent = k;
            replay[k].weight = replay[first].weight + replay[second].weight;
            EXPECT_EQ(tree.nodes.get()[k].weight, replay[k].weight) << "round " << round << " node " << k;
        }
    }
}

TEST(HuffmanTree, RefusesBadArguments)
{
    int32_t count = -7;
    uint8_t byte = 0;
    // Null data or zero length is refused before count is written.
    EXPECT_EQ(RTGetHfmTree(nullptr, 5, &count, 0, 1), nullptr);
    EXPECT_EQ(RTGetHfmTree(&byte, 0, &count, 0, 1), nullptr);
    EXPECT_EQ(count, -7) << "no node count stored";

    Tree tree = buildTree(hex("00 00 00 01 02"));
    // Walks from a node count that is not the tree's.
    for (int32_t wrong : {2, 3, 4, 0, -1})
        EXPECT_EQ(RTGetTreePreorder(tree.nodes.get(), wrong), nullptr) << wrong;
    EXPECT_EQ(RTGetTreeMiddleorder(tree.nodes.get(), 4), nullptr);
    int32_t length = 0;
    EXPECT_EQ(RTHFMencoding(tree.nodes.get(), 5, nullptr, 3, &length), nullptr);
    EXPECT_EQ(RTHFMencoding(tree.nodes.get(), 5, &byte, 0, &length), nullptr);
    uint32_t parts = 0;
    // The part coder refuses a null tree, zero lines or zero bytes per line.
    EXPECT_EQ(RTHFMDGencoding(nullptr, 5, &byte, 1, 1, 100, &parts), nullptr);
    EXPECT_EQ(RTHFMDGencoding(tree.nodes.get(), 5, &byte, 1, 0, 100, &parts), nullptr) << "no lines";
    EXPECT_EQ(RTHFMDGencoding(tree.nodes.get(), 5, &byte, 0, 1, 100, &parts), nullptr) << "empty lines";
    // Freeing a null bag must do nothing harmful.
    RTFreeSendDataBag(nullptr);
}

// The line-part coder as the contract states it, one bit per byte: lay out the
// whole stream, cut it at line boundaries, pack every part with the stream's
// following bits as its padding.
std::vector<Bytes> referenceParts(const Tree &tree, const Bytes &data, int bytesPerLine, int lines, int largest)
{
    const HfmNode *n = tree.nodes.get();
    int leafOf[256] = {};
    // Walking down from the last leaf makes the lowest index win for a repeated label. A value
    // with no leaf keeps 0 and takes leaf 0's code.
    for (int i = (tree.count + 1) / 2 - 1; i >= 0; i--)
        leafOf[n[i].label] = i;
    // One byte per bit: every line's codes are laid end to end. lineStart[i] is line i's first
    // bit, and the final entry is the stream's length.
    std::vector<uint8_t> stream;
    std::vector<size_t> lineStart;
    for (int line = 0; line < lines; line++) {
        lineStart.push_back(stream.size());
        for (int b = 0; b < bytesPerLine; b++) {
            const HfmNode &leaf = n[leafOf[data[line * bytesPerLine + b]]];
            stream.insert(stream.end(), leaf.code, leaf.code + leaf.codeLength);
        }
    }
    lineStart.push_back(stream.size());
    // Each block starts with its pad-count byte, so codes get at most largest − 1 bytes, which is
    // (largest − 1) × 8 bits; largest 3240 gives 25912 bits.
    const long limit = (largest - 1) * 8L;
    std::vector<size_t> cuts{0};
    for (int line = 0; line < lines; line++) {
        size_t running = lineStart[line + 1] - cuts.back();
        // A line starts a new part when adding it would bring the current part to the limit. A
        // part's first line is never cut off, so a part is never empty and one line over the limit
        // travels alone. For example, largest 3 gives a 16-bit limit, and lines of 10 and 6 bits
        // reach 16 and split.
        if (line > 0 && static_cast<long>(running) >= limit)
            cuts.push_back(lineStart[line]);
    }
    cuts.push_back(stream.size());
    std::vector<Bytes> parts;
    for (size_t p = 0; p + 1 < cuts.size(); p++) {
        size_t bits = cuts[p + 1] - cuts[p];
        // The leading byte counts padding bits: 13 bits give 3 and 16 give 0.
        Bytes block{static_cast<uint8_t>((8 - bits % 8) % 8)};
        for (size_t at = cuts[p]; at < cuts[p] + (bits + 7) / 8 * 8; at += 8) {
            uint8_t byte = 0;
            // Padding takes the bits that follow in the stream, which are the next part's first
            // codes, and uses zeros only past the stream's end.
            for (size_t k = 0; k < 8; k++)
                byte = static_cast<uint8_t>(byte << 1 | (at + k < stream.size() ? stream[at + k] : 0));
            block.push_back(byte);
        }
        parts.push_back(block);
    }
    return parts;
}

std::vector<Bytes> codedParts(const Tree &tree, const Bytes &data, int bytesPerLine, int lines, int largest)
{
    uint32_t count = 0;
    // The bag holds count blocks and is always handed to RTFreeSendDataBag, even when it is null.
    SendDataBag bag = RTHFMDGencoding(tree.nodes.get(), tree.count, data.data(), bytesPerLine, lines, largest, &count);
    std::vector<Bytes> parts;
    for (uint32_t p = 0; bag && p < count; p++)
        parts.emplace_back(bag[p].data, bag[p].data + bag[p].size);
    RTFreeSendDataBag(bag);
    return parts;
}

struct PartCase {
    const char *name;
    Bytes data;
    int bytesPerLine, lines, largest;
};

// gtest prints each case by this name instead of dumping its bytes.
void PrintTo(const PartCase &c, std::ostream *os)
{
    *os << c.name;
}

class LinePartsTest : public ::testing::TestWithParam<PartCase> {};

TEST_P(LinePartsTest, MatchesTheBitPerByteCoderAndRoundTrips)
{
    const PartCase &c = GetParam();
    Tree tree = buildTree(c.data);
    std::vector<Bytes> parts = codedParts(tree, c.data, c.bytesPerLine, c.lines, c.largest);
    // The library's parts must equal the reference byte for byte, padding bits included.
    ASSERT_EQ(parts, referenceParts(tree, c.data, c.bytesPerLine, c.lines, c.largest));

    // Every part decodes to whole lines, in order, and no part is empty.
    Bytes joined;
    for (const Bytes &part : parts) {
        // Each part is decoded on its own with the same tree.
        Bytes lines = receive(tree, part);
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(lines.size() % c.bytesPerLine, 0u);
        joined.insert(joined.end(), lines.begin(), lines.end());
    }
    // Only the first bytesPerLine × lines bytes are coded; any data past them is left out.
    EXPECT_EQ(joined, Bytes(c.data.begin(), c.data.begin() + c.bytesPerLine * c.lines));
}

Bytes firstLineHeavy()
{
    // Line 0 holds 300 distinct-ish bytes (long codes), the rest is blank.
    Bytes data = randomBytes(300, 5);
    data.resize(300 * 8, 0);
    return data;
}

// The cases are: dithered 324-byte lines spread over many 3240-byte parts; 64 random bytes per
// line (roughly 8-bit codes) against a 312-bit limit, so each line is its own part; a 300-byte
// random first line far over a 792-bit limit; 3-byte lines whose part edges fall mid-byte; and six
// bytes that fit one part.
INSTANTIATE_TEST_SUITE_P(
    Regions, LinePartsTest,
    ::testing::Values(PartCase{"DitheredPageManyParts", ditheredPage(2592, 120), 324, 120, 3240},
                      PartCase{"RandomBytesOneLinePerPart", randomBytes(64 * 50, 9), 64, 50, 40},
                      PartCase{"FirstLineAloneOverTheLimit", firstLineHeavy(), 300, 8, 100},
                      PartCase{"OddLineLengthsShareBytes", randomBytes(3 * 999, 2), 3, 999, 17},
                      PartCase{"ShortRegionOnePart", hex("00 00 00 01 02 02"), 2, 3, 3240}),
    [](const auto &info) { return std::string(info.param.name); });

// Fibonacci counts give the deepest trees data can make: the coder packs
// short and long codes by different routes, and each must agree with the
// bit-per-byte form.
TEST(LineParts, DeepTreesMatchTheBitPerByteCoder)
{
    for (int symbols : {12, 17, 23, 31}) {
        Bytes data;
        // a and b step through Fibonacci numbers, so value v × 7 appears 1, 1, 2, 3, 5, 8...
        // times; v × 7 stays below 256 for all 31 values.
        for (long a = 1, b = 1, v = 0; v < symbols; v++, b = a + b, a = b - a)
            data.insert(data.end(), a, static_cast<uint8_t>(v * 7));
        std::shuffle(data.begin(), data.end(), std::mt19937(symbols));
        // Bytes past the last whole 50-byte line are left out by both coders.
        const int lines = static_cast<int>(data.size() / 50);
        Tree tree = buildTree(data);
        int longest = 0;
        for (int32_t i = 0; i < (tree.count + 1) / 2; i++)
            longest = std::max(longest, tree.nodes.get()[i].codeLength);
        // With Fibonacci weights the deepest code is one bit shorter than the symbol count, for
        // example 30 bits for 31 symbols.
        EXPECT_EQ(longest, symbols - 1);
        EXPECT_EQ(codedParts(tree, data, 50, lines, 3240), referenceParts(tree, data, 50, lines, 3240))
            << symbols << " symbols";
        // The same tree on its rarest values, long codes in runs, between
        // common ones: groups of codes too long to go in together.
        std::mt19937 random(symbols);
        Bytes rare(50 * 40);
        for (uint8_t &byte : rare) {
            // One byte in four takes value 0, 1 or 2, whose counts of 1, 1 and 2 give the longest
            // codes. The rest take one of the six commonest values.
            const int v = random() % 4 == 0 ? static_cast<int>(random() % 3) : symbols - 1 - static_cast<int>(random() % 6);
            byte = static_cast<uint8_t>(v * 7);
        }
        EXPECT_EQ(codedParts(tree, rare, 50, 40, 3240), referenceParts(tree, rare, 50, 40, 3240))
            << symbols << " symbols, rare values";
    }
}

TEST(HuffmanCoder, CodesLongerThanAWordFromAHandMadeTree)
{
    // A caterpillar: leaf v has the code 1^v 0, the last leaf 1^69.
    const int leaves = 70;
    std::vector<HfmNode> nodes(2 * leaves - 1);
    for (int v = 0; v < leaves; v++) {
        HfmNode &leaf = nodes[v];
        leaf.label = static_cast<uint16_t>(v);
        leaf.codeLength = v + (v < leaves - 1);
        std::fill(leaf.code, leaf.code + v, 1);
        leaf.code[v] = 0;
    }
    Tree tree;
    tree.count = 2 * leaves - 1;
    // The tree is copied into malloc'd memory so that Owned frees it like a library tree.
    tree.nodes.reset(static_cast<HfmNode *>(std::malloc(sizeof(HfmNode) * tree.count)));
    std::copy(nodes.begin(), nodes.end(), tree.nodes.get());
    Bytes data;
    // v runs 69, 66, ..., 0, giving 24 bytes whose longest code is 69 bits, longer than a 64-bit
    // word.
    for (int v = leaves - 1; v >= 0; v -= 3)
        data.push_back(static_cast<uint8_t>(v));
    // A 2^20-byte cap keeps the reference's single line in one part, which is the whole-buffer
    // block.
    EXPECT_EQ(wholeBlock(tree, data), referenceParts(tree, data, static_cast<int>(data.size()), 1, 1 << 20)[0]);
}

TEST(LineParts, ShortRegionEqualsTheWholeBufferBlock)
{
    Bytes data = ditheredPage(64, 16);
    Tree tree = buildTree(data);
    // Sixteen 8-byte lines, 128 bytes in all, fit in one 3240-byte part, and that part must equal
    // the whole-buffer block.
    std::vector<Bytes> parts = codedParts(tree, data, 8, 16, 3240);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], wholeBlock(tree, data));
}

TEST(LineParts, BlocksStayWithinTheLargestPart)
{
    Bytes data = ditheredPage(2592, 400, 3);
    Tree tree = buildTree(data);
    std::vector<Bytes> parts = codedParts(tree, data, 324, 400, 3240);
    // 400 dithered lines of 324 bytes need more than three parts.
    EXPECT_GT(parts.size(), 3u);
    for (const Bytes &part : parts)
        EXPECT_LE(part.size(), 3240u);
}

// The compact code the page coder keeps (quill::HuffmanCode) against the
// public tree of the same data: the same labels in both walks, the same code
// for every byte value (one without a leaf takes leaf 0's), and the same
// blocks when parts are coded with either.
TEST(HuffmanCompactCode, EqualsThePublicTree)
{
    struct Case {
        const char *name;
        Bytes data;
        int bytesPerLine;
    };
    Bytes fibonacci;  // a 30-bit deepest code
    for (long a = 1, b = 1, v = 0; v < 31; v++, b = a + b, a = b - a)
        fibonacci.insert(fibonacci.end(), a, static_cast<uint8_t>(v * 7));
    std::shuffle(fibonacci.begin(), fibonacci.end(), std::mt19937(3));
    // iota on uint8_t wraps, so the 768 bytes hold each value three times.
    Bytes everyValue(256 * 3);
    std::iota(everyValue.begin(), everyValue.end(), 0);
    Bytes skewed = randomBytes(3000, 4);
    // Bytes at i % 3 == 0 become 0, and the others are reduced modulo 1 to 7, which skews the
    // counts heavily.
    for (size_t i = 0; i < skewed.size(); i++)
        skewed[i] = static_cast<uint8_t>(skewed[i] % (1 + i % 7) * (i % 3));
    const Case cases[] = {
        {"WorkedExample", hex("00 00 00 01 02"), 5},
        {"LoneLowValue", hex("05 05 05"), 3},
        {"LoneHighValue", hex("FF FF FF FF"), 2},
        {"EveryByteValue", everyValue, 256},
        {"Skewed", skewed, 30},
        {"FibonacciCounts", fibonacci, static_cast<int>(fibonacci.size() / 97)},
        {"DitheredPage", ditheredPage(1200, 180, 7), 150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree = buildTree(c.data);
        ASSERT_NE(tree.nodes, nullptr);
        auto code = std::make_unique<quill::HuffmanCode>();
        ASSERT_TRUE(quill::makeHuffmanCode(c.data.data(), static_cast<int32_t>(c.data.size()), *code));
        ASSERT_EQ(code->nodeCount, tree.count);
        EXPECT_EQ(std::vector<int>(code->preorder, code->preorder + code->nodeCount),
                  labels(RTGetTreePreorder(tree.nodes.get(), tree.count), tree.count));
        EXPECT_EQ(std::vector<int>(code->inorder, code->inorder + code->nodeCount),
                  labels(RTGetTreeMiddleorder(tree.nodes.get(), tree.count), tree.count));
        const HfmNode *leaves = tree.nodes.get();
        for (int v = 0; v < 256; v++) {
            // The last leaf carrying v wins; when v has no leaf, it keeps leaf 0.
            int32_t leaf = 0;
            for (int32_t i = 0; i < (tree.count + 1) / 2; i++)
                if (leaves[i].label == v)
                    leaf = i;
            std::string bits;
            // leftAligned holds the code from bit 63 down; for example, code 01 of length 2 is
            // 0x4000000000000000.
            for (uint32_t b = 0; b < code->length[v]; b++)
                bits += char('0' + (code->leftAligned[v] >> (63 - b) & 1));
            ASSERT_EQ(bits, codeOf(leaves[leaf])) << "value " << v;
            // Shifting the code out must leave nothing, so every bit below the code is zero.
            ASSERT_EQ(code->leftAligned[v] << code->length[v], 0u) << "value " << v << ": bits past the code";
        }

        const int lines = static_cast<int>(c.data.size()) / c.bytesPerLine;
        quill::HuffmanParts parts;
        // A 200-byte part cap forces several parts on the larger cases.
        ASSERT_TRUE(parts.plan(*code, c.data.data(), c.bytesPerLine, lines, 200));
        std::vector<Bytes> blocks;
        for (size_t p = 0; p < parts.count(); p++) {
            // write may store up to kSlack bytes past the block, so the buffer is that much larger
            // until it is trimmed.
            Bytes block(parts.blockSize(p) + quill::HuffmanParts::kSlack);
            parts.write(p, block.data());
            block.resize(parts.blockSize(p));
            blocks.push_back(block);
        }
        EXPECT_EQ(blocks, codedParts(tree, c.data, c.bytesPerLine, lines, 200));
    }
}

TEST(HuffmanCompactCode, RefusesNoData)
{
    auto code = std::make_unique<quill::HuffmanCode>();
    uint8_t byte = 0;
    EXPECT_FALSE(quill::makeHuffmanCode(nullptr, 5, *code));
    EXPECT_FALSE(quill::makeHuffmanCode(&byte, 0, *code));
    quill::HuffmanParts parts;
    // make_unique value-initialises the code, so it holds no tree and plan refuses it.
    EXPECT_FALSE(parts.plan(*code, &byte, 1, 1, 100)) << "a code never built";
}

TEST(HuffmanRoundTrip, RandomAndDitheredData)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 200; round++) {
        // Odd rounds take 1 to 3000 random bytes; even rounds take a dithered page of up to 320
        // pixels by 40 lines.
        Bytes data = round % 2 ? randomBytes(1 + rng() % 3000, round) : ditheredPage(8 * (1 + rng() % 40), 1 + rng() % 40, round);
        // Skew some inputs so that codes get long.
        if (round % 5 == 0)
            for (size_t i = 0; i < data.size(); i++)
                data[i] = static_cast<uint8_t>(data[i] % (1 + i % 7) * (i % 3));
        Tree tree = buildTree(data);
        ASSERT_EQ(receive(tree, wholeBlock(tree, data)), data) << "round " << round;
    }
}

TEST(HuffmanFold, MapRewritesLoneDotsAndNearBlack)
{
    // Value 2 is the commonest single dot (5 times; 64 counts as 128, 3 times).
    Bytes data = hex("02 02 02 02 02 40 40 40 80 64 7F DB FE 03 FF 01");
    Bytes folded = data;
    int32_t count = 0;
    // Fold mode 1 rewrites the bytes in place before counting. The last argument is 0 here, while
    // the next test passes 1 and gets whole lines rewritten.
    Owned<HfmNode> tree(RTGetHfmTree(folded.data(), static_cast<int32_t>(folded.size()), &count, 1, 0), &std::free);
    ASSERT_TRUE(tree);
    EXPECT_EQ(toHex(folded), "00 00 00 00 00 80 80 80 00 C8 FF FF FF 03 FF 01");
    // The tree describes the rewritten bytes.
    Tree exact = buildTree(folded);
    // The folded tree must equal the exact tree of the rewritten bytes, node by node.
    ASSERT_EQ(count, exact.count);
    for (int32_t i = 0; i < count; i++)
        EXPECT_EQ(tree.get()[i].label, exact.nodes.get()[i].label);
}

TEST(HuffmanFold, LineCheckRewritesWholeLinesOfOneHundredFiftySeven)
{
    Bytes data(160, 0x40);  // single dot 64 becomes 128; 128 is then the commonest single dot
    data[0] = 0x12;
    data[157] = data[158] = data[159] = 0x7F;
    Bytes folded = data;
    int32_t count = 0;
    // A line is 157 bytes, so 160 bytes hold one whole line (bytes 0 to 156) and 3 bytes over.
    Owned<HfmNode> tree(RTGetHfmTree(folded.data(), 160, &count, 1, 1), &std::free);
    ASSERT_TRUE(tree);
    for (int i = 1; i < 157; i++)
        EXPECT_EQ(folded[i], 0x80) << i;
    // The expected first byte is 85 plus the 156 bytes of 0x80, modulo 256. 156 × 128 = 19968 is a
    // multiple of 256, so the result is 85.
    EXPECT_EQ(folded[0], (85 + 156 * 0x80) % 256);
    EXPECT_EQ(Bytes(folded.begin() + 157, folded.end()), hex("7F 7F 7F")) << "the partial line is left alone";
}

TEST(HuffmanFold, ModeTwoFoldsOnlyAboveSixtyPercent)
{
    // 32 distinct values then r zeros: the exact code shrinks as r grows.
    auto sample = [](int zeros) {
        Bytes data(32);
        // 32 distinct values, 100 to 131, appear once each, followed by zeros.
        std::iota(data.begin(), data.end(), 100);
        data.resize(32 + zeros, 0);
        return data;
    };
    auto percent = [](const Bytes &data) {
        Tree tree = buildTree(data);
        long bits = 0;
        for (int32_t i = 0; i < (tree.count + 1) / 2; i++)
            bits += long{tree.nodes.get()[i].weight} * tree.nodes.get()[i].codeLength;
        // The exact code's size as a percentage of the data, in integer arithmetic. For example,
        // 1000 bits over 250 bytes gives (125 + 1) × 100 / 250 = 50.
        return (bits / 8 + 1) * 100 / static_cast<long>(data.size());
    };
    int zeros = 0;
    // zeros ends as the first count at or below 60%, so zeros − 1 is the last count above it.
    while (percent(sample(zeros)) > 60)
        zeros++;
    ASSERT_GT(zeros, 0);

    for (int z : {zeros - 1, zeros}) {
        Bytes data = sample(z);
        Bytes copy = data;
        int32_t count = 0;
        Owned<HfmNode> tree(RTGetHfmTree(copy.data(), static_cast<int32_t>(copy.size()), &count, 2, 0), &std::free);
        ASSERT_TRUE(tree);
        Bytes foldedByModeOne = data;
        Owned<HfmNode> modeOne(RTGetHfmTree(foldedByModeOne.data(), static_cast<int32_t>(data.size()), &count, 1, 0),
                               &std::free);
        if (z == zeros)
            EXPECT_EQ(copy, data) << "at or below 60%: exact tree, data untouched";
        else
            EXPECT_EQ(copy, foldedByModeOne) << "above 60%: folded";
    }
}

// The rebuild as first written: for every node, a scan of its in-order range
// for the first match of its label (quadratic, but plainly right). The
// library's indexed rebuild must give exactly its trees, malformed input
// included.
std::vector<HfmDecodeNode> referenceRebuild(const std::vector<int16_t> &pre, const std::vector<int16_t> &in)
{
    std::vector<HfmDecodeNode> tree;
    // Node i holds the i-th preorder label with both links unset.
    for (int16_t label : pre)
        tree.push_back({-1, -1, label});
    struct Range {
        // a..b is an in-order range and p..q the preorder range of the same subtree, whose root is
        // p.
        int32_t a, b, p, q;
    };
    std::vector<Range> pending{{0, static_cast<int32_t>(in.size()) - 1, 0, static_cast<int32_t>(pre.size()) - 1}};
    while (!pending.empty()) {
        const Range r = pending.back();
        pending.pop_back();
        // A range of one node or none is a leaf, so its links stay −1.
        if (r.a >= r.b || r.p >= r.q)
            continue;
        int32_t i = r.a;
        while (i <= r.b && static_cast<uint16_t>(in[i]) != static_cast<uint16_t>(tree[r.p].label))
            i++;
        // When the root's label is absent from its range, the node stays a leaf and its range is
        // not split.
        if (i > r.b)
            continue;
        // i − a labels lie left of the root, so the left child follows the root in preorder and
        // the right child comes i − a places after it. The right link is set only inside p..q. In
        // the worked tree, root 257 at in-order position 3 gets left 1 and right 4, and 256 gets 2
        // and 3.
        tree[r.p].left = r.p + 1;
        if (r.p + (i - r.a) + 1 <= r.q)
            tree[r.p].right = r.p + (i - r.a) + 1;
        pending.push_back({i + 1, r.b, r.p + (i - r.a) + 1, r.q});
        // Pushed last, the left range is taken next.
        pending.push_back({r.a, i - 1, r.p + 1, r.p + (i - r.a)});
    }
    return tree;
}

TEST(HuffmanReceiver, IndexedRebuildGivesTheReferenceTrees)
{
    std::mt19937 rng(12);
    // Only as many nodes as the reference has are compared.
    auto same = [](const HfmDecodeNode *tree, const std::vector<HfmDecodeNode> &expected) {
        for (size_t i = 0; i < expected.size(); i++)
            if (tree[i].left != expected[i].left || tree[i].right != expected[i].right ||
                tree[i].label != expected[i].label)
                return false;
        return true;
    };
    std::vector<int16_t> pre, in;
    // Well-formed trees, from three nodes to the largest a tree packet can
    // carry (16,381 labels).
    for (int leaves : {2, 3, 17, 256, 1000, 8191}) {
        for (int round = 0; round < 4; round++) {
            // Distinct labels in a random order; lopsided splits too, for
            // deep trees.
            std::vector<int16_t> labels(2 * leaves - 1);
            std::iota(labels.begin(), labels.end(), int16_t{0});
            std::shuffle(labels.begin(), labels.end(), rng);
            randomFullTree(rng, labels, true, pre, in);
            const auto n = static_cast<int32_t>(pre.size());
            Owned<HfmDecodeNode> tree(RTMakeHfmTree(pre.data(), n, in.data(), n), &std::free);
            ASSERT_TRUE(tree) << leaves;
            EXPECT_TRUE(same(tree.get(), referenceRebuild(pre, in))) << leaves << " leaves, round " << round;
        }
    }
    // Malformed sequences: labels from a small alphabet repeat, some are
    // missing from the other sequence, some are negative.
    for (int round = 0; round < 400; round++) {
        const size_t n = 1 + rng() % 300;
        const int alphabet = 1 + static_cast<int>(rng() % 12);
        pre.resize(n);
        in.resize(n);
        for (size_t i = 0; i < n; i++) {
            // Labels run from −2 up to alphabet − 3, so repeats and negative labels are common.
            pre[i] = static_cast<int16_t>(static_cast<int>(rng() % alphabet) - 2);
            in[i] = static_cast<int16_t>(static_cast<int>(rng() % alphabet) - 2);
        }
        if (round % 3 == 0)
            in = pre;  // the same multiset, mostly in the wrong order
        Owned<HfmDecodeNode> tree(RTMakeHfmTree(pre.data(), static_cast<int32_t>(n), in.data(), static_cast<int32_t>(n)),
                                  &std::free);
        // Every equal-length, non-empty case here must still give a tree.
        ASSERT_TRUE(tree);
        EXPECT_TRUE(same(tree.get(), referenceRebuild(pre, in))) << "round " << round;
    }
}

TEST(HuffmanReceiver, MalformedInputStaysInBounds)
{
    const int16_t pre[] = {257, 256, 1, 2, 0};
    const int16_t in[] = {1, 256, 2, 257, 0};
    // Lengths that differ, a null walk or a zero length give no tree.
    EXPECT_EQ(RTMakeHfmTree(pre, 5, in, 4), nullptr);
    EXPECT_EQ(RTMakeHfmTree(nullptr, 5, in, 5), nullptr);
    EXPECT_EQ(RTMakeHfmTree(pre, 0, in, 0), nullptr);

    // The root's label is last in in-order: a right link would point past the array.
    const int16_t badIn[] = {1, 256, 2, 0, 257};
    Owned<HfmDecodeNode> tree(RTMakeHfmTree(pre, 5, badIn, 5), &std::free);
    ASSERT_TRUE(tree);
    for (int i = 0; i < 5; i++) {
        // Unset links are −1, which also passes.
        EXPECT_LT(tree.get()[i].left, 5);
        EXPECT_LT(tree.get()[i].right, 5);
    }
    int32_t decoded = -1;
    Bytes block = hex("00 FF FF");
    Owned<uint8_t> out(RTHFMdecoding(tree.get(), block.data(), 3, &decoded), &std::free);
    ASSERT_TRUE(out);
    // Two data bytes hold 16 bits, so at most 16 decoded bytes are allowed.
    EXPECT_LE(decoded, 16);

    Owned<HfmDecodeNode> good(RTMakeHfmTree(pre, 5, in, 5), &std::free);
    struct BlockCase {
        const char *block;
        int32_t decoded;
    };
    // With the worked tree: 00 has no data bytes, and pad counts of 255 or 9 exceed the 8 bits
    // present; all three decode nothing. 01 E2 is the worked block and gives 5 bytes.
    for (BlockCase c : {BlockCase{"00", 0}, BlockCase{"FF E2", 0}, BlockCase{"09 E2", 0}, BlockCase{"01 E2", 5}}) {
        Bytes b = hex(c.block);
        Owned<uint8_t> o(RTHFMdecoding(good.get(), b.data(), static_cast<int32_t>(b.size()), &decoded), &std::free);
        ASSERT_TRUE(o) << c.block;
        EXPECT_EQ(decoded, c.decoded) << c.block;
    }
    // A zero-length block gives no buffer at all.
    EXPECT_EQ(RTHFMdecoding(good.get(), block.data(), 0, &decoded), nullptr);
}

}  // namespace
