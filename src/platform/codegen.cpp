#include "platform/codegen.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <deque>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>

#include "platform/fileinfo.h"
#include "platform/stack.h"

namespace ovc {

// The writer appends its fixed words as views, their lengths known where
// they are written rather than counted as they are appended.
using namespace std::string_view_literals;

namespace {

constexpr std::array<std::string_view, kCodegenCallCount> kCallNames{{
#define OVC_CODEGEN_CALL(name, result, params, args) #name,
#include "platform/codegen_calls.def"
#undef OVC_CODEGEN_CALL
    "BEGetVersion", "BEInit", "BEGenerateCode", "BEFree", "BEStrictPositions", "BECopyInts",
}};

using C = CodegenCall;
using Record = CodeGenerator::Record;
using StreamedRule = CodeGenerator::StreamedRule;

// Note [A record is its call and its first argument]
// A module makes a few million records (2.4 million at 100,000 lines), and
// they are the largest thing the library holds. Every call has fixed
// parameters, so the number of its arguments and which of them are texts
// or handles are read off the call's declaration once, into a table by
// call, and a record is only the call and where its arguments start:
// 8 bytes where it was 16.
struct CallShape {
  uint16_t count = 0;
  uint32_t text_mask = 0;    // bit k: argument k is the number of a text
  uint32_t handle_mask = 0;  // bit k: argument k is a handle
};

template <class Member>
struct ShapeOf;
template <class Result, class... Params>
struct ShapeOf<Result (CodeGenerator::*)(Params...)> {
  static_assert(sizeof...(Params) <= 32, "a mask has a bit per argument");
  static constexpr CallShape value = [] {
    CallShape s{static_cast<uint16_t>(sizeof...(Params)), 0, 0};
    uint32_t k = 0;
    ((s.text_mask |= (std::is_same_v<Params, std::string_view> ? 1u : 0u) << k,
      s.handle_mask |= (std::is_same_v<Params, CGHandle> ? 1u : 0u) << k, ++k),
     ...);
    return s;
  }();
};

// The six calls declared by hand make no records.
constexpr std::array<CallShape, kCodegenCallCount> kCallShapes{{
#define OVC_CODEGEN_CALL(name, result, params, args) ShapeOf<decltype(&CodeGenerator::name)>::value,
#include "platform/codegen_calls.def"
#undef OVC_CODEGEN_CALL
    {}, {}, {}, {}, {}, {},
}};

static_assert(sizeof(Record) == 8, "see Note [A record is its call and its first argument]");

const CallShape& shape(const Record& r) { return kCallShapes[static_cast<size_t>(r.call)]; }

// Note [The sections read only their own records]
// Each section of the file is written from the records of a few calls
// (the declarations of the definition modules, the predefined symbols,
// the types, ...), a few in a hundred of a module's records; the rest are
// the nodes and lists those records name. So the library lists the records
// of those calls as they come, and those of the calls that name something
// (kNamingCalls): the names are learnt from that list, the sections' calls
// taken from it on the way, and each section then goes down its list
// alone, where both went down every record before. The sections' calls go
// to a list for each section on that walk: one list of them all was walked
// once for every section, eleven times, which cost as much as learning
// the names from it.
enum Section : uint8_t {
  kDefinitionModulesSection,
  kPredefinedSection,
  kTypesSection,
  kRuleTypesSection,
  kFunctionsSection,
  kAdjustmentsSection,
  kRulesSection,
  kImportedSection,
  kExportsSection,
  kSpecialBindingsSection,
  kSectionCount,
  kNoSection = kSectionCount,
};
constexpr std::array<Section, kCodegenCallCount> kSectionOfCall = [] {
  std::array<Section, kCodegenCallCount> section{};
  section.fill(kNoSection);
  const auto put = [&](Section s, std::initializer_list<C> calls) {
    for (const C c : calls) section[static_cast<size_t>(c)] = s;
  };
  put(kDefinitionModulesSection, {C::BEDeclareOvdModule});
  put(kPredefinedSection, {C::BEDeclarePredefinedModule, C::BEPredefineListTypeSymbol, C::BEPredefineTypeSymbol,
                           C::BEPredefineListConstructorSymbol, C::BEPredefineConstructorSymbol,
                           C::BEDeclareDynamicTypeSymbol});
  put(kTypesSection, {C::BEDeclareType, C::BEAlgebraicType, C::BERecordType, C::BEAbsType});
  put(kRuleTypesSection, {C::BEDefineRuleType});
  put(kFunctionsSection, {C::BEDeclareFunction});
  put(kAdjustmentsSection, {C::BEAdjustArrayFunction, C::BEAdjustStrictListConsInstance,
                            C::BEAdjustUnboxedListDeconsInstance, C::BEAdjustOverloadedNilFunction});
  put(kRulesSection, {C::BEDefineRules});
  put(kImportedSection, {C::BEDefineImportedObjsAndLibs});
  put(kExportsSection, {C::BEExportFunction, C::BEExportType, C::BEExportConstructor, C::BEExportField});
  put(kSpecialBindingsSection, {C::BEBindSpecialModule, C::BEBindSpecialFunction});
  return section;
}();
// The header lists the sections' calls for the recording: the same calls.
static_assert([] {
  for (size_t c = 0; c < kCodegenCallCount; ++c)
    if ((kSectionOfCall[c] != kNoSection) != codegen_detail::kSectionCalls[c]) return false;
  return true;
}());
using codegen_detail::kNamingCalls;
using codegen_detail::kNotedCalls;

// Note [A node id's record holds its name]
// A node id and a node definition are written with the name the last
// declaration of their number before them gave, a tenth of the records at
// most. Looked up while the records were read for the names, a slot for
// every record took 10 MB at 100,000 lines, at the back end's peak. So the
// recording looks the name up as the call comes, in the declarations so
// far, and keeps the number of its text (-1 for none) in the array, after
// the call's arguments.

// Note [A record holds its arguments where they fit]
// Most calls take one or two arguments (1.6 on average), and an array of
// them beside the records took 15 MB at 100,000 lines, at the back end's
// peak. So a record holds them itself where they fit in its 48 bits beside
// the call: one argument in `first`; two with one of them in `first` and
// the other, when it is short, in the upper 14 bits of `held`; the low two
// bits of `held` tell which. A handle is short when it names a record
// close before its own, and is held as that distance (one that names no
// record, or none before its own, never is, so a short handle is read back
// without a check); any other argument when its value is. The rest, and calls of three arguments or more, go to
// the array, `first` their start. Every value comes back as it was given,
// a handle that names no earlier record too.
// The recording's side of it is in the header (codegen_detail).
using codegen_detail::HeldArgs;
using codegen_detail::kFirstInFirst;
using codegen_detail::kHeldInArray;
using codegen_detail::kSecondInFirst;
using codegen_detail::kShortLimit;
using codegen_detail::short_value;
// The recording in the header holds a node id's name after its arguments.
static_assert(kCallShapes[static_cast<size_t>(C::BENodeId)].count == 1 &&
              kCallShapes[static_cast<size_t>(C::BENodeDef)].count == 2);

// Note [The module file is written from the records]
// The library keeps every call of a module as a record and builds nothing
// while the calls come: a handle is the number of the record that made it
// (counted from 1), and a handle argument may only name a record made
// before, so the records form a graph without cycles whatever a caller
// passes. BEGenerateCode then reads the records twice: once to learn the
// names of everything declared (modules, types, constructors, fields,
// functions, the predefined symbols), once per section to print what was
// defined. A handle that names no earlier record, or a record of the wrong
// kind, prints as "?handle", and a symbol of something never declared as
// "?fun m.i" (and "?type", "?cons", "?field"), so a mistake of the caller
// shows in the file instead of stopping the library.

// The name of a declared type or constructor, a view of the call's text or
// of a name made for a predefined symbol; with the shape the predefined
// lists, arrays and tuples are written in.
// The marks are codes into kMarks rather than views of their own, and the
// codes and the shape ride beside the text's length, which no text comes
// near: the writer keeps a name for every type and constructor of a module
// (tens of thousands at 100,000 lines), and two views made a name four
// words where it is now two. See Note [A name's slot is the name alone].
inline constexpr std::array<std::string_view, 5> kMarks{"", "|", "!", "#", "?"};
constexpr uint8_t mark_code(std::string_view mark) {
  for (size_t i = 0; i < kMarks.size(); ++i)
    if (kMarks[i] == mark) return static_cast<uint8_t>(i);
  return 4;
}

// Note [A name's slot is the name alone]
// The writer keeps a slot for every function, type, constructor and field
// of the module compiled (more than half a million at 1,000,000 lines).
// As an optional each slot was a word larger than the name it held, so a
// slot is the name itself, and an empty slot is a name that lies nowhere.
// A name given to the writer that lies nowhere (an empty view of no text)
// is put at kNoText first, an empty text of our own: only an empty slot
// has no place.
inline constexpr char kNoText[1] = {};
inline std::string_view placed(std::string_view text) {
  return text.data() != nullptr ? text : std::string_view(kNoText, 0);
}

class Name {
 public:
  enum class Shape : uint8_t { Plain, List, Array, Tuple };
  Name() = default;
  // head: the element mark of a list or array ("", "!", "#", "|"); tail:
  // "!" for a tail-strict list.
  explicit Name(std::string_view text, Shape shape = Shape::Plain, uint8_t head_code = 0, uint8_t tail_code = 0)
      : data_(placed(text).data()),
        size_and_codes_(uint64_t{text.size()} << kSizeAt | uint64_t{static_cast<uint8_t>(shape)} << kShapeAt |
                        uint64_t{head_code} << kHeadAt | tail_code) {}
  std::string_view name() const { return {data_, static_cast<size_t>(size_and_codes_ >> kSizeAt)}; }
  Shape shape() const { return static_cast<Shape>((size_and_codes_ >> kShapeAt) & 3u); }
  std::string_view head() const { return kMarks[(size_and_codes_ >> kHeadAt) & 7u]; }
  std::string_view tail() const { return kMarks[size_and_codes_ & 7u]; }
  // See Note [A name's slot is the name alone] and Note [The names learnt
  // move with the texts].
  const char* place() const { return data_; }
  void move_to(const char* place) { data_ = place; }

 private:
  // The length above the codes: read by one shift.
  static constexpr int kSizeAt = 8, kShapeAt = 6, kHeadAt = 3;
  const char* data_ = nullptr;
  uint64_t size_and_codes_ = 0;
};
static_assert(sizeof(Name) == 16, "a name is its text and three codes in two words");
static_assert(kMarks.size() <= 8, "a mark's code takes three bits");

inline const char* name_place(std::string_view v) { return v.data(); }
inline const char* name_place(const Name& n) { return n.place(); }
// A name as its slot holds it: a view is given a place, a Name has one.
inline std::string_view slotted(std::string_view v) { return placed(v); }
inline Name slotted(Name n) { return n; }

std::string_view head_mark(int32_t code) {
  switch (code) {
    case 0: return "";
    case 1: return "|";
    case 2: return "!";
    case 3:
    case 4: return "#";
    default: return "?";
  }
}

std::string_view tail_mark(int32_t code) { return code == 1 ? "!" : code == 0 ? "" : "?"; }

// Lines kept to be written again, in pieces of a fixed room: one text
// grown line by line was copied whole each time it outgrew its room.
struct KeptLines {
  static constexpr size_t kPieceBytes = size_t{64} * 1024;
  std::vector<std::string> pieces;
  void append(std::string_view text) {
    if (pieces.empty() || pieces.back().capacity() - pieces.back().size() < text.size()) {
      pieces.emplace_back();
      pieces.back().reserve(std::max(kPieceBytes, text.size()));
    }
    pieces.back() += text;
  }
};

// Names by module and index. The indices of a module are dense and small,
// so each module's names are a vector indexed by them; an index too large
// for that (no caller of ours makes one) goes to a hash table instead. The
// modules themselves are few and numbered from 0, so a module's names are
// found by its number in a vector too (a name is looked up for every type
// node written); a number outside that goes by a hash table. The first
// name given for an index stays. See Note [A name's slot is the name
// alone]: a slot is empty while its name has no place.
template <class V>
class NameTable {
 public:
  using Key = std::pair<int32_t, int32_t>;  // module, index

  explicit NameTable(size_t dense_limit) : dense_limit_(dense_limit) {}

  // A name of a module and an index the table has a slot for already,
  // nearly every one the writer learns, is put in place; the others go
  // out of line.
  [[gnu::always_inline]] void emplace(Key k, V v) {
    if (dense(k) && k.first >= 0 && static_cast<size_t>(k.first) < near_.size()) {
      std::vector<V>& names = near_[static_cast<size_t>(k.first)];
      if (static_cast<size_t>(k.second) < names.size()) {
        V& slot = names[static_cast<size_t>(k.second)];
        if (!filled(slot)) slot = slotted(std::move(v));
        return;
      }
    }
    emplace_out_of_line(k, std::move(v));
  }
  [[gnu::noinline]] void emplace_out_of_line(Key k, V v) {
    if (dense(k)) {
      auto& names = names_of(k.first);
      // The indices come mostly one after the other: the slots the vector
      // has room for are made at once, rather than one by one with a call
      // each. Empty slots name nothing, as those past the end do. See Note
      // [The names' slots made as many as the module declares].
      if (names.size() <= static_cast<size_t>(k.second))
        names.resize(std::max({static_cast<size_t>(k.second) + 1, names.capacity(), expected(k.first)}));
      auto& slot = names[static_cast<size_t>(k.second)];
      if (!filled(slot)) slot = slotted(std::move(v));
      return;
    }
    sparse_.emplace(k, std::move(v));
  }
  // Note [The names' slots made as many as the module declares]
  // A module's declaration gives how many functions, types, constructors
  // and fields it has, and its names come one after the other, from 0 up
  // to about that many. Grown by doubling, the slots of the module
  // compiled were made and copied again a dozen times and ended with up to
  // twice the room they needed: at 1,000,000 lines 17 MB written for 6 MB
  // of slots of the functions alone, a page fault every 4 KB. So the first
  // slots made for a module are as many as it declared (no more than the
  // dense indices), and only a name past them grows the slots as before.
  // A module that is given no names takes no room for them.
  void expect(int32_t module, int32_t count) {
    if (module < 0 || static_cast<size_t>(module) >= kNearModules || count <= 0) return;
    const auto m = static_cast<size_t>(module);
    if (expected_.size() <= m) expected_.resize(m + 1, 0);
    expected_[m] = std::min(static_cast<size_t>(count), dense_limit_);
  }
  // The slot of a module and an index, when the table has one, without
  // reading it: for asking for it ahead.
  const V* slot_if_any(Key k) const {
    if (!dense(k) || k.first < 0 || static_cast<size_t>(k.first) >= near_.size()) return nullptr;
    const std::vector<V>& names = near_[static_cast<size_t>(k.first)];
    return static_cast<size_t>(k.second) < names.size() ? &names[static_cast<size_t>(k.second)] : nullptr;
  }
  // The same of a name looked up, nearly always of a module and an index
  // that have a slot.
  [[gnu::always_inline]] const V* find(Key k) const {
    if (dense(k) && k.first >= 0 && static_cast<size_t>(k.first) < near_.size()) {
      const std::vector<V>& names = near_[static_cast<size_t>(k.first)];
      if (static_cast<size_t>(k.second) >= names.size()) return nullptr;
      const V& slot = names[static_cast<size_t>(k.second)];
      return filled(slot) ? &slot : nullptr;
    }
    return find_out_of_line(k);
  }
  [[gnu::noinline]] const V* find_out_of_line(Key k) const {
    if (dense(k)) {
      const std::vector<V>* names = nullptr;
      if (k.first >= 0 && static_cast<size_t>(k.first) < kNearModules) {
        if (static_cast<size_t>(k.first) < near_.size()) names = &near_[static_cast<size_t>(k.first)];
      } else if (auto m = far_.find(k.first); m != far_.end()) {
        names = &m->second;
      }
      if (names == nullptr || names->size() <= static_cast<size_t>(k.second)) return nullptr;
      const V& slot = (*names)[static_cast<size_t>(k.second)];
      return filled(slot) ? &slot : nullptr;
    }
    auto it = sparse_.find(k);
    return it != sparse_.end() ? &it->second : nullptr;
  }
  // Every value held, for a change in place.
  template <class F>
  void for_each_value(F f) {
    for (auto& names : near_)
      for (auto& slot : names)
        if (filled(slot)) f(slot);
    for (auto& [module, names] : far_)
      for (auto& slot : names)
        if (filled(slot)) f(slot);
    for (auto& [key, value] : sparse_) f(value);
  }

 private:
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()((static_cast<uint64_t>(static_cast<uint32_t>(k.first)) << 32) |
                                   static_cast<uint32_t>(k.second));
    }
  };
  static bool filled(const V& slot) { return name_place(slot) != nullptr; }
  bool dense(Key k) const { return k.second >= 0 && static_cast<size_t>(k.second) < dense_limit_; }
  size_t expected(int32_t m) const {
    return m >= 0 && static_cast<size_t>(m) < expected_.size() ? expected_[static_cast<size_t>(m)] : 0;
  }

  static constexpr size_t kNearModules = 4096;
  std::vector<V>& names_of(int32_t m) {
    if (m < 0 || static_cast<size_t>(m) >= kNearModules) return far_[m];
    if (near_.size() <= static_cast<size_t>(m)) near_.resize(static_cast<size_t>(m) + 1);
    return near_[static_cast<size_t>(m)];
  }

  size_t dense_limit_;
  std::vector<size_t> expected_;  // by module: the slots made first
  std::vector<std::vector<V>> near_;
  std::unordered_map<int32_t, std::vector<V>> far_;
  std::unordered_map<Key, V, KeyHash> sparse_;
};

// Note [The types are sorted by their runs]
// The calls declare and define one module's types in order, one module
// after the other (a module's records defined after its other types), so
// the arrays of the types are a few sorted runs, and a sort of their
// elements cost a sixth of writing the types section. So the runs are
// merged, two neighbours at a time: time in n log r for r runs.
template <class T>
void sort_by_runs(std::vector<T>& v) {
  std::vector<std::pair<size_t, size_t>> runs;  // first, end
  for (size_t i = 0; i < v.size();) {
    size_t end = i + 1;
    while (end < v.size() && !(v[end] < v[end - 1])) ++end;
    runs.emplace_back(i, end);
    i = end;
  }
  const auto at = [&](size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
  while (runs.size() > 1) {
    size_t kept = 0;
    for (size_t i = 0; i < runs.size(); i += 2) {
      if (i + 1 < runs.size()) {
        std::inplace_merge(at(runs[i].first), at(runs[i + 1].first), at(runs[i + 1].second));
        runs[kept++] = {runs[i].first, runs[i + 1].second};
      } else {
        runs[kept++] = runs[i];
      }
    }
    runs.resize(kept);
  }
}

// The name of a basic symbol that has one of its own, empty for another
// code.
std::string_view basic_symbol_name_of(int32_t code) {
  switch (code) {
    case 0: return "Int"sv;
    case 1: return "Bool"sv;
    case 2: return "Char"sv;
    case 3: return "Real"sv;
    case 4: return "File"sv;
    case 6: return "World"sv;
    case 16: return "->"sv;
    case 28: return "@"sv;
    default: return {};
  }
}

// Appended, as the basic types are written in most types of a module.
void basic_symbol_name_to(OutputText& out, int32_t code) {
  const std::string_view name = basic_symbol_name_of(code);
  if (!name.empty()) {
    out += name;
    return;
  }
  out += "basic" + std::to_string(code);
}

std::string basic_symbol_name(int32_t code) {
  OutputText name;
  basic_symbol_name_to(name, code);
  return std::string(name.view());
}

// A printed type with whether it needs brackets as an argument.
struct Printed {
  std::string text;
  bool compound = false;
};

// The records as the readers see them: an argument of a call, and the
// record a handle argument names when it names one made before it (see
// Note [The module file is written from the records]).
class RecordView {
 public:
  // The records from index `base` on stand for the handles from base +
  // dropped + 1 on: those of the rules written as they were linked are
  // gone (see Note [The rules written as they are linked]).
  RecordView(std::span<const Record> records, std::span<const int32_t> args, uint32_t base = kNoGap,
             uint32_t dropped = 0)
      : records_(records), args_(args), base_(base), dropped_(dropped), gap_end_(uint64_t{base} + dropped) {
    set_after_gap();
  }

  // Every call has its fixed number of arguments; one past them reads as 0.
  // See Note [A record holds its arguments where they fit]. Both readers
  // are inlined: the writer reads a few arguments of every record.
  [[gnu::always_inline]] int32_t num(const Record& r, int k) const {
    const CallShape& s = shape(r);
    if (k >= s.count) return 0;
    const auto how = static_cast<HeldArgs>(r.held & 3u);
    if (how == kHeldInArray) return args_[r.first + static_cast<uint32_t>(k)];
    if ((k == 0) == (how == kFirstInFirst)) return static_cast<int32_t>(r.first);
    const int32_t v = short_value(r.held);
    if (((s.handle_mask >> k) & 1u) == 0) return v;
    return static_cast<int32_t>(handle_of(&r) - v);
  }
  // The walk of every section goes from handle to handle, so this one reads
  // a short handle as the distance it is.
  [[gnu::always_inline]] const Record* at(const Record& r, int k) const {
    const CallShape& s = shape(r);
    if (k >= s.count || ((s.handle_mask >> k) & 1u) == 0) return nullptr;
    return handle_at(r, k);
  }
  // The same of an argument known to be a handle, as the elements and the
  // rest of a list's cons record are.
  [[gnu::always_inline]] const Record* handle_at(const Record& r, int k) const {
    const auto how = static_cast<HeldArgs>(r.held & 3u);
    uint32_t u = 0;
    if (how == kHeldInArray) {
      u = static_cast<uint32_t>(args_[r.first + static_cast<uint32_t>(k)]);
    } else if ((k == 0) == (how == kFirstInFirst)) {
      u = r.first;
    } else {
      // A short handle names a record before its own and never reaches
      // across the dropped records. See Note [A record holds its arguments
      // where they fit].
      return &r - short_value(r.held);
    }
    // Only a record made before this one, which is one before it in the
    // array; the handles of the dropped records name none. Read unsigned,
    // a handle below 1 is far above every handle given (they are fewer
    // than 2^31), so the one test of the index against the record's own
    // turns it away too.
    // The records after the gap are tested for first: while the rules
    // are written as they are linked, nearly every handle read is one of
    // the rule's own.
    // The record's place compared with this one's, as addresses: an index
    // from a handle below 1 lies some gigabytes past the array, never
    // before it. After the gap the place is counted from where handle 0
    // would lie, kept as the records are shown, which spares the
    // subtraction of the records dropped in every read.
    uintptr_t at = 0;
    if (u > gap_end_)
      at = after_gap_ + size_t{u} * sizeof(Record);
    else if (u > base_)
      return nullptr;
    else
      at = reinterpret_cast<uintptr_t>(records_.data()) + size_t{u - 1u} * sizeof(Record);
    return at < reinterpret_cast<uintptr_t>(&r) ? reinterpret_cast<const Record*>(at) : nullptr;
  }

  // Note [Arguments read where the call is known]
  // Most reads of the writer follow a test of the record's call: a node
  // is written by what it is. Read there by `num` or `at`, each argument
  // was checked against its call's shape in the table, once more for every
  // read. These take the call (or the few calls a test let through) and
  // the argument's place as template arguments, so that the place is
  // checked as the writer is compiled, and only how the record holds its
  // arguments is read at run time. A caller must know the record's call to
  // be one of them.
  template <int k, C... calls>
  [[gnu::always_inline]] const Record* at(const Record& r) const {
    static_assert(sizeof...(calls) > 0);
    static_assert(((k < kCallShapes[static_cast<size_t>(calls)].count &&
                    ((kCallShapes[static_cast<size_t>(calls)].handle_mask >> k) & 1u) != 0) &&
                   ...),
                  "the argument is a handle of each call");
    assert(((r.call == calls) || ...));
    return handle_at(r, k);
  }
  template <int k, C... calls>
  [[gnu::always_inline]] int32_t num(const Record& r) const {
    static_assert(sizeof...(calls) > 0);
    static_assert(((k < kCallShapes[static_cast<size_t>(calls)].count) && ...), "each call has the argument");
    constexpr uint32_t handles = (((kCallShapes[static_cast<size_t>(calls)].handle_mask >> k) & 1u) + ...);
    static_assert(handles == 0 || handles == sizeof...(calls), "the argument is a handle of all the calls or none");
    assert(((r.call == calls) || ...));
    const auto how = static_cast<HeldArgs>(r.held & 3u);
    if (how == kHeldInArray) return args_[r.first + static_cast<uint32_t>(k)];
    if ((k == 0) == (how == kFirstInFirst)) return static_cast<int32_t>(r.first);
    const int32_t v = short_value(r.held);
    if constexpr (handles == 0)
      return v;
    else
      return static_cast<int32_t>(handle_of(&r) - v);
  }

  static constexpr uint32_t kNoGap = UINT32_MAX / 2;

 protected:
  int64_t handle_of(const Record* r) const {
    const int64_t index = r - records_.data();
    return index + 1 + (index >= int64_t{base_} ? int64_t{dropped_} : 0);
  }

  std::span<const Record> records_;
  std::span<const int32_t> args_;
  uint32_t base_;
  uint32_t dropped_;
  // The last handle of the dropped records, base_ when none are.
  uint64_t gap_end_;
  // Where the record of handle 0 would lie if the handles after the gap
  // went on from the array's start, as an address (it may lie before the
  // array): the record of a handle after the gap lies that many records on.
  uintptr_t after_gap_ = 0;
  void set_after_gap() {
    after_gap_ = reinterpret_cast<uintptr_t>(records_.data()) - (size_t{1} + dropped_) * sizeof(Record);
  }
};

class ModuleWriter : public RecordView {
 public:
  // The lines of the modules' types asked for go into `written`, each
  // module's empty to begin with; see Note [A module's types written once
  // and kept].
  using WrittenTypes = std::vector<std::pair<int32_t, std::optional<std::string>>>;
  ModuleWriter(std::span<const Record> records, std::span<const int32_t> args, std::span<const uint32_t> naming,
               const CodegenTexts& texts, std::span<const CodegenKeptTypes> kept, WrittenTypes& written,
               uint32_t base = kNoGap, uint32_t dropped = 0, std::span<const StreamedRule> streamed = {},
               const ChunkedText* streamed_text = nullptr)
      : RecordView(records, args, base, dropped),
        naming_(naming),
        texts_(texts),
        kept_(kept),
        written_(&written),
        streamed_(streamed),
        streamed_text_(streamed_text) {}

  // The names, learnt before the rules are written as they are linked.
  void learn() { learn_names(); }

  // Note [The names learnt move with the texts]
  // The names learnt are views of the texts, and the texts move as they
  // grow (while the rules are written as they are linked, at least once at
  // 100,000 lines). The bytes keep their places in the array, so a view of
  // the old block stands at the same distance from the new block's start:
  // each is moved there, which is a tenth of what learning all the names
  // again cost. A name made here or given by a caller lies outside the old
  // block and stays.
  void texts_moved(const char* from, size_t count, const char* to) {
    const auto start = reinterpret_cast<uintptr_t>(from);
    const auto move = [&](std::string_view& v) {
      const auto at = reinterpret_cast<uintptr_t>(v.data());
      if (at >= start && at - start < count) v = std::string_view(to + (at - start), v.size());
    };
    const auto move_name = [&](auto& n) {
      std::string_view v = n.name();
      move(v);
      n.move_to(v.data());
    };
    type_names_.for_each_value(move_name);
    cons_names_.for_each_value(move_name);
    field_names_.for_each_value(move);
    function_names_.for_each_value(move);
    main_functions_.for_each_value(move_name);
    for (auto& [m, name] : module_names_) move(name);
    for (auto& name : near_module_names_)
      if (name) move(*name);
  }

  // Writes the module to the file; the file's own state tells whether
  // everything written arrived, and false that the rules written as they
  // were linked could not be read back whole (Note [A long text kept in a
  // file of its own] in platform/chunked_text.h). The runs of type
  // declarations `repeated` names repeat the runs before them (Note [A
  // module's types declared again]).
  bool write(File& file, std::span<const CodeGenerator::RepeatedTypes> repeated) {
    file_ = &file;
    read_back_ = true;
    repeated_ = repeated;
    learn_names();
    OutputText out;
    out.reserve(kSpillBytes + kSpillBytes / 4);
    out += "ovb 2\n"sv;
    write_module(out);
    write_definition_modules(out);
    write_predefined(out);
    write_types(out);
    write_rule_types(out);
    write_functions(out);
    write_adjustments(out);
    write_rules(out);
    write_imported_objects(out);
    write_exports(out);
    write_special_bindings(out);
    file.write(out.view());
    file_ = nullptr;
    repeated_ = {};
    return read_back_;
  }

 private:
  using Key = std::pair<int32_t, int32_t>;  // module, index
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()((static_cast<uint64_t>(static_cast<uint32_t>(k.first)) << 32) |
                                   static_cast<uint32_t>(k.second));
    }
  };
  template <class V>
  using KeyMap = std::unordered_map<Key, V, KeyHash>;

  [[gnu::always_inline]] std::string_view txt(const Record& r, int k) const { return text_numbered(num(r, k)); }
  // The same where the call is known (see Note [Arguments read where the
  // call is known]).
  template <int k, C... calls>
  std::string_view txt(const Record& r) const {
    static_assert(((((kCallShapes[static_cast<size_t>(calls)].text_mask >> k) & 1u) != 0) && ...),
                  "the argument is a text of each call");
    return text_numbered(num<k, calls...>(r));
  }
  std::string_view text_numbered(int32_t i) const {
    return i >= 0 && static_cast<size_t>(i) < texts_.size() ? texts_[static_cast<size_t>(i)]
                                                            : std::string_view("?text");
  }

  // The elements of a list made of cons records ending in a nil record; a
  // broken chain ends in a null element.
  template <C cons, C nil>
  std::vector<const Record*> list(const Record* r) const {
    std::vector<const Record*> items;
    for (const Record* e : chain<cons, nil>(r)) items.push_back(e);
    return items;
  }

  // The same elements walked in place: the writer reads millions of lists,
  // most of one or two elements, and a vector for each was most of the
  // cost of reading them.
  // The calls of the cons and the nil are known where the walk is
  // compiled, so each step tests them as constants.
  template <C cons, C nil>
  class Chain {
   public:
    class iterator {
     public:
      iterator() = default;
      iterator(const ModuleWriter* w, const Record* r) : w_(w) { settle(r); }
      const Record* operator*() const { return r_ != nullptr ? w_->handle_at(*r_, 0) : nullptr; }
      iterator& operator++() {
        if (r_ == nullptr)
          w_ = nullptr;  // past the broken end's null element
        else
          settle(w_->handle_at(*r_, 1));
        return *this;
      }
      bool operator==(const iterator& o) const { return w_ == o.w_ && r_ == o.r_; }

     private:
      // At a cons record, at a broken end (a null record, the element it
      // stands for still to come), or done (no writer).
      void settle(const Record* r) {
        if (r != nullptr && r->call == cons) {
          r_ = r;
        } else {
          r_ = nullptr;
          if (r != nullptr && r->call == nil) w_ = nullptr;
        }
      }
      const ModuleWriter* w_ = nullptr;
      const Record* r_ = nullptr;
    };
    Chain(const ModuleWriter* w, const Record* r) : first_(w, r) {}
    iterator begin() const { return first_; }
    iterator end() const { return {}; }

   private:
    iterator first_;
  };
  // A cons record's element and rest are its first two arguments, both
  // handles, so the walk reads them without looking at the call's shape.
  template <C cons, C nil>
  Chain<cons, nil> chain(const Record* r) const {
    static_assert((kCallShapes[static_cast<size_t>(cons)].handle_mask & 3u) == 3u, "a cons of two handles");
    static_assert(kCallShapes[static_cast<size_t>(nil)].count == 0, "a nil of no arguments");
    return Chain<cons, nil>(this, r);
  }

  // Note [The module file is written as it is made]
  // The module file is about three bytes for every byte of the module (80
  // MB at 1,000,000 lines). Made whole before it was written, its text was
  // one more block of that size, grown by doubling: fresh memory backed a
  // page at a time, with copies, at the back end's peak. So the sections
  // are written into a buffer that goes to the file whenever it holds a
  // quarter of a megabyte, between two lines: the file is the same, and
  // the writer's memory no longer grows with the module. A megabyte, as it
  // was, was a megabyte more at the back end's end for a few writes fewer.
  static constexpr size_t kSpillBytes = size_t{256} * 1024;
  void spill(OutputText& out) const {
    if (out.size() < kSpillBytes) return;
    file_->write(out.view());
    out.clear();
  }

  // The records of the section calls, in the order of the log. A range of
  // its own rather than a view: clang's reading of the standard library's
  // views does not take a transform of a vector here.
  struct ListedRecords {
    struct Iterator {
      const uint32_t* at;
      std::span<const Record> records;
      const Record& operator*() const { return records[*at]; }
      Iterator& operator++() {
        ++at;
        return *this;
      }
      bool operator!=(const Iterator& other) const { return at != other.at; }
    };
    std::span<const uint32_t> indices;
    std::span<const Record> records;
    Iterator begin() const { return {indices.data(), records}; }
    Iterator end() const { return {indices.data() + indices.size(), records}; }
  };
  ListedRecords listed(Section section) const { return {listed_indices(section), records_}; }
  std::span<const uint32_t> listed_indices(Section section) const {
    return {listed_[section].data(), listed_[section].size()};
  }

  // A name made here, kept as long as the writer.
  std::string_view own(std::string name) { return owned_.emplace_back(std::move(name)); }

  // The names of the calls listed since the last time, the first time all
  // of them.
  void learn_names() {
    scoped_.resize(records_.size(), false);
    // See Note [The sections read only their own records].
    for (size_t n = learnt_; n < naming_.size(); ++n) {
      const uint32_t i = naming_[n];
      const Record& r = records_[i];
      if (const Section section = kSectionOfCall[static_cast<size_t>(r.call)]; section != kNoSection)
        listed_[section].push_back(i);
      switch (r.call) {
        case C::BESetMainOvdModuleN: main_ = num(r, 0); break;
        case C::BEDeclareModules: module_count_ = num(r, 0); break;
        case C::BEDeclareOviModule:
          if (ovi_at_ == kNone) ovi_at_ = i;
          // See Note [The names' slots made as many as the module declares].
          main_functions_.expect(0, num<2, C::BEDeclareOviModule>(r));
          break;
        case C::BEDeclareOvdModule: {
          module_names_.emplace(num(r, 0), txt(r, 1));
          const int32_t m = num<0, C::BEDeclareOvdModule>(r);
          type_names_.expect(m, num<5, C::BEDeclareOvdModule>(r));
          cons_names_.expect(m, num<6, C::BEDeclareOvdModule>(r));
          field_names_.expect(m, num<7, C::BEDeclareOvdModule>(r));
          break;
        }
        case C::BEDeclareType:
          type_names_.emplace(Key{num(r, 1), num(r, 0)}, Name{txt(r, 2)});
          ++type_declarations_;
          break;
        case C::BEAlgebraicType:
        case C::BEAbsType: ++type_definitions_; break;
        case C::BEDeclareConstructor: cons_names_.emplace(Key{num(r, 1), num(r, 0)}, Name{txt(r, 2)}); break;
        case C::BEDeclareField: field_names_.emplace(Key{num(r, 1), num(r, 0)}, txt(r, 2)); break;
        case C::BEDeclareRuleType: function_names_.emplace(Key{num(r, 1), num(r, 0)}, txt(r, 2)); break;
        case C::BEDeclareFunction: {
          const std::string_view name = txt(r, 0);
          main_functions_.emplace(Key{0, num(r, 2)}, MainFunction{name, name.find(' ') != std::string_view::npos});
          break;
        }
        case C::BELeaveLocalScope:
          if (const Record* scoped = at(r, 0)) scoped_[static_cast<size_t>(scoped - records_.data())] = true;
          break;
        case C::BERecordType: {
          ++type_definitions_;
          // A record's constructor is never declared: it goes by the
          // record's name.
          const Record* node = at(r, 2);
          const Record* cons = node != nullptr && node->call == C::BENormalTypeNode ? at(*node, 0) : nullptr;
          const Record* sym = flat_type_symbol(at(r, 1));
          if (cons == nullptr || cons->call != C::BEConstructorSymbol || sym == nullptr || sym->call != C::BETypeSymbol)
            break;
          if (const Name* name = type_names_.find(Key{num(*sym, 1), num(*sym, 0)}))
            cons_names_.emplace(Key{num(*cons, 1), num(*cons, 0)}, Name{name->name()});
          break;
        }
        case C::BEPredefineListTypeSymbol: {
          const std::string_view head = head_mark(num(r, 3));
          const std::string_view tail = tail_mark(num(r, 4));
          const std::string_view name = own("_" + std::string(head) + "List" + std::string(tail));
          type_names_.emplace(Key{num(r, 1), num(r, 0)}, Name{name, Name::Shape::List, mark_code(head), mark_code(tail)});
          break;
        }
        case C::BEPredefineTypeSymbol: {
          const int32_t code = num(r, 3);
          Name n{own("_predefined" + std::to_string(code))};
          if (code == 21) {
            n = Name{own("_Tuple" + std::to_string(num(r, 0))), Name::Shape::Tuple};
          } else if (code >= 17 && code <= 19) {
            const std::string_view mark = code == 17 ? "" : code == 18 ? "!" : "#";
            n = Name{own("_" + std::string(mark) + "Array"), Name::Shape::Array, mark_code(mark)};
          }
          type_names_.emplace(Key{num(r, 2), num(r, 1)}, n);
          break;
        }
        case C::BEPredefineListConstructorSymbol: {
          const std::string name = num(r, 2) == 26 ? "Cons" : num(r, 2) == 27 ? "Nil" : "?" + std::to_string(num(r, 2));
          cons_names_.emplace(Key{num(r, 1), num(r, 0)},
                              Name{own("_" + std::string(head_mark(num(r, 3))) + name + std::string(tail_mark(num(r, 4))))});
          break;
        }
        case C::BEPredefineConstructorSymbol:
          cons_names_.emplace(Key{num(r, 2), num(r, 1)},
                              Name{own(num(r, 3) == 25 ? "_Tuple" + std::to_string(num(r, 0))
                                                       : "_predefined" + std::to_string(num(r, 3)))});
          break;
        default: break;
      }
    }
    learnt_ = naming_.size();
    // See Note [Other modules' functions are named once].
    foreign_names_.clear();
    foreign_text_.clear();
    if (const Record* o = ovi()) module_names_[main_] = txt(*o, 0);
    // A module's name is looked up for most names of other modules written,
    // and the modules are few and numbered from 0: by number in a vector.
    near_module_names_.clear();
    for (const auto& [m, name] : module_names_) {
      if (m < 0 || static_cast<size_t>(m) >= kNearModuleNames) continue;
      if (near_module_names_.size() <= static_cast<size_t>(m)) near_module_names_.resize(static_cast<size_t>(m) + 1);
      near_module_names_[static_cast<size_t>(m)] = name;
    }
    // The constructors of the records whose definitions the kept lines
    // stand for, named as the records' definitions would have named them.
    for (const CodegenKeptTypes& k : kept_)
      for (const auto& [cons, type] : k.record_constructors)
        if (const Name* name = type_names_.find(Key{k.module, type}))
          cons_names_.emplace(Key{k.module, cons}, Name{name->name()});
  }

  // Appended, as the names of the types written are most of a module
  // file's types section.
  void module_name_to(OutputText& out, int32_t m) const {
    if (const std::optional<std::string_view> name = known_module_name(m))
      out += *name;
    else
      out += "?module " + std::to_string(m);
  }
  // The name module_name_to writes of a module that has one.
  std::optional<std::string_view> known_module_name(int32_t m) const {
    if (m == 1) return "_predefined"sv;
    if (m >= 0 && static_cast<size_t>(m) < kNearModuleNames) {
      const auto near = static_cast<size_t>(m);
      if (near < near_module_names_.size()) return near_module_names_[near];
      return std::nullopt;
    }
    auto it = module_names_.find(m);
    if (it != module_names_.end()) return it->second;
    return std::nullopt;
  }
  std::string module_name(int32_t m) const {
    OutputText out;
    module_name_to(out, m);
    return std::string(out.view());
  }
  // Names of the module being compiled, of the predefined module and of
  // the module whose type is being written go without their module.
  // Inlined, as symbol_to below is, into the writers of types and symbols:
  // the compiler had left both out of line, a call for every name.
  // Whether a name of module m is written without its module: the module
  // compiled, the predefined one, or the one whose type is being written.
  bool unqualified(int32_t m) const { return m == main_ || m == 1 || m == context_module_; }
  [[gnu::always_inline]] void qualified_to(OutputText& out, int32_t m, std::string_view name) const {
    if (!unqualified(m)) {
      module_name_to(out, m);
      out += '.';
    }
    out += name;
  }
  std::string qualified(int32_t m, std::string_view name) const {
    OutputText out;
    qualified_to(out, m, name);
    return std::string(out.view());
  }
  static std::string undeclared(std::string_view what, int32_t m, int32_t i) {
    return "?" + std::string(what) + " " + std::to_string(m) + "." + std::to_string(i);
  }
  std::string function_name(int32_t m, int32_t i) const {
    OutputText out;
    function_name_to(out, m, i);
    return std::string(out.view());
  }
  // Appended, as most symbols of the rules are functions.
  void function_name_to(OutputText& out, int32_t m, int32_t i) const {
    if (m == main_) {
      if (const MainFunction* f = main_functions_.find(Key{0, i})) {
        out += f->name();
        return;
      }
    }
    if (const std::string_view* name = function_names_.find(Key{m, i})) return qualified_to(out, m, *name);
    out += undeclared("fun", m, i);
  }
  std::string type_name(int32_t m, int32_t i) const {
    const Name* name = type_names_.find(Key{m, i});
    return name != nullptr ? qualified(m, name->name()) : undeclared("type", m, i);
  }
  std::string cons_name(int32_t m, int32_t i) const {
    const Name* name = cons_names_.find(Key{m, i});
    return name != nullptr ? qualified(m, name->name()) : undeclared("cons", m, i);
  }
  std::string field_name(int32_t m, int32_t i) const {
    const std::string_view* name = field_names_.find(Key{m, i});
    return name != nullptr ? qualified(m, *name) : undeclared("field", m, i);
  }
  // The same appended, as every type, constructor and field of the module
  // is named in its exports: a text of its own for each was most of
  // writing them.
  void type_name_to(OutputText& out, int32_t m, int32_t i) const {
    if (const Name* name = type_names_.find(Key{m, i})) return qualified_to(out, m, name->name());
    out += undeclared("type", m, i);
  }
  void cons_name_to(OutputText& out, int32_t m, int32_t i) const {
    if (const Name* name = cons_names_.find(Key{m, i})) return qualified_to(out, m, name->name());
    out += undeclared("cons", m, i);
  }
  void field_name_to(OutputText& out, int32_t m, int32_t i) const {
    if (const std::string_view* name = field_names_.find(Key{m, i})) return qualified_to(out, m, *name);
    out += undeclared("field", m, i);
  }

  std::string symbol(const Record* r) const {
    if (r == nullptr) return "?handle";
    switch (r->call) {
      case C::BEFunctionSymbol: return function_name(num(*r, 1), num(*r, 0));
      case C::BEConstructorSymbol: return cons_name(num(*r, 1), num(*r, 0));
      case C::BEFieldSymbol: return field_name(num(*r, 1), num(*r, 0));
      case C::BETypeSymbol: return type_name(num(*r, 1), num(*r, 0));
      case C::BEBasicSymbol: return basic_symbol_name(num(*r, 0));
      case C::BEBoolSymbol: return num(*r, 0) != 0 ? "True" : "False";
      case C::BELiteralSymbol: return std::string(txt(*r, 1));
      case C::BEDontCareDefinitionSymbol: return "_";
      case C::BEDictionarySelectFunSymbol: return "_dictionary_select";
      case C::BEDictionaryUpdateFunSymbol: return "_dictionary_update";
      case C::BEDynamicTempTypeSymbol: return "Dynamic";
      case C::BESpecialArrayFunctionSymbol:
        return "array" + std::to_string(num(*r, 0)) + " " + function_name(num(*r, 2), num(*r, 1));
      case C::BEOverloadedConsSymbol:
        return "overloaded " + cons_name(num(*r, 1), num(*r, 0)) + " " + function_name(num(*r, 3), num(*r, 2));
      default: return "?handle";
    }
  }

  // A symbol appended; the symbols of types, constructors and fields, the
  // basic symbols and the literals (most of the symbols of the rules and
  // types that are no function's) without a string of their own.
  // The module and index of a symbol whose call is known.
  template <C call>
  Key symbol_key(const Record& r) const {
    return Key{num<1, call>(r), num<0, call>(r)};
  }
  [[gnu::always_inline]] void symbol_to(OutputText& out, const Record* r) const {
    if (r != nullptr) {
      const Name* name = nullptr;
      const std::string_view* field = nullptr;
      switch (r->call) {
        case C::BEFunctionSymbol:
          return function_name_to(out, num<1, C::BEFunctionSymbol>(*r), num<0, C::BEFunctionSymbol>(*r));
        case C::BEBasicSymbol: return basic_symbol_name_to(out, num<0, C::BEBasicSymbol>(*r));
        case C::BELiteralSymbol: out += txt<1, C::BELiteralSymbol>(*r); return;
        case C::BEConstructorSymbol: name = cons_names_.find(symbol_key<C::BEConstructorSymbol>(*r)); break;
        case C::BETypeSymbol: name = type_names_.find(symbol_key<C::BETypeSymbol>(*r)); break;
        case C::BEFieldSymbol: field = field_names_.find(symbol_key<C::BEFieldSymbol>(*r)); break;
        default: break;
      }
      // Either is found only for one of the three calls above.
      if (name != nullptr)
        return qualified_to(out, num<1, C::BEConstructorSymbol, C::BETypeSymbol>(*r), name->name());
      if (field != nullptr) return qualified_to(out, num<1, C::BEFieldSymbol>(*r), *field);
    }
    out += symbol(r);
  }

  static void attribute_prefix_to(OutputText& out, int32_t code) {
    if (code == 0) return;
    if (code == 2) {
      out += '*';
      return;
    }
    // See Note [Room made once for a few pieces].
    char* at = out.room_for(1 + OutputText::kNumberRoom + 1);
    *at++ = 'u';
    at = OutputText::put_number(at, code);
    *at++ = ':';
    out.end_at(at);
  }
  static void append_number(OutputText& out, int32_t n) { out.append_number(n); }

  // A type nests as deep as the types the compiler hands over; see Note
  // [How rules are written] for the walk on new stack segments.
  Printed type(const Record* r) const {
    OutputText text;
    Printed p;
    p.compound = type_to(text, r);
    p.text = text.view();
    return p;
  }
  // Note [Types are written in place]
  // A type is appended to the text it is part of, and tells whether it was
  // compound (written with something after its head); an argument that was
  // is then bracketed by putting "(" in front of what it wrote. That moves
  // only the argument's own text, and spares a string for every type node,
  // which is what printing the types of a module cost most.
  bool type_to(OutputText& out, const Record* r) const {
    bool compound = false;
    with_room([&] { compound = type_here(out, r); });
    return compound;
  }
  // Inlined into each walk of a type's arguments, as the compiler chose
  // for it until the writer grew: out of line it was a call for every
  // argument.
  [[gnu::always_inline]] void atomic_type_to(OutputText& out, const Record* r) const {
    const size_t start = out.size();
    if (type_to(out, r)) {
      out.insert(start, '(');
      out += ')';
    }
  }
  // The arguments of a type node, each as an argument, between separators.
  void type_args_to(OutputText& out, const Record* args, std::string_view separator) const {
    bool first = true;
    for (const Record* e : chain<C::BETypeArgs, C::BENoTypeArgs>(args)) {
      if (!first) out += separator;
      first = false;
      atomic_type_to(out, e);
    }
  }
  // An annotation or attribute that writes nothing is passed over in the
  // loop, without a walk of its own for the type inside (most of them are
  // never made: see Note [A type node that adds nothing is not made] in
  // platform/codegen.h).
  bool type_here(OutputText& out, const Record* r) const {
    for (;;) {
      if (r == nullptr) {
        out += "?handle"sv;
        return false;
      }
      switch (r->call) {
        case C::BENormalTypeNode: {
          const Record* sym = at<0, C::BENormalTypeNode>(*r);
          const Record* args = at<1, C::BENormalTypeNode>(*r);
          // The arguments are counted only where the count decides how the
          // type is written; a plain type asks only whether there are any.
          const auto arguments = chain<C::BETypeArgs, C::BENoTypeArgs>(args);
          const auto count = [&] {
            size_t n = 0;
            for ([[maybe_unused]] const Record* e : arguments) ++n;
            return n;
          };
          if (sym != nullptr && sym->call == C::BEBasicSymbol) {
            // A basic type of no arguments (most type nodes of a module's
            // rules and fields) is its name, written without the symbol's
            // dispatch; the function arrow's has one of its own.
            const int32_t code = num<0, C::BEBasicSymbol>(*sym);
            if (code != 16 && args != nullptr && args->call == C::BENoTypeArgs) {
              if (const std::string_view name = basic_symbol_name_of(code); !name.empty()) {
                out += name;
                return false;
              }
            }
          }
          if (sym != nullptr && sym->call == C::BEBasicSymbol && num<0, C::BEBasicSymbol>(*sym) == 16) {
            const size_t n = count();
            if (n == 2) {
              type_args_to(out, args, " -> ");
              return true;
            }
            if (n == 0) {
              out += "(->)"sv;
              return false;
            }
          }
          // The type's name, looked up once for its shape and its text.
          const Name* type = sym != nullptr && sym->call == C::BETypeSymbol
                                 ? type_names_.find(symbol_key<C::BETypeSymbol>(*sym))
                                 : nullptr;
          if (const Name* shape = type != nullptr && type->shape() != Name::Shape::Plain ? type : nullptr) {
            const size_t n = count();
            if (shape->shape() == Name::Shape::Tuple && n >= 2) {
              out += "("sv;
              type_args_to(out, args, ", ");
              out += ")"sv;
              return false;
            }
            if (shape->shape() == Name::Shape::List && n == 1) {
              out += "["sv;
              out += shape->head();
              type_args_to(out, args, "");
              out += shape->tail();
              out += "]"sv;
              return false;
            }
            if (shape->shape() == Name::Shape::Array && n == 1) {
              out += "{"sv;
              out += shape->head();
              type_args_to(out, args, "");
              out += "}"sv;
              return false;
            }
          }
          if (type != nullptr)
            qualified_to(out, num<1, C::BETypeSymbol>(*sym), type->name());
          else
            symbol_to(out, sym);
          if (arguments.begin() == arguments.end()) return false;
          out += " "sv;
          type_args_to(out, args, " ");
          return true;
        }
        case C::BEVarTypeNode: out += txt(*r, 0); return false;
        case C::BEAnnotateTypeNode:
        {
          const int32_t annotation = num<0, C::BEAnnotateTypeNode>(*r);
          if (annotation == 0) {
            r = at<1, C::BEAnnotateTypeNode>(*r);
            continue;
          }
          if (annotation == 1) {
            out += "!"sv;
          } else {
            out += "?annotation" + std::to_string(annotation) + " ";
          }
          atomic_type_to(out, at<1, C::BEAnnotateTypeNode>(*r));
          return false;
        }
        case C::BEAttributeTypeNode: {
          const int32_t attribute = num<0, C::BEAttributeTypeNode>(*r);
          const Record* inner = at<1, C::BEAttributeTypeNode>(*r);
          // Written as in the language: the strictness mark before the
          // attribute.
          bool strict = false;
          if (inner != nullptr && inner->call == C::BEAnnotateTypeNode && num<0, C::BEAnnotateTypeNode>(*inner) == 1) {
            strict = true;
            inner = at<1, C::BEAnnotateTypeNode>(*inner);
          }
          if (attribute == 0 && !strict) {
            r = inner;
            continue;
          }
          if (strict) out += "!"sv;
          attribute_prefix_to(out, attribute);
          atomic_type_to(out, inner);
          return false;
        }
        case C::BEAddForAllTypeVariables:
          out += "A."sv;
          type_vars_to(out, at<0, C::BEAddForAllTypeVariables>(*r));
          out += ": "sv;
          type_to(out, at<1, C::BEAddForAllTypeVariables>(*r));
          return true;
        default: out += generic(r); return false;
      }
    }
  }

  // Appends the variables, each after a space when `spaced`, between
  // spaces otherwise.
  void type_vars_to(OutputText& out, const Record* r, bool spaced = false) const {
    bool first = !spaced;
    for (const Record* e : chain<C::BETypeVars, C::BENoTypeVars>(r)) {
      if (!first) out += ' ';
      first = false;
      if (e == nullptr || e->call != C::BETypeVarListElem) {
        out += "?handle"sv;
        continue;
      }
      const Record* var = at<0, C::BETypeVarListElem>(*e);
      attribute_prefix_to(out, num<1, C::BETypeVarListElem>(*e));
      if (var != nullptr && var->call == C::BETypeVar)
        out += txt(*var, 0);
      else
        out += "?handle"sv;
    }
  }

  // A flat type: the type's symbol and its variables.
  const Record* flat_type_symbol(const Record* r) const {
    return r == nullptr || r->call != C::BEFlatType ? nullptr : at<0, C::BEFlatType>(*r);
  }
  void flat_type_to(OutputText& out, const Record* r) const {
    if (r == nullptr || r->call != C::BEFlatType) {
      out += "?handle"sv;
      return;
    }
    symbol_to(out, at<0, C::BEFlatType>(*r));
    type_vars_to(out, at<1, C::BEFlatType>(*r), true);
  }

  std::string type_alt(const Record* r) const {
    OutputText s;
    type_alt_to(s, r);
    return std::string(s.view());
  }
  void type_alt_to(OutputText& out, const Record* r) const {
    if (r == nullptr || r->call != C::BETypeAlt) {
      out += "?handle"sv;
      return;
    }
    const Record* lhs = at<0, C::BETypeAlt>(*r);
    bool arguments = false;
    if (lhs != nullptr && lhs->call == C::BENormalTypeNode) {
      for (const Record* e : chain<C::BETypeArgs, C::BENoTypeArgs>(at<1, C::BENormalTypeNode>(*lhs))) {
        atomic_type_to(out, e);
        out += " "sv;
        arguments = true;
      }
    } else {
      out += "?handle "sv;
      arguments = true;
    }
    if (arguments) out += "-> "sv;
    type_to(out, at<1, C::BETypeAlt>(*r));
    // The equations are appended in place, after ", [" when there are any.
    bool equations = false;
    for (const Record* q : chain<C::BEUniVarEquationsList, C::BENoUniVarEquations>(at<2, C::BETypeAlt>(*r))) {
      out += equations ? ", "sv : ", ["sv;
      equations = true;
      if (q == nullptr || q->call != C::BEUniVarEquation) {
        out += "?handle"sv;
        continue;
      }
      // Written as the language writes an inequality: the offered
      // attributes, "<=", the demanded one.
      for (const Record* k : chain<C::BEAttributeKinds, C::BENoAttributeKinds>(at<1, C::BEUniVarEquation>(*q))) {
        if (k != nullptr && k->call == C::BEAttributeKind) {
          out += 'u';
          append_number(out, num<0, C::BEAttributeKind>(*k));
          out += ' ';
        } else {
          out += "?handle "sv;
        }
      }
      out += "<= u"sv;
      append_number(out, num<0, C::BEUniVarEquation>(*q));
    }
    if (equations) out += ']';
  }

  std::string type_alt_symbol(const Record* r) const {
    if (r == nullptr || r->call != C::BETypeAlt) return "?handle";
    const Record* lhs = at(*r, 0);
    return lhs != nullptr && lhs->call == C::BENormalTypeNode ? symbol(at(*lhs, 0)) : "?handle";
  }

  static bool is_list_call(C c) {
    switch (c) {
      case C::BEConstructors: case C::BENoConstructors: case C::BEFields: case C::BENoFields:
      case C::BETypeArgs: case C::BENoTypeArgs: case C::BETypeVars: case C::BENoTypeVars:
      case C::BEAttributeKinds: case C::BENoAttributeKinds: case C::BEUniVarEquationsList:
      case C::BENoUniVarEquations: case C::BERules: case C::BENoRules: case C::BERuleAlts:
      case C::BENoRuleAlts: case C::BEArgs: case C::BENoArgs: case C::BENodeDefs: case C::BENoNodeDefs:
      case C::BEStrictNodeIds: case C::BENoStrictNodeIds: case C::BENodeIds: case C::BENoNodeIds:
      case C::BECodeParameters: case C::BENoCodeParameters: case C::BEStrings: case C::BENoStrings:
        return true;
      default: return false;
    }
  }

  // Any record: a list as its elements in brackets, a symbol by its name, a
  // type node as a type, anything else as its call without the prefix "BE"
  // and its arguments.
  std::string generic(const Record* r) const {
    if (r == nullptr) return "?handle";
    if (is_list_call(r->call)) {
      const Record* first = r;
      std::string s = "[";
      // The cons call names its nil: the same name with "No" after "BE".
      size_t n = 0;
      while (first != nullptr && shape(*first).count == 2 && is_list_call(first->call)) {
        s += (n++ > 0 ? ", " : "") + generic(at(*first, 0));
        first = at(*first, 1);
      }
      if (first == nullptr || shape(*first).count != 0) s += (n > 0 ? ", " : "") + std::string("?handle");
      return s + "]";
    }
    const std::string sym = symbol(r);
    if (sym != "?handle") return sym;
    switch (r->call) {
      case C::BENormalTypeNode: case C::BEVarTypeNode: case C::BEAnnotateTypeNode: case C::BEAttributeTypeNode:
      case C::BEAddForAllTypeVariables:
        return type(r).text;
      case C::BETypeAlt: return type_alt(r);
      default: break;
    }
    std::string s(codegen_call_name(r->call).substr(2));
    s += "(";
    const CallShape& call = shape(*r);
    for (int k = 0; k < call.count; ++k) {
      if (k > 0) s += ", ";
      if ((call.text_mask >> k) & 1u) {
        s += "\"" + std::string(txt(*r, k)) + "\"";
      } else if ((call.handle_mask >> k) & 1u) {
        s += generic(at(*r, k));
      } else {
        s += std::to_string(num(*r, k));
      }
    }
    return s + ")";
  }

  void write_module(OutputText& out) const {
    out += "module "sv;
    const Record* declared = ovi();
    if (declared == nullptr) {
      out += "?\n"sv;
      return;
    }
    out += std::string(txt(*declared, 0)) + "\n";
    out += "  number " + std::to_string(main_) + " of " + std::to_string(module_count_) + " modules\n";
    out += "  functions " + std::to_string(num(*declared, 2)) + " types " + std::to_string(num(*declared, 3)) +
           " constructors " + std::to_string(num(*declared, 4)) + " fields " + std::to_string(num(*declared, 5)) + "\n";
  }

  void write_definition_modules(OutputText& out) const {
    out += "definition modules\n"sv;
    for (const Record& r : listed(kDefinitionModulesSection)) {
      if (r.call != C::BEDeclareOvdModule) continue;
      spill(out);
      out += "  " + std::to_string(num(r, 0)) + " " + std::string(txt(r, 1)) + (num(r, 3) != 0 ? " system" : "") +
             " functions " + std::to_string(num(r, 4)) + " types " + std::to_string(num(r, 5)) + " constructors " +
             std::to_string(num(r, 6)) + " fields " + std::to_string(num(r, 7)) + "\n";
    }
  }

  void write_predefined(OutputText& out) const {
    out += "predefined symbols\n"sv;
    // The argument positions of a symbol's index and module in the call.
    const auto symbol_line = [&](const Record& r, const char* what, int index, int module, bool type) {
      const int32_t i = num(r, index);
      const int32_t m = num(r, module);
      out += "  " + std::string(what) + " " + std::to_string(i) + " " + (type ? type_name(m, i) : cons_name(m, i)) + "\n";
    };
    for (const Record& r : listed(kPredefinedSection)) {
      spill(out);
      switch (r.call) {
        case C::BEDeclarePredefinedModule:
          out += "  module types " + std::to_string(num(r, 0)) + " constructors " + std::to_string(num(r, 1)) + "\n";
          break;
        case C::BEPredefineListTypeSymbol: symbol_line(r, "type", 0, 1, true); break;
        case C::BEPredefineTypeSymbol: symbol_line(r, "type", 1, 2, true); break;
        case C::BEPredefineListConstructorSymbol: symbol_line(r, "constructor", 0, 1, false); break;
        case C::BEPredefineConstructorSymbol: symbol_line(r, "constructor", 1, 2, false); break;
        case C::BEDeclareDynamicTypeSymbol:
          out += "  dynamic " + std::to_string(num(r, 0)) + " " + std::to_string(num(r, 1)) + "\n";
          break;
        default: break;
      }
    }
  }

  // The right-hand side of one type definition record.
  void definition_to(OutputText& out, const Record& r) const {
    switch (r.call) {
      case C::BEAlgebraicType: {
        flat_type_to(out, at<0, C::BEAlgebraicType>(r));
        bool any = false;
        for (const Record* c : chain<C::BEConstructors, C::BENoConstructors>(at<1, C::BEAlgebraicType>(r))) {
          out += any ? " | "sv : " = "sv;
          any = true;
          if (c != nullptr && c->call == C::BEConstructor)
            type_to(out, at<0, C::BEConstructor>(*c));
          else
            out += "?handle"sv;
        }
        if (!any) out += " (no constructors)"sv;
        return;
      }
      case C::BERecordType: {
        flat_type_to(out, at<1, C::BERecordType>(r));
        out += " = {"sv;
        bool first = true;
        for (const Record* f : chain<C::BEFields, C::BENoFields>(at<3, C::BERecordType>(r))) {
          if (!first) out += ", "sv;
          first = false;
          if (f != nullptr && f->call == C::BEField) {
            const Key key = symbol_key<C::BEField>(*f);
            if (const std::string_view* name = field_names_.find(key))
              qualified_to(out, key.first, *name);
            else
              out += field_name(key.first, key.second);
            out += " :: "sv;
            type_to(out, at<2, C::BEField>(*f));
          } else {
            out += "?handle"sv;
          }
        }
        out += "}"sv;
        return;
      }
      case C::BEAbsType:
        flat_type_to(out, at<0, C::BEAbsType>(r));
        out += " (abstract)"sv;
        return;
      default: out += "?handle"sv; return;
    }
  }

  const Record* defined_type(const Record& r) const {
    const Record* lhs = at(r, r.call == C::BERecordType ? 1 : 0);
    return flat_type_symbol(lhs);
  }

  // Each declaration of a type in call order, with the definitions of that
  // type made after it and before its next declaration; definitions that
  // follow no declaration of their type come last.
  //
  // The declarations and the definitions are each one array sorted by type
  // and then by call, looked up by halving: a hash table of lists had a
  // heap block for every type, which cost more than writing most of them.
  void write_types(OutputText& out) const {
    out += "types\n"sv;
    // The type as one number ordered as its key, and the record: compared
    // as a pair of pairs, the sort of a large module's types cost as much
    // as writing them.
    struct Entry {
      uint64_t type;
      uint32_t record;
      // Of a declaration, how many declarations came before it.
      uint32_t ordinal = 0;
      bool operator<(const Entry& o) const { return type != o.type ? type < o.type : record < o.record; }
    };
    const auto type_number = [](const Key& k) {
      return (uint64_t{static_cast<uint32_t>(k.first) ^ 0x80000000u} << 32) | (static_cast<uint32_t>(k.second) ^ 0x80000000u);
    };
    std::vector<Entry> declarations;
    std::vector<Entry> definitions;
    declarations.reserve(type_declarations_);
    definitions.reserve(type_definitions_);
    std::vector<size_t> orphans;
    for (const uint32_t i : listed_indices(kTypesSection)) {
      const Record& r = records_[i];
      if (r.call == C::BEDeclareType)
        declarations.push_back({type_number(Key{num(r, 1), num(r, 0)}), i, static_cast<uint32_t>(declarations.size())});
      if (r.call != C::BEAlgebraicType && r.call != C::BERecordType && r.call != C::BEAbsType) continue;
      const Record* sym = defined_type(r);
      if (sym != nullptr && sym->call == C::BETypeSymbol)
        definitions.push_back({type_number(Key{num(*sym, 1), num(*sym, 0)}), i});
      else
        orphans.push_back(i);
    }
    sort_by_runs(declarations);
    sort_by_runs(definitions);
    // Note [The types are matched by one walk]
    // Looked up by halving for every declaration, in arrays of a few
    // hundred thousand entries at 1,000,000 lines, the declarations and
    // definitions of a type cost a cache miss for most steps, and the types
    // section took longer than in proportion to the module. Both arrays are
    // sorted by type, so one walk down both finds, for every declaration,
    // where it stands among the declarations and where the definitions of
    // its type begin.
    std::vector<uint32_t> sorted_at(declarations.size());
    std::vector<uint32_t> definitions_at(declarations.size());
    for (size_t p = 0, q = 0; p < declarations.size(); ++p) {
      sorted_at[declarations[p].ordinal] = static_cast<uint32_t>(p);
      while (q < definitions.size() && definitions[q].type < declarations[p].type) ++q;
      definitions_at[p] = static_cast<uint32_t>(q);
    }
    // A definition made before every declaration of its type is written
    // apart.
    for (size_t q = 0, p = 0; q < definitions.size(); ++q) {
      const Entry& d = definitions[q];
      while (p < declarations.size() && declarations[p].type < d.type) ++p;
      if (p == declarations.size() || declarations[p].type != d.type || d.record < declarations[p].record)
        orphans.push_back(d.record);
    }
    std::sort(orphans.begin(), orphans.end());
    // See Note [A module's types written once and kept]. A module's lines
    // are given only when its declarations come in one run, and when no
    // definition went without its declaration (it is written at the end,
    // apart from its module's lines). The declarations of one module come
    // together, so what is kept or asked for of a module is looked up once
    // for each run.
    if (!orphans.empty())
      for (auto& w : *written_) w.second.reset();
    std::vector<bool> kept_done(kept_.size(), false);
    std::vector<bool> run_ended(written_->size(), false);
    bool in_run = false;
    int32_t run_module = 0;
    size_t run_kept = kept_.size();
    size_t run_written = written_->size();
    // The name of the run's module, looked up once for the run's heads.
    std::optional<std::string_view> run_name;
    // See Note [A module's types declared again]: the lines of each
    // repeated module's last run before its repeat, and whether the
    // repeat has begun; the runs this one's lines are kept for, and
    // whether it is a repeat whose lines are written already.
    std::vector<std::optional<KeptLines>> repeat_lines(repeated_.size());
    std::vector<bool> repeat_begun(repeated_.size(), false);
    std::vector<size_t> run_kept_for;
    bool run_repeats = false;
    OutputText head;
    size_t ordinal = 0;
    for (const uint32_t i : listed_indices(kTypesSection)) {
      const Record& r = records_[i];
      if (r.call != C::BEDeclareType) continue;
      // See Note [The types are matched by one walk].
      const size_t sorted = sorted_at[ordinal++];
      spill(out);
      const Key key{num(r, 1), num(r, 0)};
      const bool module_changes = !in_run || key.first != run_module;
      if (module_changes) {
        if (run_written < written_->size()) run_ended[run_written] = true;
        in_run = true;
        run_module = key.first;
        run_name = known_module_name(run_module);
        run_kept = kept_index(run_module);
        run_written = written_index(run_module);
        if (run_written < written_->size() && run_ended[run_written]) (*written_)[run_written].second.reset();
      }
      // A repeat may follow the run it repeats with no other module's
      // declarations between them.
      bool repeat_starts = false;
      for (const size_t e : run_kept_for) repeat_starts = repeat_starts || i >= repeated_[e].from;
      if (module_changes || repeat_starts) {
        run_kept_for.clear();
        run_repeats = false;
        for (size_t e = 0; e < repeated_.size(); ++e) {
          if (repeated_[e].module != run_module || repeat_begun[e]) continue;
          if (i < repeated_[e].from) {
            repeat_lines[e].emplace();
            run_kept_for.push_back(e);
          } else if (!run_repeats && repeat_lines[e]) {
            repeat_begun[e] = true;
            run_repeats = true;
            // The lines go to the file as they are: copied into the text,
            // a module's lines made it grow past its room to hold them.
            file_->write(out.view());
            out.clear();
            for (const std::string& piece : repeat_lines[e]->pieces) {
              file_->write(piece);
              if (run_written < written_->size() && (*written_)[run_written].second)
                (*written_)[run_written].second->append(piece);
            }
          }
        }
      }
      if (run_kept < kept_.size()) {
        if (!kept_done[run_kept]) out += kept_[run_kept].lines;
        kept_done[run_kept] = true;
        continue;
      }
      if (run_repeats) continue;
      std::optional<std::string>* written =
          run_written < written_->size() && (*written_)[run_written].second ? &(*written_)[run_written].second : nullptr;
      const size_t start = out.size();
      const uint64_t type = declarations[sorted].type;
      // The definitions up to the type's next declaration are this one's.
      const size_t end = sorted + 1 < declarations.size() && declarations[sorted + 1].type == type
                             ? declarations[sorted + 1].record
                             : records_.size();
      // The line's head goes straight into the text: nearly every type has
      // one definition, and the head is copied only for a second one.
      if (run_name) {
        // See Note [Room made once for a few pieces].
        char* at = out.room_for(2 + run_name->size() + 1 + OutputText::kNumberRoom + 4);
        at = OutputText::put(at, "  "sv);
        at = OutputText::put(at, *run_name);
        *at++ = '.';
        at = OutputText::put_number(at, key.second);
        out.end_at(OutputText::put(at, " :: "sv));
      } else {
        out += "  "sv;
        module_name_to(out, key.first);
        out += '.';
        append_number(out, key.second);
        out += " :: "sv;
      }
      const size_t head_size = out.size() - start;
      context_module_ = key.first;
      bool defined = false;
      for (size_t q = definitions_at[sorted]; q < definitions.size() && definitions[q].type == type; ++q) {
        const size_t d = definitions[q].record;
        if (d <= i || d >= end) continue;
        if (defined) {
          // Out of the text first, as the text may move as it grows.
          head.clear();
          head += out.view().substr(start, head_size);
          out += head.view();
        }
        definition_to(out, records_[d]);
        out += "\n"sv;
        defined = true;
      }
      if (!defined) {
        out += txt(r, 2);
        out += " (no definition)\n"sv;
      }
      context_module_ = -1;
      if (written != nullptr) (*written)->append(out.view().substr(start));
      for (const size_t e : run_kept_for) repeat_lines[e]->append(out.view().substr(start));
    }
    for (size_t d : orphans) {
      spill(out);
      out += "  ? :: "sv;
      definition_to(out, records_[d]);
      out += "\n"sv;
    }
  }

  size_t kept_index(int32_t module) const {
    size_t k = 0;
    while (k < kept_.size() && kept_[k].module != module) ++k;
    return k;
  }
  size_t written_index(int32_t module) const {
    size_t w = 0;
    while (w < written_->size() && (*written_)[w].first != module) ++w;
    return w;
  }

  void write_rule_types(OutputText& out) const {
    out += "rule types\n"sv;
    for (const Record& r : listed(kRuleTypesSection)) {
      if (r.call != C::BEDefineRuleType) continue;
      spill(out);
      out += "  "sv;
      function_name_to(out, num(r, 1), num(r, 0));
      out += " :: "sv;
      type_alt_to(out, at(r, 2));
      out += "\n"sv;
    }
  }

  void write_functions(OutputText& out) const {
    out += "functions\n"sv;
    for (const Record& r : listed(kFunctionsSection)) {
      if (r.call != C::BEDeclareFunction) continue;
      spill(out);
      // See Note [Room made once for a few pieces]: the name, then the
      // rest of the line.
      const std::string_view name = txt<0, C::BEDeclareFunction>(r);
      char* at = out.room_for(2 + OutputText::kNumberRoom + 1 + name.size());
      at = OutputText::put(at, "  "sv);
      at = OutputText::put_number(at, num<2, C::BEDeclareFunction>(r));
      *at++ = ' ';
      out.end_at(OutputText::put(at, name));
      at = out.room_for(7 + OutputText::kNumberRoom + 7 + OutputText::kNumberRoom + 1);
      at = OutputText::put(at, " arity "sv);
      at = OutputText::put_number(at, num<1, C::BEDeclareFunction>(r));
      at = OutputText::put(at, " group "sv);
      at = OutputText::put_number(at, num<3, C::BEDeclareFunction>(r));
      *at++ = '\n';
      out.end_at(at);
    }
  }

  // A function the library is told of without its type having been
  // declared (the nil functions of the strict-list module): its module's
  // name and its index.
  std::string adjusted_function(int32_t m, int32_t i) const {
    const std::string name = function_name(m, i);
    return name.front() != '?' ? name : module_name(m) + "." + std::to_string(i);
  }

  void write_adjustments(OutputText& out) const {
    out += "arity adjustments\n"sv;
    for (const Record& r : listed(kAdjustmentsSection)) {
      spill(out);
      switch (r.call) {
        case C::BEAdjustArrayFunction:
          out += "  array function " + std::to_string(num(r, 0)) + " " + adjusted_function(num(r, 2), num(r, 1)) + "\n";
          break;
        case C::BEAdjustStrictListConsInstance:
          out += "  strict cons instance " + adjusted_function(num(r, 1), num(r, 0)) + "\n";
          break;
        case C::BEAdjustUnboxedListDeconsInstance:
          out += "  unboxed decons instance " + adjusted_function(num(r, 1), num(r, 0)) + "\n";
          break;
        case C::BEAdjustOverloadedNilFunction:
          out += "  overloaded nil " + adjusted_function(num(r, 1), num(r, 0)) + "\n";
          break;
        default: break;
      }
    }
  }

  // Note [How rules are written]
  // A rule is its function's line with the type alternative, then its
  // alternative below it. An alternative is "line <n>: <left-hand side>",
  // then its right-hand side one step further in: a line per node
  // definition ("let x#2 = <node>"), a line of the strict node ids
  // ("strict x#2 y#3") when there are any, and the root, "= <node>" or a
  // block. A switch and a guard are blocks, of a line of their own and
  // their cases or branches further in, each again a right-hand side.
  // Every other node is written on one line, as an application is in the
  // language: a symbol and its arguments, an argument in brackets when it
  // has arguments itself. A node id is its variable's name, "#" and its
  // number (the name the last BEDeclareNodeId of the number gave, "?" when
  // none did), "_" for the wild card. The nodes of no symbol are written
  // with a word in front, the numbers the library got after it and a "/":
  // "select/<code> <field> <record>", "update <record> <fields>",
  // "tuple/<arity>.<element> <tuple>", "match/<arity> <constructor>
  // <node>", "if <condition> <then> <else>". Nodes nest as deep as the
  // bodies they come from, so the writer walks them on new stack segments
  // when its own runs low, and appends to one text, so that a long list
  // takes time in proportion to its length.
  //
  // The check stays in the walk and the call on a new segment out of line,
  // as with_stack_room keeps them (Note [The check for stack room stays in
  // the caller] in core/deepstack.h), and the walks of a node and of a
  // root, a call for every node of a rule, are inlined into their check:
  // called through it, each level was one more call. Each walk takes the
  // writer, the text and the node as arguments of its own rather than
  // through the check's lambda: the lambda's address goes to the call on a
  // new segment, so what it captured was read from memory again after
  // every call the walk made, and a node the loop moved on to was stored
  // back.
  template <class F>
  [[gnu::always_inline]] static void with_room(F&& f) {
    if (!stack_room_is_low()) [[likely]] {
      f();
      return;
    }
    on_new_segment(f);
  }
  template <class F>
  [[gnu::noinline]] static void on_new_segment(F& f) {
    auto run = [](void* p) { (*static_cast<F*>(p))(); };
    if (!run_on_new_stack_segment(run, &f)) f();
  }

  // Inlined where it is written: the node ids are a quarter of the pieces
  // of a module's rules, and a call for each cost a sixth of writing one.
  // With `blank`, a blank goes before it in the same room: most node ids
  // are arguments, each after a blank.
  template <bool blank = false>
  [[gnu::always_inline]] void node_id(OutputText& out, const Record* r) const {
    // See Note [A node id's record holds its name]: the record keeps its
    // arguments in the array, the number first and the name after the
    // last, whose place the call tells without the table of shapes. Any
    // other record is written out of line.
    if (r == nullptr || (r->call != C::BENodeId && r->call != C::BENodeDef) || (r->held & 3u) != kHeldInArray)
        [[unlikely]] {
      if constexpr (blank) out += ' ';
      return other_node_id(out, r);
    }
    const int32_t* args = &args_[r->first];
    static_assert(kCallShapes[static_cast<size_t>(C::BENodeId)].count == 1 &&
                  kCallShapes[static_cast<size_t>(C::BENodeDef)].count == 2);
    const int32_t t = args[r->call == C::BENodeId ? 1 : 2];
    const std::string_view name = t >= 0 ? texts_[static_cast<size_t>(t)] : "?"sv;
    // See Note [Room made once for a few pieces].
    char* at = out.room_for(size_t{blank} + name.size() + 1 + OutputText::kNumberRoom);
    if constexpr (blank) *at++ = ' ';
    at = OutputText::put(at, name);
    *at++ = '#';
    out.end_at(OutputText::put_number(at, args[0]));
  }

  [[gnu::noinline]] void other_node_id(OutputText& out, const Record* r) const {
    if (r != nullptr && r->call == C::BEWildCardNodeId) {
      out += "_"sv;
      return;
    }
    if (r == nullptr || (r->call != C::BENodeId && r->call != C::BENodeDef)) {
      out += "?handle"sv;
      return;
    }
    out += "?#"sv;
    append_number(out, num<0, C::BENodeId, C::BENodeDef>(*r));
  }

  // Whether a node is written with something after its head, and so in
  // brackets as an argument.
  bool compound(const Record* r) const {
    if (r == nullptr) return false;
    switch (r->call) {
      case C::BENormalNode:
      case C::BENodeIdNode: {
        const Record* args = at<1, C::BENormalNode, C::BENodeIdNode>(*r);
        return args != nullptr && args->call == C::BEArgs;
      }
      case C::BESelectorNode: case C::BEUpdateNode: case C::BETupleSelectNode: case C::BEMatchNode:
      case C::BEIfNode: case C::BESwitchNode: case C::BEGuardNode: case C::BEPushNode:
      case C::BEOverloadedPushNode:
        return true;
      default: return false;
    }
  }
  void node_args(OutputText& out, const Record* list) const {
    for (const Record* a : chain<C::BEArgs, C::BENoArgs>(list)) argument_to<true>(out, a);
  }
  // An argument node of no arguments (most are: a node id, a constant),
  // written as node() writes it, without a walk of its own, and inlined
  // into the loops over a node's arguments. With `blank`, after a blank
  // (see node_id).
  template <bool blank = false>
  [[gnu::always_inline]] void argument_to(OutputText& out, const Record* a) const {
    if (a != nullptr && a->call == C::BENodeIdNode) {
      const Record* args = at<1, C::BENodeIdNode>(*a);
      if (args != nullptr && args->call == C::BENoArgs) return node_id<blank>(out, at<0, C::BENodeIdNode>(*a));
    }
    if constexpr (blank) out += ' ';
    if (a != nullptr && a->call == C::BENormalNode) {
      const Record* args = at<1, C::BENormalNode>(*a);
      if (args != nullptr && args->call == C::BENoArgs) return node_symbol(out, at<0, C::BENormalNode>(*a));
    }
    node(out, a, true);
  }
  // A function's symbol whose name is at hand (the module's own, or
  // another module's named before) is written here, and every other symbol
  // by the walk below, out of line: its lookups and its making of names
  // made every symbol set up their frame. This one is inlined where a node
  // is written, as node_id is: its own call and frame, for every symbol,
  // cost about a seventh of writing them.
  [[gnu::always_inline]] void node_symbol(OutputText& out, const Record* sym) const {
    if (sym != nullptr && sym->call == C::BEFunctionSymbol) {
      const int32_t m = num<1, C::BEFunctionSymbol>(*sym);
      const int32_t i = num<0, C::BEFunctionSymbol>(*sym);
      std::string_view text;
      bool blank = false;
      if (m == main_) {
        const MainFunction* own = main_functions_.find(Key{0, i});
        if (own == nullptr) return any_node_symbol(out, sym);
        text = own->name();
        blank = own->blank();
      } else {
        const ForeignName* other = foreign_name_made(m, i);
        if (other == nullptr) return any_node_symbol(out, sym);
        text = std::string_view(foreign_text_.data() + other->at, other->size);
        blank = other->blank;
      }
      bracketed_name_to(out, text, blank);
      return;
    }
    // See Note [Symbols of the rules written where they are met]. A literal
    // is its text, blanks and all, a third of the symbols of a module's
    // rules.
    if (sym != nullptr && sym->call == C::BELiteralSymbol) {
      if (num<0, C::BELiteralSymbol>(*sym) == 30) out += "fail "sv;
      out += txt<1, C::BELiteralSymbol>(*sym);
      return;
    }
    if (sym != nullptr && sym->call == C::BEConstructorSymbol) {
      if (unqualified(num<1, C::BEConstructorSymbol>(*sym))) {
        if (const Name* cons = cons_names_.find(symbol_key<C::BEConstructorSymbol>(*sym))) {
          bracketed_name_to(out, cons->name(), holds_blank(cons->name()));
          return;
        }
      }
    }
    any_node_symbol(out, sym);
  }
  // Note [Symbols of the rules written where they are met]
  // After the functions, the symbols of a module's rules are mostly
  // literals and constructors: every case names one, and most arguments
  // that are no node ids are literals. Each went to the walk of every
  // kind of symbol out of line, a call that set up a large frame for a
  // few bytes of text. A literal is its text, and a constructor of the
  // module's own or of the predefined module is its name with no module
  // before it, bracketed when it holds a blank, as any_node_symbol writes
  // it: both are written here.
  // A function's name, in brackets when it holds a blank.
  [[gnu::always_inline]] static void bracketed_name_to(OutputText& out, std::string_view text, bool blank) {
    if (blank) {
      out += '(';
      out += text;
      out += ')';
    } else {
      out += text;
    }
  }
  // Whether the text from `start` on holds a blank: a symbol is a few
  // bytes, fewer than the library's search takes to set up.
  static bool has_blank(const OutputText& out, size_t start) {
    return holds_blank(std::string_view(out.data() + start, out.size() - start));
  }
  static bool holds_blank(std::string_view text) {
    for (const char c : text)
      if (c == ' ') return true;
    return false;
  }
  [[gnu::noinline]] void any_node_symbol(OutputText& out, const Record* sym) const {
    if (sym != nullptr && sym->call == C::BEFunctionSymbol) {
      // See Note [Other modules' functions are named once].
      const int32_t m = num<1, C::BEFunctionSymbol>(*sym);
      const int32_t i = num<0, C::BEFunctionSymbol>(*sym);
      const MainFunction* own = m == main_ ? main_functions_.find(Key{0, i}) : nullptr;
      const ForeignName* other = own == nullptr ? foreign_name(m, i) : nullptr;
      if (own != nullptr || other != nullptr) {
        const std::string_view text =
            own != nullptr ? own->name() : std::string_view(foreign_text_.data() + other->at, other->size);
        bracketed_name_to(out, text, own != nullptr ? own->blank() : other->blank);
        return;
      }
    }
    if (sym != nullptr && sym->call == C::BEBasicSymbol && num<0, C::BEBasicSymbol>(*sym) == 30) {
      out += "fail"sv;
      return;
    }
    // A literal never comes here: node_symbol writes it. A symbol of two
    // words (an array function, an overloaded constructor, one never
    // declared) is bracketed, to keep it apart from the arguments.
    const size_t start = out.size();
    // A declared constructor (most of the other symbols: every case and
    // push names one) is written here, without the walk of every kind of
    // symbol.
    const Name* cons = sym != nullptr && sym->call == C::BEConstructorSymbol
                           ? cons_names_.find(symbol_key<C::BEConstructorSymbol>(*sym))
                           : nullptr;
    if (cons != nullptr)
      qualified_to(out, num<1, C::BEConstructorSymbol>(*sym), cons->name());
    else
      symbol_to(out, sym);
    if (has_blank(out, start)) {
      out.insert(start, '(');
      out += ')';
    }
  }
  // Note [Other modules' functions are named once]
  // Most symbols of the rules are functions, and about half of those are
  // other modules' (the operators of the library modules): each was looked
  // up by its module and index, then its module's name, and searched for a
  // blank, for every node. So the text of each such function is made the
  // first time a node names it, with whether it has a blank, and read from
  // then on. The names of the module's own functions need neither its
  // module nor a second table: each is kept with whether it has a blank
  // when it is learnt, and appended as it is. The texts depend on
  // the names learnt, so they are made again after the writer learns more;
  // and only where no module's type is being written, which writes its own
  // module's names without the module.
  struct ForeignName {
    uint32_t at = 0;
    uint32_t size = 0;
    bool made = false;
    bool blank = false;
  };
  static constexpr size_t kForeignIndexLimit = size_t{1} << 24;
  // The name foreign_name would give, when it has made it already.
  const ForeignName* foreign_name_made(int32_t m, int32_t i) const {
    if (m == main_ || context_module_ != -1 || m < 0 || static_cast<size_t>(m) >= foreign_names_.size() || i < 0)
      return nullptr;
    const std::vector<ForeignName>& names = foreign_names_[static_cast<size_t>(m)];
    if (static_cast<size_t>(i) >= names.size() || !names[static_cast<size_t>(i)].made) return nullptr;
    return &names[static_cast<size_t>(i)];
  }
  const ForeignName* foreign_name(int32_t m, int32_t i) const {
    if (m == main_ || context_module_ != -1 || m < 0 || static_cast<size_t>(m) >= kNearModuleNames || i < 0 ||
        static_cast<size_t>(i) >= kForeignIndexLimit)
      return nullptr;
    const auto module = static_cast<size_t>(m);
    const auto index = static_cast<size_t>(i);
    if (foreign_names_.size() <= module) foreign_names_.resize(module + 1);
    std::vector<ForeignName>& names = foreign_names_[module];
    if (names.size() <= index) names.resize(index + 1);
    ForeignName& f = names[index];
    if (!f.made) {
      OutputText text;
      function_name_to(text, m, i);
      f.at = static_cast<uint32_t>(foreign_text_.size());
      f.size = static_cast<uint32_t>(text.size());
      f.blank = text.view().find(' ') != std::string_view::npos;
      f.made = true;
      foreign_text_ += text.view();
    }
    return &f;
  }

  // One node on one line; a block met inside a line is written in
  // brackets on that line. A node's last argument is the last thing written
  // before its closing bracket, and in a list it is the next node of a chain
  // as long as the list: the writer goes on with it in a loop, counting the
  // brackets to close, rather than on a stack frame a node.
  [[gnu::noinline]] void node(OutputText& out, const Record* r, bool argument) const {
    // See Note [How rules are written]: the walk takes what it walks as
    // arguments of its own.
    with_room([&]() __attribute__((always_inline)) { node_in_room(out, r, argument); });
  }
  [[gnu::always_inline]] void node_in_room(OutputText& out, const Record* r, bool argument) const {
    size_t closing = 0;
    for (;;) {
      if (r == nullptr || (r->call != C::BENormalNode && r->call != C::BENodeIdNode)) {
        if (argument && compound(r)) {
          out += "("sv;
          ++closing;
        }
        inline_node(out, r);
        break;
      }
      // The node's argument list is read once, for its brackets and its
      // arguments: compound() would read it again.
      const Record* list = at<1, C::BENormalNode, C::BENodeIdNode>(*r);
      if (argument && list != nullptr && list->call == C::BEArgs) {
        out += "("sv;
        ++closing;
      }
      if (r->call == C::BENormalNode)
        node_symbol(out, at<0, C::BENormalNode>(*r));
      else
        node_id(out, at<0, C::BENodeIdNode>(*r));
      const auto args = chain<C::BEArgs, C::BENoArgs>(list);
      auto arg = args.begin();
      if (arg == args.end()) break;
      const Record* a = *arg;
      while (++arg != args.end()) {
        argument_to<true>(out, a);
        a = *arg;
      }
      // The last argument, most often a node id, ends the line's walk
      // here; any other goes round the loop.
      if (a != nullptr && a->call == C::BENodeIdNode) {
        const Record* last = at<1, C::BENodeIdNode>(*a);
        if (last != nullptr && last->call == C::BENoArgs) {
          node_id<true>(out, at<0, C::BENodeIdNode>(*a));
          break;
        }
      }
      out += " "sv;
      r = a;
      argument = true;
    }
    out.append(closing, ')');
  }
  void inline_node(OutputText& out, const Record* r) const {
    if (r == nullptr) {
      out += "?handle"sv;
      return;
    }
    switch (r->call) {
      case C::BENormalNode:
        node_symbol(out, at<0, C::BENormalNode>(*r));
        node_args(out, at<1, C::BENormalNode>(*r));
        return;
      case C::BENodeIdNode:
        node_id(out, at<0, C::BENodeIdNode>(*r));
        node_args(out, at<1, C::BENodeIdNode>(*r));
        return;
      case C::BESelectorNode:
        out += "select/"sv;
        append_number(out, num<0, C::BESelectorNode>(*r));
        out += ' ';
        symbol_to(out, at<1, C::BESelectorNode>(*r));
        node_args(out, at<2, C::BESelectorNode>(*r));
        return;
      case C::BEUpdateNode:
        out += "update"sv;
        node_args(out, at<0, C::BEUpdateNode>(*r));
        return;
      case C::BETupleSelectNode:
        out += "tuple/"sv;
        append_number(out, num<0, C::BETupleSelectNode>(*r));
        out += '.';
        append_number(out, num<1, C::BETupleSelectNode>(*r));
        out += ' ';
        node(out, at<2, C::BETupleSelectNode>(*r), true);
        return;
      case C::BEMatchNode:
        out += "match/"sv;
        append_number(out, num<0, C::BEMatchNode>(*r));
        out += ' ';
        node_symbol(out, at<1, C::BEMatchNode>(*r));
        out += " "sv;
        node(out, at<2, C::BEMatchNode>(*r), true);
        return;
      case C::BEIfNode:
        out += "if "sv;
        node(out, at<0, C::BEIfNode>(*r), true);
        out += " "sv;
        node(out, at<1, C::BEIfNode>(*r), true);
        out += " "sv;
        node(out, at<2, C::BEIfNode>(*r), true);
        return;
      default: out += generic(r); return;
    }
  }

  // Note [Deep lines carry their depth as a number]
  // A block inside a block is written two or four blanks further in, so n
  // blocks one inside the other (a chain of 10,000 guards, the switches of
  // a list pattern of 10,000 elements) took some n * n blanks: a file of
  // 1.4 gigabytes for a module of 400 kilobytes, and a few times deeper
  // the memory ran out before the file was written. A line more than
  // kWidestIndent blanks in is written with its depth as a number and a
  // "|" instead of the blanks ("40010|if x#3"), which keeps the file as
  // long as the module and every line's depth exact; every other line
  // begins with a blank or a letter.
  static constexpr int kWidestIndent = 64;
  static void deep_indent(OutputText& out, int depth) {
    char* to = out.room_for(OutputText::kNumberRoom + 1);
    to = OutputText::put_number(to, depth);
    out.end_at(OutputText::put(to, "|"sv));
  }
  static void indent(OutputText& out, int depth) {
    if (depth > kWidestIndent) [[unlikely]]
      deep_indent(out, depth);
    else
      out.append(static_cast<size_t>(depth), ' ');
  }
  // A line's indent and its first word, with one test of the room (see
  // Note [Room made once for a few pieces]).
  // The blanks go eight at a time, in room for up to seven more, which the
  // word then covers or the end leaves out: an indent is a few blanks, and
  // a call of memset for each line cost more than the line's words.
  [[gnu::always_inline]] static void line_start(OutputText& out, int depth, std::string_view word) {
    if (depth > kWidestIndent) [[unlikely]] {
      deep_indent(out, depth);
      out += word;
      return;
    }
    const auto blanks = static_cast<size_t>(depth);
    char* at = out.room_for(blanks + 7 + word.size());
    for (size_t k = 0; k < blanks; k += 8) std::memcpy(at + k, "        ", 8);
    out.end_at(OutputText::put(at + blanks, word));
  }

  // The node definitions, strict node ids and root of a right-hand side.
  // Inlined into the alternatives, the cases and the branches of a guard,
  // as an alternative is into the list of a rule's: each is a few tests
  // for lists that are mostly empty, and the call cost as much.
  [[gnu::always_inline]] void rhs(OutputText& out, const Record* defs, const Record* stricts, const Record* root,
                                  int depth) const {
    for (const Record* d : chain<C::BENodeDefs, C::BENoNodeDefs>(defs)) {
      line_start(out, depth, "let "sv);
      if (d == nullptr || d->call != C::BENodeDef) {
        out += "?handle\n"sv;
        continue;
      }
      node_id(out, d);
      out += " = "sv;
      node(out, at<1, C::BENodeDef>(*d), false);
      out += "\n"sv;
    }
    // The line of the strict node ids, when the list has any: most have
    // none, and are read no further than their first record.
    const auto strict_ids = chain<C::BEStrictNodeIds, C::BENoStrictNodeIds>(stricts);
    if (strict_ids.begin() != strict_ids.end()) {
      line_start(out, depth, "strict"sv);
      for (const Record* s : strict_ids) {
        out += " "sv;
        if (s == nullptr || s->call != C::BEStrictNodeId)
          out += "?handle"sv;
        else
          node_id(out, at<0, C::BEStrictNodeId>(*s));
      }
      out += '\n';
    }
    root_node(out, root, depth);
  }

  void root_node(OutputText& out, const Record* r, int depth) const {
    // See Note [How rules are written].
    with_room([&]() __attribute__((always_inline)) { root_in_room(out, r, depth); });
  }
  [[gnu::always_inline]] void root_in_room(OutputText& out, const Record* r, int depth) const {
    if (r != nullptr && r->call == C::BESwitchNode) {
      line_start(out, depth, "switch "sv);
      node_id(out, at<0, C::BESwitchNode>(*r));
      out += "\n"sv;
      for (const Record* c : chain<C::BEArgs, C::BENoArgs>(at<1, C::BESwitchNode>(*r))) case_node(out, c, depth + 2);
      return;
    }
    if (r != nullptr && r->call == C::BEGuardNode) {
      const Record* cond = at<0, C::BEGuardNode>(*r);
      indent(out, depth);
      if (cond != nullptr && (cond->call == C::BESwitchNode || cond->call == C::BEGuardNode)) {
        out += "if\n"sv;
        root_node(out, cond, depth + 4);
      } else {
        out += "if "sv;
        node(out, cond, false);
        out += "\n"sv;
      }
      line_start(out, depth + 2, "then\n"sv);
      rhs(out, at<1, C::BEGuardNode>(*r), at<2, C::BEGuardNode>(*r), at<3, C::BEGuardNode>(*r), depth + 4);
      line_start(out, depth + 2, "else\n"sv);
      rhs(out, at<4, C::BEGuardNode>(*r), at<5, C::BEGuardNode>(*r), at<6, C::BEGuardNode>(*r), depth + 4);
      return;
    }
    line_start(out, depth, "= "sv);
    node(out, r, false);
    out += "\n"sv;
  }

  static void arity_to(OutputText& out, int32_t n) {
    if (n == 0) return;
    out += '/';
    append_number(out, n);
  }

  void case_node(OutputText& out, const Record* c, int depth) const {
    line_start(out, depth, c != nullptr && scoped_[static_cast<size_t>(c - records_.data())] ? "scoped "sv : ""sv);
    if (c != nullptr && c->call == C::BEDefaultNode) {
      out += "default\n"sv;
      rhs(out, at<0, C::BEDefaultNode>(*c), at<1, C::BEDefaultNode>(*c), at<2, C::BEDefaultNode>(*c), depth + 2);
      return;
    }
    if (c == nullptr || c->call != C::BECaseNode) {
      out += generic(c) + "\n";
      return;
    }
    out += "case"sv;
    arity_to(out, num<0, C::BECaseNode>(*c));
    out += ' ';
    node_symbol(out, at<1, C::BECaseNode>(*c));
    out += "\n"sv;
    const Record* n = at<4, C::BECaseNode>(*c);
    if (n == nullptr || (n->call != C::BEPushNode && n->call != C::BEOverloadedPushNode)) {
      rhs(out, at<2, C::BECaseNode>(*c), at<3, C::BECaseNode>(*c), n, depth + 2);
      return;
    }
    // A push node: the case variable taken apart into the node ids, then
    // the alternative's root, its second argument.
    // Only the push node's first two arguments are read: walked in place,
    // without a vector for every case.
    const Record* taken_apart = nullptr;
    const Record* root = nullptr;
    const auto args = chain<C::BEArgs, C::BENoArgs>(at<2, C::BEPushNode, C::BEOverloadedPushNode>(*n));
    if (auto arg = args.begin(); arg != args.end()) {
      taken_apart = *arg;
      if (++arg != args.end()) root = *arg;
    }
    line_start(out, depth + 2, "push"sv);
    arity_to(out, num<0, C::BEPushNode, C::BEOverloadedPushNode>(*n));
    out += ' ';
    node_symbol(out, at<1, C::BEPushNode, C::BEOverloadedPushNode>(*n));
    out += " "sv;
    argument_to(out, taken_apart);
    out += " ["sv;
    bool first = true;
    for (const Record* e : chain<C::BENodeIds, C::BENoNodeIds>(at<3, C::BEPushNode, C::BEOverloadedPushNode>(*n))) {
      if (!first) out += " "sv;
      first = false;
      node_id(out, e != nullptr && e->call == C::BENodeIdListElem ? at<0, C::BENodeIdListElem>(*e) : nullptr);
    }
    out += "]"sv;
    if (n->call == C::BEOverloadedPushNode) {
      out += " decons "sv;
      node(out, at<4, C::BEOverloadedPushNode>(*n), true);
    }
    out += "\n"sv;
    rhs(out, at<2, C::BECaseNode>(*c), at<3, C::BECaseNode>(*c), root, depth + 2);
  }

  void code_block(OutputText& out, const Record* b, int depth) const {
    indent(out, depth);
    if (b != nullptr && b->call == C::BEAbcCodeBlock) {
      out += num(*b, 0) != 0 ? "code inline\n"sv : "code\n"sv;
    } else if (b != nullptr && b->call == C::BEAnyCodeBlock) {
      out += "code"sv;
      for (int k = 0; k < 2; ++k) {
        out += k == 0 ? " in"sv : " out"sv;
        for (const Record* p : chain<C::BECodeParameters, C::BENoCodeParameters>(at(*b, k))) {
          out += " "sv;
          if (p == nullptr || p->call != C::BECodeParameter) {
            out += "?handle"sv;
            continue;
          }
          out += txt(*p, 0);
          out += "="sv;
          node_id(out, at(*p, 1));
        }
      }
      out += "\n"sv;
    } else {
      out += generic(b) + "\n";
      return;
    }
    for (const Record* s : chain<C::BEStrings, C::BENoStrings>(at(*b, b->call == C::BEAbcCodeBlock ? 1 : 2))) {
      indent(out, depth + 2);
      out += s != nullptr && s->call == C::BEString ? std::string(txt(*s, 0)) : "?handle";
      out += "\n"sv;
    }
  }

  [[gnu::always_inline]] void alternative(OutputText& out, const Record* a) const {
    if (a == nullptr || (a->call != C::BERuleAlt && a->call != C::BECodeAlt)) {
      indent(out, 4);
      out += generic(a) + "\n";
      return;
    }
    // See Note [Room made once for a few pieces].
    char* to = out.room_for(4 + 5 + OutputText::kNumberRoom + 2);
    to = OutputText::put(to, "    line "sv);
    to = OutputText::put_number(to, num<0, C::BERuleAlt, C::BECodeAlt>(*a));
    out.end_at(OutputText::put(to, ": "sv));
    node(out, at<2, C::BERuleAlt, C::BECodeAlt>(*a), false);
    out += "\n"sv;
    if (a->call == C::BECodeAlt) {
      // The left-hand side's node definitions are always empty.
      code_block(out, at<3, C::BECodeAlt>(*a), 6);
      return;
    }
    rhs(out, at<3, C::BERuleAlt>(*a), at<4, C::BERuleAlt>(*a), at<5, C::BERuleAlt>(*a), 6);
  }

  void write_rules(OutputText& out) const {
    out += "rules\n"sv;
    for (const Record& r : listed(kRulesSection)) {
      if (r.call != C::BEDefineRules) continue;
      // See Note [The rules written as they are linked]: a list of them is
      // their text, up to the rule its handle linked in.
      if (const StreamedRule* last = streamed_rule(num(r, 0))) {
        file_->write(out.view());
        out.clear();
        if (!streamed_text_->for_each_piece(last->text_end, [this](std::string_view piece) { file_->write(piece); }))
          read_back_ = false;
        continue;
      }
      // The list is consed onto as the rules come, so it holds them last
      // first; they are written in the order they came.
      std::vector<const Record*> rules = list<C::BERules, C::BENoRules>(at(r, 0));
      std::reverse(rules.begin(), rules.end());
      for (const Record* rule : rules) {
        spill(out);
        write_rule(out, rule);
      }
    }
  }

 public:
  void write_rule(OutputText& out, const Record* rule) const {
    if (rule == nullptr || rule->call != C::BERule) {
      out += "  ?handle\n"sv;
      return;
    }
    out += "  "sv;
    function_name_to(out, main_, num<0, C::BERule>(*rule));
    if (num<1, C::BERule>(*rule) != 0) out += " caf"sv;
    out += " :: "sv;
    type_alt_to(out, at<2, C::BERule>(*rule));
    rule_alternatives_to(out, *rule);
  }
  // The parts of a rule as write_rule writes them: up to its type, its
  // type, and after its type. See Note [A rule's type written once for all
  // the rules of that type] in codegen.h.
  void rule_head_to(OutputText& out, const Record& rule) const {
    out += "  "sv;
    function_name_to(out, main_, num<0, C::BERule>(rule));
    if (num<1, C::BERule>(rule) != 0) out += " caf"sv;
    out += " :: "sv;
  }
  void rule_type_to(OutputText& out, const Record& rule) const { type_alt_to(out, at<2, C::BERule>(rule)); }
  void rule_alternatives_to(OutputText& out, const Record& rule) const {
    out += "\n"sv;
    const Record* alts = at<3, C::BERule>(rule);
    if (alts != nullptr && (alts->call == C::BERuleAlts || alts->call == C::BENoRuleAlts)) {
      for (const Record* a : chain<C::BERuleAlts, C::BENoRuleAlts>(alts)) alternative(out, a);
    } else {
      alternative(out, alts);
    }
  }

  // Note [The names learnt for the rules serve the module file]
  // The writer of the rules as they are linked learns the names of
  // everything before the first rule, a few hundred thousand records at
  // 100,000 lines, and the module file needs the same names again. So
  // when that writer still reads the texts where they are, the module file
  // is written by it: it is shown the records as they are now and learns
  // only the calls listed after those it learnt from.
  void look_again(std::span<const Record> records, std::span<const int32_t> args, uint32_t dropped,
                  std::span<const uint32_t> naming, size_t first, WrittenTypes& written,
                  std::span<const StreamedRule> streamed, const ChunkedText* streamed_text) {
    look_at(records, args, dropped, naming, first);
    naming_ = naming;
    written_ = &written;
    streamed_ = streamed;
    streamed_text_ = streamed_text;
  }

  // See Note [A rule's name asked for ahead] in codegen.h. A prefetch is
  // no effect to the compiler: the empty volatile statement after each
  // keeps it (the reason core/Heap.h gives for its fetch_ahead).
  void fetch_rule_names_ahead(int32_t next, int32_t i) const {
    if (const MainFunction* slot = main_functions_.slot_if_any(Key{0, next})) {
      __builtin_prefetch(slot);
      asm volatile("");
    }
    // The text is read by its first and last words, which may lie in two
    // lines.
    if (const MainFunction* f = main_functions_.find(Key{0, i})) {
      const std::string_view text = f->name();
      __builtin_prefetch(text.data());
      __builtin_prefetch(text.data() + text.size() - 1);
      asm volatile("");
    }
  }
  // The functions the module compiled declares, 0 before it is declared.
  int32_t functions_declared() const {
    const Record* o = ovi();
    return o != nullptr ? num<2, C::BEDeclareOviModule>(*o) : 0;
  }

  // For the rules written as they are linked: the records as they are now,
  // and the local scopes left in those from `first` on.
  void look_at(std::span<const Record> records, std::span<const int32_t> args, uint32_t dropped,
               std::span<const uint32_t> naming, size_t first) {
    records_ = records;
    args_ = args;
    dropped_ = dropped;
    gap_end_ = uint64_t{base_} + dropped;
    set_after_gap();
    // The marks of the records from `first` on, the rule's, are cleared in
    // place: a rule is a few hundred records, and cutting the marks back
    // and growing them again cost more than clearing them. Only the last
    // rule's marks can be set there, and a rule leaves a few local scopes
    // at most, so those are cleared one by one rather than every mark of
    // the rule's records.
    if (scoped_.size() < records.size()) scoped_.resize(records.size(), false);
    for (const size_t marked : rule_marks_)
      if (marked < scoped_.size()) scoped_[marked] = false;
    rule_marks_.clear();
    // The calls are listed in order: those of the rule are the last.
    for (auto i = naming.end(); i != naming.begin() && *(i - 1) >= first;) {
      const Record& r = records_[*--i];
      if (r.call != C::BELeaveLocalScope) continue;
      const Record* scoped = at<0, C::BELeaveLocalScope>(r);
      if (scoped == nullptr) continue;
      const auto marked = static_cast<size_t>(scoped - records_.data());
      scoped_[marked] = true;
      if (marked >= first) rule_marks_.push_back(marked);
    }
  }

 private:
  const StreamedRule* streamed_rule(int32_t handle) const {
    for (auto it = streamed_.rbegin(); it != streamed_.rend(); ++it)
      if (it->handle == handle) return &*it;
    return nullptr;
  }

  void write_imported_objects(OutputText& out) const {
    out += "imported objects\n"sv;
    for (const Record& r : listed(kImportedSection)) {
      if (r.call != C::BEDefineImportedObjsAndLibs) continue;
      for (int k = 0; k < 2; ++k) {
        for (const Record* s : chain<C::BEStrings, C::BENoStrings>(at(r, k))) {
          spill(out);
          out += k == 0 ? "  object "sv : "  library "sv;
          out += s != nullptr && s->call == C::BEString ? std::string(txt(*s, 0)) : "?handle";
          out += "\n"sv;
        }
      }
    }
  }

  void write_exports(OutputText& out) const {
    out += "exports\n"sv;
    for (const Record& r : listed(kExportsSection)) {
      std::string_view what;
      switch (r.call) {
        case C::BEExportFunction: what = "function"; break;
        case C::BEExportType: what = "type"; break;
        case C::BEExportConstructor: what = "constructor"; break;
        case C::BEExportField: what = "field"; break;
        default: continue;
      }
      spill(out);
      // See Note [Arguments read where the call is known]: the switch let
      // through the four calls of two numbers.
      const int32_t second = num<1, C::BEExportFunction, C::BEExportType, C::BEExportConstructor, C::BEExportField>(r);
      // See Note [Room made once for a few pieces].
      char* at = out.room_for(2 + what.size() + 1 + OutputText::kNumberRoom + 1 + OutputText::kNumberRoom + 1);
      at = OutputText::put(at, "  "sv);
      at = OutputText::put(at, what);
      *at++ = ' ';
      at = OutputText::put_number(
          at, num<0, C::BEExportFunction, C::BEExportType, C::BEExportConstructor, C::BEExportField>(r));
      *at++ = ' ';
      at = OutputText::put_number(at, second);
      *at++ = ' ';
      out.end_at(at);
      switch (r.call) {
        case C::BEExportFunction: function_name_to(out, main_, second); break;
        case C::BEExportType: type_name_to(out, main_, second); break;
        case C::BEExportConstructor: cons_name_to(out, main_, second); break;
        default: field_name_to(out, main_, second); break;
      }
      out += '\n';
    }
  }

  void write_special_bindings(OutputText& out) const {
    out += "special bindings\n"sv;
    for (const Record& r : listed(kSpecialBindingsSection)) {
      spill(out);
      if (r.call == C::BEBindSpecialModule) {
        out += "  module " + std::to_string(num(r, 0)) + " " + module_name(num(r, 1)) + "\n";
      } else if (r.call == C::BEBindSpecialFunction) {
        // The function need not be declared: the module binds it whether
        // it uses it or not.
        const int32_t m = num(r, 2);
        const int32_t i = num(r, 1);
        const std::string name = function_name(m, i);
        out += "  function " + std::to_string(num(r, 0)) + " " + module_name(m) + "." + std::to_string(i) +
               (name.front() != '?' ? " " + name : "") + "\n";
      }
    }
  }

  std::span<const uint32_t> naming_;
  const CodegenTexts& texts_;
  std::span<const CodegenKeptTypes> kept_;
  std::span<const CodeGenerator::RepeatedTypes> repeated_;
  WrittenTypes* written_;
  std::span<const StreamedRule> streamed_;
  const ChunkedText* streamed_text_ = nullptr;
  File* file_ = nullptr;
  mutable bool read_back_ = true;
  int32_t main_ = -1;
  int32_t module_count_ = 0;
  mutable int32_t context_module_ = -1;
  // See Note [Other modules' functions are named once]: by module, then
  // index; their texts one after the other.
  mutable std::vector<std::vector<ForeignName>> foreign_names_;
  mutable std::string foreign_text_;
  // The first BEDeclareOviModule's record: an index, as the records move
  // while the rules are written as they are linked.
  static constexpr size_t kNone = SIZE_MAX;
  size_t ovi_at_ = kNone;
  const Record* ovi() const { return ovi_at_ != kNone ? &records_[ovi_at_] : nullptr; }
  // How many of the listed calls the names were learnt from.
  size_t learnt_ = 0;
  std::unordered_map<int32_t, std::string_view> module_names_;
  static constexpr size_t kNearModuleNames = 4096;
  std::vector<std::optional<std::string_view>> near_module_names_;  // module_names_ by number, below the bound
  // An index below the number of calls is held in a vector, a larger one
  // (which no caller of ours makes) in the hash table.
  NameTable<Name> type_names_{records_.size()};
  NameTable<Name> cons_names_{records_.size()};
  NameTable<std::string_view> field_names_{records_.size()};
  NameTable<std::string_view> function_names_{records_.size()};
  // The module's own functions, with whether a name holds a blank (see
  // Note [Other modules' functions are named once]), in two words as a
  // Name is (see Note [A name's slot is the name alone]).
  class MainFunction {
   public:
    MainFunction() = default;
    MainFunction(std::string_view name, bool blank)
        : data_(placed(name).data()), size_and_blank_(name.size() << 1 | (blank ? 1 : 0)) {}
    std::string_view name() const { return {data_, size_and_blank_ >> 1}; }
    bool blank() const { return (size_and_blank_ & 1) != 0; }
    const char* place() const { return data_; }
    void move_to(const char* place) { data_ = place; }
    friend const char* name_place(const MainFunction& f) { return f.place(); }
    friend MainFunction slotted(MainFunction f) { return f; }

   private:
    const char* data_ = nullptr;
    size_t size_and_blank_ = 0;  // the length above the bit of the blank
  };
  static_assert(sizeof(MainFunction) == 16, "see Note [A name's slot is the name alone]");
  NameTable<MainFunction> main_functions_{records_.size()};
  // The records a local scope was left with.
  std::vector<bool> scoped_;
  // The marks look_at set in the last rule's records, for the next to clear.
  std::vector<size_t> rule_marks_;
  std::deque<std::string> owned_;
  // The records each section after the names is written from, in call
  // order. See Note [The sections read only their own records]. The types,
  // functions and exports list hundreds of thousands each at 1,000,000
  // lines, and as vectors each doubling copied them into fresh pages: see
  // Note [Large arrays grow by moving their pages] in platform/memory.h.
  std::array<GrowingArray<uint32_t>, kSectionCount> listed_;
  // Of the calls listed, the declarations and the definitions of types:
  // the types section's tables take room for them at once rather than
  // growing a type at a time.
  size_t type_declarations_ = 0;
  size_t type_definitions_ = 0;
};

// The strictness bits of the argument type nodes of a rule's type
// (Attribute(Annotate(node)) as the type conversion makes them): whether an
// argument is strict as written, whether the library made it strict, and
// whether it is a tuple; then the same of the elements of a strict tuple.
// The compiler walks the elements against a strictness list that starts
// with nothing strict, so an element's written strictness is reported as
// made strict.
class StrictnessReader : public RecordView {
 public:
  StrictnessReader(std::span<const Record> records, std::span<const int32_t> args,
                   const std::map<std::pair<int32_t, int32_t>, bool>& tuples, uint32_t base = kNoGap,
                   uint32_t dropped = 0)
      : RecordView(records, args, base, dropped), tuples_(tuples) {}

  // The bits of a rule's type, as BEStrictPositions reports them; false
  // for a rule whose type is no type alternative of a function.
  bool of_rule(const Record& rule, std::vector<bool>& bits) const {
    // The rule's type alternative, its left-hand side, the argument list.
    const Record* alt = at(rule, 2);
    const Record* lhs = alt != nullptr && alt->call == C::BETypeAlt ? at(*alt, 0) : nullptr;
    if (lhs == nullptr || lhs->call != C::BENormalTypeNode) return false;
    arguments(at(*lhs, 1), false, bits);
    return true;
  }

  void arguments(const Record* list, bool elements, std::vector<bool>& bits) const {
    while (list != nullptr && list->call == C::BETypeArgs) {
      argument(at(*list, 0), elements, bits);
      list = at(*list, 1);
    }
  }

 private:
  void argument(const Record* r, bool element, std::vector<bool>& bits) const {
    if (r != nullptr && r->call == C::BEAttributeTypeNode) r = at(*r, 1);
    bool strict = false;
    if (r != nullptr && r->call == C::BEAnnotateTypeNode) {
      strict = num(*r, 0) == 1;
      r = at(*r, 1);
    }
    const bool tuple = is_tuple(r);
    bits.push_back(strict && !element);
    bits.push_back(strict && element);
    bits.push_back(tuple);
    if (tuple && strict) arguments(at(*r, 1), true, bits);
  }
  bool is_tuple(const Record* r) const {
    if (r == nullptr || r->call != C::BENormalTypeNode) return false;
    const Record* sym = at(*r, 0);
    return sym != nullptr && sym->call == C::BETypeSymbol && tuples_.count({num(*sym, 1), num(*sym, 0)}) != 0;
  }

  const std::map<std::pair<int32_t, int32_t>, bool>& tuples_;
};

// The module argument is the last of the library's arguments; its folder
// part, the text up to and with its last '/', is where the module lives.
std::string folder_of_module_argument(std::string_view a) {
  if (a.size() > 1 && a.front() == '"' && a.back() == '"') a = a.substr(1, a.size() - 2);
  const size_t slash = a.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(a.substr(0, slash + 1));
}

}  // namespace

std::string_view codegen_call_name(CodegenCall call) {
  const auto i = static_cast<size_t>(call);
  return i < kCallNames.size() ? kCallNames[i] : std::string_view("?");
}

namespace {

// Appends the bits as BEStrictPositions hands them out: 32 to a word, the
// first in the lowest bit.
void append_bit_words(const std::vector<bool>& bits, std::vector<int32_t>& words) {
  const size_t first = words.size();
  words.resize(first + (bits.size() + 31) / 32, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) words[first + i / 32] |= static_cast<int32_t>(1u << (i % 32));
}

// The writer of the rules as they are linked, with the names learnt before
// the first.
// The names it learnt are views of the texts, so it is made again when the
// texts have moved.
struct RuleWriter : CodeGenerator::RuleStream {
  ModuleWriter::WrittenTypes written;
  ModuleWriter writer;
  const char* texts_at;
  size_t texts_count;  // the bytes of the texts when they were last seen
  const CodegenKeptTypes* kept_at;
  size_t kept_count;
  // The strictness bits of the rule being linked: one room for every rule
  // rather than a vector each.
  std::vector<bool> found;
  // By the number a caller gave a rule type: the text of the type, and
  // its strictness once read. See Note [A rule's type written once for all
  // the rules of that type] in codegen.h.
  struct KnownType {
    bool written = false;
    std::string text;
    bool strictness_read = false;
    bool typed = false;
    std::vector<bool> bits;
  };
  std::vector<KnownType> types;
  RuleWriter(std::span<const Record> records, std::span<const int32_t> args, std::span<const uint32_t> naming,
             const CodegenTexts& texts, std::span<const CodegenKeptTypes> kept, uint32_t base, uint32_t dropped)
      : writer(records, args, naming, texts, kept, written, base, dropped),
        texts_at(texts.bytes()),
        texts_count(texts.byte_count()),
        kept_at(kept.data()),
        kept_count(kept.size()) {
    writer.learn();
  }
  // Whether what the names it learnt are views of is where it was, or
  // could be followed there: the texts (Note [The names learnt move with
  // the texts]), not the kept lines.
  bool still_reads(const CodegenTexts& texts, std::span<const CodegenKeptTypes> kept) {
    if (kept_at != kept.data() || kept_count != kept.size()) return false;
    if (texts_at != texts.bytes()) writer.texts_moved(texts_at, texts_count, texts.bytes());
    texts_at = texts.bytes();
    texts_count = texts.byte_count();
    return true;
  }
};

}  // namespace

CodeGenerator::CodeGenerator(CodegenOptions options) : options_(options) {
  if (options_.log_calls) records_.show_no_room();
}

CodeGenerator::~CodeGenerator() = default;

// The writer of the rules learns the names from the calls listed before
// the first rule alone: those of the rule being linked are dropped with
// it, and the module file learns whatever comes after them. See Note [The
// names learnt for the rules serve the module file].
std::span<const uint32_t> CodeGenerator::listed_before_stream() const {
  const auto end = std::lower_bound(naming_.begin(), naming_.end(), stream_base_);
  return {naming_.data(), static_cast<size_t>(end - naming_.begin())};
}

void CodeGenerator::set_short_floor() {
  short_floor_ = streaming_ || dropped_ > 0 ? int64_t{stream_base_} + dropped_ : 0;
}

// Note [The rules' text appended a batch at a time]
// Each rule written as it is linked is written into rule_text_, and
// appended to the rules' text from there: an append for every rule, a few
// hundred bytes, cost more than its copy. So the rules are written one
// after the other into rule_text_, and appended when it holds a batch of
// them (a few kilobytes: the library copies a larger block by a way that
// cost more than the appends it spared), and whatever it holds when the
// text is read or dropped. A rule's end counts the bytes still waiting
// there.
void CodeGenerator::append_rule_text() {
  streamed_text_.append(rule_text_.view());
  rule_text_.clear();
}

void CodeGenerator::drop_streaming() {
  streaming_ = false;
  stream_strictness_ = true;
  stream_.reset();
  stream_base_ = RecordView::kNoGap;
  stream_args_ = 0;
  dropped_ = 0;
  set_short_floor();
  streamed_.clear();
  streamed_text_.clear();
  rule_text_.clear();
  streamed_bits_.clear();
}

// The rules a module's count of functions reserves room for at most, so
// that a count far off takes little room.
constexpr int32_t kMostRulesReserved = 1 << 22;

void CodeGenerator::write_rules_as_linked(bool strictness_asked) {
  // Once a module: the handles dropped stay dropped.
  if (streaming_ || dropped_ > 0 || !streamed_.empty()) return;
  streaming_ = true;
  stream_strictness_ = strictness_asked;
  stream_base_ = static_cast<uint32_t>(records_.size());
  set_short_floor();
  stream_args_ = args_.size();
  // See Note [A long text kept in a file of its own] in
  // platform/chunked_text.h: the text goes beside the module file.
  streamed_text_.keep_in_file(module_folder());
  stream_ = std::make_unique<RuleWriter>(records_, args_, listed_before_stream(), texts_, types_kept_, stream_base_, 0);
  tuple_types_.clear();
  // Nearly every function of a module has a rule, and grown as the rules
  // came, their list was copied some fifteen times at 100,000 lines and
  // left up to half of its room unused: it is given room for as many as
  // the module has functions.
  const int32_t functions = static_cast<const RuleWriter&>(*stream_).writer.functions_declared();
  streamed_.reserve(static_cast<size_t>(std::clamp(functions, 0, kMostRulesReserved)));
  if (!strictness_asked) return;
  const RecordView view(records_, args_);
  for (const uint32_t i : naming_) {
    const Record& r = records_[i];
    if (r.call == CodegenCall::BEPredefineTypeSymbol && view.num(r, 3) == 21)
      tuple_types_[{view.num(r, 2), view.num(r, 1)}] = true;
  }
}

// The rule types a caller may number, so that a number far off takes no
// room for those below it.
constexpr int32_t kMostRuleTypes = 1 << 16;

void CodeGenerator::fetch_rule_names_ahead(int32_t next_function, int32_t function) const {
  if (streaming_ && stream_ != nullptr)
    static_cast<const RuleWriter&>(*stream_).writer.fetch_rule_names_ahead(next_function, function);
}

void CodeGenerator::rule_type_is(CGHandle rule, int32_t type) {
  typed_rule_ = static_cast<int32_t>(rule);
  rule_type_ = type;
  // See Note [A rule's type made again from the calls that made it] in
  // codegen.h.
  if (type < 0 || type >= kMostRuleTypes) return;
  const auto at = static_cast<size_t>(type);
  if (rule_types_kept_.size() <= at) rule_types_kept_.resize(at + 1);
  if (rule_types_kept_[at].state == KeptRuleType::kUnknown) keep_rule_type(rule, rule_types_kept_[at]);
}

namespace {

// What a kept type's word is given when its calls are made again: a
// handle, kept as its distance from the function's symbol, the symbol's
// new handle; a record's start in the arguments, kept from the type's
// first, where the type's arguments start now. The place of the word
// (a record's, or an argument's) is above the two bits of the kind.
enum KeptTypeFix : uint32_t { kFixHandleInFirst = 0, kFixArgsInFirst = 1, kFixHandleInArgs = 2 };
constexpr uint32_t kept_type_fix(size_t at, KeptTypeFix kind) { return static_cast<uint32_t>(at << 2) | kind; }

}  // namespace

void CodeGenerator::keep_rule_type(CGHandle rule, KeptRuleType& kept) {
  // See Note [A rule's type made again left unwritten].
  write_unwritten_type();
  kept.state = KeptRuleType::kRefused;
  const RecordView view(records_, args_, stream_base_, dropped_);
  // The record of a handle and the handle of a record, across the records
  // dropped as RecordView reads them.
  const int64_t gap_end = int64_t{stream_base_} + dropped_;
  const auto record_of = [&](int64_t handle) -> const Record* {
    if (handle < 1) return nullptr;
    int64_t index = handle - 1;
    if (handle > gap_end)
      index -= dropped_;
    else if (handle > int64_t{stream_base_})
      return nullptr;
    return static_cast<size_t>(index) < records_.size() ? &records_[static_cast<size_t>(index)] : nullptr;
  };
  const auto handle_of = [&](const Record* r) {
    const int64_t index = r - records_.data();
    return index + 1 + (index >= int64_t{stream_base_} ? int64_t{dropped_} : 0);
  };
  const Record* r = record_of(static_cast<int32_t>(rule));
  if (r == nullptr || r->call != C::BERule) return;
  const Record* alt = view.at(*r, 2);
  if (alt == nullptr || alt->call != C::BETypeAlt) return;
  const Record* lhs = view.at(*alt, 0);
  if (lhs == nullptr || lhs->call != C::BENormalTypeNode) return;
  const Record* symbol = view.at(*lhs, 0);
  if (symbol == nullptr || symbol->call != C::BEFunctionSymbol) return;
  const int64_t first = handle_of(symbol);
  if (handle_of(alt) - first != alt - symbol) return;
  for (const Record* x = symbol + 1; x <= alt; ++x) {
    const CallShape& s = shape(*x);
    if (s.text_mask != 0 || kNotedCalls[static_cast<size_t>(x->call)]) return;
    const int64_t own = handle_of(x);
    for (int k = 0; k < s.count; ++k) {
      if (((s.handle_mask >> k) & 1u) == 0) continue;
      const int64_t h = view.num(*x, k);
      if (h < first || h >= own) return;
    }
  }
  kept.state = KeptRuleType::kKept;
  kept.records = static_cast<uint32_t>(kept_type_records_.size());
  kept.args = static_cast<uint32_t>(kept_type_args_.size());
  kept.fixes = static_cast<uint32_t>(kept_type_fixes_.size());
  for (const Record* x = symbol + 1; x <= alt; ++x) {
    const CallShape& s = shape(*x);
    const size_t at = kept_type_records_.size() - kept.records;
    Record y = *x;
    const auto how = static_cast<HeldArgs>(x->held & 3u);
    if (how == kHeldInArray) {
      const size_t from = kept_type_args_.size() - kept.args;
      y.first = static_cast<uint32_t>(from);
      kept_type_fixes_.push_back(kept_type_fix(at, kFixArgsInFirst));
      for (int k = 0; k < s.count; ++k) {
        int32_t v = args_[x->first + static_cast<uint32_t>(k)];
        if (((s.handle_mask >> k) & 1u) != 0) {
          v = static_cast<int32_t>(v - first);
          kept_type_fixes_.push_back(kept_type_fix(from + static_cast<size_t>(k), kFixHandleInArgs));
        }
        kept_type_args_.push_back(v);
      }
    } else if (s.count > 0 && ((s.handle_mask >> (how == kFirstInFirst ? 0 : 1)) & 1u) != 0) {
      y.first = static_cast<uint32_t>(x->first - first);
      kept_type_fixes_.push_back(kept_type_fix(at, kFixHandleInFirst));
    }
    kept_type_records_.push_back(y);
  }
  kept.record_count = static_cast<uint32_t>(kept_type_records_.size() - kept.records);
  kept.arg_count = static_cast<uint32_t>(kept_type_args_.size() - kept.args);
  kept.fix_count = static_cast<uint32_t>(kept_type_fixes_.size() - kept.fixes);
}

void CodeGenerator::forget_rule_types() {
  unwritten_type_ = UnwrittenType{};
  rule_types_kept_ = {};
  kept_type_records_ = {};
  kept_type_args_ = {};
  kept_type_fixes_ = {};
}

// Note [A rule's type made again left unwritten]
// A rule of a type whose text and strictness the writer of the rules as
// they are linked has already (Note [A rule's type written once for all
// the rules of that type] in codegen.h) is written without a read of its
// type's records, which are dropped with it: making them again was most of
// type_alt_again, for nothing. So while the rules are written as they are
// linked and the calls are not logged, type_alt_again of such a type makes
// the function's symbol and only takes the room of the type's other
// records and their arguments, where their handles lie, and says where
// they would go. Whatever reads the records (the rule's linking, unless it
// writes the type from its text; the keeping of a rule's type) first
// writes them there, as the calls would have; a rule linked with its
// type's text drops them unwritten. At most one type waits so: the next
// one made again writes the one before it. The caller is given the handle
// of the type alternative alone, and names the records only through it,
// as the rule's type; and a rule is read only by its linking and by the
// keeping of its type until it is linked (a list of rules is made of rules
// linked), and every rule after one linked otherwise stays a record:
// nothing waits once the writing as they come has ended.

// See Note [A rule's type made again left unwritten].
[[gnu::always_inline]] inline bool CodeGenerator::type_text_known(int32_t type) const {
  if (!streaming_ || stream_ == nullptr) return false;
  const auto& types = static_cast<const RuleWriter&>(*stream_).types;
  if (type < 0 || static_cast<size_t>(type) >= types.size()) return false;
  const RuleWriter::KnownType& known = types[static_cast<size_t>(type)];
  return known.written && (known.strictness_read || !stream_strictness_);
}

CGHandle CodeGenerator::type_alt_again(int32_t type, int32_t function_index, int32_t module) {
  // See Note [A rule's type made again from the calls that made it] in
  // codegen.h.
  if (type < 0 || static_cast<size_t>(type) >= rule_types_kept_.size()) return CGHandle{};
  const KeptRuleType& kept = rule_types_kept_[static_cast<size_t>(type)];
  if (kept.state != KeptRuleType::kKept) return CGHandle{};
  write_unwritten_type();
  const auto symbol = static_cast<uint32_t>(BEFunctionSymbol(function_index, module));
  const size_t args_at = args_.size();
  const size_t from = records_.size();
  records_.extend(kept.record_count);
  args_.extend(kept.arg_count);
  // See Note [A rule's type made again left unwritten].
  if (!options_.log_calls && type_text_known(type)) {
    unwritten_type_ = UnwrittenType{type, symbol, from, args_at};
    return static_cast<CGHandle>(records_.size() + dropped_);
  }
  make_kept_type(kept, symbol, from, args_at);
  if (options_.log_calls) {
    const RecordView view(records_, args_, stream_base_, dropped_);
    std::vector<int32_t> values;
    for (size_t i = from; i < records_.size(); ++i) {
      const Record& r = records_[i];
      values.assign(shape(r).count + size_t{1}, 0);
      for (int k = 0; k < shape(r).count; ++k) values[static_cast<size_t>(k)] = view.num(r, k);
      log_call(r.call, values.data());
    }
  }
  return static_cast<CGHandle>(records_.size() + dropped_);
}

void CodeGenerator::make_kept_type(const KeptRuleType& kept, uint32_t symbol, size_t records, size_t args) {
  // The records are made as the calls would make them: a short handle is
  // a distance among the type's own records, the same wherever they are.
  Record* to = records_.data() + records;
  std::copy_n(kept_type_records_.data() + kept.records, kept.record_count, to);
  int32_t* made_args = args_.data() + args;
  std::copy_n(kept_type_args_.data() + kept.args, kept.arg_count, made_args);
  const auto args_at = static_cast<uint32_t>(args);
  for (const uint32_t f : std::span<const uint32_t>(kept_type_fixes_.data() + kept.fixes, kept.fix_count)) {
    const uint32_t at = f >> 2;
    switch (f & 3u) {
      case kFixHandleInFirst:
        to[at].first += symbol;
        break;
      case kFixArgsInFirst:
        to[at].first += args_at;
        break;
      default:
        made_args[at] = static_cast<int32_t>(static_cast<uint32_t>(made_args[at]) + symbol);
        break;
    }
  }
}

void CodeGenerator::write_unwritten_type() {
  if (unwritten_type_.type < 0) return;
  const UnwrittenType u = std::exchange(unwritten_type_, UnwrittenType{});
  make_kept_type(rule_types_kept_[static_cast<size_t>(u.type)], u.symbol, u.records, u.args);
}

void CodeGenerator::link_rule() {
  const RecordView view(records_, args_, stream_base_, dropped_);
  const Record& cons = records_[records_.size() - 1];
  const auto handle = static_cast<int32_t>(records_.size() + dropped_);
  const Record* rest = view.at(cons, 1);
  const bool linked = streamed_.empty()
                          ? rest != nullptr && rest->call == CodegenCall::BENoRules && rest >= &records_[stream_base_]
                          : view.num(cons, 1) == streamed_.back().handle;
  if (!linked) {
    write_unwritten_type();
    streaming_ = false;
    set_short_floor();
    stream_.reset();
    return;
  }
  const Record* rule = view.at(cons, 0);
  if (!static_cast<RuleWriter&>(*stream_).still_reads(texts_, types_kept_))
    stream_ = std::make_unique<RuleWriter>(records_, args_, listed_before_stream(), texts_, types_kept_, stream_base_,
                                           dropped_);
  RuleWriter& rules = static_cast<RuleWriter&>(*stream_);
  ModuleWriter& writer = rules.writer;
  writer.look_at(std::span<const Record>(records_.data(), records_.size()),
                 std::span<const int32_t>(args_.data(), args_.size()), dropped_, naming_, stream_base_);
  const bool is_rule = rule != nullptr && rule->call == CodegenCall::BERule;
  // See Note [A rule's type written once for all the rules of that type]
  // in codegen.h.
  RuleWriter::KnownType* known = nullptr;
  if (is_rule && rule_type_ >= 0 && rule_type_ < kMostRuleTypes && typed_rule_ == view.num(cons, 0)) {
    const auto at = static_cast<size_t>(rule_type_);
    if (rules.types.size() <= at) rules.types.resize(at + 1);
    known = &rules.types[at];
  }
  rule_type_ = -1;
  // See Note [A rule's type made again left unwritten]: a type of a text
  // written is not read, and its records are dropped with the rule's.
  if (known == nullptr || !known->written || (stream_strictness_ && !known->strictness_read))
    write_unwritten_type();
  if (known == nullptr) {
    writer.write_rule(rule_text_, rule);
  } else {
    writer.rule_head_to(rule_text_, *rule);
    if (known->written) {
      rule_text_ += known->text;
    } else {
      const size_t type_at = rule_text_.size();
      writer.rule_type_to(rule_text_, *rule);
      known->text = rule_text_.view().substr(type_at);
      known->written = true;
    }
    writer.rule_alternatives_to(rule_text_, *rule);
  }
  // A bit count of -2: no rule; -1: a rule of no function type, or one
  // whose strictness will not be asked for.
  StreamedRule streamed{streamed_text_.size() + rule_text_.size(), handle, 0,
                        static_cast<uint32_t>(streamed_bits_.size()), -2};
  // See Note [The rules' text appended a batch at a time].
  if (rule_text_.size() >= kRuleTextBatch) append_rule_text();
  if (is_rule) {
    streamed.function = view.num(*rule, 0);
    streamed.bit_count = -1;
    if (stream_strictness_) {
      const std::vector<bool>* bits = &rules.found;
      bool typed = false;
      if (known != nullptr && known->strictness_read) {
        bits = &known->bits;
        typed = known->typed;
      } else {
        rules.found.clear();
        typed = StrictnessReader(records_, args_, tuple_types_, stream_base_, dropped_).of_rule(*rule, rules.found);
        if (known != nullptr) {
          known->bits = rules.found;
          known->typed = typed;
          known->strictness_read = true;
        }
      }
      append_bit_words(*bits, streamed_bits_);
      if (typed) streamed.bit_count = static_cast<int32_t>(bits->size());
    }
  }
  streamed_.push_back(streamed);
  // The rule's records, its list's record included, are done with.
  size_t naming_kept = naming_.size();
  while (naming_kept > 0 && naming_[naming_kept - 1] >= stream_base_) --naming_kept;
  naming_.truncate(naming_kept);
  dropped_ += static_cast<uint32_t>(records_.size() - stream_base_);
  set_short_floor();
  records_.truncate(stream_base_);
  args_.truncate(stream_args_);
  unwritten_type_ = UnwrittenType{};
}

CGHandle CodeGenerator::variable_node_by_calls(int32_t number) {
  const CGHandle node_id = BENodeId(number);
  const CGHandle none = BENoArgs();
  return BENodeIdNode(node_id, none);
}

CGHandle CodeGenerator::int_literal_symbol_by_call(int32_t value) {
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto slot = static_cast<size_t>(static_cast<uint32_t>(value));
  // The text the call adds is the next one.
  if (slot < kSmallNumbers) small_number_texts_[slot] = static_cast<int32_t>(texts_.size()) + 1;
  return BELiteralSymbol(10, std::string_view(digits, static_cast<size_t>(end - digits)));
}

CGHandle CodeGenerator::node_id_list_by_calls(std::span<const int32_t> numbers) {
  constexpr size_t kOnStack = 16;
  std::array<CGHandle, kOnStack> near;
  std::vector<CGHandle> far;
  if (numbers.size() > kOnStack) far.resize(numbers.size());
  CGHandle* elements = numbers.size() > kOnStack ? far.data() : near.data();
  for (size_t k = 0; k < numbers.size(); ++k) {
    const CGHandle id = BENodeId(numbers[k]);
    elements[k] = BENodeIdListElem(id);
  }
  CGHandle list = BENoNodeIds();
  for (size_t k = numbers.size(); k-- > 0;) list = BENodeIds(elements[k], list);
  return list;
}

CGHandle CodeGenerator::list_by_calls(bool types, std::span<const CGHandle> nodes) {
  CGHandle list = types ? BENoTypeArgs() : BENoArgs();
  for (size_t k = nodes.size(); k-- > 0;) list = types ? BETypeArgs(nodes[k], list) : BEArgs(nodes[k], list);
  return list;
}

CGHandle CodeGenerator::node_by_calls(bool types, CGHandle symbol, std::span<const CGHandle> nodes) {
  const CGHandle list = list_by_calls(types, nodes);
  return types ? BENormalTypeNode(symbol, list) : BENormalNode(symbol, list);
}

// A node's number is a variable's, counted from 0 in each function, so the
// declarations are found by it in a vector; a number beyond the records so
// far (no caller of ours gives one) goes to the hash table.
// A number the vector grew over later may still be in the table.
void CodeGenerator::declare_node(int32_t number, int32_t text) {
  const auto at = static_cast<size_t>(number);
  if (number >= 0 && (at < node_texts_.size() || at <= records_.size())) {
    if (node_texts_.size() <= at) node_texts_.resize(at + 1, -1);
    node_texts_[at] = text;
    if (!far_node_texts_.empty()) far_node_texts_.erase(number);
  } else {
    far_node_texts_[number] = text;
  }
}

int32_t CodeGenerator::declared_node(int32_t number) const {
  const auto at = static_cast<size_t>(number);
  if (number >= 0 && at < node_texts_.size() && node_texts_[at] >= 0) return node_texts_[at];
  if (far_node_texts_.empty()) return -1;
  const auto declared = far_node_texts_.find(number);
  return declared != far_node_texts_.end() ? declared->second : -1;
}

void CodeGenerator::log_call(CodegenCall call, const int32_t* values) {
  const CallShape& shape = kCallShapes[static_cast<size_t>(call)];
  std::string line = std::string(codegen_call_name(call)) + "(";
  for (int k = 0; k < shape.count; ++k) {
    if (k > 0) line += ", ";
    if ((shape.text_mask >> k) & 1u)
      line += "\"" + std::string(texts_[static_cast<size_t>(values[k])]) + "\"";
    else if ((shape.handle_mask >> k) & 1u)
      line += "#" + std::to_string(values[k]);
    else
      line += std::to_string(values[k]);
  }
  log_.push_back(line + ")");
}

// Note [The log is kept where the records grow]
// Every call of a module makes a record, and asking each one whether the
// calls are logged (a test only tests turn on) cost more than the rest of
// recording most calls. A record is pushed after a test of the records'
// room, which fails only when the array must grow; while the calls are
// logged, the array shows no room at all, so that the test fails for every
// call, and the call is logged on the way that makes room. The line is made
// from the arguments as stored, texts by their number, which give back what
// the caller passed.
void CodeGenerator::make_record_room(CodegenCall call, const int32_t* values) {
  if (options_.log_calls) log_call(call, values);
  records_.make_room(1);
}


void CodeGenerator::BEGetVersion(int32_t* current, int32_t* oldest_accepted_caller, int32_t* third) {
  if (options_.log_calls) log_.push_back("BEGetVersion()");
  *current = options_.version.current;
  *oldest_accepted_caller = options_.version.oldest_accepted_caller;
  *third = options_.version.third;
}

CGHandle CodeGenerator::BEInit(int32_t argument_count) {
  records_.clear();
  args_.clear();
  texts_.clear();
  small_number_texts_.fill(0);
  staying_names_.fill(StayingName{});
  node_texts_.clear();
  far_node_texts_.clear();
  naming_.clear();
  last_argument_ = -1;
  rules_indexed_ = false;
  types_written_.clear();
  types_kept_.clear();
  types_repeated_.clear();
  drop_streaming();
  forget_rule_types();
  if (options_.log_calls) log_.push_back("BEInit(" + std::to_string(argument_count) + ")");
  return static_cast<CGHandle>(++backend_);
}

void CodeGenerator::BEFree(CGHandle backend) {
  if (options_.log_calls) log_.push_back("BEFree(#" + std::to_string(static_cast<int32_t>(backend)) + ")");
  records_.release();
  args_.release();
  texts_.release();
  small_number_texts_.fill(0);
  staying_names_.fill(StayingName{});
  node_texts_ = {};
  far_node_texts_ = {};
  naming_.release();
  last_argument_ = -1;
  rules_indexed_ = false;
  types_written_.clear();
  types_kept_.clear();
  types_repeated_.clear();
  drop_streaming();
  forget_rule_types();
  streamed_text_.clear();
  rule_text_.release();
  streamed_bits_ = {};
  streamed_ = {};
}

void CodeGenerator::write_types_of(int32_t module) {
  for (const auto& w : types_written_)
    if (w.first == module) return;
  types_written_.emplace_back(module, std::nullopt);
}

std::optional<std::string> CodeGenerator::take_written_types(int32_t module) {
  for (auto& w : types_written_)
    if (w.first == module) return std::exchange(w.second, std::nullopt);
  return std::nullopt;
}

void CodeGenerator::take_kept_types(CodegenKeptTypes kept) { types_kept_.push_back(std::move(kept)); }

void CodeGenerator::repeat_types_of(int32_t module) {
  types_repeated_.push_back({module, static_cast<uint32_t>(records_.size())});
}

std::string CodeGenerator::module_folder() const {
  return folder_of_module_argument(last_argument_ >= 0 ? texts_[static_cast<size_t>(last_argument_)] : "");
}

int32_t CodeGenerator::BEGenerateCode(std::string_view output_name) {
  if (options_.log_calls) log_.push_back("BEGenerateCode(\"" + std::string(output_name) + "\")");
  const std::string path = module_folder() + std::string(output_name) + ".ovb";
  return write_module(path) ? 1 : 0;
}

// Note [The module file is a file of its own]
// The module file is made afresh at its name. When that name is a symbolic
// link or one of a file's several names, opening it for writing would empty
// the file the link reaches, which may be a module's own source; so such a
// name is taken away first and a new file made in its place, as a linker
// does with its output. A module file that could not be written whole is
// removed rather than left behind looking like a compiled module.
bool CodeGenerator::write_module(const std::string& path) {
  unlink_if_shared(path);
  std::optional<File> f = File::open(path, FileMode::WriteText);
  bool ok = f.has_value();
  if (ok) {
    // See Note [The module file is written as it is made] and Note [The
    // rules' text appended a batch at a time].
    for (auto& w : types_written_) w.second = std::string();
    append_rule_text();
    auto* rules = static_cast<RuleWriter*>(stream_.get());
    if (rules != nullptr && rules->still_reads(texts_, types_kept_)) {
      // See Note [The names learnt for the rules serve the module file].
      rules->writer.look_again(records_, args_, dropped_, naming_, stream_base_, types_written_, streamed_,
                               &streamed_text_);
      ok = rules->writer.write(*f, types_repeated_);
    } else {
      ok = ModuleWriter(records_, args_, naming_, texts_, types_kept_, types_written_, stream_base_, dropped_,
                        streamed_, &streamed_text_)
               .write(*f, types_repeated_);
    }
    ok = f->close() && ok;
    if (!ok) remove_file(path);
  }
  if (!ok) {
    File standard_error = File::stdErr();
    File& errors = options_.errors != nullptr ? *options_.errors : standard_error;
    errors << "Code generator: couldn't write \"" << path << "\"\n";
    errors.flush();
  }
  return ok;
}

void CodeGenerator::BEStrictPositions(int32_t index, int32_t* bit_count, const int32_t** bits) {
  if (options_.log_calls) log_.push_back("BEStrictPositions(" + std::to_string(index) + ")");
  if (!rules_indexed_) index_rules();
  strict_bits_.clear();
  *bit_count = 0;
  *bits = nullptr;
  if (rules_streamed_) {
    // See Note [The rules written as they are linked].
    const auto it = streamed_by_function_.find(index);
    if (it == streamed_by_function_.end()) return;
    const StreamedRule& rule = streamed_[it->second];
    if (rule.bit_count < 0) return;
    const auto words = static_cast<size_t>((rule.bit_count + 31) / 32);
    strict_bits_.assign(streamed_bits_.begin() + static_cast<std::ptrdiff_t>(rule.bits),
                        streamed_bits_.begin() + static_cast<std::ptrdiff_t>(rule.bits + words));
    *bit_count = rule.bit_count;
    *bits = strict_bits_.data();
    return;
  }
  auto it = rules_by_function_.find(index);
  if (it == rules_by_function_.end()) return;
  const Record& rule = records_[it->second];
  std::vector<bool> found;
  const StrictnessReader reader(records_, args_, tuple_types_, stream_base_, dropped_);
  if (!reader.of_rule(rule, found)) return;
  append_bit_words(found, strict_bits_);
  *bit_count = static_cast<int32_t>(found.size());
  *bits = strict_bits_.data();
}

void CodeGenerator::index_rules() {
  rules_indexed_ = true;
  rules_by_function_.clear();
  rules_streamed_ = false;
  streamed_by_function_.clear();
  tuple_types_.clear();
  const RecordView view(records_, args_, stream_base_, dropped_);
  const Record* rules = nullptr;
  // Both calls are listed; see Note [The sections read only their own
  // records].
  for (const uint32_t i : naming_) {
    const Record& r = records_[i];
    if (r.call == CodegenCall::BEPredefineTypeSymbol && view.num(r, 3) == 21)
      tuple_types_[{view.num(r, 2), view.num(r, 1)}] = true;
    if (r.call == CodegenCall::BEDefineRules) rules = &r;
  }
  if (rules == nullptr) return;
  // A list of rules written as they were linked holds those up to the one
  // its handle linked in; a function's last rule counts, as below.
  const int32_t list = view.num(*rules, 0);
  for (size_t k = streamed_.size(); k > 0; --k) {
    if (streamed_[k - 1].handle != list) continue;
    rules_streamed_ = true;
    for (size_t i = 0; i < k; ++i)
      if (streamed_[i].bit_count != -2) streamed_by_function_[streamed_[i].function] = i;
    return;
  }
  // Down the list of the last BEDefineRules; each BERule names its
  // function first.
  for (const Record* cons = view.at(*rules, 0); cons != nullptr && cons->call == CodegenCall::BERules;
       cons = view.at(*cons, 1)) {
    const Record* rule = view.at(*cons, 0);
    if (rule != nullptr && rule->call == CodegenCall::BERule)
      rules_by_function_.emplace(view.num(*rule, 0), static_cast<size_t>(rule - records_.data()));
  }
}

void CodeGenerator::BECopyInts(int32_t words, const int32_t* source, int32_t* destination) {
  if (options_.log_calls) log_.push_back("BECopyInts(" + std::to_string(words) + ")");
  if (source == nullptr || destination == nullptr) return;
  // The bits of BEStrictPositions are ours: never read past them.
  if (source == strict_bits_.data()) words = std::min(words, static_cast<int32_t>(strict_bits_.size()));
  for (int32_t i = 0; i < words; ++i) destination[i] = source[i];
}

}  // namespace ovc
