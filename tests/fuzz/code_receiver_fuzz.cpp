// Requests to the loopback code receiver, from arbitrary bytes: parsed by the HTTP library the
// receiver runs on, routed as the receiver routes them, and judged by its redirect check.
// Holds: no crash and no read past the input; only a GET of the receiver's path that carries
// its state is taken for the redirect, and the code it hands on is the request's own.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api_client/detail/redirect_check.h"
#include "tests/fuzz/fuzz_judge.h"

namespace {

using PlokFuzz::Check;

constexpr std::string_view kPath = "/callback";
constexpr std::string_view kState = "Zm9vYmFyLXN0YXRl";

// The library's request handling on a stream of bytes instead of a socket.
class Receiver : public httplib::Server {
public:
    Receiver() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            PlokApi::detail::RedirectCheck check =
                PlokApi::detail::CheckRedirect(req.method, req.path, req.params, kPath, kState);
            if (check.isRedirect) {
                Check(req.method == "GET" && req.path == kPath, "a redirect of another request",
                      _input);
                Check(req.get_param_value("state") == kState, "a redirect with another state",
                      _input);
                Check(!check.code || *check.code == req.get_param_value("code"),
                      "a redirect with another code", _input);
                res.status = 200;
            } else {
                res.status = 400;
            }
        };
        PlokApi::detail::RouteEverything(static_cast<httplib::Server&>(*this), handler);
    }

    void Serve(std::string_view input) {
        _input = input;
        httplib::detail::BufferStream stream;
        stream.write(input.data(), input.size());
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request&) {});
    }

private:
    std::string_view _input;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Receiver receiver;
    receiver.Serve(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
