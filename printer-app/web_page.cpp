#include "printer-app/web_page.h"

#include <cstring>
#include <map>
#include <mutex>

namespace quill::app {

namespace {

// Each printer's status lines as last shown, by printer id (ids are not
// reused while the server runs), so a new line can replace its old one.
struct Shown {
    std::string battery, identity;
};
std::mutex g_shownMutex;
std::map<int, Shown> g_shown;

// Puts label among the printer's status links in place of the one shown
// before. A link to the printer's own page is shown there as plain text.
void replaceStatusLine(pappl_printer_t *printer, std::string Shown::*which, const std::string &label)
{
    char path[256];
    papplPrinterGetPath(printer, nullptr, path, sizeof path);
    std::string home = std::string(path) + "/";
    // Held while the links change, so two updates at once cannot leave two
    // lines.
    std::lock_guard<std::mutex> lock(g_shownMutex);
    std::string &kept = g_shown[papplPrinterGetID(printer)].*which;
    if (kept == label)
        return;
    if (!kept.empty())
        papplPrinterRemoveLink(printer, kept.c_str());
    if (!label.empty())
        papplPrinterAddLink(printer, label.c_str(), home.c_str(), PAPPL_LOPTIONS_STATUS);
    kept = label;
}

}  // namespace

const char *englishStrings()
{
    return "\"quill-print-mode\" = \"Print mode\";\n"
           "\"quill-print-mode.auto\" = \"Automatic\";\n"
           "\"quill-print-mode.photo\" = \"Photo\";\n"
           "\"quill-print-mode.text\" = \"Text\";\n"
           "\"quill-print-mode.bold-text\" = \"Bold text\";\n"
           "\"quill-print-mode.ordered-dither\" = \"Ordered dither\";\n"
           "\"quill-print-mode.clustered-dither\" = \"Clustered dither\";\n"
           "\"quill-print-mode.fine-dither\" = \"Fine dither\";\n";
}

void addWebStrings(pappl_system_t *system)
{
    // Every language PAPPL 1.3 has pages in: a browser asking for German
    // reads the print mode in English words rather than as keywords.
    static const char *const kLanguages[] = {"en", "de", "es", "fr", "it", "ja", "nb-NO", "pl", "tr"};
    for (const char *language : kLanguages)
        papplSystemAddStringsData(system, (std::string("/quill-") + language + ".strings").c_str(), language,
                                  englishStrings());
}

void showBatteryOnPage(pappl_printer_t *printer, int percent)
{
    replaceStatusLine(printer, &Shown::battery,
                      percent < 0 ? "Battery: unknown" : "Battery: " + std::to_string(percent) + "%");
}

void showIdentityOnPage(pappl_printer_t *printer, const std::string &model, const std::string &firmware,
                        const std::string &serial)
{
    std::string line;
    const auto add = [&line](const char *what, const std::string &value) {
        if (value.empty())
            return;
        line += line.empty() ? "" : ", ";
        line += what + plainText(value);
    };
    add("Model ", model);
    add("firmware ", firmware);
    add("serial ", serial);
    replaceStatusLine(printer, &Shown::identity, line);
}

std::string plainText(const std::string &text)
{
    std::string plain;
    for (const char c : text.substr(0, 64)) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          (c != '\0' && std::strchr(" .,-_:/()+", c));
        plain += safe ? c : '?';
    }
    return plain;
}

}  // namespace quill::app
