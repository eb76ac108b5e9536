#pragma once

#include <memory>
#include <string>

#include "engine/component.h"
#include "engine/platform.h"

namespace Engine {

// Plays one video at a time through the platform's video output.
class VideoPlayer : public Component {
public:
    // Repeat the media by itself at its end; read by each Open.
    bool isLooping = false;

    // Opens a URL from outside, played from the web only (see IVideoOutput::Open), or from the
    // file that the engine's local media hold for it; starts it only when `autoStart`.
    void Open(const std::string& url, bool autoStart);
    // Opens a file that the program itself has made (an absolute path).
    void OpenFile(const std::string& path, bool autoStart);
    bool IsOpened() const;
    const std::string& Url() const noexcept { return _url; }
    void Play();
    void Pause();
    void Stop();
    void Close();

    // The platform's output, for a platform that draws it; created on first use.
    IVideoOutput& Output() const;

private:
    mutable std::unique_ptr<IVideoOutput> _output;
    std::string _url;
};

}  // namespace Engine
