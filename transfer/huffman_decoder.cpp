// The receiving side: what the printer computes from a tree pack and a coded
// block. Its input comes from outside, so every index is checked.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "transfer/huffman.h"

namespace {

struct Range {
    int32_t inFirst, inLast, preFirst, preLast;
};

// Where each label stands in the in-order sequence, positions ascending per
// label: the first match inside any sub-range is one binary search, and a
// single look-up when labels are distinct (every tree a coder makes). Built
// once per rebuild by a counting sort, so the rebuild stays linear in the
// node count instead of scanning the range for every node.
class InorderIndex {
public:
    InorderIndex(const int16_t *inorder, int32_t first, int32_t last)
    {
        if (first > last)
            return;
        const size_t count = static_cast<size_t>(int64_t{last} - first + 1);
        // Counting sort: start_[v] first counts label v, then marks the end of
        // its bucket, and after the backward fill its beginning.
        start_.assign(kLabels + 1, 0);
        for (size_t k = 0; k < count; k++)
            start_[label(inorder[first + k])]++;
        for (size_t v = 1; v < kLabels; v++)
            start_[v] += start_[v - 1];
        start_[kLabels] = static_cast<uint32_t>(count);
        positions_.resize(count);
        for (size_t k = count; k-- > 0;)
            positions_[--start_[label(inorder[first + k])]] = first + static_cast<int32_t>(k);
    }

    // The first in-order position in [first, last] holding the label, or -1.
    int32_t find(uint16_t value, int32_t first, int32_t last) const
    {
        if (start_.empty())
            return -1;
        const auto begin = positions_.begin() + start_[value];
        const auto end = positions_.begin() + start_[value + 1];
        const auto at = std::lower_bound(begin, end, first);
        return at != end && *at <= last ? *at : -1;
    }

private:
    static constexpr size_t kLabels = 65536;
    // Labels compare as unsigned 16-bit values.
    static uint16_t label(int16_t raw) { return static_cast<uint16_t>(raw); }

    std::vector<uint32_t> start_;
    std::vector<int32_t> positions_;
};

// One step of the rebuild: links node preFirst to its children and returns the
// ranges of its two subtrees. The right link is made only when it lies inside
// the preorder range, which a well-formed tree always satisfies; so a
// malformed sequence cannot point past the array.
int linkNode(HfmDecodeNode *tree, const InorderIndex &index, const Range &r, Range subtrees[2])
{
    if (r.inFirst >= r.inLast || r.preFirst >= r.preLast)
        return 0;
    const int32_t i = index.find(static_cast<uint16_t>(tree[r.preFirst].label), r.inFirst, r.inLast);
    if (i < 0)
        return 0;
    const int32_t leftSize = i - r.inFirst;
    tree[r.preFirst].left = r.preFirst + 1;
    if (r.preFirst + leftSize + 1 <= r.preLast)
        tree[r.preFirst].right = r.preFirst + leftSize + 1;
    subtrees[0] = {r.inFirst, i - 1, r.preFirst + 1, r.preFirst + leftSize};
    subtrees[1] = {i + 1, r.inLast, r.preFirst + leftSize + 1, r.preLast};
    return 2;
}

// Links the whole subtree; false when there is no memory for the index or
// the work stack (the links made so far all stay inside the array).
bool linkTree(HfmDecodeNode *tree, const int16_t *inorder, const Range &whole)
{
    try {
        const InorderIndex index(inorder, whole.inFirst, whole.inLast);
        // An explicit stack: a sequence from outside may describe a tree as
        // deep as it is long.
        std::vector<Range> pending{whole};
        while (!pending.empty()) {
            Range r = pending.back();
            pending.pop_back();
            Range subtrees[2];
            int count = linkNode(tree, index, r, subtrees);
            for (int s = count; s-- > 0;)
                pending.push_back(subtrees[s]);
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace

extern "C" {

void RTMakeTree(HfmDecodeNode *tree, const int16_t *inorder, int32_t inFirst, int32_t inLast, int32_t preFirst,
                int32_t preLast)
{
    linkTree(tree, inorder, {inFirst, inLast, preFirst, preLast});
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
    if (!linkTree(tree, inorder, {0, inorderCount - 1, 0, preorderCount - 1})) {
        std::free(tree);
        return nullptr;
    }
    return tree;
}

uint8_t *RTHFMdecoding(const HfmDecodeNode *tree, const uint8_t *block, int32_t blockLength,
                       int32_t *decodedCount)
{
    if (!tree || !block || blockLength < 1 || !decodedCount)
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
