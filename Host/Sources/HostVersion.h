#pragma once

// The version of the Velkarn server that velkarn-host stands for, reported by
// GET /system, handed to plug-ins and printed by --version. The Debian
// package's version starts with it (cmake/Packaging.cmake reads this line).
#define VELKARN_HOST_VERSION "2.0.0"
