#pragma once

#include <string>
#include <vector>

namespace quillmark::testing {

// One library of the base-set list (tools/self-contained/base-set.txt).
struct BaseSetEntry {
    std::string library;
    std::string debianPackage;
    std::string fedoraPackage;
    std::string reason;
};

// The entries of the list at `path`, in order. Throws std::runtime_error,
// naming the line, on a line that is neither a comment nor an entry.
std::vector<BaseSetEntry> readBaseSet(const std::string& path);

// The Debian packages that bring the entries, each once.
std::vector<std::string> debianPackagesOf(const std::vector<BaseSetEntry>& entries);

} // namespace quillmark::testing
