// libarchive, loaded at the first zip export (see base/support/lazylibrary.h):
// the functions the export calls, forwarded to libarchive.so.13. At start it
// would bring eight more libraries with it.

#include "domain/measurement/libarchive.h"

#include "base/support/lazylibrary.h"

#include <archive.h>
#include <archive_entry.h>

namespace apiserver::measurement {

namespace {
// The one library object in this file: LoadArchiveLibrary loads it and each FORWARD line below
// names it, so loading and calling share the same state. The 13 in the name is part of what is
// asked for, and the signatures forwarded below have to fit that library.
support::LazyLibrary libarchive(
    "libarchive.so.13");  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): see lazylibrary.h
}  // namespace

// Gives a failed load back as a Status. The functions forwarded below keep libarchive's own
// signatures and have no such way to report it, so a caller that wants to tell its user about a
// missing library asks here first.
errors::Status LoadArchiveLibrary() { return libarchive.Load(); }

}  // namespace apiserver::measurement

// NOLINTBEGIN(readability-identifier-naming,readability-inconsistent-declaration-parameter-name): the library's names
#define FORWARD(ret, name, params, args) APISERVER_FORWARD(apiserver::measurement::libarchive, ret, name, params, args)
// Each line gives the return type, the name, the parameters and the same parameters again as call
// arguments, in the same order. They must agree with the declarations in archive.h and
// archive_entry.h, and they stand outside the namespace because the library's functions are
// global. A libarchive function without a line here is not forwarded through the object above.
FORWARD(void, archive_entry_free, (archive_entry * e), (e))
FORWARD(archive_entry*, archive_entry_new, (void), ())
FORWARD(void, archive_entry_set_filetype, (archive_entry * e, unsigned int type), (e, type))
FORWARD(void, archive_entry_set_mtime, (archive_entry * e, time_t t, long ns), (e, t, ns))
FORWARD(void, archive_entry_set_pathname, (archive_entry * e, const char* name), (e, name))
FORWARD(void, archive_entry_set_perm, (archive_entry * e, mode_t perm), (e, perm))
FORWARD(void, archive_entry_set_size, (archive_entry * e, la_int64_t size), (e, size))
FORWARD(const char*, archive_error_string, (archive * a), (a))
FORWARD(int, archive_write_close, (archive * a), (a))
FORWARD(la_ssize_t, archive_write_data, (archive * a, const void* data, size_t size), (a, data, size))
FORWARD(int, archive_write_fail, (archive * a), (a))
FORWARD(int, archive_write_finish_entry, (archive * a), (a))
FORWARD(int, archive_write_free, (archive * a), (a))
FORWARD(int, archive_write_header, (archive * a, archive_entry* e), (a, e))
FORWARD(archive*, archive_write_new, (void), ())
FORWARD(int, archive_write_open2,
        (archive * a, void* data, archive_open_callback* open, archive_write_callback* write,
         archive_close_callback* close, archive_free_callback* free),
        (a, data, open, write, close, free))
FORWARD(int, archive_write_set_bytes_per_block, (archive * a, int bytes), (a, bytes))
FORWARD(int, archive_write_set_format_zip, (archive * a), (a))
FORWARD(int, archive_write_zip_set_compression_deflate, (archive * a), (a))
FORWARD(int, archive_write_zip_set_compression_store, (archive * a), (a))
#undef FORWARD
// NOLINTEND(readability-identifier-naming,readability-inconsistent-declaration-parameter-name)
