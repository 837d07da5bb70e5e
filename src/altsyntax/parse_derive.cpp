// The texts of derived instances: the bodies of the seven derivable classes,
// the context and the head. Every name is written as the renaming of the
// alternative syntax leaves it ("_" behind identifiers, "." behind operator
// symbols), since the text is parsed without being renamed again; "&&",
// "||" and "++" stand without a suffix, as the names of the native syntax
// that they are.

#include "altsyntax/parse_derive.h"

#include "core/syntax_print.h"

namespace ovc {

namespace {

// The infix forms are those of an operator constructor of two fields; a
// constructor declared between back quotes has a priority too, and its name
// between two operands is an infix application once the later phases
// resolve the priorities of the flat sequence.
bool written_infix(const ConstructorDescription& c) {
  return c.infix && c.arity == 2;
}

std::string decimal(int64_t n) { return std::to_string(n); }

std::string concat(const TextPieces& pieces) {
  size_t n = 0;
  for (const std::string& p : pieces) n += p.size();
  std::string out;
  out.reserve(n);
  for (const std::string& p : pieces) out += p;
  return out;
}

// The stub of one member of a class whose derived members are not built:
// the member calls error_ with its name and the type's.
void stub_lines(std::initializer_list<std::string_view> members, std::string_view type_name, TextPieces& out) {
  size_t left = members.size();
  for (std::string_view m : members) {
    std::string line;
    line.append(m).append("_=error_\"").append(m).append(" derived for ").append(type_name).append("\"");
    if (--left > 0) line += ';';
    out.push_back(std::move(line));
  }
}

TextPieces bounded_body(const std::vector<ConstructorDescription>& cs) {
  return {"minBound_=", constructor_application_text(cs.front(), " minBound_ "), ";maxBound_=",
          constructor_application_text(cs.back(), " maxBound_ ")};
}

// Note [The last number of a type without nullary constructors]
// The sequences of a derived Enum end at the number of the kept
// constructors less one, which is -1 when no constructor is nullary.
// Written right after ".." the minus would run into it ("..-" is one
// operator symbol to the scanner) and the list would not be a sequence;
// so that number is written with a blank in front and as the minus of this
// syntax, " -.1", which the expression parser reads as the negative
// number.
TextPieces enum_body(const std::vector<ConstructorDescription>& cs, std::string_view type_name) {
  const std::vector<std::pair<std::string, int32_t>> kept = enum_constructor_numbers(cs);
  // See Note [The last number of a type without nullary constructors].
  const std::string last = kept.empty() ? " -.1" : decimal(static_cast<int64_t>(kept.size()) - 1);
  TextPieces out;
  out.reserve(2 * kept.size() + 7);
  for (const auto& [c, i] : kept) out.push_back("fromEnum_ " + c + " =" + decimal(i) + "::Int_;");
  for (const auto& [c, i] : kept) out.push_back("toEnum_ " + decimal(i) + "=" + c + ";");
  out.push_back("toEnum_ i=error_(\"fromEnum derived for " + std::string(type_name) + " applied to \"++show_ i);");
  out.push_back("succ_ x=toEnum_(1+.fromEnum_ x);");
  out.push_back("pred_ x=toEnum_(fromEnum_ x-.1);");
  out.push_back("enumFrom_ x=map_ toEnum_[fromEnum_ x.." + last + "];");
  out.push_back("enumFromTo_ x y=map_ toEnum_[fromEnum_ x..fromEnum_ y];");
  out.push_back("enumFromThen_ x y=map_ toEnum_[fromEnum_ x,fromEnum_ y.." + last + "];");
  out.push_back("enumFromThenTo_ x y z=map_ toEnum_[fromEnum_ x,fromEnum_ y..fromEnum_ z]");
  return out;
}

}  // namespace

std::vector<ConstructorDescription> constructor_descriptions(const std::vector<ParsedConstructor>& constructors) {
  std::vector<ConstructorDescription> out;
  out.reserve(constructors.size());
  for (const ParsedConstructor& pc : constructors)
    out.push_back({toString(pc.pc_cons_name), pc.pc_cons_arity, !std::holds_alternative<NoPrio>(pc.pc_cons_prio)});
  return out;
}

std::string eq_equation(const ConstructorDescription& c) {
  if (c.arity == 0) return c.name + " ==. " + c.name + " =True_;";
  if (written_infix(c)) return "a " + c.name + " b==.c " + c.name + " d=a==.c&&b==.d;";
  std::string out = c.name;
  for (int32_t i = 1; i <= c.arity; ++i) out += " a" + decimal(i);
  out += " ==. " + c.name;
  for (int32_t i = 1; i <= c.arity; ++i) out += " b" + decimal(i);
  out += '=';
  for (int32_t i = 1; i <= c.arity; ++i) {
    if (i > 1) out += "&&";
    out += "a" + decimal(i) + "==.b" + decimal(i);
  }
  out += ';';
  return out;
}

std::string ord_equation(const ConstructorDescription& c) {
  if (written_infix(c)) return "a " + c.name + " b<.c " + c.name + " d=a<.c||a==.c&&b<.d;";
  std::string out = c.name;
  for (int32_t i = 1; i <= c.arity; ++i) out += " a" + decimal(i);
  out += " <. " + c.name;
  for (int32_t i = 1; i <= c.arity; ++i) out += " b" + decimal(i);
  out += '=';
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(static_cast<size_t>(c.arity));
  for (int32_t i = 1; i <= c.arity; ++i) pairs.emplace_back("a" + decimal(i), "b" + decimal(i));
  out += concat(ordering_chain({"False_"}, pairs));
  out += ';';
  return out;
}

// The chain nests one bracket per field; it is written front to back, so
// that a constructor of many fields costs no depth.
TextPieces ordering_chain(const TextPieces& base, const std::vector<std::pair<std::string, std::string>>& pairs) {
  TextPieces out;
  out.reserve(8 * pairs.size() + base.size() + pairs.size());
  for (const auto& [x, y] : pairs) {
    out.push_back(x);
    out.emplace_back("<.");
    out.push_back(y);
    out.emplace_back("||");
    out.push_back(x);
    out.emplace_back("==.");
    out.push_back(y);
    out.emplace_back("&&(");
  }
  out.insert(out.end(), base.begin(), base.end());
  for (size_t i = 0; i < pairs.size(); ++i) out.emplace_back(")");
  return out;
}

std::string constructor_number_equation(int32_t k, const ConstructorDescription& c) {
  if (written_infix(c)) return "f(_ " + c.name + " _)=" + decimal(k) + "::Int_";
  std::string out = "f(" + c.name;
  for (int32_t i = 0; i < c.arity; ++i) out += " _";
  out += ")=" + decimal(k) + "::Int_";
  return out;
}

TextPieces eq_body(const std::vector<ConstructorDescription>& cs) {
  TextPieces out;
  out.reserve(cs.size() + 2);
  for (const ConstructorDescription& c : cs) out.push_back(eq_equation(c));
  out.emplace_back("_==._=False_;");
  out.emplace_back("x/=.y=not_(x==.y)");
  return out;
}

TextPieces ord_body(const std::vector<ConstructorDescription>& cs) {
  TextPieces out;
  out.reserve(2 * cs.size() + 9);
  for (const ConstructorDescription& c : cs) out.push_back(ord_equation(c));
  out.emplace_back("a<.b=f a<.f b where{");
  for (size_t k = 0; k < cs.size(); ++k) {
    if (k > 0) out.emplace_back(";");
    out.push_back(constructor_number_equation(static_cast<int32_t>(k), cs[k]));
  }
  out.emplace_back("};");
  out.emplace_back("compare_ x y|x==.y=EQ_|x<.y=LT_|otherwise_=GT_;");
  out.emplace_back("x<=.y=compare_ x y/=.GT_;");
  out.emplace_back("x>=.y=compare_ x y/=.LT_;");
  out.emplace_back("x>.y=compare_ x y==.GT_;");
  out.emplace_back("max_ x y|x<=.y=y|otherwise_=x;");
  out.emplace_back("min_ x y|x<=.y=x|otherwise_=y");
  return out;
}

std::string constructor_application_text(const ConstructorDescription& c, std::string_view argument) {
  if (written_infix(c)) return std::string(argument) + c.name + std::string(argument);
  std::string out = c.name;
  for (int32_t i = 0; i < c.arity; ++i) out += argument;
  return out;
}

std::vector<std::pair<std::string, int32_t>> enum_constructor_numbers(const std::vector<ConstructorDescription>& cs) {
  std::vector<std::pair<std::string, int32_t>> out;
  for (size_t i = 0; i < cs.size(); ++i)
    if (cs[i].arity == 0) out.emplace_back(cs[i].name, static_cast<int32_t>(i));
  return out;
}

TextPieces derived_instance_body(std::string_view class_name, const std::vector<ConstructorDescription>& cs,
                                 std::string_view type_name) {
  // A data declaration with "=" has a constructor, and a newtype has one;
  // without one there is nothing to derive from.
  if (cs.empty()) return {};
  if (class_name == "Eq_") return eq_body(cs);
  if (class_name == "Ord_") return ord_body(cs);
  if (class_name == "Bounded_") return bounded_body(cs);
  if (class_name == "Enum_") return enum_body(cs, type_name);
  TextPieces out;
  if (class_name == "Read_")
    stub_lines({"readsPrec", "readList"}, type_name, out);
  else if (class_name == "Show_")
    stub_lines({"show", "showsPrec", "showList"}, type_name, out);
  else if (class_name == "Ix_")
    stub_lines({"range", "index", "inRange", "rangeSize"}, type_name, out);
  return out;
}

TextPieces derived_instance_context(const std::vector<std::string>& vars, std::string_view class_name) {
  if (vars.empty()) return {};
  TextPieces out;
  out.reserve(2 * vars.size() + 1);
  out.emplace_back("(");
  for (size_t i = 0; i < vars.size(); ++i) {
    out.push_back((i > 0 ? "," : "") + std::string(class_name) + " " + vars[i]);
  }
  out.emplace_back(")=>");
  return out;
}

// Note [More type parameters than letters]
// The names of a type's variables are the fresh name followed by one
// letter, "a" for the first parameter, "b" for the second and so on. Past
// the twenty-sixth the next character codes ("{", "|", ...) would end the
// identifier in the scanner and make the text unreadable, so the names go
// on as the fresh name, "z" and the parameter's number past the letters
// ("a_3z1", "a_3z2", ...): still identifiers, all different, and unlike
// any name of the first twenty-six.
std::vector<std::string> type_variable_names(std::string_view fresh_name, int32_t count) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    std::string name(fresh_name);
    if (i < 26)
      name += static_cast<char>('a' + i);
    else
      name += "z" + decimal(i - 25);
    out.push_back(std::move(name));
  }
  return out;
}

std::string derived_instance_text(std::string_view class_name, const std::vector<std::string>& vars,
                                  std::string_view type_name, const TextPieces& body) {
  std::string text = "instance ";
  text += concat(derived_instance_context(vars, class_name));
  text.append(class_name).append("(").append(type_name).append(" ");
  for (size_t i = 0; i < vars.size(); ++i) {
    if (i > 0) text += ' ';
    text += vars[i];
  }
  text += ")where{";
  text += concat(body);
  text += '}';
  return text;
}

}  // namespace ovc
