// The printer's texts made safe: for a terminal, and for JSON readers.
#include "quillctl/printer_text.h"

#include <cjson/cJSON.h>
#include <langinfo.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace quill::ctl {

namespace {

// The UTF-8 character at text[at]: its length, with its code point in code;
// 0 when the bytes there are not UTF-8 (a stray continuation byte, a cut or
// overlong sequence, a surrogate, beyond U+10FFFF).
size_t utf8At(const std::string &text, size_t at, uint32_t &code)
{
    const auto lead = static_cast<uint8_t>(text[at]);
    size_t length = 1;
    uint32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, least = 0x80, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, least = 0x800, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, least = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (size_t k = 1; k < length; k++) {
        const auto next = static_cast<uint8_t>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (next & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Characters that steer a terminal instead of showing: C1 controls (8-bit
// CSI and friends), line separators and the marks that reorder text.
bool steers(uint32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

bool utf8Locale()
{
    const char *codeset = nl_langinfo(CODESET);
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

// Every byte that is not UTF-8 becomes U+FFFD.
std::string validUtf8(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const size_t length = utf8At(text, at, code);
        if (length)
            out.append(text, at, length);
        else
            out += "\xEF\xBF\xBD";
        at += length ? length : 1;
    }
    return out;
}

// cJSON escapes C0 controls, quotes and backslashes but passes DEL, the C1
// controls and the marks that reorder text raw: valid JSON, yet still able
// to steer a terminal that shows it. In a printed JSON text such characters
// can only stand inside strings, so escaping them keeps the meaning.
std::string escapeControls(const std::string &json)
{
    std::string out;
    out.reserve(json.size());
    for (size_t at = 0; at < json.size();) {
        uint32_t code = 0;
        const size_t length = std::max<size_t>(utf8At(json, at, code), 1);
        if (code == 0x7F || steers(code))
            out += "\\u" + hex(code, 4);
        else
            out.append(json, at, length);
        at += length;
    }
    return out;
}

}  // namespace

std::string shown(const std::string &text)
{
    static const bool utf8 = utf8Locale();
    return shown(text, utf8);
}

std::string shown(const std::string &text, bool utf8)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        size_t length = utf8At(text, at, code);
        if (length == 1 && code >= 0x20 && code < 0x7F) {
            out += code == '\\' ? "\\\\" : std::string(1, static_cast<char>(code));
        } else if (length > 1 && utf8 && !steers(code)) {
            out.append(text, at, length);
        } else if (length > 1 && utf8) {
            out += "\\u" + hex(code, 4);
        } else {
            // Controls, bytes that are not UTF-8, and everything beyond ASCII
            // where the terminal does not take UTF-8: one byte at a time.
            out += "\\x" + hex(static_cast<uint8_t>(text[at]), 2);
            length = 1;
        }
        at += length;
    }
    return out;
}

std::string itemsJson(const std::map<std::string, std::string> &items)
{
    cJSON *root = cJSON_CreateObject();
    for (const auto &[key, value] : items)
        cJSON_AddStringToObject(root, validUtf8(key).c_str(), validUtf8(value).c_str());
    char *text = cJSON_PrintUnformatted(root);
    std::string out = text ? escapeControls(text) : "{}";
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

}  // namespace quill::ctl
