/*
 * Starts quill-printer-sim in the background, with its output in a private folder and commands
 * taken from a control file there; the first line it prints is the URI the tests connect to. A
 * command counts as taken only when its "control: " echo in the sim's stderr log has appeared once
 * more than before it was written. Pages are read back as page-N.png files, and their sizes are
 * parsed from the same log.
 */
#include "tests/printer-app/sim_process.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "tests/support/eventually.h"

namespace quill::test {

namespace {

std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

SimProcess::SimProcess(bool tcp, std::vector<std::string> extra)
{
    std::vector<std::string> args = {QUILL_PRINTER_SIM, "--out", dir_.file("."), "--control", dir_.file("control")};
    if (tcp)
        args.insert(args.end(), {"--tcp", "0"});
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<BackgroundProcess>(QUILL_PRINTER_SIM, args);
    // An empty first line means the sim exited or failed before printing its URI.
    uri_ = process_->readLine();
    if (uri_.empty())
        throw std::runtime_error("quill-printer-sim did not start: " + process_->errors());
}

SimProcess::~SimProcess()
{
    process_->stop(SIGTERM);
}

void SimProcess::command(const std::string &line)
{
    // Counting first means a repeated command must produce a new echo; an old echo of the same
    // line does not count.
    const size_t before = count("control: " + line + "\n");
    {
        // The stream closes at the end of this block, flushing the line before the wait begins.
        std::ofstream fifo(dir_.file("control"));
        fifo << line << "\n";
    }
    if (!eventually([&] { return count("control: " + line + "\n") > before; }, 10))
        throw std::runtime_error("quill-printer-sim did not take \"" + line + "\": " + process_->errors());
}

std::vector<std::vector<uint8_t>> SimProcess::pages() const
{
    std::vector<std::vector<uint8_t>> pages;
    // The numbering starts at 1 and stops at the first missing file.
    for (int n = 1; std::filesystem::exists(dir_.file("page-" + std::to_string(n) + ".png")); n++)
        pages.push_back(fileBytes(dir_.file("page-" + std::to_string(n) + ".png")));
    return pages;
}

std::vector<std::pair<uint32_t, uint32_t>> SimProcess::pageSizes() const
{
    const std::string log = process_->errors();
    // Only lines in exactly this form count, and each match adds one width and height pair, in log
    // order.
    static const std::regex printed("quill-printer-sim: page [0-9]+: ([0-9]+) x ([0-9]+) dots\n");
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), printed); it != std::sregex_iterator(); ++it)
        sizes.emplace_back(std::stoul((*it)[1].str()), std::stoul((*it)[2].str()));
    return sizes;
}

size_t SimProcess::count(const std::string &text) const
{
    const std::string log = process_->errors();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

}  // namespace quill::test
