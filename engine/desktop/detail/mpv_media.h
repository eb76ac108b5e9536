#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/thread_safety.h"
#include "engine/desktop/desktop_platform.h"
#include "engine/platform.h"

struct mpv_handle;
struct mpv_render_context;

namespace Engine::Desktop::detail {

class Notices;

// One mpv instance with a thread that waits for its events and stamps each with the time it
// arrived; the main thread takes them with Drain. Every call is asynchronous (mpv queues it, in
// order, and answers with an event where one is asked for): the thread that renders the video
// must never wait for mpv's core, which may itself be waiting for a picture to be rendered.
// Thread-safe as mpv's calls are.
class MpvInstance {
public:
    struct Event {
        int id = 0;                  // mpv_event_id
        std::int64_t entry = 0;      // playlist entry of START_FILE, END_FILE and loadfile's reply
        int endReason = 0;           // END_FILE's reason
        std::string error;           // END_FILE's or a reply's error text, when it ended in one
        std::uint64_t reply = 0;     // COMMAND_REPLY: what CommandWithReply returned
        std::uint64_t observed = 0;  // PROPERTY_CHANGE: what Observe was given
        std::int64_t value = 0;      // PROPERTY_CHANGE: the value, 0 when there is none
        std::chrono::steady_clock::time_point at;
    };

    // `options` are set before initialisation, in order. Throws std::runtime_error on failure.
    explicit MpvInstance(const std::vector<std::pair<std::string, std::string>>& options);
    ~MpvInstance();
    MpvInstance(const MpvInstance&) = delete;
    MpvInstance& operator=(const MpvInstance&) = delete;

    mpv_handle* Handle() const noexcept { return _mpv; }
    std::vector<Event> Drain();
    void Command(std::vector<std::string> args);
    // The command's COMMAND_REPLY event carries the number returned; 0 when mpv did not take
    // the command (no reply comes then).
    std::uint64_t CommandWithReply(std::vector<std::string> args);
    void Set(const std::string& property, const std::string& value);
    // PROPERTY_CHANGE events, with `id`, for an integer property (one at once: its value now).
    void Observe(const std::string& property, std::uint64_t id);

private:
    void WaitForEvents();

    mpv_handle* _mpv = nullptr;
    Async::Mutex _mutex;
    std::vector<Event> _events PLOK_GUARDED_BY(_mutex);
    std::atomic<std::uint64_t> _replies{0};
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

// The last picture a video output rendered, as 32-bit pixels in mpv's `format` ("rgb0": R, G,
// B and a spare byte in memory order; "bgr0": B, G, R and the spare byte).
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    const std::uint8_t* pixels = nullptr;  // null when there is no picture
    std::uint64_t serial = 0;              // changes with every new picture
    const char* format = "rgb0";
};

class MpvMediaFactory;
struct MpvWebMedia;

// The video player's output. In a window, mpv renders each frame into memory (its software
// render API) for the window to upload; headless, mpv decodes and drops the pictures. mpv reads
// a URL through the platform's web transport (a WebStream behind a protocol of our own), so that
// it never opens the network, nor a file, nor a playlist's entries, by itself.
class MpvVideoOutput : public IVideoOutput {
public:
    MpvVideoOutput(MpvMediaFactory& factory, bool render, bool sound);
    ~MpvVideoOutput() override;

    void Open(const std::string& url, bool autoStart, bool loop) override;
    void OpenFile(const std::string& path, bool autoStart, bool loop) override;
    bool IsOpened() const override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void Close() override;

    // Main thread: handles mpv's events, then renders a new picture if one is waiting (or the
    // last one again at a new size). The picture is rendered as large as fits `fitWidth` x
    // `fitHeight`, its shape kept (0: the video's own size).
    void Pump();
    void SetFitSize(int width, int height) {
        _fitWidth = width;
        _fitHeight = height;
    }
    // "rgb0" or "bgr0": whichever the window takes without converting.
    void SetPixelFormat(const char* format) { _format = format; }
    // The sound level of this output's player.
    void ApplySound(int volume, bool muted);
    VideoFrame Frame() const;
    bool Playing() const noexcept { return _loading && !_paused; }
    // In a window: a picture is there to be drawn; headless: the first one was decoded.
    bool ShowsPicture() const noexcept { return _render != nullptr ? _hasPicture : _sawFirstFrame; }

private:
    void Load(const std::string& target, bool autoStart, bool loop);
    void Refuse(const std::string& what, const std::string& urlOrPath);
    void HandleEvents();
    void NoticeFirstFrame();
    void Render();
    void ClearPicture();
    void Emit(VideoEvent::Kind kind, std::chrono::steady_clock::time_point at,
              const std::string& error = {});

    MpvMediaFactory& _factory;
    std::shared_ptr<MpvWebMedia> _web;  // before the player, whose streams read through it
    std::unique_ptr<MpvInstance> _mpv;
    mpv_render_context* _render = nullptr;
    std::atomic<bool> _pictureWaiting{false};

    std::string _url;
    bool _loading = false;  // a file is wanted (opened or still opening)
    bool _opened = false;   // mpv reported the wanted file as loaded
    bool _sawFirstFrame = false;
    bool _paused = true;
    std::uint64_t _openReply = 0;    // loadfile's reply, which names the wanted file's entry
    std::int64_t _entry = -1;        // the playlist entry of the wanted file, once replied
    std::int64_t _lastStarted = -2;  // the entry of the last START_FILE
    // The wanted file's video was configured (its first picture decoded), at that time.
    bool _reconfigured = false;
    std::chrono::steady_clock::time_point _reconfiguredAt{};
    // The video's display size as mpv last reported it; 0 when there is no video.
    std::int64_t _videoWidth = 0;
    std::int64_t _videoHeight = 0;

    int _fitWidth = 0;
    int _fitHeight = 0;
    const char* _format = "rgb0";
    int _renderedFitWidth = -1;
    int _renderedFitHeight = -1;
    std::int64_t _renderedVideoWidth = -1;
    std::int64_t _renderedVideoHeight = -1;
    std::vector<std::uint8_t> _buffer;
    std::uint8_t* _pixels = nullptr;  // 64-byte aligned inside _buffer
    int _width = 0;
    int _height = 0;
    std::size_t _stride = 0;
    const char* _renderedFormat = "rgb0";
    bool _hasPicture = false;
    std::uint64_t _serial = 0;
};

// Plays an audio clip (a file the loader fetched) with mpv, sound only.
class MpvAudioOutput : public IAudioOutput {
public:
    MpvAudioOutput(MpvMediaFactory& factory, bool sound);
    ~MpvAudioOutput() override;
    void ApplySound(int volume, bool muted);
    void SetClip(std::shared_ptr<AudioClip> clip) override;
    void Play() override;
    void Stop() override;

private:
    MpvMediaFactory& _factory;
    std::unique_ptr<MpvInstance> _mpv;
    std::shared_ptr<AudioClip> _clip;
};

// A fetched audio clip: its bytes in a temporary file that goes when the clip goes.
class FileAudioClip : public AudioClip {
public:
    FileAudioClip(std::filesystem::path file, std::string from)
        : path(std::move(file)), url(std::move(from)) {}
    ~FileAudioClip() override;
    const std::filesystem::path path;
    const std::string url;
};

// Fetches the clip's bytes through the web transport into a private temporary folder as they
// arrive; mpv decodes them when the clip is played. The folder's name starts with `program`
// ("PROGRAM-audio-XXXXXX"; "audio-XXXXXX" without one, or with one that is no plain name).
class FileAudioClipLoader : public IAudioClipLoader {
public:
    FileAudioClipLoader(IWebTransport& web, const std::string& program);
    ~FileAudioClipLoader() override;
    void Load(const std::string& url, std::stop_token stop,
              std::function<void(AudioClipResult)> done) override;

private:
    struct Folder {
        std::string name;  // as mkdtemp takes it, in the temporary folder
        Async::Mutex mutex;
        std::filesystem::path path PLOK_GUARDED_BY(mutex);
        // Made on first use; empty when it cannot be made.
        std::filesystem::path Get();
    };

    IWebTransport& _web;
    std::shared_ptr<Folder> _folder = std::make_shared<Folder>();
};

// Makes the outputs and holds the program's sound level, which every output follows.
class MpvMediaFactory : public IMediaFactory, public ISoundLevel {
public:
    // `sound` is honoured when the machine has a sound server or device at all. Media URLs are
    // read through `web`; `caFile` is what mpv's own TLS would trust, were it ever to use it.
    MpvMediaFactory(bool render, bool sound, Notices& notices,
                    std::function<void(const VideoEvent&)> onVideoEvent, IWebTransport& web,
                    std::string caFile = {});

    std::unique_ptr<IVideoOutput> CreateVideoOutput() override;
    std::unique_ptr<IAudioOutput> CreateAudioOutput() override;

    // Main thread: pumps every video output.
    void Pump();
    const std::vector<MpvVideoOutput*>& Videos() const noexcept { return _videos; }
    // The pixel format of the outputs made from now on.
    void SetPixelFormat(const char* format) { _format = format; }

    void SetVolume(int percent) override;
    void SetMuted(bool muted) override;

private:
    friend class MpvVideoOutput;
    friend class MpvAudioOutput;
    void Forget(MpvVideoOutput* output);
    void ApplySound();

    bool _render;
    bool _sound;
    Notices& _notices;
    IWebTransport& _webTransport;
    std::string _caFile;
    std::function<void(const VideoEvent&)> _onVideoEvent;
    std::vector<MpvVideoOutput*> _videos;
    std::vector<MpvAudioOutput*> _audios;
    const char* _format = "rgb0";
    int _volume = 100;
    bool _muted = false;
};

}  // namespace Engine::Desktop::detail
