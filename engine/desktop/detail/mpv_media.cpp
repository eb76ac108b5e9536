#include "engine/desktop/detail/mpv_media.h"

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/stream_cb.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "engine/desktop/detail/basics.h"
#include "engine/desktop/detail/trace.h"
#include "engine/desktop/detail/web_stream.h"
#include "engine/web_file.h"

namespace Engine::Desktop::detail {

// What a video output's player reads from the web: the URL it was last asked to open, under an
// id of its own, and that URL's stream once mpv opens it. Only the newest id opens; an older one
// (replaced or stopped meanwhile) fails at once, and its stream is cancelled.
struct MpvWebMedia {
    explicit MpvWebMedia(IWebTransport& transport) : web(transport) {}

    static constexpr const char* Protocol = "engineweb";

    // The address mpv opens for `url`.
    std::string Want(const std::string& url) {
        Async::MutexLock lock(mutex);
        CancelLocked();
        wanted = url;
        return std::string(Protocol) + "://" + std::to_string(id);
    }
    // Nothing is wanted any more.
    void Forget() {
        Async::MutexLock lock(mutex);
        CancelLocked();
        wanted.clear();
    }
    // Why the newest stream failed to open or read, if it did.
    std::string Failure() {
        Async::MutexLock lock(mutex);
        return stream ? stream->Error() : std::string();
    }

    IWebTransport& web;
    Async::Mutex mutex;
    std::uint64_t id PLOK_GUARDED_BY(mutex) = 0;
    std::string wanted PLOK_GUARDED_BY(mutex);
    std::shared_ptr<WebStream> stream PLOK_GUARDED_BY(mutex);

private:
    void CancelLocked() PLOK_REQUIRES(mutex) {
        ++id;
        if (stream) stream->Cancel();
        stream.reset();
    }
};

namespace {

// mpv's stream callbacks, on mpv's threads. The cookie is the stream's own reference.
WebStream& StreamOf(void* cookie) {
    return **static_cast<std::shared_ptr<WebStream>*>(cookie);
}

std::int64_t ReadWeb(void* cookie, char* buffer, std::uint64_t size) {
    return StreamOf(cookie).Read(buffer, static_cast<std::size_t>(size));
}

std::int64_t SeekWeb(void* cookie, std::int64_t offset) {
    if (offset < 0) return MPV_ERROR_GENERIC;
    const std::int64_t position = StreamOf(cookie).Seek(static_cast<std::uint64_t>(offset));
    return position < 0 ? std::int64_t{MPV_ERROR_GENERIC} : position;
}

std::int64_t SizeOfWeb(void* cookie) {
    const std::int64_t size = StreamOf(cookie).Size();
    return size < 0 ? std::int64_t{MPV_ERROR_UNSUPPORTED} : size;
}

void CloseWeb(void* cookie) {
    delete static_cast<std::shared_ptr<WebStream>*>(cookie);
}

void CancelWeb(void* cookie) {
    StreamOf(cookie).Cancel();
}

// Blocks mpv's opening thread until the answer's head has come (or the open was superseded).
int OpenWeb(void* userData, char* uri, mpv_stream_cb_info* info) {
    auto* media = static_cast<MpvWebMedia*>(userData);
    std::string_view address(uri);
    const std::string prefix = std::string(MpvWebMedia::Protocol) + "://";
    std::uint64_t id = 0;
    if (!address.starts_with(prefix)) return MPV_ERROR_LOADING_FAILED;
    address.remove_prefix(prefix.size());
    auto [end, failed] = std::from_chars(address.data(), address.data() + address.size(), id);
    if (failed != std::errc() || end != address.data() + address.size()) {
        return MPV_ERROR_LOADING_FAILED;
    }
    std::shared_ptr<WebStream> stream;
    {
        Async::MutexLock lock(media->mutex);
        if (id != media->id || media->wanted.empty()) return MPV_ERROR_LOADING_FAILED;
        stream = std::make_shared<WebStream>(media->web, media->wanted);
        media->stream = stream;
    }
    if (!stream->Open()) return MPV_ERROR_LOADING_FAILED;
    info->cookie = new std::shared_ptr<WebStream>(std::move(stream));
    info->read_fn = &ReadWeb;
    info->seek_fn = &SeekWeb;
    info->size_fn = &SizeOfWeb;
    info->close_fn = &CloseWeb;
    info->cancel_fn = &CancelWeb;
    return 0;
}

std::vector<std::pair<std::string, std::string>> CommonOptions(const std::string& caFile) {
    // A library player: no configuration files, scripts, key bindings, terminal output or
    // on-screen display of its own, and no helper programs for web addresses. What it plays
    // comes from a service: it follows no reference inside a file (a playlist's entries, an EDL,
    // a reference movie, chapters in other files) and lets the demuxer open nothing further;
    // were its own network code ever used, it would verify TLS.
    std::vector<std::pair<std::string, std::string>> options = {
        {"access-references", "no"},
        {"demuxer-lavf-o", "protocol_whitelist=none"},
        {"tls-verify", "yes"},
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osc", "no"},
        {"osd-level", "0"},
        {"idle", "yes"},
        {"keep-open", "no"},
        {"hwdec", "no"},
        {"sub-auto", "no"},
        {"audio-display", "no"},
        {"network-timeout", "10"},
        // Nor the scripts built into mpv (statistics, console, profiles): each is a Lua state
        // on a thread of its own, in every player, for something nobody here can open.
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
        // Sized for short clips, not for films. By default the decoder starts a thread per core
        // for every file, each with its own pictures, and a player that opens a new file every
        // few seconds spreads them over the allocator's arenas. One thread decodes a phone-sized
        // clip well ahead of its frame rate, and shows its first picture without the frames
        // that frame threading holds back. The demuxer cache (150 MiB ahead and 50 MiB behind by
        // default) holds a whole 15-second clip up to 8 Mbit/s within 16 MiB, so that a loop
        // seeks back in memory instead of fetching the file again.
        {"vd-lavc-threads", "1"},
        {"demuxer-max-bytes", "16MiB"},
        {"demuxer-max-back-bytes", "16MiB"},
        // mpv caches network streams only by default, and ours is no stream of mpv's network.
        {"cache", "yes"},
    };
    if (!caFile.empty()) options.emplace_back("tls-ca-file", caFile);
    return options;
}

void OnPictureWaiting(void* flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
}

}  // namespace

MpvInstance::MpvInstance(const std::vector<std::pair<std::string, std::string>>& options) {
    _mpv = mpv_create();
    if (_mpv == nullptr) throw std::runtime_error("mpv: cannot create a player");
    for (const auto& [name, value] : options) {
        const int status = mpv_set_option_string(_mpv, name.c_str(), value.c_str());
        if (status < 0) {
            mpv_terminate_destroy(_mpv);
            throw std::runtime_error("mpv: option " + name + "=" + value + ": " +
                                     mpv_error_string(status));
        }
    }
    const int status = mpv_initialize(_mpv);
    if (status < 0) {
        mpv_terminate_destroy(_mpv);
        throw std::runtime_error(std::string("mpv: cannot start: ") + mpv_error_string(status));
    }
    _thread = std::thread([this] { WaitForEvents(); });
}

MpvInstance::~MpvInstance() {
    _stopping = true;
    mpv_wakeup(_mpv);
    _thread.join();
    mpv_terminate_destroy(_mpv);
}

void MpvInstance::WaitForEvents() {
    while (!_stopping) {
        mpv_event* event = mpv_wait_event(_mpv, -1);
        if (event->event_id == MPV_EVENT_NONE) continue;
        if (event->event_id == MPV_EVENT_SHUTDOWN) break;
        Event copy;
        copy.id = event->event_id;
        copy.at = std::chrono::steady_clock::now();
        if (event->event_id == MPV_EVENT_START_FILE && event->data != nullptr) {
            copy.entry = static_cast<mpv_event_start_file*>(event->data)->playlist_entry_id;
        } else if (event->event_id == MPV_EVENT_END_FILE && event->data != nullptr) {
            const auto* end = static_cast<mpv_event_end_file*>(event->data);
            copy.entry = end->playlist_entry_id;
            copy.endReason = end->reason;
            if (end->reason == MPV_END_FILE_REASON_ERROR) copy.error = mpv_error_string(end->error);
        } else if (event->event_id == MPV_EVENT_COMMAND_REPLY) {
            if (event->reply_userdata == 0) continue;  // nobody asked for it
            copy.reply = event->reply_userdata;
            if (event->error < 0) copy.error = mpv_error_string(event->error);
            const auto* command = static_cast<mpv_event_command*>(event->data);
            if (command != nullptr && command->result.format == MPV_FORMAT_NODE_MAP) {
                const mpv_node_list* map = command->result.u.list;
                for (int i = 0; i < map->num; ++i) {
                    if (std::strcmp(map->keys[i], "playlist_entry_id") == 0 &&
                        map->values[i].format == MPV_FORMAT_INT64) {
                        copy.entry = map->values[i].u.int64;
                    }
                }
            }
        } else if (event->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            const auto* property = static_cast<mpv_event_property*>(event->data);
            copy.observed = event->reply_userdata;
            if (property != nullptr && property->format == MPV_FORMAT_INT64) {
                copy.value = *static_cast<std::int64_t*>(property->data);
            }
        } else if (event->event_id != MPV_EVENT_FILE_LOADED &&
                   event->event_id != MPV_EVENT_VIDEO_RECONFIG) {
            continue;  // nothing here reads the others
        }
        Async::MutexLock lock(_mutex);
        _events.push_back(std::move(copy));
    }
}

std::vector<MpvInstance::Event> MpvInstance::Drain() {
    Async::MutexLock lock(_mutex);
    return std::exchange(_events, {});
}

namespace {

// mpv copies the arguments before the call returns.
int CommandAsync(mpv_handle* mpv, std::uint64_t reply, const std::vector<std::string>& args) {
    std::vector<const char*> pointers;
    for (const auto& a : args) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    return mpv_command_async(mpv, reply, pointers.data());
}

}  // namespace

void MpvInstance::Command(std::vector<std::string> args) {
    CommandAsync(_mpv, 0, args);
}

std::uint64_t MpvInstance::CommandWithReply(std::vector<std::string> args) {
    const std::uint64_t reply = ++_replies;
    // 0: mpv could not even queue it, and no reply will come.
    if (CommandAsync(_mpv, reply, args) < 0) return 0;
    return reply;
}

void MpvInstance::Set(const std::string& property, const std::string& value) {
    const char* text = value.c_str();
    mpv_set_property_async(_mpv, 0, property.c_str(), MPV_FORMAT_STRING, &text);
}

void MpvInstance::Observe(const std::string& property, std::uint64_t id) {
    mpv_observe_property(_mpv, id, property.c_str(), MPV_FORMAT_INT64);
}

namespace {

// What a video output observes.
constexpr std::uint64_t ObservedWidth = 1;
constexpr std::uint64_t ObservedHeight = 2;

}  // namespace

MpvVideoOutput::MpvVideoOutput(MpvMediaFactory& factory, bool render, bool sound)
    : _factory(factory), _web(std::make_shared<MpvWebMedia>(factory._webTransport)) {
    auto options = CommonOptions(_factory._caFile);
    options.emplace_back("vo", render ? "libmpv" : "null");
    options.emplace_back("ao", sound ? "pulse,alsa,null" : "null");
    options.emplace_back("pause", "yes");
    if (render) {
        // mpv hands a picture over when it is due, not ahead of time for the render call to
        // wait until it is: rendered at once (never blocking the frame loop), it shows on time.
        options.emplace_back("video-timing-offset", "0");
        // One thread scales a phone-sized picture; one per core (the default) costs more in
        // waking them for each picture than it saves.
        options.emplace_back("zimg-threads", "1");
    }
    _mpv = std::make_unique<MpvInstance>(options);
    if (mpv_stream_cb_add_ro(_mpv->Handle(), MpvWebMedia::Protocol, _web.get(), &OpenWeb) < 0) {
        throw std::runtime_error("mpv: cannot read media through the web transport");
    }
    _mpv->Observe("dwidth", ObservedWidth);
    _mpv->Observe("dheight", ObservedHeight);
    if (render) {
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (mpv_render_context_create(&_render, _mpv->Handle(), params) < 0) {
            throw std::runtime_error("mpv: cannot render video into memory");
        }
        mpv_render_context_set_update_callback(_render, &OnPictureWaiting, &_pictureWaiting);
    }
    _format = _factory._format;
    _factory._videos.push_back(this);
    ApplySound(_factory._volume, _factory._muted);
}

void MpvVideoOutput::ApplySound(int volume, bool muted) {
    _mpv->Set("volume", std::to_string(volume));
    _mpv->Set("mute", muted ? "yes" : "no");
}

MpvVideoOutput::~MpvVideoOutput() {
    _factory.Forget(this);
    // The render context goes before its player, and the player does not end while a read of
    // its waits for the web.
    if (_render != nullptr) mpv_render_context_free(_render);
    _web->Forget();
    _mpv.reset();
}

void MpvVideoOutput::Open(const std::string& url, bool autoStart, bool loop) {
    HandleEvents();
    Trace::Get().Write(std::chrono::steady_clock::now(), "open", url);
    // The URL comes from a service: only the web, through the web transport's rules.
    if (!IsWebAddress(url)) {
        Refuse("not a web address", url);
        return;
    }
    _url = url;
    _paused = !autoStart;
    Load(_web->Want(url), autoStart, loop);
}

void MpvVideoOutput::OpenFile(const std::string& path, bool autoStart, bool loop) {
    HandleEvents();
    Trace::Get().Write(std::chrono::steady_clock::now(), "open", path);
    if (!IsAbsolutePath(path)) {
        Refuse("not a file", path);
        return;
    }
    _url = path;
    _paused = !autoStart;
    _web->Forget();
    Load(path, autoStart, loop);
}

void MpvVideoOutput::Refuse(const std::string& what, const std::string& urlOrPath) {
    _url = urlOrPath;
    Stop();
    Emit(VideoEvent::Kind::Failed, std::chrono::steady_clock::now(), what);
    _factory._notices.Post("Video not played (" + what + "): " + urlOrPath);
}

void MpvVideoOutput::Load(const std::string& target, bool autoStart, bool loop) {
    _mpv->Set("pause", autoStart ? "no" : "yes");
    _mpv->Set("loop-file", loop ? "inf" : "no");
    // The reply names the file's playlist entry; its events come after it.
    _openReply = _mpv->CommandWithReply({"loadfile", target, "replace"});
    _entry = -1;
    _loading = true;
    _opened = false;
    _sawFirstFrame = false;
    _reconfigured = false;
    ClearPicture();
    if (_openReply == 0) {
        _loading = false;
        Emit(VideoEvent::Kind::Failed, std::chrono::steady_clock::now(), "mpv took no loadfile");
        _factory._notices.Post("Video failed (mpv took no loadfile): " + _url);
    }
}

bool MpvVideoOutput::IsOpened() const {
    // The flag follows mpv's events: reading it takes in those that have arrived.
    const_cast<MpvVideoOutput*>(this)->HandleEvents();
    return _opened;
}

void MpvVideoOutput::Play() {
    _paused = false;
    _mpv->Set("pause", "no");
}

void MpvVideoOutput::Pause() {
    _paused = true;
    _mpv->Set("pause", "yes");
}

void MpvVideoOutput::Stop() {
    HandleEvents();
    _web->Forget();
    if (_loading) _mpv->Command({"stop"});
    _loading = false;
    _opened = false;
    ClearPicture();
}

void MpvVideoOutput::Close() {
    Stop();
    _url.clear();
}

void MpvVideoOutput::Pump() {
    HandleEvents();
    Render();
}

void MpvVideoOutput::HandleEvents() {
    for (const MpvInstance::Event& event : _mpv->Drain()) {
        // Events of a file that was replaced or stopped meanwhile carry another entry.
        const bool wanted = _loading && _entry >= 0 && event.entry == _entry;
        switch (event.id) {
            case MPV_EVENT_COMMAND_REPLY:
                if (!_loading || event.reply != _openReply) break;
                if (!event.error.empty()) {
                    _loading = false;
                    Emit(VideoEvent::Kind::Failed, event.at, event.error);
                    _factory._notices.Post("Video failed (" + event.error + "): " + _url);
                } else {
                    _entry = event.entry;
                }
                break;
            case MPV_EVENT_START_FILE: _lastStarted = event.entry; break;
            case MPV_EVENT_FILE_LOADED:
                // Comes after the START_FILE of its own file: a file that was replaced or
                // stopped meanwhile may still report itself loaded.
                if (_loading && !_opened && _entry >= 0 && _lastStarted == _entry) {
                    _opened = true;
                    Emit(VideoEvent::Kind::Opened, event.at);
                    NoticeFirstFrame();
                }
                break;
            case MPV_EVENT_VIDEO_RECONFIG:
                // The video chain of the file that plays now was set up with its first picture
                // (or taken down: then its size goes to 0).
                if (_loading && _entry >= 0 && _lastStarted == _entry && !_reconfigured) {
                    _reconfigured = true;
                    _reconfiguredAt = event.at;
                    NoticeFirstFrame();
                }
                break;
            case MPV_EVENT_PROPERTY_CHANGE:
                // Sent once mpv's queue is empty, after the reconfiguration that changed it.
                if (event.observed == ObservedWidth) _videoWidth = event.value;
                if (event.observed == ObservedHeight) _videoHeight = event.value;
                NoticeFirstFrame();
                break;
            case MPV_EVENT_END_FILE:
                if (!wanted) break;
                if (event.endReason == MPV_END_FILE_REASON_ERROR) {
                    _loading = false;
                    _opened = false;
                    // What the web said (a certificate not trusted, a status) says more than
                    // mpv's "loading failed".
                    std::string why = _web->Failure();
                    if (why.empty()) why = event.error;
                    Emit(VideoEvent::Kind::Failed, event.at, why);
                    _factory._notices.Post("Video failed (" + why + "): " + _url);
                } else if (event.endReason == MPV_END_FILE_REASON_EOF) {
                    Emit(VideoEvent::Kind::Ended, event.at);
                }
                break;
            default: break;
        }
    }
}

void MpvVideoOutput::NoticeFirstFrame() {
    if (!_opened || _sawFirstFrame || !_reconfigured || _videoWidth <= 0) return;
    _sawFirstFrame = true;
    Emit(VideoEvent::Kind::FirstFrame, _reconfiguredAt);
}

void MpvVideoOutput::Render() {
    if (_render == nullptr) return;
    // A new place, or a size that mpv reported after the picture was made at the old one.
    const bool resized =
        _hasPicture && (_fitWidth != _renderedFitWidth || _fitHeight != _renderedFitHeight ||
                        _videoWidth != _renderedVideoWidth || _videoHeight != _renderedVideoHeight);
    if (_pictureWaiting.exchange(false)) {
        if ((mpv_render_context_update(_render) & MPV_RENDER_UPDATE_FRAME) == 0 && !resized) return;
    } else if (!resized) {
        return;
    }
    // Rendered even while nobody shows it: mpv waits for each picture to be taken.
    int width = static_cast<int>(std::clamp<std::int64_t>(_videoWidth, 0, 16384));
    int height = static_cast<int>(std::clamp<std::int64_t>(_videoHeight, 0, 16384));
    if (width <= 0 || height <= 0) width = height = 16;
    if (_fitWidth > 0 && _fitHeight > 0) {
        // mpv scales as it converts: the picture comes out at the size it is shown at, so that
        // the window copies it without scaling it again.
        const double scale = std::min(double(_fitWidth) / width, double(_fitHeight) / height);
        width = std::max(1, static_cast<int>(std::lround(width * scale)));
        height = std::max(1, static_cast<int>(std::lround(height * scale)));
    }
    _renderedFitWidth = _fitWidth;
    _renderedFitHeight = _fitHeight;
    _renderedVideoWidth = _videoWidth;
    _renderedVideoHeight = _videoHeight;
    const std::size_t stride = (static_cast<std::size_t>(width) * 4 + 63) / 64 * 64;
    if (_buffer.size() < stride * height + 64) _buffer.assign(stride * height + 64, 0);
    auto address = reinterpret_cast<std::uintptr_t>(_buffer.data());
    _pixels = _buffer.data() + ((64 - address % 64) % 64);
    int size[2] = {width, height};
    std::size_t strideParam = stride;
    char format[8] = {};
    std::strncpy(format, _format, sizeof format - 1);
    // Not waiting until the picture's display time: mpv hands it over when it is due.
    int block = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &strideParam},
        {MPV_RENDER_PARAM_SW_POINTER, _pixels},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(_render, params) < 0) return;
    Trace::Get().Write(std::chrono::steady_clock::now(), "picture");
    _width = width;
    _height = height;
    _stride = stride;
    _renderedFormat = _format;
    _hasPicture = _opened;
    ++_serial;
}

void MpvVideoOutput::ClearPicture() {
    if (_hasPicture) ++_serial;
    _hasPicture = false;
}

VideoFrame MpvVideoOutput::Frame() const {
    return {_width, _height, _stride, _hasPicture ? _pixels : nullptr, _serial, _renderedFormat};
}

void MpvVideoOutput::Emit(VideoEvent::Kind kind, std::chrono::steady_clock::time_point at,
                          const std::string& error) {
    if (kind == VideoEvent::Kind::FirstFrame) Trace::Get().Write(at, "decoded", _url);
    if (kind == VideoEvent::Kind::Failed) Trace::Get().Write(at, "failed", _url);
    if (_factory._onVideoEvent) _factory._onVideoEvent(VideoEvent{kind, _url, at, error});
}

MpvAudioOutput::MpvAudioOutput(MpvMediaFactory& factory, bool sound) : _factory(factory) {
    auto options = CommonOptions(_factory._caFile);
    options.emplace_back("video", "no");
    options.emplace_back("vo", "null");
    options.emplace_back("ao", sound ? "pulse,alsa,null" : "null");
    _mpv = std::make_unique<MpvInstance>(options);
    _factory._audios.push_back(this);
    ApplySound(_factory._volume, _factory._muted);
}

MpvAudioOutput::~MpvAudioOutput() {
    std::erase(_factory._audios, this);
}

void MpvAudioOutput::ApplySound(int volume, bool muted) {
    _mpv->Set("volume", std::to_string(volume));
    _mpv->Set("mute", muted ? "yes" : "no");
}

void MpvAudioOutput::SetClip(std::shared_ptr<AudioClip> clip) {
    _clip = std::move(clip);
    if (!_clip) Stop();
}

void MpvAudioOutput::Play() {
    _mpv->Drain();  // nothing reads them; keep them from piling up
    auto* file = dynamic_cast<FileAudioClip*>(_clip.get());
    if (file == nullptr) return;
    _mpv->Set("pause", "no");
    _mpv->Command({"loadfile", file->path.string(), "replace"});
}

void MpvAudioOutput::Stop() {
    _mpv->Drain();
    _mpv->Command({"stop"});
}

FileAudioClip::~FileAudioClip() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

FileAudioClipLoader::~FileAudioClipLoader() {
    Async::MutexLock lock(_folder->mutex);
    std::error_code ignored;
    if (!_folder->path.empty()) std::filesystem::remove_all(_folder->path, ignored);
}

FileAudioClipLoader::FileAudioClipLoader(IWebTransport& web, const std::string& program)
    : _web(web) {
    const bool plain = !program.empty() && program.find('/') == std::string::npos &&
                       program.find('\0') == std::string::npos;
    _folder->name = (plain ? program + "-" : std::string()) + "audio-XXXXXX";
}

std::filesystem::path FileAudioClipLoader::Folder::Get() {
    Async::MutexLock lock(mutex);
    if (path.empty()) {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / name).string();
        if (::mkdtemp(pattern.data()) == nullptr) return {};
        path = pattern;
    }
    return path;
}

void FileAudioClipLoader::Load(const std::string& url, std::stop_token stop,
                               std::function<void(AudioClipResult)> done) {
    const std::filesystem::path folder = _folder->Get();
    std::string pattern = (folder / "clip-XXXXXX").string();
    const int fd = folder.empty() ? -1 : ::mkstemp(pattern.data());
    if (fd < 0) {
        done({nullptr, "cannot keep the audio clip: no temporary folder"});
        return;
    }
    ::close(fd);
    WebRequest request;
    request.url = url;
    request.stop = std::move(stop);
    // The folder, not the loader: a fetch may end after the loader is gone.
    GetToFile(
        _web, std::move(request), pattern,
        [folderState = _folder, url, path = pattern, done = std::move(done)](WebResult result) {
            if (!result.error.empty()) {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
                done({nullptr, result.error});
                return;
            }
            done({std::make_shared<FileAudioClip>(path, url), ""});
        });
}

namespace {

// A sound server's socket or a sound device. Without either, the sound libraries would only
// fill standard error with their failures to find one.
bool SoundReachable() {
    std::error_code ec;
    if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0')
        return true;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime != '\0') {
        const std::filesystem::path dir = runtime;
        if (std::filesystem::exists(dir / "pulse" / "native", ec) ||
            std::filesystem::exists(dir / "pipewire-0", ec)) {
            return true;
        }
    }
    return std::filesystem::is_directory("/dev/snd", ec);
}

}  // namespace

MpvMediaFactory::MpvMediaFactory(bool render, bool sound, Notices& notices,
                                 std::function<void(const VideoEvent&)> onVideoEvent,
                                 IWebTransport& web, std::string caFile)
    : _render(render),
      _sound(sound && SoundReachable()),
      _notices(notices),
      _webTransport(web),
      _caFile(std::move(caFile)),
      _onVideoEvent(std::move(onVideoEvent)) {}

std::unique_ptr<IVideoOutput> MpvMediaFactory::CreateVideoOutput() {
    return std::make_unique<MpvVideoOutput>(*this, _render, _sound);
}

std::unique_ptr<IAudioOutput> MpvMediaFactory::CreateAudioOutput() {
    return std::make_unique<MpvAudioOutput>(*this, _sound);
}

void MpvMediaFactory::Pump() {
    for (MpvVideoOutput* video : _videos) video->Pump();
}

void MpvMediaFactory::Forget(MpvVideoOutput* output) {
    std::erase(_videos, output);
}

void MpvMediaFactory::SetVolume(int percent) {
    _volume = std::clamp(percent, 0, 100);
    ApplySound();
}

void MpvMediaFactory::SetMuted(bool muted) {
    _muted = muted;
    ApplySound();
}

void MpvMediaFactory::ApplySound() {
    for (MpvVideoOutput* video : _videos) video->ApplySound(_volume, _muted);
    for (MpvAudioOutput* audio : _audios) audio->ApplySound(_volume, _muted);
}

}  // namespace Engine::Desktop::detail
