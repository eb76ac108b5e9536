/*
 * Forwards playback calls to platform outputs, which each component creates through the engine's
 * media factory on first use and then keeps; even a query such as IsOpened creates one.
 */
#include "engine/audio_source.h"
#include "engine/engine.h"
#include "engine/video_player.h"

namespace Engine {

IVideoOutput& VideoPlayer::Output() const {
    if (!_output) _output = GetEngine().Media().CreateVideoOutput();
    return *_output;
}

void VideoPlayer::Open(const std::string& url, bool autoStart) {
    _url = url;
    // Local media is asked first; when it has a file, that is opened instead, while _url still
    // holds the URL asked for.
    if (ILocalMedia* local = GetEngine().LocalMedia()) {
        if (std::optional<std::filesystem::path> file = local->TakeFor(url)) {
            Output().OpenFile(file->string(), autoStart, isLooping);
            return;
        }
    }
    // isLooping is handed over as it stands at opening, so set it before.
    Output().Open(url, autoStart, isLooping);
}

void VideoPlayer::OpenFile(const std::string& path, bool autoStart) {
    _url = path;
    Output().OpenFile(path, autoStart, isLooping);
}

bool VideoPlayer::IsOpened() const {
    return Output().IsOpened();
}
void VideoPlayer::Play() {
    Output().Play();
}
void VideoPlayer::Pause() {
    Output().Pause();
}
void VideoPlayer::Stop() {
    Output().Stop();
}
void VideoPlayer::Close() {
    Output().Close();
}

IAudioOutput& AudioSource::Output() const {
    if (!_output) _output = GetEngine().Media().CreateAudioOutput();
    return *_output;
}

void AudioSource::SetClip(std::shared_ptr<AudioClip> clip) {
    // The component keeps its own share of the clip; null is passed on too.
    _clip = std::move(clip);
    Output().SetClip(_clip);
}

void AudioSource::Play() {
    Output().Play();
}
void AudioSource::Stop() {
    Output().Stop();
}

}  // namespace Engine
