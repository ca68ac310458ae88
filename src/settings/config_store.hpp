#pragma once

#include <filesystem>

#include "settings/app_config.hpp"

namespace ravelo {

// <base>/ravelo/config.json, where <base> is the roaming application-data
// folder, or "." when there is none. Creates the folder when it is missing;
// a failure to create it is ignored.
std::filesystem::path config_file_path();

// Reads the settings file once. Never fails: a missing file or an outdated
// version gives the defaults, which are written to the file (an outdated
// file's bytes are kept as config.json.bak first, and without that backup
// the file is not written); a file that cannot be read or parsed gives the
// defaults in memory and is left as it is, with a diagnostic line when it
// cannot be read (a directory, a FIFO, no permission). First removes the
// temporary files that killed saves left in the folder.
AppConfig load_config();

// Writes the pretty form over the settings file atomically. A file that
// exists but is not writable is left unchanged; one that cannot be read or
// parsed, or is outdated, is kept as config.json.bak before it is replaced,
// and left unchanged with a diagnostic line when that backup cannot be
// written. Other failures stay silent.
void persist_config(const AppConfig& config);

}  // namespace ravelo
