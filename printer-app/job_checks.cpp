/*
 * Refuses job requests PAPPL would otherwise accept: driver option values out of range, and
 * document formats this printer cannot print, judged by the stated type or, for octet-stream, the
 * first bytes of the document. refuseBadRequest records a refusal per thread and rewrites the
 * request's operation to a private code. PAPPL then hands that request to answerRefusal, which
 * sends the status, message and unsupported attribute. startJobChecks must register that callback.
 * refuseBadSubmit applies the same option checks to the submit command line before PAPPL runs it.
 */
#include "printer-app/job_checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printer-app/job_settings.h"
#include "printer-app/pdf_job.h"

namespace quill::app {

namespace {

// A private operation code (IPP's vendor range): PAPPL hands it to the
// operation callback. The refusal waits for it on the thread that read the
// request (PAPPL reads and answers a client's request on one thread).
constexpr ipp_op_t kRefusedOperation = static_cast<ipp_op_t>(0x4051);
// The request pointer ties the stored refusal to one request, so answerRefusal answers only the
// request that was refused.
struct Pending {
    ipp_t *request = nullptr;
    JobRefusal refusal;
};
// One slot per thread: refuseBadRequest fills it and answerRefusal empties it on the same thread,
// so concurrent clients never see each other's refusal.
thread_local Pending t_pending;

const char kFormatsPrinted[] = "PWG raster, Apple raster, PNG and JPEG";
const char kFormatsPrintedWithPdf[] = "PWG raster, Apple raster, PNG, JPEG, PDF and PostScript";

bool pageDescription(const char *format)
{
    return !std::strcmp(format, "application/pdf") || !std::strcmp(format, "application/postscript");
}

// A PDF or PostScript format reaches here only when Ghostscript is missing, hence that message.
// Any other format gets the list of printed formats, which includes PDF when Ghostscript is found;
// an empty format reads as "a document of unknown type".
JobRefusal formatRefusal(const std::string &format)
{
    JobRefusal refusal;
    refusal.status = IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED;
    refusal.attribute = "document-format";
    if (pageDescription(format.c_str()))
        refusal.message = "Cannot print " + format + ": it needs Ghostscript (gs), which is not installed on the "
                          "server; send PNG, JPEG or PWG raster, or install Ghostscript.";
    else
        refusal.message = "Cannot print " + (format.empty() ? std::string("a document of unknown type") : format) +
                          ": this printer prints " + (ghostscriptFound() ? kFormatsPrintedWithPdf : kFormatsPrinted) +
                          " documents.";
    return refusal;
}

JobRefusal valueRefusal(const char *attribute, const std::string &message)
{
    return {IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, message, attribute};
}

bool oneInteger(ipp_attribute_t *attribute)
{
    return ippGetCount(attribute) == 1 && ippGetValueTag(attribute) == IPP_TAG_INTEGER;
}

// What was given, for the message: the integer, or the value as IPP writes
// it.
std::string given(ipp_attribute_t *attribute)
{
    // Yields text such as "150 is out of range" or "'dark' is not one integer". The latter is cut
    // to what fits in 128 bytes.
    if (oneInteger(attribute))
        return std::to_string(ippGetInteger(attribute, 0)) + " is out of range";
    char text[128];
    ippAttributeString(attribute, text, sizeof text);
    return std::string("'") + text + "' is not one integer";
}

// print-darkness, print-speed and the print mode: the driver's own options.
JobRefusal checkOptions(ipp_t *request)
{
    if (ipp_attribute_t *darkness = ippFindAttribute(request, "print-darkness", IPP_TAG_ZERO)) {
        const int value = ippGetInteger(darkness, 0);
        // value is read before the shape check, but it is compared only when the attribute is one
        // integer, because the || stops there first.
        if (!oneInteger(darkness) || value < -100 || value > 100)
            return valueRefusal("print-darkness", "print-darkness takes one integer from -100 (lighter) to 100 "
                                                  "(darker); " + given(darkness) + ".");
    }
    if (ipp_attribute_t *speed = ippFindAttribute(request, "print-speed", IPP_TAG_ZERO)) {
        const int value = ippGetInteger(speed, 0);
        if (!oneInteger(speed) || value < kSpeedStep || value > kSpeedLevels * kSpeedStep)
            return valueRefusal("print-speed", "print-speed takes one integer from " + std::to_string(kSpeedStep) +
                                                   " to " + std::to_string(kSpeedLevels * kSpeedStep) +
                                                   " (hundredths of a millimetre a second: 1 to 5 inches); " +
                                                   given(speed) + ".");
    }
    if (ipp_attribute_t *mode = ippFindAttribute(request, kPrintModeOption, IPP_TAG_ZERO)) {
        const char *keyword = ippGetString(mode, 0, nullptr);
        // The keyword is known when it is auto or any entry of the null-terminated list; a null
        // keyword stays unknown.
        bool known = keyword && !std::strcmp(keyword, kPrintModeAuto);
        for (int i = 0; keyword && kPrintModeKeywords[i]; i++)
            known = known || !std::strcmp(keyword, kPrintModeKeywords[i]);
        if (ippGetCount(mode) != 1 || ippGetValueTag(mode) != IPP_TAG_KEYWORD || !known) {
            // The message lists every accepted keyword, for example "auto, a, b" for the keywords
            // a and b.
            std::string accepted = kPrintModeAuto;
            for (int i = 0; kPrintModeKeywords[i]; i++)
                accepted += std::string(", ") + kPrintModeKeywords[i];
            return valueRefusal(kPrintModeOption, std::string(kPrintModeOption) + " takes one of " + accepted +
                                                      "; '" + (keyword ? keyword : "") + "' is not one of them.");
        }
    }
    // The default refusal is the passing result; callers test its status against IPP_STATUS_OK.
    return {};
}

}  // namespace

const char *documentFormat(const unsigned char *head, size_t size)
{
    // starts() checks the length first, so a head shorter than the magic never matches.
    auto starts = [&](const char *magic, size_t length) { return size >= length && !std::memcmp(head, magic, length); };
    if (starts("%PDF", 4))
        return "application/pdf";
    if (starts("%!", 2))
        return "application/postscript";
    // A JPEG also needs a fourth byte between 0xe0 and 0xef, so the size must exceed 3.
    if (starts("\377\330\377", 3) && size > 3 && head[3] >= 0xe0 && head[3] <= 0xef)
        return "image/jpeg";
    if (starts("\211PNG", 4))
        return "image/png";
    if (starts("RaS2PwgR", 8))
        return "image/pwg-raster";
    // The length 8 includes the literal's terminating zero byte, so the eighth byte must be zero.
    if (starts("UNIRAST", 8))
        return "image/urf";
    return "";
}

bool printableFormat(const char *format)
{
    // octet-stream passes here and is typed later by its first bytes; PDF and PostScript pass only
    // when Ghostscript is found.
    static const char *const kPrinted[] = {"application/octet-stream", "image/pwg-raster", "image/urf", "image/png",
                                           "image/jpeg"};
    for (const char *printed : kPrinted)
        if (!std::strcmp(format, printed))
            return true;
    return pageDescription(format) && ghostscriptFound();
}

JobRefusal checkJobRequest(ipp_t *request, const unsigned char *head, size_t headSize)
{
    const ipp_op_t operation = ippGetOperation(request);
    // Options are checked only on operations that carry job attributes; Send-Document goes
    // straight to the format check.
    if (operation == IPP_OP_PRINT_JOB || operation == IPP_OP_VALIDATE_JOB || operation == IPP_OP_CREATE_JOB) {
        JobRefusal refusal = checkOptions(request);
        if (refusal.status != IPP_STATUS_OK)
            return refusal;
    }
    // Create-Job carries no document, so its format is checked when a document follows.
    if (operation == IPP_OP_CREATE_JOB)
        return {};
    ipp_attribute_t *stated = ippFindAttribute(request, "document-format", IPP_TAG_MIMETYPE);
    // A request with no document-format counts as octet-stream. A value that is not a string
    // yields null and is let through.
    const char *format = stated ? ippGetString(stated, 0, nullptr) : "application/octet-stream";
    if (!format)
        return {};
    if (!printableFormat(format))
        return formatRefusal(format);
    // A document to be typed by its first bytes: one of the formats printed.
    if (!std::strcmp(format, "application/octet-stream") && head) {
        // An unrecognised head gives "", so the refusal reads "a document of unknown type".
        // Without a head, octet-stream passes to PAPPL untyped.
        const char *found = documentFormat(head, headSize);
        if (!*found || !printableFormat(found))
            return formatRefusal(found);
    }
    return {};
}

bool refuseBadRequest(http_t *http, ipp_t *request)
{
    const ipp_op_t operation = ippGetOperation(request);
    if (operation != IPP_OP_PRINT_JOB && operation != IPP_OP_VALIDATE_JOB && operation != IPP_OP_CREATE_JOB &&
        operation != IPP_OP_SEND_DOCUMENT)
        return false;
    // Eight bytes cover the longest magic documentFormat tests.
    unsigned char head[8] = {};
    ssize_t headSize = -1;
    // Only a document still to come can be looked at; a compressed one is
    // typed by PAPPL after it is decompressed.
    ipp_attribute_t *compression = ippFindAttribute(request, "compression", IPP_TAG_ZERO);
    const char *coding = compression ? ippGetString(compression, 0, nullptr) : nullptr;
    // Peeking leaves the bytes in the stream for PAPPL. A peek of zero or fewer bytes, or no peek
    // at all, means no head is passed.
    if ((operation == IPP_OP_PRINT_JOB || operation == IPP_OP_SEND_DOCUMENT) &&
        httpGetState(http) == HTTP_STATE_POST_RECV && (!coding || !std::strcmp(coding, "none")))
        headSize = httpPeek(http, reinterpret_cast<char *>(head), sizeof head);
    const JobRefusal refusal =
        checkJobRequest(request, headSize > 0 ? head : nullptr, headSize > 0 ? static_cast<size_t>(headSize) : 0);
    if (refusal.status == IPP_STATUS_OK)
        return false;
    // The private operation code makes PAPPL route the request to answerRefusal instead of running
    // the job operation.
    ippSetOperation(request, kRefusedOperation);
    t_pending.request = request;
    t_pending.refusal = refusal;
    return true;
}

namespace {

bool answerRefusal(pappl_client_t *client, void *)
{
    ipp_t *request = papplClientGetRequest(client);
    if (ippGetOperation(request) != kRefusedOperation)
        return false;
    // The same code arriving from a client carries a request this thread did not store, so it gets
    // PAPPL's unsupported-operation answer.
    if (t_pending.request != request)
        return false;  // not one of ours: PAPPL says the operation is not supported
    const JobRefusal refusal = t_pending.refusal;
    // The slot is cleared before responding, so a later request on this thread cannot pick up a
    // stale refusal.
    t_pending = Pending{};
    papplClientRespondIPP(client, refusal.status, "%s", refusal.message.c_str());
    ipp_t *response = papplClientGetResponse(client);
    const char *unsupported = refusal.attribute.c_str();
    ipp_attribute_t *given = nullptr;
    // The loop keeps the last attribute with the refused name; that copy is returned in the
    // unsupported group.
    for (ipp_attribute_t *attribute = ippFirstAttribute(request); attribute;
         attribute = ippNextAttribute(request))
        if (ippGetName(attribute) && !std::strcmp(ippGetName(attribute), unsupported))
            given = attribute;
    if (given) {
        ipp_attribute_t *copy = ippCopyAttribute(response, given, 0);
        ippSetGroupTag(response, &copy, IPP_TAG_UNSUPPORTED_GROUP);
    } else if (!std::strcmp(unsupported, "document-format")) {
        // Typed by its first bytes: the client named no format.
        ippAddString(response, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     "application/octet-stream");
    }
    return true;
}

}  // namespace

void startJobChecks(pappl_system_t *system)
{
    // Without this registration, requests rewritten by refuseBadRequest would get no refusal
    // message.
    papplSystemSetOperationCallback(system, answerRefusal, nullptr);
}

bool refuseBadSubmit(int &argc, char **&argv, int &status)
{
    if (argc < 2 || std::strcmp(argv[1], "submit"))
        return false;
    // Static, so the argv handed back keeps pointing at live strings after return.
    static std::vector<std::string> words;
    static std::vector<char *> pointers;
    words.assign(argv, argv + argc);
    // Turns "-n 2" into "-o copies=2": "prog submit -n 2 doc.png" becomes "prog submit -o copies=2
    // doc.png".
    for (size_t i = 2; i + 1 < words.size(); i++) {
        if (words[i] == "-n") {
            words[i] = "-o";
            words[i + 1] = "copies=" + words[i + 1];
        }
    }
    // The options PAPPL's submit would leave out or send unchecked.
    ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
    for (size_t i = 2; i + 1 < words.size(); i++) {
        if (words[i] != "-o")
            continue;
        cups_option_t *options = nullptr;
        // The pre-increment consumes the value after -o, so the outer loop does not read it as a
        // flag.
        const int count = cupsParseOptions(words[++i].c_str(), 0, &options);
        for (int k = 0; k < count; k++) {
            const std::string name = options[k].name;
            if (name == "print-darkness" || name == "print-speed") {
                char *end = nullptr;
                // A value that parses wholly as a number becomes an integer; anything else is sent
                // as a keyword. So print-darkness=150 is refused as out of range, and
                // print-darkness=dark as not one integer.
                const long value = std::strtol(options[k].value, &end, 10);
                if (end == options[k].value || *end)
                    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, name.c_str(), nullptr, options[k].value);
                else
                    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, name.c_str(), static_cast<int>(value));
            } else if (name == kPrintModeOption) {
                ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, name.c_str(), nullptr, options[k].value);
            }
        }
        cupsFreeOptions(count, options);
    }
    const JobRefusal refusal = checkOptions(request);
    ippDelete(request);
    // A refusal is printed as "program: message" using argv[0]'s last path part, with exit status
    // 1.
    if (refusal.status != IPP_STATUS_OK) {
        const char *slash = std::strrchr(argv[0], '/');
        std::fprintf(stderr, "%s: %s\n", slash ? slash + 1 : argv[0], refusal.message.c_str());
        status = 1;
        return true;
    }
    // argv is replaced even when nothing was rewritten; the final null keeps the array terminated
    // like the original.
    pointers.clear();
    for (std::string &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(words.size());
    argv = pointers.data();
    return false;
}

}  // namespace quill::app
