#pragma once
// What a huge page costs here, judged by the time the first one took.

#include <chrono>

namespace ovc {

// Note [Huge pages the host backs first]
// On a virtual machine the host may take back the memory of the guest's
// free blocks of 2 MB and more, and the guest's first write to such a block
// then waits for the host to back it again, 4 KB at a time: about 6 ms a
// huge page here, against 0.06 ms for one the host still backs, and about
// 0.75 ms for the 512 ordinary pages it stands for, which the guest takes
// from its smaller free blocks, still backed. A compile that starts after a
// few seconds of quiet finds every free huge page taken back so: at 100,000
// lines its huge pages then took about 0.15 s of kernel time, and the run
// 0.40 s against 0.23 s right after another compile; in ordinary pages it
// took 0.30 s either way. So the first huge page of a range asked to be
// backed by them is backed at once, and timed; where it took longer than
// its ordinary pages would have, the rest of the range is left to ordinary
// pages, and so is everything after it that would have asked for huge pages
// (the chunks of cells, the blocks apart, the large arrays), as where the
// system offers none. Each readied top of the heap (Note [The heap grows in
// huge pages after collection] in platform/memory.h) has its first huge page
// asked and timed again, since the host may have backed free blocks in the
// meantime, or the ones it backed may have run out. The page timed is one
// the caller fills anyway, so in the cheap case nothing is backed early
// that would not have been soon after.

// Backs the huge page at `page`, a huge-page boundary at the start of a
// range just asked to be backed by huge pages, and judges them dear here
// where it took longer than `dearer_than`; whether they pay. Where the
// system cannot back a range at once, they are taken to pay, as before. See
// Note [Huge pages the host backs first].
bool judge_huge_pages_by(void* page, std::chrono::nanoseconds dearer_than);

// Whether the last huge page judged cost more than its ordinary pages.
bool huge_pages_dear();

}  // namespace ovc
