#pragma once

#include <string>

namespace quillmark::platform {

// A person who started the installer from a file manager has no terminal to
// read why it did not start. When standard error is not a terminal, the
// sentence is also shown through the desktop: as a notification over the
// session bus, else in the desktop's own dialog tool (zenity, kdialog), else
// not at all. Never throws, and waits at most a few seconds for the bus.
void showStartFailureOnDesktop(const std::string& sentence);

} // namespace quillmark::platform
