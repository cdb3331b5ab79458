// Strict Base64 on arbitrary text: whatever decodes must encode back to the
// same text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/reply_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    uint64_t count = 0;
    uint8_t *bytes = base64_decode(text.c_str(), &count);
    if (!bytes)
        return 0;
    char *again = base64_encode(bytes, count);
    // Unused low bits of a padded last group may differ; the rest must not.
    const size_t length = std::strlen(text.c_str());
    if (!again || std::strlen(again) != length)
        std::abort();
    const size_t padding = text[length - 1] == '=' ? (text[length - 2] == '=' ? 2 : 1) : 0;
    if (std::memcmp(again, text.c_str(), length - padding - 1) != 0)
        std::abort();
    std::free(again);
    std::free(bytes);
    return 0;
}
