#include "transaction/staging_folders.hpp"

#include "platform/regular_expression.hpp"

#include <algorithm>

namespace quillmark::transaction {
namespace {

bool holds(const std::vector<std::string>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

platform::FileURL destinationIn(const platform::FileURL& root)
{
    return root.appendingDirectory("Quillmark.app").standardized();
}

platform::FileURL lockFileIn(const platform::FileURL& root)
{
    return root.appendingFile(".Quillmark.install.lock");
}

bool isStagingFolderName(const std::string& name)
{
    static const platform::RegularExpression stagingName(
        R"(^\.Quillmark-install-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$)");
    return stagingName.matches(name);
}

bool isStagingFolder(const platform::FileManager& manager, const platform::FileURL& url)
{
    if (!isStagingFolderName(url.lastComponent()))
        return false;
    try {
        return manager.attributesOfItem(url).type == platform::FileType::directory;
    } catch (...) {
        return false;
    }
}

bool isInstallerItemName(const std::string& name)
{
    return name == stagedCopyName || name == removalMarkName || name == leftAfterUpdateMarkName
        || name == leftAfterFailedRecoveryMarkName;
}

KeptCopyReason reasonFrom(const std::vector<std::string>& names)
{
    if (holds(names, leftAfterUpdateMarkName))
        return KeptCopyReason::leftAfterUpdate;
    if (holds(names, leftAfterFailedRecoveryMarkName))
        return KeptCopyReason::leftAfterFailedRecovery;
    return KeptCopyReason::interrupted;
}

void markWhyKept(const platform::FileManager& manager, const platform::FileURL& staging, KeptCopyReason reason) noexcept
{
    std::string_view mark;
    switch (reason) {
    case KeptCopyReason::interrupted:
        return;
    case KeptCopyReason::leftAfterUpdate:
        mark = leftAfterUpdateMarkName;
        break;
    case KeptCopyReason::leftAfterFailedRecovery:
        mark = leftAfterFailedRecoveryMarkName;
        break;
    }
    try {
        manager.createDirectory(staging.appendingDirectory(mark), platform::MissingParents::fail, 0700);
    } catch (...) {
        // Read as interrupted, the copy is still offered back; only the
        // sentence that explains it is less exact.
    }
}

void removePreviousCopy(const platform::FileManager& manager, const platform::FileURL& staging)
{
    auto copy = staging.appendingDirectory(previousCopyName);
    auto marked = staging.appendingDirectory(removalMarkName);
    // A rename within the folder: whole and instant, so the copy is either
    // still whole under its name or marked as going.
    manager.moveItem(copy, marked);
    try {
        manager.removeItem(marked);
    } catch (...) {
        // What could not be removed is still the person's to see, under the
        // name the warning gives.
        try {
            manager.moveItem(marked, copy);
        } catch (...) {
        }
        throw;
    }
}

void removeInstallerItems(const platform::FileManager& manager, const platform::FileURL& staging)
{
    auto names = manager.contentsOfDirectory(staging);
    const bool copyStays = holds(names, previousCopyName);
    for (const auto& name : names) {
        if (!isInstallerItemName(name))
            continue;
        bool isReasonMark = name == leftAfterUpdateMarkName || name == leftAfterFailedRecoveryMarkName;
        if (isReasonMark && copyStays)
            continue;
        manager.removeItem(staging.appendingDirectory(name));
    }
    // Only an empty folder goes: whatever else is in it is not the
    // installer's to delete.
    if (manager.contentsOfDirectory(staging).empty())
        manager.removeItem(staging);
}

} // namespace quillmark::transaction
