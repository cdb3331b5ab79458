#include "filter/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "tests/filter/ppd_fixture.h"

namespace {

using quill::test::PpdDefaults;
using quill::test::TempDir;

struct Expected {
    int widthMm, heightMm, speed, darkness, mode;
};

struct SettingsCase {
    const char *name;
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
    char *argv[] = {const_cast<char *>("quill"), const_cast<char *>("42"), const_cast<char *>("ann"),
                    const_cast<char *>("report"), const_cast<char *>("2"), const_cast<char *>(""), nullptr};
    PstopsDoc doc{};
    set_pstops_options(&doc, argv, static_cast<int>(options.size()), options.data());
    unsetenv("PPD");
    return doc;
}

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
    set_pstops_options(&doc, argv, 0, nullptr);
    unsetenv("PPD");
    EXPECT_EQ(doc.pageWidthMm, 210);
    EXPECT_EQ(doc.pageHeightMm, 297);
    EXPECT_EQ(doc.speed, 5);
    EXPECT_EQ(doc.darkness, 8);
    EXPECT_EQ(doc.mode, 5);
}

}  // namespace
