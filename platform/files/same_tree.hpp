#pragma once

#include "platform/file_url.hpp"

namespace quillmark::platform {

// Whether two trees hold the same items: the same names, kinds, permission
// bits, file bytes and link targets, and for files and folders the same
// extended attributes. Times and owners do not count. Links are compared as links, never followed, and nothing
// outside either tree is opened. Throws a platform::Error in the "file"
// domain when part of either tree cannot be read.
bool sameTree(const FileURL& first, const FileURL& second);

} // namespace quillmark::platform
