#pragma once

#include "platform/file_url.hpp"
#include "platform/unique_fd.hpp"

namespace quillmark::platform {

// What a walk does with the folders missing at the end of its path.
enum class MissingFolders {
    // Left missing: the walk says where they would be.
    accepted,
    // Made, one at a time, each inside the folder held before it.
    created,
};

// A folder reached by a walk, and the path the walk took, its links resolved.
struct WalkedFolder {
    // Open for reading; none when the folder is missing and was accepted so.
    UniqueFd fd;
    FileURL url;
};

// Walks `url` from "/" one name at a time on descriptors, so that nothing
// another user can put on the way is taken: every folder passed belongs to
// root or to this process's effective user and lets no one else rename its
// items (no write permission for the group or others, or the sticky bit);
// every item passed, a link included, belongs to root or to the effective
// user; a link is followed only there; the folder reached belongs to the
// effective user and no one else may write to it. No name is looked up twice.
// Missing folders at the end get `mode` when created. Throws a
// platform::Error naming the first item on the way that does not pass.
WalkedFolder walkToOwnFolder(const FileURL& url, MissingFolders missing, unsigned mode = 0700);

} // namespace quillmark::platform
