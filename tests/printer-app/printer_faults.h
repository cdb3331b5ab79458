// Faults of the software printer on a test's thread (PrinterThread), as a
// user meets them: the printer runs out of paper or opens its lid now or at
// a page, and the user puts it right.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/device_commands.h"
#include "tests/device/printer_thread.h"

namespace quill::test {

// A fault that fires at the host's next bytes.
inline sim::Fault faultNow(sim::FaultKind kind)
{
    sim::Fault fault;
    fault.kind = kind;
    fault.atPage = false;
    fault.at = 0;
    return fault;
}

// A printer that meets kind at page's image start (pages counted from 1).
inline PrinterBehaviour faultAtPage(sim::FaultKind kind, uint64_t page)
{
    sim::Fault fault;
    fault.kind = kind;
    fault.at = page;
    PrinterBehaviour behaviour;
    behaviour.faults = {fault};
    return behaviour;
}

// The user fixes the printer (loads paper, closes the lid): what a reset
// does on the software printer.
inline void fixPrinter(PrinterThread &printer)
{
    SendPack reset = setPrinterInfoResetData();
    printer.hostSends(std::vector<uint8_t>(reset.data, reset.data + reset.length));
    freeSendPack(reset);
}

}  // namespace quill::test
