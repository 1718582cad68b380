/*
 * Destroys audio streams before the video stream and hands out audio streams by checked index,
 * null outside the range.
 */
#include <avioutput/AVIOutput.h>

AVIOutput::AVIOutput() noexcept = default;

AVIOutput::~AVIOutput() {
    audio_.clear();
    video_.reset();
}

AVIAudioOutputStream* AVIOutput::getAudioOutput(int i) noexcept {
    if (i < 0 || size_t(i) >= audio_.size()) return nullptr;
    return audio_[size_t(i)].get();
}
