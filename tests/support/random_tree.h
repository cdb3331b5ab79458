// Random full binary trees (every inner node has two children) as the
// preorder and in-order label sequences a Huffman tree packet carries: test
// cases for the printer's tree rebuild, and its benchmark's input.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace quill::test {

// A tree of (labels.size() + 1) / 2 leaves (labels holds an odd count) whose
// nodes take labels in preorder. Each inner node's left subtree gets a uniformly random share of
// its leaves; with lopsided, one split in four gets a single leaf instead
// (deeper trees). Draws from rng in a fixed order, so a seed gives one tree.
inline void randomFullTree(std::mt19937 &rng, const std::vector<int16_t> &labels, bool lopsided,
                           std::vector<int16_t> &pre, std::vector<int16_t> &in)
{
    const int leaves = static_cast<int>((labels.size() + 1) / 2);
    size_t next = 0;
    pre.clear();
    in.clear();
    // Each pending entry is a subtree of n leaves still to lay out; the
    // in-order position of its root is filled once its left subtree is.
    struct Step {
        int leaves;
        int16_t label;  // -1: lay out the subtree; else write the root in-order
    };
    std::vector<Step> steps{{leaves, -1}};
    while (!steps.empty()) {
        const Step step = steps.back();
        steps.pop_back();
        if (step.label >= 0) {
            in.push_back(step.label);
            continue;
        }
        const int16_t label = labels[next++];
        pre.push_back(label);
        if (step.leaves == 1) {
            in.push_back(label);
            continue;
        }
        const int left = lopsided && rng() % 4 == 0
                             ? 1
                             : 1 + static_cast<int>(rng() % static_cast<unsigned>(step.leaves - 1));
        steps.push_back({step.leaves - left, -1});
        steps.push_back({0, label});
        steps.push_back({left, -1});
    }
}

}  // namespace quill::test
