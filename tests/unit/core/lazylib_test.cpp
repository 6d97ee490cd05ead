// Libraries opened on first use: a present library gives its functions, a
// missing one gives null and says why; and the program does not ask the
// loader for the network, archive, crypto and hashing libraries at start-up.
#include <gtest/gtest.h>

#include <link.h>

#include <string>
#include <vector>

#include "core/lazylib.hpp"

namespace {

// The libraries this program asks the loader for at start-up (its DT_NEEDED
// entries), read from its own dynamic section.
std::vector<std::string> neededLibraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
                auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                const char* strtab = nullptr;
                for (auto* d = dyn; d->d_tag != DT_NULL; ++d) {
                    if (d->d_tag == DT_STRTAB) strtab = reinterpret_cast<const char*>(d->d_un.d_ptr);
                }
                for (auto* d = dyn; strtab && d->d_tag != DT_NULL; ++d) {
                    if (d->d_tag == DT_NEEDED) static_cast<std::vector<std::string>*>(out)->emplace_back(strtab + d->d_un.d_val);
                }
            }
            return 1;  // the first object is the program itself
        },
        &names);
    return names;
}

bool needed(const std::string& part) {
    for (const auto& n : neededLibraries()) {
        if (n.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST(LazyLib, OpensOnFirstUseAndReportsWhatIsMissing) {
    using Cos = double(double);
    auto* cosine = kivo::lazylib::function<Cos>("libm.so.6", "cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(kivo::lazylib::openError("libm.so.6"), "");
    EXPECT_EQ(kivo::lazylib::symbol("libm.so.6", "no_such_function_here"), nullptr);

    EXPECT_EQ(kivo::lazylib::symbol("libkivo-missing.so.1", "anything"), nullptr);
    EXPECT_NE(kivo::lazylib::openError("libkivo-missing.so.1").find("libkivo-missing.so.1"), std::string::npos);
}

TEST(LazyLib, NetworkAndArchiveLibrariesAreNotLinkedUpFront) {
    // This binary links the same code as the program.
    ASSERT_TRUE(needed("libc.so")) << "the dynamic section was not read";
    EXPECT_FALSE(needed("libcurl")) << "the loader maps the network library at start-up";
    EXPECT_FALSE(needed("libarchive")) << "the loader maps the archive library at start-up";
    EXPECT_FALSE(needed("libcrypto")) << "the loader maps the crypto library at start-up";
    EXPECT_FALSE(needed("libnettle")) << "the loader maps the hashing library at start-up";
}

}  // namespace
