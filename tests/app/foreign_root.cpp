/*
 * Builds a ForeignRoot by running the make-foreign-root program with a cache folder, a suite and
 * the packages, and takes the root's path from its output. lend only collects paths, and command
 * then turns the root's path, a user, every lent path and the caller's arguments into one
 * enter-foreign-root command line. A path must be lent before command is called to appear in it.
 */
#include "tests/app/foreign_root.hpp"

#include "tests/support/child_process.hpp"

namespace quillmark::testing {
namespace {

// make-foreign-root's status when the mirror does not answer.
constexpr int mirrorUnreachable = 3;

} // namespace

ForeignRoot::Made ForeignRoot::make(const std::string& cache, const std::string& suite,
    const std::vector<std::string>& packages)
{
    std::vector<std::string> arguments { QUILLMARK_MAKE_FOREIGN_ROOT, cache, suite };
    arguments.insert(arguments.end(), packages.begin(), packages.end());
    auto made = runCommand(arguments);
    Made result;
    // Success needs status 0 and output that ends in a newline. The path is that output without
    // its last newline, so "/cache/trixie\n" gives "/cache/trixie".
    if (made.exitStatus == 0 && !made.output.empty() && made.output.back() == '\n') {
        result.root.reset(new ForeignRoot(made.output.substr(0, made.output.size() - 1)));
        return result;
    }
    // Any other status, or status 0 without a trailing newline, gives no root; only status 3 marks
    // the mirror as unreachable.
    result.unreachable = made.exitStatus == mirrorUnreachable;
    result.whyNot = "make-foreign-root ended with status " + std::to_string(made.exitStatus) + ": " + made.errors;
    return result;
}

void ForeignRoot::lend(const std::string& path)
{
    lent_.push_back(path);
}

std::vector<std::string> ForeignRoot::command(const std::vector<std::string>& arguments, uid_t uid, gid_t gid) const
{
    std::vector<std::string> whole { QUILLMARK_ENTER_FOREIGN_ROOT, path_, "--user",
        std::to_string(uid) + ":" + std::to_string(gid) };
    // Each lent path adds a "--lend" pair, in the order it was lent, before the "--" that ends the
    // options.
    for (const auto& path : lent_)
        whole.insert(whole.end(), { "--lend", path });
    whole.push_back("--");
    whole.insert(whole.end(), arguments.begin(), arguments.end());
    return whole;
}

} // namespace quillmark::testing
