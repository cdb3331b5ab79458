// The software printer's reply frames, built with the library's frame
// builder: answers (kind 0x21) from the profile, and unprompted reports
// (kind 0x10).
#pragma once

#include <cstdint>
#include <vector>

#include "printer-sim/printer_sim_profile.h"

namespace quill::sim {

using Bytes = std::vector<uint8_t>;

// One frame of the given kind carrying data.
Bytes replyFrame(uint8_t kind, uint8_t group, uint8_t command, const Bytes &data);

// The printer's answer to a query or setting of the reply table, from the
// profile as it stands; empty for commands it does not answer (image data,
// groups and codes outside the table). Download answers are the caller's.
Bytes answerFrame(const Profile &profile, uint8_t group, uint8_t command);

// Unprompted reports.
Bytes statusReport(const Profile &profile);       // 1/18: printStatus, batteryPowerStatus
Bytes batteryReport(const Profile &profile);      // 1/15
Bytes temperatureReport(const Profile &profile);  // 1/17
Bytes bufferReport(const Profile &profile);       // 1/31: devBuff, printStatus
Bytes disconnectReport();                         // 4/12

}  // namespace quill::sim
