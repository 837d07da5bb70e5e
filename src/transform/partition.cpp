#include "transform/partition.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "transform/transform.h"

namespace ovc {

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// Note [One search for the groups of functions]
// The groupings after type inference, after fusion and of fusion's new
// functions are one depth-first search for the strongly connected
// components of the call graph; they differ in where a function's mark
// lives, where its calls come from (the calls it records, or the calls
// found afresh in its body, whose variables are counted on the way), and
// where a closed member is stored. ComponentSearch is the search; a grouping
// gives it those three things as a visitor:
//   int32_t* mark_slot(f)   the mark of f, or nullptr when f is not among
//                           the functions to group (the call is passed over);
//   std::vector<FunctionCall> enter(f)
//                           the calls to follow, read when f is reached;
//   void close_member(f, group, non_recursive)
//                           f's group is closed: mark it and store it;
//   int32_t closed_mark()   the mark of a function in a closed group, not
//                           below any number the search gives;
//   const Ident& name(f)    for the stop on a macro call.
// A mark is -1 until the function is reached, then the number it was given
// until its group closes, then the closed mark. A visit yields the lowest
// mark it met among its calls (the closed mark when it met none lower); a
// function whose own number is not above that is the first reached of its
// component, which is what lies on the stack from it upwards. So every group
// closes after the groups it calls, and the members stand in the order in
// which they were reached. The visits are kept on a stack of our own, so a
// long chain of calls costs no machine stack.
template <class Visitor>
class ComponentSearch {
 public:
  ComponentSearch(Visitor& visitor, int32_t first_group_number)
      : visitor_(visitor), next_group_number_(first_group_number) {}

  // Visits f unless it was reached before.
  void visit_root(int32_t f) {
    int32_t* mark = visitor_.mark_slot(f);
    if (mark == nullptr || *mark != -1) return;
    enter(f, *mark);
    while (!visits_.empty()) {
      Visit& at = visits_.back();
      if (at.next_call < at.calls.size()) {
        const FunctionCall& call = at.calls[at.next_call++];
        if (const auto* fun_call = std::get_if<FunCall>(&call)) {
          int32_t* callee_mark = visitor_.mark_slot(fun_call->index);
          if (callee_mark == nullptr) continue;
          if (*callee_mark == -1)
            enter(fun_call->index, *callee_mark);  // its result is taken in when it finishes
          else
            at.lowest = std::min(at.lowest, *callee_mark);
        } else if (const auto* macro_call = std::get_if<MacroCall>(&call)) {
          internal_error("visit_functions " + visitor_.name(at.fun).id_name.str() + " " +
                         std::to_string(macro_call->module) + " " + std::to_string(macro_call->index));
        }
        continue;
      }
      const int32_t result = at.number > at.lowest ? at.lowest : close_group(at);
      visits_.pop_back();
      if (!visits_.empty()) visits_.back().lowest = std::min(visits_.back().lowest, result);
    }
  }

  std::vector<Group>& groups() { return groups_; }
  int32_t next_group_number() const { return next_group_number_; }

 private:
  struct Visit {
    int32_t fun;
    int32_t number;
    int32_t lowest;
    std::vector<FunctionCall> calls;
    size_t next_call;
  };

  void enter(int32_t f, int32_t& mark) {
    const int32_t number = next_number_++;
    mark = number;
    stack_.push_back(f);
    // The visitor may change the function (and so the mark array) when it
    // reads the calls, so the mark is written first.
    std::vector<FunctionCall> calls = visitor_.enter(f);
    visits_.push_back(Visit{f, number, visitor_.closed_mark(), std::move(calls), 0});
  }

  int32_t close_group(const Visit& at) {
    const int32_t group_number = next_group_number_++;
    auto first = std::find(stack_.rbegin(), stack_.rend(), at.fun);
    const auto from = first.base() - 1;
    const bool alone = from + 1 == stack_.end();
    const bool calls_itself = std::any_of(at.calls.begin(), at.calls.end(), [&](const FunctionCall& c) {
      const auto* fun_call = std::get_if<FunCall>(&c);
      return fun_call != nullptr && fun_call->index == at.fun;
    });
    Group group;
    group.gr_members.assign(from, stack_.end());
    for (auto member = stack_.rbegin(); member != first + 1; ++member)
      visitor_.close_member(*member, group_number, alone && !calls_itself);
    stack_.erase(from, stack_.end());
    groups_.push_back(std::move(group));
    return visitor_.closed_mark();
  }

  Visitor& visitor_;
  int32_t next_number_ = 0;
  int32_t next_group_number_;
  std::vector<int32_t> stack_;
  std::vector<Visit> visits_;
  std::vector<Group> groups_;  // in the order in which they closed
};

void set_group(FunInfo& info, int32_t group_number, bool non_recursive) {
  info.fi_group_index = group_number;
  if (non_recursive)
    info.fi_flags() |= kNonRecursiveFunction;
  else
    info.fi_flags() &= ~kNonRecursiveFunction;
}

// The grouping by the calls the functions record, with a mark per function
// of the array.
class RecordedCallsGrouping {
 public:
  explicit RecordedCallsGrouping(std::vector<FunDef>& fun_defs) : fun_defs_(fun_defs), marks_(fun_defs.size(), -1) {}

  int32_t* mark_slot(int32_t f) { return &marks_[index(f)]; }
  std::vector<FunctionCall> enter(int32_t f) { return fun_defs_[index(f)].fun_info.fi_calls; }
  void close_member(int32_t f, int32_t group_number, bool non_recursive) {
    marks_[index(f)] = closed_mark();
    set_group(fun_defs_[index(f)].fun_info, group_number, non_recursive);
  }
  int32_t closed_mark() const { return static_cast<int32_t>(fun_defs_.size()); }
  const Ident& name(int32_t f) const { return fun_defs_[index(f)].fun_symb; }

 private:
  size_t index(int32_t f) const {
    if (f < 0 || static_cast<size_t>(f) >= fun_defs_.size())
      internal_error("partition_functions: function index out of range");
    return static_cast<size_t>(f);
  }

  std::vector<FunDef>& fun_defs_;
  std::vector<int32_t> marks_;
};

// ---------------------------------------------------------------------------
// The calls of a body

// Walks one right-hand side and lists the calls in the order it meets them.
struct CallFinder {
  const FindCallsInfo& info;
  std::vector<FunctionCall>& found;

  void walk(const Expression* e) { std::visit(*this, *e); }
  void walk(const std::vector<const Expression*>& es) {
    for (const Expression* e : es) walk(e);
  }
  void walk_selections(const std::vector<Selection>& selections) {
    for (const Selection& s : selections) {
      if (const auto* array = std::get_if<ArraySelection>(&s)) {
        walk(array->index);
      } else if (const auto* dictionary = std::get_if<DictionarySelection>(&s)) {
        walk_selections(dictionary->selections);
        walk(dictionary->index);
      }
    }
  }
  template <class Patterns>
  void walk_alternatives(const Patterns& patterns) {
    for (const auto& p : patterns) walk(p.ap_expr);
  }

  void get_index(const SymbKind& kind) {
    std::visit(overloaded{
                   [&](const SK_Function& k) {
                     const Global<int32_t>& g = k.global;
                     if (g.glob_module != info.fci_main_module)
                       found.push_back(OvdFunCall{g.glob_module, g.glob_object});
                     else if (g.glob_object >= info.fci_range_begin && g.glob_object < info.fci_range_end)
                       found.push_back(OvdFunCall{info.fci_main_module, g.glob_object});
                     else
                       found.push_back(FunCall{g.glob_object, 0});
                   },
                   [&](const SK_LocalMacroFunction& k) {
                     found.push_back(FunCall{k.index, 0});
                   },
                   [&](const SK_GeneratedFunction& k) {
                     found.push_back(FunCall{k.index, 0});
                   },
                   [&](const SK_Constructor&) {},
                   [&](const SK_Unknown&) { internal_error("SK_Unknown"); },
                   [&](const SK_OviMacro&) { internal_error("SK_OviMacro"); },
                   [&](const SK_OvdMacro&) { internal_error("SK_OvdMacro"); },
                   [&](const SK_LocalOvdMacroFunction&) { internal_error("SK_LocalOvdMacroFunction"); },
                   [&](const SK_OverloadedFunction&) { internal_error("SK_OverloadedFunction"); },
                   [&](const SK_Generic&) { internal_error("SK_Generic"); },
                   [&](const SK_TypeCode&) { internal_error("SK_TypeCode"); },
               },
               kind);
  }

  void operator()(const Var&) {}
  void operator()(const App& e) {
    get_index(e.app_symbol.symb_kind);
    walk(e.app_args);
  }
  void operator()(const ExprApp& e) {
    walk(e.fun);
    walk(e.args);
  }
  void operator()(const Let& e) {
    walk(e.let_expr);
    for (const LetBind& b : e.let_strict_binds) walk(b.lb_src);
    for (const LetBind& b : e.let_lazy_binds) walk(b.lb_src);
  }
  void operator()(const Case& e) {
    walk(e.case_expr);
    if (e.case_default) walk(*e.case_default);
    std::visit(overloaded{
                   [&](const AlgebraicPatterns& p) { walk_alternatives(p.patterns); },
                   [&](const BasicPatterns& p) {
                     for (const BasicPattern& b : p.patterns) walk(b.bp_expr);
                   },
                   [&](const OverloadedListPatterns& p) {
                     walk(p.decons);
                     walk_alternatives(p.patterns);
                   },
                   [&](const DynamicPatterns& p) {
                     for (const DynamicPattern& d : p.patterns) walk(d.dp_rhs);
                   },
                   [&](const NoPattern&) {},
               },
               e.case_guards);
  }
  void operator()(const ExprSelection& e) {
    walk(e.expr);
    walk_selections(e.selections);
  }
  void operator()(const Update& e) {
    walk(e.expr);
    walk_selections(e.selections);
    walk(e.value);
  }
  void operator()(const RecordUpdate& e) {
    walk(e.expr);
    for (const auto& field : e.fields) walk(field.bind_src);
  }
  void operator()(const TupleSelect& e) { walk(e.expr); }
  void operator()(const MatchExpr& e) { walk(e.expr); }
  void operator()(const BasicExpr&) {}
  void operator()(const AnyCodeExpr&) {}
  void operator()(const ABCCodeExpr&) {}
  void operator()(const EE&) {}
  void operator()(const NoBind&) {}
  // A failing alternative calls nothing.
  void operator()(const FailExpr&) {}
  void operator()(const WildCard&) { internal_error("WildCard"); }
  void operator()(const Conditional&) { internal_error("Conditional"); }
  void operator()(const FreeVar&) { internal_error("FreeVar"); }
  void operator()(const Constant&) { internal_error("Constant"); }
  void operator()(const ClassVariable&) { internal_error("ClassVariable"); }
  void operator()(const DynamicExpr&) { internal_error("DynamicExpr"); }
  void operator()(const TypeCodeExpression&) { internal_error("TypeCodeExpression"); }
};

// The grouping by the calls found afresh in the bodies, with a mark per
// function of the array; a function's variables are counted when it is
// reached.
class BodyCallsGrouping : public RecordedCallsGrouping {
 public:
  BodyCallsGrouping(std::vector<FunDef>& fun_defs, CollectState& cos, const FindCallsInfo& context)
      : RecordedCallsGrouping(fun_defs), fun_defs_(fun_defs), cos_(cos), context_(context) {}

  std::vector<FunctionCall> enter(int32_t f) {
    FunDef& def = fun_defs_[static_cast<size_t>(f)];
    ref_null(def, cos_);
    FindCallsInfo context = context_;
    context.fci_fun_index = f;
    def.fun_info.fi_calls = find_calls({}, def.fun_body, context);
    return def.fun_info.fi_calls;
  }

 private:
  std::vector<FunDef>& fun_defs_;
  CollectState& cos_;
  FindCallsInfo context_;
};

// The grouping of fusion's new functions: the mark of a function is the
// first entry for it in the list to group, functions not listed are passed
// over, and a function lives in the array or, when generated, in the
// function heap.
class NewFunctionsGrouping {
 public:
  NewFunctionsGrouping(std::vector<FunDef>& fun_defs, const std::vector<FunctionInfoPtr>& new_functions,
                       const std::vector<int32_t>& indices, FunctionHeap& fun_heap, CollectState& cos,
                       const FindCallsInfo& context, int32_t closed_mark)
      : fun_defs_(fun_defs), fun_heap_(fun_heap), cos_(cos), context_(context), closed_mark_(closed_mark) {
    for (int32_t index : indices) {
      first_mark_.emplace(index, marks_.size());
      marks_.push_back(Mark{index, -1});
    }
    for (FunctionInfoPtr p : new_functions) {
      const auto* generated = std::get_if<FI_Function>(&fun_heap_.readPtr(p));
      if (generated != nullptr) generated_.emplace(generated->gf_number, p);
    }
  }

  int32_t* mark_slot(int32_t f) {
    auto at = first_mark_.find(f);
    return at == first_mark_.end() ? nullptr : &marks_[at->second].mk_mark;
  }
  std::vector<FunctionCall> enter(int32_t f) {
    FunDef def = fetch(f);
    ref_null(def, cos_);
    FindCallsInfo context = context_;
    context.fci_fun_index = f;
    def.fun_info.fi_calls = find_calls({}, def.fun_body, context);
    std::vector<FunctionCall> calls = def.fun_info.fi_calls;
    store(f, std::move(def));
    return calls;
  }
  void close_member(int32_t f, int32_t group_number, bool non_recursive) {
    for (Mark& m : marks_)
      if (m.mk_fun_index == f) m.mk_mark = closed_mark_;
    FunDef def = fetch(f);
    set_group(def.fun_info, group_number, non_recursive);
    store(f, std::move(def));
  }
  int32_t closed_mark() const { return closed_mark_; }
  const Ident& name(int32_t f) {
    name_ = fetch(f).fun_symb;
    return name_;
  }

 private:
  struct Mark {
    int32_t mk_fun_index;
    int32_t mk_mark;
  };

  bool in_array(int32_t f) const { return f >= 0 && static_cast<size_t>(f) < fun_defs_.size(); }
  FunctionInfoPtr generated(int32_t f) const {
    auto at = generated_.find(f);
    if (at == generated_.end()) internal_error("drat");
    return at->second;
  }
  FunDef fetch(int32_t f) const {
    if (in_array(f)) return fun_defs_[static_cast<size_t>(f)];
    return std::get<FI_Function>(fun_heap_.readPtr(generated(f))).gf_fun_def;
  }
  void store(int32_t f, FunDef def) {
    if (in_array(f)) {
      fun_defs_[static_cast<size_t>(f)] = std::move(def);
      return;
    }
    const FunctionInfoPtr p = generated(f);
    FI_Function updated = std::get<FI_Function>(fun_heap_.readPtr(p));
    updated.gf_fun_def = std::move(def);
    fun_heap_.writePtr(p, FunctionInfo(std::move(updated)));
  }

  std::vector<FunDef>& fun_defs_;
  FunctionHeap& fun_heap_;
  CollectState& cos_;
  FindCallsInfo context_;
  int32_t closed_mark_;
  std::vector<Mark> marks_;
  // The first mark of each listed function, and each generated function's
  // cell: the searches of the list and of the cells, made once.
  std::unordered_map<int32_t, size_t> first_mark_;
  std::unordered_map<int32_t, FunctionInfoPtr> generated_;
  Ident name_;
};

}  // namespace

PartitionNewFunctionsResult partition_new_functions(std::vector<FunDef>& fun_defs,
                                                    const std::vector<FunctionInfoPtr>& new_functions,
                                                    const std::vector<int32_t>& indices, FunctionHeap& fun_heap,
                                                    const PredefinedSymbols& predef_symbols, VarHeap& var_heap,
                                                    ExpressionHeap& expression_heap, ErrorAdmin& error,
                                                    int32_t first_group_number, int32_t closed_mark,
                                                    int32_t main_module, int32_t stretch_end, int32_t stretch_begin,
                                                    const PredefinedIdents& predefined_idents, Arena& arena) {
  const PredefSymbolsForTransform pst = predefSymbolsForTransform(predef_symbols);
  CollectState cos{var_heap, expression_heap, error, pst, predefined_idents, arena};
  NewFunctionsGrouping grouping(fun_defs, new_functions, indices, fun_heap, cos,
                                FindCallsInfo{main_module, stretch_end, stretch_begin, -1}, closed_mark);
  ComponentSearch<NewFunctionsGrouping> search(grouping, first_group_number);
  for (int32_t f : indices) search.visit_root(f);
  return PartitionNewFunctionsResult{std::move(search.groups()), search.next_group_number()};
}

void ref_null(FunDef& fun_def, CollectState& cos) {
  const auto* body = std::get_if<TransformedBody>(&fun_def.fun_body);
  if (body == nullptr) return;
  DetermineVariablesResult r = determineVariablesAndRefCounts(body->tb_args, body->tb_rhs, cos);
  fun_def.fun_body = TransformedBody{std::move(r.args), r.rhs};
}

std::vector<Group> partition_functions_and_macros(std::vector<FunDef>& fun_defs, const std::vector<IndexRange>& ranges,
                                                  const PredefinedSymbols& predef_symbols, VarHeap& var_heap,
                                                  ExpressionHeap& expression_heap, ErrorAdmin& error,
                                                  int32_t main_module, int32_t upper_bound, int32_t lower_bound,
                                                  const PredefinedIdents& predefined_idents, Arena& arena) {
  const PredefSymbolsForTransform pst = predefSymbolsForTransform(predef_symbols);
  CollectState cos{var_heap, expression_heap, error, pst, predefined_idents, arena};
  BodyCallsGrouping grouping(fun_defs, cos, FindCallsInfo{main_module, upper_bound, lower_bound, -1});
  ComponentSearch<BodyCallsGrouping> search(grouping, 0);
  for (const IndexRange& range : ranges)
    for (int32_t i = range.ir_from; i < range.ir_to; ++i) search.visit_root(i);
  return std::move(search.groups());
}

void determine_variables_of_all_functions(std::vector<FunDef>& fun_defs, const PredefinedSymbols& predef_symbols,
                                          VarHeap& var_heap, ExpressionHeap& expression_heap, ErrorAdmin& error,
                                          const PredefinedIdents& predefined_idents, Arena& arena) {
  const PredefSymbolsForTransform pst = predefSymbolsForTransform(predef_symbols);
  CollectState cos{var_heap, expression_heap, error, pst, predefined_idents, arena};
  for (FunDef& def : fun_defs) ref_null(def, cos);
}

std::vector<FunctionCall> find_calls(std::vector<FunctionCall> calls, const FunctionBody& body,
                                     const FindCallsInfo& info) {
  const auto* transformed = std::get_if<TransformedBody>(&body);
  if (transformed == nullptr)
    internal_error("Undefined pattern in FunctionBody: " + std::to_string(info.fci_fun_index) + "?" +
                   std::to_string(info.fci_range_end) + "?" + std::to_string(info.fci_range_begin) + "\n");
  std::vector<FunctionCall> found;
  CallFinder{info, found}.walk(transformed->tb_rhs);
  found.insert(found.begin(), calls.rbegin(), calls.rend());
  return std::vector<FunctionCall>(found.rbegin(), found.rend());
}

std::vector<Group> partition_functions(std::vector<FunDef>& fun_defs, const std::vector<IndexRange>& ranges) {
  RecordedCallsGrouping grouping(fun_defs);
  ComponentSearch<RecordedCallsGrouping> search(grouping, 0);
  for (const IndexRange& range : ranges)
    for (int32_t i = range.ir_from; i < range.ir_to; ++i) search.visit_root(i);
  return std::move(search.groups());
}

}  // namespace ovc
