// The software printer behind quill-printer-sim, apart from its pseudo-
// terminal or socket: bytes from the host in, reply frames out. Frames are
// checked and pages rebuilt by the printer emulator's code (the same as
// quill-emulate); every command of the reply table is answered from a
// Profile, settings change it, files can be downloaded, and faults (paper
// out, lid open, overheating, low battery, disconnect) can be set off at a
// page or a byte count, each announced by an unprompted report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/printer_emulator.h"
#include "printer-sim/printer_sim_profile.h"

namespace quill::sim {

// cut: the line drops without the printer saying so (out of range, a cable
// pulled), unlike disconnect, which the printer announces.
enum class FaultKind { paperOut, lidOpen, overheat, batteryLow, disconnect, cut };

struct Fault {
    FaultKind kind = FaultKind::paperOut;
    bool atPage = true;  // at the image start of page `at` (from 1); else after `at` received bytes
    uint64_t at = 0;
    bool fired = false;
};

// "paper-out@page=2", "lid-open@byte=5000", "overheat", "battery-low",
// "disconnect". False, with a reason, for anything else.
bool parseFault(const std::string &text, Fault &fault, std::string &error);

// A command of the control channel (one a line), given while a host may be
// connected: "power-cycle [SECONDS]", "stall SECONDS", "paper-out",
// "paper-in", "lid-open", "lid-close", "disconnect", "disconnect-after BYTES".
enum class ControlKind { powerCycle, stall, paperOut, paperIn, lidOpen, lidClose, disconnect, disconnectAfter };

struct Control {
    ControlKind kind = ControlKind::stall;
    double seconds = 0;  // power-cycle (default 1) and stall
    uint64_t bytes = 0;  // disconnect-after
};

// False, with a reason, for anything but the commands above.
bool parseControl(const std::string &line, Control &control, std::string &error);

struct Download {
    uint16_t type = 0;
    std::string name;
    std::vector<uint8_t> bytes;
};

class SimPrinter {
public:
    explicit SimPrinter(const Profile &profile);

    void addFault(const Fault &fault) { faults_.push_back(fault); }

    // Takes bytes from the host and appends to `out` the bytes to send back
    // (replies and reports), in order. Noise between frames is skipped; a
    // frame that fails its checks is reported in log() and skipped.
    void receive(const uint8_t *data, size_t length, std::vector<uint8_t> &out);

    // No byte came for a while although a frame is unfinished: the
    // printer's receive timeout. Its header is taken for noise and the bytes
    // after it are searched for frames again (a new host's commands after
    // the remains of an interrupted job).
    void stalled(std::vector<uint8_t> &out);
    bool waiting() const { return !buffer_.empty(); }

    // The host went away (or was sent away by a disconnect fault): a frame
    // cut short is dropped, so is a page not yet complete; the next host
    // finds the printer listening again.
    void hangUp();

    // After a disconnect fault: the host side should be closed.
    bool disconnectRequested() const { return disconnect_; }

    // The user loads paper, takes it out, opens or closes the lid (the
    // conditions of a control command): the status changes and a status
    // report for the host goes to out.
    void setCondition(ControlKind condition, std::vector<uint8_t> &out);
    // The line drops, unannounced, once bytes more bytes have arrived (0: at
    // the host's next bytes).
    void cutAfter(uint64_t bytes);
    // Switched off: whatever was arriving (an unfinished frame, a page
    // without its end) is gone; settings and pages printed stay.
    void powerOff();

    // Printing takes time: with a rate, the printer is busy for a page's
    // lines once it has answered the page's image end (0: no time).
    // takeBusyMs is the printing time of the pages finished since the last
    // call and busyFrom how many bytes of that call's out came before the
    // printing: the caller sends those, waits, and sends the rest.
    void setPrintRate(uint32_t linesPerSecond) { linesPerSecond_ = linesPerSecond; }
    uint64_t takeBusyMs(size_t *busyFrom = nullptr);

    const Profile &profile() const { return profile_; }
    // Pages complete so far (a page dropped because the printer could not
    // print is not among them).
    const std::vector<emulator::Page> &pages() const { return pages_; }
    const std::vector<Download> &downloads() const { return downloads_; }
    uint64_t bytesReceived() const { return received_; }

    // Lines about what happened since the last call (bad frames, pages,
    // downloads, faults), oldest first; with verbose, every frame too.
    std::vector<std::string> takeLog();
    void setVerbose(bool verbose) { verbose_ = verbose; }

private:
    void parse(bool stalled, std::vector<uint8_t> &out);
    void handle(const emulator::Frame &frame, std::vector<uint8_t> &out);
    void answer(const emulator::Frame &frame, std::vector<uint8_t> &out);
    void applySetting(const emulator::Frame &frame);
    void collectPage(const emulator::Frame &frame, std::vector<uint8_t> &out);
    void finishPage(std::vector<uint8_t> &out);
    void download(const emulator::Frame &frame, std::vector<uint8_t> &out);
    void fire(Fault &fault, std::vector<uint8_t> &out);
    void firePending(bool pageStart, std::vector<uint8_t> &out);
    void log(const std::string &line) { log_.push_back(line); }

    Profile profile_;
    Profile original_;  // what a reset (1/20) returns to, settings apart
    std::vector<Fault> faults_;
    std::vector<uint8_t> buffer_;  // received bytes not yet a whole frame
    uint64_t received_ = 0;
    uint64_t noise_ = 0;  // bytes skipped since the last good frame
    std::vector<emulator::Frame> pageFrames_;  // speed, darkness, then the image sequence
    emulator::Frame speed_, darkness_;
    bool haveSpeed_ = false, haveDarkness_ = false, inPage_ = false;
    uint32_t pageNumber_ = 0;  // image starts seen
    std::vector<emulator::Page> pages_;
    Download incoming_;
    uint32_t incomingSize_ = 0;
    bool downloading_ = false;
    std::vector<Download> downloads_;
    bool disconnect_ = false;
    bool verbose_ = false;
    uint32_t linesPerSecond_ = 0;
    uint64_t busyMs_ = 0;
    size_t busyFrom_ = 0;
    std::vector<std::string> log_;
};

}  // namespace quill::sim
