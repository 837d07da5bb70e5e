#pragma once
// The small vocabulary every phase shares: optional values, binds,
// concatenation trees, the text writers for lists, pairs, triples and
// Booleans, tracing, and the stops of the program: internal errors and the
// fatal stops of the driver.
//
// Strings are std::string (bytes, no encoding); their `+` is the library's
// own, which leaves both arguments unchanged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/file.h"

namespace ovc {

// An internal inconsistency: the front end found its own data in a state
// that cannot occur. Writes the fixed text (no line end is added) on
// standard output and stops the program with exit status -1.
[[noreturn]] void internal_error(std::string_view text);

// Note [Stops that write on standard error]
// Some phases report their own inconsistencies on standard error rather than
// on standard output: a fixed text of the phase, or one of the stops the
// run-time system makes when a rule or selector meets a value it has no case
// for, or when an array index is out of range. These stop the program with
// exit status -1 as internal_error does.

// See Note [Stops that write on standard error]. The text is written as it
// is (no line end is added).
[[noreturn]] void internal_error_on_stderr(std::string_view text);
// "Run time error, rule '<rule>' in module '<module>' does not match" and a
// newline. Rules of local functions carry ";" and a number in their name.
[[noreturn]] void rule_does_not_match(std::string_view rule, std::string_view module);
// The same text for the modules that report it on standard output.
[[noreturn]] void rule_does_not_match_on_stdout(std::string_view rule, std::string_view module);
// "Run time error, selector does not match" and a newline.
[[noreturn]] void selector_does_not_match();
// "Run Time Error: index out of range" and a newline.
[[noreturn]] void index_out_of_range();

// Note [One bounds-checked access]
// The phases index their arrays (std::vector, ArenaList, CompactVector,
// spans) with int32_t, and an index that the data should guarantee but does
// not is the run-time system's index error, never a read out of bounds.
// count and at are the one pair that every phase uses for this; a phase
// writes no bounds check of its own.

// The number of elements of a list.
template <class List>
  requires requires(const List& xs) { xs.size(); }
int32_t count(const List& xs) {
  return static_cast<int32_t>(xs.size());
}

// Element i of a list whose index the data guarantees; anything else is the
// run-time system's index error. See Note [One bounds-checked access].
template <class List>
  requires requires(List& xs) {
    xs.size();
    xs[size_t{0}];
  }
[[gnu::always_inline]] inline decltype(auto) at(List&& xs, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= xs.size()) index_out_of_range();
  return xs[static_cast<size_t>(i)];
}

// Note [Fatal stops]
// A failure of the driver's own files (the message files, the
// type-information file, the argument file) or of the IDE link is no
// inconsistency of the front end but still ends the process at once with
// exit status -1. Before the message is written, every open output stream is
// flushed, so that what the compilation already wrote to its message files
// is not lost. The exit code the driver keeps is never looked at; see Note
// [Fatal stops and the exit code] in driver/OvcSystemDependent.h.

// Writes the message to standard output and stops; see Note [Fatal stops].
[[noreturn]] void fatal_stop(std::string_view message);

// The same with the message on standard error.
[[noreturn]] void fatal_stop_on_stderr(std::string_view message);

// ---------------------------------------------------------------------------
// Optional values: `Yes` value or `No`.

template <class T>
using Optional = std::optional<T>;

inline constexpr std::nullopt_t No = std::nullopt;

template <class T>
Optional<std::decay_t<T>> Yes(T&& value) {
  return Optional<std::decay_t<T>>(std::forward<T>(value));
}

// Note [Optional values held through one pointer]
// A function's type is an Optional<SymbolType>, 208 bytes inline, kept in
// every function definition and in every parsed type specification, and
// most of those bytes are empty lists. A module has about as many of either
// as it has lines, and definition collection keeps the parsed specification
// (emptied) and the function it became alive together. An OptionalBox holds
// the value on the heap instead: one pointer, null for No. Moving it moves
// the pointer, so collection hands a parsed type to its function without
// copying or leaving a large emptied shell behind; copying it copies the
// value. It reads like an Optional (bool, *, ->, value, has_value) and
// converts to and from one, so code written for an Optional keeps working.
template <class T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads like an Optional
  OptionalBox(const T& value) : value_(std::make_unique<T>(value)) {}  // NOLINT
  OptionalBox(T&& value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  OptionalBox(const Optional<T>& value) {  // NOLINT
    if (value) value_ = std::make_unique<T>(*value);
  }
  OptionalBox(Optional<T>&& value) {  // NOLINT
    if (value) value_ = std::make_unique<T>(std::move(*value));
  }
  OptionalBox(const OptionalBox& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(const OptionalBox& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  ~OptionalBox() = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return value_ != nullptr; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  T& value() {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  const T& value() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  void reset() { value_.reset(); }
  template <class... A>
  T& emplace(A&&... args) {
    value_ = std::make_unique<T>(std::forward<A>(args)...);
    return *value_;
  }
  // The value as an Optional, copied.
  operator Optional<T>() const {  // NOLINT(google-explicit-constructor)
    return value_ ? Optional<T>(*value_) : Optional<T>();
  }

 private:
  std::unique_ptr<T> value_;
};

// Note [One counted handle]
// Three handles hold a value behind one pointer with a plain count: SharedBox
// (below), Shared (syntax_names.h) and PreviousEntry (syntax_entries.h).
// They count alike and differ in three things only:
//   - what the null pointer means: a SharedBox reads as a default-made value,
//     a PreviousEntry has no entry (reading it stops), and a Shared is null
//     only when moved from;
//   - whether a node may be a constant that nobody counts or frees, marked
//     by the count 0: the kinds without data behind a Shared and the empty
//     entry behind a PreviousEntry (a SharedBox never makes one, so the
//     test costs it nothing but a compare);
//   - how a node is freed: a Shared's node carries its own way to free it,
//     so that a Shared can be destroyed where its value's type is still
//     incomplete; a SharedBox deletes its node as it is, and a
//     PreviousEntry's node is freed by a function kept out of line (Note [A
//     hidden entry freed out of line] in syntax_entries.h).
// CountedHandle does the counting of all three, on the node the handle
// names (a node has a count and a static release(node)), so copying,
// moving, assigning and letting go are written once.
template <class Node>
class CountedHandle {
 public:
  CountedHandle(const CountedHandle& other) noexcept : node_(other.node_) {
    if (node_ != nullptr && node_->count != 0) ++node_->count;
  }
  CountedHandle(CountedHandle&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  CountedHandle& operator=(const CountedHandle& other) noexcept {
    CountedHandle copy(other);
    std::swap(node_, copy.node_);
    return *this;
  }
  CountedHandle& operator=(CountedHandle&& other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  // Forced inline: the compiler kept an out-of-line copy that the walks
  // called for nearly every handle they let go, where the test cost less
  // than the call.
  [[gnu::always_inline]] ~CountedHandle() {
    if (node_ != nullptr && node_->count != 0 && --node_->count == 0) Node::release(node_);
  }

 protected:
  CountedHandle() = default;
  explicit CountedHandle(Node* node) noexcept : node_(node) {}
  Node* node_ = nullptr;
};

// The node of a SharedBox: the count and the value, deleted as it is.
template <class T>
struct CountedNode {
  uint32_t count;
  T value;
  static void release(CountedNode* node) { delete node; }
};

// Note [Values shared until they are changed]
// The definition arrays (constructors, selectors) are copied whole from one
// phase's record of a module into the next, and a record's symbol type
// was most of its bytes and of the allocations of each copy. A SharedBox
// holds its value on the heap behind one pointer with a count of the boxes
// that hold it: copying a box copies the pointer, and the value is copied
// only when a box that shares it is changed (edit()), so every box still
// behaves as a value of its own. A default-made or moved-from box reads as a
// default-made T and allocates nothing. The count is not atomic: the
// compiler's threads run one at a time (a stack segment's thread is joined
// before its starter goes on), and no box crosses from one to another while
// both run. The value may be of a type still incomplete where a box is
// declared.
template <class T>
class SharedBox : public CountedHandle<CountedNode<T>> {
  using Node = CountedNode<T>;
  using Handle = CountedHandle<Node>;

 public:
  SharedBox() = default;
  SharedBox(const T& value) : Handle(new Node{1, value}) {}  // NOLINT(google-explicit-constructor): a value
  SharedBox(T&& value) : Handle(new Node{1, std::move(value)}) {}  // NOLINT

  const T& operator*() const { return this->node_ != nullptr ? this->node_->value : default_value(); }
  const T* operator->() const { return &**this; }
  const T& get() const { return **this; }
  // The value of a box that holds one of its own making (never a default-made
  // or moved-from box): read without asking for the default value, so that a
  // reader declared where T's default still cannot be made compiles.
  const T& held() const { return this->node_->value; }
  // The value for a change in place, copied first when another box shares
  // it. A box nearly always holds a value of its own by then, so that test
  // is made where the box is edited, and the making or copying of a value
  // is kept out of line: a value of many fields copied inline made every
  // caller's frame large.
  T& edit() {
    Node* node = this->node_;
    if (node != nullptr && node->count == 1) [[likely]]
      return node->value;
    return edit_unshared();
  }
  // Whether another box shares the value (for tests).
  bool shared() const { return this->node_ != nullptr && this->node_->count > 1; }

 private:
  [[gnu::noinline]] T& edit_unshared() {
    Node*& node = this->node_;
    if (node == nullptr) {
      node = new Node{1, T{}};
    } else if (node->count > 1) {
      Node* own = new Node{1, node->value};
      --node->count;
      node = own;
    }
    return node->value;
  }
  static const T& default_value() {
    static const T value{};
    return value;
  }
};

// ---------------------------------------------------------------------------
// A source paired with a destination.

template <class A, class B>
struct Bind {
  A bind_src;
  B bind_dst;

  friend bool operator==(const Bind&, const Bind&) = default;
};

// ---------------------------------------------------------------------------
// Concatenation trees: `Pair` joins two collections without copying either,
// and the elements read off left to right. Subtrees are shared, never
// changed.

template <class T>
class Collection {
 public:
  struct EmptyNode {};
  struct SingleNode {
    T element;
  };
  class PairNode {
   public:
    const Collection& left() const { return *left_; }
    const Collection& right() const { return *right_; }

   private:
    friend class Collection;
    std::shared_ptr<Collection> left_;
    std::shared_ptr<Collection> right_;
  };

  static Collection Empty() { return Collection(EmptyNode{}); }
  static Collection Single(T element) { return Collection(SingleNode{std::move(element)}); }
  static Collection Pair(Collection left, Collection right) {
    PairNode p;
    p.left_ = std::make_shared<Collection>(std::move(left));
    p.right_ = std::make_shared<Collection>(std::move(right));
    return Collection(std::move(p));
  }

  Collection(const Collection&) = default;
  Collection(Collection&&) noexcept = default;
  Collection& operator=(const Collection&) = default;
  Collection& operator=(Collection&&) noexcept = default;

  // Subtrees this collection holds the last reference to are taken apart
  // here, one at a time, so that dropping a tree of any depth needs no deep
  // recursion.
  ~Collection() {
    std::vector<std::shared_ptr<Collection>> pending;
    auto detach = [&pending](Collection& c) {
      if (auto* p = std::get_if<PairNode>(&c.node_)) {
        if (p->left_) pending.push_back(std::move(p->left_));
        if (p->right_) pending.push_back(std::move(p->right_));
      }
    };
    detach(*this);
    while (!pending.empty()) {
      std::shared_ptr<Collection> c = std::move(pending.back());
      pending.pop_back();
      if (c.use_count() == 1) detach(*c);
    }
  }

  const std::variant<EmptyNode, SingleNode, PairNode>& node() const { return node_; }

 private:
  explicit Collection(std::variant<EmptyNode, SingleNode, PairNode> n) : node_(std::move(n)) {}
  std::variant<EmptyNode, SingleNode, PairNode> node_;
};

// True for the constructor Empty only: a Pair of two empty collections is
// not empty.
template <class T>
bool is_empty_collection(const Collection<T>& c) {
  return std::holds_alternative<typename Collection<T>::EmptyNode>(c.node());
}

template <class T>
std::vector<T> collection_to_list(const Collection<T>& c) {
  // An explicit stack of the right subtrees still to read, so that a tree of
  // any depth is read without deep recursion.
  std::vector<T> out;
  std::vector<const Collection<T>*> todo{&c};
  while (!todo.empty()) {
    const Collection<T>* at = todo.back();
    todo.pop_back();
    if (const auto* s = std::get_if<typename Collection<T>::SingleNode>(&at->node())) {
      out.push_back(s->element);
    } else if (const auto* p = std::get_if<typename Collection<T>::PairNode>(&at->node())) {
      todo.push_back(&p->right());
      todo.push_back(&p->left());
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Text writers. A list writes "[]" when empty and otherwise "[", its elements
// separated by ", ", and "] "; a pair or triple writes "(", its components
// separated by ", ", and ") ". Each element is written with its own writer.

File& operator<<(File& f, bool b);

template <class T>
File& operator<<(File& f, const std::vector<T>& xs);
template <class A, class B>
File& operator<<(File& f, const std::pair<A, B>& p);
template <class A, class B, class C>
File& operator<<(File& f, const std::tuple<A, B, C>& t);

template <class T>
File& operator<<(File& f, const std::vector<T>& xs) {
  if (xs.empty()) return f << "[]";
  f << "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i != 0) f << ", ";
    f << xs[i];
  }
  return f << "] ";
}

template <class A, class B>
File& operator<<(File& f, const std::pair<A, B>& p) {
  f << "(";
  f << p.first;
  f << ", ";
  f << p.second;
  return f << ") ";
}

template <class A, class B, class C>
File& operator<<(File& f, const std::tuple<A, B, C>& t) {
  f << "(";
  f << std::get<0>(t);
  f << ", ";
  f << std::get<1>(t);
  f << ", ";
  f << std::get<2>(t);
  return f << ") ";
}

// Writes v with its writer and a newline on standard error and gives back r.
// Before an internal error, r is the error's text and v the offending data,
// so the data goes to standard error and the text to standard output.
template <class R, class V>
R trace_stderr(R r, const V& v) {
  File err = File::stdErr();
  err << v;
  err << '\n';
  err.flush();
  return r;
}

}  // namespace ovc
