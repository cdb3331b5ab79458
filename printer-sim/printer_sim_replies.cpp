/*
 * Turns a Profile into the byte frames the software printer sends back. answerData maps a group
 * and command pair to data bytes: a plain text, a little-endian integer of fixed width, or a
 * record list. replyFrame hands that data to the library's frame builder, with the kind split into
 * two nibbles. The battery and state reports reuse the same record builders as the 1/14 and 1/19
 * answers, so each report has the same layout as its query.
 */
#include "printer-sim/printer_sim_replies.h"

#include <string>

#include "protocol/frame.h"

namespace quill::sim {

namespace {

// replyFrame splits these into high and low nibble: 0x21 gives 2 and 1, and 0x10 gives 1 and 0.
constexpr uint8_t kAnswer = 0x21;
constexpr uint8_t kReport = 0x10;

// Writes the value little-endian and truncates it to width bytes: 4129 (0x1021) at width 2 gives
// 21 10, and 300 at width 1 keeps only its low byte, 2C.
void putInteger(Bytes &out, uint32_t value, size_t width)
{
    for (size_t k = 0; k < width; k++)
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

Bytes integer(uint32_t value, size_t width)
{
    Bytes out;
    putInteger(out, value, width);
    return out;
}

Bytes text(const std::string &value)
{
    return Bytes(value.begin(), value.end());
}

// A record list: type byte, 16-bit length, value.
struct Records {
    Bytes bytes;
    // The length is written as two bytes, so add(3, 4129, 2) appends 03 02 00 21 10. add returns
    // *this so that calls chain, and .bytes takes the result.
    Records &add(uint8_t type, const Bytes &value)
    {
        bytes.push_back(type);
        putInteger(bytes, static_cast<uint32_t>(value.size()), 2);
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    Records &add(uint8_t type, uint32_t value, size_t width) { return add(type, integer(value, width)); }
};

// Voltage and percent go out as two bytes each and the state as one.
Bytes battery(const Profile &p)
{
    return Records().add(1, p.batteryVoltage, 2).add(2, p.batteryPercent, 2).add(3, p.batteryState, 1).bytes;
}

Bytes state(const Profile &p)
{
    return Records().add(1, p.status, 2).add(2, p.batteryPowerStatus, 1).bytes;
}

// What the printer answers, as data; false for what it does not answer.
bool answerData(const Profile &p, uint8_t group, uint8_t command, Bytes &data)
{
    data.clear();
    // The pair is keyed as group<<8|command, so 1/1 is 0x101 and 5/28 is 0x51C. A case that
    // returns true without setting data is answered with an empty data part, whereas default gives
    // no answer at all.
    switch (group << 8 | command) {
    case 0x101:
        data = Records().add(1, p.protocolVersion, 1).add(2, p.algorithm, 1).add(3, p.bufferSize, 2).bytes;
        return true;
    case 0x103:
        data = text("{\"model\":\"" + p.name + "\",\"clock\":\"" + std::to_string(p.clock) + "\"}");
        return true;
    case 0x104:
        data = Records().add(1, p.productType, 2).add(2, p.paperSize, 1).add(3, p.dpi, 2).add(4, p.widthDots, 2).bytes;
        return true;
    case 0x105:
        data = text("{\"maxPx\":\"" + std::to_string(p.widthDots) + "\"}");
        return true;
    case 0x106:
        data = text(p.serial);
        return true;
    case 0x108:
        data = text(p.name);
        return true;
    case 0x10A:
        data = Records().add(1, text(p.hardware)).add(2, text(p.mcuChip)).add(3, p.powerMode, 1)
                   .add(4, p.powerVoltage, 2).bytes;
        return true;
    case 0x10B:
        data = text(p.firmware);
        return true;
    case 0x10C:
        data = integer(p.powerOffTime, 2);
        return true;
    case 0x10E:
        data = battery(p);
        return true;
    case 0x110:
        data = integer(p.temperature, 2);
        return true;
    case 0x113:
        data = state(p);
        return true;
    case 0x107: case 0x109: case 0x10D: case 0x114: case 0x115: case 0x116: case 0x118: case 0x119:
        return true;
    case 0x401:
        data = text(p.btName);
        return true;
    case 0x403:
        data = text(p.btMac);
        return true;
    case 0x405:
        data = text(p.btPin);
        return true;
    case 0x407:
        data = integer(p.btBaud, 4);
        return true;
    case 0x409:
        data = text(p.btVersion);
        return true;
    case 0x40D:
        data = Records().add(1, 1, 1).add(2, 1, 1).bytes;
        return true;
    case 0x402: case 0x404: case 0x406: case 0x408: case 0x40A: case 0x40B:
        return true;
    case 0x501:
        data = {0, 0, 0, 0, 1, 8};
        return true;
    case 0x503:
        // Each darkness goes out as a single byte, so only its low eight bits are sent.
        data = {static_cast<uint8_t>(p.coarseDarkness), static_cast<uint8_t>(p.fineDarkness)};
        return true;
    case 0x506:
        data = integer(p.speed, 1);
        return true;
    case 0x50F:
        data = Records().add(1, p.tphFactory, 1).add(2, text(p.tphModel)).bytes;
        return true;
    case 0x510:
        // paperType comes first as one byte, then paperLength as two, so the default 300 reads 01
        // 2C 01.
        data = {static_cast<uint8_t>(p.paperType)};
        putInteger(data, p.paperLength, 2);
        return true;
    case 0x514:
        // The third byte is 1 when bit 0x0002 of printStatus is set and 0 otherwise.
        data = {1, 0, (p.status & 0x0002) ? uint8_t{1} : uint8_t{0}};
        return true;
    case 0x515:
        data = {0, 0, 0};
        return true;
    case 0x517:
        data = integer(p.mileage, 4);
        return true;
    case 0x51C:
        data = integer(p.fallbackLength, 2);
        return true;
    // Settings, actions and the image packets that are answered without
    // data; 5/2, 5/18 and 5/22 too (the host does not interpret them).
    case 0x502: case 0x504: case 0x507: case 0x508: case 0x509: case 0x50A: case 0x50B: case 0x50C: case 0x50E:
    case 0x511: case 0x512: case 0x513: case 0x516: case 0x518: case 0x519: case 0x51A: case 0x51B:
        return true;
    default:
        return false;
    }
}

}  // namespace

Bytes replyFrame(uint8_t kind, uint8_t group, uint8_t command, const Bytes &data)
{
    // The data length is carried in 16 bits, and the third field is always 0.
    const ProtocolHead head{group, command, 0, static_cast<uint8_t>(kind >> 4), static_cast<uint8_t>(kind & 0x0F),
                            static_cast<uint16_t>(data.size())};
    // The builder gets nullptr rather than a pointer into an empty vector; its bytes are copied
    // into frame before freeSendPack releases the pack.
    SendPack pack = rtGetProtocolPack(head, data.empty() ? nullptr : data.data());
    Bytes frame(pack.data, pack.data + pack.length);
    freeSendPack(pack);
    return frame;
}

Bytes answerFrame(const Profile &profile, uint8_t group, uint8_t command)
{
    Bytes data;
    // An empty result, rather than a frame with no data, marks a command outside the table, so
    // callers can simply test for empty.
    if (!answerData(profile, group, command, data))
        return {};
    return replyFrame(kAnswer, group, command, data);
}

Bytes statusReport(const Profile &profile)
{
    return replyFrame(kReport, 1, 18, state(profile));
}

Bytes batteryReport(const Profile &profile)
{
    return replyFrame(kReport, 1, 15, battery(profile));
}

Bytes temperatureReport(const Profile &profile)
{
    return replyFrame(kReport, 1, 17, integer(profile.temperature, 2));
}

Bytes bufferReport(const Profile &profile)
{
    // Record 1 is the buffer size as two bytes, and record 2 is the full printStatus.
    return replyFrame(kReport, 1, 31, Records().add(1, profile.bufferSize, 2).add(2, profile.status, 2).bytes);
}

Bytes disconnectReport()
{
    // The data is the single byte 1.
    return replyFrame(kReport, 4, 12, {1});
}

}  // namespace quill::sim
