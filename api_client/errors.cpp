#include "api_client/errors.h"

namespace PlokApi {

std::string_view KindName(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::MissingArgument: return "missing-argument";
        case ErrorKind::OutOfRange: return "out-of-range";
        case ErrorKind::InvalidArgument: return "invalid-argument";
        case ErrorKind::HttpStatus: return "http-status";
        case ErrorKind::Transport: return "transport";
        case ErrorKind::Decode: return "decode";
        case ErrorKind::DisposedClient: return "disposed-client";
        case ErrorKind::NotImplemented: return "not-implemented";
        case ErrorKind::BrowserLaunch: return "browser-launch";
        case ErrorKind::Cancelled: return "cancelled";
    }
    return "unknown";
}

}  // namespace PlokApi
