/*
 * Replaces the platform's services with fakes that keep simple state and mostly note their calls
 * in one shared CallRecord. Simulated time is the frame counter of SimClock: delayed video opening
 * and the local date both derive from it, so they move only when BeginFrame runs. Media outputs
 * share their state with the factory, which can still inspect it after they are gone. Audio clips
 * load through SimWeb, where a GET is answered at once, held until released or stopped, or handed
 * to another transport; its completion lowers the in-flight count before the caller's own code
 * runs.
 */
#include "engine/sim/sim_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "async/executor.h"
#include "engine/engine.h"

namespace Engine::Sim {

namespace {

std::string Bool(bool value) {
    return value ? "true" : "false";
}

class SimVideoOutput : public IVideoOutput {
public:
    SimVideoOutput(CallRecord& calls, const SimClock& clock, const int& openDelayFrames,
                   std::shared_ptr<SimVideoState> state)
        : _calls(calls), _clock(clock), _delay(openDelayFrames), _state(std::move(state)) {}
    ~SimVideoOutput() override { _state->alive = false; }

    void Open(const std::string& url, bool autoStart, bool loop) override {
        Opened("Open", url, autoStart, loop);
    }
    void OpenFile(const std::string& path, bool autoStart, bool loop) override {
        Opened("OpenFile", path, autoStart, loop);
    }
    // Shared by both ways of opening. Playing follows autoStart at once, even while the opening
    // delay still runs. With a delay of 0 or less the video is open on return; otherwise IsOpened
    // settles it later.
    void Opened(const char* call, const std::string& urlOrPath, bool autoStart, bool loop) {
        _calls.Add(std::string("video: ") + call + " " + urlOrPath +
                   " autoStart=" + Bool(autoStart) + " loop=" + Bool(loop));
        _state->url = urlOrPath;
        _state->autoStart = autoStart;
        _state->looping = loop;
        _state->playing = autoStart;
        _state->openFrame = _clock.Frames();
        _state->opened = _delay <= 0;
    }
    // Opening is worked out when asked, not by a timer: with a delay of 3 and an Open at frame 10,
    // the first call at frame 13 or later sets the shared flag. Until such a call the state seen
    // through the factory still says not opened.
    bool IsOpened() const override {
        if (!_state->opened && !_state->url.empty() &&
            _clock.Frames() >= _state->openFrame + static_cast<std::uint64_t>(_delay)) {
            _state->opened = true;
        }
        return _state->opened;
    }
    void Play() override {
        _calls.Add("video: Play");
        _state->playing = true;
    }
    void Pause() override {
        _calls.Add("video: Pause");
        _state->playing = false;
    }
    // The media stays open: unlike Close, this keeps the URL and the opened flag.
    void Stop() override {
        _calls.Add("video: Stop");
        _state->playing = false;
    }
    void Close() override {
        _calls.Add("video: Close");
        _state->playing = false;
        _state->opened = false;
        // An empty URL keeps IsOpened from opening the video again once its delay has passed, and
        // takes it out of the count of open videos.
        _state->url.clear();
    }

private:
    CallRecord& _calls;
    const SimClock& _clock;
    const int& _delay;  // the factory's knob, read at each call
    std::shared_ptr<SimVideoState> _state;
};

class SimAudioOutput : public IAudioOutput {
public:
    SimAudioOutput(CallRecord& calls, std::shared_ptr<SimAudioState> state)
        : _calls(calls), _state(std::move(state)) {}
    ~SimAudioOutput() override { _state->alive = false; }

    void SetClip(std::shared_ptr<AudioClip> clip) override {
        // The output keeps only a name, not the clip, so it does not prolong the clip's life or
        // raise the live count. A clip of another type is named "(clip)"; null leaves the name
        // empty and is recorded as "none".
        auto* sim = dynamic_cast<SimAudioClip*>(clip.get());
        _state->clip = sim != nullptr ? sim->url : clip ? "(clip)" : "";
        _calls.Add("audio: SetClip " + (clip ? _state->clip : std::string("none")));
    }
    void Play() override {
        _calls.Add("audio: Play");
        _state->playing = true;
    }
    void Stop() override {
        _calls.Add("audio: Stop");
        _state->playing = false;
    }

private:
    CallRecord& _calls;
    std::shared_ptr<SimAudioState> _state;
};

}  // namespace

SimAudioClip::SimAudioClip(std::string clipUrl, std::size_t clipSize,
                           std::shared_ptr<std::atomic<int>> live)
    : url(std::move(clipUrl)), size(clipSize), _live(std::move(live)) {
    // Without a counter the clip is simply not counted. Copying is deleted, so each increment here
    // meets exactly one decrement in the destructor.
    if (_live) _live->fetch_add(1);
}

SimAudioClip::~SimAudioClip() {
    if (_live) _live->fetch_sub(1);
}

std::ostream& operator<<(std::ostream& out, const SimLiveCounts& c) {
    return out << "{videoOutputs " << c.videoOutputs << ", openVideos " << c.openVideos
               << ", audioOutputs " << c.audioOutputs << ", audioClips " << c.audioClips
               << ", webRequests " << c.webRequests << "}";
}

void CallRecord::Add(std::string entry) {
    Async::MutexLock lock(_mutex);
    _entries.push_back(std::move(entry));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on adding
// entries.
std::vector<std::string> CallRecord::All() const {
    Async::MutexLock lock(_mutex);
    return _entries;
}

std::vector<std::string> CallRecord::Of(std::string_view service) const {
    Async::MutexLock lock(_mutex);
    std::vector<std::string> of;
    // The colon and space belong to the match: asking for "audio" finds "audio: Play" but not
    // "audioClips: Load ...".
    const std::string prefix = std::string(service) + ": ";
    for (const auto& entry : _entries) {
        if (entry.compare(0, prefix.size(), prefix) == 0) of.push_back(entry.substr(prefix.size()));
    }
    return of;
}

void CallRecord::Clear() {
    Async::MutexLock lock(_mutex);
    _entries.clear();
}

// The variable is read once, here; its mere presence turns the echo on, whatever its value.
SimLog::SimLog() : _echo(std::getenv("ENGINE_SIM_LOG") != nullptr) {}

void SimLog::Write(const std::string& line) {
    Async::MutexLock lock(_mutex);
    _lines.push_back(line);
    // Printed while the lock is held, so the echo has the same order as the stored lines.
    if (_echo) std::fprintf(stderr, "[sim log] %s\n", line.c_str());
}

std::vector<std::string> SimLog::Lines() const {
    Async::MutexLock lock(_mutex);
    return _lines;
}

std::size_t SimLog::Size() const {
    Async::MutexLock lock(_mutex);
    return _lines.size();
}

// Matches a whole line exactly; a part of a line is not found.
bool SimLog::Contains(std::string_view line) const {
    Async::MutexLock lock(_mutex);
    for (const auto& l : _lines) {
        if (l == line) return true;
    }
    return false;
}

void SimLog::Clear() {
    Async::MutexLock lock(_mutex);
    _lines.clear();
}

// Counts before returning, so the first frame sees Frames() equal to 1. The step is the same
// however long the real frame took.
std::chrono::nanoseconds SimClock::BeginFrame() {
    ++_frames;
    return FrameLength;
}

void SimClock::SettleBackgroundWork(Async::ManualExecutor& executor) {
    // A wait that runs out does not fail the frame; it only raises the count, which a test can
    // check afterwards.
    if (!executor.WaitUntilNoOutstanding(settleTimeout)) ++_timeouts;
}

// Does not wait or pace: the frame rate and vertical sync arguments have no effect on simulated
// time.
void SimClock::EndFrame(int, int) {}

void SimInput::DeliverInput(Engine& engine) {
    // Actions queued by an action wait for the next frame, like input that arrives late.
    std::deque<std::function<void(Engine&)>> batch;
    // The swap also keeps the loop valid while an action calls Queue, which would otherwise grow
    // the container being walked. If an action throws, the rest of its batch is dropped.
    batch.swap(_queue);
    for (auto& action : batch) action(engine);
}

void SimScreen::ApplySleepTimeout(int value) {
    _calls.Add("screen: SleepTimeout " + std::to_string(value));
}

void SimScreen::ApplyVSyncCount(int value) {
    _calls.Add("screen: VSyncCount " + std::to_string(value));
}

void SimScreen::ApplyTargetFrameRate(int value) {
    _calls.Add("screen: TargetFrameRate " + std::to_string(value));
}

// The state goes into the list for good, so a video's index stays the same after its output dies.
// The output holds references to the record, the clock and the delay knob, so the factory must
// outlive it, and a changed knob also affects videos still opening.
std::unique_ptr<IVideoOutput> SimMedia::CreateVideoOutput() {
    _videos.push_back(std::make_shared<SimVideoState>());
    return std::make_unique<SimVideoOutput>(_calls, _clock, openDelayFrames, _videos.back());
}

std::unique_ptr<IAudioOutput> SimMedia::CreateAudioOutput() {
    _audios.push_back(std::make_shared<SimAudioState>());
    return std::make_unique<SimAudioOutput>(_calls, _audios.back());
}

int SimMedia::LiveVideoOutputs() const {
    return static_cast<int>(std::count_if(_videos.begin(), _videos.end(),
                                          [](const auto& video) { return video->alive; }));
}

// Goes by the URL rather than the opened flag, so a video still within its opening delay counts,
// and so does a stopped one until Close.
int SimMedia::OpenVideos() const {
    return static_cast<int>(std::count_if(_videos.begin(), _videos.end(), [](const auto& video) {
        return video->alive && !video->url.empty();
    }));
}

int SimMedia::LiveAudioOutputs() const {
    return static_cast<int>(std::count_if(_audios.begin(), _audios.end(),
                                          [](const auto& audio) { return audio->alive; }));
}

// A canned GET waiting for Release or its stop. The callback is optional because it is registered
// only after the entry is in the list, and it is declared last so that it is unregistered before
// the other members are destroyed.
struct SimWeb::Held {
    WebRequest request;
    std::function<void(WebResult)> done;
    std::optional<std::stop_callback<std::function<void()>>> stop;
};

SimWeb::SimWeb(CallRecord& calls) : _calls(calls) {}

SimWeb::~SimWeb() = default;

// Answers every held GET of this URL, in the order they came. The URL stays in the knob, so later
// GETs of it are held again.
void SimWeb::Release(const std::string& url) {
    std::vector<std::shared_ptr<Held>> released;
    {
        Async::MutexLock lock(_heldMutex);
        _ended.clear();
        for (auto it = _held.begin(); it != _held.end();) {
            if ((*it)->request.url == url) {
                released.push_back(*it);
                it = _held.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Completions run without the lock, because one may call Get or Release, which take it.
    for (auto& entry : released) {
        // Waits for a stop callback already running on another thread. That callback no longer
        // finds the entry in the list and returns, so the completion is called once, by Answer.
        entry->stop.reset();
        Answer(std::move(entry->request), entry->done);
    }
}

// On the thread that requested the stop; the entry itself goes on a later call, not inside its
// own stop callback.
void SimWeb::Stopped(Held* stopped) {
    std::function<void(WebResult)> done;
    std::string url;
    {
        Async::MutexLock lock(_heldMutex);
        auto it = std::find_if(_held.begin(), _held.end(),
                               [stopped](const auto& entry) { return entry.get() == stopped; });
        // Release has already taken the entry and will answer it, so there is nothing to do here.
        if (it == _held.end()) return;
        // Copied out under the lock, since the entry may be freed by a later call once the lock is
        // gone.
        done = stopped->done;
        url = stopped->request.url;
        // Keeps the entry alive past the erase: its stop callback is the very code now running and
        // must not be destroyed from within.
        _ended.push_back(*it);
        _held.erase(it);
    }
    _calls.Add("web: Stopped " + url);
    done(WebResult{{}, 0, "The operation was canceled.", true});
}

void SimWeb::Get(WebRequest request, std::function<void(WebResult)> given) {
    _calls.Add("web: GET " + request.url);
    _inFlight->fetch_add(1);
    // Out of flight before the completion runs: once the engine has taken the result (a frame
    // waits for that), the count is back.
    auto done = [inFlight = _inFlight, given = std::move(given)](WebResult result) {
        inFlight->fetch_sub(1);
        given(std::move(result));
    };
    // The other transport comes first: while it is set, neither the held URLs nor the canned
    // answers are looked at.
    if (_real != nullptr) {
        _real->Get(std::move(request), std::move(done));
        return;
    }
    if (held.count(request.url) != 0) {
        auto entry = std::make_shared<Held>();
        entry->request = std::move(request);
        entry->done = std::move(done);
        {
            Async::MutexLock lock(_heldMutex);
            _ended.clear();
            _held.push_back(entry);
        }
        // Registered last and outside the lock: if the stop was already requested, the callback
        // runs right here, takes the mutex and must find the entry in the list.
        entry->stop.emplace(entry->request.stop,
                            std::function<void()>([this, raw = entry.get()] { Stopped(raw); }));
        return;
    }
    // Runs on the calling thread, so the completion has been called by the time Get returns.
    Answer(std::move(request), done);
}

// Works on a copy of the canned answer, so the same one can serve many requests. The order of
// checks decides what the caller sees: a requested stop wins over a canned error, and both come
// before the head or body is delivered.
void SimWeb::Answer(WebRequest request, const std::function<void(WebResult)>& done) {
    auto found = results.find(request.url);
    WebResult answer = found != results.end() ? found->second : defaultResult;
    if (request.stop.stop_requested()) {
        done(WebResult{{}, 0, "The operation was canceled.", true});
        return;
    }
    if (!answer.error.empty()) {
        done(std::move(answer));
        return;
    }
    WebHead head{answer.status, 0, answer.bytes.size(), answer.bytes.size()};
    // For a body of 10 bytes and a start of 4, the first 4 are cut, the status becomes 206 and the
    // length 6, while the head's last value stays 10. A start of 10 leaves an empty body; a start
    // beyond 10 is ignored and the whole body is sent.
    if (request.from > 0 && request.from <= answer.bytes.size()) {
        answer.bytes.erase(answer.bytes.begin(),
                           answer.bytes.begin() + static_cast<std::ptrdiff_t>(request.from));
        head.status = 206;
        head.start = request.from;
        head.length = answer.bytes.size();
    }
    // Checked after the cut, so only the bytes to be sent count; 0 means no limit. An oversized
    // body fails before onHead, so the receiver gets nothing.
    if (request.maxBytes > 0 && answer.bytes.size() > request.maxBytes) {
        done(WebResult{{},
                       0,
                       "The answer's body is larger than the limit of " +
                           std::to_string(request.maxBytes) + " bytes",
                       false});
        return;
    }
    try {
        if (request.onHead) request.onHead(head);
        // Taken before the body is cleared, so that the progress still reports the full size.
        const std::uint64_t size = answer.bytes.size();
        if (request.onBody) {
            request.onBody(std::string_view(reinterpret_cast<const char*>(answer.bytes.data()),
                                            answer.bytes.size()));
            // A body given to the receiver is not delivered again in the result; without a
            // receiver it stays there.
            answer.bytes.clear();
        }
        if (request.onProgress) request.onProgress(WebProgress{size, size});
    } catch (const std::exception& failure) {
        done(WebResult{{}, 0, failure.what(), false});
        return;
    }
    // Outside the try block, so an exception from the completion itself is not caught here and
    // cannot lead to a second call.
    done(std::move(answer));
}

void SimAudioClipLoader::Load(const std::string& url, std::stop_token stop,
                              std::function<void(AudioClipResult)> done) {
    _calls.Add("audioClips: Load " + url);
    WebRequest request;
    request.url = url;
    request.stop = std::move(stop);
    // Captures the shared counter rather than the loader, so the completion may run after the
    // loader is gone. Only an error text fails the load; the status is not looked at, and the clip
    // keeps the size of the bytes, not the bytes.
    _web.Get(std::move(request), [url, live = _liveClips, done = std::move(done)](WebResult web) {
        AudioClipResult result;
        if (!web.error.empty()) {
            result.error = web.error;
        } else {
            result.clip = std::make_shared<SimAudioClip>(url, web.bytes.size(), live);
        }
        done(std::move(result));
    });
}

void SimAdverts::Initialize() {
    _calls.Add("adverts: Initialize");
    initialized = true;
}

void SimAdverts::LoadInterstitial() {
    _calls.Add("adverts: LoadInterstitial");
}

void SimAdverts::ShowInterstitial() {
    _calls.Add("adverts: ShowInterstitial");
    // With the knob off nothing new is shown, but an interstitial already showing stays until it
    // is completed.
    _showing = _showing || showsInterstitial;
}

IAdverts::Subscription SimAdverts::SubscribeInterstitialCompleted(CompletedHandler handler) {
    _calls.Add("adverts: Subscribe");
    // Numbers start at 1 and are not reused after an unsubscribe, so an old subscription cannot
    // remove a newer handler.
    _handlers.emplace_back(++_last, std::move(handler));
    return _last;
}

void SimAdverts::UnsubscribeInterstitialCompleted(Subscription subscription) {
    _calls.Add("adverts: Unsubscribe");
    std::erase_if(_handlers, [subscription](const auto& h) { return h.first == subscription; });
}

void SimAdverts::CompleteInterstitial(const std::string& network, const std::string& placement) {
    // Cleared before the handlers run, so they see the interstitial as closed and may show the
    // next one.
    _showing = false;
    // Walks a copy, because a handler may subscribe or unsubscribe. Such changes count from the
    // next completion: a handler removed during this round is still called.
    auto handlers = _handlers;
    for (auto& [subscription, handler] : handlers) handler(network, placement);
}

void SimShareSheet::ShareUrl(const std::string& url, const std::string& subject) {
    _calls.Add("share: ShareUrl " + url + " subject=" + subject);
}

PermissionState SimPermissions::Request(const std::string& permission) {
    _calls.Add("permissions: Request " + permission);
    return state;
}

void SimUrlOpener::OpenUrl(const std::string& url) {
    _calls.Add("urls: OpenUrl " + url);
}

LocalDateTime SimLocalClock::Now() {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4; the result
    // is converted back the same way.
    tm.tm_year = start.year - 1900;
    tm.tm_mon = start.month - 1;
    tm.tm_mday = start.day;
    tm.tm_hour = start.hour;
    tm.tm_min = start.minute;
    tm.tm_sec = start.second;
    // Civil arithmetic without a time zone: the fake has no daylight saving jumps.
    const std::time_t base = timegm(&tm);
    // Cut down to whole seconds: with frames of 40 ms, frame 24 (0.96 s) still shows the start
    // time and frame 25 shows one second more.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        SimClock::FrameLength * static_cast<std::int64_t>(_clock.Frames()));
    const std::time_t now = base + static_cast<std::time_t>(elapsed.count());
    std::tm out{};
    gmtime_r(&now, &out);
    return LocalDateTime{out.tm_year + 1900, out.tm_mon + 1, out.tm_mday,
                         out.tm_hour,        out.tm_min,     out.tm_sec};
}

SimPlatform::SimPlatform() = default;

SimPlatform::~SimPlatform() = default;

SimLiveCounts SimPlatform::LiveCounts() const {
    // Filled by position into fields that are all int, so the order must follow the declaration of
    // SimLiveCounts; a swap would still compile.
    return {media.LiveVideoOutputs(), media.OpenVideos(), media.LiveAudioOutputs(),
            audioClips.LiveClips(), web.InFlight()};
}

Platform SimPlatform::GetPlatform() {
    Platform p;
    p.log = &log;
    p.clock = &clock;
    p.input = &input;
    p.renderer = &renderer;
    p.screen = &screen;
    p.media = &media;
    p.audioClips = &audioClips;
    p.web = &web;
    p.adverts = &adverts;
    p.shareSheet = &shareSheet;
    p.permissions = &permissions;
    p.urls = &urls;
    p.localClock = &localClock;
    p.randomSeed = randomSeed;
    p.sharedStorageRoot = sharedStorageRoot;
    return p;
}

}  // namespace Engine::Sim
