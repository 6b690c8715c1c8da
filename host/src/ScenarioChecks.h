// The scenario reader's checks on untrusted values, kept out of the parser
// itself: each returns a message (or throws ScenarioError with file and line).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvohost/Math.h"
#include "karvohost/Scenario.h"

namespace karvo::host::checks {

// RPOS, RVEL, AROT, VROT against their bounds.
std::optional<std::string> standardVector(const std::string& key, const Vec3& v);
// PRPLEVEL fractions and THLEVEL levels: 0 to 1.
std::optional<std::string> levels(const std::string& key, const std::vector<std::pair<int, double>>& pairs);
// Line lengths and size of a scenario's text.
void text(const std::string& content, const std::string& fileName);
// The date and the number of vessels of a parsed scenario.
void document(const ScenarioDocument& doc);
// A vessel class name: plain names, separated by '\' or '/', of a file under
// Config/Vessels.
void className(const std::string& name, const std::string& fileName, int line);

}  // namespace karvo::host::checks
