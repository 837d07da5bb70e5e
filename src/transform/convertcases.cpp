#include "transform/convertcases.h"

#include <optional>
#include <utility>

#include "transform/convertcases_private.h"
#include "transform/functions_ahead.h"

namespace ovc {

void convertcases_rule_does_not_match(std::string_view rule) { rule_does_not_match(rule, "convertcases"); }

namespace {

const TransformedBody& transformed_body(const FunctionBody& body) {
  const auto* tb = std::get_if<TransformedBody>(&body);
  if (tb == nullptr) convertcases_rule_does_not_match("eliminate_code_sharing_in_function;46");
  return *tb;
}

// The right-hand side with its code sharing eliminated. Where converted is
// given, the distribution finishes what the conversion of root cases would
// give back as it is, and a body it finished whole comes back converted,
// *converted saying so: see Note [Subtrees the distribution finishes].
const Expression* eliminate_code_sharing_in_rhs(const CheckImportedInfo& check, const Expression* rhs,
                                                std::vector<SymbKind>& imports, ConvertState& cs,
                                                bool* converted = nullptr) {
  // The stack of the free variables of the body and its alternatives, and
  // the stack of the bindings its distribution places, come from a pool of
  // lists and go back to it: see Note [The free variables of the
  // alternatives on one stack] in convertcases_refcount.cpp.
  auto& spares = cs.cs_lists.cl_spare_free_vars;
  RCState rcs{spares.take(), imports, cs.cs_var_heap, cs.cs_expr_heap, cs.cs_lists};
  weightedRefCount(RCInfo{check, 1}, rhs, rcs);
  spares.give_back(std::move(rcs.rcs_free_vars));
  // See Note [A body the distribution would give back as it is].
  if (!rcs.rcs_distribution_needed) return rhs;
  DistributeState ds{spares.take(), cs.cs_var_heap, cs.cs_expr_heap, cs.cs_distribute_arena, cs.cs_lists,
                     &cs.cs_lists.cl_written_cells};
  // See Note [Subtrees the distribution finishes].
  if (converted != nullptr && &cs.cs_distribute_arena != &cs.cs_module_arena) {
    ds.ds_final = &cs.cs_module_arena;
    if (cs.cs_bodies != &cs.cs_module_arena) ds.ds_dying = cs.cs_bodies;
  }
  const Expression* e1 = distributeLets(DistributeInfo{1, 0}, rhs, ds);
  const Expression* e2 = place_remaining_lets(e1, ds);
  spares.give_back(std::move(ds.ds_let_vars));
  if (ds.ds_final != nullptr) {
    // A finished body holds no case, so no guards to split.
    if (!cs.cs_distribute_arena.owns(e2)) {
      *converted = true;
      return e2;
    }
    cs.cs_unfinished = &cs.cs_distribute_arena;
  }
  // See Note [Guards split only where a case can fall through].
  if (ds.ds_inner_case_without_default) {
    SplitState ss{cs.cs_expr_heap, cs.cs_var_heap, cs.cs_lists};
    split_guards(SplitInfo{No, false}, e2, ss);
  }
  return e2;
}

// Note [Guards split only where a case can fall through]
// The splitting of guards changes a body only where a case without a
// default lies inside another case, in one of its alternatives or in its
// default (register_fall_through in convertcases_split.cpp needs an
// alternative to continue with): a case at the root of the body or of its
// lets continues nowhere else, and a case with a default never falls
// through. The distribution walks every case of the body it gives back,
// the alternatives and the default of a case a level below the case (the
// body's own level is 1), so it notes whether it met a case without a
// default below level 1 (ds_inner_case_without_default), and a body where
// it met none is not walked for its guards: every one of the 10,000 bodies
// with cases at 100,000 lines.

// Note [A body the distribution would give back as it is]
// The distribution of lets changes a body only where it holds a let, a
// case or code with inputs, or a variable whose cell holds a binding being
// distributed or a renamed pattern variable; the placing of the remaining
// lets and the splitting of guards then find nothing to do either. Any
// other body comes back from them the same but for its inner nodes, which
// the distribution made anew in its own arena and which the conversion
// copies out of it as it copies those of the bodies read. So the count,
// which walks every node before them, notes whether it met any of those
// (rcs_distribution_needed: a let or a case, the code, or the use of a
// variable counted as let-bound or whose cell holds one of those marks),
// and a body that holds none goes to the conversion as it is: calls,
// selections and updates of a function's arguments, 5,000 of the 17,500
// functions at 100,000 lines.
//
// Note [Subtrees the distribution finishes]
// The conversion of root cases rewrites only the cases of a body and the
// failing expressions in it; every other node it rebuilt as the
// distribution gave it, in the module's arena, taking over the leaves and
// the applications that did not change, or copying them out of an arena
// that goes (Note [An application that did not change is kept] in
// convertcases_root.cpp). So every node without a case or a failing
// expression below it was made twice, the second time as a copy of the
// first. The distribution builds its nodes bottom up, and so knows, as it
// makes a node, whether every node below it is finished: it makes such a
// node (and every leaf) in the module's arena (DistributeState::ds_final),
// copying the leaves and unchanged applications of the bodies read out of
// their arena when that arena goes (ds_dying), as the conversion did; a
// case, a failing expression and every node above one go into its own
// arena as before. A node outside the distribution's arena is then its own
// conversion: the conversion hands it back at once (ConvertState::
// cs_unfinished) and walks only the unfinished nodes. A body without cases
// comes out finished whole and goes to the back end as the distribution
// gave it; only the types of the function's arguments are still paired
// with them, for the checks it makes. The lists of pattern variables of a
// case the conversion keeps in place (kept_in_place) are made where
// finished nodes go too, and taken over as they are.
//
// The alternatives of a case the conversion lifts into a function of its
// own are converted apart and copied with their free variables renamed
// (Note [The body of a lifted case converted apart] in
// convertcases_root.cpp), so finished nodes of the module's arena there
// would stay in it unread beside their copies (30,000 at 100,000 lines;
// 8 MB more at the peak of 1,000,000 lines). Where a case lies off the
// root, or its kind as read says that it is lifted (kept_in_place in
// convertcases_distribute.cpp), the distribution of its alternatives
// finishes nothing and keeps what did not change of the bodies read as it
// is, as it did before any node was finished; the case's splits record it
// (sic_read_alternatives). Such a node outside the distribution's arena is
// still its own conversion, and a conversion apart, which copies every node
// out of the arenas that go, hands it back at once too. Only where the
// guess was wrong and such a case is kept in place after all (a case in
// the condition of a guard, converted into a conditional) does a node of
// the bodies read count as unfinished while its alternatives are converted
// (ConvertState::cs_read_unfinished), so that what the result keeps of it
// is copied out as before. A wrong guess costs only room or time, never
// what the conversion makes.

}  // namespace

TransformedBody eliminate_code_sharing_in_function(const CheckImportedInfo& check, const FunctionBody& body,
                                                   std::vector<SymbKind>& imports, ConvertState& cs) {
  const TransformedBody& tb = transformed_body(body);
  return TransformedBody{tb.tb_args, eliminate_code_sharing_in_rhs(check, tb.tb_rhs, imports, cs)};
}

namespace {

// Note [The dictionary arguments of a function's type]
// Overloading gives a function with a class context a leading dictionary
// argument per context, but leaves its type as written: the context is
// still in st_context, and only the expansion of the back end's types turns
// it into leading arguments. The arguments are paired with the types of the
// dictionaries followed by the written argument types; without a context,
// with the written argument types as they are, not a copy of them.
// The types of the dictionaries outlive the function and go into arena;
// the list of them dies with the function and is held by the caller
// (dictionary_types).
std::span<const AType> typed_arguments(const std::vector<FreeVar>& args, const SymbolType& st,
                                       const std::vector<CommonDefs>& commons, Arena& arena,
                                       std::vector<AType>& dictionary_types) {
  std::span<const AType> types(st.st_args.data(), st.st_args.size());
  if (st.st_context.size() != 0) {
    const std::vector<TypeContext> contexts(st.st_context.begin(), st.st_context.end());
    dictionary_types = add_types_of_dictionary(common_defs_of_modules(commons), contexts, st.st_args, arena);
    types = std::span<const AType>(dictionary_types.data(), dictionary_types.size());
  }
  if (args.size() != types.size()) convertcases_rule_does_not_match("exactZip`");
  return types;
}

// The right-hand side converted, the function's arguments in scope (see
// Note [The arguments of a function in scope as they lie] in
// convertcases_private.h); one that came back converted from the
// distribution is handed back as it is (see Note [Subtrees the
// distribution finishes]).
const Expression* convertCasesInBody(const std::vector<FreeVar>& args, const Expression* rhs,
                                     const SymbolTypeBox& type, int32_t group, const std::vector<CommonDefs>& commons,
                                     bool converted, ConvertState& cs) {
  if (!type) convertcases_rule_does_not_match("convertCasesInBody");
  std::vector<AType> dictionary_types;
  const ArgumentScope arguments{std::span<const FreeVar>(args.data(), args.size()),
                                typed_arguments(args, *type, commons, *cs.cs_arena, dictionary_types)};
  if (converted) return rhs;
  const ConvertInfo ci{nullptr, group, commons, &arguments};
  return convertRootCases(ci, rhs, cs);
}

// Each generated function gets its type's synonyms expanded where it lies,
// and joins the group of the function it came from, ahead of the group's
// earlier members; the functions join the module's list later, in
// ascending index (append_generated_functions).
void add_generated_functions_to_groups(ConvertCasesContext& context, ConvertState& cs) {
  const CommonDefsOfModules common_defs = common_defs_of_modules(context.common_defs);
  std::vector<std::vector<int32_t>> joining(context.groups.size());
  for (size_t i = cs.cs_generated_funs.size(); i-- > 0;) {
    auto* gf = std::get_if<FI_Function>(&cs.cs_function_heap.editPtr(cs.cs_generated_funs[i]));
    if (gf == nullptr || !gf->gf_fun_def.fun_type) selector_does_not_match();
    FunDef& fd = gf->gf_fun_def;
    const bool map_rhs_attributes = (fd.fun_info.fi_aux & 2) == 0;
    // Nearly every such type holds no synonym: it is kept without the
    // expanded copy of it being made and dropped.
    if (std::optional<SymbolType> expanded =
            expandSymbolTypeSynonymsOfChangedParts(context.main_module_index, map_rhs_attributes, common_defs,
                                                   *fd.fun_type, context.expansion, context.arena))
      fd.fun_type = SymbolTypeBox(std::move(*expanded));
    at(joining, fd.fun_info.fi_group_index).push_back(gf->gf_number);
  }
  for (size_t g = 0; g < joining.size(); ++g) {
    if (joining[g].empty()) continue;
    // The walk from the newest gathered the members newest first.
    std::vector<int32_t> members(joining[g].rbegin(), joining[g].rend());
    for (int32_t m : context.groups[g].gr_members) members.push_back(m);
    context.groups[g].gr_members = GroupMembers(members);
  }
}

// The generated functions appended to the module's list in ascending
// index. The function heap dies with the conversion and nothing reads its
// cells once the functions are handed out: each definition is moved out of
// its cell straight into the list, not through a list of its own first.
void append_generated_functions(ConvertCasesContext& context, ConvertState& cs) {
  // See Note [Room for the functions case conversion makes] in
  // parser/postparse.cpp.
  context.fun_defs.reserve(context.fun_defs.size() + cs.cs_generated_funs.size());
  for (const FunctionInfoPtr p : cs.cs_generated_funs) {
    auto* gf = std::get_if<FI_Function>(&cs.cs_function_heap.editPtr(p));
    if (gf == nullptr) selector_does_not_match();
    context.fun_defs.push_back(std::move(gf->gf_fun_def));
  }
}

}  // namespace

// Note [The distributed body in an arena of its own]
// The distribution of lets rebuilds nearly every inner node of a body, and
// the conversion of its root cases rebuilds them once more: the first
// rebuilt body is dead as soon as the second is made, a sixth of what the
// whole phase makes (11 of 26 MB at 100,000 lines) and all of it fresh
// memory, at the end of the front end where the run's peak is set. So the
// distribution builds into an arena of its own, which is rewound after
// each function, and the next function's distribution reuses its room, as
// the scopes of the conversion (BoundVarNode), which die with the function,
// do. The conversion rebuilds every node but the leaves it takes over as
// they are; where such a leaf, or a list of pattern variables, lies in that
// arena (the distribution made it), it is copied out into the module's
// arena (kept_node, kept_vars in convertcases_root.cpp). Nothing else
// keeps a pointer into the distributed body once its function is done: the
// heap cells that point at its nodes (the let bindings being distributed)
// are those of the function's own variables, read only while it is
// converted.
//
// Note [The cells of a converted function emptied]
// The counting writes the counts of every case and let of a body into its
// cell, the distribution makes a cell for every case and let it rebuilds,
// with the case's type and its splits, and the cutting of cases makes one
// for every piece it cuts off: records and lists of their own behind each
// cell, about 6 MB at 100,000 lines, that stayed in the cells to the end of
// the conversion, the run's highest memory. The conversion reads them only
// while it converts the body they belong to, and nothing after it reads
// the expression heap at all, so every cell that the conversion of a
// function wrote or made is listed (cl_written_cells) and emptied once that
// function is converted; the next function's records take the room again.
// A body's cases and lets are its own, so no later function finds such a
// cell; one that did would find it empty, which no reader takes for a
// counted or split one, and the conversion would stop. The same holds for
// the record of a let binding that the distribution leaves for its
// variable (VI_LetExpression, about 1 MB at 100,000 lines): only the
// distribution of the function reads it, and the back end reads such a
// cell for nothing but the number it writes there itself, so the records
// go with the function (see Note [The records of a function's let bindings
// in two lists] in convertcases_private.h) and the cells of the function's
// local variables that name one are emptied too. Nor does
// anything after the conversion read the list of those variables (another
// 1 MB), which goes with them.
//
// Note [The cells a function's conversion made, given back]
// The cells the distribution makes for the cases and lets it rebuilds, and
// those of the cases the cutting makes, are the conversion's own: about
// 20,000 at 100,000 lines, which stood in the expression heap to the end
// of the conversion beside everything else there. The conversion of one
// function reads only its own, and the back end reads no expression cell
// at all, so where the driver says that nothing after the conversion reads
// them (cells_die_with_function), the cells made since a function's
// conversion began are released once it is done, emptied cells and all,
// and the next function makes its own in their room: the heap grows by the
// most one function makes instead of by the sum. The bodies the conversion
// made keep the handles of those cells, never to be read again; the
// generated functions, which keep some too, are not converted once more.
//
// Note [The list of a function's local variables fetched as it begins]
// Nothing in the conversion of a body reads the list of its function's
// local variables but the loop that ends it, which empties the cells of
// the let bindings: at 1,000,000 lines that loop waited for memory at
// nearly every line of the list but the first, which the walk over the
// functions asks for ahead (Note [The functions walked fetched ahead] in
// functions_ahead.h). So the rest of the list is asked for as the
// function's conversion begins, and is there by the time the loop comes.
std::vector<Global<int32_t>> convert_function_cases(ConvertCasesContext& context) {
  Arena distributed;
  Arena::Mark empty = distributed.mark();
  ConvertLists lists;
  ConvertState cs{{},
                  FunctionHeap(),
                  context.var_heap,
                  context.expr_heap,
                  static_cast<int32_t>(context.fun_defs.size()),
                  &context.arena,
                  distributed,
                  context.arena,
                  lists,
                  context.bodies};
  const CheckImportedInfo check{context.fun_types, context.common_defs, context.main_module_index};
  std::vector<SymbKind> imports;
  // See Note [The functions walked fetched ahead] in functions_ahead.h.
  FunctionsAhead ahead(context.groups, context.fun_defs);
  for (MemberCursor now(context.groups); !now.done(); now.advance(), ahead.advance()) {
    ahead.fetch();
    ahead.fetch_type();
    const size_t g = now.group();
    const int32_t f = now.function();
    // The body keeps its arguments and takes the new right-hand side in
    // place: the phases below make no function of the module's list.
    FunDef& fd = at(context.fun_defs, f);
    // See Note [The list of a function's local variables fetched as it
    // begins].
    if (const CompactVector<FreeVar>& locals = fd.fun_info.fi_local_vars; locals.size() > 1)
      fetch_lines_ahead(locals.data(), locals.size() * sizeof(FreeVar));
    const TransformedBody& tb = transformed_body(fd.fun_body);
    // See Note [The cells a function's conversion made, given back].
    const HeapMark own_cells = context.expr_heap.mark();
    bool converted = false;
    const Expression* e = eliminate_code_sharing_in_rhs(check, tb.tb_rhs, imports, cs, &converted);
    e = convertCasesInBody(tb.tb_args, e, fd.fun_type, static_cast<int32_t>(g), context.common_defs, converted, cs);
    std::get<TransformedBody>(fd.fun_body).tb_rhs = e;
    cs.cs_unfinished = nullptr;
    distributed.rewind(empty);
    // Rewound to a mark of no chunk, the arena keeps its first chunk,
    // emptied: marked again there, the next function's rewind is the
    // inline one unless it took another chunk.
    empty = distributed.mark();
    // See Note [The cells of a converted function emptied].
    // Emptied in place: an assigned empty value would be made, moved in
    // and destroyed for every cell.
    for (const ExprInfoPtr p : lists.cl_written_cells) context.expr_heap.editPtr(p).emplace<EI_Empty>();
    lists.cl_written_cells.clear();
    // See Note [The counts of a function's cases in one list] in
    // convertcases_private.h.
    lists.cl_counts.clear();
    // See Note [The records of a function's let bindings in two lists] in
    // convertcases_private.h.
    lists.cl_let_vars.clear();
    lists.cl_let_expressions.clear();
    // See Note [The splits of a function's cases in one list] in
    // convertcases_private.h.
    lists.cl_splits.clear();
    if (context.cells_die_with_function) context.expr_heap.releaseSince(own_cells);
    for (const FreeVar& v : fd.fun_info.fi_local_vars)
      if (std::holds_alternative<VI_LetExpression>(context.var_heap.readPtr(v.fv_info_ptr)))
        context.var_heap.editPtr(v.fv_info_ptr).emplace<VI_Empty>();
    fd.fun_info.fi_local_vars = CompactVector<FreeVar>();
  }
  add_generated_functions_to_groups(context, cs);

  // See Note [Type cells of the imported symbols] in convertcases_refcount.cpp.
  // The list of imports, newest first, is folded from its head: the
  // functions come out oldest first; each constructor goes in front of the
  // constructors the list held, which is the back of the expansion's.
  std::vector<Global<int32_t>> functions;
  for (const SymbKind& s : imports)
    if (const auto* f = std::get_if<SK_Function>(&s)) functions.push_back(f->global);
  for (size_t i = imports.size(); i-- > 0;) {
    if (const auto* c = std::get_if<SK_Constructor>(&imports[i])) {
      context.expansion.ets_used_constructors.push_back(c->global);
    } else if (!std::holds_alternative<SK_Function>(imports[i])) {
      convertcases_rule_does_not_match("split;47");
    }
  }

  if (context.once_converted) context.once_converted();
  append_generated_functions(context, cs);
  return functions;
}

}  // namespace ovc
