#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "transfer/huffman.h"

namespace {

constexpr int kSymbols = 256;
constexpr int kLineCheckLength = 157;

using Counts = int32_t[kSymbols];

void countBytes(const uint8_t *data, int32_t length, Counts counts)
{
    // Four interleaved tables keep repeated bytes from serialising on one counter.
    static_assert(sizeof(Counts) == kSymbols * sizeof(int32_t));
    int32_t partial[4][kSymbols] = {};
    int32_t i = 0;
    for (; i + 4 <= length; i += 4) {
        partial[0][data[i]]++;
        partial[1][data[i + 1]]++;
        partial[2][data[i + 2]]++;
        partial[3][data[i + 3]]++;
    }
    for (; i < length; i++)
        partial[0][data[i]]++;
    for (int v = 0; v < kSymbols; v++)
        counts[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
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

// Builds the exact tree of the counts; NULL without memory.
HfmNode *buildTree(const Counts counts, int32_t *nodeCount)
{
    int leafValues[kSymbols + 1];
    int32_t leafWeights[kSymbols + 1];
    int leaves = 0;
    for (int v = 0; v < kSymbols; v++) {
        if (counts[v] > 0) {
            leafValues[leaves] = v;
            leafWeights[leaves++] = counts[v];
        }
    }
    if (leaves == 0)
        return nullptr;
    // A lone value gets a partner so that its code has one bit.
    if (leaves == 1) {
        leafValues[1] = leafValues[0] < 128 ? leafValues[0] + 1 : leafValues[0] - 1;
        leafWeights[1] = 1;
        leaves = 2;
    }

    const int32_t count = 2 * leaves - 1;
    auto *nodes = static_cast<HfmNode *>(std::calloc(count, sizeof(HfmNode)));
    if (!nodes)
        return nullptr;
    for (int32_t i = 0; i < count; i++) {
        HfmNode &node = nodes[i];
        node.left = node.right = node.parent = -1;
        node.label = static_cast<uint16_t>(i < leaves ? leafValues[i] : kSymbols + (i - leaves));
        node.weight = i < leaves ? leafWeights[i] : 0;
    }
    // The nodes still without a parent, in index order, with their weights:
    // RTGetMinTreeNode's search over a short dense list rather than over
    // every node made so far, whose code arrays make them far apart.
    int32_t open[kSymbols], openWeight[kSymbols];
    int32_t openCount = leaves;
    for (int32_t i = 0; i < leaves; i++) {
        open[i] = i;
        openWeight[i] = leafWeights[i];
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
        nodes[k].left = first;
        nodes[k].right = second;
        // Wraps rather than overflows for a lone value filling 2^31 - 1 bytes;
        // the root's weight is never compared.
        nodes[k].weight = static_cast<int32_t>(static_cast<uint32_t>(nodes[first].weight) +
                                               static_cast<uint32_t>(nodes[second].weight));
        nodes[first].parent = nodes[second].parent = k;
        open[openCount] = k;
        openWeight[openCount++] = nodes[k].weight;
    }

    // Codes read from the leaf up, then reversed to run from the root.
    for (int32_t i = 0; i < leaves; i++) {
        uint8_t path[512];
        int length = 0;
        for (int32_t child = i, parent = nodes[i].parent; parent >= 0; child = parent, parent = nodes[parent].parent)
            path[length++] = nodes[parent].left == child ? 0 : 1;
        for (int b = 0; b < length; b++)
            nodes[i].code[b] = path[length - 1 - b];
        nodes[i].codeLength = length;
    }
    *nodeCount = count;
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

}  // namespace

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
