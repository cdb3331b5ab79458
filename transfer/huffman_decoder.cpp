// The receiving side: what the printer computes from a tree pack and a coded
// block. Its input comes from outside, so every index is checked.
#include <cstdlib>
#include <vector>

#include "transfer/huffman.h"

namespace {

struct Range {
    int32_t inFirst, inLast, preFirst, preLast;
};

// One step of the rebuild: links node preFirst to its children and returns the
// ranges of its two subtrees. The right link is made only when it lies inside
// the preorder range, which a well-formed tree always satisfies; so a
// malformed sequence cannot point past the array.
int linkNode(HfmDecodeNode *tree, const int16_t *inorder, const Range &r, Range subtrees[2])
{
    if (r.inFirst >= r.inLast || r.preFirst >= r.preLast)
        return 0;
    const uint16_t label = static_cast<uint16_t>(tree[r.preFirst].label);
    int32_t i = r.inFirst;
    while (i <= r.inLast && static_cast<uint16_t>(inorder[i]) != label)
        i++;
    if (i > r.inLast)
        return 0;
    const int32_t leftSize = i - r.inFirst;
    tree[r.preFirst].left = r.preFirst + 1;
    if (r.preFirst + leftSize + 1 <= r.preLast)
        tree[r.preFirst].right = r.preFirst + leftSize + 1;
    subtrees[0] = {r.inFirst, i - 1, r.preFirst + 1, r.preFirst + leftSize};
    subtrees[1] = {i + 1, r.inLast, r.preFirst + leftSize + 1, r.preLast};
    return 2;
}

}  // namespace

extern "C" {

void RTMakeTree(HfmDecodeNode *tree, const int16_t *inorder, int32_t inFirst, int32_t inLast, int32_t preFirst,
                int32_t preLast)
{
    // An explicit stack: a sequence from outside may describe a tree as deep
    // as it is long.
    std::vector<Range> pending{{inFirst, inLast, preFirst, preLast}};
    while (!pending.empty()) {
        Range r = pending.back();
        pending.pop_back();
        Range subtrees[2];
        int count = linkNode(tree, inorder, r, subtrees);
        for (int s = count; s-- > 0;)
            pending.push_back(subtrees[s]);
    }
}

HfmDecodeNode *RTMakeHfmTree(const int16_t *preorder, int32_t preorderCount, const int16_t *inorder,
                             int32_t inorderCount)
{
    if (!preorder || !inorder || preorderCount != inorderCount || preorderCount <= 0)
        return nullptr;
    auto *tree = static_cast<HfmDecodeNode *>(std::malloc(sizeof(HfmDecodeNode) * preorderCount));
    if (!tree)
        return nullptr;
    for (int32_t i = 0; i < preorderCount; i++)
        tree[i] = HfmDecodeNode{-1, -1, preorder[i]};
    RTMakeTree(tree, inorder, 0, inorderCount - 1, 0, preorderCount - 1);
    return tree;
}

uint8_t *RTHFMdecoding(const HfmDecodeNode *tree, const uint8_t *block, int32_t blockLength,
                       int32_t *decodedCount)
{
    if (!tree || !block || blockLength < 1)
        return nullptr;
    const int64_t capacity = (int64_t{blockLength} - 1) * 8;
    if (capacity > INT32_MAX)
        return nullptr;
    auto *out = static_cast<uint8_t *>(std::malloc(capacity > 0 ? capacity : 1));
    if (!out)
        return nullptr;

    // Links only ever point forward (RTMakeHfmTree), so every step stays in
    // the tree; a missing child means the code leads nowhere and ends the block.
    const int64_t validBits = capacity - block[0];
    auto isLeaf = [](const HfmDecodeNode &node) { return node.left == -1 && node.right == -1; };
    int32_t count = 0;
    int32_t node = 0;
    bool atLeaf = false;
    for (int64_t bit = 0; bit < validBits; bit++) {
        if (isLeaf(tree[node])) {
            out[count++] = static_cast<uint8_t>(tree[node].label);
            node = 0;
        }
        const bool one = (block[1 + bit / 8] >> (7 - bit % 8)) & 1;
        const int32_t next = one ? tree[node].right : tree[node].left;
        atLeaf = false;
        if (next < 0)
            break;
        node = next;
        atLeaf = isLeaf(tree[node]);
    }
    if (atLeaf && count < capacity)
        out[count++] = static_cast<uint8_t>(tree[node].label);
    *decodedCount = count;
    return out;
}

}  // extern "C"
