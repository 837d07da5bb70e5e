#pragma once
// The parser of the native syntax: one module file becomes a Module of
// parsed definitions, with every syntax error written to the error file in
// the parse-error frame and parsing going on after it.
//
// The parser's state and the services through which every parsing operation
// reads tokens, reports errors and warnings, and makes identifiers are
// declared here too; the grammar, built on them, is private to the parser's
// parts (see parse_private.h).

#include <array>
#include <cassert>
#include <iterator>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/hashtable.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "parser/definition_counts.h"
#include "parser/scanner.h"
#include "platform/file.h"

namespace ovc {

// The parser's error administration. See Note [Skipping after a parse error]
// in parse_original.cpp.
struct ParseErrorAdmin {
  File& pea_file;      // where parse errors and warnings go
  bool pea_ok = true;  // no parse error in this module so far
};

// The nodes made last for identifiers, found by the identifier's cell and
// name, a newer one pushing an older one out of its slot: the PE_Ident nodes
// of Note [One node per identifier] in parse_expressions.cpp and the type
// nodes of Note [One node per type value] in parse_types.cpp.
template <class Node, size_t kSlots>
class RecentNodesByIdent {
  static_assert((kSlots & (kSlots - 1)) == 0 && kSlots <= 4096);

 public:
  const Node* find(const Ident& id) const {
    const Slot& s = slots_[slotOf(id)];
    return s.cell == id.id_info.raw() && s.name == id.id_name.data() ? s.node : nullptr;
  }
  void add(const Ident& id, const Node* node) { slots_[slotOf(id)] = Slot{id.id_info.raw(), id.id_name.data(), node}; }
  void clear() { std::fill(slots_.begin(), slots_.end(), Slot{}); }
  void swap(RecentNodesByIdent& other) noexcept { slots_.swap(other.slots_); }

 private:
  struct Slot {
    const void* cell = nullptr;
    const char* name = nullptr;
    const Node* node = nullptr;
  };
  static size_t slotOf(const Ident& id) {
    auto h = reinterpret_cast<uintptr_t>(id.id_name.data()) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 52) & (kSlots - 1);
  }
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};
using IdentNodes = RecentNodesByIdent<ParsedExpr, 4096>;
template <size_t kSlots>
using RecentTypeNodes = RecentNodesByIdent<Type, kSlots>;

// The TA nodes of the type applications made last whose arguments carry no
// attribute, found by the node of their head and the nodes of their
// arguments.
class RecentApplications {
 public:
  const Type* find(const Type* head, std::span<const AType> args) const {
    const Slot& s = slots_[slotOf(head, args)];
    if (s.head != head) return nullptr;
    const std::vector<AType>& held = std::get<TA>(*s.node).type_args;
    if (held.size() != args.size()) return nullptr;
    for (size_t i = 0; i < args.size(); ++i)
      if (held[i].at_type != args[i].at_type) return nullptr;
    return s.node;
  }
  // node is the TA of head applied to arguments that carry no attribute.
  void add(const Type* head, const Type* node) {
    slots_[slotOf(head, std::get<TA>(*node).type_args)] = Slot{head, node};
  }

 private:
  struct Slot {
    const Type* head = nullptr;
    const Type* node = nullptr;
  };
  static constexpr size_t kSlots = 1024;
  static size_t slotOf(const Type* head, std::span<const AType> args) {
    auto h = reinterpret_cast<uintptr_t>(head);
    for (const AType& a : args) h = (h ^ reinterpret_cast<uintptr_t>(a.at_type)) * 0x9E3779B97F4A7C15ull;
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 54) & (kSlots - 1);
  }
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

// The type nodes that are values and that the parser would otherwise make
// again for every use: one node per basic type, the TV node of each of the
// type variables met last, and the TA node of each of the type constructors
// named last without arguments and of each of the applications made last.
// See Note [One node per type value] in parse_types.cpp.
struct TypeValueNodes {
  // The slot of the node of the basic type (one without fields); null until
  // it is made.
  const Type*& basic(const BasicType& b) { return basic_types[b.index()]; }

  std::array<const Type*, std::variant_size_v<BasicType::Base>> basic_types{};
  // Type variables are few and used close together (mostly within one
  // type), so a small table keeps nearly all of them.
  RecentTypeNodes<256> variables{};
  RecentTypeNodes<1024> constructors{};
  RecentApplications applications{};
};

// A strictness annotation that remembers where it was written: the position
// of the token after the "!".
struct NoAnnot {};
struct StrictAnnotWithPosition {
  FilePosition position;
};
struct AnnotWithPosition : std::variant<NoAnnot, StrictAnnotWithPosition> {
  using Base = std::variant<NoAnnot, StrictAnnotWithPosition>;
  using Base::Base;
  AnnotWithPosition() : Base(NoAnnot{}) {}
};

// A type with its strictness annotation, as in the arguments of a
// constructor or the components of a tuple type; with the annotation's
// position where a misplaced one is warned about.
struct SATypeWithPosition {
  AnnotWithPosition swp_annotation;
  AType swp_type;
};
struct SAType {
  Annotation s_annotation = AN_None;
  AType s_type;
};

// A path of selections kept in the module's arena, or the part of one after
// its first few selections.
using SelectionPath = std::span<const ParsedSelection>;

// One assignment of an update: the selector path and the value put there.
struct NestedUpdate {
  SelectionPath nu_selectors;
  const ParsedExpr* nu_update_expr = nullptr;
};

// Note [Lists built on scratch stacks]
// Most constructs are lists of parts (the arguments of an application, the
// fields of a record, the constructors of a type, the selectors of a
// selection), and the parser reads them one part at a time without knowing
// how many there will be. Collecting them in a local std::vector costs an
// allocation, a reallocation or two as it grows and a free, for every list
// of the module: a good part of the parser's time went to the allocator.
// So the parts are pushed onto a stack of their element type that lives in
// the parser's state for the whole module, and a ScratchList is the part of
// that stack from where it was opened to the top. Only the newest list of a
// stack grows: a part is parsed completely, inner lists of the same type
// opened and closed inside it, before the part itself is pushed, so every
// list is one contiguous run. When the list is finished its parts are copied
// once, at their final size, into the node: an ArenaList in the module's
// arena, or a std::vector reserved exactly where the node keeps one. Closing
// the list (it is a scope) truncates the stack to its mark, and the stack's
// storage is reused by the next list. Parts on a stack move when the stack
// grows, so no reference to one is held across the parsing of another part.
template <class T>
class ScratchList;

template <class T>
class ScratchStack {
  friend class ScratchList<T>;

 public:
  // Room for n parts, so that the stack does not grow on the way to them.
  void reserve(size_t n) { items_.reserve(n); }

 private:
  std::vector<T> items_;
#ifndef NDEBUG
  // The lists open on the stack, for the check that only the newest grows.
  size_t open_lists_ = 0;
#endif
};

template <class... Ts>
class ScratchStacks {
 public:
  template <class T>
  ScratchStack<T>& of() {
    return std::get<ScratchStack<T>>(stacks_);
  }

 private:
  std::tuple<ScratchStack<Ts>...> stacks_;
};

// See Note [Lists built on scratch stacks].
template <class T>
class ScratchList {
 public:
  explicit ScratchList(ScratchStack<T>& stack) : stack_(stack), mark_(stack.items_.size()) {
#ifndef NDEBUG
    level_ = ++stack.open_lists_;
#endif
  }
  ~ScratchList() {
    clear();
#ifndef NDEBUG
    --stack_.open_lists_;
#endif
  }
  ScratchList(const ScratchList&) = delete;
  ScratchList& operator=(const ScratchList&) = delete;

  void push_back(const T& x) {
    assert(level_ == stack_.open_lists_);
    stack_.items_.push_back(x);
  }
  void push_back(T&& x) {
    assert(level_ == stack_.open_lists_);
    stack_.items_.push_back(std::move(x));
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    assert(level_ == stack_.open_lists_);
    return stack_.items_.emplace_back(std::forward<Args>(args)...);
  }
  void clear() { stack_.items_.erase(stack_.items_.begin() + static_cast<std::ptrdiff_t>(mark_), stack_.items_.end()); }

  size_t size() const { return stack_.items_.size() - mark_; }
  bool empty() const { return size() == 0; }
  T* begin() { return stack_.items_.data() + mark_; }
  T* end() { return stack_.items_.data() + stack_.items_.size(); }
  const T* begin() const { return stack_.items_.data() + mark_; }
  const T* end() const { return stack_.items_.data() + stack_.items_.size(); }
  T& operator[](size_t i) { return begin()[i]; }
  const T& operator[](size_t i) const { return begin()[i]; }
  T& front() { return *begin(); }
  T& back() { return stack_.items_.back(); }

  // The parts at their final size, for a node that keeps a std::vector; the
  // list is left empty.
  std::vector<T> take() {
    std::vector<T> parts(std::make_move_iterator(begin()), std::make_move_iterator(end()));
    clear();
    return parts;
  }
  // The parts of a list opened on an empty stack, in the stack's own
  // storage: handed over instead of copied, and the stack begins again
  // without storage. See Note [The definitions of a module keep the stack's
  // storage].
  std::vector<T> take_stack() {
    assert(mark_ == 0);
    std::vector<T> parts = std::move(stack_.items_);
    stack_.items_ = std::vector<T>();
    return parts;
  }
  // The parts copied into the arena.
  ArenaList<T> arenaList(Arena& arena) const { return ArenaList<T>(arena, begin(), size()); }

 private:
  ScratchStack<T>& stack_;
  size_t mark_;
#ifndef NDEBUG
  size_t level_;
#endif
};

// The element types of the lists the parser builds; see Note [Lists built on
// scratch stacks].
using ParseScratch =
    ScratchStacks<const ParsedExpr*, const Type*, AType, SAType, SATypeWithPosition, ParsedConstructor,
                  TypeContextClass, ParsedSelection, NestedUpdate, Bind<const ParsedExpr*, Ident>,
                  const ParsedDefinition*, CaseAlt, ParsedSelector, Qualifier, Generator, GuardedExpr>;

// The expression nodes that collection hands on as they are unless a part
// of them changes: those it only walks through and those it does not walk
// into. Every other kind may be rewritten. See Note [Bodies whose
// expressions collection leaves alone] in postparse.cpp.
template <class Node>
inline constexpr bool kept_by_collection =
    std::is_same_v<Node, PE_List> || std::is_same_v<Node, PE_Ident> || std::is_same_v<Node, PE_Basic> ||
    std::is_same_v<Node, PE_Bound> || std::is_same_v<Node, PE_Tuple> || std::is_same_v<Node, PE_Record> ||
    std::is_same_v<Node, PE_Selection> || std::is_same_v<Node, PE_Update> || std::is_same_v<Node, PE_Dynamic> ||
    std::is_same_v<Node, PE_ArrayPattern> || std::is_same_v<Node, PE_WildCard> ||
    std::is_same_v<Node, PE_ABC_Code> || std::is_same_v<Node, PE_Any_Code> ||
    std::is_same_v<Node, PE_DynamicPattern> || std::is_same_v<Node, PE_Generic> || std::is_same_v<Node, PE_Empty>;

// The state of the parser for one module. The error file, the hash table,
// the arena and the predefined identifiers belong to the caller and are used
// through the state.
struct ParseState {
  // The fields before the defaults, in their order, as the aggregate this
  // was made as; g++ 12 at -O3 takes the members of a partly made aggregate
  // for uninitialised on the path that gives them up when a later one
  // throws, where a constructor gives no such report.
  ParseState(ScanState&& scan_state, ParseErrorAdmin error, bool skipping, HashTable& hash_table,
             bool support_generics, Arena& arena, const PredefinedIdents& predefined)
      : ps_scan_state(std::move(scan_state)),
        ps_error(error),
        ps_skipping(skipping),
        ps_hash_table(hash_table),
        ps_support_generics(support_generics),
        ps_arena(arena),
        ps_predefined(predefined) {
    // See Note [Deliveries that need a second look] in scanner.h.
    if (skipping) ps_scan_state.ss_flags |= SF_ParserMaySkip;
  }

  ScanState ps_scan_state;
  ParseErrorAdmin ps_error;
  bool ps_skipping = false;
  HashTable& ps_hash_table;
  bool ps_support_generics = false;
  // Where the parsed nodes are made; it must live as long as the module.
  Arena& ps_arena;
  // The list, array, tuple and enumeration symbols the parser builds with.
  const PredefinedIdents& ps_predefined;
  // How deeply the constructs being parsed nest; see Note [Nesting depth].
  int32_t ps_nesting = 0;
  // Whether a construct nested too deeply was given up in the definition
  // being parsed, how many lists of class or instance members are being
  // parsed, and the groups of the layout rule and the curly brackets open
  // where the last global definition began. See Note [The rest of a
  // definition nested too deeply] in parse_original.cpp.
  bool ps_nesting_stopped = false;
  int32_t ps_member_lists = 0;
  int32_t ps_definition_groups = 0;
  int64_t ps_definition_braces = 0;
  // The expression nodes made so far that collection may rewrite, and the
  // others but identifiers and denotations. See Note [Bodies whose
  // expressions collection leaves alone] in postparse.cpp.
  size_t ps_rewritten_nodes = 0;
  size_t ps_inner_nodes = 0;
  // The placeholder nodes of the want operations, made once per module.
  const ParsedExpr* ps_empty_expr = nullptr;
  const ParsedExpr* ps_wildcard_expr = nullptr;
  const Type* ps_type_error = nullptr;
  TypeValueNodes ps_type_nodes{};
  // The file name in positions, made in ps_arena when first asked for; see
  // Note [Names in positions].
  IdentName ps_file_name{};
  // The origins of the positions of recent definitions by their names, each
  // with the addresses of its two names; see Note [Origins shared by name]
  // in parse_original.cpp.
  struct RecentOrigin {
    const char* fun_name = nullptr;
    const char* file_name = nullptr;
    const PositionOrigin* origin = nullptr;
  };
  std::array<RecentOrigin, 1024> ps_origins{};
  IdentNodes ps_ident_nodes{};
  // While the bodies go to ps_late_body_arena, the nodes of ps_ident_nodes
  // made in ps_body_arena wait here, and those made there the other way
  // round; and the chunk of ps_body_arena current when ps_ident_nodes last
  // held only nodes of it. See LateBodiesScope in parse_private.h.
  IdentNodes ps_other_ident_nodes{};
  const void* ps_ident_nodes_chunk = nullptr;
  // The long name that a left-hand side began with last, as an expression
  // identifier (the empty name before the first); see Note [The name of the
  // definition before] in parse_expressions.cpp.
  Ident ps_last_function_name{};
  // The nodes of the small integer denotations and of the booleans, made
  // when first met; see Note [One node per small denotation] in
  // parse_expressions.cpp.
  std::array<const ParsedExpr*, 256> ps_small_int_nodes{};
  std::array<const ParsedExpr*, 2> ps_bool_nodes{};
  ParseScratch ps_scratch{};
  // Where the records of global definitions are made, when not in
  // ps_arena, and whether the definition being parsed is a global one or a
  // member of one. See Note [Global definitions in an arena of their own].
  Arena* ps_global_arena = nullptr;
  bool ps_in_global = false;
  // Whether the definitions being parsed are local ones, whose records go
  // with the bodies (see Note [What outlives the parsed bodies] in
  // parse_private.h).
  bool ps_in_local = false;

  // Where the expressions of the bodies, their lists and the alternatives
  // are made, when not in ps_arena. See Note [What outlives the parsed
  // bodies] in parse_private.h.
  Arena* ps_body_arena = nullptr;
  // Where the bodies checked after the global functions go, when
  // ps_body_arena is given: see LateBodiesScope in parse_private.h.
  Arena* ps_late_body_arena = nullptr;

  // The arena of the records of the definition being parsed (not of its
  // parts: types are made in ps_arena, expressions and their lists in
  // bodyArena()).
  Arena& definitionArena() {
    if (ps_in_global && ps_global_arena != nullptr) return *ps_global_arena;
    return ps_in_local ? bodyArena() : ps_arena;
  }
  // The arena of the parsed expressions and their lists.
  Arena& bodyArena() { return ps_body_arena != nullptr ? *ps_body_arena : ps_arena; }
};

// The next token in the scan context; ErrorToken "Skipping" while skipping.
Token parse_next_token(ScanContext context, ParseState& ps);
// Gives the newest token back; nothing while skipping.
void parse_token_back(ParseState& ps);
FilePosition parse_get_position(const ParseState& ps);
const std::string& parse_get_file_name(const ParseState& ps);

struct FileAndLine {
  std::string file_name;
  int32_t line;
};
FileAndLine parse_get_file_and_line(const ParseState& ps);

// Reports that what was expected, instead of the found token when there is
// one, and starts skipping.
void parse_error(std::string_view context, const std::optional<Token>& found, std::string_view what,
                 ParseState& ps);
// Reports a free-text parse error and starts skipping.
void parse_error_message(std::string_view context, std::string_view message, ParseState& ps);
// Reports a warning at the current token; leaves pea_ok and skipping alone.
void parse_warning(std::string_view context, std::string_view message, ParseState& ps);
// "! ignored" at the annotation's own position; nothing for NoAnnot.
void warn_strictness_ignored(const AnnotWithPosition& annot, ParseState& ps);

// Reads one token and requires it to equal the wanted one (token_equal);
// otherwise reports it, and the parse goes on as if it had been there.
void wantToken(ScanContext scan_context, std::string_view context, const Token& wanted, ParseState& ps);
// Reads one token and requires an upper-case or operator name; "" after
// reporting anything else.
// The name views the token's text, which lives as long as the scan state.
std::string_view wantConstructorName(std::string_view context, ParseState& ps);

// The identifier of the name in the name space, from the hash table.
Ident stringToIdent(std::string_view name, const IdentClass& ident_class, ParseState& ps);

struct ModuleHeader {
  bool found = false;
  ModuleKind kind = MK_None;
  std::string name;
};
// Reads the header keywords and the module name, without the layout rule.
ModuleHeader read_module_header(bool is_implementation, ScanState& scan_state);
// After the module name: ";" or the end of the file switch the layout rule
// off, anything else (left unread) switches it on.
void read_header_terminator(ParseState& ps);
// The definition context: which definitions may stand where the parser
// reads one, a set of these bits. The values are those of the bit set the
// grammar's rules are written with.
enum ParseContext : int32_t {
  // An implementation module: "import code" may stand there, and a local
  // definition without arguments may be a node definition.
  PC_Implementation = 1,
  // The top level of a module: imports, type definitions, classes,
  // generics, derive and instance declarations may stand there only.
  PC_Global = 2,
  // The members of a class or instance, where macros may be defined.
  PC_ClassMembers = 4,
};
constexpr ParseContext operator|(ParseContext a, ParseContext b) {
  return static_cast<ParseContext>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr ParseContext operator&(ParseContext a, ParseContext b) {
  return static_cast<ParseContext>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
constexpr ParseContext operator~(ParseContext a) { return static_cast<ParseContext>(~static_cast<int32_t>(a)); }

// The definition context the module's definitions are parsed in.
ParseContext initial_parse_context(bool is_implementation);

// ---------------------------------------------------------------------------
// Module parsing

// Note [Global definitions in an arena of their own]
// A module's global definitions as parsed (the records of its functions'
// alternatives, type specifications, types, classes and instances, not the
// expressions, types and lists in them) are read once, by definition
// collection, which takes what it keeps out of them. They are a fifth of a
// module's parsed nodes, so they are made in an arena of their own that
// the module's arena owns: it lives as long as the module's nodes, unless
// the collection of the module is handed it (global_definitions) and
// releases it once it has taken the definitions, before collecting their
// bodies. The members of classes and instances are among them: the
// reorganisation reads them with their class or instance. The definitions
// of local blocks stay apart (with the bodies, or in the module's arena):
// the collection of the bodies reads them.
struct ParseModuleResult {
  bool ok = false;
  ParsedModule module;
  // See Note [Global definitions in an arena of their own]; null when the
  // reader made none.
  Arena* global_definitions = nullptr;
  // The counts of the module's definitions, when the reader made them as
  // it parsed them: see Note [Definitions counted as they are parsed] in
  // definition_counts.h.
  std::optional<DefinitionCounts> counts = std::nullopt;
};

// The result of a module that was not read: not ok, the module of kind
// MK_None under the given name, with no definitions.
ParseModuleResult unread_module(const Ident& module_ident);

// The file name of the module: ".ovi" when is_implementation, else ".ovd".
std::string module_file_name(std::string_view name, bool is_implementation);

// What reading a module takes besides the module asked for: the table its
// identifiers are entered into, the search folders and the modification
// times of module files, the generics flag, the file of messages, the arena
// of the parsed nodes and the predefined identifiers. Both readers, the
// native one and the alternative syntax's, take it.
struct ReaderContext {
  HashTable& hash_table;
  const SearchPaths& search_paths;
  const FileTimeFunction& file_time;
  bool support_generics = false;
  File& error_file;
  Arena& arena;
  const PredefinedIdents& predefined_idents;
  // Where the native reader makes the parsed expressions of the bodies,
  // when not in arena; see Note [What outlives the parsed bodies] in
  // parse_private.h.
  Arena* body_arena = nullptr;
  // Where it makes those of the instances' members and the generic cases,
  // when body_arena is given; see Note [The parsed bodies going while they
  // are checked] in check/check_functions.cpp.
  Arena* late_body_arena = nullptr;
};

// Finds the module file of the module (".ovi" when is_implementation, else
// ".ovd") through the search folders, reads and checks its header and parses
// all its definitions. import_position is the position of the import that
// asks for the module (NoPos for the main module); it appears only in the
// message of a module that cannot be found. The parsed nodes are made in
// the context's arena.
ParseModuleResult parse_module(const Ident& module_ident, const Position& import_position, bool is_implementation,
                               ReaderContext& rc);

// The same for a module file that is already open (its scanner and the
// modification time that open_scanner reported). Tests, the fuzz target and
// the benchmark read module text from memory through it.
ParseModuleResult parse_opened_module(OpenedScanner opened, const Ident& module_ident,
                                      bool is_implementation, HashTable& hash_table,
                                      bool support_generics, File& error_file, Arena& arena,
                                      const PredefinedIdents& predefined, Arena* body_arena = nullptr,
                                      Arena* late_body_arena = nullptr);

// Deeper nesting than this (brackets, guards, local definitions, types) is
// reported as a parse error instead of being followed, so that no input can
// exhaust the stack. See Note [Nesting depth].
inline constexpr int32_t kMaxParseNesting = 400;

}  // namespace ovc
