// The campaign's results: runs.jsonl, summary.json, the printed table, the
// plots (drawn by outputs/CampaignPlots.cpp) and the exit status.
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <optional>

#include "mission/MissionRunner.h"
#include "studies/CampaignInternal.h"

namespace karvo::runner::campaign {

namespace fs = std::filesystem;
using nlohmann::json;
using detail::at;
using detail::kFigures;

namespace {

// Each percentile becomes a key through "p{:g}": p1, p5, p50, p95 and p99.
constexpr double kPercentiles[] = {1, 5, 50, 95, 99};

// Numbers are shown with four significant digits, and anything else, such as a null percentile, as
// "-".
std::string fmtValue(const json& v) { return v.is_number() ? fmt::format("{:.4g}", v.get<double>()) : "-"; }

void printSummary(const json& sum, std::ostream& out) {
    out << fmt::format("runs {}, succeeded {} ({:.1f} %)\n", sum["runs"].get<long>(), sum["succeeded"].get<long>(),
                       sum["success_rate"].get<double>() * 100.0);
    // The status keys are strings held in a std::map, so they print in text order, for example
    // "10" before "2".
    for (const auto& [status, count] : sum["exit_statuses"].items())
        out << fmt::format("  exit status {}: {}\n", status, count.get<long>());
    out << fmt::format("{:<32}{:>6}{:>11}{:>11}{:>11}{:>11}{:>11}{:>11}{:>11}  {}\n", "figure", "n", "min", "p1", "p5",
                       "p50", "p95", "p99", "max", "worst runs (min, max)");
    for (const CampaignFigure& f : kFigures) {
        const json& x = sum["figures"][f.key];
        out << fmt::format("{:<32}{:>6}{:>11}{:>11}{:>11}{:>11}{:>11}{:>11}{:>11}  {}, {}\n", f.key,
                           x["count"].get<long>(), fmtValue(at(x, {"min", "value"})), fmtValue(x["p1"]),
                           fmtValue(x["p5"]), fmtValue(x["p50"]), fmtValue(x["p95"]), fmtValue(x["p99"]),
                           fmtValue(at(x, {"max", "value"})), at(x, {"min", "run"}).dump(),
                           at(x, {"max", "run"}).dump());
    }
}

}  // namespace

namespace detail {

json writeRunsAndSummary(const std::vector<json>& runs, const json& meta, const fs::path& outDir) {
    std::string text;
    // Each run is dumped compactly on its own line, in the order given.
    for (const json& r : runs) text += r.dump() + '\n';
    json sum = summarise(runs);
    sum["campaign"] = meta;
    writeText(outDir / "runs.jsonl", text);
    // The summary carries the campaign metadata under "campaign" and is written indented by two.
    writeText(outDir / "summary.json", sum.dump(2) + '\n');
    return sum;
}

int finish(const std::vector<json>& runs, const json& incomplete, const fs::path& outDir, bool plots, bool quiet,
           std::ostream& out, std::ostream& err) {
    json meta = incomplete;
    // The campaign.json written here, and the copy inside summary.json, both say "complete": true.
    meta["complete"] = true;
    json sum;
    try {
        sum = writeRunsAndSummary(runs, meta, outDir);
        if (plots) {
            realFolder(outDir / "plots");
            writeCampaignPlots(runs, kFigures, outDir / "plots");
        }
        // campaign.json is written last. If writing the runs, the summary or the plots throws,
        // this call never writes it and returns writeFailed.
        writeText(outDir / "campaign.json", meta.dump(2) + '\n');
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::writeFailed;
    }
    if (!quiet) printSummary(sum, out);
    // The runs that did not meet their verdicts, by run (a few).
    std::string failed;
    long nFailed = 0;
    for (const json& r : runs) {
        const json st = at(r, {"exit_status"});
        // A run counts as failed unless its exit_status is an integer equal to completed, so a
        // missing or non-integer status counts as failed.
        if (st.is_number_integer() && st.get<long>() == exitcode::completed) continue;
        // At most 20 runs are named. For example, with 23 failed runs, 20 are listed and " and 3
        // more" is added.
        if (++nFailed <= 20) failed += fmt::format("{}{} (exit {})", failed.empty() ? "" : ", ", at(r, {"run"}).dump(), st.dump());
    }
    if (nFailed > 0 && !quiet)
        out << fmt::format("runs that did not meet their verdicts: {}{}\n", failed,
                           nFailed > 20 ? fmt::format(" and {} more (runs.jsonl)", nFailed - 20) : "");
    return campaignExitStatus(runs);
}


}  // namespace detail

json summarise(const std::vector<json>& runs) {
    json sum;
    long ok = 0;
    std::map<std::string, long> statuses;
    for (const json& r : runs) {
        // A missing exit_status counts as internal, both in the success count and in the status
        // tally.
        const int st = r.value("exit_status", exitcode::internal);
        ok += st == exitcode::completed;
        ++statuses[std::to_string(st)];
    }
    sum["runs"] = static_cast<long>(runs.size());
    sum["succeeded"] = ok;
    // An empty campaign gets a rate of 0 instead of a division by zero.
    sum["success_rate"] = runs.empty() ? 0.0 : static_cast<double>(ok) / static_cast<double>(runs.size());
    sum["exit_statuses"] = statuses;
    for (const CampaignFigure& f : kFigures) {
        std::vector<double> v;
        const json* lo = nullptr;
        const json* hi = nullptr;
        for (const json& r : runs) {
            const json x = at(r, {f.key});
            if (!x.is_number()) continue;
            v.push_back(x.get<double>());
            // The comparisons are strict, so on ties the earliest run keeps the min or max. The
            // pointers refer into runs and are used only while runs is alive.
            if (!lo || x.get<double>() < (*lo)[f.key].get<double>()) lo = &r;
            if (!hi || x.get<double>() > (*hi)[f.key].get<double>()) hi = &r;
        }
        json fj;
        fj["count"] = static_cast<long>(v.size());
        for (double p : kPercentiles) {
            const double q = percentile(v, p);
            // A non-finite result from percentile is stored as null, and printSummary later shows
            // it as "-".
            fj[fmt::format("p{:g}", p)] = std::isfinite(q) ? json(q) : json(nullptr);
        }
        auto worst = [&](const json* r) {
            // Each extreme records its value, run and seed, with the seed "" when absent. With no
            // numeric values, min and max are null.
            return r ? json{{"value", (*r)[f.key]}, {"run", (*r)["run"]}, {"seed", r->value("seed", "")}} : json(nullptr);
        };
        fj["min"] = worst(lo);
        fj["max"] = worst(hi);
        sum["figures"][f.key] = fj;
    }
    return sum;
}

int campaignExitStatus(const std::vector<json>& runs) {
    std::optional<long> common;
    for (const json& r : runs) {
        const json st = at(r, {"exit_status"});
        // A status that is missing or not an integer is treated as internal.
        const long code = st.is_number_integer() ? st.get<long>() : exitcode::internal;
        if (!common) common = code;
        else if (*common != code) return exitcode::missedTarget;
    }
    // If every run shares one status, that status is returned; one differing run gives
    // missedTarget, and no runs give completed.
    return common ? static_cast<int>(*common) : exitcode::completed;
}

}  // namespace karvo::runner::campaign
