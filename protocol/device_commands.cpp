/*
 * Builds the host-side command frames for the printer's device, Bluetooth and file-download
 * groups, each through command(), which puts an optional payload behind a fixed head and passes
 * both to rtGetProtocolPack. The download functions share g_download: getStartDownFileData fills
 * it with a copy of the file, getDownFileNextPackData walks it package by package, and
 * getDownFileEnd empties it. They are meant to run in that order, calling next-package until it
 * gives back the end frame.
 */
#include "protocol/device_commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/little_endian.h"
#include "protocol/reply_decoder.h"

namespace {

using quill::putLe16;
using quill::putLe32;

constexpr uint8_t kDeviceGroup = 1;
constexpr uint8_t kDownloadGroup = 2;
constexpr uint8_t kBleGroup = 4;
constexpr size_t kMaxBleName = 32;
constexpr size_t kMaxFileName = 256;
constexpr uint32_t kClockOffset = 28800;  // eight hours, fixed

SendPack command(uint8_t group, uint8_t cmdId, const uint8_t *payload = nullptr, uint16_t length = 0)
{
    // A host command that expects a reply, in plain.
    const ProtocolHead head{group, cmdId, 0, 1, 1, length};
    // A zero length passes a null payload even when a pointer is given, so a payload counts only
    // when its length is nonzero.
    return rtGetProtocolPack(head, length ? payload : nullptr);
}

// The file being downloaded.
struct Download {
    std::vector<uint8_t> file;
    bool held = false;
    // Byte offset in file at which the next package starts.
    uint32_t index = 0;
    // Sequence number of the next package, counted from 1 and reset by each new start.
    uint32_t number = 1;
};
Download g_download;

}  // namespace

extern "C" {

SendPack getProtocolData(void)
{
    // Resets the reply decoder and the download buffer length first, then joins the version and
    // serial-number requests into one malloc'd buffer so both go out in one send.
    HAL_RTDecodeReset();
    pDownFileBuffLength = 0;
    SendPack version = command(kDeviceGroup, 0x01);
    SendPack serial = command(kDeviceGroup, 0x06);
    SendPack both = rtGetEmptyProtocolPack();
    // If either request or the join fails, the empty pack is returned; both parts are freed in
    // every case.
    if (version.data && serial.data) {
        both.data = static_cast<uint8_t *>(std::malloc(version.length + serial.length));
        if (both.data) {
            std::memcpy(both.data, version.data, version.length);
            std::memcpy(both.data + version.length, serial.data, serial.length);
            both.length = version.length + serial.length;
        }
    }
    freeSendPack(version);
    freeSendPack(serial);
    return both;
}

SendPack getPrinterInfoSystemData(void) { return command(kDeviceGroup, 0x03); }
SendPack getPrinterInfoProductData(void) { return command(kDeviceGroup, 0x04); }
SendPack getPrinterInfoMaxPxData(void) { return command(kDeviceGroup, 0x05); }
SendPack getPrinterInfoSNData(void) { return command(kDeviceGroup, 0x06); }
SendPack getPrinterInfoNameData(void) { return command(kDeviceGroup, 0x08); }
SendPack getPrinterInfoHardwareData(void) { return command(kDeviceGroup, 0x0A); }
SendPack getPrinterInfoSoftwareData(void) { return command(kDeviceGroup, 0x0B); }
SendPack getPrinterInfoShutdownTimeData(void) { return command(kDeviceGroup, 0x0C); }

SendPack setPrinterInfoShutdownTimeData(uint16_t minutes)
{
    uint8_t payload[2];
    putLe16(payload, minutes);
    return command(kDeviceGroup, 0x0D, payload, 2);
}

SendPack getPrinterInfoBatteryData(void) { return command(kDeviceGroup, 0x0E); }
SendPack getPrinterInfoTEMPData(void) { return command(kDeviceGroup, 0x10); }
SendPack getPrinterInfoStateData(void) { return command(kDeviceGroup, 0x13); }
SendPack setPrinterInfoResetData(void) { return command(kDeviceGroup, 0x14); }
SendPack setPrinterInfoSleepData(void) { return command(kDeviceGroup, 0x15); }
SendPack setPrinterInfoShutdownData(void) { return command(kDeviceGroup, 0x16); }
SendPack setPrinterInfoRestoreFactorySettingsData(void) { return command(kDeviceGroup, 0x18); }

SendPack setPrinterInfoUTCDataAt(time_t now)
{
    uint8_t payload[4];
    // Widening to 64 bits before the add, then cutting to 32, keeps the sum defined; for example,
    // now = 0 gives 28800, sent as bytes 80 70 00 00.
    putLe32(payload, static_cast<uint32_t>(static_cast<uint64_t>(now) + kClockOffset));
    return command(kDeviceGroup, 0x19, payload, 4);
}

SendPack setPrinterInfoUTCData(void)
{
    return setPrinterInfoUTCDataAt(time(nullptr));
}

SendPack getPrinterBleNameData(void) { return command(kBleGroup, 0x01); }

SendPack setPrinterBleNameData(const char *name)
{
    // strnlen stops at 33, so it never reads far into a long name, and such a name is turned away
    // below; the name goes out without its terminator, and a null name becomes an empty payload.
    const size_t length = name ? strnlen(name, kMaxBleName + 1) : 0;
    if (length > kMaxBleName)
        return rtGetEmptyProtocolPack();
    return command(kBleGroup, 0x02, reinterpret_cast<const uint8_t *>(name), static_cast<uint16_t>(length));
}

SendPack getPrinterBleMacData(void) { return command(kBleGroup, 0x03); }
SendPack getPrinterBlePinCodeData(void) { return command(kBleGroup, 0x05); }
SendPack getPrinterBleUartRateData(void) { return command(kBleGroup, 0x07); }
SendPack getPrinterBleVersionData(void) { return command(kBleGroup, 0x09); }
SendPack getPrinterBleStateData(void) { return command(kBleGroup, 0x0D); }

SendPack getStartDownFileData(uint16_t fileType, const char *fileName, const uint8_t *bytes, uint32_t size)
{
    if (!bytes || size == 0)
        return rtGetEmptyProtocolPack();
    // A null or empty name falls back to binName, and a name longer than 256 bytes is cut to 256.
    const char *name = fileName ? fileName : "";
    size_t nameLength = strnlen(name, kMaxFileName);
    if (nameLength == 0) {
        name = "binName";
        nameLength = 7;
    }

    // Three tag-length-value fields: tag 1 with the 2-byte file type, tag 2 with the 4-byte size
    // and tag 3 with the name, so a 5-byte name gives 5 + 7 + 3 + 5 = 20 bytes.
    std::vector<uint8_t> record(15 + nameLength);
    record[0] = 1;
    putLe16(&record[1], 2);
    putLe16(&record[3], fileType);
    record[5] = 2;
    putLe16(&record[6], 4);
    putLe32(&record[8], size);
    record[12] = 3;
    putLe16(&record[13], static_cast<uint32_t>(nameLength));
    std::memcpy(&record[15], name, nameLength);

    // The file is copied, so the caller's buffer may go once this returns; a new start drops any
    // download under way.
    g_download.file.assign(bytes, bytes + size);
    g_download.held = true;
    g_download.index = 0;
    g_download.number = 1;
    return command(kDownloadGroup, 0x01, record.data(), static_cast<uint16_t>(record.size()));
}

SendPack getDownFileNextPackData(void)
{
    if (!g_download.held)
        return rtGetEmptyProtocolPack();
    const auto total = static_cast<uint32_t>(g_download.file.size());
    // Running past the last byte ends the download: 1000 bytes in 400-byte packages go as 400, 400
    // and 200, and the fourth call returns the end frame.
    if (g_download.index >= total)
        return getDownFileEnd();
    // Without a package size no package would ever move the download on; a
    // size larger than one frame can carry is sent in frame-sized packages.
    const uint32_t packageSize = std::min(getDownFileOnePackage(), RT_DOWN_FILE_MAX_PACKAGE);
    if (packageSize == 0)
        return rtGetEmptyProtocolPack();
    const uint32_t n = std::min(packageSize, total - g_download.index);

    // Each package is an 8-byte head, holding the sequence number, the data length and the byte
    // offset, followed by the data.
    std::vector<uint8_t> payload(n + 8);
    putLe16(&payload[0], g_download.number);
    putLe16(&payload[2], n);
    putLe32(&payload[4], g_download.index);
    std::memcpy(&payload[8], &g_download.file[g_download.index], n);
    SendPack pack = command(kDownloadGroup, 0x03, payload.data(), static_cast<uint16_t>(payload.size()));
    // Only a package that was built moves the download on.
    if (pack.data) {
        g_download.number++;
        g_download.index += n;
    }
    return pack;
}

SendPack getDownFileEnd(void)
{
    // Releasing the copy and clearing held makes later next-package calls return the empty pack
    // until a new start.
    g_download.file.clear();
    g_download.file.shrink_to_fit();
    g_download.held = false;
    return command(kDownloadGroup, 0x02);
}

}  // extern "C"
