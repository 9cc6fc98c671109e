#pragma once

namespace kelvora {

// How the program takes memory from the system; the program sets it at the
// start of main, and benchmarks do the same so that they measure what the
// program does. Blocks of 256 KB and more (day sets, the points of a chart)
// come from the system and go back to it when freed. Left to itself the
// allocator raises this bound after the first large free, and memory a chart
// let go of would stay with the process.
void setProgramAllocation();

} // namespace kelvora
