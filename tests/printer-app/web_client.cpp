#include "tests/printer-app/web_client.h"

#include <cups/cups.h>

#include <regex>

namespace quill::test {

namespace {

// http is null when the connect fails, and callers check it before use.
struct Connection {
    http_t *http;
    // Blocking, with a 10000 ms connect timeout.
    explicit Connection(int port)
        : http(httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000, nullptr))
    {
    }
    ~Connection()
    {
        if (http)
            httpClose(http);
    }
};

// Skips 100 Continue updates, keeps the first final status and reads the body to its end.
WebPage finish(http_t *http)
{
    WebPage page;
    http_status_t status;
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    page.status = status;
    char buffer[8192];
    ssize_t n;
    while ((n = httpRead2(http, buffer, sizeof buffer)) > 0)
        page.body.append(buffer, static_cast<size_t>(n));
    return page;
}

// A failed request gives an empty WebPage, status 0. When cookie is given, it is sent and then
// replaced by any cookie the server set.
WebPage get(http_t *http, const std::string &path, std::string *cookie, const std::string &language = "")
{
    httpClearFields(http);
    if (!language.empty())
        httpSetField(http, HTTP_FIELD_ACCEPT_LANGUAGE, language.c_str());
    if (cookie && !cookie->empty())
        httpSetCookie(http, cookie->c_str());
    if (httpGet(http, path.c_str()))
        return {};
    WebPage page = finish(http);
    if (cookie && httpGetCookie(http))
        *cookie = httpGetCookie(http);
    return page;
}

}  // namespace

WebPage webGet(int port, const std::string &path, const std::string &language)
{
    Connection connection(port);
    return connection.http ? get(connection.http, path, nullptr, language) : WebPage{};
}

WebPage webSubmit(int port, const std::string &path, const std::string &action)
{
    Connection connection(port);
    if (!connection.http)
        return {};
    std::string cookie;
    const WebPage form = get(connection.http, path, &cookie);
    std::smatch match;
    // Without a session field the GET's page is returned as it is, so the caller sees its status
    // and body.
    if (!std::regex_search(form.body, match, std::regex("name=\"session\" value=\"([0-9a-f]+)\"")))
        return form;
    // For example, token ab12 and action print-test-page give
    // "session=ab12&action=print-test-page".
    const std::string body = "session=" + match[1].str() + "&action=" + action;
    // The server closes the connection after each page.
    Connection post(port);
    if (!post.http)
        return {};
    httpClearFields(post.http);
    if (!cookie.empty())
        httpSetCookie(post.http, cookie.c_str());
    httpSetField(post.http, HTTP_FIELD_CONTENT_TYPE, "application/x-www-form-urlencoded");
    httpSetLength(post.http, body.size());
    // A failed send or a short write yields status 0.
    if (httpPost(post.http, path.c_str()) ||
        httpWrite2(post.http, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
        return {};
    return finish(post.http);
}

}  // namespace quill::test
