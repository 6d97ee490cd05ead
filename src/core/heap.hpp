#pragma once
// The heap of a command that builds large documents: grown in large steps
// and backed by large pages where the system allows it, so that filling it
// costs a few page faults instead of one per 4 KiB (each fault is dear on
// virtual machines). Memory is still committed only when touched, but freed
// memory stays with the heap: commands that hold many small things across
// threads (fetch, init, pull) peak higher with it, so only diff asks for it.
namespace kivo::heap {

// Call once, at the start of the command, before it starts a thread.
void preferLargePages();

}  // namespace kivo::heap
