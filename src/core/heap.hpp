#pragma once
// The heap of a command that builds large documents: grown in large steps,
// so that filling it asks the system for memory a few times instead of once
// per small growth. Memory is still committed only when touched, but freed
// memory stays with the heap: commands that hold many small things across
// threads (fetch, init, pull) peak higher with it, so only diff asks for it.
namespace kivo::heap {

// Call once, at the start of the command, before it starts a thread.
void growInLargeSteps();

// Threads started after this allocate from the heap the starting thread
// uses, instead of each from an area of its own: for work done by a few
// threads at once, each of which would otherwise map a fresh area (stalling
// the others while it does) and fault its pages in anew.
void shareAcrossThreads();

}  // namespace kivo::heap
