// Takes typed values off the front of a fuzzer's input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <typename T>
    T Take() {
        T value{};
        const size_t n = std::min(sizeof(T), size_);
        std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }
    // Up to n bytes, as an exactly sized heap block, so that reading past it is caught.
    std::vector<uint8_t> Bytes(size_t n) {
        n = std::min(n, size_);
        std::vector<uint8_t> out(data_, data_ + n);
        data_ += n;
        size_ -= n;
        return out;
    }
    std::vector<uint8_t> Rest() { return Bytes(size_); }
    size_t Left() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};
