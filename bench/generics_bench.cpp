// Generic specialisation of a generated module: n algebraic types (three
// constructors each, one with two arguments of the type itself, every
// fourth type a record of two fields instead), a generic eq a :: a a ->
// Bool with a written case for Int and a derived case per type. The whole
// phase runs: representations, classes, instances, contexts. Reports types
// per second and the bytes allocated per type.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "core/containers.h"
#include "typing/generics1.h"
#include "typing/genericsupport.h"

namespace ovc {
namespace {

// Times specialise_generics on a module put together directly from syntax tree nodes, with no text
// parsed. The Module constructor adds the types first, then the generic, then its cases, because
// each later step refers to earlier entries by index. Everything lands in slot kMain of the
// per-module tables, and the heaps, the arena and the function list are shared through the one
// Module. The benchmark builds and deletes a Module per iteration while timing is paused, so that
// each measured call starts from unprocessed input.
constexpr int32_t kMain = 3;

// The per-module tables have four slots, so that kMain = 3 is a valid index; the generator fills
// only that last one. The arena is declared first and is therefore destroyed last, after the
// tables that point to its nodes.
struct Module {
  Arena arena;
  PredefinedIdents idents;
  PredefinedSymbols predefs{};
  std::vector<CommonDefs> modules = std::vector<CommonDefs>(4);
  TypeDefInfos td_infos = TypeDefInfos(4);
  Heaps heaps;
  ErrorAdmin error{File::memory(), {}, true};
  std::vector<OvdModule> ovd_modules = std::vector<OvdModule>(4);
  std::vector<FunDef> funs;
  std::vector<Group> groups;

  // Each call makes a new heap cell, also for a name used before. Occurrences of one variable must
  // therefore copy the same TypeVar, as add_type does with its a.
  TypeVar var(const std::string& name) {
    return TypeVar{arena.ident(name), heaps.hp_type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  }
  AType multi(const Type* t) { return AType{TypeAttribute(TA_Multi{}), t}; }
  // Needs only the index and the name, so a type can refer to itself before its definition has
  // been stored.
  AType self(int32_t index, const std::string& name, const TypeVar& a) {
    TypeSymbIdent s;
    s.type_ident = arena.ident(name);
    s.type_arity = 1;
    s.type_index = Global<int32_t>{index, kMain};
    return multi(arena.make<Type>(TA{s, {multi(arena.make<Type>(TV{a}))}}));
  }

  // The returned symbol holds the position among the constructors of the whole module, while
  // in_type counts within one type. T0 takes positions 0 to 2, T1 3 to 5, T2 6 to 8, and the
  // record T3 only 9; the first constructor of T4 then has position 10 but in_type 0.
  DefinedSymbol cons(const std::string& name, std::vector<AType> args, AType result, int32_t in_type, int32_t type) {
    ConsDef cd;
    cd.cons_symb = arena.ident(name);
    // The arity has to be read before args is moved away in the next step.
    cd.cons_type.edit().st_arity = static_cast<int32_t>(args.size());
    cd.cons_type.edit().st_args = std::move(args);
    cd.cons_type.edit().st_result = result;
    cd.cons_index = in_type;
    cd.cons_aux_index = type;
    CommonDefs& main = modules[kMain];
    main.com_cons_defs.push_back(std::move(cd));
    return DefinedSymbol{arena.ident(name), static_cast<int32_t>(main.com_cons_defs.back().cons_type->st_arity),
                         static_cast<int32_t>(main.com_cons_defs.size() - 1)};
  }

  // The index is taken before the definition is appended, and the constructors and self references
  // are built with it. Nothing else may be added to com_type_defs in between, or they would point
  // to the wrong type.
  void add_type(int32_t i) {
    CommonDefs& main = modules[kMain];
    const std::string name = "T" + std::to_string(i);
    const TypeVar a = var("a");
    const int32_t index = static_cast<int32_t>(main.com_type_defs.size());
    CheckedTypeDef def;
    def.td_name = arena.ident(name);
    def.td_arity = 1;
    def.td_args = {ATypeVar{TypeAttribute(TA_Multi{}), a}};
    const AType t = self(index, name, a);
    const AType va = multi(arena.make<Type>(TV{a}));
    const AType i32 = multi(arena.make<Type>(TB{BT_Int{}}));
    // True for T3, T7, T11 and so on. Their fields are numbered 0 and 1 in the order of the
    // constructor's arguments, va and i32.
    if (i % 4 == 3) {
      RecordType rec;
      rec.rt_constructor = cons("_" + name, {va, i32}, t, 0, index);
      rec.rt_fields = {FieldSymbol{arena.ident("f" + std::to_string(i)), Ident{}, 0},
                       FieldSymbol{arena.ident("g" + std::to_string(i)), Ident{}, 1}};
      def.td_rhs = std::move(rec);
    } else {
      AlgType alg;
      alg.constructors = {cons("A" + name, {}, t, 0, index), cons("B" + name, {va, i32}, t, 1, index),
                          cons("C" + name, {t, t}, t, 2, index)};
      def.td_rhs = std::move(alg);
    }
    main.com_type_defs.push_back(std::move(def));
    TypeDefInfo info;
    // One kind for the single type parameter. The entry is appended in step with com_type_defs, so
    // that one index serves both tables.
    info.tdi_kinds = {Kind(KindConst{})};
    td_infos[kMain].push_back(std::move(info));
  }

  // Adds the case and its function as a pair. The generic is referred to as entry 0 of
  // com_generic_defs, so it has to be the first one there.
  void add_case(const GenericDef& g, TypeCons type_cons, FunctionBody body) {
    CommonDefs& main = modules[kMain];
    GenericCaseDef gc;
    gc.gc_ident = g.gen_ident;
    gc.gc_second = g.gen_ident;
    gc.gc_generic = GlobalIndex{kMain, 0};
    gc.gc_fifth = NoPos{};
    gc.gc_type_cons = type_cons;
    FunDef f;
    f.fun_symb = genericIdentToFunIdent(g.gen_ident, type_cons, arena);
    f.fun_body = std::move(body);
    // The size before the append is the index the function will get: 0 for the case of Int, i + 1
    // for that of type Ti.
    gc.gc_body = GCB_FunIndex{static_cast<int32_t>(funs.size())};
    // Only a written body has arguments to count; a derived case keeps the default arity.
    if (const auto* tb = std::get_if<TransformedBody>(&f.fun_body)) f.fun_arity = static_cast<int32_t>(tb->tb_args.size());
    funs.push_back(std::move(f));
    main.com_gencase_defs.push_back(std::move(gc));
  }

  explicit Module(int32_t n) {
    for (int32_t i = 0; i < PD_NrOfPredefSymbols; ++i) predefs[static_cast<size_t>(i)] = {1, i};
    for (int32_t i = 0; i < n; ++i) add_type(i);
    const TypeVar a = var("a");
    GenericDef g;
    g.gen_ident = arena.ident("eq");
    g.gen_second = g.gen_ident;
    g.gen_type.st_vars = {a};
    g.gen_type.st_args = {multi(arena.make<Type>(TV{a})), multi(arena.make<Type>(TV{a}))};
    g.gen_type.st_arity = 2;
    g.gen_type.st_result = multi(arena.make<Type>(TB{BT_Bool{}}));
    g.gen_fifth = {a};
    GenericInfo info;
    info.gen_classes = empty_generic_class_table();
    // The heap cell must be set before g is copied into the module's definitions, since add_case
    // and the phase work with copies made after this.
    g.gen_ptr = heaps.hp_generic_heap.newPtr(std::move(info));
    modules[kMain].com_generic_defs.push_back(g);
    // The written function has three arguments, i before the two values, although the generic type
    // itself has arity 2. Its body is the constant True and uses none of them.
    std::vector<FreeVar> args;
    for (const char* name : {"i", "x", "y"})
      args.push_back(FreeVar{-1, arena.ident(name), heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{})), 0});
    add_case(g, TypeConsBasic{BT_Int{}},
             TransformedBody{args, arena.make<Expression>(BasicExpr{BasicValue(BVB{true})})});
    for (int32_t i = 0; i < n; ++i) {
      // The reference stays valid through the call below, because add_case appends to the
      // functions and cases but not to com_type_defs.
      const CheckedTypeDef& def = modules[kMain].com_type_defs[static_cast<size_t>(i)];
      TypeSymbIdent s;
      s.type_ident = def.td_name;
      s.type_arity = 1;
      s.type_index = Global<int32_t>{i, kMain};
      add_case(g, TypeConsSymb{s}, GeneratedBody{});
    }
  }
};

void BM_SpecialiseGenerics(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  size_t bytes = 0;
  size_t functions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Module* m = new Module(n);
    HashTable table;
    // The copy is made while timing is paused and before the memory reading, so neither figure
    // includes it; the call then takes it by move.
    CommonDefs main = m->modules[kMain];
    const size_t before = mallinfo2().uordblks;
    state.ResumeTiming();
    const std::vector<IndexRange> function_ranges;
    const Numbers used_modules = numbers_below(4);
    SpecialiseGenericsResult r = specialise_generics(SpecialiseGenericsContext{.ovd_modules = m->ovd_modules,
                                                                               .common_defs = m->modules,
                                                                               .main_common_defs = std::move(main),
                                                                               .fun_defs = m->funs,
                                                                               .function_ranges = function_ranges,
                                                                               .groups = m->groups,
                                                                               .td_infos = m->td_infos,
                                                                               .used_modules = used_modules,
                                                                               .hash_table = table,
                                                                               .predef_symbols = m->predefs,
                                                                               .predefined_idents = m->idents,
                                                                               .heaps = m->heaps,
                                                                               .main_module_index = kMain,
                                                                               .error = m->error,
                                                                               .arena = m->arena});
    state.PauseTiming();
    // Read while r and the Module are still alive, so the result counts as memory of the phase.
    // The value is overwritten per iteration, and the counters show the last one.
    bytes = mallinfo2().uordblks - before;
    functions = m->funs.size();
    if (!r.ok) state.SkipWithError("the phase reported an error");
    benchmark::DoNotOptimize(r);
    delete m;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["bytes_per_type"] = static_cast<double>(bytes) / n;
  state.counters["functions"] = static_cast<double>(functions);
}
BENCHMARK(BM_SpecialiseGenerics)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovc
