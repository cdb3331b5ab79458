/*
 * Simulates a printer at the other end of a byte stream: receive appends host bytes to buffer_,
 * parse hunts for frames starting with kMagic and hands each complete one to handle, and every
 * reply or report goes into the caller's out vector. Image frames gather into a page that
 * finishPage replays through the emulator, group 2 frames build downloads, and other frames change
 * profile_ and get an answer built from it. Faults from parseFault or cutAfter fire at a byte
 * count or at a page's start, and parseControl turns an operator's line into a Control. received_
 * counts every byte ever fed and survives hangUp, so byte triggers and logged offsets are
 * absolute.
 */
#include "printer-sim/printer_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "device/printer_condition.h"
#include "protocol/little_endian.h"
#include "printer-sim/printer_sim_replies.h"

namespace quill::sim {

namespace {

// Only byte 0 is searched for during the hunt; bytes 1 and 2 are checked afterwards.
constexpr uint8_t kMagic[3] = {0xA3, 0x1E, 0x1C};
// Bits of profile_.status that faults and setCondition set or clear.
constexpr uint32_t kStatusLid = 0x0001, kStatusPaper = 0x0002, kStatusHot = 0x0008, kStatusLowVoltage = 0x0040;

struct FaultName {
    const char *name;
    FaultKind kind;
};

// Names accepted before '@' in a fault. FaultKind::cut has no name here and is created only by
// cutAfter.
constexpr FaultName kFaultNames[] = {
    {"paper-out", FaultKind::paperOut}, {"lid-open", FaultKind::lidOpen},       {"overheat", FaultKind::overheat},
    {"battery-low", FaultKind::batteryLow}, {"disconnect", FaultKind::disconnect},
};

struct ControlName {
    const char *name;
    ControlKind kind;
};

// Looked up by exact match against the first word of a control line.
constexpr ControlName kControlNames[] = {
    {"power-cycle", ControlKind::powerCycle}, {"stall", ControlKind::stall},
    {"paper-out", ControlKind::paperOut},     {"paper-in", ControlKind::paperIn},
    {"lid-open", ControlKind::lidOpen},       {"lid-close", ControlKind::lidClose},
    {"disconnect", ControlKind::disconnect},  {"disconnect-after", ControlKind::disconnectAfter},
};

// Seconds as "40" or "0.5": at most a day, so that a typing slip does not
// freeze the printer for good.
bool seconds(const std::string &text, double &value)
{
    // Accepts digits with at most one dot, such as "40", "0.5" or "2.", and rejects "", ".",
    // "1.2.3" and anything over 12 characters. "90000" parses but fails the one-day limit.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.') || text == ".")
        return false;
    value = std::strtod(text.c_str(), nullptr);
    return value <= 86400;
}

bool decimal(const std::string &text, uint64_t &value)
{
    // At most eighteen digits keep any accepted value below 10^18, well within uint64_t, so
    // strtoull cannot overflow.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

bool parseFault(const std::string &text, Fault &fault, std::string &error)
{
    // Without '@', at is npos and substr takes the whole text as the name.
    const size_t at = text.find('@');
    const std::string name = text.substr(0, at);
    bool known = false;
    for (const FaultName &f : kFaultNames) {
        if (name == f.name) {
            fault.kind = f.kind;
            known = true;
        }
    }
    if (!known) {
        error = "unknown fault \"" + name + "\": use paper-out, lid-open, overheat, battery-low or disconnect";
        return false;
    }
    // Without a trigger the fault is there from the first byte.
    fault.atPage = false;
    // With no trigger, a byte trigger of 0 is already reached, so the fault fires at the first
    // firePending.
    fault.at = 0;
    if (at == std::string::npos)
        return true;
    const std::string when = text.substr(at + 1);
    // "page=3" fires as the third page starts. page=0 is refused because page numbers begin at 1,
    // while byte=0 is accepted.
    if (when.rfind("page=", 0) == 0 && decimal(when.substr(5), fault.at) && fault.at > 0) {
        fault.atPage = true;
        return true;
    }
    if (when.rfind("byte=", 0) == 0 && decimal(when.substr(5), fault.at))
        return true;
    error = "bad fault trigger \"" + when + "\": use page=N (N from 1) or byte=N";
    return false;
}

bool parseControl(const std::string &line, Control &control, std::string &error)
{
    std::string text = line;
    // Trailing CR, spaces and tabs are removed first, so a line from a terminal or socket parses
    // the same way. It also means a found space is followed by a non-space, so find_first_not_of
    // cannot return npos there.
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    const size_t space = text.find(' ');
    const std::string name = text.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : text.substr(text.find_first_not_of(' ', space));
    const ControlName *found = nullptr;
    for (const ControlName &c : kControlNames)
        if (name == c.name)
            found = &c;
    if (!found) {
        // The echoed name is cut to 40 characters, so a long junk line still gives a short error.
        error = "unknown command \"" + name.substr(0, 40) +
                "\": use power-cycle [SECONDS], stall SECONDS, paper-out, paper-in, lid-open, lid-close, "
                "disconnect or disconnect-after BYTES";
        return false;
    }
    // Reset so that fields from a previous command never carry over.
    control = Control{};
    control.kind = found->kind;
    switch (control.kind) {
    case ControlKind::powerCycle:
        // power-cycle without an argument keeps the printer off for one second.
        control.seconds = 1;
        if (argument.empty() || seconds(argument, control.seconds))
            return true;
        error = "power-cycle takes the seconds the printer stays off (at most 86400), e.g. power-cycle 2";
        return false;
    case ControlKind::stall:
        if (seconds(argument, control.seconds))
            return true;
        error = "stall takes the seconds the line stays stuck (at most 86400), e.g. stall 40";
        return false;
    case ControlKind::disconnectAfter:
        if (decimal(argument, control.bytes))
            return true;
        error = "disconnect-after takes a byte count, e.g. disconnect-after 5000";
        return false;
    default:
        if (argument.empty())
            return true;
        error = name + " takes no argument";
        return false;
    }
}

// original_ keeps the starting profile for the reset and factory-settings commands.
SimPrinter::SimPrinter(const Profile &profile) : profile_(profile), original_(profile) {}

std::vector<std::string> SimPrinter::takeLog()
{
    // Swapping hands over the collected lines and leaves the log empty for the next call.
    std::vector<std::string> lines;
    lines.swap(log_);
    return lines;
}

void SimPrinter::receive(const uint8_t *data, size_t length, std::vector<uint8_t> &out)
{
    // Byte-triggered faults fire between the bytes they name: feed up to
    // the next trigger, fire, go on.
    while (length > 0) {
        // Feeds no further than the nearest unfired byte trigger still ahead. With received_ 40, a
        // trigger at 100 and 200 bytes arriving, the first pass takes 60; the next pass fires the
        // trigger before feeding the remaining 140.
        uint64_t take = length;
        for (const Fault &f : faults_)
            if (!f.fired && !f.atPage && f.at > received_)
                take = std::min<uint64_t>(take, f.at - received_);
        // Fires triggers already reached before new bytes are added, so a fault at byte N lands
        // after N bytes and before byte N + 1 is parsed.
        firePending(false, out);
        buffer_.insert(buffer_.end(), data, data + take);
        received_ += take;
        data += take;
        length -= static_cast<size_t>(take);

        parse(false, out);
        // After a disconnect or cut, the rest of data is not taken in.
        if (disconnect_)
            return;
    }
    // Fires a trigger equal to the new total now, rather than waiting for the next receive.
    firePending(false, out);
}

void SimPrinter::parse(bool stalled, std::vector<uint8_t> &out)
{
    // at walks through buffer_; everything before it counts as consumed and is erased at the end.
    size_t at = 0;
    while (!disconnect_) {
        // Hunt for the magic.
        size_t start = at;
        while (start < buffer_.size() && buffer_[start] != kMagic[0])
            start++;
        // Bytes passed over during the hunt count as noise, which is logged once when the next
        // good frame turns up.
        noise_ += start - at;
        at = start;
        // Six bytes are needed before the 16-bit length at offset 4 can be read. Without a stall,
        // the partial header waits for more bytes; during a stall, the leftover bytes count as
        // noise.
        if (buffer_.size() - at < 6) {
            if (!stalled || at == buffer_.size())
                break;
            noise_ += buffer_.size() - at;
            at = buffer_.size();
            break;
        }
        // A first magic byte without the other two is skipped one byte at a time, so a real frame
        // starting inside it is still found.
        if (buffer_[at + 1] != kMagic[1] || buffer_[at + 2] != kMagic[2]) {
            noise_++;
            at++;
            continue;
        }
        // A frame is ten bytes plus the little-endian length in bytes 4 and 5: a length of 6 gives
        // 16 bytes.
        const size_t frameLength = 10 + loadLe16(&buffer_[at + 4]);
        if (buffer_.size() - at < frameLength) {
            // An incomplete frame waits for more input unless stalled.
            if (!stalled)
                break;
            // The rest of this frame is not coming: its header was noise
            // (or the end of an earlier host's job).
            noise_++;
            at++;
            continue;
        }
        std::vector<emulator::Frame> frames;
        std::string error;
        // A frame that fails the emulator's parse is skipped by one byte rather than by its
        // length, since its length field may be wrong too.
        if (!emulator::parseFrames(&buffer_[at], frameLength, frames, error) || frames.size() != 1) {
            log("bad frame after " + std::to_string(received_ - (buffer_.size() - at)) + " bytes: " + error +
                "; looking for the next frame");
            noise_++;
            at++;
            continue;
        }
        if (noise_) {
            log("skipped " + std::to_string(noise_) + " bytes that were no frame");
            noise_ = 0;
        }
        // buffer_ ends at received_, so a frame's stream offset is received_ minus the bytes from
        // at to the end. With received_ 1000, 50 bytes buffered and at 20, the offset is 980.
        frames[0].offset = received_ - (buffer_.size() - at);
        at += frameLength;
        handle(frames[0], out);
    }
    // Consumed bytes are dropped; anything from at onward stays in the buffer for the next call.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(at, buffer_.size())));
}

void SimPrinter::stalled(std::vector<uint8_t> &out)
{
    // Called when the host has stopped sending while bytes are still buffered; it does nothing
    // when the buffer is empty or the line is down.
    if (buffer_.empty() || disconnect_)
        return;
    log("no more bytes for an unfinished frame: looking past its header");
    parse(true, out);
    if (noise_) {
        log("skipped " + std::to_string(noise_) + " bytes that were no frame");
        noise_ = 0;
    }
}

void SimPrinter::hangUp()
{
    // Clears everything tied to the connection so a new host starts clean; received_, faults,
    // collected pages and profile_ are kept.
    disconnect_ = false;
    buffer_.clear();
    noise_ = 0;
    if (inPage_)
        log("page " + std::to_string(pageNumber_) + " dropped: the host went away before its end");
    inPage_ = false;
    pageFrames_.clear();
}

void SimPrinter::setCondition(ControlKind condition, std::vector<uint8_t> &out)
{
    static const struct {
        ControlKind kind;
        uint32_t bit;
        bool set;
        const char *said;
    } kConditions[] = {
        {ControlKind::paperOut, kStatusPaper, true, "paper taken out"},
        {ControlKind::paperIn, kStatusPaper, false, "paper loaded"},
        {ControlKind::lidOpen, kStatusLid, true, "lid opened"},
        {ControlKind::lidClose, kStatusLid, false, "lid closed"},
    };
    for (const auto &c : kConditions) {
        if (c.kind != condition)
            continue;
        // Sets or clears the named bit, and each change is followed by a status report in out.
        // Kinds not in the table change nothing.
        profile_.status = c.set ? profile_.status | c.bit : profile_.status & ~c.bit;
        log(c.said);
        const Bytes status = statusReport(profile_);
        out.insert(out.end(), status.begin(), status.end());
    }
}

void SimPrinter::cutAfter(uint64_t bytes)
{
    Fault fault;
    fault.kind = FaultKind::cut;
    fault.atPage = false;
    // The cut is scheduled relative to the bytes already received: with received_ 5000 and bytes
    // 300, the line drops once 5300 bytes are in.
    fault.at = received_ + bytes;
    faults_.push_back(fault);
}

void SimPrinter::powerOff()
{
    log("power off");
    // Behaves like the host hanging up, apart from the log line; profile_ keeps its settings.
    hangUp();
}

uint64_t SimPrinter::takeBusyMs(size_t *busyFrom)
{
    // Returns the print time that finishPage accumulated and, through busyFrom, the position in
    // out where the last finished page's report begins; both are then reset to zero.
    const uint64_t busy = busyMs_;
    if (busyFrom)
        *busyFrom = busyFrom_;
    busyMs_ = 0;
    busyFrom_ = 0;
    return busy;
}

void SimPrinter::handle(const emulator::Frame &frame, std::vector<uint8_t> &out)
{
    if (verbose_)
        log("frame at byte " + std::to_string(frame.offset) + ": " + emulator::describe(frame));
    // Group 5 commands 0x0B to 0x0E are a page's image frames and group 2 is the download
    // protocol. Every other frame may change profile_ before it is answered.
    if (frame.group == 5 && frame.command >= 0x0B && frame.command <= 0x0E) {
        collectPage(frame, out);
        return;
    }
    if (frame.group == 2) {
        download(frame, out);
        return;
    }
    applySetting(frame);
    answer(frame, out);
}

void SimPrinter::answer(const emulator::Frame &frame, std::vector<uint8_t> &out)
{
    const Bytes reply = answerFrame(profile_, frame.group, frame.command);
    // A 5/0x0D frame gets no reply by design, so only other unanswered commands are logged.
    if (reply.empty() && !(frame.group == 5 && frame.command == 0x0D))
        log("no answer to command " + std::to_string(frame.group) + "/" + std::to_string(frame.command));
    out.insert(out.end(), reply.begin(), reply.end());
}

void SimPrinter::applySetting(const emulator::Frame &frame)
{
    const std::vector<uint8_t> &p = frame.payload;
    // Group and command combine into one key: group 5 with command 0x04 gives 0x504. A payload
    // shorter than a setting needs leaves that setting unchanged.
    switch (frame.group << 8 | frame.command) {
    case 0x10D:  // power-off time
        if (p.size() >= 2)
            profile_.powerOffTime = loadLe16(p.data());
        break;
    case 0x114:  // reset: faults cleared, as if paper were loaded and the lid closed
        // Only these status, temperature and battery fields return to their starting values;
        // settings such as darkness and speed stay.
        profile_.status = original_.status;
        profile_.temperature = original_.temperature;
        profile_.batteryVoltage = original_.batteryVoltage;
        profile_.batteryPercent = original_.batteryPercent;
        break;
    case 0x118:  // factory settings
        profile_ = original_;
        break;
    case 0x119:  // clock
        if (p.size() >= 4)
            profile_.clock = loadLe32(p.data());
        break;
    case 0x402:  // Bluetooth name
        profile_.btName.assign(p.begin(), p.end());
        break;
    case 0x504:  // darkness: selector 3 sets both values, 0 the coarse one
        if (p.size() >= 3) {
            profile_.coarseDarkness = p[1];
            if (p[0] == 3)
                profile_.fineDarkness = p[2];
        }
        break;
    case 0x507:
        if (p.size() >= 1)
            profile_.speed = p[0];
        break;
    case 0x509:
        log("self-test page");
        break;
    case 0x511:
        if (p.size() >= 1)
            profile_.paperType = p[0];
        break;
    case 0x518:
        profile_.mileage = 0;
        break;
    case 0x51B:
        if (p.size() >= 2)
            profile_.fallbackLength = loadLe16(p.data());
        break;
    default:
        break;
    }
    // Speed and darkness belong to the next page.
    if (frame.group == 5 && frame.command == 0x07) {
        speed_ = frame;
        haveSpeed_ = true;
    } else if (frame.group == 5 && frame.command == 0x04) {
        darkness_ = frame;
        haveDarkness_ = true;
    }
}

void SimPrinter::collectPage(const emulator::Frame &frame, std::vector<uint8_t> &out)
{
    if (frame.command == 0x0B) {
        if (inPage_)
            log("page " + std::to_string(pageNumber_) + " dropped: a new image started before its end");
        // The page number rises before page triggers are checked, so a page=2 fault fires as the
        // second image starts, before any of its frames are collected.
        pageNumber_++;
        firePending(true, out);
        inPage_ = true;
        pageFrames_.clear();
        if (haveSpeed_)
            pageFrames_.push_back(speed_);
        if (haveDarkness_)
            pageFrames_.push_back(darkness_);
    }
    // Image frames arriving between pages are logged and dropped, but they are still answered.
    if (inPage_)
        pageFrames_.push_back(frame);
    else
        log("image packet outside a page (frame at byte " + std::to_string(frame.offset) + ") ignored");
    // The end is acknowledged when the page has arrived; reports about
    // printing it follow.
    answer(frame, out);
    // The end frame is answered first, so its acknowledgement comes before finishPage's buffer
    // report.
    if (frame.command == 0x0C && inPage_)
        finishPage(out);
}

void SimPrinter::finishPage(std::vector<uint8_t> &out)
{
    inPage_ = false;
    std::vector<emulator::Page> page;
    std::string error;
    // Replaying the collected frames must yield exactly one page; any other result drops it.
    const bool ok = emulator::replay(pageFrames_, page, error);
    pageFrames_.clear();
    const std::string name = "page " + std::to_string(pageNumber_);
    if (!ok || page.size() != 1) {
        log(name + " dropped: " + (ok ? "no page" : error));
        return;
    }
    // When quillStatusBlocking reports the status as blocking, the page is dropped even though it
    // has arrived and been acknowledged.
    if (quillStatusBlocking(profile_.status)) {
        log(name + " dropped: the printer cannot print (status 0x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%04X", profile_.status);
            return std::string(hex);
        }() + ")");
        return;
    }
    // Mileage grows by height * 254 / dpi, so 1200 dots at 300 dpi add 1016. A dpi of zero skips
    // this step.
    if (profile_.dpi)
        profile_.mileage += static_cast<uint32_t>(uint64_t{page[0].height} * 254 / profile_.dpi);
    log(name + ": " + std::to_string(page[0].width) + " x " + std::to_string(page[0].height) + " dots");
    // Busy time is the page's lines divided by the line rate: 1200 lines at 400 per second give
    // 3000 ms. busyFrom_ marks where this page's buffer report starts in out.
    if (linesPerSecond_) {
        busyMs_ += uint64_t{page[0].height} * 1000 / linesPerSecond_;
        busyFrom_ = out.size();
    }
    pages_.push_back(std::move(page[0]));
    const Bytes report = bufferReport(profile_);
    out.insert(out.end(), report.begin(), report.end());
}

void SimPrinter::download(const emulator::Frame &frame, std::vector<uint8_t> &out)
{
    const std::vector<uint8_t> &p = frame.payload;
    uint16_t state = 1;  // 1 accepted, 2 refused
    // Command 1 starts a download, 3 carries a package and 2 ends it; each of them gets a reply
    // below with state 1 or 2.
    if (frame.command == 1) {
        // Three records: type (2 bytes), size (4), name.
        bool ok = p.size() >= 15 && p[0] == 1 && loadLe16(&p[1]) == 2 && p[5] == 2 && loadLe16(&p[6]) == 4 &&
                  p[12] == 3 && p.size() == 15 + size_t{loadLe16(&p[13])};
        if (ok) {
            incoming_ = Download{};
            // Record tags sit at offsets 0, 5 and 12, each followed by a 16-bit length. The type
            // is at 3, the size at 8 and the name starts at 15, and the name length at 13 must
            // match the rest of the payload exactly.
            incoming_.type = static_cast<uint16_t>(loadLe16(&p[3]));
            incomingSize_ = loadLe32(&p[8]);
            incoming_.name.assign(p.begin() + 15, p.end());
            downloading_ = true;
            log("download of \"" + incoming_.name + "\", " + std::to_string(incomingSize_) + " bytes");
        } else {
            log("download start record malformed");
            state = 2;
        }
    } else if (frame.command == 3) {
        // A package has an 8-byte header. Its 16-bit length at offset 2 must equal the data after
        // the header, and its 32-bit offset at 4 must equal the bytes received so far. The data
        // may not exceed the announced size or the printer's buffer size.
        const bool ok = downloading_ && p.size() >= 8 && loadLe16(&p[2]) == p.size() - 8 &&
                        loadLe32(&p[4]) == incoming_.bytes.size() &&
                        incoming_.bytes.size() + (p.size() - 8) <= incomingSize_ &&
                        p.size() - 8 <= profile_.bufferSize;
        if (ok) {
            incoming_.bytes.insert(incoming_.bytes.end(), p.begin() + 8, p.end());
        } else {
            log("download package refused (out of order, too long or no download started)");
            state = 2;
        }
    } else if (frame.command == 2) {
        // Ending succeeds only when exactly the announced size has arrived. Either way the
        // download state is cleared, so another start is needed.
        if (downloading_ && incoming_.bytes.size() == incomingSize_) {
            log("download of \"" + incoming_.name + "\" complete");
            downloads_.push_back(std::move(incoming_));
        } else {
            log("download ended incomplete");
            state = 2;
        }
        downloading_ = false;
        incoming_ = Download{};
    } else {
        log("no answer to command 2/" + std::to_string(frame.command));
        // Unknown group 2 commands get no reply at all.
        return;
    }
    // The reply payload is the state as a little-endian 16-bit value, its high byte zero.
    const Bytes reply = replyFrame(0x21, 2, frame.command, {static_cast<uint8_t>(state), 0});
    out.insert(out.end(), reply.begin(), reply.end());
}

void SimPrinter::firePending(bool pageStart, std::vector<uint8_t> &out)
{
    for (Fault &f : faults_) {
        // Once the line is down no further fault fires, until hangUp clears disconnect_.
        if (f.fired || disconnect_)
            continue;
        // At a page start only page triggers for the current page fire; at other times only byte
        // triggers already reached fire.
        if (pageStart ? (f.atPage && f.at == pageNumber_) : (!f.atPage && f.at <= received_))
            fire(f, out);
    }
}

void SimPrinter::fire(Fault &fault, std::vector<uint8_t> &out)
{
    // The fault is marked fired first, so each fault happens at most once.
    fault.fired = true;
    Bytes report;
    switch (fault.kind) {
    case FaultKind::paperOut:
        profile_.status |= kStatusPaper;
        log("fault: out of paper");
        break;
    case FaultKind::lidOpen:
        profile_.status |= kStatusLid;
        log("fault: lid open");
        break;
    case FaultKind::overheat:
        profile_.status |= kStatusHot;
        profile_.temperature = 750;
        report = temperatureReport(profile_);
        log("fault: print head overheated");
        break;
    case FaultKind::batteryLow:
        profile_.status |= kStatusLowVoltage;
        profile_.batteryVoltage = 330;
        profile_.batteryPercent = 30;
        profile_.batteryState = 0;
        report = batteryReport(profile_);
        log("fault: battery low");
        break;
    case FaultKind::disconnect:
        // A disconnect sends its own report and no status report, and a cut sends nothing. Both
        // stop parse and receive through disconnect_.
        report = disconnectReport();
        out.insert(out.end(), report.begin(), report.end());
        disconnect_ = true;
        log("fault: disconnect");
        return;
    case FaultKind::cut:
        disconnect_ = true;
        log("the line dropped after " + std::to_string(received_) + " bytes");
        return;
    }
    // Overheat and low battery put their own report before the status report; paper and lid faults
    // send only the status report.
    out.insert(out.end(), report.begin(), report.end());
    const Bytes status = statusReport(profile_);
    out.insert(out.end(), status.begin(), status.end());
}

}  // namespace quill::sim
