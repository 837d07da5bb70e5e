/*
 * Turns the analysis results for one function into a single line of text that tests can compare.
 * The body is walked recursively to gather its cases in a fixed order, and both public functions
 * work from that list. Marks and class variables are not stored in the syntax tree itself: they
 * are looked up in the expression and variable heaps through the pointers that cases and arguments
 * carry, so the heaps passed in must be the ones belonging to the function.
 */
#include "fusion_printer.h"

#include <functional>
#include <string>
#include <vector>

#include "core/utilities.h"

namespace ovc::test {
namespace {

std::string class_name(int32_t c) {
  switch (c) {
    case -1:
      return "unused";
    case -2:
      return "passive";
    case -3:
      return "active";
    case -4:
      return "accumulating";
    case -5:
      return "unsafe";
    default:
      // Any other number is printed as a class variable, so 3 gives "v3"; a negative value without
      // a name above would show up as, say, "v-6".
      return "v" + std::to_string(c);
  }
}

// Every case of the expression, outer cases before the cases inside them.
void collect_cases(const Expression* e, std::vector<const Case*>& cases) {
  // Null ends the walk, so callers pass sub-expressions on without testing them.
  if (e == nullptr) return;
  auto all = [&](auto&& es) {
    for (const Expression* x : es) collect_cases(x, cases);
  };
  auto selections = [&](const std::vector<Selection>& path) {
    for (const Selection& s : path) {
      // Only array and dictionary selections are searched, for the cases inside their index
      // expressions; other kinds of selection add nothing.
      if (const auto* a = std::get_if<ArraySelection>(&s)) collect_cases(a->index, cases);
      if (const auto* d = std::get_if<DictionarySelection>(&s)) collect_cases(d->index, cases);
    }
  };
  std::visit(overloaded{
                 [&](const App& a) { all(a.app_args); },
                 [&](const ExprApp& a) {
                   collect_cases(a.fun, cases);
                   all(a.args);
                 },
                 [&](const Let& l) {
                   // Strict bindings come before lazy ones and both before the body. This order
                   // decides where their cases appear in the printed text, so changing it changes
                   // expected results.
                   for (const LetBind& b : l.let_strict_binds) collect_cases(b.lb_src, cases);
                   for (const LetBind& b : l.let_lazy_binds) collect_cases(b.lb_src, cases);
                   collect_cases(l.let_expr, cases);
                 },
                 [&](const CaseExpr& ce) {
                   const Case& c = *ce;
                   // Pushed before descending, which puts an outer case ahead of those in its
                   // scrutinee, alternatives and default. The pointer refers into the function's
                   // own tree and is valid only while that tree is unchanged.
                   cases.push_back(&c);
                   collect_cases(c.case_expr, cases);
                   std::visit(overloaded{
                                  [&](const AlgebraicPatterns& p) {
                                    for (const AlgebraicPattern& a : p.patterns) collect_cases(a.ap_expr, cases);
                                  },
                                  [&](const OverloadedListPatterns& p) {
                                    for (const AlgebraicPattern& a : p.patterns) collect_cases(a.ap_expr, cases);
                                  },
                                  [&](const BasicPatterns& p) {
                                    for (const BasicPattern& b : p.patterns) collect_cases(b.bp_expr, cases);
                                  },
                                  [&](const auto&) {},
                              },
                              c.case_guards);
                   // The default is searched last, after the alternatives.
                   if (c.case_default) collect_cases(*c.case_default, cases);
                 },
                 [&](const ExprSelection& s) {
                   collect_cases(s.expr, cases);
                   selections(s.selections);
                 },
                 [&](const Update& u) {
                   collect_cases(u.expr, cases);
                   selections(u.selections);
                   collect_cases(u.value, cases);
                 },
                 [&](const RecordUpdate& r) {
                   collect_cases(r.expr, cases);
                   for (const FieldUpdate& f : r.fields) collect_cases(f.bind_src, cases);
                 },
                 [&](const TupleSelect& t) { collect_cases(t.expr, cases); },
                 [&](const MatchExpr& m) { collect_cases(m.expr, cases); },
                 [&](const DynamicExpr& d) { collect_cases(d.fields->dyn_expr, cases); },
                 [&](const auto&) {},
             },
             *e);
}

std::vector<const Case*> cases_of(const FunDef& def) {
  std::vector<const Case*> cases;
  // A body in any other form yields an empty list, so no case text is printed and the count is 0.
  if (const auto* body = std::get_if<TransformedBody>(&def.fun_body)) collect_cases(body->tb_rhs, cases);
  return cases;
}

std::string scrutinee_text(const Expression* e) {
  // std::get_if accepts a null pointer and returns null, so a missing scrutinee ends up as
  // "<expr>" too.
  if (const auto* v = std::get_if<Var>(e)) return std::string(v->var_ident.id_name.view());
  if (const auto* a = std::get_if<App>(e)) return "(" + std::string(a->app_symbol.symb_name.id_name.view()) + " ..)";
  return "<expr>";
}

}  // namespace

std::string classification_text(const FunDef& def, const ConsClasses& cc, const VarHeap& var_heap,
                                 const ExpressionHeap& expr_heap) {
  std::string text;
  // Classes are separated by single spaces with none in front: -3 and 0 give "active v0".
  for (size_t i = 0; i < cc.cc_args.size(); ++i) text += (i == 0 ? "" : " ") + class_name(cc.cc_args[i]);
  text += " vars";
  size_t arg_count = 0;
  if (const auto* body = std::get_if<TransformedBody>(&def.fun_body)) {
    arg_count = body->tb_args.size();
    for (const FreeVar& v : body->tb_args) {
      // An argument whose cell holds something else still prints a "?", so the entries keep lining
      // up with the arguments.
      if (const auto* acc = std::get_if<VI_AccVar>(&var_heap.readPtr(v.fv_info_ptr)))
        text += " " + std::to_string(acc->class_var);
      else
        text += " ?";
    }
  }
  text += " bits ";
  for (size_t i = 0; i < cc.cc_linear_bits.size(); ++i) {
    // The bar goes in front of the first bit past the arguments: with two arguments, bits 1, 0, 1
    // print as "10|1".
    if (i == arg_count) text += "|";
    text += cc.cc_linear_bits[i] ? "1" : "0";
  }
  // The loop never reaches index arg_count when there are no bits for locals, so the bar is added
  // here: two arguments with bits 1, 0 print as "10|". Either way the text holds exactly one bar
  // in this part.
  if (cc.cc_linear_bits.size() <= arg_count) text += "|";
  for (const Case* c : cases_of(def)) {
    // Two filters apply: the cell must be extended, and its extension must be an active-case mark.
    // Cases failing either are left out silently.
    const auto* ext = std::get_if<EI_Extended>(&expr_heap.readPtr(c->case_info_ptr));
    if (ext == nullptr) continue;
    const auto* mark = std::get_if<EEI_ActiveCase>(&ext->fields->extension);
    if (mark == nullptr) continue;
    text += " case " + scrutinee_text(c->case_expr) + (mark->aci_flag ? " safe " : " unsafe ");
    // Each alternative gets its own brackets, even when it has no bits: a safe case on xs with
    // bits 10 and then none prints " case xs safe [10][]".
    for (const BitList& alternative : mark->aci_fourth) {
      text += "[";
      for (bool b : alternative) text += b ? "1" : "0";
      text += "]";
    }
  }
  return text;
}

// Counts extended cells whatever their extension holds, so the result can exceed the number of
// cases that classification_text prints, but never fall below it.
int extended_case_count(const FunDef& def, const ExpressionHeap& expr_heap) {
  int n = 0;
  for (const Case* c : cases_of(def))
    if (std::holds_alternative<EI_Extended>(expr_heap.readPtr(c->case_info_ptr))) ++n;
  return n;
}

}  // namespace ovc::test
