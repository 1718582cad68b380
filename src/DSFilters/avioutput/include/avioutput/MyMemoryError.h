// "Out of memory" from the AVI file writer.
#pragma once

#include <avioutput/MyError.h>

class MyMemoryError : public MyError {
public:
    MyMemoryError() noexcept;
};
