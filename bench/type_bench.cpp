// Type inference of a generated module of transformed functions, component
// by component, as the type pass runs it. Reported as functions per second
// for 10,000 and 20,000 functions, with the bytes of nodes made and of
// memory in use per function; all three should stay flat as the module
// doubles.
//
// The functions come in components of ten mutually recursive ones. Each is
//   f x n = case n of 1 -> x; _ -> let z = p x n in next z n
// where next is the following function of its component (the last one's is
// the first) and p the first function of the previous component, whose
// derived type is instantiated afresh at every use. Every function derives
// a -> Int -> a.
//
// A second case measures the attribute coercion store alone (below).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "core/predef.h"
#include "core/syntax.h"
#include "typing/type_records.h"
#include "typing/unitype.h"

namespace {

using namespace ovc;

constexpr int32_t kMain = 3;
constexpr int32_t kBlock = 10;

struct GeneratedModule {
  Arena arena;
  SymbolHeap symbols;
  Heaps heaps;
  std::vector<FunDef> fun_defs;
  std::vector<Group> components;

  Ident ident(const std::string& name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  FreeVar var(const std::string& name) {
    return FreeVar{-1, arena.ident(name), heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{})), 0};
  }
  const Expression* make(Expression e) { return arena.make<Expression>(std::move(e)); }
  const Expression* make(Case c) { return case_node(arena, std::move(c)); }
  const Expression* use(const FreeVar& v) {
    return make(Var{BoundVar{v.fv_name, v.fv_info_ptr, heaps.hp_expression_heap.newPtr(ExprInfo(EI_Empty{}))}});
  }
  const Expression* call(int32_t f, std::vector<const Expression*> args) {
    return make(App{SymbIdent{ident("f" + std::to_string(f)), SK_Function{Global<int32_t>{f, kMain}}},
                    ExprArgs(arena, args), heaps.hp_expression_heap.newPtr(ExprInfo(EI_Empty{}))});
  }

  explicit GeneratedModule(int32_t n) {
    for (int32_t f = 0; f < n; ++f) {
      const int32_t block = f / kBlock * kBlock;
      const int32_t next = f + 1 < block + kBlock && f + 1 < n ? f + 1 : block;
      const FreeVar x = var("x"), k = var("n"), z = var("z");
      const Expression* src = block == 0 ? use(x) : call(block - kBlock, {use(x), use(k)});
      Let let{{}, LetBinds(arena, {LetBind{z, src, NoPos{}}}), call(next, {use(z), use(k)}),
              heaps.hp_expression_heap.newPtr(ExprInfo(EI_Empty{})), NoPos{}};
      Case kase;
      kase.case_expr = use(k);
      kase.case_guards = BasicPatterns{BasicType(BT_Int{}),
                                       BasicAlternatives(arena, {BasicPattern{BasicValue(BVInt{1}), use(x), NoPos{}}})};
      kase.case_default = make(std::move(let));
      kase.case_info_ptr = heaps.hp_expression_heap.newPtr(ExprInfo(EI_Empty{}));
      FunDef d;
      d.fun_symb = ident("f" + std::to_string(f));
      d.fun_arity = 2;
      d.fun_kind = FK_Function{};
      d.fun_pos = Position(arena, FunPos{arena.name("Bench.ovi"), f + 1, d.fun_symb.id_name});
      d.fun_body = TransformedBody{{x, k}, make(std::move(kase))};
      d.fun_info.fi_local_vars = {z};
      fun_defs.push_back(std::move(d));
      if (f == block) components.push_back(Group{{}});
      components.back().gr_members.push_back(f);
    }
  }
};

size_t heap_in_use() { return mallinfo2().uordblks; }

void typeModule(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const PredefinedIdents idents;
  double node_bytes = 0;
  double heap_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto module = std::make_unique<GeneratedModule>(n);
    std::vector<OvdModule> ovd_modules(kMain + 1);
    ovd_modules[kMain].ovd_name = module->ident("Bench");
    TypeDefInfos td_infos(kMain + 1);
    PredefinedSymbols predef{};
    ErrorAdmin error{File::memory(), {}, true};
    File out = File::memory();
    const size_t arena_before = module->arena.bytesUsed();
    const size_t heap_before = heap_in_use();
    state.ResumeTiming();

    const CommonDefs main_common_defs;
    const std::vector<Declaration> imported;
    const IndexRange specials;
    const std::vector<IndexRange> generic_ranges;
    // Every module's definitions, the main module's own at its index.
    std::vector<CommonDefs> common_defs;
    for (const OvdModule& m : ovd_modules) common_defs.push_back(m.ovd_common);
    common_defs.at(kMain) = main_common_defs;
    const TypeModuleResult r = type_module(module->components, TypePassContext{.fun_defs = module->fun_defs,
                                                                               .list_option = No,
                                                                               .common_defs = common_defs,
                                                                               .imported = imported,
                                                                               .ovd_modules = ovd_modules,
                                                                               .td_infos = td_infos,
                                                                               .heaps = module->heaps,
                                                                               .predef_symbols = predef,
                                                                               .main_module_index = kMain,
                                                                               .special_functions = specials,
                                                                               .generic_ranges = generic_ranges,
                                                                               .error = error,
                                                                               .out_file = out,
                                                                               .predefined_idents = idents,
                                                                               .arena = module->arena});

    state.PauseTiming();
    if (!r.ok) state.SkipWithError(error.ea_file.contents().substr(0, 300).c_str());
    node_bytes = static_cast<double>(module->arena.bytesUsed() - arena_before);
    heap_bytes = static_cast<double>(heap_in_use() - heap_before);
    module.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["functions"] = n;
  state.counters["node_bytes_per_function"] = node_bytes / n;
  state.counters["heap_bytes_per_function"] = heap_bytes / n;
}

BENCHMARK(typeModule)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The attribute coercion store alone, as a long run of guards or the derived
// cases of a type with many constructors fill it: n attributes in ascending
// order each offered to one attribute and to the next of the run, then the
// store partitioned and that one attribute made unique. Reported as coercions per
// second with the bytes in use per coercion; both should stay flat as n
// grows fourfold.
void coercionStore(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  double heap_bytes = 0;
  for (auto _ : state) {
    const size_t heap_before = heap_in_use();
    Coercions c;
    c.coer_demanded.assign(static_cast<size_t>(n) + 4, CoercionTree(CT_Empty{}));
    c.coer_offered.assign(static_cast<size_t>(n) + 4, CoercionTree(CT_Empty{}));
    c.coer_offered[1] = CoercionTree(CT_NonUnique{});
    c.coer_demanded[0] = CoercionTree(CT_Unique{});
    for (int32_t x = 4; x < n + 4; ++x) {
      add_attribute_coercion(x, 3, c);
      if (x + 1 < n + 4) add_attribute_coercion(x, x + 1, c);
    }
    heap_bytes = static_cast<double>(heap_in_use() - heap_before);
    AttributePartition p = partitionateAttributes(c.coer_offered, c.coer_demanded);
    benchmark::DoNotOptimize(p.ap_groups.data());
    makeUnique(3, c);
    benchmark::DoNotOptimize(c.coer_offered.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * n);
  state.counters["heap_bytes_per_coercion"] = heap_bytes / (2.0 * n);
}

BENCHMARK(coercionStore)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
