// The verdicts of a mission's target, decided once when the run ends
// (MissionRecorder::finish): the report writes them, the exit status and the
// console read them from here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace karvo::runner {

struct Verdict {
    std::string name;           // the report's key, e.g. "cut_by_apoapsis_rule"
    std::optional<bool> holds;  // nullopt: not judged (does not apply, or not observed)
    bool observed = true;       // false: the run never saw what it judges
};

class Verdicts {
public:
    // A verdict judged (holds) or not judged (nullopt); a name given again
    // is decided anew.
    void decide(const std::string& name, std::optional<bool> holds);
    // Not judged because the run never saw it (a scenario saved after the
    // cutoff, a burn stepped over whole).
    void notObserved(const std::string& name);

    // By name, as the report lists them.
    const std::vector<Verdict>& all() const { return all_; }
    // The names of those judged and found not to hold, by name.
    std::vector<std::string> failed() const;
    // The names of those not observed, in the order found.
    const std::vector<std::string>& unobserved() const { return unobserved_; }

private:
    Verdict& slot(const std::string& name);

    std::vector<Verdict> all_;
    std::vector<std::string> unobserved_;
};

}  // namespace karvo::runner
