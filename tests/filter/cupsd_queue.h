// A queue "Quill" with the shipped PPD and this build's filter on a private
// cupsd, its socket:// device a loopback listener that keeps every job: the
// whole way a user's document takes, with nothing installed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/job_listener.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/temp_dir.h"
#include "pages/printer_emulator.h"

namespace quill::test {

class CupsdQueueTest : public ::testing::Test {
protected:
    // Generous: a job is a few seconds of Ghostscript on a busy machine.
    static constexpr int kJobSeconds = 180;

    void SetUp() override
    {
        ASSERT_NE(listener_.port(), 0) << "no loopback socket for the printer";
        const std::map<std::string, std::string> filters = {{"rastertoquill", RASTERTOQUILL_CUPSD}};
        cupsd_ = std::make_unique<PrivateCupsd>(filters);
        if (cupsd_->failure().find("not installed") != std::string::npos)
            GTEST_SKIP() << cupsd_->failure();
        ASSERT_EQ(cupsd_->failure(), "");
        // snmp=false: the listener answers no SNMP, and asking it costs the
        // socket backend seconds per job.
        const std::string uri = "socket://127.0.0.1:" + std::to_string(listener_.port()) + "/?snmp=false";
        const ProcessResult added = cupsd_->addQueue("Quill", QUILL_SHIPPED_PPD, uri);
        ASSERT_EQ(added.status, 0) << added.out << added.err;
    }

    // Prints file through the queue and waits for the job to complete and
    // reach the printer. jobId and capture get the job's id and the bytes the
    // printer received.
    ::testing::AssertionResult printJob(const std::string &file, const std::vector<std::string> &lpArgs, int &jobId,
                                        std::string &capture)
    {
        std::string error;
        jobId = cupsd_->print("Quill", file, lpArgs, error);
        if (jobId == 0)
            return ::testing::AssertionFailure() << error;
        std::string message;
        const int state = cupsd_->waitForJob(jobId, kJobSeconds, message);
        if (state != 9)  // completed
            return ::testing::AssertionFailure() << "job " << jobId << " ended in IPP state " << state << " ("
                                                 << message << ")\n"
                                                 << cupsd_->errorLog();
        const std::vector<std::string> jobs = listener_.waitForJobs(++received_, 30);
        if (jobs.size() < received_)
            return ::testing::AssertionFailure() << "the printer received no job " << jobId;
        capture = jobs[received_ - 1];
        return ::testing::AssertionSuccess();
    }

    // The pages the printer prints from a capture; fails on any bad frame.
    static ::testing::AssertionResult decode(const std::string &capture, std::vector<emulator::Page> &pages)
    {
        std::vector<emulator::Frame> frames;
        std::string error;
        if (!emulator::parseFrames(reinterpret_cast<const uint8_t *>(capture.data()), capture.size(), frames, error) ||
            !emulator::replay(frames, pages, error))
            return ::testing::AssertionFailure() << error;
        return ::testing::AssertionSuccess();
    }

    JobListener listener_;
    std::unique_ptr<PrivateCupsd> cupsd_;  // after the listener: stops first
    TempDir dir_;
    size_t received_ = 0;
};

}  // namespace quill::test
