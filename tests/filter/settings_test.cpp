/*
 * Tests set_pstops_options, which fills a PstopsDoc from three sources in turn: built-in defaults,
 * then the PPD named by the PPD environment variable, then the job's options. It also records job
 * id, user, title and copies from argv. settle() sets or unsets PPD, turns option pairs into a
 * cups_option_t array, runs the stage and unsets PPD again. Table-driven cases cover precedence,
 * size parsing and number reading. Further tests read the shipped PPD and check that
 * set_pstops_with_ppd reads only a regular file of at most 4 MiB, logging its reason either way.
 */
#include "filter/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "filter/log.h"
#include "tests/filter/ppd_fixture.h"

namespace {

using quill::test::PpdDefaults;
using quill::test::readFile;
using quill::test::TempDir;

struct Expected {
    // Page size in whole millimetres, as set in the doc's pageWidthMm and pageHeightMm.
    int widthMm, heightMm, speed, darkness, mode;
};

struct SettingsCase {
    const char *name;
    // The "Unreadable" case also uses nullopt: with PPD unset, no file is read at all.
    std::optional<PpdDefaults> ppd;  // nullopt: PPD unset
    std::vector<std::pair<const char *, const char *>> options;
    Expected expected;
};

void PrintTo(const SettingsCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs the settings stage with the given PPD and option pairs (passed as they
// are, duplicates included).
PstopsDoc settle(const SettingsCase &c, const TempDir &dir)
{
    if (c.ppd)
        setenv("PPD", writePpd(dir, *c.ppd).c_str(), 1);
    else
        unsetenv("PPD");

    std::vector<cups_option_t> options;
    for (auto [name, value] : c.options)
        options.push_back({const_cast<char *>(name), const_cast<char *>(value)});
    // argv[1..4] are job id 42, user ann, title report and copies 2; argv[5] holds empty options.
    char *argv[] = {const_cast<char *>("quill"), const_cast<char *>("42"), const_cast<char *>("ann"),
                    const_cast<char *>("report"), const_cast<char *>("2"), const_cast<char *>(""), nullptr};
    PstopsDoc doc{};
    set_pstops_options(&doc, argv, static_cast<int>(options.size()), options.data());
    // Unset again so no later test inherits this PPD.
    unsetenv("PPD");
    return doc;
}

// Worked values. Custom.285x285 gives 285/2.83 = 100.7, so the width rounds to 101 and the height
// truncates to 100. Custom.-300x40 gives 11 (raised) by 14 (40/2.83 = 14.1). From a PPD,
// 288pt×432pt becomes 101.6×152.4 mm, truncated to 101×152, and 0.5x1ft becomes 152×304. 70000
// keeps its low 16 bits as 4464; 65535 reads as -1.
const SettingsCase kCases[] = {
    {"BuiltInDefaults", std::nullopt, {}, {210, 297, 5, 75, 5}},
    {"UnreadablePpdKeepsDefaultsButAppliesOptions", std::nullopt, {{"PrintMode", "2"}}, {210, 297, 5, 75, 2}},
    {"PpdDefaultsOverrideBuiltIns", PpdDefaults{"A5", "60", "3", "1"}, {}, {148, 210, 3, 60, 1}},
    {"OptionOverridesPpd", PpdDefaults{"", "60", "", ""}, {{"Darkness", "90"}}, {210, 297, 5, 90, 5}},
    {"FirstOptionOfANameWins", std::nullopt,
     {{"PrintSpeed", "2"}, {"PrintSpeed", "4"}, {"PrintMode", "0"}, {"PrintMode", "3"}},
     {210, 297, 2, 75, 0}},
    {"OptionNamesAreCaseSensitive", std::nullopt, {{"darkness", "3"}, {"pagesize", "A5"}}, {210, 297, 5, 75, 5}},

    // Job option sizes: points over 2.83, width rounded, height truncated, at least 11 mm.
    {"OptionCustomPoints", std::nullopt, {{"PageSize", "Custom.283x283"}}, {100, 100, 5, 75, 5}},
    {"OptionCustomRoundsWidthOnly", std::nullopt, {{"PageSize", "Custom.285x285"}}, {101, 100, 5, 75, 5}},
    {"OptionCustomRaisedTo11", std::nullopt, {{"PageSize", "Custom.10x10"}}, {11, 11, 5, 75, 5}},
    {"OptionCustomNegativeRaisedTo11", std::nullopt, {{"PageSize", "Custom.-300x40"}}, {11, 14, 5, 75, 5}},
    {"OptionMyCustom", std::nullopt, {{"PageSize", "MyCustom"}}, {11, 11, 5, 75, 5}},
    {"OptionCustomNotANumber", std::nullopt, {{"PageSize", "Custom.nanxinf"}}, {11, 11, 5, 75, 5}},
    {"OptionNamedSize", std::nullopt, {{"PageSize", "4in"}}, {110, 129, 5, 75, 5}},
    {"OptionNamesMatchExactly", PpdDefaults{"A5", "", "", ""}, {{"PageSize", "a4"}}, {148, 210, 5, 75, 5}},
    {"OptionSizeOverridesPpdSize", PpdDefaults{"A5", "", "", ""}, {{"PageSize", "Custom.283x566"}},
     {100, 200, 5, 75, 5}},

    // PPD custom sizes: unit searched as mm, pt, cm, in, ft, else metres; truncated, no minimum.
    {"PpdCustomMillimetres", PpdDefaults{"Custom.100x150mm", "", "", ""}, {}, {100, 150, 5, 75, 5}},
    {"PpdCustomPoints", PpdDefaults{"Custom.288x432pt", "", "", ""}, {}, {101, 152, 5, 75, 5}},
    {"PpdCustomCentimetres", PpdDefaults{"Custom.10x15cm", "", "", ""}, {}, {100, 150, 5, 75, 5}},
    {"PpdCustomInches", PpdDefaults{"Custom.4x6in", "", "", ""}, {}, {101, 152, 5, 75, 5}},
    {"PpdCustomFeet", PpdDefaults{"Custom.0.5x1ft", "", "", ""}, {}, {152, 304, 5, 75, 5}},
    {"PpdCustomMetres", PpdDefaults{"Custom.0.1x0.15m", "", "", ""}, {}, {100, 150, 5, 75, 5}},
    {"PpdCustomWithoutUnitIsMetres", PpdDefaults{"Custom.0.1x0.15", "", "", ""}, {}, {100, 150, 5, 75, 5}},
    {"PpdCustomSmallIsNotRaised", PpdDefaults{"Custom.5x5mm", "", "", ""}, {}, {5, 5, 5, 75, 5}},
    {"PpdMyCustom", PpdDefaults{"MyCustom", "", "", ""}, {}, {0, 0, 5, 75, 5}},
    {"PpdUnknownNameKeepsDefault", PpdDefaults{"Letter", "", "", ""}, {}, {210, 297, 5, 75, 5}},

    // Numbers: atoi reading, low 16 bits kept, no range checks.
    {"NonNumericOptionIsZero", std::nullopt, {{"PrintSpeed", "fast"}}, {210, 297, 0, 75, 5}},
    {"NonNumericPpdValueIsZero", PpdDefaults{"", "dark", "", ""}, {}, {210, 297, 5, 0, 5}},
    {"LeadingDigitsAndSign", std::nullopt, {{"Darkness", " -7mm"}, {"PrintMode", "+3x"}}, {210, 297, 5, -7, 3}},
    {"Low16BitsKept", std::nullopt, {{"Darkness", "70000"}, {"PrintSpeed", "65535"}}, {210, 297, -1, 4464, 5}},
};

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, SourcesApplyInOrder)
{
    TempDir dir;
    const SettingsCase &c = GetParam();
    PstopsDoc doc = settle(c, dir);
    EXPECT_EQ(doc.pageWidthMm, c.expected.widthMm);
    EXPECT_EQ(doc.pageHeightMm, c.expected.heightMm);
    EXPECT_EQ(doc.speed, c.expected.speed);
    EXPECT_EQ(doc.darkness, c.expected.darkness);
    EXPECT_EQ(doc.mode, c.expected.mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SettingsJobArguments, RecordedFromTheArgumentVector)
{
    TempDir dir;
    // Only argv matters here: no PPD and no options.
    PstopsDoc doc = settle({"", std::nullopt, {}, {}}, dir);
    EXPECT_EQ(doc.jobId, 42);
    EXPECT_STREQ(doc.user, "ann");
    EXPECT_STREQ(doc.title, "report");
    EXPECT_EQ(doc.copies, 2);
}

TEST(SettingsShippedPpd, GivesTheDriverDefaults)
{
    setenv("PPD", QUILL_SHIPPED_PPD, 1);
    char *argv[] = {const_cast<char *>("quill"), const_cast<char *>("1"), const_cast<char *>("u"),
                    const_cast<char *>("t"), const_cast<char *>("1"), const_cast<char *>(""), nullptr};
    PstopsDoc doc{};
    // No options, so the result comes from the shipped PPD alone; it differs from the built-ins
    // only in darkness, 8 instead of 75.
    set_pstops_options(&doc, argv, 0, nullptr);
    unsetenv("PPD");
    EXPECT_EQ(doc.pageWidthMm, 210);
    EXPECT_EQ(doc.pageHeightMm, 297);
    EXPECT_EQ(doc.speed, 5);
    EXPECT_EQ(doc.darkness, 8);
    EXPECT_EQ(doc.mode, 5);
}

// A PPD path that names no regular file of at most 4 MiB counts as no PPD:
// the built-in defaults stay, the log says why, and nothing blocks or takes
// long. Each PPD here would set darkness 60 if it were read.
struct PpdPathCase {
    const char *name;
    std::function<std::string(const TempDir &)> place;  // returns the PPD path
    // True when the PPD should be accepted, which shows up as darkness 60 and a "ppdfile
    // Darkness:60" log line.
    bool read;
};

void PrintTo(const PpdPathCase &c, std::ostream *os)
{
    *os << c.name;
}

// 4 MiB is 4194304 bytes; the limit is inclusive, since AtTheLimit is read and OverTheLimit is
// not.
constexpr size_t kPpdLimit = 4 * 1024 * 1024;

// A real PPD setting darkness 60, padded with comment lines to exactly size bytes.
std::string paddedPpd(size_t size)
{
    std::string text = quill::test::ppdText({"", "60", "", ""});
    while (text.size() < size) {
        // Adds comment lines of up to 80 bytes; "*%" plus line-3 dashes plus "\n" is exactly line
        // bytes. A gap of 81 becomes one 80-byte line and then a bare "\n".
        size_t line = std::min<size_t>(size - text.size(), 80);
        text += line == 1 ? std::string("\n") : "*%" + std::string(line - 3, '-') + "\n";
    }
    return text;
}

const PpdPathCase kPpdPaths[] = {
    {"Fifo",  // nobody writes it: reading it would block the job for ever
     [](const TempDir &dir) {
         EXPECT_EQ(mkfifo(dir.file("quill.ppd").c_str(), 0600), 0);
         return dir.file("quill.ppd");
     },
     false},
    {"Directory",
     [](const TempDir &dir) {
         std::filesystem::create_directory(dir.file("quill.ppd"));
         return dir.file("quill.ppd");
     },
     false},
    {"OverTheLimit", [](const TempDir &dir) { return dir.write("quill.ppd", paddedPpd(kPpdLimit + 1)); }, false},
    {"AtTheLimit", [](const TempDir &dir) { return dir.write("quill.ppd", paddedPpd(kPpdLimit)); }, true},
    {"SymlinkToAPlainPpd",
     [](const TempDir &dir) {
         // Size 0 adds no padding, so this is the unpadded PPD; the symlink to it is followed and
         // read.
         dir.write("real.ppd", paddedPpd(0));
         std::filesystem::create_symlink(dir.file("real.ppd"), dir.file("quill.ppd"));
         return dir.file("quill.ppd");
     },
     true},
};

class SettingsPpdPathTest : public ::testing::TestWithParam<PpdPathCase> {};

TEST_P(SettingsPpdPathTest, OnlyAPlainFileOfSaneSizeIsRead)
{
    TempDir dir;
    const PpdPathCase &c = GetParam();
    const std::string ppd = c.place(dir);
    // The log is opened first so the stage's "can't param ppdfile" or "ppdfile Darkness:60" line
    // lands in the file.
    ASSERT_EQ(OpenLogFile(dir.file("QL38.log").c_str()), 0);
    setenv("PPD", ppd.c_str(), 1);
    PstopsDoc doc{};
    // Starts from 75 so a rejected PPD leaves 75 while a read one gives 60; set_pstops_with_ppd
    // takes only the doc.
    doc.darkness = 75;
    set_pstops_with_ppd(&doc);
    unsetenv("PPD");
    CloseLog();

    const std::string log = readFile(dir.file("QL38.log"));
    EXPECT_EQ(doc.darkness, c.read ? 60 : 75);
    EXPECT_EQ(log.find("can't param ppdfile") != std::string::npos, !c.read) << log;
    EXPECT_EQ(log.find("ppdfile Darkness:60") != std::string::npos, c.read) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsPpdPathTest, ::testing::ValuesIn(kPpdPaths),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
