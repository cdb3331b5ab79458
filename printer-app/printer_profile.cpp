/*
 * Learns each printer's head (dpi and width in dots), name, firmware and serial number, either
 * from the printer or from a JSON file kept between starts, and turns them into the printer's
 * media, resolution and attributes. askProfile queries the printer. productOf and fromJson hold
 * both sources to one range check. writeProfile and readProfile keep answers by printer id and
 * device URI, and applyProfile rebuilds the driver data from an answer. profileOnCreate,
 * profileOnConnect and profileOnOffline drive this through the printer's life, sharing gKnown and
 * gFile under gMutex, so a printer is asked once each time it comes online.
 */
#include "printer-app/printer_profile.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "printer-app/driver.h"
#include "printer-app/media.h"
#include "protocol/device_commands.h"

namespace quill::app {

namespace {

// The dpi range a product answer must fall in, both ends included.
constexpr int kMinDpi = 150;
constexpr int kMaxDpi = 600;
// Hundredths of a millimetre (11 mm), the unit that productOf's width * 2540 / dpi gives.
constexpr int kMinHeadHmm = 1100;
// The kept answers are read whole: a file larger than this is not ours.
constexpr long kMaxProfileFile = 1 << 20;

// What the server knows of each printer (by id) since it started, and
// whether it was asked since it last answered.
struct Known {
    // The last usable answer; known() is false when none has been had.
    PrinterProfile profile;
    // Set once a connect has asked, whether or not the printer answered; profileOnOffline clears
    // it so the next connect asks again.
    bool askedOnline = false;
};

// Guards gFile and gKnown; readAll expects its caller to hold it.
std::mutex gMutex;
// Empty until setProfileFile is called; while empty, nothing is read or written.
std::string gFile;
// Keyed by papplPrinterGetID; remember makes the entries and nothing here removes them.
std::map<int, Known> gKnown;

// An integer item of a reply's JSON, as text or number.
bool intItem(const cJSON *root, const char *key, long &value)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (cJSON_IsNumber(item)) {
        // A number must be finite and whole: 203 gives 203, while 203.5 is refused.
        if (!std::isfinite(item->valuedouble) || item->valuedouble != std::floor(item->valuedouble))
            return false;
        value = static_cast<long>(item->valuedouble);
        return true;
    }
    const char *text = cJSON_GetStringValue(item);
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    // Text must be a decimal number up to its last byte and fit a long: "300" gives 300, while
    // "300dpi" is refused.
    value = std::strtol(text, &end, 10);
    return !*end && errno == 0;
}

std::string textItem(const cJSON *root, const char *key)
{
    const char *text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, key));
    return text ? text : "";
}

// A text the printer chose, as it may be shown: printable ASCII, at most
// 127 bytes (IPP's text attributes and the web page take it as it is).
std::string shownText(const std::string &text)
{
    std::string shown;
    for (unsigned char c : text) {
        if (shown.size() >= 127)
            break;
        // Each byte outside printable ASCII becomes one '?', so a multi-byte UTF-8 character
        // becomes several.
        shown += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return shown;
}

// One query whose reply's JSON text item key is kept in value; false when
// the printer did not answer.
bool askText(PrinterSession &session, SendPack pack, const char *key, std::string &value, QuillDeviceStatus &status)
{
    QuillReply reply{};
    const bool answered = quillSessionRequest(session.get(), pack.data, pack.length, &reply, &status) == 0;
    // The pack is freed whether or not the printer answered.
    freeSendPack(pack);
    if (!answered)
        return false;
    // A reply with no JSON or bad JSON still counts as answered and leaves value empty.
    cJSON *root = cJSON_Parse(reply.json ? reply.json : "");
    value = shownText(textItem(root, key));
    cJSON_Delete(root);
    quillFreeReply(reply);
    return true;
}

// Returns the kept answers' JSON, or null when no file is set, it cannot be opened, it is larger
// than kMaxProfileFile or it does not parse; the caller holds gMutex and deletes the result.
cJSON *readAll()
{
    if (gFile.empty())
        return nullptr;
    std::FILE *file = std::fopen(gFile.c_str(), "rb");
    if (!file)
        return nullptr;
    std::string text;
    char buffer[4096];
    size_t got;
    // Reading stops once text has passed the limit, so at most one buffer beyond it is held, and
    // the size check below then refuses the file.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= kMaxProfileFile)
        text.append(buffer, got);
    std::fclose(file);
    return text.size() <= kMaxProfileFile ? cJSON_Parse(text.c_str()) : nullptr;
}

bool fromJson(const cJSON *item, PrinterProfile &profile)
{
    long dpi = 0, width = 0;
    if (!intItem(item, "dpi", dpi) || !intItem(item, "widthMaxDot", width))
        return false;
    // Rebuilt as product JSON so a kept answer passes the same range check as a printer's reply;
    // 96 bytes hold two longs of up to 20 characters each.
    char json[96];
    std::snprintf(json, sizeof json, "{\"dpi\":\"%ld\",\"widthMaxDot\":\"%ld\"}", dpi, width);
    if (!productOf(json, profile.dpi, profile.widthDots))
        return false;
    // The texts are cleaned again, so a hand-edited file cannot bring in unprintable bytes.
    profile.name = shownText(textItem(item, "devName"));
    profile.firmware = shownText(textItem(item, "firmware"));
    profile.serial = shownText(textItem(item, "sn"));
    profile.chosenDefault = shownText(textItem(item, "mediaDefault"));
    return true;
}

// The default fits the head when the head's list names it or its roll range
// holds it.
bool defaultFits(const pappl_pr_driver_data_t &data)
{
    // Matches by name against the head's media list first; otherwise the last roll_max_ entry
    // gives the largest custom size.
    for (int i = 0; i < data.num_media; i++)
        if (!std::strcmp(data.media[i], data.media_default.size_name))
            return true;
    const pwg_media_t *max = nullptr;
    for (int i = 0; i < data.num_media; i++)
        if (!std::strncmp(data.media[i], "roll_max_", 9))
            max = pwgMediaForPWG(data.media[i]);
    // Sizes are in hundredths of a millimetre: a default at least 11 mm wide, no wider than the
    // roll and no longer than it fits. With no roll_max_ entry, nothing fits.
    return max && data.media_default.size_width >= 1100 && data.media_default.size_width <= max->width &&
           data.media_default.size_length <= max->length;
}

// The driver's attributes for printer with profile's description, keeping
// the vendor defaults the printer has now.
ipp_t *describedAttributes(pappl_printer_t *printer, const PrinterProfile &profile)
{
    // Fresh driver attributes, into which each "-default" value the printer holds now is copied,
    // except the printer-* ones.
    ipp_t *attrs = driverAttributes();
    ipp_t *current = papplPrinterGetDriverAttributes(printer);
    for (ipp_attribute_t *attr = ippFirstAttribute(current); attr; attr = ippNextAttribute(current)) {
        const char *name = ippGetName(attr);
        const size_t length = name ? std::strlen(name) : 0;
        // A name is kept only when it is at least 9 bytes, ends in "-default" and does not start
        // with "printer-"; a bare "-default" is skipped.
        if (length < 9 || std::strcmp(name + length - 8, "-default") || !std::strncmp(name, "printer-", 8))
            continue;
        // Only defaults that the fresh set also has are carried over; the others are dropped.
        ipp_attribute_t *fresh = ippFindAttribute(attrs, name, IPP_TAG_ZERO);
        if (!fresh)
            continue;
        // Deleted first so that the copy replaces the value instead of adding a second one.
        ippDeleteAttribute(attrs, fresh);
        ippCopyAttribute(attrs, attr, 0);
    }
    ippDelete(current);
    if (!profile.firmware.empty()) {
        ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-firmware-name", nullptr, "firmware");
        ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-firmware-string-version", nullptr,
                     profile.firmware.c_str());
        ippAddOctetString(attrs, IPP_TAG_PRINTER, "printer-firmware-version", profile.firmware.data(),
                          static_cast<int>(profile.firmware.size()));
    }
    if (!profile.serial.empty())
        ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_TEXT, "quill-serial-number", nullptr, profile.serial.c_str());
    if (!profile.name.empty())
        ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_TEXT, "quill-device-name", nullptr, profile.name.c_str());
    return attrs;
}

// Records profile and the asked flag for printer, creating its entry when there is none.
void remember(pappl_printer_t *printer, const PrinterProfile &profile, bool askedOnline)
{
    std::lock_guard<std::mutex> lock(gMutex);
    Known &known = gKnown[papplPrinterGetID(printer)];
    known.profile = profile;
    known.askedOnline = askedOnline;
}

}  // namespace

bool productOf(const char *json, int &dpi, int &widthDots)
{
    cJSON *root = cJSON_Parse(json ? json : "");
    long readDpi = 0, readWidth = 0;
    const bool found = intItem(root, "dpi", readDpi) && intItem(root, "widthMaxDot", readWidth);
    cJSON_Delete(root);
    // Worked through: 384 dots at 203 dpi give 384*2540/203 = 4804 hundredths (48 mm) and pass,
    // while 100 dots at 300 dpi give 846 and are refused. Missing or bad JSON yields no items and
    // is refused too.
    if (!found || readDpi < kMinDpi || readDpi > kMaxDpi || readWidth <= 0 || readWidth > kHeadDots ||
        readWidth * 2540 / readDpi < kMinHeadHmm)
        return false;
    dpi = static_cast<int>(readDpi);
    widthDots = static_cast<int>(readWidth);
    return true;
}

bool askProfile(PrinterSession &session, PrinterProfile &profile, QuillDeviceStatus &status)
{
    PrinterProfile asked;
    SendPack product = getPrinterInfoProductData();
    QuillReply reply{};
    const bool answered = quillSessionRequest(session.get(), product.data, product.length, &reply, &status) == 0;
    freeSendPack(product);
    if (!answered)
        return false;
    // A reply that is not a usable head becomes QUILL_DEVICE_REFUSED, with the reply text, cut to
    // 200 bytes, in the message.
    const bool usable = productOf(reply.json, asked.dpi, asked.widthDots);
    if (!usable) {
        status.code = QUILL_DEVICE_REFUSED;
        std::snprintf(status.message, sizeof status.message, "the printer's product answer %.200s is not one of a "
                      "head of 11 mm to 2592 dots at 150 to 600 dpi", reply.json ? reply.json : "{}");
    }
    quillFreeReply(reply);
    if (!usable)
        return false;
    // The three texts are asked for only after the head passes; the first unanswered one stops the
    // rest.
    if (!askText(session, getPrinterInfoNameData(), "devName", asked.name, status) ||
        !askText(session, getPrinterInfoSoftwareData(), "firmware", asked.firmware, status) ||
        !askText(session, getPrinterInfoSNData(), "sn", asked.serial, status))
        return false;
    // profile is written only on full success, so on failure the caller's profile stays as it was.
    profile = asked;
    return true;
}

void setProfileFile(const std::string &path)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gFile = path;
}

bool readProfile(int printerId, const std::string &uri, PrinterProfile &profile)
{
    // The lock also covers readAll's use of gFile.
    std::lock_guard<std::mutex> lock(gMutex);
    cJSON *root = readAll();
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, std::to_string(printerId).c_str());
    PrinterProfile read;
    // An entry kept for another URI, or one whose numbers fail productOf's range, is not read.
    const bool found = cJSON_IsObject(item) && textItem(item, "uri") == uri && fromJson(item, read);
    cJSON_Delete(root);
    if (found)
        profile = read;
    return found;
}

bool writeProfile(int printerId, const std::string &uri, const PrinterProfile &profile, std::string &error)
{
    std::lock_guard<std::mutex> lock(gMutex);
    // With no file set, nothing is written and the call counts as a success.
    if (gFile.empty())
        return true;
    cJSON *root = readAll();
    // A file that is missing or is not a JSON object is started afresh, dropping whatever it held.
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        root = cJSON_CreateObject();
    }
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "uri", uri.c_str());
    cJSON_AddNumberToObject(item, "dpi", profile.dpi);
    cJSON_AddNumberToObject(item, "widthMaxDot", profile.widthDots);
    cJSON_AddStringToObject(item, "devName", profile.name.c_str());
    cJSON_AddStringToObject(item, "firmware", profile.firmware.c_str());
    cJSON_AddStringToObject(item, "sn", profile.serial.c_str());
    cJSON_AddStringToObject(item, "mediaDefault", profile.chosenDefault.c_str());
    const std::string key = std::to_string(printerId);
    // The old entry for this id is removed first so that the object holds one key per printer.
    cJSON_DeleteItemFromObjectCaseSensitive(root, key.c_str());
    cJSON_AddItemToObject(root, key.c_str(), item);
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    if (!text) {
        error = "out of memory";
        return false;
    }
    // Written beside and renamed over, so a crash leaves the old file whole.
    const std::string temporary = gFile + ".new";
    // Owner-only (0600), as the kept answers are private.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const size_t length = std::strlen(text);
    bool written = fd >= 0 && write(fd, text, length) == static_cast<ssize_t>(length);
    std::free(text);
    // The file counts as written only when both the write and the close succeed; the errno of the
    // failing step goes into error.
    if (fd >= 0)
        written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), gFile.c_str()) != 0) {
        error = "cannot write " + gFile + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool applyProfile(pappl_printer_t *printer, const PrinterProfile &profile, bool chooseDefault)
{
    pappl_pr_driver_data_t data;
    if (!profile.known() || !papplPrinterGetDriverData(printer, &data))
        return false;
    // The current default and first ready medium are saved so they can be put back after
    // fillMedia.
    const pappl_media_col_t before = data.media_default;
    const pappl_media_col_t ready = data.media_ready[0];
    fillMedia(data, profile.widthDots, profile.dpi);
    // fillMedia chose the head's default; the printer's stays unless asked
    // or it does not fit.
    const pappl_media_col_t chosen = data.media_default;
    data.media_default = before;
    data.media_ready[0] = ready;
    // For example, a default wider than the new head is in neither its list nor its roll range, so
    // the head's choice replaces it and also becomes the ready medium.
    if (chooseDefault || !defaultFits(data)) {
        data.media_default = chosen;
        data.media_ready[0] = chosen;
    }
    // Only the first resolution entry is set, to the head's dpi in both directions.
    data.x_resolution[0] = data.y_resolution[0] = profile.dpi;
    data.x_default = data.y_default = profile.dpi;
    ipp_t *attrs = describedAttributes(printer, profile);
    const bool set = papplPrinterSetDriverData(printer, &data, attrs);
    ippDelete(attrs);
    // On refusal the printer keeps its old driver data.
    if (!set) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The media of a head of %d dots at %d dpi were refused.",
                        profile.widthDots, profile.dpi);
        return false;
    }
    // These two tell PAPPL to save its state with the new default.
    papplPrinterSetDriverDefaults(printer, &data, 0, nullptr);
    papplPrinterSetReadyMedia(printer, 1, data.media_ready);
    return true;
}

void profileOnCreate(pappl_printer_t *printer)
{
    const char *uri = papplPrinterGetDeviceURI(printer);
    PrinterProfile kept;
    // Nothing is applied when the device has no URI or no entry is kept for this id and URI.
    if (uri && readProfile(papplPrinterGetID(printer), uri, kept)) {
        // The saved state, read after this, brings back the printer's own
        // default.
        applyProfile(printer, kept, true);
        // askedOnline is false, so the first connect still asks the printer.
        remember(printer, kept, false);
    }
}

void profileOnConnect(pappl_printer_t *printer, PrinterSession &session)
{
    const int id = papplPrinterGetID(printer);
    PrinterProfile before;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto it = gKnown.find(id);
        if (it != gKnown.end()) {
            // Already asked since the printer came online: nothing more is done until
            // profileOnOffline.
            if (it->second.askedOnline)
                return;
            before = it->second.profile;
        }
    }
    PrinterProfile asked;
    QuillDeviceStatus status{};
    if (!askProfile(session, asked, status)) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "The printer did not tell its head (%s); its media stay as "
                        "they were.", status.message);
        // The old profile is kept and marked as asked, so a printer that did not answer is not
        // asked again until it goes offline.
        remember(printer, before, true);
        return;
    }
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    // A new head starts with its own default; the user's choice stays.
    const bool newHead = !before.known() || before.dpi != asked.dpi || before.widthDots != asked.widthDots;
    // While the current default still equals the one last chosen for the head, it counts as the
    // head's choice and may be replaced; once they differ, the user chose it.
    const bool userChose = before.known() && before.chosenDefault != data.media_default.size_name;
    // A printer never known before has no user choice, so its head's default is chosen.
    const bool chooseDefault = !userChose;
    asked.chosenDefault = before.chosenDefault;
    // With the same head, nothing is applied and the default stays as it is.
    if (newHead) {
        if (!applyProfile(printer, asked, chooseDefault)) {
            remember(printer, before, true);
            return;
        }
    }
    papplPrinterGetDriverData(printer, &data);
    // The head's default becomes the value to compare against at the next connect; a user's choice
    // leaves chosenDefault as before.
    if (chooseDefault)
        asked.chosenDefault = data.media_default.size_name;
    if (newHead)
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO,
                        "The printer is %s (firmware %s, serial number %s): a head of %d dots at %d dpi; media "
                        "up to its width, default %s.",
                        asked.name.c_str(), asked.firmware.c_str(), asked.serial.c_str(), asked.widthDots, asked.dpi,
                        data.media_default.size_name);
    // Remembered before the write, so a failed write still leaves the answer in effect for this
    // run.
    remember(printer, asked, true);
    std::string error;
    const char *uri = papplPrinterGetDeviceURI(printer);
    if (!writeProfile(id, uri ? uri : "", asked, error))
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "The printer's head is not kept for the next start: %s.",
                        error.c_str());
}

// Only the flag clears; the profile stays for headDotsOf and profileOf.
void profileOnOffline(pappl_printer_t *printer)
{
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gKnown.find(papplPrinterGetID(printer));
    if (it != gKnown.end())
        it->second.askedOnline = false;
}

// kHeadDots is the fallback for a printer with no known head.
int headDotsOf(pappl_printer_t *printer)
{
    const PrinterProfile profile = profileOf(printer);
    return profile.known() ? profile.widthDots : kHeadDots;
}

// Returns a copy taken under the lock, so callers never hold a reference into gKnown.
PrinterProfile profileOf(pappl_printer_t *printer)
{
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gKnown.find(papplPrinterGetID(printer));
    return it == gKnown.end() ? PrinterProfile{} : it->second.profile;
}

}  // namespace quill::app
