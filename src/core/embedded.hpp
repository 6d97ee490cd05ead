#pragma once
// Data folders compiled into the binary (schemas, scaffolds).
#include <string_view>
#include <vector>

namespace kivo::embedded {

struct File {
    std::string_view path;  // relative to the embedded folder, '/' separated
    std::string_view bytes;
};

const std::vector<File>& schemas();
const std::vector<File>& scaffolds();

}  // namespace kivo::embedded
