// Comparing what a printer printed with the filter's pages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/printer_emulator.h"

namespace quill::test {

// Every page equal: size, dots, speed and darkness. (A printer finishes a
// page at its image end, before the feed that follows it: feeds are held
// against the filter on capture files, byte for byte.)
::testing::AssertionResult samePages(const std::vector<emulator::Page> &printed,
                                     const std::vector<emulator::Page> &expected);

}  // namespace quill::test
