#include "typing/genericsupport.h"

#include <algorithm>
#include <string>

#include "core/general.h"
#include "core/syntax_print.h"
#include "core/utilities.h"

namespace ovc {

namespace {
std::string type_cons_text(const TypeCons& type_cons) {
  return std::visit(overloaded{
                        [](const TypeConsSymb& t) { return t.symb.type_ident.id_name.str(); },
                        [](const TypeConsBasic& t) { return toString(t.basic_type); },
                        [](const TypeConsArrow&) { return std::string("ARROW"); },
                        [](const TypeConsVar& t) { return t.var.tv_name.id_name.str(); },
                    },
                    static_cast<const TypeCons::Base&>(type_cons));
}

// Note [Kinds with 32 or more arguments]
// The class table keeps one list per number of argument kinds, 32 of them.
// A generic case for a type constructor of 32 or more parameters would need
// a list past the end; such kinds share the last list instead, where the
// lookup still tells them apart by comparing the whole kind, so additions
// and lookups agree for every kind.
size_t kind_hash(const Kind& kind) {
  if (std::holds_alternative<KindConst>(kind)) return 0;
  if (const auto* arrow = std::get_if<KindArrow>(&kind))
    return std::min(arrow->args.size(), kGenericClassTableSize - 1);
  rule_does_not_match("kind_hash", "genericsupport");
}
bool has_text(const Kind& kind) {
  if (std::holds_alternative<KindConst>(kind)) return true;
  const auto* arrow = std::get_if<KindArrow>(&kind);
  return arrow != nullptr && std::all_of(arrow->args.begin(), arrow->args.end(), has_text);
}
}  // namespace

Ident makeIdent(std::string_view text, Arena& arena) { return arena.ident(text); }

Ident genericIdentToFunIdent(const Ident& case_name, const TypeCons& type_cons, Arena& arena) {
  return makeIdent(case_name.id_name.str() + "_" + type_cons_text(type_cons), arena);
}

Ident genericIdentToClassIdent(const Ident& generic_name, const Kind& kind, Arena& arena) {
  // Type checking names the provisional class of a context before kinds are
  // inferred; a kind without a text then shows as the data model prints it.
  const std::string text = has_text(kind) ? kind_to_str(kind) : toString(kind);
  return makeIdent(generic_name.id_name.str() + "_" + text, arena);
}

std::string kind_to_str(const Kind& kind) {
  if (std::holds_alternative<KindConst>(kind)) return "s";
  const auto* arrow = std::get_if<KindArrow>(&kind);
  if (arrow == nullptr) rule_does_not_match("kind_to_str", "genericsupport");
  std::string text;
  for (const Kind& k : arrow->args) {
    if (std::holds_alternative<KindConst>(k)) {
      text += 's';
    } else {
      text += 'o';
      text += kind_to_str(k);
      text += 'c';
    }
  }
  return text + "s";
}

bool equal_kinds(const Kind& a, const Kind& b) {
  if (std::holds_alternative<KindConst>(a)) return std::holds_alternative<KindConst>(b);
  const auto* x = std::get_if<KindArrow>(&a);
  const auto* y = std::get_if<KindArrow>(&b);
  if (x == nullptr || y == nullptr || x->args.size() != y->args.size()) return false;
  for (size_t i = 0; i < x->args.size(); ++i)
    if (!equal_kinds(x->args[i], y->args[i])) return false;
  return true;
}

std::vector<std::vector<GenericClassInfo>> empty_generic_class_table() {
  return std::vector<std::vector<GenericClassInfo>>(kGenericClassTableSize);
}

std::vector<std::vector<GenericClassInfo>> add_generic_class_info(
    const std::vector<std::vector<GenericClassInfo>>& table, const Kind& kind, int32_t module, int32_t class_index,
    int32_t member_index) {
  std::vector<std::vector<GenericClassInfo>> result = table;
  if (result.size() < kGenericClassTableSize) result.resize(kGenericClassTableSize);
  std::vector<GenericClassInfo>& bucket = result[kind_hash(kind)];
  bucket.insert(bucket.begin(), GenericClassInfo{kind, module, class_index, member_index});
  return result;
}

Optional<GenericClassInfo> lookupGenericClassInfo(const Kind& kind,
                                                  const std::vector<std::vector<GenericClassInfo>>& table) {
  const size_t hash = kind_hash(kind);
  if (hash >= table.size()) return No;
  for (const GenericClassInfo& info : table[hash])
    if (equal_kinds(info.gci_kind, kind)) return Yes(info);
  return No;
}

}  // namespace ovc
