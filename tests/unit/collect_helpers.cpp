/*
 * Prints parsed and collected syntax trees as indented text, and runs definition collection over
 * module files in a temporary folder. The printers call one another: a right-hand side prints its
 * alternatives and local definitions, these print expressions, and a case or let inside an
 * expression leads back to right-hand sides or definitions. Constructs that take lines of their
 * own put the newline in front, so a caller can append them straight after its own text. Within
 * one scan the parser and the collector share the fixture's hash table, main arena and error file.
 */
#include "collect_helpers.h"

#include <variant>

#include "altsyntax/parse.h"
#include "parse_dump.h"
#include "parser/parse_original.h"

namespace ovc::test {

namespace {

// n must not be negative, since the cast would turn -1 into a huge length. The callers keep to
// this: indents start at 0 or 2 and are only added to.
std::string spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }
std::string name(const Ident& id) { return id.id_name.str(); }

// Declared ahead because the printers are mutually recursive: expr reaches rhs through a case
// alternative, and rhs comes back to expr through its alternatives.
std::string expr(const ParsedExpr* e, int indent);
std::string rhs(const Rhs& r, int indent);
std::string rhsAlts(const RhsAlts& a, int indent);
std::string localDefs(const LocalDefs& l, int indent);
std::string definition(const ParsedDefinition* d, int indent);

std::string exprs(const std::vector<const ParsedExpr*>& es, int indent) {
  std::string s;
  for (size_t i = 0; i < es.size(); ++i) s += (i ? " " : "") + expr(es[i], indent);
  return s;
}

// Each definition brings its own newline, so an empty list adds nothing and callers need no test.
// The source side is indented by 4 more, which puts the alternatives of a case inside it to the
// right of the "#".
std::string nodeDefs(const ArenaList<NodeDefWithLocals>& ns, int indent) {
  std::string s;
  for (const NodeDefWithLocals& n : ns)
    s += "\n" + spaces(indent) + (n.ndl_strict ? "#! " : "# ") + expr(n.ndl_bind.bind_dst, indent) + " = " +
         expr(n.ndl_bind.bind_src, indent + 4) + localDefs(n.ndl_locals, indent + 2);
  return s;
}

std::string exprWithLocals(const ExprWithLocalDefs& e, int indent) {
  return nodeDefs(e.node_defs(), indent) + "\n" + spaces(indent) + "= " + expr(e.ewd_expr, indent + 2) +
         localDefs(e.locals(), indent);
}

// The two shapes exclude each other: when unguarded() yields nothing, guarded() is dereferenced
// without a test. What follows a guard may be guarded again, so the function calls itself two
// columns further in.
std::string rhsAlts(const RhsAlts& a, int indent) {
  if (const auto* u = a.unguarded()) return exprWithLocals(*u, indent);
  const GuardedAltsFields& g = *a.guarded();
  std::string s;
  for (const GuardedExpr& ge : g.alts)
    s += nodeDefs(ge.ge_node_defs, indent) + "\n" + spaces(indent) + "| " + expr(ge.ge_guard, indent + 2) + " [" +
         name(ge.ge_ident) + "]" + rhsAlts(ge.ge_alts, indent + 2);
  // The word needs no newline after it, because exprWithLocals starts both its node definitions
  // and its "=" line with one.
  if (g.default_alt) s += "\n" + spaces(indent) + "otherwise" + exprWithLocals(*g.default_alt, indent + 2);
  return s;
}

std::string rhs(const Rhs& r, int indent) { return rhsAlts(r.rhs_alts, indent) + localDefs(r.rhs_locals, indent); }

std::string nodeDef(const NodeDef& n, int indent) {
  return "\n" + spaces(indent) + "node " + expr(n.nd_dst, indent) + rhsAlts(n.nd_alts, indent + 2) +
         localDefs(n.nd_locals, indent + 2);
}

// The definitions are held either as parsed or as collected, and collected() is relied on when
// parsed() yields nothing. Both branches return an empty string when nothing is local, so callers
// append the result without asking.
std::string localDefs(const LocalDefs& l, int indent) {
  if (const auto* p = l.parsed()) {
    if (p->defs.empty()) return "";
    std::string s = "\n" + spaces(indent) + "where";
    for (const ParsedDefinition* d : p->defs) s += definition(d, indent + 2);
    return s;
  }
  const CollectedLocalDefsFields& c = *l.collected();
  // Equal ends mean an empty range: 3 and 3 without node definitions print nothing, while 3 and 5
  // print "where {3..5}". The functions behind the range are not followed from here.
  if (c.loc_functions.ir_from == c.loc_functions.ir_to && c.loc_nodes.empty()) return "";
  std::string s = "\n" + spaces(indent) + "where {" + std::to_string(c.loc_functions.ir_from) + ".." +
                  std::to_string(c.loc_functions.ir_to) + "}" + (c.loc_flag ? "" : " ovd");
  for (const NodeDef* n : c.loc_nodes) s += nodeDef(*n, indent + 2);
  return s;
}

std::string definition(const ParsedDefinition* d, int indent) {
  if (const auto* f = get_boxed_if<PD_Function>(d)) {
    std::string s = "\n" + spaces(indent) + name(f->name);
    if (!f->body->pb_args.empty()) s += " " + exprs(f->body->pb_args.vec(), indent);
    return s + rhs(f->body->pb_rhs, indent + 2);
  }
  if (const auto* n = get_boxed_if<PD_NodeDef>(d))
    return "\n" + spaces(indent) + "node " + expr(n->nd_dst, indent) + rhs(n->rhs(), indent + 2);
  return "\n" + spaces(indent) + dumpDef(d);
}

// Forms that can lead to right-hand sides or collected definitions are taken apart here, while the
// rest goes to dumpExpr and follows its format. A null pointer is printed, not followed.
std::string expr(const ParsedExpr* e, int indent) {
  if (e == nullptr) return "<null>";
  if (const auto* l = std::get_if<PE_List>(e)) return "(" + exprs(l->exprs.vec(), indent + 1) + ")";
  if (const auto* t = std::get_if<PE_Tuple>(e)) return "(tuple " + exprs(t->elems.vec(), indent + 1) + ")";
  if (const auto* c = get_boxed_if<PE_Case>(e)) {
    // The extra 6 is the width of "(case ", so a scrutinee that itself breaks over lines stays to
    // the right of the keyword.
    std::string s = "(case " + name(c->name) + " " + expr(c->expr, indent + 6) + " of";
    for (const CaseAlt& a : c->alts)
      s += "\n" + spaces(indent + 2) + expr(a.case_alt_pattern, indent + 2) + rhs(a.case_alt_rhs, indent + 4);
    return s + ")";
  }
  if (const auto* l = get_boxed_if<PE_Let>(e)) {
    if (const auto* c = l->defs.collected()) {
      std::string s = std::string("(let") + (l->flag ? "1" : "0") + " {" + std::to_string(c->loc_functions.ir_from) +
                      ".." + std::to_string(c->loc_functions.ir_to) + "}" + (c->loc_flag ? "" : " ovd");
      for (const NodeDef* n : c->loc_nodes) s += nodeDef(*n, indent + 2);
      // Without node definitions the let stays on one line, as in "(let0 {3..5} in x)"; with them,
      // "in" moves to a line of its own below the last one.
      if (c->loc_nodes.empty()) return s + " in " + expr(l->body, indent + 2) + ")";
      return s + "\n" + spaces(indent) + " in " + expr(l->body, indent + 4) + ")";
    }
    std::string s = std::string("(let") + (l->flag ? "1" : "0");
    for (const ParsedDefinition* d : l->defs.parsed()->defs) s += definition(d, indent + 2);
    return s + "\n" + spaces(indent) + " in " + expr(l->body, indent + 4) + ")";
  }
  if (const auto* u = get_boxed_if<PE_Update>(e)) {
    std::string s = "(update " + expr(u->expr, indent);
    // Selections are appended in their order: field f and then index i of r give "(update r.f [i]
    // = v)".
    for (const ParsedSelection& sel : u->selections) {
      if (const auto* a = std::get_if<PS_Array>(&sel))
        s += " [" + expr(a->index, indent) + "]";
      else if (const auto* r = std::get_if<PS_Record>(&sel))
        s += "." + name(r->field);
    }
    return s + " = " + expr(u->value, indent + 2) + ")";
  }
  return dumpExpr(e);
}

std::string funKind(const FunKind& k) {
  if (const auto* f = std::get_if<FK_Function>(&k)) return f->generated ? "FK_Function True" : "FK_Function";
  if (std::holds_alternative<FK_Macro>(k)) return "FK_Macro";
  if (std::holds_alternative<FK_Caf>(k)) return "FK_Caf";
  if (std::holds_alternative<FK_NodeDefOrFunction>(k)) return "FK_NodeDefOrFunction";
  return "FK_Unknown";
}

std::string position(const Position& p) {
  if (const auto f = p.fun_pos()) return f->file_name.str() + ":" + std::to_string(f->line) + ":" + f->fun_name.str();
  if (const auto l = p.line_pos()) return l->file_name.str() + ":" + std::to_string(l->line);
  return "-";
}

}  // namespace

std::string dumpCollectedExpr(const ParsedExpr* e) { return expr(e, 0); }
std::string dumpRhs(const Rhs& r) { return rhs(r, 2); }

// A negative index leaves the bracketed number out. With everything present the first line reads
// like "[3] f/2 FK_Function infix 6 typed @M.ovi:4:f".
std::string dumpFunDef(const FunDef& f, int index) {
  std::string s = index >= 0 ? "[" + std::to_string(index) + "] " : "";
  s += name(f.fun_symb) + "/" + std::to_string(f.fun_arity) + " " + funKind(f.fun_kind);
  if (const auto* p = std::get_if<Prio>(&f.fun_priority)) s += " infix " + std::to_string(p->level);
  if (f.fun_type) s += " typed";
  s += " @" + position(f.fun_pos);
  const auto* bodies = std::get_if<ParsedBodies>(&f.fun_body);
  // The first line is complete at this point, so a function with another kind of body still shows
  // its name, kind and position.
  if (bodies == nullptr) return s + " <not a parsed body>\n";
  for (const ParsedBody& b : bodies->bodies) {
    s += "\n  " + name(f.fun_symb);
    if (!b.pb_args.empty()) s += " " + exprs(b.pb_args.vec(), 2);
    s += rhs(b.pb_rhs, 4);
  }
  return s + "\n";
}

std::string dumpFunDefs(const std::vector<FunDef>& fs, int first) {
  std::string s;
  for (size_t i = 0; i < fs.size(); ++i) s += dumpFunDef(fs[i], first + static_cast<int>(i));
  return s;
}

CollectFixture::CollectFixture()
    : table_(newHashTable(SymbolHeap())), errors_(File::memory()), opened_(std::make_shared<std::vector<std::string>>()) {
  // Both calls fill predefined_ from table_, so they stand in the body, after the initialisers
  // have built the table.
  init_identifiers(predefined_, table_.hte_symbol_heap);
  init_predefined_symbols(predefined_, table_);
}

Ident CollectFixture::moduleIdent(const std::string& name) {
  return putIdentInHashTable(name, IC_Module{}, table_).boxed_ident;
}

// Nothing here empties errors_ or the list of opened files, so a second scan on the same fixture
// adds to what the first one left.
ScanModuleResult CollectFixture::scan(const std::string& module_name, bool type_info,
                                      const std::vector<Ident>& cached) {
  SearchPaths paths;
  paths.sp_paths.push_back(dir_.path());
  // The closure holds its own share of the list, so it stays valid wherever the function object is
  // copied.
  auto opened = opened_;
  const std::string folder = dir_.path();
  FileTimeFunction file_time = [opened, folder](const std::string& path) {
    // Paths inside the folder are recorded without it, which keeps expectations independent of
    // where the temporary folder lies. Other paths are kept whole.
    opened->push_back(path.substr(0, folder.size()) == folder ? path.substr(folder.size()) : path);
    return std::string("stamp");
  };
  ReaderContext rc{table_, paths, file_time, true, errors_, main_arena_, predefined_};
  ParseModuleResult main = parse_module(moduleIdent(module_name), NoPos{}, true, rc);
  if (!main.ok) return ScanModuleResult{};
  return scan_module(std::move(main.module), CollectContext{.cached_ovd_names = cached,
                                                            .hash_table = table_,
                                                            .search_paths = paths,
                                                            .file_time = file_time,
                                                            .error_file = errors_,
                                                            .support_generics = true,
                                                            .type_info = type_info,
                                                            .main_arena = main_arena_,
                                                            .ovd_arena = ovd_arena_,
                                                            .predefined_idents = predefined_,
                                                            .read_module = read_module,
                                                            .main_global_definitions = main.global_definitions});
}

ScanModuleResult CollectFixture::scanText(const std::string& text, const std::string& module_name, bool type_info) {
  write(module_name + ".ovi", text);
  return scan(module_name, type_info);
}

}  // namespace ovc::test
