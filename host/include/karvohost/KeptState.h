// A value kept aside for a while, read like a std::optional (test, ->, *),
// whose storage stays in place: keeping it again overwrites the same fields
// and dropping it only lowers the flag. The frame loop keeps and drops the
// step-start state of every body and vessel each frame.
#pragma once

namespace karvo::host {

template <class T>
class KeptState {
public:
    explicit operator bool() const { return kept_; }
    bool has_value() const { return kept_; }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }
    T& operator*() { return value_; }
    const T& operator*() const { return value_; }

    // Marks the value kept and gives its fields to be filled in.
    T& keep() {
        kept_ = true;
        return value_;
    }
    void reset() { kept_ = false; }

private:
    T value_{};
    bool kept_ = false;
};

}  // namespace karvo::host
