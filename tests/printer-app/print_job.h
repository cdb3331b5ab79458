// Print-Job requests sent with ipptool, as any IPP client sends them.
#pragma once

#include <string>
#include <vector>

#include "tests/printer-app/app_server.h"

namespace quill::test {

// Sends file as a job of printer with document-format format and the job
// attributes given as ipptool ATTR lines ("integer print-darkness 50").
// Returns the job id; throws when the printer refuses the job.
int printJob(AppServer &server, const std::string &printer, const std::string &file, const std::string &format,
             const std::vector<std::string> &attributes = {});

}  // namespace quill::test
