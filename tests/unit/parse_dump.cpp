#include "parse_dump.h"

#include <variant>

#include "core/utilities.h"

namespace ovc::test {

namespace {

std::string name(const Ident& id) { return id.id_name.str(); }

std::string join(const std::vector<const ParsedExpr*>& es) {
  std::string s;
  for (size_t i = 0; i < es.size(); ++i) s += (i ? " " : "") + dumpExpr(es[i]);
  return s;
}

std::string attr(const TypeAttribute& a) {
  return std::visit(overloaded{[](const TA_Unique&) { return std::string("*"); },
                               [](const TA_Anonymous&) { return std::string("."); },
                               [](const TA_Var& v) { return v.var().av_name.id_name.str() + ":"; },
                               [](const TA_None&) { return std::string(); },
                               [](const auto&) { return std::string("?attr"); }},
                    static_cast<const TypeAttribute::Base&>(a));
}

std::string basic(const BasicType& b) {
  return std::visit(overloaded{[](const BT_Int&) { return std::string("Int"); },
                               [](const BT_Char&) { return std::string("Char"); },
                               [](const BT_Real&) { return std::string("Real"); },
                               [](const BT_Bool&) { return std::string("Bool"); },
                               [](const BT_Dynamic&) { return std::string("Dynamic"); },
                               [](const BT_File&) { return std::string("File"); },
                               [](const BT_World&) { return std::string("World"); },
                               [](const BT_String&) { return std::string("String"); }},
                    static_cast<const BasicType::Base&>(b));
}

std::string args(const std::vector<AType>& as) {
  std::string s;
  for (const AType& a : as) s += " " + dumpAType(a);
  return s;
}

std::string strictness(const StrictnessList& l) {
  std::string s;
  for (int32_t w : l.words()) s += " " + std::to_string(w);
  return s.empty() ? "" : " !" + s;
}

std::string selections(const ArenaList<ParsedSelection>& ss) {
  std::string s;
  for (const ParsedSelection& p : ss) {
    s += std::visit(overloaded{[](const PS_Record& r) {
                                 return "." + name(r.field) + (r.type_name ? "@" + name(*r.type_name) : "");
                               },
                               [](const PS_Array& a) { return "[" + dumpExpr(a.index) + "]"; },
                               [](const PS_Erroneous&) { return std::string(".?"); }},
                    static_cast<const ParsedSelection::Base&>(p));
  }
  return s;
}

std::string qualifiers(const ArenaList<Qualifier>& qs) {
  std::string s;
  for (const Qualifier& q : qs) {
    s += " (q";
    for (const Generator& g : q.qual_generators) {
      const char* arrow = g.generator_kind == GeneratorKind::IsListGenerator    ? "<-"
                          : g.generator_kind == GeneratorKind::IsArrayGenerator ? "<-:"
                                                                                 : "<|-";
      s += " " + dumpExpr(g.generator_pattern) + " " + arrow + " " + dumpExpr(g.generator_source);
    }
    if (q.qual_filter) s += " | " + dumpExpr(*q.qual_filter);
    s += ")";
  }
  return s;
}

std::string localDefs(const LocalDefs& l);
std::string rhs(const Rhs& r);

std::string nodeDefs(const ArenaList<NodeDefWithLocals>& ns) {
  std::string s;
  for (const NodeDefWithLocals& n : ns)
    s += std::string(n.ndl_strict ? " #!" : " #") + dumpExpr(n.ndl_bind.bind_dst) + "=" +
         dumpExpr(n.ndl_bind.bind_src) + localDefs(n.ndl_locals);
  return s;
}

std::string exprWithLocals(const ExprWithLocalDefs& e) {
  return nodeDefs(e.node_defs()) + " = " + dumpExpr(e.ewd_expr) + localDefs(e.locals());
}

std::string rhsAlts(const RhsAlts& a) {
  if (const auto* u = a.unguarded()) return exprWithLocals(*u);
  const GuardedAltsFields& g = *a.guarded();
  std::string s;
  for (const GuardedExpr& ge : g.alts)
    s += nodeDefs(ge.ge_node_defs) + " | " + dumpExpr(ge.ge_guard) + " {" + rhsAlts(ge.ge_alts) + " }";
  if (g.default_alt) s += " otherwise" + exprWithLocals(*g.default_alt);
  return s;
}

std::string localDefs(const LocalDefs& l) {
  const auto* p = l.parsed();
  if (!p || p->defs.empty()) return "";
  std::string s = " where {";
  for (size_t i = 0; i < p->defs.size(); ++i) s += (i ? "; " : "") + dumpDef(p->defs[i]);
  return s + "}";
}

std::string rhs(const Rhs& r) { return rhsAlts(r.rhs_alts) + localDefs(r.rhs_locals); }

std::string kind(const Kind& k) {
  if (const auto* a = std::get_if<KindArrow>(&k)) {
    std::string s = "(";
    for (const Kind& x : a->args) s += kind(x) + "->";
    return s + "*)";
  }
  if (std::holds_alternative<KindConst>(k)) return "*";
  return "?kind";
}

std::string dynamicType(const DynamicType& t) {
  std::string s;
  if (!t.dt_quantified_vars.empty()) {
    s += "A.";
    for (const ATypeVar& v : t.dt_quantified_vars) s += " " + attr(v.atv_attribute) + name(v.atv_variable.tv_name);
    s += ": ";
  }
  return s + dumpAType(t.dt_type);
}

}  // namespace

namespace {
std::string position(const Position& p) {
  if (const auto f = p.fun_pos()) return "@" + std::to_string(f->line) + ":" + f->fun_name.str();
  if (const auto l = p.line_pos()) return "@" + std::to_string(l->line);
  return "@-";
}

std::string funKind(const FunKind& k) {
  return std::visit(overloaded{[](const FK_Function& f) { return std::string(f.generated ? "FK_Function True" : "FK_Function"); },
                               [](const FK_Macro&) { return std::string("FK_Macro"); },
                               [](const FK_Caf&) { return std::string("FK_Caf"); },
                               [](const FK_NodeDefOrFunction&) { return std::string("FK_NodeDefOrFunction"); },
                               [](const FK_Unknown&) { return std::string("FK_Unknown"); }},
                    static_cast<const FunKind::Base&>(k));
}

std::string priority(const Priority& p) {
  if (const auto* q = std::get_if<Prio>(&p))
    return std::string(q->assoc == Assoc::LeftAssoc ? "infixl " : q->assoc == Assoc::RightAssoc ? "infixr " : "infix ") +
           std::to_string(q->level);
  return "NoPrio";
}

std::string contexts(const std::vector<TypeContext>& cs) {
  std::string s;
  for (const TypeContext& c : cs) {
    s += " |";
    if (const auto* k = std::get_if<TCClass>(&c.tc_class))
      s += " " + name(k->glob_object.ds_ident) + "/" + std::to_string(k->glob_object.ds_arity);
    else if (const auto* g = std::get_if<TCGeneric>(&c.tc_class))
      s += " " + name(g->gtc_generic.glob_object.ds_ident) + "{|" + kind(g->gtc_kind) + "|}";
    for (const Type* t : c.tc_types) s += " " + dumpType(t);
  }
  return s;
}

std::string symbolType(const SymbolType& st) {
  std::string s;
  for (const AType& a : st.st_args) s += dumpAType(a) + " ";
  if (st.st_arity > 0) s += "-> ";
  s += dumpAType(st.st_result) + strictness(st.st_args_strictness) + contexts(st.st_context);
  for (const AttrInequality& ai : st.st_attr_env) s += " [" + name(ai.ai_offered.av_name) + "<=" + name(ai.ai_demanded.av_name) + "]";
  return s;
}

std::string specials(const Specials& sp) {
  const auto* p = std::get_if<SP_ParsedSubstitutions>(&sp);
  if (!p) return "";
  std::string s = " special";
  for (const auto& g : p->substitutions) {
    s += " {";
    for (const auto& b : g) s += " " + name(b.bind_dst.tv_name) + "=" + dumpType(b.bind_src);
    s += " }";
  }
  return s;
}

std::string typeVars(const std::vector<ATypeVar>& vs) {
  std::string s;
  for (const ATypeVar& v : vs) s += " " + attr(v.atv_attribute) + name(v.atv_variable.tv_name);
  return s;
}

std::string importDecl(const ImportDeclaration& d) {
  auto list = [](const Optional<std::vector<ImportedIdent>>& l) {
    if (!l) return std::string();
    std::string s = "(";
    for (size_t i = 0; i < l->size(); ++i) s += (i ? "," : "") + name((*l)[i].ii_ident) + ((*l)[i].ii_flag ? ".." : "");
    return s + ")";
  };
  return std::visit(overloaded{[](const ID_Function& f) { return name(f.ii_ident) + (f.ii_flag ? ".." : ""); },
                               [&](const ID_Class& c) { return "class " + name(c.ident.ii_ident) + (c.ident.ii_flag ? ".." : "") + list(c.symbols); },
                               [&](const ID_Type& t) { return ":: " + name(t.ident.ii_ident) + (t.ident.ii_flag ? ".." : "") + list(t.symbols); },
                               [&](const ID_Record& t) { return ":: " + name(t.ident.ii_ident) + (t.ident.ii_flag ? ".." : "") + "{}" + list(t.symbols); },
                               [](const ID_Instance& i) {
                                 std::string s = "instance " + name(i.class_ident.ii_ident);
                                 for (const Type* t : i.types) s += " " + dumpType(t);
                                 return s + contexts(i.context);
                               },
                               [](const ID_OldSyntax&) { return std::string("?old"); }},
                    static_cast<const ImportDeclaration::Base&>(d));
}

std::string instance(const ParsedInstanceAndMembers& pi) {
  std::string s = "(instance " + name(pi.pi_class);
  for (const Type* t : pi.pi_types) s += " " + dumpType(t);
  s += contexts(pi.pi_context) + specials(pi.pi_specials);
  for (const ParsedDefinition* m : pi.pi_members) s += " [" + dumpDef(m) + "]";
  return s + ")";
}

std::string typeCons(const TypeCons& tc) {
  return std::visit(overloaded{[](const TypeConsSymb& s) { return name(s.symb.type_ident); },
                               [](const TypeConsBasic& b) { return basic(b.basic_type); },
                               [](const TypeConsArrow&) { return std::string("(->)"); },
                               [](const TypeConsVar& v) { return "var " + name(v.var.tv_name); }},
                    static_cast<const TypeCons::Base&>(tc));
}

std::string genericCase(const GenericCaseDef& g) {
  std::string s = name(g.gc_ident) + "{|" + dumpType(g.gc_sixth) + "/" + typeCons(g.gc_type_cons) + "|}";
  if (const auto* b = std::get_if<GCB_ParsedBody>(&g.gc_body)) s += " " + join(b->args) + rhs(b->rhs);
  return s;
}
}  // namespace

std::string dumpDef(const ParsedDefinition* d) {
  if (!d) return "<null>";
  return std::visit(
      overloaded{
          [](const PD_Function& boxed) {
            const PD_FunctionFields& f = *boxed;
            std::string s = (f.is_infix ? "(" + name(f.name) + ")" : name(f.name));
            for (const ParsedExpr* a : f.body->pb_args) s += " " + dumpExpr(a);
            return s + rhs(f.body->pb_rhs) + " [" + funKind(f.kind) + " " + position(f.body->pb_position) + "]";
          },
          [](const PD_NodeDef& n) { return "node " + dumpExpr(n->nd_dst) + rhs(n->rhs()) + " [" + position(n->nd_position) + "]"; },
          [](const PD_Type& t) {
            const auto& td = t->type_def;
            std::string s = ":: " + attr(td.td_attribute) + name(td.td_name) + typeVars(td.td_args) + contexts(td.td_aux);
            s += std::visit(
                overloaded{[](const ConsList& c) {
                             std::string r = " =";
                             for (size_t i = 0; i < c.constructors.size(); ++i) {
                               const ParsedConstructor& pc = c.constructors[i];
                               r += std::string(i ? " |" : "") + (pc.pc_exi_vars.empty() ? "" : " E." + typeVars(pc.pc_exi_vars) + ":") + " " +
                                    name(pc.pc_cons_name) + args(pc.pc_arg_types) + strictness(pc.pc_args_strictness);
                               if (!std::holds_alternative<NoPrio>(pc.pc_cons_prio)) r += " " + priority(pc.pc_cons_prio);
                             }
                             return r;
                           },
                           [](const SelectorList& l) {
                             std::string r = " = " + name(l.cons_name) + " {";
                             for (size_t i = 0; i < l.fields.size(); ++i)
                               r += std::string(i ? ", " : "") + name(l.fields[i].ps_selector_ident) + " :: " +
                                    (l.fields[i].ps_annotation == AN_Strict ? "!" : "") + dumpAType(l.fields[i].ps_field_type);
                             return r + "}";
                           },
                           [](const TypeSpec& t) { return " :== " + dumpAType(t); },
                           [](const EmptyRhs& e) { return " abstract " + std::to_string(e.properties); },
                           [](const AbstractTypeSpec& a) { return " =: " + std::to_string(a.properties) + " " + dumpAType(a.type); }},
                static_cast<const ParsedTypeRhs::Base&>(td.td_rhs));
            return s;
          },
          [](const PD_TypeSpec& t) {
            return name(t->name) + " " + priority(t->priority) + (t->type ? " :: " + symbolType(*t->type) : std::string()) +
                   specials(t->specials.value());
          },
          [](const PD_Class& boxed) {
            const PD_ClassFields& c = *boxed;
            std::string s = "class " + name(c.class_def.class_name) + "/" + std::to_string(c.class_def.class_arity);
            for (const TypeVar& v : c.class_def.class_args) s += " " + name(v.tv_name);
            s += " cons_vars " + std::to_string(c.class_def.class_cons_vars) + contexts(c.class_def.class_list);
            for (const ParsedDefinition* m : c.members) s += " [" + dumpDef(m) + "]";
            return s;
          },
          [](const PD_Instance& i) { return instance(i->instance); },
          [](const PD_Instances& is) {
            std::string s = "instances";
            for (const auto& i : is->instances) s += " " + instance(i);
            return s;
          },
          [](const PD_Import& i) {
            std::string s = "import";
            for (const Import& m : i->imports) {
              s += " " + name(m.import_module);
              if (!m.import_symbols.empty()) {
                s += "(";
                for (size_t k = 0; k < m.import_symbols.size(); ++k) s += (k ? ", " : "") + importDecl(m.import_symbols[k]);
                s += ")";
              }
            }
            return s;
          },
          [](const PD_ImportedObjects& o) {
            std::string s = "import code";
            for (const ImportedObject& x : o->objects) s += std::string(x.io_flag ? " library " : " ") + x.io_name;
            return s;
          },
          [](const PD_Generic& g) {
            std::string s = "generic " + name(g->generic.gen_ident);
            for (const TypeVar& v : g->generic.gen_fifth) s += " " + name(v.tv_name);
            return s + " :: " + symbolType(g->generic.gen_type);
          },
          [](const PD_GenericCase& g) { return "gencase " + genericCase(g->generic_case); },
          [](const PD_Derive& d) {
            std::string s = "derive";
            for (const GenericCaseDef& g : d->cases) s += " " + genericCase(g);
            return s;
          },
          [](const PD_Erroneous&) { return std::string("erroneous"); }},
      static_cast<const ParsedDefinition::Base&>(*d));
}

std::string dumpExpr(const ParsedExpr* e) {
  if (!e) return "<null>";
  return std::visit(
      overloaded{
          [](const PE_List& l) { return "(" + join(l.exprs.vec()) + ")"; },
          [](const PE_Ident& i) { return name(i); },
          [](const PE_Basic& b) {
            return std::visit(overloaded{[](const BVI& v) { return "#" + v.text.str(); },
                                         [](const BVInt& v) { return std::to_string(v.value); },
                                         [](const BVC& v) { return v.text.str(); },
                                         [](const BVB& v) { return std::string(v.value ? "True" : "False"); },
                                         [](const BVR& v) { return v.text.str(); },
                                         [](const BVS& v) { return v.text.str(); }},
                              static_cast<const BasicValue::Base&>(b.value()));
          },
          [](const PE_Bound& b) { return name(b->bind_dst) + "=:" + dumpExpr(b->bind_src); },
          [](const PE_Lambda& l) {
            return "(\\" + name(l->name) + " " + join(l->args) + " -> " + dumpExpr(l->body) + ")";
          },
          [](const PE_Tuple& t) { return "(tuple " + join(t.elems.vec()) + ")"; },
          [](const PE_Record& r) {
            std::string s = "{";
            if (!std::holds_alternative<PE_Empty>(*r->record)) s += dumpExpr(r->record) + " & ";
            if (r->type_name) s += name(*r->type_name) + " | ";
            for (size_t i = 0; i < r->fields.size(); ++i)
              s += (i ? ", " : "") + name(r->fields[i].bind_dst) + "=" + dumpExpr(r->fields[i].bind_src);
            return s + "}";
          },
          [](const PE_ArrayPattern& a) {
            std::string s = "{";
            for (size_t i = 0; i < a->elems.size(); ++i)
              s += std::string(i ? ", " : "") + "[" + join(a->elems[i].bind_dst) + "]=" + dumpExpr(a->elems[i].bind_src);
            return s + "}";
          },
          [](const PE_UpdateComprehension& u) {
            return "(update_compr " + dumpExpr(u->array) + " " + dumpExpr(u->update) + " " + dumpExpr(u->var) +
                   qualifiers(u->qualifiers) + ")";
          },
          [](const PE_ArrayDenot& a) { return "(array " + join(a->elems) + ")"; },
          [](const PE_Selection& s) {
            const auto* u = std::get_if<ParsedUniqueSelector>(&s->kind);
            return "(" + std::string(u ? (u->unique_element ? "!*" : "!") : ".") + " " + dumpExpr(s->expr) +
                   selections(s->selections) + ")";
          },
          [](const PE_Update& u) {
            return "(update " + dumpExpr(u->expr) + selections(u->selections) + " = " + dumpExpr(u->value) + ")";
          },
          [](const PE_Case& c) {
            std::string s = "(case " + name(c->name) + " " + dumpExpr(c->expr) + " of";
            for (const CaseAlt& a : c->alts) s += " [" + dumpExpr(a.case_alt_pattern) + rhs(a.case_alt_rhs) + "]";
            return s + ")";
          },
          [](const PE_If& i) {
            return "(if " + name(i->name) + " " + dumpExpr(i->cond) + " " + dumpExpr(i->then_expr) + " " +
                   dumpExpr(i->else_expr) + ")";
          },
          [](const PE_Let& l) { return "(let" + localDefs(l->defs) + " in " + dumpExpr(l->body) + ")"; },
          [](const PE_ListCompr& l) {
            return "(list_compr " + std::to_string(l->cons_index) + " " + std::to_string(l->nil_index) + " " +
                   dumpExpr(l->elem) + qualifiers(l->qualifiers) + ")";
          },
          [](const PE_ArrayCompr& a) { return "(array_compr " + dumpExpr(a.elem) + qualifiers(a.qualifiers) + ")"; },
          [](const PE_Sequ& s) {
            return std::visit(
                overloaded{[](const SQ_From& q) { return "(from " + std::to_string(q.index) + " " + dumpExpr(q.first) + ")"; },
                           [](const SQ_FromThen& q) {
                             return "(from_then " + std::to_string(q.index) + " " + dumpExpr(q.first) + " " +
                                    dumpExpr(q.second) + ")";
                           },
                           [](const SQ_FromTo& q) {
                             return "(from_to " + std::to_string(q.index) + " " + dumpExpr(q.first) + " " +
                                    dumpExpr(q.last) + ")";
                           },
                           [](const SQ_FromThenTo& q) {
                             return "(from_then_to " + std::to_string(q.index) + " " + dumpExpr(q.first) + " " +
                                    dumpExpr(q.second) + " " + dumpExpr(q.last) + ")";
                           }},
                static_cast<const Sequence::Base&>(s->sequence));
          },
          [](const PE_WildCard&) { return std::string("_"); },
          [](const PE_ABC_Code& c) {
            std::string s = c->inline_flag ? "(inline_code" : "(code";
            for (const std::string& l : c->lines) s += " [" + l + "]";
            return s + ")";
          },
          [](const PE_Any_Code& c) {
            std::string s = "(any_code";
            for (const auto& b : c->inputs) s += " " + name(b.bind_dst) + "=" + b.bind_src;
            s += " /";
            for (const auto& b : c->outputs) s += " " + name(b.bind_dst) + "=" + b.bind_src;
            for (const std::string& l : c->lines) s += " [" + l + "]";
            return s + ")";
          },
          [](const PE_DynamicPattern& d) { return "(" + dumpExpr(d->pattern) + " :: " + dynamicType(d->type) + ")"; },
          [](const PE_Dynamic& d) {
            return "(dynamic " + dumpExpr(d->expr) + (d->type ? " :: " + dynamicType(*d->type) : std::string()) + ")";
          },
          [](const PE_Generic& g) { return name(g->ident) + "{|" + kind(g->kind) + "|}"; },
          [](const PE_Empty&) { return std::string("<empty>"); }},
      static_cast<const ParsedExpr::Base&>(*e));
}

std::string dumpType(const Type* t) {
  if (!t) return "<null>";
  return std::visit(
      overloaded{[](const TA& a) {
                   if (a.type_args.empty()) return name(a.type_symb.type_ident);
                   return "(" + name(a.type_symb.type_ident) + args(a.type_args) + ")";
                 },
                 [](const TAS& a) {
                   return "(" + name(a.type_symb.type_ident) + args(a.type_args) + strictness(a.type_strictness) + ")";
                 },
                 [](const TFun& f) { return "(" + dumpAType(f.arg_type) + " -> " + dumpAType(f.res_type) + ")"; },
                 [](const TArrow&) { return std::string("(->)"); },
                 [](const TArrow1& a) { return "((->) " + dumpAType(a) + ")"; },
                 [](const TConsVarApp& c) {
                   const auto* cv = std::get_if<CV>(&c.cons_var);
                   return "(" + (cv ? name(cv->tv_name) : std::string("?cv")) + args(c.type_args) + ")";
                 },
                 [](const TB& b) { return basic(b.basic_type); },
                 [](const TFA& f) {
                   std::string s = "(A.";
                   for (const ATypeVar& v : f.vars) s += " " + attr(v.atv_attribute) + name(v.atv_variable.tv_name);
                   return s + ": " + dumpType(f.type) + ")";
                 },
                 [](const GTV& v) { return name(v.tv_name) + "^"; },
                 [](const TV& v) { return name(v.tv_name); },
                 [](const TE&) { return std::string("TE"); },
                 [](const auto&) { return std::string("?type"); }},
      static_cast<const TypeBase&>(*t));
}

std::string dumpAType(const AType& t) { return attr(t.at_attribute) + dumpType(t.at_type); }

}  // namespace ovc::test
