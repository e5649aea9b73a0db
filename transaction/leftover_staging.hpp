#pragma once

#include "engine/installer_engine.hpp"
#include "platform/file_url.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillmark::transaction {

// What a staging folder that an earlier installation left in a root holds,
// as the installer sees it. Only its names and the previous copy's bundle
// information are read, never the copy's files.
struct LeftoverStaging {
    platform::FileURL staging;
    // The previous copy, when there is one and its bundle passes inspection.
    std::optional<InstalledIdentity> previous;
    // Why an item under the previous copy's name is not a copy the
    // installer recognises; such an item is never deleted.
    std::optional<std::string> unrecognisedPrevious;
    // Names the installer never gives to anything it leaves there.
    std::vector<std::string> strangers;
    KeptCopyReason reason = KeptCopyReason::interrupted;
};

// Throws the error of listing the folder when it cannot be listed.
LeftoverStaging inspectLeftover(const InstallerEngine& engine, const platform::FileURL& staging);

} // namespace quillmark::transaction
