#include "transform/partition.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "transform/counted_bodies.h"
#include "transform/expression_rebuilder.h"
#include "transform/transform.h"

namespace ovc {

namespace {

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
//   std::span<const FunctionCall> enter(f)
//                           the calls to follow, read when f is reached,
//                           where f keeps them;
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
// long chain of calls costs no machine stack; the stacks are the search
// room's (see Note [The room of the search kept from one regrouping to the
// next] in partition.h).
template <class Visitor>
class ComponentSearch {
 public:
  ComponentSearch(Visitor& visitor, int32_t first_group_number, SearchRoom& room)
      : visitor_(visitor), next_group_number_(first_group_number), stack_(room.sr_stack), visits_(room.sr_visits) {
    stack_.clear();
    visits_.clear();
  }

  // Visits f unless it was reached before.
  void visit_root(int32_t f) {
    int32_t* mark = visitor_.mark_slot(f);
    if (mark == nullptr || *mark != -1) return;
    enter(f, *mark);
    while (!visits_.empty()) {
      SearchVisit& at = visits_.back();
      if (at.sv_next_call < at.sv_calls.size()) {
        const FunctionCall& call = at.sv_calls[at.sv_next_call++];
        if (const auto* fun_call = std::get_if<FunCall>(&call)) {
          int32_t* callee_mark = visitor_.mark_slot(fun_call->index);
          if (callee_mark == nullptr) continue;
          if (*callee_mark == -1)
            enter(fun_call->index, *callee_mark);  // its result is taken in when it finishes
          else
            at.sv_lowest = std::min(at.sv_lowest, *callee_mark);
        } else if (const auto* macro_call = std::get_if<MacroCall>(&call)) {
          internal_error("visit_functions " + visitor_.name(at.sv_fun).id_name.str() + " " +
                         std::to_string(macro_call->module) + " " + std::to_string(macro_call->index));
        }
        continue;
      }
      const int32_t result = at.sv_number > at.sv_lowest ? at.sv_lowest : close_group(at);
      visits_.pop_back();
      if (!visits_.empty()) visits_.back().sv_lowest = std::min(visits_.back().sv_lowest, result);
    }
  }

  std::vector<Group>& groups() { return groups_; }
  int32_t next_group_number() const { return next_group_number_; }
  // Room for the groups of `functions` functions at most, so that the list
  // is not copied into fresh memory as it grows.
  void reserve_groups(size_t functions) { groups_.reserve(functions); }

 private:
  void enter(int32_t f, int32_t& mark) {
    const int32_t number = next_number_++;
    mark = number;
    stack_.push_back(f);
    // The visitor may change the function (and so the mark array) when it
    // reads the calls, so the mark is written first.
    const std::span<const FunctionCall> calls = visitor_.enter(f);
    visits_.push_back(SearchVisit{f, number, visitor_.closed_mark(), calls, 0});
  }

  int32_t close_group(const SearchVisit& at) {
    const int32_t group_number = next_group_number_++;
    auto first = std::find(stack_.rbegin(), stack_.rend(), at.sv_fun);
    const auto from = first.base() - 1;
    const bool alone = from + 1 == stack_.end();
    const bool calls_itself = std::any_of(at.sv_calls.begin(), at.sv_calls.end(), [&](const FunctionCall& c) {
      const auto* fun_call = std::get_if<FunCall>(&c);
      return fun_call != nullptr && fun_call->index == at.sv_fun;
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
  std::vector<int32_t>& stack_;
  std::vector<SearchVisit>& visits_;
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
  std::span<const FunctionCall> enter(int32_t f) { return fun_defs_[index(f)].fun_info.fi_calls; }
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
  // Whether a call of a call counts as a stop; only fusion asks for the
  // stops, and without it the look at every call's arguments would be
  // made for nothing.
  bool note_calls_of_calls = false;
  // Whether a node the producer test may stop at was met: see Note [The
  // producer test passed over for a body calling out of its group] in
  // trans_producers.cpp.
  bool producer_stop = false;
  // Whether a node or symbol that stops the program was met by a finder
  // asked to go on: see try_calls_into.
  bool tolerant = false;
  bool stopped = false;

  void stop(const std::string& text) {
    if (!tolerant) internal_error(text);
    stopped = true;
  }

  // Variables and literals call nothing and hold no stop of the producer
  // test. See Note [Leaves that come back as they are] in
  // expression_rebuilder.h, and Note [Recursion on stack segments of its
  // own] in platform/stack.h.
  void walk(const Expression* e) {
    if (is_variable_or_literal(e)) return;
    with_stack_room([&] { std::visit(*this, *e); });
  }
  void walk(ExprArgsView es) {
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

  // Whether the kind names a function of this module, generated ones
  // included: the only calls the producer test may take for its group's.
  bool is_module_function(const SymbKind& kind) const {
    if (const auto* f = std::get_if<SK_Function>(&kind)) return f->global.glob_module == info.fci_main_module;
    return std::holds_alternative<SK_LocalMacroFunction>(kind) || std::holds_alternative<SK_GeneratedFunction>(kind);
  }
  // A call of this module with an argument that is itself one may be where
  // the producer test stops. See Note [The producer test passed over for a
  // body calling out of its group] in trans_producers.cpp.
  void note_call_of_a_call(const App& a) {
    if (producer_stop || !is_module_function(a.app_symbol.symb_kind)) return;
    for (const Expression* arg : a.app_args)
      if (const auto* inner = std::get_if<App>(arg); inner != nullptr && is_module_function(inner->app_symbol.symb_kind))
        producer_stop = true;
  }

  void get_index(const SymbKind& kind) {
    // Nearly every symbol is a function's or a constructor's: those are
    // told apart before the dispatch on every kind.
    if (const auto* f = std::get_if<SK_Function>(&kind)) {
      add_function_call(f->global);
      return;
    }
    if (std::holds_alternative<SK_Constructor>(kind)) return;
    std::visit(overloaded{
                   [&](const SK_Function& k) { add_function_call(k.global); },
                   [&](const SK_LocalMacroFunction& k) {
                     found.push_back(FunCall{k.index, 0});
                   },
                   [&](const SK_GeneratedFunction& k) {
                     found.push_back(FunCall{k->index, 0});
                   },
                   [&](const SK_Constructor&) {},
                   [&](const SK_Unknown&) { stop("SK_Unknown"); },
                   [&](const SK_OviMacro&) { stop("SK_OviMacro"); },
                   [&](const SK_OvdMacro&) { stop("SK_OvdMacro"); },
                   [&](const SK_LocalOvdMacroFunction&) { stop("SK_LocalOvdMacroFunction"); },
                   [&](const SK_OverloadedFunction&) { stop("SK_OverloadedFunction"); },
                   [&](const SK_Generic&) { stop("SK_Generic"); },
                   [&](const SK_TypeCode&) { stop("SK_TypeCode"); },
               },
               kind);
  }

  void add_function_call(const Global<int32_t>& g) {
    if (g.glob_module != info.fci_main_module)
      found.push_back(OvdFunCall{g.glob_module, g.glob_object});
    else if (g.glob_object >= info.fci_range_begin && g.glob_object < info.fci_range_end)
      found.push_back(OvdFunCall{info.fci_main_module, g.glob_object});
    else
      found.push_back(FunCall{g.glob_object, 0});
  }

  void operator()(const Var&) {}
  // An application's last argument is the last thing its walk looks at, so
  // a chain of applications, each the last argument of the one before (a
  // list denotation's conses), is walked in a loop: at a million elements
  // the recursion took more than a hundred megabytes of stack.
  void operator()(const App& outermost) {
    const App* a = &outermost;
    for (;;) {
      get_index(a->app_symbol.symb_kind);
      const ExprArgsView args = a->app_args;
      if (args.empty()) return;
      if (note_calls_of_calls) note_call_of_a_call(*a);
      walk(args.first(args.size() - 1));
      const Expression* last = args.back();
      a = std::get_if<App>(last);
      if (a == nullptr) {
        walk(last);
        return;
      }
    }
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
  void operator()(const CaseExpr& e_node) {
    const Case& e = *e_node;
    walk(e.case_expr);
    if (e.case_default) walk(*e.case_default);
    if (const auto* list = std::get_if<OverloadedListPatterns>(&e.case_guards)) walk(list->decons);
    if (!std::holds_alternative<AlgebraicPatterns>(e.case_guards) && !std::holds_alternative<BasicPatterns>(e.case_guards) &&
        !std::holds_alternative<NoPattern>(e.case_guards))
      producer_stop = true;
    for_each_alternative(e.case_guards, [&](const auto& a) { walk(rhs_of(a)); });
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
  void operator()(const AnyCodeExpr&) { producer_stop = true; }
  void operator()(const ABCCodeExpr&) { producer_stop = true; }
  void operator()(const EE&) { producer_stop = true; }
  void operator()(const NoBind&) {}
  // A failing alternative calls nothing.
  void operator()(const FailExpr&) {}
  void operator()(const WildCard&) { stop("WildCard"); }
  void operator()(const Conditional&) { stop("Conditional"); }
  void operator()(const FreeVar&) { stop("FreeVar"); }
  void operator()(const Constant&) { stop("Constant"); }
  void operator()(const ClassVariable&) { stop("ClassVariable"); }
  void operator()(const DynamicExpr&) { stop("DynamicExpr"); }
  void operator()(const TypeCodeExpression&) { stop("TypeCodeExpression"); }
};

// The calls of a transformed body's right-hand side in found (emptied
// first), in the order the walk meets them; whether the walk met a node
// the producer test may stop at (a call of a call only when asked).
bool walk_calls_into(std::vector<FunctionCall>& found, const FunctionBody& body, const FindCallsInfo& info,
                     bool note_calls_of_calls = false) {
  const auto* transformed = std::get_if<TransformedBody>(&body);
  if (transformed == nullptr)
    internal_error("Undefined pattern in FunctionBody: " + std::to_string(info.fci_fun_index) + "?" +
                   std::to_string(info.fci_range_end) + "?" + std::to_string(info.fci_range_begin) + "\n");
  found.clear();
  CallFinder finder{info, found, note_calls_of_calls};
  finder.walk(transformed->tb_rhs);
  return finder.producer_stop;
}

}  // namespace

bool try_calls_into(std::vector<FunctionCall>& found, const FunctionBody& body, const FindCallsInfo& info) {
  found.clear();
  const auto* transformed = std::get_if<TransformedBody>(&body);
  if (transformed == nullptr) return false;
  CallFinder finder{info, found};
  finder.tolerant = true;
  finder.walk(transformed->tb_rhs);
  return !finder.stopped;
}

namespace {

// The calls find_calls finds in the function's body, given no calls,
// stored as its fi_calls and handed back where they lie; found is scratch.
// The function is listed in producer_stops, when given, if its body holds
// a place the producer test may stop at.
std::span<const FunctionCall> store_calls(FunDef& def, const FindCallsInfo& info, std::vector<FunctionCall>& found,
                                          std::vector<int32_t>* producer_stops = nullptr) {
  if (walk_calls_into(found, def.fun_body, info, producer_stops != nullptr) && producer_stops != nullptr)
    producer_stops->push_back(info.fci_fun_index);
  def.fun_info.fi_calls.assign(found.rbegin(), found.rend());
  return def.fun_info.fi_calls;
}

// The grouping by the calls found afresh in the bodies, with a mark per
// function of the array; a function's variables are counted when it is
// reached.
class BodyCallsGrouping : public RecordedCallsGrouping {
 public:
  BodyCallsGrouping(std::vector<FunDef>& fun_defs, CollectState& cos, const FindCallsInfo& context,
                    std::vector<FunctionCall>& found)
      : RecordedCallsGrouping(fun_defs), fun_defs_(fun_defs), cos_(cos), context_(context), found_(found) {}

  std::span<const FunctionCall> enter(int32_t f) {
    FunDef& def = fun_defs_[static_cast<size_t>(f)];
    ref_null(def, cos_, room_);
    FindCallsInfo context = context_;
    context.fci_fun_index = f;
    return store_calls(def, context, found_);
  }

 private:
  std::vector<FunDef>& fun_defs_;
  CollectState& cos_;
  FindCallsInfo context_;
  std::vector<FunctionCall>& found_;
  WalkRoom room_;
};

// The locals the record vouches for in f's body as it is now, or -1.
int32_t vouched_locals_of(const CountedBodies* counted_before, int32_t f, const FunDef& def) {
  if (counted_before == nullptr) return -1;
  const auto* body = std::get_if<TransformedBody>(&def.fun_body);
  if (body == nullptr) return -1;
  return counted_before->vouched_locals(static_cast<size_t>(f), body->tb_args, body->tb_rhs);
}

// The grouping of fusion's new functions: the mark of a function is the
// first entry for it in the list to group, functions not listed are passed
// over, and a function lives in the array or, when generated, in the
// function heap.
//
// Note [The cells of the listed generated functions alone]
// Fusion regroups every group it transforms, with the functions generated
// for it, and the list of generated functions holds all those of the
// module made so far, the newest first. Only the listed functions are ever
// fetched, so only their cells are looked up, and the walk of the list
// stops once all are found: those generated for the group are its first
// entries. Reading the whole list each time cost a step per generated
// function for every group transformed, quadratic in the module's size.
class NewFunctionsGrouping {
 public:
  NewFunctionsGrouping(std::vector<FunDef>& fun_defs, const std::vector<FunctionInfoPtr>& new_functions,
                       const std::vector<int32_t>& indices, FunctionHeap& fun_heap, CollectState& cos,
                       const FindCallsInfo& context, int32_t closed_mark, WalkRoom& room,
                       std::vector<FunctionCall>& found)
      : fun_defs_(fun_defs),
        fun_heap_(fun_heap),
        cos_(cos),
        context_(context),
        closed_mark_(closed_mark),
        room_(room),
        found_(found),
        few_(indices.size() <= kFewListed) {
    size_t wanted = 0;
    for (int32_t index : indices) {
      const bool first = few_ ? first_mark_among_few(index) == nullptr : first_mark_.emplace(index, marks_.size()).second;
      if (first && !in_array(index)) ++wanted;
      marks_.push_back(Mark{index, -1});
    }
    // See Note [The cells of the listed generated functions alone].
    for (auto p = new_functions.begin(); wanted > 0 && p != new_functions.end(); ++p) {
      const auto* generated = std::get_if<FI_Function>(&fun_heap_.readPtr(*p));
      if (generated == nullptr || mark_slot(generated->gf_number) == nullptr) continue;
      if (generated_.emplace(generated->gf_number, *p).second) --wanted;
    }
  }

  int32_t* mark_slot(int32_t f) {
    if (few_) return first_mark_among_few(f);
    auto at = first_mark_.find(f);
    return at == first_mark_.end() ? nullptr : &marks_[at->second].mk_mark;
  }
  // A function is changed where it lies, in the array or in its cell:
  // finding its calls reads no other function.
  std::span<const FunctionCall> enter(int32_t f) {
    FindCallsInfo context = context_;
    context.fci_fun_index = f;
    FunDef& def = definition(f);
    const int32_t locals = count(f, def);
    if (used_locals_ != nullptr) used_locals_->emplace_back(f, locals);
    return store_calls(def, context, found_, producer_stops_);
  }
  // The count of a function's body, passed over for a body the macro
  // grouping counted and vouched for and that nothing changed since. See
  // Note [A body counted by the macro grouping, left as it was].
  int32_t count(int32_t f, FunDef& def) {
    if (in_array(f)) {
      const int32_t vouched = vouched_locals_of(counted_before_, f, def);
      if (vouched >= 0) return vouched;
    }
    return ref_null(def, cos_, room_);
  }
  // Only the first mark of a function is ever read (mark_slot).
  void close_member(int32_t f, int32_t group_number, bool non_recursive) {
    if (int32_t* mark = mark_slot(f)) *mark = closed_mark_;
    set_group(definition(f).fun_info, group_number, non_recursive);
  }
  int32_t closed_mark() const { return closed_mark_; }
  void record_used_locals(std::vector<std::pair<int32_t, int32_t>>* out) { used_locals_ = out; }
  void pass_over_counted(const CountedBodies* counted) { counted_before_ = counted; }
  void record_producer_stops(std::vector<int32_t>* out) { producer_stops_ = out; }
  const Ident& name(int32_t f) { return definition(f).fun_symb; }

 private:
  struct Mark {
    int32_t mk_fun_index;
    int32_t mk_mark;
  };

  // Note [A few listed functions searched in a row]
  // Nearly every group fusion regroups is a function or two with nothing
  // generated for it; the list is then searched in a row rather than
  // through a table made for each regrouping.
  static constexpr size_t kFewListed = 8;
  int32_t* first_mark_among_few(int32_t f) {
    for (Mark& m : marks_)
      if (m.mk_fun_index == f) return &m.mk_mark;
    return nullptr;
  }

  bool in_array(int32_t f) const { return f >= 0 && static_cast<size_t>(f) < fun_defs_.size(); }
  FunctionInfoPtr generated(int32_t f) const {
    auto at = generated_.find(f);
    if (at == generated_.end()) internal_error("drat");
    return at->second;
  }
  FunDef& definition(int32_t f) {
    if (in_array(f)) return fun_defs_[static_cast<size_t>(f)];
    return generated_function_in_place(fun_heap_, generated(f)).gf_fun_def;
  }

  std::vector<FunDef>& fun_defs_;
  FunctionHeap& fun_heap_;
  CollectState& cos_;
  FindCallsInfo context_;
  int32_t closed_mark_;
  WalkRoom& room_;
  std::vector<FunctionCall>& found_;
  bool few_;
  std::vector<Mark> marks_;
  // The first mark of each listed function, and each generated function's
  // cell: the searches of the list and of the cells, made once.
  std::unordered_map<int32_t, size_t> first_mark_;
  std::unordered_map<int32_t, FunctionInfoPtr> generated_;
  std::vector<std::pair<int32_t, int32_t>>* used_locals_ = nullptr;
  const CountedBodies* counted_before_ = nullptr;
  std::vector<int32_t>* producer_stops_ = nullptr;
};

// Note [A regrouping of one function of the array]
// Nearly every regrouping fusion makes is of one function of the array
// with nothing generated for it. The search then reaches that function
// alone: it counts the body (or takes the count vouched for), finds and
// stores its calls, and closes it as a group of its own, numbered
// first_group_number, recursive exactly when one of its calls is a FunCall
// of itself (no other call is followed: no other function is listed, and
// the walk of calls makes no MacroCall). That is done here without the
// lists, the marks and the tables of the search, with the same writes in
// the same order; the state of the count and its room are made only when
// the body is to be counted (nearly never without fusion).

// Note [The calls of a function regrouped alone read where they were found]
// The list of calls a regrouping stores for a function is a block made for
// it, nearly always memory the run had not touched yet, and at a million
// lines reading it back just after it was written, for whether the
// function calls itself and for whether the first classification of its
// group holds, was a wait for memory each time. The calls found are still
// at hand in the search room, the same calls in the reverse order, and
// neither reader cares for the order; so both read them there, and the
// room says whose calls it holds until the next search writes it.

// The rest of a regrouping of one function of the array once its body is
// counted: see Note [A regrouping of one function of the array].
PartitionNewFunctionsResult close_one_function(FunDef& def, int32_t f, int32_t locals, std::vector<FunctionCall>& found,
                                               const FindCallsInfo& context, int32_t first_group_number,
                                               std::vector<std::pair<int32_t, int32_t>>* used_locals,
                                               std::vector<int32_t>* producer_stops, std::vector<Group>* groups,
                                               bool calls_known) {
  if (used_locals != nullptr) {
    used_locals->clear();
    used_locals->emplace_back(f, locals);
  }
  // found holds the body's calls already where calls_known: see SearchRoom.
  if (calls_known) def.fun_info.fi_calls.assign(found.rbegin(), found.rend());
  if (!calls_known) store_calls(def, context, found, producer_stops);
  // See Note [The calls of a function regrouped alone read where they
  // were found].
  const bool calls_itself = std::any_of(found.begin(), found.end(), [&](const FunctionCall& c) {
    const auto* fun_call = std::get_if<FunCall>(&c);
    return fun_call != nullptr && fun_call->index == f;
  });
  set_group(def.fun_info, first_group_number, !calls_itself);
  PartitionNewFunctionsResult result;
  // See Note [The room of the search kept from one regrouping to the next]
  // in partition.h.
  if (groups != nullptr) {
    result.groups = std::move(*groups);
    result.groups.clear();
  }
  result.groups.emplace_back().gr_members.push_back(f);
  result.next_group_number = first_group_number + 1;
  return result;
}

}  // namespace

PartitionNewFunctionsResult partition_new_functions(std::vector<FunDef>& fun_defs,
                                                    const std::vector<FunctionInfoPtr>& new_functions,
                                                    const std::vector<int32_t>& indices, FunctionHeap& fun_heap,
                                                    const PredefinedSymbols& predef_symbols, VarHeap& var_heap,
                                                    ExpressionHeap& expression_heap, ErrorAdmin& error,
                                                    int32_t first_group_number, int32_t closed_mark,
                                                    int32_t main_module, int32_t stretch_end, int32_t stretch_begin,
                                                    const PredefinedIdents& predefined_idents, Arena& arena,
                                                    WalkRoom* room, Arena* type_arena,
                                                    std::vector<std::pair<int32_t, int32_t>>* used_locals,
                                                    SearchRoom* search_room, const CountedBodies* counted_before,
                                                    std::vector<int32_t>* producer_stops) {
  if (producer_stops != nullptr) producer_stops->clear();
  // See Note [Each group analysed as the transformation reaches it] in
  // trans.cpp.
  int32_t found_of = -1;
  const Expression* found_in = nullptr;
  if (search_room != nullptr) {
    found_of = std::exchange(search_room->sr_found_of, -1);
    found_in = std::exchange(search_room->sr_found_in, nullptr);
    search_room->sr_stored_of = -1;
  }
  // See Note [A regrouping of one function of the array].
  if (indices.size() == 1 && indices[0] >= 0 && static_cast<size_t>(indices[0]) < fun_defs.size()) {
    const int32_t f = indices[0];
    FunDef& def = fun_defs[static_cast<size_t>(f)];
    int32_t locals = vouched_locals_of(counted_before, f, def);
    if (locals < 0) {
      const PredefSymbolsForTransform pst = predefSymbolsForTransform(predef_symbols);
      CollectState cos{var_heap, expression_heap, error, pst, predefined_idents, arena, type_arena};
      std::optional<WalkRoom> own_room;
      locals = ref_null(def, cos, room != nullptr ? *room : own_room.emplace());
    }
    std::vector<FunctionCall> own_found;
    const auto* body = std::get_if<TransformedBody>(&def.fun_body);
    const bool calls_known = found_of == f && producer_stops == nullptr && body != nullptr && body->tb_rhs == found_in;
    PartitionNewFunctionsResult result =
        close_one_function(def, f, locals, search_room != nullptr ? search_room->sr_found : own_found,
                           FindCallsInfo{main_module, stretch_end, stretch_begin, f}, first_group_number, used_locals,
                           producer_stops, search_room != nullptr ? &search_room->sr_groups : nullptr, calls_known);
    // See Note [The calls of a function regrouped alone read where they
    // were found].
    if (search_room != nullptr) search_room->sr_stored_of = f;
    return result;
  }
  const PredefSymbolsForTransform pst = predefSymbolsForTransform(predef_symbols);
  CollectState cos{var_heap, expression_heap, error, pst, predefined_idents, arena, type_arena};
  // Fusion hands in the room it keeps for all its regroupings; a room of
  // this call's own is made only without one.
  std::optional<WalkRoom> own_room;
  if (room == nullptr) room = &own_room.emplace();
  // So is the search room: see Note [The room of the search kept from one
  // regrouping to the next] in partition.h.
  std::optional<SearchRoom> own_search_room;
  if (search_room == nullptr) search_room = &own_search_room.emplace();
  NewFunctionsGrouping grouping(fun_defs, new_functions, indices, fun_heap, cos,
                                FindCallsInfo{main_module, stretch_end, stretch_begin, -1}, closed_mark, *room,
                                search_room->sr_found);
  if (used_locals != nullptr) used_locals->clear();
  grouping.record_used_locals(used_locals);
  grouping.pass_over_counted(counted_before);
  grouping.record_producer_stops(producer_stops);
  ComponentSearch<NewFunctionsGrouping> search(grouping, first_group_number, *search_room);
  for (int32_t f : indices) search.visit_root(f);
  if (used_locals != nullptr) std::sort(used_locals->begin(), used_locals->end());
  return PartitionNewFunctionsResult{std::move(search.groups()), search.next_group_number()};
}

// ---------------------------------------------------------------------------
// Grouping of functions and macros during module checking

bool is_macro(const FunKind& kind) { return std::holds_alternative<FK_Macro>(kind); }

namespace {

FunDef& function_in(std::vector<FunDef>& fun_defs, int32_t index, const char* where) {
  if (index < 0 || static_cast<size_t>(index) >= fun_defs.size())
    internal_error(std::string(where) + ": function index out of range");
  return fun_defs[static_cast<size_t>(index)];
}

}  // namespace

// Note [Calls read in place while macros are grouped]
// The calls of a transformed function are read where the function keeps
// them, not from a copy: adding the called macros to groups writes only the
// group index of each function and never resizes the function array, so the
// list being walked neither moves nor changes.
void add_called_macros(std::span<const FunctionCall> calls, std::vector<FunDef>& fun_defs, ClosedGroups& groups,
                       int32_t& next_group_number) {
  for (const FunctionCall& call : calls) {
    const auto* f = std::get_if<FunCall>(&call);
    if (f == nullptr) internal_error("add_called_macro: a call that is no FunCall");
    FunDef& def = function_in(fun_defs, f->index, "add_called_macro");
    if (!std::holds_alternative<TransformedBody>(def.fun_body))
      internal_error("add_called_macro: a function whose body is not transformed");
    if (def.fun_info.fi_group_index != -1) continue;
    // The group number is given after those of the functions it calls; a
    // cycle, which transformed functions of no group cannot form, would
    // find the function on its way and pass it.
    def.fun_info.fi_group_index = -2;
    // See Note [Calls read in place while macros are grouped].
    add_called_macros(def.fun_info.fi_calls, fun_defs, groups, next_group_number);
    function_in(fun_defs, f->index, "add_called_macro").fun_info.fi_group_index = next_group_number++;
    groups.push_back({FunctionOrOviMacroIndex{f->index}});
  }
}

void add_macros_to_current_group(int32_t first, int32_t end, int32_t group_number, const std::vector<FunDef>& fun_defs,
                                 std::vector<FunctionOrMacroIndex>& members, std::vector<int32_t>& others) {
  for (int32_t i = first; i < end; ++i) {
    if (i < 0 || static_cast<size_t>(i) >= fun_defs.size())
      internal_error("add_macros_to_current_group: " + std::to_string(i));
    const int32_t g = fun_defs[static_cast<size_t>(i)].fun_info.fi_group_index;
    if (g <= -1) internal_error("add_macros_to_current_group: " + std::to_string(i));
    if (g == group_number)
      members.insert(members.begin(), FunctionOrOviMacroIndex{i});
    else
      others.insert(others.begin(), i);
  }
}

int32_t add_macro_ranges_to_groups(const std::vector<int32_t>& starts, int32_t end, int32_t group_number,
                                   std::vector<FunctionOrMacroIndex>& members, ClosedGroups& groups,
                                   const std::vector<FunDef>& fun_defs) {
  int32_t counter = group_number;
  for (size_t k = 0; k < starts.size(); ++k) {
    const int32_t range_end = k + 1 < starts.size() ? starts[k + 1] : end;
    std::vector<int32_t> others;
    add_macros_to_current_group(starts[k], range_end, group_number, fun_defs, members, others);
    std::vector<std::pair<int32_t, int32_t>> by_group;  // (group number, function)
    for (int32_t i : others) by_group.emplace_back(fun_defs[static_cast<size_t>(i)].fun_info.fi_group_index, i);
    std::stable_sort(by_group.begin(), by_group.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t from = 0; from < by_group.size();) {
      size_t to = from;
      std::vector<FunctionOrMacroIndex> run;
      while (to < by_group.size() && by_group[to].first == by_group[from].first)
        run.insert(run.begin(), FunctionOrOviMacroIndex{by_group[to++].second});
      groups.push_back(std::move(run));
      ++counter;
      from = to;
    }
  }
  return counter;
}

namespace {

// Note [Grouping while the module is checked]
// The search is the one of Note [One search for the groups of functions],
// but a definition's mark is its body: CheckedBody until it is reached,
// PartitioningFunction with its number while it waits on the stack, and
// TransformedBody once its group is closed, because a group is transformed
// the moment it closes. Macros of the module and of the definition modules
// take part like functions, reached through the calls of the definitions
// that apply them; a closed macro carries -2 - g as its group number, so the
// final groups, which hold functions only, leave it out. The definition
// modules' macros are given back their definitions at the end: their
// transformation served this module only. The visits are kept on a stack of
// our own.
class MacroGrouping {
 public:
  MacroGrouping(int32_t main_module, const PredefSymbolsForTransform& pst, ExpansionState& es)
      : main_module_(main_module), pst_(pst), es_(es) {}

  // Room for the groups of the given number of functions, nearly every one
  // a group of its own. See Note [The closed groups in one list].
  void reserve(size_t functions) {
    group_members_.reserve(functions);
    group_ends_.reserve(functions);
  }

  void group_function(int32_t i) {
    Optional<int32_t> result = enter(FunctionOrOviMacroIndex{i});
    while (!result && !visits_.empty()) {
      Visit& v = visits_.back();
      // See Note [The calls a visit reads].
      const CompactVector<FunctionCall>& calls = at(v.index).fun_info.fi_calls;
      if (v.next_call < calls.size()) {
        Optional<FunctionOrMacroIndex> callee = callee_of(calls[v.next_call++]);
        if (!callee) continue;
        Optional<int32_t> reached = enter(*callee);
        if (reached) visits_.back().lowest = std::min(visits_.back().lowest, *reached);
        continue;
      }
      const Visit done = v;
      visits_.pop_back();
      const int32_t r = try_to_close_group(done);
      if (!visits_.empty()) visits_.back().lowest = std::min(visits_.back().lowest, r);
    }
  }

  // The closed groups without their macros, in the order of closing, and
  // the definition-module macros given back their definitions.
  std::vector<Group> finish() {
    std::vector<Group> out;
    out.reserve(group_ends_.size());
    size_t begin = 0;
    for (const size_t end : group_ends_) {
      Group g;
      for (size_t i = begin; i < end; ++i) {
        const auto* f = std::get_if<FunctionOrOviMacroIndex>(&group_members_[i]);
        if (f != nullptr &&
            function_in(es_.es_fun_defs, f->index, "remove_macros_from_groups").fun_info.fi_group_index >= -1)
          g.gr_members.push_back(f->index);
      }
      if (!g.gr_members.empty()) out.push_back(std::move(g));
      begin = end;
    }
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved)
      definition_at(saved->first, es_.es_fun_defs, es_.es_macro_defs) = std::move(saved->second);
    return out;
  }

 private:
  static constexpr int32_t kMaximalNumber = INT32_MAX;

  struct Visit {
    FunctionOrMacroIndex index;
    int32_t number;
    int32_t lowest;
    size_t next_call;
  };

  // Note [The calls a visit reads]
  // A visit reads the calls of its definition where the definition keeps
  // them, not from a copy: they change only when the definition's group is
  // transformed, which is after its visit has ended, and what the
  // transformation of another group adds to the arrays moves the definition
  // but leaves its calls as they are. So the place is looked up again at each
  // step.

  Optional<FunctionOrMacroIndex> callee_of(const FunctionCall& call) const {
    if (const auto* f = std::get_if<FunCall>(&call)) return FunctionOrMacroIndex(FunctionOrOviMacroIndex{f->index});
    if (const auto* m = std::get_if<MacroCall>(&call)) return FunctionOrMacroIndex(OvdMacroIndex{m->module, m->index});
    const auto& o = std::get<OvdFunCall>(call);
    if (o.module == main_module_) return FunctionOrMacroIndex(FunctionOrOviMacroIndex{o.index});
    return No;
  }

  FunDef& at(const FunctionOrMacroIndex& index) { return definition_at(index, es_.es_fun_defs, es_.es_macro_defs); }

  // group_function and group_ovd_macro: a definition reached; its result
  // at once, or No when its visit begins.
  Optional<int32_t> enter(const FunctionOrMacroIndex& index) {
    const bool ovd = std::holds_alternative<OvdMacroIndex>(index);
    FunDef& def = at(index);
    if (auto* checked = std::get_if<CheckedBody>(&def.fun_body)) {
      if (ovd) saved_.emplace_back(index, def);
      const int32_t n = next_number_++;
      // The checked body moves into the mark; nothing reads it as checked
      // again.
      def.fun_body = PartitioningFunction{std::move(*checked), n};
      stack_.push_back(index);
      visits_.push_back(Visit{index, n, kMaximalNumber, 0});
      return No;
    }
    if (const auto* partitioning = std::get_if<PartitioningFunction>(&def.fun_body)) return partitioning->number;
    if (std::holds_alternative<TransformedBody>(def.fun_body)) {
      if (def.fun_info.fi_group_index == -1) {
        // See Note [Calls read in place while macros are grouped].
        add_called_macros(def.fun_info.fi_calls, es_.es_fun_defs, more_groups_, next_group_number_);
        keep_groups(more_groups_);
        at(index).fun_info.fi_group_index = next_group_number_++;
        keep_group(std::span<const FunctionOrMacroIndex>(&index, 1));
      }
      return kMaximalNumber;
    }
    if (!ovd && std::holds_alternative<GeneratedBody>(def.fun_body)) return kMaximalNumber;
    internal_error("partition_macros: a definition whose body is neither checked nor transformed");
  }

  int32_t try_to_close_group(const Visit& v) {
    if (v.number > v.lowest) return v.lowest;
    const int32_t g = next_group_number_;
    // See Note [The closed groups in one list].
    std::vector<FunctionOrMacroIndex>& functions = functions_;
    std::vector<FunctionOrMacroIndex>& macros = macros_;
    functions.clear();
    macros.clear();
    close_group(v.index, g, functions, macros);
    std::vector<FunctionOrMacroIndex>& members = members_;
    if (!macros.empty()) {
      members = functions;
      members.insert(members.end(), macros.begin(), macros.end());
    }
    lift_group(macros.empty() ? functions : members, g, main_module_, es_.es_fun_defs, es_.es_macro_defs, es_.es_var_heap, es_.es_symbol_heap,
               es_.es_arena);
    es_.es_new_function_starts.clear();
    transform_group_members(macros, pst_, es_);
    transform_group_members(functions, pst_, es_);
    // Nearly every group unfolds no macro with local functions, so the
    // expansion starts no range of copied functions: those ranges would add
    // no member and make no group, and the next number follows this one's.
    int32_t c = g;
    if (!es_.es_new_function_starts.empty()) {
      c = add_macro_ranges_to_groups(es_.es_new_function_starts, static_cast<int32_t>(es_.es_fun_defs.size()), g,
                                     functions, more_groups_, es_.es_fun_defs);
      keep_groups(more_groups_);
    }
    functions.insert(functions.end(), macros.begin(), macros.end());
    keep_group(functions);
    next_group_number_ = c + 1;
    return kMaximalNumber;
  }

  // Note [The closed groups in one list]
  // Nearly every group holds one function, and a list of its own for each
  // was an allocation per function that lived only until the groups were
  // handed out. The members of all closed groups are kept in one list, each
  // group's end beside it, and a group is put together in lists that the
  // grouping keeps from one group to the next; only the rare groups that
  // the shared operations make (the called macros, the functions the
  // transformation appends) come in lists of their own, and are moved over
  // at once.
  void keep_group(std::span<const FunctionOrMacroIndex> members) {
    group_members_.insert(group_members_.end(), members.begin(), members.end());
    group_ends_.push_back(group_members_.size());
  }
  void keep_groups(ClosedGroups& groups) {
    for (const std::vector<FunctionOrMacroIndex>& group : groups) keep_group(group);
    groups.clear();
  }

  // Takes the group from the stack down to the closing definition; the
  // functions and the macros each in the order they were pushed.
  void close_group(const FunctionOrMacroIndex& closing, int32_t g, std::vector<FunctionOrMacroIndex>& functions,
                   std::vector<FunctionOrMacroIndex>& macros) {
    for (;;) {
      if (stack_.empty()) internal_error("close_group: the closing definition is not on the stack");
      const FunctionOrMacroIndex top = stack_.back();
      stack_.pop_back();
      FunDef& def = at(top);
      if (is_macro(def.fun_kind)) {
        def.fun_info.fi_group_index = -2 - g;
        macros.push_back(top);
      } else {
        def.fun_info.fi_group_index = g;
        functions.push_back(top);
      }
      if (equal_macro_index(top, closing)) break;
    }
    std::reverse(functions.begin(), functions.end());
    std::reverse(macros.begin(), macros.end());
  }

  int32_t main_module_;
  const PredefSymbolsForTransform& pst_;
  ExpansionState& es_;
  int32_t next_number_ = 0;
  int32_t next_group_number_ = 0;
  std::vector<FunctionOrMacroIndex> stack_;
  std::vector<Visit> visits_;
  // See Note [The closed groups in one list].
  std::vector<FunctionOrMacroIndex> group_members_;
  std::vector<size_t> group_ends_;
  ClosedGroups more_groups_;
  std::vector<FunctionOrMacroIndex> functions_;
  std::vector<FunctionOrMacroIndex> macros_;
  std::vector<FunctionOrMacroIndex> members_;
  // The definitions of the definition-module macros reached, oldest first.
  std::vector<std::pair<FunctionOrMacroIndex, FunDef>> saved_;
};

}  // namespace

std::vector<Group> partition_macros(const std::vector<IndexRange>& ranges, int32_t main_module,
                                    const PredefSymbolsForTransform& pst, std::vector<FunDef>& fun_defs,
                                    std::vector<std::vector<FunDef>>& macro_defs, VarHeap& var_heap,
                                    ExpressionHeap& expression_heap, SymbolTable& symbol_table, ErrorAdmin& error,
                                    const PredefinedIdents& predefined_idents, Arena& arena, Arena* type_arena,
                                    CountedBodies* counted, ArenaParts* checked) {
  ExpansionState es{fun_defs,        macro_defs, {}, symbol_table,      var_heap,
                    expression_heap, error,      {}, predefined_idents, arena};
  es.es_type_arena = type_arena;
  es.es_counted_bodies = counted;
  // See Note [The grouping's count settles what it keeps] in
  // transform_copy_out.cpp.
  if (counted != nullptr) {
    es.es_checked_parts = checked;
    es.es_literals_outlive_checked = true;
    if (checked != nullptr) counted->reserve_settled(fun_defs.size());
  }
  MacroGrouping grouping(main_module, pst, es);
  size_t functions = 0;
  for (const IndexRange& range : ranges) functions += static_cast<size_t>(std::max(0, range.ir_to - range.ir_from));
  grouping.reserve(functions);
  if (counted != nullptr) counted->reserve(fun_defs.size());
  for (const IndexRange& range : ranges)
    for (int32_t i = range.ir_from; i < range.ir_to; ++i) grouping.group_function(i);
  return grouping.finish();
}

void ref_null(FunDef& fun_def, CollectState& cos) {
  WalkRoom room;
  ref_null(fun_def, cos, room);
}

int32_t ref_null(FunDef& fun_def, CollectState& cos, WalkRoom& room) {
  auto* body = std::get_if<TransformedBody>(&fun_def.fun_body);
  if (body == nullptr) return -1;
  // The arguments get their counts where they are, and the counted body
  // replaces this one; nothing reads the lists of its local variables.
  const RecountedBody counted = recount_body(body->tb_args, body->tb_rhs, cos, room);
  body->tb_rhs = counted.rhs;
  return counted.used_locals;
}

std::vector<Group> partition_functions_and_macros(const std::vector<IndexRange>& ranges, int32_t main_module,
                                                  int32_t upper_bound, int32_t lower_bound,
                                                  const RegroupContext& context) {
  const PredefSymbolsForTransform pst = predefSymbolsForTransform(context.predef_symbols);
  CollectState cos{context.var_heap, context.expression_heap, context.error, pst, context.predefined_idents,
                   context.arena, context.type_arena};
  SearchRoom search_room;
  BodyCallsGrouping grouping(context.fun_defs, cos, FindCallsInfo{main_module, upper_bound, lower_bound, -1},
                             search_room.sr_found);
  ComponentSearch<BodyCallsGrouping> search(grouping, 0, search_room);
  for (const IndexRange& range : ranges)
    for (int32_t i = range.ir_from; i < range.ir_to; ++i) search.visit_root(i);
  return std::move(search.groups());
}

// Note [A body counted by the macro grouping, left as it was]
// The macro grouping counts every function's body once it is expanded, and
// fusion's regrouping counts the body again after its group is transformed.
// Most bodies come to the regrouping as the macro grouping's count left
// them: typing, the dynamics and the transformation store a body back only
// when they changed it (see Note [A consumer application left as it is] in
// trans_generate.cpp), and nodes are not changed once made. Such
// a count hands the body back as it is (as in Note [A body counted since
// it last changed]: no lazy alias is left, every strict one is wrapped,
// every unused binding dropped, every count in place), with its arguments'
// counts as they were and the same sum of locals, so the regrouping takes
// the sum the first count vouched for (CountedBodies, filled by
// transform_group_member) and does not walk the body. It does so only for
// the very body recorded, with the same argument cells and counts, and only
// when that count vouched (a cyclic let's, which reports at each count,
// never does).
// What the count would still write is the cells of the body's variables:
// VI_Count into those of the arguments, the let bindings and the pattern
// variables of algebraic and overloaded-list alternatives, the only ones
// it clears. The re-analysis follows every regrouping, over every function
// regrouped, and writes each of those cells before anything reads it: every
// argument of every member first, then, as its walk reaches them, every
// binding of a let (the count kept only used ones) and every pattern
// variable of such an alternative; it walks every part of the body the
// count walks (the bodies the count does not vouch for aside). Between the
// regrouping's count and the re-analysis nothing reads a cell: the search
// of calls reads only the nodes. So every cell holds after the re-analysis
// what it held with the count made.
// The record holds pointers to the bodies: it is handed to fusion only while
// the nodes the macro grouping made live, so that a body found at a
// recorded address is the body recorded. A body copied out of the arena it
// was checked in (Note [A body copied out of the arena it was checked in]
// in transform_copy_out.cpp) is the same body to the count, and its record
// follows it to the copy; every other record of a function is forgotten
// there, so that none names an address of the arena that goes.
void CountedBodies::record(size_t function, std::span<const FreeVar> args, const Expression* rhs,
                           int32_t used_locals) {
  if (function >= entries_.size()) {
    if (used_locals < 0) return;
    entries_.resize(function + 1);
  }
  Entry& entry = entries_[function];
  if (used_locals < 0) {
    entry = Entry{};
    return;
  }
  // See Note [A record of a count in two words] in counted_bodies.h.
  entry = Entry{rhs, used_locals, args.empty() ? kNoArguments : static_cast<uint32_t>(args_.size())};
  for (const FreeVar& a : args) args_.push_back(Argument{a.fv_info_ptr.raw(), a.fv_count, 0});
  if (!args.empty()) args_[entry.first_arg].record_args = static_cast<uint32_t>(args.size());
}

void CountedBodies::follow_copy(size_t function, const Expression* before, const Expression* after) {
  if (function >= entries_.size()) return;
  Entry& entry = entries_[function];
  if (entry.rhs == before)
    entry.rhs = after;
  else
    entry = Entry{};
}

void CountedBodies::settle(size_t function, const Expression* rhs) {
  if (function >= settled_.size()) settled_.resize(function + 1);
  settled_[function] = rhs;
}

void CountedBodies::reserve(size_t functions) {
  if (entries_.size() < functions) entries_.resize(functions);
  args_.reserve(2 * functions);
}

int32_t CountedBodies::vouched_locals(size_t function, std::span<const FreeVar> args, const Expression* rhs) const {
  if (function >= entries_.size() || rhs == nullptr) return -1;
  const Entry& entry = entries_[function];
  if (entry.rhs != rhs || entry.used_locals < 0) return -1;
  // See Note [A record of a count in two words] in counted_bodies.h.
  if (args.empty()) return entry.first_arg == kNoArguments ? entry.used_locals : -1;
  if (entry.first_arg == kNoArguments || args_[entry.first_arg].record_args != args.size()) return -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const Argument& a = args_[entry.first_arg + i];
    if (a.cell != args[i].fv_info_ptr.raw() || a.count != args[i].fv_count) return -1;
  }
  return entry.used_locals;
}

// Note [A body counted since it last changed]
// The transformation regroups every group it is done with, and the
// regrouping counts each member's body; the last count of nearly every
// function is the one of its own group's last regrouping, and nothing
// changes its body after that (a walk stores a body back only when it
// changed, and nodes are not changed once made). Counting such a body
// again hands back the body itself, its arguments' counts as they were:
// the first count left no lazy alias, wrapped every strict one, dropped
// every unused binding and put every count in place. What the count would
// still change is the cells of the body's variables, which it writes its
// counts into and which fusion's copies may have overwritten since (with
// a forward, a variable, an expression, an empty or used mark, or an
// extension). No phase after this one acts on them: nothing reads a count
// of a variable's cell again; case conversion writes a cell before it
// reads what it wrote (the count at a let, the distribution at a let or a
// pattern, the copy of a lifted case at the variables in scope and at its
// own binders, the old contents put back after), and where it looks at a
// cell it did not write (the distribution at every variable, and
// is_plain_variable_selector) it asks only for states it makes itself;
// the back end numbers a variable unless it numbered it before. The test
// CaseConversion/PoisonedConversion converts bodies whose cells hold
// fusion's marks.
// So a function whose body is the one the regroupings counted last, and
// vouched for, is not counted again; a count that could not vouch (a
// cyclic let among them, whose message each count gives) is made again,
// as is the count of every other function.
void determine_variables_of_all_functions(const RegroupContext& context) {
  const PredefSymbolsForTransform pst = predefSymbolsForTransform(context.predef_symbols);
  CollectState cos{context.var_heap, context.expression_heap, context.error, pst, context.predefined_idents,
                   context.arena, context.type_arena};
  WalkRoom room;
  for (size_t i = 0; i < context.fun_defs.size(); ++i) {
    FunDef& def = context.fun_defs[i];
    if (i < context.counted_bodies.size() && context.counted_bodies[i] != nullptr) {
      const auto* body = std::get_if<TransformedBody>(&def.fun_body);
      if (body != nullptr && body->tb_rhs == context.counted_bodies[i]) continue;
    }
    ref_null(def, cos, room);
  }
}

std::vector<FunctionCall> find_calls(std::vector<FunctionCall> calls, const FunctionBody& body,
                                     const FindCallsInfo& info) {
  std::vector<FunctionCall> found;
  walk_calls_into(found, body, info);
  // The calls given put in front of those found, each as it is met, and
  // the whole turned round: those found, the last first, then the calls
  // given in their order.
  std::reverse(found.begin(), found.end());
  found.insert(found.end(), calls.begin(), calls.end());
  return found;
}

std::vector<Group> partition_functions(std::vector<FunDef>& fun_defs, const std::vector<IndexRange>& ranges) {
  RecordedCallsGrouping grouping(fun_defs);
  SearchRoom search_room;
  ComponentSearch<RecordedCallsGrouping> search(grouping, 0, search_room);
  size_t functions = 0;
  for (const IndexRange& range : ranges)
    if (range.ir_to > range.ir_from) functions += static_cast<size_t>(range.ir_to - range.ir_from);
  search.reserve_groups(std::min(functions, fun_defs.size()));
  for (const IndexRange& range : ranges)
    for (int32_t i = range.ir_from; i < range.ir_to; ++i) search.visit_root(i);
  return std::move(search.groups());
}

}  // namespace ovc
