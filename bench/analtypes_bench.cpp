// The four analyses of type definitions on a generated program of n type
// definitions in the module being compiled (n/4 each of self-recursive
// algebraic types, synonyms of applications of earlier types, records with
// strict fields, and types of a constructor parameter), with one class per
// 20 definitions and one typed function per 2 definitions. Each analysis is
// timed on its own ("group", "props", "classes", "all", in seconds per run)
// and the whole per definition ("per_def"); the times should grow linearly
// with n.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "check/analtypes.h"
#include "core/containers.h"

namespace ovc {
namespace {

// Index of the module being compiled. It picks the slot in ovd and in common_defs, and it is the
// module half of every reference to a T type, while List lives in module 0.
constexpr int32_t kMain = 1;

// Builds the whole input in its constructor, by hand and without a parser. The private helpers put
// names and type nodes into the arena and definitions into the tables, and definitions refer to
// each other by module and index, so the order in which they are added matters.
class Generated {
 public:
  // Declared first and therefore destroyed last, after the tables whose types point into it.
  Arena arena;
  TypeHeaps heaps;
  // Two entries: ovd[0] receives List, and ovd[1], the slot of kMain, stays empty, so the compiled
  // module has no types of its own in a definition module.
  std::vector<OvdModule> ovd{2};
  CommonDefs icl;
  std::vector<FunDef> functions;
  ExpressionHeap expr_heap;
  GenericHeap generic_heap;

  explicit Generated(int32_t n) {
    // List a = Cons a (List a) | Nil, in module 0.
    const int32_t list = add_type(ovd[0].ovd_common, 0, "List", 1);
    {
      CheckedTypeDef& td = ovd[0].ovd_common.com_type_defs[static_cast<size_t>(list)];
      const Type* a = tv(td.td_args[0].atv_variable);
      algebraic(ovd[0].ovd_common, 0, list, {{multi(a), multi(app(0, list, "List", {multi(a)}))}, {}}, {false, false});
    }
    // Each pass must add exactly one type. Then the index that add_type returns equals i, and the
    // references below to i - 1, i - 2 and i - 3 hit the types they name.
    for (int32_t i = 0; i < n; ++i) {
      const std::string name = "T" + std::to_string(i);
      switch (i % 4) {
        case 0: {  // T a = C a (T a) | N
          const int32_t d = add_type(icl, kMain, name, 1);
          const Type* a = tv(icl.com_type_defs[static_cast<size_t>(d)].td_args[0].atv_variable);
          algebraic(icl, kMain, d, {{multi(a), multi(app(kMain, d, name, {multi(a)}))}, {}}, {false, false});
          break;
        }
        case 1: {  // S a :== T(i-1) (List a)
          const int32_t d = add_type(icl, kMain, name, 1);
          CheckedTypeDef& td = icl.com_type_defs[static_cast<size_t>(d)];
          const Type* a = tv(td.td_args[0].atv_variable);
          // For i = 5 this is T4 (List a). As i % 4 is 1, i - 1 is always one of the
          // self-recursive types, which take one argument.
          const Type* rhs = app(kMain, i - 1, "T" + std::to_string(i - 1), {multi(app(0, list, "List", {multi(a)}))});
          td.td_rhs = SynType{multi(rhs)};
          // Written out by hand because only algebraic() gathers the used types, and a synonym
          // does not pass through it. GlobalIndex takes the module first.
          td.td_used_type_defs() = {GlobalIndex{kMain, i - 1}, GlobalIndex{0, list}};
          break;
        }
        case 2: {  // R = R !(S(i-1) Int) (T(i-2) Int)
          const int32_t d = add_type(icl, kMain, name, 0);
          // For i = 6 the fields are T5 Int, an application of a synonym, and T4 Int, an
          // application of the algebraic type behind that synonym.
          const Type* s = app(kMain, i - 1, "T" + std::to_string(i - 1), {multi(Int())});
          const Type* t = app(kMain, i - 2, "T" + std::to_string(i - 2), {multi(Int())});
          algebraic(icl, kMain, d, {{multi(s), multi(t)}}, {true});
          break;
        }
        default: {  // M f = M (f Int) (T(i-3) Int)
          const int32_t d = add_type(icl, kMain, name, 1);
          const TypeVar f = icl.com_type_defs[static_cast<size_t>(d)].td_args[0].atv_variable;
          // The variable heads an application here, so f has to be of a kind that takes an
          // argument, unlike the parameters in the other cases.
          const Type* fi = type(TConsVarApp{ConsVariable(CV{f}), {multi(Int())}});
          const Type* t = app(kMain, i - 3, "T" + std::to_string(i - 3), {multi(Int())});
          algebraic(icl, kMain, d, {{multi(fi), multi(t)}}, {false});
          break;
        }
      }
    }
    // Classes C c where m :: c Int -> T0 Int, each the superclass of the next.
    for (int32_t c = 0; c < n / 20; ++c) {
      ClassDef cd;
      cd.class_name = arena.ident("C" + std::to_string(c));
      cd.class_args = {var("c")};
      cd.class_arity = 1;
      // The context names the class before, so the superclasses form one chain through all
      // classes: 125 long for n = 2500 and 2000 long for n = 40000.
      if (c > 0) {
        TCClass super;
        super.glob_object = DefinedSymbol{arena.ident("C" + std::to_string(c - 1)), 1, c - 1};
        super.glob_module = kMain;
        cd.class_context().push_back(TypeContext{TypeContextClass(super), {tv(cd.class_args[0])}, VarInfoPtr()});
      }
      MemberDef md;
      md.me_symb = arena.ident("m" + std::to_string(c));
      // The member reuses the class's own variable, with the same info pointer. A new var("c")
      // would be a different variable of the same name.
      md.me_type.st_vars = cd.class_args;
      md.me_type.st_args = {multi(type(TConsVarApp{ConsVariable(CV{cd.class_args[0]}), {multi(Int())}}))};
      md.me_type.st_result = multi(app(kMain, 0, "T0", {multi(Int())}));
      // The current size is the index md gets from the push_back below, so this must come before
      // it.
      cd.class_members.push_back(DefinedSymbol{md.me_symb, 1, static_cast<int32_t>(icl.com_member_defs.size())});
      icl.com_member_defs.push_back(std::move(md));
      icl.com_class_defs.push_back(std::move(cd));
    }
    // Functions f :: a (List a) -> T(k) a for the self-recursive T(k).
    for (int32_t k = 0; k < n / 2; ++k) {
      FunDef f;
      f.fun_symb = arena.ident("f" + std::to_string(k));
      TypeVar a = var("a");
      SymbolType st;
      st.st_vars = {a};
      st.st_args = {multi(tv(a)), multi(app(0, list, "List", {multi(tv(a))}))};
      st.st_arity = 2;
      // Rounds 2k down to a multiple of 4, where the self-recursive types are: k = 2 and k = 3
      // both give 4. As 2k is at most n - 2, the index stays below n.
      const int32_t t = (k * 2) / 4 * 4;
      st.st_result = multi(app(kMain, t, "T" + std::to_string(t), {multi(tv(a))}));
      f.fun_type = st;
      functions.push_back(std::move(f));
    }
    // The dictionary types of the classes, after the type definitions.
    for (size_t c = 0; c < icl.com_class_defs.size(); ++c) add_type(icl, kMain, "dict", 0);
  }

 private:
  // Every call makes a new info cell, so two variables of one name are distinct. To use the same
  // variable twice, copy the TypeVar.
  TypeVar var(const std::string& name) {
    return TypeVar{arena.ident(name), heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  }
  const Type* type(Type t) { return arena.make<Type>(std::move(t)); }
  const Type* tv(const TypeVar& v) { return type(TV{v}); }
  const Type* Int() { return type(TB{BT_Int{}}); }
  static AType multi(const Type* t) { return AType{TypeAttribute(TA_Multi{}), t}; }
  const Type* app(int32_t module, int32_t index, const std::string& name, std::vector<AType> args) {
    TypeSymbIdent s;
    s.type_ident = arena.ident(name);
    // Has to be read before args is moved into the node.
    s.type_arity = static_cast<int32_t>(args.size());
    // Global takes the index first and the module second, the reverse of this function's
    // parameters and of GlobalIndex.
    s.type_index = Global<int32_t>{index, module};
    return type(TA{s, std::move(args)});
  }
  // Returns the index of the new definition. The push_back may move the table, so a reference to
  // an earlier definition must be taken again after this call.
  int32_t add_type(CommonDefs& defs, int32_t, const std::string& name, int arity) {
    CheckedTypeDef td;
    td.td_name = arena.ident(name);
    for (int k = 0; k < arity; ++k) td.td_args.push_back(ATypeVar{TA_Multi{}, var("a" + std::to_string(k))});
    td.td_arity = arity;
    // Stands until the caller fills in the right-hand side; the "dict" types keep it.
    td.td_rhs = UnknownType{};
    td.td_attribute = TA_Multi{};
    defs.com_type_defs.push_back(std::move(td));
    return static_cast<int32_t>(defs.com_type_defs.size() - 1);
  }
  // Walks a type and appends each type constructor it names once, in order of first use. For C a
  // (T4 a) the result is T4 alone, so a recursive type lists itself.
  void collect(const Type* t, CompactVector<GlobalIndex>& uses) {
    if (const auto* a = std::get_if<TA>(t)) {
      GlobalIndex g{a->type_symb.type_index.glob_module, a->type_symb.type_index.glob_object};
      bool seen = false;
      for (const GlobalIndex& u : uses) seen = seen || (u.gi_module == g.gi_module && u.gi_index == g.gi_index);
      if (!seen) uses.push_back(g);
      // Arguments are visited even when the head was seen before, since they may name new types.
      for (const AType& x : a->type_args) collect(x.at_type, uses);
    } else if (const auto* c = std::get_if<TConsVarApp>(t)) {
      for (const AType& x : c->type_args) collect(x.at_type, uses);
    }
  }
  void algebraic(CommonDefs& defs, int32_t, int32_t d, std::vector<std::vector<AType>> constructors,
                 std::vector<bool> strict_first) {
    AlgType alg;
    // Stays valid throughout, because the loop grows only com_cons_defs.
    CheckedTypeDef& td = defs.com_type_defs[static_cast<size_t>(d)];
    for (size_t c = 0; c < constructors.size(); ++c) {
      ConsDef cd;
      cd.cons_symb = arena.ident("K");
      cd.cons_type.edit().st_args = constructors[c];
      cd.cons_type.edit().st_arity = static_cast<int32_t>(constructors[c].size());
      cd.cons_type.edit().st_result = multi(Int());
      // strict_first may be shorter than the list of constructors; those beyond its end get no
      // strictness.
      if (c < strict_first.size() && strict_first[c]) cd.cons_type.edit().st_args_strictness = Strict(1);
      // All constructors add to the one list, so a type used by two of them is still entered once.
      for (const AType& a : constructors[c]) collect(a.at_type, td.td_used_type_defs());
      alg.constructors.push_back(
          DefinedSymbol{cd.cons_symb, cd.cons_type->st_arity, static_cast<int32_t>(defs.com_cons_defs.size())});
      defs.com_cons_defs.push_back(std::move(cd));
    }
    td.td_rhs = std::move(alg);
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The analyses form a chain: grouping yields the definitions, groups and type infos that the later
// ones read, and the kinds of classes go into the last. The counters come from the t0 to t3
// clocks, not from the benchmark's own timer.
void BM_AnalysesOfTypeDefinitions(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  double group = 0, props = 0, classes = 0, all = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    // Made anew for each run, as the analyses work on its heaps and tables.
    Generated g(n);
    ErrorAdmin error{File::memory(), {}, true};
    // Bits 0 and 1 stand for the two modules, List's and kMain.
    const Numbers used(0b11, Numbers());
    state.ResumeTiming();

    auto t0 = std::chrono::steady_clock::now();
    GroupAndExpandResult first = group_and_expand_type_defs(used, g.icl, kMain, g.ovd, g.heaps, g.arena, error);
    std::vector<CommonDefs> common_defs = std::move(first.common_defs);
    // The main module's definitions come back apart from the others and must be in their slot
    // before the next analyses index common_defs. The move counts towards "group".
    common_defs[kMain] = std::move(first.main_common_defs);
    group += seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    compute_type_definition_properties(common_defs, first.groups, g.ovd[kMain].ovd_common.com_type_defs, first.td_infos,
                                       g.heaps.th_vars, error, kMain);
    props += seconds_since(t1);
    auto t2 = std::chrono::steady_clock::now();
    ClassKinds class_kinds = infer_kinds_of_classes(used, common_defs, first.td_infos, g.heaps.th_vars, error);
    classes += seconds_since(t2);
    auto t3 = std::chrono::steady_clock::now();
    // One range over all functions, 1250 of them for n = 2500.
    const std::vector<IndexRange> function_ranges{IndexRange{0, static_cast<int32_t>(g.functions.size())}};
    infer_kinds_of_all_definitions(InferKindsContext{.main_module_index = kMain,
                                                     .module_bound = 0,
                                                     .used_modules = used,
                                                     .function_ranges = function_ranges,
                                                     .common_defs = common_defs,
                                                     .fun_defs = g.functions,
                                                     .ovd_modules = g.ovd,
                                                     .td_infos = first.td_infos,
                                                     .class_kinds = class_kinds,
                                                     .th_vars = g.heaps.th_vars,
                                                     .expr_heap = g.expr_heap,
                                                     .generic_heap = g.generic_heap,
                                                     .error = error});
    all += seconds_since(t3);
    // Sticky: each run has its own ErrorAdmin, so one failed run is enough to have the benchmark
    // report an error after the loop.
    ok = ok && error.ea_ok;

    state.PauseTiming();
    // The program and its results are given up outside the clock.
    { [[maybe_unused]] auto gone = std::move(common_defs); }
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the generated program has errors");
  const auto runs = static_cast<double>(state.iterations());
  state.counters["group"] = group / runs;
  state.counters["props"] = props / runs;
  state.counters["classes"] = classes / runs;
  state.counters["all"] = all / runs;
  // Divided by n, the T types alone, though the time also covers classes, functions and "dict"
  // types: 0.05 s a run at n = 2500 gives 0.00002. With linear growth this stays flat.
  state.counters["per_def"] = (group + props + classes + all) / runs / n;
}

// Each size doubles the one before, so linear analyses should about double their times from row to
// row. All sizes are multiples of 20, which keeps the mix of types, classes and functions the
// same.
BENCHMARK(BM_AnalysesOfTypeDefinitions)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovc
