#include "parser/postparse.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/containers.h"
#include "core/general.h"
#include "core/predef.h"
#include "platform/heap_top.h"
#include "platform/huge_page_cost.h"
#include "platform/memory.h"

namespace ovc {

namespace {

using PExpr = const ParsedExpr*;
using PDef = const ParsedDefinition*;

// ===========================================================================
// Small services

// The stop for a rule that meets data it has no case for: parser output
// never gets there, so it is an inconsistency of the front end itself.
[[noreturn]] void rule_failure(std::string_view rule) {
  const std::string text = "Run time error, rule '" + std::string(rule) + "' in module 'postparse' does not match\n";
  internal_error(text);
}

// Identifier equality: the same symbol-table cell. An identifier with the
// null cell (a generated one) equals no other identifier. Both are told by
// the cells' addresses (Ptr::isNilCell), and no cell is read: most
// comparisons are of the names of two definitions in a
// row, whose cells, at 1,000,000 lines 24 MB in the order the names were
// first read, collection does not read otherwise, and telling the null cell
// by its owner was a wait for memory per definition.
bool same_ident(const Ident& a, const Ident& b) {
  return a.id_info.sameCell(b.id_info) && !a.id_info.isNilCell();
}

PExpr mk(CollectAdmin& admin, ParsedExpr e) { return admin.cadm_arena->make<ParsedExpr>(std::move(e)); }
// See Note [Lists made in an arena].
PExpr list_expr(CollectAdmin& admin, const PExpr* first, size_t n) {
  return PE_List::make(*admin.cadm_arena, first, n);
}
PExpr list_expr(CollectAdmin& admin, const std::vector<PExpr>& exprs) {
  return list_expr(admin, exprs.data(), exprs.size());
}
// A list written out in place, with no vector made for it.
PExpr list_expr(CollectAdmin& admin, std::initializer_list<PExpr> exprs) {
  return list_expr(admin, exprs.begin(), exprs.size());
}
PDef mk_def(CollectAdmin& admin, ParsedDefinition d) { return admin.cadm_arena->make<ParsedDefinition>(std::move(d)); }

PExpr ident_expr(CollectAdmin& admin, const Ident& id) { return mk(admin, PE_Ident{id}); }

const Ident& predefined_ident(CollectAdmin& admin, int32_t index) {
  if (index < 0 || index >= PredefinedIdents::size()) internal_error("Run Time Error: index out of range\n");
  return (*admin.cadm_predefined)[index];
}

PExpr predefined_expr(CollectAdmin& admin, int32_t index) { return ident_expr(admin, predefined_ident(admin, index)); }

// f applied to the arguments: one PE_List, the function first.
PExpr apply(CollectAdmin& admin, PExpr f, const std::vector<PExpr>& args) {
  std::vector<PExpr> list;
  list.reserve(args.size() + 1);
  list.push_back(f);
  list.insert(list.end(), args.begin(), args.end());
  return list_expr(admin, list);
}

// An infix use as the parser leaves it: [left, operator, right].
PExpr infix(CollectAdmin& admin, PExpr left, int32_t op, PExpr right) {
  return list_expr(admin, {left, predefined_expr(admin, op), right});
}

PExpr int_expr(CollectAdmin& admin, int32_t k) { return mk(admin, PE_Basic(BVInt{k})); }
PExpr true_expr(CollectAdmin& admin) { return mk(admin, PE_Basic(BVB{true})); }
PExpr empty_expr(CollectAdmin& admin) { return mk(admin, PE_Empty{}); }
PExpr wildcard_expr(CollectAdmin& admin) { return mk(admin, PE_WildCard{}); }
PExpr tuple_expr(CollectAdmin& admin, const std::vector<PExpr>& elems) {
  return mk(admin, PE_Tuple{ArenaList<PExpr>(*admin.cadm_arena, elems)});
}

bool is_empty(PExpr e) { return e == nullptr || std::holds_alternative<PE_Empty>(*e); }

UnGuardedExpr unguarded(PExpr e) {
  return UnGuardedExpr{ExprWithLocalDefs{e, LocalDefs(LocalParsedDefs{}), Position(NoPos{})}};
}

Rhs rhs_of(PExpr e) { return Rhs{RhsAlts(unguarded(e)), LocalDefs(LocalParsedDefs{})}; }

PExpr let_expr(CollectAdmin& admin, bool flag, std::vector<PDef> defs, PExpr body) {
  const LocalDefs locals(LocalParsedDefs{ArenaList<PDef>(*admin.cadm_arena, defs)});
  return mk(admin, PE_Let(*admin.cadm_arena, {flag, locals, body}));
}

PDef node_def(CollectAdmin& admin, const Position& pos, PExpr pattern, PExpr value) {
  return mk_def(admin, PD_NodeDef(*admin.cadm_arena, {pos, pattern, rhs_of(value)}));
}

CaseAlt case_alt(PExpr pattern, PExpr value) { return CaseAlt{pattern, rhs_of(value)}; }

Priority infix_priority(bool is_infix) {
  return is_infix ? Priority(Prio{Assoc::NoAssoc, 9}) : Priority(NoPrio{});
}

// The fixity test: an infix alternative fits a declared priority, a prefix
// one fits none.
bool fits(const Priority& priority, bool is_infix) {
  return std::holds_alternative<Prio>(priority) ? is_infix : !is_infix;
}

// The type comes as the box it was parsed in, so that a type taken from
// its specification passes by its pointer (see Note [Collection takes what
// the parsed module holds]).
void fill_fun_def(FunDef& f, const Ident& name, int32_t arity, const Priority& priority,
                  ParsedBodyList bodies, SymbolTypeBox type, const Position& pos,
                  const FunKind& kind) {
  f.fun_symb = name;
  f.fun_arity = arity;
  f.fun_priority = priority;
  f.fun_body.emplace<ParsedBodies>(ParsedBodies{bodies});
  f.fun_type = std::move(type);
  f.fun_pos = pos;
  f.fun_kind = kind;
}

// Made where it stays: a function definition is large, and most are made
// straight into the list that keeps them.
FunDef& add_fun_def(std::vector<FunDef>& out, const Ident& name, int32_t arity, const Priority& priority,
                    ParsedBodyList bodies, SymbolTypeBox type, const Position& pos,
                    const FunKind& kind) {
  FunDef& f = out.emplace_back();
  fill_fun_def(f, name, arity, priority, bodies, std::move(type), pos, kind);
  return f;
}

FunDef make_fun_def(const Ident& name, int32_t arity, const Priority& priority, ParsedBodyList bodies,
                    SymbolTypeBox type, const Position& pos, const FunKind& kind) {
  FunDef f;
  fill_fun_def(f, name, arity, priority, bodies, std::move(type), pos, kind);
  return f;
}

int32_t count(size_t n) { return static_cast<int32_t>(n); }

// A function of one alternative made by collection, its node in the arena
// new nodes go into.
ParsedBodyList one_alternative(const ParsedBody& body, Arena& arena) {
  ParsedBody* node = arena.make<ParsedBody>(body);
  return ParsedBodyList(arena, &node, 1);
}

// Note [Collection takes what the parsed module holds]
// scan_module is handed the parsed main module and reads the definition
// modules itself, so once it has them nothing else reaches their global
// definitions: the lists those nodes hold (function and member types, the
// parts of type definitions and constructors, class, instance and generic
// definitions, imports) are moved into the collected records instead of
// copied, and the emptied nodes stay in their arena until it goes. The
// arena makes its nodes mutable (make hands out a plain pointer); a parsed
// module holds them as const so that the phases after collection, which
// share its expressions, cannot change them. reorganiseDefinitions on its
// own, which is given definitions its caller may look at again, copies.
// Local blocks are taken the same way when the functions that hold them are
// the main module's own (see Note [Local blocks taken where they are ours]);
// otherwise they are copied from, since the walk that reads them is also
// run on trees that stay.
class Taker {
 public:
  explicit Taker(bool take) : take_(take) {}
  // The field's value, moved out of its node when the nodes are ours.
  template <class T>
  T operator()(const T& field) const {
    if (take_) return std::move(const_cast<T&>(field));
    return field;
  }
  // Gives back the room of a list that has been read and is not kept, when
  // the nodes are ours: the room is free for what collection makes next
  // instead of lying unused until the parsed definitions go.
  template <class T>
  void drop(const std::vector<T>& list) const {
    if (take_) std::vector<T>().swap(const_cast<std::vector<T>&>(list));
  }
  // The parsed alternative's node itself when the nodes are ours, which
  // collection then rewrites in place; otherwise a copy of it. See Note
  // [Alternatives made in the form collection keeps].
  ParsedBody* alternative(const PD_FunctionFields& alt, Arena& arena) const {
    if (take_) return const_cast<ParsedBody*>(alt.body);
    return arena.make<ParsedBody>(*alt.body);
  }
  // The symbol type of a type specification, which must have one. A
  // written one is made from its record, which stays as it is, without a
  // box for it on the way. See Note [Written function types kept until they
  // are read].
  SymbolType symbol_type(const SymbolTypeBox& type) const {
    if (const WrittenSymbolType* written = type.written()) return symbol_type_of(*written);
    return (*this)(*type);
  }
  // The same for a node definition: see Note [Node definitions collected
  // where they were parsed].
  NodeDef* node_def(const PD_NodeDefFields& node, Arena& arena) const {
    if (take_) return const_cast<PD_NodeDefFields*>(&node);
    return arena.make<NodeDef>(static_cast<const NodeDef&>(node));
  }

 private:
  bool take_;
};

// ===========================================================================
// The alternative collector

// The kind of a function from the kinds of its alternatives.
FunKind combine_kinds(const FunKind& so_far, const FunKind& next, const Position& pos, CollectAdmin& admin) {
  if (std::holds_alternative<FK_Unknown>(so_far)) return next;
  if (so_far.index() == next.index()) return so_far;
  postparse_error(pos, "illegal combination of function alternatives", admin);
  return so_far;
}

struct CollectedAlternatives {
  ParsedBodyList bodies;
  FunKind kind;
  size_t rest = 0;  // the first definition not taken
};

// The function whose alternatives are taken: its name, arity and fixity,
// and the kind of its first alternative.
struct AlternativesHeading {
  const Ident& name;
  int32_t arity;
  const Priority& priority;
  const FunKind& kind;
};

// Takes the alternatives of name with the given fixity from defs[from]
// onwards, behind first when there is one (an alternative the caller has
// taken already, whose kind and arity are not looked at again). The kind
// messages come in source order and the arity messages after them, the
// last alternative's first: the order in which a collector that checks the
// arity on its way back out of the list writes them. The alternatives are
// counted first, so that the bodies are made in a list of their number.
// The alternatives are the parsed nodes or copies, as take says.
CollectedAlternatives collect_alternatives(const AlternativesHeading& heading, std::span<const PDef> defs, size_t from,
                                           const Taker& take, CollectAdmin& admin,
                                           const PD_FunctionFields* first = nullptr) {
  const Ident& name = heading.name;
  const int32_t arity = heading.arity;
  const Priority& priority = heading.priority;
  auto alternative_at = [&](size_t i) -> const PD_FunctionFields* {
    const auto* alt = get_boxed_if<PD_Function>(defs[i]);
    return alt != nullptr && same_ident(alt->name, name) && fits(priority, alt->is_infix) ? alt : nullptr;
  };
  size_t end = from;
  while (end < defs.size() && alternative_at(end) != nullptr) ++end;
  CollectedAlternatives result{{}, heading.kind, end};
  Arena& arena = *admin.cadm_arena;
  ShortList<ParsedBody*, 4> bodies;
  if (first != nullptr) bodies.push_back(take.alternative(*first, arena));
  std::vector<std::pair<Position, size_t>> wrong_arities;
  for (size_t i = from; i < end; ++i) {
    const PD_FunctionFields& alt = *alternative_at(i);
    const ParsedBody& body = *alt.body;
    result.kind = combine_kinds(result.kind, alt.kind, body.pb_position, admin);
    bodies.push_back(take.alternative(alt, arena));
    if (count(alt.arg_count) != arity) wrong_arities.emplace_back(body.pb_position, alt.arg_count);
  }
  result.bodies = ParsedBodyList(arena, bodies.begin(), bodies.size());
  for (auto it = wrong_arities.rbegin(); it != wrong_arities.rend(); ++it) {
    const std::string n = std::to_string(it->second);
    const char* middle = it->second == 1 ? " argument instead of " : " arguments instead of ";
    postparse_error(it->first, "This alternative has " + n + middle + std::to_string(arity), admin);
  }
  return result;
}

// ===========================================================================
// Type definitions, constructors and selectors

// See Note [Collection takes what the parsed module holds]. The records of
// types, constructors and selectors are made where they stay, at the end of
// their lists. Their lists are one pointer each: see Note [Rare lists held
// through one pointer] in containers.h.
static_assert(sizeof(CheckedTypeDef) <= 152 && sizeof(ConsDef) <= 104 && sizeof(SelectorDef) <= 80);
void add_type_def(std::vector<CheckedTypeDef>& out, const ParsedTypeDef& td, TypeRhs rhs, const Taker& take) {
  CheckedTypeDef& r = out.emplace_back();
  r.td_name = td.td_name;
  r.td_mark = td.td_mark;
  r.td_arity = td.td_arity;
  r.td_args = take(td.td_args);
  r.td_attrs = take(td.td_attrs);
  r.td_aux = take(td.td_aux);
  r.td_rhs = std::move(rhs);
  r.td_attribute = td.td_attribute;
  r.td_pos = td.td_pos;
  r.td_info_list = take(td.td_info_list);
}

// Note [Types of constructors and selectors made after the global definitions]
// Every constructor and every selector has a type of its own in a box of
// its own, a sixth of what the reorganisation of a large module makes. The
// box holds nothing that is not in the parsed definition already, so for
// the main module, whose parsed global definitions are released right
// after the reorganisation (see Note [Global definitions in an arena of
// their own] in parse_original.h), the parts of the types are set aside in
// a short list and the boxes are made once that room is free: the highest
// memory of collection is reached at the end of the reorganisation, where
// both would otherwise be held at once. A selector's type is its field's,
// which its record's constructor has among its arguments. The class
// context that every class member's type begins with waits in the same
// way: it is made from the class, which is there already. So do the
// module's function definitions: see Note [Function definitions made after
// the global definitions].
struct DeferredTypes {
  struct ConsParts {
    std::vector<AType> args;
    StrictnessList strictness;
    int32_t arity = 0;
  };
  // One per constructor, in the order of their list.
  std::vector<ConsParts> constructors;
  // The members of a class: def_members[first_member, end_member).
  struct ClassMembers {
    size_t class_index = 0;
    size_t first_member = 0;
    size_t end_member = 0;
  };
  std::vector<ClassMembers> classes;
  // The module's functions, in the order of their list, and the room that
  // list is made with. The priority is packed into two bytes: there is one
  // of these for every function of the module, all held at the highest
  // memory of collection.
  struct FunctionParts {
    Ident name;
    ParsedBodyList bodies;
    SymbolTypeBox type;
    Position pos;
    int32_t arity = 0;
    FunKind kind;
    int8_t priority_level = -1;  // -1 for NoPrio
    uint8_t priority_assoc = 0;

    FunctionParts(const Ident& name, ParsedBodyList bodies, SymbolTypeBox type, const Position& pos,
                  const Priority& priority, int32_t arity, const FunKind& kind)
        : name(name), bodies(bodies), type(std::move(type)), pos(pos), arity(arity), kind(kind) {
      if (const auto* prio = std::get_if<Prio>(&priority)) {
        priority_level = static_cast<int8_t>(prio->level);
        priority_assoc = static_cast<uint8_t>(prio->assoc);
      }
    }
    Priority priority() const {
      if (priority_level < 0) return NoPrio{};
      return Prio{static_cast<Assoc>(priority_assoc), priority_level};
    }
  };
  static_assert(sizeof(FunctionParts) <= 56);
  std::vector<FunctionParts> functions;
  size_t function_room = 0;
};

// Note [Function definitions made after the global definitions]
// A function definition is more than twice the size of what it is made of
// (its name, alternatives, type box, position, priority, arity and kind):
// most of it is room for what the phases after collection learn. The main
// module's functions are a third of what its reorganisation makes, so they
// are set aside as their parts, as the types of the constructors are, and
// the definitions are made in their list once the parsed global definitions
// are released; the list is made then, with the room for the functions of
// the where blocks. See Note [The lists of a module backed at once].
//
// The list also has room then for what module checking puts after the
// module's own functions: one member function per member of an instance
// and at most one function per generic case. Both are known once the
// reorganisation is done; without the room, the check would move the whole
// list into a larger one to put them there.
//
// Note [Room for the functions case conversion makes]
// Case conversion puts the functions it makes of the cases it lifts behind
// all the others, at the very end of the front end, and how many it makes
// is known only then: a list without room for them was moved whole into a
// larger one, every definition written once more into fresh memory (at
// 1,000,000 lines 38 MB and 7,000 faults, next to the conversion's
// highest memory). So the main module's list is made with room for half as
// many functions again (a module makes about one for every seven of its
// own); a module that makes more is moved as before. The room costs
// only addresses: a list this large has a mapping of its own, and the
// system backs none of the room until the conversion writes a function
// there. Nothing between collection and the conversion makes a new list of
// them; the renumbering moves the definitions within this one.

void set_cons_type(ConsDef& c, std::vector<AType> arg_types, StrictnessList strictness, int32_t arity,
                   CollectAdmin& admin) {
  SymbolType& type = c.cons_type.edit();
  type.st_args = std::move(arg_types);
  type.st_args_strictness = std::move(strictness);
  type.st_arity = arity;
  if (admin.cadm_empty_type_arena != admin.cadm_arena) {
    admin.cadm_empty_type = admin.cadm_arena->make<Type>(TE{});
    admin.cadm_empty_type_arena = admin.cadm_arena;
  }
  type.st_result = AType{TypeAttribute(TA_None{}), admin.cadm_empty_type};
}

// A selector's type until the types are checked: its field's.
void fill_selector_type(SymbolType& type, const AType& field_type) {
  type.st_args_strictness = NotStrict();
  type.st_arity = 0;
  type.st_result = field_type;
}

void set_selector_type(SelectorDef& s, const AType& field_type) { fill_selector_type(s.sd_type.edit(), field_type); }

// Note [Selectors of one field type share their type]
// Until the types are checked, a selector's type is its field's type alone.
// The parser makes one node per type value (see Note [One node per type
// value] in parse_types.cpp), so the fields of one type (all fields of type
// Int, say) have types made of the very same node, and a large module has
// many of them: a selector's box is a seventh of what collection keeps of
// a module's definitions. Such types share one box (see Note [Values shared
// until they are changed] in general.h): collection and what follows it up
// to the check of the type definitions hold one box per field type, and
// that check, which rewrites every selector's type, gives each its own box
// then, but for the fields of one record whose checked types come out the
// same (Note [Selectors of one record and field type share their checked
// type] in check/checktypes.cpp). Only types whose attributes carry no
// data are shared, so that the same nodes and attribute constructors are
// the same type. The types of constructors are not shared: they are fewer
// alike, and their check changes their argument lists in place, which a
// shared box would first copy.
class SelectorTypeBoxes {
 public:
  SharedBox<SymbolType> type_of(const AType& field_type) {
    if (!plain(field_type.at_attribute)) return made(field_type);
    static_assert(std::variant_size_v<TypeAttribute::Base> <= 16);
    const uint64_t key = reinterpret_cast<uintptr_t>(field_type.at_type) << 4 | field_type.at_attribute.index();
    auto [it, fresh] = boxes_.try_emplace(key);
    if (fresh) it->second = made(field_type);
    return it->second;
  }

 private:
  static bool plain(const TypeAttribute& a) {
    return std::visit([](const auto& c) { return std::is_empty_v<std::decay_t<decltype(c)>>; },
                      static_cast<const TypeAttribute::Base&>(a));
  }
  static SharedBox<SymbolType> made(const AType& field_type) {
    SharedBox<SymbolType> box;
    fill_selector_type(box.edit(), field_type);
    return box;
  }

  std::unordered_map<uint64_t, SharedBox<SymbolType>> boxes_;
};

// The parts of a constructor: those of a parsed one, or of a record.
struct ConstructorParts {
  const Ident& name;
  int32_t arity;
  std::vector<AType> arg_types;
  StrictnessList strictness;
  const Priority& priority;
  std::vector<ATypeVar> exi_vars;
  const Position& pos;
};

// A constructor from its parts. Its type is set aside when deferred is
// given.
void add_cons_def(std::vector<ConsDef>& out, ConstructorParts parts, CollectAdmin& admin, DeferredTypes* deferred) {
  const Ident& name = parts.name;
  const int32_t arity = parts.arity;
  std::vector<AType>& arg_types = parts.arg_types;
  StrictnessList& strictness = parts.strictness;
  const Priority& priority = parts.priority;
  std::vector<ATypeVar>& exi_vars = parts.exi_vars;
  const Position& pos = parts.pos;
  ConsDef& c = out.emplace_back();
  c.cons_symb = name;
  if (deferred != nullptr)
    deferred->constructors.push_back(DeferredTypes::ConsParts{std::move(arg_types), std::move(strictness), arity});
  else
    set_cons_type(c, std::move(arg_types), std::move(strictness), arity, admin);
  c.cons_priority = priority;
  c.cons_index = -1;
  c.cons_aux_index = -1;
  c.cons_exi_vars = std::move(exi_vars);
  c.cons_type_ptr = nilPtr<VarInfo>();
  c.cons_pos = pos;
}

void ParsedConstructorToConsDef(std::vector<ConsDef>& out, const ParsedConstructor& pc, CollectAdmin& admin,
                                const Taker& take, DeferredTypes* deferred) {
  add_cons_def(out,
               ConstructorParts{pc.pc_cons_name, pc.pc_cons_arity, take(pc.pc_arg_types), take(pc.pc_args_strictness),
                                pc.pc_cons_prio, take(pc.pc_exi_vars), pc.pc_cons_pos},
               admin, deferred);
}

void ParsedSelectorToSelectorDef(std::vector<SelectorDef>& out, int32_t type_index, const ParsedSelector& ps,
                                 DeferredTypes* deferred) {
  SelectorDef& s = out.emplace_back();
  s.sd_symb = ps.ps_selector_ident;
  s.sd_field = ps.ps_field_ident;
  if (deferred == nullptr) set_selector_type(s, ps.ps_field_type);
  s.sd_number = -1;
  s.sd_type_index = type_index;
  s.sd_type_ptr = nilPtr<VarInfo>();
  s.sd_pos = ps.ps_pos;
}

// Argument i is strict exactly when field i is annotated strict.
StrictnessList field_strictness(const std::vector<ParsedSelector>& fields) {
  int32_t word = 0;
  int32_t index = 0;
  StrictnessList list = NotStrict();
  for (const ParsedSelector& field : fields) {
    std::tie(word, index, list) = field.ps_annotation == AN_Strict ? add_next_strict(word, index, std::move(list))
                                                                   : add_next_not_strict(word, index, std::move(list));
  }
  return word != 0 ? append_strictness(word, std::move(list)) : list;
}

// The three running numbers of a module's types, constructors and selectors.
struct TypeCounters {
  int32_t types = 0;
  int32_t constructors = 0;
  int32_t selectors = 0;
};

void collect_type_definition(const ParsedTypeDef& td, TypeCounters& counters,
                             CollectedDefinitions<CollectedInstance>& out, CollectAdmin& admin, const Taker& take,
                             DeferredTypes* deferred) {
  const int32_t t = counters.types;
  if (const auto* cons = std::get_if<ConsList>(&td.td_rhs)) {
    AlgType alg;
    alg.constructors.reserve(cons->constructors.size());
    for (size_t i = 0; i < cons->constructors.size(); ++i) {
      const ParsedConstructor& pc = cons->constructors[i];
      alg.constructors.push_back(DefinedSymbol{pc.pc_cons_name, pc.pc_cons_arity, counters.constructors + count(i)});
      ParsedConstructorToConsDef(out.def_constructors, pc, admin, take, deferred);
    }
    counters.constructors += count(cons->constructors.size());
    take.drop(cons->constructors);
    add_type_def(out.def_types, td, TypeRhs(std::move(alg)), take);
  } else if (const auto* record = std::get_if<SelectorList>(&td.td_rhs)) {
    RecordType rt;
    const int32_t n = count(record->fields.size());
    std::vector<AType> field_types;
    field_types.reserve(record->fields.size());
    rt.rt_fields.reserve(record->fields.size());
    for (size_t i = 0; i < record->fields.size(); ++i) {
      const ParsedSelector& field = record->fields[i];
      rt.rt_fields.push_back(FieldSymbol{field.ps_field_ident, field.ps_extra, counters.selectors + count(i)});
      field_types.push_back(field.ps_field_type);
      ParsedSelectorToSelectorDef(out.def_selectors, t, field, deferred);
    }
    rt.rt_constructor = DefinedSymbol{record->cons_name, n, counters.constructors};
    rt.rt_flag = record->flag;
    // The record's constructor takes the fields in order.
    add_cons_def(out.def_constructors,
                 ConstructorParts{record->cons_name, n, std::move(field_types), field_strictness(record->fields),
                                  NoPrio{}, take(record->exi_vars), td.td_pos},
                 admin, deferred);
    counters.constructors += 1;
    counters.selectors += n;
    take.drop(record->fields);
    add_type_def(out.def_types, td, TypeRhs(std::move(rt)), take);
  } else if (const auto* syn = std::get_if<TypeSpec>(&td.td_rhs)) {
    add_type_def(out.def_types, td, TypeRhs(SynType{static_cast<const AType&>(*syn)}), take);
  } else if (const auto* abs = std::get_if<EmptyRhs>(&td.td_rhs)) {
    add_type_def(out.def_types, td, TypeRhs(AbstractType{abs->properties}), take);
  } else {
    const auto& abs_syn = std::get<AbstractTypeSpec>(td.td_rhs);
    add_type_def(out.def_types, td, TypeRhs(AbstractSynType{abs_syn.properties, abs_syn.type}), take);
  }
  counters.types += 1;
}

// The companion of a type T: the type "TC;T" whose one constructor, of the
// same name in the expression name space, wraps a T.
ParsedTypeDef tc_type_definition(const ParsedTypeDef& td, CollectAdmin& admin) {
  const std::string name = "TC;" + td.td_name.id_name.str();
  const Ident cons_ident = putIdentInHashTable(name, IC_Expression{}, admin.cadm_hash_table).boxed_ident;
  const Ident type_ident = putIdentInHashTable(name, IC_Type{}, admin.cadm_hash_table).boxed_ident;

  TypeSymbIdent symb = newTypeSymbIdentCAF();
  symb.type_ident = Ident{td.td_name.id_name, td.td_name.id_info};
  symb.type_arity = td.td_arity;
  std::vector<AType> args;
  for (const ATypeVar& v : td.td_args)
    args.push_back(AType{TypeAttribute(TA_None{}), admin.cadm_arena->make<Type>(TV{v.atv_variable})});
  const AType arg_type{TypeAttribute(TA_None{}), admin.cadm_arena->make<Type>(TA{symb, std::move(args)})};

  ParsedConstructor pc;
  pc.pc_cons_name = cons_ident;
  pc.pc_cons_arity = 1;
  pc.pc_arg_types = {arg_type};
  pc.pc_args_strictness = NotStrict();
  pc.pc_cons_prio = NoPrio{};
  pc.pc_cons_pos = td.td_pos;

  ParsedTypeDef tc;
  tc.td_name = Ident{type_ident.id_name, type_ident.id_info};
  tc.td_mark = -1;
  tc.td_arity = td.td_arity;
  tc.td_args = td.td_args;
  tc.td_attrs = td.td_attrs;
  tc.td_rhs = ParsedTypeRhs(ConsList{{std::move(pc)}});
  tc.td_attribute = td.td_attribute;
  tc.td_pos = td.td_pos;
  return tc;
}

std::vector<PDef> add_tc_type_definitions(std::span<const PDef> defs, CollectAdmin& admin) {
  std::vector<PDef> out;
  out.reserve(defs.size());
  for (PDef d : defs) {
    out.push_back(d);
    if (const auto* type = get_boxed_if<PD_Type>(d))
      out.push_back(mk_def(admin, PD_Type(*admin.cadm_arena, {tc_type_definition(type->type_def, admin)})));
  }
  return out;
}

// ===========================================================================
// Classes, instances and generic cases

std::string type_cons_text(const TypeCons& tc) {
  if (const auto* s = std::get_if<TypeConsSymb>(&tc)) return s->symb.type_ident.id_name.str();
  if (const auto* b = std::get_if<TypeConsBasic>(&tc)) return toString(b->basic_type);
  if (std::holds_alternative<TypeConsArrow>(tc)) return "ARROW";
  return std::get<TypeConsVar>(tc).var.tv_name.id_name.str();
}

// The name of a generic case's function: the generic's name, "_" and the
// type constructor's text; not entered in the hash table.
Ident genericIdentToFunIdent(const Ident& generic, const TypeCons& tc, CollectAdmin& admin) {
  return admin.cadm_arena->ident(generic.id_name.str() + "_" + type_cons_text(tc));
}

// Note [Type constructors of generic cases]
// Whether two generic cases are for the same type constructor. (The data
// model's equal_type_cons is for bound types.) Types are not
// bound yet when definitions are collected, so every type constructor still
// has the index {-1, -1} and every type variable the null cell; comparing
// only those would make g{|T|} and g{|U|} written one after the other a
// single case. Bound ones compare by index and cell, unbound ones by the
// identity of their names, which the hash table shares.
bool same_generic_type_cons(const TypeCons& a, const TypeCons& b) {
  if (a.index() != b.index()) return false;
  if (const auto* sa = std::get_if<TypeConsSymb>(&a)) {
    const auto& sb = std::get<TypeConsSymb>(b);
    const Global<int32_t>& ia = sa->symb.type_index;
    const Global<int32_t>& ib = sb.symb.type_index;
    if (ia.glob_object >= 0 && ib.glob_object >= 0)
      return ia.glob_object == ib.glob_object && ia.glob_module == ib.glob_module;
    return same_ident(sa->symb.type_ident, sb.symb.type_ident);
  }
  if (const auto* ba = std::get_if<TypeConsBasic>(&a))
    return ba->basic_type.index() == std::get<TypeConsBasic>(b).basic_type.index();
  if (std::holds_alternative<TypeConsArrow>(a)) return true;
  const TypeVar& va = std::get<TypeConsVar>(a).var;
  const TypeVar& vb = std::get<TypeConsVar>(b).var;
  if (!va.tv_info_ptr.isNil() && !vb.tv_info_ptr.isNil()) return va.tv_info_ptr.sameCell(vb.tv_info_ptr);
  return same_ident(va.tv_name, vb.tv_name);
}

TypeContext class_context(const ClassDef& cd, CollectAdmin& admin) {
  TCClass cls;
  cls.glob_object = DefinedSymbol{cd.class_name, cd.class_arity, -1};
  cls.glob_module = -1;
  std::vector<const Type*> vars;
  for (const TypeVar& v : cd.class_args) vars.push_back(admin.cadm_arena->make<Type>(TV{v}));
  return TypeContext{TypeContextClass(cls), std::move(vars), nilPtr<VarInfo>()};
}

void add_class_context(MemberDef& m, const TypeContext& context) {
  std::vector<TypeContext>& contexts = m.me_type.st_context.edit();
  contexts.insert(contexts.begin(), context);
}

// A member, its class's context put in front of its own unless the class's
// context is to be added later (context null).
MemberDef member_def(const PD_TypeSpecFields& spec, const TypeContext* context, const Taker& take) {
  MemberDef m;
  m.me_symb = spec.name;
  m.me_class = Global<int32_t>{-1, -1};
  m.me_offset = -1;
  m.me_type = take.symbol_type(spec.type);
  if (context != nullptr) add_class_context(m, *context);
  m.me_type_ptr = nilPtr<VarInfo>();
  m.me_pos = spec.pos;
  m.me_priority = spec.priority;
  return m;
}

struct ClassMembers {
  std::vector<MemberDef> members;
  std::vector<FunDef> macros;
};

// Member specifications become members; members with a body, macros.
ClassMembers check_symbols_of_class_members(std::span<const PDef> defs, const TypeContext* context,
                                            CollectAdmin& admin, const Taker& take) {
  ClassMembers result;
  size_t i = 0;
  while (i < defs.size()) {
    if (const auto* spec = get_boxed_if<PD_TypeSpec>(defs[i])) {
      if (spec->type) {
        // Read before the type is taken: taking it leaves the type declaration
        // without one. See Note [Optional values held through one pointer].
        const int32_t arity = spec->arity;
        CollectedAlternatives alts = collect_alternatives(
            AlternativesHeading{spec->name, arity, spec->priority, FK_Unknown{}}, defs, i + 1, take, admin);
        if (alts.bodies.empty())
          result.members.push_back(member_def(*spec, context, take));
        else
          add_fun_def(result.macros, spec->name, arity, spec->priority, std::move(alts.bodies), take(spec->type),
                      spec->pos, FK_Macro{});
        i = alts.rest;
        continue;
      }
      const PD_FunctionFields* alt = i + 1 < defs.size() ? get_boxed_if<PD_Function>(defs[i + 1]) : nullptr;
      if (alt != nullptr && same_ident(alt->name, spec->name) && fits(spec->priority, alt->is_infix)) {
        const int32_t arity = count(alt->arg_count);
        CollectedAlternatives alts = collect_alternatives(
            AlternativesHeading{alt->name, arity, spec->priority, alt->kind}, defs, i + 2, take, admin, alt);
        result.macros.push_back(
            make_fun_def(alt->name, arity, spec->priority, std::move(alts.bodies), No, spec->pos, FK_Macro{}));
        i = alts.rest;
        continue;
      }
      postparse_error(spec->pos, "macro body expected", admin);
      i += alt != nullptr ? 2 : 1;
      continue;
    }
    if (const auto* alt = get_boxed_if<PD_Function>(defs[i])) {
      const int32_t arity = count(alt->arg_count);
      const Priority priority = infix_priority(alt->is_infix);
      CollectedAlternatives alts = collect_alternatives(AlternativesHeading{alt->name, arity, priority, alt->kind},
                                                        defs, i + 1, take, admin, alt);
      result.macros.push_back(
          make_fun_def(alt->name, arity, priority, std::move(alts.bodies), No, alt->body->pb_position, FK_Macro{}));
      i = alts.rest;
      continue;
    }
    // The parser puts nothing else among the members of a class.
    ++i;
  }
  return result;
}

// Members sorted by name (bytes compared unsigned, a prefix first), offsets
// 0, 1, ... and member indices from the module's member counter on.
std::vector<DefinedSymbol> number_class_members(std::vector<MemberDef>& members, int32_t member_counter) {
  // A stable sort takes a buffer even for a single element, and most
  // classes have one member.
  if (members.size() > 1) {
    std::stable_sort(members.begin(), members.end(), [](const MemberDef& a, const MemberDef& b) {
      return a.me_symb.id_name.view() < b.me_symb.id_name.view();
    });
  }
  std::vector<DefinedSymbol> symbols;
  symbols.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    members[i].me_offset = count(i);
    symbols.push_back(DefinedSymbol{members[i].me_symb, members[i].me_type.st_arity, member_counter + count(i)});
  }
  return symbols;
}

// The member functions of an instance.
std::vector<FunDef> collect_member_instances(std::span<const PDef> defs, CollectAdmin& admin, const Taker& take) {
  std::vector<FunDef> result;
  size_t i = 0;
  while (i < defs.size()) {
    if (const auto* alt = get_boxed_if<PD_Function>(defs[i])) {
      const int32_t arity = count(alt->arg_count);
      const Priority priority = infix_priority(alt->is_infix);
      CollectedAlternatives alts = collect_alternatives(AlternativesHeading{alt->name, arity, priority, alt->kind},
                                                        defs, i + 1, take, admin, alt);
      add_fun_def(result, alt->name, arity, priority, std::move(alts.bodies), No, alt->body->pb_position, alts.kind);
      i = alts.rest;
      continue;
    }
    if (const auto* spec = get_boxed_if<PD_TypeSpec>(defs[i])) {
      const PD_FunctionFields* alt = i + 1 < defs.size() ? get_boxed_if<PD_Function>(defs[i + 1]) : nullptr;
      if (alt != nullptr && same_ident(alt->name, spec->name) && fits(spec->priority, alt->is_infix)) {
        const int32_t arity = spec->type ? spec->arity : count(alt->arg_count);
        CollectedAlternatives alts = collect_alternatives(
            AlternativesHeading{alt->name, arity, spec->priority, alt->kind}, defs, i + 1, take, admin);
        add_fun_def(result, alt->name, arity, spec->priority, std::move(alts.bodies), take(spec->type), spec->pos,
                    alts.kind);
        i = alts.rest;
        continue;
      }
      postparse_error(spec->pos, "function body expected", admin);
      ++i;
      continue;
    }
    ++i;
  }
  return result;
}

// The instance's members are left in the parsed one, for a later step.
CollectedInstance collected_instance(const ParsedInstanceAndMembers& pi, const Taker& take) {
  CollectedInstance ci;
  ci.pi_class = pi.pi_class;
  ci.pi_ident = pi.pi_ident;
  ci.pi_types = take(pi.pi_types);
  ci.pi_context = take(pi.pi_context);
  ci.pi_pos = pi.pi_pos;
  ci.pi_specials = take(pi.pi_specials);
  return ci;
}

// A generic case and the cases right after it for the same generic and type
// constructor, made into one case whose body is one function. Returns the
// index of the first definition not taken.
size_t collect_generic_case(const GenericCaseDef& g, std::span<const PDef> defs, size_t i,
                            std::vector<GenericCaseDef>& out, CollectAdmin& admin, const Taker& take) {
  const auto* body = std::get_if<GCB_ParsedBody>(&g.gc_body);
  if (body == nullptr) {
    // The parser gives every case a parsed body; a case without one stays
    // as it is.
    out.push_back(take(g));
    return i + 1;
  }
  Arena& arena = *admin.cadm_arena;
  std::vector<ParsedBody*> bodies{arena.make<ParsedBody>(ParsedBody{ArenaList<PExpr>(arena, body->args), body->rhs, g.gc_pos()})};
  std::vector<std::pair<Position, int32_t>> wrong_arities;
  size_t rest = i + 1;
  while (rest < defs.size()) {
    const auto* h = get_boxed_if<PD_GenericCase>(defs[rest]);
    if (h == nullptr) break;
    const GenericCaseDef& hc = h->generic_case;
    const auto* hbody = std::get_if<GCB_ParsedBody>(&hc.gc_body);
    if (hbody == nullptr || !same_ident(hc.gc_ident, g.gc_ident) || !same_generic_type_cons(hc.gc_type_cons, g.gc_type_cons))
      break;
    bodies.push_back(arena.make<ParsedBody>(ParsedBody{ArenaList<PExpr>(arena, hbody->args), hbody->rhs, hc.gc_pos()}));
    if (hc.gc_arity != g.gc_arity) wrong_arities.emplace_back(hc.gc_pos(), hc.gc_arity);
    ++rest;
  }
  for (auto it = wrong_arities.rbegin(); it != wrong_arities.rend(); ++it) {
    postparse_error(it->first,
                    "This generic alternative has " + std::to_string(it->second) + " argument" +
                        (it->second == 1 ? "" : "s") + " instead of " + std::to_string(g.gc_arity),
                    admin);
  }
  // The case is read before it is taken.
  FunDef fun = make_fun_def(genericIdentToFunIdent(g.gc_ident, g.gc_type_cons, admin), g.gc_arity, NoPrio{},
                            ParsedBodyList(arena, bodies), No, g.gc_pos(), FK_Function{false});
  GenericCaseDef collected = take(g);
  collected.gc_body = GenericCaseBody(GCB_FunDef{std::move(fun)});
  out.push_back(std::move(collected));
  return rest;
}

}  // namespace

// ===========================================================================
// The error report

void postparse_error(const Position& pos, std::string_view message, CollectAdmin& admin) {
  File& f = admin.cadm_error_admin.pea_file;
  if (const auto fp = pos.fun_pos()) {
    f << "Error [" << fp->file_name << "," << fp->line << "," << fp->fun_name << "]: " << message << ".\n";
  } else if (const auto lp = pos.line_pos()) {
    f << "Error [" << lp->file_name << "," << lp->line << "]: " << message << ".\n";
  } else {
    // Definitions always come with a file and line; should one not, the
    // message still says what is wrong.
    f << "Error [???]: " << message << ".\n";
  }
  admin.cadm_error_admin.pea_ok = false;
}

// ===========================================================================
// Function definitions from alternatives

// Note [Order of the messages of the reorganisation]
// The definitions are taken from the front, and most rules report as they
// go. Two rules report only after everything that follows them in the
// module has been collected: a typed specification's own message ("function
// body expected", "function body not allowed in definition module") and an
// instance with its members. Those are kept on a stack of deferred steps
// that runs, the latest first, once the list is done; the results of a
// deferred instance go into the place it holds in source order.
namespace {

// The local functions of the where block of an alternative, and of theirs,
// as reorganise_local_definitions will make them: a function per run of
// alternatives of one name, not counting node definitions. Blocks nested
// deeper than the bound are not looked at.
size_t count_local_functions(const Rhs& rhs, int depth) {
  constexpr int kMostCountedDepth = 16;
  const auto* block = rhs.rhs_locals.parsed();
  if (block == nullptr || depth > kMostCountedDepth) return 0;
  size_t n = 0;
  const PD_FunctionFields* previous = nullptr;
  for (PDef d : block->defs) {
    const auto* alt = get_boxed_if<PD_Function>(d);
    if (alt != nullptr && alt->body->pb_args.empty() && std::holds_alternative<FK_NodeDefOrFunction>(alt->kind)) alt = nullptr;
    if (alt != nullptr) {
      if (previous == nullptr || !same_ident(previous->name, alt->name)) ++n;
      n += count_local_functions(alt->body->pb_rhs, depth + 1);
    }
    previous = alt;
  }
  return n;
}

}  // namespace

// See Note [Definitions counted as they are parsed] in definition_counts.h.
void DefinitionCounter::add(PDef d) {
  DefinitionCounts& n = counts_;
  const auto* alt = get_boxed_if<PD_Function>(d);
  if (alt != nullptr && (previous_ == nullptr || !same_ident(previous_->name, alt->name))) ++n.functions;
  // Most alternatives have no where block, and those are not called for.
  if (alt != nullptr) {
    const auto* block = alt->body->pb_rhs.rhs_locals.parsed();
    if (block != nullptr && !block->defs.empty()) n.local_functions += count_local_functions(alt->body->pb_rhs, 0);
  }
  previous_ = alt;
  if (alt != nullptr) return;
  if (const auto* type = get_boxed_if<PD_Type>(d)) {
    ++n.types;
    if (const auto* cons = std::get_if<ConsList>(&type->type_def.td_rhs)) n.constructors += cons->constructors.size();
    if (const auto* record = std::get_if<SelectorList>(&type->type_def.td_rhs)) {
      n.constructors += 1;
      n.selectors += record->fields.size();
    }
  } else if (const auto* cls = get_boxed_if<PD_Class>(d)) {
    ++n.classes;
    for (PDef m : cls->members) {
      const auto* spec = get_boxed_if<PD_TypeSpec>(m);
      if (spec != nullptr && spec->type) ++n.members;
    }
  } else if (std::holds_alternative<PD_Instance>(*d)) {
    ++n.instances;
  } else if (const auto* insts = get_boxed_if<PD_Instances>(d)) {
    n.instances += insts->instances.size();
  } else if (std::holds_alternative<PD_Generic>(*d)) {
    ++n.generics;
  } else if (std::holds_alternative<PD_GenericCase>(*d)) {
    ++n.generic_cases;
  } else if (const auto* derive = get_boxed_if<PD_Derive>(d)) {
    n.generic_cases += derive->cases.size();
  } else if (const auto* imports = get_boxed_if<PD_Import>(d)) {
    n.imports += imports->imports.size();
  } else if (const auto* objects = get_boxed_if<PD_ImportedObjects>(d)) {
    n.imported_objects += objects->objects.size();
  }
}

DefinitionCounts count_definitions(std::span<const PDef> defs) {
  DefinitionCounter counter;
  for (PDef d : defs) counter.add(d);
  return counter.counts();
}

namespace {

// Note [The lists of a module backed at once]
// The lists of a large module's functions, types, constructors, fields,
// classes, members and instances are megabytes of fresh memory, filled
// front to back right after they are made; backed by the system a page at
// each first write they cost a fault per 4 KB, a large part of the time of
// the reorganisation. So a large list is backed as a whole when it is made,
// as a large arena chunk is (see Note [Backing fresh memory at once] in
// platform/memory.h). The room for the functions of the where blocks is
// left to be backed as the collection of the bodies fills it: backed now,
// it would be memory held at the peak of the phase, which is reached right
// after the reorganisation.
template <class T>
void reserve_backed(std::vector<T>& list, size_t n, size_t filled_now) {
  constexpr size_t kBackedAtOnceBytes = size_t{256} << 10;
  list.reserve(n);
  if (filled_now * sizeof(T) >= kBackedAtOnceBytes) back_fresh_memory(list.data(), filled_now * sizeof(T));
}
template <class T>
void reserve_backed(std::vector<T>& list, size_t n) {
  reserve_backed(list, n, n);
}

// Note [Room for the class dictionaries]
// Module checking puts a dictionary of each class behind the module's own
// definitions: a type, its constructor, and a field per member and per
// context. Lists made at their length were moved whole into larger ones
// for that, every type, constructor and field written once more into
// fresh memory (at 100,000 lines 3 MB, 2 M instructions), while the check
// of the bodies was still to come. So the lists of types, constructors
// and fields are made with room for them: one of each per class, and a
// field per member and one more per class, which serves a class of one
// context; a module whose classes have more contexts moves its fields as
// before. The room costs only addresses until the dictionaries are
// written (it is not backed with the rest), and nothing between
// collection and the check makes new lists of these definitions.
void reserve_for(const DefinitionCounts& n, ReorganisedDefinitions& r, DeferredTypes* deferred) {
  CollectedDefinitions<CollectedInstance>& out = r.collected;
  // With room for the functions of the where blocks, which the main
  // module's new functions are mostly and which follow its own in this list.
  // See Note [The lists of a module backed at once].
  if (deferred != nullptr) {
    // See Note [Function definitions made after the global definitions].
    reserve_backed(deferred->functions, n.functions);
    deferred->function_room = n.functions + n.local_functions;
  } else {
    reserve_backed(r.functions, n.functions + n.local_functions, n.functions);
  }
  // See Note [Room for the class dictionaries].
  reserve_backed(out.def_types, n.types + n.classes, n.types);
  reserve_backed(out.def_constructors, n.constructors + n.classes, n.constructors);
  reserve_backed(out.def_selectors, n.selectors + n.members + n.classes, n.selectors);
  reserve_backed(out.def_classes, n.classes);
  reserve_backed(out.def_members, n.members);
  reserve_backed(out.def_instances, n.instances);
  out.def_generics.reserve(n.generics);
  out.def_generic_cases.reserve(n.generic_cases);
  r.imports.reserve(n.imports);
  r.imported_objects.reserve(n.imported_objects);
}

// The types set aside by the reorganisation, in their boxes. See Note
// [Types of constructors and selectors made after the global definitions].
void make_deferred_types(ReorganisedDefinitions& r, DeferredTypes&& deferred, CollectAdmin& admin) {
  // See Note [Function definitions made after the global definitions].
  size_t checked_later = r.collected.def_generic_cases.size();
  for (const CollectedInstance& ci : r.collected.def_instances) checked_later += ci.pi_members.size();
  // See Note [Room for the functions case conversion makes].
  const size_t converted_later = deferred.function_room / 2;
  reserve_backed(r.functions, deferred.function_room + checked_later + converted_later, deferred.functions.size());
  for (DeferredTypes::FunctionParts& f : deferred.functions)
    add_fun_def(r.functions, f.name, f.arity, f.priority(), f.bodies, std::move(f.type), f.pos, f.kind);
  deferred.functions = {};
  CollectedDefinitions<CollectedInstance>& defs = r.collected;
  // See Note [Selectors of one field type share their type].
  SelectorTypeBoxes selector_types;
  for (const CheckedTypeDef& td : defs.def_types) {
    const auto* record = std::get_if<RecordType>(&td.td_rhs);
    if (record == nullptr) continue;
    const std::vector<AType>& fields =
        deferred.constructors[static_cast<size_t>(record->rt_constructor.ds_index)].args;
    for (size_t k = 0; k < record->rt_fields.size(); ++k)
      defs.def_selectors[static_cast<size_t>(record->rt_fields[k].fs_index)].sd_type = selector_types.type_of(fields[k]);
  }
  for (size_t i = 0; i < deferred.constructors.size(); ++i) {
    DeferredTypes::ConsParts& parts = deferred.constructors[i];
    set_cons_type(defs.def_constructors[i], std::move(parts.args), std::move(parts.strictness), parts.arity, admin);
  }
  for (const DeferredTypes::ClassMembers& c : deferred.classes) {
    const TypeContext context = class_context(defs.def_classes[c.class_index], admin);
    for (size_t i = c.first_member; i < c.end_member; ++i) add_class_context(defs.def_members[i], context);
  }
  deferred = DeferredTypes{};
}

// A step of the reorganisation that runs after the rest of the module: a
// typed specification's own message, or an instance with its members. See
// Note [Order of the messages of the reorganisation].
struct DeferredStep {
  // The instance and its place among the instances; nullptr for a message.
  const ParsedInstanceAndMembers* instance = nullptr;
  size_t slot = 0;
  Position pos;
  const char* message = nullptr;
};

}  // namespace

namespace {

// See Note [Collection takes what the parsed module holds]. With
// deferred_types the types of the constructors and selectors and the
// function definitions are set aside there (see Note [Types of constructors
// and selectors made after the global definitions]).
// The reader's counts of the definitions given are taken where it made
// them; see Note [Definitions counted as they are parsed].
ReorganisedDefinitions reorganise_definitions(bool is_implementation, bool type_info, std::span<const PDef> given,
                                              const std::optional<DefinitionCounts>& counted, const Taker& take,
                                              CollectAdmin& admin, DeferredTypes* deferred_types = nullptr) {
  // With companion types the definitions are a list of their own; without,
  // those given.
  std::vector<PDef> with_companions;
  if (type_info) with_companions = add_tc_type_definitions(given, admin);
  const std::span<const PDef> defs = type_info ? std::span<const PDef>(with_companions) : given;
  ReorganisedDefinitions r;
  // The companion types are not among those the reader counted.
  const DefinitionCounts counts = counted.has_value() && !type_info ? *counted : count_definitions(defs);
  reserve_for(counts, r, deferred_types);
  if (deferred_types != nullptr) {
    deferred_types->constructors.reserve(counts.constructors);
    deferred_types->classes.reserve(counts.classes);
  }
  CollectedDefinitions<CollectedInstance>& out = r.collected;
  TypeCounters counters;
  int32_t member_counter = 0;
  std::vector<DeferredStep> deferred;
  deferred.reserve(counts.instances);

  // A function of the module's list, set aside as its parts for the main
  // module.
  auto add_function = [&](const Ident& name, int32_t arity, const Priority& priority, ParsedBodyList bodies,
                          SymbolTypeBox type, const Position& pos, const FunKind& kind) {
    if (deferred_types == nullptr)
      add_fun_def(r.functions, name, arity, priority, bodies, std::move(type), pos, kind);
    else
      deferred_types->functions.emplace_back(name, bodies, std::move(type), pos, priority, arity, kind);
  };
  // Macros go to their own list, every other function to the functions.
  auto add_function_or_macro = [&](const Ident& name, int32_t arity, const Priority& priority,
                                   ParsedBodyList bodies, const Position& pos, const FunKind& kind) {
    if (std::holds_alternative<FK_Macro>(kind))
      add_fun_def(out.def_macros, name, arity, priority, bodies, No, pos, kind);
    else
      add_function(name, arity, priority, bodies, No, pos, kind);
  };
  auto add_instance = [&](const ParsedInstanceAndMembers* pi) {
    const size_t slot = out.def_instances.size();
    out.def_instances.push_back(collected_instance(*pi, take));
    deferred.push_back(DeferredStep{pi, slot, pi->pi_pos, nullptr});
  };
  auto run_instance = [&](const DeferredStep& step) {
    std::vector<FunDef> members = collect_member_instances(step.instance->pi_members, admin, take);
    if (!is_implementation && !members.empty()) {
      postparse_error(step.pos, "instance specifications of members not allowed", admin);
      members.clear();
    }
    out.def_instances[step.slot].pi_members = std::move(members);
  };

  size_t i = 0;
  while (i < defs.size()) {
    const ParsedDefinition& d = *defs[i];
    if (const auto* alt = get_boxed_if<PD_Function>(&d)) {
      const int32_t arity = count(alt->arg_count);
      const Priority priority = infix_priority(alt->is_infix);
      CollectedAlternatives alts = collect_alternatives(AlternativesHeading{alt->name, arity, priority, alt->kind},
                                                        defs, i + 1, take, admin, alt);
      add_function_or_macro(alt->name, arity, priority, alts.bodies, alt->body->pb_position, alts.kind);
      i = alts.rest;
    } else if (const auto* spec = get_boxed_if<PD_TypeSpec>(&d)) {
      if (!spec->type) {
        // A priority declaration: the next alternative is the function's.
        const PD_FunctionFields* next = i + 1 < defs.size() ? get_boxed_if<PD_Function>(defs[i + 1]) : nullptr;
        if (next == nullptr) {
          postparse_error(spec->pos, "function alternative expected (2)", admin);
          i += 1;
        } else if (!same_ident(next->name, spec->name)) {
          postparse_error(spec->pos, "function alternative for " + spec->name.id_name.str() + " expected", admin);
          i += 2;
        } else if (!fits(spec->priority, next->is_infix)) {
          postparse_error(spec->pos, "infix of type specification and alternative should match", admin);
          i += 2;
        } else {
          const int32_t arity = count(next->arg_count);
          CollectedAlternatives alts = collect_alternatives(
              AlternativesHeading{next->name, arity, spec->priority, next->kind}, defs, i + 2, take, admin, next);
          add_function_or_macro(next->name, arity, spec->priority, alts.bodies, spec->pos, alts.kind);
          i = alts.rest;
        }
      } else {
        const int32_t arity = spec->arity;
        CollectedAlternatives alts = collect_alternatives(
            AlternativesHeading{spec->name, arity, spec->priority, FK_Unknown{}}, defs, i + 1, take, admin);
        const Position pos = spec->pos;
        if (alts.bodies.empty()) {
          out.def_funtypes.push_back(FunType{spec->name, arity, spec->priority, take.symbol_type(spec->type), spec->pos,
                                             take(spec->specials).value(), nilPtr<VarInfo>()});
          if (is_implementation)
            deferred.push_back(DeferredStep{nullptr, 0, pos, "function body expected"});
        } else {
          add_function(spec->name, arity, spec->priority, alts.bodies, take(spec->type), pos, alts.kind);
          if (!is_implementation)
            deferred.push_back(DeferredStep{nullptr, 0, pos, "function body not allowed in definition module"});
        }
        i = alts.rest;
      }
    } else if (const auto* type = get_boxed_if<PD_Type>(&d)) {
      collect_type_definition(type->type_def, counters, out, admin, take, deferred_types);
      ++i;
    } else if (const auto* cls = get_boxed_if<PD_Class>(&d)) {
      // See Note [Types of constructors and selectors made after the global definitions].
      Optional<TypeContext> context;
      if (deferred_types == nullptr) context = class_context(cls->class_def, admin);
      ClassMembers members =
          check_symbols_of_class_members(cls->members, context ? &*context : nullptr, admin, take);
      if (deferred_types != nullptr)
        deferred_types->classes.push_back(DeferredTypes::ClassMembers{
            out.def_classes.size(), out.def_members.size(), out.def_members.size() + members.members.size()});
      ClassDef cd = take(cls->class_def);
      cd.class_members = number_class_members(members.members, member_counter);
      member_counter += count(members.members.size());
      out.def_classes.push_back(std::move(cd));
      for (MemberDef& m : members.members) out.def_members.push_back(std::move(m));
      for (FunDef& m : members.macros) out.def_macros.push_back(std::move(m));
      ++i;
    } else if (const auto* inst = get_boxed_if<PD_Instance>(&d)) {
      add_instance(&inst->instance);
      ++i;
    } else if (const auto* insts = get_boxed_if<PD_Instances>(&d)) {
      for (const ParsedInstanceAndMembers& pi : insts->instances) add_instance(&pi);
      ++i;
    } else if (const auto* gen = get_boxed_if<PD_Generic>(&d)) {
      out.def_generics.push_back(take(gen->generic));
      ++i;
    } else if (const auto* gc = get_boxed_if<PD_GenericCase>(&d)) {
      i = collect_generic_case(gc->generic_case, defs, i, out.def_generic_cases, admin, take);
    } else if (const auto* derive = get_boxed_if<PD_Derive>(&d)) {
      // See Note [Type numbers after a derive declaration].
      for (const GenericCaseDef& c : derive->cases) out.def_generic_cases.push_back(take(c));
      ++i;
    } else if (const auto* imports = get_boxed_if<PD_Import>(&d)) {
      for (const Import& imp : imports->imports) r.imports.push_back(take(imp));
      ++i;
    } else if (const auto* objects = get_boxed_if<PD_ImportedObjects>(&d)) {
      for (const ImportedObject& o : objects->objects) r.imported_objects.push_back(take(o));
      ++i;
    } else if (const auto* node = get_boxed_if<PD_NodeDef>(&d)) {
      // The parser reports a node definition at the global level; should
      // one arrive all the same, it is said so rather than lost silently.
      postparse_error(node->nd_position, "node definitions are only allowed as local definitions", admin);
      ++i;
    } else {
      // PD_Erroneous: its error has been reported by the parser.
      ++i;
    }
  }
  for (auto it = deferred.rbegin(); it != deferred.rend(); ++it) {
    if (it->instance != nullptr)
      run_instance(*it);
    else
      postparse_error(it->pos, it->message, admin);
  }
  return r;
}

}  // namespace

ReorganisedDefinitions reorganiseDefinitions(bool is_implementation, bool type_info, const std::vector<PDef>& given,
                                             CollectAdmin& admin) {
  return reorganise_definitions(is_implementation, type_info, given, std::nullopt, Taker(false), admin);
}

// Note [Type numbers after a derive declaration]
// A derive declaration adds generic cases and no type definition, so it
// takes no type number: every type definition's number, and the record
// index its selectors carry, stays its place among the module's type
// definitions.

// ===========================================================================
// Local definitions

namespace {

// The local definitions of one scope, read where they are (a block's
// definitions stay in the arena): its node definitions onto the end of
// node_defs, its functions onto the end of functions. The alternatives,
// node definitions and types are taken from the parsed nodes or copied, as
// take says.
void reorganise_local_definitions(std::span<const PDef> defs, std::vector<NodeDef*>& node_defs,
                                  std::vector<FunDef>& functions, const Taker& take, CollectAdmin& admin) {
  auto node_def_of = [&admin](PExpr pattern, const Rhs& rhs, const Position& pos) {
    return admin.cadm_arena->make<NodeDef>(NodeDef{pattern, rhs.rhs_alts, rhs.rhs_locals, pos});
  };
  // Rules 3 and 4 below: one alternative with what follows it.
  auto untyped = [&](const PD_FunctionFields& alt, size_t i) -> size_t {
    if (alt.body->pb_args.empty() && std::holds_alternative<FK_NodeDefOrFunction>(alt.kind)) {
      node_defs.push_back(node_def_of(ident_expr(admin, alt.name), alt.body->pb_rhs, alt.body->pb_position));
      return i + 1;
    }
    const int32_t arity = count(alt.arg_count);
    const Priority priority = infix_priority(alt.is_infix);
    CollectedAlternatives alts =
        collect_alternatives(AlternativesHeading{alt.name, arity, priority, alt.kind}, defs, i + 1, take, admin, &alt);
    add_fun_def(functions, alt.name, arity, priority, std::move(alts.bodies), No, alt.body->pb_position, alts.kind);
    return alts.rest;
  };

  size_t i = 0;
  while (i < defs.size()) {
    const ParsedDefinition& d = *defs[i];
    if (const auto* node = get_boxed_if<PD_NodeDef>(&d)) {
      node_defs.push_back(take.node_def(*node, *admin.cadm_arena));
      ++i;
    } else if (const auto* alt = get_boxed_if<PD_Function>(&d)) {
      i = untyped(*alt, i);
    } else if (const auto* spec = get_boxed_if<PD_TypeSpec>(&d)) {
      const ParsedDefinition* next = i + 1 < defs.size() ? defs[i + 1] : nullptr;
      const auto* next_alt = next != nullptr ? get_boxed_if<PD_Function>(next) : nullptr;
      const auto* next_node = next != nullptr ? get_boxed_if<PD_NodeDef>(next) : nullptr;
      const auto* node_ident = next_node != nullptr ? std::get_if<PE_Ident>(next_node->nd_dst) : nullptr;
      if (next_alt != nullptr) {
        if (std::holds_alternative<FK_Caf>(next_alt->kind)) {
          postparse_error(next_alt->body->pb_position, "No typespecification for local graph definitions allowed", admin);
          i += 2;
        } else if (same_ident(next_alt->name, spec->name) && fits(spec->priority, next_alt->is_infix)) {
          const int32_t arity = spec->type ? spec->arity : count(next_alt->arg_count);
          CollectedAlternatives alts = collect_alternatives(
              AlternativesHeading{spec->name, arity, spec->priority, next_alt->kind}, defs, i + 1, take, admin);
          add_fun_def(functions, next_alt->name, arity, spec->priority, std::move(alts.bodies), take(spec->type),
                      spec->pos, alts.kind);
          i = alts.rest;
        } else {
          postparse_error(next_alt->body->pb_position, "function body expected", admin);
          i = untyped(*next_alt, i + 1);
        }
      } else if (node_ident != nullptr) {
        if (!same_ident(*node_ident, spec->name) || !std::holds_alternative<NoPrio>(spec->priority)) {
          postparse_error(next_node->nd_position, "function body expected", admin);
        } else if (!spec->type || spec->arity != 0) {
          postparse_error(next_node->nd_position, "this alternative has not enough arguments", admin);
        } else {
          add_fun_def(functions, *node_ident, 0, spec->priority,
                      one_alternative(ParsedBody{{}, next_node->rhs(), next_node->nd_position}, *admin.cadm_arena),
                      take(spec->type), spec->pos, FK_Function{false});
        }
        i += 2;
      } else {
        postparse_error(spec->pos, "function body expected", admin);
        ++i;
      }
    } else {
      // Only alternatives, node definitions and type specifications are
      // read as local definitions; the parser reports anything else.
      ++i;
    }
  }
}

}  // namespace

ReorganisedLocalDefinitions reorganiseLocalDefinitions(const std::vector<PDef>& defs, CollectAdmin& admin) {
  ReorganisedLocalDefinitions r;
  // A block is a few definitions, nearly all of them node definitions or
  // the alternatives of a function or two.
  std::vector<NodeDef*> node_defs;
  node_defs.reserve(defs.size());
  reorganise_local_definitions(defs, node_defs, r.functions, Taker(false), admin);
  r.node_defs.reserve(node_defs.size());
  for (const NodeDef* n : node_defs) r.node_defs.push_back(*n);
  return r;
}

// ===========================================================================
// Generated identifiers and local function definitions

Ident fresh_ident(std::string_view prefix, const LineAndColumn& pos, CollectAdmin& admin) {
  const std::string name =
      std::string(prefix) + ";" + std::to_string(pos.lc_line) + ";" + std::to_string(pos.lc_column);
  return putIdentInHashTable(name, IC_Expression{}, admin.cadm_hash_table).boxed_ident;
}

namespace {

PExpr fresh_ident_expr(std::string_view prefix, const LineAndColumn& pos, CollectAdmin& admin) {
  return ident_expr(admin, fresh_ident(prefix, pos, admin));
}

// The function a lambda becomes.
FunDef make_local_fun_def(const Ident& name, std::vector<PExpr> args, PExpr body, const Position& pos,
                          Arena& arena) {
  const LocalDefs none = CollectedLocalDefs(arena, {IndexRange{0, 0}, {}, true});
  Rhs rhs{RhsAlts(UnGuardedExpr{ExprWithLocalDefs{body, none, Position(NoPos{})}}), none};
  const int32_t arity = count(args.size());
  return make_fun_def(name, arity, NoPrio{}, one_alternative(ParsedBody{ArenaList<PExpr>(arena, args), rhs, pos}, arena),
                      No, pos, FK_Function{true});
}

// Numbers the functions from the counter on and keeps them; see Note [The
// list of new functions].
// The functions moved to the end of the new ones; the list is left empty,
// with its room.
IndexRange move_new_functions(std::vector<FunDef>& functions, CollectAdmin& admin) {
  const int32_t first = admin.cadm_fun_counter;
  for (FunDef& f : functions) admin.cadm_new_functions.push_back(std::move(f));
  admin.cadm_fun_counter += count(functions.size());
  functions.clear();
  return IndexRange{first, admin.cadm_fun_counter};
}

IndexRange add_new_functions(std::vector<FunDef> functions, CollectAdmin& admin) {
  return move_new_functions(functions, admin);
}

// ===========================================================================
// Array denotations and dot-dot expressions

PExpr apply_expr(CollectAdmin& admin, PExpr f, PExpr a) {
  if (const auto* list = std::get_if<PE_List>(f)) {
    std::vector<PExpr> exprs = list->exprs.vec();
    exprs.push_back(a);
    return list_expr(admin, exprs);
  }
  return list_expr(admin, {f, a});
}


// update (... (update (_createArray n) (n-1) e[n-1]) ...) 0 e[0]
PExpr transform_array_denotation(const std::vector<PExpr>& elems, CollectAdmin& admin) {
  const int32_t n = count(elems.size());
  PExpr array = apply_expr(admin, predefined_expr(admin, PD_InternalCreateArray), int_expr(admin, n));
  for (int32_t i = n - 1; i >= 0; --i) {
    PExpr e = apply_expr(admin, predefined_expr(admin, PD_update), array);
    e = apply_expr(admin, e, int_expr(admin, i));
    array = apply_expr(admin, e, elems[static_cast<size_t>(i)]);
  }
  return array;
}

PExpr transform_sequence(const Sequence& sequence, CollectAdmin& admin) {
  if (const auto* s = std::get_if<SQ_From>(&sequence))
    return apply(admin, predefined_expr(admin, s->index), {s->first});
  if (const auto* s = std::get_if<SQ_FromThen>(&sequence))
    return apply(admin, predefined_expr(admin, s->index), {s->first, s->second});
  if (const auto* s = std::get_if<SQ_FromTo>(&sequence))
    return apply(admin, predefined_expr(admin, s->index), {s->first, s->last});
  const auto& s = std::get<SQ_FromThenTo>(sequence);
  return apply(admin, predefined_expr(admin, s.index), {s.first, s.second, s.last});
}

// ===========================================================================
// Comprehension generators

// The pieces of a loop one generator contributes.
struct TransformedGenerator {
  std::pair<std::vector<PDef>, std::vector<PExpr>> tg_init;  // definitions, start arguments
  std::vector<PExpr> tg_params;
  PExpr tg_end_test = nullptr;
  PExpr tg_more_pattern = nullptr;
  PExpr tg_element = nullptr;
  bool tg_element_is_uselect = false;
  PExpr tg_pattern = nullptr;
  std::vector<PExpr> tg_next_args;
  Ident tg_first_case;
  Ident tg_case2;
};

// The last admissible index of one generator that shares the index, with
// the definitions it needs and a variable the bound can be named by.
struct BoundEntry {
  std::vector<PDef> defs;
  PExpr bound = nullptr;
  PExpr variable = nullptr;
};

// The index the parallel generators of one qualifier share, and the bounds
// of those that bound it, in generator order.
struct SharedIndex {
  PExpr index = nullptr;
  std::vector<BoundEntry> entries;
};
using SharedIndexState = Optional<SharedIndex>;

struct ExpandedGenerator {
  TransformedGenerator tg;
  int32_t n = 0;  // 1-based place of the start argument that holds the shared bound, or 0
  SharedIndexState state;
};

bool is_zero_literal(PExpr e) {
  const auto* basic = std::get_if<PE_Basic>(e);
  if (basic == nullptr) return false;
  const BasicValue value = basic->value();
  if (const auto* i = std::get_if<BVI>(&value)) return i->text == "0";
  if (const auto* i = std::get_if<BVInt>(&value)) return i->value == 0;
  return false;
}

bool is_overloaded_list_generator(GeneratorKind kind) { return kind == GeneratorKind::IsOverloadedListGenerator; }

int32_t generator_cons_index(GeneratorKind kind) {
  return kind == GeneratorKind::IsListGenerator ? PD_ConsSymbol : PD_OverloadedConsSymbol;
}

PExpr generator_cons_expr(CollectAdmin& admin, PExpr head, GeneratorKind kind, PExpr tail) {
  return list_expr(admin, {predefined_expr(admin, generator_cons_index(kind)), head, tail});
}

const Sequence* sequence_of(PExpr e) {
  const auto* s = get_boxed_if<PE_Sequ>(e);
  return s != nullptr ? &s->sequence : nullptr;
}

ExpandedGenerator expand_array_generator(PExpr p, PExpr e, const LineAndColumn& pos, IdentName file,
                                         SharedIndexState state, CollectAdmin& admin) {
  PExpr g_a = fresh_ident_expr("g_a", pos, admin);
  PExpr g_s = fresh_ident_expr("g_s", pos, admin);
  PExpr g_s2 = fresh_ident_expr("g_s2", pos, admin);
  PExpr g_a2 = fresh_ident_expr("g_a2", pos, admin);
  ExpandedGenerator r;
  TransformedGenerator& tg = r.tg;
  tg.tg_first_case = fresh_ident("g_c1", pos, admin);
  tg.tg_case2 = fresh_ident("g_c2", pos, admin);
  PDef size_def = node_def(admin, LinePos{file, pos.lc_line}, tuple_expr(admin, {g_s, g_a2}),
                           apply(admin, predefined_expr(admin, PD_usize), {e}));
  PExpr bound = infix(admin, g_s, PD_MinusOp, int_expr(admin, 1));
  PExpr index = nullptr;
  tg.tg_element_is_uselect = true;
  tg.tg_pattern = tuple_expr(admin, {p, g_a});
  if (!state) {
    PExpr g_i = fresh_ident_expr("g_i", pos, admin);
    index = g_i;
    tg.tg_init = {{size_def}, {int_expr(admin, 0), bound, g_a2}};
    tg.tg_params = {g_i, g_s, g_a};
    tg.tg_end_test = infix(admin, g_i, PD_LessOrEqualOp, g_s);
    tg.tg_more_pattern = true_expr(admin);
    tg.tg_next_args = {apply(admin, predefined_expr(admin, PD_inc), {g_i}), g_s, g_a};
    r.n = 2;
    r.state = SharedIndex{g_i, {BoundEntry{{}, bound, g_s2}}};
  } else if (state->entries.empty()) {
    index = state->index;
    tg.tg_init = {{size_def}, {bound, g_a2}};
    tg.tg_params = {g_s, g_a};
    tg.tg_end_test = infix(admin, index, PD_LessOrEqualOp, g_s);
    tg.tg_more_pattern = true_expr(admin);
    tg.tg_next_args = {g_s, g_a};
    r.n = 1;
    r.state = SharedIndex{index, {BoundEntry{{}, bound, g_s2}}};
  } else {
    index = state->index;
    tg.tg_init = {{}, {g_a2}};
    tg.tg_params = {g_a};
    tg.tg_end_test = empty_expr(admin);
    tg.tg_more_pattern = empty_expr(admin);
    tg.tg_next_args = {g_a};
    r.n = 0;
    r.state = std::move(state);
    r.state->entries.push_back(BoundEntry{{size_def}, bound, g_s2});
  }
  tg.tg_element = apply(admin, predefined_expr(admin, PD_uselect), {g_a, index});
  return r;
}

ExpandedGenerator expand_bounded_counting(PExpr p, PExpr from, PExpr to, const LineAndColumn& pos,
                                          SharedIndexState state, CollectAdmin& admin) {
  PExpr g_s = fresh_ident_expr("g_s", pos, admin);
  ExpandedGenerator r;
  TransformedGenerator& tg = r.tg;
  tg.tg_first_case = fresh_ident("g_c1", pos, admin);
  tg.tg_case2 = fresh_ident("g_c2", pos, admin);
  tg.tg_element_is_uselect = false;
  tg.tg_pattern = p;
  const bool zero = is_zero_literal(from);
  if (!zero || !state) {
    PExpr g_i = fresh_ident_expr("g_i", pos, admin);
    tg.tg_init = {{}, {from, to}};
    tg.tg_params = {g_i, g_s};
    tg.tg_end_test = infix(admin, g_i, PD_LessOrEqualOp, g_s);
    tg.tg_more_pattern = true_expr(admin);
    tg.tg_element = g_i;
    tg.tg_next_args = {apply(admin, predefined_expr(admin, PD_inc), {g_i}), g_s};
    if (zero) {
      r.n = 2;
      r.state = SharedIndex{g_i, {BoundEntry{{}, to, g_s}}};
    } else {
      r.n = 0;
      r.state = std::move(state);
    }
  } else if (state->entries.empty()) {
    PExpr index = state->index;
    tg.tg_init = {{}, {to}};
    tg.tg_params = {g_s};
    tg.tg_end_test = infix(admin, index, PD_LessOrEqualOp, g_s);
    tg.tg_more_pattern = true_expr(admin);
    tg.tg_element = index;
    tg.tg_next_args = {g_s};
    r.n = 1;
    r.state = SharedIndex{index, {BoundEntry{{}, to, g_s}}};
  } else {
    tg.tg_init = {{}, {}};
    tg.tg_end_test = empty_expr(admin);
    tg.tg_more_pattern = empty_expr(admin);
    tg.tg_element = state->index;
    r.n = 0;
    r.state = std::move(state);
    r.state->entries.push_back(BoundEntry{{}, to, g_s});
  }
  return r;
}

ExpandedGenerator expand_unbounded_counting(PExpr p, PExpr from, const LineAndColumn& pos, SharedIndexState state,
                                            CollectAdmin& admin) {
  ExpandedGenerator r;
  TransformedGenerator& tg = r.tg;
  tg.tg_first_case = fresh_ident("g_c1", pos, admin);
  tg.tg_case2 = fresh_ident("g_c2", pos, admin);
  tg.tg_element_is_uselect = false;
  tg.tg_pattern = p;
  tg.tg_end_test = empty_expr(admin);
  tg.tg_more_pattern = empty_expr(admin);
  r.n = 0;
  const bool zero = is_zero_literal(from);
  if (!zero || !state) {
    PExpr g_i = fresh_ident_expr("g_i", pos, admin);
    tg.tg_init = {{}, {from}};
    tg.tg_params = {g_i};
    tg.tg_element = g_i;
    tg.tg_next_args = {apply(admin, predefined_expr(admin, PD_inc), {g_i})};
    r.state = zero ? SharedIndexState(SharedIndex{g_i, {}}) : std::move(state);
  } else {
    tg.tg_init = {{}, {}};
    tg.tg_element = state->index;
    r.state = std::move(state);
  }
  return r;
}

ExpandedGenerator expand_list_generator(GeneratorKind kind, PExpr p, PExpr e, const LineAndColumn& pos,
                                        SharedIndexState state, CollectAdmin& admin) {
  PExpr g_l = fresh_ident_expr("g_l", pos, admin);
  PExpr g_h = fresh_ident_expr("g_h", pos, admin);
  PExpr g_t = fresh_ident_expr("g_t", pos, admin);
  ExpandedGenerator r;
  TransformedGenerator& tg = r.tg;
  tg.tg_first_case = fresh_ident("g_c1", pos, admin);
  tg.tg_case2 = fresh_ident("g_c2", pos, admin);
  tg.tg_init = {{}, {e}};
  tg.tg_params = {g_l};
  tg.tg_end_test = g_l;
  tg.tg_more_pattern = generator_cons_expr(admin, g_h, kind, g_t);
  tg.tg_element = g_h;
  tg.tg_element_is_uselect = false;
  tg.tg_pattern = p;
  tg.tg_next_args = {g_t};
  r.n = 0;
  r.state = std::move(state);
  return r;
}

ExpandedGenerator expand_generator(GeneratorKind kind, PExpr pattern, PExpr source, const LineAndColumn& pos,
                                   IdentName file, SharedIndexState state, CollectAdmin& admin) {
  if (kind == GeneratorKind::IsArrayGenerator)
    return expand_array_generator(pattern, source, pos, file, std::move(state), admin);
  if (const Sequence* sequence = sequence_of(source)) {
    if (const auto* s = std::get_if<SQ_FromTo>(sequence);
        s != nullptr && (is_overloaded_list_generator(kind) || s->index == PD_from_to))
      return expand_bounded_counting(pattern, s->first, s->last, pos, std::move(state), admin);
    if (const auto* s = std::get_if<SQ_From>(sequence);
        s != nullptr && (is_overloaded_list_generator(kind) || s->index == PD_from))
      return expand_unbounded_counting(pattern, s->first, pos, std::move(state), admin);
  }
  return expand_list_generator(kind, pattern, source, pos, std::move(state), admin);
}

struct MinimumOfSizes {
  std::vector<PDef> defs;
  PExpr minimum = nullptr;
  PExpr variable = nullptr;
};

// The smaller of the bounds, nested two at a time: the first generator's
// bound outermost, each case named g_s<level> at the owner's position. The
// pairs are built from the last bound back to the first, which makes the
// case names of the deeper levels first, as a walk that takes the minimum
// of the rest before the first would.
MinimumOfSizes compute_minimum(const std::vector<BoundEntry>& entries, const LineAndColumn& pos,
                               CollectAdmin& admin) {
  const BoundEntry& last = entries.back();
  MinimumOfSizes rest{{}, last.bound, last.variable};
  for (size_t k = entries.size() - 1; k-- > 0;) {
    const BoundEntry& e1 = entries[k];
    const Ident c = fresh_ident("g_s" + std::to_string(k + 1), pos, admin);
    const bool b1_ident = std::holds_alternative<PE_Ident>(*e1.bound);
    const bool m2_ident = std::holds_alternative<PE_Ident>(*rest.minimum);
    PExpr left = b1_ident ? e1.bound : e1.variable;
    PExpr right = m2_ident ? rest.minimum : rest.variable;
    PExpr less = infix(admin, left, PD_LessOp, right);
    const ArenaList<CaseAlt> alts(*admin.cadm_arena,
                                  {case_alt(true_expr(admin), left), case_alt(wildcard_expr(admin), right)});
    PExpr minimum = mk(admin, PE_Case(*admin.cadm_arena, {c, less, alts}));
    std::vector<PDef> bindings;
    if (!b1_ident) bindings.push_back(node_def(admin, NoPos{}, e1.variable, e1.bound));
    if (!m2_ident) bindings.push_back(node_def(admin, NoPos{}, rest.variable, rest.minimum));
    if (!bindings.empty()) minimum = let_expr(admin, false, std::move(bindings), minimum);
    rest.minimum = minimum;
    rest.variable = e1.variable;
  }
  // The definitions of all the bounds, in generator order.
  for (const BoundEntry& e : entries) rest.defs.insert(rest.defs.end(), e.defs.begin(), e.defs.end());
  return rest;
}

MinimumOfSizes compute_minimum_of_sizes(const SharedIndexState& state, const LineAndColumn& pos,
                                        CollectAdmin& admin) {
  if (!state || state->entries.empty()) rule_failure("compute_minimum_of_sizes");
  return compute_minimum(state->entries, pos, admin);
}

void replace_start_argument(std::vector<PExpr>& args, int32_t n, PExpr value) {
  if (n < 1 || static_cast<size_t>(n) > args.size()) rule_failure("replace_arg");
  args[static_cast<size_t>(n - 1)] = value;
}

// The generators of one qualifier, expanded first to last. The one that
// owns a shared index (at most one) gets, after all the others, the
// minimum of all the shared bounds as its bound. With sized set, the
// minimum is bound to a variable unless it is one, and size becomes the
// number of elements (the minimum plus one).
std::vector<TransformedGenerator> expand_generators(const std::vector<Generator>& gens, IdentName file,
                                                    SharedIndexState state, bool sized, PExpr& size,
                                                    CollectAdmin& admin) {
  std::vector<TransformedGenerator> result;
  size_t owner = gens.size();
  int32_t owner_n = 0;
  for (size_t i = 0; i < gens.size(); ++i) {
    const Generator& g = gens[i];
    ExpandedGenerator eg = expand_generator(g.generator_kind, g.generator_pattern, g.generator_source,
                                            g.generator_position, file, std::move(state), admin);
    if (eg.n > 0 && owner == gens.size()) {
      owner = i;
      owner_n = eg.n;
    }
    state = std::move(eg.state);
    result.push_back(std::move(eg.tg));
  }
  if (owner == gens.size()) return result;
  MinimumOfSizes m = compute_minimum_of_sizes(state, gens[owner].generator_position, admin);
  TransformedGenerator& tg = result[owner];
  PExpr bound = m.minimum;
  if (sized) {
    if (!std::holds_alternative<PE_Ident>(*m.minimum)) {
      m.defs.push_back(node_def(admin, NoPos{}, m.variable, m.minimum));
      bound = m.variable;
    }
    size = apply(admin, predefined_expr(admin, PD_inc), {bound});
  }
  for (PDef d : tg.tg_init.first) m.defs.push_back(d);
  tg.tg_init.first = std::move(m.defs);
  replace_start_argument(tg.tg_init.second, owner_n, bound);
  return result;
}

std::vector<TransformedGenerator> transform_generators(const std::vector<Generator>& gens, IdentName file,
                                                       CollectAdmin& admin) {
  PExpr unused = nullptr;
  return expand_generators(gens, file, No, false, unused, admin);
}

std::vector<TransformedGenerator> transform_sized_generators(const std::vector<Generator>& gens,
                                                             IdentName file, PExpr& size,
                                                             CollectAdmin& admin) {
  return expand_generators(gens, file, No, true, size, admin);
}

// ===========================================================================
// Comprehension functions and list comprehensions

// One qualifier of a comprehension as a loop function.
struct TransformedQualifier {
  std::vector<TransformedGenerator> tq_gens;
  PExpr tq_call = nullptr;
  std::vector<PExpr> tq_params;
  Optional<PExpr> tq_condition;
  PExpr tq_continue = nullptr;
  PExpr tq_end = nullptr;
  Ident tq_fun_ident;
  Position tq_fun_position;
};

// The record of a qualifier whose loop function takes the extra parameters
// first (none for a list comprehension) and starts from the extra initial
// arguments.
TransformedQualifier transform_qualifier(std::string_view prefix, const std::vector<PExpr>& params,
                                         const std::vector<PExpr>& initial, std::vector<TransformedGenerator> gens,
                                         const Optional<PExpr>& filter, const LineAndColumn& pos,
                                         IdentName file, CollectAdmin& admin) {
  TransformedQualifier tq;
  tq.tq_fun_ident = fresh_ident(prefix, pos, admin);
  PExpr fun = ident_expr(admin, tq.tq_fun_ident);
  tq.tq_params = params;
  std::vector<PExpr> continue_args = params;
  std::vector<PExpr> start_args = initial;
  for (const TransformedGenerator& g : gens) {
    tq.tq_params.insert(tq.tq_params.end(), g.tg_params.begin(), g.tg_params.end());
    continue_args.insert(continue_args.end(), g.tg_next_args.begin(), g.tg_next_args.end());
    start_args.insert(start_args.end(), g.tg_init.second.begin(), g.tg_init.second.end());
  }
  tq.tq_condition = filter;
  tq.tq_continue = apply(admin, fun, continue_args);
  tq.tq_end = empty_expr(admin);
  tq.tq_fun_position = LinePos{file, pos.lc_line};
  PExpr call = apply(admin, fun, start_args);
  for (auto g = gens.rbegin(); g != gens.rend(); ++g)
    if (!g->tg_init.first.empty()) call = let_expr(admin, false, g->tg_init.first, call);
  tq.tq_call = call;
  tq.tq_gens = std::move(gens);
  return tq;
}

TransformedQualifier transform_list_qualifier(const Qualifier& q, CollectAdmin& admin) {
  std::vector<TransformedGenerator> gens = transform_generators(q.qual_generators.vec(), q.qual_filename, admin);
  return transform_qualifier("c", {}, {}, std::move(gens), q.qual_filter, q.qual_position, q.qual_filename, admin);
}

void set_qualifier_ends(std::vector<TransformedQualifier>& tqs, const std::vector<PExpr>& ends) {
  for (size_t i = 0; i < tqs.size() && i < ends.size(); ++i) tqs[i].tq_end = ends[i];
}

// Matches the subject against the pattern: bound by node definitions where
// the pattern is a variable (or, after a uselect, a pair of variables), by a
// case otherwise.
Rhs build_generator_case(const Ident& name, PExpr subject, bool uselect, PExpr pattern, Rhs matched, PExpr otherwise,
                         CollectAdmin& admin) {
  if (is_empty(pattern)) return matched;
  auto* simple = matched.rhs_alts.unguarded();
  auto parsed_empty = [](const LocalDefs& l) {
    const auto* p = l.parsed();
    return p != nullptr && p->defs.empty();
  };
  const bool is_simple = simple != nullptr && parsed_empty(simple->locals()) && parsed_empty(matched.rhs_locals);
  if (is_simple) {
    auto lazy = [&] {
      return NodeDefWithLocals{false, Bind<PExpr, PExpr>{subject, pattern}, LocalDefs(LocalParsedDefs{}),
                               simple->ewd_position};
    };
    // The node definitions put in front of the alternative's own.
    auto prepend = [&](std::initializer_list<NodeDefWithLocals> first) {
      std::vector<NodeDefWithLocals> defs(first);
      defs.insert(defs.end(), simple->node_defs().begin(), simple->node_defs().end());
      simple->set_node_defs(*admin.cadm_arena, ArenaList<NodeDefWithLocals>(*admin.cadm_arena, defs));
    };
    if (std::holds_alternative<PE_Ident>(*pattern)) {
      prepend({lazy()});
      return matched;
    }
    const auto* tuple = std::get_if<PE_Tuple>(pattern);
    if (uselect && tuple != nullptr && tuple->elems.size() == 2 && std::holds_alternative<PE_Ident>(*tuple->elems[0]) &&
        std::holds_alternative<PE_Ident>(*tuple->elems[1])) {
      PExpr y = tuple->elems[1];
      NodeDefWithLocals force{true, Bind<PExpr, PExpr>{y, y}, LocalDefs(LocalParsedDefs{}), simple->ewd_position};
      prepend({lazy(), force});
      return matched;
    }
  }
  const CaseAlt alts[] = {CaseAlt{pattern, matched}, case_alt(wildcard_expr(admin), otherwise)};
  PExpr c = mk(admin, PE_Case(*admin.cadm_arena, {name, subject, ArenaList<CaseAlt>(*admin.cadm_arena, alts, 2)}));
  return rhs_of(c);
}

Rhs build_rhs(const std::vector<TransformedGenerator>& gens, PExpr success, const Optional<PExpr>& condition,
              PExpr continue_call, PExpr end, const Position& position, CollectAdmin& admin) {
  if (gens.empty()) rule_failure("build_rhs;75");
  const auto line = position.line_pos();
  if (!line) rule_failure("_match0");
  Rhs r;
  if (!condition) {
    r = rhs_of(success);
  } else {
    const Ident guard_ident = admin.cadm_arena->ident("_f;" + std::to_string(line->line) + ";");
    const GuardedExpr guarded{{}, *condition, RhsAlts(unguarded(success)), guard_ident, Position(NoPos{})};
    r = Rhs{RhsAlts(GuardedAlts(*admin.cadm_arena, {ArenaList<GuardedExpr>(*admin.cadm_arena, &guarded, 1), No})),
            LocalDefs(LocalParsedDefs{})};
  }
  for (auto g = gens.rbegin(); g != gens.rend(); ++g)
    r = build_generator_case(g->tg_case2, g->tg_element, g->tg_element_is_uselect, g->tg_pattern, std::move(r),
                             continue_call, admin);
  for (auto g = gens.rbegin(); g != gens.rend(); ++g)
    r = build_generator_case(g->tg_first_case, g->tg_end_test, false, g->tg_more_pattern, std::move(r), end, admin);
  return r;
}

// Each qualifier's loop function defined where its first call stands, the
// next qualifier's definition and call forming the success of the one
// before.
PExpr make_comprehension(const std::vector<TransformedQualifier>& tqs, PExpr innermost, const std::vector<PExpr>& extra,
                         CollectAdmin& admin) {
  PExpr result = innermost;
  for (auto q = tqs.rbegin(); q != tqs.rend(); ++q) {
    std::vector<PExpr> continue_args = extra;
    for (const TransformedGenerator& g : q->tq_gens)
      continue_args.insert(continue_args.end(), g.tg_next_args.begin(), g.tg_next_args.end());
    PExpr continue_call = apply(admin, ident_expr(admin, q->tq_fun_ident), continue_args);
    Rhs rhs = build_rhs(q->tq_gens, result, q->tq_condition, continue_call, q->tq_end, q->tq_fun_position, admin);
    Arena& arena = *admin.cadm_arena;
    const ParsedBody* body =
        arena.make<ParsedBody>(ParsedBody{ArenaList<PExpr>(arena, q->tq_params), rhs, q->tq_fun_position});
    PDef loop = mk_def(admin, PD_Function(arena, {body, q->tq_fun_ident, FunKind(FK_Function{true}), false}));
    result = let_expr(admin, true, {loop}, q->tq_call);
  }
  return result;
}

PExpr transform_list_comprehension(int32_t cons_index, int32_t nil_index, PExpr element,
                                   const std::vector<Qualifier>& qualifiers, CollectAdmin& admin) {
  if (qualifiers.empty()) rule_failure("transform_list_comprehension");
  std::vector<TransformedQualifier> tqs;
  for (const Qualifier& q : qualifiers) tqs.push_back(transform_list_qualifier(q, admin));
  PExpr success = apply(admin, predefined_expr(admin, cons_index), {element, tqs.back().tq_continue});
  std::vector<PExpr> ends{predefined_expr(admin, nil_index)};
  for (const TransformedQualifier& tq : tqs) ends.push_back(tq.tq_continue);
  set_qualifier_ends(tqs, ends);
  return make_comprehension(tqs, success, {}, admin);
}

// ===========================================================================
// Array and update comprehensions

std::vector<TransformedQualifier> transformUpdateQualifiers(const std::vector<PExpr>& params,
                                                            const std::vector<PExpr>& initial,
                                                            const std::vector<Qualifier>& qualifiers,
                                                            CollectAdmin& admin) {
  if (qualifiers.empty()) rule_failure("transformUpdateQualifiers");
  std::vector<TransformedQualifier> tqs;
  for (size_t i = 0; i < qualifiers.size(); ++i) {
    const Qualifier& q = qualifiers[i];
    std::vector<TransformedGenerator> gens = transform_generators(q.qual_generators.vec(), q.qual_filename, admin);
    tqs.push_back(transform_qualifier("cu", params, i == 0 ? initial : params, std::move(gens), q.qual_filter,
                                      q.qual_position, q.qual_filename, admin));
  }
  return tqs;
}

PExpr finish_comprehension(std::vector<TransformedQualifier> tqs, PExpr innermost, PExpr first_end,
                           const std::vector<PExpr>& extra, CollectAdmin& admin) {
  std::vector<PExpr> ends{first_end};
  for (const TransformedQualifier& tq : tqs) ends.push_back(tq.tq_continue);
  set_qualifier_ends(tqs, ends);
  return make_comprehension(tqs, innermost, extra, admin);
}

// The continue call with its first arguments replaced by new ones.
PExpr this_is_definitely_a_hack(PExpr call, const std::vector<PExpr>& replacements, CollectAdmin& admin) {
  const auto* list = std::get_if<PE_List>(call);
  if (list == nullptr || list->exprs.empty()) rule_failure("this_is_definitely_a_hack;73");
  std::vector<PExpr> exprs = list->exprs.vec();
  if (replacements.size() + 1 > exprs.size()) rule_failure("replace_args;72");
  for (size_t i = 0; i < replacements.size(); ++i) exprs[i + 1] = replacements[i];
  return list_expr(admin, exprs);
}

// The call with its first argument, the counter, incremented.
PExpr insert_inc_in_inner_loop(PExpr call, CollectAdmin& admin) {
  const auto* list = std::get_if<PE_List>(call);
  if (list == nullptr || list->exprs.size() < 2) rule_failure("insert_inc_in_inner_loop;71");
  std::vector<PExpr> exprs = list->exprs.vec();
  exprs[1] = apply(admin, predefined_expr(admin, PD_inc), {exprs[1]});
  return list_expr(admin, exprs);
}

PExpr transform_update_comprehension(const std::vector<PExpr>& initial, const std::vector<PExpr>& replacements,
                                     const std::vector<PExpr>& params, PExpr first_end,
                                     const std::vector<Qualifier>& qualifiers, CollectAdmin& admin) {
  std::vector<TransformedQualifier> tqs = transformUpdateQualifiers(params, initial, qualifiers, admin);
  PExpr innermost = this_is_definitely_a_hack(tqs.back().tq_continue, replacements, admin);
  return finish_comprehension(std::move(tqs), innermost, first_end, params, admin);
}

// A loop nest over the qualifiers that counts their elements.
PExpr count_comprehension(const std::vector<Qualifier>& qualifiers, const LineAndColumn& pos, CollectAdmin& admin) {
  PExpr counter = fresh_ident_expr("c_l_i", pos, admin);
  std::vector<TransformedQualifier> tqs = transformUpdateQualifiers({counter}, {int_expr(admin, 0)}, qualifiers, admin);
  PExpr innermost = insert_inc_in_inner_loop(tqs.back().tq_continue, admin);
  return finish_comprehension(std::move(tqs), innermost, counter, {counter}, admin);
}

bool is_simple_pattern(PExpr p) {
  if (std::holds_alternative<PE_Ident>(*p)) return true;
  if (const auto* t = std::get_if<PE_Tuple>(p))
    return std::all_of(t->elems.begin(), t->elems.end(), [](PExpr e) { return is_simple_pattern(e); });
  return false;
}

bool is_simple_single_qualifier(const std::vector<Qualifier>& qualifiers) {
  if (qualifiers.size() != 1 || qualifiers[0].qual_filter) return false;
  const auto& gens = qualifiers[0].qual_generators;
  return std::all_of(gens.begin(), gens.end(), [](const Generator& g) { return is_simple_pattern(g.generator_pattern); });
}

bool is_int_zero(PExpr e) {
  const auto* basic = std::get_if<PE_Basic>(e);
  if (basic == nullptr) return false;
  if (!basic->holds<BVInt>()) return false;
  return std::get<BVInt>(basic->value()).value == 0;
}

bool is_sized_generator(const Generator& g) {
  if (!is_simple_pattern(g.generator_pattern)) return false;
  if (g.generator_kind == GeneratorKind::IsArrayGenerator) return true;
  const Sequence* s = sequence_of(g.generator_source);
  if (s == nullptr) return false;
  const bool overloaded = g.generator_kind == GeneratorKind::IsOverloadedListGenerator;
  if (const auto* ft = std::get_if<SQ_FromTo>(s)) return (overloaded || ft->index == PD_from_to) && is_int_zero(ft->first);
  if (const auto* f = std::get_if<SQ_From>(s)) return overloaded || f->index == PD_from;
  return false;
}

bool is_unbounded_range(const Generator& g) {
  if (g.generator_kind == GeneratorKind::IsArrayGenerator) return false;
  const Sequence* s = sequence_of(g.generator_source);
  return s != nullptr && std::holds_alternative<SQ_From>(*s);
}

bool has_known_size(const std::vector<Qualifier>& qualifiers) {
  if (qualifiers.size() != 1 || qualifiers[0].qual_filter) return false;
  const auto& gens = qualifiers[0].qual_generators;
  return std::all_of(gens.begin(), gens.end(), is_sized_generator) &&
         !std::all_of(gens.begin(), gens.end(), is_unbounded_range);
}

// Note [Three forms of array comprehensions]
// An array comprehension fills a fresh array through an update
// comprehension. When the size follows from the generators (one qualifier
// of simple patterns over arrays and ranges from 0), the array is created
// at that size and a counting generator from 0 running beside the others
// gives the index. With one simple qualifier of unknown size a first loop
// nest counts the elements, and the index generator runs beside the others
// as before. Otherwise (a condition, several qualifiers, a pattern that can
// fail) the elements are counted first too, and the index is one more
// parameter of the loops, incremented only for an element written.
PExpr transform_array_comprehension(PExpr element, const std::vector<Qualifier>& qualifiers, CollectAdmin& admin) {
  if (qualifiers.empty()) rule_failure("transform_array_comprehension");
  const Qualifier& q = qualifiers[0];
  const LineAndColumn& pos = q.qual_position;
  IdentName file = q.qual_filename;
  PExpr c_i = fresh_ident_expr("c_i", pos, admin);
  PExpr c_a = fresh_ident_expr("c_a", pos, admin);
  const ParsedSelection at_i = PS_Array{c_i};
  PExpr update = mk(admin, PE_Update(*admin.cadm_arena, {c_a, ArenaList<ParsedSelection>(*admin.cadm_arena, &at_i, 1), element}));
  auto index_generator = [&] {
    PExpr from_zero = mk(admin, PE_Sequ(*admin.cadm_arena, {Sequence(SQ_From{PD_from, int_expr(admin, 0)})}));
    return Generator{GeneratorKind::IsListGenerator, c_i, from_zero, pos};
  };
  PExpr create = predefined_expr(admin, PD_InternalCreateArray);
  if (is_simple_single_qualifier(qualifiers) && has_known_size(qualifiers)) {
    std::vector<Generator> gens{index_generator()};
    gens.insert(gens.end(), q.qual_generators.begin(), q.qual_generators.end());
    PExpr size = empty_expr(admin);
    std::vector<TransformedGenerator> tgs = transform_sized_generators(gens, file, size, admin);
    TransformedQualifier tq =
        transform_qualifier("cu", {c_a}, {apply(admin, create, {size})}, std::move(tgs), q.qual_filter, pos, file, admin);
    PExpr innermost = this_is_definitely_a_hack(tq.tq_continue, {update}, admin);
    std::vector<TransformedQualifier> tqs;
    tqs.push_back(std::move(tq));
    return finish_comprehension(std::move(tqs), innermost, c_a, {c_a}, admin);
  }
  if (is_simple_single_qualifier(qualifiers)) {
    PExpr n = count_comprehension(qualifiers, pos, admin);
    std::vector<Generator> gens{index_generator()};
    gens.insert(gens.end(), q.qual_generators.begin(), q.qual_generators.end());
    Qualifier indexed = q;
    indexed.qual_generators = ArenaList<Generator>(*admin.cadm_arena, gens);
    return transform_update_comprehension({apply(admin, create, {n})}, {update}, {c_a}, c_a, {indexed}, admin);
  }
  PExpr n = count_comprehension(qualifiers, pos, admin);
  return transform_update_comprehension({apply(admin, create, {n}), int_expr(admin, 0)},
                                        {update, apply(admin, predefined_expr(admin, PD_inc), {c_i})}, {c_a, c_i},
                                        c_a, qualifiers, admin);
}

// ===========================================================================
// Local functions of expressions

// Note [Depth of generated code]
// The parser bounds how deeply the source nests, but a comprehension nests
// its loop two cases deep per generator and one function deep per
// qualifier, so a long one, or comprehensions inside comprehensions, would
// make code deeper than the walks over it (this one and those of the later
// phases) can follow on the machine stack. A comprehension of more than
// kMaxComprehensionParts qualifiers and generators is not rewritten, and the
// walk does not follow expressions nested deeper than kMaxCollectDepth;
// either is reported once per function as the parser reports its own
// limit, and the construct is given up.
constexpr size_t kMaxComprehensionParts = 1000;
constexpr int32_t kMaxCollectDepth = 1000;

// Note [Collection keeps what it does not change]
// Nearly every node of a function body is left as it is by collection: only
// lambdas, ifs, comprehensions, dot-dot expressions, array denotations and
// local definitions become something else. So the walk rewrites in place
// what the phase owns (the functions being collected and the values it
// copies on its way down) and makes a new node only where something below
// it changed; a node whose parts all stay is handed on itself, shared by
// the parsed tree and the collected one, which nodes, never changed once
// made, allow. Local definitions always change (a block becomes collected
// definitions), so the nodes above them are new. The empty blocks that
// every right-hand side and alternative has are one collected block while
// no function is numbered in between, since they hold the same value.

// Note [Local blocks taken where they are ours]
// The main module's own functions hold the only references to the local
// blocks below them once their alternatives are taken (see Note [Collection
// takes what the parsed module holds]): nothing reads the parsed module's
// definitions after collection. So the alternatives and type specifications
// of those blocks are taken as the global ones are, and the walk rewrites
// the alternatives' nodes in place instead of copying each. Everywhere else
// (macros, which the module keeps as written, instances, definition
// modules and trees handed in from outside) a local block may be read
// again, and its alternatives are copied.

// Note [Nodes of our own rewritten where they are]
// Where the local blocks are ours (see Note [Local blocks taken where they
// are ours]) so is every node of the bodies above them: the main module's
// own functions are their only holders. Every right-hand side holds a
// local block, which always changes, so copying what changed would copy
// nearly every case, let, guard and their lists, the larger part of what
// the collection of a large module makes. Those are rewritten in their
// nodes instead. Not so in the code a comprehension or a dot-dot
// expression becomes, which may hold a part of the source twice, nor in
// the paths of selections and updates, one of which the parser shares
// between the selection of an element and its update: these are walked as
// elsewhere, and what changes there is made anew.

// Note [Bodies whose expressions collection leaves alone]
// Most function alternatives hold no lambda, case, let, if, comprehension,
// dot-dot expression or array denotation: nothing that collection rewrites,
// only nodes that it hands on as they are when no part of them changes
// (kept_by_collection), so that the walk over their expressions changes
// nothing, makes no function and reports nothing unless it goes deeper
// than kMaxCollectDepth. The parser counts the nodes it makes, and for an
// alternative whose right-hand side it made without a node of another kind
// it keeps in pb_plain_nodes how many nodes are neither identifiers nor
// denotations. Every node the walk goes into on the way to a node lies in
// the right-hand side (the placeholders the parser shares have no parts),
// so the walk cannot go deeper than that number below where it meets the
// alternative. Such an alternative, met where that stays within the limit,
// is walked without its expressions (roots, guards and the bindings of let
// befores): only its local blocks and those of its guards, which always
// change, are collected, each as anywhere else. A kind that the walk
// rewrites is left out of kept_by_collection; so is a new kind, until its
// walk is known to change nothing where no part changes.

// The walk of collectFunctions: every part in the order that fixes the
// numbers of the new functions. See Note [Collection keeps what it does not
// change].
class Collector {
  // One cell of a list denotation as list_spine walks it.
  struct Cell {
    PExpr parsed, cons, element;
    bool changed;
  };

 public:
  // locals_owned: the local blocks below the functions walked are
  // collection's own. See Note [Local blocks taken where they are ours].
  Collector(CollectAdmin& admin, bool is_main, bool locals_owned = false)
      : admin_(admin), is_main_(is_main), locals_owned_(locals_owned), in_place_(locals_owned) {}

  // Collects the function's bodies in place.
  void fun_def(FunDef& fd) {
    auto* bodies = std::get_if<ParsedBodies>(&fd.fun_body);
    if (bodies == nullptr) rule_failure("collectFunctions;147");
    // Messages of the walk name the function that holds the expression.
    if (depth_ == 0) {
      position_ = fd.fun_pos;
      reported_ = false;
    }
    alternatives(bodies->bodies);
  }

  // The function functions[i], whose list may grow while it is walked:
  // only the list of its bodies, pointers to the nodes the walk rewrites, is
  // read from it. See Note [The main module's new functions join its own].
  void own_fun_def(std::vector<FunDef>& functions, size_t i) {
    // See Note [The alternatives of the functions ahead fetched] and Note
    // [The local blocks of the functions ahead fetched].
    const size_t n = functions.size();
    if (i + 10 < n) for_alternatives_ahead(functions[i + 10], fetch_alternative);
    if (i + 7 < n) for_alternatives_ahead(functions[i + 7], fetch_alternative_links);
    if (i + 4 < n) for_definitions_ahead(functions[i + 4], [](PDef d) { fetch_ahead(d); });
    if (i + 2 < n) for_definitions_ahead(functions[i + 2], fetch_definition_fields);
    for_definitions_ahead(functions[i], fetch_definition_parts);
    auto* parsed = std::get_if<ParsedBodies>(&functions[i].fun_body);
    if (parsed == nullptr) rule_failure("collectFunctions;147");
    const ParsedBodyList bodies = parsed->bodies;
    if (depth_ == 0) {
      position_ = functions[i].fun_pos;
      reported_ = false;
    }
    alternatives(bodies);
  }

  void instance(CollectedInstance& ci) {
    for (FunDef& f : ci.pi_members) fun_def(f);
  }

  // Note [The alternatives of the functions ahead fetched]
  // The walk over the module's functions reaches each alternative's node
  // first where it reads whether the body's expressions stay as they are.
  // The nodes lie with the parsed bodies, each apart from the last one read,
  // so in a large module nearly every one of those reads missed the caches
  // and the walk waited for it. The list of functions is read in order,
  // so the alternatives of a function a little ahead are asked for while
  // the walk is on the present one.
  //
  // Note [The local blocks of the functions ahead fetched]
  // A local block is read through a chain of nodes, each found only once
  // the one before it is there: the alternative, the list of the block's
  // definitions, each definition, its record, and the pattern, expression
  // or alternative that record points at. At 1,000,000 lines the parsed
  // module has long left the caches when collection comes to a block, so
  // each link was a wait for memory, one after the other, for every block.
  // So the walk asks for the links of the functions ahead a step at a
  // time, a few functions nearer for each link (most functions have no
  // block and take the walk too short a time for one to be enough): when
  // it asks for a link, the node that holds its address was asked for a
  // few functions earlier and is there, and the last link, what the
  // definitions' records point at, is asked for as the walk comes to the
  // function. The first few alternatives of a function and the first few
  // definitions of a block are asked for; the rest are rare. At 1,000,000
  // lines this takes about a quarter of the collection's waits for the
  // parsed module away, and at 100,000 lines its instructions cost less
  // than the waits it spares there.
  static constexpr size_t kAlternativesAhead = 4;
  static constexpr size_t kDefinitionsAhead = 8;

  template <class Fetch>
  static void for_alternatives_ahead(const FunDef& fd, Fetch fetch) {
    const auto* parsed = std::get_if<ParsedBodies>(&fd.fun_body);
    if (parsed == nullptr) return;
    const size_t n = std::min(parsed->bodies.size(), kAlternativesAhead);
    for (size_t k = 0; k < n; ++k) fetch(parsed->bodies[k]);
  }
  // The definitions of the parsed local blocks of the function's
  // alternatives, as far as they are asked for ahead.
  template <class Fetch>
  static void for_definitions_ahead(const FunDef& fd, Fetch fetch) {
    for_alternatives_ahead(fd, [&fetch](const ParsedBody& body) {
      const LocalParsedDefs* block = body.pb_rhs.rhs_locals.parsed();
      if (block == nullptr) return;
      const size_t n = std::min(block->defs.size(), kDefinitionsAhead);
      for (size_t k = 0; k < n; ++k) fetch(block->defs[k]);
    });
  }
  // See Note [A prefetch the compiler keeps] in core/Heap.h.
  static void fetch_alternative(const ParsedBody& body) {
    fetch_ahead(&body);
    fetch_ahead(&body.pb_plain_nodes);
  }
  // The root of an alternative whose expressions the walk reads (see Note
  // [Bodies whose expressions collection leaves alone]) and the list of the
  // definitions of its block.
  static void fetch_alternative_links(const ParsedBody& body) {
    if (body.pb_plain_nodes == kRewrittenBody)
      if (const UnGuardedExpr* e = body.pb_rhs.rhs_alts.unguarded()) fetch_ahead(e->ewd_expr);
    const LocalParsedDefs* block = body.pb_rhs.rhs_locals.parsed();
    if (block == nullptr || block->defs.empty()) return;
    fetch_lines_ahead(block->defs.begin(), std::min(block->defs.size(), kDefinitionsAhead) * sizeof(PDef));
  }
  static void fetch_definition_fields(PDef d) {
    if (const auto* node = get_boxed_if<PD_NodeDef>(d))
      fetch_record_ahead(node);
    else if (const auto* alt = get_boxed_if<PD_Function>(d))
      fetch_record_ahead(alt);
    else if (const auto* spec = get_boxed_if<PD_TypeSpec>(d))
      fetch_record_ahead(spec);
  }
  static void fetch_definition_parts(PDef d) {
    if (const auto* node = get_boxed_if<PD_NodeDef>(d)) {
      fetch_ahead(node->nd_dst);
      if (const UnGuardedExpr* e = node->nd_alts.unguarded()) fetch_ahead(e->ewd_expr);
    } else if (const auto* alt = get_boxed_if<PD_Function>(d); alt != nullptr && alt->body != nullptr) {
      fetch_alternative(*alt->body);
    }
  }

  void generic_case(GenericCaseDef& gc) {
    if (std::holds_alternative<GCB_None>(gc.gc_body)) return;
    auto* fd = std::get_if<GCB_FunDef>(&gc.gc_body);
    if (fd == nullptr) rule_failure("collectFunctions;146");
    fun_def(*fd);
  }

  // The alternatives of a function, rewritten in their nodes, which are
  // collection's own: see Note [Alternatives made in the form collection
  // keeps].
  void alternatives(const ParsedBodyList& bodies) {
    for (size_t k = 0; k < bodies.size(); ++k) {
      ParsedBody& body = *bodies.at(k);
      // See Note [Bodies whose expressions collection leaves alone].
      const bool kept = body.pb_plain_nodes != kRewrittenBody &&
                        int64_t{depth_} + int64_t{body.pb_plain_nodes} < int64_t{kMaxCollectDepth};
      const bool outer = std::exchange(exprs_kept_, kept);
      rhs(body.pb_rhs);
      exprs_kept_ = outer;
    }
  }

  // Identifiers and literals, most of the nodes, stay as they are: they are
  // answered here, where the walk asks, and only the others pay for the
  // walk's call (see Note [The walk's common cases answered inline]).
  PExpr expr(PExpr e) {
    if (e == nullptr) return e;
    if (depth_ < kMaxCollectDepth && leaf(*e)) return e;
    return walk_node(e);
  }

 private:
  static bool leaf(const ParsedExpr& e) {
    return std::holds_alternative<PE_Ident>(e) || std::holds_alternative<PE_Basic>(e);
  }

  // Note [The walk's common cases answered inline]
  // Most of what the walk is asked about needs nothing of it: an
  // identifier or a literal, an empty list of node definitions, an empty
  // local block. Those answers are given where they are asked for, and the
  // rest goes to functions of its own kept out of line, so that the
  // common cases do not pay for the saving and restoring of registers that
  // the larger walk needs.
  [[gnu::noinline]] PExpr walk_node(PExpr e) {
    if (depth_ >= kMaxCollectDepth) return too_deep();  // See Note [Depth of generated code].
    if (leaf(*e)) return e;
    ++depth_;
    PExpr result =
        std::visit([this, e](const auto& x) { return this->walk(x, e); }, static_cast<const ParsedExprBase&>(*e));
    --depth_;
    return result;
  }

  // Each of the following collects its value in place and tells whether it
  // changed.

  bool rhs(Rhs& r) {
    bool changed = rhs_alts(r.rhs_alts);
    changed |= local_defs(r.rhs_locals);
    return changed;
  }

  bool rhs_alts(RhsAlts& a) {
    if (auto* u = a.unguarded()) return expr_with_local_defs(*u);
    const GuardedAltsFields& g = *a.guarded();
    if (in_place_) {
      // See Note [Nodes of our own rewritten where they are].
      auto& own = const_cast<GuardedAltsFields&>(g);
      in_list(own.alts, [this](GuardedExpr& ge) { return guarded_expr(ge); });
      if (own.default_alt) expr_with_local_defs(*own.default_alt);
      return false;
    }
    ArenaList<GuardedExpr> alts = g.alts;
    Optional<ExprWithLocalDefs> default_alt = g.default_alt;
    bool changed = in_list(alts, [this](GuardedExpr& ge) { return guarded_expr(ge); });
    if (default_alt) changed |= expr_with_local_defs(*default_alt);
    if (changed) a = RhsAlts(GuardedAlts(arena(), GuardedAltsFields{alts, default_alt}));
    return changed;
  }

  bool expr_with_local_defs(ExprWithLocalDefs& e) {
    ArenaList<NodeDefWithLocals> node_defs = e.node_defs();
    LocalDefs locals = e.locals();
    bool rare_changed = node_defs_with_locals(node_defs);
    const bool changed = !exprs_kept_ && in_place(e.ewd_expr);
    rare_changed |= local_defs(locals);
    if (rare_changed) e.set(arena(), node_defs, locals);
    return changed || rare_changed;
  }

  bool guarded_expr(GuardedExpr& g) {
    bool changed = node_defs_with_locals(g.ge_node_defs);
    if (!exprs_kept_) changed |= in_place(g.ge_guard);
    changed |= rhs_alts(g.ge_alts);
    return changed;
  }

  bool node_defs_with_locals(ArenaList<NodeDefWithLocals>& ns) {
    // See Note [The walk's common cases answered inline].
    if (ns.empty()) return false;
    return in_list(ns, [this](NodeDefWithLocals& n) {
      bool changed = false;
      if (!exprs_kept_) {
        changed = in_place(n.ndl_bind.bind_src);
        changed |= in_place(n.ndl_bind.bind_dst);
      }
      changed |= local_defs(n.ndl_locals);
      return changed;
    });
  }

  bool node_def(NodeDef& n) {
    bool changed = in_place(n.nd_dst);
    changed |= rhs_alts(n.nd_alts);
    changed |= local_defs(n.nd_locals);
    return changed;
  }

  bool case_alt(CaseAlt& a) {
    bool changed = in_place(a.case_alt_pattern);
    changed |= rhs(a.case_alt_rhs);
    return changed;
  }

  bool local_defs(LocalDefs& l) {
    const auto* parsed = l.parsed();
    if (parsed == nullptr) return false;
    // See Note [The walk's common cases answered inline].
    if (parsed->defs.empty()) {
      l = empty_block();
      return true;
    }
    return local_block(l, *parsed);
  }

  // A local block that defines something, collected into l.
  [[gnu::noinline]] bool local_block(LocalDefs& l, const LocalParsedDefs& block) {
    // A block's definitions are walked whole; see Note [Bodies whose
    // expressions collection leaves alone].
    const bool outer = std::exchange(exprs_kept_, false);
    const LocalParsedDefs* parsed = &block;
    // The node definitions are gathered on a scratch stack (see Note
    // [Scratch stacks of the walk]). Each is a node of collection's own,
    // the parsed one or a copy, and is rewritten where it is: see Note
    // [Node definitions collected where they were parsed].
    std::vector<NodeDef*>& nodes = scratch<NodeDef*>();
    const size_t base = nodes.size();
    // See Note [A block's functions gathered in a spare list].
    std::vector<FunDef> functions = take_function_list();
    reorganise_local_definitions(std::span<const PDef>(parsed->defs.begin(), parsed->defs.size()), nodes, functions,
                                 Taker(locals_owned_), admin_);
    const size_t end = nodes.size();
    for (size_t i = base; i < end; ++i) node_def(*nodes[i]);
    for (FunDef& f : functions) fun_def(f);
    const IndexRange range = move_new_functions(functions, admin_);
    give_function_list(std::move(functions));
    l = LocalDefs(CollectedLocalDefs(
        arena(), {range, ArenaList<const NodeDef*>(arena(), nodes.data() + base, end - base), is_main_}));
    nodes.resize(base);
    exprs_kept_ = outer;
    return true;
  }

  // A block without definitions; see Note [Collection keeps what it does
  // not change].
  LocalDefs empty_block() {
    const IndexRange range{admin_.cadm_fun_counter, admin_.cadm_fun_counter};
    if (!empty_block_ || empty_block_->get().loc_functions.ir_from != range.ir_from)
      empty_block_ = CollectedLocalDefs(arena(), {range, {}, is_main_});
    return LocalDefs(*empty_block_);
  }

  // The expression in the slot collected; whether it changed.
  bool in_place(PExpr& slot) {
    PExpr e = expr(slot);
    if (e == slot) return false;
    slot = e;
    return true;
  }

  // Collects every element of the list in order with collect (which
  // changes its argument in place and tells whether it changed it); the
  // list becomes a new one when an element changed.
  // The new list is gathered on the scratch stack of its element type (see
  // Note [Scratch stacks of the walk]).
  template <class T, class Collect>
  bool in_list(ArenaList<T>& list, Collect collect) {
    const size_t n = list.size();
    if (in_place_) {
      // See Note [Nodes of our own rewritten where they are].
      T* own = const_cast<T*>(list.begin());
      for (size_t i = 0; i < n; ++i) {
        T item = own[i];
        if (collect(item)) own[i] = item;
      }
      return false;
    }
    bool changed = false;
    std::vector<T>& items = scratch<T>();
    const size_t base = items.size();
    for (size_t i = 0; i < n; ++i) {
      T item = list[i];
      if (collect(item) && !changed) {
        changed = true;
        items.insert(items.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (changed) items.push_back(item);
    }
    if (changed) list = ArenaList<T>(arena(), items.data() + base, n);
    items.resize(base);
    return changed;
  }

  // The expressions collected in order onto the end of out; whether one
  // changed (out gets them only then).
  bool exprs(std::span<const PExpr> es, std::vector<PExpr>& out) {
    bool changed = false;
    for (size_t i = 0; i < es.size(); ++i) {
      PExpr e = expr(es[i]);
      if (e != es[i] && !changed) {
        changed = true;
        out.insert(out.end(), es.begin(), es.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (changed) out.push_back(e);
    }
    return changed;
  }

  // Note [Scratch stacks of the walk]
  // A node whose parts changed gathers its new parts before it is made in
  // the arena, and nearly every right-hand side has such a node (its local
  // block always changes). The parts are gathered on a stack per element
  // type that the walk keeps, not in a vector of their own: a use takes
  // the top from where it finds it, and the walk into an element, which
  // runs before the element is pushed, leaves the stack as it found it, so
  // one use's parts stay together; each use cuts the stack back when done.
  template <class T>
  std::vector<T>& scratch() {
    return std::get<std::vector<T>>(scratch_);
  }

  // Note [A block's functions gathered in a spare list]
  // A local block's functions are gathered in a list of their own, which
  // the walk into them may not touch: a function is walked where it lies
  // in the list, and the walk meets the blocks inside it, which gather
  // theirs meanwhile. Only then do they join the new functions, after the
  // functions of the blocks inside them, as their numbers say. The list is
  // taken from spare ones the walk keeps and given back, empty but with its
  // room, rather than made for every block that defines a function.
  std::vector<FunDef> take_function_list() {
    if (spare_function_lists_.empty()) return {};
    std::vector<FunDef> list = std::move(spare_function_lists_.back());
    spare_function_lists_.pop_back();
    return list;
  }
  void give_function_list(std::vector<FunDef>&& list) {
    if (list.capacity() != 0) spare_function_lists_.push_back(std::move(list));
  }
  static std::span<const PExpr> span_of(const ArenaList<PExpr>& list) { return {list.begin(), list.size()}; }

  // The parser shares a path between the selection of an element and its
  // update, so what a path holds is walked as nodes that are not only ours.
  // See Note [Nodes of our own rewritten where they are].
  bool selections(ArenaList<ParsedSelection>& ss) {
    return copying([&] {
      return in_list(ss, [this](ParsedSelection& s) {
        auto* a = std::get_if<PS_Array>(&s);
        return a != nullptr && in_place(a->index);
      });
    });
  }

  PExpr walk(const PE_List& x, PExpr e) {
    // A list of three whose rest does not go on with it, mostly an
    // application of an operator, is walked as any other list, the order
    // of its parts and the node it becomes being the same.
    if (is_cons_cell(x) && next_cons_cell(x) != nullptr) return list_spine(x, e);
    std::vector<PExpr>& elems = scratch<PExpr>();
    const size_t base = elems.size();
    PExpr result = exprs(span_of(x.exprs), elems) ? list_expr(admin_, elems.data() + base, x.exprs.size()) : e;
    elems.resize(base);
    return result;
  }
  PExpr walk(const PE_Tuple& x, PExpr e) {
    std::vector<PExpr> elems;
    return exprs(span_of(x.elems), elems) ? mk(admin_, PE_Tuple{ArenaList<PExpr>(arena(), elems)}) : e;
  }
  PExpr walk(const PE_Bound& x, PExpr e) {
    PExpr src = x->bind_src;
    return in_place(src) ? mk(admin_, PE_Bound(arena(), {{src, x->bind_dst}})) : e;
  }
  PExpr walk(const PE_Record& x, PExpr e) {
    PExpr record = x->record;
    bool changed = in_place(record);
    ArenaList<Bind<PExpr, Ident>> fields = x->fields;
    changed |= in_list(fields, [this](Bind<PExpr, Ident>& f) { return in_place(f.bind_src); });
    return changed ? mk(admin_, PE_Record(arena(), {record, x->type_name, fields})) : e;
  }
  PExpr walk(const PE_Selection& x, PExpr e) {
    PExpr selected = x->expr;
    bool changed = in_place(selected);
    ArenaList<ParsedSelection> ss = x->selections;
    changed |= selections(ss);
    return changed ? mk(admin_, PE_Selection(arena(), {x->kind, selected, ss})) : e;
  }
  PExpr walk(const PE_Update& x, PExpr e) {
    PExpr updated = x->expr;
    bool changed = in_place(updated);
    ArenaList<ParsedSelection> ss = x->selections;
    changed |= selections(ss);
    PExpr value = x->value;
    changed |= in_place(value);
    return changed ? mk(admin_, PE_Update(arena(), {updated, ss, value})) : e;
  }
  PExpr walk(const PE_Case& x, PExpr e) {
    if (in_place_) {
      // See Note [Nodes of our own rewritten where they are].
      auto& own = const_cast<PE_CaseFields&>(*x);
      in_place(own.expr);
      in_list(own.alts, [this](CaseAlt& a) { return case_alt(a); });
      return e;
    }
    PExpr subject = x->expr;
    bool changed = in_place(subject);
    ArenaList<CaseAlt> alts = x->alts;
    changed |= in_list(alts, [this](CaseAlt& a) { return case_alt(a); });
    return changed ? mk(admin_, PE_Case(arena(), {x->name, subject, alts})) : e;
  }
  PExpr walk(const PE_Let& x, PExpr e) {
    if (in_place_) {
      // See Note [Nodes of our own rewritten where they are].
      auto& own = const_cast<PE_LetFields&>(*x);
      local_defs(own.defs);
      in_place(own.body);
      return e;
    }
    LocalDefs defs = x->defs;
    bool changed = local_defs(defs);
    PExpr body = x->body;
    changed |= in_place(body);
    return changed ? mk(admin_, PE_Let(arena(), {x->flag, defs, body})) : e;
  }
  PExpr walk(const PE_Dynamic& x, PExpr e) {
    PExpr dynamic = x->expr;
    return in_place(dynamic) ? mk(admin_, PE_Dynamic(arena(), {dynamic, x->type})) : e;
  }
  PExpr walk(const PE_Lambda& x, PExpr) {
    std::vector<PExpr> args;
    if (!exprs(x->args, args)) args = x->args;
    PExpr body = expr(x->body);
    const IndexRange range =
        add_new_functions({make_local_fun_def(x->name, std::move(args), body, x->pos, arena())}, admin_);
    const LocalDefs defs = CollectedLocalDefs(arena(), {range, {}, is_main_});
    return mk(admin_, PE_Let(arena(), {true, defs, ident_expr(admin_, x->name)}));
  }
  PExpr walk(const PE_If& x, PExpr) {
    auto branch = [](PExpr e) { return rhs_of(e); };
    const CaseAlt alts[] = {CaseAlt{true_expr(admin_), branch(x->then_expr)},
                            CaseAlt{wildcard_expr(admin_), branch(x->else_expr)}};
    PExpr as_case = mk(admin_, PE_Case(arena(), {x->name, x->cond, ArenaList<CaseAlt>(arena(), alts, 2)}));
    return expr(as_case);
  }
  PExpr walk(const PE_ListCompr& x, PExpr) {
    if (too_large(x->qualifiers)) return too_deep();
    return generated(transform_list_comprehension(x->cons_index, x->nil_index, x->elem, x->qualifiers.vec(), admin_));
  }
  PExpr walk(const PE_ArrayCompr& x, PExpr) {
    if (too_large(x.qualifiers)) return too_deep();
    return generated(transform_array_comprehension(x.elem, x.qualifiers.vec(), admin_));
  }
  PExpr walk(const PE_UpdateComprehension& x, PExpr) {
    if (too_large(x->qualifiers)) return too_deep();
    return generated(
        transform_update_comprehension({x->array}, {x->update}, {x->var}, x->var, x->qualifiers.vec(), admin_));
  }
  PExpr walk(const PE_Sequ& x, PExpr) { return generated(transform_sequence(x->sequence, admin_)); }
  // The code a comprehension or a dot-dot expression became, which may hold
  // a part of the source in more than one place: walked as nodes that are
  // not only ours. See Note [Nodes of our own rewritten where they are].
  PExpr generated(PExpr e) {
    return copying([&] { return expr(e); });
  }
  // The walk of collect, everything changed below it made anew.
  template <class Collect>
  std::invoke_result_t<Collect> copying(Collect collect) {
    const bool in_place = std::exchange(in_place_, false);
    std::invoke_result_t<Collect> result = collect();
    in_place_ = in_place;
    return result;
  }
  PExpr walk(const PE_ArrayDenot& x, PExpr) {
    // See Note [Long denotations cost no depth]. The chain of updates
    // holds the elements, the last one innermost, and otherwise only
    // identifiers and numbers, which the walk leaves as they are.
    std::vector<PExpr> elems(x->elems.size());
    for (size_t i = x->elems.size(); i-- > 0;) elems[i] = expr(x->elems[i]);
    return transform_array_denotation(elems, admin_);
  }
  // Identifiers, literals, wildcards, array and dynamic patterns, generic
  // names, code blocks and the empty expression stay as they are.
  template <class Other>
  PExpr walk(const Other&, PExpr e) {
    // See Note [Bodies whose expressions collection leaves alone].
    static_assert(kept_by_collection<Other>);
    return e;
  }

  // Note [Long denotations cost no depth]
  // A list denotation is a chain of cons cells, [cons, element, rest], one
  // inside the next and all with the same cons, and an array denotation a
  // chain of updates, one per element; both are as deep as they are long.
  // A table of data is long, not deeply nested, so the walk follows these
  // chains in a loop and counts its depth only into the elements: a cell
  // is walked in the order the walk into the tail would take (the cons,
  // the element, then the rest), and the same cells are rebuilt from the
  // end.

  // A list of three parts may begin a chain; whether its rest goes on with
  // it is told by next_cons_cell.
  static bool is_cons_cell(const PE_List& x) { return x.exprs.size() == 3; }
  static const PE_List* next_cons_cell(const PE_List& x) {
    const auto* tail = std::get_if<PE_List>(x.exprs[2]);
    return tail != nullptr && tail->exprs.size() == 3 && tail->exprs[0] == x.exprs[0] ? tail : nullptr;
  }
  // A cell is made new only when its cons, its element or its rest
  // changed; see Note [Collection keeps what it does not change].
  PExpr list_spine(const PE_List& first, PExpr first_expr) {
    // See Note [Scratch stacks of the walk].
    std::vector<Cell>& cells = scratch<Cell>();
    const size_t base = cells.size();
    const PE_List* cell = &first;
    PExpr cell_expr = first_expr;
    for (;;) {
      PExpr cons = expr(cell->exprs[0]);
      PExpr element = expr(cell->exprs[1]);
      cells.push_back({cell_expr, cons, element, cons != cell->exprs[0] || element != cell->exprs[1]});
      const PE_List* next = next_cons_cell(*cell);
      if (next == nullptr) break;
      cell_expr = cell->exprs[2];
      cell = next;
    }
    PExpr rest = expr(cell->exprs[2]);
    bool changed = rest != cell->exprs[2];
    for (size_t i = cells.size(); i-- > base;) {
      changed |= cells[i].changed;
      rest = changed ? list_expr(admin_, {cells[i].cons, cells[i].element, rest}) : cells[i].parsed;
    }
    cells.resize(base);
    return rest;
  }

  // See Note [Depth of generated code].
  static bool too_large(const ArenaList<Qualifier>& qualifiers) {
    size_t parts = qualifiers.size();
    for (const Qualifier& q : qualifiers) parts += q.qual_generators.size();
    return parts > kMaxComprehensionParts;
  }
  PExpr too_deep() {
    if (!reported_) postparse_error(position_, "constructs nested too deeply", admin_);
    reported_ = true;
    return empty_expr(admin_);
  }

  Arena& arena() { return *admin_.cadm_arena; }

  CollectAdmin& admin_;
  bool is_main_;
  bool locals_owned_;
  // See Note [Nodes of our own rewritten where they are].
  bool in_place_;
  // Whether the expressions of the alternative being walked are left alone;
  // see Note [Bodies whose expressions collection leaves alone].
  bool exprs_kept_ = false;
  int32_t depth_ = 0;
  Position position_;
  bool reported_ = false;
  // See Note [Collection keeps what it does not change].
  Optional<CollectedLocalDefs> empty_block_;
  // See Note [Scratch stacks of the walk].
  std::tuple<std::vector<PExpr>, std::vector<Cell>, std::vector<GuardedExpr>, std::vector<NodeDefWithLocals>,
             std::vector<CaseAlt>, std::vector<Bind<PExpr, Ident>>, std::vector<ParsedSelection>, std::vector<NodeDef*>>
      scratch_;
  // See Note [A block's functions gathered in a spare list].
  std::vector<std::vector<FunDef>> spare_function_lists_;
};

// Collects the functions, whose alternatives are collection's own.
std::vector<FunDef> collect_own_functions(std::vector<FunDef> fun_defs, bool is_main, CollectAdmin& admin) {
  Collector c(admin, is_main);
  for (FunDef& f : fun_defs) c.fun_def(f);
  return fun_defs;
}

}  // namespace

// The functions given may share their alternatives with copies the caller
// keeps (a copy of a function shares them), so they are collected in copies
// of their own. See Note [Alternatives made in the form collection keeps].
std::vector<FunDef> collectFunctions(std::vector<FunDef> fun_defs, bool is_main, CollectAdmin& admin) {
  Arena& arena = *admin.cadm_arena;
  for (FunDef& f : fun_defs) {
    auto* parsed = std::get_if<ParsedBodies>(&f.fun_body);
    if (parsed == nullptr) continue;  // the walk reports it
    std::vector<ParsedBody*> copies;
    copies.reserve(parsed->bodies.size());
    for (const ParsedBody& b : parsed->bodies) copies.push_back(arena.make<ParsedBody>(b));
    parsed->bodies = ParsedBodyList(arena, copies);
  }
  return collect_own_functions(std::move(fun_defs), is_main, admin);
}

const ParsedExpr* collectFunctions(const ParsedExpr* expr, bool is_main, CollectAdmin& admin) {
  return Collector(admin, is_main).expr(expr);
}

// ===========================================================================
// Imported definition modules

namespace {

// What the reading of definition modules needs besides the admin.
//
// Note [The module list]
// The modules read in this run are kept in reading order (the list the
// import loop threads holds them most recent first); a lookup goes from the
// most recent one back, which finds what a search from the front of that
// list finds.
struct ImportContext {
  std::vector<Ident>& names;             // available without reading
  std::vector<ScannedModule>& modules;   // See Note [The module list].
  const SearchPaths& search_paths;
  const FileTimeFunction& file_time;
  bool support_generics;
  bool type_info;
  Arena& ovd_arena;
  ModuleReader& read_module;  // See Note [Definition collection is handed the module reader].
};

bool in_name_list(const std::vector<Ident>& names, const Ident& m) {
  return std::any_of(names.begin(), names.end(), [&](const Ident& n) { return same_ident(n, m); });
}

const ScannedModule* lookup_module(const std::vector<ScannedModule>& modules, const Ident& m) {
  for (auto it = modules.rbegin(); it != modules.rend(); ++it)
    if (same_ident(it->mod_name, m)) return &*it;
  return nullptr;
}

ScannedModule placeholder_module(const Ident& name, ModuleKind kind) {
  ScannedModule m;
  m.mod_name = name;
  m.mod_modification_time = "";
  m.mod_kind = kind;
  return m;
}

ScannedModule scanned_module(const ParsedModule& read, ReorganisedDefinitions r) {
  ScannedModule m;
  m.mod_name = read.mod_name;
  m.mod_modification_time = read.mod_modification_time;
  m.mod_kind = read.mod_kind;
  m.mod_imports = std::move(r.imports);
  m.mod_imported_objects = std::move(r.imported_objects);
  m.mod_defs = std::move(r.collected);
  return m;
}

// A definition module's macros and the local functions made for them are
// numbered from 0 and become its def_macros, the macros last.
void collect_ovd_macros(CollectedDefinitions<CollectedInstance>& defs, CollectAdmin& admin) {
  admin.cadm_fun_counter = 0;
  admin.cadm_new_functions.clear();
  std::vector<FunDef> macros = collect_own_functions(std::move(defs.def_macros), false, admin);
  defs.def_macro_indices = add_new_functions(std::move(macros), admin);
  defs.def_macros = std::move(admin.cadm_new_functions);
  admin.cadm_new_functions.clear();
}

ParseModuleResult read_definition_module(const Ident& name, const Position& pos, ImportContext& ctx,
                                         CollectAdmin& admin) {
  ReaderContext rc{.hash_table = admin.cadm_hash_table,
                   .search_paths = ctx.search_paths,
                   .file_time = ctx.file_time,
                   .support_generics = ctx.support_generics,
                   .error_file = admin.cadm_error_admin.pea_file,
                   .arena = ctx.ovd_arena,
                   .predefined_idents = *admin.cadm_predefined};
  ParseModuleResult read = ctx.read_module(name, pos, false, rc);
  // The reader has reported its own failures.
  admin.cadm_error_admin.pea_ok = true;
  return read;
}

// Reads and collects the definition module m; its imports are handed back
// for the caller to read next. The result is the ok of this module alone.
bool read_and_collect(const Ident& m, const Position& pos, ImportContext& ctx, CollectAdmin& admin,
                      std::vector<Import>& imports) {
  Arena* const saved_arena = admin.cadm_arena;
  admin.cadm_arena = &ctx.ovd_arena;
  ParseModuleResult read = read_definition_module(m, pos, ctx, admin);
  if (!read.ok) {
    ctx.modules.push_back(placeholder_module(m, MK_None));
    admin.cadm_arena = saved_arena;
    return false;
  }
  // See Note [Collection takes what the parsed module holds].
  ReorganisedDefinitions r =
      reorganise_definitions(false, ctx.type_info, read.module.mod_defs, read.counts, Taker(true), admin);
  collect_ovd_macros(r.collected, admin);
  imports = r.imports;
  ctx.modules.push_back(scanned_module(read.module, std::move(r)));
  admin.cadm_arena = saved_arena;
  return admin.cadm_error_admin.pea_ok;
}

// Note [Reading the imports depth first]
// The definition modules named by the imports are read depth first: a
// module's own imports are all handled before the import after it. A
// module joins the module list as soon as it is read, before its imports,
// so an import of it further down (a cycle) finds it and is skipped. The
// walk keeps its own stack of import lists, so that a long chain of
// imports costs no depth of the machine stack.
bool import_loop(const std::vector<Import>& imports, ImportContext& ctx, CollectAdmin& admin) {
  struct Pending {
    std::vector<Import> imports;
    size_t next = 0;
  };
  bool ok = true;
  std::vector<Pending> stack;
  stack.push_back(Pending{imports, 0});
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.next == top.imports.size()) {
      stack.pop_back();
      continue;
    }
    const Import import = top.imports[top.next++];
    const Ident& m = import.import_module;
    if (in_name_list(ctx.names, m)) continue;
    if (const ScannedModule* found = lookup_module(ctx.modules, m)) {
      if (found->mod_kind == MK_NoMainOvd) {
        postparse_error(import.import_pos,
                        "main module '" + m.id_name.str() + "' does not have a definition module", admin);
        ok = false;
      }
      continue;
    }
    std::vector<Import> inner;
    if (!read_and_collect(m, import.import_pos, ctx, admin, inner)) ok = false;
    if (!inner.empty()) stack.push_back(Pending{std::move(inner), 0});
  }
  return ok;
}

}  // namespace

// ===========================================================================
// The driver of the phase

// Note [The main module's new functions join its own]
// The new functions of the main module are numbered from the end of its own
// functions on, and the driver puts them behind those in one list. So the
// module's own functions are put at the front of the list of new functions
// (with the counter at their number, the list is then in index order as
// ever, see Note [The list of new functions]), which reorganisation made
// with room for the functions of the where blocks: the list of each own
// function's bodies is taken out while it is walked, since the list of
// functions may grow under the walk, and put back; no second list is made
// and the functions are not moved again.
//
// Note [The ok flag of the main module's own definition module]
// The admin's ok flag is set again after every module reading, because the
// reader reports its own failures. The messages of reorganising the main
// module's own definition module come before the reading of its imports,
// so that flag is taken right after the reorganisation and goes into the
// result; otherwise a message there would be followed by a success.
ScanModuleResult scan_module(ParsedModule&& main_module, const CollectContext& context) {
  const std::vector<Ident>& cached_ovd_names = context.cached_ovd_names;
  HashTable& hash_table = context.hash_table;
  const SearchPaths& search_paths = context.search_paths;
  const FileTimeFunction& file_time = context.file_time;
  File& error_file = context.error_file;
  const bool support_generics = context.support_generics;
  const bool type_info = context.type_info;
  Arena& main_arena = context.main_arena;
  Arena& ovd_arena = context.ovd_arena;
  const PredefinedIdents& predefined_idents = context.predefined_idents;
  ModuleReader& read_module = context.read_module;
  Arena* const main_global_definitions = context.main_global_definitions;
  CollectAdmin admin{ParseErrorAdmin{error_file, true}, 0, {}, hash_table, &main_arena, &predefined_idents};
  ScanModuleResult result;

  // The main module's own definitions. See Note [Collection takes what the
  // parsed module holds]; the list of them is not needed again.
  DeferredTypes types;
  ReorganisedDefinitions main_defs =
      reorganise_definitions(true, type_info, main_module.mod_defs, context.main_definition_counts, Taker(true),
                             admin, &types);
  main_module.mod_defs = {};
  // See Note [Global definitions in an arena of their own] in
  // parse_original.h: nothing of them is read from here on, and their room
  // is free for what collection makes, the types set aside first.
  if (main_global_definitions != nullptr) *main_global_definitions = Arena();
  make_deferred_types(main_defs, std::move(types), admin);
  // See Note [Free memory given back in the middle of collection] in
  // platform/memory.h and Note [Free memory given back below the heap's
  // top] in platform/heap_top.h.
  if (huge_pages_dear())
    merge_free_blocks();
  else
    give_back_free_pages_below_top();
  const bool ok_reorganised = admin.cadm_error_admin.pea_ok;
  const int32_t n = count(main_defs.functions.size());

  // Its definition module.
  std::vector<Ident> names = cached_ovd_names;
  std::vector<ScannedModule> modules;
  ImportContext ctx{names, modules, search_paths, file_time, support_generics, type_info, ovd_arena, read_module};
  bool ok_main_ovd = true;
  Optional<ScannedModule> main_ovd;
  int32_t cache_index = -1;
  if (main_module.mod_kind == MK_Main) {
    // A program module has no definition module; the placeholder lets an
    // import of it be recognised.
    modules.push_back(placeholder_module(main_module.mod_name, MK_NoMainOvd));
  } else if (main_module.mod_kind != MK_None) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (same_ident(names[i], main_module.mod_name)) {
        cache_index = count(i);
        break;
      }
    }
    if (cache_index < 0) {
      admin.cadm_arena = &ovd_arena;
      ParseModuleResult read = read_definition_module(main_module.mod_name, NoPos{}, ctx, admin);
      if (!read.ok) {
        ok_main_ovd = false;
      } else {
        ReorganisedDefinitions r =
            reorganise_definitions(false, type_info, read.module.mod_defs, read.counts, Taker(true), admin);
        const bool ok_ovd_reorganised = admin.cadm_error_admin.pea_ok;  // See Note [The ok flag of the main ...]
        const std::vector<Import> ovd_imports = r.imports;
        main_ovd = scanned_module(read.module, std::move(r));
        names.insert(names.begin(), read.module.mod_name);
        const bool ok_ovd_imports = import_loop(ovd_imports, ctx, admin);
        ok_main_ovd = ok_ovd_reorganised && ok_ovd_imports;
      }
      admin.cadm_arena = &main_arena;
    }
  }

  // The definition modules the main module imports.
  const bool ok_imports = import_loop(main_defs.imports, ctx, admin);

  // The main module's definition module is finished.
  bool ok_ovd_macros = true;
  if (main_ovd) {
    admin.cadm_arena = &ovd_arena;
    collect_ovd_macros(main_ovd->mod_defs, admin);
    admin.cadm_arena = &main_arena;
    ok_ovd_macros = admin.cadm_error_admin.pea_ok;
    result.main_ovd = std::move(main_ovd);
  } else if (cache_index < 0) {
    result.main_ovd = placeholder_module(main_module.mod_name, MK_None);
  }
  result.main_ovd_cache_index = cache_index;
  result.fun_counter = admin.cadm_fun_counter;

  // The local functions of the main module; the identifiers made here
  // belong to this compilation alone. See Note [The main module's new
  // functions join its own].
  set_hash_table_mark(hash_table, 1);
  admin.cadm_fun_counter = n;
  admin.cadm_new_functions = std::move(main_defs.functions);
  CollectedDefinitions<CollectedInstance>& d = main_defs.collected;
  {
    // See Note [Local blocks taken where they are ours].
    Collector c(admin, true, true);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) c.own_fun_def(admin.cadm_new_functions, i);
  }
  // The module keeps its macros as they were written; their collected
  // copies are among the functions.
  d.def_macro_indices = add_new_functions(collectFunctions(d.def_macros, true, admin), admin);
  {
    Collector c(admin, true);
    for (CollectedInstance& ci : d.def_instances) c.instance(ci);
    for (GenericCaseDef& gc : d.def_generic_cases) c.generic_case(gc);
  }
  set_hash_table_mark(hash_table, 0);
  std::vector<FunDef> functions = std::exchange(admin.cadm_new_functions, {});

  result.ok = ok_reorganised && admin.cadm_error_admin.pea_ok && ok_main_ovd && ok_ovd_macros && ok_imports;
  result.main_module.mod_name = main_module.mod_name;
  result.main_module.mod_modification_time = main_module.mod_modification_time;
  result.main_module.mod_kind = main_module.mod_kind;
  result.main_module.mod_imports = std::move(main_defs.imports);
  result.main_module.mod_imported_objects = std::move(main_defs.imported_objects);
  result.main_module.mod_defs = std::move(d);
  result.main_functions = IndexRange{0, n};
  result.functions = std::move(functions);
  if (!modules.empty() && modules.front().mod_kind == MK_NoMainOvd) modules.erase(modules.begin());
  result.ovd_modules = std::move(modules);
  return result;
}

}  // namespace ovc
