#pragma once

/* The installer's program, from the top of the disk image. */
#define INSTALLER_IN_IMAGE "Install Quillmark.app/Contents/MacOS/QuillmarkInstaller"
