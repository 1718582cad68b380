/*
 * Formats an error message into a heap buffer made on first use; the formatting constructor, the
 * copy operations and setv obtain it through buffer(), which returns null instead of throwing.
 */
#include <avioutput/MyError.h>

#include <cstdio>
#include <cstring>
#include <new>

MyError::MyError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    setv(format, args);
    va_end(args);
}

MyError::MyError(const MyError& other) {
    if (other.buffer_ && buffer()) std::memcpy(buffer_.get(), other.buffer_.get(), kCapacity);
}

MyError& MyError::operator=(const MyError& other) {
    if (this != &other) {
        if (!other.buffer_) {
            // Copying from an error without a message drops the old text.
            buffer_.reset();
        } else if (buffer()) {
            std::memcpy(buffer_.get(), other.buffer_.get(), kCapacity);
        }
    }
    return *this;
}

char* MyError::buffer() noexcept {
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) char[kCapacity]);
        // Starts as an empty string, so message() is readable before anything is formatted.
        if (buffer_) buffer_[0] = 0;
    }
    return buffer_.get();
}

void MyError::setv(const char* format, va_list args) noexcept {
    if (char* out = buffer()) {
        std::vsnprintf(out, kCapacity, format, args);
        out[kCapacity - 1] = 0;
    }
}
