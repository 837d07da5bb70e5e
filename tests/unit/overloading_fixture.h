#pragma once
// A small typed module for the tests of overloading resolution and of the
// conversion of dynamics: classes with their dictionary records, instances
// in their trees, the predefined array and list classes, and functions of
// one component whose overloaded applications are collected as type
// inference would hand them over.
//
// Module 3 is the main module:
//   types 0-4  the dictionary records of Eq, Ord, Show, Conv and Collect
//   type 5 L a, type 6 U a (algebraic), type 7 R (a record), type 8 S = R,
//   type 9 P a b
//   class Eq a (==); class Ord a | Eq a (<); class Show a (show, read, size);
//   class Conv a b (conv); class Collect a | Eq a (no members)
//   instances Eq Int (eqInt 10), Ord Int (ltInt 11), Eq (L a) | Eq a
//   (eqList 12), Eq (U *b) (eqU 13), Show (L a) | Show a (showList 14,
//   readList 15, sizeList 19), Show Int (showInt 16, readInt 17, sizeInt 18),
//   and Eq (L Bool) (eqListBool 20), which Eq (L a) names as its
//   specialisation for Eq Bool
//   generic 0 gEq, whose class table is empty until generated_class
//   records a class for it
// Module 2: instance Eq Bool (eqBool 4).
// Module 1, the predefined module: class Array a e (select) with the
// instance Array _#Array e (select 7), class UList e (ucons) with the
// instance UList e (ucons 8); the array types at 39 to 41.
//
// Functions are printed by printed_body: a function of this module as
// "name{index}", of another module "name{module.index}", a selection step
// as ".field:number", a defining variable with its count.

#include <functional>
#include <string>
#include <vector>

#include "body_builders.h"
#include "core/syntax_print.h"
#include "type_builders.h"
#include "typing/genericsupport.h"
#include "typing/overloading.h"

namespace ovc::test {

struct ClassRef {
  int32_t module = 3;
  int32_t cls = 0;
  int32_t member = 0;
  const char* member_name = "";
};

class OverloadingModule {
 public:
  BodyBuilder b;
  TypeBuilder t;
  std::vector<CommonDefs> defs = std::vector<CommonDefs>(4);
  InstanceTable instances;
  PredefinedSymbols predef_symbols{};
  SpecialInstances special_instances;
  ErrorAdmin error = memory_error_admin();
  std::vector<FunDef> fun_defs;
  FunctionTypes fun_types;
  std::vector<OverloadingRecord> records;
  std::vector<ExprInfoPtr> pending_cells;
  Optional<std::vector<TypeContext>> pending_context;
  Coercions coercions;

  const ClassRef kEq{3, 0, 0, "=="};
  const ClassRef kOrd{3, 1, 1, "<"};
  const ClassRef kShow{3, 2, 2, "show"};
  const ClassRef kConv{3, 3, 5, "conv"};
  const ClassRef kCollect{3, 4, -1, ""};
  const ClassRef kSelect{1, 0, 0, "select"};
  const ClassRef kUCons{1, 1, 1, "ucons"};
  const ClassRef kTC{1, 2, -1, ""};

  static constexpr int32_t kFunctions = 30;

  OverloadingModule() {
    coercions.coer_demanded.assign(64, CoercionTree(CT_Empty{}));
    coercions.coer_offered.assign(64, CoercionTree(CT_Empty{}));
    coercions.coer_offered[1] = CoercionTree(CT_NonUnique{});
    coercions.coer_demanded[0] = CoercionTree(CT_Unique{});
    special_instances.spi_next_function_index = 40;
    predef_symbols[PD_PredefinedModule] = {1, 0};
    predef_symbols[PD_LazyArrayType] = {1, PD_LazyArrayType - 1};
    predef_symbols[PD_StrictArrayType] = {1, PD_StrictArrayType - 1};
    predef_symbols[PD_UnboxedArrayType] = {1, PD_UnboxedArrayType - 1};
    predef_symbols[PD_ArrayClass] = {1, 0};
    predef_symbols[PD_UListClass] = {1, 1};
    predef_symbols[PD_TCClass] = {1, 2};
    error.ea_positions = {IdentPos{b.ident("f"), 5, "M.ovi"}};
    make_main_module();
    make_predefined_module();
    // Module 2: Eq Bool.
    defs[2].com_instance_defs.push_back(instance(kEq, {t.basic(BT_Bool{})}, {}, {{"eqBool", 4}}));
    for (int32_t i = 0; i < kFunctions; ++i) {
      FunDef placeholder;
      placeholder.fun_symb = b.ident("placeholder");
      placeholder.fun_body = FunctionBody(TransformedBody{{}, b.integer(0)});
      fun_defs.push_back(std::move(placeholder));
    }
    fun_types.assign(kFunctions, FunctionType(CheckedType{}));
    instances.assign(4, {});
    for (size_t m = 0; m < defs.size(); ++m) instances[m].assign(defs[m].com_class_defs.size(), InstanceTree(IT_Empty{}));
    tree(kEq, {{3, 0}, {2, 0}, {3, 2}, {3, 3}});
    tree(kOrd, {{3, 1}});
    tree(kShow, {{3, 4}, {3, 5}});
    tree(kSelect, {{1, 0}});
    tree(kUCons, {{1, 1}});
  }

  // Types of module 3.
  const Type* L(const Type* a) { return t.app("L", {a}, 3, 5); }
  const Type* U(AType a) { return t.app("U", std::vector<AType>{std::move(a)}, 3, 6); }
  const Type* R() { return t.app("R", std::vector<AType>{}, 3, 7); }
  const Type* S() { return t.app("S", std::vector<AType>{}, 3, 8); }
  const Type* P(const Type* a, const Type* c) { return t.app("P", {a, c}, 3, 9); }
  const Type* list(const Type* a) { return t.type(TA{t.symb("_List", 1, 1, PD_ListType - 1), {TypeBuilder::multi(a)}}); }
  const Type* unboxed_array() { return t.type(TA{t.symb("_#Array", 0, 1, PD_UnboxedArrayType - 1), {}}); }

  // An overloaded application of a member at the types of its class, with
  // the cell type inference leaves behind it.
  const Expression* member_app(const ClassRef& c, std::vector<const Type*> types, std::vector<const Expression*> args,
                               std::vector<Special> specials = {}) {
    const SymbIdent symb = b.symbol(c.member_name, SK_OverloadedFunction{Global<int32_t>{c.member, c.module}});
    return overloaded(symb, context(c, std::move(types)), std::move(args), std::move(specials));
  }
  const Expression* specialised_member_app(const ClassRef& c, std::vector<const Type*> types, int32_t function) {
    Special sp;
    sp.spec_index = Global<int32_t>{function, 3};
    sp.spec_types = {types};
    return member_app(c, types, {b.integer(1)}, {sp});
  }
  // An overloaded function of module 2 whose type has a context of the
  // class.
  const Expression* member_app_of_class(const ClassRef& c, std::vector<const Type*> types) {
    return overloaded(b.function("collect", 6, 2), context(c, std::move(types)), {}, {});
  }
  // A request of the type code of a type, as type inference makes one for
  // a dynamic.
  const Expression* type_code_app(const Type* type) {
    return overloaded(b.symbol("_type_code", SK_TypeCode{}), context(kTC, {type}), {}, {});
  }
  const Expression* generic_app(const char* name, std::vector<const Type*> types) {
    const SymbIdent symb = b.symbol(name, SK_Generic(b.arena, SK_GenericFields{Global<int32_t>{0, 3}, KindConst{}}));
    return overloaded(symb, context(kEq, std::move(types)), {}, {});
  }
  // Records that generic specialisation made the class for gEq at the kind.
  void generated_class(const Kind& kind, const ClassRef& c) {
    const GenericInfoPtr cell = defs[3].com_generic_defs[0].gen_info_ptr();
    GenericInfo info = generic_heap_.readPtr(cell);
    info.gen_classes = add_generic_class_info(info.gen_classes, kind, c.module, c.cls, c.member);
    generic_heap_.writePtr(cell, std::move(info));
  }
  // A member application that resolution left as a selection out of the
  // dictionary variable p.
  const Expression* selection_app(const ClassRef& c, VarInfoPtr p, const char* name = "==") {
    const SymbIdent symb = b.symbol(name, SK_OverloadedFunction{Global<int32_t>{c.member, c.module}});
    const Selection field(RecordSelection{Global<DefinedSymbol>{DefinedSymbol{b.ident("=="), 1, 0}, 3}, 0});
    const ExprInfoPtr cell = b.exprs.newPtr(ExprInfo(EI_Selection{std::vector<Selection>{field}, p, {}}));
    return b.expr(App{symb, {}, cell});
  }
  // A dynamic whose value passes a type code as a dictionary.
  const Expression* dynamic_with_type_code_argument() {
    const Expression* code =
        b.expr(Expression(TypeCodeExpression(TCE_Constructor{0, TypeCodeConstructor(GTT_Basic{BasicType(BT_Int{})}), {}})));
    const ExprInfoPtr cell = b.exprs.newPtr(ExprInfo(EI_Context{{code}}));
    const Expression* value = b.expr(App{b.function("h", 5, 2), {}, cell});
    const ExprInfoPtr dyn = b.exprs.newPtr(ExprInfo(EI_TypeOfDynamic{EI_TypeOfDynamicFields{{}, TypeCodeExpression(TCE_Empty{})}}));
    return b.expr(DynamicExpr{DynamicExprFields{value, No, dyn, {}}});
  }

  // The next function of the component, with the overloaded applications
  // made since the last one.
  void function(const char* name, std::vector<FreeVar> args, const Expression* rhs) {
    const int32_t index = next_function_++;
    FunDef& def = fun_defs[static_cast<size_t>(index)];
    def.fun_symb = b.ident(name);
    def.fun_arity = static_cast<int32_t>(args.size());
    def.fun_pos = Position(b.arena, FunPos{b.arena.name("M.ovi"), 5, def.fun_symb.id_name});
    def.fun_body = FunctionBody(TransformedBody{std::move(args), rhs});
    def.fun_info.fi_group_index = 0;
    records.emplace_back(pending_context, pending_cells, IdentPos{def.fun_symb, 5, "M.ovi"}, index);
    pending_cells.clear();
    pending_context = No;
  }
  // A context the last function declares (the next one, before the first).
  void declare_context(const ClassRef& c, std::vector<const Type*> types) {
    Optional<std::vector<TypeContext>>& target = records.empty() ? pending_context : std::get<0>(records.back());
    if (!target) target = std::vector<TypeContext>{};
    target->push_back(context(c, std::move(types)));
  }

  std::vector<int32_t> members() const {
    std::vector<int32_t> ms;
    for (int32_t i = 0; i < next_function_; ++i) ms.push_back(i);
    return ms;
  }

  // The component's context: module 3 is the main module, no definition
  // modules.
  OverloadingContext overloading_context() {
    return OverloadingContext{defs,
                              3,
                              instances,
                              t.heaps,
                              b.vars,
                              b.exprs,
                              generic_heap_,
                              predef_symbols,
                              special_instances,
                              error,
                              no_ovd_modules_,
                              b.arena};
  }

  ResolvedOverloading resolve() {
    OverloadingContext oc = overloading_context();
    return resolve_overloading(records, coercions, oc);
  }

  // Resolution, then, as type inference does, every member's type gets the
  // component's contexts, and the bodies are rewritten; the bodies that the
  // records show apply nothing overloaded are left unwalked, as type
  // inference leaves them, when skip_plain_bodies says so.
  ResolvedOverloading resolve_and_rewrite(bool skip_plain_bodies = false) {
    ResolvedOverloading r = resolve();
    if (!error.ea_ok) return r;
    for (int32_t i : members()) {
      SymbolType st;
      st.st_context = r.ro_contexts;
      fun_types[static_cast<size_t>(i)] = CheckedType{st};
    }
    OverloadingContext oc = overloading_context();
    const std::vector<int32_t> plain = skip_plain_bodies ? functions_without_overloading(records) : std::vector<int32_t>{};
    const OverloadingTypeCodeInfo tci = rewrite_overloaded_bodies(members(), r, fun_defs, fun_types, oc, plain);
    special_instances.spi_next_type_code_index = tci.tci_next_index;
    special_instances.spi_type_code_instances = tci.tci_instances;
    return r;
  }

  std::string printed_body(int32_t i) {
    const auto& tb = std::get<TransformedBody>(fun_defs[static_cast<size_t>(i)].fun_body);
    std::string out;
    for (const FreeVar& v : tb.tb_args) out += (out.empty() ? "" : " ") + printer.counted(v);
    return out + " = " + expr(tb.tb_rhs);
  }

  BodyPrinter printer{nullptr};

  // Whether function symbols carry their indexes.
  bool show_indexes = true;

  std::string symbol_text(const SymbIdent& s) {
    std::string name = s.symb_name.id_name.str();
    if (const auto* f = std::get_if<SK_Function>(&s.symb_kind); f != nullptr && show_indexes) {
      const Global<int32_t>& g = f->global;
      return name + "{" + (g.glob_module == 3 ? "" : std::to_string(g.glob_module) + ".") +
             std::to_string(g.glob_object) + "}";
    }
    return name;
  }

  std::string expr(const Expression* e) {
    if (const auto* v = std::get_if<Var>(e)) return printer.cell_name(v->var_ident.id_name.view(), v->var_info_ptr);
    if (const auto* a = std::get_if<App>(e)) {
      if (a->app_args.empty()) return symbol_text(a->app_symbol);
      std::string out = "(" + symbol_text(a->app_symbol);
      for (const Expression* x : a->app_args) {
        out += " ";
        out += expr(x);
      }
      return out + ")";
    }
    if (const auto* x = std::get_if<ExprApp>(e)) {
      std::string out = "(" + expr(x->fun) + " @";
      for (const Expression* y : x->args) out += " " + expr(y);
      return out + ")";
    }
    if (const auto* s = std::get_if<ExprSelection>(e)) {
      std::string out = expr(s->expr);
      for (const Selection& sel : s->selections)
        if (const auto* r = std::get_if<RecordSelection>(&sel))
          out += "." + r->selector.glob_object.ds_ident.id_name.str() + ":" + std::to_string(r->field_number);
      return out;
    }
    if (const auto* l = std::get_if<Let>(e)) {
      std::string out = "(let ";
      bool first = true;
      for (const auto* binds : {&l->let_strict_binds, &l->let_lazy_binds})
        for (const LetBind& lb : *binds) {
          out += (first ? "" : ", ") + std::string(binds == &l->let_strict_binds ? "!" : "");
          out += printer.var(lb.lb_dst);
          out += " = " + expr(lb.lb_src);
          first = false;
        }
      return out + " in " + expr(l->let_expr) + ")";
    }
    if (const auto* c = get_boxed_if<CaseExpr>(e)) {
      std::string out = "(case " + expr(c->case_expr) + " of {";
      std::string alts;
      if (const auto* ap = std::get_if<AlgebraicPatterns>(&c->case_guards))
        for (const AlgebraicPattern& p : ap->patterns) {
          alts += (alts.empty() ? "" : "; ") + p.ap_symbol.glob_object.ds_ident.id_name.str() + " ";
          alts += printer.vars(p.ap_vars);
          alts += " -> " + expr(p.ap_expr);
        }
      if (const auto* bp = std::get_if<BasicPatterns>(&c->case_guards))
        for (const BasicPattern& p : bp->patterns)
          alts += (alts.empty() ? "" : "; ") + std::string(std::get<BVB>(p.bp_value).value ? "True" : "False") +
                  " -> " + expr(p.bp_expr);
      if (c->case_default) alts += (alts.empty() ? "" : "; ") + std::string("_ -> ") + expr(*c->case_default);
      return out + alts + "})";
    }
    if (const auto* ts = std::get_if<TupleSelect>(e))
      return "(" + expr(ts->expr) + "." + std::to_string(ts->index) + ")";
    return test::print(e);
  }

 private:
  int32_t next_function_ = 0;
  GenericHeap generic_heap_;
  const std::vector<OvdModule> no_ovd_modules_;

  TypeContext context(const ClassRef& c, std::vector<const Type*> types) {
    const ClassDef& cd = defs[static_cast<size_t>(c.module)].com_class_defs[static_cast<size_t>(c.cls)];
    TCClass k;
    k.glob_object = DefinedSymbol{cd.class_name, cd.class_arity, c.cls};
    k.glob_module = c.module;
    return TypeContext{TypeContextClass(k), std::move(types), b.vars.newPtr(VarInfo(VI_Empty{}))};
  }

  const Expression* overloaded(const SymbIdent& symb, TypeContext tc, std::vector<const Expression*> args,
                               std::vector<Special> specials) {
    const ExprInfoPtr cell = b.exprs.newPtr(ExprInfo(EI_Overloaded{OverloadedCall{symb, {std::move(tc)}, std::move(specials)}}));
    pending_cells.push_back(cell);
    return b.expr(App{symb, ExprArgs(b.arena, args), cell});
  }

  void tree(const ClassRef& c, std::vector<std::pair<int32_t, int32_t>> nodes) {
    InstanceTree tr(IT_Empty{});
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
      tr = InstanceTree(IT_Node{Global<int32_t>{it->second, it->first}, Shared<InstanceTree>(InstanceTree(IT_Empty{})),
                                Shared<InstanceTree>(tr)});
    instances[static_cast<size_t>(c.module)][static_cast<size_t>(c.cls)] = tr;
  }

  ClassInstance instance(const ClassRef& c, std::vector<const Type*> types, std::vector<TypeContext> contexts,
                         std::vector<std::pair<const char*, int32_t>> members) {
    ClassInstance ins;
    const ClassDef& cd = defs[static_cast<size_t>(c.module)].com_class_defs[static_cast<size_t>(c.cls)];
    ins.ins_class = Global<DefinedSymbol>{DefinedSymbol{cd.class_name, cd.class_arity, c.cls}, c.module};
    ins.ins_type.it_types = std::move(types);
    ins.ins_type.it_context = std::move(contexts);
    for (const auto& [name, index] : members) ins.ins_members.push_back(DefinedSymbol{b.ident(name), 0, index});
    return ins;
  }

  void dictionary(int32_t module, const char* name, std::vector<const char*> fields) {
    CheckedTypeDef td;
    td.td_name = b.ident(name);
    RecordType rt;
    rt.rt_constructor = DefinedSymbol{b.ident(name), static_cast<int32_t>(fields.size()),
                                      static_cast<int32_t>(defs[static_cast<size_t>(module)].com_type_defs.size())};
    for (size_t i = 0; i < fields.size(); ++i) rt.rt_fields.push_back(FieldSymbol{b.ident(fields[i]), {}, static_cast<int32_t>(i)});
    td.td_rhs = TypeRhs(rt);
    defs[static_cast<size_t>(module)].com_type_defs.push_back(std::move(td));
  }

  void add_class(int32_t module, const char* name, int32_t arity, std::vector<std::pair<const char*, int32_t>> members,
                 std::vector<ClassRef> supers, int32_t dictionary_index) {
    ClassDef cd;
    cd.class_name = b.ident(name);
    cd.class_arity = arity;
    for (int32_t i = 0; i < arity; ++i) cd.class_args.push_back(t.var("a"));
    CommonDefs& cds = defs[static_cast<size_t>(module)];
    const int32_t class_index = static_cast<int32_t>(cds.com_class_defs.size());
    for (const ClassRef& s : supers) {
      const ClassDef& sd = defs[static_cast<size_t>(s.module)].com_class_defs[static_cast<size_t>(s.cls)];
      TCClass k;
      k.glob_object = DefinedSymbol{sd.class_name, sd.class_arity, s.cls};
      k.glob_module = s.module;
      cd.class_list.push_back(TypeContext{TypeContextClass(k), {t.tv(cd.class_args[0])}, VarInfoPtr()});
    }
    for (size_t k = 0; k < members.size(); ++k) {
      const auto& [mname, mindex] = members[k];
      cd.class_members.push_back(DefinedSymbol{b.ident(mname), 0, mindex});
      MemberDef md;
      md.me_symb = b.ident(mname);
      md.me_class = Global<int32_t>{class_index, module};
      md.me_offset = static_cast<int32_t>(k);
      if (cds.com_member_defs.size() <= static_cast<size_t>(mindex)) cds.com_member_defs.resize(static_cast<size_t>(mindex) + 1);
      cds.com_member_defs[static_cast<size_t>(mindex)] = md;
    }
    cd.class_dictionary = DefinedSymbol{b.ident(name), arity, dictionary_index};
    cds.com_class_defs.push_back(std::move(cd));
  }

  void algebraic(int32_t module, const char* name, int32_t arity) {
    CheckedTypeDef td;
    td.td_name = b.ident(name);
    td.td_arity = arity;
    td.td_rhs = TypeRhs(AlgType{});
    defs[static_cast<size_t>(module)].com_type_defs.push_back(std::move(td));
  }

  void make_main_module() {
    dictionary(3, "DictEq", {"=="});
    dictionary(3, "DictOrd", {"<", "eq_super"});
    dictionary(3, "DictShow", {"show", "read", "size"});
    dictionary(3, "DictConv", {"conv"});
    dictionary(3, "DictCollect", {"eq_super"});
    algebraic(3, "L", 1);
    algebraic(3, "U", 1);
    CheckedTypeDef r;
    r.td_name = b.ident("R");
    r.td_rhs = TypeRhs(RecordType{DefinedSymbol{b.ident("R"), 0, 7}, {}, false});
    defs[3].com_type_defs.push_back(std::move(r));
    CheckedTypeDef s;
    s.td_name = b.ident("S");
    s.td_rhs = TypeRhs(SynType{TypeBuilder::multi(R())});
    defs[3].com_type_defs.push_back(std::move(s));
    algebraic(3, "P", 2);
    add_class(3, "Eq", 1, {{"==", 0}}, {}, 0);
    add_class(3, "Ord", 1, {{"<", 1}}, {kEq}, 1);
    add_class(3, "Show", 1, {{"show", 2}, {"read", 3}, {"size", 4}}, {}, 2);
    add_class(3, "Conv", 2, {{"conv", 5}}, {}, 3);
    add_class(3, "Collect", 1, {}, {kEq}, 4);
    const TypeVar a = t.var("a");
    const TypeVar c = t.var("b");
    const TypeVar d = t.var("a");
    CommonDefs& m = defs[3];
    m.com_instance_defs.push_back(instance(kEq, {t.Int()}, {}, {{"eqInt", 10}}));
    m.com_instance_defs.push_back(instance(kOrd, {t.Int()}, {}, {{"ltInt", 11}}));
    m.com_instance_defs.push_back(instance(kEq, {L(t.tv(a))}, {context(kEq, {t.tv(a)})}, {{"eqList", 12}}));
    m.com_instance_defs.push_back(instance(kEq, {U(TypeBuilder::unique(t.tv(c)))}, {}, {{"eqU", 13}}));
    m.com_instance_defs.push_back(instance(kShow, {L(t.tv(d))}, {context(kShow, {t.tv(d)})},
                                           {{"showList", 14}, {"readList", 15}, {"sizeList", 19}}));
    m.com_instance_defs.push_back(instance(kShow, {t.Int()}, {}, {{"showInt", 16}, {"readInt", 17}, {"sizeInt", 18}}));
    // Eq (L a) names Eq (L Bool), instance 6, for its context Eq Bool.
    m.com_instance_defs.push_back(instance(kEq, {L(t.basic(BT_Bool{}))}, {}, {{"eqListBool", 20}}));
    GenericDef g;
    g.gen_ident = b.ident("gEq");
    GenericInfo info;
    info.gen_classes = empty_generic_class_table();
    g.gen_info_ptr() = generic_heap_.newPtr(std::move(info));
    m.com_generic_defs.push_back(std::move(g));
    Special sp;
    sp.spec_index = Global<int32_t>{6, 3};
    sp.spec_types = {{t.basic(BT_Bool{})}};
    m.com_instance_defs[2].ins_specials = Specials(SP_ContextTypes{{sp}});
  }

  void make_predefined_module() {
    CommonDefs& p = defs[1];
    p.com_type_defs.resize(PD_UnboxedArrayType);
    for (int32_t i : {PD_LazyArrayType, PD_StrictArrayType, PD_UnboxedArrayType})
      p.com_type_defs[static_cast<size_t>(i - 1)].td_rhs = TypeRhs(AbstractType{});
    add_class(1, "Array", 2, {{"select", 0}}, {}, -1);
    add_class(1, "UList", 1, {{"ucons", 1}}, {}, -1);
    add_class(1, "TC", 1, {}, {}, -1);
    const TypeVar e = t.var("e");
    const TypeVar f = t.var("e");
    p.com_instance_defs.push_back(instance(kSelect, {unboxed_array(), t.tv(e)}, {}, {{"select", 7}}));
    p.com_instance_defs.push_back(instance(kUCons, {t.tv(f)}, {}, {{"ucons", 8}}));
  }
};

}  // namespace ovc::test
