#include "engine/installer_engine.hpp"

#include "platform/files/lock_file.hpp"
#include "transaction/install_messages.hpp"
#include "transaction/install_transaction.hpp"
#include "transaction/leftover_staging.hpp"
#include "transaction/staging_folders.hpp"

#include <algorithm>

namespace quillmark {
namespace {

using transaction::destinationIn;
using transaction::isStagingFolder;
using transaction::lockFileIn;
using transaction::previousCopyName;

// Whether the root holds a staging folder with something under the name of
// a previous copy. Read without the lock, to learn whether the lock is worth
// taking at all.
bool holdsAnyPreviousCopy(const platform::FileManager& manager, const platform::FileURL& root)
{
    for (const auto& name : manager.contentsOfDirectory(root)) {
        auto staging = root.appendingDirectory(name);
        if (!isStagingFolder(manager, staging))
            continue;
        try {
            auto names = manager.contentsOfDirectory(staging);
            if (std::find(names.begin(), names.end(), previousCopyName) != names.end())
                return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

std::optional<platform::LockFile> tryLock(const platform::FileURL& root)
{
    try {
        auto lock = platform::LockFile::open(lockFileIn(root));
        lock.lockExclusively();
        return lock;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct FoundCopy {
    std::chrono::system_clock::time_point left;
    KeptCopy copy;
};

// The recognised copies in one root's staging folders, the newest first:
// the one whose installation last changed its staging folder.
std::vector<KeptCopy> copiesIn(const InstallerEngine& engine, const platform::FileURL& root, bool destinationEmpty)
{
    const auto& manager = engine.manager();
    std::vector<FoundCopy> found;
    for (const auto& name : manager.contentsOfDirectory(root)) {
        auto staging = root.appendingDirectory(name);
        if (!transaction::isStagingFolderName(name))
            continue;
        try {
            auto attributes = manager.attributesOfItem(staging);
            if (attributes.type != platform::FileType::directory)
                continue;
            auto leftover = transaction::inspectLeftover(engine, staging);
            // An item the installer does not recognise is not offered; it
            // stays where it is, and the record of the next installation says so.
            if (!leftover.previous)
                continue;
            KeptCopy copy { root, staging, *leftover.previous, engine.objectIdentity(leftover.previous->url),
                leftover.reason, destinationEmpty };
            found.push_back({ attributes.modified.value_or(std::chrono::system_clock::time_point {}), std::move(copy) });
        } catch (const std::exception&) {
            // A folder that cannot be read has nothing to offer.
        }
    }
    std::sort(found.begin(), found.end(), [](const FoundCopy& a, const FoundCopy& b) {
        if (a.left != b.left)
            return a.left > b.left;
        return a.copy.staging.path() < b.copy.staging.path();
    });
    std::vector<KeptCopy> copies;
    for (auto& each : found)
        copies.push_back(std::move(each.copy));
    return copies;
}

// Only a staging folder directly inside one of the engine's roots is ever
// changed, whatever the caller hands in.
void checkKeptCopyPlace(const InstallerEngine& engine, const KeptCopy& kept)
{
    const auto& roots = engine.roots();
    if (std::find(roots.begin(), roots.end(), kept.root) == roots.end() || engine.isLink(kept.root)
        || kept.staging.deletingLastComponent().path() != kept.root.path())
        throw InstallerFailure(std::string(transaction::message::unsafeLocation));
}

platform::LockFile lockForChange(const platform::FileURL& root)
{
    auto lock = platform::LockFile::open(lockFileIn(root));
    try {
        lock.lockExclusively();
    } catch (const std::exception&) {
        throw InstallerFailure(std::string(transaction::message::lockHeld));
    }
    return lock;
}

// The kept copy, held from here on, when it is still the very object that
// was found and of the same release: only then is it what the person chose.
platform::HeldItem holdFoundCopy(const InstallerEngine& engine, const KeptCopy& kept)
{
    const auto& manager = engine.manager();
    auto copy = kept.staging.appendingDirectory(previousCopyName);
    if (!isStagingFolder(manager, kept.staging) || engine.isLink(copy) || !manager.fileExists(copy))
        throw InstallerFailure(std::string(transaction::message::keptCopyChanged));
    auto held = manager.holdItem(copy);
    if (held.identity() != kept.object || !transaction::sameVersions(engine.metadata(copy), kept.previous))
        throw InstallerFailure(std::string(transaction::message::keptCopyChanged));
    return held;
}

// Whether the copy still matches its seal. A copy that does not is one the
// person changed (or that was damaged); an error of reading it is no
// verdict and goes to the caller.
bool sealHolds(const InstallerEngine& engine, const platform::FileURL& copy)
{
    try {
        engine.verifiedPayload(copy);
        return true;
    } catch (const InstallerFailure&) {
        return false;
    }
}

} // namespace

std::vector<KeptCopy> InstallerEngine::keptCopies() const
{
    std::vector<KeptCopy> kept;
    for (const auto& root : roots_) {
        try {
            if (isLink(root) || !manager_->fileExists(root) || !holdsAnyPreviousCopy(*manager_, root))
                continue;
            // Under the lock no installer is at work in this root, so a
            // staging folder found now belongs to one that ended without
            // tidying up. A lock held elsewhere means one is at work: its
            // staging folder is no leftover, and it is left in peace. The
            // lock goes as soon as the copies are found; whatever the person
            // then chooses takes it again.
            auto lock = tryLock(root);
            if (!lock)
                continue;
            auto destination = destinationIn(root);
            bool destinationEmpty = !isLink(destination) && !manager_->fileExists(destination);
            auto found = copiesIn(*this, root, destinationEmpty);
            kept.insert(kept.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        } catch (const std::exception&) {
            // A root that cannot be looked at has nothing to tell.
        }
    }
    return kept;
}

KeptCopyOutcome InstallerEngine::restoreKeptCopy(const KeptCopy& kept, KeptCopyChanges changes) const
{
    const auto& root = kept.root;
    checkKeptCopyPlace(*this, kept);

    auto lock = lockForChange(root);
    auto copy = kept.staging.appendingDirectory(previousCopyName);
    // Held from here on, so that only this very object can be what arrives
    // at the destination.
    auto held = holdFoundCopy(*this, kept);
    // Checked here, under the lock and right before the move, so that what
    // goes back is what the check saw.
    if (changes == KeptCopyChanges::refused && !sealHolds(*this, copy))
        return KeptCopyOutcome::foundChanged;

    auto destination = destinationIn(root);
    if (isLink(destination) || manager_->fileExists(destination))
        throw InstallerFailure(std::string(transaction::message::destinationOccupied));
    // Never replaces anything: another program's item that arrived since
    // the look above makes the move fail. A rename moves the copy exactly
    // as it is, changes and all.
    manager_->moveItem(copy, destination);
    if (objectIdentity(destination) != held.identity())
        throw InstallerFailure(std::string(transaction::message::newDestinationChanged));
    // The root's entry for the copy must be on the disk before the folder
    // it came from goes; until then a power cut could bring back the state
    // in which the staging folder holds the only copy.
    manager_->synchronize(root, platform::SyncScope::item);
    try {
        transaction::removeInstallerItems(*manager_, kept.staging);
    } catch (const std::exception&) {
        // What is left holds no previous copy; a later installation tidies it.
    }
    return KeptCopyOutcome::done;
}

KeptCopyOutcome InstallerEngine::removeKeptCopy(const KeptCopy& kept, KeptCopyChanges changes) const
{
    const auto& root = kept.root;
    checkKeptCopyPlace(*this, kept);

    auto lock = lockForChange(root);
    // The kept copy may have become the only one since it was found.
    auto destination = destinationIn(root);
    if (isLink(destination) || !manager_->fileExists(destination))
        throw InstallerFailure(transaction::message::noCopyInstalled(destination.path()));
    auto held = holdFoundCopy(*this, kept);
    if (changes == KeptCopyChanges::refused && !sealHolds(*this, kept.staging.appendingDirectory(previousCopyName)))
        return KeptCopyOutcome::foundChanged;

    transaction::removePreviousCopy(*manager_, kept.staging);
    try {
        transaction::removeInstallerItems(*manager_, kept.staging);
    } catch (const std::exception&) {
        // The copy is gone as the person chose; a later installation tidies the rest.
    }
    return KeptCopyOutcome::done;
}

} // namespace quillmark
