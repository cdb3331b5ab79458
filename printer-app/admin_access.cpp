#include "printer-app/admin_access.h"

#include <dlfcn.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quill::app {

const char kAdminGroup[] = "lpadmin";

namespace {

enum class Peer { administrator, other, unknown };

#ifdef __linux__
// A socket address as the kernel's connection tables print it: each 32-bit
// word of the address as stored, then the port, in upper-case hex.
std::string tableAddress(const sockaddr_storage &address)
{
    char text[64];
    if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(in.sin_addr.s_addr), ntohs(in.sin_port));
    } else {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        uint32_t words[4];
        std::memcpy(words, &in6.sin6_addr, sizeof words);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", static_cast<unsigned>(words[0]),
                      static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]),
                      static_cast<unsigned>(words[3]), ntohs(in6.sin6_port));
    }
    return text;
}

// ::ffff:127.0.0.1 as 127.0.0.1: such a client's own socket is an IPv4 one.
void unmap(sockaddr_storage &address)
{
    if (address.ss_family != AF_INET6)
        return;
    const auto in6 = reinterpret_cast<const sockaddr_in6 &>(address);
    if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
        return;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = in6.sin6_port;
    std::memcpy(&in.sin_addr, in6.sin6_addr.s6_addr + 12, 4);
    address = {};
    std::memcpy(&address, &in, sizeof in);
}

// Whether a client at theirs, connected to us at mine, is on this machine:
// on loopback, or at the very address it reached us on.
bool onThisMachine(const sockaddr_storage &theirs, const sockaddr_storage &mine)
{
    if (theirs.ss_family == AF_INET) {
        const in_addr their = reinterpret_cast<const sockaddr_in &>(theirs).sin_addr;
        return (ntohl(their.s_addr) >> 24) == 127 ||
               their.s_addr == reinterpret_cast<const sockaddr_in &>(mine).sin_addr.s_addr;
    }
    const in6_addr &their = reinterpret_cast<const sockaddr_in6 &>(theirs).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&their) ||
           !std::memcmp(&their, &reinterpret_cast<const sockaddr_in6 &>(mine).sin6_addr, sizeof their);
}

// The owner of the other end of a TCP connection from this machine: the
// kernel lists that end (our addresses swapped) with the uid that made it.
// Only while it is established: a closing end is listed as root's.
bool localPeerUid(int fd, const sockaddr_storage &mine, uid_t &uid)
{
    sockaddr_storage ours = mine, theirs{};
    socklen_t size = sizeof theirs;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&theirs), &size) != 0)
        return false;
    unmap(ours);
    unmap(theirs);
    if (ours.ss_family != theirs.ss_family || !onThisMachine(theirs, ours))
        return false;
    const std::string wantLocal = tableAddress(theirs), wantRemote = tableAddress(ours);
    FILE *table = std::fopen(theirs.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", "re");
    if (!table)
        return false;
    char line[512], localText[64], remoteText[64];
    unsigned state = 0, owner = 0;
    unsigned long inode = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, table))
        found = std::sscanf(line, " %*d: %63s %63s %x %*s %*s %*s %u %*d %lu", localText, remoteText, &state, &owner,
                            &inode) == 5 &&
                state == 1 && inode != 0 && !strcasecmp(localText, wantLocal.c_str()) &&
                !strcasecmp(remoteText, wantRemote.c_str());
    std::fclose(table);
    if (found)
        uid = owner;
    return found;
}
#endif

Peer peerOf(pappl_client_t *client)
{
    const int fd = httpGetFd(papplClientGetHTTP(client));
    sockaddr_storage mine{};
    socklen_t size = sizeof mine;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &size) != 0)
        return Peer::unknown;
    uid_t uid = 0;
    gid_t gid = static_cast<gid_t>(-1);
    if (mine.ss_family == AF_UNIX) {
#ifdef SO_PEERCRED
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
            return Peer::unknown;
        uid = credentials.uid;
        gid = credentials.gid;
#else
        if (getpeereid(fd, &uid, &gid) != 0)
            return Peer::unknown;
#endif
    } else {
#ifdef __linux__
        if (!localPeerUid(fd, mine, uid))
            return Peer::unknown;
#else
        return Peer::unknown;
#endif
    }
    return isAdministrator(uid, gid) ? Peer::administrator : Peer::other;
}

// Signed in on the web pages with the password an administrator set there
// (PAPPL's own cookie: the session key and the password's hash, hashed).
bool signedIn(pappl_client_t *client)
{
    pappl_system_t *system = papplClientGetSystem(client);
    char password[100] = "", key[65] = "", cookie[65] = "";
    papplSystemGetPassword(system, password, sizeof password);
    if (!password[0] || !papplClientGetCookie(client, "auth", cookie, sizeof cookie))
        return false;
    papplSystemGetSessionKey(system, key, sizeof key);
    const std::string text = std::string(key) + ":" + password;
    unsigned char hash[32];
    char expected[65];
    cupsHashData("sha2-256", text.data(), text.size(), hash, sizeof hash);
    cupsHashString(hash, sizeof hash, expected, sizeof expected);
    return !std::strcmp(cookie, expected);
}

bool passwordSet(pappl_client_t *client)
{
    char password[100] = "";
    papplSystemGetPassword(papplClientGetSystem(client), password, sizeof password);
    return password[0] != '\0';
}

void refused(pappl_client_t *client)
{
    papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                   "Refused: only root, the server's user and members of %s may administer this server.",
                   kAdminGroup);
}

// While PAPPL's own sign-in runs: its password form is checked by PAPPL.
thread_local bool signingIn = false;

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

bool adminGroupId(gid_t &gid)
{
    group entry{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrnam_r(kAdminGroup, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    gid = found->gr_gid;
    return true;
}

bool isAdministrator(uid_t uid, gid_t gid)
{
    if (uid == 0 || uid == geteuid())
        return true;
    gid_t admin;
    if (!adminGroupId(admin))
        return false;
    if (gid == admin)
        return true;
    passwd entry{}, *user = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &user) != 0 || !user)
        return false;
    int count = 64;
#ifdef __APPLE__
    std::vector<int> groups(count);
    while (getgrouplist(user->pw_name, static_cast<int>(user->pw_gid), groups.data(), &count) < 0 &&
           count > static_cast<int>(groups.size()))
        groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.begin() + std::min<size_t>(count, groups.size()),
                     static_cast<int>(admin)) != groups.begin() + std::min<size_t>(count, groups.size());
#else
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0 &&
           count > static_cast<int>(groups.size()))
        groups.resize(static_cast<size_t>(count));
    const auto end = groups.begin() + std::min(static_cast<size_t>(count), groups.size());
    return user->pw_gid == admin || std::find(groups.begin(), end, admin) != end;
#endif
}

void logAdministrators(pappl_system_t *system)
{
    gid_t admin;
    const bool group = adminGroupId(admin);
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Administration: root, uid %u%s%s.", static_cast<unsigned>(geteuid()),
             group ? " and members of " : " (no group ", group ? kAdminGroup : "lpadmin on this system)");
}

}  // namespace quill::app

using quill::app::Peer;

// PAPPL's gate for every administrative IPP operation.
extern "C" http_status_t papplClientIsAuthorized(pappl_client_t *client)
{
    if (!client)
        return HTTP_STATUS_BAD_REQUEST;
    if (quill::app::peerOf(client) == Peer::administrator)
        return HTTP_STATUS_CONTINUE;
    quill::app::refused(client);
    return HTTP_STATUS_FORBIDDEN;
}

// PAPPL's gate for the web pages that change the server.
extern "C" bool papplClientHTMLAuthorize(pappl_client_t *client)
{
    using Authorize = bool (*)(pappl_client_t *);
    static const Authorize pappl = quill::app::next<Authorize>("papplClientHTMLAuthorize");
    const Peer peer = quill::app::peerOf(client);
    if (peer == Peer::administrator)
        return true;
    // Someone on another machine signs in with the web password (PAPPL's
    // sign-in page), where an administrator has set one.
    if (peer == Peer::unknown && pappl && quill::app::passwordSet(client)) {
        quill::app::signingIn = true;
        const bool signedIn = pappl(client);
        quill::app::signingIn = false;
        return signedIn;
    }
    quill::app::refused(client);
    papplClientRespond(client, HTTP_STATUS_FORBIDDEN, nullptr, nullptr, 0, 0);
    return false;
}

// Every web form is checked here, those of pages that do not ask
// papplClientHTMLAuthorize too (a printer's page holds and releases its new
// jobs): only printing a test page and identifying the printer are left to
// everyone.
extern "C" bool papplClientIsValidForm(pappl_client_t *client, int numForm, cups_option_t *form)
{
    using Valid = bool (*)(pappl_client_t *, int, cups_option_t *);
    static const Valid pappl = quill::app::next<Valid>("papplClientIsValidForm");
    const char *action = cupsGetOption("action", numForm, form);
    const bool everyone = action && (!std::strcmp(action, "print-test-page") || !std::strcmp(action, "identify-printer"));
    if (!everyone && !quill::app::signingIn) {
        const Peer peer = quill::app::peerOf(client);
        if (peer == Peer::other || (peer == Peer::unknown && !quill::app::signedIn(client))) {
            quill::app::refused(client);
            return false;
        }
    }
    return pappl && pappl(client, numForm, form);
}

// PAPPL 1.3 lets anyone who may print disable or enable a printer, and cancel
// the job it is printing whoever's it is: these need an administrator too.
extern "C" void _papplPrinterProcessIPP(pappl_client_t *client)
{
    using Process = void (*)(pappl_client_t *);
    static const Process pappl = quill::app::next<Process>("_papplPrinterProcessIPP");
    switch (papplClientGetOperation(client)) {
    case IPP_OP_ENABLE_PRINTER:
    case IPP_OP_DISABLE_PRINTER:
    case IPP_OP_CANCEL_CURRENT_JOB:
        if (const http_status_t status = papplClientIsAuthorized(client); status != HTTP_STATUS_CONTINUE) {
            papplClientRespond(client, status, nullptr, nullptr, 0, 0);
            return;
        }
        break;
    default:
        break;
    }
    if (pappl)
        pappl(client);
}
