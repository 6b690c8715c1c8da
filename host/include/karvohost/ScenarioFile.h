// The objects behind the interface's FILEHANDLEs: a reader that hands a
// vessel its block of scenario lines, a writer that collects the lines a
// vessel saves, and the class configuration handed to clbkSetClassCaps.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "OrbiterAPI.h"

namespace karvo::host {

class ScenarioReader;
class ScenarioWriter;

class ScenarioFile {
public:
    virtual ~ScenarioFile() = default;
    FILEHANDLE handle() { return reinterpret_cast<FILEHANDLE>(this); }
    static ScenarioFile* fromHandle(FILEHANDLE h) { return reinterpret_cast<ScenarioFile*>(h); }
    // What kind of file a handle stands for (null: not that kind). Cheaper
    // than a dynamic_cast on every item a vessel writes.
    virtual ScenarioReader* asReader() { return nullptr; }
    virtual ScenarioWriter* asWriter() { return nullptr; }
};

// A scenario error: "file:line: message". line 0 means the file as a whole.
class ScenarioError : public std::runtime_error {
public:
    ScenarioError(std::string file, int line, const std::string& message);
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    const std::string& message() const { return message_; }

private:
    std::string file_;
    int line_;
    std::string message_;
};

// A line of a scenario file with its 1-based line number.
struct ScenarioLine {
    int number = 0;
    std::string text;
};

// Hands out one vessel's block through oapiReadScenario_nextline. Each line
// is given without leading blanks (and without its comment); the buffer
// stays valid until the next call. The end of the list is the block's END.
class ScenarioReader : public ScenarioFile {
public:
    ScenarioReader(std::string fileName, std::vector<ScenarioLine> lines)
        : fileName_(std::move(fileName)), lines_(std::move(lines)) {}

    ScenarioReader* asReader() override { return this; }
    bool next(char*& line);
    const std::string& fileName() const { return fileName_; }
    int currentLine() const { return current_; }  // number of the last line handed out
    const std::vector<ScenarioLine>& lines() const { return lines_; }

    // The block a vessel's clbkLoadStateEx is reading while the scope
    // stands (null outside): what the module writes to the simulator's log
    // then is shown with the file and the line it had just read.
    static const ScenarioReader* loading();
    class LoadingScope {
    public:
        explicit LoadingScope(const ScenarioReader& r);
        ~LoadingScope();
        LoadingScope(const LoadingScope&) = delete;
        LoadingScope& operator=(const LoadingScope&) = delete;

    private:
        const ScenarioReader* previous_;
    };

private:
    std::string fileName_;
    std::vector<ScenarioLine> lines_;
    std::size_t index_ = 0;
    int current_ = 0;
    std::vector<char> buffer_;
};

// Collects "  KEY value" lines. Numbers are written in fixed notation with 6
// decimals, trailing zeros stripped but one decimal kept (1 -> "1.0").
// An empty value gives the key alone ("  ------").
//
// A writer made with Content::OwnItems records instead each item as key and
// value text in one reused buffer, and leaves out the host's standard lines
// (SaveDefaultState writes nothing into it): a cheap way to look at the keys
// a vessel's own code writes, for a caller that reads the vessel's state
// from its record anyway.
class ScenarioWriter : public ScenarioFile {
public:
    enum class Content { Block, OwnItems };
    struct Item {
        std::string_view key, value;
    };

    explicit ScenarioWriter(Content content = Content::Block) : content_(content) {}
    ScenarioWriter* asWriter() override { return this; }

    void writeItem(std::string_view key, std::string_view value);
    void writeString(const char* key, const char* value);
    void writeInt(const char* key, int value);
    void writeFloat(const char* key, double value);
    void writeVec(const char* key, const VECTOR3& value);

    bool takesStandardLines() const { return content_ == Content::Block; }
    const std::vector<std::string>& lines() const { return lines_; }
    std::string text() const;  // the lines joined, each ending in '\n'

    // Content::OwnItems: the items in the order written. Numbers written by
    // writeFloat and writeVec are kept as numbers and formatted only when
    // their value is asked for. Keys stay valid until the next write or
    // clear(); a value until the next call of value() or item().
    std::size_t itemCount() const { return items_.size(); }
    std::string_view key(std::size_t i) const {
        const ItemSpan& s = items_.at(i);
        return std::string_view(buffer_).substr(s.key, s.keyLength);
    }
    std::string_view value(std::size_t i) const;
    Item item(std::size_t i) const { return {key(i), value(i)}; }
    void clear();  // forgets lines and items, keeps the storage

private:
    struct ItemSpan {
        std::size_t key, keyLength, valueLength;  // a text value follows the key in buffer_
        std::size_t numberCount, firstNumber;     // numbers: numberCount > 0, kept in numbers_
    };
    void recordNumbers(const char* key, const double* values, std::size_t count);

    Content content_;
    std::vector<std::string> lines_;
    std::string buffer_;
    std::vector<double> numbers_;
    std::vector<ItemSpan> items_;
    mutable std::string valueText_;
};

// The scenario number format: 1 -> "1.0", 0.5 -> "0.5", 6771000 -> "6771000.0",
// 0.1234567 -> "0.123457", -0.0000001 -> "0.0".
std::string formatNumber(double value);
// The same text written at `out`, which must hold kNumberTextCapacity
// characters (at most 63 are kept, as ever); returns the end. No terminator.
inline constexpr std::size_t kNumberTextCapacity = 64;
char* formatNumberTo(char* out, double value);

// The shortest fixed-notation text that reads back to the same double, with
// one decimal kept for whole numbers (1 -> "1.0", 0.1 -> "0.1",
// 6771000.125 -> "6771000.125"); the host's own standard lines use it.
std::string formatExact(double value);

}  // namespace karvo::host
