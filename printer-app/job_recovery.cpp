/*
 * Repairs the jobs PAPPL saved in its state file before the server stopped, and keeps a
 * per-document count of pages printed. mendSavedJobs reads the state file line by line, taking the
 * printer from each Printer line and handing each Job line to mendJob. mendJob aborts a job whose
 * document or saved attributes are gone, and turns a job left pending or printing into one held
 * with quill-queued. The file is rewritten only when a line changed. The outcomes go to
 * resumeSavedJobs, whose one-shot timer later sets the loaded jobs' abort reasons and messages or
 * logs their return to the queue. printedBefore, notePrinted and forgetPrinted share a file named
 * after the job's document plus ".printed", and attributeFiles deletes any such file whose
 * document is gone.
 */
#include "printer-app/job_recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "printer-app/job_queue.h"

namespace quill::app {

namespace {

// Plain ints so they compare directly with states parsed by atoi; kStopped and every state above
// it (canceled, aborted, completed) count as finished.
constexpr int kPending = IPP_JSTATE_PENDING, kProcessing = IPP_JSTATE_PROCESSING, kStopped = IPP_JSTATE_STOPPED,
              kAborted = IPP_JSTATE_ABORTED;

const char kPrintedSuffix[] = ".printed";

// What PAPPL adds to a job it loads, before it reads the saved attributes.
const char *const kAddedOnLoad[] = {"job-id",   "job-uri",  "job-uuid", "job-printer-uri", "job-name",
                                    "job-originating-user-name"};

bool exists(const std::string &path)
{
    struct stat info{};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

// The whole of a small file PAPPL or this program wrote (stdio rather than
// streams, which would bring the C++ locale machinery into the server).
bool readText(const std::string &path, std::string &text)
{
    // Appends to text rather than replacing it, so callers pass an empty string; an error after
    // partial data still returns false.
    std::FILE *file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!file)
        return false;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Writes text to path through a temporary file and a rename, 0600.
bool replaceFile(const std::string &path, const std::string &text)
{
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as failure; fsync before the rename means path holds either its old
    // contents or the whole new text, and a failed attempt removes the temporary.
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = fsync(fd) == 0 && written;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// PAPPL's state-file form of a directive's options: name="value", with
// backslash and double quote escaped.
std::string optionsLine(const char *directive, int count, cups_option_t *options)
{
    std::string line = directive;
    for (int i = 0; i < count; i++) {
        line += ' ';
        line += options[i].name;
        line += "=\"";
        // Example: the value a"b is written as name="a\"b".
        for (const char *c = options[i].value; *c; c++) {
            if (*c == '\\' || *c == '"')
                line += '\\';
            line += *c;
        }
        line += '"';
    }
    return line;
}

// Owns the cups_option_t list parsed from name=value text; copying is deleted because two copies
// would free the same list, and set and remove keep count current for optionsLine.
struct Options {
    int count = 0;
    cups_option_t *list = nullptr;
    explicit Options(const std::string &text) { count = cupsParseOptions(text.c_str(), 0, &list); }
    ~Options() { cupsFreeOptions(count, list); }
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
    const char *get(const char *name) const { return cupsGetOption(name, count, list); }
    void set(const char *name, const std::string &value) { count = cupsAddOption(name, value.c_str(), count, &list); }
    void remove(const char *name) { count = cupsRemoveOption(name, count, &list); }
};

// The saved attributes of each job in the spool: "pNNNNNjNNNNNNNNN-" to the
// file's path.
std::map<std::string, std::string> attributeFiles(const std::string &spool)
{
    std::map<std::string, std::string> files;
    DIR *dir = opendir(spool.c_str());
    if (!dir)
        return files;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const size_t dash = name.find('-');
        // 'p', five digits, 'j' and nine digits make 16 characters, so the first dash must sit at
        // index 16; the key keeps the dash, as jobPrefix does.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ipp") == 0 && name[0] == 'p' && dash == 16)
            files[name.substr(0, dash + 1)] = spool + "/" + name;
        // A page record whose document is gone belongs to no job.
        const size_t suffix = sizeof kPrintedSuffix - 1;
        if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kPrintedSuffix) == 0 &&
            !exists(spool + "/" + name.substr(0, name.size() - suffix)))
            unlink((spool + "/" + name).c_str());
    }
    closedir(dir);
    return files;
}

std::string jobPrefix(int printer, int job)
{
    char prefix[32];
    // Example: printer 3, job 42 gives p00003j000000042-.
    std::snprintf(prefix, sizeof prefix, "p%05dj%09d-", printer, job);
    return prefix;
}

// Drops from a job's saved attributes what PAPPL adds again on loading;
// queue: the job waits for its turn again (job-hold-until quill-queued).
// False when the file cannot be read or written.
bool mendAttributes(const std::string &path, bool queue)
{
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    ipp_t *attributes = ippNew();
    // A failed read is kept rather than returned at once, so the attributes are still freed and
    // false returned.
    const bool read = ippReadFile(in, attributes) != IPP_STATE_ERROR;
    close(in);
    bool changed = false;
    for (const char *name : kAddedOnLoad)
        while (ipp_attribute_t *attribute = ippFindAttribute(attributes, name, IPP_TAG_ZERO)) {
            ippDeleteAttribute(attributes, attribute);
            changed = true;
        }
    if (queue) {
        // Every existing job-hold-until goes first, so the job ends with exactly one,
        // quill-queued.
        while (ipp_attribute_t *hold = ippFindAttribute(attributes, "job-hold-until", IPP_TAG_ZERO))
            ippDeleteAttribute(attributes, hold);
        ippAddString(attributes, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, kQueuedHold);
        changed = true;
    }
    bool ok = read;
    // With nothing dropped and queue false the file is left as it was and true returned.
    if (read && changed) {
        const std::string temporary = path + ".new";
        const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Reset after reading so ippWriteFile writes the whole message from its start.
        ippSetState(attributes, IPP_STATE_IDLE);
        ok = out >= 0 && ippWriteFile(out, attributes) == IPP_STATE_DATA;
        if (out >= 0)
            ok = close(out) == 0 && ok;
        ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
        if (!ok)
            unlink(temporary.c_str());
    }
    ippDelete(attributes);
    return ok;
}

// Mends one Job directive of printer; true when it changed.
bool mendJob(pappl_system_t *system, int printer, Options &job, const std::map<std::string, std::string> &files,
             std::vector<MendedJob> &mended)
{
    const char *idText = job.get("id");
    const char *stateText = job.get("state");
    const int id = idText ? std::atoi(idText) : 0;
    // PAPPL takes a job without a saved state as held.
    const int state = stateText ? std::atoi(stateText) : IPP_JSTATE_HELD;
    // A missing or zero id, or a job already stopped or finished, leaves the line as saved.
    if (id <= 0 || state >= kStopped)
        return false;
    const char *document = job.get("filename");
    const auto attributes = files.find(jobPrefix(printer, id));
    // Marks the directive aborted and completed now and records why for resumeOnce; returning true
    // makes the caller rewrite the line.
    const auto abort = [&](MendedJob::Outcome outcome) {
        job.set("state", std::to_string(kAborted));
        job.set("completed", std::to_string(static_cast<long>(std::time(nullptr))));
        mended.push_back({printer, id, outcome});
        return true;
    };
    if (!document || !exists(document))
        return abort(MendedJob::Outcome::documentLost);
    // A job left printing or pending waits for its turn again: PAPPL starts
    // no job when it loads them, and the queue's release is the one start
    // (two starts close together start one job twice).
    const bool queue = state == kProcessing || state == kPending;
    // A held job still has its attributes mended here, with queue false, but returns false below,
    // so its Job line is kept.
    if (attributes == files.end() || !mendAttributes(attributes->second, queue)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Job %d of printer %d: its saved attributes cannot be read.", id,
                 printer);
        return abort(MendedJob::Outcome::attributesLost);
    }
    if (!queue)
        return false;
    // Example: a job saved with state 5 (processing) is rewritten as state 4 (held) with the
    // hold-until-specified reason and recorded as resumed; one saved pending is held but not
    // recorded.
    job.set("state", std::to_string(static_cast<int>(IPP_JSTATE_HELD)));
    job.set("state_reasons", std::to_string(static_cast<int>(PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED)));
    if (state == kProcessing)
        mended.push_back({printer, id, MendedJob::Outcome::resumed});
    return true;
}

const char *outcomeMessage(MendedJob::Outcome outcome)
{
    switch (outcome) {
    case MendedJob::Outcome::documentLost:
        return "The server stopped while the job was queued and its document is gone: print it again.";
    case MendedJob::Outcome::attributesLost:
        return "The server stopped while the job was queued and its settings are gone: print it again.";
    case MendedJob::Outcome::resumed:
        break;
    }
    // resumed has no message: resumeOnce only logs it.
    return nullptr;
}

struct Resume {
    std::vector<MendedJob> mended;
};

bool resumeOnce(pappl_system_t *system, void *data)
{
    auto *resume = static_cast<Resume *>(data);
    for (const MendedJob &job : resume->mended) {
        // A printer or job the running system cannot find is skipped without a message.
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, job.printer, nullptr);
        pappl_job_t *found = printer ? papplPrinterFindJob(printer, job.job) : nullptr;
        if (!found)
            continue;
        if (const char *message = outcomeMessage(job.outcome)) {
            papplJobSetReasons(found, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
            papplJobSetMessage(found, "%s", message);
            papplLogJob(found, PAPPL_LOGLEVEL_ERROR, "%s", message);
        } else {
            papplLogJob(found, PAPPL_LOGLEVEL_INFO, "Was printing when the server stopped: queued again.");
        }
    }
    // The timer owns the Resume and frees it here; returning false ends the timer, so this runs
    // once.
    delete resume;
    return false;
}

void allowQueue(pappl_printer_t *printer, void *)
{
    // Lets each printer keep up to kMaxQueuedJobs active jobs, the limit job_queue.h states.
    papplPrinterSetMaxActiveJobs(printer, kMaxQueuedJobs);
}

std::string printedPath(pappl_job_t *job)
{
    const char *document = papplJobGetFilename(job);
    return document ? std::string(document) + kPrintedSuffix : std::string();
}

}  // namespace

std::vector<MendedJob> mendSavedJobs(pappl_system_t *system, const std::string &stateFile,
                                     const std::string &spoolDirectory)
{
    std::vector<MendedJob> mended;
    std::string text;
    if (!readText(stateFile, text))
        return mended;
    const std::map<std::string, std::string> files = attributeFiles(spoolDirectory);
    std::string out, line;
    int printer = 0;
    bool changed = false;
    // Every line is copied through, with mended Job lines replaced; a last line without a newline
    // gains one.
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = std::min(text.find('\n', at), text.size());
        line.assign(text, at, end - at);
        // The options sit between "<Printer " (9 characters) and the final '>'; Job lines before
        // any printer, or under one with no valid id, stay unchanged.
        if (line.rfind("<Printer ", 0) == 0 && line.back() == '>') {
            Options options(line.substr(9, line.size() - 10));
            const char *id = options.get("id");
            printer = id ? std::atoi(id) : 0;
        } else if (line.rfind("Job ", 0) == 0 && printer > 0) {
            Options job(line.substr(4));
            if (mendJob(system, printer, job, files, mended)) {
                line = optionsLine("Job", job.count, job.list);
                changed = true;
            }
        }
        out += line;
        out += '\n';
    }
    // On failure the old state file stays, yet the returned list still names the jobs mended.
    if (changed && !replaceFile(stateFile, out))
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot rewrite %s: %s; jobs left printing stay stuck.",
                 stateFile.c_str(), std::strerror(errno));
    return mended;
}

void resumeSavedJobs(pappl_system_t *system, std::vector<MendedJob> mended)
{
    papplSystemIteratePrinters(system, allowQueue, nullptr);
    // The Resume is allocated on the heap because the timer calls resumeOnce after this function
    // returns.
    papplSystemAddTimerCallback(system, 0, 0, resumeOnce, new Resume{std::move(mended)});
}

int printedBefore(pappl_job_t *job)
{
    std::string text;
    if (!readText(printedPath(job), text))
        return 0;
    const long pages = std::strtol(text.c_str(), nullptr, 10);
    // A missing or unreadable file, or a count that is zero, negative or above INT_MAX, reads as
    // 0; the "12\n" notePrinted writes reads as 12.
    return pages > 0 && pages <= INT_MAX ? static_cast<int>(pages) : 0;
}

void notePrinted(pappl_job_t *job, int pages)
{
    const std::string path = printedPath(job);
    // A job without a document keeps no count; a failed write is only logged as a warning.
    if (!path.empty() && !replaceFile(path, std::to_string(pages) + "\n"))
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Cannot keep the count of pages printed in %s: %s.", path.c_str(),
                    std::strerror(errno));
}

void forgetPrinted(pappl_job_t *job)
{
    const std::string path = printedPath(job);
    // The result of unlink is ignored, so a count that was never written is no error.
    if (!path.empty())
        unlink(path.c_str());
}

}  // namespace quill::app
