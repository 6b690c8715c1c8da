// Numbers in the shortest fixed-notation text that reads back to the same
// double, whole numbers with one decimal ("406129500.0"). The stage writes
// its timers and deflections this way; a save repeated while a value stands
// still reuses the text already made for it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace karvo {

// Writes the text of v into [out, end) and returns the end of the text
// (out, with nothing written, if it does not fit). No terminator.
inline char* FormatExact(double v, char* out, char* end) {
    const std::to_chars_result r = std::to_chars(out, end, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return out;
    char* at = r.ptr;
    if (std::find(out, at, '.') == at) {
        if (end - at < 2) return out;
        *at++ = '.';
        *at++ = '0';
    }
    return at;
}

// The text of the last value written through it.
class ExactTextMemo {
public:
    // Writes the text of v into [out, end) as FormatExact does.
    char* Write(double v, char* out, char* end) {
        // Same bits, same text (this tells -0 from 0 and keeps any NaN apart).
        if (length_ > 0 && std::memcmp(&v, &value_, sizeof v) == 0 &&
            static_cast<std::size_t>(end - out) >= length_) {
            std::memcpy(out, text_, length_);
            return out + length_;
        }
        char* at = FormatExact(v, out, end);
        const auto n = static_cast<std::size_t>(at - out);
        // Texts too long to keep (very large or very small values) are
        // made again each time.
        length_ = n <= sizeof text_ ? n : 0;
        if (length_ > 0) {
            std::memcpy(text_, out, n);
            value_ = v;
        }
        return at;
    }

private:
    double value_ = 0.0;
    std::size_t length_ = 0;  // 0: nothing kept
    char text_[40] = {};
};

}  // namespace karvo
