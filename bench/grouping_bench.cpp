// Grouping and transforming a generated module of checked functions, as
// module checking and the driver will: the macros expanded, the functions
// grouped with the macros they reach, lifted and transformed group by
// group, then grouped again by their recorded calls (after type inference)
// and by the calls found in their bodies (after fusion). Reported as
// functions per second for 10,000 and 20,000 functions, with the bytes of
// nodes made and of memory in use per function; both should stay flat.
//
// Every tenth function has a local function that uses one of its
// arguments; every function has two alternatives over a list (the second
// behind an alias let), applies one of ten macros and calls its neighbour,
// the last of every block of ten calling the block's first and the next
// block's.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "core/predef.h"
#include "core/syntax.h"
#include "transform/partition.h"
#include "transform/transform.h"

namespace {

using namespace ovc;

// Times the grouping and transforming passes on checked functions built as syntax trees in memory.
// GeneratedModule makes many small functions that call each other, and LongFunctions reuses its
// node builders for a few very long ones. The passes of one iteration share the module's function
// list, heaps and arena, and each continues from what the one before left there, so their order
// matters. A new module is therefore built for each iteration, with timing paused.
constexpr int32_t kMain = 3;
// The macros take the indices 0 to 9 of fun_defs, so the first function has index 10.
constexpr int32_t kMacros = 10;
constexpr PredefSymbolsForTransform kPredefs{{1, 146}, {1, 123}, {1, 124}};

// Owns the arena and heaps that its expressions point into, so no node may be used after the
// module is gone. The member functions counts neither macros nor local functions: for n = 20 it is
// 20, while fun_defs holds 10 + 20 + 2 = 32 entries.
struct GeneratedModule {
  Arena arena;
  SymbolHeap symbols;
  VarHeap vars;
  ExpressionHeap exprs;
  std::vector<FunDef> fun_defs;
  // Left empty by the generator, whose macros stand in fun_defs itself.
  std::vector<std::vector<FunDef>> macro_defs;
  int32_t first_function = kMacros;
  int32_t functions = 0;

  Ident ident(const std::string& name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  // Makes a new variable cell at each call. Copies of the FreeVar share that cell, and this ties
  // the uses to their variable; the tl of one function is thus distinct from the tl of another.
  FreeVar var(const std::string& name, int32_t level = -1) {
    return FreeVar{level, arena.ident(name), vars.newPtr(VarInfo(VI_Empty{})), 0};
  }
  const Expression* make(Expression e) { return arena.make<Expression>(std::move(e)); }
  // Chosen for a Case, which has to be made by case_node and not stored as a plain arena node.
  const Expression* make(Case c) { return case_node(arena, std::move(c)); }
  // Call this once per occurrence: each use gets its own expression cell, while all uses of v
  // share its variable cell.
  const Expression* use(const FreeVar& v) {
    return make(Var{BoundVar{v.fv_name, v.fv_info_ptr, exprs.newPtr(ExprInfo(EI_Empty{}))}});
  }
  const Expression* app(SymbKind kind, const std::string& name, std::vector<const Expression*> args) {
    ExprInfoPtr info;
    // A constructor application keeps the default pointer; functions and macros get a cell of
    // their own. The test has to come before kind is moved into the node.
    if (!std::holds_alternative<SK_Constructor>(kind)) info = exprs.newPtr(ExprInfo(EI_Empty{}));
    return make(App{SymbIdent{ident(name), std::move(kind)}, ExprArgs(arena, args), info});
  }
  const Expression* cons(const std::string& name, std::vector<const Expression*> args) {
    return app(SK_Constructor{Global<int32_t>{0, kMain}}, name, std::move(args));
  }
  // The index f selects the callee, and the name is made from that index. Function 1 is defined as
  // f1 but sits at index 12, so calls to it carry the name f12.
  const Expression* call(int32_t f, std::vector<const Expression*> args) {
    return app(SK_Function{Global<int32_t>{f, kMain}}, "f" + std::to_string(f), std::move(args));
  }
  // Builds a match with a single pattern and no default, so one such case covers only part of a
  // function and the rest must come from its other alternatives.
  const Expression* list_case(const Expression* e, Global<DefinedSymbol> c, std::vector<FreeVar> vs,
                              const Expression* rhs) {
    Case k;
    k.case_expr = e;
    k.case_guards = AlgebraicPatterns{Global<int32_t>{0, kMain},
                                      AlgebraicAlternatives(arena, {AlgebraicPattern{c, PatternVars(arena, vs), rhs, NoPos{}}})};
    k.case_info_ptr = exprs.newPtr(ExprInfo(EI_Empty{}));
    return make(std::move(k));
  }
  FunDef def(const std::string& name, std::vector<FreeVar> args, std::vector<const Expression*> alts,
             std::vector<FunctionCall> calls, FunKind kind) {
    FunDef d;
    d.fun_symb = ident(name);
    d.fun_arity = static_cast<int32_t>(args.size());
    d.fun_kind = kind;
    // Takes the current size as line number, which is the function's own index as long as the
    // caller appends the result next.
    d.fun_pos = Position(arena, FunPos{arena.name("Bench.ovi"), static_cast<int32_t>(fun_defs.size()), d.fun_symb.id_name});
    CheckedBody body{std::move(args),
                     CheckedAlternativeList::build(arena, alts.size(),
                                                [&](size_t i) { return CheckedAlternative{alts[i], NoPos{}}; })};
    d.fun_body = std::move(body);
    d.fun_info.fi_calls = std::move(calls);
    d.fun_info.fi_def_level = 0;
    return d;
  }

  explicit GeneratedModule(int32_t n) : functions(n) {
    for (int32_t m = 0; m < kMacros; ++m) {
      // The body is Pair (Add x y) x, so expansion meets a parameter used twice. The callers below
      // pass a variable for x and a call for y.
      FreeVar x = var("x"), y = var("y");
      fun_defs.push_back(def("M" + std::to_string(m), {x, y}, {cons("Pair", {cons("Add", {use(x), use(y)}), use(x)})},
                             {}, FK_Macro{}));
    }
    // The functions take the indices from kMacros on; every tenth is
    // followed by its local function.
    std::vector<int32_t> index_of(static_cast<size_t>(n));
    // The indices are worked out in advance because functions call ahead. Function 0 gets 10 and
    // its local 11, functions 1 to 9 get 12 to 20, function 10 gets 21 and its local 22. The
    // second loop must append in exactly this order.
    int32_t next = kMacros;
    for (int32_t i = 0; i < n; ++i) {
      index_of[static_cast<size_t>(i)] = next++;
      if (i % 10 == 0) ++next;
    }
    const Global<DefinedSymbol> nil{DefinedSymbol{ident("Nil"), 0, 0}, kMain};
    const Global<DefinedSymbol> cons_symbol{DefinedSymbol{ident("Cons"), 2, 1}, kMain};
    for (int32_t i = 0; i < n; ++i) {
      const int32_t self = index_of[static_cast<size_t>(i)];
      // Function 3 calls 4, and 9 calls 0, so a full block is one cycle of ten. With n = 25 the
      // last function would wrap round to function 0 and join all blocks into one cycle; a
      // multiple of ten keeps them apart.
      const int32_t neighbour = index_of[static_cast<size_t>(i % 10 == 9 ? i - 9 : (i + 1) % n)];
      const int32_t macro = i % kMacros;
      // Only x gets level 1; it is the variable that the local function takes from outside.
      FreeVar x = var("x", 1), ys = var("ys"), t = var("t"), h = var("h"), tl = var("tl");
      // Has to name each function and macro the body reaches, since grouping by recorded calls
      // reads this list. Each call added to rest below is therefore recorded here too.
      std::vector<FunctionCall> calls{FunCall{neighbour, 0}, FunCall{macro, 0}};
      const Expression* first =
          list_case(use(ys), nil, {},
                    app(SK_OviMacro{macro}, "M" + std::to_string(macro), {use(x), call(neighbour, {use(x), use(ys)})}));
      const Expression* rest = call(neighbour, {cons("Add", {use(h), use(x)}), use(tl)});
      // The second test keeps the index inside index_of: with n = 20, function 9 calls function
      // 10, but function 19 has no next block.
      if (i % 10 == 9 && i + 1 < n) {
        const int32_t next_block = index_of[static_cast<size_t>(i + 1)];
        rest = cons("Both", {rest, call(next_block, {use(x), use(tl)})});
        calls.push_back(FunCall{next_block, 0});
      }
      if (i % 10 == 0) {
        // The local function stands right after its owner, hence self + 1. Only h is passed
        // although its body also uses x, which lifting has to supply.
        rest = cons("With", {rest, app(SK_Function{Global<int32_t>{self + 1, kMain}}, "l", {use(h)})});
        calls.push_back(FunCall{self + 1, 0});
      }
      // The case is on t, which is bound to ys, so the two alternatives are seen to match on the
      // same list only once the alias is resolved.
      Let let{{}, LetBinds(arena, {LetBind{t, use(ys), NoPos{}}}), list_case(use(t), cons_symbol, {h, tl}, rest),
              exprs.newPtr(ExprInfo(EI_Empty{})), NoPos{}};
      fun_defs.push_back(def("f" + std::to_string(i), {x, ys}, {first, make(std::move(let))}, std::move(calls),
                             FK_Function{}));
      if (i % 10 == 0) {
        FreeVar z = var("z");
        // Here x stands as the FreeVar itself, not as a bound use with an expression cell. The
        // same variable must be listed in fi_free_vars below.
        FunDef local = def("l" + std::to_string(i), {z}, {cons("Add", {make(x), use(z)})}, {}, FK_Function{});
        local.fun_info.fi_def_level = 1;
        local.fun_info.fi_free_vars = {x};
        fun_defs.push_back(std::move(local));
      }
    }
  }
};

// Counts the allocated bytes of the whole process, so only the difference of two readings says
// something about a pass.
size_t heap_in_use() { return mallinfo2().uordblks; }

void groupAndTransform(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const PredefinedIdents idents;
  PredefinedSymbols predef_symbols{};
  double node_bytes = 0;
  double heap_bytes = 0;
  size_t groups = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto module = std::make_unique<GeneratedModule>(n);
    ErrorAdmin error{File::memory(), {}, true};
    const size_t arena_before = module->arena.bytesUsed();
    const size_t heap_before = heap_in_use();
    const int32_t end = static_cast<int32_t>(module->fun_defs.size());
    state.ResumeTiming();

    expand_group_macros(MacroRangeKind::ImplementationModule, 0, kMacros, kMain, kPredefs, module->fun_defs,
                        module->macro_defs, module->vars, module->exprs, module->symbols, error, idents,
                        module->arena);
    std::vector<Group> checked = partition_macros({{kMacros, end}}, kMain, kPredefs, module->fun_defs,
                                                  module->macro_defs, module->vars, module->exprs, module->symbols,
                                                  error, idents, module->arena);
    // The size is read again, so that functions appended since end was taken fall inside the
    // ranges of both regroupings.
    const int32_t all = static_cast<int32_t>(module->fun_defs.size());
    // Neither inference nor fusion runs here; the two regroupings work on the functions as
    // partition_macros left them.
    std::vector<Group> typed = partition_functions(module->fun_defs, {{kMacros, all}});
    std::vector<Group> fused = partition_functions_and_macros({{kMacros, all}}, kMain, 0, 0,
                                                              RegroupContext{.fun_defs = module->fun_defs,
                                                                             .predef_symbols = predef_symbols,
                                                                             .var_heap = module->vars,
                                                                             .expression_heap = module->exprs,
                                                                             .error = error,
                                                                             .predefined_idents = idents,
                                                                             .arena = module->arena});

    state.PauseTiming();
    if (!error.ea_ok) state.SkipWithError(error.ea_file.contents().substr(0, 300).c_str());
    // Sums the three groupings, so one function can be counted in three groups.
    groups = checked.size() + typed.size() + fused.size();
    node_bytes = static_cast<double>(module->arena.bytesUsed() - arena_before);
    // The three group lists are still alive at this point and are part of the figure.
    heap_bytes = static_cast<double>(heap_in_use() - heap_before);
    // Freed by hand while timing is paused; left to the end of the scope, the release would be
    // timed.
    module.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["functions"] = n;
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["node_bytes_per_function"] = node_bytes / n;
  state.counters["heap_bytes_per_function"] = heap_bytes / n;
}

BENCHMARK(groupAndTransform)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Three long functions of n alternatives (or elements) each: h on one
// variable, h 0 = 0; h 1 = 1; ...; g of guarded alternatives, g x | p x 0 =
// 0 | p x 1 = 1 ..., which merge into a chain of n defaults; and t, a list
// of 5n elements, a chain of as many conses. Reported as milliseconds and
// bytes per alternative; both should stay flat as n grows.
struct LongFunctions : GeneratedModule {
  // The base constructor makes its ten macros even for 0 functions, so the list is cleared to
  // start at index 0. The order of the appends is then fixed: h is 0, g 1, t 2 and p 3.
  explicit LongFunctions(int32_t n) : GeneratedModule(0) {
    fun_defs.clear();
    first_function = 0;
    FreeVar v = var("v");
    std::vector<const Expression*> on_v;
    for (int32_t i = 0; i < n; ++i) on_v.push_back(basic_case(use(v), BasicValue(BVInt{i}), number(i)));
    fun_defs.push_back(def("h", {v}, on_v, {}, FK_Function{}));
    FreeVar x = var("x");
    std::vector<const Expression*> guarded;
    // Each guard calls index 3, which is p, appended last below. The call is recorded once for all
    // n guards.
    for (int32_t i = 0; i < n; ++i)
      guarded.push_back(basic_case(call(3, {use(x), number(i)}), BasicValue(BVB{true}), number(i)));
    // The last alternative has no guard and ends the chain of defaults.
    guarded.push_back(number(n));
    fun_defs.push_back(def("g", {x}, guarded, {FunCall{3, 0}}, FK_Function{}));
    const Expression* list = cons("Nil", {});
    // Built from the back, i running from 5n - 1 down to 0, so that element 0 ends up at the head.
    // For n = 10,000 the conses nest 50,000 deep.
    for (int32_t i = 5 * n; i-- > 0;) list = cons("Cons", {number(i), list});
    fun_defs.push_back(def("t", {}, {list}, {}, FK_Function{}));
    FreeVar a = var("a"), b = var("b");
    fun_defs.push_back(def("p", {a, b}, {use(a)}, {}, FK_Function{}));
  }
  const Expression* number(int32_t i) { return make(BasicExpr{BasicValue(BVInt{i})}); }
  const Expression* basic_case(const Expression* e, BasicValue value, const Expression* rhs) {
    Case k;
    k.case_expr = e;
    // Any value other than a Bool is labelled Int, so only these two kinds may be passed. The kind
    // is read before value is moved into the pattern.
    const BasicType type = std::holds_alternative<BVB>(value) ? BasicType(BT_Bool{}) : BasicType(BT_Int{});
    k.case_guards = BasicPatterns{type, BasicAlternatives(arena, {BasicPattern{std::move(value), rhs, NoPos{}}})};
    k.case_info_ptr = exprs.newPtr(ExprInfo(EI_Empty{}));
    return make(std::move(k));
  }
};

void mergeLongFunctions(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const PredefinedIdents idents;
  double heap_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto module = std::make_unique<LongFunctions>(n);
    ErrorAdmin error{File::memory(), {}, true};
    const size_t heap_before = heap_in_use();
    const int32_t end = static_cast<int32_t>(module->fun_defs.size());
    state.ResumeTiming();

    // With no macros present the range starts at 0 and there is no expansion step. The returned
    // groups are dropped at once, so the memory figure below covers only what the module retains.
    partition_macros({{0, end}}, kMain, kPredefs, module->fun_defs, module->macro_defs, module->vars, module->exprs,
                     module->symbols, error, idents, module->arena);

    state.PauseTiming();
    if (!error.ea_ok) state.SkipWithError(error.ea_file.contents().substr(0, 300).c_str());
    heap_bytes = static_cast<double>(heap_in_use() - heap_before);
    module.reset();
    state.ResumeTiming();
  }
  // One item stands for an alternative of h together with one of g and five list elements of t.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["alternatives"] = n;
  state.counters["heap_bytes_per_alternative"] = heap_bytes / n;
}

BENCHMARK(mergeLongFunctions)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
