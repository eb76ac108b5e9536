#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace PlokApi {

// The kinds of failure that reach callers of the package.
enum class ErrorKind {
    MissingArgument,
    OutOfRange,
    InvalidArgument,
    HttpStatus,
    Transport,
    Decode,
    DisposedClient,
    NotImplemented,
    BrowserLaunch,
    Cancelled,
};

// "missing-argument", "http-status", ...: the kind as the command line prints it.
std::string_view KindName(ErrorKind kind) noexcept;

// Base of every failure of the package. Catch it for all of them, or one derived type for one.
class PlokException : public std::runtime_error {
public:
    PlokException(ErrorKind kind, const std::string& message)
        : std::runtime_error(message), _kind(kind) {}
    ErrorKind Kind() const noexcept { return _kind; }

private:
    ErrorKind _kind;
};

// Failures that blame one argument; `ParamName()` is spelled as in the operation's signature.
class ArgumentException : public PlokException {
public:
    ArgumentException(ErrorKind kind, std::string paramName, const std::string& message)
        : PlokException(kind, message), _paramName(std::move(paramName)) {}
    const std::string& ParamName() const noexcept { return _paramName; }

private:
    std::string _paramName;
};

class MissingArgumentException : public ArgumentException {
public:
    MissingArgumentException(std::string paramName, const std::string& message)
        : ArgumentException(ErrorKind::MissingArgument, std::move(paramName), message) {}
};

class OutOfRangeException : public ArgumentException {
public:
    OutOfRangeException(std::string paramName, const std::string& message)
        : ArgumentException(ErrorKind::OutOfRange, std::move(paramName), message) {}
};

class InvalidArgumentException : public ArgumentException {
public:
    InvalidArgumentException(std::string paramName, const std::string& message)
        : ArgumentException(ErrorKind::InvalidArgument, std::move(paramName), message) {}
};

// Text from a peer, made safe to print in a terminal or a log: control characters (C0, DEL and
// C1) and bytes that are no UTF-8 become \xHH, a backslash \\; all else stays as it is.
// Failure messages carry a peer's text only in this form.
std::string PrintableText(std::string_view text);

// A status outside 200 to 299 where the endpoint is strict. Message: "404 (Not Found)", the
// phrase printable (ReasonPhrase() keeps it as the server sent it).
class HttpStatusException : public PlokException {
public:
    HttpStatusException(int status, std::string reasonPhrase)
        : PlokException(ErrorKind::HttpStatus,
                        std::to_string(status) + " (" + PrintableText(reasonPhrase) + ")"),
          _status(status),
          _reasonPhrase(std::move(reasonPhrase)) {}
    int Status() const noexcept { return _status; }
    const std::string& ReasonPhrase() const noexcept { return _reasonPhrase; }

private:
    int _status;
    std::string _reasonPhrase;
};

// No connection, host not found, time-out, a broken answer: the HTTP client's own message.
class TransportException : public PlokException {
public:
    explicit TransportException(const std::string& message)
        : PlokException(ErrorKind::Transport, message) {}
};

// Text that is no valid JSON for the record. `Path()` names the offending value
// ("ploks[3].published"); empty for the document itself.
class DecodeException : public PlokException {
public:
    DecodeException(std::string readerMessage, std::string path)
        : PlokException(ErrorKind::Decode,
                        path.empty() ? readerMessage : readerMessage + " at " + path),
          _readerMessage(std::move(readerMessage)),
          _path(std::move(path)) {}
    const std::string& ReaderMessage() const noexcept { return _readerMessage; }
    const std::string& Path() const noexcept { return _path; }

private:
    std::string _readerMessage;
    std::string _path;
};

class DisposedClientException : public PlokException {
public:
    DisposedClientException()
        : PlokException(ErrorKind::DisposedClient, "Cannot access a disposed HTTP client.") {}
};

class NotImplementedException : public PlokException {
public:
    explicit NotImplementedException(const std::string& message)
        : PlokException(ErrorKind::NotImplemented, message) {}
};

// The browser could not be opened; the platform's failure is nested (std::rethrow_if_nested).
class BrowserLaunchException : public PlokException, public std::nested_exception {
public:
    explicit BrowserLaunchException(const std::string& message)
        : PlokException(ErrorKind::BrowserLaunch, message) {}
};

class CancelledException : public PlokException {
public:
    CancelledException() : PlokException(ErrorKind::Cancelled, "The operation was canceled.") {}
    // Where the caller knows why: "no redirect within 300 s", say.
    explicit CancelledException(const std::string& message)
        : PlokException(ErrorKind::Cancelled, message) {}
};

}  // namespace PlokApi
