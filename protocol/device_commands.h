// Builders of the printer's device commands: group 1 (device information and
// power), group 4 (the Bluetooth module) and group 2 (file download). Each
// returns frames as a SendPack released with freeSendPack; the empty pack
// means the input was refused and nothing is to be sent.
#ifndef QUILL_PROTOCOL_DEVICE_COMMANDS_H
#define QUILL_PROTOCOL_DEVICE_COMMANDS_H

#include <stdint.h>
#include <time.h>

#include "protocol/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens a connection: resets the reply decoder and the download package
// size, and returns the protocol-version query (1/1) and the serial-number
// query (1/6) back to back.
SendPack getProtocolData(void);

SendPack getPrinterInfoSystemData(void);
SendPack getPrinterInfoProductData(void);
SendPack getPrinterInfoMaxPxData(void);
SendPack getPrinterInfoSNData(void);
SendPack getPrinterInfoNameData(void);
SendPack getPrinterInfoHardwareData(void);
SendPack getPrinterInfoSoftwareData(void);
SendPack getPrinterInfoShutdownTimeData(void);
SendPack setPrinterInfoShutdownTimeData(uint16_t minutes);
SendPack getPrinterInfoBatteryData(void);
SendPack getPrinterInfoTEMPData(void);
SendPack getPrinterInfoStateData(void);
SendPack setPrinterInfoResetData(void);
SendPack setPrinterInfoSleepData(void);
SendPack setPrinterInfoShutdownData(void);
SendPack setPrinterInfoRestoreFactorySettingsData(void);
// The printer's clock: now in seconds since 1970 UTC plus 28800, low 32 bits.
SendPack setPrinterInfoUTCData(void);
// The same for a given time, for callers that keep their own clock.
SendPack setPrinterInfoUTCDataAt(time_t now);

SendPack getPrinterBleNameData(void);
// At most 32 bytes; a longer name gives the empty pack.
SendPack setPrinterBleNameData(const char *name);
SendPack getPrinterBleMacData(void);
SendPack getPrinterBlePinCodeData(void);
SendPack getPrinterBleUartRateData(void);
SendPack getPrinterBleVersionData(void);
SendPack getPrinterBleStateData(void);

// Starts a download of a private copy of the file (replacing any earlier
// one). An empty name is sent as "binName", a name over 256 bytes is cut.
// Empty pack, and nothing changed, without bytes or with size 0.
SendPack getStartDownFileData(uint16_t fileType, const char *fileName, const uint8_t *bytes, uint32_t size);
// The next data package of getDownFileOnePackage() bytes, at most
// RT_DOWN_FILE_MAX_PACKAGE (fewer at the end); once the whole file is sent, the end packet. Empty pack when no download
// is held or the package size is still 0 (the printer has not told its
// buffer size), with nothing changed.
SendPack getDownFileNextPackData(void);
// Releases the file copy and builds the end packet (2/2).
SendPack getDownFileEnd(void);

#ifdef __cplusplus
}
#endif

#endif
