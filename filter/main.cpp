// rastertoquill: CUPS raster filter for the Quill thermal printer.
//
// CUPS starts it once per job as
//   rastertoquill job-id user title copies options [file]
// with the printer's PPD in the environment variable PPD; the printer's command
// stream goes to standard output, CUPS messages to standard error.
#include <cups/cups.h>

#include <cstdio>

#include "filter/log.h"
#include "filter/page_loop.h"
#include "filter/settings.h"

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

    // A missing input file is not fatal: the settings are still read and
    // logged, which is what one looks at when a job printed nothing.
    cups_file_t *input = argc == 6 ? cupsFileStdin() : cupsFileOpen(argv[6], "r");

    cups_option_t *options = nullptr;
    int num_options = cupsParseOptions(argv[5], 0, &options);
    set_pstops_options(&doc, argv, num_options, options);
    cupsFreeOptions(num_options, options);

    if (input) {
        WriteLog("cups_file is not null");
        print_bitmap(&doc, input);
        cupsFileClose(input);
    }

    WriteLog("Exit main");
    CloseLog();
    return 0;
}
