#pragma once
// A file a command saves for the user (an export), written so that nothing
// the user did not name is replaced:
// - a regular file (or a new name) receives the bytes through a temporary
//   sibling renamed over it at the end, so that a failure leaves it as it was;
//   an existing file keeps its permissions;
// - a character device or a FIFO (/dev/null, /dev/stdout, a named pipe) is
//   written through, never replaced;
// - a symbolic link is followed: the file it points to is treated as above
//   and the link itself stays;
// - anything else (a folder, a block device, a socket) is refused.
// A file whose name is only known at the end (one a server suggests) goes
// to a temporary file in its folder and takes the name only when nothing
// has it yet.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.hpp"
#include "core/fsutil.hpp"

namespace kivo::fsutil {

// Identity of "the name is taken" (commitAs).
extern const ErrorId ErrExists;

class OutputFile {
public:
    // The path the user named. New files get mode less the umask.
    static Result<OutputFile> named(const fs::path& path, mode_t mode);
    // A file in folder whose name is given to commitAs.
    static Result<OutputFile> inFolder(const fs::path& folder, mode_t mode);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();  // an uncommitted temporary file is removed

    Status write(std::string_view bytes);
    // Ends a named file: the temporary file is renamed over the target (or
    // the device is closed).
    Status commit();
    // Ends an inFolder file under name; refused with ErrExists when the
    // name is taken, by anything (even a dangling link).
    Status commitAs(const std::string& name);

private:
    enum class Way { Replace, Through };
    OutputFile(Way way, fs::path target, mode_t mode) : way_(way), target_(std::move(target)), mode_(mode) {}
    Status open();
    void abandon();

    Way way_;
    fs::path target_;  // the file replaced or written through; the folder for inFolder
    mode_t mode_;
    bool keepMode_ = false;  // an existing file: its permissions, exactly
    bool folder_ = false;    // inFolder: the name comes with commitAs
    int fd_ = -1;
    fs::path temp_;
    bool done_ = false;
};

}  // namespace kivo::fsutil
