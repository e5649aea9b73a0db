#pragma once

#include "platform/file_url.hpp"

#include <optional>

namespace quillmark::platform {

// The home folder of the user this process acts as, its links resolved: HOME
// where it is theirs, else the password database's. Root keeps another
// user's environment under "sudo -E" or "su"; it takes HOME only where no
// one but root could have put anything on the way to it, so that nothing of
// root's lands in a folder another user can change.
FileURL effectiveUsersHome();

// The folder the session names in `variable` (XDG_DATA_HOME,
// XDG_STATE_HOME) as written, when it is an absolute path and may be used:
// not when HOME was passed over as another user's, and for root only where
// the folder is root's, no one else may write to it, and no one but root
// could have put anything on the way to it.
std::optional<FileURL> sessionFolder(const char* variable);

} // namespace quillmark::platform
