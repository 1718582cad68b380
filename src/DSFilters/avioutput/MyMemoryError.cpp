/*
 * Stores a fixed text, or none when that allocation fails too.
 */
#include <avioutput/MyMemoryError.h>

#include <cstring>

MyMemoryError::MyMemoryError() noexcept {
    if (char* out = buffer()) std::strcpy(out, "Out of memory");
}
