// Overloading resolution and the rewriting of the bodies over a generated
// module, component by component as type inference calls them. Reported as
// functions per second for 10,000 and 20,000 functions, with the bytes of
// memory in use per function afterwards; both should stay flat.
//
// Every component has ten functions; each compares its argument with
// itself through the class Eq (an open context, so a dictionary
// parameter), compares two integers (the instance Eq Int) and calls the
// next function of its component (which passes the dictionary on).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "core/predef.h"
#include "core/syntax.h"
#include "typing/overloading.h"

namespace {

using namespace ovc;

// Index of the generated module in defs and instances. Both tables get 4 entries in this struct,
// so index 3 is the last valid one.
constexpr int32_t kMain = 3;
constexpr int32_t kComponent = 10;

// Owns the arena and heaps that its expressions, types and cells live in, so it must outlive them.
// A run overwrites fun_types and works on the same heaps and fun_defs, which is why BM_Overloading
// builds a new module for each iteration.
struct GeneratedModule {
  Arena arena;
  SymbolHeap symbols;
  VarHeap vars;
  ExpressionHeap exprs;
  TypeHeaps type_heaps;
  GenericHeap generic_heap;
  std::vector<CommonDefs> defs = std::vector<CommonDefs>(4);
  InstanceTable instances;
  PredefinedSymbols predef_symbols{};
  std::vector<FunDef> fun_defs;
  FunctionTypes fun_types;
  std::vector<std::vector<OverloadingRecord>> components;

  // Allocates a new symbol cell on each call, even for a spelling used before. Nothing is looked
  // up by name here, so references carry an index and a module number.
  Ident ident(const std::string& name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  const Expression* make(Expression e) { return arena.make<Expression>(std::move(e)); }
  const Expression* make(Case c) { return case_node(arena, std::move(c)); }

  TypeContext eq(const Type* t) {
    TCClass k;
    k.glob_object = DefinedSymbol{ident("Eq"), 1, 0};
    k.glob_module = kMain;
    return TypeContext{TypeContextClass(k), {t}, vars.newPtr(VarInfo(VI_Empty{}))};
  }

  // The same cell goes into the App node and into cells. The record built from cells therefore
  // leads to the information attached to this very application.
  const Expression* member(const Type* t, std::vector<const Expression*> args, std::vector<ExprInfoPtr>& cells) {
    const SymbIdent s{ident("=="), SymbKind(SK_OverloadedFunction{Global<int32_t>{0, kMain}})};
    const ExprInfoPtr cell = exprs.newPtr(ExprInfo(EI_Overloaded{OverloadedCall{s, {eq(t)}, {}}}));
    cells.push_back(cell);
    return make(App{s, ExprArgs(arena, args), cell});
  }

  explicit GeneratedModule(int32_t n) {
    CheckedTypeDef dict;
    dict.td_name = ident("DictEq");
    dict.td_rhs = TypeRhs(RecordType{DefinedSymbol{ident("DictEq"), 1, 0}, {FieldSymbol{ident("=="), {}, 0}}, false});
    // This and the later push_backs into defs[kMain] each add the first element of their vector.
    // That is why the class, its dictionary type, the member and the instance are all referred to
    // with index 0.
    defs[kMain].com_type_defs.push_back(dict);
    ClassDef cd;
    cd.class_name = ident("Eq");
    cd.class_arity = 1;
    cd.class_args = {TypeVar{ident("a"), type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))}};
    cd.class_members = {DefinedSymbol{ident("=="), 2, 0}};
    cd.class_dictionary = DefinedSymbol{ident("DictEq"), 1, 0};
    defs[kMain].com_class_defs.push_back(cd);
    MemberDef md;
    md.me_symb = ident("==");
    md.me_class = Global<int32_t>{0, kMain};
    md.me_offset = 0;
    defs[kMain].com_member_defs.push_back(md);
    ClassInstance ins;
    ins.ins_class = Global<DefinedSymbol>{DefinedSymbol{ident("Eq"), 1, 0}, kMain};
    ins.ins_type.it_types = {arena.make<Type>(TB{BasicType(BT_Int{})})};
    // Index n lies just past the generated functions, which take 0 to n - 1.
    ins.ins_members = {DefinedSymbol{ident("eqInt"), 2, n}};
    defs[kMain].com_instance_defs.push_back(ins);
    instances.assign(4, {});
    // One tree for the single class of the module: a node for instance 0 with two empty subtrees.
    // The other modules keep empty lists.
    instances[kMain] = {InstanceTree(IT_Node{Global<int32_t>{0, kMain}, Shared<InstanceTree>(InstanceTree(IT_Empty{})),
                                             Shared<InstanceTree>(InstanceTree(IT_Empty{}))})};
    fun_types.assign(static_cast<size_t>(n), FunctionType(CheckedType{}));
    for (int32_t c = 0; c * kComponent < n; ++c) {
      std::vector<OverloadingRecord> records;
      for (int32_t k = 0; k < kComponent && c * kComponent + k < n; ++k) {
        const int32_t i = c * kComponent + k;
        std::vector<ExprInfoPtr> cells;
        const FreeVar x{-1, ident("x"), vars.newPtr(VarInfo(VI_Empty{})), 0};
        const Expression* use = make(Var{BoundVar{x.fv_name, x.fv_info_ptr, ExprInfoPtr()}});
        // Variable 0 stands for the argument type in every function of a component, so their open
        // Eq contexts concern one and the same variable. Components do not mix, since run makes
        // new coercions for each.
        const Type* v = arena.make<Type>(TempV{0});
        const Type* int_type = arena.make<Type>(TB{BasicType(BT_Int{})});
        const Expression* one = make(BasicExpr{BasicValue(BVInt{1})});
        const Expression* own = member(v, {use, use}, cells);
        const Expression* ints = member(int_type, {one, one}, cells);
        // The calls form a ring: in component 2, function 23 calls 24, and 29 wraps round to 20.
        // The ring closes only in a full component, so n must be a multiple of kComponent, as
        // 10000 and 20000 are.
        const int32_t next = c * kComponent + (k + 1) % kComponent;
        // This call has an empty cell of its own that is not added to cells, so the record lists
        // just the two uses of ==.
        const Expression* call = make(App{SymbIdent{ident("f"), SymbKind(SK_Function{Global<int32_t>{next, kMain}})},
                                          ExprArgs(arena, {use}), exprs.newPtr(ExprInfo(EI_Empty{}))});
        const Expression* rhs =
            make(App{SymbIdent{ident("and3"), SymbKind(SK_Function{Global<int32_t>{0, 1}})},
                     ExprArgs(arena, {own, ints, call}),
                     ExprInfoPtr()});
        FunDef def;
        def.fun_symb = ident("f" + std::to_string(i));
        def.fun_arity = 1;
        def.fun_body = FunctionBody(TransformedBody{{x}, rhs});
        def.fun_info.fi_group_index = c;
        fun_defs.push_back(std::move(def));
        // The last element is the function index, which run reads back with std::get<3>.
        records.emplace_back(No, std::move(cells), IdentPos{}, i);
      }
      components.push_back(std::move(records));
    }
  }

  void run() {
    ErrorAdmin error{File::memory(), {}, true};
    SpecialInstances special_instances;
    // Numbering starts after the existing functions. The object is declared outside the loop, so
    // its state carries over from one component to the next.
    special_instances.spi_next_function_index = static_cast<int32_t>(fun_defs.size());
    for (const std::vector<OverloadingRecord>& records : components) {
      Coercions coercions;
      coercions.coer_demanded.assign(4, CoercionTree(CT_Empty{}));
      coercions.coer_offered.assign(4, CoercionTree(CT_Empty{}));
      const std::vector<OvdModule> ovd_modules;
      OverloadingContext oc{defs,         kMain,          instances,         type_heaps, vars,        exprs,
                            generic_heap, predef_symbols, special_instances, error,      ovd_modules, arena};
      const ResolvedOverloading r = resolve_overloading(records, coercions, oc);
      std::vector<int32_t> members;
      // Every member gets the contexts resolved for the whole component. All the types are stored
      // before the rewriting starts, because the members call each other in a ring and a body may
      // refer to a function later in the list.
      for (const OverloadingRecord& rec : records) {
        members.push_back(std::get<3>(rec));
        SymbolType st;
        st.st_context = r.ro_contexts;
        fun_types[static_cast<size_t>(std::get<3>(rec))] = CheckedType{st};
      }
      rewrite_overloaded_bodies(members, r, fun_defs, fun_types, oc);
    }
    // An error in any component ends the process, so no figure is reported for a failed run.
    if (!error.ea_ok) std::abort();
  }
};

size_t bytes_in_use() { return mallinfo2().uordblks; }

void BM_Overloading(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Allocated with new so that delete can tear it down while the clock stands.
    auto* m = new GeneratedModule(n);
    const size_t before = bytes_in_use();
    state.ResumeTiming();
    m->run();
    state.PauseTiming();
    // Read after run has returned and before the delete: its locals are gone, so the difference is
    // what the run left behind in the module. The value of the last iteration is reported.
    bytes = bytes_in_use() - before;
    delete m;
    state.ResumeTiming();
  }
  // The rate flag multiplies n by the iterations and divides by the time: 10000 functions at 20 ms
  // an iteration give 500,000 per second.
  state.counters["functions/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes/function"] = static_cast<double>(bytes) / n;
}
BENCHMARK(BM_Overloading)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
