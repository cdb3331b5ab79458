// The web interface as a browser form uses it, through libcups's HTTP client.
#pragma once

#include <string>

namespace quill::test {

struct WebPage {
    int status = 0;    // HTTP status, 0 when the server did not answer
    std::string body;
};

// GET path from 127.0.0.1:port, as a browser asking for language (an
// Accept-Language value) when one is given.
WebPage webGet(int port, const std::string &path, const std::string &language = "");

// Submits the form of path whose hidden "action" is action (its session
// token and cookie taken from a GET of the page first).
WebPage webSubmit(int port, const std::string &path, const std::string &action);

}  // namespace quill::test
