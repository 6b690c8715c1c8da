// Shard folders joined into one campaign: their campaign.json and
// runs.jsonl read as untrusted input, checked, and written as one.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <streambuf>
#include <fstream>
#include <optional>

#include "mission/MissionRunner.h"
#include "studies/CampaignInternal.h"

namespace karvo::runner::campaign {

namespace fs = std::filesystem;
using nlohmann::json;
using detail::at;
using detail::kFigures;
using detail::kFormat;
using detail::kMaxRuns;
using detail::finish;
using detail::OutputBusy;
using detail::readText;

namespace {

// Caps a single runs.jsonl line at 1 MiB; a longer line is refused rather than kept in memory.
constexpr std::size_t kMaxRunLineBytes = 1 << 20;
// Caps campaign.json at 1 MiB, checked after readText has read it whole.
constexpr std::uintmax_t kMaxMetaBytes = 1 << 20;

// A whole number in [lo, hi], else nothing.
std::optional<long> wholeIn(const json& v, long lo, long hi) {
    // Unsigned values are tested first, because nlohmann also counts them as integers and
    // get<std::int64_t> cannot hold the values above INT64_MAX. Floats such as 3.0, booleans,
    // strings and null all give nothing.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Once u <= hi is known, the cast to long keeps u's value, so the lower-bound test on it
        // is exact.
        if (u > static_cast<std::uint64_t>(hi) || static_cast<long>(u) < lo) return std::nullopt;
        return static_cast<long>(u);
    }
    if (!v.is_number_integer()) return std::nullopt;
    const auto x = v.get<std::int64_t>();
    if (x < lo || x > hi) return std::nullopt;
    return static_cast<long>(x);
}

// The next line of `in` (without its end), at most `cap` bytes; false at the end.
bool nextLine(std::istream& in, std::string& line, std::size_t cap, bool& tooLong) {
    // Bytes are taken straight from the stream buffer, one at a time, and the stream's own state
    // flags are left alone.
    line.clear();
    tooLong = false;
    std::streambuf* sb = in.rdbuf();
    bool any = false;
    for (;;) {
        const int ch = sb->sbumpc();
        // A last line without a trailing newline still counts as a line. Only an input that is
        // empty at the call gives false.
        if (ch == std::char_traits<char>::eof()) return any;
        any = true;
        if (ch == '\n') return true;
        // Past cap bytes, the rest of the line is still consumed up to its newline but dropped, so
        // the next call starts on the following line. A '\r' before the newline stays in the line.
        if (line.size() < cap) line.push_back(static_cast<char>(ch));
        else tooLong = true;
    }
}

// A shard's runs.jsonl read through its descriptor: only a regular file is
// opened (a FIFO would block the merge for ever, a device never end), and
// checked on the open descriptor, so that nothing can be swapped in between.
class ShardRuns : public std::streambuf {
public:
    explicit ShardRuns(const fs::path& path) {
        // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO. Reads from a
        // regular file are not affected by it.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            throw DispersionError(fmt::format("{}: {}", path.string(),
                                              errno == ENOENT ? "does not exist"
                                                              : fmt::format("cannot be read ({})", std::strerror(errno))));
        struct stat st {};
        // When fstat fails, st stays zeroed, so the message below falls through to "is not a
        // regular file".
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            const mode_t mode = st.st_mode;
            ::close(fd_);
            fd_ = -1;
            throw DispersionError(fmt::format("{}: {}", path.string(),
                                              S_ISDIR(mode)                    ? "is a folder, not a file"
                                              : S_ISCHR(mode) || S_ISBLK(mode) ? "is a device, not a regular file"
                                              : S_ISFIFO(mode) ? "is a FIFO (named pipe), not a regular file"
                                                               : "is not a regular file"));
        }
    }
    ~ShardRuns() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // Each object owns its descriptor and closes it on destruction, so copying is forbidden.
    ShardRuns(const ShardRuns&) = delete;
    ShardRuns& operator=(const ShardRuns&) = delete;

protected:
    // Each refill reads up to 64 KiB and retries after EINTR. A read error ends the input just as
    // end of file does.
    int_type underflow() override {
        ssize_t n = 0;
        do {
            n = ::read(fd_, buf_, sizeof buf_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return traits_type::eof();
        setg(buf_, buf_, buf_ + n);
        return traits_type::to_int_type(buf_[0]);
    }

private:
    int fd_ = -1;
    char buf_[65536];
};

}  // namespace

json readShardMeta(const std::string& text, const std::string& fileName) {
    // With exceptions off, malformed text parses to a discarded value, which then fails the
    // is_object test below.
    json m = json::parse(text, nullptr, false);
    const json format = at(m, {"format"});
    if (!m.is_object() || !format.is_string() || format.get<std::string>() != kFormat)
        throw DispersionError(fmt::format("{}: not a campaign's campaign.json (no \"format\": \"{}\")", fileName, kFormat));
    // A missing "runs" becomes null through operator[], and wholeIn refuses null. The offending
    // value is cut to 40 characters in the message.
    if (!wholeIn(m["runs"], 1, kMaxRuns))
        throw DispersionError(fmt::format("{}: \"runs\" must be a whole number from 1 to {}, not {}", fileName,
                                          kMaxRuns, m["runs"].dump().substr(0, 40)));
    // Only an explicit false is refused; a missing or true "complete" is accepted.
    if (const json complete = at(m, {"complete"}); complete.is_boolean() && !complete.get<bool>())
        throw DispersionError(fmt::format("{}: an interrupted campaign (\"complete\": false); run its command again "
                                          "to fly the rest of its runs",
                                          fileName));
    // Removing "shard" and "complete" leaves only what every shard of one campaign shares, so
    // mergeCampaign can compare the metadata of shards for equality.
    m.erase("shard");
    m.erase("complete");
    return m;
}

void readRunLines(std::istream& in, const std::string& fileName, long runCount, std::map<long, json>& runs) {
    std::string l;
    bool tooLong = false;
    // n counts every line, blank ones included, so messages cite the line's true number in the
    // file.
    for (long n = 1; nextLine(in, l, kMaxRunLineBytes, tooLong); ++n) {
        auto refuse = [&](const std::string& what) {
            return DispersionError(fmt::format("{}:{}: {}", fileName, n, what));
        };
        // The length is checked before the empty test, so an overlong line is refused even if
        // nothing of it was kept.
        if (tooLong) throw refuse(fmt::format("line longer than {} bytes", kMaxRunLineBytes));
        if (l.empty()) continue;
        json j = json::parse(l, nullptr, false);
        if (!j.is_object()) throw refuse("not a run line (a JSON object)");
        // A run index must fall in 0..runCount-1. For example, with runs 100 a "run" of 100 is
        // refused.
        const auto k = wholeIn(at(j, {"run"}), 0, runCount - 1);
        if (!k) throw refuse(fmt::format("\"run\" must be a whole number from 0 to {} (campaign.json runs {})",
                                         runCount - 1, runCount));
        if (!wholeIn(at(j, {"exit_status"}), 0, 255)) throw refuse("\"exit_status\" must be a whole number from 0 to 255");
        if (j.contains("seed") && !j["seed"].is_string()) throw refuse("\"seed\" must be a string");
        for (const CampaignFigure& f : kFigures) {
            const json x = at(j, {f.key});
            // Every figure has to be null or a finite number no larger than 1e15 in magnitude. NaN
            // and infinity are refused.
            if (!x.is_null() && !(x.is_number() && std::isfinite(x.get<double>()) && std::abs(x.get<double>()) <= 1e15))
                throw refuse(fmt::format("\"{}\" must be a number within +-1e15 or null", f.key));
        }
        if (j.contains("dispersion") && !j["dispersion"].is_null() && !j["dispersion"].is_object())
            throw refuse("\"dispersion\" must be an object or null");
        // The map is shared across all shards, so the same run found in two folders is refused as
        // well.
        if (!runs.emplace(*k, std::move(j)).second) throw refuse(fmt::format("run {} given twice", *k));
    }
}

int mergeCampaign(const std::vector<fs::path>& dirs, const fs::path& outDir, bool plots, bool quiet,
                  std::ostream& out, std::ostream& err) {
    // The lock lives outside the try block, so it stays held through finish() and is released only
    // when the function returns.
    std::optional<detail::OutputLock> lock;
    try {
        json meta;
        std::map<long, json> all;
        for (const fs::path& d : dirs) {
            const fs::path metaPath = d / "campaign.json", runsPath = d / "runs.jsonl";
            const std::string metaText = readText(metaPath);
            if (metaText.size() > kMaxMetaBytes)
                throw DispersionError(fmt::format("{}: larger than {} bytes", metaPath.string(), kMaxMetaBytes));
            const json m = readShardMeta(metaText, metaPath.string());
            // The first folder's metadata becomes the reference, and each later folder must match
            // it exactly once "shard" and "complete" are stripped.
            if (meta.is_null()) meta = m;
            else if (m != meta)
                throw DispersionError(fmt::format("{}: a different campaign (scenario, seed, runs, dispersions or "
                                                  "options) than {}",
                                                  metaPath.string(), (dirs.front() / "campaign.json").string()));
            ShardRuns buf(runsPath);
            std::istream in(&buf);
            // The run count always comes from the first folder's metadata, which every later
            // folder has already matched.
            readRunLines(in, runsPath.string(), meta["runs"].get<long>(), all);
        }
        // Reached only when dirs is empty.
        if (meta.is_null()) throw DispersionError("merge: no folders");
        const long runs = meta["runs"].get<long>();
        // Every run is within 0..runs-1 and there once: missing ones are the rest.
        if (static_cast<long>(all.size()) != runs) {
            // This walks the ordered keys until a key differs from its position. For example, with
            // runs 5 and keys {0,1,3}, it stops at 3 and first becomes 2.
            long first = 0;
            for (const auto& entry : all) {
                if (entry.first != first) break;
                ++first;
            }
            throw DispersionError(fmt::format("merge: {} of the {} runs (campaign.json runs) are missing, the first "
                                              "run {}; every run 0 to {} must be in one of the folders' runs.jsonl",
                                              runs - static_cast<long>(all.size()), runs, first, runs - 1));
        }
        // The merged output is written with the shard value "0/1".
        meta["shard"] = "0/1";
        fs::create_directories(outDir);
        try {
            lock.emplace(outDir, fmt::format("campaign merge of {} folders", dirs.size()));
        } catch (const OutputBusy&) {
            // A busy output folder goes to the outer handler and gets badInput. Any other failure
            // to take the lock counts as writeFailed.
            throw;
        } catch (const std::exception& e) {
            err << e.what() << '\n';
            return exitcode::writeFailed;
        }
        std::vector<json> lines;
        // The map is ordered by run, so the lines come out sorted by run number.
        for (auto& [k, j] : all) lines.push_back(std::move(j));
        return finish(lines, meta, outDir, plots, quiet, out, err);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::badInput;
    }
}

}  // namespace karvo::runner::campaign
