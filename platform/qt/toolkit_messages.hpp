#pragma once

#include <string>

namespace quillmark::platform::qt {

// What to do with the one sentence that says why the window system could not
// start; it must end the process.
using FatalStartHandler = void (*)(const std::string& sentence);

// The installer writes no log and no debug output: the toolkit's notes about
// its own set-up are not for the person, and only its critical reports are
// written out. A fatal report (above all, no platform plugin could be
// loaded, which the toolkit would answer with an abort and a suggestion to
// reinstall) becomes one sentence naming the plugin and what it lacks,
// handed to `onFatal` instead.
void routeToolkitMessages(FatalStartHandler onFatal);

} // namespace quillmark::platform::qt
