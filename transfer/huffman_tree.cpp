#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "transfer/byte_counts.h"
#include "transfer/huffman.h"
#include "transfer/huffman_parts.h"

namespace {

constexpr int kSymbols = 256;
constexpr int kLineCheckLength = 157;

using Counts = int32_t[kSymbols];

void countBytes(const uint8_t *data, int32_t length, Counts counts)
{
    quill::ByteCounts tables;
    if (length > 0)
        tables.add(data, static_cast<size_t>(length));
    tables.total(counts);
}

// The lossy map of the folding modes: shift the lone high dots of 64..128 one
// place up, turn near-black bytes black, and drop the commonest single dot.
void makeFoldMap(const Counts counts, uint8_t fold[kSymbols])
{
    for (int v = 0; v < kSymbols; v++)
        fold[v] = static_cast<uint8_t>(v);
    for (int v = 128; v >= 64; v--)
        fold[v] = static_cast<uint8_t>(2 * v);
    for (int v : {219, 187, 189, 183})
        fold[v] = 255;
    for (int bit = 0; bit < 8; bit++)
        fold[0xFF ^ (1 << bit)] = 255;

    // The commonest single-dot value as the data reads after the shift above:
    // the former 64s count as 128, ties go to the lowest value.
    int32_t shifted[kSymbols] = {};
    for (int v = 0; v < kSymbols; v++)
        shifted[v >= 64 && v <= 128 ? (2 * v) & 0xFF : v] += counts[v];
    int best = -1;
    for (int bit = 0; bit < 8; bit++) {
        int v = 1 << bit;
        if (shifted[v] > 0 && (best < 0 || shifted[v] > shifted[best]))
            best = v;
    }
    if (best >= 0)
        fold[best] = 0;
}

void foldData(uint8_t *data, int32_t length, bool lineCheck, Counts counts)
{
    uint8_t fold[kSymbols];
    makeFoldMap(counts, fold);
    if (!lineCheck) {
        for (int32_t i = 0; i < length; i++)
            data[i] = fold[data[i]];
    } else {
        for (int32_t line = 0; line + kLineCheckLength <= length; line += kLineCheckLength) {
            unsigned sum = 85;
            for (int i = 1; i < kLineCheckLength; i++) {
                data[line + i] = fold[data[line + i]];
                sum += data[line + i];
            }
            data[line] = static_cast<uint8_t>(sum);
        }
    }
    countBytes(data, length, counts);
}

// The exact tree of some counts: its nodes' labels, weights and links, in
// the order of the public node array (leaves first by byte value, the root
// last), without their code arrays.
struct Shape {
    int32_t leaves = 0, count = 0;
    uint16_t label[2 * kSymbols - 1];
    int32_t weight[2 * kSymbols - 1];
    int16_t left[2 * kSymbols - 1], right[2 * kSymbols - 1], parent[2 * kSymbols - 1];
};

// False when no byte was counted.
bool buildShape(const Counts counts, Shape &shape)
{
    int leaves = 0;
    for (int v = 0; v < kSymbols; v++) {
        if (counts[v] > 0) {
            shape.label[leaves] = static_cast<uint16_t>(v);
            shape.weight[leaves++] = counts[v];
        }
    }
    if (leaves == 0)
        return false;
    // A lone value gets a partner so that its code has one bit.
    if (leaves == 1) {
        shape.label[1] = static_cast<uint16_t>(shape.label[0] < 128 ? shape.label[0] + 1 : shape.label[0] - 1);
        shape.weight[1] = 1;
        leaves = 2;
    }

    const int32_t count = 2 * leaves - 1;
    for (int32_t i = 0; i < count; i++) {
        shape.left[i] = shape.right[i] = shape.parent[i] = -1;
        if (i >= leaves) {
            shape.label[i] = static_cast<uint16_t>(kSymbols + (i - leaves));
            shape.weight[i] = 0;
        }
    }
    // The nodes still without a parent, in index order, with their weights:
    // RTGetMinTreeNode's search over a short dense list rather than over
    // every node made so far.
    int32_t open[kSymbols], openWeight[kSymbols];
    int32_t openCount = leaves;
    for (int32_t i = 0; i < leaves; i++) {
        open[i] = i;
        openWeight[i] = shape.weight[i];
    }
    auto lightest = [&](int32_t skip) {
        int32_t held = 0;  // a held weight of 0 counts as nothing held
        int32_t at = -1;
        for (int32_t j = 0; j < openCount; j++) {
            if (j != skip && (held == 0 || openWeight[j] < held)) {
                held = openWeight[j];
                at = j;
            }
        }
        return at;
    };
    for (int32_t k = leaves; k < count; k++) {
        const int32_t firstAt = lightest(-1), secondAt = lightest(firstAt);
        const int32_t first = open[firstAt], second = open[secondAt];
        // Out of the list, the later place first; the new node, the highest
        // index yet, goes last.
        for (int32_t at : {std::max(firstAt, secondAt), std::min(firstAt, secondAt)}) {
            std::memmove(open + at, open + at + 1, (openCount - at - 1) * sizeof open[0]);
            std::memmove(openWeight + at, openWeight + at + 1, (openCount - at - 1) * sizeof openWeight[0]);
            openCount--;
        }
        shape.left[k] = static_cast<int16_t>(first);
        shape.right[k] = static_cast<int16_t>(second);
        // Wraps rather than overflows for a lone value filling 2^31 - 1 bytes;
        // the root's weight is never compared.
        shape.weight[k] = static_cast<int32_t>(static_cast<uint32_t>(shape.weight[first]) +
                                               static_cast<uint32_t>(shape.weight[second]));
        shape.parent[first] = shape.parent[second] = static_cast<int16_t>(k);
        open[openCount] = k;
        openWeight[openCount++] = shape.weight[k];
    }
    shape.leaves = leaves;
    shape.count = count;
    return true;
}

// Leaf's code from the root, one bit a byte, into path (room for
// shape.leaves - 1 bits); returns its length.
int codeOf(const Shape &shape, int32_t leaf, uint8_t *path)
{
    int length = 0;
    for (int32_t child = leaf, parent = shape.parent[leaf]; parent >= 0; child = parent, parent = shape.parent[parent])
        path[length++] = shape.left[parent] == child ? 0 : 1;
    std::reverse(path, path + length);
    return length;
}

// Builds the exact tree of the counts as the public node array; NULL
// without memory.
HfmNode *buildTree(const Counts counts, int32_t *nodeCount)
{
    Shape shape;
    if (!buildShape(counts, shape))
        return nullptr;
    auto *nodes = static_cast<HfmNode *>(std::calloc(shape.count, sizeof(HfmNode)));
    if (!nodes)
        return nullptr;
    for (int32_t i = 0; i < shape.count; i++) {
        HfmNode &node = nodes[i];
        node.weight = shape.weight[i];
        node.left = shape.left[i];
        node.right = shape.right[i];
        node.parent = shape.parent[i];
        node.label = shape.label[i];
    }
    for (int32_t i = 0; i < shape.leaves; i++)
        nodes[i].codeLength = codeOf(shape, i, nodes[i].code);
    *nodeCount = shape.count;
    return nodes;
}

// Bits of the exact code of the data, in whole bytes plus one, as the 60%
// test of fold mode 2 estimates it.
int64_t estimatedCodedBytes(const HfmNode *tree, int32_t nodeCount)
{
    int64_t bits = 0;
    for (int32_t i = 0; i < (nodeCount + 1) / 2; i++)
        bits += int64_t{tree[i].weight} * tree[i].codeLength;
    return bits / 8 + 1;
}

// Walks bounded by the label array: a tree that is not what its node count
// says ends the walk instead of running past the array.
bool walkPreorder(const HfmNode *tree, int32_t nodeCount, int32_t index, int16_t *labels, int32_t *count)
{
    if (index < 0 || index >= nodeCount || *count >= nodeCount)
        return false;
    const HfmNode &node = tree[index];
    labels[(*count)++] = static_cast<int16_t>(node.label);
    if (node.left == -1 && node.right == -1)
        return true;
    return walkPreorder(tree, nodeCount, node.left, labels, count) &&
           walkPreorder(tree, nodeCount, node.right, labels, count);
}

bool walkInorder(const HfmNode *tree, int32_t nodeCount, int32_t index, int16_t *labels, int32_t *count)
{
    if (index < 0 || index >= nodeCount || *count >= nodeCount)
        return false;
    const HfmNode &node = tree[index];
    if (node.left != -1 && !walkInorder(tree, nodeCount, node.left, labels, count))
        return false;
    if (*count >= nodeCount)
        return false;
    labels[(*count)++] = static_cast<int16_t>(node.label);
    return node.right == -1 || walkInorder(tree, nodeCount, node.right, labels, count);
}

using Walk = bool (*)(const HfmNode *, int32_t, int32_t, int16_t *, int32_t *);

int16_t *walkTree(const HfmNode *tree, int32_t nodeCount, Walk walk)
{
    if (!tree || nodeCount <= 0)
        return nullptr;
    auto *labels = static_cast<int16_t *>(std::malloc(sizeof(int16_t) * nodeCount));
    if (!labels)
        return nullptr;
    int32_t count = 0;
    if (!walk(tree, nodeCount, nodeCount - 1, labels, &count) || count != nodeCount) {
        std::free(labels);
        return nullptr;
    }
    return labels;
}

void preorderOf(const Shape &shape, int32_t node, int16_t *labels, int32_t &count)
{
    labels[count++] = static_cast<int16_t>(shape.label[node]);
    if (shape.left[node] >= 0) {
        preorderOf(shape, shape.left[node], labels, count);
        preorderOf(shape, shape.right[node], labels, count);
    }
}

void inorderOf(const Shape &shape, int32_t node, int16_t *labels, int32_t &count)
{
    if (shape.left[node] >= 0)
        inorderOf(shape, shape.left[node], labels, count);
    labels[count++] = static_cast<int16_t>(shape.label[node]);
    if (shape.right[node] >= 0)
        inorderOf(shape, shape.right[node], labels, count);
}

}  // namespace

namespace quill {

bool makeHuffmanCode(const uint8_t *data, int32_t length, HuffmanCode &code)
{
    if (!data || length < 1)
        return false;
    Counts counts;
    countBytes(data, length, counts);
    return makeHuffmanCode(counts, code);
}

bool makeHuffmanCode(const int32_t counts[256], HuffmanCode &code)
{
    int64_t total = 0;
    for (int v = 0; v < kSymbols; v++) {
        if (counts[v] < 0)
            return false;
        total += counts[v];
    }
    if (total < 1 || total > INT32_MAX)
        return false;
    Shape shape;
    if (!buildShape(counts, shape))
        return false;
    code.nodeCount = shape.count;
    int32_t walked = 0;
    preorderOf(shape, shape.count - 1, code.preorder, walked);
    walked = 0;
    inorderOf(shape, shape.count - 1, code.inorder, walked);

    // Values without a leaf take leaf 0's code, as RTHFMencoding codes them.
    int32_t leafOf[kSymbols] = {};
    for (int32_t i = 0; i < shape.leaves; i++)
        leafOf[shape.label[i]] = i;
    uint32_t leafLength[kSymbols];
    uint64_t leafCode[kSymbols];
    for (int32_t i = 0; i < shape.leaves; i++) {
        uint8_t path[kSymbols];
        const int bits = codeOf(shape, i, path);
        // Counts that sum to at most 2^31 - 1 give no code over 44 bits (a
        // deeper leaf needs Fibonacci-growing weights above it).
        if (bits > kHuffmanCodeBits)
            return false;
        leafLength[i] = static_cast<uint32_t>(bits);
        leafCode[i] = 0;
        for (int b = 0; b < bits; b++)
            leafCode[i] |= uint64_t{path[b]} << (63 - b);
    }
    for (int v = 0; v < kSymbols; v++) {
        code.length[v] = leafLength[leafOf[v]];
        code.leftAligned[v] = leafCode[leafOf[v]];
    }
    return true;
}

}  // namespace quill

extern "C" {

void RTGetMinTreeNode(const HfmNode *nodes, int32_t count, int32_t *first, int32_t *second)
{
    auto lightest = [&](int32_t skip) {
        int32_t held = 0;  // a held weight of 0 counts as nothing held
        int32_t index = -1;
        for (int32_t i = 0; i < count; i++) {
            if (nodes[i].parent != -1 || i == skip)
                continue;
            if (held == 0 || nodes[i].weight < held) {
                held = nodes[i].weight;
                index = i;
            }
        }
        return index;
    };
    *first = lightest(-1);
    *second = lightest(*first);
}

HfmNode *RTGetHfmTree(uint8_t *data, int32_t length, int32_t *nodeCount, int32_t foldMode, int32_t lineCheck)
{
    if (!data || length < 1)
        return nullptr;
    Counts counts;
    countBytes(data, length, counts);
    if (foldMode == 1)
        foldData(data, length, lineCheck == 1, counts);

    int32_t count = 0;
    HfmNode *tree = buildTree(counts, &count);
    if (tree && foldMode == 2 && estimatedCodedBytes(tree, count) * 100 / length > 60) {
        std::free(tree);
        return RTGetHfmTree(data, length, nodeCount, 1, lineCheck);
    }
    if (tree)
        *nodeCount = count;
    return tree;
}

int16_t *RTGetTreePreorder(const HfmNode *tree, int32_t nodeCount)
{
    return walkTree(tree, nodeCount, walkPreorder);
}

int16_t *RTGetTreeMiddleorder(const HfmNode *tree, int32_t nodeCount)
{
    return walkTree(tree, nodeCount, walkInorder);
}

// Without a node count, the walks are bounded only by what int32 can index.
void RTTreePreorder(const HfmNode *tree, int32_t index, int16_t *labels, int32_t *count)
{
    walkPreorder(tree, INT32_MAX, index, labels, count);
}

void RTTreeMiddleorder(const HfmNode *tree, int32_t index, int16_t *labels, int32_t *count)
{
    walkInorder(tree, INT32_MAX, index, labels, count);
}

}  // extern "C"
