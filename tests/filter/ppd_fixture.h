// Small but real PPD files for the settings tests: only the default attributes
// the filter reads vary.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace quill::test {

struct PpdDefaults {
    // An empty field leaves its attribute out of the file entirely.
    std::string pageSize;  // empty: attribute absent
    std::string darkness;
    std::string speed;
    std::string mode;
};

inline std::string ppdText(const PpdDefaults &defaults)
{
    // A fixed header that every generated PPD shares; only the four Default lines appended below
    // vary.
    std::string text =
        "*PPD-Adobe: \"4.3\"\n"
        "*FormatVersion: \"4.3\"\n"
        "*FileVersion: \"1.0\"\n"
        "*LanguageVersion: English\n"
        "*LanguageEncoding: ISOLatin1\n"
        "*PCFileName: \"TEST.PPD\"\n"
        "*Manufacturer: \"Quill\"\n"
        "*Product: \"(Test)\"\n"
        "*ModelName: \"Quill Test\"\n"
        "*NickName: \"Quill Test\"\n"
        "*ShortNickName: \"Quill Test\"\n"
        "*cupsModelNumber: 38\n";
    auto attribute = [&](const char *keyword, const std::string &value) {
        if (!value.empty())
            text += std::string("*") + keyword + ": " + value + "\n";
    };
    attribute("DefaultPageSize", defaults.pageSize);
    attribute("DefaultDarkness", defaults.darkness);
    attribute("DefaultPrintSpeed", defaults.speed);
    attribute("DefaultPrintMode", defaults.mode);
    return text;
}

inline std::string writePpd(const TempDir &dir, const PpdDefaults &defaults)
{
    // Always writes "test.ppd" inside dir, so a second call replaces the first file; returns its
    // path.
    return dir.write("test.ppd", ppdText(defaults));
}

}  // namespace quill::test
