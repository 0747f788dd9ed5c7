#include "playback/mixer_publishing.h"

#include "picture/ref_audio.h"
#include "platform/thread_checks.h"
#include "playback/playback_engine.h"

namespace korvel {

void PublishReverbSettings(PlaybackEngine& engine) {
    KORVEL_CHECK_THREAD(ui);  // the mailbox has one writer
    engine.reverbMailbox.Publish(engine.reverb);
    NoteLiveChange(engine);
}

bool ApplyPendingReverbChanges(PlaybackEngine& engine) {
    const bool requests = ApplyReverbRequests(engine.reverbState, engine.reverbRequests);
    // The return kept for replay after a rewind is the cleared state's: none
    // of it plays after the clear.
    if (requests) engine.reverbFramesRun = engine.reverbFrames;
    const bool settings = engine.reverbMailbox.Take(engine.mixReverb);
    return requests || settings;
}

void PublishMixerSettings(PlaybackEngine& engine) {
    KORVEL_CHECK_THREAD(ui);  // the fields it copies are the UI thread's
    MixerSettings settings;
    settings.masterGain = engine.masterGain;
    settings.soloVoice = engine.soloVoice.load();
    settings.groupGain = engine.groupGain;
    settings.groupMute = engine.groupMute;
    settings.groupSolo = engine.groupSolo;
    settings.masterMute = engine.masterMute;
    engine.mixerMailbox.Publish(settings);
    engine.publishedMasterGain.store(settings.masterGain, std::memory_order_relaxed);
    for (std::size_t g = 0; g < settings.groupGain.size(); ++g)
        engine.publishedGroupGain[g].store(settings.groupGain[g], std::memory_order_relaxed);
    NoteLiveChange(engine);
}

void PublishRefAudioGain(PlaybackEngine& engine) {
    KORVEL_CHECK_THREAD(ui);  // the strip's fields are the UI thread's
    // A muted reference stays silent while its fader moves.
    SetRefAudioGain(engine.refMute ? 0.0f : engine.refGain);
    NoteLiveChange(engine);
}

void ApplyPendingMixerChanges(PlaybackEngine& engine) {
    KORVEL_CHECK_THREAD(audio);  // the mailbox has one reader
    ApplyPendingReverbChanges(engine);
    engine.mixerMailbox.Take(engine.mix);
}

}  // namespace korvel
