// quill-printer-sim's input side on arbitrary bytes from a host: frame
// hunting, the emulator's checks, answers, settings, pages, downloads,
// faults, and the receive timeout. The first byte chooses the piece size
// and a fault. The same bytes, read as lines, are the control channel's
// commands: each one that parses is carried out before the host's bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "printer-sim/printer_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    quill::sim::SimPrinter printer{quill::sim::Profile{}};
    const char *faults[] = {"paper-out@page=2", "lid-open@byte=40", "battery-low@page=1", "disconnect@byte=200"};
    quill::sim::Fault fault;
    std::string error;
    if (data[0] & 0x80 && quill::sim::parseFault(faults[data[0] & 3], fault, error))
        printer.addFault(fault);
    const size_t piece = 1 + (data[0] & 0x7F);
    std::vector<uint8_t> out;
    printer.setPrintRate(data[0] & 0x40 ? 12000 : 0);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        quill::sim::Control control;
        if (quill::sim::parseControl(text.substr(start, end - start), control, error)) {
            if (control.kind == quill::sim::ControlKind::disconnectAfter)
                printer.cutAfter(control.bytes);
            else if (control.kind == quill::sim::ControlKind::powerCycle)
                printer.powerOff();
            else
                printer.setCondition(control.kind, out);
        }
        start = end + 1;
    }
    out.clear();
    for (size_t at = 1; at < size; at += piece) {
        printer.receive(data + at, std::min(piece, size - at), out);
        out.clear();
    }
    printer.stalled(out);
    printer.takeBusyMs();
    printer.takeLog();
    printer.hangUp();
    return 0;
}
