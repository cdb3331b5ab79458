/*
 * Fills a Profile from a JSON file. Each top-level item is looked up by its key in two tables of
 * member pointers, one for numbers and one for texts, and its value is written straight into the
 * matching field, so a new key needs only a new table row. Fields the file does not name keep the
 * values the Profile held on entry. Reading stops at the first item that is unknown or of the
 * wrong kind or range, and that item's reason is the one returned.
 */
#include "printer-sim/printer_sim_profile.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace quill::sim {

namespace {

// The member pointer lets one loop write any uint32_t field of the Profile through profile.*field.
struct NumberField {
    const char *key;
    uint32_t Profile::*field;
};

// most is compared with the byte length of the text after cJSON has resolved its escapes, and is
// one of the two limits below.
struct TextField {
    const char *key;
    std::string Profile::*field;
    size_t most;  // bytes
};

// A text that is a reply's whole data may fill it (2045 bytes); one inside
// a record list must fit the reader's 199-byte value area.
constexpr size_t kWholeReply = 2045, kRecord = 199;

// Keys must match a profile file's keys exactly, case included; a key found in neither table is
// rejected by loadProfile.
constexpr NumberField kNumbers[] = {
    {"pVer", &Profile::protocolVersion},
    {"pAlgo", &Profile::algorithm},
    {"pBuffLength", &Profile::bufferSize},
    {"devProdType", &Profile::productType},
    {"supportPaperSize", &Profile::paperSize},
    {"dpi", &Profile::dpi},
    {"widthMaxDot", &Profile::widthDots},
    {"powerMode", &Profile::powerMode},
    {"powerVoltage", &Profile::powerVoltage},
    {"devAutoPowerOffTime", &Profile::powerOffTime},
    {"batteryVoltage", &Profile::batteryVoltage},
    {"batteryPercent", &Profile::batteryPercent},
    {"batteryState", &Profile::batteryState},
    {"devTemp", &Profile::temperature},
    {"printStatus", &Profile::status},
    {"batteryPowerStatus", &Profile::batteryPowerStatus},
    {"clock", &Profile::clock},
    {"btUartBaudRate", &Profile::btBaud},
    {"coarseDarkness", &Profile::coarseDarkness},
    {"fineDarkness", &Profile::fineDarkness},
    {"printSpeed", &Profile::speed},
    {"paperType", &Profile::paperType},
    {"paperLength", &Profile::paperLength},
    {"tphFactory", &Profile::tphFactory},
    {"printMileage", &Profile::mileage},
    {"fallbackLength", &Profile::fallbackLength},
};

constexpr TextField kTexts[] = {
    {"sn", &Profile::serial, kWholeReply},         {"devName", &Profile::name, kWholeReply},
    {"firmware", &Profile::firmware, kWholeReply}, {"hwVer", &Profile::hardware, kRecord},
    {"mcuChip", &Profile::mcuChip, kRecord},       {"btName", &Profile::btName, kWholeReply},
    {"btMac", &Profile::btMac, kWholeReply},       {"btPinCode", &Profile::btPin, kWholeReply},
    {"btVer", &Profile::btVersion, kWholeReply},   {"tphModel", &Profile::tphModel, kRecord},
};

// Accepts only a JSON number that is whole and fits in uint32_t: 231 passes, while 23.1, -1,
// 4294967296 and the text "231" fail, leaving value untouched.
bool readNumber(const cJSON *item, uint32_t &value)
{
    if (cJSON_IsNumber(item) && item->valuedouble >= 0 && item->valuedouble <= 4294967295.0 &&
        std::floor(item->valuedouble) == item->valuedouble) {
        value = static_cast<uint32_t>(item->valuedouble);
        return true;
    }
    return false;
}

}  // namespace

bool loadProfile(const std::string &path, Profile &profile, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the profile " + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Text that is not JSON makes cJSON_Parse return null, which cJSON_IsObject rejects and
    // cJSON_Delete accepts, so bad syntax and a top-level array both end in the branch below.
    cJSON *root = cJSON_Parse(text.c_str());
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        error = path + " is not a JSON object";
        return false;
    }
    bool ok = true;
    // Having ok in the loop condition stops at the first bad item, so error holds that item's
    // reason; fields set by earlier items stay changed in profile.
    for (const cJSON *item = root->child; item && ok; item = item->next) {
        bool known = false;
        for (const NumberField &f : kNumbers) {
            if (std::string(f.key) == item->string) {
                known = true;
                if (!readNumber(item, profile.*f.field)) {
                    error = path + ": \"" + item->string + "\" must be a whole number from 0 to 4294967295";
                    ok = false;
                }
            }
        }
        for (const TextField &f : kTexts) {
            if (std::string(f.key) == item->string) {
                known = true;
                // Taken byte for byte: a profile may hold bytes that are not
                // UTF-8, or escapes, as a printer may send them.
                if (!cJSON_IsString(item) || std::string(item->valuestring).size() > f.most) {
                    error = path + ": \"" + item->string + "\" must be a text of at most " + std::to_string(f.most) +
                            " bytes";
                    ok = false;
                } else {
                    profile.*f.field = item->valuestring;
                }
            }
        }
        if (!known) {
            error = path + ": unknown key \"" + std::string(item->string) + "\"";
            ok = false;
        }
    }
    // The texts have already been copied into profile fields, so nothing still points into the
    // tree when it is freed.
    cJSON_Delete(root);
    return ok;
}

}  // namespace quill::sim
