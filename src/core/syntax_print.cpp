/*
 * Turns the syntax trees, both those built from expressions and types and those built from parsed
 * definitions, into text on a File, or into a std::string where the text has to be joined with
 * other text. Each variant type has a small visitor struct, and its public operator<< or toString
 * does no more than call std::visit with it. The visitors stream child nodes back through those
 * public operators, so the recursion runs to and fro between the two layers. The File reference is
 * the one thing the stream visitors hold, and the order of the writes is the order of the text. A
 * few types use plain functions instead of a visitor, among them SymbolType, positions and
 * right-hand sides.
 */
#include "core/syntax_print.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ovc {

namespace {

// Shows a pointer as the decimal number that ptrToInt gives it, so two nodes with the same name
// can be told apart in the text.
template <class T>
std::string number(Ptr<T> p) {
  return std::to_string(ptrToInt(p));
}

// The view borrows the characters of the name and owns nothing, so it must not be kept longer than
// the name itself.
std::string_view nameOf(const Ident& ident) { return ident.id_name.view(); }

// The pieces one after the other. The texts made of a literal and a number
// or a name are joined with it and not with `"literal" + text`: that operator
// copies the literal in front of the text it is given, and g++ 12 at -O3
// takes the copy for one between overlapping bytes (a false -Wrestrict).
std::string joined(std::initializer_list<std::string_view> pieces) {
  // The sizes are summed first so that the text is reserved once and the appends need not grow it.
  // The pieces "u", "12" and ":" give size 4 and the text "u12:". Callers pass views of temporary
  // strings, which is valid because those temporaries live until the whole call expression ends.
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

// The name of a type constructor with its definition index and module; its
// arity and properties stay out of the text.
void write_type_symb(File& f, const TypeSymbIdent& symb) {
  // A symbol named List with index 5 in module 2 is written as "List.5M:2".
  f << symb.type_ident << "." << symb.type_index.glob_object << "M:" << symb.type_index.glob_module;
}

// Every cell of the chain is shown: "0" stands for NotStrict, each word is
// written in decimal, and the cells are separated by blanks.
void write_strictness_list(File& f, const StrictnessList& list) {
  const StrictWords& words = list.words();
  // Words 5 and 1 give "5 1", and a chain that does not end in strict then gets its last cell,
  // which makes "5 1 0".
  for (size_t i = 0; i < words.size(); ++i) {
    if (i != 0) f << " ";
    f << words[i];
  }
  // With no words at all the blank is left out, so a chain that is only NotStrict reads "0" and an
  // empty one that ends in strict writes nothing.
  if (!list.endsInStrict()) {
    if (!words.empty()) f << " ";
    f << "0";
  }
}

// The name comes first and the number of its info pointer follows in square brackets, as in
// "u[17]". The callers add the colon where a type follows.
std::string attribute_var_text(const AttributeVar& var) {
  return joined({nameOf(var.av_name), "[", number(var.av_info_ptr), "]"});
}

// The text is put straight in front of a type, with no blank added by the caller, so each
// alternative that needs a separator carries its own. In front of Int, TA_Unique gives "*Int",
// TA_Multi gives "o Int" and a TA_TempVar with number 3 gives "u3:Int". TA_None is the empty
// string, so a type without an attribute shows no trace of one.
struct AttributeText {
  std::string operator()(const TA_Unique&) const { return "*"; }
  std::string operator()(const TA_Multi&) const { return "o "; }
  std::string operator()(const TA_Var& v) const { return joined({attribute_var_text(v), ":"}); }
  // Written exactly as TA_Var is, so the text does not tell the two apart.
  std::string operator()(const TA_RootVar& v) const { return joined({attribute_var_text(v.var()), ":"}); }
  std::string operator()(const TA_TempVar& v) const { return joined({"u", std::to_string(v.number), ":"}); }
  std::string operator()(const TA_Anonymous&) const { return "."; }
  std::string operator()(const TA_None&) const { return ""; }
  std::string operator()(const TA_List&) const { return "??? "; }
  // A locked attribute shows what it locks behind an "L".
  std::string operator()(const TA_Locked& a) const { return joined({"L", toString(a.attribute())}); }
  std::string operator()(const TA_MultiOfPropagatingConsVar&) const { return "@@ "; }
  // There is no return statement after the call, so this overload relies on internal_error not
  // coming back.
  std::string operator()(const TA_PA_BUG&) const { internal_error("toString TA_PA_BUG"); }
};

// No parentheses are put round nested types. A function type inside another therefore shows its
// arrows but not its grouping, and the text is for reading, not for parsing back.
struct TypeWriter {
  File& f;
  void operator()(const TA& t) const {
    write_type_symb(f, t.type_symb);
    f << " " << t.type_args;
  }
  // Same layout as TA with the strictness cells between the symbol and the arguments. A chain that
  // is only NotStrict gives "T.5M:2 0 " in front of the arguments.
  void operator()(const TAS& t) const {
    write_type_symb(f, t.type_symb);
    f << " ";
    write_strictness_list(f, t.type_strictness);
    f << " " << t.type_args;
  }
  void operator()(const TFun& t) const { f << t.arg_type << " -> " << t.res_type; }
  void operator()(const TArrow&) const { f << "(->)"; }
  // The cast names the AType base, so its attribute and type are written by the operator for
  // AType. The casts to TypeVar below do the same and give the name with its info pointer.
  void operator()(const TArrow1& t) const { f << "(->) " << static_cast<const AType&>(t); }
  void operator()(const TConsVarApp& t) const { f << t.cons_var << " @" << t.type_args; }
  void operator()(const TB& t) const { f << toString(t.basic_type); }
  void operator()(const TFA& t) const { f << "A." << t.vars << ":" << t.type; }
  void operator()(const GTV& t) const { f << "GTV " << static_cast<const TypeVar&>(t); }
  void operator()(const TV& t) const { f << static_cast<const TypeVar&>(t); }
  // The blank after the number is part of the text and keeps the digits apart from whatever is
  // written next.
  void operator()(const TempV& t) const { f << "v" << t.number << " "; }
  void operator()(const TQV& t) const { f << "E." << t.var; }
  void operator()(const TempQV& t) const { f << "E." << t.number << " "; }
  void operator()(const TLifted& t) const { f << "TLifted " << static_cast<const TypeVar&>(t); }
  void operator()(const TE&) const { f << "### EMPTY ###"; }
};

// The three forms match those TypeWriter gives to TV, TempV and TempQV, so a variable that is
// applied to arguments reads the same as one that stands alone. Change both together.
struct ConsVariableWriter {
  File& f;
  void operator()(const CV& v) const { f << static_cast<const TypeVar&>(v); }
  void operator()(const TempCV& v) const { f << "v" << v.number << " "; }
  void operator()(const TempQCV& v) const { f << "E." << v.number << " "; }
};

struct BasicTypeText {
  std::string operator()(const BT_Int&) const { return "Int"; }
  std::string operator()(const BT_Char&) const { return "Char"; }
  std::string operator()(const BT_Real&) const { return "Real"; }
  std::string operator()(const BT_Bool&) const { return "Bool"; }
  std::string operator()(const BT_Dynamic&) const { return "Dynamic"; }
  std::string operator()(const BT_File&) const { return "File"; }
  std::string operator()(const BT_World&) const { return "World"; }
  std::string operator()(const BT_String&) const { return "String"; }
};

// The angle brackets hold the context's variable, after the class and its types. Separators
// between contexts are the caller's work, because the first one differs from the rest.
void write_type_context(File& f, const TypeContext& context) {
  f << context.tc_class << " " << context.tc_types << " <" << context.tc_var << ">";
}

void write_attr_inequality(File& f, const AttrInequality& inequality) {
  f << inequality.ai_offered << " <= " << inequality.ai_demanded;
}

struct KindText {
  std::string operator()(const KindVar&) const { return "**"; }
  std::string operator()(const KindConst&) const { return "*"; }
  // Only the argument kinds are stored here, and the result is written as the fixed "->*" at the
  // end. Two KindConst arguments give "{*->*->*}". An argument that is itself an arrow brings its
  // own braces through toString, so the nesting stays visible.
  std::string operator()(const KindArrow& k) const {
    std::string text = "{";
    if (k.args.empty()) text += "??????";
    for (size_t i = 0; i < k.args.size(); ++i) {
      if (i != 0) text += "->";
      text += toString(k.args[i]);
    }
    text += "->*}";
    return text;
  }
  std::string operator()(const KindCycle&) const { return "KindCycle"; }
  std::string operator()(const KindError&) const { return "KindError"; }
};

// Unlike KindArrow, an arrow here has exactly one argument and one result, and longer kinds are
// chains through the result. Both parts are reached through pointers and written by toString,
// which comes back to this visitor.
struct KindInfoText {
  std::string operator()(const KI_Var& k) const { return joined({"*", number(k.info)}); }
  std::string operator()(const KI_Arrow& k) const {
    const std::string arg = toString(*k.arg);
    // Parentheses are needed only on the left, since a chain of arrows is read from the right. An
    // arrow from * to * as argument with * as result gives "(* -> *) -> *", while the same arrow
    // in the result place gives "* -> * -> *".
    if (std::holds_alternative<KI_Arrow>(*k.arg)) return joined({"(", arg, ") -> ", toString(*k.res)});
    return joined({arg, " -> ", toString(*k.res)});
  }
  std::string operator()(const KI_Const&) const { return "*"; }
  std::string operator()(const KI_VarBind& k) const { return joined({"KI_VarBind ", number(k.info)}); }
  std::string operator()(const KI_NormVar& k) const { return joined({"KI_NormVar ", std::to_string(k.number)}); }
};

struct TypeVarInfoWriter {
  File& f;
  void operator()(const TVI_Empty&) const { f << "TVI_Empty"; }
  void operator()(const TVI_Type&) const { f << "TVI_Type"; }
  // The variable is written without a tag, unlike the other alternatives, whose text starts with
  // their own name.
  void operator()(const TVI_TypeVar& i) const { f << i.var; }
  void operator()(const TVI_Forward&) const { f << "TVI_Forward"; }
  void operator()(const TVI_TypeKind& i) const { f << "TVI_TypeKind " << i.kind; }
  void operator()(const TVI_SignClass&) const { f << "TVI_SignClass"; }
  void operator()(const TVI_PropClass&) const { f << "TVI_PropClass"; }
  void operator()(const TVI_AttrAndRefCount& i) const {
    f << "TVI_AttrAndRefCount " << i.attribute << " " << i.count;
  }
  void operator()(const TVI_CorrespondenceNumber& i) const { f << "TVI_CorrespondenceNumber " << i.number; }
  void operator()(const TVI_AType& i) const { f << "TVI_AType " << i.type; }
  void operator()(const TVI_Used&) const { f << "TVI_Used"; }
  void operator()(const TVI_TypeCode&) const { f << "TVI_TypeCode"; }
  void operator()(const TVI_CPSLocalTypeVar&) const { f << "TVI_CPSLocalTypeVar"; }
  void operator()(const TVI_Kinds&) const { f << "TVI_Kinds"; }
  void operator()(const TVI_Kind& i) const { f << "TVI_Kind" << i.kind; }
  void operator()(const TVI_Normalized& i) const { f << "TVI_Normalized " << i.number; }
  void operator()(const TVI_Expr& i) const { f << "TVI_Expr " << i.expr; }
};

// Every alternative starts with its own tag, so the state of the variable can be read off even
// where no value follows.
struct AttrVarInfoWriter {
  File& f;
  void operator()(const AVI_Empty&) const { f << "AVI_Empty"; }
  void operator()(const AVI_Attr& i) const { f << "AVI_Attr " << i.attribute; }
  void operator()(const AVI_AttrVar& i) const { f << "AVI_AttrVar " << i.var; }
  void operator()(const AVI_Forward& i) const { f << "AVI_Forward " << i.number; }
  void operator()(const AVI_CorrespondenceNumber& i) const { f << "AVI_CorrespondenceNumber " << i.number; }
  void operator()(const AVI_Used&) const { f << "AVI_Used"; }
  void operator()(const AVI_Count& i) const { f << "AVI_Count " << i.count; }
  void operator()(const AVI_SequenceNumber& i) const { f << "AVI_SequenceNumber " << i.number; }
  void operator()(const AVI_Collected&) const { f << "AVI_Collected"; }
};

// BVI, BVC, BVR and BVS hold their text already, and it goes out unchanged with no quotes or
// escapes added here. BVInt and BVB hold a value and leave its form to the File.
struct BasicValueWriter {
  File& f;
  void operator()(const BVI& v) const { f << v.text.view(); }
  void operator()(const BVInt& v) const { f << v.value; }
  void operator()(const BVC& v) const { f << v.text.view(); }
  void operator()(const BVB& v) const { f << v.value; }
  void operator()(const BVR& v) const { f << v.text.view(); }
  void operator()(const BVS& v) const { f << v.text.view(); }
};

// Used where a message names a symbol, so that an internal list constructor name is replaced by
// words and other names lose one leading underscore.
File& write_readable(File& f, const Ident& ident) {
  return f << readable_list_constructor_name(nameOf(ident));
}

// The few words by which a uniqueness message names an expression.
struct ShortForm {
  File& f;
  void operator()(const Var& e) const { f << e.var_ident; }
  void operator()(const App& e) const {
    // This symbol is only a wrapper, so the first argument is named in its place. Without
    // arguments nothing is written.
    if (e.app_symbol.symb_name.id_name == "_dummyForStrictAlias") {
      if (!e.app_args.empty()) write(e.app_args.front());
      return;
    }
    write_readable(f, e.app_symbol.symb_name);
  }
  // Only the function part is followed, so a nested application is named by its innermost function
  // and the arguments are left out.
  void operator()(const ExprApp& e) const { write(e.fun); }
  // The empty overloads here and below are needed because std::visit must be able to call the
  // visitor for every alternative. For these expressions the message simply gets no words.
  void operator()(const Let&) const {}
  void operator()(const CaseExpr& e_node) const {
    const Case& e = *e_node;
    // The fixed text appears only when the case has no ident; a case that has one writes nothing
    // here.
    if (!e.case_ident) f << "(case ... )";
  }
  void operator()(const ExprSelection&) const { f << "selection"; }
  void operator()(const Update&) const { f << "update"; }
  void operator()(const RecordUpdate&) const {}
  void operator()(const TupleSelect& e) const {
    // The index counts from 0 and the message from 1, so index 0 of a triple reads "argument 1 of
    // 3-tuple". The addition binds tighter than the stream operator and needs no parentheses.
    f << "argument " << e.index + 1 << " of " << e.tuple.ds_arity << "-tuple";
  }
  void operator()(const BasicExpr& e) const { f << e.value; }
  void operator()(const WildCard&) const {}
  void operator()(const Conditional&) const {}
  void operator()(const AnyCodeExpr&) const {}
  void operator()(const ABCCodeExpr&) const {}
  void operator()(const MatchExpr&) const { f << "match expression"; }
  void operator()(const FreeVar& e) const { f << e.fv_name; }
  void operator()(const Constant&) const {}
  void operator()(const ClassVariable&) const {}
  void operator()(const DynamicExpr&) const {}
  void operator()(const TypeCodeExpression&) const {}
  void operator()(const EE&) const {}
  void operator()(const NoBind&) const {}
  void operator()(const FailExpr&) const {}

  // Entry point for callers and for the recursion above. A null expression is accepted and writes
  // nothing.
  void write(const Expression* e) const {
    if (e != nullptr) std::visit(*this, *e);
  }
};

struct CoercionPositionWriter {
  File& f;
  void operator()(const CP_Expression& p) const { ShortForm{f}.write(p.expr); }
  void operator()(const CP_FunArg& p) const {
    // The number is written as it is held, with no 1 added, so it must already be in the form the
    // reader should see.
    f << "argument " << p.arg_number << " of ";
    write_readable(f, p.fun);
  }
  void operator()(const CP_LiftedFunArg& p) const {
    f << "lifted argument " << p.var << " of ";
    write_readable(f, p.fun);
  }
};

// The applied symbol of an application or a constant, marked by its kind.
struct SymbKindWriter {
  // The mark follows directly after the symbol's name. The bracketed letters separate the kinds
  // that share the "@" form, and kinds with an empty overload leave the name bare.
  File& f;
  void operator()(const SK_Unknown&) const {}
  void operator()(const SK_Function& k) const { f << "@" << k.global; }
  void operator()(const SK_OviMacro&) const {}
  void operator()(const SK_LocalMacroFunction& k) const { f << "[lm]@" << k.index; }
  void operator()(const SK_OvdMacro&) const {}
  void operator()(const SK_LocalOvdMacroFunction& k) const { f << "[ldm]@" << k.global; }
  void operator()(const SK_OverloadedFunction& k) const { f << "[o]@" << k.global; }
  void operator()(const SK_GeneratedFunction& k) const { f << "[g]@" << k->index; }
  void operator()(const SK_Constructor&) const {}
  void operator()(const SK_Generic&) const {}
  void operator()(const SK_TypeCode&) const {}
};

// The name and its mark are joined without a blank, so a local macro function foo with index 7
// reads "foo[lm]@7". Applications and constants both go through here.
void write_symb_ident(File& f, const SymbIdent& symb) {
  f << symb.symb_name;
  std::visit(SymbKindWriter{f}, symb.symb_kind);
}

// The blank after the prefix is written even when the prefix is empty. A strict binding therefore
// starts with "! " and a lazy one with a single blank, which keeps the two kinds distinguishable
// line by line.
void write_let_bind(File& f, std::string_view prefix, const LetBind& bind) {
  f << prefix << " " << bind.lb_dst << " = " << bind.lb_src << "\n";
}

void write_selection_kind(File& f, SelectionKind kind) {
  // Each case returns and there is no default, so a new enumerator would write nothing until it
  // gets a case of its own.
  switch (kind) {
    case SelectionKind::NormalSelector: f << "."; return;
    case SelectionKind::NormalSelectorUniqueElementResult: f << "!*"; return;
    case SelectionKind::UniqueSelector: f << "!"; return;
  }
}

// Subexpressions go back through operator<<, and where one is held as a pointer a null writes
// nothing while the words around it still appear. Each level of nesting uses stack, in contrast to
// write_parsed_list, which follows its spine in a loop.
struct ExpressionWriter {
  File& f;
  void operator()(const Var& e) const { f << static_cast<const BoundVar&>(e); }
  void operator()(const App& e) const {
    write_symb_ident(f, e.app_symbol);
    // SymbKindWriter is silent for SK_Generic, so the kind is added here, right after the name and
    // before the blank that starts the arguments.
    if (const auto* generic = get_boxed_if<SK_Generic>(&e.app_symbol.symb_kind)) f << generic->kind;
    f << " " << e.app_args;
  }
  void operator()(const ExprApp& e) const { f << "(" << e.fun << ") @ (" << e.args << ")"; }
  void operator()(const Let& e) const {
    f << "let" << "\n";
    // Strict bindings come first and lazy ones after them, each on a line of its own, so the text
    // does not show how the two groups were mixed.
    for (const LetBind& b : e.let_strict_binds) write_let_bind(f, "!", b);
    for (const LetBind& b : e.let_lazy_binds) write_let_bind(f, "", b);
    f << "in\n" << e.let_expr;
  }
  void operator()(const CaseExpr& e_node) const {
    const Case& e = *e_node;
    f << "case " << e.case_expr << " of" << e.case_guards;
    // The default has no pattern, so it is shown as a bare arrow on a new line after the guards,
    // and only if there is one.
    if (e.case_default) f << "\n\t->" << *e.case_default;
  }
  void operator()(const ExprSelection& e) const {
    f << e.expr;
    write_selection_kind(f, e.kind);
    f << e.selections;
  }
  void operator()(const Update& e) const {
    f << "{" << e.expr << " & " << e.selections << " = " << e.value << "}";
  }
  void operator()(const RecordUpdate& e) const {
    f << "{" << e.constructor << " " << e.expr << " & " << e.fields << "}";
  }
  // The index is written as held, counting from 0, where ShortForm adds 1 for its messages. Index
  // 0 reads ".0" here.
  void operator()(const TupleSelect& e) const { f << e.expr << "." << e.index; }
  void operator()(const BasicExpr& e) const { f << e.value; }
  void operator()(const WildCard&) const { f << "_"; }
  void operator()(const Conditional& e) const {
    f << "IF " << e.if_cond << "\nTHEN\n" << e.if_then;
    // Both branches end with a line break, so whatever follows starts on a new line with or
    // without an else part.
    if (e.if_else)
      f << "\nELSE\n" << *e.if_else << "\n";
    else
      f << "\n";
  }
  void operator()(const AnyCodeExpr& e) const {
    f << "code\n" << e->inputs << "\n" << e->outputs << "\n" << e->lines;
  }
  void operator()(const ABCCodeExpr& e) const { f << (e.inline_flag ? "code inline\n" : "code\n") << e.lines; }
  void operator()(const MatchExpr& e) const { f << e.constructor << " =: " << e.expr; }
  // Only the name is wanted here. Streaming the node itself would pick the operator for FreeVar
  // and add the count and the info pointer.
  void operator()(const FreeVar& e) const { f << e.fv_name; }
  void operator()(const Constant& e) const {
    f << "** Constant **";
    write_symb_ident(f, e.symb);
  }
  void operator()(const ClassVariable& e) const { f << "ClassVariable " << e.var; }
  void operator()(const DynamicExpr& e) const {
    f << "dynamic " << e.fields->dyn_expr << " :: " << e.fields->dyn_type_code;
  }
  // The static type is TypeCodeExpression, so this picks the operator for that type and does not
  // lead back into this visitor.
  void operator()(const TypeCodeExpression& e) const { f << e; }
  void operator()(const EE&) const { f << "** E **"; }
  void operator()(const NoBind&) const { f << "** NB **"; }
  void operator()(const FailExpr&) const { f << "** FAIL **"; }
};

struct SelectionWriter {
  File& f;
  void operator()(const RecordSelection& s) const { f << s.selector; }
  void operator()(const ArraySelection& s) const {
    // The definition index of the selector stands in angle brackets before the index expression,
    // so index 4 gives "<4>[...]". The dictionary form below has no such number and shows the
    // dictionary with its selections in its place.
    f << "<" << s.selector.glob_object.ds_index << ">" << "[" << s.index << "]";
  }
  void operator()(const DictionarySelection& s) const {
    f << "(" << s.dictionary << "." << s.selections << ")" << "[" << s.index << "]";
  }
};

// The case writer has just written "of" without a blank. Single algebraic and basic patterns begin
// with a line break of their own, so they start below that line. NoPattern adds nothing, and only
// the default, if any, follows.
struct CasePatternsWriter {
  File& f;
  void operator()(const AlgebraicPatterns& p) const { f << p.patterns; }
  void operator()(const BasicPatterns& p) const { f << " " << p.patterns; }
  void operator()(const DynamicPatterns& p) const { f << p.patterns; }
  void operator()(const OverloadedListPatterns& p) const { f << p.decons << " " << p.patterns; }
  void operator()(const NoPattern&) const {}
};

// Nested codes return through operator<< for TypeCodeExpression, which makes a new visitor on the
// same File. TCE_Empty leaves no text.
struct TypeCodeWriter {
  File& f;
  void operator()(const TCE_Empty&) const {}
  void operator()(const TCE_Var& c) const { f << "TCE_Var " << c.var; }
  void operator()(const TCE_TypeTerm& c) const { f << "TCE_TypeTerm " << c.var; }
  void operator()(const TCE_Constructor& c) const { f << "TCE_Constructor " << c.index << " " << c.args; }
  // The function's code applied to the argument's, each in parentheses.
  void operator()(const TCE_App& c) const { f << "TCE_App (" << *c.fun << ") (" << *c.arg << ")"; }
  void operator()(const TCE_Selector& c) const { f << "TCE_Selector " << c.selections << "VAR " << c.var; }
  void operator()(const TCE_UniType& c) const { f << "TCE_UniType " << c.vars << " " << *c.body; }
};

}  // namespace

File& operator<<(File& f, const Ident& ident) { return f << nameOf(ident); }

std::string toString(const Ident& ident) { return ident.id_name.str(); }

File& write_position(File& f, const Position& pos) {
  if (const auto p = pos.fun_pos()) {
    f << "[" << p->file_name << "," << p->line << "," << p->fun_name << "]";
  } else if (const auto p = pos.line_pos()) {
    f << "[" << p->file_name << "," << p->line << "]";
  }
  return f;
}

std::string readable_list_constructor_name(std::string_view name) {
  // The test for an empty name must come first, since front() may not be called on an empty view.
  // Names without a leading underscore are returned unchanged.
  if (name.empty() || name.front() != '_') return std::string(name);
  // Matched on the whole name, so the order of the entries does not matter. A mark in front of
  // Cons or Nil goes in front of the words and a "!" behind it goes behind them: "_#Cons!" becomes
  // "# list constructor !". Cons and Nil share one text.
  static constexpr std::pair<std::string_view, std::string_view> list_constructors[] = {
      {"_Cons", "list constructor"},      {"_Nil", "list constructor"},
      {"_!Cons", "! list constructor"},   {"_!Nil", "! list constructor"},
      {"_#Cons", "# list constructor"},   {"_#Nil", "# list constructor"},
      {"_Cons!", "list constructor !"},   {"_Nil!", "list constructor !"},
      {"_!Cons!", "! list constructor !"}, {"_!Nil!", "! list constructor !"},
      {"_#Cons!", "# list constructor !"}, {"_#Nil!", "# list constructor !"},
  };
  for (const auto& [written, readable] : list_constructors)
    if (name == written) return std::string(readable);
  // Just one underscore is dropped, so "_x" becomes "x" and "__x" becomes "_x".
  return std::string(name.substr(1));
}

File& write_arg_position(File& f, const CoercionPosition& pos) {
  std::visit(CoercionPositionWriter{f}, pos);
  return f;
}

File& operator<<(File& f, const DefinedSymbol& symbol) { return f << symbol.ds_ident; }

File& operator<<(File& f, const FieldSymbol& symbol) { return f << symbol.fs_name; }

// The info pointer in angle brackets separates variables that share a name. Attribute variables
// use square brackets for the same purpose.
File& operator<<(File& f, const TypeVar& var) { return f << var.tv_name << "<" << var.tv_info_ptr << ">"; }

File& operator<<(File& f, const AttributeVar& var) { return f << attribute_var_text(var); }

// The string form is the primary one, because a locked attribute has to build its text from that
// of the attribute inside it. The stream operator writes this string.
std::string toString(const TypeAttribute& attribute) { return std::visit(AttributeText{}, attribute); }

File& operator<<(File& f, const TypeAttribute& attribute) { return f << toString(attribute); }

File& operator<<(File& f, const ATypeVar& var) { return f << var.atv_attribute << var.atv_variable; }

// Nothing is put between the two parts, since the attribute text ends with its own separator where
// it needs one.
File& operator<<(File& f, const AType& type) { return f << type.at_attribute << type.at_type; }

File& operator<<(File& f, const Type& type) {
  std::visit(TypeWriter{f}, type);
  return f;
}

// A null type writes nothing, so callers can stream a type that may be absent without a test.
File& operator<<(File& f, const Type* type) { return type == nullptr ? f : f << *type; }

File& operator<<(File& f, const ConsVariable& var) {
  std::visit(ConsVariableWriter{f}, var);
  return f;
}

File& write_cons_variable(File& f, const ConsVariable& var) { return f << var; }

std::string toString(const BasicType& type) { return std::visit(BasicTypeText{}, type); }

File& write_basic_type(File& f, const BasicType& type) { return f << toString(type); }

// Any annotation other than AN_Strict gives the empty string, so a mark can be written in front of
// something without a test by the caller.
std::string annotation_to_string(Annotation annotation) { return annotation == AN_Strict ? "!" : ""; }

File& write_strictness_mark(File& f, Annotation annotation) { return f << annotation_to_string(annotation); }

File& operator<<(File& f, const SymbolType& type) {
  // The order is type variables and attribute variables in one pair of brackets, strictness cells
  // directly after it, arguments, result, contexts and last the attribute inequalities.
  f << "[" << type.st_vars.vec() << "," << type.st_attr_vars.vec() << "]";
  write_strictness_list(f, type.st_args_strictness);
  f << " ";
  // Whether the arguments are written follows st_arity, not the list.
  if (type.st_arity != 0) f << type.st_args << " -> ";
  f << type.st_result;
  // The first context is introduced by " | " and later ones by " & ", so two read " | C & D". No
  // context means no bar.
  for (size_t i = 0; i < type.st_context.size(); ++i) {
    f << (i == 0 ? " | " : " & ");
    write_type_context(f, type.st_context[i]);
  }
  // The inequalities start with a comma and are then separated by blanks, as in ",u <= v w <= x"
  // without the pointer numbers.
  for (size_t i = 0; i < type.st_attr_env.size(); ++i) {
    f << (i == 0 ? "," : " ");
    write_attr_inequality(f, type.st_attr_env[i]);
  }
  return f;
}

File& operator<<(File& f, const DynamicType& type) {
  f << "DynamicType";
  // Without quantified variables the whole prefix is left out, so no empty "A.:" appears.
  if (!type.dt_quantified_vars.empty()) f << "A." << type.dt_quantified_vars << ":";
  return f << type.dt_type;
}

std::string type_context_class_name(const TypeContextClass& tc_class) {
  if (const auto* c = std::get_if<TCClass>(&tc_class)) return toString(c->glob_object.ds_ident);
  // After the failed get_if this takes TCGeneric as the one remaining alternative. std::get throws
  // if the variant holds anything else, so a further alternative needs its own branch here and in
  // the operator below.
  const auto& g = std::get<TCGeneric>(tc_class);
  return joined({nameOf(g.gtc_generic.glob_object.ds_ident), toString(g.gtc_kind)});
}

File& operator<<(File& f, const TypeContextClass& tc_class) {
  // Writes the whole Global through its own operator, where type_context_class_name gives only the
  // ident. For a generic class both add the kind directly behind.
  if (const auto* c = std::get_if<TCClass>(&tc_class)) return f << static_cast<const Global<DefinedSymbol>&>(*c);
  const auto& g = std::get<TCGeneric>(tc_class);
  return f << g.gtc_generic << toString(g.gtc_kind);
}

// Kinds are built as strings because KindText joins the texts of nested kinds while it makes its
// own.
std::string toString(const Kind& kind) { return std::visit(KindText{}, kind); }

File& operator<<(File& f, const Kind& kind) { return f << toString(kind); }

std::string toString(const KindInfo& info) { return std::visit(KindInfoText{}, info); }

File& operator<<(File& f, const TypeVarInfo& info) {
  std::visit(TypeVarInfoWriter{f}, info);
  return f;
}

File& operator<<(File& f, const AttrVarInfo& info) {
  std::visit(AttrVarInfoWriter{f}, info);
  return f;
}

File& operator<<(File& f, const BasicValue& value) {
  std::visit(BasicValueWriter{f}, value);
  return f;
}

File& operator<<(File& f, const BoundVar& var) {
  // "I" marks the info pointer and "E" the expression pointer, so the two numbers cannot be
  // mistaken for each other.
  return f << var.var_ident << "<I" << var.var_info_ptr << ", E" << var.var_expr_ptr << ">";
}

File& operator<<(File& f, const FreeVar& var) {
  return f << var.fv_name << "." << var.fv_count << "<" << var.fv_info_ptr << ">";
}

File& operator<<(File& f, const Expression& expr) {
  std::visit(ExpressionWriter{f}, expr);
  return f;
}

// Lets optional subexpressions be streamed directly: null adds no text.
File& operator<<(File& f, const Expression* expr) { return expr == nullptr ? f : f << *expr; }

File& operator<<(File& f, const Selection& selection) {
  std::visit(SelectionWriter{f}, selection);
  return f;
}

File& operator<<(File& f, const CasePatterns& patterns) {
  std::visit(CasePatternsWriter{f}, patterns);
  return f;
}

File& operator<<(File& f, const AlgebraicPattern& pattern) {
  // The line break in front puts each alternative on a line of its own, and the result goes on the
  // next line behind a tab and an arrow. Basic patterns use the same layout.
  return f << "\n" << pattern.ap_symbol << pattern.ap_vars << "\n\t-> " << pattern.ap_expr;
}

File& operator<<(File& f, const BasicPattern& pattern) {
  return f << "\n" << pattern.bp_value << "\n\t-> " << pattern.bp_expr;
}

File& operator<<(File& f, const DynamicPattern& pattern) {
  f << pattern.dp_var << " :: ";
  // The type pattern variables stand between "::" and the type code. If there are none, nothing at
  // all is written for them.
  write_var_ptrs(f, pattern.dp_type_pattern_vars);
  return f << pattern.dp_type_code << " = " << pattern.dp_rhs;
}

File& write_var_ptrs(File& f, const std::vector<VarInfoPtr>& ptrs) {
  // An empty list leaves no "<>" behind. Three pointers are written inside one pair of brackets
  // with dots between them.
  if (ptrs.empty()) return f;
  f << "<";
  for (size_t i = 0; i < ptrs.size(); ++i) {
    if (i != 0) f << ".";
    f << ptrs[i];
  }
  return f << ">";
}

File& operator<<(File& f, const TypeCodeExpression& code) {
  std::visit(TypeCodeWriter{f}, code);
  return f;
}

File& operator<<(File& f, const Bind<const Expression*, Global<FieldSymbol>>& field) {
  // The target goes on the left although it is the binding's destination member, so the text reads
  // like an assignment. The other Bind overloads keep the same order.
  return f << field.bind_dst << " = " << field.bind_src;
}

File& operator<<(File& f, const Bind<std::string, BoundVar>& input) {
  return f << input.bind_dst << " = " << input.bind_src;
}

File& operator<<(File& f, const Bind<std::string, FreeVar>& output) {
  return f << output.bind_dst << " = " << output.bind_src;
}

namespace {

// Declared ahead because the functions call each other in a circle: a right-hand side writes its
// local definitions, and those contain definitions with right-hand sides of their own.
void write_local_defs(File& f, const LocalDefs& locals);
void write_rhs_alts(File& f, const RhsAlts& alts);

void write_rhs(File& f, const Rhs& rhs) {
  // The alternatives come before the local definitions that belong to all of them. The closing
  // line break is what separates one definition or case alternative from the next, so callers do
  // not add their own.
  write_rhs_alts(f, rhs.rhs_alts);
  write_local_defs(f, rhs.rhs_locals);
  f << "\n";
}

// An expression with its local definitions; the node definitions before it
// and its position stay out of the text.
void write_expr_with_local_defs(File& f, const ExprWithLocalDefs& e) {
  f << e.ewd_expr;
  write_local_defs(f, e.locals());
}

void write_rhs_alts(File& f, const RhsAlts& alts) {
  // Alternatives are either guarded or a single unguarded expression, and the else branch depends
  // on that: it dereferences unguarded() with no further test. A default after the guards is
  // optional.
  if (const auto* guarded = alts.guarded()) {
    f << guarded->alts;
    if (guarded->default_alt) write_expr_with_local_defs(f, *guarded->default_alt);
  } else {
    write_expr_with_local_defs(f, *alts.unguarded());
  }
}

// Nothing for an empty range, otherwise "from---to".
void write_index_range(File& f, const IndexRange& range) {
  if (range.ir_from != range.ir_to) f << range.ir_from << "---" << range.ir_to;
}

void write_local_defs(File& f, const LocalDefs& locals) {
  // Locals come in two forms. The parsed one still has its definitions and writes them in full.
  // The collected one keeps its functions as an index range, so only the numbers can be shown,
  // followed by the node definitions.
  if (const auto* parsed = locals.parsed()) {
    f << parsed->defs;
  } else {
    const auto& collected = *locals.collected();
    write_index_range(f, collected.loc_functions);
    f << collected.loc_nodes;
  }
}

void write_parsed_selector_kind(File& f, const ParsedSelectorKind& kind) {
  // Uses the same three marks as write_selection_kind, so selections look alike in both trees:
  // "!*" for a unique selector with a unique element, "!" for other unique ones and "." for the
  // rest.
  if (const auto* unique = std::get_if<ParsedUniqueSelector>(&kind))
    f << (unique->unique_element ? "!*" : "!");
  else
    f << ".";
}

// The square brackets are added by the PE_Sequ overload. First 1, second 3 and last 9 give
// "1,3..9" here and "[1,3..9]" in full.
struct SequenceWriter {
  File& f;
  void operator()(const SQ_FromThen& s) const { f << s.first << "," << s.second << ".."; }
  void operator()(const SQ_FromThenTo& s) const { f << s.first << "," << s.second << ".." << s.last; }
  void operator()(const SQ_From& s) const { f << s.first; }
  void operator()(const SQ_FromTo& s) const { f << s.first << ".." << s.last; }
};

// Both a null pointer and a PE_Empty node count as no expression, so callers need a single test.
bool isEmptyParsedExpr(const ParsedExpr* e) { return e == nullptr || std::holds_alternative<PE_Empty>(*e); }

// A list written as the vector of its elements is ("[", the elements
// separated by ", ", "] "). The spine of a list denotation or of a string
// of characters is a list whose last element is the next list, as deep as
// the text is long, so the spine is followed in a loop and its closing
// brackets written after it, where a writer that called itself for each
// element ran out of stack on a long enough string.
void write_parsed_list(File& f, const PE_List& first) {
  // For a list of a whose tail is a list of b and the empty list, the loop writes "[a, ", then
  // "[b, ", then "[]", and the closing loop adds "] ] ". The result is "[a, [b, []] ] ".
  const PE_List* list = &first;
  size_t open = 0;
  for (;;) {
    const ArenaList<const ParsedExpr*>& elements = list->exprs;
    // This test has to come before size() - 1 is taken, since that would wrap round for an empty
    // list. The empty list writes both its brackets here and is not counted in open.
    if (elements.empty()) {
      f << "[]";
      break;
    }
    f << "[";
    ++open;
    const size_t last = elements.size() - 1;
    // Elements before the last are still written by recursion, so only nesting along the last
    // element is free of stack growth.
    for (size_t i = 0; i < last; ++i) f << elements[i] << ", ";
    const ParsedExpr* tail = elements[last];
    const auto* next = tail == nullptr ? nullptr : std::get_if<PE_List>(tail);
    if (next == nullptr) {
      // The spine ends at a last element that is not a list. A null one writes nothing and the
      // brackets are closed all the same.
      f << tail;
      break;
    }
    list = next;
  }
  // One closing bracket for each list that was opened, which keeps the brackets balanced on either
  // way out of the loop.
  for (; open > 0; --open) f << "] ";
}

// Several alternatives have no form of their own and share the fixed text "some expression", so
// they cannot be told apart in the output.
struct ParsedExprWriter {
  File& f;
  void operator()(const PE_List& e) const { write_parsed_list(f, e); }
  void operator()(const PE_Ident& e) const { f << static_cast<const Ident&>(e); }
  void operator()(const PE_Basic& e) const { f << e.value(); }
  void operator()(const PE_Bound& e) const { f << e->bind_dst << " = " << e->bind_src; }
  void operator()(const PE_Lambda& e) const { f << "\\" << e->args << " -> " << e->body; }
  void operator()(const PE_Tuple& e) const { f << "(" << e.elems << ")"; }
  void operator()(const PE_Record& e) const {
    f << "{";
    // Without this test a record built from nothing would show the "** E **" of a PE_Empty, or a
    // lone " & " for a null pointer.
    if (!isEmptyParsedExpr(e->record)) f << e->record << " & ";
    f << e->fields << "}";
  }
  void operator()(const PE_ArrayPattern&) const { f << "some expression"; }
  void operator()(const PE_UpdateComprehension&) const { f << "some expression"; }
  void operator()(const PE_ArrayDenot&) const { f << "some expression"; }
  void operator()(const PE_Selection& e) const {
    f << e->expr;
    write_parsed_selector_kind(f, e->kind);
    f << e->selections;
  }
  void operator()(const PE_Update& e) const {
    f << "{" << e->expr << " & " << e->selections << " = " << e->value << "}";
  }
  void operator()(const PE_Case& e) const { f << "case " << e->expr << " of\n" << e->alts; }
  void operator()(const PE_If&) const { f << "some expression"; }
  void operator()(const PE_Let& e) const {
    f << "let ";
    // The definitions are written by the same function that serves right-hand sides, so both forms
    // of locals are handled here too.
    write_local_defs(f, e->defs);
    f << " in\n" << e->body;
  }
  void operator()(const PE_ListCompr& e) const { f << "[" << e->elem << " \\ " << e->qualifiers << "]"; }
  void operator()(const PE_ArrayCompr& e) const { f << "{" << e.elem << " \\ " << e.qualifiers << "}"; }
  void operator()(const PE_Sequ& e) const {
    f << "[";
    std::visit(SequenceWriter{f}, e->sequence);
    f << "]";
  }
  void operator()(const PE_WildCard&) const { f << "_"; }
  void operator()(const PE_ABC_Code&) const { f << "some expression"; }
  void operator()(const PE_Any_Code&) const { f << "some expression"; }
  void operator()(const PE_DynamicPattern& e) const { f << e->pattern << "::" << e->type; }
  void operator()(const PE_Dynamic& e) const {
    f << "dynamic " << e->expr;
    // The annotation is optional, and "::" appears only together with a type.
    if (e->type) f << "::" << *e->type;
  }
  void operator()(const PE_Generic&) const { f << "some expression"; }
  void operator()(const PE_Empty&) const { f << "** E **"; }
};

struct ParsedSelectionWriter {
  File& f;
  // The mark in front of the selections is written by the PE_Selection overload, so a field is
  // just its name here.
  void operator()(const PS_Record& s) const { f << s.field; }
  void operator()(const PS_Array& s) const { f << "[" << s.index << "]"; }
  void operator()(const PS_Erroneous&) const { f << "Erroneous selector"; }
};

struct TypeConsWriter {
  File& f;
  void operator()(const TypeConsSymb& t) const { write_type_symb(f, t.symb); }
  void operator()(const TypeConsBasic& t) const { f << toString(t.basic_type); }
  void operator()(const TypeConsArrow&) const { f << "(->)"; }
  void operator()(const TypeConsVar& t) const { f << t.var; }
};

// Writes what follows the type's name and arguments. An empty or abstract right-hand side adds
// nothing, so such a definition ends after its head.
struct ParsedTypeRhsWriter {
  File& f;
  void operator()(const ConsList& r) const { f << r.constructors; }
  void operator()(const SelectorList& r) const { f << r.fields; }
  void operator()(const TypeSpec& r) const { f << static_cast<const AType&>(r); }
  void operator()(const EmptyRhs&) const {}
  void operator()(const AbstractTypeSpec&) const {}
};

// The alternatives with an empty overload leave no trace in the text, so a list of definitions can
// show fewer entries than it holds. Functions and node definitions end with the line break from
// write_rhs, the others without one.
struct ParsedDefinitionWriter {
  File& f;
  void operator()(const PD_Function& d) const {
    f << d->name << d->body->pb_args << " = ";
    write_rhs(f, d->body->pb_rhs);
  }
  void operator()(const PD_NodeDef& d) const {
    f << d->nd_dst << " =: ";
    write_rhs(f, d->rhs());
  }
  void operator()(const PD_Type& d) const {
    f << ":: " << d->type_def.td_name << " " << d->type_def.td_args;
    std::visit(ParsedTypeRhsWriter{f}, d->type_def.td_rhs);
  }
  void operator()(const PD_TypeSpec& d) const {
    f << d->name;
    if (d->type) f << *d->type;
  }
  void operator()(const PD_Class&) const {}
  void operator()(const PD_Instance&) const {}
  void operator()(const PD_Instances&) const {}
  void operator()(const PD_Import&) const {}
  void operator()(const PD_ImportedObjects&) const {}
  void operator()(const PD_Generic& d) const { f << "generic " << d->generic.gen_ident; }
  void operator()(const PD_GenericCase& d) const {
    f << d->generic_case.gc_ident << "{|" << d->generic_case.gc_type_cons << "|}";
  }
  void operator()(const PD_Derive&) const {}
  void operator()(const PD_Erroneous&) const {}
};

}  // namespace

File& operator<<(File& f, const ParsedExpr& expr) {
  std::visit(ParsedExprWriter{f}, expr);
  return f;
}

// A null expression adds nothing, as for Expression.
File& operator<<(File& f, const ParsedExpr* expr) { return expr == nullptr ? f : f << *expr; }

File& operator<<(File& f, const ParsedSelection& selection) {
  std::visit(ParsedSelectionWriter{f}, selection);
  return f;
}

File& operator<<(File& f, const Bind<const ParsedExpr*, Ident>& field) {
  return f << field.bind_dst << " = " << field.bind_src;
}

File& operator<<(File& f, const Generator& generator) {
  f << generator.generator_pattern;
  // The arrow tells the kinds of source apart, and no blanks are put round it, as in "x<-xs" for a
  // list, "x<|-xs" for an overloaded list and "x<-:xs" for an array.
  switch (generator.generator_kind) {
    case GeneratorKind::IsListGenerator: f << "<-"; break;
    case GeneratorKind::IsOverloadedListGenerator: f << "<|-"; break;
    case GeneratorKind::IsArrayGenerator: f << "<-:"; break;
  }
  return f << generator.generator_source;
}

File& operator<<(File& f, const Qualifier& qualifier) {
  f << qualifier.qual_generators;
  // The filter follows the generators behind a bar, and without a filter there is no bar.
  if (qualifier.qual_filter) f << "| " << *qualifier.qual_filter;
  return f;
}

File& operator<<(File& f, const CaseAlt& alt) {
  f << alt.case_alt_pattern << " -> ";
  write_rhs(f, alt.case_alt_rhs);
  return f;
}

File& operator<<(File& f, const GuardedExpr& guarded) {
  f << "|" << guarded.ge_guard;
  // The alternatives may be guarded again, in which case the inner guards follow directly after
  // the outer one.
  write_rhs_alts(f, guarded.ge_alts);
  return f;
}

File& operator<<(File& f, const NodeDef& node) {
  f << node.nd_dst;
  // Calls write_rhs_alts and write_local_defs itself rather than write_rhs, so no line break ends
  // the text and no sign stands between the pattern and its alternatives. The PD_NodeDef form has
  // both.
  write_rhs_alts(f, node.nd_alts);
  write_local_defs(f, node.nd_locals);
  return f;
}
// The pointer must not be null: this overload dereferences it at once, unlike those for Type,
// Expression, ParsedExpr and ParsedDefinition.
File& operator<<(File& f, const NodeDef* node) { return f << *node; }

File& operator<<(File& f, const TypeCons& type_cons) {
  std::visit(TypeConsWriter{f}, type_cons);
  return f;
}

File& operator<<(File& f, const ParsedConstructor& constructor) {
  return f << constructor.pc_cons_name << constructor.pc_arg_types;
}

File& operator<<(File& f, const ParsedSelector& selector) {
  return f << selector.ps_field_ident << selector.ps_field_type;
}

File& operator<<(File& f, const ParsedDefinition& def) {
  std::visit(ParsedDefinitionWriter{f}, def);
  return f;
}

// A null definition is skipped without any text.
File& operator<<(File& f, const ParsedDefinition* def) { return def == nullptr ? f : f << *def; }

}  // namespace ovc
