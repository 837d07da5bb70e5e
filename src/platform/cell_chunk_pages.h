#pragma once
// The pages of the spare chunks of cells, given back to the system.

namespace ovc {

// Note [Spare chunks of cells given back to the system]
// A chunk of cells given back is kept for the next chunk of its size
// (Note [Chunks of cells apart from the heap] in platform/memory.h), and
// kept backed, as a compile server's next command makes as many again. A
// compilation that releases a large region of cells long before it ends
// (the expression cells of its own functions, which nothing reads after
// case conversion) would keep them backed under the back end all the
// same, the run's highest memory. So the pages of every spare chunk but
// the first, which holds the list's link and a mark that the rest is given
// back already, go back to the system here; the system backs them again,
// zero-filled, when the chunk is taken once more. A chunk given back since
// is backed again as before.
void give_back_spare_cell_pages();

}  // namespace ovc
