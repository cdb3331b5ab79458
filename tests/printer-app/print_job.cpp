/*
 * Builds an ipptool script for one Print-Job request, writes it to the server's directory and runs
 * ipptool against the printer's URI, then reads the job id from ipptool's verbose output. ipptool
 * fills the script's $uri from the URI argument and $filename from the -f file. Job attributes,
 * when there are any, go in a job-attributes-tag group after the operation attributes.
 */
#include "tests/printer-app/print_job.h"

#include <atomic>
#include <regex>
#include <stdexcept>

namespace quill::test {

int printJob(AppServer &server, const std::string &printer, const std::string &file, const std::string &format,
             const std::vector<std::string> &attributes)
{
    std::string test = "{\n  OPERATION Print-Job\n  GROUP operation-attributes-tag\n"
                       "  ATTR charset attributes-charset utf-8\n"
                       "  ATTR naturalLanguage attributes-natural-language en\n"
                       "  ATTR uri printer-uri $uri\n  ATTR name requesting-user-name test\n"
                       "  ATTR mimeMediaType document-format " +
                       format + "\n";
    if (!attributes.empty()) {
        test += "  GROUP job-attributes-tag\n";
        for (const std::string &attribute : attributes)
            test += "  ATTR " + attribute + "\n";
    }
    test += "  FILE $filename\n  STATUS successful-ok\n  EXPECT job-id OF-TYPE integer\n}\n";
    // Shared across calls, so each call writes its own script: print-job-1.test, then
    // print-job-2.test.
    static std::atomic<int> count{0};
    const std::string path = server.dir().write("print-job-" + std::to_string(++count) + ".test", test);
    const RunResult sent = server.ipptool({"-tv", "-f", file, server.printerUri(printer), path});
    std::smatch match;
    // A non-zero ipptool status and a missing job-id line both count as refusal, and the message
    // carries both of ipptool's outputs.
    if (sent.status != 0 || !std::regex_search(sent.out, match, std::regex("job-id \\(integer\\) = ([0-9]+)")))
        throw std::runtime_error("Print-Job refused:\n" + sent.out + sent.err);
    return std::stoi(match[1].str());
}

}  // namespace quill::test
