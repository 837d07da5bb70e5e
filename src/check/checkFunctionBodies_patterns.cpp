// Function body checking: the pattern checker. Identifiers in patterns
// become variables, constructors or unfolded pattern macros; sequences of
// patterns become constructor applications grouped by operator priority;
// tuples, records, bound patterns, dynamics and array patterns are checked;
// and the left-hand sides of a scope's local definitions enter the symbol
// table.

#include <iterator>
#include <utility>
#include <vector>

#include "check/checkFunctionBodies_private.h"
#include "core/syntax_print.h"
#include "core/utilities.h"
#include "parser/scanner.h"

namespace ovc::cfb {

void define_pattern_variable(int32_t level, const Ident& ident, VarInfoPtr var, BodyCheck& bc) {
  const SymbolTableEntry& old = bc.cs.cs_symbol_table.readPtr(ident.id_info);
  if (!std::holds_alternative<STE_Empty>(old.ste_kind) && level <= old.ste_def_level) {
    report_error(ident, "(pattern variable) already defined", bc.cs.cs_error);
    return;
  }
  enter_hiding(ident.id_info, STE_Variable{var}, -1, level, bc.cs.cs_symbol_table);
}

namespace {

const ConsDef& constructor_def_of_global(int32_t module, int32_t cons_module, int32_t index, BodyCheck& bc) {
  if (cons_module == module) {
    if (bc.info.ef_cons_defs == nullptr) internal_error("checkFunctionBodies: no constructors of the module");
    return at(*bc.info.ef_cons_defs, index);
  }
  if (bc.info.ef_modules == nullptr) internal_error("checkFunctionBodies: no definition modules");
  return at(at(*bc.info.ef_modules, cons_module).ovd_common.com_cons_defs, index);
}

// ===========================================================================
// Pattern macros

// Checked patterns of the state, formal arguments bound to their patterns.
CheckedPattern macro_rhs_to_pattern(const Ident& macro, int32_t module, const Expression* rhs,
                                    const std::vector<CheckedPattern>& extra, const OptionalPatternVar& opt_var,
                                    BodyCheck& bc);

CheckedPattern illegal_rhs(const Ident& macro, BodyCheck& bc) {
  report_error(macro, "illegal rhs for a pattern macro", bc.cs.cs_error);
  return AP_Empty{macro};
}

CheckedPattern unfold_application(int32_t module, const Ident& macro, const App& app,
                                  const std::vector<CheckedPattern>& extra, const OptionalPatternVar& opt_var,
                                  BodyCheck& bc) {
  const auto* c = std::get_if<SK_Constructor>(&app.app_symbol.symb_kind);
  if (c == nullptr) return illegal_rhs(macro, bc);
  const ConsDef& def = constructor_def_of_global(module, c->global.glob_module, c->global.glob_object, bc);
  const int32_t arity = def.cons_type->st_arity;
  if (count(app.app_args) + count(extra) != arity) {
    report_error(def.cons_symb, "wrong number of arguments", bc.cs.cs_error);
    return AP_Empty{def.cons_symb};
  }
  std::vector<CheckedPattern> args;
  args.reserve(app.app_args.size() + extra.size());
  for (const Expression* e : app.app_args) args.push_back(macro_rhs_to_pattern(macro, module, e, {}, No, bc));
  args.insert(args.end(), extra.begin(), extra.end());
  return AP_Algebraic{
      Global<DefinedSymbol>{DefinedSymbol{app.app_symbol.symb_name, arity, c->global.glob_object},
                            c->global.glob_module},
      def.cons_type_number(), std::move(args), opt_var};
}

CheckedPattern macro_rhs_to_pattern(const Ident& macro, int32_t module, const Expression* rhs,
                                    const std::vector<CheckedPattern>& extra, const OptionalPatternVar& opt_var,
                                    BodyCheck& bc) {
  auto too_much = [&]() -> CheckedPattern {
    report_error(macro, "too much arguments for pattern macro", bc.cs.cs_error);
    return AP_Empty{macro};
  };
  if (const auto* v = std::get_if<Var>(rhs)) {
    if (!extra.empty()) return too_much();
    const auto* bound = std::get_if<VI_Pattern>(&bc.es.es_var_heap.readPtr(v->var_info_ptr));
    if (bound == nullptr) return illegal_rhs(macro, bc);
    return *bound->pattern;
  }
  if (const auto* b = std::get_if<BasicExpr>(rhs)) {
    if (!extra.empty()) return too_much();
    return AP_Basic{b->value, opt_var};
  }
  if (const auto* app = std::get_if<App>(rhs)) return unfold_application(module, macro, *app, extra, opt_var, bc);
  return illegal_rhs(macro, bc);
}

// Note [Definitions read where they lie]
// A macro met in a pattern is read in its place in the function array or
// the macro tables, not copied: a copy of a definition is its boxed type,
// its lists and its body, and nothing in the body check adds to those
// arrays or changes the macro while its pattern is unfolded (that writes
// the variable heap only).

// Note [Pattern macros applied to too few patterns]
// The unfolding binds every formal argument to a pattern, so a macro
// written in a pattern with fewer patterns than it has formal arguments
// cannot be unfolded; it is reported like a constructor of the wrong arity
// and the application becomes AP_Empty of the macro.

CheckedPattern unfold_macro_pattern(const FunDef& def, int32_t module, const std::vector<CheckedPattern>& args,
                                    const OptionalPatternVar& opt_var, BodyCheck& bc) {
  const auto* body = std::get_if<TransformedBody>(&def.fun_body);
  if (body == nullptr) {
    report_error(def.fun_symb, "illegal macro in pattern", bc.cs.cs_error);
    return AP_Empty{def.fun_symb};
  }
  for (const FreeVar& formal : body->tb_args) {
    if (formal.fv_count > 1) {
      report_error(def.fun_symb, "sharing not allowed", bc.cs.cs_error);
      return AP_Empty{def.fun_symb};
    }
  }
  const size_t n = body->tb_args.size();
  if (args.size() < n) {
    // See Note [Pattern macros applied to too few patterns].
    report_error(def.fun_symb, "used with wrong arity", bc.cs.cs_error);
    return AP_Empty{def.fun_symb};
  }
  for (size_t i = 0; i < n; ++i) bc.es.es_var_heap.writePtr(body->tb_args[i].fv_info_ptr, VarInfo(VI_Pattern{Shared<CheckedPattern>(args[i])}));
  const std::vector<CheckedPattern> extra(args.begin() + static_cast<std::ptrdiff_t>(n), args.end());
  return macro_rhs_to_pattern(def.fun_symb, module, body->tb_rhs, extra, opt_var, bc);
}

// ===========================================================================
// Constructor applications in patterns

CheckedPattern apply_constant_pattern(int32_t module, const ConstantPatternKind& kind,
                                      const Global<DefinedSymbol>& global, std::vector<CheckedPattern> args,
                                      const OptionalPatternVar& opt_var, BodyCheck& bc) {
  if (const auto* c = std::get_if<APK_Constructor>(&kind)) return AP_Algebraic{global, c->type_index, std::move(args), opt_var};
  const bool in_tables = std::get<APK_Macro>(kind).in_macro_tables;
  // See Note [Definitions read where they lie].
  const FunDef& def = in_tables ? at(macro_table(global.glob_module, bc), global.glob_object.ds_index)
                                : at(bc.es.es_functions, global.glob_object.ds_index);
  return unfold_macro_pattern(def, module, args, opt_var, bc);
}

// An application of patterns being collected: its head, and its arguments
// in a list of their own, which a constructor pattern takes as it is. Kept
// in one list after the head, every argument would be moved down a place
// as the head is taken out.
struct PatternApplication {
  CheckedPattern head;
  std::vector<CheckedPattern> args;

  void push_back(CheckedPattern p) { args.push_back(std::move(p)); }
};

// One application: the head applied to the others. The patterns are taken,
// not copied: each holds its whole pattern.
CheckedPattern combine_patterns(int32_t module, const OptionalPatternVar& opt_var, PatternApplication application,
                                BodyCheck& bc) {
  CheckedPattern& head = application.head;
  std::vector<CheckedPattern>& args = application.args;
  if (const auto* c = std::get_if<AP_Constant>(&head)) {
    if (count(args) == c->constant.glob_object.ds_arity || std::holds_alternative<APK_Macro>(c->kind))
      return apply_constant_pattern(module, c->kind, c->constant, std::move(args), opt_var, bc);
    report_error(c->constant.glob_object.ds_ident, "used with wrong arity", bc.cs.cs_error);
    return AP_Empty{c->constant.glob_object.ds_ident};
  }
  if (!args.empty()) report_error("<pattern>", "(curried) application not allowed ", bc.cs.cs_error);
  return std::move(head);
}

// ===========================================================================
// Identifiers in patterns

struct ConstructorInfo {
  int32_t module = -1;
  int32_t index = -1;
  int32_t arity = 0;
  Priority priority;
  int32_t type_index = -1;
};

ConstructorInfo pattern_constructor_info(const SymbolTableEntry& entry, int32_t module, const Ident& ident,
                                         BodyCheck& bc) {
  Optional<int32_t> m;
  if (std::holds_alternative<STE_Constructor>(entry.ste_kind)) {
    m = module;
  } else if (const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind);
             imported != nullptr && std::holds_alternative<STE_Constructor>(*imported->kind)) {
    m = imported->module;
  }
  if (!m) {
    report_error(ident.id_name.str(), "constructor expected", bc.cs.cs_error);
    return ConstructorInfo{-1, entry.ste_index, 0, NoPrio{}, -1};
  }
  const ConsDef& def = constructor_def_of_global(module, *m, entry.ste_index, bc);
  return ConstructorInfo{*m, entry.ste_index, def.cons_type->st_arity, def.cons_priority, def.cons_type_number()};
}

// Note [A variable bound to a nullary pattern macro]
// A macro without formal arguments written alone is unfolded at once; the
// variable written for the pattern (x=:M) goes to the unfolded pattern, so
// that x is bound as it would be for the pattern the macro stands for.

CheckedPattern macro_symbol_in_pattern(const FunDef& def, bool in_sequence, bool in_macro_tables, int32_t module,
                                       int32_t index, const Ident& ident, const OptionalPatternVar& opt_var,
                                       BodyCheck& bc) {
  if (!std::holds_alternative<FK_Macro>(def.fun_kind)) {
    report_error(def.fun_symb, "not allowed in a pattern", bc.cs.cs_error);
    return AP_Empty{ident};
  }
  if (in_sequence)
    return AP_Constant{APK_Macro{in_macro_tables},
                       Global<DefinedSymbol>{DefinedSymbol{def.fun_symb, def.fun_arity, index}, module},
                       def.fun_priority};
  if (def.fun_arity == 0) {
    // See Note [A variable bound to a nullary pattern macro].
    return unfold_macro_pattern(def, module, {}, opt_var, bc);
  }
  report_error(ident, "not defined", bc.cs.cs_error);
  return AP_Empty{ident};
}

CheckedPattern pattern_of_identifier(bool in_sequence, const Ident& ident, const OptionalPatternVar& opt_var,
                                     const PatternInput& pi, PatternAccu& accu, BodyCheck& bc) {
  if (is_lower_case_name(ident.id_name.view())) {
    const VarInfoPtr p = new_var_ptr(bc);
    define_pattern_variable(pi.pi_level, ident, p, bc);
    add_pattern_variable(accu, ident, bc);
    return AP_Variable{ident, p, opt_var};
  }
  const SymbolTableEntry& entry = entry_of(ident, bc);
  if (std::holds_alternative<STE_Empty>(entry.ste_kind)) {
    report_error(ident, "not defined", bc.cs.cs_error);
    return AP_Empty{ident};
  }
  // See Note [Definitions read where they lie].
  if (std::holds_alternative<STE_FunctionOrMacro>(entry.ste_kind)) {
    const FunDef& def = at(bc.es.es_functions, entry.ste_index);
    return macro_symbol_in_pattern(def, in_sequence, false, pi.pi_module, entry.ste_index, ident, opt_var, bc);
  }
  if (std::holds_alternative<STE_OvdMacroOrLocalMacroFunction>(entry.ste_kind)) {
    const FunDef& def = at(macro_table(pi.pi_module, bc), entry.ste_index);
    return macro_symbol_in_pattern(def, in_sequence, true, pi.pi_module, entry.ste_index, ident, opt_var, bc);
  }
  if (const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind);
      imported != nullptr && std::holds_alternative<STE_OvdMacroOrLocalMacroFunction>(*imported->kind)) {
    const FunDef& def = at(macro_table(imported->module, bc), entry.ste_index);
    return macro_symbol_in_pattern(def, in_sequence, true, imported->module, entry.ste_index, ident, opt_var, bc);
  }
  const ConstructorInfo c = pattern_constructor_info(entry, pi.pi_module, ident, bc);
  const Global<DefinedSymbol> global{DefinedSymbol{ident, c.arity, c.index}, c.module};
  if (in_sequence) return AP_Constant{APK_Constructor{c.type_index}, global, c.priority};
  if (c.arity != 0) report_error(ident, "constructor arguments are missing", bc.cs.cs_error);
  return AP_Algebraic{global, c.type_index, {}, opt_var};
}

// ===========================================================================
// Operator sequences in patterns

struct PendingPatternOperator {
  ConstantPatternKind kind;
  Global<DefinedSymbol> global;
  Priority priority;
  CheckedPattern left;
};

bool has_priority(const Priority& p) { return std::holds_alternative<Prio>(p); }

CheckedPattern check_sequence_element(const ParsedExpr* e, const PatternInput& pi, PatternAccu& accu,
                                      BodyCheck& bc) {
  if (const auto* id = std::get_if<PE_Ident>(e)) return pattern_of_identifier(true, *id, No, pi, accu, bc);
  return checkPattern(e, No, pi, accu, bc);
}

// The pending operators applied from the nearest one out; the outermost
// application gets the variable of the whole pattern.
CheckedPattern apply_pending_operators(std::vector<PendingPatternOperator>& stack, CheckedPattern right,
                                       int32_t module, const OptionalPatternVar& opt_var, BodyCheck& bc) {
  while (!stack.empty()) {
    PendingPatternOperator top = std::move(stack.back());
    stack.pop_back();
    right = apply_constant_pattern(module, top.kind, top.global, {std::move(top.left), std::move(right)},
                                   stack.empty() ? opt_var : No, bc);
  }
  return right;
}

CheckedPattern reduce_operator_stack(int32_t module, std::vector<PendingPatternOperator>& stack,
                                     const Priority& incoming, CheckedPattern operand, BodyCheck& bc) {
  while (!stack.empty()) {
    PendingPatternOperator& top = stack.back();
    const std::optional<bool> left_first = determinePriority(top.priority, incoming);
    if (!left_first) {
      report_error(top.global.glob_object.ds_ident, "conflicting priorities", bc.cs.cs_error);
      return operand;
    }
    if (!*left_first) return operand;
    operand = apply_constant_pattern(module, top.kind, top.global, {std::move(top.left), std::move(operand)}, No, bc);
    stack.pop_back();
  }
  return operand;
}

CheckedPattern missing_arguments(const AP_Constant& c, BodyCheck& bc) {
  report_error(c.constant.glob_object.ds_ident, "arguments of constructor are missing", bc.cs.cs_error);
  return AP_Empty{c.constant.glob_object.ds_ident};
}

CheckedPattern check_pattern_sequence(PatternApplication application, const ArenaList<const ParsedExpr*>& elems,
                                      size_t next, const OptionalPatternVar& opt_var, const PatternInput& pi,
                                      PatternAccu& accu, BodyCheck& bc);

// The operators of a sequence met so far: those waiting for their right
// operand on the stack, and the last one, op, with its left operand.
struct PendingOperators {
  std::vector<PendingPatternOperator> stack;
  CheckedPattern left;
  AP_Constant op;
};

// The scan after an infix operator: op's left operand is left and its
// right operand the application being collected.
CheckedPattern check_operator_sequence(PendingOperators operators, PatternApplication application,
                                       const ArenaList<const ParsedExpr*>& elems, size_t rest,
                                       const OptionalPatternVar& opt_var, const PatternInput& pi, PatternAccu& accu,
                                       BodyCheck& bc) {
  std::vector<PendingPatternOperator>& stack = operators.stack;
  CheckedPattern& left = operators.left;
  AP_Constant& op = operators.op;
  const int32_t module = pi.pi_module;
  while (true) {
    if (rest + 1 >= elems.size()) {
      if (rest + 1 == elems.size()) application.push_back(checkPattern(elems[rest], No, pi, accu, bc));
      CheckedPattern right = combine_patterns(module, No, std::move(application), bc);
      CheckedPattern t = apply_constant_pattern(module, op.kind, op.constant, {std::move(left), std::move(right)},
                                                stack.empty() ? opt_var : No, bc);
      return apply_pending_operators(stack, std::move(t), module, opt_var, bc);
    }
    CheckedPattern p = check_sequence_element(elems[rest], pi, accu, bc);
    const auto* c = std::get_if<AP_Constant>(&p);
    if (c == nullptr) {
      application.push_back(std::move(p));
      ++rest;
      continue;
    }
    if (c->constant.glob_object.ds_arity == 0) {
      CheckedPattern right = combine_patterns(module, No, std::move(application), bc);
      CheckedPattern applied = apply_constant_pattern(module, c->kind, c->constant, {}, No, bc);
      CheckedPattern t =
          apply_constant_pattern(module, op.kind, op.constant, {std::move(left), std::move(right)}, No, bc);
      CheckedPattern r = apply_pending_operators(stack, std::move(t), module, No, bc);
      PatternApplication next{std::move(r), {}};
      next.push_back(std::move(applied));
      return check_pattern_sequence(std::move(next), elems, rest + 1, opt_var, pi, accu, bc);
    }
    if (!has_priority(c->priority)) return missing_arguments(*c, bc);
    const AP_Constant op2 = *c;
    CheckedPattern py = check_sequence_element(elems[rest + 1], pi, accu, bc);
    CheckedPattern right = combine_patterns(module, No, std::move(application), bc);
    const std::optional<bool> left_first = determinePriority(op.priority, op2.priority);
    if (!left_first) {
      report_error(op2.constant.glob_object.ds_ident, "conflicting priorities", bc.cs.cs_error);
      return AP_Empty{op2.constant.glob_object.ds_ident};
    }
    if (*left_first) {
      CheckedPattern t =
          apply_constant_pattern(module, op.kind, op.constant, {std::move(left), std::move(right)}, No, bc);
      left = reduce_operator_stack(module, stack, op2.priority, std::move(t), bc);
    } else {
      stack.push_back(PendingPatternOperator{op.kind, op.constant, op.priority, std::move(left)});
      left = std::move(right);
    }
    op = op2;
    application = PatternApplication{std::move(py), {}};
    rest += 2;
  }
}

// Note [Long right-nested pattern lists]
// A list pattern is collected, like a list denotation, as sequences nested
// through their last element, one per element. A last element that is such
// a sequence is not checked by recursion: the application collected so far
// waits on a stack with the variable of its pattern, the inner sequence is
// scanned in its place, and what the innermost sequence yields is applied
// outwards, the nearest waiting application first. The elements are met in
// the order the recursion would meet them, so the variables, the messages
// and the cells come out the same, and a pattern of any length is checked
// in a bounded stack.

// The application a sequence of n elements starts with its first: room is
// made for all the others, as most sequences are one application.
PatternApplication application_from(CheckedPattern first, size_t n) {
  PatternApplication application{std::move(first), {}};
  application.args.reserve(n - 1);
  return application;
}

// A sequence of patterns, the application collected so far and the next
// element to check; no operator has been met yet.
CheckedPattern check_pattern_sequence(PatternApplication application, const ArenaList<const ParsedExpr*>& elems,
                                      size_t next, const OptionalPatternVar& opt_var, const PatternInput& pi,
                                      PatternAccu& accu, BodyCheck& bc) {
  const int32_t module = pi.pi_module;
  struct Waiting {
    PatternApplication application;
    OptionalPatternVar var;
  };
  std::vector<Waiting> waiting;
  auto finish = [&](CheckedPattern p) {
    while (!waiting.empty()) {
      Waiting w = std::move(waiting.back());
      waiting.pop_back();
      w.application.push_back(std::move(p));
      p = combine_patterns(module, w.var, std::move(w.application), bc);
    }
    return p;
  };
  const ArenaList<const ParsedExpr*>* sequence = &elems;
  OptionalPatternVar var = opt_var;
  while (true) {
    const ArenaList<const ParsedExpr*>& es = *sequence;
    if (next + 1 == es.size()) {
      const ParsedExpr* last = es[next];
      // See Note [Long right-nested pattern lists].
      if (const auto* inner = std::get_if<PE_List>(last); inner != nullptr && inner->exprs.size() >= 2) {
        waiting.push_back(Waiting{std::move(application), var});
        var = No;
        application = application_from(check_sequence_element(inner->exprs.front(), pi, accu, bc),
                                       inner->exprs.size());
        sequence = &inner->exprs;
        next = 1;
        continue;
      }
      application.push_back(checkPattern(last, No, pi, accu, bc));
      return finish(combine_patterns(module, var, std::move(application), bc));
    }
    CheckedPattern p = check_sequence_element(es[next], pi, accu, bc);
    const auto* c = std::get_if<AP_Constant>(&p);
    if (c == nullptr) {
      application.push_back(std::move(p));
      ++next;
      continue;
    }
    if (c->constant.glob_object.ds_arity == 0) {
      application.push_back(apply_constant_pattern(module, c->kind, c->constant, {}, No, bc));
      ++next;
      continue;
    }
    if (!has_priority(c->priority)) return finish(missing_arguments(*c, bc));
    const AP_Constant op = *c;
    CheckedPattern left = combine_patterns(module, No, std::move(application), bc);
    CheckedPattern p2 = check_sequence_element(es[next + 1], pi, accu, bc);
    return finish(check_operator_sequence(PendingOperators{{}, std::move(left), op},
                                          PatternApplication{std::move(p2), {}}, es, next + 2, var, pi, accu, bc));
  }
}

// ===========================================================================
// Record patterns

std::vector<CheckedPattern> check_field_patterns(const std::vector<Bind<const ParsedExpr*, Global<FieldSymbol>>>& fields,
                                                 const PatternInput& pi, PatternAccu& accu, BodyCheck& bc) {
  std::vector<CheckedPattern> patterns;
  patterns.reserve(fields.size());
  for (const auto& f : fields) {
    const Ident& v = f.bind_dst.glob_object.fs_value_ident();
    if (std::holds_alternative<PE_Empty>(*f.bind_src)) {
      const VarInfoPtr p = new_var_ptr(bc);
      define_pattern_variable(pi.pi_level, v, p, bc);
      add_pattern_variable(accu, v, bc);
      patterns.push_back(AP_Variable{v, p, No});
    } else if (std::holds_alternative<PE_WildCard>(*f.bind_src)) {
      patterns.push_back(AP_WildCard{Bind<Ident, VarInfoPtr>{v, new_var_ptr(bc)}});
    } else {
      patterns.push_back(checkPattern(f.bind_src, No, pi, accu, bc));
    }
  }
  return patterns;
}

// Every field pattern that tests something gets a variable named after its
// field, so that its value can be reached through the record's variable.
std::vector<CheckedPattern> add_bound_variables(std::vector<CheckedPattern> patterns,
                                                const std::vector<Bind<const ParsedExpr*, Global<FieldSymbol>>>& fields,
                                                BodyCheck& bc) {
  for (size_t i = 0; i < patterns.size() && i < fields.size(); ++i) {
    const Ident& name = fields[i].bind_dst.glob_object.fs_value_ident();
    std::visit(overloaded{
                   [&](AP_Algebraic& a) {
                     if (!a.var) a.var = Bind<Ident, VarInfoPtr>{name, new_var_ptr(bc)};
                   },
                   [&](AP_Basic& a) {
                     if (!a.var) a.var = Bind<Ident, VarInfoPtr>{name, new_var_ptr(bc)};
                   },
                   [&](AP_Dynamic& a) {
                     if (!a.var) a.var = Bind<Ident, VarInfoPtr>{name, new_var_ptr(bc)};
                   },
                   [](auto&) {},
               },
               patterns[i]);
  }
  return patterns;
}

CheckedPattern check_record_pattern(const PE_RecordFields& r, const OptionalPatternVar& opt_var,
                                    const PatternInput& pi, PatternAccu& accu, BodyCheck& bc) {
  Optional<RecordFields> info = check_record_fields(r.fields, r.type_name, pi.pi_module, bc);
  if (!info) {
    if (!r.fields.empty()) return AP_Empty{r.fields.front().bind_dst};
    return AP_Empty{r.type_name ? *r.type_name : bc.names.erroneous};
  }
  std::vector<CheckedPattern> patterns = check_field_patterns(info->fields, pi, accu, bc);
  if (opt_var && !pi.pi_node_pattern) {
    patterns = add_bound_variables(std::move(patterns), info->fields, bc);
    bc.es.es_var_heap.writePtr(opt_var->bind_dst, VarInfo(VI_Record{patterns}));
  }
  bc.functions.fc_room.br_fields.give(std::move(info->fields));
  return AP_Algebraic{info->constructor, info->type_index, std::move(patterns), opt_var};
}

// ===========================================================================
// Array patterns

bool is_valid_index(const ParsedExpr* e) {
  if (const auto* id = std::get_if<PE_Ident>(e)) return is_lower_case_name(id->id_name.view());
  if (const auto* b = std::get_if<PE_Basic>(e))
    return b->holds<BVI>() || b->holds<BVInt>();
  return false;
}

// The element variables entered at the level, each with its index
// expressions, in the order written; an element whose variable is no
// lower-case name is left out.
std::vector<Bind<FreeVar, std::vector<const ParsedExpr*>>> check_array_pattern_elements(
    int32_t level, const PE_ArrayPattern& pattern, PatternAccu& accu, BodyCheck& bc) {
  std::vector<Bind<FreeVar, std::vector<const ParsedExpr*>>> selections;
  for (const auto& [var, indexes] : pattern->elems) {
    for (const ParsedExpr* index : indexes)
      if (!is_valid_index(index))
        report_error("variable or integer constant expected as index expression", "", bc.cs.cs_error);
    const auto* id = std::get_if<PE_Ident>(var);
    if (id == nullptr || !is_lower_case_name(id->id_name.view())) {
      report_error("variable expected on right hand side of array pattern", "", bc.cs.cs_error);
      continue;
    }
    const FreeVar fv = fresh_free_var(*id, bc);
    define_pattern_variable(level, *id, fv.fv_info_ptr, bc);
    add_pattern_variable(accu, *id, bc);
    selections.push_back({fv, indexes});
  }
  return selections;
}

CheckedPattern check_array_pattern(const PE_ArrayPattern& pattern, const OptionalPatternVar& opt_var,
                                   const PatternInput& pi, PatternAccu& accu, BodyCheck& bc) {
  const Ident ident = opt_var ? opt_var->bind_src : bc.names.a;
  std::vector<Bind<FreeVar, std::vector<const ParsedExpr*>>> elements =
      check_array_pattern_elements(pi.pi_level, pattern, accu, bc);
  const FreeVar array = fresh_free_var(ident, bc);
  accu.pa_array_patterns.push_back(ArrayPattern{opt_var, array, std::move(elements)});
  return AP_Variable{ident, array.fv_info_ptr, No};
}

CheckedPattern check_tuple_pattern(const ArenaList<const ParsedExpr*>& elems, const OptionalPatternVar& opt_var,
                                   const PatternInput& pi, PatternAccu& accu, BodyCheck& bc) {
  std::vector<CheckedPattern> patterns;
  patterns.reserve(elems.size());
  for (const ParsedExpr* e : elems) patterns.push_back(checkPattern(e, No, pi, accu, bc));
  const int32_t n = count(patterns);
  if (n < 2) internal_error("checkFunctionBodies: a tuple pattern of no tuple arity");
  // See Note [Tuples of more components than the predefined ones].
  const Global<DefinedSymbol> cons = lookup_tuple_constructor(n, bc);
  int32_t type_index = -1;
  const int32_t m = cons.glob_module;
  if (bc.info.ef_modules != nullptr && m >= 0 && m < count(*bc.info.ef_modules)) {
    const std::vector<ConsDef>& conses = (*bc.info.ef_modules)[static_cast<size_t>(m)].ovd_common.com_cons_defs;
    const int32_t i = cons.glob_object.ds_index;
    if (i >= 0 && i < count(conses)) type_index = conses[static_cast<size_t>(i)].cons_type_number();
  }
  return AP_Algebraic{cons, type_index, std::move(patterns), opt_var};
}

// One left-hand side of a local node definition: a single identifier is a
// variable whatever its case.
CheckedPattern checkNodeDefLhs(const ParsedExpr* lhs, const PatternInput& pi, PatternAccu& accu, BodyCheck& bc) {
  if (const auto* id = std::get_if<PE_Ident>(lhs)) {
    const VarInfoPtr p = new_var_ptr(bc);
    define_pattern_variable(pi.pi_level, *id, p, bc);
    add_pattern_variable(accu, *id, bc);
    return AP_Variable{*id, p, No};
  }
  return checkPattern(lhs, No, pi, accu, bc);
}

}  // namespace

namespace {

[[gnu::noinline]] void enter_local_defs(int32_t level, int32_t module, const CollectedLocalDefsFields& collected,
                                        int32_t offset, CheckedLocalLhss& out, BodyCheck& bc) {
  const PatternInput pi{level, module, true};
  if (!collected.cld_node_defs().empty()) {
    // See Note [Lists the body checks hand on].
    out.node_defs = bc.functions.fc_room.br_node_defs.take();
    out.node_defs.reserve(collected.cld_node_defs().size());
    for (const NodeDef* nd : collected.cld_node_defs())
      out.node_defs.push_back(CheckedLocalNodeDef{checkNodeDefLhs(nd->nd_dst, pi, out.accu, bc), nd});
  }
  const IndexRange& range = collected.cld_functions();
  const int32_t first = offset + range.ir_from;
  const int32_t end = offset + range.ir_to;
  if (first == end) return;
  if (collected.cld_in_function_table()) {
    add_local_functions_to_symbol_table(first, end, level, bc.info.ef_is_macro_fun, bc.es.es_functions,
                                        bc.cs.cs_symbol_table, bc.cs.cs_error);
  } else {
    if (bc.info.ef_macro_defs == nullptr) internal_error("checkFunctionBodies: no macro tables");
    add_local_macro_functions_to_symbol_table(module, first, end, level, *bc.info.ef_macro_defs,
                                              bc.cs.cs_symbol_table, bc.cs.cs_error);
  }
}

}  // namespace

CheckedLocalLhss checkLhssOfLocalDefs(int32_t level, int32_t module, const LocalDefs& locals, int32_t offset,
                                      BodyCheck& bc) {
  const CollectedLocalDefsFields* collected = locals.collected();
  if (collected == nullptr) rule_does_not_match("checkLhssOfLocalDefs", kModuleName);
  CheckedLocalLhss out;
  // Most scopes define nothing of their own: no list is made for them and
  // no empty range of functions is entered. See Note [Scopes with nothing
  // of their own].
  const IndexRange& range = collected->cld_functions();
  if (!collected->cld_node_defs().empty() || range.ir_from != range.ir_to)
    enter_local_defs(level, module, *collected, offset, out, bc);
  return out;
}

}  // namespace ovc::cfb

namespace ovc {

using namespace cfb;

CheckedPattern checkPattern(const ParsedExpr* pattern, const OptionalPatternVar& opt_var, const PatternInput& pi,
                            PatternAccu& accu, BodyCheck& bc) {
  return std::visit(
      overloaded{
          [&](const PE_List& l) -> CheckedPattern {
            if (l.exprs.empty()) {
              trace_stderr(0, pattern);
              internal_error_on_stderr("checkPattern: do not know how to handle pattern");
            }
            if (l.exprs.size() == 1) {
              if (const auto* id = std::get_if<PE_Ident>(l.exprs.front()))
                return pattern_of_identifier(false, *id, opt_var, pi, accu, bc);
              return checkPattern(l.exprs.front(), opt_var, pi, accu, bc);
            }
            CheckedPattern first = check_sequence_element(l.exprs.front(), pi, accu, bc);
            return check_pattern_sequence(application_from(std::move(first), l.exprs.size()), l.exprs, 1, opt_var,
                                          pi, accu, bc);
          },
          [&](const PE_DynamicPattern& d) -> CheckedPattern {
            CheckedPattern inner = checkPattern(d->pattern, No, pi, accu, bc);
            bc.cs.cs_x.csx_needed_modules |= kNeedsSystemDynamic;
            return AP_Dynamic{Shared<CheckedPattern>(std::move(inner)), d->type, opt_var};
          },
          [&](const PE_Basic& b) -> CheckedPattern { return AP_Basic{b.value(), opt_var}; },
          [&](const PE_Tuple& t) { return check_tuple_pattern(t.elems, opt_var, pi, accu, bc); },
          [&](const PE_Record& r) { return check_record_pattern(*r, opt_var, pi, accu, bc); },
          [&](const PE_Bound& b) -> CheckedPattern {
            const Ident& id = b->bind_dst;
            if (!is_lower_case_name(id.id_name.view())) {
              report_error(id, "variable expected", bc.cs.cs_error);
              return checkPattern(b->bind_src, opt_var, pi, accu, bc);
            }
            const VarInfoPtr p = new_var_ptr(bc);
            define_pattern_variable(pi.pi_level, id, p, bc);
            add_pattern_variable(accu, id, bc);
            if (opt_var) report_error(opt_var->bind_src, "pattern may be bound once only", bc.cs.cs_error);
            return checkPattern(b->bind_src, Bind<Ident, VarInfoPtr>{id, p}, pi, accu, bc);
          },
          [&](const PE_Ident& id) { return pattern_of_identifier(false, id, opt_var, pi, accu, bc); },
          [&](const PE_WildCard&) -> CheckedPattern { return AP_WildCard{opt_var}; },
          [&](const PE_ArrayPattern& a) { return check_array_pattern(a, opt_var, pi, accu, bc); },
          [&](const auto&) -> CheckedPattern {
            trace_stderr(0, pattern);
            internal_error_on_stderr("checkPattern: do not know how to handle pattern");
          },
      },
      *pattern);
}

}  // namespace ovc
