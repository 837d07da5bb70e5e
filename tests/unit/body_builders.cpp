/*
 * Makes small expression trees and function bodies in one arena, and turns trees back into short
 * text that a test can compare. Symbols, variables and expressions get heap cells of their own,
 * and a use is tied to its variable by sharing the variable's cell. The printer relies on that: it
 * numbers cells in the order it meets them, so a text shows which occurrences belong together. A
 * table of sample nodes serves tests of tree walks, and the module builder appends finished
 * functions to an array whose positions serve as function indices.
 */
#include "body_builders.h"

#include <utility>

namespace ovc::test {

// Two calls with the same name give two symbol cells. To let several symbols share one cell, build
// the identifier once and pass it on.
Ident BodyBuilder::ident(std::string_view name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }

FreeVar BodyBuilder::var(std::string_view name, int32_t level) {
  return FreeVar{level, arena.ident(name), vars.newPtr(VarInfo(VI_Empty{})), 0};
}

BoundVar BodyBuilder::bound(const FreeVar& v) {
  // The use takes over the variable's own info pointer but gets a new expression cell. Two uses of
  // one variable therefore print with the same number, while data stored for one occurrence does
  // not touch the other.
  return BoundVar{v.fv_name, v.fv_info_ptr, exprs.newPtr(ExprInfo(EI_Empty{}))};
}

const Expression* BodyBuilder::use(const FreeVar& v) { return expr(Var{bound(v)}); }

SymbIdent BodyBuilder::symbol(std::string_view name, SymbKind kind) { return SymbIdent{ident(name), std::move(kind)}; }
SymbIdent BodyBuilder::function(std::string_view name, int32_t index, int32_t module) {
  return symbol(name, SK_Function{Global<int32_t>{index, module}});
}
SymbIdent BodyBuilder::constructor(std::string_view name, int32_t index, int32_t module) {
  return symbol(name, SK_Constructor{Global<int32_t>{index, module}});
}
SymbIdent BodyBuilder::ovi_macro(std::string_view name, int32_t index) { return symbol(name, SK_OviMacro{index}); }
SymbIdent BodyBuilder::ovd_macro(std::string_view name, int32_t module, int32_t index) {
  return symbol(name, SK_OvdMacro{Global<int32_t>{index, module}});
}
SymbIdent BodyBuilder::local_macro_function(std::string_view name, int32_t index) {
  return symbol(name, SK_LocalMacroFunction{index});
}

const Expression* BodyBuilder::app(const SymbIdent& symbol, std::vector<const Expression*> args) {
  ExprInfoPtr info;
  // The cell is made per application, not per symbol, so one SymbIdent can be applied many times
  // without the applications sharing info.
  if (!std::holds_alternative<SK_Constructor>(symbol.symb_kind)) info = exprs.newPtr(ExprInfo(EI_Empty{}));
  return expr(App{symbol, ExprArgs(arena, args), info});
}

Global<DefinedSymbol> BodyBuilder::cons(std::string_view name, int32_t arity, int32_t index, int32_t module) {
  // The arity is stored as given and not compared with the variables later passed to alt, so the
  // caller has to keep the two in step.
  return Global<DefinedSymbol>{DefinedSymbol{ident(name), arity, index}, module};
}

AlgebraicPattern BodyBuilder::alt(const Global<DefinedSymbol>& c, std::vector<FreeVar> vs, const Expression* rhs) {
  return AlgebraicPattern{c, PatternVars(arena, vs), rhs, NoPos{}};
}

BasicPattern BodyBuilder::alt(BasicValue value, const Expression* rhs) {
  return BasicPattern{std::move(value), rhs, NoPos{}};
}

Case BodyBuilder::case_of(const Expression* scrutinee, CasePatterns guards, Optional<const Expression*> fallback) {
  Case c;
  c.case_expr = scrutinee;
  c.case_guards = std::move(guards);
  c.case_default = fallback;
  // Each call makes a new cell, so build a second case with a second call; copying the Case would
  // copy the pointer and share the cell.
  c.case_info_ptr = exprs.newPtr(ExprInfo(EI_Empty{}));
  return c;
}

const Expression* BodyBuilder::algebraic_case(const Expression* scrutinee, std::vector<AlgebraicPattern> alts,
                                              Optional<const Expression*> fallback, int32_t type_index,
                                              int32_t type_module) {
  // A Case argument selects the overload of expr that goes through case_node, not the one that
  // puts an Expression straight into the arena. The printer reads cases back with get_boxed_if
  // accordingly.
  return expr(
      case_of(scrutinee, AlgebraicPatterns{Global<int32_t>{type_index, type_module}, AlgebraicAlternatives(arena, alts)}, fallback));
}

const Expression* BodyBuilder::int_case(const Expression* scrutinee, std::vector<BasicPattern> alts,
                                        Optional<const Expression*> fallback) {
  // The pattern type is fixed to BT_Int whatever the alternatives hold, so pass BVInt values to
  // get a well-typed case.
  return expr(case_of(scrutinee, BasicPatterns{BasicType(BT_Int{}), BasicAlternatives(arena, alts)}, fallback));
}

const Expression* BodyBuilder::let(std::vector<LetBind> strict, std::vector<LetBind> lazy, const Expression* body) {
  return expr(Let{LetBinds(arena, strict), LetBinds(arena, lazy), body, exprs.newPtr(ExprInfo(EI_Empty{})), NoPos{}});
}

FunDef BodyBuilder::checked_function(std::string_view name, std::vector<FreeVar> args,
                                     std::vector<const Expression*> alternatives, std::vector<FunctionCall> calls) {
  FunDef def;
  def.fun_symb = ident(name);
  // The size is read here because args is moved into the body further down and can't be counted
  // after that.
  def.fun_arity = static_cast<int32_t>(args.size());
  def.fun_kind = FK_Function{};
  CheckedBody body;
  body.cb_first = std::move(args);
  // One CheckedAlternative is built per index, in the order of the vector. An empty vector gives a
  // body without alternatives, whose printed text ends at the "=".
  body.cb_second = CheckedAlternativeList::build(arena, alternatives.size(),
                                              [&](size_t i) { return CheckedAlternative{alternatives[i], NoPos{}}; });
  def.fun_body = std::move(body);
  def.fun_info.fi_calls = std::move(calls);
  return def;
}

FunDef BodyBuilder::transformed_function(std::string_view name, std::vector<FreeVar> args, const Expression* rhs,
                                         std::vector<FunctionCall> calls) {
  FunDef def;
  def.fun_symb = ident(name);
  def.fun_arity = static_cast<int32_t>(args.size());
  def.fun_kind = FK_Function{};
  def.fun_body = TransformedBody{std::move(args), rhs};
  def.fun_info.fi_calls = std::move(calls);
  return def;
}

namespace {

ArraySelection array_selection(const Expression* index) {
  ArraySelection s;
  // Only the index is filled in; the other fields keep their defaults. That is enough for walks
  // over children, but not for code that reads the selector itself.
  s.index = index;
  return s;
}

Bind<const Expression*, Global<FieldSymbol>> field_update(const Expression* value) {
  Bind<const Expression*, Global<FieldSymbol>> field;
  // The field symbol stays at its default, so the two updates of the sample record differ only in
  // their value.
  field.bind_src = value;
  return field;
}

}  // namespace

std::string NodeWithChildren::field_order() const {
  std::string out;
  // The separator goes before each number but the first, so there is no trailing space. A walk
  // that notes child numbers in field order yields the same string, and a node without children
  // would give the empty string.
  for (size_t k = 0; k < children; ++k) out += (k == 0 ? "" : " ") + std::to_string(k);
  return out;
}

const std::vector<NodeWithChildren>& nodes_with_children() {
  using Children = std::vector<const Expression*>;
  // The table is built on the first call and lives until the program ends, so the returned
  // reference stays valid. Makers index their vector without a check: the caller must pass at
  // least as many expressions as the entry's count, and a new entry's count must be one more than
  // its highest index.
  static const std::vector<NodeWithChildren> nodes{
      {"App", 2,
       [](BodyBuilder& b, const Children& c) {
         return b.app(b.function("f", 0), {c[0], c[1]});
       }},
      {"ExprApp", 3,
       [](BodyBuilder& b, const Children& c) {
         return b.expr(ExprApp{c[0], ExprArgs(b.arena, {c[1], c[2]})});
       }},
      {"Let", 3,
       [](BodyBuilder& b, const Children& c) {
         // One strict and one lazy binding, so a walk that skips either list misses child 0 or
         // child 1.
         return b.let({b.bind(b.var("s"), c[0])}, {b.bind(b.var("l"), c[1])}, c[2]);
       }},
      {"Case", 3,
       [](BodyBuilder& b, const Children& c) {
         return b.algebraic_case(c[0], {b.alt(b.cons("C", 0), {}, c[1])}, c[2]);
       }},
      {"OverloadedListCase", 3,
       [](BodyBuilder& b, const Children& c) {
         // The deconstructor sits between the scrutinee and the alternative, which makes it child
         // 1 and the right-hand side child 2. There is no default here, so the count stays at
         // three.
         return b.expr(b.case_of(
             c[0],
             OverloadedListPatterns{OverloadedListType(OverloadedList{}), c[1],
                                    AlgebraicAlternatives(b.arena, {b.alt(b.cons("C", 0), {}, c[2])})}));
       }},
      {"ExprSelection", 2,
       [](BodyBuilder& b, const Children& c) {
         return b.expr(ExprSelection{SelectionKind::NormalSelector, c[0], {array_selection(c[1])}});
       }},
      {"Update", 3,
       [](BodyBuilder& b, const Children& c) {
         return b.expr(Update{c[0], {array_selection(c[1])}, c[2]});
       }},
      {"RecordUpdate", 3,
       [](BodyBuilder& b, const Children& c) {
         return b.expr(RecordUpdate{b.cons("R", 2), c[0], FieldUpdates(b.arena, {field_update(c[1]), field_update(c[2])})});
       }},
      {"TupleSelect", 1,
       [](BodyBuilder& b, const Children& c) {
         return b.expr(TupleSelect{DefinedSymbol{b.ident("_Tuple2"), 2, 0}, 1, c[0]});
       }},
      {"MatchExpr", 1,
       [](BodyBuilder& b, const Children& c) {
         return b.expr(MatchExpr{b.cons("C", 1), c[0]});
       }},
      {"DynamicExpr", 1,
       [](BodyBuilder& b, const Children& c) {
         return b.expr(DynamicExpr{DynamicExprFields{c[0], No, b.exprs.newPtr(ExprInfo(EI_UnmarkedDynamic{No, {}})), {}}});
       }},
  };
  return nodes;
}

// ---------------------------------------------------------------------------
// The compact printer
//
// A variable is its name, "#" and the number of its cell in the order in
// which the printer first met the cell. An application is its symbol and its
// arguments, a non-atomic argument in parentheses; the symbol of a local
// macro function carries "@" and its index, that of a macro "@macro" and its
// index. A let is "let x#1 = e, !y#2 = e in body" (strict bindings with
// "!"); a case "case e of {C a#1 b#2 -> r; 0 -> r; _ -> default}", an
// explicit case "case! ...", a case over overloaded lists "case e of |{...}";
// a conditional "if c t e" (the else part left out when there is none).
// Other forms use the core printer.

namespace {

// Writes to a file in memory and reads it back, since the core printer works on a File and not on
// a string.
std::string core_text(const Expression* e) {
  File f = File::memory();
  f << e;
  return f.contents();
}

std::string basic_text(const BasicValue& v) {
  if (const auto* i = std::get_if<BVInt>(&v)) return std::to_string(i->value);
  if (const auto* b = std::get_if<BVB>(&v)) return b->value ? "True" : "False";
  File f = File::memory();
  f << v;
  return f.contents();
}

// Functions and constructors fall through to the bare name, so their index and module can't be
// told from the text. Of one name "f" with index 4, a local macro function gives "f@4" and a
// generated function "f@g4".
std::string symbol_text(const SymbIdent& s) {
  std::string name = s.symb_name.id_name.str();
  if (const auto* k = std::get_if<SK_LocalMacroFunction>(&s.symb_kind)) return name + "@" + std::to_string(k->index);
  if (const auto* k = std::get_if<SK_OviMacro>(&s.symb_kind)) return name + "@macro" + std::to_string(k->index);
  if (const auto* k = std::get_if<SK_OvdMacro>(&s.symb_kind))
    return name + "@macro" + std::to_string(k->global.glob_module) + "." + std::to_string(k->global.glob_object);
  if (const auto* k = get_boxed_if<SK_GeneratedFunction>(&s.symb_kind)) return name + "@g" + std::to_string(k->index);
  if (const auto* k = get_boxed_if<SK_Generic>(&s.symb_kind)) {
    // Arrow kinds print in braces of their own.
    const std::string kind = toString(k->kind);
    // Avoids doubled braces: a kind text K gives "name{K}", while one that already opens with a
    // brace is appended as it is. The kind text must not be empty, because its first character is
    // read.
    return name + (kind.front() == '{' ? kind : "{" + kind + "}");
  }
  return name;
}

}  // namespace

// The cell alone decides the number; the name is only put in front. Two cells named x give "x#1"
// and "x#2", and one cell met under the names x and y gives "x#1" and "y#1".
std::string BodyPrinter::cell_name(std::string_view name, VarInfoPtr p) {
  const uintptr_t key = ptrToInt(p);
  int number = 0;
  for (const auto& [cell, n] : cells_)
    if (cell == key) number = n;
  // Numbers start at 1, so 0 can mean that the cell was not found. The new number is the table
  // size plus one, which holds as long as entries are never removed.
  if (number == 0) {
    number = static_cast<int>(cells_.size()) + 1;
    cells_.emplace_back(key, number);
  }
  return std::string(name) + "#" + std::to_string(number);
}

std::string BodyPrinter::var(const FreeVar& v) { return cell_name(v.fv_name.id_name.view(), v.fv_info_ptr); }

std::string BodyPrinter::vars(std::span<const FreeVar> vs) {
  std::string out;
  for (const FreeVar& v : vs) out += (out.empty() ? "" : " ") + var(v);
  return out;
}

// The count is read from the FreeVar passed in, not from its cell. A copy taken before the
// counting still shows its old count, so pass the variable from the resulting body.
std::string BodyPrinter::counted(const FreeVar& v) { return var(v) + ":" + std::to_string(v.fv_count); }

std::string BodyPrinter::counted(std::span<const FreeVar> vs) {
  std::string out;
  for (const FreeVar& v : vs) out += (out.empty() ? "" : " ") + counted(v);
  return out;
}

std::string BodyPrinter::expr(const Expression* e) {
  std::string out;
  write(out, e, false);
  return out;
}

std::string BodyPrinter::body(const FunctionBody& b) {
  if (const auto* t = std::get_if<TransformedBody>(&b)) {
    // The arguments are printed in a statement of their own so that they get the lowest numbers.
    // Inside one chain of + the order of the calls would not be fixed, and the right-hand side
    // might number its variables first.
    std::string out = vars(t->tb_args);
    return out + " = " + expr(t->tb_rhs);
  }
  const CheckedBody* c = std::get_if<CheckedBody>(&b);
  if (const auto* p = std::get_if<PartitioningFunction>(&b)) c = &p->body;
  // RhsMacroBody derives from CheckedBody, so its pointer converts directly, whereas a
  // partitioning function holds its checked body as a member. All three then share the printing
  // below and differ in the leading constructor name.
  if (const auto* r = std::get_if<RhsMacroBody>(&b)) c = r;
  if (c == nullptr) return std::string(constructorName(b));
  std::string out(constructorName(b));
  if (!c->cb_first.empty()) out += " " + vars(c->cb_first);
  out += " =";
  // Each alternative has its own bar, also the first: two alternatives a and b after one argument
  // end in "x#1 = | a | b".
  for (const CheckedAlternative& a : c->cb_second) out += " | " + expr(a.ca_first);
  return out;
}

// With atomic set, the text lands where it must read as one unit, such as an argument, and a
// compound form wraps itself in parentheses. The order in which this function visits variables
// also fixes their numbers, so reordering its steps changes expected texts.
void BodyPrinter::write(std::string& out, const Expression* e, bool atomic) {
  if (e == nullptr) {
    out += "<null>";
    return;
  }
  // open and close must get the same condition for one node, or the parentheses no longer pair up.
  auto open = [&](bool needed) {
    if (atomic && needed) out += "(";
  };
  auto close = [&](bool needed) {
    if (atomic && needed) out += ")";
  };
  if (const auto* v = std::get_if<Var>(e)) {
    out += cell_name(v->var_ident.id_name.view(), v->var_info_ptr);
  } else if (const auto* a = std::get_if<App>(e)) {
    // A symbol without arguments is already a unit. Applying g to f x gives "g (f x#1)", but
    // applying g to a bare f gives "g f".
    open(!a->app_args.empty());
    out += symbol_text(a->app_symbol);
    for (const Expression* arg : a->app_args) {
      out += " ";
      write(out, arg, true);
    }
    close(!a->app_args.empty());
  } else if (const auto* x = std::get_if<ExprApp>(e)) {
    open(true);
    write(out, x->fun, true);
    out += " @";
    for (const Expression* arg : x->args) {
      out += " ";
      write(out, arg, true);
    }
    close(true);
  } else if (const auto* l = std::get_if<Let>(e)) {
    open(true);
    out += "let ";
    // The flag is shared by both lists, so a comma also separates the last strict binding from the
    // first lazy one, as in "let !s#1 = a, l#2 = b in e".
    bool first = true;
    auto binds = [&](LetBindsView bs, const char* mark) {
      for (const LetBind& b : bs) {
        if (!first) out += ", ";
        first = false;
        out += mark + var(b.lb_dst) + " = ";
        write(out, b.lb_src, false);
      }
    };
    binds(l->let_strict_binds, "!");
    binds(l->let_lazy_binds, "");
    out += " in ";
    write(out, l->let_expr, false);
    close(true);
  } else if (const auto* c = get_boxed_if<CaseExpr>(e)) {
    open(true);
    out += c->case_explicit() ? "case! " : "case ";
    write(out, c->case_expr, true);
    out += " of ";
    // The alternatives are gathered in a string of their own, so that sep can tell from its being
    // empty whether a semicolon is due, whichever kind of pattern or default came before.
    std::string alts;
    auto sep = [&] {
      if (!alts.empty()) alts += "; ";
    };
    auto algebraic = [&](AlgebraicAlternativesView ps) {
      for (const AlgebraicPattern& p : ps) {
        sep();
        alts += p.ap_symbol.glob_object.ds_ident.id_name.str();
        for (const FreeVar& v : p.ap_vars) alts += " " + var(v);
        alts += " -> ";
        write(alts, p.ap_expr, false);
      }
    };
    if (const auto* ap = std::get_if<AlgebraicPatterns>(&c->case_guards)) {
      algebraic(ap->patterns);
    } else if (const auto* op = std::get_if<OverloadedListPatterns>(&c->case_guards)) {
      // The bar is the only mark of this form. The list type and the deconstructor expression are
      // left out of the text, so a test about them has to look at the tree.
      out += "|";
      algebraic(op->patterns);
    } else if (const auto* bp = std::get_if<BasicPatterns>(&c->case_guards)) {
      for (const BasicPattern& p : bp->patterns) {
        sep();
        alts += basic_text(p.bp_value) + " -> ";
        write(alts, p.bp_expr, false);
      }
    } else if (const auto* dp = std::get_if<DynamicPatterns>(&c->case_guards)) {
      for (const DynamicPattern& p : dp->patterns) {
        sep();
        alts += var(p.dp_var) + " :: -> ";
        write(alts, p.dp_rhs, false);
      }
    }
    if (c->case_default) {
      sep();
      alts += "_ -> ";
      write(alts, *c->case_default, false);
    }
    out += "{" + alts + "}";
    close(true);
  } else if (const auto* b = std::get_if<BasicExpr>(e)) {
    out += basic_text(b->value);
  } else if (const auto* f = std::get_if<FreeVar>(e)) {
    // The caret sets a defining variable in expression position apart from an ordinary use of the
    // same cell.
    out += "^" + var(*f);
  } else if (const auto* d = std::get_if<DynamicExpr>(e)) {
    open(true);
    out += "dynamic ";
    write(out, d->fields->dyn_expr, true);
    close(true);
  } else if (const auto* s = std::get_if<ExprSelection>(e)) {
    // A selection is a suffix on a unit, so it needs no parentheses itself; only the selected
    // expression may get them, as in "(f x#1).sel".
    write(out, s->expr, true);
    // A single field shows its name; other paths only that they select.
    const auto* field = s->selections.size() == 1 ? std::get_if<RecordSelection>(&s->selections[0]) : nullptr;
    out += field ? "." + field->selector.glob_object.ds_ident.id_name.str() : ".sel";
  } else if (const auto* c = std::get_if<Conditional>(e)) {
    open(true);
    out += "if ";
    write(out, c->if_cond, true);
    out += " ";
    write(out, c->if_then, true);
    if (c->if_else) {
      out += " ";
      write(out, *c->if_else, true);
    }
    close(true);
  } else {
    // This path ignores atomic and the cell numbers: updates and tuple selections, for example,
    // get no parentheses, and variables inside them are not numbered by this printer.
    out += core_text(e);
  }
}

// Each call starts numbering at 1 again. Texts whose numbers must agree need one BodyPrinter for
// all of them.
std::string print(const Expression* e) { return BodyPrinter().expr(e); }

ErrorAdmin memory_error_admin() { return ErrorAdmin{File::memory(), {}, true}; }

std::string written(ErrorAdmin& error) { return error.ea_file.contents(); }

int32_t ModuleBuilder::define(std::string_view name, std::vector<FreeVar> args,
                              std::vector<const Expression*> alternatives, std::vector<FunctionCall> calls,
                              bool macro) {
  FunDef def = checked_function(name, std::move(args), std::move(alternatives), std::move(calls));
  def.fun_pos = Position(arena, FunPos{arena.name("m.ovi"), static_cast<int32_t>(fun_defs.size() + 1), def.fun_symb.id_name});
  def.fun_info.fi_def_level = 0;
  if (macro) def.fun_kind = FK_Macro{};
  // Growing the array may move its elements, so don't hold a reference to an earlier FunDef across
  // a call; use the returned index.
  fun_defs.push_back(std::move(def));
  return static_cast<int32_t>(fun_defs.size()) - 1;
}

std::string calls_text(const std::vector<FunctionCall>& calls) {
  std::string out;
  for (const FunctionCall& c : calls) {
    // The calls keep the order of the vector, so comparing this text also checks the order in
    // which they were recorded.
    if (!out.empty()) out += " ";
    if (const auto* f = std::get_if<FunCall>(&c))
      out += "f" + std::to_string(f->index) + "." + std::to_string(f->level);
    if (const auto* m = std::get_if<MacroCall>(&c))
      out += "m" + std::to_string(m->module) + "." + std::to_string(m->index);
    if (const auto* o = std::get_if<OvdFunCall>(&c))
      out += "o" + std::to_string(o->module) + "." + std::to_string(o->index);
  }
  return out;
}

}  // namespace ovc::test
