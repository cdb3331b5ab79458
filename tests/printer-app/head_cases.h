// The heads the tests give the software printer, and what the application
// offers each: its default medium, whether A4 fits, and its roll limit.
#pragma once

#include <cstdint>

namespace quill::test {

struct HeadCase {
    uint32_t dots;
    const char *initial;  // media-default once asked
    bool a4;              // A4 offered
    const char *rollMax;
};

// 384 dots are 32.5 mm: no listed label fits, so a roll of the head's width.
// 832 dots (70.4 mm): the 62 mm strip is the widest that fits. 1248 dots
// (105.7 mm) take 4 x 6 in; 2592 dots also A4.
const HeadCase kHeads[] = {
    {384, "om_32.51mm-continuous_32.51x100mm", false, "roll_max_32.51x5080mm"},
    {832, "om_62mm-continuous_62x100mm", false, "roll_max_70.44x5080mm"},
    {1248, "na_index-4x6_4x6in", false, "roll_max_105.66x5080mm"},
    {2592, "na_index-4x6_4x6in", true, "roll_max_219.45x5080mm"},
};

}  // namespace quill::test
