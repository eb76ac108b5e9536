// A stand-in for the desktop's web browser, installed as "xdg-open" in a test's PATH.
//
// With PLOK_TEST_BROWSER_QUERY set (e.g. "code=abc" or "error=access_denied") it plays an
// authorisation page that approved (or refused) at once: it goes straight to the URL's
// redirect_uri with that query and the URL's state. Without it, it opens the URL and follows
// redirects, as a browser does on a page that approves by itself.
#include <cstdlib>
#include <iostream>

#include "tests/support/stand_in_browser.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: xdg-open URL\n";
        return 1;
    }
    std::string url = argv[1];
    PlokTest::RawAnswer answer;
    try {
        if (const char* query = std::getenv("PLOK_TEST_BROWSER_QUERY")) {
            answer = PlokTest::RawRequest(PlokTest::RedirectFor(url, query));
        } else {
            answer = PlokTest::BrowseFollowingRedirects(url);
        }
    } catch (const std::exception& e) {
        std::cerr << "stand-in browser: " << e.what() << '\n';
        return 4;
    }
    return answer.status == 200 ? 0 : 3;
}
