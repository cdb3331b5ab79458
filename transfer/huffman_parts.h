// The line-part coder behind the image data packets, one part at a time
// (internal): a page's parts are planned from their code lengths alone, then
// each block is coded when its packet is built, so a page's coded sequence
// never has to be held whole.
#ifndef QUILL_TRANSFER_HUFFMAN_PARTS_H
#define QUILL_TRANSFER_HUFFMAN_PARTS_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "transfer/huffman.h"
#include "transfer/page_lines.h"

namespace quill {

// The longest code HuffmanCode holds: one word less the bits a store may
// still hold pending.
constexpr int kHuffmanCodeBits = 56;

// A region's Huffman code as RTGetHfmTree builds it in fold mode 0, in a few
// kilobytes instead of the public tree's 280-byte nodes: the tree's labels
// in preorder and in-order (what the tree packet carries) and each byte
// value's code, left-aligned in a word (a value without a leaf takes leaf
// 0's, as RTHFMencoding codes it).
struct HuffmanCode {
    int32_t nodeCount = 0;
    int16_t preorder[511], inorder[511];
    uint32_t length[256];
    uint64_t leftAligned[256];
};

// Builds the code of length bytes of data; false when there are none (or a
// code would be longer than kHuffmanCodeBits, which counts that fit int32
// cannot make).
bool makeHuffmanCode(const uint8_t *data, int32_t length, HuffmanCode &code);
// The same from how often each byte value occurs (summing to at most
// INT32_MAX).
bool makeHuffmanCode(const int32_t counts[256], HuffmanCode &code);

struct HuffmanCodeTable;

class HuffmanParts {
public:
    HuffmanParts();
    ~HuffmanParts();
    HuffmanParts(const HuffmanParts &) = delete;
    HuffmanParts &operator=(const HuffmanParts &) = delete;

    // Cuts lineCount lines of bytesPerLine bytes into parts as RTHFMDGencoding
    // does. data must outlive the plan. False on bad arguments or a part too
    // large for a block.
    bool plan(const HfmNode *tree, int32_t nodeCount, const uint8_t *data, int32_t bytesPerLine, int32_t lineCount,
              int32_t largestPart);
    // The same from a HuffmanCode, which need not outlive the plan.
    bool plan(const HuffmanCode &code, const uint8_t *data, int32_t bytesPerLine, int32_t lineCount,
              int32_t largestPart);
    // lineCount lines of lines from firstLine; lines must outlive the plan.
    bool plan(const HuffmanCode &code, const PageLines &lines, size_t firstLine, size_t lineCount,
              int32_t largestPart);

    size_t count() const { return partBits_.size(); }
    // Bytes of part's block, pad byte included.
    size_t blockSize(size_t part) const;

    // Writes part's block, exactly as RTHFMDGencoding's part, into out, which
    // has room for blockSize(part) + kSlack bytes.
    void write(size_t part, uint8_t *out) const;
    static constexpr size_t kSlack = 8;

private:
    bool takeCode(const HuffmanCode &code);
    bool planMemory(const uint8_t *data, int32_t bytesPerLine, int32_t lineCount, int32_t largestPart);
    bool cut(const PageLines &lines, size_t firstLine, size_t lineCount, int32_t largestPart);
    const uint8_t *lineAt(size_t line) const;

    std::unique_ptr<HuffmanCodeTable> table_;
    std::unique_ptr<MemoryLines> memory_;  // the lines when they were given as a pointer
    // The lines planned: one after another in memory, or held compact.
    const PageLines *lines_ = nullptr;
    const MemoryLines *inMemory_ = nullptr;
    const CompactPage *compact_ = nullptr;
    size_t first_ = 0, lineBytes_ = 0, count_ = 0;
    mutable std::vector<uint8_t> scratch_;  // a line of a compact page, decoded
    mutable size_t scratchLine_ = CompactPage::kNoLine;  // which
    std::vector<size_t> firstLine_;
    std::vector<uint64_t> partBits_;
};

}  // namespace quill

#endif
