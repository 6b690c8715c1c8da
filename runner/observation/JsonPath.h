#pragma once
// Reading run records (a report, a line of runs.jsonl) that may come from
// elsewhere: a missing key or a value of the wrong kind reads as null.
#include <nlohmann/json.hpp>

#include <initializer_list>

namespace karvo::runner::jsonpath {

// The value at a path of object keys, else null.
inline nlohmann::json at(const nlohmann::json& j, std::initializer_list<const char*> path) {
    const nlohmann::json* p = &j;
    for (const char* k : path) {
        if (!p->is_object() || !p->contains(k)) return nullptr;
        p = &(*p)[k];
    }
    return *p;
}

}  // namespace karvo::runner::jsonpath
