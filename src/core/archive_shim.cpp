// The archive library is opened when an archive is first read or written,
// not by the loader at start-up: it maps a dozen shared libraries (compressors,
// XML, Unicode tables) that most commands never need. These definitions stand
// in for the library's functions this program calls and forward to the
// library once it is open; when it cannot be opened they fail the way the
// library's own calls fail (null handles, ARCHIVE_FATAL).
#include <archive.h>
#include <archive_entry.h>

#include "core/lazylib.hpp"

namespace {

// The number in the name is the library's binary interface version. The signatures below are
// compiled against the installed headers, so those headers and this name have to describe the same
// interface; changing one calls for checking the other.
constexpr const char* kSoname = "libarchive.so.13";
// Stands in for the library's own message when there is no library to ask. Code that reports
// archive_error_string after a failed call thus gets readable text instead of a null pointer.
const char* const kUnavailable = "archive library unavailable";

// Fixes the library name so that each entry states only what differs: return type, function name,
// parameter list, the arguments to pass on, and the value returned when the library can't be
// opened. The two lists are in parentheses so that their commas don't split the macro's arguments.
// Names and parameter types must agree with the declarations in archive.h, since these are
// definitions of those same C functions.
#define FORWARD(ret, name, params, args, fallback) KIVO_LAZY_FORWARD(kSoname, ret, name, params, args, fallback)

}  // namespace

extern "C" {

// The fallbacks let ordinary error handling work without the library. If it can't be opened,
// archive_read_new returns null, and a caller that goes on regardless gets ARCHIVE_FATAL from the
// next step. That value is negative, so from archive_read_data it can't be confused with 0, the
// end of the data. Getters give 0 or null, except for the header position, where 0 would be a
// valid offset and -1 is used. Functions without a result use void(), an expression of type void.
// A library function newly called by the program needs its own entry here.
FORWARD(archive*, archive_read_new, (), (), nullptr)
FORWARD(int, archive_read_free, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_read_support_filter_gzip, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_read_support_format_tar, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_read_support_format_zip, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_read_open_memory, (archive * a, const void* buf, size_t size), (a, buf, size), ARCHIVE_FATAL)
FORWARD(int, archive_read_next_header, (archive * a, archive_entry** e), (a, e), ARCHIVE_FATAL)
FORWARD(la_ssize_t, archive_read_data, (archive * a, void* buf, size_t size), (a, buf, size), ARCHIVE_FATAL)
FORWARD(archive*, archive_write_new, (), (), nullptr)
FORWARD(int, archive_write_free, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_write_close, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_write_add_filter_gzip, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_write_set_format_pax_restricted, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_write_set_format_zip, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_write_open_fd, (archive * a, int fd), (a, fd), ARCHIVE_FATAL)
FORWARD(int, archive_write_open_memory, (archive * a, void* buf, size_t size, size_t* used), (a, buf, size, used),
        ARCHIVE_FATAL)
FORWARD(int, archive_write_header, (archive * a, archive_entry* e), (a, e), ARCHIVE_FATAL)
FORWARD(la_ssize_t, archive_write_data, (archive * a, const void* buf, size_t size), (a, buf, size), ARCHIVE_FATAL)
FORWARD(const char*, archive_error_string, (archive * a), (a), kUnavailable)
FORWARD(archive_entry*, archive_entry_new, (), (), nullptr)
FORWARD(void, archive_entry_free, (archive_entry * e), (e), void())
FORWARD(void, archive_entry_copy_stat, (archive_entry * e, const struct stat* st), (e, st), void())
FORWARD(__LA_MODE_T, archive_entry_filetype, (archive_entry * e), (e), 0)
FORWARD(__LA_MODE_T, archive_entry_perm, (archive_entry * e), (e), 0)
FORWARD(const char*, archive_entry_pathname, (archive_entry * e), (e), nullptr)
FORWARD(const char*, archive_entry_hardlink, (archive_entry * e), (e), nullptr)
FORWARD(void, archive_entry_set_filetype, (archive_entry * e, unsigned int type), (e, type), void())
FORWARD(void, archive_entry_set_perm, (archive_entry * e, __LA_MODE_T mode), (e, mode), void())
FORWARD(void, archive_entry_set_size, (archive_entry * e, la_int64_t size), (e, size), void())
FORWARD(void, archive_entry_set_pathname, (archive_entry * e, const char* s), (e, s), void())
FORWARD(void, archive_entry_set_pathname_utf8, (archive_entry * e, const char* s), (e, s), void())
FORWARD(void, archive_entry_set_hardlink, (archive_entry * e, const char* s), (e, s), void())
FORWARD(void, archive_entry_set_symlink, (archive_entry * e, const char* s), (e, s), void())
FORWARD(void, archive_entry_set_symlink_utf8, (archive_entry * e, const char* s), (e, s), void())
FORWARD(void, archive_entry_set_uname, (archive_entry * e, const char* s), (e, s), void())
FORWARD(void, archive_entry_set_gname, (archive_entry * e, const char* s), (e, s), void())
FORWARD(int, archive_read_support_format_raw, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(la_int64_t, archive_read_header_position, (archive * a), (a), -1)
FORWARD(la_int64_t, archive_entry_size, (archive_entry * e), (e), 0)
FORWARD(int, archive_write_set_format_raw, (archive * a), (a), ARCHIVE_FATAL)

}  // extern "C"
