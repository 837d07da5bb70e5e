// What the alternative syntax's grammar hands over becomes parsed
// definitions here: equations and pattern bindings with their argument
// patterns rewritten into what the native forms can say, the small builders
// of generated code, the joining of type signatures and equations, and the
// default members of classes copied into their instances.

#include <cstring>
#include <span>
#include <unordered_map>

#include "altsyntax/parse_private.h"
#include "core/deepstack.h"
#include "core/syntax_compare.h"

namespace ovc::altsyntax_detail {

using K = AltTokenKind;

Ident plain_ident(std::string_view name, State& s) { return Ident{s.arena.name(name), {}}; }

const Ident& predefined_ident(int32_t index, State& s) {
  if (s.predefined == nullptr) internal_error("predefined_ident");
  return (*s.predefined)[index];
}

PExpr error_placeholder(State& s) { return mk(PE_Basic(BVC{s.arena.name("<<error>>")}), s); }

// Note [One node per identifier read]
// Identifiers are most of the nodes the reader makes, and a node is a value
// that no later phase changes or tells apart from an equal one by its
// address, so, as the native reader does (see Note [One node per
// identifier] in parser/parse_expressions.cpp), an identifier met again
// reuses the node made for it, found in the small table of those met last.
// The same holds for the type nodes that are values: see Note [One node per
// type value read] in parse_types.cpp.
PExpr ident_node(const Ident& id, State& s) {
  if (PExpr known = s.ident_nodes.find(id)) return known;
  const PExpr node = mk(PE_Ident{id}, s);
  s.ident_nodes.add(id, node);
  return node;
}

PExpr make_ident(std::string_view name, State& s) { return ident_node(into_ht(IC_Expression{}, name, s), s); }

PExpr make_application(std::string_view name, std::vector<PExpr> args, State& s) {
  args.insert(args.begin(), make_ident(name, s));
  return PE_List::make(s.arena, args.data(), args.size());
}

PExpr make_application(std::string_view name, std::initializer_list<PExpr> args, State& s) {
  ScratchList<PExpr> parts(s.expr_scratch);
  parts.push_back(make_ident(name, s));
  for (PExpr a : args) parts.push_back(a);
  return PE_List::make(s.arena, parts.begin(), parts.size());
}

std::string fresh_name(State& s) { return "a_" + std::to_string(s.counter++); }

PExpr next_fresh_variable(State& s) {
  const std::string name = fresh_name(s);
  return make_ident(name, s);
}

UnGuardedExpr expr_without_local_defs(const Position& position, PExpr expr) {
  return UnGuardedExpr{ExprWithLocalDefs(expr, LocalDefs(LocalParsedDefs{}), position)};
}

Rhs plain_rhs(PExpr expr) { return Rhs{RhsAlts(expr_without_local_defs(NoPos{}, expr)), LocalDefs(LocalParsedDefs{})}; }

LocalDefs local_parsed_defs(const std::vector<PDef>& defs, State& s) {
  return LocalDefs(LocalParsedDefs{ArenaList<PDef>(s.arena, defs)});
}

Ident guard_ident(int32_t line, State& s) { return plain_ident("_g;" + std::to_string(line) + ";", s); }

RhsAlts guarded_rhs(const std::vector<GuardedExpr>& alternatives, State& s) {
  return RhsAlts(GuardedAlts(s.arena, GuardedAltsFields{ArenaList<GuardedExpr>(s.arena, alternatives), No}));
}

PDef make_function_node(const Position& position, const Ident& name, bool is_infix, ArenaList<PExpr> args,
                        const Rhs& rhs, FunKind kind, State& s) {
  const ParsedBody* body = s.arena.make<ParsedBody>(ParsedBody{args, rhs, position});
  return make_definition(PD_Function(s.arena, PD_FunctionFields{body, name, kind, is_infix}), s);
}

PDef make_function(const Position& position, const Ident& name, bool is_infix, const std::vector<PExpr>& args,
                   const Rhs& rhs, FunKind kind, State& s) {
  return make_function_node(position, name, is_infix, ArenaList<PExpr>(s.arena, args), rhs, kind, s);
}

// ===========================================================================
// Argument patterns the native forms cannot say
//
// Note [Literal and n+k patterns lifted into guards and local definitions]
// The pattern parser hands a literal on as the application of its
// conversion function ("fromInteger_" 1) and an n+k pattern as the flat
// sequence n "+.?" k, which no later phase would match. Each such pattern
// becomes a fresh variable: a literal adds the guard that the variable
// equals it, an n+k pattern the local definition n = variable - k. The
// guards of all arguments, joined with "&&.", wrap the whole right-hand
// side, so that the written guards are tried only when the lifted one
// holds.

namespace {

const PE_Ident* as_ident(PExpr e) { return std::get_if<PE_Ident>(e); }

bool is_integer_literal(PExpr e) {
  const auto* l = std::get_if<PE_List>(e);
  if (l == nullptr || l->exprs.size() != 2) return false;
  const auto* b = std::get_if<PE_Basic>(l->exprs[1]);
  return as_ident(l->exprs[0]) != nullptr && b != nullptr && b->holds<BVInt>();
}

bool is_n_plus_k(const ArenaList<PExpr>& es) {
  if (es.size() != 3) return false;
  const PE_Ident* plus = as_ident(es[1]);
  return as_ident(es[0]) != nullptr && plus != nullptr && plus->id_name.view() == "+.?" && is_integer_literal(es[2]);
}

bool is_literal_pattern(const ArenaList<PExpr>& es) {
  if (es.size() < 2) return false;
  const PE_Ident* f = as_ident(es[0]);
  if (f == nullptr) return false;
  const std::string_view name = f->id_name.view();
  if (name.size() <= 1 || name.back() != '_' || (name.front() >= 'A' && name.front() <= 'Z')) return false;
  // A constructor second makes an infix application, of a constructor
  // operator or of a constructor declared between back quotes (see Note
  // [The left operand of an infix constructor declared with back quotes]).
  const PE_Ident* second = as_ident(es[1]);
  if (second == nullptr || second->id_name.view().empty()) return true;
  const char c = second->id_name.view().front();
  return c != ':' && !(c >= 'A' && c <= 'Z');
}

// The elements lifted one by one, into the accumulated definitions and
// guard; the new elements into out.
template <class Out>
void lift_elements_into(std::span<const PExpr> elements, Out& out, std::vector<PDef>& generated,
                        Optional<PExpr>& guard, State& s) {
  for (PExpr e : elements) {
    LiftedPattern l = lift_argument_pattern(e, s);
    generated.insert(generated.end(), l.generated.begin(), l.generated.end());
    guard = merge_guard(guard, l.guard, s);
    out.push_back(l.pattern);
  }
}

std::vector<PExpr> lift_elements(std::span<const PExpr> elements, std::vector<PDef>& generated,
                                 Optional<PExpr>& guard, State& s) {
  std::vector<PExpr> out;
  out.reserve(elements.size());
  lift_elements_into(elements, out, generated, guard, s);
  return out;
}

}  // namespace

LiftedPattern lift_argument_pattern(PExpr p, State& s) {
  return with_stack_room([&]() -> LiftedPattern {
    LiftedPattern result;
    if (const auto* l = std::get_if<PE_List>(p)) {
      const ArenaList<PExpr>& es = l->exprs;
      if (is_n_plus_k(es)) {
        const PExpr v = next_fresh_variable(s);
        const PExpr e = make_application("-.", {v, es[2]}, s);
        result.generated.push_back(make_definition(PD_NodeDef(s.arena, {Position(NoPos{}), es[0], plain_rhs(e)}), s));
        result.pattern = v;
        return result;
      }
      if (is_literal_pattern(es)) {
        const PExpr v = next_fresh_variable(s);
        result.guard = make_application("==.", {v, p}, s);
        result.pattern = v;
        return result;
      }
      // The lifted elements of a nested pattern are copied into the arena at
      // once, so they are gathered on the scratch stack: a pattern's every
      // application would otherwise be a vector of its own.
      ScratchList<PExpr> lifted(s.expr_scratch);
      lift_elements_into(std::span<const PExpr>(es.begin(), es.end()), lifted, result.generated, result.guard, s);
      result.pattern = PE_List::make(s.arena, lifted.begin(), lifted.size());
      return result;
    }
    if (const auto* t = std::get_if<PE_Tuple>(p)) {
      ScratchList<PExpr> lifted(s.expr_scratch);
      lift_elements_into(std::span<const PExpr>(t->elems.begin(), t->elems.end()), lifted, result.generated,
                         result.guard, s);
      result.pattern = mk(PE_Tuple{lifted.arenaList(s.arena)}, s);
      return result;
    }
    if (const auto* b = std::get_if<PE_Bound>(p)) {
      LiftedPattern inner = lift_argument_pattern((*b)->bind_src, s);
      inner.pattern = mk(PE_Bound(s.arena, PE_BoundFields{{inner.pattern, (*b)->bind_dst}}), s);
      return inner;
    }
    result.pattern = p;
    return result;
  });
}

LiftedPatterns lift_argument_patterns(const std::vector<PExpr>& patterns, State& s) {
  LiftedPatterns result;
  result.patterns = lift_elements(patterns, result.generated, result.guard, s);
  return result;
}

Optional<PExpr> merge_guard(Optional<PExpr> a, Optional<PExpr> b, State& s) {
  if (!a) return b;
  if (!b) return a;
  return make_application("&&.", {*a, *b}, s);
}

RhsAlts guard_alternatives(Optional<PExpr> guard, const RhsAlts& alternatives, State& s) {
  if (!guard) return alternatives;
  const int32_t line = getLineAndColumn(s).lc_line;
  return guarded_rhs({GuardedExpr{{}, *guard, alternatives, guard_ident(line, s), Position(NoPos{})}}, s);
}

LocalDefs add_to_locals(const std::vector<PDef>& generated, const LocalDefs& where_definitions, State& s) {
  const LocalParsedDefs* where = where_definitions.parsed();
  if (where == nullptr) internal_error_on_stderr("add_to_locals");
  if (generated.empty()) return where_definitions;
  std::vector<PDef> all = generated;
  all.insert(all.end(), where->defs.begin(), where->defs.end());
  return local_parsed_defs(all, s);
}

// The argument patterns lifted, the guard they bring added to the
// alternatives and the definitions they bring to the local ones; the new
// patterns are gathered on the scratch stack and copied into the arena at
// once.
PDef make_rhs(const Position& position, const Ident& name, std::span<const PExpr> args, const RhsAlts& alternatives,
              const LocalDefs& where_definitions, State& s) {
  ScratchList<PExpr> patterns(s.expr_scratch);
  std::vector<PDef> generated;
  Optional<PExpr> guard;
  lift_elements_into(args, patterns, generated, guard, s);
  const RhsAlts alts = guard_alternatives(guard, alternatives, s);
  const Rhs rhs{alts, add_to_locals(generated, where_definitions, s)};
  if (name.id_name.empty()) {
    const PExpr p = patterns.size() == 1 ? patterns.front() : PE_List::make(s.arena, patterns.begin(), patterns.size());
    return make_definition(PD_NodeDef(s.arena, {position, p, rhs}), s);
  }
  return make_function_node(position, name, false, patterns.arenaList(s.arena), rhs, FunKind(FK_Function{false}), s);
}

// ===========================================================================
// Type signatures joined to their equations

std::string_view pd_name(const ParsedDefinition& definition) {
  if (const auto* f = std::get_if<PD_Function>(&definition)) return (*f)->name.id_name.view();
  if (const auto* t = std::get_if<PD_TypeSpec>(&definition)) return (*t)->name.id_name.view();
  return {};
}

bool is_ts(const ParsedDefinition& definition) { return std::holds_alternative<PD_TypeSpec>(definition); }

namespace {

bool is_operator_char(char c) { return c == ':' || is_symbol_char_or_colon(static_cast<unsigned char>(c)); }

const PD_FunctionFields* equation_with_arguments(PDef d) {
  const auto* f = std::get_if<PD_Function>(d);
  if (f == nullptr) return nullptr;
  const PD_FunctionFields& fields = **f;
  return !fields.body->pb_args.empty() && !fields.is_infix ? &fields : nullptr;
}

// The equations of one name as one definition without arguments whose
// right-hand side is a local function holding them.
PDef local_function_definition(std::span<const NamedDefinition> equations, State& s) {
  const PD_FunctionFields& first = *std::get<PD_Function>(*equations.front().definition);
  const std::string_view name = first.name.id_name.view();
  std::string local(name);
  local += !name.empty() && is_operator_char(name.front()) ? '*' : '8';
  const Ident local_ident = into_ht(IC_Expression{}, local, s);
  // Made in their place in the arena: the number of equations is known.
  const ArenaList<PDef> renamed = ArenaList<PDef>::build(s.arena, equations.size(), [&](size_t i) {
    const auto* f = std::get_if<PD_Function>(equations[i].definition);
    if (f == nullptr) internal_error("bind_types_and_bodies");
    return make_definition(
        PD_Function(s.arena, PD_FunctionFields{(*f)->body, local_ident, FunKind(FK_Function{false}), false}), s);
  });
  const Rhs rhs{RhsAlts(expr_without_local_defs(NoPos{}, ident_node(local_ident, s))),
                LocalDefs(LocalParsedDefs{renamed})};
  return make_function(first.body->pb_position, first.name, false, {}, rhs, first.kind, s);
}

}  // namespace

namespace {

uint32_t name_hash(std::string_view name) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, name.data() + i, 8);
    h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
  }
  for (; i < name.size(); ++i) h = (h ^ static_cast<unsigned char>(name[i])) * 0x100000001b3ull;
  h ^= h >> 31;
  h *= 0x94d049bb133111ebull;
  return static_cast<uint32_t>((h ^ (h >> 29)) >> 32);
}

// Whether the two names are the same, told without reading their
// characters where their hashes differ or where they are the one name of
// the identifier table.
bool same_name(const NamedDefinition& a, const NamedDefinition& b) {
  if (a.hash != b.hash || a.name_size != b.name_size) return false;
  return a.name_data == b.name_data || a.name() == b.name();
}

// The signatures of a module by name: each name's signatures as a chain
// from the last one to the first, found through an open-addressing table of
// the names' hashes. A module of many definitions looks up every
// definition's name once; nothing is made per name.
class SignaturesByName {
 public:
  explicit SignaturesByName(std::span<const NamedDefinition> specs) : specs_(specs), previous_(specs.size(), -1) {
    size_t size = 16;
    while (size < 2 * specs.size()) size *= 2;
    slots_.resize(size);
    for (size_t i = 0; i < specs.size(); ++i) {
      const NamedDefinition& spec = specs[i];
      size_t k = spec.hash & (slots_.size() - 1);
      for (; slots_[k] != 0; k = (k + 1) & (slots_.size() - 1))
        if (same_name(*names_[slots_[k] - 1], spec)) break;
      if (slots_[k] == 0) {
        names_.push_back(&spec);
        last_.push_back(-1);
        slots_[k] = static_cast<int32_t>(names_.size());
      }
      const int32_t g = slots_[k] - 1;
      previous_[i] = last_[g];
      last_[g] = static_cast<int32_t>(i);
    }
  }
  size_t groups() const { return names_.size(); }
  // The group of the definition's name; -1 when no signature has it.
  int32_t find(const NamedDefinition& d) const {
    for (size_t k = d.hash & (slots_.size() - 1); slots_[k] != 0; k = (k + 1) & (slots_.size() - 1))
      if (same_name(*names_[slots_[k] - 1], d)) return slots_[k] - 1;
    return -1;
  }
  // The signatures of the group, the last first, and the group emptied.
  template <class Out>
  void take(int32_t group, Out& out) {
    for (int32_t i = std::exchange(last_[group], -1); i >= 0; i = previous_[i]) out.push_back(specs_[i]);
  }

 private:
  std::span<const NamedDefinition> specs_;
  std::vector<int32_t> previous_;  // by signature: the one before it of its name
  std::vector<int32_t> last_;      // by group: its last signature not yet taken
  std::vector<const NamedDefinition*> names_;  // by group: its first signature
  std::vector<int32_t> slots_;     // one more than a group's index; 0 for a free slot
};

}  // namespace

// Note [What the joining of equations reads of a definition made at once]
// The signatures and equations of a module are joined after its last
// definition is read, and by then the definitions lie apart in memory that
// has left the processor's caches long before, their names in the
// identifier table as well: reading a definition's kind and name there is
// a few cache misses per definition of the module, and comparing two names
// more. So what the joining reads of a definition (whether it is a
// signature or an equation with arguments, its name and the name's hash)
// is taken when the definition is made, while it is at hand, and the
// joining compares names by their hashes and their places in the
// identifier table.
NamedDefinition named_definition(PDef d) {
  NamedDefinition n;
  n.definition = d;
  const std::string_view name = pd_name(*d);
  n.name_data = name.data();
  n.name_size = static_cast<uint32_t>(name.size());
  n.hash = name_hash(name) & 0x3FFFFFFFu;
  n.signature = is_ts(*d);
  n.equation = equation_with_arguments(d) != nullptr;
  return n;
}

// Note [Type signatures placed by name]
// Each signature goes in front of the first definition of its name, a later
// signature of the same name in front of the earlier one, and a signature
// of a name without a definition to the end, in the order of the first
// signature of each such name. So the list is made at once from a table of
// names rather than by one insertion per signature.
std::vector<PDef> bind_named_types_and_bodies(std::span<const NamedDefinition> definitions, State& s) {
  // See Note [What the joining of equations reads of a definition made at once]
  // A block without signatures (most local blocks) is read in its order,
  // without a copy.
  std::vector<NamedDefinition> placed;
  std::span<const NamedDefinition> working = definitions;
  if (std::any_of(definitions.begin(), definitions.end(), [](const NamedDefinition& d) { return d.signature; })) {
    std::vector<NamedDefinition> rest;
    std::vector<NamedDefinition> specs;
    rest.reserve(definitions.size());
    for (const NamedDefinition& d : definitions) (d.signature ? specs : rest).push_back(d);
    SignaturesByName by_name(specs);
    placed.reserve(definitions.size());
    for (const NamedDefinition& d : rest) {
      if (d.name_size != 0)
        if (const int32_t g = by_name.find(d); g >= 0) by_name.take(g, placed);
      placed.push_back(d);
    }
    for (size_t g = 0; g < by_name.groups(); ++g) by_name.take(static_cast<int32_t>(g), placed);
    working = placed;
  }
  std::vector<PDef> out;
  out.reserve(working.size());
  for (size_t i = 0; i < working.size();) {
    size_t j = i + 1;
    while (j < working.size() && same_name(working[j], working[i])) ++j;
    const std::span<const NamedDefinition> run = working.subspan(i, j - i);
    if (working[i].equation) {
      out.push_back(local_function_definition(run, s));
    } else if (working[i].signature && run.size() >= 2 && working[i + 1].equation &&
               std::get<PD_TypeSpec>(*run[0].definition)->type.has_value()) {
      out.push_back(run[0].definition);
      out.push_back(local_function_definition(run.subspan(1), s));
    } else {
      for (const NamedDefinition& d : run) out.push_back(d.definition);
    }
    i = j;
  }
  return out;
}

std::vector<PDef> bind_types_and_bodies(std::vector<PDef> definitions, State& s) {
  std::vector<NamedDefinition> named;
  named.reserve(definitions.size());
  for (PDef d : definitions) named.push_back(named_definition(d));
  return bind_named_types_and_bodies(named, s);
}

// ===========================================================================
// Default members of classes

namespace {

// The instance with its class's defaults that it does not define itself in
// front of its own members, each at the instance's position.
PDef add_i(const PD_Instance& instance, const std::vector<PDef>& defaults, State& s) {
  const ParsedInstanceAndMembers& pi = instance->instance;
  if (pi.pi_types.size() != 1) internal_error_on_stderr("add_i");
  std::vector<std::string_view> own;
  for (PDef m : pi.pi_members) own.push_back(pd_name(*m));
  std::vector<PDef> members;
  for (PDef d : defaults) {
    if (std::find(own.begin(), own.end(), pd_name(*d)) != own.end()) continue;
    // ch_pos: the copy at the instance's position.
    const auto* f = std::get_if<PD_Function>(d);
    if (f == nullptr) internal_error("ch_pos");
    const ParsedBody* body = s.arena.make<ParsedBody>(ParsedBody{(*f)->body->pb_args, (*f)->body->pb_rhs, pi.pi_pos});
    members.push_back(make_definition(PD_Function(s.arena, PD_FunctionFields{body, (*f)->name, (*f)->kind,
                                                                             (*f)->is_infix}),
                                      s));
  }
  members.insert(members.end(), pi.pi_members.begin(), pi.pi_members.end());
  ParsedInstanceAndMembers copy = pi;
  copy.pi_members = std::move(members);
  return make_definition(PD_Instance(s.arena, PD_InstanceFields{std::move(copy)}), s);
}

}  // namespace

std::vector<PDef> add_instance_defs(std::vector<PDef> definitions, State& s) {
  std::vector<PDef> classes;
  std::vector<PDef> unclaimed;
  std::vector<PDef> others;
  for (PDef d : definitions) {
    if (std::holds_alternative<PD_Class>(*d))
      classes.push_back(d);
    else if (std::holds_alternative<PD_Instance>(*d))
      unclaimed.push_back(d);
    else
      others.push_back(d);
  }
  if (classes.empty() && unclaimed.empty()) return definitions;
  const bool implementation = s.implementation;
  std::vector<PDef> out;
  out.reserve(definitions.size());
  // The instances of each class, in source order, found through a table of
  // the classes they name rather than by a pass over all instances per
  // class, which made a module of many classes and instances quadratic.
  std::unordered_map<SymbolPtr, std::vector<size_t>> instances_of;
  for (size_t k = 0; k < unclaimed.size(); ++k)
    instances_of[std::get<PD_Instance>(*unclaimed[k])->instance.pi_class.id_info].push_back(k);
  std::vector<bool> claimed(unclaimed.size(), false);
  // add_i2, per class: a class claims the instances not claimed by an
  // earlier one.
  for (PDef c : classes) {
    const PD_ClassFields& cls = *std::get<PD_Class>(*c);
    if (cls.class_def.class_args.size() != 1) internal_error_on_stderr("add_i2");
    std::vector<PDef> mine;
    if (auto it = instances_of.find(cls.class_def.class_name.id_info); it != instances_of.end()) {
      for (size_t k : it->second) mine.push_back(unclaimed[k]);
      for (size_t k : it->second) claimed[k] = true;
      instances_of.erase(it);
    }
    std::vector<PDef> specs;
    std::vector<PDef> defaults;
    for (PDef m : cls.members) (is_ts(*m) ? specs : defaults).push_back(m);
    out.push_back(make_definition(PD_Class(s.arena, PD_ClassFields{cls.class_def, std::move(specs)}), s));
    for (PDef i : mine) out.push_back(implementation ? add_i(std::get<PD_Instance>(*i), defaults, s) : i);
  }
  for (size_t k = 0; k < unclaimed.size(); ++k)
    if (!claimed[k]) out.push_back(unclaimed[k]);
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

}  // namespace ovc::altsyntax_detail
