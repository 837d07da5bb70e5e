// The rules of the module: every function body as a rule alternative of
// node graphs or in-line code, with its left-hand side, node definitions,
// strict node ids and root node; the rule types of the generated array and
// list instances; and the library's view of the array and strict-list
// functions.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "backend/backendconvert.h"
#include "core/containers.h"
#include "core/deepstack.h"
#include "core/general.h"
#include "core/syntax_compare.h"
#include "core/utilities.h"
#include "transform/functions_ahead.h"

namespace ovc {

namespace {

constexpr std::string_view kModule = "backendconvert";

[[noreturn]] void undefined_value() { internal_error_on_stderr("Run-time error! Program evaluated undefined value?!"); }

// A node made when it is asked for: the selections and applications below
// request their own symbol before the node they apply to.
using NodeStep = std::function<CGHandle(BackEndState&)>;

// The application of the strict-alias marker, when the expression is one.
// The null cell is tested before the identifiers are compared, since their
// comparison may not meet it.
const App* alias_application(const Expression* e, const Ident& alias) {
  const auto* app = std::get_if<App>(e);
  if (app == nullptr || isNilPtr(app->app_symbol.symb_name.id_info) || !(app->app_symbol.symb_name == alias))
    return nullptr;
  return app;
}

}  // namespace

// ---------------------------------------------------------------------------
// Node ids, node definitions and literal symbols

int32_t variableSequenceNumber(VarInfoPtr ptr, const VarHeap& var_heap) {
  // A chain of aliases ends in a numbered variable; one that runs on longer
  // than any chain the numbering makes is a cycle, and fails as an
  // unnumbered variable does.
  for (int steps = 0; steps < (1 << 20); ++steps) {
    const VarInfo& info = var_heap.readPtr(ptr);
    if (const auto* n = std::get_if<VI_SequenceNumber>(&info)) return n->number;
    const auto* alias = std::get_if<VI_AliasSequenceNumber>(&info);
    if (alias == nullptr) break;
    ptr = alias->var_info_ptr;
  }
  rule_does_not_match("<case expression> [line: 0];21717;4117", kModule);
}

namespace {

// Note [A variable's number read in place]
// Every variable of a rule is read for its number where it is declared
// and again wherever it is a node, a few hundred thousand reads in a
// module; nearly every cell holds the number itself, not an alias. So
// the conversion reads the cell in place, and only an alias goes down
// the chain in variableSequenceNumber.
[[gnu::always_inline]] inline int32_t sequence_number(VarInfoPtr ptr, const VarHeap& var_heap) {
  if (const auto* n = std::get_if<VI_SequenceNumber>(&var_heap.readPtr(ptr))) [[likely]]
    return n->number;
  return variableSequenceNumber(ptr, var_heap);
}

// variableNodeId, for the conversion's own calls. See Note [A variable's
// number read in place].
[[gnu::always_inline]] inline CGHandle node_id(VarInfoPtr ptr, BackEndState& bes) {
  return BENodeId(sequence_number(ptr, bes.bes_var_heap), bes.bes_backEnd);
}

// See Note [A variable's node made in one step] in platform/codegen.h.
CGHandle variable_node(VarInfoPtr ptr, BackEndState& bes) {
  return variableNode(sequence_number(ptr, bes.bes_var_heap), bes.bes_backEnd);
}

}  // namespace

CGHandle variableNodeId(VarInfoPtr ptr, BackEndState& bes) { return node_id(ptr, bes); }

// See Note [A pattern's node ids made in one step] in platform/codegen.h.
CGHandle patternNodeIds(std::span<const FreeVar> vars, BackEndState& bes) {
  const VarHeap& heap = bes.bes_var_heap;
  return nodeIdList(
      vars.size(), [&](size_t k) { return sequence_number(vars[k].fv_info_ptr, heap); }, bes.bes_backEnd);
}

CGHandle literalSymbol(const BasicValue& value, BackEndState& bes) {
  // A literal's text lies in an arena as long as its node (Note [Literals
  // as plain bytes] in core/syntax_heaps.h), which outlives the module's
  // calls: see Note [Names that stay where they lie passed once] in
  // platform/codegen.h.
  BackEnd& be = bes.bes_backEnd;
  return std::visit(overloaded{
                        [&](const BVI& v) { return literalSymbolOfStayingText(10, v.text.view(), be); },
                        [&](const BVInt& v) { return intLiteralSymbol(v.value, bes.bes_backEnd); },
                        [&](const BVB& v) { return BEBoolSymbol(v.value ? 1 : 0, bes.bes_backEnd); },
                        [&](const BVC& v) { return literalSymbolOfStayingText(12, v.text.view(), be); },
                        [&](const BVR& v) { return literalSymbolOfStayingText(13, v.text.view(), be); },
                        [&](const BVS& v) { return literalSymbolOfStayingText(15, v.text.view(), be); },
                    },
                    static_cast<const BasicValue::Base&>(value));
}

namespace {

// A literal as a node of no arguments.
CGHandle literal_node(const BasicValue& value, BackEndState& bes) {
  const CGHandle symbol = literalSymbol(value, bes);
  return normalNode(symbol, {}, bes.bes_backEnd);
}

}  // namespace

CGHandle convertStrings(const std::vector<std::string>& strings, BackEndState& bes) {
  return sfoldr(
      strings, [](const std::string& s, BackEndState& st) { return BEString(s, st.bes_backEnd); },
      [](BackEndState& st) { return BENoStrings(st.bes_backEnd); },
      [](CGHandle s, CGHandle rest, BackEndState& st) { return BEStrings(s, rest, st.bes_backEnd); }, bes);
}

namespace {

// Each binding of rhsBindings in order, as f(binding, the expression it
// binds), a let's or the argument of its strict alias.
template <class F>
void for_each_rhs_binding(const Ident& alias, const Let& let, F&& f) {
  for (const LetBind& b : let.let_strict_binds) {
    const App* app = alias_application(b.lb_src, alias);
    if (app == nullptr) {
      f(b, b.lb_src);
      continue;
    }
    if (app->app_args.empty()) internal_error_on_stderr("hd of []");
    const Expression* a = app->app_args.front();
    // An alias of a variable is that variable's node: no definition of its
    // own.
    if (std::holds_alternative<Var>(*a)) continue;
    f(b, a);
  }
  for (const LetBind& b : let.let_lazy_binds) f(b, b.lb_src);
}

}  // namespace

std::vector<LetBind> rhsBindings(const Ident& alias, const Expression* rhs) {
  const auto* let = std::get_if<Let>(rhs);
  if (let == nullptr) return {};
  std::vector<LetBind> binds;
  binds.reserve(let->let_strict_binds.size() + let->let_lazy_binds.size());
  for_each_rhs_binding(alias, *let, [&](const LetBind& b, const Expression* src) {
    binds.push_back(LetBind{b.lb_dst, src, b.lb_position});
  });
  return binds;
}

namespace {

// The node definitions of a let, for rhsNodeDefs: apart, so that the
// right-hand sides that are no let, most of them, pay for none of its frame.
[[gnu::noinline]] CGHandle let_node_defs(const Ident& alias, const Let& let, int32_t main_dcl_module_n,
                                         BackEndState& bes) {
  // The bindings wait on the stack while they are few, as nearly all are:
  // their variable and the expression bound.
  struct Binding {
    const FreeVar* dst;
    const Expression* src;
  };
  ShortList<Binding, 8> bindings;
  for_each_rhs_binding(alias, let,
                       [&](const LetBind& b, const Expression* src) { bindings.push_back(Binding{&b.lb_dst, src}); });
  return sfoldr(
      bindings,
      [&](const Binding& b, BackEndState& s) {
        const int32_t n = sequence_number(b.dst->fv_info_ptr, s.bes_var_heap);
        const CGHandle node = convertExpression(b.src, main_dcl_module_n, s);
        return BENodeDef(n, node, s.bes_backEnd);
      },
      [](BackEndState& s) { return BENoNodeDefs(s.bes_backEnd); },
      [](CGHandle d, CGHandle rest, BackEndState& s) { return BENodeDefs(d, rest, s.bes_backEnd); }, bes);
}

// The strict node ids of a let's strict bindings, for convertStrictNodeIds,
// apart for the same reason.
[[gnu::noinline]] CGHandle strict_node_ids(const LetBinds& strict, BackEndState& bes) {
  return sfoldr(
      std::span<const LetBind>(strict.begin(), strict.size()),
      [](const LetBind& b, BackEndState& s) {
        const CGHandle id = node_id(b.lb_dst.fv_info_ptr, s);
        return BEStrictNodeId(id, s.bes_backEnd);
      },
      [](BackEndState& s) { return BENoStrictNodeIds(s.bes_backEnd); },
      [](CGHandle id, CGHandle rest, BackEndState& s) { return BEStrictNodeIds(id, rest, s.bes_backEnd); }, bes);
}

}  // namespace

CGHandle rhsNodeDefs(const Ident& alias, const Expression* rhs, int32_t main_dcl_module_n, BackEndState& bes) {
  const auto* let = std::get_if<Let>(rhs);
  // Most right-hand sides are no let.
  if (let == nullptr) return BENoNodeDefs(bes.bes_backEnd);
  return let_node_defs(alias, *let, main_dcl_module_n, bes);
}

// ---------------------------------------------------------------------------
// Strict node ids

CGHandle convertStrictNodeIds(const Expression* rhs, BackEndState& bes) {
  const auto* let = std::get_if<Let>(rhs);
  if (let == nullptr || let->let_strict_binds.empty()) return BENoStrictNodeIds(bes.bes_backEnd);
  return strict_node_ids(let->let_strict_binds, bes);
}

// ---------------------------------------------------------------------------
// Expressions

CGHandle convertSymbol(const SymbIdent& symbol, int32_t main_dcl_module_n, BackEndState& bes) {
  const SymbKind& kind = symbol.symb_kind;
  if (const auto* f = std::get_if<SK_Function>(&kind))
    return BEFunctionSymbol(f->global.glob_object, f->global.glob_module, bes.bes_backEnd);
  if (const auto* f = std::get_if<SK_LocalMacroFunction>(&kind))
    return BEFunctionSymbol(f->index, main_dcl_module_n, bes.bes_backEnd);
  if (const auto* f = get_boxed_if<SK_GeneratedFunction>(&kind))
    return BEFunctionSymbol(f->index, main_dcl_module_n, bes.bes_backEnd);
  if (const auto* c = std::get_if<SK_Constructor>(&kind))
    return BEConstructorSymbol(c->global.glob_object, c->global.glob_module, bes.bes_backEnd);
  undefined_value();
}

namespace {

// An argument of an application: a variable or a literal, the commonest
// arguments, is made its node without the walk of convertExpression.
CGHandle argument_node(const Expression* e, int32_t main_dcl_module_n, BackEndState& bes) {
  if (const auto* v = std::get_if<Var>(e)) return variable_node(v->var_info_ptr, bes);
  if (const auto* b = std::get_if<BasicExpr>(e)) return literal_node(b->value, bes);
  return convertExpression(e, main_dcl_module_n, bes);
}

}  // namespace

CGHandle convertArguments(std::span<const Expression* const> args, int32_t main_dcl_module_n, BackEndState& bes) {
  return args_of(
      args, [&](const Expression* e, BackEndState& s) { return argument_node(e, main_dcl_module_n, s); }, bes);
}

namespace {

// The argument list of nodes made one after the other (a braced list is
// evaluated from left to right). The steps are called where they are
// given: wrapped as a NodeStep, a step of a few references took a heap
// block, and a push node's arguments are made for every alternative.
template <class... Steps>
CGHandle node_list(BackEndState& bes, Steps&&... steps) {
  const std::array<CGHandle, sizeof...(Steps)> nodes{steps(bes)...};
  return argsList(nodes, bes.bes_backEnd);
}

// f @ [a1 .. an] as n applications of one argument each, the outermost's
// symbol requested first and the innermost applying f to a1.
CGHandle apply_node(const NodeStep& fun, std::span<const NodeStep> args, BackEndState& bes) {
  return with_stack_room([&] {
    const CGHandle symbol = BEBasicSymbol(28, bes.bes_backEnd);
    const NodeStep inner = args.size() == 1 ? fun : NodeStep([&](BackEndState& s) {
      return apply_node(fun, args.first(args.size() - 1), s);
    });
    const CGHandle list = node_list(bes, inner, args.back());
    return BENormalNode(symbol, list, bes.bes_backEnd);
  });
}

NodeStep expression_step(const Expression* e, int32_t main_dcl_module_n) {
  return [e, main_dcl_module_n](BackEndState& s) { return convertExpression(e, main_dcl_module_n, s); };
}

CGHandle match_node(const MatchExpr& match, int32_t main_dcl_module_n, BackEndState& bes) {
  const DefinedSymbol& c = match.constructor.glob_object;
  const int32_t module = match.constructor.glob_module;
  const int32_t entry = c.ds_index + PD_ConsSymbol;
  if (module == 1 && (entry == PD_UnboxedConsSymbol || entry == PD_UnboxedTailStrictConsSymbol || entry == PD_OverloadedConsSymbol)) {
    const auto* app = std::get_if<App>(match.expr);
    const auto* decons = app != nullptr && app->app_args.size() == 1 ? std::get_if<SK_Function>(&app->app_symbol.symb_kind)
                                                                     : nullptr;
    // The match takes the deconstructor's argument itself.
    if (decons == nullptr) return convertExpression(match.expr, main_dcl_module_n, bes);
    const CGHandle symbol = BEOverloadedConsSymbol(c.ds_index, module, decons->global.glob_object,
                                                   decons->global.glob_module, bes.bes_backEnd);
    const CGHandle node = convertExpression(app->app_args.front(), main_dcl_module_n, bes);
    return BEMatchNode(c.ds_arity, symbol, node, bes.bes_backEnd);
  }
  const CGHandle symbol = BEConstructorSymbol(c.ds_index, module, bes.bes_backEnd);
  const CGHandle node = convertExpression(match.expr, main_dcl_module_n, bes);
  return BEMatchNode(c.ds_arity, symbol, node, bes.bes_backEnd);
}

// Note [A chain of applications converted in a loop]
// An application's last argument is converted after its other arguments,
// and the application's argument list and node are made right after it; in
// a list denotation that argument is the next application of a chain as
// long as the list. The conversion keeps each level's symbol and the
// handles of its other arguments and goes on with the last argument in a
// loop, then makes the kept levels' lists and nodes from the innermost
// outwards: the same calls in the same order as the recursion, on a few
// dozen bytes of heap a level instead of a stack frame.
CGHandle convert_application_chain(const App& outermost, int32_t m, BackEndState& bes) {
  // A level's handles are handles[first, the next level's first): one
  // list for the chain rather than one for every level, on the stack while
  // the chain is short, as nearly all are.
  struct Level {
    CGHandle symbol;
    size_t first;
  };
  ShortList<Level, 8> levels;
  ShortList<CGHandle, 16> handles;
  const App* app = &outermost;
  CGHandle node;
  for (;;) {
    const CGHandle symbol = convertSymbol(app->app_symbol, m, bes);
    const std::span<const Expression* const> args = app->app_args;
    const size_t n = args.size();
    if (n == 0 || !std::holds_alternative<App>(*args[n - 1])) {
      node = node_of(
          symbol, args, [&](const Expression* e, BackEndState& s) { return argument_node(e, m, s); }, bes);
      break;
    }
    levels.push_back(Level{symbol, handles.size()});
    for (size_t i = 0; i + 1 < n; ++i) handles.push_back(argument_node(args[i], m, bes));
    app = &std::get<App>(*args[n - 1]);
  }
  for (auto it = levels.end(); it != levels.begin();) {
    --it;
    handles.push_back(node);
    node = normalNode(it->symbol, std::span<const CGHandle>(handles).subspan(it->first), bes.bes_backEnd);
    handles.resize(it->first);
  }
  return node;
}

}  // namespace

CGHandle convertExpression(const Expression* e, int32_t main_dcl_module_n, BackEndState& bes) {
  return with_stack_room([&]() -> CGHandle {
    const int32_t m = main_dcl_module_n;
    return std::visit(
        overloaded{
            [&](const BasicExpr& b) { return literal_node(b.value, bes); },
            // See Note [A chain of applications converted in a loop].
            [&](const App& app) { return convert_application_chain(app, m, bes); },
            [&](const Var& v) { return variable_node(v.var_info_ptr, bes); },
            [&](const ExprApp& app) {
              if (app.args.empty()) undefined_value();
              std::vector<NodeStep> args;
              args.reserve(app.args.size());
              for (const Expression* a : app.args) args.push_back(expression_step(a, m));
              return apply_node(expression_step(app.fun, m), args, bes);
            },
            [&](const ExprSelection& s) { return convertSelectionExpr(s, m, bes); },
            [&](const Update& u) { return convertUpdate(u, m, bes); },
            [&](const RecordUpdate& u) { return convertRecordUpdate(u, m, bes); },
            [&](const TupleSelect& t) {
              const CGHandle node = convertExpression(t.expr, m, bes);
              return BETupleSelectNode(t.tuple.ds_arity, t.index, node, bes.bes_backEnd);
            },
            [&](const MatchExpr& match) { return match_node(match, m, bes); },
            [&](const Conditional& c) {
              if (!c.if_else) undefined_value();
              const CGHandle cond = convertExpression(c.if_cond, m, bes);
              const CGHandle then = convertExpression(c.if_then, m, bes);
              const CGHandle otherwise = convertExpression(*c.if_else, m, bes);
              return BEIfNode(cond, then, otherwise, bes.bes_backEnd);
            },
            [&](const auto&) -> CGHandle { undefined_value(); },
        },
        static_cast<const ExpressionBase&>(*e));
  });
}

// ---------------------------------------------------------------------------
// Selections and updates

std::vector<SelectorStep> selectionKinds(SelectionKind kind, std::span<const Selection> path) {
  std::vector<SelectorStep> steps;
  steps.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    int32_t code = 1;
    if (kind == SelectionKind::UniqueSelector) code = path.size() == 1 ? 2 : i == 0 ? 3 : i + 1 == path.size() ? 4 : 5;
    steps.push_back({code, &path[i]});
  }
  return steps;
}

std::vector<SelectorStep> updatePathKinds(std::span<const Selection> path) {
  std::vector<SelectorStep> steps;
  steps.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) steps.push_back({i == 0 ? 3 : 5, &path[i]});
  return steps;
}

int32_t selectionKindToArrayFunKind(int32_t code) {
  switch (code) {
    case 1: return 1;
    case 2:
    case 3: return 8;
    case 4:
    case 5: return 10;
    default: rule_does_not_match("selectionKindToArrayFunKind", kModule);
  }
}

namespace {

CGHandle convert_selections(const NodeStep& start, std::span<const SelectorStep> steps, int32_t m,
                            BackEndState& bes);

// The dictionary a dictionary selection selects from: the dictionary
// variable along its path, every selection plain.
CGHandle dictionary_node(const DictionarySelection& d, int32_t m, BackEndState& bes) {
  const NodeStep var = [&d](BackEndState& s) { return variable_node(d.dictionary.var_info_ptr, s); };
  return convert_selections(var, selectionKinds(SelectionKind::NormalSelector, d.selections), m, bes);
}

CGHandle convert_selection(const NodeStep& n, const SelectorStep& step, int32_t m, BackEndState& bes) {
  const int32_t k = step.ss_code;
  return std::visit(
      overloaded{
          [&](const RecordSelection& r) {
            const CGHandle field = BEFieldSymbol(r.selector.glob_object.ds_index, r.selector.glob_module, bes.bes_backEnd);
            const CGHandle args = node_list(bes, n);
            return BESelectorNode(k, field, args, bes.bes_backEnd);
          },
          [&](const ArraySelection& a) {
            const CGHandle symbol = BESpecialArrayFunctionSymbol(selectionKindToArrayFunKind(k), a.selector.glob_object.ds_index,
                                                                 a.selector.glob_module, bes.bes_backEnd);
            const CGHandle array = n(bes);
            const CGHandle index = convertArguments(std::span<const Expression* const>(&a.index, 1), m, bes);
            const CGHandle args = BEArgs(array, index, bes.bes_backEnd);
            return BENormalNode(symbol, args, bes.bes_backEnd);
          },
          [&](const DictionarySelection& d) {
            if (k == 1) {
              const CGHandle outer = BEBasicSymbol(28, bes.bes_backEnd);
              const CGHandle inner_symbol = BEBasicSymbol(28, bes.bes_backEnd);
              const CGHandle dictionary = dictionary_node(d, m, bes);
              const CGHandle selected = n(bes);
              const CGHandle none = BENoArgs(bes.bes_backEnd);
              const CGHandle rest = BEArgs(selected, none, bes.bes_backEnd);
              const CGHandle inner_args = BEArgs(dictionary, rest, bes.bes_backEnd);
              const CGHandle inner = BENormalNode(inner_symbol, inner_args, bes.bes_backEnd);
              const CGHandle index = convertArguments(std::span<const Expression* const>(&d.index, 1), m, bes);
              const CGHandle args = BEArgs(inner, index, bes.bes_backEnd);
              return BENormalNode(outer, args, bes.bes_backEnd);
            }
            const CGHandle symbol = BEDictionarySelectFunSymbol(bes.bes_backEnd);
            const CGHandle dictionary = dictionary_node(d, m, bes);
            const CGHandle selected = n(bes);
            const CGHandle index = convertArguments(std::span<const Expression* const>(&d.index, 1), m, bes);
            const CGHandle rest = BEArgs(selected, index, bes.bes_backEnd);
            const CGHandle args = BEArgs(dictionary, rest, bes.bes_backEnd);
            return BENormalNode(symbol, args, bes.bes_backEnd);
          },
      },
      static_cast<const Selection::Base&>(*step.ss_selection));
}

// A left fold: each selection applies to the node of those before it, and
// asks for its own symbol before that node, so the symbols of the outer
// selections come first.
CGHandle convert_selections(const NodeStep& start, std::span<const SelectorStep> steps, int32_t m,
                            BackEndState& bes) {
  return with_stack_room([&] {
    if (steps.empty()) return start(bes);
    // The step takes one pointer, which a NodeStep holds in place: a
    // capture of three references took a heap block for every selection.
    struct Before {
      const NodeStep& start;
      std::span<const SelectorStep> steps;
      int32_t m;
    } const earlier{start, steps.first(steps.size() - 1), m};
    const NodeStep before = [b = &earlier](BackEndState& s) { return convert_selections(b->start, b->steps, b->m, s); };
    return convert_selection(before, steps.back(), m, bes);
  });
}

// The selector node (code 1) of a field applied to the new value.
CGHandle field_value_node(const RecordSelection& r, const Expression* value, int32_t m, BackEndState& bes) {
  const Selection path(r);
  const SelectorStep step{1, &path};
  return convert_selection(expression_step(value, m), step, m, bes);
}

}  // namespace

CGHandle convertSelectionExpr(const ExprSelection& selection, int32_t main_dcl_module_n, BackEndState& bes) {
  return convert_selections(expression_step(selection.expr, main_dcl_module_n),
                            selectionKinds(selection.kind, selection.selections), main_dcl_module_n, bes);
}

CGHandle convertUpdate(const Update& update, int32_t main_dcl_module_n, BackEndState& bes) {
  const int32_t m = main_dcl_module_n;
  const std::vector<Selection>& path = update.selections;
  if (path.size() == 1) {
    return std::visit(
        overloaded{
            [&](const RecordSelection& r) {
              const CGHandle args = node_list(bes, expression_step(update.expr, m), [&](BackEndState& s) {
                return field_value_node(r, update.value, m, s);
              });
              return BEUpdateNode(args, bes.bes_backEnd);
            },
            [&](const ArraySelection& a) {
              const CGHandle symbol =
                  BESpecialArrayFunctionSymbol(3, a.selector.glob_object.ds_index, a.selector.glob_module, bes.bes_backEnd);
              const CGHandle args = node_list(bes, expression_step(update.expr, m), expression_step(a.index, m),
                                              expression_step(update.value, m));
              return BENormalNode(symbol, args, bes.bes_backEnd);
            },
            [&](const DictionarySelection& d) {
              const NodeStep dictionary = [&](BackEndState& s) { return dictionary_node(d, m, s); };
              const std::vector<NodeStep> args{expression_step(update.expr, m), expression_step(d.index, m),
                                               expression_step(update.value, m)};
              return apply_node(dictionary, args, bes);
            },
        },
        static_cast<const Selection::Base&>(path.front()));
  }
  if (path.empty()) internal_error_on_stderr("last of []");
  const std::vector<SelectorStep> init = updatePathKinds(std::span<const Selection>(path).first(path.size() - 1));
  const NodeStep sel = [&](BackEndState& s) { return convert_selections(expression_step(update.expr, m), init, m, s); };
  return std::visit(
      overloaded{
          [&](const RecordSelection& r) {
            const CGHandle record = sel(bes);
            const CGHandle value = node_list(bes, [&](BackEndState& s) { return field_value_node(r, update.value, m, s); });
            const CGHandle args = BEArgs(record, value, bes.bes_backEnd);
            return BEUpdateNode(args, bes.bes_backEnd);
          },
          [&](const ArraySelection& a) {
            const CGHandle symbol =
                BESpecialArrayFunctionSymbol(11, a.selector.glob_object.ds_index, a.selector.glob_module, bes.bes_backEnd);
            const CGHandle array = sel(bes);
            const CGHandle rest = node_list(bes, expression_step(a.index, m), expression_step(update.value, m));
            const CGHandle args = BEArgs(array, rest, bes.bes_backEnd);
            return BENormalNode(symbol, args, bes.bes_backEnd);
          },
          [&](const DictionarySelection& d) {
            const CGHandle symbol = BEDictionaryUpdateFunSymbol(bes.bes_backEnd);
            const CGHandle dictionary = dictionary_node(d, m, bes);
            const CGHandle selected = sel(bes);
            const CGHandle rest = node_list(bes, expression_step(d.index, m), expression_step(update.value, m));
            const CGHandle tail = BEArgs(selected, rest, bes.bes_backEnd);
            const CGHandle args = BEArgs(dictionary, tail, bes.bes_backEnd);
            return BENormalNode(symbol, args, bes.bes_backEnd);
          },
      },
      static_cast<const Selection::Base&>(path.back()));
}

CGHandle convertRecordUpdate(const RecordUpdate& update, int32_t main_dcl_module_n, BackEndState& bes) {
  const int32_t m = main_dcl_module_n;
  // The record, then the fields: the update's argument list, made in one
  // step (see Note [An argument list made in one step] in
  // platform/codegen.h).
  ShortList<CGHandle, 8> nodes;
  nodes.push_back(convertExpression(update.expr, m, bes));
  for (const FieldUpdate& f : update.fields) {
    // A field that keeps its value makes no call.
    if (std::holds_alternative<NoBind>(*f.bind_src)) continue;
    const CGHandle field = BEFieldSymbol(f.bind_dst.glob_object.fs_index, f.bind_dst.glob_module, bes.bes_backEnd);
    const CGHandle value = convertExpression(f.bind_src, m, bes);
    const CGHandle args = argsList(std::span<const CGHandle>(&value, 1), bes.bes_backEnd);
    nodes.push_back(BESelectorNode(1, field, args, bes.bes_backEnd));
  }
  const CGHandle args = argsList(std::span<const CGHandle>(nodes), bes.bes_backEnd);
  return BEUpdateNode(args, bes.bes_backEnd);
}

// ---------------------------------------------------------------------------
// Case conversion to switch nodes

namespace {

// What ends the case list of a switch: the case's own default, a fail node,
// or nothing.
struct DefaultCase {
  const Expression* expr;
};
struct DefaultCaseFail {
  std::string_view name;
};
struct DefaultCaseNone {};
using DefaultCaseKind = std::variant<DefaultCase, DefaultCaseFail, DefaultCaseNone>;

// The name of the fail node of a case that must fail and has no
// identifier of its own.
constexpr std::string_view kPlaceholderFailName = "_case_fail";

DefaultCaseKind caseDefault(const Case& c) {
  if (c.case_default) return DefaultCase{*c.case_default};
  if (!c.case_from_dynamic) return DefaultCaseNone{};
  if (c.case_ident) return DefaultCaseFail{c.case_ident->id_name.view()};
  return DefaultCaseFail{kPlaceholderFailName};
}

bool altsNeedScope(size_t alternatives, const DefaultCaseKind& def) {
  return !(alternatives == 1 && !std::holds_alternative<DefaultCase>(def));
}

CGHandle fail_node(std::string_view name, BackEndState& bes) {
  const CGHandle symbol = BELiteralSymbol(30, name, bes.bes_backEnd);
  return normalNode(symbol, {}, bes.bes_backEnd);
}

struct RhsContext {
  const Ident& alias;
  int32_t main_dcl_module_n;
};

// The steps of a case node are the callables their callers make on the
// spot (a symbol's call, the alternative's node), called where they are
// given rather than wrapped as a NodeStep each: that was a heap block for
// most of them, for every alternative of every case.
template <class SymbolStep, class NodeStepOf>
CGHandle caseNode(bool scoped, int32_t arity, const SymbolStep& symbol_step, const Expression* rhs,
                  const NodeStepOf& node_step, const RhsContext& cx, BackEndState& bes) {
  if (scoped) BEEnterLocalScope(bes.bes_backEnd);
  // The node of the alternative is made before its node definitions.
  const CGHandle symbol = symbol_step(bes);
  const CGHandle node = node_step(bes);
  const CGHandle defs = rhsNodeDefs(cx.alias, rhs, cx.main_dcl_module_n, bes);
  const CGHandle stricts = convertStrictNodeIds(rhs, bes);
  const CGHandle c = BECaseNode(arity, symbol, defs, stricts, node, bes.bes_backEnd);
  if (scoped) BELeaveLocalScope(c, bes.bes_backEnd);
  return c;
}

// The arguments of a push node: the case variable's node and the
// alternative's root.
CGHandle push_arguments(const BoundVar& v, const Expression* rhs, const RhsContext& cx, BackEndState& bes) {
  return node_list(
      bes, [&](BackEndState& s) { return variable_node(v.var_info_ptr, s); },
      [&](BackEndState& s) { return rootNode(cx.alias, rhs, cx.main_dcl_module_n, s); });
}

template <class SymbolStep>
CGHandle pushNode(int32_t arity, const BoundVar& v, const SymbolStep& symbol_step, const AlgebraicPattern& alt,
                  const RhsContext& cx, BackEndState& bes) {
  const CGHandle symbol = symbol_step(bes);
  const CGHandle ids = patternNodeIds(alt.ap_vars, bes);
  const CGHandle id = node_id(v.var_info_ptr, bes);
  BEAddNodeIdsRefCounts(id, symbol, ids, bes.bes_backEnd);
  const CGHandle args = push_arguments(v, alt.ap_expr, cx, bes);
  return BEPushNode(arity, symbol, args, ids, bes.bes_backEnd);
}
CGHandle overloadedPushNode(int32_t arity, const BoundVar& v, const AlgebraicPattern& alt, const Expression* decons,
                            const RhsContext& cx, BackEndState& bes) {
  const Global<DefinedSymbol>& g = alt.ap_symbol;
  const CGHandle symbol = BEConstructorSymbol(g.glob_object.ds_index, g.glob_module, bes.bes_backEnd);
  const CGHandle ids = patternNodeIds(alt.ap_vars, bes);
  const CGHandle id = node_id(v.var_info_ptr, bes);
  BEAddNodeIdsRefCounts(id, symbol, ids, bes.bes_backEnd);
  const CGHandle args = push_arguments(v, alt.ap_expr, cx, bes);
  const CGHandle decons_node = convertExpression(decons, cx.main_dcl_module_n, bes);
  return BEOverloadedPushNode(arity, symbol, args, ids, decons_node, bes.bes_backEnd);
}

CGHandle defaultNode(const Expression* rhs, const RhsContext& cx, BackEndState& bes) {
  BEEnterLocalScope(bes.bes_backEnd);
  const CGHandle defs = rhsNodeDefs(cx.alias, rhs, cx.main_dcl_module_n, bes);
  const CGHandle stricts = convertStrictNodeIds(rhs, bes);
  const CGHandle node = rootNode(cx.alias, rhs, cx.main_dcl_module_n, bes);
  const CGHandle d = BEDefaultNode(defs, stricts, node, bes.bes_backEnd);
  BELeaveLocalScope(d, bes.bes_backEnd);
  return d;
}

CGHandle failing_default_node(std::string_view name, BackEndState& bes) {
  BEEnterLocalScope(bes.bes_backEnd);
  const CGHandle defs = BENoNodeDefs(bes.bes_backEnd);
  const CGHandle stricts = BENoStrictNodeIds(bes.bes_backEnd);
  const CGHandle node = fail_node(name, bes);
  const CGHandle d = BEDefaultNode(defs, stricts, node, bes.bes_backEnd);
  BELeaveLocalScope(d, bes.bes_backEnd);
  return d;
}

// The node of the default, or none.
std::optional<CGHandle> default_node_of(const DefaultCaseKind& def, const RhsContext& cx, BackEndState& bes) {
  if (std::holds_alternative<DefaultCaseNone>(def)) return std::nullopt;
  return std::holds_alternative<DefaultCase>(def) ? defaultNode(std::get<DefaultCase>(def).expr, cx, bes)
                                                  : failing_default_node(std::get<DefaultCaseFail>(def).name, bes);
}

template <class SymbolStep>
CGHandle algebraic_case_node(bool scoped, const BoundVar& v, const AlgebraicPattern& alt, const SymbolStep& symbol_step,
                             const RhsContext& cx, BackEndState& bes) {
  const auto n = static_cast<int32_t>(alt.ap_vars.size());
  if (n == 0) {
    return caseNode(
        scoped, 0, symbol_step, alt.ap_expr,
        [&](BackEndState& s) { return rootNode(cx.alias, alt.ap_expr, cx.main_dcl_module_n, s); }, cx, bes);
  }
  return caseNode(
      scoped, n, symbol_step, alt.ap_expr, [&](BackEndState& s) { return pushNode(n, v, symbol_step, alt, cx, s); }, cx,
      bes);
}

auto constructor_symbol_step(const Global<DefinedSymbol>& g) {
  return [&g](BackEndState& s) { return BEConstructorSymbol(g.glob_object.ds_index, g.glob_module, s.bes_backEnd); };
}

CGHandle convertCases(const CasePatterns& patterns, const BoundVar& v, const DefaultCaseKind& def,
                      const RhsContext& cx, BackEndState& bes) {
  // On the stack while the alternatives are few, as nearly all are.
  ShortList<CGHandle, 8> nodes;
  if (const auto* alg = std::get_if<AlgebraicPatterns>(&patterns)) {
    const bool scoped = altsNeedScope(alg->patterns.size(), def);
    for (const AlgebraicPattern& alt : alg->patterns)
      nodes.push_back(algebraic_case_node(scoped, v, alt, constructor_symbol_step(alt.ap_symbol), cx, bes));
  } else if (const auto* basic = std::get_if<BasicPatterns>(&patterns)) {
    const bool scoped = altsNeedScope(basic->patterns.size(), def);
    for (const BasicPattern& alt : basic->patterns) {
      nodes.push_back(caseNode(
          scoped, 0, [&](BackEndState& s) { return literalSymbol(alt.bp_value, s); }, alt.bp_expr,
          [&](BackEndState& s) { return rootNode(cx.alias, alt.bp_expr, cx.main_dcl_module_n, s); }, cx, bes));
    }
  } else if (const auto* list = std::get_if<OverloadedListPatterns>(&patterns)) {
    const bool scoped = altsNeedScope(list->patterns.size(), def);
    const auto* decons_app = std::get_if<App>(list->decons);
    const auto* decons = decons_app != nullptr && decons_app->app_args.empty()
                             ? std::get_if<SK_Function>(&decons_app->app_symbol.symb_kind)
                             : nullptr;
    for (const AlgebraicPattern& alt : list->patterns) {
      const Global<DefinedSymbol>& g = alt.ap_symbol;
      if (alt.ap_vars.empty()) {
        nodes.push_back(algebraic_case_node(scoped, v, alt, constructor_symbol_step(g), cx, bes));
      } else if (decons != nullptr) {
        const auto symbol = [&](BackEndState& s) {
          return BEOverloadedConsSymbol(g.glob_object.ds_index, g.glob_module, decons->global.glob_object,
                                        decons->global.glob_module, s.bes_backEnd);
        };
        nodes.push_back(algebraic_case_node(scoped, v, alt, symbol, cx, bes));
      } else {
        const auto n = static_cast<int32_t>(alt.ap_vars.size());
        nodes.push_back(caseNode(
            scoped, n, constructor_symbol_step(g), alt.ap_expr,
            [&](BackEndState& s) { return overloadedPushNode(n, v, alt, list->decons, cx, s); }, cx, bes));
      }
    }
  } else {
    rule_does_not_match("convertCases;401", kModule);
  }
  // The default last, made before the list: see Note [An argument list
  // made in one step] in platform/codegen.h.
  if (const std::optional<CGHandle> d = default_node_of(def, cx, bes)) nodes.push_back(*d);
  return argsList(std::span<const CGHandle>(nodes), bes.bes_backEnd);
}

}  // namespace

CGHandle rootNode(const Ident& alias, const Expression* rhs, int32_t main_dcl_module_n, BackEndState& bes) {
  // The walk of a level is inlined into its check for room, as the
  // writer's are (see Note [The check for stack room stays in the caller]
  // in core/deepstack.h): called through it, each level was one more call.
  return with_stack_room([&]() __attribute__((always_inline)) -> CGHandle {
    const RhsContext cx{alias, main_dcl_module_n};
    if (const auto* let = std::get_if<Let>(rhs)) return rootNode(alias, let->let_expr, main_dcl_module_n, bes);
    if (const auto* c = std::get_if<Conditional>(rhs)) {
      const CGHandle cond = rootNode(alias, c->if_cond, main_dcl_module_n, bes);
      const CGHandle then_defs = rhsNodeDefs(alias, c->if_then, main_dcl_module_n, bes);
      const CGHandle then_stricts = convertStrictNodeIds(c->if_then, bes);
      const CGHandle then_node = rootNode(alias, c->if_then, main_dcl_module_n, bes);
      CGHandle else_defs;
      CGHandle else_stricts;
      CGHandle else_node;
      if (c->if_else) {
        else_defs = rhsNodeDefs(alias, *c->if_else, main_dcl_module_n, bes);
        else_stricts = convertStrictNodeIds(*c->if_else, bes);
        else_node = rootNode(alias, *c->if_else, main_dcl_module_n, bes);
      } else {
        else_defs = BENoNodeDefs(bes.bes_backEnd);
        else_stricts = BENoStrictNodeIds(bes.bes_backEnd);
        const CGHandle symbol = BEBasicSymbol(30, bes.bes_backEnd);
        const CGHandle none = BENoArgs(bes.bes_backEnd);
        else_node = BENormalNode(symbol, none, bes.bes_backEnd);
      }
      return BEGuardNode(cond, then_defs, then_stricts, then_node, else_defs, else_stricts, else_node,
                         bes.bes_backEnd);
    }
    if (const auto* c = get_boxed_if<CaseExpr>(rhs)) {
      const auto* v = std::get_if<Var>(c->case_expr);
      if (v == nullptr) undefined_value();
      const CGHandle id = node_id(v->var_info_ptr, bes);
      const CGHandle cases = convertCases(c->case_guards, *v, caseDefault(*c), cx, bes);
      return BESwitchNode(id, cases, bes.bes_backEnd);
    }
    if (const auto* f = std::get_if<FailExpr>(rhs)) return fail_node(f->ident.id_name.view(), bes);
    return convertExpression(rhs, main_dcl_module_n, bes);
  });
}

// ---------------------------------------------------------------------------
// Variable declaration

namespace {

// Note [The variables numbered as they are declared]
// A rule's node ids are named after the numbers of its variables, given in
// the order a walk of the body first meets where each is bound: the
// arguments, then the variables of the lets, the case alternatives and the
// code blocks (backend/backendpreprocess.h). That walk went down every rule
// of the module before the conversion, and the conversion's declaration of
// the variables goes down the same places of each rule, in the same order,
// before it converts the rule: the walk's other steps, into the arguments of
// applications and selections, meet no binding that a rule converted
// without an internal stop can hold. So when the whole module is converted
// (convert_modules), each rule's variables are numbered as they are
// declared, from 0 in each rule, with the walk's rules: a variable that
// holds a number or an alias keeps it, and a strict alias of a variable
// names that variable (numbered first when it is not yet). The walk of every
// rule is spared; a module's variables get the same numbers. The bodies
// that are no transformed bodies, which the walk stopped at, are still
// checked for before the conversion (check_bodies_for_back_end), and a case
// of no kind the walk knew stops with the walk's words; only a module of
// more than one such fault may now meet another of them first.
// The cell is read and written in place: a whole value made and assigned
// for each variable cost as much as the rest of declaring it.
[[gnu::always_inline]] inline void number_var(VarInfoPtr ptr, BackEndState& bes) {
  VarInfo& info = bes.bes_var_heap.editPtr(ptr);
  if (std::holds_alternative<VI_SequenceNumber>(info) || std::holds_alternative<VI_AliasSequenceNumber>(info))
    return;
  info.emplace<VI_SequenceNumber>(VI_SequenceNumber{bes.bes_sequence_number});
  ++bes.bes_sequence_number;
}

// BEDeclareNodeId of each variable's number and name, in order. See Note
// [Node ids declared in one step] in platform/codegen.h; the names lie in
// the arenas of the syntax tree, which outlive the module's calls (Note
// [Names that stay where they lie passed once] there).
void declare_vars_of(std::span<const FreeVar> vars, int32_t side, BackEndState& bes) {
  // Each variable's cell and name lie apart from the others': all are
  // asked for first, so that their waits overlap (see Note [The rules'
  // records fetched ahead]).
  if (vars.size() > 1)
    for (const FreeVar& v : vars) {
      v.fv_info_ptr.prefetch();
      fetch_ahead(v.fv_name.id_name.stored());
    }
  // See Note [The variables numbered as they are declared].
  if (bes.bes_numbering)
    for (const FreeVar& v : vars) number_var(v.fv_info_ptr, bes);
  const VarHeap& heap = bes.bes_var_heap;
  declareNodeIdsOfStayingNames(
      side, vars.size(),
      [&](size_t k) {
        return CodeGenerator::NodeIdDeclaration{sequence_number(vars[k].fv_info_ptr, heap),
                                                vars[k].fv_name.id_name.view()};
      },
      bes.bes_backEnd);
}

void declareOneVar(const FreeVar& v, int32_t side, BackEndState& bes) {
  declare_vars_of(std::span<const FreeVar>(&v, 1), side, bes);
}

void declare_let_bind(const LetBind& b, const Ident& alias, BackEndState& bes) {
  const App* app = alias_application(b.lb_src, alias);
  // A strict alias of a variable is no node of its own.
  if (app != nullptr && !app->app_args.empty()) {
    if (const auto* v = std::get_if<Var>(app->app_args.front())) {
      // See Note [The variables numbered as they are declared]: an alias
      // of an alias names the variable the first one renames.
      if (bes.bes_numbering) {
        number_var(v->var_info_ptr, bes);
        BoundVar target = *v;
        if (const auto* a = std::get_if<VI_AliasSequenceNumber>(&bes.bes_var_heap.readPtr(v->var_info_ptr)))
          target = *a;
        bes.bes_var_heap.writePtr(b.lb_dst.fv_info_ptr, VarInfo(VI_AliasSequenceNumber{target}));
      }
      return;
    }
  }
  declareOneVar(b.lb_dst, 1, bes);
}

void declare_alternatives(std::span<const AlgebraicPattern> alts, const Ident& alias, BackEndState& bes) {
  for (const AlgebraicPattern& p : alts) {
    declare_vars_of(p.ap_vars, 0, bes);
    declareVars(p.ap_expr, alias, bes);
  }
}

}  // namespace

void declareVars(const Expression* e, const Ident& alias, BackEndState& bes) {
  // The walk of a level is inlined into its check for room, as the
  // writer's are (see Note [The check for stack room stays in the caller]
  // in core/deepstack.h): called through it, each level was one more call.
  with_stack_room([&]() __attribute__((always_inline)) {
    if (const auto* let = std::get_if<Let>(e)) {
      for (const LetBind& b : let->let_strict_binds) declare_let_bind(b, alias, bes);
      for (const LetBind& b : let->let_lazy_binds) declare_let_bind(b, alias, bes);
      declareVars(let->let_expr, alias, bes);
    } else if (const auto* c = get_boxed_if<CaseExpr>(e)) {
      if (const auto* alg = std::get_if<AlgebraicPatterns>(&c->case_guards)) {
        declare_alternatives(alg->patterns, alias, bes);
      } else if (const auto* list = std::get_if<OverloadedListPatterns>(&c->case_guards)) {
        declare_alternatives(list->patterns, alias, bes);
      } else if (const auto* basic = std::get_if<BasicPatterns>(&c->case_guards)) {
        for (const BasicPattern& p : basic->patterns) declareVars(p.bp_expr, alias, bes);
      } else if (bes.bes_numbering) {
        // The walk that numbered the variables stopped here first.
        rule_does_not_match("sequence;20", "backendpreprocess");
      } else {
        rule_does_not_match("declareVars;393", kModule);
      }
      if (c->case_default) declareVars(*c->case_default, alias, bes);
    } else if (const auto* cond = std::get_if<Conditional>(e)) {
      declareVars(cond->if_cond, alias, bes);
      declareVars(cond->if_then, alias, bes);
      if (cond->if_else) declareVars(*cond->if_else, alias, bes);
    } else if (const auto* code = get_boxed_if<AnyCodeExpr>(e)) {
      for (const auto& out : code->outputs) declareOneVar(out.bind_dst, 1, bes);
    }
  });
}

// ---------------------------------------------------------------------------
// Argument patterns and code blocks

namespace {

CGHandle convertPatterns(std::span<const FunctionPattern> patterns, BackEndState& bes);

CGHandle convertPattern(const FunctionPattern& p, BackEndState& bes) {
  return with_stack_room([&]() -> CGHandle {
    if (const auto* v = std::get_if<FP_Variable>(&p)) return variable_node(v->fv_info_ptr, bes);
    const auto* a = std::get_if<FP_Algebraic>(&p);
    // Only these two forms are made for a left-hand side.
    if (a == nullptr) undefined_value();
    const CGHandle symbol =
        BEConstructorSymbol(a->constructor.glob_object.ds_index, a->constructor.glob_module, bes.bes_backEnd);
    const CGHandle args = convertPatterns(a->args, bes);
    return BENormalNode(symbol, args, bes.bes_backEnd);
  });
}

CGHandle convertPatterns(std::span<const FunctionPattern> patterns, BackEndState& bes) {
  return args_of(patterns, [](const FunctionPattern& p, BackEndState& s) { return convertPattern(p, s); }, bes);
}

CGHandle convertLeftHandSide(int32_t function_index, int32_t module, std::span<const FunctionPattern> patterns,
                             BackEndState& bes) {
  const CGHandle symbol = BEFunctionSymbol(function_index, module, bes.bes_backEnd);
  const CGHandle args = convertPatterns(patterns, bes);
  return BENormalNode(symbol, args, bes.bes_backEnd);
}

}  // namespace

CGHandle convertAbcCodeBlock(bool inline_flag, const std::vector<std::string>& lines, BackEndState& bes) {
  const CGHandle strings = convertStrings(lines, bes);
  return BEAbcCodeBlock(inline_flag ? 1 : 0, strings, bes.bes_backEnd);
}

CGHandle convertAnyCodeBlock(const AnyCodeExprFields& code, BackEndState& bes) {
  const auto parameters = [&bes](const auto& binds, auto pointer) {
    return sfoldr(
        binds,
        [&](const auto& b, BackEndState& s) {
          const CGHandle id = node_id(pointer(b.bind_dst), s);
          return BECodeParameter(b.bind_src, id, s.bes_backEnd);
        },
        [](BackEndState& s) { return BENoCodeParameters(s.bes_backEnd); },
        [](CGHandle p, CGHandle rest, BackEndState& s) { return BECodeParameters(p, rest, s.bes_backEnd); }, bes);
  };
  const CGHandle inputs = parameters(code.inputs, [](const BoundVar& v) { return v.var_info_ptr; });
  const CGHandle outputs = parameters(code.outputs, [](const FreeVar& v) { return v.fv_info_ptr; });
  const CGHandle strings = convertStrings(code.lines, bes);
  return BEAnyCodeBlock(inputs, outputs, strings, bes.bes_backEnd);
}

// ---------------------------------------------------------------------------
// Function bodies

namespace {

// A link of a case chain: a case on a variable with one constructor
// alternative.
const AlgebraicPattern* chain_link(const Expression* e, const BoundVar** var) {
  const auto* c = get_boxed_if<CaseExpr>(e);
  if (c == nullptr) return nullptr;
  const auto* v = std::get_if<Var>(c->case_expr);
  const auto* alg = std::get_if<AlgebraicPatterns>(&c->case_guards);
  if (v == nullptr || alg == nullptr || alg->patterns.size() != 1) return nullptr;
  *var = v;
  return &alg->patterns.front();
}

}  // namespace

const Expression* innermostCodeBlock(const Expression* e) {
  const BoundVar* v = nullptr;
  for (const AlgebraicPattern* link = chain_link(e, &v); link != nullptr; link = chain_link(e, &v)) e = link->ap_expr;
  return e;
}

bool endsInCodeBlock(const Expression* e) {
  const Expression* end = innermostCodeBlock(e);
  return std::holds_alternative<ABCCodeExpr>(*end) || std::holds_alternative<AnyCodeExpr>(*end);
}

FunctionPattern lookUpVar(const Expression* e, const FreeVar& v) {
  return with_stack_room([&]() -> FunctionPattern {
    const BoundVar* var = nullptr;
    for (const AlgebraicPattern* link = chain_link(e, &var); link != nullptr; link = chain_link(e, &var)) {
      if (var->var_info_ptr == v.fv_info_ptr) {
        FP_Algebraic p;
        p.constructor = link->ap_symbol;
        for (const FreeVar& w : link->ap_vars) p.args.push_back(lookUpVar(link->ap_expr, w));
        return FunctionPattern(std::move(p));
      }
      e = link->ap_expr;
    }
    return FunctionPattern(FP_Variable{v});
  });
}

namespace {

// The left-hand side of a body whose arguments are plain variables, as
// convertLeftHandSide makes it of their variable patterns: the same calls,
// without a pattern made for every argument of every function.
CGHandle variables_left_hand_side(int32_t function_index, int32_t module, std::span<const FreeVar> args,
                                  BackEndState& bes) {
  const CGHandle symbol = BEFunctionSymbol(function_index, module, bes.bes_backEnd);
  return node_of(symbol, args, [](const FreeVar& v, BackEndState& s) { return variable_node(v.fv_info_ptr, s); }, bes);
}

// lhs_of makes the left-hand side. The patterns bind no variable to a
// whole pattern, so they define no node: the left-hand side's definitions
// are empty, and only lhs_of reads the patterns.
template <class LeftHandSide>
CGHandle convertAlternative(int32_t line, const Ident& alias, const LeftHandSide& lhs_of, const Expression* rhs,
                            int32_t main_dcl_module_n, BackEndState& bes) {
  const bool abc = std::holds_alternative<ABCCodeExpr>(*rhs);
  const auto* any = get_boxed_if<AnyCodeExpr>(rhs);
  if (abc || any != nullptr) {
    const CGHandle defs = BENoNodeDefs(bes.bes_backEnd);
    const CGHandle lhs = lhs_of(bes);
    CGHandle block;
    if (abc) {
      const auto& code = std::get<ABCCodeExpr>(*rhs);
      block = convertAbcCodeBlock(code.inline_flag, code.lines, bes);
    } else {
      block = convertAnyCodeBlock(*any, bes);
    }
    return BECodeAlt(line, defs, lhs, block, bes.bes_backEnd);
  }
  const CGHandle lhs_defs = BENoNodeDefs(bes.bes_backEnd);
  const CGHandle lhs = lhs_of(bes);
  BESetNodeDefRefCounts(lhs, bes.bes_backEnd);
  const CGHandle rhs_defs = rhsNodeDefs(alias, rhs, main_dcl_module_n, bes);
  const CGHandle stricts = convertStrictNodeIds(rhs, bes);
  const CGHandle root = rootNode(alias, rhs, main_dcl_module_n, bes);
  return BERuleAlt(line, lhs_defs, lhs, rhs_defs, stricts, root, bes.bes_backEnd);
}

}  // namespace

CGHandle convertFunctionBody(int32_t function_index, int32_t line, const Ident& alias, const FunctionBody& body,
                             int32_t main_dcl_module_n, BackEndState& bes) {
  const auto* tb = std::get_if<TransformedBody>(&body);
  if (tb == nullptr) rule_does_not_match("convertFunctionBody", kModule);
  const std::span<const FreeVar> args = tb->tb_args;
  // See Note [The variables numbered as they are declared].
  bes.bes_sequence_number = 0;
  if (endsInCodeBlock(tb->tb_rhs)) {
    std::vector<FunctionPattern> patterns;
    patterns.reserve(args.size());
    for (const FreeVar& v : args) patterns.push_back(lookUpVar(tb->tb_rhs, v));
    for (const FreeVar& v : args) declareOneVar(v, 0, bes);
    declareVars(tb->tb_rhs, alias, bes);
    const auto lhs = [&](BackEndState& s) { return convertLeftHandSide(function_index, main_dcl_module_n, patterns, s); };
    return convertAlternative(line, alias, lhs, innermostCodeBlock(tb->tb_rhs), main_dcl_module_n, bes);
  }
  // Every argument is a variable pattern.
  declare_vars_of(args, 0, bes);
  declareVars(tb->tb_rhs, alias, bes);
  const auto lhs = [&](BackEndState& s) { return variables_left_hand_side(function_index, main_dcl_module_n, args, s); };
  return convertAlternative(line, alias, lhs, tb->tb_rhs, main_dcl_module_n, bes);
}

// ---------------------------------------------------------------------------
// Rules

int32_t cafFlag(const FunKind& kind) { return std::holds_alternative<FK_Caf>(kind) ? 1 : 0; }

int32_t positionLineNumber(const Position& pos) {
  return pos.kind() == Position::Kind::FunPos || pos.kind() == Position::Kind::LinePos ? pos.line() : -1;
}

CGHandle convertRule(const Ident& alias, int32_t function_index, const FunDef& def, int32_t main_dcl_module_n,
                     BackEndState& bes) {
  if (!def.fun_type) rule_does_not_match("convertRule", kModule);
  // See Note [The rules of one type] in backendconvert.cpp.
  const RuleTypeAlt type = ruleTypeAlt(function_index, main_dcl_module_n, *def.fun_type, bes);
  const CGHandle alt = convertFunctionBody(function_index, positionLineNumber(def.fun_pos), alias, def.fun_body,
                                           main_dcl_module_n, bes);
  const CGHandle rule = BERule(function_index, cafFlag(def.fun_kind), type.rta_type, alt, bes.bes_backEnd);
  if (type.rta_number >= 0) ruleTypeIs(rule, type.rta_number, bes.bes_backEnd);
  return rule;
}

namespace {

// Note [The rules' records fetched ahead]
// A rule is converted from its function's record, the function's type and
// its body's arguments, each made by an earlier phase and lying apart from
// those of the rule before it. At 1,000,000 lines none of them is in the
// cache when its rule comes, and the first look at each (the body's kind,
// the type's arguments, an argument's name) was a wait for memory, one
// after the other. So the loop asks for them ahead, a step at a time as
// each step's address becomes known: the record of the function eight
// rules on, the type and the body's arguments of the one six on, the
// type's arguments and the variables of the one four on, and the nodes of
// those arguments two on. Nothing is read that the conversion would not
// read; farther steps hid less at 1,000,000 lines. The rules' bodies lie
// mostly in the order the rules come, each before its root, so the nodes
// of the next rule's body are asked for too, as the stretch before its
// root where it is short (Note [The nodes of the next body fetched ahead]
// in transform/functions_ahead.h): at 1,000,000 lines the walks that
// declare a body's variables and convert its applications then wait about
// half as long.
constexpr size_t kRuleAhead = 2;

void fetch_rule_ahead(const std::vector<FunctionEntry>& functions, size_t k) {
  const auto function = [&](size_t steps) -> const FunDef* {
    return k + steps * kRuleAhead < functions.size() ? functions[k + steps * kRuleAhead].fe_def : nullptr;
  };
  const auto type = [](const FunDef& def) -> const SymbolType* {
    return def.fun_type && def.fun_type.written() == nullptr ? &*def.fun_type : nullptr;
  };
  if (const FunDef* def = function(4)) {
    fetch_ahead(&def->fun_body);
    fetch_ahead(&def->fun_type);
  }
  if (const FunDef* def = function(3)) {
    fetch_ahead(def->fun_type.address());
    if (const auto* tb = std::get_if<TransformedBody>(&def->fun_body)) {
      fetch_ahead(tb->tb_args.data());
      fetch_ahead(tb->tb_rhs);
    }
  }
  if (const FunDef* def = function(2)) {
    if (const SymbolType* st = type(*def)) {
      for (const AType& a : st->st_args) fetch_ahead(&a);
      fetch_ahead(st->st_result.at_type);
    }
    if (const auto* tb = std::get_if<TransformedBody>(&def->fun_body))
      for (const FreeVar& v : tb->tb_args) {
        v.fv_info_ptr.prefetch();
        fetch_ahead(v.fv_name.id_name.stored());
      }
  }
  if (const FunDef* def = function(1))
    if (const SymbolType* st = type(*def))
      for (const AType& a : st->st_args) fetch_ahead(a.at_type);
}

// The root of function k's body, null for a body of another kind or past
// the last function.
const Expression* rule_root(const std::vector<FunctionEntry>& functions, size_t k) {
  if (k >= functions.size()) return nullptr;
  const auto* tb = std::get_if<TransformedBody>(&functions[k].fe_def->fun_body);
  return tb != nullptr ? tb->tb_rhs : nullptr;
}

}  // namespace

CGHandle convertRules(const std::vector<FunctionEntry>& functions, int32_t main_dcl_module_n, const Ident& alias,
                      BackEndState& bes) {
  CGHandle rules = BENoRules(bes.bes_backEnd);
  const Expression* next_root = rule_root(functions, 0);
  for (size_t k = 0; k < functions.size(); ++k) {
    // See Note [The rules' records fetched ahead].
    fetch_rule_ahead(functions, k);
    const Expression* root = next_root;
    next_root = rule_root(functions, k + 1);
    fetch_lines_between(root, next_root);
    const FunctionEntry& f = functions[k];
    fetchRuleNamesAhead(k + 1 < functions.size() ? functions[k + 1].fe_index : -1, f.fe_index, bes.bes_backEnd);
    const CGHandle rule = convertRule(alias, f.fe_index, *f.fe_def, main_dcl_module_n, bes);
    rules = BERules(rule, rules, bes.bes_backEnd);
  }
  return rules;
}

// ---------------------------------------------------------------------------
// List and array instance declarations

namespace {

// The definitions of module m: the implementation module's for the main
// module (see Note [The back end reads the main module's definitions from
// the implementation module] in backendconvert.cpp).
const CommonDefs& definitions_of(int32_t m, int32_t main_dcl_module_n, const std::vector<OvdModule>& ovd_modules,
                                 const CommonDefs& own) {
  return m == main_dcl_module_n ? own : at(ovd_modules, m).ovd_common;
}

int32_t class_member_count(const InstanceTables& tables, int32_t module_entry, int32_t class_entry,
                           int32_t main_dcl_module_n) {
  const int32_t m = tables.predefs[static_cast<size_t>(module_entry)].pds_def;
  const CommonDefs& common = definitions_of(m, main_dcl_module_n, tables.ovd_modules, tables.own);
  return count(at(common.com_class_defs, tables.predefs[static_cast<size_t>(class_entry)].pds_def).class_members);
}

void declare_instances(const std::vector<int32_t>& firsts, int32_t module_entry, int32_t class_entry,
                       std::string_view rule, const InstanceTables& tables, int32_t main_dcl_module_n,
                       BackEndState& bes) {
  if (firsts.empty()) return;
  const int32_t n = class_member_count(tables, module_entry, class_entry, main_dcl_module_n);
  for (int32_t f : firsts) {
    for (int32_t i = 0; i != n; ++i) {
      const int32_t k = f + i;
      const FunDef& def = at(tables.functions, k);
      if (!def.fun_type) rule_does_not_match(rule, kModule);
      BEDeclareRuleType(k, main_dcl_module_n, std::string(def.fun_symb.id_name.view()) + ";" + std::to_string(k),
                        bes.bes_backEnd);
      const CGHandle type = typeAlt(k, main_dcl_module_n, *def.fun_type, bes);
      BEDefineRuleType(k, main_dcl_module_n, type, bes.bes_backEnd);
    }
  }
}

}  // namespace

void declareArrayInstances(const std::vector<int32_t>& firsts, const InstanceTables& tables, int32_t main_dcl_module_n,
                           BackEndState& bes) {
  declare_instances(firsts, PD_SystemArray, PD_ArrayClass, "declareArrayInstance;115", tables, main_dcl_module_n, bes);
}

void declareListInstances(const std::vector<int32_t>& firsts, int32_t class_entry, const InstanceTables& tables,
                          int32_t main_dcl_module_n, BackEndState& bes) {
  declare_instances(firsts, PD_SystemStrictLists, class_entry, "declareListInstance;117", tables, main_dcl_module_n,
                    bes);
}

// ---------------------------------------------------------------------------
// Strict-list and array function adjustment

std::vector<int32_t> arrayMemberMapping(const PredefinedSymbols& predefs, const std::vector<DefinedSymbol>& members) {
  constexpr std::array<int32_t, 8> kEntries{PD_createArray, PD_select,  PD_uselect, PD_update,
                                            PD_replace,     PD_size,    PD_usize,   PD_InternalCreateArray};
  if (members.size() != kEntries.size())
    internal_error_on_stderr("backendconvert, arrayMemberMapping: incorrect number of members");
  std::vector<int32_t> mapping(members.size());
  for (size_t j = 0; j < members.size(); ++j) {
    size_t code = 0;
    while (code < kEntries.size() && predefs[static_cast<size_t>(kEntries[code])].pds_def != members[j].ds_index) ++code;
    if (code == kEntries.size()) internal_error_on_stderr("hd of []");
    mapping[j] = static_cast<int32_t>(code);
  }
  return mapping;
}

void adjustArrayFunctions(const AdjustTables& tables, const std::vector<int32_t>& array_instances,
                          int32_t main_dcl_module_n, BackEndState& bes) {
  const int32_t ma = tables.predefs[PD_SystemArray].pds_def;
  const int32_t array_class = tables.predefs[PD_ArrayClass].pds_def;
  // Made the first time a code is needed, so that a module that adjusts
  // nothing never checks the class's member count.
  std::optional<std::vector<int32_t>> mapping;
  const auto code = [&](int32_t j) {
    if (!mapping) {
      const CommonDefs& common = definitions_of(ma, main_dcl_module_n, tables.ovd_modules, tables.own);
      mapping = arrayMemberMapping(tables.predefs, at(common.com_class_defs, array_class).class_members);
    }
    return at(*mapping, j);
  };
  if (ma != -1 && in_number_set(ma, tables.used)) {
    const OvdModule& module = at(tables.ovd_modules, ma);
    const std::vector<ClassInstance>& instances =
        definitions_of(ma, main_dcl_module_n, tables.ovd_modules, tables.own).com_instance_defs;
    for (const ClassInstance& instance : instances) {
      if (instance.ins_class.glob_object.ds_index != array_class || instance.ins_class.glob_module != ma) continue;
      for (int32_t j = 0; j != count(instance.ins_members); ++j) {
        const int32_t k = instance.ins_members[static_cast<size_t>(j)].ds_index;
        if (ma == main_dcl_module_n ||
            std::holds_alternative<VI_ExpandedType>(bes.bes_var_heap.readPtr(at(module.ovd_functions, k).ft_ptr)))
          BEAdjustArrayFunction(code(j), k, ma, bes.bes_backEnd);
      }
    }
  }
  if (array_instances.empty()) return;
  const int32_t n =
      count(at(definitions_of(ma, main_dcl_module_n, tables.ovd_modules, tables.own).com_class_defs, array_class)
                .class_members);
  for (int32_t f : array_instances)
    for (int32_t j = 0; j != n; ++j) BEAdjustArrayFunction(code(j), f + j, main_dcl_module_n, bes.bes_backEnd);
}

void adjustStrictListFunctions(const AdjustTables& tables, const std::vector<int32_t>& ulist_instances,
                               const std::vector<int32_t>& utslist_instances, int32_t main_dcl_module_n,
                               BackEndState& bes) {
  const int32_t ms = tables.predefs[PD_SystemStrictLists].pds_def;
  if (ms == -1 || !in_number_set(ms, tables.used) || ms == main_dcl_module_n) return;
  const OvdModule& module = at(tables.ovd_modules, ms);
  for (const ClassInstance& instance : module.ovd_common.com_instance_defs) {
    if (!instance.ins_type.it_context.empty()) continue;
    for (const DefinedSymbol& member : instance.ins_members) {
      const std::string_view name = member.ds_ident.id_name.view();
      if (name.size() > 1 && name[1] == 'c' &&
          std::holds_alternative<VI_ExpandedType>(
              bes.bes_var_heap.readPtr(at(module.ovd_functions, member.ds_index).ft_ptr)))
        BEAdjustStrictListConsInstance(member.ds_index, ms, bes.bes_backEnd);
    }
  }
  for (int32_t i = 0; i < module.ovd_instances.ir_from; ++i) BEAdjustOverloadedNilFunction(i, ms, bes.bes_backEnd);
  for (const std::vector<int32_t>* firsts : {&ulist_instances, &utslist_instances}) {
    for (int32_t f : *firsts) {
      BEAdjustStrictListConsInstance(f, main_dcl_module_n, bes.bes_backEnd);
      BEAdjustUnboxedListDeconsInstance(f + 1, main_dcl_module_n, bes.bes_backEnd);
    }
  }
}

}  // namespace ovc
