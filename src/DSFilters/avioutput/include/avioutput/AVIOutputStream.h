// One stream of an AVI file: its 'strh' header, its 'strf' format block and the file it writes to.
#pragma once

#include <avioutput/AVIFormat.h>
#include <platform/wintypes.h>

#include <memory>

class AVIOutput;

class AVIOutputStream {
public:
    explicit AVIOutputStream(AVIOutput* owner) noexcept;
    AVIOutputStream(const AVIOutputStream&) = delete;
    AVIOutputStream& operator=(const AVIOutputStream&) = delete;
    virtual ~AVIOutputStream();

    // Writes one chunk of this stream through the owner; errors of the owner pass through.
    virtual bool write(DWORD flags, const void* data, DWORD size, DWORD samples, int streamNumber) = 0;
    // Completes the stream header before the file's headers are rewritten.
    virtual bool finalize();

    // Makes the format block formatSize bytes long. The block is kept when the size is unchanged,
    // otherwise replaced by a new uninitialised one; false (and no block) when allocation fails.
    bool allocFormat(DWORD formatSize) noexcept;
    BYTE* format() noexcept { return format_.get(); }
    const BYTE* format() const noexcept { return format_.get(); }
    DWORD formatSize() const noexcept { return formatSize_; }

    avi::StreamHeader& header() noexcept { return header_; }
    const avi::StreamHeader& header() const noexcept { return header_; }
    AVIOutput* owner() const noexcept { return owner_; }

private:
    DWORD formatSize_ = 0;
    std::unique_ptr<BYTE[]> format_;
    AVIOutput* owner_;
    avi::StreamHeader header_{};
};
