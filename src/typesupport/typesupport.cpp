/*
 * Provides the operations on types that checking needs: printing, substitution, instantiation,
 * removal of strictness, reduction of attribute inequalities, comparison with a written type, and
 * the tidy-up of solved types. The tidy-up turns numbered temporary variables into named ones
 * through two environments, and check_derived_symbol_type drives it for a whole function, while
 * check_written_symbol_type tries a comparison that builds no type first. Much of the state lives
 * in the heap cells of variables, which hold bindings, counts, numbers or marks in turn, so the
 * cells must be in the expected state before each pass.
 */
#include "typesupport/typesupport.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>
#include <variant>

#include "core/StdCompare.h"
#include "core/deepstack.h"
#include "core/utilities.h"

namespace ovc {

namespace {

// The module that defines the list, array, tuple and string types.
constexpr int32_t cPredefinedModule = 1;

bool has(int32_t p, int32_t bit) { return (p & bit) != 0; }

[[noreturn]] void stop(std::string_view text) { internal_error_on_stderr(text); }

// The internal forms of variables, attributes and types are the core data
// model's writers.
void write_type_var_raw(File& f, const TypeVar& tv) { f << tv; }
void write_attr_var_raw(File& f, const AttributeVar& av) { f << av; }

[[noreturn]] void stop_on_type(const Type& t, std::string_view text) {
  trace_stderr(0, t);
  stop(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Readable names

std::string FreshNames::front() const {
  // The letters are gone through in passes, and from the second pass on a number follows the
  // letter. With 'a' to 'h' the count is 8: index 0 gives "a", 7 gives "h", 8 gives "a0" and 16
  // gives "a1".
  const int64_t count = last_ - first_ + 1;
  const int64_t pass = index_ / count;
  std::string name(1, static_cast<char>(first_ + index_ % count));
  if (pass > 0) name += std::to_string(pass - 1);
  return name;
}

// Taking a name is two steps: front reads it and rest gives the supply without it. A caller that
// does not store the result of rest gets the same name again.
FreshNames FreshNames::rest() const {
  FreshNames r = *this;
  ++r.index_;
  return r;
}

TypeVarBeautifulizer initialTypeVarBeautifulizer() {
  // The two letter ranges do not overlap, so a type variable and an attribute variable cannot be
  // printed under the same name, whatever number follows the letter.
  return TypeVarBeautifulizer{{}, FreshNames('a', 'h'), {}, FreshNames('u', 'z')};
}

namespace {
// The letter followed by the number in decimal. Appending to the letter,
// rather than prepending it to the number's text, also keeps g++ 12 at -O3
// from a false -Wrestrict report on the inlined insertion.
std::string numbered_name(char letter, int32_t n) {
  std::string name(1, letter);
  name += std::to_string(n);
  return name;
}
}  // namespace

Ident NewTypeVarId(int32_t n, Arena& arena) {
  static constexpr std::string_view names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  // Numbers 0 to 9 give "a" to "j"; from 10 on the number itself is used, as in "v10". The range
  // test also keeps a negative number away from the table.
  if (n >= 0 && n < 10) return arena.ident(names[n]);
  return arena.ident(numbered_name('v', n));
}

Ident NewAttrVarId(int32_t n, Arena& arena) {
  static constexpr std::string_view names[] = {"u", "v", "w", "x", "y", "z"};
  // Number 5 gives "z" and 6 gives "u6". The numbered form starts with 'u' here and with 'v' for
  // type variables, so the two kinds stay apart there as well.
  if (n >= 0 && n < 6) return arena.ident(names[n]);
  return arena.ident(numbered_name('u', n));
}

namespace {

// A new type variable with a new attribute variable, and the type made of both. The type refers to
// the same two cells as the separate entries, so an info written through one is seen through the
// other.
struct FreshPair {
  TypeVar type_var;
  AttributeVar attr_var;
  AType type;
};

FreshPair fresh_pair(int32_t i, TypeHeaps& heaps, Arena& arena) {
  AttributeVar av{NewAttrVarId(i, arena), heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  TypeVar tv{NewTypeVarId(i, arena), heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  AType at{TypeAttribute(TA_Var{av}), arena.make<Type>(TV{tv})};
  return FreshPair{tv, av, at};
}

}  // namespace

void name_type_variables(SymbolType& st, TypeHeaps& heaps, int32_t n, Arena& arena) {
  // With n = 2 and one existing argument x, the arguments become b, c, x with the attributes v and
  // w on the new ones, and the arity grows by 2. The new variables also go in front of st_vars and
  // st_attr_vars. For n of 0 or less nothing changes.
  if (n <= 0) return;
  std::vector<TypeVar> vars;
  std::vector<AttributeVar> attr_vars;
  std::vector<AType> args;
  // The pairs are made for n, n-1, ..., 1 and each goes in front.
  std::vector<FreshPair> pairs;
  for (int32_t i = n; i >= 1; --i) pairs.push_back(fresh_pair(i, heaps, arena));
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    vars.push_back(it->type_var);
    attr_vars.push_back(it->attr_var);
    args.push_back(it->type);
  }
  vars.insert(vars.end(), st.st_vars.begin(), st.st_vars.end());
  attr_vars.insert(attr_vars.end(), st.st_attr_vars.begin(), st.st_attr_vars.end());
  args.insert(args.end(), st.st_args.begin(), st.st_args.end());
  st.st_vars = std::move(vars);
  st.st_attr_vars = std::move(attr_vars);
  st.st_args = std::move(args);
  st.st_arity += n;
}

SymbolType name_symbol_type_variables(int32_t n, TypeHeaps& heaps, Arena& arena) {
  // The result gets number 0 and the arguments 1 to n, so n = 2 gives arguments v:b and w:c and
  // the result u:a. The result's variables are appended last: st_vars is b, c, a.
  FreshPair result = fresh_pair(0, heaps, arena);
  std::vector<FreshPair> pairs;
  for (int32_t i = n; i >= 1; --i) pairs.push_back(fresh_pair(i, heaps, arena));
  SymbolType st;
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    st.st_vars.push_back(it->type_var);
    st.st_attr_vars.push_back(it->attr_var);
    st.st_args.push_back(it->type);
  }
  st.st_vars.push_back(result.type_var);
  st.st_attr_vars.push_back(result.attr_var);
  st.st_args_strictness = NotStrict();
  // A negative n makes no arguments above, and the arity must agree with that.
  st.st_arity = n < 0 ? 0 : n;
  st.st_result = result.type;
  return st;
}

// ---------------------------------------------------------------------------
// Separated lists

Format element_format(const Format& list_format, int32_t element_properties, int32_t i) {
  Format f;
  f.form_properties = element_properties;
  // The path leads from a list down to the marked type, one element number per level. An element
  // on the path gets the remainder; with path [1, 0], element 1 gets [0], and its element 0 gets
  // the empty path, which is where "^ " is written. An element off the path gets [-1] instead of
  // an empty path, since the empty one would mark it, and -1 is passed down unchanged to
  // everything below.
  if (list_format.form_mark) {
    const auto& [path, coercions] = *list_format.form_mark;
    if (!path.empty() && path.front() == i)
      f.form_mark = FormMark(std::vector<int32_t>(path.begin() + 1, path.end()), coercions);
    else if (!path.empty() && path.front() == -1)
      f.form_mark = list_format.form_mark;
    else
      f.form_mark = FormMark(std::vector<int32_t>{-1}, coercions);
  }
  return f;
}

int32_t non_last_element_properties(int32_t p) {
  // Elements before an arrow are bracketed, because the arrow groups to the right: a function as
  // argument must print as (a -> b) -> c. Elements separated by spaces are bracketed too, as they
  // may be applications. Between commas or ampersands the separator itself keeps elements apart,
  // so no brackets are added. The separator bit is removed so that it does not reach the elements'
  // own lists.
  if (has(p, cCommaSeparator)) return p & ~cCommaSeparator;
  if (has(p, cArrowSeparator)) return (p & ~cArrowSeparator) | cBrackets;
  if (has(p, cAndSeparator)) return p & ~cAndSeparator;
  return p | cBrackets;
}

int32_t last_element_properties(int32_t p) {
  if (has(p, cCommaSeparator)) return p & ~cCommaSeparator;
  // Differs from the other elements in the arrow case alone: a function as result needs no
  // brackets, so a -> (b -> c) prints as a -> b -> c. A bracket bit that came in is therefore
  // removed.
  if (has(p, cArrowSeparator)) return p & ~cArrowSeparator & ~cBrackets;
  if (has(p, cAndSeparator)) return p & ~cAndSeparator;
  return p | cBrackets;
}

std::string_view list_separator(int32_t p) {
  // The bits are tested in the same order as in the two element functions above. When more than
  // one is set, the comma wins in all three, and the separator written agrees with the brackets
  // chosen.
  if (has(p, cCommaSeparator)) return ",";
  if (has(p, cArrowSeparator)) return " -> ";
  if (has(p, cAndSeparator)) return " & ";
  return " ";
}

// ---------------------------------------------------------------------------
// Attributes

bool equal_attributes(const TypeAttribute& a, const TypeAttribute& b) {
  // Compares variables and nothing else. Two TA_Unique or two TA_Multi give false, so a caller
  // that wants constants to be equal has to test for them itself.
  if (const auto* x = std::get_if<TA_Var>(&a)) {
    const auto* y = std::get_if<TA_Var>(&b);
    return y != nullptr && x->var().av_info_ptr == y->var().av_info_ptr;
  }
  if (const auto* x = std::get_if<TA_TempVar>(&a)) {
    const auto* y = std::get_if<TA_TempVar>(&b);
    return y != nullptr && x->number == y->number;
  }
  return false;
}

namespace {

// The key of a variable among the named ones: the address of its cell, or
// its temporary number shifted and marked in the lowest bit, which no
// cell's address has. Two keys are equal exactly when the variables are.
uint64_t variable_key(const void* cell) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cell)); }
// The number goes through uint32_t first, so a negative one does not spread its sign into the
// upper half. Number 5 gives key 11, and the odd result keeps it apart from the key of a cell.
uint64_t variable_key(int32_t number) { return (static_cast<uint64_t>(static_cast<uint32_t>(number)) << 1) | 1; }

// The name of the variable with the key, a fresh one the first time.
template <class K>
const std::string& name_of_variable(uint64_t key, const K& variable, std::unordered_map<uint64_t, size_t>& places,
                                    std::vector<std::pair<K, std::string>>& named, FreshNames& fresh) {
  // The place is recorded as named.size() before the entry is added, which is the index the new
  // entry then gets. The supply of names advances for a new variable only. The reference returned
  // points into the vector and lasts until the next name is added, so it is to be used at once.
  const auto [at, added] = places.emplace(key, named.size());
  if (added) {
    named.emplace_back(variable, fresh.front());
    fresh = fresh.rest();
  }
  return named[at->second].second;
}

}  // namespace

void name_attribute_variable(File& file, TypeVarBeautifulizer& tvb, const TypeAttribute& attr) {
  uint64_t key = 0;
  if (const auto* v = std::get_if<TA_Var>(&attr))
    key = variable_key(v->var().av_info_ptr.raw());
  else if (const auto* t = std::get_if<TA_TempVar>(&attr))
    key = variable_key(t->number);
  else
    stop("bug nr 123456 in module typesupport");
  file << name_of_variable(key, attr, tvb.tvb_attr_var_places, tvb.tvb_named_attr_vars, tvb.tvb_fresh_attr_names);
}

void write_attribute(File& file, OptionalBeautifulizer& tvb, const TypeAttribute& attr) {
  // Under a beautifulizer a variable prints as its name and a colon, and TA_Multi prints nothing.
  // Everything else falls through to the raw writer, as does every attribute when there is no
  // beautifulizer.
  if (tvb) {
    if (std::holds_alternative<TA_Var>(attr) || std::holds_alternative<TA_TempVar>(attr)) {
      name_attribute_variable(file, *tvb, attr);
      file << ":";
      return;
    }
    if (const auto* r = std::get_if<TA_RootVar>(&attr)) {
      // The root variable is named as a plain TA_Var of the same cell, so both forms of one
      // variable get one name.
      name_attribute_variable(file, *tvb, TypeAttribute(TA_Var{r->var()}));
      file << ":";
      return;
    }
    if (std::holds_alternative<TA_Multi>(attr)) return;
  }
  if (std::holds_alternative<TA_PA_BUG>(attr)) stop("writeType (TypeAttribute) TA_PA_BUG");
  file << attr;
}

void show_marked_attribute(File& file, OptionalBeautifulizer& tvb, const Optional<FormMark>& mark,
                           const TypeAttribute& attr) {
  if (!mark) rule_does_not_match("show_marked_attribute;212", "typesupport");
  const auto& [path, coercions] = *mark;
  // An empty path means that this type is the marked one. Types elsewhere arrive here too, with a
  // path that is not empty, and get their attribute without the mark.
  if (path.empty()) file << "^ ";
  // A temporary variable may already be decided by the coercions, and then the decision is shown
  // in place of a name: unique is looked up on the demanded side, non-unique on the offered side.
  // Without coercions, or when neither holds, the attribute is written as it stands.
  if (const auto* t = std::get_if<TA_TempVar>(&attr); t != nullptr && coercions != nullptr) {
    if (isUniqueCoercionAt(coercions->coer_demanded, t->number)) {
      write_attribute(file, tvb, TypeAttribute(TA_Unique{}));
      return;
    }
    if (isNonUniqueCoercionAt(coercions->coer_offered, t->number)) {
      write_attribute(file, tvb, TypeAttribute(TA_Multi{}));
      return;
    }
  }
  write_attribute(file, tvb, attr);
}

void writeType(File& file, OptionalBeautifulizer& tvb, const Format&, const TypeAttribute& attr) {
  write_attribute(file, tvb, attr);
}

// ---------------------------------------------------------------------------
// Type terms

namespace {

// The readable name of a TV or TempV under a beautifulizer.
void write_type_var_name(File& file, TypeVarBeautifulizer& tvb, const Type& key) {
  // The cell address or the temporary number is the key, so callers turn the other kinds of
  // variable into a TV or TempV first; a constructor variable thus shares its name with the
  // ordinary occurrences of the same variable.
  uint64_t place_key = 0;
  if (const auto* v = std::get_if<TV>(&key))
    place_key = variable_key(v->tv_info_ptr.raw());
  else if (const auto* t = std::get_if<TempV>(&key))
    place_key = variable_key(t->number);
  else
    stop("bug nr 12345 in module typesupport");
  file << name_of_variable(place_key, key, tvb.tvb_type_var_places, tvb.tvb_named_type_vars,
                           tvb.tvb_fresh_type_names);
}

std::vector<type_print::SAType> annotated_args(const std::vector<AType>& args, const StrictnessList& strictness) {
  // The strictness is looked up by position here and stored beside each argument, since the list
  // writer hands on one element at a time and no longer knows the list it came from.
  std::vector<type_print::SAType> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    out.push_back(type_print::SAType{arg_strictness_annotation(static_cast<int32_t>(i), strictness), args[i]});
  return out;
}

template <class T>
void write_args(File& file, OptionalBeautifulizer& tvb, const Format& form, const std::vector<T>& args) {
  writeType(file, tvb, form, args);
}

// A type constructor application; strictness is given when the arguments are
// written with their strictness marks.
void write_type_cons_app(File& file, OptionalBeautifulizer& tvb, const Format& form, const TypeSymbIdent& s,
                         const std::vector<AType>& args, const StrictnessList* strictness) {
  const int32_t p = form.form_properties;
  // The arguments go through one list writer whichever notation is chosen; the properties passed
  // decide on the separator and brackets. The mark is handed on unchanged, because the list
  // writer's elements shorten the path themselves.
  auto write_list = [&](int32_t props) {
    Format lf{props, form.form_mark};
    if (strictness != nullptr)
      write_args(file, tvb, lf, annotated_args(args, *strictness));
    else
      write_args(file, tvb, lf, args);
  };
  auto bracketed = [&](std::string_view open, std::string_view close) {
    file << open;
    write_list(p | cCommaSeparator);
    file << close;
  };
  std::string_view name = s.type_ident.id_name.view();
  // The special notations apply to names from the predefined module alone. The same name from
  // another module prints as an ordinary constructor.
  if (s.type_index.glob_module == cPredefinedModule) {
    static constexpr std::pair<std::string_view, std::pair<std::string_view, std::string_view>> brackets[] = {
        {"_List", {"[", "]"}},    {"_!List", {"[!", "]"}},   {"_#List", {"[#", "]"}},
        {"_List!", {"[", "!]"}},  {"_!List!", {"[!", "!]"}}, {"_#List!", {"[#", "!]"}},
        {"_Array", {"{", "}"}},   {"_!Array", {"{!", "}"}},  {"_#Array", {"{#", "}"}},
    };
    for (const auto& [special, texts] : brackets)
      if (name == special) {
        bracketed(texts.first, texts.second);
        return;
      }
    // The arity is part of the name, so "_Tuple2" gets tuple brackets when the symbol's arity is
    // 2. With another arity the test fails and the name is printed in front of its arguments.
    if (name == "_Tuple" + std::to_string(s.type_arity)) {
      bracketed("(", ")");
      return;
    }
    if (name == "_String") {
      file << "String";
      return;
    }
  }
  // A constructor without arguments needs no brackets, even where they are asked for.
  if (s.type_arity == 0) {
    file << name;
    return;
  }
  // In a bracketed place a constructor T with arguments a and b prints as (T a b), elsewhere as T
  // a b. The arguments get the bracket property in both cases, since an application among them
  // would otherwise run together with its neighbours.
  if (has(p, cBrackets)) file << "(";
  file << name << " ";
  write_list(p | cBrackets);
  if (has(p, cBrackets)) file << ")";
}

void write_function_type(File& file, OptionalBeautifulizer& tvb, const Format& form, const TFun& fun) {
  const int32_t p = form.form_properties;
  // The argument and the result are printed as a list of two with the arrow as separator, so the
  // general rules for first and last elements decide the inner brackets. The bracket property of
  // the function as a whole is used up by the parentheses written here.
  std::vector<AType> pair{fun.arg_type, fun.res_type};
  if (has(p, cBrackets)) {
    file << "(";
    write_args(file, tvb, Format{(p | cArrowSeparator) & ~cBrackets, form.form_mark}, pair);
    file << ")";
  } else {
    write_args(file, tvb, Format{p | cArrowSeparator | cBrackets, form.form_mark}, pair);
  }
}

void write_cons_var_app(File& file, OptionalBeautifulizer& tvb, const Format& form, const TConsVarApp& app) {
  const int32_t p = form.form_properties;
  if (has(p, cBrackets)) file << "(";
  writeType(file, tvb, form, app.cons_var);
  file << " ";
  // Arguments of a constructor variable are treated as those of a type constructor: separated by
  // spaces, and bracketed where they are compound.
  write_args(file, tvb, Format{p | cBrackets, form.form_mark}, app.type_args);
  if (has(p, cBrackets)) file << ")";
}

}  // namespace

void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const ConsVariable& cv) {
  // Without a beautifulizer there are no readable names, and the raw form is written. With one, a
  // TempQCV still takes the raw form; the other two kinds are looked up by cell or number.
  if (!tvb) {
    write_cons_variable(file, cv);
    return;
  }
  std::visit(overloaded{[&](const CV& v) { write_type_var_name(file, *tvb, Type(TV{v})); },
                        [&](const TempCV& v) { write_type_var_name(file, *tvb, Type(TempV{v.number})); },
                        [&](const TempQCV&) { write_cons_variable(file, cv); }},
             static_cast<const ConsVariable::Base&>(cv));
  (void)form;
}

namespace {

void write_type_at_level(File& file, OptionalBeautifulizer& tvb, const Format& form, const Type& type);

}  // namespace

// A type is printed as deeply as it nests; see with_stack_room.
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const Type& type) {
  with_stack_room([&] { write_type_at_level(file, tvb, form, type); });
}

namespace {

void write_type_at_level(File& file, OptionalBeautifulizer& tvb, const Format& form, const Type& type) {
  const int32_t p = form.form_properties;
  // Both plain variables have to be dealt with here when there is no beautifulizer, because their
  // cases in the visit below dereference tvb without a test.
  if (!tvb) {
    if (const auto* v = std::get_if<TV>(&type)) {
      write_type_var_raw(file, *v);
      return;
    }
    if (const auto* v = std::get_if<TempV>(&type)) {
      file << "v" << v->number;
      return;
    }
  }
  std::visit(
      overloaded{
          [&](const TA& t) { write_type_cons_app(file, tvb, form, t.type_symb, t.type_args, nullptr); },
          [&](const TAS& t) {
            // The strictness list is passed on only if annotations were asked for; a null pointer
            // makes the application print like a TA.
            write_type_cons_app(file, tvb, form, t.type_symb, t.type_args,
                                has(p, cAnnotated) ? &t.type_strictness.get() : nullptr);
          },
          [&](const TFun& t) { write_function_type(file, tvb, form, t); },
          [&](const TArrow&) { file << "(->)"; },
          [&](const TArrow1& t) {
            file << "((->)";
            writeType(file, tvb, form, static_cast<const AType&>(t));
            file << ")";
          },
          [&](const TConsVarApp& t) { write_cons_var_app(file, tvb, form, t); },
          [&](const TB& t) { write_basic_type(file, t.basic_type); },
          [&](const TFA& t) {
            file << "(A.";
            writeType(file, tvb, form, t.vars);
            file << ":";
            // The parentheses around the quantifier already enclose the body, so the bracket
            // property is taken off for it. The quantified variables keep the properties they came
            // with.
            writeType(file, tvb, Format{p & ~cBrackets, form.form_mark}, *t.type);
            file << ")";
          },
          [&](const GTV& t) {
            // A GTV has no raw form here, so it can be printed under a beautifulizer only. It is
            // then named through a TV of the same cell and shares that variable's name.
            if (!tvb) stop_on_type(type, "<:: (Type) (typesupport)");
            write_type_var_name(file, *tvb, Type(TV{t}));
          },
          [&](const TV&) { write_type_var_name(file, *tvb, type); },
          [&](const TempV&) { write_type_var_name(file, *tvb, type); },
          [&](const TQV& t) {
            file << "E.";
            write_type_var_raw(file, t.var);
          },
          [&](const TempQV& t) { file << "E." << t.number << " "; },
          [&](const TLifted&) { stop_on_type(type, "<:: (Type) (typesupport)"); },
          [&](const TE&) { file << "__"; }},
      static_cast<const Type::Base&>(type));
}

}  // namespace

void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const Type* type) {
  writeType(file, tvb, form, *type);
}

void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const AType& type) {
  const int32_t p = form.form_properties;
  const TypeAttribute& a = type.at_attribute;
  // Comes first because a non-unique type has nothing to show unless it may be the marked one. The
  // type keeps the incoming bracket property, as no attribute has to be set apart from it.
  if (std::holds_alternative<TA_Multi>(a)) {
    if (has(p, cMarkAttribute)) show_marked_attribute(file, tvb, form.form_mark, a);
    writeType(file, tvb, form, *type.at_type);
  } else if (has(p, cAttributed)) {
    // A written attribute binds to what follows it, so the type behind it is bracketed: u:(T a),
    // where the brackets show that u belongs to the whole application. When both properties are
    // set, cAttributed decides and no mark is written.
    write_attribute(file, tvb, a);
    writeType(file, tvb, Format{p | cBrackets, form.form_mark}, *type.at_type);
  } else if (has(p, cMarkAttribute)) {
    show_marked_attribute(file, tvb, form.form_mark, a);
    writeType(file, tvb, Format{p | cBrackets, form.form_mark}, *type.at_type);
  } else {
    writeType(file, tvb, form, *type.at_type);
  }
}

void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const type_print::SAType& type) {
  // The strictness mark stands in front of the attribute, as in !u:a.
  if (type.sat_annotation == AN_Strict) file << "!";
  writeType(file, tvb, form, type.sat_type);
}

void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const ATypeVar& var) {
  // The type written points at this local, which lives until the call returns.
  Type tv = TV{var.atv_variable};
  writeType(file, tvb, form, AType{var.atv_attribute, &tv});
}

// ---------------------------------------------------------------------------
// Function types, contexts and attribute inequalities

File& write_context_class_name(File& file, const TypeContextClass& tc_class) {
  std::visit(overloaded{[&](const TCClass& c) { file << c.glob_object.ds_ident.id_name.view(); },
                        [&](const TCGeneric& g) { file << g.gtc_class.glob_object.ds_ident.id_name.view(); }},
             static_cast<const TypeContextClass::Base&>(tc_class));
  return file;
}

void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const TypeContext& context) {
  write_context_class_name(file, context.tc_class);
  file << " ";
  writeType(file, tvb, form, context.tc_types);
}

void writeType(File& file, OptionalBeautifulizer& tvb, const Format&, const AttributeVar& var) {
  if (tvb)
    name_attribute_variable(file, *tvb, TypeAttribute(TA_Var{var}));
  else
    write_attr_var_raw(file, var);
}

void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const InequalityGroup& group) {
  writeType(file, tvb, form, group.ig_vars);
  file << " <= ";
  writeType(file, tvb, form, group.ig_demanded);
}

std::vector<InequalityGroup> group_inequalities(std::vector<AttributeVar> accumulated, const AttributeVar& demanded,
                                                const std::vector<AttrInequality>& inequalities, size_t from) {
  // Joins neighbouring inequalities with the same demanded variable. Demanded d, d, e with offered
  // x, y, z gives the group (y, x) for d and the group (z) for e. Offered variables go in front,
  // so each group lists the latest first. A demanded variable that comes back after another one
  // starts a new group.
  std::vector<InequalityGroup> groups;
  AttributeVar current = demanded;
  for (size_t i = from; i < inequalities.size(); ++i) {
    const AttrInequality& ineq = inequalities[i];
    if (ineq.ai_demanded.av_info_ptr == current.av_info_ptr) {
      accumulated.insert(accumulated.begin(), ineq.ai_offered);
    } else {
      groups.push_back(InequalityGroup{std::move(accumulated), current});
      accumulated = {ineq.ai_offered};
      current = ineq.ai_demanded;
    }
  }
  // The group in progress is closed after the loop. The result thus holds at least one group, even
  // when there were no inequalities to read.
  groups.push_back(InequalityGroup{std::move(accumulated), current});
  return groups;
}

void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const SymbolType& st) {
  const int32_t p = form.form_properties;
  // Without arguments the whole type is the result. A function type in that place is put in
  // brackets, so that a constant of type (a -> b) does not read like a function with one argument.
  if (st.st_arity == 0) {
    const bool fun_result = std::holds_alternative<TFun>(*st.st_result.at_type);
    writeType(file, tvb, Format{fun_result ? p | cBrackets : p, form.form_mark}, st.st_result);
  } else {
    if (has(p, cAnnotated))
      writeType(file, tvb, form, annotated_args(st.st_args, st.st_args_strictness));
    else
      writeType(file, tvb, form, st.st_args);
    file << " -> ";
    writeType(file, tvb, form, st.st_result);
  }
  if (!st.st_context.empty()) {
    file << " | ";
    writeType(file, tvb, Format{p | cAndSeparator, form.form_mark}, st.st_context.get());
  }
  if (has(p, cAttributed) && !st.st_attr_env.empty()) {
    // The first inequality supplies the demanded variable to start from, which is why the list was
    // tested for emptiness first.
    std::vector<InequalityGroup> groups = group_inequalities({}, st.st_attr_env.front().ai_demanded, st.st_attr_env);
    file << ", [";
    writeType(file, tvb, Format{p | cCommaSeparator, form.form_mark}, groups);
    file << "]";
  }
}

// ---------------------------------------------------------------------------
// Error headings

void errorHeading(std::string_view heading, ErrorAdmin& error) {
  // Writes the heading, the most recent position if there is one, and a colon. There is no line
  // end: the caller goes on with the message on the same line.
  error.ea_file << heading;
  if (error.ea_positions.empty()) {
    error.ea_file << ":";
  } else {
    error.ea_file << " ";
    writeIdentPos(error.ea_file, error.ea_positions.back());
    error.ea_file << ":";
  }
  // Writing a heading is what records the failure; a caller need not clear the flag itself.
  error.ea_ok = false;
}

// ---------------------------------------------------------------------------
// Substitution

namespace {

const Type* make_type(Arena& arena, Type t) { return arena.make<Type>(std::move(t)); }

std::pair<bool, std::vector<AType>> substitute_atypes(const std::vector<AType>& xs, const TypeHeaps& heaps,
                                                      Arena& arena) {
  return substitute(xs, heaps, arena);
}

std::vector<AType> appended(const std::vector<AType>& a, const std::vector<AType>& b) {
  std::vector<AType> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

std::pair<bool, const Type*> simplifyTypeApplication(const Type* type, const std::vector<AType>& args, Arena& arena) {
  // Applies a type to further arguments, as when a constructor variable turns out to be a partial
  // application. The first part of the answer is false when the type cannot take the arguments; a
  // TE then stands for the result.
  const auto n = static_cast<int32_t>(args.size());
  if (const auto* t = std::get_if<TA>(type)) {
    // The symbol is copied because the node is const and may be shared. A constructor applied to 1
    // argument that gets 2 more ends with arity 3, so arity and argument count grow together.
    TypeSymbIdent s = t->type_symb;
    s.type_arity += n;
    return {true, make_type(arena, TA{s, appended(t->type_args, args)})};
  }
  if (const auto* t = std::get_if<TAS>(type)) {
    TypeSymbIdent s = t->type_symb;
    s.type_arity += n;
    // The strictness list stays right for the old arguments, since the new ones are put behind
    // them and no position shifts.
    return {true, make_type(arena, TAS{s, appended(t->type_args, args), t->type_strictness})};
  }
  if (const auto* t = std::get_if<TConsVarApp>(type)) {
    if (!std::holds_alternative<CV>(t->cons_var)) rule_does_not_match("simplifyTypeApplication", "typesupport");
    return {true, make_type(arena, TConsVarApp{t->cons_var, appended(t->type_args, args)})};
  }
  // A plain variable becomes the constructor variable of the same cell, so an info written for it
  // reaches both forms.
  if (const auto* t = std::get_if<TV>(type)) return {true, make_type(arena, TConsVarApp{CV{*t}, args})};
  // The bare arrow takes one or two arguments: one gives a TArrow1 that waits for the result type,
  // two give a complete function. Another count stops the program.
  if (std::holds_alternative<TArrow>(*type)) {
    if (args.size() == 1) return {true, make_type(arena, TArrow1{args[0]})};
    if (args.size() == 2) return {true, make_type(arena, TFun{args[0], args[1]})};
    rule_does_not_match("simplifyTypeApplication", "typesupport");
  }
  // A TArrow1 already holds the argument type, so the single argument is the result type. More
  // than one argument would apply a function type, which is answered with false.
  if (const auto* t = std::get_if<TArrow1>(type)) {
    if (args.size() == 1) return {true, make_type(arena, TFun{static_cast<const AType&>(*t), args[0]})};
    return {false, make_type(arena, TE{})};
  }
  if (std::holds_alternative<TB>(*type) || std::holds_alternative<TFun>(*type))
    return {false, make_type(arena, TE{})};
  rule_does_not_match("simplifyTypeApplication", "typesupport");
}

std::pair<bool, const Type*> substitute_type_vars(const Type* type, const TypeHeaps& heaps, Arena& arena) {
  // The flag tells success, not change: an unbound variable comes back as itself with true. A
  // bound one gives the node in its cell, which is shared and is not substituted again, so a
  // binding must already be in its final form.
  if (const auto* t = std::get_if<TV>(type)) {
    if (const auto* b = std::get_if<TVI_Type>(&heaps.th_vars.readPtr(t->tv_info_ptr))) return {true, b->type};
    return {true, type};
  }
  if (const auto* t = std::get_if<TA>(type)) {
    auto [ok, args] = substitute_atypes(t->type_args, heaps, arena);
    return {ok, make_type(arena, TA{t->type_symb, std::move(args)})};
  }
  if (const auto* t = std::get_if<TAS>(type)) {
    auto [ok, args] = substitute_atypes(t->type_args, heaps, arena);
    return {ok, make_type(arena, TAS{t->type_symb, std::move(args), t->type_strictness})};
  }
  if (const auto* t = std::get_if<TFun>(type)) {
    // Both halves are substituted even if the first one fails, and the flags are joined
    // afterwards. The caller gets a complete node in either case.
    auto [ok1, a] = substitute(t->arg_type, heaps, arena);
    auto [ok2, r] = substitute(t->res_type, heaps, arena);
    return {ok1 && ok2, make_type(arena, TFun{std::move(a), std::move(r)})};
  }
  if (const auto* t = std::get_if<TArrow1>(type)) {
    auto [ok, a] = substitute(static_cast<const AType&>(*t), heaps, arena);
    return {ok, make_type(arena, TArrow1{std::move(a)})};
  }
  if (const auto* t = std::get_if<TConsVarApp>(type)) {
    const auto* cv = std::get_if<CV>(&t->cons_var);
    // Temporary constructor variables have no cell to look in, and the application is returned
    // whole, arguments included.
    if (cv == nullptr) return {true, type};
    const TypeVarInfo& info = heaps.th_vars.readPtr(cv->tv_info_ptr);
    const auto* b = std::get_if<TVI_Type>(&info);
    // The arguments are substituted before the binding of the head is looked at, because each
    // outcome below needs them.
    auto [ok1, args] = substitute_atypes(t->type_args, heaps, arena);
    if (b == nullptr) return {ok1, make_type(arena, TConsVarApp{t->cons_var, std::move(args)})};
    // A head bound to a temporary variable stays an application, now of the temporary constructor
    // variable with that number. Any other type goes through simplifyTypeApplication: a head bound
    // to T x applied to y gives T x y.
    if (const auto* tv = std::get_if<TempV>(b->type))
      return {ok1, make_type(arena, TConsVarApp{TempCV{tv->number}, std::move(args)})};
    auto [ok2, applied] = simplifyTypeApplication(b->type, args, arena);
    return {ok2 && ok1, applied};
  }
  return {true, type};
}

std::pair<bool, const Type*> substitute(const Type* type, const TypeHeaps& heaps, Arena& arena) {
  return substitute_type_vars(type, heaps, arena);
}

std::pair<bool, TypeAttribute> substitute(const TypeAttribute& attr, const TypeHeaps& heaps, Arena&) {
  // Unlike a type variable, an attribute variable without a binding does not stay: it becomes
  // TA_Multi, and so does TA_None. Whoever substitutes has to bind each attribute variable that is
  // to survive.
  if (const auto* v = std::get_if<TA_Var>(&attr)) {
    if (const auto* b = std::get_if<AVI_Attr>(&heaps.th_attrs.sreadPtr(v->var().av_info_ptr))) return {true, b->attribute};
    return {true, TypeAttribute(TA_Multi{})};
  }
  if (std::holds_alternative<TA_None>(attr)) return {true, TypeAttribute(TA_Multi{})};
  return {true, attr};
}

std::pair<bool, AType> substitute(const AType& type, const TypeHeaps& heaps, Arena& arena) {
  auto [ok1, a] = substitute(type.at_attribute, heaps, arena);
  auto [ok2, t] = substitute_type_vars(type.at_type, heaps, arena);
  return {ok1 && ok2, AType{std::move(a), t}};
}

std::pair<bool, AttrInequality> substitute(const AttrInequality& ineq, const TypeHeaps& heaps, Arena&) {
  // An inequality relates variables, so a binding counts only if it is itself a variable. A
  // variable bound to a constant attribute is kept as it was. The operation cannot fail, hence the
  // constant true.
  auto subst_var = [&](const AttributeVar& av) -> AttributeVar {
    if (const auto* b = std::get_if<AVI_Attr>(&heaps.th_attrs.sreadPtr(av.av_info_ptr)))
      if (const auto* v = std::get_if<TA_Var>(&b->attribute)) return *v;
    return av;
  };
  AttributeVar d = subst_var(ineq.ai_demanded);
  AttributeVar o = subst_var(ineq.ai_offered);
  return {true, AttrInequality{d, o}};
}

std::pair<bool, TypeContext> substitute(const TypeContext& context, const TypeHeaps& heaps, Arena& arena) {
  // Only the types are rewritten. The class and the context's own variable are taken over as they
  // are.
  auto [ok, types] = substitute(context.tc_types, heaps, arena);
  return {ok, TypeContext{context.tc_class, std::move(types), context.tc_var}};
}

// ---------------------------------------------------------------------------
// Instantiation of type definitions

namespace {

template <class A, class B>
void check_same_length(const std::vector<A>& formal, const std::vector<B>& actual) {
  if (formal.size() > actual.size()) stop("fold_st2: first argument list contains more elements");
  if (formal.size() < actual.size()) stop("fold_st2: second argument list contains more elements");
}

}  // namespace

void fold_st2(const TypeAttribute& formal_root, const TypeAttribute& actual_root,
              const std::vector<ATypeVar>& formal_args, const std::vector<AType>& actual_args, TypeHeaps& heaps) {
  // The bindings are written into the cells of the definition itself, so they are seen by every
  // use of its right-hand side until clear_type_def_arg_infos takes them out.
  if (const auto* v = std::get_if<TA_Var>(&formal_root)) heaps.th_attrs.writePtr(v->var().av_info_ptr, AVI_Attr{actual_root});
  check_same_length(formal_args, actual_args);
  // The arguments are bound from last to first. Were a cell to occur twice among the formal
  // arguments, the binding of its first occurrence would be the one left.
  for (size_t i = formal_args.size(); i-- > 0;) {
    const ATypeVar& formal = formal_args[i];
    const AType& actual = actual_args[i];
    if (const auto* v = std::get_if<TA_Var>(&formal.atv_attribute))
      heaps.th_attrs.writePtr(v->var().av_info_ptr, AVI_Attr{actual.at_attribute});
    heaps.th_vars.writePtr(formal.atv_variable.tv_info_ptr, TVI_Type{actual.at_type});
  }
}

void clear_type_def_arg_infos(const TypeAttribute& formal_root, const std::vector<ATypeVar>& formal_args,
                              TypeHeaps& heaps) {
  // The cells are emptied, not put back to what they held before the binding. A caller that keeps
  // other infos in these cells loses them.
  if (const auto* v = std::get_if<TA_Var>(&formal_root)) heaps.th_attrs.writePtr(v->var().av_info_ptr, AVI_Empty{});
  for (const ATypeVar& formal : formal_args) {
    if (const auto* v = std::get_if<TA_Var>(&formal.atv_attribute))
      heaps.th_attrs.writePtr(v->var().av_info_ptr, AVI_Empty{});
    heaps.th_vars.writePtr(formal.atv_variable.tv_info_ptr, TVI_Empty{});
  }
}

std::pair<bool, const Type*> substituteType(const TypeAttribute& formal_root, const TypeAttribute& actual_root,
                                            const std::vector<ATypeVar>& formal_args,
                                            const std::vector<AType>& actual_args, const Type* rhs,
                                            TypeHeaps& heaps, Arena& arena) {
  // Expands a definition for given arguments: with formal argument a, actual argument Int and
  // right-hand side T a, the result is T Int. The bindings have to exist during the substitution
  // alone; cleared afterwards, they cannot leak into the next expansion of the same definition.
  // The clearing also happens when the substitution answers false.
  fold_st2(formal_root, actual_root, formal_args, actual_args, heaps);
  auto result = substitute_type_vars(rhs, heaps, arena);
  clear_type_def_arg_infos(formal_root, formal_args, heaps);
  return result;
}

void bindInstances(const std::vector<AType>& patterns, const std::vector<AType>& instances, TypeVarHeap& th_vars,
                   Arena& arena) {
  // Patterns and instances go in pairs, so the lists must be equally long; a difference stops the
  // program. The attributes of the pairs are not looked at.
  if (patterns.size() != instances.size()) rule_does_not_match("bindInstances;424", "typesupport");
  for (size_t i = 0; i < patterns.size(); ++i)
    bindInstances(patterns[i].at_type, instances[i].at_type, th_vars, arena);
}

void bindInstances(const Type* pattern, const Type* instance, TypeVarHeap& th_vars, Arena& arena) {
  auto mismatch = [] { rule_does_not_match("bindInstances;224", "typesupport"); };
  auto bind_var = [&](const TypeVar& tv, auto make_instance) {
    // The first binding of a variable wins, and later occurrences are neither compared nor stored.
    // For the pattern a -> a and the instance Int -> Bool, a is bound to Int and Bool is passed
    // over. Cells that still hold a TVI_Type from earlier use would keep it, so they must be
    // emptied before matching begins.
    if (!std::holds_alternative<TVI_Type>(th_vars.readPtr(tv.tv_info_ptr)))
      th_vars.writePtr(tv.tv_info_ptr, TVI_Type{make_instance()});
  };
  if (const auto* p = std::get_if<TV>(pattern)) {
    bind_var(*p, [&] { return instance; });
    return;
  }
  // Makes TA and TAS interchangeable: the strictness of an application plays no part in the
  // matching.
  auto app_args = [](const Type* t) -> const std::vector<AType>* {
    if (const auto* a = std::get_if<TA>(t)) return &a->type_args;
    if (const auto* a = std::get_if<TAS>(t)) return &a->type_args;
    return nullptr;
  };
  if (const auto* pargs = app_args(pattern)) {
    const auto* iargs = app_args(instance);
    if (iargs == nullptr) mismatch();
    // The constructors of the two applications are not compared; the match relies on the caller
    // pairing types of the same shape. A differing number of arguments does stop.
    bindInstances(*pargs, *iargs, th_vars, arena);
    return;
  }
  if (const auto* p = std::get_if<TFun>(pattern)) {
    const auto* i = std::get_if<TFun>(instance);
    if (i == nullptr) mismatch();
    bindInstances(p->arg_type.at_type, i->arg_type.at_type, th_vars, arena);
    bindInstances(p->res_type.at_type, i->res_type.at_type, th_vars, arena);
    return;
  }
  if (const auto* p = std::get_if<TArrow1>(pattern)) {
    const auto* i = std::get_if<TArrow1>(instance);
    if (i == nullptr) mismatch();
    bindInstances(p->at_type, i->at_type, th_vars, arena);
    return;
  }
  if (std::holds_alternative<TB>(*pattern)) {
    // Any basic type matches any other, as there is no variable in either to bind.
    if (!std::holds_alternative<TB>(*instance)) mismatch();
    return;
  }
  if (const auto* p = std::get_if<TFA>(pattern)) {
    const auto* i = std::get_if<TFA>(instance);
    if (i == nullptr) mismatch();
    bindInstances(p->type, i->type, th_vars, arena);
    return;
  }
  if (const auto* p = std::get_if<TConsVarApp>(pattern)) {
    const auto* i = std::get_if<TConsVarApp>(instance);
    if (i == nullptr) mismatch();
    const auto* pv = std::get_if<CV>(&p->cons_var);
    const auto* iv = std::get_if<CV>(&i->cons_var);
    if (pv == nullptr || iv == nullptr) mismatch();
    // The binding must be a type, so the instance's constructor variable is wrapped in a new TV of
    // the same cell. The node is made only if the variable is still unbound.
    bind_var(*pv, [&] { return make_type(arena, TV{*iv}); });
    bindInstances(p->type_args, i->type_args, th_vars, arena);
    return;
  }
  mismatch();
}

// ---------------------------------------------------------------------------
// Removal of strictness annotations

std::pair<bool, AType> strip_atype_strictness(const AType& type, Arena& arena) {
  // The flag tells whether anything was removed. When it is false the same type comes back, so
  // callers can keep their own node and an unannotated type costs no memory in the arena.
  auto [changed, t] = strip_type_strictness(type.at_type, arena);
  if (!changed) return {false, type};
  return {true, AType{type.at_attribute, t}};
}

std::pair<bool, std::vector<AType>> strip_atypes_strictness(const std::vector<AType>& types, Arena& arena) {
  bool changed = false;
  std::vector<AType> out;
  out.reserve(types.size());
  for (const AType& t : types) {
    auto [c, t1] = strip_atype_strictness(t, arena);
    changed = changed || c;
    out.push_back(std::move(t1));
  }
  // The list built on the way is dropped when no element changed, and the caller gets the original
  // elements.
  if (!changed) return {false, types};
  return {true, std::move(out)};
}

std::pair<bool, const Type*> strip_type_strictness(const Type* type, Arena& arena) {
  if (const auto* t = std::get_if<TFun>(type)) {
    auto [c1, a] = strip_atype_strictness(t->arg_type, arena);
    auto [c2, r] = strip_atype_strictness(t->res_type, arena);
    if (!c1 && !c2) return {false, type};
    return {true, make_type(arena, TFun{std::move(a), std::move(r)})};
  }
  if (const auto* t = std::get_if<TArrow1>(type)) {
    auto [c, a] = strip_atype_strictness(*t, arena);
    if (!c) return {false, type};
    return {true, make_type(arena, TArrow1{std::move(a)})};
  }
  if (const auto* t = std::get_if<TA>(type)) {
    auto [c, args] = strip_atypes_strictness(t->type_args, arena);
    if (!c) return {false, type};
    return {true, make_type(arena, TA{t->type_symb, std::move(args)})};
  }
  if (const auto* t = std::get_if<TAS>(type)) {
    auto [c, args] = strip_atypes_strictness(t->type_args, arena);
    // A TAS counts as changed even if its arguments did not change, because the node itself
    // carries the strictness and turns into a TA. The flag of the arguments is therefore not
    // consulted.
    return {true, make_type(arena, TA{t->type_symb, std::move(args)})};
  }
  if (const auto* t = std::get_if<TConsVarApp>(type)) {
    auto [c, args] = strip_atypes_strictness(t->type_args, arena);
    if (!c) return {false, type};
    return {true, make_type(arena, TConsVarApp{t->cons_var, std::move(args)})};
  }
  return {false, type};
}

std::pair<bool, SymbolType> strip_symbol_type_strictness(const SymbolType& st, Arena& arena) {
  auto [c1, args] = strip_atypes_strictness(st.st_args, arena);
  auto [c2, result] = strip_atype_strictness(st.st_result, arena);
  // The types changed somewhere inside. The strictness of the arguments of the symbol itself is
  // taken off in the same copy.
  if (c1 || c2) {
    SymbolType out = st;
    out.st_args = std::move(args);
    out.st_result = std::move(result);
    out.st_args_strictness = NotStrict();
    return {true, std::move(out)};
  }
  // The types are free of annotations, but the symbol's own argument list may still have strict
  // positions. Both sources have to be checked before the answer can be false.
  if (!strictness_list_none_strict(st.st_args_strictness)) {
    SymbolType out = st;
    out.st_args_strictness = NotStrict();
    return {true, std::move(out)};
  }
  return {false, st};
}

// ---------------------------------------------------------------------------
// Traversals of type variables

namespace {

void perform_on_type_vars_at_level(const TypeVarAction& action, const Type& type) {
  // Every case passes on to parts that are AType values where there are any, since the action
  // needs an attribute next to the variable. For a function the argument is visited before the
  // result, and for an application of a constructor variable the arguments before the variable.
  std::visit(overloaded{[&](const TA& t) { performOnTypeVars(action, t.type_args); },
                        [&](const TAS& t) { performOnTypeVars(action, t.type_args); },
                        [&](const TFun& t) {
                          performOnTypeVars(action, t.arg_type);
                          performOnTypeVars(action, t.res_type);
                        },
                        [&](const TArrow1& t) { performOnTypeVars(action, static_cast<const AType&>(t)); },
                        [&](const TConsVarApp& t) {
                          performOnTypeVars(action, t.type_args);
                          performOnTypeVars(action, t.cons_var);
                        },
                        [&](const TFA& t) { performOnTypeVars(action, *t.type); },
                        [&](const auto&) {}},
             static_cast<const Type::Base&>(type));
}

}  // namespace

void performOnTypeVars(const TypeVarAction& action, const AType& type) {
  const Type& t = *type.at_type;
  // The action runs here rather than at the Type level, because the attribute is known only in
  // this place. The three kinds of variable are given to the action alike, as the TypeVar
  // underneath.
  if (const auto* v = std::get_if<TV>(&t)) return action(type.at_attribute, *v);
  if (const auto* v = std::get_if<GTV>(&t)) return action(type.at_attribute, *v);
  if (const auto* v = std::get_if<TQV>(&t)) return action(type.at_attribute, v->var);
  performOnTypeVars(action, t);
}

void performOnTypeVars(const TypeVarAction& action, const Type& type) {
  // A type nests as deeply as its program makes it.
  with_stack_room([&] { perform_on_type_vars_at_level(action, type); });
}

void performOnTypeVars(const TypeVarAction& action, const ConsVariable& cv) {
  const auto* v = std::get_if<CV>(&cv);
  // A temporary constructor variable has no TypeVar to hand to the action, so reaching one stops
  // the program. The action receives TA_Multi because a constructor variable carries no attribute
  // of its own.
  if (v == nullptr) rule_does_not_match("performOnTypeVars;39", "typesupport");
  action(TypeAttribute(TA_Multi{}), *v);
}

// ---------------------------------------------------------------------------
// Traversals of attribute variables

void performOnAttrVars(const AttrVarAction& action, const AType& type) {
  // The attribute of a type is visited before those inside it. make_final_symbol_type depends on
  // this order, since it numbers variables as they are met.
  if (const auto* v = std::get_if<TA_Var>(&type.at_attribute))
    action(*v);
  else if (const auto* r = std::get_if<TA_RootVar>(&type.at_attribute))
    action(r->var());
  performOnAttrVars(action, *type.at_type);
}

void performOnAttrVars(const AttrVarAction& action, const Type& type) {
  // A type nests as deeply as its program makes it.
  with_stack_room([&] {
    // An application passes its arguments on. The constructor variable of a TConsVarApp has no
    // attribute and is left out, and so are the variables bound by a quantifier.
    std::visit(overloaded{[&](const TA& t) { performOnAttrVars(action, t.type_args); },
                          [&](const TAS& t) { performOnAttrVars(action, t.type_args); },
                          [&](const TFun& t) {
                            performOnAttrVars(action, t.arg_type);
                            performOnAttrVars(action, t.res_type);
                          },
                          [&](const TArrow1& t) { performOnAttrVars(action, static_cast<const AType&>(t)); },
                          [&](const TConsVarApp& t) { performOnAttrVars(action, t.type_args); },
                          [&](const TFA& t) { performOnAttrVars(action, *t.type); },
                          [&](const auto&) {}},
               static_cast<const Type::Base&>(type));
  });
}

void assign_number_to_unencountered_attr_var(const AttributeVar& av, AttrVarNumbering& state, AttrVarHeap& th_attrs) {
  // An empty cell means not met yet. Meeting u, v, u gives u number 0 and v number 1; the third
  // visit finds an info and changes nothing. The cells have to be emptied before a numbering
  // starts, or old infos would hide variables from it.
  if (!std::holds_alternative<AVI_Empty>(th_attrs.readPtr(av.av_info_ptr))) return;
  th_attrs.writePtr(av.av_info_ptr, AVI_Attr{TypeAttribute(TA_TempVar{state.next})});
  state.next += 1;
  // The latest variable goes in front, so the list runs from the highest number down. Reading it
  // backwards gives a table indexed by number.
  state.numbered.insert(state.numbered.begin(), av);
}

void initializeToAVI_Empty(const AttributeVar& av, AttrVarHeap& th_attrs) { th_attrs.writePtr(av.av_info_ptr, AVI_Empty{}); }

void initializeToTVI_Empty(const TypeAttribute&, const TypeVar& tv, TypeVarHeap& th_vars) {
  th_vars.writePtr(tv.tv_info_ptr, TVI_Empty{});
}

bool inequality_has_unnumbered_var(const AttributeVar& demanded, const AttributeVar& offered, bool flag,
                                   const AttrVarHeap& th_attrs) {
  // A step of a fold over inequalities: once the flag is true it stays true, and otherwise an
  // empty cell on either side sets it.
  return std::holds_alternative<AVI_Empty>(th_attrs.sreadPtr(offered.av_info_ptr)) ||
         std::holds_alternative<AVI_Empty>(th_attrs.sreadPtr(demanded.av_info_ptr)) || flag;
}

void accum_unencountered_type_var(const TypeVar& tv, std::vector<TypeVar>& found, TypeVarHeap& th_vars) {
  // TVI_Used marks a variable that is already in the list, so each one is collected once, the
  // latest in front. The marks are left in the cells, and a second collection would find nothing
  // until they are emptied.
  const TypeVarInfo& info = th_vars.readPtr(tv.tv_info_ptr);
  if (std::holds_alternative<TVI_Empty>(info)) {
    found.insert(found.begin(), TypeVar{tv.tv_name, tv.tv_info_ptr});
    th_vars.writePtr(tv.tv_info_ptr, TVI_Used{});
  } else if (!std::holds_alternative<TVI_Used>(info)) {
    rule_does_not_match("<case expression> [line: 0];196211;557", "typesupport");
  }
}

void accum_unencountered_attr_var(const AttributeVar& av, std::vector<AttributeVar>& found, AttrVarHeap& th_attrs) {
  // Works as for type variables: the cell goes from AVI_Empty to AVI_Used when the variable is
  // collected. Any third kind of info means the cells were not prepared, and the program stops.
  const AttrVarInfo& info = th_attrs.readPtr(av.av_info_ptr);
  if (std::holds_alternative<AVI_Empty>(info)) {
    found.insert(found.begin(), AttributeVar{av.av_name, av.av_info_ptr});
    th_attrs.writePtr(av.av_info_ptr, AVI_Used{});
  } else if (!std::holds_alternative<AVI_Used>(info)) {
    rule_does_not_match("<case expression> [line: 0];197611;558", "typesupport");
  }
}

// ---------------------------------------------------------------------------
// Names of generated functions

std::string generated_function_kind(std::string_view prefix) {
  // The fixed prefixes are compared whole before the first letter is looked at. Thus "_c" is a
  // case, while a prefix that begins with 'c' itself is a comprehension.
  if (prefix == "_c") return "case";
  if (prefix == "_g") return "guard";
  if (prefix == "_f") return "filter";
  if (prefix == "_if") return "if";
  if (prefix == "\\") return "lambda";
  if (!prefix.empty() && prefix.front() == 'c') return "comprehension";
  if (!prefix.empty() && prefix.front() == 'g') return "generator";
  stop("fatal error 21 in typesupport");
}

std::string GeneratedName::kind() const { return generated_function_kind(prefix); }

namespace {
// A decimal number with an optional sign; anything else reads as 0.
int32_t read_line_number(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    i = 1;
  }
  // Reached with an empty text or with a sign and no digits, both of which read as 0.
  if (i == text.size()) return 0;
  // Unsigned arithmetic lets a number that is too long wrap around instead of overflowing a signed
  // one: 4294967297 reads as 1. One character that is not a digit makes the whole text 0, so "12x"
  // does not read as 12.
  uint32_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return static_cast<int32_t>(negative ? 0u - n : n);
}
}  // namespace

Optional<GeneratedName> split_generated_name(std::string_view name) {
  // The form is prefix;number with an optional further part: "_c;12;7" gives the prefix "_c" and
  // the number 12. Without a second semicolon the number runs to the end of the name. A name
  // without any semicolon was not generated in this form and gives No.
  const size_t i = name.find(';');
  if (i == std::string_view::npos) return No;
  size_t j = name.find(';', i + 1);
  if (j == std::string_view::npos) j = name.size();
  return GeneratedName{std::string(name.substr(0, i)), read_line_number(name.substr(i + 1, j - i - 1))};
}

// ---------------------------------------------------------------------------
// Substitution in case types and rewriting of a function's expression types

std::pair<bool, CaseType> substitute_case_type(const CaseType& ct, const TypeHeaps& heaps, Arena& arena) {
  // All three parts are substituted whatever the flags say, so the case type returned is complete
  // even when the answer is false.
  auto [ok1, pattern] = substitute(ct.ct_pattern_type, heaps, arena);
  auto [ok2, result] = substitute(ct.ct_result_type, heaps, arena);
  auto [ok3, cons] = substitute(ct.ct_cons_types, heaps, arena);
  return {ok1 && ok2 && ok3, CaseType{std::move(pattern), std::move(result), std::move(cons)}};
}

void bind_type_vars_and_instances(const SymbolType& st1, const SymbolType& st2, const std::vector<ExprInfoPtr>& exprs,
                                  TypeHeaps& heaps, ExpressionHeap& expr_heap, Arena& arena) {
  // Bindings left from earlier use would win over the new ones in bindInstances, so the cells of
  // st1 are emptied first. The matching binds type variables only; attribute variables of st1 stay
  // empty, and the substitution below turns them into TA_Multi.
  for (const AttributeVar& av : st1.st_attr_vars) heaps.th_attrs.writePtr(av.av_info_ptr, AVI_Empty{});
  for (const TypeVar& tv : st1.st_vars) heaps.th_vars.writePtr(tv.tv_info_ptr, TVI_Empty{});
  check_same_length(st1.st_args, st2.st_args);
  // The arguments are matched from last to first. A variable that occurs in more than one of them
  // takes its instance from the last one, and the result type binds those still unbound.
  for (size_t i = st1.st_args.size(); i-- > 0;) {
    const Type* p = st1.st_args[i].at_type;
    const Type* t = st2.st_args[i].at_type;
    const auto* pq = std::get_if<TFA>(p);
    const auto* tq = std::get_if<TFA>(t);
    // When both sides are quantified, their bodies are matched. The bound variables get their
    // cells emptied here, as the list emptied above is that of the symbol type, which need not
    // contain them.
    if (pq != nullptr && tq != nullptr) {
      for (const ATypeVar& v : pq->vars) {
        heaps.th_vars.writePtr(v.atv_variable.tv_info_ptr, TVI_Empty{});
        if (const auto* a = std::get_if<TA_Var>(&v.atv_attribute)) heaps.th_attrs.writePtr(a->var().av_info_ptr, AVI_Empty{});
      }
      bindInstances(pq->type, tq->type, heaps.th_vars, arena);
    } else {
      bindInstances(p, t, heaps.th_vars, arena);
    }
  }
  bindInstances(st1.st_result.at_type, st2.st_result.at_type, heaps.th_vars, arena);
  // Each expression type is rewritten from the variables of st1 to the instances of st2. The new
  // value is computed completely before writePtr, because the info read refers to the cell being
  // overwritten. The success flags of the substitutions are dropped.
  for (const ExprInfoPtr& ptr : exprs) {
    const ExprInfo& info = expr_heap.readPtr(ptr);
    if (const auto* c = std::get_if<EI_CaseType>(&info)) {
      CaseType ct = substitute_case_type(*c->type, heaps, arena).second;
      expr_heap.writePtr(ptr, ExprInfo(EI_CaseType{std::move(ct)}));
    } else if (const auto* l = std::get_if<EI_LetType>(&info)) {
      std::vector<AType> types = substitute(l->types, heaps, arena).second;
      expr_heap.writePtr(ptr, ExprInfo(EI_LetType{std::move(types)}));
    } else if (const auto* d = std::get_if<EI_DictionaryType>(&info)) {
      const Type* type = substitute_type_vars(d->type, heaps, arena).second;
      expr_heap.writePtr(ptr, ExprInfo(EI_DictionaryType{type}));
    } else {
      rule_does_not_match("<case expression> [line: 0];58711;554", "typesupport");
    }
  }
}

// ---------------------------------------------------------------------------
// Coercion trees

namespace {

CT_Slot& tree_at(CoercionTrees& trees, int32_t i) {
  return at(trees, i);
}

}  // namespace

Coercions new_coercions(int32_t n) {
  Coercions c;
  // The two arrays have the same length, one slot per attribute number. For n of 0 or less both
  // stay empty, and no negative size reaches resize.
  if (n > 0) {
    c.coer_demanded.resize(static_cast<size_t>(n));
    c.coer_offered.resize(static_cast<size_t>(n));
  }
  return c;
}

Coercions coercions_from_attr_inequalities(int32_t n, const std::vector<AttrCoercion>& coercions) {
  Coercions out = new_coercions(n);
  for (const AttrCoercion& ac : coercions) add_attribute_coercion(ac.ac_offered, ac.ac_demanded, out);
  return out;
}

namespace {

// Hangs right below the largest key of left, in place. Both trees are owned
// by their slots, so nothing is copied; see Note [Coercion trees are owned,
// not shared] in coercions.cpp.
void right_insert_in_place(CoercionTree& left, CoercionTree right) {
  // With nothing on the left, the right tree is the whole result. Otherwise every key of right
  // must be larger than those of left, or the tree would no longer be in search order; without_top
  // meets this, since it joins the two subtrees of one node.
  if (ct_holds<CT_Empty>(left)) {
    left = std::move(right);
    return;
  }
  auto* n = ct_get_if<CT_Node>(&left);
  if (n == nullptr) rule_does_not_match("rightInsert;155", "typesupport");
  // Done before the tree below this node changes, so that no index made for the old contents is
  // consulted afterwards.
  drop_coercion_index(*n);
  for (;;) {
    if (n->right.empty()) {
      n->right = CT_Link(std::move(right));
      return;
    }
    n = ct_get_if<CT_Node>(n->right.mutable_tree());
    if (n == nullptr) rule_does_not_match("rightInsert;155", "typesupport");
  }
}

// The node's place goes to its left subtree with its right subtree below
// that one's largest key.
CoercionTree without_top(CT_Node& n) {
  // Removing 5 from a tree with 2 and 3 on its left and 8 on its right leaves 2 and 3 with 8 below
  // 3. Both subtrees are moved out of the node, which must not be read as a tree again.
  CoercionTree left = n.left.take();
  right_insert_in_place(left, n.right.take());
  return left;
}

void remove_node_in_place(int32_t key, CoercionTree& tree) {
  if (ct_holds<CT_Empty>(tree)) return;
  auto* root = ct_get_if<CT_Node>(&tree);
  if (root == nullptr) rule_does_not_match("removeNode", "typesupport");
  if (root->key == key) {
    // The new tree is finished before the assignment, because the root being taken apart lives
    // inside the tree that is assigned to.
    CoercionTree rest = without_top(*root);
    tree = std::move(rest);
    return;
  }
  CT_Node* at = root;
  for (;;) {
    // The key differs from the one at this node, so the side is decided by the comparison. The
    // reference to the link is kept, as it is the place where a replacement has to go.
    CT_Link& next = key < at->key ? at->left : at->right;
    if (next.empty()) return;
    // A leaf held in its link is read where it is: see Note [A link holds
    // a leaf in itself] in coercions.cpp.
    if (next.holds_leaf()) {
      if (next.leaf_key() == key) {
        drop_coercion_index(*root);
        next = CT_Link();
      }
      return;
    }
    auto* n = ct_get_if<CT_Node>(next.mutable_tree());
    if (n == nullptr) rule_does_not_match("removeNode", "typesupport");
    if (n->key == key) {
      // The index belongs to the root, not to the node found, so the root was remembered on the
      // way down. It is left alone when the key turns out to be absent.
      drop_coercion_index(*root);
      // The node lives inside the link, so the replacement is built as a temporary first and moved
      // in afterwards.
      next = CT_Link(without_top(*n));
      return;
    }
    at = n;
  }
}

// A slot's set is taken out for the removal and put back: see Note [A
// slot of the store is 8 bytes] in coercions.cpp.
void remove_node_in_place(int32_t key, CT_Slot& slot) {
  // An empty slot has nothing to remove. Any other content that is not a node stops the program,
  // since a removal from it has no meaning.
  if (!ct_holds<CT_Node>(slot)) {
    if (!ct_holds<CT_Empty>(slot)) rule_does_not_match("removeNode", "typesupport");
    return;
  }
  CoercionTree tree = slot.take();
  remove_node_in_place(key, tree);
  slot = std::move(tree);
}

// The keys in ascending order from the subtree at.
std::vector<int32_t> keys_in_order(CT_Sub at) {
  std::vector<int32_t> keys;
  // An explicit stack holds the nodes whose key is still to come, so a deep tree does not deepen
  // the call stack. For 5 with 2 on the left and 8 on the right, 5 and 2 are stacked, 2 is taken,
  // then 5, and then its right subtree gives 8.
  std::vector<CT_Sub> spine;
  for (;;) {
    while (at.is_node()) {
      spine.push_back(at);
      at = at.left();
    }
    if (spine.empty()) return keys;
    const CT_Sub n = spine.back();
    spine.pop_back();
    keys.push_back(n.key());
    at = n.right();
  }
}

}  // namespace

CoercionTree rightInsert(const CoercionTree& left, const CoercionTree& right) {
  // Works on a copy and leaves both arguments unchanged, unlike the in-place form used inside the
  // larger operations.
  CoercionTree tree = left;
  right_insert_in_place(tree, right);
  return tree;
}

CoercionTree removeNode(int32_t key, const CoercionTree& tree) {
  CoercionTree t = tree;
  remove_node_in_place(key, t);
  return t;
}

std::vector<int32_t> flattenCoercionTree(const CoercionTree& tree) { return keys_in_order(CT_Sub(tree)); }

std::vector<int32_t> flattenCoercionTree(const CT_Slot& slot) { return keys_in_order(CT_Sub(slot)); }

std::vector<int32_t> flatten_coercion_tree_at(int32_t i, CoercionTrees& trees) {
  CT_Slot& t = tree_at(trees, i);
  std::vector<int32_t> keys = flattenCoercionTree(t);
  // Reading has a side effect: a slot that holds something other than a node yields no keys and is
  // set to CT_Empty. A decided attribute thereby turns into an empty set, and later removals in
  // that slot find a state they accept.
  if (!ct_holds<CT_Node>(t)) t = CT_Empty{};
  return keys;
}

void remove_inequality(int32_t o, int32_t d, Coercions& coercions) {
  // Each inequality is stored twice: coer_offered at d holds o, and coer_demanded at o holds d.
  // Both entries have to go together, or the two directions would disagree.
  remove_node_in_place(o, tree_at(coercions.coer_offered, d));
  remove_node_in_place(d, tree_at(coercions.coer_demanded, o));
}

Coercions copy_coercions_eliminating_vars(const CoercionTrees& relation, const std::vector<int32_t>& vars) {
  const auto n = static_cast<int32_t>(relation.size());
  Coercions c = new_coercions(n);
  // The copy is built from the keys of the given relation, read as offered to demanded, and fills
  // both directions anew. A slot that is not a node contributes nothing.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j : flattenCoercionTree(relation[static_cast<size_t>(i)])) add_attribute_coercion(i, j, c);
  // Removes a variable and keeps what held through it: from 0 to 1 and 1 to 2, eliminating 1
  // leaves 0 to 2. Both neighbour lists are read before any slot is cleared, as they are needed
  // for the new pairs. A later variable in the list already sees the pairs that an earlier one
  // added.
  for (int32_t v : vars) {
    std::vector<int32_t> demanded = flatten_coercion_tree_at(v, c.coer_demanded);
    std::vector<int32_t> offered = flatten_coercion_tree_at(v, c.coer_offered);
    tree_at(c.coer_offered, v) = CT_Empty{};
    for (int32_t j : demanded) {
      remove_node_in_place(v, tree_at(c.coer_offered, j));
    }
    tree_at(c.coer_demanded, v) = CT_Empty{};
    for (int32_t k : offered) {
      remove_node_in_place(v, tree_at(c.coer_demanded, k));
    }
    for (int32_t k : offered)
      for (int32_t j : demanded) add_attribute_coercion(k, j, c);
  }
  return c;
}

// ---------------------------------------------------------------------------
// Final function types

namespace {

bool is_type_variable(const Type& t) {
  return std::holds_alternative<TV>(t) || std::holds_alternative<GTV>(t) || std::holds_alternative<TQV>(t);
}

// The number the numbering gave an attribute variable.
int32_t final_attr_number(const AttributeVar& av, const AttrVarHeap& th_attrs, bool demanded_side) {
  // Expects the cell in the state the numbering left: AVI_Attr around a TA_TempVar. The flag for
  // the demanded side has no influence on the result and just selects the text used when the
  // program stops.
  const auto* attr = std::get_if<AVI_Attr>(&th_attrs.sreadPtr(av.av_info_ptr));
  if (attr == nullptr) rule_does_not_match(demanded_side ? "_match4" : "_match2", "typesupport");
  const auto* temp = std::get_if<TA_TempVar>(&attr->attribute);
  if (temp == nullptr) rule_does_not_match(demanded_side ? "_match5" : "_match3", "typesupport");
  return temp->number;
}

void collect_implicit_inequalities(const Type& type, std::vector<AttrInequality>& out);

void collect_implicit_inequalities(const AType& type, std::vector<AttrInequality>& out) {
  if (const auto* u = std::get_if<TA_Var>(&type.at_attribute)) {
    const TypeSymbIdent* symb = nullptr;
    const std::vector<AType>* args = nullptr;
    if (const auto* t = std::get_if<TA>(type.at_type)) {
      symb = &t->type_symb;
      args = &t->type_args;
    } else if (const auto* t = std::get_if<TAS>(type.at_type)) {
      symb = &t->type_symb;
      args = &t->type_args;
    }
    if (symb != nullptr) {
      // Bit k of tsp_int tells whether argument k propagates its attribute. With the mask binary
      // 10 and the type u:(T v:a w:b), only the second argument counts, which gives the inequality
      // with w demanded and u offered. The mask runs out after 32 arguments, and those beyond
      // count as not propagating.
      auto mask = static_cast<uint32_t>(symb->type_prop.tsp_int);
      for (const AType& arg : *args) {
        if ((mask & 1u) != 0)
          if (const auto* v = std::get_if<TA_Var>(&arg.at_attribute)) out.push_back(AttrInequality{*v, *u});
        mask >>= 1;
      }
    }
  }
  // The inner types are visited whatever the attribute here was: a type without an attribute
  // variable can still contain types that have one.
  collect_implicit_inequalities(*type.at_type, out);
}

void collect_implicit_inequalities(const Type& type, std::vector<AttrInequality>& out) {
  auto each = [&](const std::vector<AType>& args) {
    for (const AType& a : args) collect_implicit_inequalities(a, out);
  };
  // A written type can be as deep as a chain of synonyms is long.
  with_stack_room([&] {
    std::visit(overloaded{[&](const TA& t) { each(t.type_args); },
                          [&](const TAS& t) { each(t.type_args); },
                          [&](const TFun& t) {
                            collect_implicit_inequalities(t.arg_type, out);
                            collect_implicit_inequalities(t.res_type, out);
                          },
                          [&](const TArrow1& t) { collect_implicit_inequalities(static_cast<const AType&>(t), out); },
                          [&](const TConsVarApp& t) { each(t.type_args); },
                          [&](const TFA& t) { collect_implicit_inequalities(*t.type, out); },
                          [&](const auto&) {}},
               static_cast<const Type::Base&>(type));
  });
}

// Whether d can be reached from the other demanded variables of o.
bool coercion_path_exists(int32_t d, int32_t o, Coercions& coercions, std::vector<bool>& marks) {
  std::vector<int32_t> start = flatten_coercion_tree_at(o, coercions.coer_demanded);
  // The direct step to d is left out, because the question is whether the inequality from o to d
  // also follows without it. With 0 to 1, 1 to 2 and 0 to 2, asking for d = 2 and o = 0 starts
  // from 1 alone and reaches 2.
  if (auto it = std::find(start.begin(), start.end(), d); it != start.end()) start.erase(it);
  // The work list with its first element at the back.
  std::vector<int32_t> work(start.rbegin(), start.rend());
  while (!work.empty()) {
    const int32_t x = work.back();
    work.pop_back();
    if (x == d) return true;
    // Marking a number when it is handled makes a cycle end. The marks must be false on entry and
    // cover all numbers; they are left set, so the caller clears them between questions.
    marks[static_cast<size_t>(x)] = true;
    for (int32_t y : flatten_coercion_tree_at(x, coercions.coer_demanded))
      if (!marks[static_cast<size_t>(y)]) work.push_back(y);
  }
  return false;
}

void count_attr_var_occurrences(const Type& type, AttrVarHeap& th_attrs);

void count_attr_var_occurrences(const AType& type, AttrVarHeap& th_attrs) {
  if (const auto* v = std::get_if<TA_Var>(&type.at_attribute)) {
    const auto* count = std::get_if<AVI_Count>(&th_attrs.readPtr(v->var().av_info_ptr));
    if (count == nullptr) rule_does_not_match("count_attr_var_occurrences", "typesupport");
    // The size of the count is the number of occurrences, and its sign tells where they are: zero
    // or negative while the variable was met on type variables only, positive once it was met on
    // another type. Two type variables give -1 and -2, a following application gives 1 - (-2) = 3,
    // and from there each occurrence adds 1.
    const int32_t c = count->count;
    int32_t next;
    if (is_type_variable(*type.at_type))
      next = c <= 0 ? c - 1 : c + 1;
    else
      next = c <= 0 ? 1 - c : c + 1;
    th_attrs.writePtr(v->var().av_info_ptr, AVI_Count{next});
  }
  count_attr_var_occurrences(*type.at_type, th_attrs);
}

void count_attr_var_occurrences(const Type& type, AttrVarHeap& th_attrs) {
  auto each = [&](const std::vector<AType>& args) {
    for (const AType& a : args) count_attr_var_occurrences(a, th_attrs);
  };
  // A type nests as deeply as its program makes it.
  with_stack_room([&] {
    std::visit(overloaded{[&](const TA& t) { each(t.type_args); },
                          [&](const TAS& t) { each(t.type_args); },
                          [&](const TFun& t) {
                            count_attr_var_occurrences(t.arg_type, th_attrs);
                            count_attr_var_occurrences(t.res_type, th_attrs);
                          },
                          [&](const TArrow1& t) { count_attr_var_occurrences(static_cast<const AType&>(t), th_attrs); },
                          [&](const TConsVarApp& t) { each(t.type_args); },
                          [&](const auto&) {}},
               static_cast<const Type::Base&>(type));
  });
}

const Type* rebuild_final_type(const Type* type, const AttrVarHeap& th_attrs, Arena& arena);

AType rebuild_final_atype(const AType& type, const AttrVarHeap& th_attrs, Arena& arena) {
  // The type is rebuilt first and the attribute replaced in the copy, since the nodes given are
  // const.
  AType out{type.at_attribute, rebuild_final_type(type.at_type, th_attrs, arena)};
  if (const auto* v = std::get_if<TA_Var>(&type.at_attribute)) {
    const AttrVarInfo& info = th_attrs.sreadPtr(v->var().av_info_ptr);
    if (const auto* c = std::get_if<AVI_Count>(&info)) {
      // A count of at most 1 means a single occurrence, or occurrences on type variables only, and
      // the variable becomes anonymous. An AVI_Forward in the cell matches neither test, which is
      // how a variable of a remaining inequality keeps its name.
      if (c->count <= 1) out.at_attribute = TA_Anonymous{};
    } else if (const auto* a = std::get_if<AVI_Attr>(&info)) {
      if (std::holds_alternative<TA_None>(a->attribute)) out.at_attribute = TA_None{};
    }
  }
  return out;
}

std::vector<AType> rebuild_final_atypes(const std::vector<AType>& types, const AttrVarHeap& th_attrs, Arena& arena) {
  std::vector<AType> out;
  out.reserve(types.size());
  for (const AType& t : types) out.push_back(rebuild_final_atype(t, th_attrs, arena));
  return out;
}

const Type* rebuild_final_type_at_level(const Type* type, const AttrVarHeap& th_attrs, Arena& arena);

// A type nests as deeply as its program makes it.
const Type* rebuild_final_type(const Type* type, const AttrVarHeap& th_attrs, Arena& arena) {
  return with_stack_room([&] { return rebuild_final_type_at_level(type, th_attrs, arena); });
}

const Type* rebuild_final_type_at_level(const Type* type, const AttrVarHeap& th_attrs, Arena& arena) {
  if (const auto* t = std::get_if<TA>(type))
    return make_type(arena, TA{t->type_symb, rebuild_final_atypes(t->type_args, th_attrs, arena)});
  if (const auto* t = std::get_if<TAS>(type))
    return make_type(arena,
                     TAS{t->type_symb, rebuild_final_atypes(t->type_args, th_attrs, arena), t->type_strictness});
  if (const auto* t = std::get_if<TFun>(type))
    return make_type(arena, TFun{rebuild_final_atype(t->arg_type, th_attrs, arena),
                                 rebuild_final_atype(t->res_type, th_attrs, arena)});
  if (const auto* t = std::get_if<TArrow1>(type))
    return make_type(arena, TArrow1{rebuild_final_atype(*t, th_attrs, arena)});
  if (const auto* t = std::get_if<TConsVarApp>(type))
    return make_type(arena, TConsVarApp{t->cons_var, rebuild_final_atypes(t->type_args, th_attrs, arena)});
  if (const auto* t = std::get_if<TFA>(type))
    return make_type(arena, TFA{t->vars, rebuild_final_type(t->type, th_attrs, arena)});
  return type;
}

}  // namespace

std::vector<AttrInequality> implicit_attr_inequalities(const std::vector<AType>& args, const AType& result) {
  // The arguments are searched in order and the result last. The same inequality may be listed
  // more than once, as nothing is compared while collecting.
  std::vector<AttrInequality> out;
  for (const AType& a : args) collect_implicit_inequalities(a, out);
  collect_implicit_inequalities(result, out);
  return out;
}

SymbolType simplify_final_attributes(const SymbolType& st, const std::vector<AttrInequality>& implicit,
                                     AttrVarHeap& th_attrs, Arena& arena) {
  // Three passes write to the same cells and their order matters. The counts come first. A
  // variable in a remaining inequality then has its count replaced by AVI_Forward, so that it is
  // kept. Last, the offered variable of an implied inequality is dropped if its count is still
  // there and is exactly 1.
  for (const AttributeVar& av : st.st_attr_vars) th_attrs.writePtr(av.av_info_ptr, AVI_Count{0});
  count_attr_var_occurrences(st.st_result, th_attrs);
  for (const AType& a : st.st_args) count_attr_var_occurrences(a, th_attrs);
  for (const AttrInequality& ineq : st.st_attr_env) {
    th_attrs.writePtr(ineq.ai_demanded.av_info_ptr, AVI_Forward{0});
    th_attrs.writePtr(ineq.ai_offered.av_info_ptr, AVI_Forward{0});
  }
  for (const AttrInequality& ineq : implicit) {
    const auto* c = std::get_if<AVI_Count>(&th_attrs.readPtr(ineq.ai_offered.av_info_ptr));
    // In u:(T v:a) with a propagating argument, where u and v occur nowhere else, u has count 1
    // and gets TA_None here, while v has count -1 and becomes anonymous in the rebuild.
    if (c != nullptr && c->count == 1) th_attrs.writePtr(ineq.ai_offered.av_info_ptr, AVI_Attr{TypeAttribute(TA_None{})});
  }
  SymbolType out = st;
  // The rebuild reads the cells, so it has to come after all three passes.
  out.st_args = rebuild_final_atypes(st.st_args, th_attrs, arena);
  out.st_result = rebuild_final_atype(st.st_result, th_attrs, arena);
  return out;
}

SymbolType make_final_symbol_type(const SymbolType& st, AttrVarHeap& th_attrs, Arena& arena) {
  // 1. Numbering in the order of first occurrence.
  for (const AttributeVar& av : st.st_attr_vars) th_attrs.writePtr(av.av_info_ptr, AVI_Empty{});
  AttrVarNumbering numbering;
  AttrVarAction number = [&](const AttributeVar& av) {
    assign_number_to_unencountered_attr_var(av, numbering, th_attrs);
  };
  // Arguments before result: this fixes the numbers, and with them the order in which the
  // remaining inequalities are listed at the end.
  performOnAttrVars(number, st.st_args);
  performOnAttrVars(number, st.st_result);
  const int32_t n = numbering.next;
  // 2. Every variable of an inequality must have been met.
  for (const AttrInequality& ineq : st.st_attr_env)
    if (std::holds_alternative<AVI_Empty>(th_attrs.sreadPtr(ineq.ai_offered.av_info_ptr)) ||
        std::holds_alternative<AVI_Empty>(th_attrs.sreadPtr(ineq.ai_demanded.av_info_ptr)))
      stop("sanity check nr 834 in module typesupport failed");
  // 3. The inequalities the types imply.
  std::vector<AttrInequality> implicit = implicit_attr_inequalities(st.st_args, st.st_result);
  // 4, 5. The explicit inequalities as coercions, and both lists as numbers.
  Coercions coercions = new_coercions(n);
  std::vector<AttrCoercion> explicit_numbers;
  for (const AttrInequality& ineq : st.st_attr_env) {
    const int32_t o = final_attr_number(ineq.ai_offered, th_attrs, false);
    const int32_t d = final_attr_number(ineq.ai_demanded, th_attrs, true);
    add_attribute_coercion(o, d, coercions);
    // The demanded number stands first in an AttrCoercion, the reverse of the argument order of
    // add_attribute_coercion above it.
    explicit_numbers.push_back(AttrCoercion{d, o});
  }
  std::vector<AttrCoercion> implicit_numbers;
  for (const AttrInequality& ineq : implicit) {
    const int32_t d = final_attr_number(ineq.ai_demanded, th_attrs, true);
    const int32_t o = final_attr_number(ineq.ai_offered, th_attrs, false);
    implicit_numbers.push_back(AttrCoercion{d, o});
  }
  // 6. Inequalities that follow from the others by transitivity.
  std::vector<bool> marks(static_cast<size_t>(n), false);
  // The inequalities are tested one at a time against the set that is left, so a removal counts
  // for the tests that follow. Each one removed was still implied by others at that moment, and
  // the relation as a whole is unchanged. The marks are cleared after each test, as the search
  // requires.
  for (const AttrCoercion& c : explicit_numbers) {
    if (coercion_path_exists(c.ac_demanded, c.ac_offered, coercions, marks))
      remove_inequality(c.ac_offered, c.ac_demanded, coercions);
    std::fill(marks.begin(), marks.end(), false);
  }
  // 7. Inequalities that the types imply.
  for (const AttrCoercion& c : implicit_numbers) remove_inequality(c.ac_offered, c.ac_demanded, coercions);
  // 8, 9. The remaining inequalities, by demanded number, then offered number.
  std::vector<AttributeVar> table(numbering.numbered.rbegin(), numbering.numbered.rend());
  // Everything but the inequalities is taken over. The final variables come from the table built
  // above, which turns a number back into its variable.
  SymbolType reduced = st;
  reduced.st_attr_env.clear();
  for (int32_t i = 0; i < n; ++i)
    for (int32_t k : flatten_coercion_tree_at(i, coercions.coer_offered))
      reduced.st_attr_env.push_back(
          AttrInequality{table[static_cast<size_t>(i)], table[static_cast<size_t>(k)]});
  // 10. Anonymous and dropped attributes.
  return simplify_final_attributes(reduced, implicit, th_attrs, arena);
}

// ---------------------------------------------------------------------------
// Equivalence of a derived type with its specification

bool equivalent_type_vars(const TypeVar& derived, int32_t n, TypeVarHeap& th_vars) {
  // The first meeting ties the derived variable to the specified number, and each later one must
  // agree with it. Derived a, a against 0, 1 fails, while a, b against 0, 0 succeeds: two derived
  // variables may share a number, as a specification may be less general. A stale TVI_Forward in a
  // cell would count as a tie, so the cells must be free of them at the start.
  if (const auto* f = std::get_if<TVI_Forward>(&th_vars.readPtr(derived.tv_info_ptr))) return f->number == n;
  th_vars.writePtr(derived.tv_info_ptr, TVI_Forward{n});
  return true;
}

bool equivalent_attributes(const TypeAttribute& derived, const TypeAttribute& specified, AttrVarHeap& th_attrs) {
  if (const auto* v = std::get_if<TA_Var>(&derived)) {
    if (const auto* t = std::get_if<TA_TempVar>(&specified)) {
      // Attribute variables are tied to numbers in the way type variables are. The forwards stay
      // in the cells after the comparison, where inequality_implied reads them to translate
      // derived variables into specified numbers.
      if (const auto* f = std::get_if<AVI_Forward>(&th_attrs.readPtr(v->var().av_info_ptr))) return f->number == t->number;
      th_attrs.writePtr(v->var().av_info_ptr, AVI_Forward{t->number});
      return true;
    }
    return std::holds_alternative<TA_Var>(specified);
  }
  // Attributes other than variables are compared by their alternative alone; what they contain is
  // not looked at.
  return derived.index() == specified.index();
}

bool equivalent_atypes(const AType& derived, const AType& specified, TypeHeaps& heaps) {
  // The attribute comes before the type, and a failure ends the comparison. Ties written up to
  // then are not undone, so after a false the cells are not fit for another comparison.
  return equivalent_attributes(derived.at_attribute, specified.at_attribute, heaps.th_attrs) &&
         equivalent_types(derived.at_type, specified.at_type, heaps);
}

namespace {

bool equivalent_atype_spans(std::span<const AType> derived, std::span<const AType> specified, TypeHeaps& heaps) {
  size_t i = 0;
  for (; i < derived.size() && i < specified.size(); ++i)
    if (!equivalent_atypes(derived[i], specified[i], heaps)) return false;
  // The loop stops at the shorter list, so equal prefixes alone are not enough: both must have
  // ended.
  return i == derived.size() && i == specified.size();
}

}  // namespace

bool equivalent_atype_lists(const std::vector<AType>& derived, const std::vector<AType>& specified,
                            TypeHeaps& heaps) {
  return equivalent_atype_spans(derived, specified, heaps);
}

bool equivalent_type_lists(const std::vector<const Type*>& derived, const std::vector<const Type*>& specified,
                           TypeHeaps& heaps) {
  size_t i = 0;
  for (; i < derived.size() && i < specified.size(); ++i)
    if (!equivalent_types(derived[i], specified[i], heaps)) return false;
  return i == derived.size() && i == specified.size();
}

bool equivalent_types(const Type* derived, const Type* specified, TypeHeaps& heaps) {
  // Makes TA and TAS comparable with each other, so a difference in strictness does not make two
  // types different.
  auto app = [](const Type* t) -> std::pair<const TypeSymbIdent*, const std::vector<AType>*> {
    if (const auto* a = std::get_if<TA>(t)) return {&a->type_symb, &a->type_args};
    if (const auto* a = std::get_if<TAS>(t)) return {&a->type_symb, &a->type_args};
    return {nullptr, nullptr};
  };
  if (const auto* v = std::get_if<TV>(derived)) {
    // The specified side has temporary variables and the derived side has named ones. Passing them
    // the other way round would not tie anything and falls through to false for a TempV on the
    // derived side.
    if (const auto* n = std::get_if<TempV>(specified)) return equivalent_type_vars(*v, n->number, heaps.th_vars);
    return std::holds_alternative<TV>(*specified);
  }
  if (const auto* d = std::get_if<TFun>(derived)) {
    const auto* s = std::get_if<TFun>(specified);
    return s != nullptr && equivalent_atypes(d->arg_type, s->arg_type, heaps) &&
           equivalent_atypes(d->res_type, s->res_type, heaps);
  }
  if (const auto* d = std::get_if<TArrow1>(derived)) {
    const auto* s = std::get_if<TArrow1>(specified);
    return s != nullptr && equivalent_atypes(*d, *s, heaps);
  }
  if (std::holds_alternative<TArrow>(*derived)) return std::holds_alternative<TArrow>(*specified);
  if (auto [ds, dargs] = app(derived); ds != nullptr) {
    auto [ss, sargs] = app(specified);
    // The constructor is identified by module and index, not by its name.
    return ss != nullptr && ds->type_index.glob_module == ss->type_index.glob_module &&
           ds->type_index.glob_object == ss->type_index.glob_object && equivalent_atype_lists(*dargs, *sargs, heaps);
  }
  if (const auto* d = std::get_if<TB>(derived)) {
    const auto* s = std::get_if<TB>(specified);
    return s != nullptr && d->basic_type.index() == s->basic_type.index();
  }
  if (const auto* d = std::get_if<TConsVarApp>(derived)) {
    const auto* s = std::get_if<TConsVarApp>(specified);
    if (s == nullptr) return false;
    const auto* v = std::get_if<CV>(&d->cons_var);
    const auto* n = std::get_if<TempCV>(&s->cons_var);
    // Both parts of && matter in this order: the constructor variable is tied first, so its number
    // is known if it occurs again among the arguments.
    return v != nullptr && n != nullptr && equivalent_type_vars(*v, n->number, heaps.th_vars) &&
           equivalent_atype_lists(d->type_args, s->type_args, heaps);
  }
  if (const auto* d = std::get_if<TFA>(derived)) {
    const auto* s = std::get_if<TFA>(specified);
    // The bodies are compared, and the quantified variables are met there; the two variable lists
    // themselves are not compared.
    return s != nullptr && equivalent_types(d->type, s->type, heaps);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Equivalence of class contexts
//
// Note [Operand order in the superclass search]
// A derived context that is not matched by a specified context of its class
// may be covered by a superclass of a specified context, instantiated with
// that context's argument types. The instantiated superclass context is a
// specified-side value (its arguments are temporary variables), so it is
// compared as the second operand, with the derived context first, as every
// other type comparison here: a temporary variable on the derived side would
// never match, and no superclass could ever cover a derived context. When
// the classes differ again, the search goes on through the superclasses of
// the instantiated context's class.

namespace {

Global<DefinedSymbol> class_of(const TypeContextClass& c) {
  if (const auto* g = std::get_if<TCGeneric>(&c)) return g->gtc_class;
  return std::get<TCClass>(c);
}

const ClassDef& class_def_of(const std::vector<CommonDefs>& defs, const Global<DefinedSymbol>& c) {
  const auto& classes = at(defs, c.glob_module).com_class_defs;
  const int32_t i = c.glob_object.ds_index;
  return at(classes, i);
}

}  // namespace

void bind_class_args(const std::vector<TypeVar>& class_vars, const std::vector<const Type*>& types,
                     TypeVarHeap& th_vars) {
  // A class has as many arguments as a context of it has types. The binding replaces what the
  // cells held and is not cleared afterwards; the next use of the same class writes over it.
  if (class_vars.size() != types.size()) rule_does_not_match("bind_class_args;104", "typesupport");
  for (size_t i = 0; i < class_vars.size(); ++i) th_vars.writePtr(class_vars[i].tv_info_ptr, TVI_Type{types[i]});
}

std::vector<const Type*> substitute_class_variables(const std::vector<const Type*>& types, const TypeVarHeap& th_vars) {
  std::vector<const Type*> out;
  out.reserve(types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    const Type* t = types[i];
    // Only a type that is itself a variable is replaced; a variable inside an application is not
    // searched for. An unbound variable stops the program, so bind_class_args must have run for
    // the class whose superclasses are being instantiated.
    if (const auto* v = std::get_if<TV>(t)) {
      const auto* b = std::get_if<TVI_Type>(&th_vars.readPtr(v->tv_info_ptr));
      if (b == nullptr) rule_does_not_match(i == 0 ? "_match1" : "_match0", "typesupport");
      t = b->type;
    }
    out.push_back(t);
  }
  return out;
}

bool equivalent_contexts(const TypeContext& derived, const TypeContext& specified, const std::vector<CommonDefs>& defs,
                         TypeHeaps& heaps) {
  const Global<DefinedSymbol> dc = class_of(derived.tc_class);
  const Global<DefinedSymbol> sc = class_of(specified.tc_class);
  // A context of the same class is decided by its types alone, without a look at the superclasses.
  if (dc.glob_module == sc.glob_module && dc.glob_object.ds_index == sc.glob_object.ds_index)
    return equivalent_type_lists(derived.tc_types, specified.tc_types, heaps);
  const ClassDef& class_def = class_def_of(defs, sc);
  if (class_def.class_list.empty()) return false;
  // The types of the specified context are bound to the class variables before the superclass
  // contexts are read. If class D has superclass C, the derived context C a against the specified
  // D with temporary variable 0 becomes C a against C with variable 0, which ties a to 0.
  bind_class_args(class_def.class_args, specified.tc_types, heaps.th_vars);
  return equivalent_superclass_context(class_def.class_list, derived, defs, heaps);
}

bool equivalent_superclass_context(const std::vector<TypeContext>& superclass_contexts, const TypeContext& derived,
                                   const std::vector<CommonDefs>& defs, TypeHeaps& heaps) {
  // See Note [Operand order in the superclass search].
  for (const TypeContext& super : superclass_contexts) {
    // Instantiated one at a time, right before its comparison, and the context's own variable is
    // carried along. The comparison may call back into this function for the superclasses of that
    // class, so the search goes up the whole hierarchy.
    TypeContext instantiated{super.tc_class, substitute_class_variables(super.tc_types, heaps.th_vars), super.tc_var};
    if (equivalent_contexts(derived, instantiated, defs, heaps)) return true;
  }
  return false;
}

namespace {

bool has_equivalent_context_in(const TypeContext& derived, std::span<const TypeContext> specified,
                               const std::vector<CommonDefs>& defs, TypeHeaps& heaps) {
  // One match is enough, and the candidates are tried in order. Ties made by a candidate remain
  // for the contexts that follow.
  for (const TypeContext& s : specified)
    if (equivalent_contexts(derived, s, defs, heaps)) return true;
  return false;
}

bool equivalent_context_spans(std::span<const TypeContext> derived, std::span<const TypeContext> specified,
                              const std::vector<CommonDefs>& defs, TypeHeaps& heaps) {
  // Every derived context needs a specified one that covers it, but a specified context without a
  // derived counterpart is accepted. With no derived contexts the answer is true.
  for (const TypeContext& d : derived)
    if (!has_equivalent_context_in(d, specified, defs, heaps)) return false;
  return true;
}

}  // namespace

bool has_equivalent_context(const TypeContext& derived, const std::vector<TypeContext>& specified,
                            const std::vector<CommonDefs>& defs, TypeHeaps& heaps) {
  return has_equivalent_context_in(derived, specified, defs, heaps);
}

bool equivalent_context_lists(const std::vector<TypeContext>& derived, const std::vector<TypeContext>& specified,
                              const std::vector<CommonDefs>& defs, TypeHeaps& heaps) {
  return equivalent_context_spans(derived, specified, defs, heaps);
}

bool equivalent_symbol_type(const SymbolType& derived, const TempSymbolType& specified, int32_t count,
                            const std::vector<CommonDefs>& defs, AttributeEnv& attr_env, TypeHeaps& heaps) {
  // The lists without their first n entries, read in place.
  auto drop = [](const auto& xs, int32_t n) {
    using T = typename std::decay_t<decltype(xs)>::value_type;
    // A negative count drops nothing and one past the end leaves an empty span, so the callers
    // below need no range checks. The element type is taken from the list itself, which lets the
    // same helper serve types and contexts.
    const std::span<const T> all(xs);
    if (n <= 0) return all;
    if (static_cast<size_t>(n) >= all.size()) return std::span<const T>();
    return all.subspan(static_cast<size_t>(n));
  };
  if (!equivalent_atype_spans(drop(derived.st_args, specified.tst_lifted), drop(specified.tst_args, specified.tst_lifted),
                              heaps) ||
      !equivalent_atypes(derived.st_result, specified.tst_result, heaps))
    return false;
  // The last count contexts of the derived type are the ones compared. With 3 contexts and count
  // 2, k is 1 and the first one is skipped on both sides.
  const int32_t k = static_cast<int32_t>(derived.st_context.size()) - count;
  if (!equivalent_context_spans(drop(derived.st_context.get(), k), drop(specified.tst_context, k), defs, heaps))
    return false;
  // Comes after the type comparison, which left the ties from derived attribute variables to
  // specified numbers. The entries are cleared before the answer is returned, whatever it is, so
  // the environment is empty again for the next comparison.
  enter_specified_coercions(specified.tst_attr_env, attr_env);
  const bool implied = inequalities_implied(derived.st_attr_env, attr_env, heaps.th_attrs);
  clear_specified_coercions(specified.tst_attr_env, attr_env);
  return implied;
}

// ---------------------------------------------------------------------------
// Implication of attribute inequalities

namespace {

TypeAttribute& env_entry(AttributeEnv& env, int32_t i) {
  return env.entry(i);
}

// Whether target is reachable through the chain entry; locked collects the
// numbers visited, most recent first.
template <class Target>
bool contains_coercion(Target& target, const TypeAttribute& entry, std::vector<int32_t>& locked,
                       AttributeEnv& env) {
  // An entry is a chain of numbers, TA_List by TA_List. For each number the order is: compare it
  // with the target, search the rest of the chain by recursion, then go on with the number's own
  // entry in the loop. Entry 0 with 1 and entry 1 with 2 lead from 0 to 2 in two rounds.
  const TypeAttribute* at = &entry;
  for (;;) {
    if (std::holds_alternative<TA_None>(*at) || std::holds_alternative<TA_Locked>(*at)) return false;
    const auto* list = std::get_if<TA_List>(at);
    if (list == nullptr) rule_does_not_match("contains_coercion;374", "typesupport");
    const int32_t m = list->number();
    // The target is asked for here and nowhere earlier, so with an empty chain it is not computed
    // at all.
    if (m == target()) return true;
    if (contains_coercion(target, list->attribute(), locked, env)) return true;
    TypeAttribute& next = env_entry(env, m);
    // A locked entry is already on the way or was searched before without success, so nothing new
    // can be found there. This is what ends a cycle.
    if (std::holds_alternative<TA_Locked>(next)) return false;
    // The old value is copied before the entry is replaced by a lock around it. The search goes on
    // inside the locked value, which stays in place because locked entries are not changed until
    // they are unlocked.
    TypeAttribute old = next;
    next = TA_Locked{old};
    locked.insert(locked.begin(), m);
    at = &std::get<TA_Locked>(next).attribute();
  }
}

void unlock_attribute_numbers(const std::vector<int32_t>& locked, AttributeEnv& env) {
  for (int32_t i : locked) {
    TypeAttribute& e = env_entry(env, i);
    const auto* l = std::get_if<TA_Locked>(&e);
    if (l == nullptr) selector_does_not_match();
    // The lock carries the value it replaced, so unlocking needs no other record than the number.
    e = l->attribute();
  }
}

// Whether the specified coercions entered in env lead from the number p to
// the one target gives, asked for only when needed.
template <class Target>
bool coercion_implied(int32_t p, Target& target, AttributeEnv& env) {
  TypeAttribute& e = env_entry(env, p);
  // A copy is searched, since the entry itself is locked to stop a path that comes back to p. The
  // list of locked numbers starts with p for the same reason, and all of them are restored before
  // the answer is given, found or not.
  TypeAttribute entry = e;
  e = TA_Locked{entry};
  std::vector<int32_t> locked{p};
  const bool found = contains_coercion(target, entry, locked, env);
  unlock_attribute_numbers(locked, env);
  return found;
}

bool inequality_implied(const AttrInequality& ineq, AttributeEnv& env, const AttrVarHeap& th_attrs) {
  const auto* demanded = std::get_if<AVI_Forward>(&th_attrs.sreadPtr(ineq.ai_demanded.av_info_ptr));
  // A demanded variable without a forward was not tied to any number of the specification, so the
  // specification has nothing to say about it and the inequality is accepted.
  if (demanded == nullptr) return true;
  const int32_t p = demanded->number;
  // Computed at the first call of target and kept. An offered variable that is not tied stops the
  // program, but only if the search really gets to a comparison.
  Optional<int32_t> q;
  auto target = [&]() -> int32_t {
    if (!q) {
      const auto* offered = std::get_if<AVI_Forward>(&th_attrs.sreadPtr(ineq.ai_offered.av_info_ptr));
      if (offered == nullptr) rule_does_not_match("_match6", "typesupport");
      q = offered->number;
    }
    return *q;
  };
  return coercion_implied(p, target, env);
}

}  // namespace

void enter_specified_coercions(const std::vector<AttrCoercion>& coercions, AttributeEnv& attr_env) {
  for (const AttrCoercion& c : coercions) {
    // The entries are indexed by the demanded number and grow at the front. Offered 1 and then 2
    // for the same demanded number give the chain 2, 1, followed by what was there before, which
    // should be TA_None for the chain to end.
    TypeAttribute& e = env_entry(attr_env, c.ac_demanded);
    TypeAttribute rest = e;
    e = TA_List{c.ac_offered, rest};
  }
}

bool inequalities_implied(const std::vector<AttrInequality>& inequalities, AttributeEnv& attr_env,
                          const AttrVarHeap& th_attrs) {
  // Assumes that the specified coercions have been entered and that the comparison of the types
  // has left its forwards. An empty list is implied.
  for (const AttrInequality& ineq : inequalities)
    if (!inequality_implied(ineq, attr_env, th_attrs)) return false;
  return true;
}

void clear_specified_coercions(const std::vector<AttrCoercion>& coercions, AttributeEnv& attr_env) {
  // Resets by demanded number, which covers all entries that were changed by entering the same
  // list. A number that occurs more than once is simply reset again.
  for (const AttrCoercion& c : coercions) env_entry(attr_env, c.ac_demanded) = TA_None{};
}

// ---------------------------------------------------------------------------
// Tidy-up of type terms and attributes

namespace {

Type& type_env_entry(TypeVarEnv& env, int32_t n) {
  return env.entry(n);
}

const Type& type_env_entry(const TypeVarEnv& env, int32_t n) {
  return env.entry(n);
}

bool is_lifted_attr(const TidyUpState& state, int32_t i) {
  // The range is checked even when no attribute is lifted, so an index outside the environment
  // stops here in either case. tidyUpTypeAttribute calls this once for the check alone.
  if (i < 0 || static_cast<size_t>(i) >= state.attr_env.size()) index_out_of_range();
  // Most functions have no lifted argument: no hashing for them.
  return !state.lifted_attrs.empty() && state.lifted_attrs.count(i) != 0;
}

void write_lifted_type_var_leak(const TypeVar& v, ErrorAdmin& error) {
  errorHeading("Type error", error);
  error.ea_file << "type variable of type of lifted argument ";
  write_type_var_raw(error.ea_file, v);
  error.ea_file << " appears in the specified type\n";
}

void write_existential_leak(ErrorAdmin& error) {
  errorHeading("Type error", error);
  error.ea_file << "existential type variable appears in the derived type specification\n";
}

// Note [A tidy-up shares its equal nodes]
// A tidied type outlives typing, and the same variable or application comes
// out of one function's tidy-up many times: in its type, and again in the
// types of its cases and lets. Its nodes are never changed once made, so an
// equal one made earlier by the same tidy-up is handed out instead of a new
// one. A variable is looked up by its cell, which stays its own whatever its
// entry becomes (lifted, or cleared and made again for a quantifier); an
// application is equal when its constructor agrees in every field and its
// arguments are the same nodes with the same attributes, which holds for
// equal applications made here, since their arguments are shared bottom up.
// The nodes are searched in the order they were made, and only the first
// TidiedNodes::kKept of each kind are kept, so that a function with very
// many of them costs no more than a small one per node; the others are made
// anew, as they all were before.

// The same cell under the same name: what shares a node must print as the
// node it replaces. The cells are told apart by their addresses alone: what
// is compared already agrees in its own cell or definition, and reading the
// owners of both name cells to check them, far from anything else the
// tidying reads, was a wait for memory per node at 1,000,000 lines.
bool same_ident(const Ident& a, const Ident& b) {
  return a.id_info.sameCell(b.id_info) &&
         (a.id_name.data() == b.id_name.data() || a.id_name.view() == b.id_name.view());
}

const Type* shared_variable(const TypeVar& v, TidyUpState& state) {
  for (const Type* made : state.made_vars->made())
    if (const TV& m = std::get<TV>(*made); m.tv_info_ptr == v.tv_info_ptr && same_ident(m.tv_name, v.tv_name))
      return made;
  const Type* made = make_type(state.arena, TV{v});
  state.made_vars->keep(made);
  return made;
}

bool same_tidied_attribute(const TypeAttribute& a, const TypeAttribute& b) {
  // Attributes of the same kind are shared if they are the same variable under the same name, or
  // TA_Unique or TA_Multi. Any other kind answers false, which costs a new node but cannot mix up
  // two types.
  if (a.index() != b.index()) return false;
  if (const auto* va = std::get_if<TA_Var>(&a)) {
    const AttributeVar& x = va->var();
    const AttributeVar& y = std::get<TA_Var>(b).var();
    return x.av_info_ptr == y.av_info_ptr && same_ident(x.av_name, y.av_name);
  }
  return std::holds_alternative<TA_Unique>(a) || std::holds_alternative<TA_Multi>(a);
}

// The definition first: it tells most applications apart.
bool same_type_symbol(const TypeSymbIdent& a, const TypeSymbIdent& b) {
  return equal_global_index(a.type_index, b.type_index) && a.type_arity == b.type_arity &&
         a.type_prop.tsp_int == b.type_prop.tsp_int && a.type_prop.tsp_flag == b.type_prop.tsp_flag &&
         a.type_prop.tsp_sign == b.type_prop.tsp_sign && same_ident(a.type_ident, b.type_ident);
}

const Type* shared_application(const TypeSymbIdent& symb, std::vector<AType> args, TidyUpState& state) {
  for (const Type* made : state.made_applications->made()) {
    const TA& m = std::get<TA>(*made);
    // Size and symbol are compared before the arguments, which skips most candidates early. The
    // arguments are compared by node address, so this finds equal applications only if their parts
    // were shared before them.
    if (m.type_args.size() != args.size() || !same_type_symbol(m.type_symb, symb)) continue;
    bool same = true;
    for (size_t i = 0; same && i < args.size(); ++i)
      same = m.type_args[i].at_type == args[i].at_type &&
             same_tidied_attribute(m.type_args[i].at_attribute, args[i].at_attribute);
    if (same) return made;
  }
  const Type* made = make_type(state.arena, TA{symb, std::move(args)});
  state.made_applications->keep(made);
  return made;
}

}  // namespace

const Type* tidy_up_variable(int32_t n, bool report_leak, TidyUpState& state) {
  Type& entry = type_env_entry(state.type_env, n);
  // TE means the variable has not been met. It then gets a cell and a name by the order of
  // meeting, not by its number: the first one met is a, even if n is 12. The number is noted so
  // that the entry can be cleared after the function.
  if (std::holds_alternative<TE>(entry)) {
    TypeVar v{NewTypeVarId(state.type_var_count, state.arena), state.heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
    state.type_var_count += 1;
    entry = TV{v};
    state.met_type_vars.push_back(n);
    return shared_variable(v, state);
  }
  if (const auto* lifted = std::get_if<TLifted>(&entry)) {
    TypeVar v = *lifted;
    // A lifted variable met again outside the lifted arguments is an error when the caller asks
    // for reports. The variable is returned all the same, so the tidy-up can go on and find
    // further errors.
    if (report_leak) write_lifted_type_var_leak(v, state.error);
    return shared_variable(v, state);
  }
  // See Note [A tidy-up shares its equal nodes].
  if (const auto* v = std::get_if<TV>(&entry)) return shared_variable(*v, state);
  // The entry holds another type, and a copy of it is put in the arena, since the entry itself
  // will be overwritten.
  return make_type(state.arena, entry);
}

TypeAttribute tidyUpTypeAttribute(bool may_report, const TidyUpInput& input, const TypeAttribute& attr,
                                  TidyUpState& state) {
  if (std::holds_alternative<TA_Unique>(attr) || std::holds_alternative<TA_Multi>(attr) ||
      std::holds_alternative<TA_Var>(attr))
    return attr;
  if (std::holds_alternative<TA_PA_BUG>(attr)) stop("tidy_up cui (TA_PA_BUG)");
  const auto* temp = std::get_if<TA_TempVar>(&attr);
  if (temp == nullptr) rule_does_not_match("tidyUpTypeAttribute", "typesupport");
  // Below the top level, as in the types of expressions, attributes are of no interest: every
  // temporary one becomes TA_Multi, and no variable is made for it.
  if (!input.tui_top_level) return TA_Multi{};
  // All temporary variables of one group of the partition share one attribute variable. With the
  // partition 0, 0, 1, the temporary variables 0 and 1 get the same variable and 2 gets another.
  const int32_t g = at(*input.tui_partition, temp->number);
  const CT_Slot& e = at(*input.tui_coercions, g);
  // A group that the coercions have decided gets the constant, and no variable is made for it. The
  // test for non-unique comes first.
  if (isNonUniqueCoercion(e)) return TA_Multi{};
  if (isUniqueCoercion(e)) return TA_Unique{};
  // While lifted arguments are tidied the groups met are remembered. If one turns up later in
  // another argument or the result, that is reported, and erasing it keeps the same group from
  // being reported twice.
  if (input.tui_lifted_part) {
    is_lifted_attr(state, g);
    state.lifted_attrs.insert(g);
  } else if (is_lifted_attr(state, g)) {
    report_error("", "attribute variable of lifted argument appears in the specified type", state.error);
    state.lifted_attrs.erase(g);
  }
  TypeAttribute& group_var = env_entry(state.attr_env, g);
  // The first meeting of a group makes its variable and notes the group for the inequalities and
  // the clearing at the end.
  if (std::holds_alternative<TA_None>(group_var)) {
    AttributeVar av{NewAttrVarId(state.attr_var_count, state.arena),
                     state.heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
    state.attr_var_count += 1;
    group_var = TA_Var{av};
    state.met_attrs.push_back(g);
  }
  // Copied out of the environment before anything is reported, so the result does not depend on
  // the entry.
  TypeAttribute result = group_var;
  if (isExistentialCoercion(e) && may_report)
    report_error("", "attribute variable could not be universally quantified", state.error);
  return result;
}

namespace {

// See Note [Case and let types are tidied through the substitution] in
// typing/type_component.cpp: a type read through the bindings is tidied as
// its substituted form would be. Only a variable or an application of a
// constructor variable can change, and what it changes into is substituted
// already: the rest of it is read as it stands.
bool may_be_bound(const Type* type) {
  return type != nullptr && (std::holds_alternative<TempV>(*type) || std::holds_alternative<TConsVarApp>(*type));
}

TidyUpInput without_bindings(const TidyUpInput& input) {
  // Clearing the bindings in a copy makes everything below this type read as it stands. Without
  // that, a type that came out of the substitution would be substituted a second time.
  TidyUpInput substituted = input;
  substituted.tui_bindings = nullptr;
  return substituted;
}

}  // namespace

AType tidy_up(const TidyUpInput& given_input, const AType& type, TidyUpState& state) {
  const Type* at_type = type.at_type;
  const TidyUpInput* in = &given_input;
  // Declared outside the test below, because the pointer to the input in use may refer to it until
  // the function returns.
  TidyUpInput substituted_input;
  if (given_input.tui_bindings != nullptr && may_be_bound(at_type))
    if (const Type* bound = given_input.tui_bindings->substituted(at_type, state.arena); bound != at_type) {
      at_type = bound;
      substituted_input = without_bindings(given_input);
      in = &substituted_input;
    }
  const TidyUpInput& input = *in;
  if (const auto* q = std::get_if<TempQV>(at_type); q != nullptr && input.tui_top_level) {
    TypeAttribute attr = tidyUpTypeAttribute(true, input, type.at_attribute, state);
    // Has to be read before tidy_up_variable, which fills the entry. Only the first meeting
    // records the variable as existential, together with the attribute found for it; the latest
    // one stands in front.
    const bool unmet = std::holds_alternative<TE>(type_env_entry(state.type_env, q->number));
    const Type* t = tidy_up_variable(q->number, true, state);
    if (unmet) state.existentials.insert(state.existentials.begin(), {q->number, attr});
    return AType{std::move(attr), t};
  }
  // The attribute is tidied before the type. Names are given in the order of meeting, and
  // check_written_symbol_type repeats this order in its own walk, so the two have to stay in step.
  TypeAttribute attr = tidyUpTypeAttribute(false, input, type.at_attribute, state);
  // Most types tidied are basic types, which stay as they are.
  if (at_type != nullptr && std::holds_alternative<TB>(*at_type)) return AType{std::move(attr), at_type};
  return AType{std::move(attr), tidy_up(input, at_type, state)};
}

std::vector<AType> tidy_up(const TidyUpInput& input, const std::vector<AType>& types, TidyUpState& state) {
  std::vector<AType> out;
  out.reserve(types.size());
  for (const AType& t : types) out.push_back(tidy_up(input, t, state));
  return out;
}

namespace {

const Type* tidy_up_at_level(const TidyUpInput& input, const Type* type, TidyUpState& state);

}  // namespace

// A type nests as deeply as its program makes it; see with_stack_room.
const Type* tidy_up(const TidyUpInput& input, const Type* type, TidyUpState& state) {
  if (input.tui_bindings != nullptr && may_be_bound(type))
    if (const Type* bound = input.tui_bindings->substituted(type, state.arena); bound != type)
      return tidy_up(without_bindings(input), bound, state);
  return with_stack_room([&] { return tidy_up_at_level(input, type, state); });
}

namespace {

// Every node that an instance's copy can hold is made anew, even where it
// comes out as it went in: typing copies its instances into an arena of its
// own and drops it when it ends (Note [The copies of an instance go with
// typing] in typing/type_fresh.cpp), so a tidied type, which outlives
// typing, may keep only the nodes no copy makes (basic types, TArrow, TV).
const Type* tidy_up_at_level(const TidyUpInput& input, const Type* type, TidyUpState& state) {
  Arena& arena = state.arena;
  if (const auto* t = std::get_if<TempV>(type)) return tidy_up_variable(t->number, input.tui_top_level, state);
  if (const auto* t = std::get_if<TA>(type)) return shared_application(t->type_symb, tidy_up(input, t->type_args, state), state);
  if (const auto* t = std::get_if<TAS>(type))
    return make_type(arena, TAS{t->type_symb, tidy_up(input, t->type_args, state), t->type_strictness});
  if (const auto* t = std::get_if<TFun>(type)) {
    // Argument and result are tidied in two separate statements because the order decides which
    // variable gets the earlier name.
    AType a = tidy_up(input, t->arg_type, state);
    AType r = tidy_up(input, t->res_type, state);
    return make_type(arena, TFun{std::move(a), std::move(r)});
  }
  if (const auto* t = std::get_if<TArrow1>(type)) return make_type(arena, TArrow1{tidy_up(input, *t, state)});
  if (std::holds_alternative<TArrow>(*type) || std::holds_alternative<TB>(*type) || std::holds_alternative<TV>(*type))
    return type;
  if (const auto* t = std::get_if<TConsVarApp>(type)) {
    if (const auto* cv = std::get_if<TempCV>(&t->cons_var)) {
      // The head is tidied before the arguments, which again fixes the order of names. The head
      // may have become more than a variable, so the application is put together by
      // simplifyTypeApplication, whose flag is not used here.
      const Type* head = tidy_up_variable(cv->number, input.tui_top_level, state);
      std::vector<AType> args = tidy_up(input, t->type_args, state);
      return simplifyTypeApplication(head, args, arena).second;
    }
    if (const auto* cv = std::get_if<TempQCV>(&t->cons_var)) {
      const Type* head = tidy_up_variable(cv->number, input.tui_top_level, state);
      std::vector<AType> args = tidy_up(input, t->type_args, state);
      const auto* v = std::get_if<TV>(head);
      // Unlike the plain temporary variable above, a quantified constructor variable must come out
      // as a variable. Any other type in its entry stops the program.
      if (v == nullptr) selector_does_not_match();
      return make_type(arena, TConsVarApp{CV{*v}, std::move(args)});
    }
    return make_type(arena, TConsVarApp{t->cons_var, tidy_up(input, t->type_args, state)});
  }
  if (const auto* t = std::get_if<TempQV>(type)) {
    if (input.tui_top_level) {
      // A quantified variable reached without an enclosing attribute is recorded with TA_None. As
      // in the version for AType, the entry is tested before it is filled.
      if (std::holds_alternative<TE>(type_env_entry(state.type_env, t->number)))
        state.existentials.insert(state.existentials.begin(), {t->number, TypeAttribute(TA_None{})});
      return tidy_up_variable(t->number, true, state);
    }
    return tidy_up_variable(t->number, false, state);
  }
  if (const auto* t = std::get_if<TFA>(type)) return make_type(arena, TFA{t->vars, tidy_up(input, t->type, state)});
  trace_stderr(0, std::pair<std::string, Type>("tidy_up Type", *type));
  stop("tidy_up Type (typesupport): unknown type ");
}

}  // namespace

// Note [No quantifier without variables]
// An argument whose existential variables were all quantified by an earlier
// argument quantifies nothing: its fresh variables stay ordinary variables
// of the type. It is then left as it is rather than wrapped in a quantifier
// without variables, which would print as "(A.:...)" and would never be
// equivalent to the argument of a specification.
AType tidy_up_argument(const TidyUpInput& input, const AType& given, std::vector<int32_t>& quantified,
                       TidyUpState& state) {
  // See Note [Case and let types are tidied through the substitution] in
  // typing/type_component.cpp: the argument is read as it stands once it
  // is substituted.
  if (input.tui_bindings != nullptr && may_be_bound(given.at_type))
    if (const Type* bound = input.tui_bindings->substituted(given.at_type, state.arena); bound != given.at_type)
      return tidy_up_argument(without_bindings(input), AType{given.at_attribute, bound}, quantified, state);
  const AType& arg = given;
  // The argument already has a quantifier, whose variables are kept. No existential variable may
  // come up inside it; if one does, the error is reported and the list is emptied, so that the
  // next argument is not blamed for it.
  if (const auto* q = std::get_if<TFA>(arg.at_type)) {
    TypeAttribute attr = tidyUpTypeAttribute(false, input, arg.at_attribute, state);
    const Type* body = tidy_up(input, q->type, state);
    if (!state.existentials.empty()) {
      write_existential_leak(state.error);
      state.existentials.clear();
    }
    return AType{std::move(attr), make_type(state.arena, TFA{q->vars, body})};
  }
  // Tidying the argument fills state.existentials with the quantified variables first met in it.
  // They become the variables of a quantifier around this argument.
  AType tidied = tidy_up(input, arg, state);
  if (state.existentials.empty()) return tidied;
  std::vector<ATypeVar> vars;
  for (const auto& [n, a] : state.existentials) {
    if (std::find(quantified.begin(), quantified.end(), n) != quantified.end()) continue;
    Type& entry = type_env_entry(state.type_env, n);
    const auto* v = std::get_if<TV>(&entry);
    if (v == nullptr) rule_does_not_match("_match7", "typesupport");
    // The list has the latest variable first and each is put in front here, so the quantifier
    // lists them in the order in which they were met.
    vars.insert(vars.begin(), ATypeVar{a, *v});
    quantified.insert(quantified.begin(), n);
    // Cleared so that the variable is local to this argument: another occurrence in a later
    // argument gets a new variable. The number stays in quantified, and that later argument does
    // not quantify over it again.
    entry = TE{};
  }
  state.existentials.clear();
  // See Note [No quantifier without variables].
  if (vars.empty()) return tidied;
  return AType{tidied.at_attribute, make_type(state.arena, TFA{std::move(vars), tidied.at_type})};
}

AType tidy_up_result(const TidyUpInput& input, const AType& result, TidyUpState& state) {
  AType tidied = tidy_up(input, result, state);
  // A result has no quantifier of its own to hold existential variables, so any that are left here
  // are an error.
  if (!state.existentials.empty()) write_existential_leak(state.error);
  return tidied;
}

namespace {

std::pair<int32_t, std::vector<AType>> tidy_up_closed_atypes(const std::vector<AType>& types,
                                                              const TypeVarEnv& type_env, Arena& arena) {
  int32_t flags = 0;
  std::vector<AType> out = types;
  for (size_t i = 0; i < types.size(); ++i) {
    // Attributes play no part in a context, and each one is replaced by TA_Multi.
    auto [f, t] = tidy_up_closed(types[i].at_type, type_env, arena);
    out[i] = AType{TypeAttribute(TA_Multi{}), t};
    flags |= f;
    // One unmet variable makes the whole context irrelevant, so the rest is not tidied. The list
    // then still holds untidied types and must not be used; the flag tells the caller.
    if ((f & cClosedUnmet) != 0) break;
  }
  return {flags, std::move(out)};
}

}  // namespace

std::pair<int32_t, const Type*> tidy_up_closed(const Type* type, const TypeVarEnv& type_env, Arena& arena) {
  auto variable = [&](int32_t n) -> std::pair<int32_t, const Type*> {
    // Reads the environment without changing it: an unmet variable gets no name here. The answer
    // says whether variables were unmet, lifted or ordinary, and the flags of all parts are
    // joined, so a context over two variables can be lifted and met at once.
    const Type& entry = type_env_entry(type_env, n);
    if (std::holds_alternative<TE>(entry)) return {cClosedUnmet, make_type(arena, TE{})};
    if (const auto* l = std::get_if<TLifted>(&entry)) return {cClosedLifted, make_type(arena, TV{*l})};
    return {cClosedMet, make_type(arena, entry)};
  };
  if (const auto* t = std::get_if<TempV>(type)) return variable(t->number);
  if (const auto* t = std::get_if<TA>(type)) {
    auto [f, args] = tidy_up_closed_atypes(t->type_args, type_env, arena);
    return {f, make_type(arena, TA{t->type_symb, std::move(args)})};
  }
  if (const auto* t = std::get_if<TAS>(type)) {
    auto [f, args] = tidy_up_closed_atypes(t->type_args, type_env, arena);
    return {f, make_type(arena, TAS{t->type_symb, std::move(args), t->type_strictness})};
  }
  if (const auto* t = std::get_if<TFun>(type)) {
    auto [f1, a] = tidy_up_closed(t->arg_type.at_type, type_env, arena);
    auto [f2, r] = tidy_up_closed(t->res_type.at_type, type_env, arena);
    return {f1 | f2, make_type(arena, TFun{AType{TypeAttribute(TA_Multi{}), a}, AType{TypeAttribute(TA_Multi{}), r}})};
  }
  if (const auto* t = std::get_if<TArrow1>(type)) {
    auto [f, a] = tidy_up_closed(t->at_type, type_env, arena);
    return {f, make_type(arena, TArrow1{AType{TypeAttribute(TA_Multi{}), a}})};
  }
  if (const auto* t = std::get_if<TConsVarApp>(type)) {
    if (const auto* cv = std::get_if<TempCV>(&t->cons_var)) {
      // The head is tested before the arguments are touched, and an unmet head gives the type back
      // as it was.
      if (std::holds_alternative<TE>(type_env_entry(type_env, cv->number))) return {cClosedUnmet, type};
      auto [f1, head] = variable(cv->number);
      auto [f2, args] = tidy_up_closed_atypes(t->type_args, type_env, arena);
      return {f1 | f2, simplifyTypeApplication(head, args, arena).second};
    }
  }
  // The remaining types contain no temporary variable this function looks up. They are returned as
  // they are, with no flag set.
  return {0, type};
}

std::pair<int32_t, std::vector<const Type*>> tidy_up_closed(const std::vector<const Type*>& types,
                                                            const TypeVarEnv& type_env, Arena& arena) {
  int32_t flags = 0;
  std::vector<const Type*> out = types;
  for (size_t i = 0; i < types.size(); ++i) {
    auto [f, t] = tidy_up_closed(types[i], type_env, arena);
    out[i] = t;
    flags |= f;
    if ((f & cClosedUnmet) != 0) break;
  }
  return {flags, std::move(out)};
}

// ---------------------------------------------------------------------------
// Tidy-up and check of derived function types

namespace {

void write_lifted_class_error(const TypeContext& context, ErrorAdmin& error) {
  errorHeading("Overloading error", error);
  error.ea_file << " type variable of type of lifted argument appears in class \"" << type_context_class_name(context.tc_class)
                << "\"\n";
}

// Keeps a context whose types concern the type; kept contexts go in front.
void tidy_up_context(const TypeContext& context, std::vector<TypeContext>& kept, TidyUpState& state) {
  auto [flags, types] = tidy_up_closed(context.tc_types, state.type_env, state.arena);
  // A variable that was not met while the type was tidied does not occur in it, so the context
  // does not concern the type and is dropped. This requires the arguments and the result to have
  // been tidied before.
  if ((flags & cClosedUnmet) != 0) return;
  // The error is reported, but the context is kept, so that the derived type stays complete.
  if ((flags & cClosedLifted) != 0) write_lifted_class_error(context, state.error);
  kept.insert(kept.begin(), TypeContext{context.tc_class, std::move(types), context.tc_var});
}

void tidy_up_lifted_context(const TypeContext& context, std::vector<TypeContext>& kept, TidyUpState& state) {
  auto [flags, types] = tidy_up_closed(context.tc_types, state.type_env, state.arena);
  // For a function with a written type, a derived context is added only if it concerns a lifted
  // variable; the others have to be covered by the specification. The flag depends on the lifted
  // variables having been frozen already. A context that mixes lifted and ordinary variables
  // belongs to neither side and is an error.
  if ((flags & cClosedLifted) == 0) return;
  if ((flags & cClosedMet) != 0) {
    write_lifted_class_error(context, state.error);
    return;
  }
  kept.insert(kept.begin(), TypeContext{context.tc_class, std::move(types), context.tc_var});
}

void forward_dictionary_vars(const std::vector<TypeContext>& specified, const std::vector<TypeContext>& derived,
                             VarHeap& var_heap) {
  for (const TypeContext& s : specified)
    for (const TypeContext& d : derived)
      if (equal_type_contexts(s, d)) {
        // The specified context's variable is forwarded to that of the first equal derived
        // context. If both share one cell nothing is written, since the cell would then forward to
        // itself.
        if (!d.tc_var.sameCell(s.tc_var)) var_heap.writePtr(s.tc_var, VI_ForwardClassVar{d.tc_var});
        break;
      }
}

// Note [The tidy-up touches only the entries of its own type]
// The two environments are as long as the component has temporary
// variables and attribute groups, and every member of a component is
// tidied with them in turn. Walking them whole for each member would make a
// component of n functions cost n times its size, so the tidy-up keeps the
// entries it has met (met_type_vars, met_attrs) and walks those alone, in
// the order of their numbers, as a walk over the whole environment would
// meet them; they are also the only entries it has to clear again.

// The numbers of the met entries, ascending and each once: the list itself
// is put in that order, which costs no copy, since the walks over it meet no
// new entries.
const std::vector<int32_t>& in_number_order(std::vector<int32_t>& met) {
  std::sort(met.begin(), met.end());
  met.erase(std::unique(met.begin(), met.end()), met.end());
  return met;
}

// Freezes the variables met so far; the frozen ones go in front of vars, the
// highest number first. See Note [The tidy-up touches only the entries of
// its own type].
void freeze_type_vars(TidyUpState& state, std::vector<TypeVar>& vars) {
  // The frozen ones are appended and then turned round into the front, so
  // that no list of them is made on the side.
  const size_t before = vars.size();
  for (int32_t n : in_number_order(state.met_type_vars)) {
    // With vars holding a, and b and c met since under numbers 3 and 7, the list becomes a, b, c,
    // then a, c, b after the reversal, and c, b, a after the rotation. The entry turns from TV
    // into TLifted, so the second call of this function skips those frozen by the first and lists
    // no variable twice.
    Type& entry = type_env_entry(state.type_env, n);
    if (const auto* v = std::get_if<TV>(&entry)) {
      TypeVar tv = *v;
      vars.push_back(tv);
      entry = TLifted{tv};
    }
  }
  std::reverse(vars.begin() + static_cast<std::ptrdiff_t>(before), vars.end());
  std::rotate(vars.begin(), vars.begin() + static_cast<std::ptrdiff_t>(before), vars.end());
}

struct InequalityCollection {
  std::vector<AttrInequality> inequalities;
  std::vector<AttributeVar> vars;
};

void collect_group_inequalities(const CT_Slot& tree, const AttributeVar& av_i, bool lifted_i, bool& ok,
                                const CoercionTrees& coercions, TidyUpState& state, InequalityCollection& out,
                                std::unordered_set<int32_t>& followed) {
  // An explicit stack of the nodes still to handle, in the order left
  // subtree, right subtree, key.
  struct Item {
    CT_Sub tree;
    bool expanded;
  };
  // Each node is pushed a second time as expanded, below its two subtrees. A tree with 5 on top, 2
  // on the left and 8 on the right is thus handled as 2, 8, 5. The order determines the order of
  // the inequalities in the derived type.
  std::vector<Item> stack{{CT_Sub(tree), false}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (!item.tree.is_node()) continue;
    if (!item.expanded) {
      stack.push_back({item.tree, true});
      stack.push_back({item.tree.right(), false});
      stack.push_back({item.tree.left(), false});
      continue;
    }
    const int32_t j = item.tree.key();
    const TypeAttribute& entry = env_entry(state.attr_env, j);
    if (const auto* av_j = std::get_if<TA_Var>(&entry)) {
      // Following groups without a variable can lead to the same variable along more than one way.
      // The search through the list keeps each pair from being entered twice.
      bool present = false;
      for (const AttrInequality& ineq : out.inequalities)
        if (ineq.ai_demanded.av_info_ptr.sameCell(av_j->var().av_info_ptr) &&
            ineq.ai_offered.av_info_ptr.sameCell(av_i.av_info_ptr)) {
          present = true;
          break;
        }
      if (!present) {
        // The group in the tree is the demanded side and the group the walk began with is the
        // offered side. New pairs go in front.
        out.inequalities.insert(out.inequalities.begin(), AttrInequality{*av_j, av_i});
        // An inequality between a lifted and an ordinary attribute cannot be stated in the type.
        // It is noted here and reported by the caller, once for the whole group.
        if (is_lifted_attr(state, j) != lifted_i) ok = false;
      }
    } else if (std::holds_alternative<TA_None>(entry)) {
      // Groups without a variable are followed once per walk, so that a
      // cycle through them ends.
      if (static_cast<size_t>(j) < state.attr_env.size() && followed.insert(j).second)
        stack.push_back({CT_Sub(at(coercions, j)), false});
    } else {
      rule_does_not_match("<case expression> [line: 0];48111;516", "typesupport");
    }
  }
}

InequalityCollection collect_attr_inequalities(const CoercionTrees& coercions, TidyUpState& state) {
  InequalityCollection out;
  // See Note [The tidy-up touches only the entries of its own type].
  for (int32_t i : in_number_order(state.met_attrs)) {
    const TypeAttribute& entry = env_entry(state.attr_env, i);
    if (std::holds_alternative<TA_None>(entry)) continue;
    const auto* av = std::get_if<TA_Var>(&entry);
    if (av == nullptr) rule_does_not_match("<case expression> [line: 0];45711;518", "typesupport");
    AttributeVar av_i = *av;
    const bool lifted_i = is_lifted_attr(state, i);
    bool ok = true;
    // Starts empty for each group, since a group passed through from one place has to be followed
    // again from another. Within one walk it ends the cycles.
    std::unordered_set<int32_t> followed;
    collect_group_inequalities(at(coercions, i), av_i, lifted_i, ok, coercions, state, out, followed);
    if (!ok) report_error("", "attribute variable of lifted argument appears in derived attribute inequality", state.error);
    // The groups come in ascending order and go in front, so the variables end up with the highest
    // number first, as the type variables do.
    out.vars.insert(out.vars.begin(), av_i);
  }
  return out;
}

// The types are tidied where they stand: a case's type is changed in place
// when its cell is the only holder (see Note [A Shared changed by its only
// holder] in core/syntax_names.h), so that no copy of its lists is made only
// to replace every entry of it. The tidy-up reads no expression cell.
void tidy_up_expression_types(const TidyUpInput& input, const std::vector<ExprInfoPtr>& expr_ptrs,
                              ExpressionHeap& expr_heap, TidyUpState& state) {
  for (const ExprInfoPtr& ptr : expr_ptrs) {
    ExprInfo& info = expr_heap.editPtr(ptr);
    if (auto* c = std::get_if<EI_CaseType>(&info)) {
      CaseType& ct = c->type.edit();
      ct.ct_pattern_type = tidy_up(input, ct.ct_pattern_type, state);
      ct.ct_result_type = tidy_up(input, ct.ct_result_type, state);
      for (std::vector<AType>& cons : ct.ct_cons_types)
        for (AType& arg : cons) {
          // A quantified argument of a constructor keeps its variables; its attribute and body are
          // tidied separately. At this level no existential variables are recorded, so no new
          // quantifier can arise here.
          if (const auto* q = std::get_if<TFA>(arg.at_type)) {
            TypeAttribute attr = tidyUpTypeAttribute(false, input, arg.at_attribute, state);
            arg = AType{std::move(attr), make_type(state.arena, TFA{q->vars, tidy_up(input, q->type, state)})};
          } else {
            arg = tidy_up(input, arg, state);
          }
        }
    } else if (auto* l = std::get_if<EI_LetType>(&info)) {
      for (AType& t : l->types) t = tidy_up(input, t, state);
    } else if (auto* d = std::get_if<EI_DictionaryType>(&info)) {
      d->type = tidy_up(input, d->type, state);
    } else {
      rule_does_not_match("<case expression> [line: 0];50711;519", "typesupport");
    }
  }
}

void check_start_rule_type(const SymbolType& st, ErrorAdmin& error) {
  // At most one error is reported: a context is looked at first, and the arity only without one.
  // No argument is fine, and a single argument must be the basic type World.
  if (!st.st_context.empty()) {
    errorHeading("Type error", error);
    error.ea_file << "Start rule cannot be overloaded.\n";
  } else if (st.st_arity <= 0) {
  } else if (st.st_arity == 1) {
    const TB* basic = st.st_args.empty() ? nullptr : std::get_if<TB>(st.st_args.front().at_type);
    if (basic == nullptr || !std::holds_alternative<BT_World>(basic->basic_type)) {
      errorHeading("Type error", error);
      error.ea_file << "argument of Start rule should have type World.\n";
    }
  } else {
    errorHeading("Type error", error);
    error.ea_file << "Start rule has too many arguments.\n";
  }
}

}  // namespace

SymbolType check_derived_symbol_type(bool start_flag, bool specified_flag, const TempSymbolType& tst,
                                     const std::vector<TypeContext>& derived_contexts,
                                     const std::vector<ExprInfoPtr>& expr_ptrs, const CoercionTrees& coercions,
                                     const std::vector<int32_t>& partition, TypeVarEnv& type_env,
                                     AttributeEnv& attr_env, TypeHeaps& heaps, VarHeap& var_heap,
                                     ExpressionHeap& expr_heap, ErrorAdmin& error, Arena& arena,
                                     const TidyUpBindings* bindings) {
  TidiedNodes made_vars, made_applications;
  TidyUpState state{type_env, attr_env, {}, heaps, {}, error, 0, 0, arena, {}, {}, &made_vars, &made_applications};
  // Lifted arguments.
  const TidyUpInput lifted_input{&coercions, &partition, true, true, bindings};
  // The number of lifted arguments is kept between 0 and the number of arguments, so the two loops
  // over the arguments divide the list without going outside it.
  const size_t lifted = std::min(static_cast<size_t>(std::max(tst.tst_lifted, 0)), tst.tst_args.size());
  std::vector<AType> args;
  args.reserve(tst.tst_args.size());
  for (size_t i = 0; i < lifted; ++i) args.push_back(tidy_up(lifted_input, tst.tst_args[i], state));
  std::vector<TypeVar> vars;
  // Freezing right after the lifted arguments is what tells them apart later: a variable met from
  // here on that is already TLifted comes from a lifted argument, and its use in the other
  // arguments or the result is an error.
  freeze_type_vars(state, vars);
  // The other arguments and the result.
  const TidyUpInput input{&coercions, &partition, true, false, bindings};
  std::vector<int32_t> quantified;
  for (size_t i = lifted; i < tst.tst_args.size(); ++i)
    args.push_back(tidy_up_argument(input, tst.tst_args[i], quantified, state));
  // The result comes after all arguments, so its new variables get the later names. The contexts
  // below depend on it too, since they are judged by the variables met so far.
  AType result = tidy_up_result(input, tst.tst_result, state);
  // Contexts.
  std::vector<TypeContext> kept;
  // Without a written type, every derived context that concerns the type is kept. With one, the
  // written contexts are kept, and derived ones are added in front for lifted variables only.
  if (!specified_flag) {
    for (const TypeContext& c : derived_contexts) tidy_up_context(c, kept, state);
  } else {
    for (const TypeContext& c : derived_contexts) tidy_up_lifted_context(c, kept, state);
    for (const TypeContext& c : tst.tst_context) tidy_up_context(c, kept, state);
  }
  // The contexts were put in front one by one, and turning the list round restores the order in
  // which they were given.
  std::reverse(kept.begin(), kept.end());
  if (specified_flag) forward_dictionary_vars(tst.tst_context, derived_contexts, var_heap);
  // The second freeze adds the variables of the ordinary arguments and the result in front of the
  // lifted ones.
  freeze_type_vars(state, vars);
  InequalityCollection inequalities = collect_attr_inequalities(coercions, state);
  SymbolType st;
  st.st_vars = std::move(vars);
  st.st_args = std::move(args);
  st.st_args_strictness = NotStrict();
  st.st_arity = tst.tst_arity;
  st.st_result = std::move(result);
  st.st_context = std::move(kept);
  st.st_attr_vars = std::move(inequalities.vars);
  st.st_attr_env = std::move(inequalities.inequalities);
  const TidyUpInput expression_input{&coercions, &partition, false, false, bindings};
  // Uses the same environments, so a variable in a case or let type gets the name it has in the
  // function's type. It therefore has to run before the entries are cleared.
  tidy_up_expression_types(expression_input, expr_ptrs, expr_heap, state);
  if (start_flag) check_start_rule_type(st, error);
  // Leaves both environments as empty as they were found, for the next function that is tidied
  // with them. Only entries that this tidy-up filled were noted, and only those are reset.
  for (int32_t i : state.met_attrs) env_entry(attr_env, i) = TA_None{};
  for (int32_t n : state.met_type_vars) type_env_entry(type_env, n) = TE{};
  return st;
}

// Note [A written type compared without its derived type]
// Most functions have a written type, and for nearly all of them the
// derived type of the solved instance is equivalent to the instance: it
// was built, node by node, only to be compared and dropped. A solved
// instance of the common shape (no lifted argument, no context, not the
// Start rule) is therefore tidied and compared in one walk that builds
// nothing. The walk stands in the tidy-up's environments a placeholder for
// each variable the tidy-up would make (TempV{k} and TA_TempVar{k}, which
// the tidy-up never writes there), numbered in the order the tidy-up would
// make them, and records the specified number the comparison ties each to.
// Only when the two types are equivalent, no error could have been
// reported and nothing unusual was met are the variables made, in that
// order, with the names, cells and forwards the two steps would have left
// them; the case and let types are then tidied with them as before.
// Anything else (a difference, a term or attribute the walk does not know,
// an index out of range) clears the placeholders and answers no before
// any cell or error is made, and the caller takes the path that builds the
// derived type, which says what is wrong as it always did.
namespace {

// The vectors work in pairs: for placeholder k, type_numbers holds the temporary variable it
// stands for and type_forwards the specified number it is tied to, and likewise for attribute
// groups. A placeholder is an index into both, so they must grow together.
struct WrittenWalk {
  const CoercionTrees& coercions;
  const std::vector<int32_t>& partition;
  TypeVarEnv& type_env;
  AttributeEnv& attr_env;
  Arena& arena;
  // The numbers met, in the order the tidy-up would meet them, and the
  // specified number each is tied to (-1 for none yet).
  std::vector<int32_t> type_numbers = {};
  std::vector<int32_t> type_forwards = {};
  std::vector<int32_t> attr_groups = {};
  std::vector<int32_t> attr_forwards = {};
};

bool tie(std::vector<int32_t>& forwards, int32_t k, int32_t n) {
  int32_t& f = forwards[static_cast<size_t>(k)];
  // The same rule as in equivalent_type_vars, with the vector in place of the cell: a first tie of
  // 3 is stored, and after it 3 succeeds and 4 fails.
  if (f < 0) {
    f = n;
    return true;
  }
  return f == n;
}

// As tidyUpTypeAttribute (for a type at the top level, not of a lifted
// argument) and equivalent_attributes.
bool same_attribute(WrittenWalk& w, const TypeAttribute& attr, const TypeAttribute& specified) {
  if (std::holds_alternative<TA_Unique>(attr) || std::holds_alternative<TA_Multi>(attr))
    return attr.index() == specified.index();
  const auto* temp = std::get_if<TA_TempVar>(&attr);
  // Indexes that would stop the tidy-up give false here. Nothing may be reported from this walk;
  // the longer path is taken instead and reports in its own way.
  if (temp == nullptr || temp->number < 0 || static_cast<size_t>(temp->number) >= w.partition.size()) return false;
  const int32_t g = w.partition[static_cast<size_t>(temp->number)];
  if (g < 0 || static_cast<size_t>(g) >= w.coercions.size()) return false;
  const CT_Slot& e = w.coercions[static_cast<size_t>(g)];
  if (isNonUniqueCoercion(e)) return std::holds_alternative<TA_Multi>(specified);
  if (isUniqueCoercion(e)) return std::holds_alternative<TA_Unique>(specified);
  if (static_cast<size_t>(g) >= w.attr_env.size()) return false;
  TypeAttribute& entry = w.attr_env.entry(g);
  int32_t k = 0;
  // The placeholder is entered before the comparison, even if that fails: its position in
  // attr_groups is the position the variable will have in the order of making, and the caller uses
  // the list to clear the entries.
  if (std::holds_alternative<TA_None>(entry)) {
    k = static_cast<int32_t>(w.attr_groups.size());
    w.attr_groups.push_back(g);
    w.attr_forwards.push_back(-1);
    entry = TA_TempVar{k};
  } else if (const auto* placeholder = std::get_if<TA_TempVar>(&entry)) {
    k = placeholder->number;
  } else {
    return false;
  }
  if (const auto* t = std::get_if<TA_TempVar>(&specified)) return tie(w.attr_forwards, k, t->number);
  return std::holds_alternative<TA_Var>(specified);
}

bool same_type(WrittenWalk& w, const Type* type, const TidyUpBindings* bindings, const Type* specified);

// As tidy_up of an AType and equivalent_atypes.
bool same_atype(WrittenWalk& w, const AType& given, const TidyUpBindings* bindings, const AType& specified) {
  const Type* at_type = given.at_type;
  if (bindings != nullptr && may_be_bound(at_type))
    if (const Type* bound = bindings->substituted(at_type, w.arena); bound != at_type) {
      at_type = bound;
      // Set to null for everything below, for the same reason as in tidy_up: the type is
      // substituted already.
      bindings = nullptr;
    }
  // A quantified variable would need the handling of existential variables, which this walk does
  // not have, so the answer is no.
  if (at_type == nullptr || std::holds_alternative<TempQV>(*at_type)) return false;
  // Attribute before type, as in the tidy-up, so that the placeholders are numbered in the same
  // order as the variables would be.
  return same_attribute(w, given.at_attribute, specified.at_attribute) &&
         same_type(w, at_type, bindings, specified.at_type);
}

bool same_atypes(WrittenWalk& w, const std::vector<AType>& types, const TidyUpBindings* bindings,
                 const std::vector<AType>& specified) {
  if (types.size() != specified.size()) return false;
  for (size_t i = 0; i < types.size(); ++i)
    if (!same_atype(w, types[i], bindings, specified[i])) return false;
  return true;
}

bool same_type_here(WrittenWalk& w, const Type* type, const TidyUpBindings* bindings, const Type* specified) {
  if (const auto* v = std::get_if<TempV>(type)) {
    if (v->number < 0 || static_cast<size_t>(v->number) >= w.type_env.size()) return false;
    Type& entry = w.type_env.entry(v->number);
    int32_t k = 0;
    // A number met for the first time gets the next placeholder; met again, it finds its
    // placeholder in the entry. Any other content means that the environment was not empty for
    // this variable, and the walk gives up.
    if (std::holds_alternative<TE>(entry)) {
      k = static_cast<int32_t>(w.type_numbers.size());
      w.type_numbers.push_back(v->number);
      w.type_forwards.push_back(-1);
      entry = TempV{k};
    } else if (const auto* placeholder = std::get_if<TempV>(&entry)) {
      k = placeholder->number;
    } else {
      return false;
    }
    if (const auto* n = std::get_if<TempV>(specified)) return tie(w.type_forwards, k, n->number);
    return std::holds_alternative<TV>(*specified);
  }
  auto app = [](const Type* t) -> std::pair<const TypeSymbIdent*, const std::vector<AType>*> {
    if (const auto* a = std::get_if<TA>(t)) return {&a->type_symb, &a->type_args};
    if (const auto* a = std::get_if<TAS>(t)) return {&a->type_symb, &a->type_args};
    return {nullptr, nullptr};
  };
  if (auto [ds, dargs] = app(type); ds != nullptr) {
    auto [ss, sargs] = app(specified);
    return ss != nullptr && ds->type_index.glob_module == ss->type_index.glob_module &&
           ds->type_index.glob_object == ss->type_index.glob_object && same_atypes(w, *dargs, bindings, *sargs);
  }
  if (const auto* d = std::get_if<TB>(type)) {
    const auto* s = std::get_if<TB>(specified);
    return s != nullptr && d->basic_type.index() == s->basic_type.index();
  }
  if (const auto* d = std::get_if<TFun>(type)) {
    const auto* s = std::get_if<TFun>(specified);
    return s != nullptr && same_atype(w, d->arg_type, bindings, s->arg_type) &&
           same_atype(w, d->res_type, bindings, s->res_type);
  }
  if (const auto* d = std::get_if<TArrow1>(type)) {
    const auto* s = std::get_if<TArrow1>(specified);
    return s != nullptr && same_atype(w, *d, bindings, *s);
  }
  if (std::holds_alternative<TArrow>(*type)) return std::holds_alternative<TArrow>(*specified);
  // Applications of constructor variables, quantified types and the remaining forms end here.
  // False does not say that the types differ, only that this walk does not decide it.
  return false;
}

// As tidy_up of a Type and equivalent_types; types nest as deep as their
// text.
bool same_type(WrittenWalk& w, const Type* type, const TidyUpBindings* bindings, const Type* specified) {
  if (bindings != nullptr && may_be_bound(type))
    if (const Type* bound = bindings->substituted(type, w.arena); bound != type) {
      type = bound;
      bindings = nullptr;
    }
  if (type == nullptr || specified == nullptr) return false;
  return with_stack_room([&] { return same_type_here(w, type, bindings, specified); });
}

// The inequalities the derived type would have, as pairs of placeholders
// (demanded, offered): each group met, to every group with a variable it
// reaches through groups without one. False for an entry the collection
// does not expect.
bool placeholder_inequalities(WrittenWalk& w, std::vector<std::pair<int32_t, int32_t>>& out) {
  std::vector<CT_Sub> todo;
  std::vector<int32_t> followed;
  for (size_t i = 0; i < w.attr_groups.size(); ++i) {
    // Starts from the set of group i, the offered side of each pair found. The order of the pairs
    // and repeated pairs do not matter, because they are only tested and not put into a type.
    todo.assign(1, CT_Sub(w.coercions[static_cast<size_t>(w.attr_groups[i])]));
    followed.clear();
    while (!todo.empty()) {
      const CT_Sub node = todo.back();
      todo.pop_back();
      if (!node.is_node()) continue;
      todo.push_back(node.right());
      todo.push_back(node.left());
      const int32_t j = node.key();
      if (j < 0 || static_cast<size_t>(j) >= w.attr_env.size() || static_cast<size_t>(j) >= w.coercions.size())
        return false;
      const TypeAttribute& entry = std::as_const(w.attr_env).entry(j);
      if (const auto* placeholder = std::get_if<TA_TempVar>(&entry)) {
        out.emplace_back(placeholder->number, static_cast<int32_t>(i));
      } else if (std::holds_alternative<TA_None>(entry)) {
        // A group without a variable is entered once per start, which ends a cycle through such
        // groups.
        if (std::find(followed.begin(), followed.end(), j) == followed.end()) {
          followed.push_back(j);
          todo.push_back(CT_Sub(w.coercions[static_cast<size_t>(j)]));
        }
      } else {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool check_written_symbol_type(const TempSymbolType& tst, const TempSymbolType& specified,
                               const std::vector<ExprInfoPtr>& expr_ptrs, const CoercionTrees& coercions,
                               const std::vector<int32_t>& partition, TypeVarEnv& type_env, AttributeEnv& attr_env,
                               TypeHeaps& heaps, ExpressionHeap& expr_heap, ErrorAdmin& error, Arena& arena,
                               const TidyUpBindings* bindings) {
  // See Note [A written type compared without its derived type].
  if (tst.tst_lifted > 0 || specified.tst_lifted > 0 || !tst.tst_context.empty()) return false;
  // Up to this point nothing has been changed. From here on the environments hold placeholders,
  // and every way out below has to clear them.
  WrittenWalk w{coercions, partition, type_env, attr_env, arena};
  const bool same = same_atypes(w, tst.tst_args, bindings, specified.tst_args) &&
                    same_atype(w, tst.tst_result, bindings, specified.tst_result);
  std::vector<std::pair<int32_t, int32_t>> inequalities;
  // Must run while the attribute placeholders are still in their entries, as they tell which
  // groups have a variable.
  const bool collected = same && placeholder_inequalities(w, inequalities);
  // Cleared whether or not the types agreed, and before the specified coercions are entered: those
  // are chained in the same entries and need a TA_None at the end, where a placeholder would stop
  // the search.
  for (int32_t g : w.attr_groups) attr_env.entry(g) = TA_None{};
  bool implied = collected;
  if (collected && !inequalities.empty()) {
    enter_specified_coercions(specified.tst_attr_env, attr_env);
    for (const auto& [demanded, offered] : inequalities) {
      const int32_t p = w.attr_forwards[static_cast<size_t>(demanded)];
      // An untied demanded variable is accepted, in agreement with inequality_implied.
      if (p < 0) continue;
      bool unforwarded = false;
      // An untied offered variable stops the program in inequality_implied. Here it is noted
      // instead and makes the answer no, so the longer path meets the case itself.
      auto target = [&, offered = offered]() -> int32_t {
        const int32_t q = w.attr_forwards[static_cast<size_t>(offered)];
        if (q < 0) unforwarded = true;
        return q;
      };
      if (!coercion_implied(p, target, attr_env) || unforwarded) {
        implied = false;
        break;
      }
    }
    // Also reached after the break above, so that a failed test does not leave chains in the
    // environment.
    clear_specified_coercions(specified.tst_attr_env, attr_env);
  }
  if (!implied) {
    // The attribute entries are empty already, and the type entries follow. No cell has been made
    // so far, so the caller can start over with the environments as they were.
    for (int32_t n : w.type_numbers) type_env.entry(n) = TE{};
    return false;
  }
  // The variables the two steps would have made, in the order they would
  // have made them.
  TidiedNodes made_vars, made_applications;
  TidyUpState state{type_env, attr_env, {}, heaps, {}, error, 0, 0, arena, {}, {}, &made_vars, &made_applications};
  std::vector<TypeVar> type_vars;
  type_vars.reserve(w.type_numbers.size());
  for (int32_t n : w.type_numbers) {
    TypeVar v{NewTypeVarId(state.type_var_count, arena), heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
    state.type_var_count += 1;
    // The real variable replaces the placeholder, so the tidy-up of the expression types finds the
    // variable of the function's type under the same number. The entries for attributes are not
    // filled: below the top level each temporary attribute becomes TA_Multi without a lookup.
    type_env.entry(n) = TV{v};
    state.met_type_vars.push_back(n);
    type_vars.push_back(v);
  }
  std::vector<AttributeVar> attr_vars;
  attr_vars.reserve(w.attr_groups.size());
  for (size_t k = 0; k < w.attr_groups.size(); ++k) {
    attr_vars.push_back(AttributeVar{NewAttrVarId(state.attr_var_count, arena),
                                     heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))});
    state.attr_var_count += 1;
  }
  const TidyUpInput expression_input{&coercions, &partition, false, false, bindings};
  tidy_up_expression_types(expression_input, expr_ptrs, expr_heap, state);
  for (size_t k = 0; k < type_vars.size(); ++k)
    if (w.type_forwards[k] >= 0) heaps.th_vars.writePtr(type_vars[k].tv_info_ptr, TVI_Forward{w.type_forwards[k]});
  for (size_t k = 0; k < attr_vars.size(); ++k)
    if (w.attr_forwards[k] >= 0) heaps.th_attrs.writePtr(attr_vars[k].av_info_ptr, AVI_Forward{w.attr_forwards[k]});
  for (int32_t i : state.met_attrs) env_entry(attr_env, i) = TA_None{};
  // The numbers were noted while the variables were made, so this empties the same entries as
  // check_derived_symbol_type would.
  for (int32_t n : state.met_type_vars) type_env_entry(type_env, n) = TE{};
  return true;
}

// See Note [The argument types of a generated function] in typesupport.h.
MappedAtypes map_atypes_with_strictness(std::vector<TypeVar> vars, std::vector<AType> args,
                                        const StrictnessList& strictness, const AType& result) {
  return MappedAtypes{false, std::move(vars), std::move(args), strictness, result};
}

namespace {

// Every caller keeps its own list when nothing changed.
std::pair<bool, std::vector<AType>> map_atype_list_attributes(const AttributeMapping& f,
                                                             const std::vector<AType>& types, Arena& arena) {
  return map_changed_only(types, [&](const AType& t) { return map_atype_attributes(f, t, arena); });
}

}  // namespace

std::pair<bool, const Type*> map_type_attributes_here(const AttributeMapping& f, const Type* type, Arena& arena);

// See Note [The attribute mappings of the two type-support services] in
// typesupport.h. Types nest as deep as their text: the walk goes on on new
// stack segments.
std::pair<bool, const Type*> map_type_attributes(const AttributeMapping& f, const Type* type, Arena& arena) {
  return with_stack_room([&] { return map_type_attributes_here(f, type, arena); });
}

std::pair<bool, const Type*> map_type_attributes_here(const AttributeMapping& f, const Type* type, Arena& arena) {
  if (const auto* ta = std::get_if<TA>(type)) {
    auto [changed, args] = map_atype_list_attributes(f, ta->type_args, arena);
    // When no part changed, the node itself is returned and nothing is allocated. The same holds
    // for each case below, so an unaffected type keeps its identity through the whole walk.
    if (!changed) return {false, type};
    return {true, arena.make<Type>(TA{ta->type_symb, std::move(args)})};
  }
  if (const auto* tas = std::get_if<TAS>(type)) {
    auto [changed, args] = map_atype_list_attributes(f, tas->type_args, arena);
    if (!changed) return {false, type};
    return {true, arena.make<Type>(TAS{tas->type_symb, std::move(args), tas->type_strictness})};
  }
  if (const auto* fun = std::get_if<TFun>(type)) {
    auto [c1, a] = map_atype_attributes(f, fun->arg_type, arena);
    auto [c2, r] = map_atype_attributes(f, fun->res_type, arena);
    if (!c1 && !c2) return {false, type};
    return {true, arena.make<Type>(TFun{std::move(a), std::move(r)})};
  }
  if (const auto* arrow = std::get_if<TArrow1>(type)) {
    auto [changed, a] = map_atype_attributes(f, *arrow, arena);
    if (!changed) return {false, type};
    return {true, arena.make<Type>(TArrow1{std::move(a)})};
  }
  if (const auto* app = std::get_if<TConsVarApp>(type)) {
    auto [changed, args] = map_atype_list_attributes(f, app->type_args, arena);
    if (!changed) return {false, type};
    return {true, arena.make<Type>(TConsVarApp{app->cons_var, std::move(args)})};
  }
  if (const auto* fa = std::get_if<TFA>(type)) {
    auto [changed, body] = map_type_attributes(f, fa->type, arena);
    if (!changed) return {false, type};
    // The body is mapped and the quantified variables are taken over, so attributes written on
    // those variables do not go through f.
    return {true, arena.make<Type>(TFA{fa->vars, body})};
  }
  return {false, type};
}

std::pair<bool, AType> map_atype_attributes(const AttributeMapping& f, const AType& type, Arena& arena) {
  // An empty answer from f means that the attribute stays. It is asked about the outer attribute
  // before those inside the type, which matters to a mapping that keeps a state of its own.
  std::optional<TypeAttribute> attribute = f(type.at_attribute);
  auto [changed, t] = map_type_attributes(f, type.at_type, arena);
  if (!attribute && !changed) return {false, type};
  return {true, AType{attribute ? std::move(*attribute) : type.at_attribute, t}};
}

MappedArgTypes map_atypes_with_strictness(const AttributeMapping& f, const std::vector<AType>& args,
                                          const StrictnessList& strictness, Arena& arena) {
  auto [changed, mapped] = map_atype_list_attributes(f, args, arena);
  // Unchanged arguments keep their strictness, while a mapped list is returned with an empty one.
  if (!changed) return MappedArgTypes{false, args, strictness};
  return MappedArgTypes{true, std::move(mapped), StrictnessList()};
}

}  // namespace ovc
