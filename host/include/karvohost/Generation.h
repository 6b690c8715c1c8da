// The two generations of the simulator the host can stand in for. Where they
// differ in what a module can observe (user-defined thruster groups, the
// older form of DelThrusterGroup), the host follows the chosen one;
// everything else is common to both.
#pragma once

#include <optional>
#include <string_view>

namespace karvo::host {

enum class Generation {
    Legacy2016,   // the long-standing release line
    Current2024,  // the current line, its behaviour since late 2022
};

inline constexpr Generation kDefaultGeneration = Generation::Current2024;

// "2016" or "2024"; nothing for anything else.
inline std::optional<Generation> parseGeneration(std::string_view text) {
    if (text == "2016") return Generation::Legacy2016;
    if (text == "2024") return Generation::Current2024;
    return std::nullopt;
}

inline const char* generationName(Generation g) { return g == Generation::Legacy2016 ? "2016" : "2024"; }

}  // namespace karvo::host
