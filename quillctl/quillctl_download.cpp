// quillctl download: a file into the printer (fonts, firmware, pictures, as
// its type says), package by package, with the printer's own progress.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "quillctl/progress_bar.h"
#include "quillctl/quillctl.h"

namespace quill::ctl {

namespace {

const char kDownloadUsage[] =
    "usage: quillctl download FILE --type N [--name NAME]\n"
    "Downloads FILE into the printer as file type N (0-65535, as the printer\n"
    "defines them) under NAME (default: the file's name), in packages of the size\n"
    "the printer's receive buffer allows. Ctrl-C stops between packages.\n";

}  // namespace

int runDownload(const Options &options)
{
    if (wantsHelp(options, kDownloadUsage))
        return kOk;
    std::string path, name;
    // -1 marks --type as not given; it is checked after the loop.
    long type = -1;
    const auto &args = options.args;
    for (size_t i = 0; i < args.size(); i++) {
        // "--type" or "--name" as the last argument has no value, so it falls to the
        // unexpected-argument error.
        if (args[i] == "--type" && i + 1 < args.size()) {
            char *end = nullptr;
            // Trailing characters ("12x") and values outside 0-65535 are refused before the cast
            // to uint16_t.
            type = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || type < 0 || type > 65535)
                return failWith(kUsage, "--type takes 0-65535");
        } else if (args[i] == "--name" && i + 1 < args.size()) {
            name = args[++i];
        } else if (path.empty() && args[i][0] != '-') {
            path = args[i];
        } else {
            return failWith(kUsage, "unexpected argument \"" + args[i] + "\": see quillctl download --help");
        }
    }
    if (path.empty() || type < 0)
        return failWith(kUsage, "download takes FILE --type N: see quillctl download --help");
    if (name.empty())
        name = path.substr(path.find_last_of('/') + 1);

    std::ifstream in(path, std::ios::binary);
    if (!in)
        return failWith(kFailed, "cannot read " + path + ": " + std::strerror(errno));
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return failWith(kFailed, path + " is empty: nothing to download");
    // The length is passed to the library as uint32_t, so larger files are refused instead of
    // truncated.
    if (bytes.size() > 0xFFFFFFFFu)
        return failWith(kFailed, path + " is larger than 4 GiB");

    int exit = kOk;
    SessionPtr session(openSession(options, exit));
    if (!session)
        return exit;
    // Lets Ctrl-C stop the download between packages. It is cleared before any return below,
    // including a failure.
    setInterruptible(session.get());
    ProgressBar bar(showProgress(options), bytes.size(), "downloading " + shown(path));
    double progress = 0;
    QuillDeviceStatus status{};
    // The result is 1 while packages remain, 0 when done, and negative on failure with status
    // filled. progress is the printer's share from 0 to 1.
    int32_t more = quillSessionDownloadStart(session.get(), static_cast<uint16_t>(type), name.c_str(), bytes.data(),
                                             static_cast<uint32_t>(bytes.size()), &progress, &status);
    while (more == 1) {
        // Bytes done are derived from the printer's share: 0.25 of 40000 bytes draws 10000.
        bar.update(static_cast<uint64_t>(progress * bytes.size()), progress);
        more = quillSessionDownloadNext(session.get(), &progress, &status);
    }
    // On success the last drawing shows the full size at share 1, whatever progress the printer
    // last reported. On failure it shows where the download stopped.
    bar.update(more == 0 ? bytes.size() : static_cast<uint64_t>(progress * bytes.size()), more == 0 ? 1 : progress);
    bar.finish();
    setInterruptible(nullptr);
    if (more < 0)
        return failDevice(status);
    // Only with --json: one line with the byte count.
    if (options.json)
        std::printf("{\"downFileState\":\"3\",\"downFileProgress\":\"1.000\",\"bytes\":%zu}\n", bytes.size());
    return kOk;
}

}  // namespace quill::ctl
