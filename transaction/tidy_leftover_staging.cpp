#include "transaction/install_transaction.hpp"

#include "platform/files/same_tree.hpp"
#include "transaction/leftover_staging.hpp"
#include "transaction/staging_folders.hpp"

namespace quillmark::transaction {
namespace {

std::string quotedNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "\"" : ", \"") + name + "\"";
    return text;
}

} // namespace

// Staging folders of installations that were killed, or that kept their
// previous copy on purpose: nothing else ever tidies them, and each may be
// as big as the application. Holding the lock proves that no installer still
// at work owns one, since an installer makes its staging folder only under
// the lock and removes it before it lets go. Only folders whose names are
// exactly those of staging folders are looked into, and the removals open
// nothing through a link.
//
// What the installer made there and nobody needs goes: staged copies, and a
// previous copy whose removal had begun. A previous copy goes without asking
// only when it is byte for byte the copy now installed. Every other copy the
// installer recognises stays, whether or not its seal holds: it may be the
// very copy the person used, with their own additions, and the next start
// offers it back. Anything the installer does not recognise stays too, and
// the record names it.
void InstallTransaction::tidyLeftoverStaging() const noexcept
{
    try {
        for (const auto& name : manager_.contentsOfDirectory(root_)) {
            if (name == staging_->lastComponent())
                continue;
            auto leftover = root_.appendingDirectory(name);
            if (isStagingFolder(manager_, leftover))
                tidyLeftover(leftover);
        }
    } catch (...) {
        // Nothing to tidy that matters more than the result.
    }
}

void InstallTransaction::tidyLeftover(const platform::FileURL& leftover) const noexcept
{
    try {
        std::optional<LeftoverStaging> inspected;
        try {
            inspected = inspectLeftover(engine_, leftover);
        } catch (const std::exception& unreadable) {
            record_.step("left alone " + leftover.path() + ": its contents cannot be read (" + unreadable.what() + ")");
            return;
        }
        const auto& found = *inspected;
        if (found.previous) {
            const auto& copy = found.previous->url;
            if (isInstalledCopy(*found.previous)) {
                removePreviousCopy(manager_, leftover);
                record_.step("removed " + copy.path() + ": byte for byte the copy now installed");
            } else {
                record_.step("kept " + copy.path() + ": " + describeCopy(*found.previous)
                    + ", to be offered back at the next start");
            }
        }
        if (found.unrecognisedPrevious) {
            record_.step("left alone " + leftover.appendingDirectory(previousCopyName).path()
                + ": not a copy this installer recognises (" + *found.unrecognisedPrevious + ")");
        }
        if (!found.strangers.empty())
            record_.step("left alone in " + leftover.path() + ": " + quotedNames(found.strangers) + ", not made by an installer");
        removeInstallerItems(manager_, leftover);
        if (!manager_.fileExists(leftover))
            record_.step("removed leftover staging folder " + leftover.path());
    } catch (...) {
        // Left for the next installation; the user's result stands.
    }
}

bool InstallTransaction::isInstalledCopy(const InstalledIdentity& previous) const noexcept
{
    // Another release cannot be the same bytes; only then are both read.
    if (!sameVersions(previous, payload_))
        return false;
    try {
        return platform::sameTree(previous.url, destination_);
    } catch (...) {
        return false;
    }
}

} // namespace quillmark::transaction
