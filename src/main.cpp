// Entry: run the command tree, print the error, exit with its status.
#include "cli/root.hpp"
#include "core/heap.hpp"

int main(int argc, char** argv) {
    kivo::heap::preferLargePages();
    return kivo::cli::mainEntry(argc, argv);
}
