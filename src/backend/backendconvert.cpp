#include "backend/backendconvert.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <memory>
#include <span>

#include "backend/backend_type_expansion.h"
#include "core/deepstack.h"
#include "core/general.h"
#include "core/utilities.h"
#include "transform/trans.h"
#include "typesupport/typesupport.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Attributes

int32_t nextAttributeNumber(BackEndState& bes) { return bes.bes_next_attribute++ + 5; }

namespace {

// Asks the cache for a name's length and first bytes, which lie in front
// of the text the name points to.
void prefetch_name(const Ident& ident) { fetch_ahead(ident.id_name.stored()); }

// Whether the variable with the number got it while the types of module k
// were converted to be written and kept.
bool numbered_in(const NumberedAttributes& k, AttrVarInfoPtr var, int32_t number) {
  const int64_t at = int64_t{number} - 5 - k.na_first;
  return at >= 0 && static_cast<size_t>(at) < k.na_cells.size() && k.na_cells[static_cast<size_t>(at)] == var.raw();
}

// Note [A number met again is looked up]
// Every variable met again while some module's types are kept is tested
// against the modules written so far, the whole conversion long. Only a
// module that gave the variable's number to a variable can have numbered
// this one, and the ranges of numbers the modules gave are consecutive
// unless a function's type started the numbering afresh between two of
// them (then they overlap). So each number given while a module's types
// are written leads to the last module that gave it, and from there to the
// one before that gave it too: a variable met again is tested against
// those and the module being written, nearly always one or two.

// A variable met again that spoils the kept lines of a module: one of the
// module's met outside its types, or one numbered before met in them. See
// Note [The kept lines of a definition module's types].
void met_again(AttrVarInfoPtr var, int32_t number, BackEndState& bes) {
  const int32_t writing = bes.bes_writing;
  if (writing >= 0) {
    NumberedAttributes& current = bes.bes_written_attributes[static_cast<size_t>(writing)];
    if (!numbered_in(current, var, number)) current.na_spoilt = true;
  }
  const int64_t at = int64_t{number} - 5;
  if (at < 0 || static_cast<size_t>(at) >= bes.bes_numbered_last_in.size()) return;
  for (int32_t k = bes.bes_numbered_last_in[static_cast<size_t>(at)]; k >= 0;) {
    NumberedAttributes& written = bes.bes_written_attributes[static_cast<size_t>(k)];
    if (k != writing && numbered_in(written, var, number)) written.na_spoilt = true;
    k = written.na_before[static_cast<size_t>(at - written.na_first)];
  }
}

}  // namespace

int32_t convertAttributeVar(const AttributeVar& var, BackEndState& bes) {
  if (const auto* n = std::get_if<AVI_SequenceNumber>(&bes.bes_attr_var_heap.readPtr(var.av_info_ptr))) {
    if (!bes.bes_written_attributes.empty()) met_again(var.av_info_ptr, n->number, bes);
    return n->number;
  }
  const int32_t n = nextAttributeNumber(bes);
  bes.bes_attr_var_heap.writePtr(var.av_info_ptr, AVI_SequenceNumber{n});
  bes.bes_numbered_attr_vars.push_back(var.av_info_ptr);
  if (bes.bes_writing >= 0) {
    NumberedAttributes& written = bes.bes_written_attributes[static_cast<size_t>(bes.bes_writing)];
    const auto at = static_cast<size_t>(int64_t{n} - 5 - written.na_first);
    if (written.na_cells.size() <= at) {
      written.na_cells.resize(at + 1, nullptr);
      written.na_before.resize(at + 1, -1);
    }
    // See Note [A number met again is looked up].
    if (written.na_cells[at] == nullptr) {
      const auto number = static_cast<size_t>(n - 5);
      if (bes.bes_numbered_last_in.size() <= number) bes.bes_numbered_last_in.resize(number + 1, -1);
      written.na_before[at] = bes.bes_numbered_last_in[number];
      bes.bes_numbered_last_in[number] = bes.bes_writing;
    }
    written.na_cells[at] = var.av_info_ptr.raw();
  }
  return n;
}

int32_t convertTypeAttribute(const TypeAttribute& attribute, BackEndState& bes) {
  return std::visit(overloaded{
                        [](const TA_Unique&) { return 2; },
                        [&](const TA_Anonymous&) { return nextAttributeNumber(bes); },
                        [&](const TA_Var& v) { return convertAttributeVar(v.var(), bes); },
                        [&](const TA_RootVar& v) { return convertAttributeVar(v.var(), bes); },
                        [](const auto&) { return 0; },
                    },
                    static_cast<const TypeAttribute::Base&>(attribute));
}

void resetAttributeVarNumbers(const CompactVector<AttributeVar>& vars, BackEndState& bes) {
  for (const AttributeVar& v : vars) bes.bes_attr_var_heap.writePtr(v.av_info_ptr, AVI_Empty{});
  bes.bes_next_attribute = 0;
}

CGHandle convertAttributeInequalities(const CompactVector<AttrInequality>& inequalities, BackEndState& bes) {
  // A group is a run of neighbours of one demanded variable, its offered
  // variables last first: the runs are found in place, and their offered
  // variables read backwards, without a vector for either.
  struct Run {
    const AttrInequality* first;
    const AttrInequality* end;
  };
  // A run read from its last inequality to its first.
  struct Backwards {
    std::reverse_iterator<const AttrInequality*> from, to;
    auto begin() const { return from; }
    auto end() const { return to; }
  };
  // Nearly every rule type has none.
  if (inequalities.empty()) return BENoUniVarEquations(bes.bes_backEnd);
  ShortList<Run, 8> runs;
  for (const AttrInequality* i = inequalities.begin(); i != inequalities.end();) {
    const AttrInequality* end = i + 1;
    while (end != inequalities.end() && end->ai_demanded.av_info_ptr == i->ai_demanded.av_info_ptr) ++end;
    runs.push_back(Run{i, end});
    i = end;
  }
  return sfoldr(
      runs,
      [](const Run& run, BackEndState& s) {
        const int32_t demanded = convertAttributeVar(run.first->ai_demanded, s);
        const Backwards offered{std::reverse_iterator(run.end), std::reverse_iterator(run.first)};
        const CGHandle kinds = sfoldr(
            offered,
            [](const AttrInequality& q, BackEndState& s2) {
              const int32_t n = convertAttributeVar(q.ai_offered, s2);
              return BEAttributeKind(n, s2.bes_backEnd);
            },
            [](BackEndState& s2) { return BENoAttributeKinds(s2.bes_backEnd); },
            [](CGHandle k, CGHandle rest, BackEndState& s2) { return BEAttributeKinds(k, rest, s2.bes_backEnd); }, s);
        return BEUniVarEquation(demanded, kinds, s.bes_backEnd);
      },
      [](BackEndState& s) { return BENoUniVarEquations(s.bes_backEnd); },
      [](CGHandle q, CGHandle rest, BackEndState& s) { return BEUniVarEquationsList(q, rest, s.bes_backEnd); }, bes);
}

// ---------------------------------------------------------------------------
// Type nodes

int32_t basicTypeSymbolCode(const BasicType& type) {
  return std::visit(overloaded{
                        [](const BT_Int&) { return 0; },
                        [](const BT_Bool&) { return 1; },
                        [](const BT_Char&) { return 2; },
                        [](const BT_Real&) { return 3; },
                        [](const BT_File&) { return 4; },
                        [](const BT_World&) { return 6; },
                        // convertTypeNode handles these two first.
                        [](const BT_Dynamic&) -> int { internal_error_on_stderr("basicTypeSymbolCode"); },
                        [](const BT_String&) -> int { internal_error_on_stderr("basicTypeSymbolCode"); },
                    },
                    static_cast<const BasicType::Base&>(type));
}

int32_t annotationCode(Annotation annotation) { return annotation == AN_Strict ? 1 : 0; }

namespace {

// The list of the types' nodes, BENoTypeArgs and a BETypeArgs for each,
// made by made_of once the nodes are (see Note [An argument list made in
// one step] in platform/codegen.h).
template <class MadeOf>
CGHandle type_args(const std::vector<AType>& types, const StrictnessList* strictness, MadeOf&& made_of,
                   BackEndState& bes) {
  int32_t position = 0;
  return list_of_elements(
      types,
      [&](const AType& t, BackEndState& s) {
        const Annotation a = strictness != nullptr ? arg_strictness_annotation(position, *strictness) : AN_None;
        ++position;
        return convertAttributedTypeNode(t, a, s);
      },
      made_of, bes);
}

CGHandle type_args_list(const std::vector<AType>& types, const StrictnessList* strictness, BackEndState& bes) {
  return type_args(
      types, strictness, [&](std::span<const CGHandle> nodes) { return typeArgsList(nodes, bes.bes_backEnd); }, bes);
}

CGHandle normal_node(CGHandle symbol, const std::vector<AType>& args, BackEndState& bes) {
  return type_args(
      args, nullptr, [&](std::span<const CGHandle> nodes) { return normalTypeNode(symbol, nodes, bes.bes_backEnd); },
      bes);
}

CGHandle symbol_without_args(CGHandle symbol, BackEndState& bes) { return normalTypeNode(symbol, {}, bes.bes_backEnd); }

CGHandle variable_node(const std::string& name, BackEndState& bes) { return BEVarTypeNode(name, bes.bes_backEnd); }

}  // namespace

CGHandle convertTypeNode(const Type& type, BackEndState& bes) {
  return std::visit(
      overloaded{
          [&](const TA& t) {
            const CGHandle symbol = BETypeSymbol(t.type_symb.type_index.glob_object, t.type_symb.type_index.glob_module,
                                                 bes.bes_backEnd);
            return normal_node(symbol, t.type_args, bes);
          },
          [&](const TAS& t) {
            const CGHandle symbol = BETypeSymbol(t.type_symb.type_index.glob_object, t.type_symb.type_index.glob_module,
                                                 bes.bes_backEnd);
            const CGHandle list = convertStrictTypeArgumentList(t.type_args, t.type_strictness, bes);
            return BENormalTypeNode(symbol, list, bes.bes_backEnd);
          },
          [&](const TB& t) -> CGHandle {
            if (const auto* s = std::get_if<BT_String>(&t.basic_type)) return convertTypeNode(*s->type, bes);
            if (std::holds_alternative<BT_Dynamic>(t.basic_type))
              return symbol_without_args(BEDynamicTempTypeSymbol(bes.bes_backEnd), bes);
            return symbol_without_args(BEBasicSymbol(basicTypeSymbolCode(t.basic_type), bes.bes_backEnd), bes);
          },
          [&](const TFun& t) {
            const CGHandle symbol = BEBasicSymbol(16, bes.bes_backEnd);
            return normal_node(symbol, {t.arg_type, t.res_type}, bes);
          },
          [&](const TArrow1& t) {
            const CGHandle symbol = BEBasicSymbol(16, bes.bes_backEnd);
            return normal_node(symbol, {static_cast<const AType&>(t)}, bes);
          },
          [&](const TArrow&) { return symbol_without_args(BEBasicSymbol(16, bes.bes_backEnd), bes); },
          [&](const TConsVarApp& t) {
            const CGHandle symbol = BEBasicSymbol(28, bes.bes_backEnd);
            // The variable becomes the first argument, as a type of its own.
            const Type* head = std::visit(
                overloaded{
                    [&](const CV& v) -> const Type* { return new Type(TV{static_cast<const TypeVar&>(v)}); },
                    [&](const TempCV& v) -> const Type* { return new Type(TempV{v.number}); },
                    [&](const TempQCV& v) -> const Type* { return new Type(TempQV{v.number}); },
                },
                static_cast<const ConsVariable::Base&>(t.cons_var));
            std::unique_ptr<const Type> owned(head);
            std::vector<AType> args;
            args.reserve(t.type_args.size() + 1);
            args.push_back(AType{TA_Multi{}, head});
            args.insert(args.end(), t.type_args.begin(), t.type_args.end());
            return normal_node(symbol, args, bes);
          },
          // A variable's name lies in the arena of its identifier. See Note
          // [Names that stay where they lie passed once] in platform/codegen.h.
          [&](const TV& t) { return varTypeNodeOfStayingName(t.tv_name.id_name.view(), bes.bes_backEnd); },
          [&](const TempV& t) { return variable_node("_tv" + std::to_string(t.number), bes); },
          [&](const TempQV& t) { return variable_node("_tqv" + std::to_string(t.number), bes); },
          [&](const TE&) { return symbol_without_args(BEDontCareDefinitionSymbol(bes.bes_backEnd), bes); },
          [&](const TFA& t) {
            const CGHandle vars = convertQuantifiedTypeVars(t.vars, bes);
            const CGHandle node = convertTypeNode(*t.type, bes);
            return BEAddForAllTypeVariables(vars, node, bes.bes_backEnd);
          },
          [&](const auto&) -> CGHandle { internal_error_on_stderr("convertTypeNode"); },
      },
      static_cast<const TypeBase&>(type));
}

CGHandle convertAttributedTypeNode(const AType& type, Annotation annotation, BackEndState& bes) {
  const int32_t attribute = convertTypeAttribute(type.at_attribute, bes);
  // A basic type, the commonest node of the types of rules and fields, is
  // made its symbol's node at once, by the calls convertTypeNode makes for
  // it, without its dispatch and the stack's test. Types nest as deep as
  // their written synonyms expand (a rule's type included), so any other
  // goes on on new stack segments.
  const auto* basic = std::get_if<TB>(type.at_type);
  const CGHandle node =
      basic != nullptr && !std::holds_alternative<BT_String>(basic->basic_type) &&
              !std::holds_alternative<BT_Dynamic>(basic->basic_type)
          ? symbol_without_args(BEBasicSymbol(basicTypeSymbolCode(basic->basic_type), bes.bes_backEnd), bes)
          : with_stack_room([&] { return convertTypeNode(*type.at_type, bes); });
  const CGHandle annotated = BEAnnotateTypeNode(annotationCode(annotation), node, bes.bes_backEnd);
  return BEAttributeTypeNode(attribute, annotated, bes.bes_backEnd);
}

CGHandle convertTypeArgumentList(const std::vector<AType>& types, BackEndState& bes) {
  return type_args_list(types, nullptr, bes);
}

CGHandle convertStrictTypeArgumentList(const std::vector<AType>& types, const StrictnessList& strictness,
                                       BackEndState& bes) {
  return type_args_list(types, &strictness, bes);
}

CGHandle convertSymbolTypeArguments(const SymbolType& st, BackEndState& bes) {
  return convertStrictTypeArgumentList(st.st_args, st.st_args_strictness, bes);
}

CGHandle convertQuantifiedTypeVars(const std::vector<ATypeVar>& vars, BackEndState& bes) {
  return sfoldr(
      vars,
      [](const ATypeVar& v, BackEndState& s) {
        const CGHandle var = typeVarOfStayingName(v.atv_variable.tv_name.id_name.view(), s.bes_backEnd);
        const int32_t attribute = convertTypeAttribute(v.atv_attribute, s);
        return BETypeVarListElem(var, attribute, s.bes_backEnd);
      },
      [](BackEndState& s) { return BENoTypeVars(s.bes_backEnd); },
      [](CGHandle e, CGHandle rest, BackEndState& s) { return BETypeVars(e, rest, s.bes_backEnd); }, bes);
}

// ---------------------------------------------------------------------------
// Rule types and function declarations

CGHandle typeAlt(int32_t function_index, int32_t module, const SymbolType& st, BackEndState& bes) {
  resetAttributeVarNumbers(st.st_attr_vars, bes);
  const CGHandle symbol = BEFunctionSymbol(function_index, module, bes.bes_backEnd);
  const CGHandle args = convertSymbolTypeArguments(st, bes);
  const CGHandle lhs = BENormalTypeNode(symbol, args, bes.bes_backEnd);
  const CGHandle result = convertAttributedTypeNode(st.st_result, AN_None, bes);
  const CGHandle equations = convertAttributeInequalities(st.st_attr_env, bes);
  return BETypeAlt(lhs, result, equations, bes.bes_backEnd);
}

// Note [The rules of one type]
// The library writes the type of a rule once for all the rules it is told
// have the same type (Note [A rule's type written once for all the rules
// of that type] in platform/codegen.h), and most rules of a module share
// a few types. typeAlt's calls follow from the type alone: its nodes, the
// strictness of its arguments, and the numbers its attributes convert
// to, which start afresh for every rule type, its own variables cleared
// first, and go up in the order the conversion meets the attributes. So
// two rule types make the same calls when they are the same nodes, met
// in that order, with the same strictness and the same attributes, a
// variable by the place it was first met: a key of those words numbers
// the types. Only the nodes most rule types are made of are keyed
// (basic types, type applications and functions); a type with another
// node, or with a variable not its own that holds a number (which it
// would convert to), is not numbered. The key's walk meets the attributes
// as the conversion does, so a type whose number the library has the
// calls of is not converted again: the library makes the calls again
// (Note [A rule's type made again from the calls that made it] in
// platform/codegen.h), and the attributes the walk met are numbered as
// the conversion would have numbered them.
namespace {

constexpr uint64_t kKeyVariable = uint64_t{1} << 32;
constexpr uint64_t kKeyBasic = uint64_t{2} << 32;
constexpr uint64_t kKeyApplication = uint64_t{3} << 32;
constexpr uint64_t kKeyFunction = uint64_t{4} << 32;
constexpr uint64_t kKeyRun = uint64_t{5} << 32;
constexpr uint64_t kKeyAttribute = uint64_t{6} << 32;
constexpr uint64_t kKeyStrict = uint64_t{1} << 40;
// Deeper or longer types are not numbered: rule types are a few nodes.
constexpr int kKeyDepth = 16;
constexpr size_t kKeyWords = 256;
constexpr size_t kKeyVariables = 8;

// The key being read, on the stack.
struct RuleTypeKey {
  RuleTypeKey(const SymbolType& type, const AttrVarHeap& attr_var_heap) : st(type), heap(attr_var_heap) {}

  const SymbolType& st;
  const AttrVarHeap& heap;
  // Left unset: each word is written before it is read, and clearing the
  // room for every rule cost more than its key.
  std::array<uint64_t, kKeyWords> words;
  size_t count = 0;
  std::array<AttrVarInfoPtr, kKeyVariables> vars;
  size_t var_count = 0;
  // The attributes that number something, in the order the conversion
  // meets them: a variable, or null for an anonymous attribute. Left unset
  // as the words are; one goes with a word at least.
  std::array<const AttributeVar*, kKeyWords> met;
  size_t met_count = 0;

  // The hash of the words so far, taken as they are put.
  uint64_t hash = 1469598103934665603ull;

  bool put(uint64_t w) {
    if (count == kKeyWords) return false;
    words[count++] = w;
    hash = (hash ^ w) * 1099511628211ull;
    return true;
  }
  // A variable by the place it was first met; one not the type's own
  // that holds a number keeps the type from being numbered.
  bool variable(const AttributeVar& v) {
    for (size_t i = 0; i < var_count; ++i)
      if (vars[i] == v.av_info_ptr) return put(kKeyVariable | i);
    if (var_count == kKeyVariables) return false;
    bool own = false;
    for (const AttributeVar& a : st.st_attr_vars)
      if (a.av_info_ptr == v.av_info_ptr) {
        own = true;
        break;
      }
    if (!own && std::holds_alternative<AVI_SequenceNumber>(heap.readPtr(v.av_info_ptr))) return false;
    vars[var_count] = v.av_info_ptr;
    return put(kKeyVariable | var_count++);
  }
  // As convertAttributedTypeNode converts it: the attribute (a kind of no
  // variable by its kind, which is finer than its number), then the node.
  bool atype(const AType& type, bool strict, int depth) {
    if (depth > kKeyDepth || type.at_type == nullptr) return false;
    const auto& a = static_cast<const TypeAttribute::Base&>(type.at_attribute);
    if (const auto* v = std::get_if<TA_Var>(&a)) {
      if (!variable(v->var())) return false;
      met[met_count++] = &v->var();
    } else if (const auto* r = std::get_if<TA_RootVar>(&a)) {
      if (!variable(r->var())) return false;
      met[met_count++] = &r->var();
    } else if (!put(kKeyAttribute | a.index())) {
      return false;
    } else if (std::holds_alternative<TA_Anonymous>(a)) {
      met[met_count++] = nullptr;
    }
    const Type& t = *type.at_type;
    const uint64_t strictness = strict ? kKeyStrict : 0;
    if (const auto* b = std::get_if<TB>(&t)) {
      const auto& basic = static_cast<const BasicType::Base&>(b->basic_type);
      if (std::holds_alternative<BT_String>(basic) || std::holds_alternative<BT_Dynamic>(basic)) return false;
      return put(kKeyBasic | strictness | basic.index());
    }
    if (const auto* app = std::get_if<TA>(&t)) {
      if (!put(kKeyApplication | strictness | app->type_args.size()) ||
          !put(static_cast<uint64_t>(static_cast<uint32_t>(app->type_symb.type_index.glob_module)) << 32 |
               static_cast<uint32_t>(app->type_symb.type_index.glob_object)))
        return false;
      for (const AType& arg : app->type_args)
        if (!atype(arg, false, depth + 1)) return false;
      return true;
    }
    if (const auto* f = std::get_if<TFun>(&t))
      return put(kKeyFunction | strictness) && atype(f->arg_type, false, depth + 1) &&
             atype(f->res_type, false, depth + 1);
    return false;
  }
  bool rule_type() {
    if (!put(st.st_args.size())) return false;
    // Each argument's bit as arg_strictness_annotation reads it, read here
    // without a call for every argument.
    const StrictWords& strictness = st.st_args_strictness.words();
    for (size_t i = 0; i < st.st_args.size(); ++i) {
      const size_t q = i / 32;
      const bool strict =
          q < strictness.size() && ((static_cast<uint32_t>(strictness.begin()[q]) >> (i % 32)) & 1u) != 0;
      if (!atype(st.st_args[i], strict, 0)) return false;
    }
    if (!atype(st.st_result, false, 0)) return false;
    // As convertAttributeInequalities meets the variables: by runs of one
    // demanded variable, its offered ones last first.
    const CompactVector<AttrInequality>& inequalities = st.st_attr_env;
    for (const AttrInequality* i = inequalities.begin(); i != inequalities.end();) {
      const AttrInequality* end = i + 1;
      while (end != inequalities.end() && end->ai_demanded.av_info_ptr == i->ai_demanded.av_info_ptr) ++end;
      if (!put(kKeyRun | static_cast<uint64_t>(end - i)) || !variable(i->ai_demanded)) return false;
      met[met_count++] = &i->ai_demanded;
      for (const AttrInequality* q = end; q != i;) {
        if (!variable((--q)->ai_offered)) return false;
        met[met_count++] = &q->ai_offered;
      }
      i = end;
    }
    return true;
  }
  // What typeAlt does to the attributes of a type read whole, without its
  // calls. See Note [A rule's type made again from the calls that made
  // it] in platform/codegen.h.
  void number_attributes(BackEndState& bes) const {
    resetAttributeVarNumbers(st.st_attr_vars, bes);
    for (size_t i = 0; i < met_count; ++i) {
      if (met[i] == nullptr)
        nextAttributeNumber(bes);
      else
        convertAttributeVar(*met[i], bes);
    }
  }
};

int32_t rule_type_number(const RuleTypeKey& key, BackEndState& bes) {
  // See Note [The rules of one type]. A key gets its number the second
  // time it is met: most rule types met once are met only once, and a
  // number for each cost more than the rules of one type spared.
  constexpr size_t kMostTypes = 4096;
  const std::span<const uint64_t> words(key.words.data(), key.count);
  const uint64_t hash = key.hash;
  if (bes.bes_rule_types.empty()) bes.bes_rule_types.resize(kRuleTypeSlots);
  RuleTypeSlot& slot = bes.bes_rule_types[hash & (kRuleTypeSlots - 1)];
  if (slot.rts_hash != hash) {
    slot = RuleTypeSlot{hash, -1};
    return -1;
  }
  if (slot.rts_number >= 0) {
    const std::vector<uint64_t>& kept = bes.bes_rule_type_keys[static_cast<size_t>(slot.rts_number)];
    return std::equal(kept.begin(), kept.end(), words.begin(), words.end()) ? slot.rts_number : -1;
  }
  if (bes.bes_rule_type_keys.size() >= kMostTypes) return -1;
  slot.rts_number = static_cast<int32_t>(bes.bes_rule_type_keys.size());
  bes.bes_rule_type_keys.emplace_back(words.begin(), words.end());
  return slot.rts_number;
}

}  // namespace

RuleTypeAlt ruleTypeAlt(int32_t function_index, int32_t module, const SymbolType& st, BackEndState& bes) {
  // See Note [The rules of one type]: the key is read before the
  // conversion numbers the attributes.
  RuleTypeKey key(st, bes.bes_attr_var_heap);
  const int32_t number = key.rule_type() ? rule_type_number(key, bes) : -1;
  if (number >= 0) {
    // See Note [A rule's type made again from the calls that made it] in
    // platform/codegen.h: a type of a number makes the calls of the type
    // first numbered so, and the attributes are numbered as they would
    // be by them.
    const CGHandle again = typeAltAgain(number, function_index, module, bes.bes_backEnd);
    if (again != CGHandle{}) {
      key.number_attributes(bes);
      return {again, number};
    }
  }
  return {typeAlt(function_index, module, st, bes), number};
}

void declareFunctions(const std::vector<FunctionEntry>& functions, const std::vector<IndexRange>& ranges,
                      BackEndState& bes) {
  // One text for every function's name, the index written into it: a
  // string or two of its own for each was most of declaring it. A plain
  // name is passed where it lies, and one with its index is put together
  // on the stack when it fits there, as nearly every one does: the
  // string's assignment and appends cost more than the call they made.
  std::string name;
  std::array<char, 128> room;
  // The records and their names lie apart, as a rule's do: see Note [The
  // rules' records fetched ahead] in backendconvert_rules.cpp. The name of
  // the function a dozen on is asked for, its record (its identifier and
  // its arity, which may lie in the next line) a dozen before that: a
  // declaration is a few dozen instructions, and four on, the name and
  // the arity still came late at 1,000,000 lines.
  constexpr size_t kAhead = 12;
  for (size_t k = 0; k < functions.size(); ++k) {
    if (k + 2 * kAhead < functions.size()) {
      const FunDef* def = functions[k + 2 * kAhead].fe_def;
      fetch_ahead(&def->fun_symb);
      fetch_ahead(&def->fun_arity);
    }
    if (k + kAhead < functions.size()) prefetch_name(functions[k + kAhead].fe_def->fun_symb);
    const FunctionEntry& f = functions[k];
    bool plain = false;
    for (const IndexRange& r : ranges)
      if (r.ir_from <= f.fe_index && f.fe_index < r.ir_to) {
        plain = true;
        break;
      }
    const std::string_view base = f.fe_def->fun_symb.id_name.view();
    std::string_view text = base;
    if (!plain) {
      char digits[16];
      const auto n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, f.fe_index).ptr - digits);
      const size_t size = base.size() + 1 + n;
      char* at = room.data();
      if (size > room.size()) {
        name.resize(size);
        at = name.data();
      }
      text = std::string_view(at, size);
      at = std::copy(base.begin(), base.end(), at);
      *at++ = ';';
      std::copy(digits, digits + n, at);
    }
    BEDeclareFunction(text, f.fe_def->fun_arity, f.fe_index, f.fe_group, bes.bes_backEnd);
  }
}

void declareFunctionTypes(int32_t module, const std::vector<FunType>& functions, BackEndState& bes) {
  for (size_t i = 0; i < functions.size(); ++i) {
    const FunType& f = functions[i];
    // Only a function whose type the back-end type expansion expanded is
    // declared with a rule type.
    if (!has_expanded_type(f, bes.bes_var_heap)) continue;
    const SymbolType& st = effective_symbol_type(f, bes.bes_var_heap);
    const auto index = static_cast<int32_t>(i);
    BEDeclareRuleType(index, module, f.ft_symb.id_name.view(), bes.bes_backEnd);
    const CGHandle alt = typeAlt(index, module, st, bes);
    BEDefineRuleType(index, module, alt, bes.bes_backEnd);
  }
}

// ---------------------------------------------------------------------------
// Type definitions

namespace {

CGHandle convertTypeLhs(int32_t type_index, int32_t module, const std::vector<ATypeVar>& args, BackEndState& bes) {
  const CGHandle symbol = BETypeSymbol(type_index, module, bes.bes_backEnd);
  const CGHandle vars = convertQuantifiedTypeVars(args, bes);
  return BEFlatType(symbol, vars, bes.bes_backEnd);
}

CGHandle constructor_type_node(int32_t cons_index, int32_t module, const ConsDef& cons, BackEndState& bes) {
  const CGHandle symbol = BEConstructorSymbol(cons_index, module, bes.bes_backEnd);
  const SymbolType& st = effective_symbol_type(cons, bes.bes_var_heap);
  const CGHandle args = convertSymbolTypeArguments(st, bes);
  return BENormalTypeNode(symbol, args, bes.bes_backEnd);
}

CGHandle convertConstructors(int32_t module, const CompactVector<DefinedSymbol>& constructors,
                             const std::vector<ConsDef>& cons_defs, BackEndState& bes) {
  return sfoldr(
      constructors,
      [&](const DefinedSymbol& d, BackEndState& s) {
        const ConsDef& cons = at(cons_defs, d.ds_index);
        BEDeclareConstructor(d.ds_index, module, d.ds_ident.id_name.view(), s.bes_backEnd);
        const CGHandle node = constructor_type_node(d.ds_index, module, cons, s);
        return BEConstructor(node, s.bes_backEnd);
      },
      [](BackEndState& s) { return BENoConstructors(s.bes_backEnd); },
      [](CGHandle c, CGHandle rest, BackEndState& s) { return BEConstructors(c, rest, s.bes_backEnd); }, bes);
}

CGHandle convertFields(int32_t module, const CompactVector<FieldSymbol>& fields,
                       const std::vector<SelectorDef>& selector_defs, const StrictnessList& strictness,
                       BackEndState& bes) {
  int32_t position = 0;
  return sfoldr(
      fields,
      [&](const FieldSymbol& f, BackEndState& s) {
        const SelectorDef& sd = at(selector_defs, f.fs_index);
        BEDeclareField(f.fs_index, module, sd.sd_symb.id_name.view(), s.bes_backEnd);
        const SymbolType& st = effective_symbol_type(sd, s.bes_var_heap);
        const Annotation a = arg_is_strict(position, strictness) ? AN_Strict : AN_None;
        ++position;
        const CGHandle node = convertAttributedTypeNode(st.st_result, a, s);
        return BEField(f.fs_index, module, node, s.bes_backEnd);
      },
      [](BackEndState& s) { return BENoFields(s.bes_backEnd); },
      [](CGHandle f, CGHandle rest, BackEndState& s) { return BEFields(f, rest, s.bes_backEnd); }, bes);
}

void defineType(int32_t module, int32_t type_index, const CheckedTypeDef& def, const CommonDefs& common,
                BackEndState& bes) {
  std::visit(overloaded{
                 [&](const AlgType& t) {
                   const CGHandle lhs = convertTypeLhs(type_index, module, def.td_args, bes);
                   const CGHandle constructors = convertConstructors(module, t.constructors, common.com_cons_defs, bes);
                   BEAlgebraicType(lhs, constructors, bes.bes_backEnd);
                 },
                 [&](const RecordType& t) {
                   const CGHandle lhs = convertTypeLhs(type_index, module, def.td_args, bes);
                   const ConsDef& cons = at(common.com_cons_defs, t.rt_constructor.ds_index);
                   // The fields' strictness is the written constructor's,
                   // whatever the expansion made of its type.
                   const CGHandle fields = convertFields(module, t.rt_fields, common.com_selector_defs,
                                                         cons.cons_type->st_args_strictness, bes);
                   const CGHandle node = constructor_type_node(t.rt_constructor.ds_index, module, cons, bes);
                   BERecordType(module, lhs, node, fields, bes.bes_backEnd);
                 },
                 [&](const AbstractType&) {
                   BEAbsType(convertTypeLhs(type_index, module, def.td_args, bes), bes.bes_backEnd);
                 },
                 [&](const AbstractSynType&) {
                   BEAbsType(convertTypeLhs(type_index, module, def.td_args, bes), bes.bes_backEnd);
                 },
                 [](const auto&) {},
             },
             static_cast<const TypeRhs::Base&>(def.td_rhs));
}

// Note [The types' records fetched ahead]
// As with the rules (Note [The rules' records fetched ahead] in
// backendconvert_rules.cpp), a type definition is converted from records
// that earlier phases made apart from one another: the names, the
// variable cell that may hold a constructor's or field's expanded type,
// the type, its arguments, their nodes and the arguments of those nodes
// (the `a` of `!(Tree a)`, in an array of its own). At 1,000,000 lines
// each first look at them waited for memory. So the walks ask for them
// ahead, a step at a time as each step's address becomes known, the
// definitions kTypeAhead apart; nothing is read that the conversion would
// not read.
// The constructors' and fields' own records lie in order in their arrays,
// which the processor fetches ahead by itself.
constexpr size_t kTypeAhead = 2;

// The constructors and fields of a definition, each with its record and
// the name the conversion declares it by in the definition (a field's is
// its record's own, a record's constructor has none).
template <class F>
void for_each_part(const CheckedTypeDef& def, const CommonDefs& common, F&& f) {
  const auto& rhs = static_cast<const TypeRhs::Base&>(def.td_rhs);
  if (const auto* alg = std::get_if<AlgType>(&rhs)) {
    for (const DefinedSymbol& d : alg->constructors)
      if (static_cast<size_t>(d.ds_index) < common.com_cons_defs.size())
        f(&d.ds_ident, common.com_cons_defs[static_cast<size_t>(d.ds_index)]);
  } else if (const auto* record = std::get_if<RecordType>(&rhs)) {
    for (const FieldSymbol& field : record->rt_fields)
      if (static_cast<size_t>(field.fs_index) < common.com_selector_defs.size())
        f(nullptr, common.com_selector_defs[static_cast<size_t>(field.fs_index)]);
    const auto c = static_cast<size_t>(record->rt_constructor.ds_index);
    if (c < common.com_cons_defs.size()) f(nullptr, common.com_cons_defs[c]);
  }
}

void fetch_applied_args(const Type& type) {
  const std::vector<AType>* args = nullptr;
  if (const auto* ta = std::get_if<TA>(&type))
    args = &ta->type_args;
  else if (const auto* tas = std::get_if<TAS>(&type))
    args = &tas->type_args;
  if (args != nullptr && !args->empty()) fetch_ahead(args->data());
}

void fetch_type_ahead(const CommonDefs& common, size_t i, const VarHeap& var_heap) {
  const auto definition = [&](size_t steps) -> const CheckedTypeDef* {
    const size_t at = i + steps * kTypeAhead;
    return at < common.com_type_defs.size() ? &common.com_type_defs[at] : nullptr;
  };
  const auto cell_and_type = [](const auto& part) {
    if constexpr (std::is_same_v<std::decay_t<decltype(part)>, ConsDef>) {
      part.cons_type_ptr.prefetch();
      fetch_ahead(&*part.cons_type);
    } else {
      part.sd_type_ptr.prefetch();
      fetch_ahead(&*part.sd_type);
      prefetch_name(part.sd_symb);
    }
  };
  if (const CheckedTypeDef* def = definition(4))
    for_each_part(*def, common, [&](const Ident* name, const auto& part) {
      if (name != nullptr) prefetch_name(*name);
      cell_and_type(part);
    });
  if (const CheckedTypeDef* def = definition(3))
    for_each_part(*def, common, [&](const Ident*, const auto& part) {
      const SymbolType& st = effective_symbol_type(part, var_heap);
      for (const AType& a : st.st_args) fetch_ahead(&a);
      fetch_ahead(&st.st_result);
    });
  if (const CheckedTypeDef* def = definition(2))
    for_each_part(*def, common, [&](const Ident*, const auto& part) {
      const SymbolType& st = effective_symbol_type(part, var_heap);
      for (const AType& a : st.st_args) fetch_ahead(a.at_type);
      fetch_ahead(st.st_result.at_type);
    });
  // An argument that is an application holds its own arguments in an
  // array of their own, read as soon as the application's node is.
  if (const CheckedTypeDef* def = definition(1))
    for_each_part(*def, common, [&](const Ident*, const auto& part) {
      const SymbolType& st = effective_symbol_type(part, var_heap);
      for (const AType& a : st.st_args) fetch_applied_args(*a.at_type);
      fetch_applied_args(*st.st_result.at_type);
    });
}

// BEDeclareType of each of the module's types, in order.
void declare_types(int32_t module, const CommonDefs& common, BackEndState& bes) {
  constexpr size_t kNamesAhead = 8;
  const size_t count = common.com_type_defs.size();
  for (size_t i = 0; i < count; ++i) {
    // See Note [The types' records fetched ahead].
    if (i + kNamesAhead < count) prefetch_name(common.com_type_defs[i + kNamesAhead].td_name);
    BEDeclareType(static_cast<int32_t>(i), module, common.com_type_defs[i].td_name.id_name.view(), bes.bes_backEnd);
  }
}

}  // namespace

void declareModuleTypes(int32_t module, const CommonDefs& common, BackEndState& bes) {
  declare_types(module, common, bes);
  const size_t count = common.com_type_defs.size();
  for (size_t i = 0; i < count; ++i) {
    fetch_type_ahead(common, i, bes.bes_var_heap);
    defineType(module, static_cast<int32_t>(i), common.com_type_defs[i], common, bes);
  }
}

// Note [The module compiled declares its types twice]
// The module compiled is declared in place of its definition module and
// as itself, and both get the implementation module's types (see Note
// [The back end reads the main module's definitions from the
// implementation module]), so its types are declared and defined twice and
// the module file holds their lines twice. The second conversion makes the
// same calls as the first unless one of its attributes converts to another
// number, and only two kinds can: an anonymous attribute, which takes a
// fresh number every time, and a variable that lost the number the first
// conversion gave it (a rule type's conversion starts its own variables
// afresh, and they may be numbered again). Every other variable still
// holds its number and converts to it, and a conversion that meets only
// those numbers nothing. So when the first conversion gave every number it
// gave to a variable, and each of those variables still holds its number,
// the types are only declared again and the library repeats their lines
// (Note [A module's types declared again] in platform/codegen.h). Besides
// its calls, the second conversion would have done one thing: each
// variable it met, met again, spoils the kept lines of a definition module
// that numbered it (Note [The kept lines of a definition module's types]);
// that is done for each of the variables. Otherwise the types are
// converted again, as before. No variable is numbered before the first
// conversion: the numbers are given only here and all taken back at the
// end (Note [Attribute numbers do not outlive the conversion]), so the
// variables it numbered are all it met.

TypesNumbered declareNumberedModuleTypes(int32_t module, const CommonDefs& common, BackEndState& bes) {
  TypesNumbered numbered{bes.bes_numbered_attr_vars.size(), 0, bes.bes_next_attribute, 0};
  declareModuleTypes(module, common, bes);
  numbered.vars_to = bes.bes_numbered_attr_vars.size();
  numbered.counter_to = bes.bes_next_attribute;
  return numbered;
}

bool declareModuleTypesAgain(int32_t module, const CommonDefs& common, const TypesNumbered& first,
                             BackEndState& bes) {
  // See Note [The module compiled declares its types twice].
  bool same = static_cast<int64_t>(first.counter_to) - first.counter_from ==
              static_cast<int64_t>(first.vars_to - first.vars_from);
  for (size_t k = first.vars_from; same && k < first.vars_to; ++k) {
    const auto* n = std::get_if<AVI_SequenceNumber>(&bes.bes_attr_var_heap.readPtr(bes.bes_numbered_attr_vars[k]));
    const int64_t given = int64_t{first.counter_from} + static_cast<int64_t>(k - first.vars_from) + 5;
    same = n != nullptr && int64_t{n->number} == given;
  }
  if (!same) {
    declareModuleTypes(module, common, bes);
    return false;
  }
  if (common.com_type_defs.empty()) return true;
  repeatTypes(module, bes.bes_backEnd);
  declare_types(module, common, bes);
  if (!bes.bes_written_attributes.empty())
    for (size_t k = first.vars_from; k < first.vars_to; ++k) {
      const AttrVarInfoPtr var = bes.bes_numbered_attr_vars[k];
      met_again(var, std::get<AVI_SequenceNumber>(bes.bes_attr_var_heap.readPtr(var)).number, bes);
    }
  return true;
}

void declareKeptModuleTypes(int32_t module, const CommonDefs& common, const KeptModuleTypes& kept,
                            BackEndState& bes) {
  declare_types(module, common, bes);
  CodegenKeptTypes lines{module, kept.kmt_lines, {}};
  for (size_t i = 0; i < common.com_type_defs.size(); ++i) {
    const TypeRhs& rhs = common.com_type_defs[i].td_rhs;
    if (const auto* t = std::get_if<AlgType>(&static_cast<const TypeRhs::Base&>(rhs))) {
      for (const DefinedSymbol& d : t->constructors)
        BEDeclareConstructor(d.ds_index, module, d.ds_ident.id_name.view(), bes.bes_backEnd);
    } else if (const auto* r = std::get_if<RecordType>(&static_cast<const TypeRhs::Base&>(rhs))) {
      for (const FieldSymbol& f : r->rt_fields)
        BEDeclareField(f.fs_index, module, at(common.com_selector_defs, f.fs_index).sd_symb.id_name.view(),
                       bes.bes_backEnd);
      lines.record_constructors.emplace_back(r->rt_constructor.ds_index, static_cast<int32_t>(i));
    }
  }
  handKeptTypes(std::move(lines), bes.bes_backEnd);
  bes.bes_next_attribute = kept.kmt_next_attribute;
}

namespace {

// What the lines of a module's types depend on besides its definitions.
// See Note [The kept lines of a definition module's types].
KeptModuleTypes kept_types_key(int32_t module, int32_t main_dcl_module_n, const Numbers& used,
                               const CommonDefs& common, const BackEndState& bes) {
  KeptModuleTypes key{module, main_dcl_module_n, used, bes.bes_next_attribute, {}, 0, {}};
  key.kmt_expanded.reserve(common.com_cons_defs.size() + common.com_selector_defs.size());
  for (const ConsDef& c : common.com_cons_defs)
    key.kmt_expanded.push_back(&effective_symbol_type(c, bes.bes_var_heap) != &*c.cons_type);
  for (const SelectorDef& d : common.com_selector_defs)
    key.kmt_expanded.push_back(&effective_symbol_type(d, bes.bes_var_heap) != &*d.sd_type);
  return key;
}

bool same_key(const KeptModuleTypes& a, const KeptModuleTypes& b) {
  return a.kmt_module == b.kmt_module && a.kmt_main_dcl_module_n == b.kmt_main_dcl_module_n &&
         a.kmt_first_attribute == b.kmt_first_attribute && a.kmt_expanded == b.kmt_expanded &&
         a.kmt_used == b.kmt_used;
}

}  // namespace

// ---------------------------------------------------------------------------
// Definition modules

int32_t isSystem(ModuleKind kind) {
  if (kind == MK_System) return 1;
  if (kind == MK_Module) return 0;
  internal_error_on_stderr("backendconvert:isSystem, unknown module kind");
}

namespace {

void declareOvdModule(int32_t module, const OvdModule& ovd, const CommonDefs& common, size_t type_count,
                      BackEndState& bes) {
  BEDeclareOvdModule(module, ovd.ovd_name.id_name.view(), ovd.ovd_modification_time, isSystem(ovd.ovd_module_kind),
                     static_cast<int32_t>(ovd.ovd_functions.size()), static_cast<int32_t>(type_count),
                     static_cast<int32_t>(common.com_cons_defs.size()),
                     static_cast<int32_t>(common.com_selector_defs.size()), bes.bes_backEnd);
}

}  // namespace

void declareCurrentOvdModule(int32_t main_dcl_module_n, const OvdModule& main_ovd, const OviModule& ovi,
                             BackEndState& bes) {
  // A program module's place holds an empty definition module of its own
  // kind (MK_NoMainOvd); a module whose definition module was not found
  // would hold MK_None. Neither is declared.
  if (main_ovd.ovd_module_kind == MK_NoMainOvd || main_ovd.ovd_module_kind == MK_None) return;
  // The definition module shares its implementation module's numbering of
  // types, constructors and fields (see Note [The back end reads the main
  // module's definitions from the implementation module]).
  declareOvdModule(main_dcl_module_n, main_ovd, ovi.ovi_common, ovi.ovi_common.com_type_defs.size(), bes);
}

void declareOvdModules(const std::vector<OvdModule>& ovd_modules, int32_t main_dcl_module_n, const Numbers& used,
                       BackEndState& bes) {
  for (size_t i = 0; i < ovd_modules.size(); ++i) {
    const auto m = static_cast<int32_t>(i);
    if (m == main_dcl_module_n || m == 1 || !in_number_set(m, used)) continue;
    declareOvdModule(m, ovd_modules[i], ovd_modules[i].ovd_common, ovd_modules[i].ovd_common.com_type_defs.size(), bes);
  }
}

void declareDynamicTypeSymbol(const PredefinedSymbols& predefs, BackEndState& bes) {
  BEDeclareDynamicTypeSymbol(predefs[PD_SystemDynamic].pds_def, predefs[PD_DynamicTempType].pds_def,
                             bes.bes_backEnd);
}

// ---------------------------------------------------------------------------
// Predefined symbols

namespace {

struct ListRow {
  int32_t entry;
  int32_t head;
  int32_t tail;
};
constexpr std::array<ListRow, 6> kListTypes{{{2, 0, 0}, {3, 2, 0}, {4, 3, 0}, {5, 0, 1}, {6, 2, 1}, {7, 3, 1}}};
struct ListConsRow {
  int32_t entry;
  int32_t code;
  int32_t head;
  int32_t tail;
};
constexpr std::array<ListConsRow, 14> kListConstructors{{{50, 27, 0, 0},
                                                          {51, 27, 2, 0},
                                                          {52, 27, 4, 0},
                                                          {53, 27, 0, 1},
                                                          {54, 27, 2, 1},
                                                          {55, 27, 4, 1},
                                                          {56, 27, 0, 0},
                                                          {43, 26, 0, 0},
                                                          {44, 26, 2, 0},
                                                          {45, 26, 3, 0},
                                                          {46, 26, 0, 1},
                                                          {47, 26, 2, 1},
                                                          {48, 26, 3, 1},
                                                          {49, 26, 1, 0}}};
struct TypeRow {
  int32_t entry;
  int32_t arity;
  int32_t code;
};
std::vector<TypeRow> array_and_tuple_types() {
  std::vector<TypeRow> rows{{40, 1, 17}, {41, 1, 18}, {42, 1, 19}};
  for (int32_t n = PD_Arity2TupleType; n <= PD_Arity32TupleType; ++n) rows.push_back({n, n - 7, 21});
  return rows;
}

}  // namespace

void predefineSymbols(const OvdModule& predefined_module, const PredefinedSymbols& predefs, BackEndState& bes) {
  const auto def = [&](int32_t entry) { return predefs[static_cast<size_t>(entry)].pds_def; };
  const std::vector<TypeRow> types = array_and_tuple_types();
  // Every row is checked before the first call, in this order.
  for (int32_t n = PD_Arity32TupleSymbol; n >= PD_Arity2TupleSymbol; --n)
    if (def(n) == -1) internal_error_on_stderr("backendconvert, predefineSymbols predef is not a constructor");
  for (auto it = kListConstructors.rbegin(); it != kListConstructors.rend(); ++it)
    if (def(it->entry) == -1) internal_error_on_stderr("backendconvert, predefineSymbols predef is not a constructor");
  for (auto it = types.rbegin(); it != types.rend(); ++it)
    if (def(it->entry) == -1) internal_error_on_stderr("backendconvert, predefineSymbols predef is not a type");
  for (auto it = kListTypes.rbegin(); it != kListTypes.rend(); ++it)
    if (def(it->entry) == -1) internal_error_on_stderr("backendconvert, predefineSymbols predef is not a type");

  BEDeclarePredefinedModule(static_cast<int32_t>(predefined_module.ovd_common.com_type_defs.size()),
                            static_cast<int32_t>(predefined_module.ovd_common.com_cons_defs.size()), bes.bes_backEnd);
  for (const ListRow& r : kListTypes) BEPredefineListTypeSymbol(def(r.entry), 1, 20, r.head, r.tail, bes.bes_backEnd);
  for (const TypeRow& r : types) BEPredefineTypeSymbol(r.arity, def(r.entry), 1, r.code, bes.bes_backEnd);
  for (const ListConsRow& r : kListConstructors)
    BEPredefineListConstructorSymbol(def(r.entry), 1, r.code, r.head, r.tail, bes.bes_backEnd);
  for (int32_t n = PD_Arity2TupleSymbol; n <= PD_Arity32TupleSymbol; ++n)
    BEPredefineConstructorSymbol(n - 55, def(n), 1, 25, bes.bes_backEnd);
}

// ---------------------------------------------------------------------------
// The module

namespace {

CGHandle string_list(const std::vector<std::string>& strings, BackEndState& bes) {
  return sfoldr(
      strings, [](const std::string& s, BackEndState& st) { return BEString(s, st.bes_backEnd); },
      [](BackEndState& st) { return BENoStrings(st.bes_backEnd); },
      [](CGHandle s, CGHandle rest, BackEndState& st) { return BEStrings(s, rest, st.bes_backEnd); }, bes);
}

void defineImportedObjsAndLibs(const std::vector<ImportedObject>& objects, BackEndState& bes) {
  std::vector<std::string> object_names;
  std::vector<std::string> library_names;
  for (const ImportedObject& o : objects) (o.io_flag ? library_names : object_names).push_back(o.io_name);
  const CGHandle object_list = string_list(object_names, bes);
  const CGHandle library_list = string_list(library_names, bes);
  BEDefineImportedObjsAndLibs(object_list, library_list, bes.bes_backEnd);
}

void export_definitions(const OvdModule& ovd, const CommonDefs& common, BackEndState& bes) {
  const auto count = [](const auto& v) { return static_cast<int32_t>(v.size()); };
  for (int32_t i = 0; i != count(ovd.ovd_functions); ++i) BEExportFunction(i, i, bes.bes_backEnd);
  for (const ClassDef& c : common.com_class_defs) {
    const CheckedTypeDef& dictionary = at(common.com_type_defs, c.class_dictionary.ds_index);
    const auto* record = std::get_if<RecordType>(&dictionary.td_rhs);
    if (record == nullptr) rule_does_not_match("_match0", "backendconvert");
    for (const FieldSymbol& f : record->rt_fields) BEExportField(-1, f.fs_index, bes.bes_backEnd);
    BEExportType(-1, c.class_dictionary.ds_index, bes.bes_backEnd);
  }
  for (int32_t i = 0; i != count(common.com_selector_defs); ++i) BEExportField(i, i, bes.bes_backEnd);
  for (int32_t i = 0; i != count(common.com_cons_defs); ++i) BEExportConstructor(i, i, bes.bes_backEnd);
  for (int32_t i = 0; i != count(common.com_type_defs); ++i) BEExportType(i, i, bes.bes_backEnd);
}

struct SpecialFunction {
  int32_t entry;
  int32_t code;
};
struct SpecialModule {
  int32_t entry;
  int32_t code;
  std::array<SpecialFunction, 2> functions;
};
constexpr std::array<SpecialModule, 2> kSpecialModules{{
    {PD_StdMisc, 0, {{{PD_abort, 1}, {PD_undef, 2}}}},
    {PD_StdBool, 3, {{{PD_AndOp, 4}, {PD_OrOp, 5}}}},
}};

void bind_special_modules(const PredefinedSymbols& predefs, const Numbers& used, BackEndState& bes) {
  for (const SpecialModule& m : kSpecialModules) {
    const int32_t module = predefs[static_cast<size_t>(m.entry)].pds_def;
    if (module == -1 || !in_number_set(module, used)) continue;
    BEBindSpecialModule(m.code, module, bes.bes_backEnd);
    for (const SpecialFunction& f : m.functions) {
      const PredefinedSymbol& s = predefs[static_cast<size_t>(f.entry)];
      if (s.pds_def != -1) BEBindSpecialFunction(f.code, s.pds_def, s.pds_module, bes.bes_backEnd);
    }
  }
}

// The definition modules go back to the cache without the expanded types
// of their functions; module 1 is left as it is.
void reset_expanded_types(const std::vector<OvdModule>& ovd_modules, const Numbers& used, VarHeap& var_heap) {
  for (size_t i = 0; i < ovd_modules.size(); ++i) {
    if (i == 1 || !in_number_set(static_cast<int32_t>(i), used)) continue;
    for (const FunType& f : ovd_modules[i].ovd_functions)
      if (has_expanded_type(f, var_heap)) write_var_info_keeping_extension(f.ft_ptr, VI_Empty{}, var_heap);
  }
}

}  // namespace

// Note [The back end reads the main module's definitions from the implementation module]
// The main module's types, constructors, fields, classes and instances are
// read from ovi_common, never from its entry among the definition modules:
// the definition module shares the implementation module's numbering, so
// the implementation module's definitions serve both, and the entry may
// hold the definition module's own (the front end leaves them there rather
// than copy the implementation module's whole definitions into it; see
// Note [One copy of the main module's definitions for the phases] in
// driver/frontend.cpp). The entry's functions are the definition module's.
std::vector<KeptModuleTypes> convert_modules(const FrontEndSyntaxTree& tree, int32_t main_dcl_module_n,
                                             const PredefinedSymbols& predefs, const Ident& alias, VarHeap& var_heap,
                                             AttrVarHeap& attr_var_heap, BackEnd& backEnd,
                                             std::span<const KeptModuleTypes> kept, bool strictness_asked) {
  const OviModule& ovi = tree.fe_ovi_module;
  const std::vector<OvdModule>& ovd_modules = tree.fe_ovd_modules;
  const Numbers& used = ovi.ovi_used_modules;

  size_t member_count = 0;
  for (const Group& g : tree.fe_groups) member_count += g.gr_members.size();
  std::vector<FunctionEntry> functions;
  functions.reserve(member_count);
  int32_t group_number = 0;
  for (const Group& g : tree.fe_groups) {
    ++group_number;
    for (int32_t f : g.gr_members) functions.push_back({f, group_number, &at(ovi.ovi_functions, f)});
  }

  BESetMainOvdModuleN(main_dcl_module_n, backEnd);
  BEDeclareModules(static_cast<int32_t>(ovd_modules.size()), backEnd);
  BackEndState bes{backEnd, var_heap, attr_var_heap, 0};
  // See Note [The variables numbered as they are declared] in
  // backendconvert_rules.cpp.
  bes.bes_numbering = true;

  predefineSymbols(at(ovd_modules, 1), predefs, bes);
  const OvdModule& main_ovd = at(ovd_modules, main_dcl_module_n);
  declareCurrentOvdModule(main_dcl_module_n, main_ovd, ovi, bes);
  declareOvdModules(ovd_modules, main_dcl_module_n, used, bes);
  declareDynamicTypeSymbol(predefs, bes);

  const TypesNumbered main_types = declareNumberedModuleTypes(main_dcl_module_n, ovi.ovi_common, bes);
  declareFunctionTypes(main_dcl_module_n, main_ovd.ovd_functions, bes);
  // See Note [The kept lines of a definition module's types].
  std::vector<KeptModuleTypes> written;
  for (size_t i = 0; i < ovd_modules.size(); ++i) {
    const auto m = static_cast<int32_t>(i);
    if (m == 1 || m == main_dcl_module_n || !in_number_set(m, used)) continue;
    const CommonDefs& common = ovd_modules[i].ovd_common;
    KeptModuleTypes key = kept_types_key(m, main_dcl_module_n, used, common, bes);
    const auto fits = std::find_if(kept.begin(), kept.end(), [&](const KeptModuleTypes& k) { return same_key(k, key); });
    if (fits != kept.end()) {
      declareKeptModuleTypes(m, common, *fits, bes);
    } else {
      askWrittenTypes(m, bes.bes_backEnd);
      bes.bes_writing = static_cast<int32_t>(bes.bes_written_attributes.size());
      bes.bes_written_attributes.push_back({bes.bes_next_attribute});
      declareModuleTypes(m, common, bes);
      bes.bes_writing = -1;
      key.kmt_next_attribute = bes.bes_next_attribute;
      written.push_back(std::move(key));
    }
    declareFunctionTypes(m, ovd_modules[i].ovd_functions, bes);
  }

  const auto count = [](const auto& v) { return static_cast<int32_t>(v.size()); };
  BEDeclareOviModule(ovi.ovi_name.id_name.view(), ovi.ovi_modification_time, count(ovi.ovi_functions),
                     count(ovi.ovi_common.com_type_defs), count(ovi.ovi_common.com_cons_defs),
                     count(ovi.ovi_common.com_selector_defs), bes.bes_backEnd);
  declareFunctions(functions, ovi.ovi_global_function_ranges, bes);
  declareModuleTypesAgain(main_dcl_module_n, ovi.ovi_common, main_types, bes);
  const ArrayAndListInstances& instances = tree.fe_array_list_instances;
  const InstanceTables tables{predefs, ovd_modules, ovi.ovi_common, ovi.ovi_functions};
  declareArrayInstances(instances.ali_first_instances, tables, main_dcl_module_n, bes);
  declareListInstances(instances.ali_second_instances, PD_UListClass, tables, main_dcl_module_n, bes);
  declareListInstances(instances.ali_third_instances, PD_UTSListClass, tables, main_dcl_module_n, bes);
  const AdjustTables adjust{predefs, ovd_modules, ovi.ovi_common, used};
  adjustArrayFunctions(adjust, instances.ali_first_instances, main_dcl_module_n, bes);
  adjustStrictListFunctions(adjust, instances.ali_second_instances, instances.ali_third_instances, main_dcl_module_n,
                            bes);

  // Everything that names something is declared.
  writeRulesAsLinked(strictness_asked, bes.bes_backEnd);
  const CGHandle rules = convertRules(functions, main_dcl_module_n, alias, bes);
  BEDefineRules(rules, bes.bes_backEnd);
  defineImportedObjsAndLibs(ovi.ovi_imported_objects, bes);
  export_definitions(main_ovd, ovi.ovi_common, bes);
  bind_special_modules(predefs, used, bes);
  reset_expanded_types(ovd_modules, used, var_heap);
  // Note [Attribute numbers do not outlive the conversion]
  // The attribute variables of the definition modules' types are numbered
  // as the conversion meets them, and the numbering is not started afresh
  // for each type definition: a variable that already has a number keeps
  // it. The definition modules stay in the cache for the next compilation,
  // whose numbers would then depend on the one before and could meet a
  // stale number in the same type. So every number given here is taken
  // back at the end, and each compilation numbers from a clean heap.
  for (AttrVarInfoPtr p : bes.bes_numbered_attr_vars) attr_var_heap.writePtr(p, AVI_Empty{});
  backEnd = bes.bes_backEnd;
  std::vector<KeptModuleTypes> keys;
  for (size_t k = 0; k < written.size(); ++k)
    if (!bes.bes_written_attributes[k].na_spoilt) keys.push_back(std::move(written[k]));
  return keys;
}

}  // namespace ovc
