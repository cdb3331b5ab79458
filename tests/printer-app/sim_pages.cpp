/*
 * Holds printed pages against the expected ones and stops at the first difference, with a gtest
 * message using 1-based page numbers. The page count is compared first, then each page's size, its
 * packed dots, and last its speed and darkness payload.
 */
#include "tests/printer-app/sim_pages.h"

namespace quill::test {

::testing::AssertionResult samePages(const std::vector<emulator::Page> &printed,
                                     const std::vector<emulator::Page> &expected)
{
    if (printed.size() != expected.size())
        return ::testing::AssertionFailure() << printed.size() << " pages printed, " << expected.size() << " expected";
    for (size_t i = 0; i < printed.size(); i++) {
        const emulator::Page &a = printed[i], &b = expected[i];
        if (a.width != b.width || a.height != b.height)
            return ::testing::AssertionFailure() << "page " << i + 1 << " is " << a.width << " x " << a.height
                                                 << ", expected " << b.width << " x " << b.height;
        if (a.packed != b.packed) {
            size_t at = 0;
            while (at < a.packed.size() && at < b.packed.size() && a.packed[at] == b.packed[at])
                at++;
            return ::testing::AssertionFailure() << "page " << i + 1 << " differs from line " << at / a.rowBytes();
        }
        if (a.speed != b.speed || a.darkness != b.darkness)
            return ::testing::AssertionFailure() << "page " << i + 1 << " has other settings (speed " << a.speed
                                                 << " for " << b.speed << ", darkness payload of "
                                                 << a.darkness.size() << " bytes)";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace quill::test
