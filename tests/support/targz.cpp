/*
 * Builds small archives in memory for tests and hashes byte strings. Both archive makers share one
 * libarchive routine that differs only in format and filter, writes every entry into a
 * preallocated buffer and trims it to the bytes used. Errors while opening, writing a header or
 * closing throw, whereas the hash reports failure as an empty string.
 */
#include "targz.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/lazylib.hpp"

namespace kivo::testing {

namespace {

std::string build(const std::vector<TarEntry>& entries, bool zip) {
    std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
    if (zip) {
        archive_write_set_format_zip(a.get());
    } else {
        archive_write_add_filter_gzip(a.get());
        archive_write_set_format_pax_restricted(a.get());
    }
    // Room for the largest test archive; the used size is reported back.
    std::string out(8u << 20, '\0');
    // Sized before the open call because libarchive keeps the raw pointer, and a later resize
    // could move the buffer. A 10 MiB entry asks for 21 MiB, above the 8 MiB minimum.
    for (const auto& e : entries) out.resize(std::max(out.size(), e.content.size() * 2 + (1u << 20)));
    size_t used = 0;
    if (archive_write_open_memory(a.get(), out.data(), out.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error("archive open");
    }
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> ae(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(ae.get(), e.name.c_str());
        archive_entry_set_perm(ae.get(), static_cast<mode_t>(e.mode));
        switch (e.type) {
            case TarEntry::Type::File:
                archive_entry_set_filetype(ae.get(), AE_IFREG);
                // The size goes into the entry header, so it must be set before
                // archive_write_header.
                archive_entry_set_size(ae.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Type::Dir:
                archive_entry_set_filetype(ae.get(), AE_IFDIR);
                break;
            case TarEntry::Type::Symlink:
                archive_entry_set_filetype(ae.get(), AE_IFLNK);
                archive_entry_set_symlink(ae.get(), e.content.c_str());
                break;
            // For both link types content holds the target's name, not data; a hard link is a
            // regular file entry with a link target and no size.
            case TarEntry::Type::Hardlink:
                archive_entry_set_filetype(ae.get(), AE_IFREG);
                archive_entry_set_hardlink(ae.get(), e.content.c_str());
                break;
        }
        if (archive_write_header(a.get(), ae.get()) != ARCHIVE_OK) {
            throw std::runtime_error(std::string("archive header: ") + archive_error_string(a.get()));
        }
        if (e.type == TarEntry::Type::File && !e.content.empty()) {
            archive_write_data(a.get(), e.content.data(), e.content.size());
        }
    }
    // Closing flushes the compressor and writes the archive's trailer, so used is final only
    // afterwards.
    if (archive_write_close(a.get()) != ARCHIVE_OK) throw std::runtime_error("archive close");
    out.resize(used);
    return out;
}

}  // namespace

std::string makeTarGz(const std::vector<TarEntry>& entries) { return build(entries, false); }
std::string makeZip(const std::vector<TarEntry>& entries) { return build(entries, true); }

std::string sha256Hex(const std::string& bytes) {
    // Another library than the program's, opened here so that the test
    // binaries, like the program, do not map it at start-up.
    constexpr const char* kCrypto = "libcrypto.so.3";
    auto* sha256 = lazylib::function<const EVP_MD*()>(kCrypto, "EVP_sha256");
    auto* digest = lazylib::function<decltype(EVP_Digest)>(kCrypto, "EVP_Digest");
    // A missing library or symbol gives "", which no real digest equals, since SHA-256 always
    // yields 64 hex digits.
    if (!sha256 || !digest) return "";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (digest(bytes.data(), bytes.size(), md, &len, sha256(), nullptr) != 1) return "";
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Taking each byte as unsigned char keeps the shift within 0 to 15; 0xAB becomes "ab", where a
    // negative char would index before the table.
    for (unsigned char c : std::string_view(reinterpret_cast<const char*>(md), len)) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace kivo::testing
