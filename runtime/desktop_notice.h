#pragma once

/* Shows `sentence` to a person who started the installer from the desktop
 * and so has no terminal to read it in: as a notification over the session
 * bus, else in the desktop's own dialog tool (zenity, else kdialog), else
 * not at all. Never waits long: the bus gets a few seconds, and a dialog is
 * left running on its own. */
void desktop_notice_show(const char *sentence);
