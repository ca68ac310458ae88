#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ravelo {

// Replaces the file's content with `bytes` so that readers only ever see the
// old or the new content: a temporary file beside it is written, flushed to
// disk and renamed over it. A file that exists but is not writable fails and
// stays as it is; a symbolic link is followed and its target replaced. An
// existing file's permission bits are kept. `before_replace`, when given,
// runs once the new content is safely on disk, right before it takes the
// file's place (not at all when the write fails earlier); when it fails, the
// file stays as it is and its failure is returned.
using BeforeReplace = std::function<std::expected<void, std::string>()>;
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view bytes,
                                                         const BeforeReplace& before_replace = {});

// Removes the temporary files that replace_file_atomically leaves beside
// `path` when its process dies mid-write: regular files of exactly its
// naming whose writer is no longer running. Nothing else is touched.
void remove_stale_temporaries(const std::filesystem::path& path);

// The whole file's bytes. A failure reads on after the path: "is a
// directory", "is a FIFO", "cannot be opened: Permission denied", ...
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace ravelo
