#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/operation.h"
#include "engine/platform.h"

namespace Engine {

// One GET of a URL to bytes, or into a file, started by Engine::Download. The exchange runs off
// the main thread; the outcome is filled in on the main thread, in the frame loop's step that
// runs posted work, and only then does IsDone turn true. Main thread only.
class WebDownload : public IOperation {
public:
    explicit WebDownload(std::string url, std::filesystem::path file = {})
        : _url(std::move(url)), _file(std::move(file)) {}

    const std::string& Url() const noexcept { return _url; }
    // Where the body goes as it arrives; empty: into Bytes().
    const std::filesystem::path& File() const noexcept { return _file; }
    bool IsDone() const override { return _done; }
    // The body as received (also for an HTTP error status); empty until done, and always for a
    // download into a file.
    const std::vector<std::uint8_t>& Bytes() const noexcept { return _result.bytes; }
    // How many bytes of the body arrived.
    std::uint64_t Size() const noexcept { return _size; }
    // The HTTP status; 0 until done or when no answer came.
    long Status() const noexcept { return _result.status; }
    // Why the exchange failed (no connection, a limit passed, the file not writable, ...); empty
    // when an answer came whole.
    const std::string& Error() const noexcept { return _result.error; }

    void Complete(WebResult result, std::uint64_t received) {
        _result = std::move(result);
        _size = _file.empty() ? _result.bytes.size() : received;
        _done = true;
    }

private:
    std::string _url;
    std::filesystem::path _file;
    WebResult _result;
    std::uint64_t _size = 0;
    bool _done = false;
};

// One request of a URL as an MPEG audio clip, started by Engine::LoadAudioClip; completes like
// a WebDownload.
class AudioClipRequest : public IOperation {
public:
    explicit AudioClipRequest(std::string url) : _url(std::move(url)) {}

    const std::string& Url() const noexcept { return _url; }
    bool IsDone() const override { return _done; }
    // The network failure's text; empty when the clip arrived.
    const std::string& Error() const noexcept { return _result.error; }
    const std::shared_ptr<AudioClip>& Clip() const noexcept { return _result.clip; }

    void Complete(AudioClipResult result) {
        _result = std::move(result);
        _done = true;
    }

private:
    std::string _url;
    AudioClipResult _result;
    bool _done = false;
};

}  // namespace Engine
