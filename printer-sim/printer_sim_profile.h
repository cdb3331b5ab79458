// The software printer's identity and settings: what quill-printer-sim
// answers to every query. Settings the host sends change it.
#pragma once

#include <cstdint>
#include <string>

namespace quill::sim {

// Numbers are the raw values the printer sends: "tenths" fields are tenths
// (231 is 23.1), "hundredths" hundredths. Key names in comments are the
// JSON keys of the replies that carry them, which are also the keys of a
// profile file.
struct Profile {
    // 1/1
    uint32_t protocolVersion = 1;   // pVer
    uint32_t algorithm = 1;         // pAlgo
    uint32_t bufferSize = 4129;     // pBuffLength: download packages of 4096 bytes
    // 1/4
    uint32_t productType = 38;      // devProdType
    uint32_t paperSize = 4;         // supportPaperSize
    uint32_t dpi = 300;             // dpi
    uint32_t widthDots = 1248;      // widthMaxDot
    // 1/6, 1/8, 1/11, 1/10
    std::string serial = "QL38-24A0137";   // sn
    std::string name = "Quill QL38";       // devName
    std::string firmware = "1.4.2";        // firmware
    std::string hardware = "H2.1";         // hwVer
    std::string mcuChip = "GD32F303";      // mcuChip
    uint32_t powerMode = 1;                // powerMode
    uint32_t powerVoltage = 5;             // powerVoltage
    uint32_t powerOffTime = 30;            // devAutoPowerOffTime
    // 1/14
    uint32_t batteryVoltage = 410;         // batteryVoltage, hundredths of a volt
    uint32_t batteryPercent = 1000;        // batteryPercent, tenths
    uint32_t batteryState = 1;             // batteryState
    // 1/16
    uint32_t temperature = 231;            // devTemp, tenths of a degree
    // 1/19
    uint32_t status = 0;                   // printStatus
    uint32_t batteryPowerStatus = 0;       // batteryPowerStatus
    // 1/25: seconds, as setPrinterInfoUTCData sends them
    uint32_t clock = 0;
    // group 4
    std::string btName = "Quill-QL38";     // btName
    std::string btMac = "DC:0D:30:4A:01:37";  // btMac
    std::string btPin = "0000";            // btPinCode
    uint32_t btBaud = 115200;              // btUartBaudRate
    std::string btVersion = "5.0";         // btVer
    // group 5
    uint32_t coarseDarkness = 8;           // coarseDarkness
    uint32_t fineDarkness = 15;            // fineDarkness
    uint32_t speed = 3;                    // printSpeed
    uint32_t paperType = 1;                // paperType
    uint32_t paperLength = 300;            // paperLength, tenths (300 reads 30.0)
    std::string tphModel = "KD2004";       // tphModel
    uint32_t tphFactory = 2;               // tphFactory
    uint32_t mileage = 0;                  // printMileage, tenths
    uint32_t fallbackLength = 0;           // fallbackLength, tenths
};

// Reads a profile from a JSON object whose items (numbers or texts, under the
// keys named above) replace the defaults. Texts are taken byte for byte, so
// a profile can play a printer that sends control characters or bytes that
// are not UTF-8; a text that is a reply's whole data (name, firmware, serial,
// Bluetooth texts) may have up to 2045 bytes, one in a record list (hwVer,
// mcuChip, tphModel) up to 199. False, with a reason, when the file cannot be
// read or is not such an object.
bool loadProfile(const std::string &path, Profile &profile, std::string &error);

}  // namespace quill::sim
