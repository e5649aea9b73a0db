#pragma once

#include "engine/records.hpp"
#include "platform/desktop/desktop.hpp"

#include <cstddef>
#include <string>

namespace quillmark {

// "Quillmark 2.3.1 (build 231)".
std::string keptCopyName(const KeptCopy& kept);

// The sheet that offers a kept copy back, or its removal where a copy is
// installed: why the copy is there, what choosing does, how many older
// copies the same root keeps, and, once its seal was found to fail
// (`changed`), that putting it back or removing it takes the changes too.
platform::AlertDescription keptCopySheet(const KeptCopy& kept, std::size_t olderInRoot, bool changed);

} // namespace quillmark
