// The frame of an alternative-syntax module: the header with its name check
// and export list, the body with its imports, the passes over the parsed
// definitions, the implicit import of the prelude, and the end of the
// module.

#include <algorithm>

#include "altsyntax/parse_private.h"

namespace ovc::altsyntax_detail {

using K = AltTokenKind;

namespace {

constexpr std::string_view kDummy = "<<dummy>>";

// module_id: conid, the wanted word "modid"
std::string_view module_id(State& s) {
  return to_want("modid", try_token_by(get_conId, s), kDummy, s);
}

// qcname: var | conid | "(" consym ")"
std::string_view qcname(State& s) {
  if (std::string_view v = parse_var_name(s); !v.empty()) return v;
  if (std::string_view c = try_token_by(get_conId, s); !c.empty()) return c;
  if (try_token(K::Open_Token, s)) {
    const std::string_view sym = to_want("qcname", try_token_by(get_conSym, s), kDummy, s);
    want_token(K::Close_Token, s);
    return sym;
  }
  expected("qcname", s);
  return kDummy;
}

// export_item: "module" modid | conid ["(" (".." | qcname {"," qcname}) ")"]
//            | var | "(" consym ")"
std::string_view export_item(State& s) {
  auto module_export = [](State& st) -> std::string_view {
    return try_token(K::Module_Token, st) ? module_id(st) : std::string_view();
  };
  auto type_export = [](State& st) -> std::string_view {
    if (try_token_by(get_conId, st).empty()) return {};
    if (!try_token(K::Open_Token, st)) return " ";
    std::string_view v = " ";
    if (try_token(K::DotDot_Token, st))
      v = "..";
    else
      comma_list_st(qcname)(st);
    want_token(K::Close_Token, st);
    return v;
  };
  auto operator_export = [](State& st) -> std::string_view {
    if (!try_token(K::Open_Token, st)) return {};
    const std::string_view sym = to_want("varsym", try_token_by(get_conSym, st), kDummy, st);
    want_token(K::Close_Token, st);
    return sym;
  };
  return alt_st(alt_st(alt_st(module_export, type_export), parse_var_name), operator_export)(s);
}

// export_list: ["(" export_item {"," export_item} ")"]
void export_list(State& s) {
  if (!try_token(K::Open_Token, s)) return;
  comma_list_st(export_item)(s);
  want_token(K::Close_Token, s);
}

// import_item: var | conid
ImportDeclaration import_item(State& s) {
  if (std::string_view v = parse_var_name(s); !v.empty())
    return ID_Function{ImportedIdent{into_ht(IC_Expression{}, v, s), false}};
  to_want("ident", try_token_by(get_conId, s), kDummy, s);
  return ID_OldSyntax{};
}

// import_list: "hiding" "(" import_item {"," import_item} ")"
//            | "(" import_item {"," import_item} ")" | nothing
void import_list(State& s) {
  if (try_token(AltToken{K::Var_Id, 0, 0, "hiding_"}, s)) {
    want_token(K::Open_Token, s);
  } else if (!try_token(K::Open_Token, s)) {
    return;
  }
  comma_list_st(import_item)(s);
  want_token(K::Close_Token, s);
}

// import_declaration: "import" ["qualified"] modid import_list
PDef import_declaration(State& s) {
  if (!try_token(K::Import_Token, s)) return failure<PDef>();
  const Position p = getPos(s);
  if (try_token(AltToken{K::Var_Id, 0, 0, "qualified_"}, s)) warning("keyword qualified ignored", s);
  const Ident i = into_ht(IC_Module{}, module_id(s), s);
  import_list(s);
  return make_definition(PD_Import(s.arena, PD_ImportFields{{Import{i, {}, p}}}), s);
}

// top_declarations: import_declaration [";" top_declarations]
//                 | top_declaration {";" top_declaration} | nothing
// Each definition is taken with what the joining of signatures and
// equations reads of it while it is new: see Note [What the joining of
// equations reads of a definition made at once] in parse_rhs.cpp.
std::vector<NamedDefinition> top_declarations(State& s) {
  std::vector<NamedDefinition> defs;
  // The imports, each followed by ";" and the rest (a loop in place of the
  // recursion, so that many imports cost no depth).
  for (;;) {
    const PDef import = import_declaration(s);
    if (!good(import)) break;
    defs.push_back(named_definition(import));
    if (!try_token(K::Semicolon_Token, s)) return defs;
  }
  // Note [The undo log kept for one declaration]
  // Every token consumed goes into the undo log, for the backtracking of a
  // production that is tried and given up. No production is tried across
  // two top-level declarations, so the log is emptied before each one: it
  // holds one declaration's tokens, not the whole module's.
  s.taken.clear();
  // One declaration's definitions, the list's room kept for the next.
  std::vector<PDef> declared;
  top_declaration_onto(declared, s);
  if (declared.empty()) return defs;
  for (PDef d : declared) defs.push_back(named_definition(d));
  while (try_token(K::Semicolon_Token, s)) {
    s.taken.clear();
    declared.clear();
    top_declaration_onto(declared, s);
    for (PDef d : declared) defs.push_back(named_definition(d));
  }
  return defs;
}

// Note [Room for the names of an alternative-syntax module]
// As the native reader does (see Note [Room for a module's names made ahead]
// in parser/parse_original.cpp), the identifier table is given room for
// the names the module may bring, estimated from its size, so that it does
// not grow, moving every entry, on the way. The renaming's local functions
// and positional names make about one new name per 32 bytes of a module
// whose every definition brings names of its own. The whole text is read
// by the time the first token is there, which the module's first "{" is.
constexpr size_t kSourceBytesPerNewName = 30;

// module_body: "{" top_declarations "}"
std::vector<PDef> module_body(State& s) {
  want_token(K::CurlyOpen_Token, s);
  // See Note [Room for the names of an alternative-syntax module]
  reserveIdentsInHashTable(s.hash_table, s.tokens.list().source_bytes() / kSourceBytesPerNewName);
  std::vector<PDef> defs = bind_named_types_and_bodies(top_declarations(s), s);
  defs = add_instance_defs(std::move(defs), s);
  defs = bind(std::move(defs), s);
  want_token(K::CurlyClose_Token, s);
  return defs;
}

// After "module" modid: the name check, export_list, "where", module_body.
std::vector<PDef> check_module_name(const std::string& file_module, std::string_view header_module, State& s) {
  if (header_module != file_module) expected(file_module, s);
  export_list(s);
  want_token(K::Where_Token, s);
  return module_body(s);
}

// module_header: "module" modid check_module_name, or module_body
std::vector<PDef> module_header(const std::string& module_name, State& s) {
  return iff(
      K::Module_Token,
      [&](State& st) {
        const std::string_view m = module_id(st);
        return check_module_name(module_name, m, st);
      },
      [&](State& st) {
        into_ht(IC_Expression{}, "main", st);
        return module_body(st);
      },
      s);
}

// The type signatures whose type has a class context.
bool is_spec_with_context(PDef d) {
  const auto* spec = std::get_if<PD_TypeSpec>(d);
  if (spec == nullptr) return false;
  const SymbolTypeBox& type = (*spec)->type;
  return type.has_value() && type.written() == nullptr && !type->st_context.empty();
}

// make_module: the Module with the implicit import of the prelude in front.
ParsedModule make_module(const std::string& name, const std::string& time, std::vector<PDef> definitions,
                         State& s) {
  const std::string_view implicit = name == "Prelude_" ? "PreludeBuiltin" : "Prelude_";
  const Ident implicit_ident = into_ht(IC_Module{}, implicit, s);
  ParsedModule module;
  module.mod_name = into_ht(IC_Module{}, name, s);
  module.mod_modification_time = time;
  module.mod_kind = MK_Module;
  module.mod_defs.reserve(definitions.size() + 1);
  module.mod_defs.push_back(make_definition(PD_Import(s.arena, PD_ImportFields{{Import{implicit_ident, {}, NoPos{}}}}), s));
  module.mod_defs.insert(module.mod_defs.end(), definitions.begin(), definitions.end());
  return module;
}

}  // namespace

// var: varid | "(" varsym ")", under protect
std::string_view parse_var_name(State& s) {
  return protect([](State& st) -> std::string_view {
    if (std::string_view v = try_token_by(get_varId, st); !v.empty()) return v;
    if (!try_token(K::Open_Token, st)) return {};
    const std::string_view sym = try_token_by(get_varSym, st);
    if (sym.empty() || !try_token(K::Close_Token, st)) return {};
    return sym;
  })(s);
}

bool is_declaration(const ParsedDefinition& definition) {
  if (const auto* f = std::get_if<PD_Function>(&definition)) return std::holds_alternative<FK_Macro>((*f)->kind);
  return true;
}

// bind: for a definition module only the declarations, the type signatures
// with a class context first.
std::vector<PDef> bind(std::vector<PDef> definitions, State& s) {
  if (s.implementation && !definitions.empty()) return definitions;
  std::vector<PDef> kept;
  kept.reserve(definitions.size());
  for (PDef d : definitions)
    if (is_declaration(*d)) kept.push_back(d);
  std::stable_partition(kept.begin(), kept.end(), is_spec_with_context);
  return kept;
}

ParsedModule parse_alt_module(const std::string& module_name, const std::string& time, State& s) {
  std::vector<PDef> definitions = module_header(module_name, s);
  return make_module(module_name, time, std::move(definitions), s);
}

bool expect_end_of_module(State& s) {
  iff(
      K::End_Of_File, [](State&) { return 0; },
      [](State& st) {
        expected("end of file", st);
        return 0;
      },
      s);
  // close: the token list followed to its end, so that the whole file has
  // been read before it is closed.
  while (s.tokens.front().token.kind != K::End_Of_File) s.tokens.pop_front();
  return s.ok;
}

}  // namespace ovc::altsyntax_detail
