// quillctl's output: usage, failures on standard error, reply items read.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <cstdio>

#include "quillctl/quillctl.h"

namespace quill::ctl {

// Checks every argument, not only the first, so `quillctl print a.png -h` also prints the usage;
// the usage goes to standard output and the caller returns kOk.
bool wantsHelp(const Options &options, const char *usage)
{
    for (const std::string &arg : options.args)
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return true;
        }
    return false;
}

// Names the first surplus argument, the one at index allowed: with allowed 1 and args {"speed",
// "x"}, exit becomes kUsage and the message quotes "x".
bool extraArguments(const Options &options, size_t allowed, int &exit)
{
    if (options.args.size() <= allowed)
        return false;
    exit = failWith(kUsage, "unexpected argument \"" + options.args[allowed] + "\"");
    return true;
}

int failWith(int code, const std::string &message)
{
    std::fprintf(stderr, "quillctl: %s\n", message.c_str());
    return code;
}

// Codes not listed keep kDeviceError. The note is joined straight onto the status message, so
// callers start it with its own space or bracket.
int failDevice(const QuillDeviceStatus &status, const std::string &note)
{
    int code = kDeviceError;
    switch (status.code) {
    case QUILL_DEVICE_BAD_URI:
        code = kUsage;
        break;
    case QUILL_DEVICE_TIMEOUT:
        code = kTimeout;
        break;
    case QUILL_DEVICE_REFUSED:
        code = kFailed;
        break;
    case QUILL_DEVICE_STOPPED:
        code = kCannotPrint;
        break;
    case QUILL_DEVICE_INTERRUPTED:
        code = kInterrupted;
        break;
    default:
        break;
    }
    return failWith(code, status.message + note);
}

// Keeps only the top-level members. Strings are stored as they are, and any other value as its
// compact JSON text, so {"dpi":203} gives "203". Unparsable or non-object text returns false and
// leaves items untouched; a repeated key keeps its last value.
bool parseItems(const std::string &json, Items &items)
{
    cJSON *root = cJSON_Parse(json.c_str());
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }
    for (const cJSON *item = root->child; item; item = item->next) {
        if (cJSON_IsString(item))
            items[item->string] = item->valuestring;
        else if (char *text = cJSON_PrintUnformatted(item)) {
            items[item->string] = text;
            cJSON_free(text);
        }
    }
    cJSON_Delete(root);
    return true;
}

// The bar is drawn on standard error, so it is shown only when that is a terminal and the output
// is not JSON.
bool showProgress(const Options &options)
{
    return !options.json && isatty(STDERR_FILENO);
}

}  // namespace quill::ctl
