/*
 * Keeps the verdicts in one vector sorted by name, finding or inserting each by binary search.
 * Beside it is a list of names marked unobserved, in the order they were marked.
 */
#include "observation/Verdicts.h"

#include <algorithm>

namespace karvo::runner {

Verdict& Verdicts::slot(const std::string& name) {
    auto at = std::lower_bound(all_.begin(), all_.end(), name,
                               [](const Verdict& v, const std::string& n) { return v.name < n; });
    if (at == all_.end() || at->name != name) at = all_.insert(at, Verdict{name, std::nullopt, true});
    return *at;
}

void Verdicts::decide(const std::string& name, std::optional<bool> holds) {
    Verdict& v = slot(name);
    v.holds = holds;
    v.observed = true;
    unobserved_.erase(std::remove(unobserved_.begin(), unobserved_.end(), name), unobserved_.end());
}

void Verdicts::notObserved(const std::string& name) {
    Verdict& v = slot(name);
    v.holds = std::nullopt;
    // Only a verdict that was observed until now (new ones included) joins the list, so marking a
    // name twice lists it once.
    if (v.observed) unobserved_.push_back(name);
    v.observed = false;
}

std::vector<std::string> Verdicts::failed() const {
    std::vector<std::string> names;
    for (const Verdict& v : all_)
        if (v.holds == false) names.push_back(v.name);
    return names;
}

}  // namespace karvo::runner
