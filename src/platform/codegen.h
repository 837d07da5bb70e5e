#pragma once
// Our code-generator library: the 123 calls of the back end's fixed
// interface, through which the compiler hands over a checked module as
// declarations and graph-building calls. The library keeps every call as a
// record, answers with handles of its own (the number of the record), and on
// BEGenerateCode writes the module as a text file, "<module folder><output
// name>.ovb", whose format docs/ovb-format.md describes. Its only caller is
// the binding in backend/backend.h.
//
// The library works on its current state, as the interface asks: BEInit
// starts a module, BEFree ends it. A test may ask it to keep a log of the
// calls it got (CodegenOptions::log_calls) and read it with call_log(), and
// may make it report another version.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/chunked_text.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/output_text.h"

namespace ovc {

// A value one call returns and later calls take; 0 is never one. A type of
// its own, so that the record of a call knows its handles from its numbers.
enum class CGHandle : int32_t {};

// The three numbers BEGetVersion reports.
struct CodegenVersion {
  int32_t current = 0;
  int32_t oldest_accepted_caller = 0;
  int32_t third = 0;
};
// The library's own version: 2.1.8.1, accepting callers from that version
// on. The third number is not read by the compiler.
inline constexpr CodegenVersion kCodegenVersion{0x2010801, 0x2010801, 0};

enum class CodegenCall : uint16_t {
#define OVC_CODEGEN_CALL(name, result, params, args) name,
#include "platform/codegen_calls.def"
#undef OVC_CODEGEN_CALL
  BEGetVersion,
  BEInit,
  BEGenerateCode,
  BEFree,
  BEStrictPositions,
  BECopyInts,
  Count
};
inline constexpr int kCodegenCallCount = static_cast<int>(CodegenCall::Count);
static_assert(kCodegenCallCount == 123, "the interface has 123 calls");

// What the recording of every call needs to know of the calls and of how a
// record holds its arguments, here so that each call is recorded where it
// is made (see Note [The calls are recorded where they are made]); the
// library's reading side is in codegen.cpp.
namespace codegen_detail {

// The calls that make a section of the module file (see Note [The
// sections read only their own records] in codegen.cpp), those that name
// something too, and those the library does more for than record them.
inline constexpr std::array<bool, kCodegenCallCount> kSectionCalls = [] {
  using C = CodegenCall;
  std::array<bool, kCodegenCallCount> listed{};
  for (const C c :
       {C::BEDeclareOvdModule, C::BEDeclarePredefinedModule, C::BEPredefineListTypeSymbol, C::BEPredefineTypeSymbol,
        C::BEPredefineListConstructorSymbol, C::BEPredefineConstructorSymbol, C::BEDeclareDynamicTypeSymbol,
        C::BEDeclareType, C::BEAlgebraicType, C::BERecordType, C::BEAbsType, C::BEDefineRuleType,
        C::BEDeclareFunction, C::BEAdjustArrayFunction, C::BEAdjustStrictListConsInstance,
        C::BEAdjustUnboxedListDeconsInstance, C::BEAdjustOverloadedNilFunction, C::BEDefineRules,
        C::BEDefineImportedObjsAndLibs, C::BEExportFunction, C::BEExportType, C::BEExportConstructor,
        C::BEExportField, C::BEBindSpecialModule, C::BEBindSpecialFunction})
    listed[static_cast<size_t>(c)] = true;
  return listed;
}();
inline constexpr std::array<bool, kCodegenCallCount> kNamingCalls = [] {
  using C = CodegenCall;
  std::array<bool, kCodegenCallCount> listed = kSectionCalls;
  for (const C c : {C::BESetMainOvdModuleN, C::BEDeclareModules, C::BEDeclareOviModule, C::BEDeclareConstructor,
                    C::BEDeclareField, C::BEDeclareRuleType, C::BELeaveLocalScope})
    listed[static_cast<size_t>(c)] = true;
  return listed;
}();
// See CodeGenerator::note().
inline constexpr std::array<bool, kCodegenCallCount> kNotedCalls = [] {
  using C = CodegenCall;
  std::array<bool, kCodegenCallCount> noted = kNamingCalls;
  for (const C c : {C::BEDeclareNodeId, C::BENodeId, C::BENodeDef, C::BEDefineRules, C::BEArg})
    noted[static_cast<size_t>(c)] = true;
  return noted;
}();

// See Note [A record holds its arguments where they fit] in codegen.cpp.
enum HeldArgs : uint16_t {
  kHeldInArray = 0,
  kFirstInFirst = 1,   // the first argument in `first`, a second one short
  kSecondInFirst = 2,  // the second argument in `first`, the first short
};
inline constexpr int32_t kShortLimit = 1 << 13;  // a short value v: -kShortLimit <= v < kShortLimit
constexpr bool is_short(int64_t v) { return v >= -kShortLimit && v < kShortLimit; }
constexpr uint16_t held_as(HeldArgs how, int64_t short_value) {
  return static_cast<uint16_t>((static_cast<uint32_t>(short_value) << 2) | how);
}
constexpr int32_t short_value(uint16_t held) { return static_cast<int16_t>(held) >> 2; }

}  // namespace codegen_detail

std::string_view codegen_call_name(CodegenCall call);

// A growing array whose last elements may be dropped, their room kept for
// those that come next; see Note [The rules written as they are linked].
//
// Every call of the library makes a record, so a push is inlined and is a
// test of the room, a store and a count: the array keeps its own view of
// the room the store holds, and grows the store by a step of elements at a
// time, unwritten, which the pushes then write.
//
// A caller with something of its own to do whenever the array grows may
// test the room itself (has_room), call make_room when there is none and
// then push in the room; and when it has something to do for every push,
// it may ask the array to show no room at all, which costs its pushes
// nothing more than the test they make anyway.
template <class T>
class ReusedArray {
 public:
  [[gnu::always_inline]] void push_back(T value) { *extend(1) = value; }
  // Room for n more elements at the end, to be written by the caller: one
  // test of the room for all of them.
  [[gnu::always_inline]] T* extend(size_t n) {
    if (!has_room(n)) [[unlikely]]
      make_room(n);
    return extend_in_room(n);
  }
  // Whether n more elements fit in the room shown.
  [[gnu::always_inline]] bool has_room(size_t n) const { return size_ + n <= shown_; }
  // Room for n more elements that fit: has_room(n) said so, or make_room(n)
  // was called.
  [[gnu::always_inline]] T* extend_in_room(size_t n) {
    T* at = data_ + size_;
    size_ += n;
    return at;
  }
  // From now on the array shows no room, so that has_room fails for every
  // push and make_room is called; it still grows only when it must.
  void show_no_room() {
    no_room_shown_ = true;
    shown_ = 0;
  }
  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  void clear() { size_ = 0; }
  void release() {
    store_.release();
    data_ = nullptr;
    size_ = room_ = shown_ = 0;
  }
  size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  static constexpr size_t kStep = 512;

  [[gnu::noinline]] void make_room(size_t n) {
    // The steps are counted into the store unwritten: the pushes write
    // every element before anything reads it, and a blank step copied in
    // first cost as much as the records it made room for.
    size_t steps = 0;
    while (room_ + steps - size_ < n) steps += kStep;
    store_.extend_unwritten(steps);
    room_ += steps;
    data_ = store_.data();
    shown_ = no_room_shown_ ? 0 : room_;
  }

 private:
  GrowingArray<T> store_;
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;   // store_.size()
  size_t shown_ = 0;  // room_, or 0 while no room is shown
  bool no_room_shown_ = false;
};

// The texts the calls of a module passed, by number, kept one after the
// other in one array: a module passes a few million of them, most shorter
// than a string's own size.
class CodegenTexts {
 public:
  void add(std::string_view text) {
    bytes_.append(text.data(), text.size());
    ends_.push_back(bytes_.size());
  }
  size_t size() const { return ends_.size(); }
  // Where the texts lie now: a view of one lasts as long as this does.
  const char* bytes() const { return bytes_.data(); }
  size_t byte_count() const { return bytes_.size(); }
  std::string_view operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + start, ends_[i] - start};
  }
  void clear() {
    bytes_.clear();
    ends_.clear();
  }
  void release() {
    bytes_.release();
    ends_.release();
  }

 private:
  GrowingArray<char> bytes_;
  GrowingArray<size_t> ends_;  // text i ends at ends_[i]
};

// Note [A module's types written once and kept]
// The lines of the types section that hold the types of one module (every
// type the module declares, in the order declared, with its definitions)
// depend only on the calls that declared and defined them and on the names
// they use. A caller that hands the same module over again with the same
// calls may keep the lines the library wrote for it the first time and
// give them back in place of the definitions: the library then writes them
// where the module's first type is declared and reads none of the module's
// type definitions. The module's types must still all be declared, one
// after the other as before, and its constructors and fields too. A
// record's constructor is never declared (it goes by the record's name,
// which the library learns from the record's definition), so the kept
// lines come with the constructors of the module's records.
struct CodegenKeptTypes {
  int32_t module = 0;
  std::string_view lines;
  // Of every record type of the module: its constructor's index and the
  // type's own.
  std::vector<std::pair<int32_t, int32_t>> record_constructors;
};

// Note [A module's types declared again]
// A caller may declare a module's types a second time, one after the
// other as before, where the definitions it would give again are the same
// calls as the first time (the module compiled is declared both in place
// of its definition module and as itself). It may then say so before the
// second declarations and give no definitions after them: the library
// writes, for that run of declarations, the lines it wrote for the
// module's run of declarations before it, which are the lines the same
// definitions would have made. The module's constructors and fields need
// not be declared again either: their first declarations name them.

struct CodegenOptions {
  CodegenVersion version = kCodegenVersion;
  // Keep a line per call for call_log().
  bool log_calls = false;
  // Where the library's own messages go; standard error when null.
  File* errors = nullptr;
};

class CodeGenerator {
 public:
  explicit CodeGenerator(CodegenOptions options = {});
  CodeGenerator(const CodeGenerator&) = delete;
  CodeGenerator& operator=(const CodeGenerator&) = delete;
  ~CodeGenerator();

  // Life cycle.
  void BEGetVersion(int32_t* current, int32_t* oldest_accepted_caller, int32_t* third);
  CGHandle BEInit(int32_t argument_count);
  // Writes the module's file; 1 when it was written, 0 when not (with a
  // message on the error stream).
  int32_t BEGenerateCode(std::string_view output_name);
  void BEFree(CGHandle backend);

  // The strictness of a function of the module, as its rule's type
  // declares it: three bits per argument (strict as written, made strict,
  // a tuple), then those of the elements of a strict tuple argument. The
  // address stays valid until the next call of BEStrictPositions.
  void BEStrictPositions(int32_t index, int32_t* bit_count, const int32_t** bits);
  void BECopyInts(int32_t words, const int32_t* source, int32_t* destination);

#define OVC_CODEGEN_CALL(name, result, params, args) result name params;
#include "platform/codegen_calls.def"
#undef OVC_CODEGEN_CALL

  // See Note [A module's types written once and kept]. A module's lines
  // asked for are made by the next BEGenerateCode and can be read until
  // the next BEInit or BEFree, once; nothing when the module's types were
  // not declared one after the other or a type's definition had no
  // declaration. Kept lines given hold for the module until then too.
  void write_types_of(int32_t module);
  std::optional<std::string> take_written_types(int32_t module);
  void take_kept_types(CodegenKeptTypes kept);
  // See Note [A module's types declared again]: the next run of
  // declarations of the module's types repeats the run before it.
  void repeat_types_of(int32_t module);
  // A module whose next run of type declarations repeats the one before:
  // the module, and the number of records made before that run.
  struct RepeatedTypes {
    int32_t module;
    uint32_t from;
  };

  // Note [The rules written as they are linked]
  // The rules are most of a module's records (2.4 million at 100,000
  // lines, 20 MB), and each is only read to be written. A caller that has
  // made every call that names something (the declarations of the modules,
  // types, constructors, fields and functions, and the predefined symbols)
  // and is about to make the list of rules may say so: from then on each
  // rule is written when it is linked into the list, as the rules section
  // would write it, and its records are dropped; their handles name
  // nothing afterwards. The list must be made as the interface makes it,
  // from its nil on, each rule linked to the list before it; a rule linked
  // otherwise ends the writing as they come, and it and the rules after it
  // stay records. A module handed over so writes the same file, and its
  // rules report the same strictness. A caller that will not ask for the
  // strictness of the rules says so, and their types are then not read for
  // it: BEStrictPositions reports none of a rule written as it was linked.
  void write_rules_as_linked(bool strictness_asked = true);

  // Note [A rule's type written once for all the rules of that type]
  // Most rules of a module share a few types (at 100,000 lines four types
  // stand for 12,500 of the 20,000 rules), and writing a rule's type and
  // reading its strictness for the rules written as they are linked were
  // a sixth of writing them. A caller that knows the calls that made a
  // rule's type alternative to be the same as those that made another
  // rule's (the function's symbol apart, which neither reads when only
  // the left-hand side's node names it) may say so, giving the rule and a
  // number of its own for that type: of the rules written as they are
  // linked, the first with the number has its type written and its
  // strictness read, and the others are given the same. Other rules are
  // written as before.
  void rule_type_is(CGHandle rule, int32_t type);

  // Note [A rule's name asked for ahead]
  // A rule written as it is linked begins with its function's name, found
  // in the slot of the function's index among the names the library
  // learnt. The slots lie in the order of the indices and the rules come
  // in the order of their groups, so at 1,000,000 lines the slot and the
  // text it points to were two waits for memory at the end of every rule.
  // A caller that knows which function's rule comes next may say so as it
  // begins a rule: the next function's slot is asked for, and the text of
  // the one whose rule begins, whose slot the rule before asked for. Only
  // the cache sees it; nothing is recorded or written.
  void fetch_rule_names_ahead(int32_t next_function, int32_t function) const;

  // Note [A rule's type made again from the calls that made it]
  // Making a rule's type alternative was a fifth of converting a rule,
  // and most rules share a few types (Note [A rule's type written once
  // for all the rules of that type]). So the library keeps a copy of the
  // calls that made the type alternative of the first rule said to have
  // a type: those after the function's symbol that the left-hand side's
  // node names, up to the alternative. It keeps them only when they were
  // made one after the other, name no record made before the symbol, pass
  // no text, and the symbol is BEFunctionSymbol's. type_alt_again then
  // makes BEFunctionSymbol of the function and module given and, after it,
  // the kept calls again, each naming the records made again where the
  // first named their originals, and each logged as it would be when
  // called; it gives the handle of the alternative. For a type whose calls
  // are not kept it makes no call and gives 0. BEInit and BEFree forget
  // the calls kept. See Note [A rule's type made again left unwritten].
  CGHandle type_alt_again(int32_t type, int32_t function_index, int32_t module);

  // Note [A variable's node made in one step]
  // A tenth of a module's records are the nodes of variables, each made by
  // the same three calls: BENodeId of the variable's number, BENoArgs, and
  // BENodeIdNode of the two. variable_node makes those three records as
  // the calls would have made them, the id's name read as BENodeId reads
  // it, with one test of the room for all three, and gives the handle
  // BENodeIdNode would have given. Where the three do not fit, or the
  // calls are logged (their records show no room then), it makes the
  // calls themselves.
  CGHandle variable_node(int32_t number);
  // Note [An argument list made in one step]
  // A node's arguments are a list of the library's: BENoArgs, then BEArgs
  // of each node, from the last back to the first, the list so far as the
  // rest. args_list makes those records as the calls would have made them,
  // with one test of the room for all, and gives the handle the last
  // BEArgs would have given. Where they do not fit, or the calls are
  // logged, it makes the calls themselves.
  CGHandle args_list(std::span<const CGHandle> nodes);
  // The same list, then BENormalNode of the symbol and the list, in the
  // same step.
  CGHandle normal_node(CGHandle symbol, std::span<const CGHandle> nodes);
  // The same of a type's arguments: BENoTypeArgs, BETypeArgs, and
  // BENormalTypeNode.
  CGHandle type_args_list(std::span<const CGHandle> nodes);
  CGHandle normal_type_node(CGHandle symbol, std::span<const CGHandle> nodes);
  // Note [Node ids declared in one step]
  // Every variable of a rule is declared, a call of BEDeclareNodeId each,
  // and the variables of a pattern or of a function's arguments are
  // declared one after the other, on the same side. declare_node_ids makes
  // the records of those calls, of each number with its name in order, as
  // the calls would have made them, with one test of the room for all.
  // Where they do not fit, the calls are logged, or a number lies outside
  // the table of the names so far (the first variables of a module, or a
  // number no caller of ours gives), it makes the calls themselves.
  // The declarations are given by `id`, of each k below n the number
  // and the name.
  struct NodeIdDeclaration {
    int32_t number;
    std::string_view name;
  };
  template <class Id>
  void declare_node_ids(int32_t side, size_t n, const Id& id);
  // Note [Names that stay where they lie passed once]
  // A rule declares its variables by their names, and the same few names
  // come again and again over a module's rules (x, xs, acc, ...); each was
  // a text of its own, made and copied at every declaration. A caller whose names lie where
  // they are, unchanged, until the module is generated or freed (the
  // conversion's lie in the arenas of the syntax tree, one place for each
  // name it interned) may say so: a name at the place and of the length of
  // one passed before is then that name, and its text stands for it. The
  // texts are only ever read for what they hold, so the records name other
  // texts of the same bytes, and the file and the log are the same. The
  // names passed so are remembered by place in a small table, the last at
  // each of its slots; BEInit and BEFree forget them. The same holds of the
  // names of type variables and of the texts of literals, which come again
  // as often: the three calls after make the record of BEVarTypeNode,
  // BETypeVar and BELiteralSymbol so.
  template <class Id>
  void declare_node_ids_of_staying_names(int32_t side, size_t n, const Id& id);
  CGHandle var_type_node_of_staying_name(std::string_view name);
  CGHandle type_var_of_staying_name(std::string_view name);
  CGHandle literal_symbol_of_staying_text(int32_t kind, std::string_view text);
  // Note [A pattern's node ids made in one step]
  // The variables a push node takes its case variable apart into are a
  // list of the library's: BENodeId of each number and BENodeIdListElem of
  // it, from the first to the last, then BENoNodeIds, then BENodeIds of
  // each element from the last back to the first. node_id_list makes those
  // records as the calls would have made them, each id's name read as
  // BENodeId reads it, with one test of the room for all, and gives the
  // handle the last call would have given. Where they do not fit, or the
  // calls are logged, it makes the calls themselves. The numbers are given
  // by `number`, of each k below n.
  template <class Number>
  CGHandle node_id_list(size_t n, const Number& number);
  // Note [A small number's digits passed once]
  // Most literals of a module are small numbers (0, 1, 2, 10, ...), each
  // BELiteralSymbol of kind 10 and the number's digits, and its digits
  // were a text of their own each time, made and copied for every one.
  // The texts are only ever read for what they hold, so the first text of
  // a small number's digits stands for every later one: int_literal_symbol
  // makes the record BELiteralSymbol(10, the digits) would have made,
  // naming that text, and adds the digits only the first time the module
  // passes the number. A larger or negative number's digits go by the
  // call. BEInit and BEFree forget the texts kept.
  CGHandle int_literal_symbol(int32_t value);

  // One line per call since the library was made, when the options ask
  // for it: the call's name and its arguments, strings quoted.
  const std::vector<std::string>& call_log() const { return log_; }

  // One recorded call: the call, and its arguments, n of them (the number
  // of the call's parameters), held in the record itself when they fit and
  // otherwise in args_[first, first + n); `held` tells which. Which of them
  // are texts and which handles follows from the call alone, so a record
  // keeps neither. See Note [A record is its call and its first argument]
  // and Note [A record holds its arguments where they fit].
  struct Record {
    CodegenCall call;
    uint16_t held;
    uint32_t first;
  };
  // The writer of the rules as they are linked (codegen.cpp).
  struct RuleStream {
    virtual ~RuleStream() = default;
  };
  // A rule written as it was linked: its list's handle, where its text
  // ends, its function and its strictness bits (bit_count of them from
  // streamed_bits_[bits]). See Note [The rules written as they are linked].
  // A module's strictness bits are a few words a rule, far fewer than 2^32.
  struct StreamedRule {
    size_t text_end;
    int32_t handle;
    int32_t function;
    uint32_t bits;
    int32_t bit_count;
  };
  static_assert(sizeof(StreamedRule) == 24, "a rule written as it was linked is three words");

 private:
  template <class... Args>
  CGHandle record(CodegenCall call, Args... args);
  // Note [A type node that adds nothing is not made]
  // Every type node of a field, a constructor or a rule comes wrapped in
  // an annotation and an attribute (750,000 records at 1,000,000 lines, a
  // fifth of those the module file is written from), and most of them add
  // nothing: the annotation none, the attribute none. The writer passes
  // over such a record to the node inside it, and so does the reading of
  // the strictness, so the call gives the node's own handle instead of
  // making one. Only a node just made, of a type's name or a variable, is
  // passed through, and by an attribute also an annotation just made
  // (the strictness mark is written before the attribute, so an attribute
  // of none writes the annotation alone): any other record still gets its
  // wrapper, and so does every call while the calls are logged, which the
  // log shows as they came.
  [[gnu::always_inline]] bool adds_nothing_to(CodegenCall call, int32_t node) const {
    const size_t size = records_.size();
    if (options_.log_calls || size == 0 || int64_t{node} != static_cast<int64_t>(size) + dropped_ ||
        (dropped_ != 0 && size - 1 < stream_base_))
      return false;
    const CodegenCall inner = records_[size - 1].call;
    return inner == CodegenCall::BENormalTypeNode || inner == CodegenCall::BEVarTypeNode ||
           (call == CodegenCall::BEAttributeTypeNode && inner == CodegenCall::BEAnnotateTypeNode);
  }
  // What a few calls do besides being recorded; r is the call's record,
  // values its arguments as stored.
  void note(Record& r, const int32_t* values);
  void declare_node(int32_t number, int32_t text);
  int32_t declared_node(int32_t number) const;
  // declared_node, read in place for a number declared in the table's
  // slots, nearly every number: only the others go out of line.
  [[gnu::always_inline]] int32_t node_name(int32_t number) const {
    const auto slot = static_cast<size_t>(static_cast<uint32_t>(number));
    return number >= 0 && slot < node_texts_.size() && node_texts_[slot] >= 0 ? node_texts_[slot]
                                                                               : declared_node(number);
  }
  // A text passed before, by its number; see Note [A small number's
  // digits passed once].
  struct StoredText {
    int32_t number;
  };
  int32_t stored(StoredText text) { return text.number; }
  // See Note [Names that stay where they lie passed once].
  struct StayingName {
    const char* data = nullptr;
    size_t size = SIZE_MAX;  // no name's
    int32_t text = -1;
  };
  static constexpr size_t kStayingNames = 256;
  std::array<StayingName, kStayingNames> staying_names_{};
  [[gnu::always_inline]] int32_t stored_staying(std::string_view name) {
    // The names lie a few bytes apart at least, after the length an
    // arena keeps in front of each.
    StayingName& kept = staying_names_[(reinterpret_cast<uintptr_t>(name.data()) >> 2) % kStayingNames];
    if (kept.data == name.data() && kept.size == name.size()) return kept.text;
    const int32_t text = stored(name);
    kept = StayingName{name.data(), name.size(), text};
    return text;
  }
  template <bool names_stay, class Id>
  void declare_node_ids_as(int32_t side, size_t n, const Id& id);
  int32_t stored(int32_t value) { return value; }
  int32_t stored(CGHandle handle) { return static_cast<int32_t>(handle); }
  int32_t stored(std::string_view text) {
    const auto number = static_cast<int32_t>(texts_.size());
    texts_.add(text);
    return number;
  }
  // The line of the call's log, from its arguments as stored (a text by
  // its number).
  void log_call(CodegenCall call, const int32_t* values);
  // Room for the next record. While the calls are logged the records show
  // no room, so that every call comes here and is logged: the calls that
  // are not logged pay no test of their own for it.
  void make_record_room(CodegenCall call, const int32_t* values);

  std::string module_folder() const;
  bool write_module(const std::string& path);
  void index_rules();
  void link_rule();
  void drop_streaming();
  void set_short_floor();
  std::span<const uint32_t> listed_before_stream() const;

  CodegenOptions options_;
  // See Note [Large arrays grow by moving their pages] in platform/memory.h.
  ReusedArray<Record> records_;
  ReusedArray<int32_t> args_;
  CodegenTexts texts_;
  // The text of each node number's last declaration so far (-1 for none);
  // see Note [A node id's record holds its name] in codegen.cpp.
  std::vector<int32_t> node_texts_;
  std::unordered_map<int32_t, int32_t> far_node_texts_;
  // The records of the calls that name something or make a section of the
  // module file; see Note [The sections read only their own records] in
  // codegen.cpp. Nearly a million of them at 1,000,000 lines: grown as the
  // records are (Note [Large arrays grow by moving their pages] in
  // platform/memory.h), a vector's doublings copied them into fresh pages.
  ReusedArray<uint32_t> naming_;
  // The text of the last BEArg, the module argument: the module file goes
  // into its folder.
  int32_t last_argument_ = -1;
  std::vector<std::string> log_;
  std::vector<std::string> arguments_;
  std::vector<int32_t> strict_bits_;
  // See Note [A module's types written once and kept].
  std::vector<std::pair<int32_t, std::optional<std::string>>> types_written_;
  std::vector<CodegenKeptTypes> types_kept_;
  std::vector<RepeatedTypes> types_repeated_;
  // For BEStrictPositions: the record of each function's rule in the last
  // rule list, and the predefined tuple types; made on the first call
  // after the rules are defined.
  bool rules_indexed_ = false;
  std::map<int32_t, size_t> rules_by_function_;
  std::map<std::pair<int32_t, int32_t>, bool> tuple_types_;
  // The rules of the last rule list by function, when they were written
  // as linked: the index of each one's entry in streamed_.
  bool rules_streamed_ = false;
  std::map<int32_t, size_t> streamed_by_function_;
  int32_t backend_ = 0;
  // See Note [The rules written as they are linked]: whether the rules are
  // written as they come, the records and arguments before the first rule's
  // (kept), the handles of the records dropped after them, the rules
  // written, their text and their strictness bits, and the writer.
  bool streaming_ = false;
  bool stream_strictness_ = true;
  uint32_t stream_base_ = UINT32_MAX / 2;
  size_t stream_args_ = 0;
  uint32_t dropped_ = 0;
  // The handles a short handle must be above, kept as the numbers above
  // change rather than worked out in every call: the last handle of the
  // records dropped, or 0 (which names no record) while none are.
  int64_t short_floor_ = 0;
  std::vector<StreamedRule> streamed_;
  // See Note [A long text kept in chunks] and Note [A long text kept in a
  // file of its own] in platform/chunked_text.h; the rules are written into
  // rule_text_ first, then appended (see Note [The rules' text appended a
  // batch at a time] in codegen.cpp).
  ChunkedText streamed_text_;
  OutputText rule_text_;
  static constexpr size_t kRuleTextBatch = size_t{3} * 1024;
  void append_rule_text();
  std::vector<int32_t> streamed_bits_;
  std::unique_ptr<RuleStream> stream_;
  // See Note [A rule's type written once for all the rules of that type]:
  // the rule said to have a type given before, and that type's number.
  int32_t typed_rule_ = 0;
  int32_t rule_type_ = -1;
  // See Note [A rule's type made again from the calls that made it]: by
  // the number of a type, where its calls lie in the three arrays (the
  // records after the function's symbol, their arguments held in an
  // array, and what must be added to each when they are made again), or
  // that the calls were not fit to keep.
  struct KeptRuleType {
    enum State : uint8_t { kUnknown, kKept, kRefused };
    State state = kUnknown;
    uint32_t records = 0, record_count = 0;
    uint32_t args = 0, arg_count = 0;
    uint32_t fixes = 0, fix_count = 0;
  };
  void keep_rule_type(CGHandle rule, KeptRuleType& kept);
  void forget_rule_types();
  // The kept calls of a type made again into the room at `records` and
  // `args`, after the function's symbol of handle `symbol`.
  void make_kept_type(const KeptRuleType& kept, uint32_t symbol, size_t records, size_t args);
  // See Note [A rule's type made again left unwritten] in codegen.cpp:
  // the type made again whose records are not written yet, if any, and
  // where they go.
  struct UnwrittenType {
    int32_t type = -1;
    uint32_t symbol = 0;
    size_t records = 0;
    size_t args = 0;
  };
  UnwrittenType unwritten_type_;
  bool type_text_known(int32_t type) const;
  void write_unwritten_type();
  // The calls variable_node and the lists stand for, made one by one, out
  // of line: the steps themselves are a few stores. A list of a node's
  // arguments or, with `types`, of a type's; with a symbol, the node of it
  // and the list after it.
  [[gnu::noinline]] CGHandle variable_node_by_calls(int32_t number);
  // The calls node_id_list stands for, made one by one of the numbers it
  // was given, out of line.
  [[gnu::noinline]] CGHandle node_id_list_by_calls(std::span<const int32_t> numbers);
  [[gnu::noinline]] CGHandle list_by_calls(bool types, std::span<const CGHandle> nodes);
  [[gnu::noinline]] CGHandle node_by_calls(bool types, CGHandle symbol, std::span<const CGHandle> nodes);
  // See Note [An argument list made in one step]: the list's records, and
  // with a node call (not the nil call), the node's after them.
  template <CodegenCall nil, CodegenCall cons, CodegenCall node = nil>
  CGHandle list_in_one_step(CGHandle symbol, std::span<const CGHandle> nodes);
  // See Note [A small number's digits passed once]: of each number below
  // the limit, the number of its digits' text plus one, 0 while the
  // module has not passed it; and the call's path for the others and for
  // a number's first passing, out of line.
  static constexpr size_t kSmallNumbers = 1024;
  std::array<int32_t, kSmallNumbers> small_number_texts_{};
  [[gnu::noinline]] CGHandle int_literal_symbol_by_call(int32_t value);
  std::vector<KeptRuleType> rule_types_kept_;
  std::vector<Record> kept_type_records_;
  std::vector<int32_t> kept_type_args_;
  std::vector<uint32_t> kept_type_fixes_;
};

// Note [The calls are recorded where they are made]
// A module makes a few million calls, and each was a call of the library's
// own, with its frame, only to push a record of a few words. So the calls
// are defined here, and the recording is inlined into the conversion's
// every call: the calls of no or one argument, most of a module's, are each
// a few instructions of it. Each call is inlined whatever its size, as the
// binding that makes it is (backend/backend.h). What a call does besides
// (the strictness, the writing of a rule as it is linked, the log) stays
// out of line.
template <class... Args>
[[gnu::always_inline]] inline CGHandle CodeGenerator::record(CodegenCall call, Args... args) {
  // See Note [A record is its call and its first argument] and Note [A
  // record holds its arguments where they fit].
  using namespace codegen_detail;
  constexpr size_t n = sizeof...(Args);
  // The texts are added in the order of the arguments.
  const std::array<int32_t, n + 1> values{stored(args)..., 0};
  [[maybe_unused]] constexpr std::array<bool, n + 1> handles{std::is_same_v<Args, CGHandle>..., false};
  [[maybe_unused]] const auto self = static_cast<int64_t>(records_.size()) + 1 + dropped_;
  [[maybe_unused]] const auto as_short = [&](size_t k) { return handles[k] ? self - values[k] : int64_t{values[k]}; };
  // A short handle is a distance in the array, so it may not reach back
  // over dropped records. See Note [The rules written as they are linked].
  [[maybe_unused]] const int64_t floor = short_floor_;
  [[maybe_unused]] const auto fits = [&](size_t k) {
    if (!handles[k]) return is_short(as_short(k));
    // Only a handle of a record made before this one, above the floor
    // (which is 0 at least) and close enough: a distance from 1 up to the
    // limit, by one unsigned compare.
    const int64_t h = values[k];
    return static_cast<uint64_t>(self - h - 1) < static_cast<uint64_t>(kShortLimit - 1) && h > floor;
  };
  // See Note [A type node that adds nothing is not made].
  if constexpr (n == 2 && !handles[0] && handles[1])
    if ((call == CodegenCall::BEAnnotateTypeNode || call == CodegenCall::BEAttributeTypeNode) && values[0] == 0 &&
        adds_nothing_to(call, values[1]))
      return static_cast<CGHandle>(values[1]);
  Record r{call, kFirstInFirst, static_cast<uint32_t>(values[0])};
  if constexpr (n == 2) {
    if (fits(1)) {
      r.held = held_as(kFirstInFirst, as_short(1));
    } else if (fits(0)) {
      r = Record{call, held_as(kSecondInFirst, as_short(0)), static_cast<uint32_t>(values[1])};
    } else {
      r = Record{call, kHeldInArray, static_cast<uint32_t>(args_.size())};
      int32_t* to = args_.extend(n);
      for (size_t k = 0; k < n; ++k) to[k] = values[k];
    }
  } else if constexpr (n > 2) {
    r = Record{call, kHeldInArray, static_cast<uint32_t>(args_.size())};
    // Element by element: the count is known here, and the copy of a few
    // words by the library's memcpy cost more than the words.
    int32_t* to = args_.extend(n);
    for (size_t k = 0; k < n; ++k) to[k] = values[k];
  }
  if (kNotedCalls[static_cast<size_t>(call)]) note(r, values.data());
  // See Note [The log is kept where the records grow].
  if (!records_.has_room(1)) [[unlikely]]
    make_record_room(call, values.data());
  *records_.extend_in_room(1) = r;
  const auto handle = static_cast<CGHandle>(records_.size() + dropped_);
  // BERules is a call of two handles.
  if constexpr (n == 2)
    if (streaming_ && call == CodegenCall::BERules) [[unlikely]]
      link_rule();
  return handle;
}

// Inlined into each call that is noted, whose call is then known where
// it is inlined: each is left with its own part of this.
[[gnu::always_inline]] inline void CodeGenerator::note(Record& r, const int32_t* values) {
  using namespace codegen_detail;
  const CodegenCall call = r.call;
  // See Note [A node id's record holds its name] in codegen.cpp. A
  // variable's number is nearly always one the table has a slot for
  // already, with none beyond it.
  if (call == CodegenCall::BEDeclareNodeId) {
    const auto at = static_cast<size_t>(static_cast<uint32_t>(values[0]));
    if (values[0] >= 0 && at < node_texts_.size() && far_node_texts_.empty())
      node_texts_[at] = values[2];
    else
      declare_node(values[0], values[2]);
  }
  if (call == CodegenCall::BENodeId || call == CodegenCall::BENodeDef) {
    r = Record{call, kHeldInArray, static_cast<uint32_t>(args_.size())};
    const uint16_t count = call == CodegenCall::BENodeId ? 1 : 2;
    const int32_t name = node_name(values[0]);
    int32_t* to = args_.extend(count + size_t{1});
    for (uint16_t k = 0; k < count; ++k) to[k] = values[k];
    to[count] = name;
  }
  if (call == CodegenCall::BEDefineRules) rules_indexed_ = false;
  if (call == CodegenCall::BEArg) last_argument_ = values[0];
  // See Note [The sections read only their own records].
  if (kNamingCalls[static_cast<size_t>(call)]) naming_.push_back(static_cast<uint32_t>(records_.size()));
}

// See Note [A variable's node made in one step].
[[gnu::always_inline]] inline CGHandle CodeGenerator::variable_node(int32_t number) {
  using namespace codegen_detail;
  // The handles of the three records, one after the other; the second is
  // always above the floor, as every new handle is, and is the third's
  // short handle (see Note [A record holds its arguments where they fit]).
  const auto id = static_cast<int64_t>(records_.size()) + 1 + dropped_;
  if (!records_.has_room(3) || id + 1 <= short_floor_) [[unlikely]]
    return variable_node_by_calls(number);
  // As note() holds a BENodeId: its number, then its name, in the array.
  const int32_t name = node_name(number);
  const auto first = static_cast<uint32_t>(args_.size());
  int32_t* to = args_.extend(2);
  to[0] = number;
  to[1] = name;
  Record* at = records_.extend_in_room(3);
  at[0] = Record{CodegenCall::BENodeId, kHeldInArray, first};
  at[1] = Record{CodegenCall::BENoArgs, kFirstInFirst, 0};
  at[2] = Record{CodegenCall::BENodeIdNode, held_as(kFirstInFirst, 1), static_cast<uint32_t>(id)};
  return static_cast<CGHandle>(id + 2);
}

// See Note [An argument list made in one step].
template <CodegenCall nil, CodegenCall cons, CodegenCall node>
[[gnu::always_inline]] inline CGHandle CodeGenerator::list_in_one_step(CGHandle symbol,
                                                                      std::span<const CGHandle> nodes) {
  using namespace codegen_detail;
  constexpr bool with_node = node != nil;
  const size_t n = nodes.size();
  // The empty list's handle; each cons after it, and the node, have the
  // record before them, above the floor as every new handle is, as their
  // short second argument.
  const auto first = static_cast<int64_t>(records_.size()) + 1 + dropped_;
  const size_t count = n + 1 + (with_node ? 1 : 0);
  if (!records_.has_room(count) || first <= short_floor_) [[unlikely]] {
    constexpr bool types = nil == CodegenCall::BENoTypeArgs;
    if constexpr (with_node)
      return node_by_calls(types, symbol, nodes);
    else
      return list_by_calls(types, nodes);
  }
  Record* at = records_.extend_in_room(count);
  at[0] = Record{nil, kFirstInFirst, 0};
  for (size_t k = 1; k <= n; ++k)
    at[k] = Record{cons, held_as(kFirstInFirst, 1), static_cast<uint32_t>(nodes[n - k])};
  if constexpr (with_node) at[n + 1] = Record{node, held_as(kFirstInFirst, 1), static_cast<uint32_t>(symbol)};
  return static_cast<CGHandle>(first + static_cast<int64_t>(count) - 1);
}
[[gnu::always_inline]] inline CGHandle CodeGenerator::args_list(std::span<const CGHandle> nodes) {
  return list_in_one_step<CodegenCall::BENoArgs, CodegenCall::BEArgs>(CGHandle{}, nodes);
}
[[gnu::always_inline]] inline CGHandle CodeGenerator::normal_node(CGHandle symbol, std::span<const CGHandle> nodes) {
  return list_in_one_step<CodegenCall::BENoArgs, CodegenCall::BEArgs, CodegenCall::BENormalNode>(symbol, nodes);
}
[[gnu::always_inline]] inline CGHandle CodeGenerator::type_args_list(std::span<const CGHandle> nodes) {
  return list_in_one_step<CodegenCall::BENoTypeArgs, CodegenCall::BETypeArgs>(CGHandle{}, nodes);
}
[[gnu::always_inline]] inline CGHandle CodeGenerator::normal_type_node(CGHandle symbol,
                                                                      std::span<const CGHandle> nodes) {
  return list_in_one_step<CodegenCall::BENoTypeArgs, CodegenCall::BETypeArgs, CodegenCall::BENormalTypeNode>(symbol,
                                                                                                           nodes);
}

// See Note [Node ids declared in one step].
template <class Id>
[[gnu::always_inline]] inline void CodeGenerator::declare_node_ids(int32_t side, size_t n, const Id& id) {
  declare_node_ids_as<false>(side, n, id);
}
// See Note [Names that stay where they lie passed once].
template <class Id>
[[gnu::always_inline]] inline void CodeGenerator::declare_node_ids_of_staying_names(int32_t side, size_t n,
                                                                                   const Id& id) {
  declare_node_ids_as<true>(side, n, id);
}
template <bool names_stay, class Id>
[[gnu::always_inline]] inline void CodeGenerator::declare_node_ids_as(int32_t side, size_t n, const Id& id) {
  using namespace codegen_detail;
  size_t k = 0;
  if (records_.has_room(n) && far_node_texts_.empty()) [[likely]] {
    // As record() holds a call of three arguments: in the array, the text
    // by its number; and as note() keeps the name of the number.
    const auto first = static_cast<uint32_t>(args_.size());
    int32_t* to = args_.extend(3 * n);
    Record* at = records_.extend_in_room(n);
    for (; k < n; ++k) {
      const NodeIdDeclaration d = id(k);
      const auto slot = static_cast<size_t>(static_cast<uint32_t>(d.number));
      if (slot >= node_texts_.size()) [[unlikely]] {
        // The rest are made by the calls, this one first.
        records_.truncate(records_.size() - (n - k));
        args_.truncate(args_.size() - 3 * (n - k));
        break;
      }
      const int32_t text = names_stay ? stored_staying(d.name) : stored(d.name);
      to[3 * k] = d.number;
      to[3 * k + 1] = side;
      to[3 * k + 2] = text;
      node_texts_[slot] = text;
      at[k] = Record{CodegenCall::BEDeclareNodeId, kHeldInArray, first + static_cast<uint32_t>(3 * k)};
    }
  }
  for (; k < n; ++k) {
    const NodeIdDeclaration d = id(k);
    BEDeclareNodeId(d.number, side, d.name);
  }
}

// See Note [A pattern's node ids made in one step].
template <class Number>
[[gnu::always_inline]] inline CGHandle CodeGenerator::node_id_list(size_t n, const Number& number) {
  using namespace codegen_detail;
  // The handles: of the k-th id and its element, then of the empty list,
  // then of the conses, each after the record before it, which is its
  // short second argument (above the floor, as every new handle is).
  const auto first = static_cast<int64_t>(records_.size()) + 1 + dropped_;
  const size_t count = 3 * n + 1;
  if (!records_.has_room(count) || first <= short_floor_) [[unlikely]] {
    constexpr size_t kOnStack = 16;
    std::array<int32_t, kOnStack> near;
    std::vector<int32_t> far;
    if (n > kOnStack) far.resize(n);
    int32_t* numbers = n > kOnStack ? far.data() : near.data();
    for (size_t k = 0; k < n; ++k) numbers[k] = number(k);
    return node_id_list_by_calls(std::span<const int32_t>(numbers, n));
  }
  // As note() holds a BENodeId: its number, then its name, in the array.
  const auto args = static_cast<uint32_t>(args_.size());
  int32_t* to = args_.extend(2 * n);
  Record* at = records_.extend_in_room(count);
  for (size_t k = 0; k < n; ++k) {
    const int32_t v = number(k);
    to[2 * k] = v;
    to[2 * k + 1] = node_name(v);
    at[2 * k] = Record{CodegenCall::BENodeId, kHeldInArray, args + static_cast<uint32_t>(2 * k)};
    at[2 * k + 1] = Record{CodegenCall::BENodeIdListElem, kFirstInFirst,
                           static_cast<uint32_t>(first + static_cast<int64_t>(2 * k))};
  }
  at[2 * n] = Record{CodegenCall::BENoNodeIds, kFirstInFirst, 0};
  for (size_t k = 1; k <= n; ++k)
    at[2 * n + k] = Record{CodegenCall::BENodeIds, held_as(kFirstInFirst, 1),
                           static_cast<uint32_t>(first + static_cast<int64_t>(2 * (n - k) + 1))};
  return static_cast<CGHandle>(first + static_cast<int64_t>(count) - 1);
}

// See Note [Names that stay where they lie passed once]. Defined after
// record(), whose calls are inlined only where its definition was seen.
[[gnu::always_inline]] inline CGHandle CodeGenerator::var_type_node_of_staying_name(std::string_view name) {
  return record(CodegenCall::BEVarTypeNode, StoredText{stored_staying(name)});
}
[[gnu::always_inline]] inline CGHandle CodeGenerator::type_var_of_staying_name(std::string_view name) {
  return record(CodegenCall::BETypeVar, StoredText{stored_staying(name)});
}
[[gnu::always_inline]] inline CGHandle CodeGenerator::literal_symbol_of_staying_text(int32_t kind,
                                                                                    std::string_view text) {
  return record(CodegenCall::BELiteralSymbol, kind, StoredText{stored_staying(text)});
}

// See Note [A small number's digits passed once].
[[gnu::always_inline]] inline CGHandle CodeGenerator::int_literal_symbol(int32_t value) {
  const auto slot = static_cast<size_t>(static_cast<uint32_t>(value));
  if (slot >= kSmallNumbers || small_number_texts_[slot] == 0) [[unlikely]]
    return int_literal_symbol_by_call(value);
  return record(CodegenCall::BELiteralSymbol, int32_t{10}, StoredText{small_number_texts_[slot] - 1});
}

#define OVC_CODEGEN_CALL(name, result, params, args)                                \
  [[gnu::always_inline]] inline result CodeGenerator::name params {                  \
    return static_cast<result>(record(CodegenCall::name OVC_CODEGEN_AFTER_CALL args)); \
  }
#define OVC_CODEGEN_AFTER_CALL(...) __VA_OPT__(, ) __VA_ARGS__
#include "platform/codegen_calls.def"
#undef OVC_CODEGEN_CALL
#undef OVC_CODEGEN_AFTER_CALL

}  // namespace ovc
