#include "protocol/status_text.h"

#include <cstring>

namespace {

struct Condition {
    const char *chinese;
    const char *english;
};

// Bit n of the status word is entry n.
constexpr Condition kConditions[] = {
    {"开盖;", "Lid Opened;"},
    {"缺纸;", "Lack Paper;"},
    {"卡纸;", "Paper Jammed;"},
    {"过温;", "Over Heated;"},
    {"无打印机片头;", "No Printer Header;"},
    {"电压过高;", "High Voltage;"},
    {"电压过低;", "Low Voltage;"},
    {"打印中;", "Printing;"},
    {"切刀错误;", "Cutter Error;"},
    {"字库存储器异常;", "Font Memory Error;"},
    {"PSRAM 异常;", "Psram Error;"},
    {"未缺纸学习;", "No Lack Paper Learn;"},
    {"即将关机;", "Will Shut Down;"},
    {"关机中;", "Shutting Down;"},
};

}  // namespace

extern "C" void PrinterStatusFill(uint32_t status, char *chinese, char *english)
{
    if (!chinese || !english)
        return;
    // strcat: the texts land at the first zero byte and stay terminated even
    // when the rest of the buffer was not cleared.
    for (uint32_t bit = 0; bit < sizeof kConditions / sizeof kConditions[0]; bit++) {
        if (status & (1u << bit)) {
            std::strcat(chinese, kConditions[bit].chinese);
            std::strcat(english, kConditions[bit].english);
        }
    }
}
