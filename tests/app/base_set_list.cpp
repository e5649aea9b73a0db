/*
 * Reads the pipe-separated base-set list into entries, skipping blank and comment lines, and
 * collects its Debian package names without repeats, in the order first seen.
 */
#include "tests/app/base_set_list.hpp"

#include <algorithm>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace quillmark::testing {

std::vector<BaseSetEntry> readBaseSet(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("the base-set list " + path + " cannot be read");
    // The same shape as the build's reader in base-set.cmake accepts.
    static const std::regex entry(R"(^([^#| ]+) *\| *([^| ]+) *\| *([^| ]+) *\| *([^ ].*)$)");
    std::vector<BaseSetEntry> entries;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::smatch fields;
        if (!std::regex_match(line, fields, entry))
            throw std::runtime_error(path + ": \"" + line + "\" is not \"library | Debian package | Fedora package | reason\"");
        entries.push_back({ fields[1], fields[2], fields[3], fields[4] });
    }
    return entries;
}

std::vector<std::string> debianPackagesOf(const std::vector<BaseSetEntry>& entries)
{
    std::vector<std::string> packages;
    for (const auto& entry : entries) {
        // A linear search keeps first-seen order; the cost grows with the square of the number of
        // entries.
        if (std::find(packages.begin(), packages.end(), entry.debianPackage) == packages.end())
            packages.push_back(entry.debianPackage);
    }
    return packages;
}

} // namespace quillmark::testing
