#pragma once

#include "engine/installer_engine.hpp"
#include "platform/file_url.hpp"
#include "platform/files/file_manager.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quillmark::transaction {

// Where a root holds the installed copy, and the file every installer locks
// before it changes anything in that root.
platform::FileURL destinationIn(const platform::FileURL& root);
platform::FileURL lockFileIn(const platform::FileURL& root);

// What a staging folder may hold, by name. The staged copy, on its way to
// the destination:
inline constexpr std::string_view stagedCopyName = "Quillmark.app";
// The installed copy, moved aside while its successor is moved in and
// verified:
inline constexpr std::string_view previousCopyName = "Previous Quillmark.app";
// The previous copy once its removal has begun. It takes this name before
// its first file goes, so that a removal cut short leaves a visible mark and
// never a damaged copy under the name of one to offer back.
inline constexpr std::string_view removalMarkName = "Removing Previous Quillmark.app";
// Empty folders that say why an installation left its previous copy there on
// purpose. Without one, the installation was interrupted.
inline constexpr std::string_view leftAfterUpdateMarkName = ".update-succeeded";
inline constexpr std::string_view leftAfterFailedRecoveryMarkName = ".recovery-failed";

// Whether a name in a root is exactly that of a staging folder: the prefix
// and an upper-case UUID, nothing more.
bool isStagingFolderName(const std::string& name);

// Whether the item at `url`, inside a root, is a staging folder of an
// earlier installation: a real folder (not a link) with a staging name.
bool isStagingFolder(const platform::FileManager& manager, const platform::FileURL& url);

// Whether a name in a staging folder is that of something the installer
// made there and nobody needs: a staged copy, a previous copy whose removal
// had begun, a mark of why a copy stayed.
bool isInstallerItemName(const std::string& name);

// Why the installation that left a staging folder holding `names` kept its
// previous copy there.
KeptCopyReason reasonFrom(const std::vector<std::string>& names);

// Leaves in the staging folder the mark of why its previous copy stays. A
// mark that cannot be made is left out: the copy then reads as interrupted,
// which still offers it back.
void markWhyKept(const platform::FileManager& manager, const platform::FileURL& staging, KeptCopyReason reason) noexcept;

// Removes the previous copy from a staging folder, marked first (see
// removalMarkName). When the removal fails, what is left of the copy goes
// back under its own name where it can, and the error is passed on.
void removePreviousCopy(const platform::FileManager& manager, const platform::FileURL& staging);

// Removes from a staging folder what the installer made there and nobody
// needs (see isInstallerItemName), keeping the marks of why a previous copy
// stays while one does, and then the folder itself once nothing is left in
// it. Anything else stays. Throws the first error.
void removeInstallerItems(const platform::FileManager& manager, const platform::FileURL& staging);

} // namespace quillmark::transaction
