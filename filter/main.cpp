// rastertoquill: CUPS raster filter for the Quill thermal printer.
//
// CUPS starts it once per job as
//   rastertoquill job-id user title copies options [file]
// with the printer's PPD in the environment variable PPD; the printer's command
// stream goes to standard output, CUPS messages to standard error.
#include <cups/cups.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "filter/log.h"
#include "filter/page_loop.h"
#include "filter/settings.h"

namespace {

void onTerminate(int)
{
    cancel_print_bitmap();
}

// CUPS cancels a job with SIGTERM: the page being sent is finished, so the
// printer never waits on a frame cut in half. A closed pipe must show up as a
// failed write, not kill the filter silently.
void handleSignals()
{
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char *argv[])
{
    PstopsDoc doc{};

    InitLog();
    WriteLog("Enter main");
    for (int i = 0; i < argc; i++)
        WriteLog("argv[%d]:%s", i, argv[i]);
    WriteLog("Begin main");

    if (argc != 6 && argc != 7) {
        WriteLog("Input param is not enough");
        std::fputs("ERROR: rastertoquill job-id user title copies options [file]\n", stderr);
        return 1;
    }

    handleSignals();
    // The settings are read and logged even when the input file is missing,
    // which is what one looks at when a job printed nothing.
    cups_file_t *input = argc == 6 ? cupsFileStdin() : cupsFileOpen(argv[6], "r");
    const int openError = errno;

    cups_option_t *options = nullptr;
    int num_options = cupsParseOptions(argv[5], 0, &options);
    set_pstops_options(&doc, argv, num_options, options);
    cupsFreeOptions(num_options, options);

    int status = 0;
    if (input) {
        WriteLog("cups_file is not null");
        status = print_bitmap(&doc, input);
        cupsFileClose(input);
    } else {
        std::fprintf(stderr, "ERROR: Unable to open the print file \"%s\": %s\n", argv[6], std::strerror(openError));
        status = 1;
    }

    WriteLog("Exit main");
    CloseLog();
    return status;
}
