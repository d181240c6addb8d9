// Loading a provider library from one descriptor: the file is opened once
// and the dynamic loader maps that open file, so that what is loaded is the
// file that was opened, whatever happens to its path meanwhile.
#pragma once

#include <optional>
#include <string>

#include "tokenprovider.h"
#include "unique_fd.h"

struct ProviderFile {
    // Held while the library is loaded: the loader knows the library by
    // the descriptor's name, so its number stays taken.
    UniqueFd fd;
    DlHandle handle;
};

// Opens `path` and loads the file opened. With `exact`, only a file that
// lives at `path` itself (no link or ".." on the way): a path that a caller
// checked then loads that file or none. None after logging the reason.
std::optional<ProviderFile> provider_file_load(const std::string& path, bool exact);
