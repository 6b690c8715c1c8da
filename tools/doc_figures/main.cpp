// karvo-doc-figures [--write] [--addon DIR] [--simulator 2016|2024] FILE...
// Flies the shipped missions and checks the figures marked in the given
// texts (README.md, docs/*.md, the pilot's manual) against the runs; with
// --write, rewrites the texts with the runs' figures
// (scripts/refresh-doc-figures.sh). Exit status: 0 every figure agrees (or
// the texts were rewritten), 1 some figure differs, 2 a run or a file failed.
#include <fmt/format.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "DocFigures.h"
#include "karvohost/WholeFile.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    bool write = false;
    fs::path addon = KARVO_DEFAULT_ADDON_DIR;
    karvo::host::Generation generation = karvo::host::kDefaultGeneration;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--write") {
            write = true;
        } else if (a == "--addon" && i + 1 < argc) {
            addon = argv[++i];
        } else if (a == "--simulator" && i + 1 < argc) {
            const auto g = karvo::host::parseGeneration(argv[++i]);
            if (!g) {
                std::cerr << "--simulator: 2016 or 2024\n";
                return 2;
            }
            generation = *g;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "usage: karvo-doc-figures [--write] [--addon DIR] [--simulator 2016|2024] FILE...\n";
            return 2;
        } else {
            files.emplace_back(a);
        }
    }
    try {
        const karvo::docfigures::MissionFigures figures = karvo::docfigures::flyShippedMissions(addon, generation);
        int differing = 0;
        for (const fs::path& f : files) {
            std::ifstream in(f, std::ios::binary);
            if (!in) throw std::runtime_error(f.string() + ": cannot read");
            std::stringstream text;
            text << in.rdbuf();
            std::string rewritten;
            const auto problems = karvo::docfigures::checkText(text.str(), figures, &rewritten);
            for (const auto& p : problems) std::cout << f.string() << ":" << p << "\n";
            differing += static_cast<int>(problems.size());
            if (write && rewritten != text.str()) {
                const std::string error = karvo::host::files::writeWholeFile(f, rewritten);
                if (!error.empty()) throw std::runtime_error(f.string() + ": " + error);
                std::cout << f.string() << ": rewritten with the runs' figures\n";
            }
        }
        if (differing == 0) std::cout << "every marked figure agrees with the runs\n";
        return differing == 0 || write ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "karvo-doc-figures: " << e.what() << "\n";
        return 2;
    }
}
