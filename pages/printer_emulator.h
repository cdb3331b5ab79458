// The printer's side of the command stream, for tests and the demo: splits a
// stream into frames (checking magic, lengths and CRC, deciphering enciphered
// bodies) and replays the print commands into pages, decoding the Huffman
// image packets with the library's receiving side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::emulator {

struct Frame {
    uint8_t kind = 0;  // packet-kind byte
    uint8_t group = 0;
    uint8_t command = 0;
    bool enciphered = false;
    std::vector<uint8_t> payload;
    size_t offset = 0;  // of the frame's first byte in the stream
};

// Splits a stream into frames. Returns false, with a reason naming its byte
// offset, at the first byte that is not a well-formed frame (an enciphered
// body must be whole cipher blocks); frames then holds every frame before it.
bool parseFrames(const uint8_t *data, size_t length, std::vector<Frame> &frames, std::string &error);

struct Page {
    uint32_t width = 0;   // dots, from the image start packet
    uint32_t height = 0;  // lines
    std::vector<uint8_t> packed;  // height lines of rowBytes() bytes, 1 = black
    int speed = -1;               // last speed sent before the page, -1 for none
    std::vector<uint8_t> darkness;  // payload of the last darkness command
    std::vector<std::vector<uint8_t>> feeds;  // feed payloads sent after the page
    uint32_t dataPackets = 0;

    // Bytes per line: whole bytes for the width, the dots past it padding.
    size_t rowBytes() const { return (size_t{width} + 7) / 8; }
};

// Replays the frames of a print job. Returns false, with a reason naming the
// frame's byte offset, when an image sequence is out of order or does not
// decode to its page, or the frames end inside an image; pages then holds
// every page completed before it. A page's data packets must carry lines of
// rowBytes() bytes.
bool replay(const std::vector<Frame> &frames, std::vector<Page> &pages, std::string &error);

// What a frame asks of the printer, in words: "speed 5", "image start
// 2480 x 3508", "group 1 command 3" for commands outside printing.
std::string describe(const Frame &frame);

}  // namespace quill::emulator
