#include "printer-app/page_sender.h"

#include <vector>

#include "transfer/page_frames.h"

namespace quill::app {

namespace {

bool write(pappl_device_t *device, const uint8_t *data, size_t length)
{
    return length == 0 || papplDeviceWrite(device, data, length) == static_cast<ssize_t>(length);
}

}  // namespace

bool sendPage(pappl_job_t *job, pappl_device_t *device, const PageSettings &settings, const SendPack &image,
              unsigned page)
{
    const std::vector<uint8_t> start = pageStartFrames(settings.speed, settings.darkness);
    const std::vector<uint8_t> end = pageEndFrames();
    const bool sent = write(device, start.data(), start.size()) && write(device, image.data, image.length) &&
                      write(device, end.data(), end.size());
    papplDeviceFlush(device);
    if (!sent)
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer did not take page %u.", page);
    return sent;
}

}  // namespace quill::app
