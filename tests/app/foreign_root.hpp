#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmark::testing {

// The root file system of another Debian release, made once from the mirror
// apt uses and kept in `cache` (tests/support/foreign-root/make-foreign-root),
// and programs run inside it as a person logged in there runs them
// (enter-foreign-root): its own libraries only, this machine's /dev and
// kernel, and the folders a test lends it at the same paths.
class ForeignRoot {
public:
    struct Made {
        std::unique_ptr<ForeignRoot> root;
        // Why there is no root; with `unreachable`, the mirror did not
        // answer, and a test says it did not run rather than failing.
        std::string whyNot;
        bool unreachable = false;
    };

    // Debian `suite` with `packages` and what they depend on.
    static Made make(const std::string& cache, const std::string& suite, const std::vector<std::string>& packages);

    const std::string& path() const { return path_; }
    // A folder, or a single file such as a display's socket.
    void lend(const std::string& path);
    // The command that runs `arguments` inside, as `uid`:`gid`.
    std::vector<std::string> command(const std::vector<std::string>& arguments, uid_t uid, gid_t gid) const;

private:
    explicit ForeignRoot(std::string path)
        : path_(std::move(path))
    {
    }

    std::string path_;
    std::vector<std::string> lent_;
};

} // namespace quillmark::testing
