// The session's side of the reply decoder: frame boundaries that agree with
// the decoder's own, replies delivered once however the bytes are cut.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "device/frame_cutter.h"
#include "device/reply_reader.h"
#include "protocol/frame.h"
#include "protocol/reply_decoder.h"
#include "protocol/reply_json.h"

namespace {

using quill::device::FrameCutter;
using quill::device::Reply;
using quill::device::ReplyReader;
using Bytes = std::vector<uint8_t>;

// Builds a complete frame with the protocol library's packer: kind's high and low nibbles fill two
// head fields, empty data is passed as nullptr, and the pack is freed once its bytes are copied.
Bytes frame(uint8_t kind, uint8_t group, uint8_t command, const Bytes &data, uint8_t cipher = 0)
{
    const ProtocolHead head{group, command, cipher, static_cast<uint8_t>(kind >> 4), static_cast<uint8_t>(kind & 15),
                            static_cast<uint16_t>(data.size())};
    SendPack pack = rtGetProtocolPack(head, data.empty() ? nullptr : data.data());
    Bytes out(pack.data, pack.data + pack.length);
    freeSendPack(pack);
    return out;
}

// Replies, reports, an enciphered reply, an image acknowledgement, and the
// kinds of damage a line does to them.
Bytes mixedStream(std::mt19937 &random, std::vector<uint8_t> &expectedCommands)
{
    // Appends 40 randomly chosen pieces; expectedCommands receives, in stream order, the command
    // of each piece a reader should deliver.
    Bytes out;
    std::uniform_int_distribution<int> pick(0, 7), byte(0, 255);
    for (int i = 0; i < 40; i++) {
        Bytes f;
        int choice = pick(random);
        switch (choice) {
        case 0:
            f = frame(0x21, 5, 6, {3});
            break;
        case 1:
            f = frame(0x10, 1, 18, {1, 2, 0, 2, 0, 2, 1, 0, 0});
            break;
        case 2:
            f = frame(0x21, 1, 8, {'Q', 'L'}, 2);
            break;
        case 3:
            f = frame(0x21, 5, 12, {});
            break;
        case 4: {  // a bad CRC: not delivered
            f = frame(0x21, 5, 7, {});
            f.back() ^= 0x55;
            break;
        }
        case 5: {  // noise, never the start of a frame
            for (int n = byte(random) % 9; n > 0; n--) {
                const int b = byte(random);
                // Any 0xA3 inside the noise becomes 0, so the only 0xA3 is the final one, followed
                // by a byte that is not the frame's second header byte.
                f.push_back(static_cast<uint8_t>(b == 0xA3 ? 0 : b));
            }
            f.push_back(0xA3);
            f.push_back(0x00);
            break;
        }
        case 6: {  // a length above 2050: refused after its length field
            f = {0xA3, 0x1E, 0x1C, 0x00, 0x03, 0x08};
            break;
        }
        default:
            f = frame(0x21, 1, 14, {1, 2, 0, 0x9A, 1});
            break;
        }
        // Indexed by choice; zero marks a piece that yields no reply. For example choice 2, the
        // enciphered reply, expects command 8, while choices 4, 5 and 6 add nothing.
        const uint8_t commands[] = {6, 18, 8, 12, 0, 0, 0, 14};
        if (commands[choice])
            expectedCommands.push_back(commands[choice]);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Checks on every byte that the cutter sees frame boundaries exactly where the global decoder
// does, including inside refused frames and noise.
TEST(FrameCutter, AgreesWithTheDecoderOnEveryByte)
{
    std::mt19937 random(11);
    std::vector<uint8_t> ignored;
    Bytes stream = mixedStream(random, ignored);
    // And plain random bytes, with frame headers sprinkled in.
    std::uniform_int_distribution<int> byte(0, 255);
    // Every 97 bytes, a header's first three bytes are planted so the decoder keeps entering
    // frames that then fail in random ways.
    for (int i = 0; i < 20000; i++)
        stream.push_back(i % 97 == 0 ? 0xA3 : i % 97 == 1 ? 0x1E : i % 97 == 2 ? 0x1C : static_cast<uint8_t>(byte(random)));
    // The decoder is global state shared with other tests, so it is reset before the comparison.
    HAL_RTDecodeReset();
    FrameCutter cutter;
    for (size_t i = 0; i < stream.size(); i++) {
        // Sampled before the byte is fed, so it describes the byte about to be taken.
        const bool crcEnd = gstRTCmdDecodeInfo.state == 6 && gstRTCmdDecodeInfo.byteCounter == 3;
        HAL_RT_Packet_Decode(stream[i]);
        HAL_RT_AckToAPP_Process();
        const FrameCutter::Step step = cutter.push(stream[i]);
        ASSERT_EQ(cutter.between(), gstRTCmdDecodeInfo.state == 0) << "byte " << i;
        ASSERT_EQ(step == FrameCutter::Step::frameEnd, crcEnd) << "byte " << i;
    }
}

TEST(ReplyReader, DeliversEachReplyOnceHoweverTheBytesAreCut)
{
    std::mt19937 random(5);
    std::vector<uint8_t> expected;
    const Bytes stream = mixedStream(random, expected);
    // Pieces of 1, 2, 7 and 64 bytes, then the whole stream at once; the last piece is shortened
    // by min to what is left.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, stream.size()}) {
        ReplyReader reader;
        std::vector<Reply> replies;
        for (size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(reader.push(stream.data() + at, std::min(piece, stream.size() - at), 1000, replies));
        ASSERT_EQ(replies.size(), expected.size()) << "pieces of " << piece;
        for (size_t i = 0; i < replies.size(); i++)
            EXPECT_EQ(replies[i].command, expected[i]) << "reply " << i << ", pieces of " << piece;
        // Once the whole stream is pushed, the reader holds no leftover bytes.
        EXPECT_EQ(reader.pending(), 0u);
    }
}

TEST(ReplyReader, KeepsAnUnfinishedFrameForLater)
{
    const Bytes reply = frame(0x21, 5, 6, {3});
    ReplyReader reader;
    std::vector<Reply> replies;
    // Only the first 9 bytes go in: too few for a reply, so the reader must hold all 9.
    ASSERT_TRUE(reader.push(reply.data(), 9, 1000, replies));
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(reader.pending(), 9u);
    // Someone else uses the decoder meanwhile, leaving it inside a frame.
    const Bytes other = frame(0x21, 1, 8, {'X'});
    // Feeding another frame's first 8 bytes into the global decoder between pushes checks that the
    // reader does not depend on that decoder's state carrying over.
    for (size_t i = 0; i < 8; i++)
        HAL_RT_Packet_Decode(other[i]);
    ASSERT_TRUE(reader.push(reply.data() + 9, reply.size() - 9, 1000, replies));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].kind, 0x21);
    EXPECT_EQ(replies[0].group, 5);
    EXPECT_EQ(replies[0].command, 6);
    EXPECT_EQ(replies[0].result, static_cast<uint32_t>(RT_REPLY_JSON));
    EXPECT_NE(replies[0].json.find("\"printSpeed\":\t\"3\""), std::string::npos) << replies[0].json;
}

TEST(ReplyReader, ImageAcknowledgementsAreDeliveredWithoutText)
{
    ReplyReader reader;
    std::vector<Reply> replies;
    const Bytes acks[] = {frame(0x21, 5, 11, {}), frame(0x21, 5, 14, {}), frame(0x21, 5, 12, {}),
                          frame(0x21, 5, 12, {})};
    // Four acknowledgements, two of them the same command, each must be delivered as its own
    // reply.
    for (const Bytes &ack : acks)
        ASSERT_TRUE(reader.push(ack.data(), ack.size(), 1000, replies));
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[3].command, 12);
    EXPECT_EQ(replies[3].result, static_cast<uint32_t>(RT_REPLY_NONE));
    EXPECT_EQ(replies[3].json, "{}");
}

}  // namespace
