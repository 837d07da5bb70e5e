#include "evaluator/evaluator.h"

#include "core/utilities.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace ovc::test {

const char* eval_status_name(EvalStatus status) {
  switch (status) {
    case EvalStatus::Value: return "value";
    case EvalStatus::Unsupported: return "unsupported";
    case EvalStatus::StepLimit: return "step limit";
    case EvalStatus::NodeLimit: return "node limit";
    case EvalStatus::PrintLimit: return "print limit";
    case EvalStatus::Aborted: return "aborted";
    case EvalStatus::NoMatch: return "no match";
    case EvalStatus::Loop: return "loop";
    case EvalStatus::Malformed: return "malformed";
  }
  return "?";
}

std::string describe(const EvalResult& result) {
  return std::string(eval_status_name(result.status)) + ": " + result.text;
}

namespace {

// Note [Literals compared by their values]
// One literal may be written as an integer denotation (BVI, its text) in one
// phase and as a number (BVInt) in another, so integers are read into their
// 32-bit value, the width of the language's Int, and compared and printed by
// it. Characters, reals and strings are compared and printed as written.
enum class LitKind { Int, Char, Bool, Real, String };
struct Lit {
  LitKind kind = LitKind::Int;
  int64_t number = 0;
  std::string_view text;
};

// The value of an integer denotation: an optional sign, then decimal,
// octal (a leading 0) or hexadecimal (0x) digits, wrapped to 32 bits as
// the language's Int is.
std::optional<int64_t> integer_denotation(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+' || text[i] == '~')) negative = text[i++] != '+';
  if (i == text.size()) return std::nullopt;
  unsigned base = 10;
  if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (text.size() - i > 1 && text[i] == '0') {
    base = 8;
    ++i;
  }
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
  }
  if (negative) value = 0u - value;
  return static_cast<int64_t>(static_cast<int32_t>(value));
}

struct Env;

// What an application calls.
struct Callee {
  enum class Kind { Function, Constructor, And, Or, Abort, Undef };
  Kind kind = Kind::Function;
  const FunDef* fun = nullptr;  // Function
  int32_t module = -1;          // Constructor: its module and index
  int32_t index = -1;
  int32_t arity = 0;
  std::string_view name;
};

struct Node {
  enum class Kind { ExprThunk, CallThunk, Blackhole, Ind, Lit, Cons, Pap };
  Kind kind = Kind::Lit;
  const Expression* expr = nullptr;  // ExprThunk
  Env* env = nullptr;
  Callee callee;                     // CallThunk, Pap; Cons: the constructor
  std::vector<Node*> args;           // CallThunk, Pap, Cons
  Node* target = nullptr;            // Ind
  Lit lit;                           // Lit
};

// The variables of one call of a function: its arguments, its lets' and its
// cases' variables, keyed by their cells. A body binds each of its
// variables at most once per call, apart from the variables of code that
// merging or case conversion copied into a default, which a failed
// alternative may have bound already: binding again replaces the binding,
// as nothing of the failed alternative is live any more.
struct Env {
  std::vector<std::pair<uintptr_t, Node*>> few;
  std::unordered_map<uintptr_t, Node*> many;
};
constexpr size_t kFewVariables = 16;

struct Frame {
  enum class Kind {
    Base,          // the bottom of one reduction to a value
    Update,        // node: the thunk to overwrite with the value
    Apply,         // nodes: the arguments the value is applied to
    CaseScrut,     // expr: the case whose scrutinee is being reduced
    CaseRoot,      // expr: the case one of whose alternatives is being reduced
    CallBoundary,  // fun: the function whose body is being reduced
    Alternatives,  // fun: the checked alternatives, next: the one to try after a failure
    Force,         // nodes: strict arguments or bindings, next: the next; then expr or fun's alternatives
    Select,        // expr: the selection, next: the step
    TupleSel,      // expr: the tuple selection
    RecordUpd,     // expr: the record update
    Match,         // expr: the match expression
    Cond,          // expr: the conditional
    AndOr,         // node: the second operand, flag: "&&"
    AbortMsg,      // the value is abort's message
    Dispatch,      // member: the class member, nodes: its arguments; the value is the one that picks the instance
  };
  Kind kind = Kind::Base;
  Node* node = nullptr;
  std::vector<Node*> nodes;
  const Expression* expr = nullptr;
  Env* env = nullptr;
  size_t next = 0;
  const FunDef* fun = nullptr;
  const MemberDef* member = nullptr;
  bool flag = false;
};

struct Formals {
  const std::vector<FreeVar>* args = nullptr;
  const Expression* rhs = nullptr;                 // a transformed body
  const CheckedAlternativeList* alternatives = nullptr;  // a checked body
};

class Machine {
 public:
  Machine(const EvalProgram& program, const EvalLimits& limits) : program_(program), limits_(limits) {
    const PredefinedSymbols& pd = program.predef_symbols;
    for (int32_t i = PD_ConsSymbol; i <= PD_NilSymbol + 6; ++i)
      if (pd[i].pds_module >= 0) list_constructors_[key(pd[i].pds_module, pd[i].pds_def)] = i < PD_NilSymbol;
    for (int32_t n = 2; n <= PD_MaxTupleArity; ++n) {
      const PredefinedSymbol& t = pd[tupleConsIndex(n)];
      if (t.pds_module >= 0) tuple_constructors_[key(t.pds_module, t.pds_def)] = n;
    }
  }

  EvalResult run() {
    const FunDef* start = start_rule();
    if (start != nullptr) {
      const Formals formals = formals_of(*start);
      if (stop_ == EvalStatus::Value && formals.args != nullptr && !formals.args->empty())
        stop(EvalStatus::Unsupported, "a Start rule with arguments");
      if (stop_ == EvalStatus::Value) {
        Node* root = make_node();
        root->kind = Node::Kind::CallThunk;
        root->callee = function_callee(*start);
        print(root);
      }
    }
    EvalResult result;
    result.status = stop_;
    result.text = stop_ == EvalStatus::Value ? std::move(out_) : std::move(message_);
    result.steps = steps_;
    result.deepest = deepest_;
    for (const auto& [fun, n] : calls_) result.calls[fun->fun_symb.id_name.str()] += n;
    return result;
  }

 private:
  static uint64_t key(int32_t module, int32_t index) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(module)) << 32) | static_cast<uint32_t>(index);
  }

  bool stopped() const { return stop_ != EvalStatus::Value; }
  void stop(EvalStatus status, std::string message) {
    if (stopped()) return;
    stop_ = status;
    message_ = std::move(message);
  }

  // --- Nodes and environments -------------------------------------------

  bool count_node() {
    if (++made_ > limits_.nodes) {
      stop(EvalStatus::NodeLimit, "more than " + std::to_string(limits_.nodes) + " nodes");
      return false;
    }
    return true;
  }
  Node* make_node() {
    // Past the limit the reduction stops at the next step; the node made
    // meanwhile is one that every step can read.
    if (!count_node()) {
      spare_ = Node{};
      return &spare_;
    }
    return &nodes_.emplace_back();
  }
  // The literal a denotation stands for; no value (and the reduction
  // stopped) for an integer denotation that is none.
  std::optional<Lit> literal(const BasicValue& value) {
    return std::visit(overloaded{[&](const BVI& v) -> std::optional<Lit> {
                                   if (auto number = integer_denotation(v.text.view()))
                                     return Lit{LitKind::Int, *number, {}};
                                   stop(EvalStatus::Unsupported, "the integer denotation " + v.text.str());
                                   return std::nullopt;
                                 },
                                 [&](const BVInt& v) -> std::optional<Lit> { return Lit{LitKind::Int, v.value, {}}; },
                                 [&](const BVC& v) -> std::optional<Lit> { return Lit{LitKind::Char, 0, v.text.view()}; },
                                 [&](const BVB& v) -> std::optional<Lit> {
                                   return Lit{LitKind::Bool, v.value ? 1 : 0, {}};
                                 },
                                 [&](const BVR& v) -> std::optional<Lit> { return Lit{LitKind::Real, 0, v.text.view()}; },
                                 [&](const BVS& v) -> std::optional<Lit> {
                                   return Lit{LitKind::String, 0, v.text.view()};
                                 }},
                      value);
  }
  Node* lit_node(const BasicValue& value) {
    Node* n = make_node();
    n->kind = Node::Kind::Lit;
    if (std::optional<Lit> l = literal(value)) n->lit = *l;
    return n;
  }
  Node* bool_node(bool value) {
    Node* n = make_node();
    n->kind = Node::Kind::Lit;
    n->lit = Lit{LitKind::Bool, value ? 1 : 0, {}};
    return n;
  }
  Node* cons_node(const Callee& constructor, std::vector<Node*> args) {
    Node* n = make_node();
    n->kind = Node::Kind::Cons;
    n->callee = constructor;
    n->args = std::move(args);
    return n;
  }
  // A tuple of the values; null (and the reduction stopped) for a number of
  // values no predefined tuple has.
  Node* tuple_node(std::vector<Node*> args) {
    if (args.size() < 2 || args.size() > static_cast<size_t>(PD_MaxTupleArity)) {
      stop(EvalStatus::Unsupported, "a tuple of " + std::to_string(args.size()) + " values");
      return nullptr;
    }
    const PredefinedSymbol& t = program_.predef_symbols[tupleConsIndex(static_cast<int32_t>(args.size()))];
    Callee c;
    c.kind = Callee::Kind::Constructor;
    c.module = t.pds_module;
    c.index = t.pds_def;
    c.arity = static_cast<int32_t>(args.size());
    c.name = "_Tuple";
    return cons_node(c, std::move(args));
  }
  Env* make_env() {
    if (!count_node()) {
      spare_env_ = Env{};
      return &spare_env_;
    }
    return &envs_.emplace_back();
  }

  static uintptr_t cell_key(VarInfoPtr p) { return reinterpret_cast<uintptr_t>(p.raw()); }

  void bind(Env* env, const FreeVar& v, Node* value) {
    if (isNilPtr(v.fv_info_ptr)) {
      stop(EvalStatus::Malformed, "the variable " + v.fv_name.id_name.str() + " has no cell");
      return;
    }
    const uintptr_t k = cell_key(v.fv_info_ptr);
    if (!env->many.empty()) {
      env->many[k] = value;
      return;
    }
    for (auto& [var, node] : env->few)
      if (var == k) {
        node = value;
        return;
      }
    env->few.emplace_back(k, value);
    if (env->few.size() > kFewVariables) {
      for (const auto& [var, node] : env->few) env->many.emplace(var, node);
      env->few.clear();
    }
  }
  Node* lookup(Env* env, const BoundVar& v) {
    const uintptr_t k = cell_key(v.var_info_ptr);
    if (!env->many.empty()) {
      if (auto it = env->many.find(k); it != env->many.end()) return it->second;
    } else {
      for (auto it = env->few.rbegin(); it != env->few.rend(); ++it)
        if (it->first == k) return it->second;
    }
    stop(EvalStatus::Malformed, "the variable " + v.var_ident.id_name.str() + " is used where it is not bound");
    return bool_node(false);
  }

  // An argument of an application or a binding of a let: a variable is
  // shared, a literal is made at once, everything else waits in a thunk.
  Node* delayed(const Expression* e, Env* env) {
    if (const auto* v = std::get_if<Var>(e)) return lookup(env, *v);
    if (const auto* b = std::get_if<BasicExpr>(e)) return lit_node(b->value);
    Node* n = make_node();
    n->kind = Node::Kind::ExprThunk;
    n->expr = e;
    n->env = env;
    return n;
  }

  // --- Definitions --------------------------------------------------------

  const CommonDefs* common_defs(int32_t module) {
    if (module == program_.main_module) return &program_.ovi.ovi_common;
    if (module < 0 || static_cast<size_t>(module) >= program_.ovd_modules.size()) return nullptr;
    return &program_.ovd_modules[static_cast<size_t>(module)].ovd_common;
  }

  Formals formals_of(const FunDef& fun) {
    if (const auto* t = std::get_if<TransformedBody>(&fun.fun_body)) return Formals{&t->tb_args, t->tb_rhs, nullptr};
    if (const auto* c = std::get_if<CheckedBody>(&fun.fun_body)) return Formals{&c->cb_first, nullptr, &c->cb_second};
    stop(EvalStatus::Unsupported, "the body of " + fun.fun_symb.id_name.str() + " is a " +
                                      std::string(constructorName(fun.fun_body)));
    return Formals{};
  }

  Callee function_callee(const FunDef& fun) {
    Callee c;
    c.kind = Callee::Kind::Function;
    c.fun = &fun;
    c.name = fun.fun_symb.id_name.view();
    const Formals formals = formals_of(fun);
    c.arity = formals.args != nullptr ? static_cast<int32_t>(formals.args->size()) : fun.fun_arity;
    return c;
  }

  const FunDef* main_function(int32_t index) {
    const auto& functions = program_.ovi.ovi_functions;
    if (index < 0 || static_cast<size_t>(index) >= functions.size()) return nullptr;
    return &functions[static_cast<size_t>(index)];
  }

  const FunDef* start_rule() {
    const PredefinedSymbol& start = program_.predef_symbols[PD_Start];
    if (start.pds_module == program_.main_module)
      if (const FunDef* fun = main_function(start.pds_def)) return fun;
    for (const FunDef& fun : program_.ovi.ovi_functions)
      if (fun.fun_symb.id_name == "Start") return &fun;
    stop(EvalStatus::Unsupported, "the module has no Start rule");
    return nullptr;
  }

  bool is_predefined(const Global<int32_t>& g, int32_t predefined) const {
    const PredefinedSymbol& s = program_.predef_symbols[predefined];
    return s.pds_module >= 0 && g.glob_module == s.pds_module && g.glob_object == s.pds_def;
  }

  std::optional<Callee> callee_of(const SymbIdent& symbol) {
    const std::string name = symbol.symb_name.id_name.str();
    if (const auto* f = std::get_if<SK_Function>(&symbol.symb_kind)) {
      if (f->global.glob_module == program_.main_module) {
        if (const FunDef* fun = main_function(f->global.glob_object)) return function_callee(*fun);
        stop(EvalStatus::Malformed, "the function " + name + " lies outside the module's functions");
        return std::nullopt;
      }
      Callee c;
      c.name = symbol.symb_name.id_name.view();
      if (is_predefined(f->global, PD_AndOp)) {
        c.kind = Callee::Kind::And;
        c.arity = 2;
      } else if (is_predefined(f->global, PD_OrOp)) {
        c.kind = Callee::Kind::Or;
        c.arity = 2;
      } else if (is_predefined(f->global, PD_abort)) {
        c.kind = Callee::Kind::Abort;
        c.arity = 1;
      } else if (is_predefined(f->global, PD_undef)) {
        c.kind = Callee::Kind::Undef;
        c.arity = 0;
      } else {
        stop(EvalStatus::Unsupported, "the function " + name + " of another module, whose body is not here");
        return std::nullopt;
      }
      return c;
    }
    if (const auto* g = get_boxed_if<SK_GeneratedFunction>(&symbol.symb_kind)) {
      if (const FunDef* fun = main_function(g->index)) return function_callee(*fun);
      stop(EvalStatus::Malformed, "the generated function " + name + " has no index among the functions");
      return std::nullopt;
    }
    if (const auto* k = std::get_if<SK_Constructor>(&symbol.symb_kind)) {
      const CommonDefs* defs = common_defs(k->global.glob_module);
      if (defs == nullptr || k->global.glob_object < 0 ||
          static_cast<size_t>(k->global.glob_object) >= defs->com_cons_defs.size()) {
        stop(EvalStatus::Malformed, "the constructor " + name + " is not among its module's constructors");
        return std::nullopt;
      }
      Callee c;
      c.kind = Callee::Kind::Constructor;
      c.module = k->global.glob_module;
      c.index = k->global.glob_object;
      c.arity = defs->com_cons_defs[static_cast<size_t>(c.index)].cons_type->st_arity;
      c.name = symbol.symb_name.id_name.view();
      return c;
    }
    if (get_boxed_if<SK_Generic>(&symbol.symb_kind) != nullptr) {
      stop(EvalStatus::Unsupported, "the generic function " + name);
      return std::nullopt;
    }
    stop(EvalStatus::Unsupported, "the application of " + name + ", a " + std::string(constructorName(symbol.symb_kind)));
    return std::nullopt;
  }

  // Whether the function's argument i (of the body's arguments) is strict by
  // its type. Arguments that lifting or the dictionaries put in front of the
  // typed ones are lazy.
  static bool strict_argument(const FunDef& fun, size_t i, size_t count) {
    if (!fun.fun_type.has_value()) return false;
    const WrittenSymbolType* written = fun.fun_type.written();
    const size_t typed = written != nullptr ? written->wst_arity : static_cast<size_t>(fun.fun_type.arity());
    if (typed > count || i < count - typed) return false;
    const auto position = static_cast<int32_t>(i - (count - typed));
    if (written != nullptr)
      return written->wst_strict && position < 32 && ((written->wst_strict_word >> position) & 1) != 0;
    return arg_is_strict(position, fun.fun_type->st_args_strictness);
  }

  // --- The machine --------------------------------------------------------

  enum class Mode { Eval, Enter, Return, Fail };

  void do_eval(const Expression* e, Env* env) {
    mode_ = Mode::Eval;
    expr_ = e;
    env_ = env;
  }
  void do_enter(Node* n) {
    mode_ = Mode::Enter;
    node_ = n;
  }
  void do_return(Node* n) {
    mode_ = Mode::Return;
    node_ = n;
  }
  void do_fail(const Ident* ident) {
    mode_ = Mode::Fail;
    fail_named_ = ident != nullptr && !isNilPtr(ident->id_info);
    if (fail_named_) fail_ident_ = *ident;
  }
  Frame& push(Frame::Kind kind) {
    Frame& f = stack_.emplace_back();
    f.kind = kind;
    return f;
  }

  // The node reduced to its head normal form, or null once the reduction
  // stopped. See Note [One machine for every reduction].
  Node* whnf(Node* n) {
    const size_t base = stack_.size();
    push(Frame::Kind::Base);
    do_enter(n);
    while (!stopped()) {
      if (++steps_ > limits_.steps) {
        stop(EvalStatus::StepLimit, "more than " + std::to_string(limits_.steps) + " steps");
        break;
      }
      if (static_cast<int64_t>(stack_.size()) > limits_.nodes) {
        stop(EvalStatus::NodeLimit, "a stack of more than " + std::to_string(limits_.nodes) + " frames");
        break;
      }
      deepest_ = std::max(deepest_, static_cast<int64_t>(stack_.size()));
      switch (mode_) {
        case Mode::Eval: eval_step(expr_, env_); break;
        case Mode::Enter: enter_step(node_); break;
        case Mode::Return:
          if (stack_.back().kind == Frame::Kind::Base) {
            stack_.pop_back();
            return node_;
          }
          return_step(node_);
          break;
        case Mode::Fail: fail_step(); break;
      }
    }
    stack_.resize(base);
    return nullptr;
  }

  void eval_step(const Expression* e, Env* env) {
    std::visit(
        overloaded{
            [&](const Var& v) { do_enter(lookup(env, v)); },
            [&](const App& a) {
              const auto* member = std::get_if<SK_OverloadedFunction>(&a.app_symbol.symb_kind);
              std::optional<Callee> callee;
              if (member == nullptr) {
                callee = callee_of(a.app_symbol);
                if (!callee) return;
              }
              std::vector<Node*> args;
              args.reserve(a.app_args.size());
              for (const Expression* arg : a.app_args) args.push_back(delayed(arg, env));
              if (member != nullptr) {
                dispatch_member(*member, a.app_symbol, std::move(args));
              } else {
                apply(*callee, std::move(args));
              }
            },
            [&](const ExprApp& a) {
              Frame& f = push(Frame::Kind::Apply);
              for (const Expression* arg : a.args) f.nodes.push_back(delayed(arg, env));
              do_eval(a.fun, env);
            },
            [&](const Let& l) {
              std::vector<Node*> strict;
              for (const LetBind& b : l.let_strict_binds) {
                Node* n = delayed(b.lb_src, env);
                strict.push_back(n);
                bind(env, b.lb_dst, n);
              }
              // A lazy binding may name itself or a later one: the thunks
              // read the environment only when they are reduced.
              for (const LetBind& b : l.let_lazy_binds) bind(env, b.lb_dst, delayed(b.lb_src, env));
              if (strict.empty()) {
                do_eval(l.let_expr, env);
                return;
              }
              Frame& f = push(Frame::Kind::Force);
              f.nodes = std::move(strict);
              f.expr = l.let_expr;
              f.env = env;
              f.next = 1;
              do_enter(f.nodes.front());
            },
            [&](const CaseExpr& c) {
              Frame& f = push(Frame::Kind::CaseScrut);
              f.expr = e;
              f.env = env;
              do_eval(c->case_expr, env);
            },
            [&](const ExprSelection& s) {
              if (s.selections.empty()) {
                do_eval(s.expr, env);
                return;
              }
              Frame& f = push(Frame::Kind::Select);
              f.expr = e;
              do_eval(s.expr, env);
            },
            [&](const Update&) { stop(EvalStatus::Unsupported, "an update of an array element"); },
            [&](const RecordUpdate& u) {
              Frame& f = push(Frame::Kind::RecordUpd);
              f.expr = e;
              f.env = env;
              do_eval(u.expr, env);
            },
            [&](const TupleSelect& t) {
              push(Frame::Kind::TupleSel).expr = e;
              do_eval(t.expr, env);
            },
            [&](const BasicExpr& b) { do_return(lit_node(b.value)); },
            [&](const Conditional& c) {
              Frame& f = push(Frame::Kind::Cond);
              f.expr = e;
              f.env = env;
              do_eval(c.if_cond, env);
            },
            [&](const MatchExpr& m) {
              push(Frame::Kind::Match).expr = e;
              do_eval(m.expr, env);
            },
            [&](const FailExpr& f) { do_fail(&f.ident); },
            [&](const AnyCodeExpr&) { stop(EvalStatus::Unsupported, "a code block"); },
            [&](const ABCCodeExpr&) { stop(EvalStatus::Unsupported, "a code block"); },
            [&](const DynamicExpr&) { stop(EvalStatus::Unsupported, "a dynamic"); },
            [&](const TypeCodeExpression&) { stop(EvalStatus::Unsupported, "a type code"); },
            [&](const auto&) {
              stop(EvalStatus::Malformed, "a " + std::string(constructorName(*e)) + " in a body");
            }},
        *e);
  }

  void apply(const Callee& callee, std::vector<Node*> args) {
    const auto arity = static_cast<size_t>(callee.arity);
    if (args.size() < arity || (args.empty() && callee.kind == Callee::Kind::Constructor)) {
      Node* n = make_node();
      n->kind = callee.kind == Callee::Kind::Constructor && args.size() == arity ? Node::Kind::Cons : Node::Kind::Pap;
      n->callee = callee;
      n->args = std::move(args);
      do_return(n);
      return;
    }
    if (callee.kind == Callee::Kind::Constructor) {
      if (args.size() > arity) {
        stop(EvalStatus::Malformed, "the constructor " + std::string(callee.name) + " applied to too many arguments");
        return;
      }
      do_return(cons_node(callee, std::move(args)));
      return;
    }
    if (args.size() > arity) {
      Frame& f = push(Frame::Kind::Apply);
      f.nodes.assign(args.begin() + static_cast<std::ptrdiff_t>(arity), args.end());
      args.resize(arity);
    }
    switch (callee.kind) {
      case Callee::Kind::Function:
        if (arity == 0) {
          do_enter(caf(*callee.fun));
        } else {
          enter_function(*callee.fun, std::move(args));
        }
        return;
      case Callee::Kind::And:
      case Callee::Kind::Or: {
        Frame& f = push(Frame::Kind::AndOr);
        f.node = args[1];
        f.flag = callee.kind == Callee::Kind::And;
        do_enter(args[0]);
        return;
      }
      case Callee::Kind::Abort:
        push(Frame::Kind::AbortMsg);
        do_enter(args[0]);
        return;
      case Callee::Kind::Undef: stop(EvalStatus::Aborted, "undef"); return;
      case Callee::Kind::Constructor: return;
    }
  }

  // Note [Class members before overloading is resolved]
  // After module checking a member of a class is applied as itself: which
  // instance it means is decided by type inference. The evaluator decides
  // it by the value: the member's type names the class variable as the type
  // of one of its arguments, that argument is reduced, and the instance of
  // the class for the type of its constructor (or literal) is the one
  // applied. This is what the resolved program does wherever the argument
  // shows the type; a member whose class variable no argument has by
  // itself (a constant of the class, a variable under a list) is
  // unsupported at this stop, as are classes of several variables.
  void dispatch_member(const SK_OverloadedFunction& o, const SymbIdent& symbol, std::vector<Node*> args) {
    const std::string name = symbol.symb_name.id_name.str();
    const CommonDefs* defs = common_defs(o.global.glob_module);
    if (defs == nullptr || o.global.glob_object < 0 ||
        static_cast<size_t>(o.global.glob_object) >= defs->com_member_defs.size()) {
      stop(EvalStatus::Malformed, "the class member " + name + " is not among its module's members");
      return;
    }
    const MemberDef& member = defs->com_member_defs[static_cast<size_t>(o.global.glob_object)];
    const CommonDefs* class_defs = common_defs(member.me_class.glob_module);
    if (class_defs == nullptr || member.me_class.glob_object < 0 ||
        static_cast<size_t>(member.me_class.glob_object) >= class_defs->com_class_defs.size()) {
      stop(EvalStatus::Malformed, "the class of " + name + " is not among its module's classes");
      return;
    }
    const ClassDef& cls = class_defs->com_class_defs[static_cast<size_t>(member.me_class.glob_object)];
    std::optional<size_t> position;
    if (cls.class_args.size() == 1) {
      const std::string_view var = cls.class_args.front().tv_name.id_name.view();
      for (size_t i = 0; i < member.me_type.st_args.size() && !position; ++i) {
        const Type* t = member.me_type.st_args[i].at_type;
        if (const auto* tv = t != nullptr ? std::get_if<TV>(t) : nullptr; tv != nullptr && tv->tv_name.id_name == var)
          position = i;
      }
    }
    if (!position || *position >= args.size()) {
      stop(EvalStatus::Unsupported,
           "the class member " + name + " applied before overloading is resolved, at a type no argument shows");
      return;
    }
    Frame& f = push(Frame::Kind::Dispatch);
    f.member = &member;
    f.nodes = std::move(args);
    f.next = *position;
    do_enter(f.nodes[*position]);
  }

  // The instance of the member's class for the value's type, and the
  // member's function in it. See Note [Class members before overloading is
  // resolved].
  void dispatch_on(const MemberDef& member, std::vector<Node*> args, Node* v) {
    std::optional<Global<int32_t>> type;
    std::optional<size_t> basic;
    if (v->kind == Node::Kind::Cons) {
      const CommonDefs* defs = common_defs(v->callee.module);
      const Type* result = defs != nullptr && v->callee.index >= 0 &&
                                   static_cast<size_t>(v->callee.index) < defs->com_cons_defs.size()
                               ? defs->com_cons_defs[static_cast<size_t>(v->callee.index)].cons_type->st_result.at_type
                               : nullptr;
      if (const auto* ta = result != nullptr ? std::get_if<TA>(result) : nullptr) type = ta->type_symb.type_index;
      if (const auto* tas = result != nullptr ? std::get_if<TAS>(result) : nullptr) type = tas->type_symb.type_index;
    } else if (v->kind == Node::Kind::Lit) {
      switch (v->lit.kind) {
        case LitKind::Int: basic = BasicType(BT_Int{}).index(); break;
        case LitKind::Char: basic = BasicType(BT_Char{}).index(); break;
        case LitKind::Real: basic = BasicType(BT_Real{}).index(); break;
        case LitKind::Bool: basic = BasicType(BT_Bool{}).index(); break;
        case LitKind::String: basic = BasicType(BT_String{}).index(); break;
      }
    }
    auto fits = [&](const ClassInstance& instance) {
      if (instance.ins_class.glob_module != member.me_class.glob_module ||
          instance.ins_class.glob_object.ds_index != member.me_class.glob_object ||
          instance.ins_type.it_types.size() != 1 || instance.ins_type.it_types.front() == nullptr)
        return false;
      const Type* t = instance.ins_type.it_types.front();
      const Global<int32_t>* index = nullptr;
      if (const auto* ta = std::get_if<TA>(t)) index = &ta->type_symb.type_index;
      if (const auto* tas = std::get_if<TAS>(t)) index = &tas->type_symb.type_index;
      if (index != nullptr)
        return type && index->glob_module == type->glob_module && index->glob_object == type->glob_object;
      const auto* tb = std::get_if<TB>(t);
      return tb != nullptr && basic && tb->basic_type.index() == *basic;
    };
    auto in_module = [&](const CommonDefs& defs, int32_t module) -> bool {
      for (const ClassInstance& instance : defs.com_instance_defs) {
        if (!fits(instance)) continue;
        if (member.me_offset < 0 || static_cast<size_t>(member.me_offset) >= instance.ins_members.size()) {
          stop(EvalStatus::Malformed, "an instance without the member " + member.me_symb.id_name.str());
          return true;
        }
        const DefinedSymbol& m = instance.ins_members[static_cast<size_t>(member.me_offset)];
        const FunDef* fun = module == program_.main_module ? main_function(m.ds_index) : nullptr;
        if (fun == nullptr) {
          stop(EvalStatus::Unsupported, "the member " + member.me_symb.id_name.str() + " of an instance of another module");
          return true;
        }
        apply(function_callee(*fun), std::move(args));
        return true;
      }
      return false;
    };
    if (in_module(program_.ovi.ovi_common, program_.main_module)) return;
    for (size_t m = 0; m < program_.ovd_modules.size(); ++m)
      if (static_cast<int32_t>(m) != program_.main_module &&
          in_module(program_.ovd_modules[m].ovd_common, static_cast<int32_t>(m)))
        return;
    stop(EvalStatus::Unsupported, "no instance of the class of " + member.me_symb.id_name.str() + " for the value");
  }

  // A function without arguments is reduced once: its one node is shared by
  // every use.
  Node* caf(const FunDef& fun) {
    Node*& n = cafs_[&fun];
    if (n == nullptr) {
      n = make_node();
      n->kind = Node::Kind::CallThunk;
      n->callee = function_callee(fun);
    }
    return n;
  }

  // Note [Failures stop at the boundary of a call]
  // A case at the root of a body that matches nothing, and a FailExpr, fail
  // the alternative they stand in: the nearest enclosing case at the root
  // of the body takes its default, and a function's checked alternatives
  // try the next one. A failure never reaches the caller's cases: the body
  // of every call is reduced above a CallBoundary, which turns a failure
  // into "no match" of the function. A call at the root of an alternative
  // is a tail call: the frames above which it stands (the CaseRoot frames,
  // the alternatives of checked bodies, the boundary of the caller) would
  // only hand its value on, so they are popped first, and a tail-recursive
  // function runs in a stack of constant depth.
  void pop_tail_frames() {
    while (!stack_.empty()) {
      const Frame::Kind k = stack_.back().kind;
      if (k != Frame::Kind::CaseRoot && k != Frame::Kind::CallBoundary && k != Frame::Kind::Alternatives) break;
      stack_.pop_back();
    }
  }

  void enter_function(const FunDef& fun, std::vector<Node*> args) {
    ++calls_[&fun];
    const Formals formals = formals_of(fun);
    if (formals.args == nullptr) return;
    if (formals.args->size() != args.size()) {
      stop(EvalStatus::Malformed, fun.fun_symb.id_name.str() + " called with another number of arguments");
      return;
    }
    pop_tail_frames();
    push(Frame::Kind::CallBoundary).fun = &fun;
    Env* env = make_env();
    std::vector<Node*> strict;
    for (size_t i = 0; i < args.size(); ++i) {
      bind(env, (*formals.args)[i], args[i]);
      if (strict_argument(fun, i, args.size())) strict.push_back(args[i]);
    }
    if (strict.empty()) {
      start_body(fun, formals, env);
      return;
    }
    Frame& f = push(Frame::Kind::Force);
    f.nodes = std::move(strict);
    f.fun = &fun;
    f.env = env;
    f.next = 1;
    do_enter(f.nodes.front());
  }

  void start_body(const FunDef& fun, const Formals& formals, Env* env) {
    if (formals.rhs != nullptr) {
      do_eval(formals.rhs, env);
      return;
    }
    if (formals.alternatives == nullptr || formals.alternatives->empty()) {
      do_fail(nullptr);
      return;
    }
    Frame& f = push(Frame::Kind::Alternatives);
    f.fun = &fun;
    f.env = env;
    f.next = 1;
    do_eval((*formals.alternatives)[0].ca_first, env);
  }

  void enter_step(Node* n) {
    while (n->kind == Node::Kind::Ind) n = n->target;
    switch (n->kind) {
      case Node::Kind::Lit:
      case Node::Kind::Cons:
      case Node::Kind::Pap: do_return(n); return;
      case Node::Kind::ExprThunk:
        n->kind = Node::Kind::Blackhole;
        push(Frame::Kind::Update).node = n;
        do_eval(n->expr, n->env);
        return;
      case Node::Kind::CallThunk:
        n->kind = Node::Kind::Blackhole;
        push(Frame::Kind::Update).node = n;
        if (n->callee.kind == Callee::Kind::Function && n->args.empty()) {
          // A function without arguments: its body is reduced here, below
          // the update of its node.
          ++calls_[n->callee.fun];
          const Formals formals = formals_of(*n->callee.fun);
          if (formals.args == nullptr) return;
          push(Frame::Kind::CallBoundary).fun = n->callee.fun;
          start_body(*n->callee.fun, formals, make_env());
          return;
        }
        apply(n->callee, n->args);
        return;
      case Node::Kind::Blackhole: stop(EvalStatus::Loop, "a value needed while it is being reduced"); return;
      case Node::Kind::Ind: return;
    }
  }

  static bool same_constructor(const Global<DefinedSymbol>& pattern, const Node* v) {
    return pattern.glob_module == v->callee.module && pattern.glob_object.ds_index == v->callee.index;
  }

  Node* value_of(Node* n) {
    while (n->kind == Node::Kind::Ind) n = n->target;
    return n;
  }

  void take_alternative(const Expression* case_node, Env* env, const Expression* rhs) {
    Frame& f = push(Frame::Kind::CaseRoot);
    f.expr = case_node;
    f.env = env;
    do_eval(rhs, env);
  }

  void no_alternative(const Case& c, Env* env) {
    if (c.case_default) {
      do_eval(*c.case_default, env);
      return;
    }
    // The case itself fails, not one of its alternatives: the failure
    // goes to the enclosing cases.
    do_fail(nullptr);
  }

  void select_alternative(const Expression* case_node, Env* env, Node* v) {
    const Case& c = *get_boxed_if<CaseExpr>(case_node);
    auto algebraic = [&](AlgebraicAlternativesView patterns, bool overloaded_list) {
      if (v->kind != Node::Kind::Cons) {
        stop(EvalStatus::Malformed, "a case on constructors of a value that is no constructor");
        return;
      }
      for (const AlgebraicPattern& p : patterns) {
        bool match = same_constructor(p.ap_symbol, v);
        if (overloaded_list) {
          // The alternatives of an overloaded list name the overloaded cons
          // and nil; the value is one of the predefined lists.
          auto kind = list_constructors_.find(key(v->callee.module, v->callee.index));
          if (kind == list_constructors_.end()) {
            stop(EvalStatus::Unsupported, "a case on an overloaded list of another type");
            return;
          }
          match = (p.ap_symbol.glob_object.ds_arity > 0) == kind->second;
        }
        if (!match) continue;
        if (p.ap_vars.size() != v->args.size()) {
          stop(EvalStatus::Malformed, "an alternative of " + p.ap_symbol.glob_object.ds_ident.id_name.str() +
                                          " with another number of variables than its constructor");
          return;
        }
        for (size_t i = 0; i < v->args.size(); ++i) bind(env, p.ap_vars[i], v->args[i]);
        take_alternative(case_node, env, p.ap_expr);
        return;
      }
      no_alternative(c, env);
    };
    std::visit(overloaded{[&](const AlgebraicPatterns& a) { algebraic(a.patterns, false); },
                          [&](const OverloadedListPatterns& o) { algebraic(o.patterns, true); },
                          [&](const BasicPatterns& b) {
                            if (v->kind != Node::Kind::Lit) {
                              stop(EvalStatus::Malformed, "a case on literals of a value that is no literal");
                              return;
                            }
                            for (const BasicPattern& p : b.patterns) {
                              const std::optional<Lit> l = literal(p.bp_value);
                              if (!l) return;
                              if (same_literal(*l, v->lit)) {
                                take_alternative(case_node, env, p.bp_expr);
                                return;
                              }
                            }
                            no_alternative(c, env);
                          },
                          [&](const DynamicPatterns&) { stop(EvalStatus::Unsupported, "a case on dynamics"); },
                          [&](const NoPattern&) { no_alternative(c, env); }},
               c.case_guards);
  }

  static bool same_literal(const Lit& a, const Lit& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == LitKind::Int || a.kind == LitKind::Bool) return a.number == b.number;
    return a.text == b.text;
  }

  static bool same_ident(const Ident& a, const Ident& b) {
    return a.id_info.sameCell(b.id_info) && a.id_name.view() == b.id_name.view();
  }

  void fail_step() {
    if (fail_named_) {
      // A failure named after a case goes to that case when it is among the
      // enclosing cases at the root of this body; otherwise to the nearest.
      fail_named_ = false;
      for (size_t i = stack_.size(); i-- > 0;) {
        const Frame& f = stack_[i];
        if (f.kind == Frame::Kind::Alternatives) continue;
        if (f.kind != Frame::Kind::CaseRoot) break;
        const Case& c = *get_boxed_if<CaseExpr>(f.expr);
        if (c.case_ident && same_ident(*c.case_ident, fail_ident_)) {
          stack_.resize(i + 1);
          break;
        }
      }
      return;
    }
    Frame& f = stack_.back();
    switch (f.kind) {
      case Frame::Kind::CaseRoot: {
        const Case& c = *get_boxed_if<CaseExpr>(f.expr);
        Env* env = f.env;
        stack_.pop_back();
        if (c.case_default) do_eval(*c.case_default, env);
        return;
      }
      case Frame::Kind::Alternatives: {
        const Formals formals = formals_of(*f.fun);
        if (formals.alternatives != nullptr && f.next < formals.alternatives->size()) {
          do_eval((*formals.alternatives)[f.next++].ca_first, f.env);
          return;
        }
        stack_.pop_back();
        return;
      }
      case Frame::Kind::CallBoundary:
        stop(EvalStatus::NoMatch, "no alternative of " + f.fun->fun_symb.id_name.str() + " matches");
        return;
      default: stop(EvalStatus::NoMatch, "a case inside an expression matches nothing"); return;
    }
  }

  void return_step(Node* v) {
    Frame& f = stack_.back();
    switch (f.kind) {
      case Frame::Kind::Base: return;
      case Frame::Kind::Update:
        f.node->kind = Node::Kind::Ind;
        f.node->target = v;
        f.node->args.clear();
        stack_.pop_back();
        return;
      case Frame::Kind::Apply: {
        std::vector<Node*> more = std::move(f.nodes);
        stack_.pop_back();
        if (v->kind != Node::Kind::Pap) {
          stop(EvalStatus::Malformed, "a value that is no function applied to arguments");
          return;
        }
        std::vector<Node*> args = v->args;
        args.insert(args.end(), more.begin(), more.end());
        apply(v->callee, std::move(args));
        return;
      }
      case Frame::Kind::CaseScrut: {
        const Expression* c = f.expr;
        Env* env = f.env;
        stack_.pop_back();
        select_alternative(c, env, v);
        return;
      }
      case Frame::Kind::CaseRoot:
      case Frame::Kind::CallBoundary:
      case Frame::Kind::Alternatives: stack_.pop_back(); return;
      case Frame::Kind::Force:
        if (f.next < f.nodes.size()) {
          do_enter(f.nodes[f.next++]);
          return;
        }
        {
          const Expression* then = f.expr;
          const FunDef* fun = f.fun;
          Env* env = f.env;
          stack_.pop_back();
          if (fun == nullptr) {
            do_eval(then, env);
          } else {
            start_body(*fun, formals_of(*fun), env);
          }
        }
        return;
      case Frame::Kind::Select: select_step(f, v); return;
      case Frame::Kind::TupleSel: {
        const auto& t = std::get<TupleSelect>(*f.expr);
        stack_.pop_back();
        if (v->kind != Node::Kind::Cons || t.index < 0 || static_cast<size_t>(t.index) >= v->args.size()) {
          stop(EvalStatus::Malformed, "a tuple selection from a value that is no such tuple");
          return;
        }
        do_enter(v->args[static_cast<size_t>(t.index)]);
        return;
      }
      case Frame::Kind::RecordUpd: {
        const auto& u = std::get<RecordUpdate>(*f.expr);
        Env* env = f.env;
        stack_.pop_back();
        if (v->kind != Node::Kind::Cons) {
          stop(EvalStatus::Malformed, "an update of a value that is no record");
          return;
        }
        std::vector<Node*> fields = v->args;
        for (const FieldUpdate& field : u.fields) {
          // The fields the update leaves as they are.
          if (std::holds_alternative<NoBind>(*field.bind_src) || std::holds_alternative<EE>(*field.bind_src)) continue;
          const CommonDefs* defs = common_defs(field.bind_dst.glob_module);
          const int32_t s = field.bind_dst.glob_object.fs_index;
          if (defs == nullptr || s < 0 || static_cast<size_t>(s) >= defs->com_selector_defs.size()) {
            stop(EvalStatus::Malformed, "an update of a field that is not among its module's fields");
            return;
          }
          const int32_t number = defs->com_selector_defs[static_cast<size_t>(s)].sd_number;
          if (number < 0 || static_cast<size_t>(number) >= fields.size()) {
            stop(EvalStatus::Malformed, "an update of a field the record does not have");
            return;
          }
          fields[static_cast<size_t>(number)] = delayed(field.bind_src, env);
        }
        do_return(cons_node(v->callee, std::move(fields)));
        return;
      }
      case Frame::Kind::Match: {
        const auto& m = std::get<MatchExpr>(*f.expr);
        stack_.pop_back();
        if (v->kind != Node::Kind::Cons || !same_constructor(m.constructor, v)) {
          stop(EvalStatus::NoMatch, "a value matched against " + m.constructor.glob_object.ds_ident.id_name.str());
          return;
        }
        if (v->args.size() == 1) {
          do_enter(v->args.front());
        } else if (Node* tuple = tuple_node(v->args)) {
          do_return(tuple);
        }
        return;
      }
      case Frame::Kind::Cond: {
        const auto& c = std::get<Conditional>(*f.expr);
        Env* env = f.env;
        stack_.pop_back();
        if (v->kind != Node::Kind::Lit || v->lit.kind != LitKind::Bool) {
          stop(EvalStatus::Malformed, "a condition that is no Boolean");
          return;
        }
        if (v->lit.number != 0) {
          do_eval(c.if_then, env);
        } else if (c.if_else) {
          do_eval(*c.if_else, env);
        } else {
          do_fail(nullptr);
        }
        return;
      }
      case Frame::Kind::AndOr: {
        Node* second = f.node;
        const bool is_and = f.flag;
        stack_.pop_back();
        if (v->kind != Node::Kind::Lit || v->lit.kind != LitKind::Bool) {
          stop(EvalStatus::Malformed, "an operand of && or || that is no Boolean");
          return;
        }
        if ((v->lit.number != 0) == is_and) {
          do_enter(second);
        } else {
          do_return(v);
        }
        return;
      }
      case Frame::Kind::Dispatch: {
        const MemberDef& member = *f.member;
        std::vector<Node*> args = std::move(f.nodes);
        stack_.pop_back();
        dispatch_on(member, std::move(args), v);
        return;
      }
      case Frame::Kind::AbortMsg:
        stack_.pop_back();
        if (v->kind == Node::Kind::Lit && v->lit.kind == LitKind::String) {
          stop(EvalStatus::Aborted, std::string(v->lit.text));
        } else {
          stop(EvalStatus::Unsupported, "abort with a message that is no string denotation");
        }
        return;
    }
  }

  void select_step(Frame& f, Node* v) {
    const auto& s = std::get<ExprSelection>(*f.expr);
    const Selection& step = s.selections[f.next];
    const auto* r = std::get_if<RecordSelection>(&step);
    if (r == nullptr) {
      stop(EvalStatus::Unsupported, "a selection of an array element");
      return;
    }
    if (v->kind != Node::Kind::Cons || r->field_number < 0 ||
        static_cast<size_t>(r->field_number) >= v->args.size()) {
      stop(EvalStatus::Malformed, "a selection of a field the value does not have");
      return;
    }
    Node* field = v->args[static_cast<size_t>(r->field_number)];
    if (++f.next < s.selections.size()) {
      do_enter(field);
      return;
    }
    const bool unique = s.kind == SelectionKind::UniqueSelector;
    stack_.pop_back();
    if (unique) {
      // "r!f" gives the field and the record.
      if (Node* tuple = tuple_node({field, v})) do_return(tuple);
    } else {
      do_enter(field);
    }
  }

  // --- The printer --------------------------------------------------------

  // Note [One machine for every reduction]
  // The printer asks for the head normal form of one node at a time, each
  // from an empty stack of the machine, and keeps what is left to print on
  // a stack of its own; neither recurses along the value, so a list of a
  // million elements prints as a short one does. The steps of all the
  // reductions count against one limit.
  struct PrintItem {
    enum class Kind { Value, ListRest, Text };
    Kind kind = Kind::Value;
    Node* node = nullptr;
    bool atomic = false;
    std::string_view text;
  };

  void emit(std::string_view text) {
    if (out_.size() + text.size() > limits_.printed) {
      stop(EvalStatus::PrintLimit, "a normal form of more than " + std::to_string(limits_.printed) + " characters");
      return;
    }
    out_.append(text);
  }

  void emit_lit(const Lit& l) {
    switch (l.kind) {
      case LitKind::Int: emit(std::to_string(l.number)); return;
      case LitKind::Bool: emit(l.number != 0 ? "True" : "False"); return;
      default: emit(l.text); return;
    }
  }

  void print(Node* root) {
    std::vector<PrintItem> work;
    work.push_back(PrintItem{PrintItem::Kind::Value, root, false, {}});
    while (!work.empty() && !stopped()) {
      const PrintItem item = work.back();
      work.pop_back();
      if (item.kind == PrintItem::Kind::Text) {
        emit(item.text);
        continue;
      }
      Node* v = whnf(item.node);
      if (v == nullptr) return;
      v = value_of(v);
      if (item.kind == PrintItem::Kind::ListRest) {
        auto list = list_constructors_.find(key(v->callee.module, v->callee.index));
        if (v->kind != Node::Kind::Cons || list == list_constructors_.end()) {
          stop(EvalStatus::Malformed, "a list whose tail is no list");
          return;
        }
        if (!list->second) {
          emit("]");
          continue;
        }
        emit(",");
        work.push_back(PrintItem{PrintItem::Kind::ListRest, v->args.at(1), false, {}});
        work.push_back(PrintItem{PrintItem::Kind::Value, v->args.at(0), false, {}});
        continue;
      }
      switch (v->kind) {
        case Node::Kind::Lit: emit_lit(v->lit); break;
        case Node::Kind::Pap: emit("<function " + std::string(v->callee.name) + ">"); break;
        case Node::Kind::Cons: print_constructor(v, item.atomic, work); break;
        default: stop(EvalStatus::Malformed, "a node left unreduced"); return;
      }
    }
  }

  void print_constructor(Node* v, bool atomic, std::vector<PrintItem>& work) {
    const uint64_t k = key(v->callee.module, v->callee.index);
    if (auto list = list_constructors_.find(k); list != list_constructors_.end() && v->args.size() == 2) {
      emit("[");
      work.push_back(PrintItem{PrintItem::Kind::ListRest, v->args[1], false, {}});
      work.push_back(PrintItem{PrintItem::Kind::Value, v->args[0], false, {}});
      return;
    }
    if (auto list = list_constructors_.find(k); list != list_constructors_.end() && v->args.empty()) {
      emit("[]");
      return;
    }
    if (tuple_constructors_.contains(k)) {
      emit("(");
      work.push_back(PrintItem{PrintItem::Kind::Text, nullptr, false, ")"});
      for (size_t i = v->args.size(); i-- > 0;) {
        work.push_back(PrintItem{PrintItem::Kind::Value, v->args[i], false, {}});
        if (i > 0) work.push_back(PrintItem{PrintItem::Kind::Text, nullptr, false, ","});
      }
      return;
    }
    if (v->args.empty()) {
      emit(v->callee.name);
      return;
    }
    if (atomic) {
      emit("(");
      work.push_back(PrintItem{PrintItem::Kind::Text, nullptr, false, ")"});
    }
    emit(v->callee.name);
    for (size_t i = v->args.size(); i-- > 0;) {
      work.push_back(PrintItem{PrintItem::Kind::Value, v->args[i], true, {}});
      work.push_back(PrintItem{PrintItem::Kind::Text, nullptr, false, " "});
    }
  }

  const EvalProgram& program_;
  const EvalLimits& limits_;
  std::unordered_map<uint64_t, bool> list_constructors_;  // the predefined lists' constructors: whether a cons
  std::unordered_map<uint64_t, int32_t> tuple_constructors_;
  std::deque<Node> nodes_;
  std::deque<Env> envs_;
  Node spare_;
  Env spare_env_;
  int64_t made_ = 0;
  std::vector<Frame> stack_;
  std::unordered_map<const FunDef*, Node*> cafs_;
  std::unordered_map<const FunDef*, int64_t> calls_;
  int64_t steps_ = 0;
  int64_t deepest_ = 0;
  EvalStatus stop_ = EvalStatus::Value;
  std::string message_;
  std::string out_;
  Mode mode_ = Mode::Eval;
  const Expression* expr_ = nullptr;
  Env* env_ = nullptr;
  Node* node_ = nullptr;
  bool fail_named_ = false;
  Ident fail_ident_;
};

}  // namespace

EvalResult evaluate_start(const EvalProgram& program, const EvalLimits& limits) {
  Machine machine(program, limits);
  return machine.run();
}

}  // namespace ovc::test
