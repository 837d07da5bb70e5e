// The producer test of a group: whether the calls of its members may be
// unfolded into fused functions.

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "core/deepstack.h"
#include "core/syntax_print.h"
#include "core/utilities.h"
#include "transform/trans_private.h"

namespace ovc {

namespace {

struct PRState {
  const GroupMembers& prs_group_members;
  const std::vector<ConsClasses>& prs_cons_args;
  int32_t prs_main_module = -1;
  const FunctionHeap& prs_fun_heap;
  const std::vector<FunDef>& prs_fun_defs;
  int32_t prs_group_index = -1;
  const std::vector<FunctionInfoPtr>& prs_new_functions;
};

std::pair<int32_t, int32_t> get_symbol_module_and_index(const SymbKind& kind, int32_t main_module) {
  if (const auto* f = std::get_if<SK_Function>(&kind)) return {f->global.glob_module, f->global.glob_object};
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) return {main_module, l->index};
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) return {main_module, (*g)->index};
  return {-1, -1};
}

// The definition of a function of the module, generated ones included.
const FunDef* get_fun_def(const SymbKind& kind, const PRState& s) {
  const auto [module, index] = get_symbol_module_and_index(kind, s.prs_main_module);
  if (index >= 0 && index < static_cast<int32_t>(s.prs_fun_defs.size())) return &s.prs_fun_defs[index];
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) return &generated_at(s.prs_fun_heap, (*g)->fun_ptr).gf_fun_def;
  return nullptr;
}

bool is_call_in_current_group(const App& a, const PRState& s) {
  const SymbKind& kind = a.app_symbol.symb_kind;
  if (get_symbol_module_and_index(kind, s.prs_main_module).first != s.prs_main_module) return false;
  const FunDef* fd = get_fun_def(kind, s);
  return fd != nullptr && fd->fun_info.fi_group_index == s.prs_group_index;
}

// The classes of a function of the module, where they lie: the test
// writes neither the array of classes nor the function heap, and copying
// them cost a copy of two vectors for every call tested.
const ConsClasses* get_consumer_classes(const SymbKind& kind, const PRState& s) {
  const int32_t size = static_cast<int32_t>(s.prs_cons_args.size());
  if (const auto* f = std::get_if<SK_Function>(&kind)) {
    if (f->global.glob_module == s.prs_main_module && f->global.glob_object < size)
      return &at(s.prs_cons_args, f->global.glob_object);
    return nullptr;
  }
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) {
    if (l->index < size) return &at(s.prs_cons_args, l->index);
    return nullptr;
  }
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) {
    if ((*g)->index >= 0 && (*g)->index < size) return &at(s.prs_cons_args, (*g)->index);
    return &generated_at(s.prs_fun_heap, (*g)->fun_ptr).gf_cons_args;
  }
  return nullptr;
}

class ProducerTest {
 public:
  explicit ProducerTest(const PRState& s) : s_(s) {}

  bool expression(const Expression* e) {
    // A variable or a basic value, most of the nodes met, passes at once,
    // and is passed over by the loops below without a call.
    if (passes_at_once(e)) return true;
    return with_stack_room([&] {
      // A list denotation is a chain of constructor applications, each the
      // last argument of the one before: an application whose arguments
      // are all tested has its last one tested last, in a loop, and the
      // others alone recurse, so that the chain costs no stack.
      while (const auto* a = std::get_if<App>(e)) {
        if (!tests_all_arguments(*a)) return call_in_group(*a);
        if (a->app_args.empty()) return true;
        const ExprArgsView args = a->app_args;
        for (size_t i = 0; i + 1 < args.size(); ++i)
          if (!passes_at_once(args[i]) && !expression(args[i])) return false;
        e = args[args.size() - 1];
      }
      return std::visit([&](const auto& n) { return at(n, e); }, *e);
    });
  }

 private:
  static bool passes_at_once(const Expression* e) {
    return std::holds_alternative<Var>(*e) || std::holds_alternative<BasicExpr>(*e);
  }
  bool all(ExprArgsView es) {
    for (const Expression* e : es)
      if (!passes_at_once(e) && !expression(e)) return false;
    return true;
  }
  bool binds(LetBindsView bs) {
    for (const LetBind& b : bs)
      if (!expression(b.lb_src)) return false;
    return true;
  }
  bool selections(const std::vector<Selection>& path) {
    for (const Selection& step : path) {
      if (const auto* a = std::get_if<ArraySelection>(&step)) {
        if (!expression(a->index)) return false;
      } else if (const auto* d = std::get_if<DictionarySelection>(&step)) {
        if (!expression(d->index) || !selections(d->selections)) return false;
      }
    }
    return true;
  }

  bool at(const Var&, const Expression*) { return true; }
  // Whether every argument of the application is tested as any expression
  // is, and nothing else of it.
  bool tests_all_arguments(const App& a) const {
    return std::holds_alternative<SK_Constructor>(a.app_symbol.symb_kind) || !is_call_in_current_group(a, s_);
  }
  bool at(const App& a, const Expression*) { return tests_all_arguments(a) ? all(a.app_args) : call_in_group(a); }
  // A call of a function of the group being transformed.
  bool call_in_group(const App& a) {
    const ConsClasses* classes = get_consumer_classes(a.app_symbol.symb_kind, s_);
    if (classes == nullptr) return true;
    const size_t n = std::min({classes->cc_args.size(), classes->cc_linear_bits.size(), a.app_args.size()});
    for (size_t i = 0; i < n; ++i) {
      const Expression* arg = a.app_args[i];
      if (classes->cc_args[i] == -3 && classes->cc_linear_bits[i]) {
        if (const auto* inner = std::get_if<App>(arg); inner != nullptr && is_call_in_current_group(*inner, s_))
          return false;
      }
      if (!passes_at_once(arg) && !expression(arg)) return false;
    }
    return true;
  }
  bool at(const ExprApp& a, const Expression*) { return expression(a.fun) && all(a.args); }
  bool at(const Let& l, const Expression*) {
    return binds(l.let_lazy_binds) && binds(l.let_strict_binds) && expression(l.let_expr);
  }
  bool at(const CaseExpr& ce, const Expression*) {
    const Case& c = *ce;
    if (!expression(c.case_expr)) return false;
    const bool guards = std::visit(overloaded{
                                       [&](const AlgebraicPatterns& p) {
                                         for (const AlgebraicPattern& a : p.patterns)
                                           if (!expression(a.ap_expr)) return false;
                                         return true;
                                       },
                                       [&](const BasicPatterns& p) {
                                         for (const BasicPattern& b : p.patterns)
                                           if (!expression(b.bp_expr)) return false;
                                         return true;
                                       },
                                       [&](const NoPattern&) { return true; },
                                       [&](const auto&) { return false; },
                                   },
                                   c.case_guards);
    if (!guards) return false;
    return !c.case_default || expression(*c.case_default);
  }
  bool at(const ExprSelection& s, const Expression*) { return expression(s.expr) && selections(s.selections); }
  bool at(const Update& u, const Expression*) {
    return expression(u.expr) && expression(u.value) && selections(u.selections);
  }
  bool at(const RecordUpdate& r, const Expression*) {
    if (!expression(r.expr)) return false;
    for (const FieldUpdate& f : r.fields)
      if (!expression(f.bind_src)) return false;
    return true;
  }
  bool at(const TupleSelect& t, const Expression*) { return expression(t.expr); }
  bool at(const MatchExpr& m, const Expression*) { return expression(m.expr); }
  bool at(const BasicExpr&, const Expression*) { return true; }
  bool at(const NoBind&, const Expression*) { return true; }
  bool at(const FailExpr&, const Expression*) { return true; }
  bool at(const AnyCodeExpr&, const Expression*) { return false; }
  bool at(const ABCCodeExpr&, const Expression*) { return false; }
  bool at(const DynamicExpr&, const Expression*) { return false; }
  bool at(const TypeCodeExpression&, const Expression*) { return false; }
  bool at(const EE&, const Expression*) { return false; }
  template <class Other>
  bool at(const Other&, const Expression* e) {
    internal_error(trace_stderr(std::string_view("producerRequirements "), e));
  }

  const PRState& s_;
};

// Note [The producer test passed over for a body calling out of its group]
// The producer test stops only at two kinds of places: a node no producer
// may hold (a code block, an EE, alternatives that are neither
// constructors nor literals), and an argument, of a call of a function of
// the group being tested, that is itself a call of the group (taken by
// that function's classes). Both lie in what the regrouping that precedes
// the test has just walked, over the same parts, for the body's calls: it
// lists (producer_stops) each body that holds such a node or a call of a
// function of this module, generated ones included, with an argument that
// is itself one, whatever the groups. A member not listed can hold no
// place the test stops at, and passes without the walk. The bodies must be
// the ones the regrouping walked: the test follows its group's regrouping
// with nothing in between that stores a body.
bool passes_without_walk(int32_t f, const std::vector<int32_t>& producer_stops) {
  return std::find(producer_stops.begin(), producer_stops.end(), f) == producer_stops.end();
}

}  // namespace

void determine_safe_producers(const GroupMembers& members, int32_t main_module, int32_t group_index,
                              TransformInfo& ti, const std::vector<int32_t>* producer_stops) {
  const int32_t ordinary = static_cast<int32_t>(ti.ti_fun_defs.size());
  for (int32_t f : members) {
    const FunDef& fd = f < ordinary ? at(ti.ti_fun_defs, f)
                                    : generated_at(ti.ti_fun_heap, find_generated_function(ti.ti_new_functions, f, ti.ti_fun_heap)).gf_fun_def;
    const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
    if (body == nullptr) selector_does_not_match();
    // See Note [The producer test passed over for a body calling out of its group].
    if (producer_stops != nullptr && passes_without_walk(f, *producer_stops)) continue;
    // Made only for a body walked, which few are.
    const PRState s{members, ti.ti_cons_args, main_module, ti.ti_fun_heap, ti.ti_fun_defs, group_index,
                    ti.ti_new_functions};
    if (!ProducerTest(s).expression(body->tb_rhs)) return;
  }
  for (int32_t f : members) {
    if (f < ordinary) {
      at(ti.ti_cons_args, f).cc_flag = true;
      continue;
    }
    generated_function_in_place(ti.ti_fun_heap, find_generated_function(ti.ti_new_functions, f, ti.ti_fun_heap))
        .gf_cons_args.cc_flag = true;
  }
}

}  // namespace ovc
