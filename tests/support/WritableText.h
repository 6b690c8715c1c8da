// The simulator's interface takes texts as char*. Tests pass their literals
// through this: Text("earth") converts to a writable char* that lives until
// the end of the full expression.
#pragma once

#include <string>

namespace karvo::test {

class Text {
public:
    explicit Text(const char* s) : text_(s) {}
    operator char*() { return text_.data(); }

private:
    std::string text_;
};

}  // namespace karvo::test
