/*
 * Builds tar.gz and zip archives in a memory buffer with libarchive, and hashes bytes with
 * SHA-256. Without type flags to override, build() makes the archive in one pass. Otherwise
 * makeTarGz() takes an uncompressed tar from build(), has overrideTypeFlags() rewrite its headers,
 * and compresses it last with gzipped(), since header bytes cannot be edited inside a gzip stream.
 * Failures to open, write a header or close throw, while sha256Hex() answers with an empty string.
 */
#include "targz.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/lazylib.hpp"

namespace kivo::testing {

namespace {

// The gzip argument counts only for tar; a zip ignores it.
std::string build(const std::vector<TarEntry>& entries, bool zip, bool gzip = true) {
    std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
    if (zip) {
        archive_write_set_format_zip(a.get());
    } else {
        if (gzip) archive_write_add_filter_gzip(a.get());
        archive_write_set_format_pax_restricted(a.get());
    }
    // Room for the largest test archive; the used size is reported back.
    std::string out(8u << 20, '\0');
    // Grows the buffer for a large entry: 5 MiB of content asks for 11 MiB, more than the 8 MiB
    // start.
    for (const auto& e : entries) out.resize(std::max(out.size(), e.content.size() * 2 + (1u << 20)));
    size_t used = 0;
    // libarchive keeps the pointers to out's bytes and to used, so out must not be resized until
    // the archive is closed.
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
                archive_entry_set_size(ae.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Type::Dir:
                archive_entry_set_filetype(ae.get(), AE_IFDIR);
                break;
            case TarEntry::Type::Symlink:
                archive_entry_set_filetype(ae.get(), AE_IFLNK);
                archive_entry_set_symlink(ae.get(), e.content.c_str());
                break;
            // A hard link is a regular file entry with a link target set; the target comes from
            // content, as for a symbolic link.
            case TarEntry::Type::Hardlink:
                archive_entry_set_filetype(ae.get(), AE_IFREG);
                archive_entry_set_hardlink(ae.get(), e.content.c_str());
                break;
        }
        if (archive_write_header(a.get(), ae.get()) != ARCHIVE_OK) {
            throw std::runtime_error(std::string("archive header: ") + archive_error_string(a.get()));
        }
        // For links content is the target, already stored in the header, so only files write data.
        if (e.type == TarEntry::Type::File && !e.content.empty()) {
            archive_write_data(a.get(), e.content.data(), e.content.size());
        }
    }
    // Closing flushes the end of the archive and of the gzip stream, so used is final only
    // afterwards.
    if (archive_write_close(a.get()) != ARCHIVE_OK) throw std::runtime_error("archive close");
    out.resize(used);
    return out;
}

std::string gzipped(const std::string& bytes) {
    std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(a.get());
    // The raw format writes one entry's bytes with no container around them, so the result is just
    // the gzip stream of the input. It still needs an entry header first, though the name set
    // there is not stored.
    archive_write_set_format_raw(a.get());
    // Data that does not compress comes out slightly larger than it went in, hence the spare 1
    // MiB.
    std::string out(bytes.size() + (1u << 20), '\0');
    size_t used = 0;
    if (archive_write_open_memory(a.get(), out.data(), out.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error("archive open");
    }
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> ae(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(ae.get(), "data");
    archive_entry_set_filetype(ae.get(), AE_IFREG);
    if (archive_write_header(a.get(), ae.get()) != ARCHIVE_OK) throw std::runtime_error("archive header");
    archive_write_data(a.get(), bytes.data(), bytes.size());
    if (archive_write_close(a.get()) != ARCHIVE_OK) throw std::runtime_error("archive close");
    out.resize(used);
    return out;
}

// Writes the type flags asked for over the headers of a plain tar stream and
// mends their checksums.
void overrideTypeFlags(std::string& tar, const std::vector<TarEntry>& entries) {
    size_t next = 0;
    // Walks the tar header by header. A header starts with the entry's name, so a NUL there means
    // the zero blocks that end the archive.
    for (size_t pos = 0; pos + 512 <= tar.size() && tar[pos] != '\0';) {
        char* h = tar.data() + pos;
        // The size field is 11 octal digits at offset 124.
        size_t size = std::stoul(std::string(h + 124, 11), nullptr, 8);
        char flag = h[156];
        // 'x' and 'g' are pax extended headers that libarchive may put before an entry. They match
        // no TarEntry, so they are passed over without advancing next.
        if (flag != 'x' && flag != 'g' && next < entries.size()) {
            if (char want = entries[next].typeFlag) {
                // A typeFlag of 0 means "keep", so a real NUL flag has to be asked for as
                // kOldRegular.
                h[156] = want == kOldRegular ? '\0' : want;
                // The tar checksum is the sum of all 512 header bytes with its own field read as
                // eight spaces, so the field is blanked before summing.
                std::memset(h + 148, ' ', 8);
                unsigned sum = 0;
                for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[i]);
                // Writes six digits and a NUL, leaving the eighth byte a space. The largest sum,
                // 512 * 255 = 130560, is 377000 in octal and fits.
                std::snprintf(h + 148, 8, "%06o", sum);
            }
            ++next;
        }
        // Skips the header and the data padded to whole blocks: size 700 gives 512 + 1024 = 1536.
        pos += 512 + (size + 511) / 512 * 512;
    }
}

}  // namespace

std::string makeTarGz(const std::vector<TarEntry>& entries) {
    bool patched = std::any_of(entries.begin(), entries.end(), [](const TarEntry& e) { return e.typeFlag != 0; });
    if (!patched) return build(entries, false);
    std::string tar = build(entries, false, false);
    overrideTypeFlags(tar, entries);
    return gzipped(tar);
}
std::string makeZip(const std::vector<TarEntry>& entries) { return build(entries, true); }

std::string sha256Hex(const std::string& bytes) {
    // Another library than the program's, opened here so that the test
    // binaries, like the program, do not map it at start-up.
    constexpr const char* kCrypto = "libcrypto.so.3";
    auto* sha256 = lazylib::function<const EVP_MD*()>(kCrypto, "EVP_sha256");
    // decltype only names the function's type, so it adds no link-time reference to libcrypto.
    auto* digest = lazylib::function<decltype(EVP_Digest)>(kCrypto, "EVP_Digest");
    if (!sha256 || !digest) return "";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (digest(bytes.data(), bytes.size(), md, &len, sha256(), nullptr) != 1) return "";
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The explicit length keeps zero bytes inside the digest, and unsigned char keeps c >> 4
    // within 0 to 15: byte 0xa7 becomes "a7".
    for (unsigned char c : std::string_view(reinterpret_cast<const char*>(md), len)) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace kivo::testing
