/*
 * Compares what a definition module exports with what its implementation module defines, and
 * reports each disagreement to the error administration. Two comparisons live side by side. The
 * t_corresponds family pairs variables by equal numbers and serves function types, macros and
 * compare_symbol_types; the compare_def_impl family makes each variable's cell name its partner
 * and serves types, classes, instances and generics. Both keep their pairings in the shared type
 * heaps, so cells must be bound or emptied before a comparison starts.
 * compare_definition_and_implementation drives everything: definitions first, then macros, then
 * function types.
 */
#include "check/comparedefimp.h"

#include <span>
#include <algorithm>
#include <string>
#include <type_traits>

#include "check/check_helpers.h"
#include "core/StdCompare.h"
#include "core/containers.h"
#include "core/utilities.h"

namespace ovc {

namespace {

// The row of the conversion table that pairs the definition module's
// function types with the implementation module's functions.
constexpr size_t cFunTypeConversions = 8;
// The row that pairs its macros with the implementation module's functions.
constexpr size_t cMacroConversions = 9;

// A variable's cell as the pairing sees it: its correspondence number, or
// -1 when it has not been met.
int32_t to_correspondence_number(const TypeVarInfo& info) {
  // Only a number or an empty cell is expected here. A cell that still holds something else, such
  // as a TVI_TypeVar left by the comparison of definitions, ends in the rule-does-not-match call,
  // which is why cells are emptied by reset_symbol_type_vars beforehand.
  if (const auto* n = std::get_if<TVI_CorrespondenceNumber>(&info)) return n->number;
  if (std::holds_alternative<TVI_Empty>(info)) return -1;
  rule_does_not_match_on_stdout("toCorrespondenceNumber", "comparedefimp");
}
int32_t to_correspondence_number(const AttrVarInfo& info) {
  if (const auto* n = std::get_if<AVI_CorrespondenceNumber>(&info)) return n->number;
  if (std::holds_alternative<AVI_Empty>(info)) return -1;
  rule_does_not_match_on_stdout("toCorrespondenceNumber", "comparedefimp");
}

// Note [Variables paired by numbers in their cells]
// Two variables correspond when they carry the same number. Two fresh ones
// are paired by writing the next number into both cells (the second's
// first; a variable met with itself gets one number); a paired variable
// corresponds only to its partner, and never to a fresh one. No table from
// variables to variables is built.
template <class Number, class Info>
bool corresponds_var(Ptr<Info> a, Ptr<Info> b, HeapWithNumber<Heap<Info>>& h) {
  // Suppose the next number is 0. Pairing a with x writes 0 into both cells, and pairing b with y
  // writes 1. Then a against y compares 0 with 1 and fails, and a against a fresh z fails at the
  // second test without writing anything, so z stays free for another partner.
  const int32_t na = to_correspondence_number(h.hwn_cells.readPtr(a));
  const int32_t nb = to_correspondence_number(h.hwn_cells.readPtr(b));
  if (na >= 0 && nb >= 0) return na == nb;
  if (na >= 0 || nb >= 0) return false;
  // The number is taken once and used for both writes, and the counter moves on even if the
  // surrounding comparison fails later. Numbers start at 0 or above, which keeps them distinct
  // from the -1 that stands for an empty cell.
  const int32_t n = h.hwn_next_number++;
  h.hwn_cells.writePtr(b, Info(Number{n}));
  h.hwn_cells.writePtr(a, Info(Number{n}));
  return true;
}

// The kind of number cell has to be given explicitly, since it does not occur in the parameters;
// the kind of heap follows from the arguments.
bool corresponds_type_var(const TypeVar& a, const TypeVar& b, TypesCorrespondState& s) {
  return corresponds_var<TVI_CorrespondenceNumber>(a.tv_info_ptr, b.tv_info_ptr, s.tcs_type_vars);
}
bool corresponds_attr_var(const AttributeVar& a, const AttributeVar& b, TypesCorrespondState& s) {
  return corresponds_var<AVI_CorrespondenceNumber>(a.av_info_ptr, b.av_info_ptr, s.tcs_attr_vars);
}

// TA_Multi and TA_None count as the same attribute, so a type written with either one corresponds
// to the other. TA_Unique agrees with itself alone. Attribute variables go through the numbering
// and may therefore write to the heap, even when the types they belong to turn out to differ.
bool t_corresponds(const TypeAttribute& x, const TypeAttribute& y, TypesCorrespondState& s) {
  const auto multi_or_none = [](const TypeAttribute& a) {
    return std::holds_alternative<TA_Multi>(a) || std::holds_alternative<TA_None>(a);
  };
  if (std::holds_alternative<TA_Unique>(x)) return std::holds_alternative<TA_Unique>(y);
  if (multi_or_none(x)) return multi_or_none(y);
  if (const auto* a = std::get_if<TA_Var>(&x)) {
    const auto* b = std::get_if<TA_Var>(&y);
    return b != nullptr && corresponds_attr_var(*a, *b, s);
  }
  if (const auto* a = std::get_if<TA_RootVar>(&x)) {
    const auto* b = std::get_if<TA_RootVar>(&y);
    return b != nullptr && corresponds_attr_var(a->var(), b->var(), s);
  }
  return false;
}

// Declared ahead because types nest: the list comparisons below call it, and its definition calls
// them in turn for type arguments.
bool t_corresponds(const Type* x, const Type* y, TypesCorrespondState& s);

// Elements are compared before lengths. Lists of 2 and 3 elements therefore number the variables
// of the first two pairs and then fail on the size. A failure leaves such numbers in the cells, so
// another comparison of the same variables needs them emptied first.
bool t_corresponds(const std::vector<AType>& xs, const std::vector<AType>& ys, TypesCorrespondState& s) {
  size_t i = 0;
  for (; i < xs.size() && i < ys.size(); ++i)
    if (!t_corresponds(xs[i], ys[i], s)) return false;
  return xs.size() == ys.size();
}

bool t_corresponds(const std::vector<const Type*>& xs, const std::vector<const Type*>& ys, TypesCorrespondState& s) {
  for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
    if (!t_corresponds(xs[i], ys[i], s)) return false;
  return xs.size() == ys.size();
}

// Compares the name and the module and leaves the definition's index out, because the same
// definition can stand at different indexes in the two modules.
bool same_global(const Global<DefinedSymbol>& a, const Global<DefinedSymbol>& b) {
  return same_ident(a.glob_object.ds_ident, b.glob_object.ds_ident) && a.glob_module == b.glob_module;
}

// A context names either a class or a generic with a kind. If x is not a TCClass it must be a
// TCGeneric, as std::get throws otherwise. No variables are involved, so no state is passed.
bool t_corresponds(const TypeContextClass& x, const TypeContextClass& y) {
  if (const auto* a = std::get_if<TCClass>(&x)) {
    const auto* b = std::get_if<TCClass>(&y);
    return b != nullptr && same_global(*a, *b);
  }
  const auto& a = std::get<TCGeneric>(x);
  const auto* b = std::get_if<TCGeneric>(&y);
  return b != nullptr && same_global(a.gtc_generic, b->gtc_generic) && equal_kind(a.gtc_kind, b->gtc_kind);
}

// Contexts are matched by position: the same classes listed in another order do not correspond.
// The class is tested before its types, so a different class stops the comparison before the types
// can number any variables.
bool t_corresponds(const std::vector<TypeContext>& xs, const std::vector<TypeContext>& ys, TypesCorrespondState& s) {
  for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
    if (!t_corresponds(xs[i].tc_class, ys[i].tc_class) || !t_corresponds(xs[i].tc_types, ys[i].tc_types, s))
      return false;
  return xs.size() == ys.size();
}

// Inequalities are matched by position too, demanded with demanded and offered with offered. In a
// symbol type they come last, when the attribute variables met in arguments and result already
// have their numbers, so here they mostly confirm pairings made earlier.
bool t_corresponds(const std::vector<AttrInequality>& xs, const std::vector<AttrInequality>& ys,
                   TypesCorrespondState& s) {
  for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
    if (!corresponds_attr_var(xs[i].ai_demanded, ys[i].ai_demanded, s) ||
        !corresponds_attr_var(xs[i].ai_offered, ys[i].ai_offered, s))
      return false;
  return xs.size() == ys.size();
}

// The flag covers the strictness of a symbol type's own argument list. Strictness inside a type,
// on a TAS, is compared directly in the visitor below and is not affected by the flag.
bool t_corresponds(const StrictnessList& x, const StrictnessList& y, const TypesCorrespondState& s) {
  return s.tcs_ignore_strictness || equal_strictness_lists(x, y);
}

// The head of a type-constructor application: the same name of the same
// module (not the same definition number), and strictness lists that agree.
bool same_type_cons(const TypeSymbIdent& a, const TypeSymbIdent& b) {
  // Looks at the name and module alone; the callers in the visitor compare the strictness lists
  // themselves, since a TA has none to offer.
  return same_ident(a.type_ident, b.type_ident) && a.type_index.glob_module == b.type_index.glob_module;
}

bool t_corresponds(const Type* x, const Type* y, TypesCorrespondState& s) {
  // A null type corresponds to nothing, not even to another null. The check also has to come
  // before the dereferences below.
  if (x == nullptr || y == nullptr) return false;
  // Each branch tests the head of the type before its arguments, so two different type
  // constructors fail without numbering the variables below them. The order of the remaining steps
  // decides which variables meet first, and so which pairs are made.
  return std::visit(
      overloaded{
          [&](const TA& a) {
            // TA and TAS are two forms of a constructor application, with and without a strictness
            // list. A TA is treated as having NotStrict(), so it can correspond to a TAS whose
            // list equals that.
            if (const auto* b = std::get_if<TA>(y))
              return same_type_cons(a.type_symb, b->type_symb) && t_corresponds(a.type_args, b->type_args, s);
            if (const auto* b = std::get_if<TAS>(y))
              return same_type_cons(a.type_symb, b->type_symb) &&
                     equal_strictness_lists(NotStrict(), b->type_strictness) &&
                     t_corresponds(a.type_args, b->type_args, s);
            return false;
          },
          [&](const TAS& a) {
            if (const auto* b = std::get_if<TA>(y))
              return same_type_cons(a.type_symb, b->type_symb) &&
                     equal_strictness_lists(a.type_strictness, NotStrict()) &&
                     t_corresponds(a.type_args, b->type_args, s);
            if (const auto* b = std::get_if<TAS>(y))
              return same_type_cons(a.type_symb, b->type_symb) &&
                     equal_strictness_lists(a.type_strictness, b->type_strictness) &&
                     t_corresponds(a.type_args, b->type_args, s);
            return false;
          },
          [&](const TFun& a) {
            const auto* b = std::get_if<TFun>(y);
            return b != nullptr && t_corresponds(a.arg_type, b->arg_type, s) && t_corresponds(a.res_type, b->res_type, s);
          },
          [&](const TConsVarApp& a) {
            // The applied variable is paired before the arguments, in the same numbering as
            // ordinary type variables: if it was met earlier as a plain TV sharing the cell, it
            // has to keep that partner. Both sides must hold a CV; another kind of cons_var is
            // treated as an impossible case and not as a mismatch.
            const auto* b = std::get_if<TConsVarApp>(y);
            if (b == nullptr) return false;
            const auto* ca = std::get_if<CV>(&a.cons_var);
            const auto* cb = std::get_if<CV>(&b->cons_var);
            if (ca == nullptr || cb == nullptr) rule_does_not_match_on_stdout("t_corresponds", "comparedefimp");
            return corresponds_type_var(*ca, *cb, s) && t_corresponds(a.type_args, b->type_args, s);
          },
          [&](const TB& a) {
            // Basic types agree when they are the same alternative of the variant; nothing stored
            // inside the alternative is compared.
            const auto* b = std::get_if<TB>(y);
            return b != nullptr && a.basic_type.index() == b->basic_type.index();
          },
          [&](const TV& a) {
            const auto* b = std::get_if<TV>(y);
            return b != nullptr && corresponds_type_var(a, *b, s);
          },
          [&](const GTV& a) {
            // A GTV pairs with a GTV and a TV with a TV, never across, although both kinds use the
            // same cells and the same run of numbers.
            const auto* b = std::get_if<GTV>(y);
            return b != nullptr && corresponds_type_var(a, *b, s);
          },
          [](const auto&) { return false; },
      },
      static_cast<const TypeBase&>(*x));
}

}  // namespace

// The attribute goes first, so its variable is numbered before those inside the type. If the
// attributes differ, the type is not visited and its variables stay as they were.
bool t_corresponds(const AType& x, const AType& y, TypesCorrespondState& s) {
  return t_corresponds(x.at_attribute, y.at_attribute, s) && t_corresponds(x.at_type, y.at_type, s);
}

// Expects the cells of both types' variables to be empty or numbered, which callers arrange with
// reset_symbol_type_vars. One state runs through all the parts, so a variable paired in an
// argument must have the same partner in the result, the context and the attribute inequalities.
// For example, a -> a against b -> c pairs a with b in the argument and then fails on the result,
// where c is fresh.
bool t_corresponds(const SymbolType& x, const SymbolType& y, TypesCorrespondState& s) {
  return t_corresponds(x.st_args, y.st_args, s) && t_corresponds(x.st_args_strictness, y.st_args_strictness, s) &&
         t_corresponds(x.st_result, y.st_result, s) && t_corresponds(x.st_context, y.st_context, s) &&
         t_corresponds(x.st_attr_env, y.st_attr_env, s);
}

// Must run before each comparison of two symbol types, because the cells may hold numbers or
// bindings from an earlier one. It empties the variables listed in st_attr_vars and st_vars of
// both types; a variable outside those lists keeps its cell. The counter is left alone, which does
// no harm, since new pairs simply get higher numbers.
void reset_symbol_type_vars(const SymbolType& st1, const SymbolType& st2, TypesCorrespondState& s) {
  for (const SymbolType* st : {&st1, &st2})
    for (const AttributeVar& a : st->st_attr_vars) s.tcs_attr_vars.hwn_cells.writePtr(a.av_info_ptr, AttrVarInfo(AVI_Empty{}));
  for (const SymbolType* st : {&st1, &st2})
    for (const TypeVar& v : st->st_vars) s.tcs_type_vars.hwn_cells.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
}

// Returns -1 when the types correspond, -2 for different argument counts, 0 for the result, i + 1
// for argument i, -3 for the context and -4 for the attribute inequalities. For a b -> a against c
// d -> d with like attributes, the result pairs a with d; argument 1 then sets the numbered a
// against the fresh c, so 1 is returned. The strictness of the argument lists plays no part.
int32_t compare_symbol_types(const SymbolType& st1, const SymbolType& st2, TypeHeaps& heaps) {
  // Settled first because the loop below indexes both argument lists with the size of the first.
  if (st1.st_args.size() != st2.st_args.size()) return -2;
  TypesCorrespondState s{{heaps.th_vars, 0}, {heaps.th_attrs, 0}, true};
  reset_symbol_type_vars(st1, st2, s);
  // Every pair is compared, also after one has failed; the first that
  // failed is reported, the result counting as position 0.
  int32_t first_failing = t_corresponds(st1.st_result, st2.st_result, s) ? -1 : 0;
  // The comparison stands before the test of first_failing so that it still runs once a position
  // has been recorded. Positions are one higher than the index because 0 is taken by the result: a
  // mismatch at index 1 is reported as 2.
  for (size_t i = 0; i < st1.st_args.size(); ++i)
    if (!t_corresponds(st1.st_args[i], st2.st_args[i], s) && first_failing == -1)
      first_failing = static_cast<int32_t>(i) + 1;
  if (first_failing != -1) return first_failing;
  if (!t_corresponds(st1.st_context, st2.st_context, s)) return -3;
  if (!t_corresponds(st1.st_attr_env, st2.st_attr_env, s)) return -4;
  return -1;
}

// ---------------------------------------------------------------------------
// The comparison of definitions (type definitions)

namespace {

// The rows of the conversion table that pair the definition module's type
// definitions, constructors and record fields with the implementation
// module's.
constexpr size_t cTypeDefConversions = 0;
constexpr size_t cConsConversions = 1;
constexpr size_t cSelectorConversions = 2;

// What the comparison of definitions threads: the variables' heaps, in
// whose cells a variable of the one module names its partner of the other,
// and the conversion table through which the definitions are paired.
struct CompareState {
  // The two heaps and the table are held by reference. Bindings made through this state are
  // therefore visible to later users of the same heaps, and all three must outlive the state.
  TypeVarHeap& th_vars;
  AttrVarHeap& th_attrs;
  const ConversionTable& conversions;
  // The module index that marks a type, class or generic as belonging to the module under
  // comparison. Indexes are translated through the table for that module alone.
  int32_t own_module;
};

// Whether definition-module index d of the row is implemented by
// implementation-module index i. See Note [Definitions paired through the
// conversion table].
bool converts_to(size_t row, int32_t d, int32_t i, const CompareState& s) {
  // Answers false for a row or index outside the table instead of reading past it. The test i >= 0
  // keeps an unimplemented definition from agreeing with an invalid index: with a row of 2, 0, -1,
  // index 0 is implemented by 2, but index 2 against -1 is false.
  if (row >= s.conversions.size() || d < 0) return false;
  const std::vector<int32_t>& table = s.conversions[row];
  return static_cast<size_t>(d) < table.size() && table[static_cast<size_t>(d)] == i && i >= 0;
}

// Overwrites whatever both cells held. Each cell names the other, so match_type_vars can verify a
// pair from both sides; no counter is needed, unlike in the numbering above.
void bind_type_var_cells(TypeVarInfoPtr d, TypeVarInfoPtr i, TypeVarHeap& heap) {
  heap.writePtr(d, TypeVarInfo(TVI_TypeVar{i}));
  heap.writePtr(i, TypeVarInfo(TVI_TypeVar{d}));
}
void bind_attr_var_cells(AttrVarInfoPtr d, AttrVarInfoPtr i, AttrVarHeap& heap) {
  heap.writePtr(d, AttrVarInfo(AVI_AttrVar{i}));
  heap.writePtr(i, AttrVarInfo(AVI_AttrVar{d}));
}

// Binds the variables that have a counterpart at the same position and empties the rest of the
// longer list. With three variables against two, positions 0 and 1 are bound and the third is
// emptied, which removes any partner it had from an earlier definition. A difference in length is
// not reported, so a caller that cares has to test it separately.
template <class V, class Cell>
void bind_vars_pairwise(std::span<const V> ds, std::span<const V> is, Cell cell, CompareState& s) {
  const size_t n = std::min(ds.size(), is.size());
  for (size_t k = 0; k < n; ++k) {
    // Chosen at compile time because the two kinds of variable have different cell pointers and
    // live in different heaps; the branch not taken would not compile.
    if constexpr (std::is_same_v<V, AttributeVar>)
      bind_attr_var_cells(cell(ds[k]), cell(is[k]), s.th_attrs);
    else
      bind_type_var_cells(cell(ds[k]), cell(is[k]), s.th_vars);
  }
  // With lists of equal size this picks the second, and the loop after it does nothing.
  const std::span<const V> longer = ds.size() > n ? ds : is;
  for (size_t k = n; k < longer.size(); ++k) {
    if constexpr (std::is_same_v<V, AttributeVar>)
      s.th_attrs.writePtr(cell(longer[k]), AttrVarInfo(AVI_Empty{}));
    else
      s.th_vars.writePtr(cell(longer[k]), TypeVarInfo(TVI_Empty{}));
  }
}

void bind_type_vars_pairwise(const std::vector<ATypeVar>& ds, const std::vector<ATypeVar>& is, CompareState& s) {
  bind_vars_pairwise(std::span<const ATypeVar>(ds), std::span<const ATypeVar>(is),
                     [](const ATypeVar& v) { return v.atv_variable.tv_info_ptr; }, s);
}
void bind_attr_vars_pairwise(std::span<const AttributeVar> ds, std::span<const AttributeVar> is,
                             CompareState& s) {
  bind_vars_pairwise(ds, is, [](const AttributeVar& v) { return v.av_info_ptr; }, s);
}

// Note [Matching variables of the two modules]
// Two unbound variables are bound to each other; two bound ones agree when
// each names the other. A variable bound on one side only, or a cell of
// another kind, agrees and binds nothing: the variables of a definition are
// bound pairwise before it is compared, and what is left over is not
// judged here.
bool match_type_vars(const TypeVar& d, const TypeVar& i, CompareState& s) {
  // See Note [Matching variables of the two modules]. The function can write to the heap, so the
  // order in which parts of a definition are compared affects which unbound variables become
  // partners.
  const TypeVarInfo& dc = s.th_vars.readPtr(d.tv_info_ptr);
  const TypeVarInfo& ic = s.th_vars.readPtr(i.tv_info_ptr);
  if (std::holds_alternative<TVI_Empty>(dc) && std::holds_alternative<TVI_Empty>(ic)) {
    bind_type_var_cells(d.tv_info_ptr, i.tv_info_ptr, s.th_vars);
    return true;
  }
  const auto* db = std::get_if<TVI_TypeVar>(&dc);
  const auto* ib = std::get_if<TVI_TypeVar>(&ic);
  // Both directions are checked because a cell may have been bound again since. If d was bound to
  // i and i later to another variable, d still names i but i no longer names d, and the pair is
  // refused.
  if (db != nullptr && ib != nullptr) return db->var.sameCell(i.tv_info_ptr) && ib->var.sameCell(d.tv_info_ptr);
  return true;
}

// The counterpart of match_type_vars for attribute variables, with the same treatment of unbound,
// bound and one-sided cells.
bool match_attr_vars(const AttributeVar& d, const AttributeVar& i, CompareState& s) {
  const AttrVarInfo& dc = s.th_attrs.readPtr(d.av_info_ptr);
  const AttrVarInfo& ic = s.th_attrs.readPtr(i.av_info_ptr);
  if (std::holds_alternative<AVI_Empty>(dc) && std::holds_alternative<AVI_Empty>(ic)) {
    bind_attr_var_cells(d.av_info_ptr, i.av_info_ptr, s.th_attrs);
    return true;
  }
  const auto* db = std::get_if<AVI_AttrVar>(&dc);
  const auto* ib = std::get_if<AVI_AttrVar>(&ic);
  if (db != nullptr && ib != nullptr) return db->var.sameCell(i.av_info_ptr) && ib->var.sameCell(d.av_info_ptr);
  return true;
}

// Stricter than t_corresponds on attributes: the two must be the same alternative, so TA_Multi and
// TA_None differ here. Apart from the two variable forms, being the same alternative is enough.
bool compare_def_impl(const TypeAttribute& d, const TypeAttribute& i, CompareState& s) {
  if (d.index() != i.index()) return false;
  if (const auto* a = std::get_if<TA_Var>(&d)) return match_attr_vars(*a, std::get<TA_Var>(i), s);
  if (const auto* a = std::get_if<TA_RootVar>(&d)) return match_attr_vars(a->var(), std::get<TA_RootVar>(i).var(), s);
  return true;
}

bool compare_def_impl(const Type* d, const Type* i, CompareState& s);

bool compare_def_impl(const AType& d, const AType& i, CompareState& s) {
  return compare_def_impl(d.at_attribute, i.at_attribute, s) && compare_def_impl(d.at_type, i.at_type, s);
}

bool compare_def_impl(const std::vector<AType>& ds, const std::vector<AType>& is, CompareState& s) {
  for (size_t k = 0; k < ds.size() && k < is.size(); ++k)
    if (!compare_def_impl(ds[k], is[k], s)) return false;
  return ds.size() == is.size();
}

// The arguments are compared before the strictness, so variables can be bound even when the
// strictness lists then differ.
bool compare_args_and_strictness(const std::vector<AType>& ds, const StrictnessList& dl,
                                 const std::vector<AType>& is, const StrictnessList& il, CompareState& s) {
  return compare_def_impl(ds, is, s) && equal_strictness_lists(dl, il);
}

bool same_type_index(const TypeSymbIdent& d, const TypeSymbIdent& i) {
  return d.type_index.glob_module == i.type_index.glob_module && d.type_index.glob_object == i.type_index.glob_object;
}

// A type of the module itself is named by its definition-module index on
// the one side and by its implementation-module index on the other; see
// Note [Definitions paired through the conversion table].
bool same_def_type_cons(const TypeSymbIdent& d, const TypeSymbIdent& i, const CompareState& s) {
  // Say the table's row for types is 1, 0. Type 0 of the definition module then agrees with type 1
  // of the implementation module, although the indexes differ. For a type of another module both
  // sides use that module's own index, so the indexes are compared as they are.
  if (d.type_index.glob_module == s.own_module && i.type_index.glob_module == s.own_module)
    return converts_to(cTypeDefConversions, d.type_index.glob_object, i.type_index.glob_object, s) ||
           same_type_index(d, i);
  return same_type_index(d, i);
}

// Follows the same scheme as t_corresponds on types, but heads are compared by index through the
// conversion table, variables by their bindings, and the arrow forms have branches of their own. A
// null on either side is a mismatch.
bool compare_def_impl(const Type* d, const Type* i, CompareState& s) {
  if (d == nullptr || i == nullptr) return false;
  return std::visit(
      overloaded{
          [&](const TA& a) {
            if (const auto* b = std::get_if<TA>(i))
              return same_def_type_cons(a.type_symb, b->type_symb, s) &&
                     compare_def_impl(a.type_args, b->type_args, s);
            if (const auto* b = std::get_if<TAS>(i))
              return same_def_type_cons(a.type_symb, b->type_symb, s) &&
                     compare_args_and_strictness(a.type_args, NotStrict(), b->type_args, b->type_strictness, s);
            return false;
          },
          [&](const TAS& a) {
            if (const auto* b = std::get_if<TA>(i))
              return same_def_type_cons(a.type_symb, b->type_symb, s) &&
                     compare_args_and_strictness(a.type_args, a.type_strictness, b->type_args, NotStrict(), s);
            if (const auto* b = std::get_if<TAS>(i))
              return same_def_type_cons(a.type_symb, b->type_symb, s) &&
                     compare_args_and_strictness(a.type_args, a.type_strictness, b->type_args, b->type_strictness, s);
            return false;
          },
          [&](const TFun& a) {
            const auto* b = std::get_if<TFun>(i);
            return b != nullptr && compare_def_impl(a.arg_type, b->arg_type, s) &&
                   compare_def_impl(a.res_type, b->res_type, s);
          },
          [&](const TArrow1& a) {
            // The casts select the comparison of attributed types for the argument held by the
            // TArrow1; passing the TArrow1 values themselves would leave the choice of overload to
            // the conversions.
            const auto* b = std::get_if<TArrow1>(i);
            return b != nullptr && compare_def_impl(static_cast<const AType&>(a), static_cast<const AType&>(*b), s);
          },
          [&](const TArrow&) { return std::holds_alternative<TArrow>(*i); },
          [&](const TConsVarApp& a) {
            const auto* b = std::get_if<TConsVarApp>(i);
            if (b == nullptr) return false;
            // A cons_var that is not a CV on either side makes the types differ here, whereas
            // t_corresponds treats it as an impossible case.
            const auto* ca = std::get_if<CV>(&a.cons_var);
            const auto* cb = std::get_if<CV>(&b->cons_var);
            return ca != nullptr && cb != nullptr && match_type_vars(*ca, *cb, s) &&
                   compare_def_impl(a.type_args, b->type_args, s);
          },
          [&](const TB& a) {
            const auto* b = std::get_if<TB>(i);
            return b != nullptr && a.basic_type.index() == b->basic_type.index();
          },
          [&](const GTV& a) {
            const auto* b = std::get_if<GTV>(i);
            return b != nullptr && match_type_vars(a, *b, s);
          },
          [&](const TV& a) {
            const auto* b = std::get_if<TV>(i);
            return b != nullptr && match_type_vars(a, *b, s);
          },
          [](const auto&) { return false; },
      },
      static_cast<const TypeBase&>(*d));
}

// The position is pushed for the duration of one report and popped straight after, so the error
// administration is left with the positions it had before. Callers pass the implementation
// module's position, which is where the message points.
void report_conflict(const char* message, IdentPos pos, ErrorAdmin& error) {
  push_error_admin(std::move(pos), error);
  report_error("", message, error);
  popErrorAdmin(error);
}

// Expects both constructors to have a cons_type, which is dereferenced without a test. The table's
// indexes are checked against both lists first. The variables bound for the enclosing type must
// already be in place, since the arguments refer to them.
bool compare_constructor_definitions(int32_t dk, int32_t ik, bool compare_result, const std::vector<ConsDef>& d_conses,
                                     const std::vector<ConsDef>& i_conses, CompareState& s) {
  if (dk < 0 || ik < 0 || static_cast<size_t>(dk) >= d_conses.size() || static_cast<size_t>(ik) >= i_conses.size())
    return false;
  const ConsDef& d = d_conses[static_cast<size_t>(dk)];
  const ConsDef& i = i_conses[static_cast<size_t>(ik)];
  const bool same_priority = equal_priority(d.cons_priority, i.cons_priority);
  // The existential variables belong to this constructor, not to the type's arguments, so they are
  // bound here, before the argument types that mention them are compared.
  bind_type_vars_pairwise(d.cons_exi_vars, i.cons_exi_vars, s);
  bool ok = compare_args_and_strictness(d.cons_type->st_args, d.cons_type->st_args_strictness, i.cons_type->st_args,
                                        i.cons_type->st_args_strictness, s);
  // The result type is compared on request only, and not after the arguments have failed.
  if (ok && compare_result) ok = compare_def_impl(d.cons_type->st_result, i.cons_type->st_result, s);
  return same_priority && ok;
}

bool compare_constructor_lists(std::span<const DefinedSymbol> ds, std::span<const DefinedSymbol> is,
                               const std::vector<ConsDef>& d_conses, const std::vector<ConsDef>& i_conses,
                               CompareState& s) {
  // An algebraic type without constructors is not written; should one
  // arrive, it conflicts.
  if (ds.empty()) return false;
  // Constructors are matched by position and must also be paired by the table, so the same
  // constructors in another order conflict. A shorter implementation list is caught inside the
  // loop, a longer one by the size test after it.
  for (size_t k = 0; k < ds.size(); ++k) {
    if (k >= is.size()) return false;
    if (!converts_to(cConsConversions, ds[k].ds_index, is[k].ds_index, s)) return false;
    // The result type is compared once per type, with the last constructor: for three constructors
    // the flag is false, false, true.
    const bool last = k + 1 == ds.size();
    if (!compare_constructor_definitions(ds[k].ds_index, is[k].ds_index, last, d_conses, i_conses, s)) return false;
  }
  return is.size() == ds.size();
}

bool compare_record_fields(std::span<const FieldSymbol> ds, std::span<const FieldSymbol> is,
                           const CompareState& s) {
  // The caller must have made sure that both lists have the same size, because is[k] is read
  // without a check. Fields are visited from the last to the first; the decrement inside the
  // condition makes the unsigned index stop after 0 and skips the loop for an empty record.
  for (size_t k = ds.size(); k-- > 0;)
    if (!converts_to(cSelectorConversions, ds[k].fs_index, is[k].fs_index, s)) return false;
  return true;
}

// Both sides must be the same kind of type, apart from the two abstract forms, which let the
// definition module reveal less than the implementation module. The type's own variables have to
// be bound before the call.
bool compare_type_rhs(const TypeRhs& d, const TypeRhs& i, const std::vector<ConsDef>& d_conses,
                      const std::vector<ConsDef>& i_conses, CompareState& s) {
  if (const auto* a = std::get_if<AlgType>(&d)) {
    const auto* b = std::get_if<AlgType>(&i);
    return b != nullptr && compare_constructor_lists(a->constructors, b->constructors, d_conses, i_conses, s);
  }
  if (const auto* a = std::get_if<SynType>(&d)) {
    const auto* b = std::get_if<SynType>(&i);
    return b != nullptr && compare_def_impl(static_cast<const AType&>(*a), static_cast<const AType&>(*b), s);
  }
  if (const auto* a = std::get_if<RecordType>(&d)) {
    const auto* b = std::get_if<RecordType>(&i);
    // The size test must precede compare_record_fields, which relies on it. The fields are only
    // checked for being paired; the types come in with the record constructor, whose result type
    // is compared as well since there is no other constructor to do it.
    return b != nullptr && a->rt_fields.size() == b->rt_fields.size() &&
           compare_record_fields(a->rt_fields, b->rt_fields, s) && a->rt_flag == b->rt_flag &&
           converts_to(cConsConversions, a->rt_constructor.ds_index, b->rt_constructor.ds_index, s) &&
           compare_constructor_definitions(a->rt_constructor.ds_index, b->rt_constructor.ds_index, true, d_conses,
                                           i_conses, s);
  }
  // An abstract type reveals nothing of its right-hand side, so every implementation agrees with
  // it; the caller still compares the arity.
  if (std::holds_alternative<AbstractType>(d)) return true;
  // Here the definition module does state the synonym's type, so the implementation must be a
  // synonym with a matching type.
  if (const auto* a = std::get_if<AbstractSynType>(&d)) {
    const auto* b = std::get_if<SynType>(&i);
    return b != nullptr && compare_def_impl(a->type, static_cast<const AType&>(*b), s);
  }
  return false;
}

void compare_type_definitions(int32_t count, const std::vector<bool>& copied, const CommonDefs& dcl,
                              const CommonDefs& icl, CompareState& s, ErrorAdmin& error) {
  for (int32_t k = 0; k < count && static_cast<size_t>(k) < dcl.com_type_defs.size(); ++k) {
    // Definitions marked as copied are not compared. An index beyond the end of the list counts as
    // not copied.
    if (static_cast<size_t>(k) < copied.size() && copied[static_cast<size_t>(k)]) continue;
    const std::vector<int32_t>* row =
        cTypeDefConversions < s.conversions.size() ? &s.conversions[cTypeDefConversions] : nullptr;
    // A definition outside the row, or one whose entry is negative or out of range, is passed over
    // without a message; see Note [Definitions paired through the conversion table].
    if (row == nullptr || static_cast<size_t>(k) >= row->size()) continue;
    const int32_t j = (*row)[static_cast<size_t>(k)];
    if (j < 0 || static_cast<size_t>(j) >= icl.com_type_defs.size()) continue;
    const CheckedTypeDef& d = dcl.com_type_defs[static_cast<size_t>(k)];
    const CheckedTypeDef& m = icl.com_type_defs[static_cast<size_t>(j)];
    // Both bindings have to precede the comparison of the right-hand sides: they fix that the
    // first argument of one type stands for the first of the other, and so on. Without them T a b
    // = C a b would agree with T a b = C b a, as unbound variables pair up in the order they are
    // met.
    bind_type_vars_pairwise(d.td_args, m.td_args, s);
    bind_attr_vars_pairwise(d.td_attrs, m.td_attrs, s);
    const bool ok = compare_type_rhs(d.td_rhs, m.td_rhs, dcl.com_cons_defs, icl.com_cons_defs, s);
    // The pairwise binding says nothing about surplus arguments, so the arity is tested here. At
    // most one message is given per definition, however many parts of it differ.
    if (!ok || d.td_arity != m.td_arity)
      report_conflict("type definition in the impl module conflicts with the def module",
                      newPosition(m.td_name, m.td_pos), error);
  }
}

// ---------------------------------------------------------------------------
// Classes and instances

constexpr size_t cClassConversions = 3;
constexpr size_t cMemberConversions = 4;
constexpr size_t cGenericConversions = 5;
constexpr size_t cInstanceConversions = 7;

// The definition-module index k of the row: the implementation-module index
// that implements it, or -1.
int32_t converted(size_t row, int32_t k, const CompareState& s) {
  // Unlike converts_to, this gives the entry itself, which can be -1 for a definition nothing
  // implements. The callers check the upper bound against the list they are about to index.
  if (row >= s.conversions.size() || k < 0) return -1;
  const std::vector<int32_t>& table = s.conversions[row];
  return static_cast<size_t>(k) < table.size() ? table[static_cast<size_t>(k)] : -1;
}

// The same class or generic, a class or generic of the module itself
// named by its index on each side.
bool same_definition(size_t row, const Global<DefinedSymbol>& d, const Global<DefinedSymbol>& i,
                     const CompareState& s) {
  // Definitions of different modules never agree, whatever their indexes. The table is consulted
  // only when both belong to the module under comparison.
  if (d.glob_module != i.glob_module) return false;
  if (d.glob_module == s.own_module && converts_to(row, d.glob_object.ds_index, i.glob_object.ds_index, s))
    return true;
  return d.glob_object.ds_index == i.glob_object.ds_index;
}

bool same_context_class(const TypeContextClass& d, const TypeContextClass& i, const CompareState& s) {
  if (const auto* a = std::get_if<TCClass>(&d)) {
    const auto* b = std::get_if<TCClass>(&i);
    return b != nullptr && same_definition(cClassConversions, *a, *b, s);
  }
  const auto& a = std::get<TCGeneric>(d);
  const auto* b = std::get_if<TCGeneric>(&i);
  return b != nullptr && same_definition(cGenericConversions, a.gtc_generic, b->gtc_generic, s) &&
         equal_kind(a.gtc_kind, b->gtc_kind);
}

bool compare_def_impl(const std::vector<const Type*>& ds, const std::vector<const Type*>& is, CompareState& s) {
  for (size_t k = 0; k < ds.size() && k < is.size(); ++k)
    if (!compare_def_impl(ds[k], is[k], s)) return false;
  return ds.size() == is.size();
}

// As in the numbered comparison, contexts have to be listed in the same order, but classes and
// generics are identified by index through the table and not by name.
bool compare_def_impl(const std::vector<TypeContext>& ds, const std::vector<TypeContext>& is, CompareState& s) {
  for (size_t k = 0; k < ds.size() && k < is.size(); ++k)
    if (!same_context_class(ds[k].tc_class, is[k].tc_class, s) || !compare_def_impl(ds[k].tc_types, is[k].tc_types, s))
      return false;
  return ds.size() == is.size();
}

bool compare_def_impl(const std::vector<AttrInequality>& ds, const std::vector<AttrInequality>& is, CompareState& s) {
  for (size_t k = 0; k < ds.size() && k < is.size(); ++k)
    if (!match_attr_vars(ds[k].ai_demanded, is[k].ai_demanded, s) ||
        !match_attr_vars(ds[k].ai_offered, is[k].ai_offered, s))
      return false;
  return ds.size() == is.size();
}

void bind_type_vars_pairwise(const std::vector<TypeVar>& ds, const std::vector<TypeVar>& is, CompareState& s) {
  bind_vars_pairwise(std::span<const TypeVar>(ds), std::span<const TypeVar>(is),
                     [](const TypeVar& v) { return v.tv_info_ptr; }, s);
}

bool compare_def_impl(const SymbolType& d, const SymbolType& i, CompareState& s) {
  // The symbol type's variables are bound afresh here, replacing any partners their cells had.
  // This lets callers compare one member or generic after another without emptying cells in
  // between.
  bind_attr_vars_pairwise(d.st_attr_vars, i.st_attr_vars, s);
  bind_type_vars_pairwise(d.st_vars, i.st_vars, s);
  // Strictness of the arguments counts here unconditionally; there is no flag to ignore it as in
  // TypesCorrespondState.
  return compare_def_impl(d.st_args, i.st_args, s) && equal_strictness_lists(d.st_args_strictness, i.st_args_strictness) &&
         compare_def_impl(d.st_result, i.st_result, s) && compare_def_impl(d.st_context, i.st_context, s) &&
         compare_def_impl(d.st_attr_env, i.st_attr_env, s);
}

bool compare_class(const ClassDef& d, const ClassDef& m, const CommonDefs& dcl, const CommonDefs& icl,
                   CompareState& s) {
  // The class variables are bound before the context in class_list is compared, as that context
  // refers to them. Each member type then binds its own variables again when its turn comes.
  bind_type_vars_pairwise(d.class_args, m.class_args, s);
  if (!compare_def_impl(d.class_list, m.class_list, s)) return false;
  if (d.class_members.size() != m.class_members.size()) return false;
  // Members are matched by position, from the last to the first. The sizes were found equal just
  // above, so p is valid in both lists.
  for (size_t p = d.class_members.size(); p-- > 0;) {
    const int32_t dk = d.class_members[p].ds_index, ik = m.class_members[p].ds_index;
    if (!converts_to(cMemberConversions, dk, ik, s)) return false;
    // converts_to has already refused negative indexes, which leaves the upper bounds to check
    // before the member definitions are read.
    if (static_cast<size_t>(dk) >= dcl.com_member_defs.size() || static_cast<size_t>(ik) >= icl.com_member_defs.size())
      return false;
    const MemberDef& dm = dcl.com_member_defs[static_cast<size_t>(dk)];
    const MemberDef& im = icl.com_member_defs[static_cast<size_t>(ik)];
    if (!compare_def_impl(dm.me_type, im.me_type, s) || !equal_priority(dm.me_priority, im.me_priority)) return false;
  }
  return true;
}

void compare_class_definitions(int32_t count, const std::vector<bool>& copied, const CommonDefs& dcl,
                               const CommonDefs& icl, CompareState& s, ErrorAdmin& error) {
  for (int32_t k = 0; k < count && static_cast<size_t>(k) < dcl.com_class_defs.size(); ++k) {
    if (static_cast<size_t>(k) < copied.size() && copied[static_cast<size_t>(k)]) continue;
    const int32_t j = converted(cClassConversions, k, s);
    // A class that nothing implements is passed over here, and so is an entry beyond the
    // implementation module's classes.
    if (j < 0 || static_cast<size_t>(j) >= icl.com_class_defs.size()) continue;
    const ClassDef& m = icl.com_class_defs[static_cast<size_t>(j)];
    if (!compare_class(dcl.com_class_defs[static_cast<size_t>(k)], m, dcl, icl, s))
      report_conflict("class definition in the impl module conflicts with the def module",
                      newPosition(m.class_name, m.class_pos), error);
  }
}

// Instances have no names: until the implementation module's instances are
// paired with the definition module's, those the conversion table pairs are
// compared.
void compare_instance_definitions(int32_t count, const CommonDefs& dcl, const CommonDefs& icl, CompareState& s,
                                  ErrorAdmin& error) {
  for (int32_t k = 0; k < count && static_cast<size_t>(k) < dcl.com_instance_defs.size(); ++k) {
    const int32_t j = converted(cInstanceConversions, k, s);
    if (j < 0 || static_cast<size_t>(j) >= icl.com_instance_defs.size()) continue;
    const InstanceType& d = dcl.com_instance_defs[static_cast<size_t>(k)].ins_type;
    const ClassInstance& m = icl.com_instance_defs[static_cast<size_t>(j)];
    // Binds attribute variables from the second lists and type variables from the first lists
    // before the instance types and context that use them are compared. There is no copied test
    // here, in contrast to types, classes and generics.
    bind_attr_vars_pairwise(d.it_second_list, m.ins_type.it_second_list, s);
    bind_type_vars_pairwise(d.it_first_list, m.ins_type.it_first_list, s);
    if (!compare_def_impl(d.it_types, m.ins_type.it_types, s) || !compare_def_impl(d.it_context, m.ins_type.it_context, s))
      report_conflict("instance definition in the impl module conflicts with the def module",
                      newPosition(m.ins_ident, m.ins_pos), error);
  }
}

bool compare_generic(const GenericDef& d, const GenericDef& m, CompareState& s) {
  // The type is compared first because that binds the variables of both types. The generic
  // variables checked afterwards must then respect those bindings: two generics with equal types
  // but with their variables given in a different order conflict.
  if (!compare_def_impl(d.gen_type, m.gen_type, s)) return false;
  const std::vector<TypeVar>& ds = d.gen_vars();
  const std::vector<TypeVar>& ms = m.gen_vars();
  // Needed before the loop, which reads both lists up to the size of the first.
  if (ds.size() != ms.size()) return false;
  for (size_t k = 0; k < ds.size(); ++k)
    if (!match_type_vars(ds[k], ms[k], s)) return false;
  return true;
}

void compare_generic_definitions(int32_t count, const std::vector<bool>& copied, const CommonDefs& dcl,
                                 const CommonDefs& icl, CompareState& s, ErrorAdmin& error) {
  for (int32_t k = 0; k < count && static_cast<size_t>(k) < dcl.com_generic_defs.size(); ++k) {
    if (static_cast<size_t>(k) < copied.size() && copied[static_cast<size_t>(k)]) continue;
    const int32_t j = converted(cGenericConversions, k, s);
    if (j < 0 || static_cast<size_t>(j) >= icl.com_generic_defs.size()) continue;
    const GenericDef& m = icl.com_generic_defs[static_cast<size_t>(j)];
    if (!compare_generic(dcl.com_generic_defs[static_cast<size_t>(k)], m, s))
      report_conflict("generic definition in the impl module conflicts with the def module",
                      newPosition(m.gen_ident, m.gen_pos()), error);
  }
}

// The definition module's macro i (counted from the first of its range) is
// defined by the implementation module's function that the conversion
// table gives for it, -1 for none.
void compare_macros(const OvdModule& own, int32_t main_module_index, const std::vector<FunDef>& fun_defs,
                    const std::vector<std::vector<FunDef>>& macro_defs, Heaps& heaps, TypesCorrespondState& types,
                    ErrorAdmin& error) {
  // The caller has already established that the conversions are present. If the table has no row
  // for macros, or the module index does not select a list of macros, nothing is compared.
  const ConversionTable& conversions = *own.ovd_conversions;
  if (conversions.size() <= cMacroConversions || main_module_index < 0 ||
      static_cast<size_t>(main_module_index) >= macro_defs.size())
    return;
  const std::vector<int32_t>& defined_by = conversions[cMacroConversions];
  // The first two vectors have one entry per function and one per macro of this module, all
  // starting at -1. The state of the types is the caller's, so type variables met in macros take
  // their numbers from the same run that the function types use afterwards.
  ExpressionsCorrespondState s{std::vector<int32_t>(fun_defs.size(), -1),
                               std::vector<int32_t>(macro_defs[static_cast<size_t>(main_module_index)].size(), -1),
                               {heaps.hp_var_heap, 0},
                               heaps.hp_expression_heap,
                               fun_defs,
                               macro_defs,
                               error,
                               types,
                               main_module_index};
  const IndexRange& macros = own.ovd_macros;
  for (int32_t i = macros.ir_from; i < macros.ir_to; ++i) {
    // The row counts from the start of the range, while compare_macro gets the full index i. With
    // a range from 40 to 43, macro 41 looks up entry 1, and 43 itself is no longer visited.
    const size_t k = static_cast<size_t>(i - macros.ir_from);
    compare_macro(main_module_index, i, k < defined_by.size() ? defined_by[k] : -1, s);
  }
  give_back_overwritten_cells(s);
}

}  // namespace

// Note [Definitions paired through the conversion table]
// Until the implementation module is renumbered in the order of its
// definition module, its definitions do not stand at the definition
// module's indexes: a definition-module definition is paired with the
// implementation-module definition that the conversion table gives for it,
// and two indexes of the module's own types, constructors or fields agree
// when the table pairs them, as the same index would after renumbering. A
// definition that nothing implements was reported when the modules were
// combined, and is not compared.

// Note [Exported functions paired through the conversion table]
// The definition module's function type i is implemented by the function
// that the conversion table gives for it: until the implementation module
// is renumbered in the order of its definition module, its functions do not
// stand at the definition module's indexes. A function type nothing
// implements was reported when the modules were combined.
void compare_definition_and_implementation(const OvdModule& own, int32_t main_module_index,
                                           const CopiedDefinitions& copied, const CommonDefs& icl_common,
                                           const std::vector<FunDef>& fun_defs,
                                           const std::vector<std::vector<FunDef>>& macro_defs, Heaps& heaps,
                                           ErrorAdmin& error) {
  // Without a conversion table there is nothing to pair definitions by, so nothing is compared or
  // reported.
  if (!own.ovd_conversions) return;
  const ConversionTable& conversions = *own.ovd_conversions;
  TypeHeaps& th = heaps.hp_type_heaps;
  // This state and the one for macros and functions further down use the same heaps. The
  // definitions leave variable bindings in the cells, which the numbered comparison does not
  // accept, so the function types have their cells emptied before each comparison.
  CompareState cmp{th.th_vars, th.th_attrs, conversions, main_module_index};
  compare_type_definitions(own.ovd_sizes[cTypeDefConversions], copied.copied_type_defs, own.ovd_common, icl_common,
                           cmp, error);
  compare_class_definitions(own.ovd_sizes[cClassConversions], copied.copied_class_defs, own.ovd_common, icl_common,
                            cmp, error);
  compare_instance_definitions(own.ovd_sizes[cInstanceConversions], own.ovd_common, icl_common, cmp, error);
  compare_generic_definitions(own.ovd_sizes[cGenericConversions], copied.copied_generic_defs, own.ovd_common,
                              icl_common, cmp, error);
  // One run of correspondence numbers for the macros and the function
  // types: a number handed out once is not handed out again.
  TypesCorrespondState s{{th.th_vars, 0}, {th.th_attrs, 0}, false};
  compare_macros(own, main_module_index, fun_defs, macro_defs, heaps, s, error);
  // The two rows are checked separately: a table of exactly 9 rows has row 8 for functions but no
  // row 9 for macros, so functions are compared and macros are not.
  if (conversions.size() <= cFunTypeConversions) return;
  const std::vector<int32_t>& implemented_by = conversions[cFunTypeConversions];
  for (size_t i = 0; i < own.ovd_functions.size() && i < implemented_by.size(); ++i) {
    // See Note [Exported functions paired through the conversion table].
    const int32_t j = implemented_by[i];
    // Passes over function types without an implementing function and keeps the index within
    // fun_defs.
    if (j < 0 || static_cast<size_t>(j) >= fun_defs.size()) continue;
    const FunType& ft = own.ovd_functions[i];
    const FunDef& fd = fun_defs[static_cast<size_t>(j)];
    const char* message = nullptr;
    // An exported function needs a type of its own in the implementation module. Without one there
    // is nothing to compare, so this gets a different message.
    if (!fd.fun_type) {
      message = "type of exported function is missing";
    } else {
      // Empties the cells of both types, but the counter goes on. If the previous function used
      // numbers 0 and 1, the first pair of this one gets 2.
      reset_symbol_type_vars(ft.ft_type, *fd.fun_type, s);
      // The state was made with tcs_ignore_strictness false, so the strictness of the arguments
      // must agree as well as the types. The priorities are compared last, and a difference in
      // them gives the same message as a difference in type.
      if (!t_corresponds(ft.ft_type, *fd.fun_type, s) || !equal_priority(fd.fun_priority, ft.ft_priority))
        message = "definition in the impl module conflicts with the def module";
    }
    if (message == nullptr) continue;
    // Done by hand and not through report_conflict, because the function's name is passed along
    // with the message. Push and pop must stay paired around the report.
    push_error_admin(newPosition(fd.fun_symb, fd.fun_pos), error);
    report_error(fd.fun_symb, message, error);
    popErrorAdmin(error);
  }
}

}  // namespace ovc
