// Builders of the printer's print-setting commands (group 5). Each returns one
// frame as a SendPack that the caller releases with freeSendPack; a builder
// that rejects its input returns the empty pack.
#ifndef QUILL_PROTOCOL_PRINT_COMMANDS_H
#define QUILL_PROTOCOL_PRINT_COMMANDS_H

#include <stdint.h>

#include "protocol/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

SendPack getPrinterPrintColorSupportData(void);
SendPack getPrinterPrintDarknessData(void);

// text: "coarse,fine" or "coarse" (ASCII or full-width comma). Each value is
// read like atoi, truncated to a byte and capped at 15. Two values send
// selector 3, one value selector 0 with fine 0; no value: empty pack.
SendPack setPrinterPrintDarknessData(const char *text);

SendPack getPrinterPrintSpeedData(void);
SendPack setPrinterPrintSpeedData(uint8_t speed);

// text: "mode,distance"; mode must be 1 or 2, distance is sent as its low 16
// bits. Anything else gives the empty pack.
SendPack setPrinterPrintFeedData(const char *text);

SendPack setPrinterPrintSelfTestData(void);
SendPack setPrinterPrintQRcodeData(uint8_t value);
SendPack getPrinterPrintTPHModelData(void);
SendPack getPrinterPrintPaperTypeData(void);
SendPack setPrinterPrintPaperTypeData(uint8_t paperType);  // 0, 1 or 2
SendPack setPrinterPrintLabelLearnData(void);
SendPack setPrinterPrintLackPaperLearnData(void);
SendPack getPrinterPrintLackPaperData(void);
SendPack getPrinterPrintBadSpotDetectionData(void);
SendPack getPrinterPrintMileageData(void);
SendPack setPrinterPrintClearMileageData(void);
SendPack setPrinterPrintActionData(uint8_t action);  // 1, 2 or 3
SendPack setPrinterPrintFallbackData(uint16_t fallbackLength);
SendPack getPrinterPrintFallbackData(void);

#ifdef __cplusplus
}
#endif

#endif
