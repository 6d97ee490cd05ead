// Entry: run the command tree, print the error, exit with its status.
#include "cli/root.hpp"

int main(int argc, char** argv) {
    return kivo::cli::mainEntry(argc, argv);
}
