#pragma once
// The working lists a pass keeps from one call to the next, held by the
// pass's caller while what they are stays the pass's own business.

#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>

namespace ovc {

// Note [A pass's scratch held by its caller]
// A pass that runs once per function or per group keeps its working lists
// from one run to the next, so that it does not make them anew each time;
// no global may hold them, so the caller owns them (one for a module's
// typing, one for a run of the consumer analysis) and hands them to every
// run. The caller should not see the lists: they are types internal to the
// pass's source file. So the caller holds a KeptScratch, which owns an
// object of a type the pass derives from KeptScratch::Kept, made by the
// pass's own constructor of the holder; the pass reads it back with
// as<Derived>(), the one place it is cast. A header's holder type derives
// from KeptScratch and holds nothing of an anonymous namespace itself, so
// that it is the same type in every source that includes the header.
class KeptScratch {
 public:
  struct Kept {
    virtual ~Kept() = default;
  };

  explicit KeptScratch(std::unique_ptr<Kept> kept) : kept_(std::move(kept)) {}
  KeptScratch(const KeptScratch&) = delete;
  KeptScratch& operator=(const KeptScratch&) = delete;

  // The kept object as the pass's own type, which it was made as.
  template <typename Derived>
  Derived& as() {
    static_assert(std::is_base_of_v<Kept, Derived>, "a kept scratch is a KeptScratch::Kept");
    assert(dynamic_cast<Derived*>(kept_.get()) != nullptr);
    return static_cast<Derived&>(*kept_);
  }

 private:
  std::unique_ptr<Kept> kept_;
};

}  // namespace ovc
