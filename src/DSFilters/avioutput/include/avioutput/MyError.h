// The error raised by the AVI file writer: a formatted message of at most 255 characters.
#pragma once

#include <cstdarg>
#include <memory>

#if defined(__GNUC__)
#define QARN_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QARN_PRINTF_FORMAT(fmt, args)
#endif

class MyError {
public:
    static constexpr int kCapacity = 256;

    // printf rules; a message buffer that cannot be allocated leaves the error without a message.
    explicit MyError(const char* format, ...) QARN_PRINTF_FORMAT(2, 3);
    MyError(const MyError& other);
    MyError& operator=(const MyError& other);
    MyError(MyError&&) noexcept = default;
    MyError& operator=(MyError&&) noexcept = default;
    ~MyError() = default;

    // The message, or an empty text when there is none.
    const char* message() const noexcept { return buffer_ ? buffer_.get() : ""; }
    bool hasMessage() const noexcept { return buffer_ != nullptr; }

protected:
    MyError() noexcept = default;
    void setv(const char* format, va_list args) noexcept;
    char* buffer() noexcept;  // allocates on first use; null when that fails

private:
    std::unique_ptr<char[]> buffer_;
};
