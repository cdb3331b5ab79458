// The receiving side: what the printer computes from a tree pack and a coded
// block. Its input comes from outside, so every index is checked.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "transfer/huffman.h"

namespace {

struct Range {
    int32_t inFirst, inLast, preFirst, preLast;
};

// Labels compare as unsigned 16-bit values.
uint16_t labelOf(int16_t raw)
{
    return static_cast<uint16_t>(raw);
}

// The count indexes from first on, stably sorted by their 16-bit key: two
// passes of 8 bits, so the sort is linear with tables of 256 counters.
template <typename Key>
std::vector<int32_t> sortedByKey(int32_t first, size_t count, Key key)
{
    std::vector<int32_t> items(count), scratch(count);
    for (size_t k = 0; k < count; k++)
        items[k] = first + static_cast<int32_t>(k);
    for (const int shift : {0, 8}) {
        uint32_t starts[257] = {};
        for (const int32_t item : items)
            starts[(key(item) >> shift & 0xFF) + 1]++;
        for (size_t v = 0; v < 256; v++)
            starts[v + 1] += starts[v];
        for (const int32_t item : items)
            scratch[starts[key(item) >> shift & 0xFF]++] = item;
        items.swap(scratch);
    }
    return items;
}

// For every node of the preorder range, the in-order positions that hold its
// label, ascending: the first match inside any sub-range is one binary
// search, and a single look-up when labels are distinct (every tree a coder
// makes). Built once per rebuild by sorting both sequences by label, so the
// rebuild stays linear in the node count instead of scanning the range for
// every node.
class InorderIndex {
public:
    InorderIndex(const HfmDecodeNode *tree, const int16_t *inorder, const Range &whole) : preFirst_(whole.preFirst)
    {
        if (whole.inFirst > whole.inLast || whole.preFirst > whole.preLast)
            return;
        positions_ = sortedByKey(whole.inFirst, static_cast<size_t>(int64_t{whole.inLast} - whole.inFirst + 1),
                                 [&](int32_t i) { return labelOf(inorder[i]); });
        auto nodeLabel = [&](int32_t p) { return labelOf(tree[p].label); };
        const std::vector<int32_t> nodes = sortedByKey(
            whole.preFirst, static_cast<size_t>(int64_t{whole.preLast} - whole.preFirst + 1), nodeLabel);
        // One walk over both sorted lists gives each node its label's run.
        buckets_.resize(nodes.size());
        size_t at = 0;
        for (size_t k = 0; k < nodes.size(); k++) {
            const uint16_t value = nodeLabel(nodes[k]);
            Bucket &bucket = buckets_[static_cast<size_t>(nodes[k] - preFirst_)];
            if (k > 0 && nodeLabel(nodes[k - 1]) == value) {
                bucket = buckets_[static_cast<size_t>(nodes[k - 1] - preFirst_)];
                continue;
            }
            while (at < positions_.size() && labelOf(inorder[positions_[at]]) < value)
                at++;
            bucket.begin = at;
            while (at < positions_.size() && labelOf(inorder[positions_[at]]) == value)
                at++;
            bucket.end = at;
        }
    }

    // The first in-order position in [first, last] holding the label of node
    // (a preorder index inside the range the index was built for), or -1.
    int32_t find(int32_t node, int32_t first, int32_t last) const
    {
        if (buckets_.empty())
            return -1;
        const Bucket &bucket = buckets_[static_cast<size_t>(node - preFirst_)];
        const auto end = positions_.begin() + static_cast<ptrdiff_t>(bucket.end);
        const auto at = std::lower_bound(positions_.begin() + static_cast<ptrdiff_t>(bucket.begin), end, first);
        return at != end && *at <= last ? *at : -1;
    }

private:
    struct Bucket {
        size_t begin = 0, end = 0;  // in positions_
    };
    int32_t preFirst_;
    std::vector<int32_t> positions_;  // in-order positions by label, then position
    std::vector<Bucket> buckets_;     // per preorder node
};

// One step of the rebuild: links node preFirst to its children and returns the
// ranges of its two subtrees. The right link is made only when it lies inside
// the preorder range, which a well-formed tree always satisfies; so a
// malformed sequence cannot point past the array.
int linkNode(HfmDecodeNode *tree, const InorderIndex &index, const Range &r, Range subtrees[2])
{
    if (r.inFirst >= r.inLast || r.preFirst >= r.preLast)
        return 0;
    const int32_t i = index.find(r.preFirst, r.inFirst, r.inLast);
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
        const InorderIndex index(tree, inorder, whole);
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
