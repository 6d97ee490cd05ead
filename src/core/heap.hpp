#pragma once
// The heap of a command that builds large documents: grown in large steps
// and backed by large pages where the system allows it, so that filling it
// costs a few page faults instead of one per 4 KiB (each fault is dear on
// virtual machines). Memory is still committed only when touched.
namespace kivo::heap {

// Call once, first thing in main, before any thread starts.
void preferLargePages();

}  // namespace kivo::heap
