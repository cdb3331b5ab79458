// The printer's status as IPP clients see it: printer-state-reasons and the
// battery supply follow the software printer as it runs out of paper, opens
// its lid, overheats and recovers; a job that meets no paper waits and goes
// on; a printer that stops answering is offline, and the server stays
// responsive.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "protocol/device_commands.h"
#include "tests/device/printer_thread.h"
#include "tests/printer-app/app_server.h"
#include "tests/printer-app/print_job.h"
#include "tests/printer-app/printer_faults.h"
#include "tests/printer-app/pwg_pages.h"
#include "tests/printer-app/sim_pages.h"

namespace quill::test {
namespace {

bool has(const std::string &list, const std::string &word)
{
    return ("," + list + ",").find("," + word + ",") != std::string::npos;
}

class PrinterStatus : public ::testing::TestWithParam<Transport> {};

TEST_P(PrinterStatus, ReasonsFollowThePrinter)
{
    PrinterThread printer(GetParam(), sim::Profile{});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const auto none = [](const std::string &v) { return v == "none"; };
    EXPECT_EQ(server.pollAttribute("Sim", "printer-state-reasons", none), "none");
    EXPECT_NE(server.attribute("Sim", "printer-supply").find("level=100;"), std::string::npos);

    const struct {
        sim::FaultKind kind;
        const char *reason;
    } faults[] = {{sim::FaultKind::paperOut, "media-empty"},
                  {sim::FaultKind::lidOpen, "cover-open"},
                  {sim::FaultKind::overheat, "other"}};
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.reason);
        printer.addFault(faultNow(fault.kind));
        const std::string reasons = server.pollAttribute("Sim", "printer-state-reasons",
                                                  [&](const std::string &v) { return has(v, fault.reason); });
        EXPECT_TRUE(has(reasons, fault.reason)) << reasons << "\n" << server.log();
        EXPECT_FALSE(has(reasons, "media-needed")) << "no job is waiting";
        fixPrinter(printer);
        EXPECT_EQ(server.pollAttribute("Sim", "printer-state-reasons", none), "none");
    }
    // The printer's own words for "other" are in the log.
    EXPECT_NE(server.log().find("Over Heated;"), std::string::npos);

    printer.addFault(faultNow(sim::FaultKind::batteryLow));
    const std::string supply = server.pollAttribute("Sim", "printer-supply", [](const std::string &v) {
        return v.find("level=3;") != std::string::npos;
    });
    EXPECT_NE(supply.find("level=3;"), std::string::npos) << supply;
    EXPECT_EQ(server.attribute("Sim", "printer-supply-description"), "Battery");
}

// Out of paper at the second page: the job waits, says why, and goes on with
// that page once paper is loaded; every page arrives whole.
TEST_P(PrinterStatus, HeldJobGoesOnWhenPaperIsLoaded)
{
    sim::Fault paperOut;
    paperOut.kind = sim::FaultKind::paperOut;
    paperOut.atPage = true;
    paperOut.at = 2;
    PrinterThread printer(GetParam(), sim::Profile{}, PrinterBehaviour{{paperOut}, "", false});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string document = server.dir().file("job.pwg");
    writePwg(document, {pwgPage(PwgType::sgray8, 800, 200, "ramp"), pwgPage(PwgType::sgray8, 800, 200, "photo"),
                        pwgPage(PwgType::black1, 800, 200, "text")});

    // PAPPL answers a PWG raster Print-Job once the job is done: send it
    // from another thread.
    std::future<int> job = std::async(std::launch::async, [&] {
        return printJob(server, "Sim", document, "image/pwg-raster", {"keyword print-content-optimize photo"});
    });
    const std::string reasons = server.pollAttribute("Sim", "printer-state-reasons", [](const std::string &v) {
        return has(v, "media-needed");
    });
    EXPECT_TRUE(has(reasons, "media-empty")) << reasons << "\n" << server.log();
    EXPECT_TRUE(has(reasons, "media-needed")) << reasons;
    EXPECT_NE(server.log().find("Held: Out of paper: load paper to continue"), std::string::npos) << server.log();
    EXPECT_EQ(printer.pages().size(), 1u);

    fixPrinter(printer);
    ASSERT_EQ(server.waitForJob("Sim", job.get()), "completed") << server.log();
    EXPECT_TRUE(samePages(printer.pages(), decodePages(filterStream(document, "Darkness=8 PrintSpeed=5 PrintMode=5"))));
    EXPECT_EQ(server.pollAttribute("Sim", "printer-state-reasons", [](const std::string &v) { return v == "none"; }),
              "none");
}

INSTANTIATE_TEST_SUITE_P(PrinterApp, PrinterStatus, ::testing::Values(Transport::pty, Transport::tcp),
                         [](const ::testing::TestParamInfo<Transport> &info) {
                             return info.param == Transport::pty ? "PseudoTerminal" : "Tcp";
                         });

// A printer that stops answering is offline; asking the server about it
// still gets an answer at once.
TEST(PrinterAppOffline, SilentPrinterIsOffline)
{
    PrinterThread printer(Transport::tcp, sim::Profile{});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    EXPECT_EQ(server.pollAttribute("Sim", "printer-state-reasons", [](const std::string &v) { return v == "none"; }),
              "none");
    printer.stop();
    const std::string reasons =
        server.pollAttribute("Sim", "printer-state-reasons", [](const std::string &v) { return has(v, "offline"); });
    EXPECT_TRUE(has(reasons, "offline")) << reasons << "\n" << server.log();
    // Backing off: the next answers come without asking the printer again.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(has(server.attribute("Sim", "printer-state-reasons"), "offline"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quill::test
