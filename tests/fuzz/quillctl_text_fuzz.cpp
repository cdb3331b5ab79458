// quillctl's view of a printer's texts on arbitrary bytes: what a terminal
// is shown holds no control character (checked with the C library's own
// UTF-8 decoder and classes), and the JSON is valid UTF-8 that cJSON reads
// back, the text itself where it was UTF-8.
#include <cjson/cJSON.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

#include "quillctl/printer_text.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// True when text is UTF-8 throughout; then also whether a control or a mark
// that reorders text is in it.
bool decodes(const std::string &text, bool &steering)
{
    std::mbstate_t state{};
    steering = false;
    for (size_t at = 0; at < text.size();) {
        wchar_t c = 0;
        const size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
        // glibc also takes the old five- and six-byte forms beyond U+10FFFF.
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || c > 0x10FFFF)
            return false;
        steering = steering || length == 0 || std::iswcntrl(static_cast<wint_t>(c)) || c == 0x061C ||
                   c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        at += length ? length : 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The decoder of the checks, not of the code under test.
    require(std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    bool steering = false;
    const bool utf8 = decodes(text, steering);
    bool plain = true;
    for (char c : text)
        plain = plain && c >= 0x20 && c < 0x7F && c != '\\';

    const std::string forUtf8 = quill::ctl::shown(text, true);
    bool shownSteers = false;
    require(decodes(forUtf8, shownSteers) && !shownSteers);
    const std::string forAscii = quill::ctl::shown(text, false);
    for (char c : forAscii)
        require(c >= 0x20 && c < 0x7F);
    require(!plain || (forUtf8 == text && forAscii == text));

    const std::string json = quill::ctl::itemsJson({{"k", text}});
    bool jsonSteers = false;
    require(decodes(json, jsonSteers) && !jsonSteers);
    cJSON *root = cJSON_Parse(json.c_str());
    const char *value = cJSON_GetStringValue(cJSON_GetObjectItem(root, "k"));
    require(value != nullptr);
    // A C string ends at the first NUL.
    require(!utf8 || std::string(value) == std::string(text.c_str()));
    cJSON_Delete(root);
    return 0;
}
