// The simulator's interface takes texts as char* (writable), also where it
// only reads them. Fixed texts are copied into a buffer of this kind before
// they are passed, so that no string literal is handed over as char*.
#pragma once

#include <cstddef>

namespace karvo {

class TextBuffer {
public:
    static constexpr std::size_t kCapacity = 256;  // characters, terminating zero included

    // Longer texts are cut to kCapacity - 1 characters.
    explicit TextBuffer(const char* text) {
        std::size_t n = 0;
        if (text != nullptr)
            for (; n + 1 < kCapacity && text[n] != '\0'; ++n) buffer_[n] = text[n];
        buffer_[n] = '\0';
    }

    char* data() { return buffer_; }

private:
    char buffer_[kCapacity];
};

}  // namespace karvo
