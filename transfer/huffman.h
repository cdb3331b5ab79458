// Huffman coding of packed page bytes: the code tree, its serialisation as
// preorder and in-order labels, the line-part coder that feeds the image data
// packets, and the receiving side that rebuilds the tree and decodes a block.
//
// A coded block is one pad-count byte P (0..7: unused low bits of the last
// byte) followed by the code bits, most significant bit first.
#ifndef QUILL_TRANSFER_HUFFMAN_H
#define QUILL_TRANSFER_HUFFMAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One node of the coder's tree. Leaves carry their byte value as label,
// internal nodes 256 + their creation order. code holds one bit per byte,
// root to leaf; only the first codeLength entries count.
typedef struct HfmNode {
    int32_t weight;
    int32_t left;    // index of the left child (code bit 0), -1 for none
    int32_t right;   // index of the right child (code bit 1), -1 for none
    int32_t parent;  // -1 for the root
    int32_t codeLength;
    uint16_t label;
    uint8_t code[258];
} HfmNode;

// One node of the receiver's tree, which is stored in preorder (index 0 is
// the root). A node with no children is a leaf.
typedef struct HfmDecodeNode {
    int32_t left;
    int32_t right;
    int16_t label;
} HfmDecodeNode;

// One coded part: a coded block and its length in bytes, pad byte included.
typedef struct SendDataItem {
    uint8_t *data;
    int32_t size;
} SendDataItem;

// A heap array of parts whose blocks share one buffer starting at the first
// item's data; release both with RTFreeSendDataBag.
typedef SendDataItem *SendDataBag;

// Builds the tree of the length bytes of data: 2n - 1 nodes for n leaves,
// leaves first in byte-value order, the root last; stores the node count.
// foldMode 0 is exact and leaves data alone. foldMode 1 first rewrites data
// with a lossy map (lineCheck 1: as lines of 157 bytes whose byte 0 becomes a
// check byte); foldMode 2 does so only when the exact code would exceed 60% of
// the input. Returns a malloc'd array, or NULL (no data, length < 1, no memory).
HfmNode *RTGetHfmTree(uint8_t *data, int32_t length, int32_t *nodeCount, int32_t foldMode, int32_t lineCheck);

// The two lightest nodes without parent among the first count nodes, lowest
// index first among equal weights; -1 when there is none.
void RTGetMinTreeNode(const HfmNode *nodes, int32_t count, int32_t *first, int32_t *second);

// Codes length bytes of data into one malloc'd block and stores its length.
// Bytes without a leaf are coded as leaf 0. NULL on bad arguments.
uint8_t *RTHFMencoding(const HfmNode *tree, int32_t nodeCount, const uint8_t *data, int32_t length,
                       int32_t *blockLength);

// Codes lineCount lines of bytesPerLine bytes and cuts the code at line
// boundaries into parts whose blocks stay within largestPart bytes (a single
// line that alone is larger makes a part of its own). The pad bits of a block
// carry the first bits of the next part. Stores the number of parts.
SendDataBag RTHFMDGencoding(const HfmNode *tree, int32_t nodeCount, const uint8_t *data, int32_t bytesPerLine,
                            int32_t lineCount, int32_t largestPart, uint32_t *partCount);

void RTFreeSendDataBag(SendDataBag bag);

// The tree's labels in preorder / in-order, walked from the root at
// nodeCount - 1, as a malloc'd array of nodeCount labels; NULL when the walk
// does not visit exactly nodeCount nodes.
int16_t *RTGetTreePreorder(const HfmNode *tree, int32_t nodeCount);
int16_t *RTGetTreeMiddleorder(const HfmNode *tree, int32_t nodeCount);

// The recursive steps of the two walks: append the labels of the subtree at
// index to labels[*count] and advance *count. labels needs room for the whole
// subtree; a missing child (-1 under an internal node) ends the walk.
void RTTreePreorder(const HfmNode *tree, int32_t index, int16_t *labels, int32_t *count);
void RTTreeMiddleorder(const HfmNode *tree, int32_t index, int16_t *labels, int32_t *count);

// Rebuilds the receiver's tree from count preorder and in-order labels, in
// time linear in the count (a binary search more per node whose label repeats
// in the in-order sequence). Returns a malloc'd array in preorder, or NULL
// when the counts differ or are not positive, or there is no memory.
// Malformed sequences give a tree whose links all stay inside the array.
HfmDecodeNode *RTMakeHfmTree(const int16_t *preorder, int32_t preorderCount, const int16_t *inorder,
                             int32_t inorderCount);

// Links the subtree of in-order positions [inFirst, inLast] and preorder
// positions [preFirst, preLast]; the step behind RTMakeHfmTree.
void RTMakeTree(HfmDecodeNode *tree, const int16_t *inorder, int32_t inFirst, int32_t inLast, int32_t preFirst,
                int32_t preLast);

// Decodes a block with a tree from RTMakeHfmTree. Returns a malloc'd buffer of
// (blockLength - 1) * 8 bytes whose first *decodedCount bytes are the output.
// Decoding stops early where a code leads nowhere in the tree. NULL for a
// missing tree, block or decodedCount, or a blockLength below 1.
uint8_t *RTHFMdecoding(const HfmDecodeNode *tree, const uint8_t *block, int32_t blockLength,
                       int32_t *decodedCount);

#ifdef __cplusplus
}
#endif

#endif
