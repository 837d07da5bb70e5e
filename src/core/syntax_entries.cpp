// The fields of a selector name. See Note [The fields of a selector, kept
// oldest first] in syntax_entries.h.

#include "core/syntax_entries.h"

#include <algorithm>

namespace ovc {

namespace {

bool before(const Global<int32_t>& a, const Global<int32_t>& b) {
  return a.glob_module != b.glob_module ? a.glob_module < b.glob_module : a.glob_object < b.glob_object;
}

bool same(const Global<int32_t>& a, const Global<int32_t>& b) {
  return a.glob_module == b.glob_module && a.glob_object == b.glob_object;
}

}  // namespace

void SelectorFields::add_newest(Global<int32_t> field) {
  // The first field, of most selector names the only one, in a block of its
  // size.
  if (fields_.empty()) {
    fields_.assign(&field, &field + 1);
    return;
  }
  // A single live field is in either order; the one that joins it decides.
  if (size() == 1)
    order_ = before(fields_.back(), field)   ? Order::Increasing
             : before(field, fields_.back()) ? Order::Decreasing
                                             : Order::Mixed;
  else if (size() > 1 && order_ == Order::Increasing && !before(fields_.back(), field))
    order_ = Order::Mixed;
  else if (size() > 1 && order_ == Order::Decreasing && !before(field, fields_.back()))
    order_ = Order::Mixed;
  fields_.push_back(field);
}

// The place of the newest live field equal to field; fields_.size() when
// there is none.
size_t SelectorFields::find(Global<int32_t> field) const {
  const Global<int32_t>* from = fields_.begin() + first_;
  const Global<int32_t>* to = fields_.end();
  const Global<int32_t>* found = to;
  if (order_ == Order::Increasing) {
    found = std::lower_bound(from, to, field, before);
  } else if (order_ == Order::Decreasing) {
    found = std::lower_bound(from, to, field, [](const Global<int32_t>& a, const Global<int32_t>& b) {
      return before(b, a);
    });
  } else {
    for (const Global<int32_t>* p = to; p != from;) {
      if (same(*--p, field)) {
        found = p;
        break;
      }
    }
  }
  if (found == to || !same(*found, field)) return fields_.size();
  return static_cast<size_t>(found - fields_.begin());
}

bool SelectorFields::remove(Global<int32_t> field) {
  // Most selector names select one field.
  if (size() == 1) {
    if (!same(fields_.back(), field)) return false;
    fields_.clear();
    first_ = 0;
    order_ = Order::Increasing;
    return true;
  }
  const size_t at = find(field);
  if (at == fields_.size()) return false;
  if (at == first_)
    ++first_;
  else
    fields_.erase(fields_.begin() + at);
  if (empty()) {
    fields_.clear();
    first_ = 0;
    order_ = Order::Increasing;
  } else if (first_ > size()) {
    CompactVector<Global<int32_t>> live;
    live.assign(fields_.begin() + first_, fields_.end());
    fields_ = std::move(live);
    first_ = 0;
  }
  return true;
}

}  // namespace ovc
