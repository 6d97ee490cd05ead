#pragma once
// Terminal tests.
#include <cstdio>

namespace kivo::term {

// True when the descriptor's status can be read and marks a character device.
bool isCharDevice(int fd);
// True when the descriptor is a terminal.
bool isTerminal(int fd);

}  // namespace kivo::term
