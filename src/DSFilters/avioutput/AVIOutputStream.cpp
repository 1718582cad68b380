/*
 * Holds what an AVI file's streams share: the owner link and the format block.
 */
#include <avioutput/AVIOutputStream.h>

#include <new>

AVIOutputStream::AVIOutputStream(AVIOutput* owner) noexcept : owner_(owner) {}

AVIOutputStream::~AVIOutputStream() = default;

bool AVIOutputStream::finalize() {
    return true;
}

bool AVIOutputStream::allocFormat(DWORD formatSize) noexcept {
    if (format_ && formatSize_ == formatSize) return true;
    format_.reset();
    formatSize_ = formatSize;
    // A size of 0 still allocates one byte, so null means failure.
    format_.reset(new (std::nothrow) BYTE[formatSize ? formatSize : 1]);
    return format_ != nullptr;
}
