// The fusion step without "-fusion": bodies printed after the walk over
// every body, with selections of fields from known constructor
// applications simplified and extra arguments joined, and the group index
// every member gets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/frontend.h"
#include "dynamics_printer.h"
#include "frontend_fixture.h"

namespace ovc {
namespace {

// A type as "T a b", "(a -> b)", with type variables by name and basic
// types by their constructor.
std::string type_text(const Type* t, bool atomic) {
  auto application = [&](const TypeSymbIdent& symb, const std::vector<AType>& args) {
    std::string out(symb.type_ident.id_name.view());
    for (const AType& a : args) out += " " + type_text(a.at_type, true);
    return atomic && !args.empty() ? "(" + out + ")" : out;
  };
  if (const auto* ta = std::get_if<TA>(t)) return application(ta->type_symb, ta->type_args);
  if (const auto* tas = std::get_if<TAS>(t)) return application(tas->type_symb, tas->type_args);
  if (const auto* tv = std::get_if<TV>(t)) return std::string(tv->tv_name.id_name.view());
  if (const auto* b = std::get_if<TB>(t)) return std::string(constructorName(b->basic_type)).substr(3);
  if (const auto* f = std::get_if<TFun>(t)) {
    std::string out = type_text(f->arg_type.at_type, true) + " -> " + type_text(f->res_type.at_type, false);
    return atomic ? "(" + out + ")" : out;
  }
  return std::string(constructorName(*t));
}

class FusionStep : public test::FrontEndTest {
 protected:
  bool fuse(const std::string& definitions, bool fusion = false) {
    write("M.ovi", "module M\n\n" + definitions + "\n\nStart = 1\n");
    errors_ = File::memory();
    result_ = run("M", FrontEndPhaseTransformGroups, fusion);
    if (!result_.tree) ADD_FAILURE() << "front end failed on:\n" << definitions << "\n" << errors_.contents();
    return result_.tree.has_value();
  }

  std::string body(std::string_view name) const {
    for (const FunDef& d : result_.tree->fe_ovi_module.ovi_functions)
      if (d.fun_symb.id_name.view() == name) return test::converted_body_text(d);
    return std::string(name) + " is not a function of the module";
  }

  // The functions fusion generated, behind the module's own: "name = body"
  // each, one per line.
  std::string generated() const {
    std::string out;
    const std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
    for (size_t i = first_generated_; i < fs.size(); ++i)
      out += fs[i].fun_symb.id_name.str() + " " + test::converted_body_text(fs[i]) + "\n";
    return out;
  }
  // The number of functions the module has before fusion.
  void count_own_functions(const std::string& definitions) {
    write("M.ovi", "module M\n\n" + definitions + "\n\nStart = 1\n");
    const FrontEndResult before = run("M", FrontEndPhaseConvertDynamics);
    if (before.tree) first_generated_ = before.tree->fe_ovi_module.ovi_functions.size();
  }

  std::string type(std::string_view name) const {
    for (const FunDef& d : result_.tree->fe_ovi_module.ovi_functions)
      if (d.fun_symb.id_name.view() == name) {
        if (!d.fun_type) return "no type";
        const SymbolType& st = *d.fun_type;
        std::string out;
        for (size_t i = 0; i < st.st_args.size(); ++i)
          out += (arg_is_strict(static_cast<int32_t>(i), st.st_args_strictness) ? "!" : "") +
                 type_text(st.st_args[i].at_type, true) + " ";
        out += "-> " + type_text(st.st_result.at_type, false);
        if (!st.st_context.empty()) out += " | context";
        return std::to_string(st.st_arity) + ": " + out;
      }
    return std::string(name) + " is not a function of the module";
  }

  FrontEndResult result_;
  size_t first_generated_ = 0;
};

struct FusedBody {
  const char* what;
  const char* definitions;
  const char* function;
  const char* expected;
};

TEST_F(FusionStep, BodiesWithoutFusion) {
  const FusedBody cases[] = {
      {"a field of a constructor application", ":: R = {a :: Int, b :: Int}\nf :: Int -> Int\nf x = {a = x, b = 2}.a",
       "f", "x#1:1 = x#1"},
      {"a chain of fields", ":: R = {a :: Int, b :: Int}\n:: S = {r :: R}\nf :: Int -> Int\nf x = {r = {a = 1, b = x}}.r.b",
       "f", "x#1:1 = x#1"},
      {"a strict field holding a variable keeps the selection",
       ":: R = {a :: !Int, b :: Int}\nf :: Int -> Int\nf x = {a = x, b = 2}.b", "f", "x#1:1 = (_R x#1 2).b:1"},
      {"a strict field holding a literal does not", ":: R = {a :: !Int, b :: Int}\nf :: Int -> Int\nf x = {a = 1, b = x}.b",
       "f", "x#1:1 = x#1"},
      {"a nullary function stands for its body", ":: R = {a :: Int, b :: Int}\nr :: R\nr = {a = 1, b = 2}\nf :: Int\nf = r.b",
       "f", " = 2"},
      {"a constant applicative form keeps the selection",
       ":: R = {a :: Int, b :: Int}\nr :: R\nr =: {a = 1, b = 2}\nf :: Int\nf = r.b", "f", " = r.b:1"},
      {"a unique selection is left alone", ":: R = {a :: Int, b :: Int}\nf :: Int -> (Int, R)\nf x = {a = x, b = 2}!a",
       "f", "x#1:1 = (_R x#1 2).a:0"},
      {"a field kept of a subject that changed",
       ":: R = {a :: Int, b :: Int}\ng :: Int -> R\ng x = {a = x, b = x}\nf :: Int -> Int\nf x = (g {a = x, b = 2}.a).b",
       "f", "x#1:1 = (g x#1).b:1"},
      {"extra arguments of a constructor joined up to its arity",
       ":: P = P Int Int\nf :: Int -> P\nf x = (P x) 2", "f", "x#1:1 = (P x#1 2)"},
      // Until producers are fused, a consumer's application is left as it
      // was, its extra arguments applied with "@".
      {"extra arguments of a consumer stay applied",
       "g :: Int -> Int -> Int\ng x = \\y -> y\nf :: Int -> Int\nf x = (g x) 3", "f", "x#1:1 = ((g x#1) @ 3)"},
  };
  for (const FusedBody& c : cases) {
    if (!fuse(c.definitions)) continue;
    EXPECT_EQ(body(c.function), c.expected) << c.what;
  }
}

// The members' types after the step: synonyms expanded, class contexts
// made leading strict dictionary arguments, so that a type has as many
// arguments as the function.
TEST_F(FusionStep, MemberTypes) {
  const FusedBody cases[] = {
      {"a synonym expanded", ":: S :== Int\nf :: S -> S\nf x = x", "f", "1: Int -> Int"},
      {"synonyms within synonyms", ":: P a :== (a, S)\n:: S :== Int\nf :: (P S) -> S\nf (_, y) = y", "f",
       "1: (_Tuple2 Int Int) -> Int"},
      {"a context as a leading dictionary", "class C a where c :: a -> Int\nf :: a -> Int | C a\nf x = c x", "f",
       "2: !(C a) a -> Int"},
      {"two contexts in their order",
       "class C a where c :: a -> Int\nclass D a where d :: a -> Int\nf :: a b -> (Int, Int) | C a & D b\n"
       "f x y = (c x, d y)",
       "f", "4: !(C a) !(D b) a b -> _Tuple2 Int Int"},
      {"strict arguments stay strict behind the dictionaries",
       "class C a where c :: a -> Int\nf :: !a -> Int | C a\nf x = c x", "f", "2: !(C a) !a -> Int"},
  };
  for (const FusedBody& c : cases) {
    if (!fuse(c.definitions)) continue;
    EXPECT_EQ(type(c.function), c.expected) << c.what;
  }
}

// Every member holds the index of its group.
TEST_F(FusionStep, GroupIndexes) {
  ASSERT_TRUE(fuse("f :: Int -> Int\nf x = g x\ng :: Int -> Int\ng x = f x\nh :: Int -> Int\nh x = x"));
  const std::vector<Group>& groups = result_.tree->fe_groups;
  ASSERT_FALSE(groups.empty());
  for (size_t g = 0; g < groups.size(); ++g)
    for (int32_t f : groups[g].gr_members)
      EXPECT_EQ(result_.tree->fe_ovi_module.ovi_functions[f].fun_info.fi_group_index, static_cast<int32_t>(g));
}

// With "-fusion", consumers applied to producers become calls of fused
// functions, and consumers that only pass their argument on are unfolded.
TEST_F(FusionStep, BodiesWithFusion) {
  const std::string definitions =
      ":: T = C Int Int\n"
      "mk :: Int -> T\nmk x = C x x\n"
      "first :: T -> Int\nfirst (C a b) = a\n"
      "idf :: Int -> Int\nidf x = x\n"
      "use :: Int -> Int\nuse x = first (mk x)\n"
      "again :: Int -> Int\nagain y = first (mk y)\n"
      "passed :: Int -> Int\npassed x = idf x\n";
  count_own_functions(definitions);
  ASSERT_TRUE(fuse(definitions, true));
  EXPECT_EQ(body("passed"), "x#1:1 = x#1");
  // One fused function, its consumer's body with the producer's in the
  // place of the argument, the case on the known constructor reduced; the
  // identity it has become is unfolded into both applications.
  EXPECT_EQ(generated(), "first x#1:1 = x#1\n");
  EXPECT_EQ(body("use"), "x#1:1 = x#1");
  EXPECT_EQ(body("again"), "y#1:1 = y#1");
  EXPECT_EQ(errors_.contents(), "");
}

// An argument a consumer never uses is dropped when no strict argument
// follows it.
TEST_F(FusionStep, UnusedArgumentsWithFusion) {
  const std::string definitions =
      "keep :: Int Int -> Int\nkeep a b = a\n"
      "use :: Int -> Int\nuse x = keep x (keep x x)\n"
      "strict :: Int !Int -> Int\nstrict a b = a\n"
      "strict_use :: Int -> Int\nstrict_use x = strict x x\n"
      "before :: Int Int !Int -> Int\nbefore a b c = a\n"
      "before_use :: Int -> Int\nbefore_use x = before x x x\n";
  count_own_functions(definitions);
  ASSERT_TRUE(fuse(definitions, true));
  // Each drop gives a fused function, whose call is then unfolded as the
  // identity it is. In before, b is followed by the strict c at first;
  // once c is dropped, b is not.
  EXPECT_EQ(generated(),
            "keep a#1:1 = a#1\n"
            "strict a#1:1 = a#1\n"
            "before a#1:1 b#2:0 = a#1\n"
            "before a#1:1 = a#1\n");
  EXPECT_EQ(body("use"), "x#1:1 = x#1");
  EXPECT_EQ(body("strict_use"), "x#1:1 = x#1");
  EXPECT_EQ(body("before_use"), "x#1:1 = x#1");
}

// A fused function takes at most 32 arguments. One that would take more is
// not made, with a warning naming the function whose body is transformed,
// once however often the combination is met; the status stays 0.
TEST_F(FusionStep, AFusedFunctionOfMoreThanThirtyTwoArguments) {
  auto program = [](int n) {
    std::string ints;
    std::string args;
    for (int i = 0; i < n; ++i) {
      ints += "Int ";
      args += " a" + std::to_string(i);
    }
    // Every argument of mk is used, so that none is dropped.
    return ":: T = C " + ints + "\n"
           "mk :: " + ints + "-> T\nmk" + args + " = C" + args + "\n"
           "first :: T -> Int\nfirst (C" + args + ") = a0\n"
           "use :: " + ints + "-> (Int, Int)\nuse" + args + " = (first (mk" + args + "), first (mk" + args + "))\n";
  };
  const struct {
    int arguments;
    bool fusion;
    const char* warning;
    bool generated;
  } cases[] = {
      {33, true, "Possibly missed fusion oppurtunity: Function Arity > 32 use\n", false},
      // The fused function's arguments but the first are unused, and each
      // is dropped by a further fused function.
      {32, true, "", true},
      {33, false, "", false},
  };
  for (const auto& c : cases) {
    count_own_functions(program(c.arguments));
    ASSERT_TRUE(fuse(program(c.arguments), c.fusion));
    EXPECT_EQ(errors_.contents(), c.warning) << c.arguments;
    EXPECT_EQ(result_.tree->fe_ovi_module.ovi_functions.size() > first_generated_, c.generated)
        << c.arguments << "\n" << generated();
  }
}

// Without "-fusion" only dictionaries are fused: an overloaded function
// applied to the same constant dictionary twice gets one specialised
// function, in which the member is taken out of the dictionary. With
// "-fusion" a dictionary of a known instance is a producer too: the one
// specialised function's member call becomes the member's body, and the
// identity it is then is unfolded into use. Either way a dictionary passed
// on as a variable is no producer.
TEST_F(FusionStep, DictionariesWithAndWithoutFusion) {
  const std::string definitions =
      "class C a where\n  cf :: a -> a\n"
      "instance C Int where\n  cf x = x\n"
      "g :: a -> a | C a\ng x = cf x\n"
      "use :: (Int, Int)\nuse = (g 1, g 2)\n"
      "passing :: a -> a | C a\npassing y = g y\n";
  struct Case {
    bool fusion;
    const char* generated;
    const char* use;
  };
  const Case cases[] = {
      {false, "g x#1:1 = (cf x#1)\n", " = (_Tuple2 (g 1) (g 2))"},
      {true, "g x#1:1 = x#1\n", " = (_Tuple2 1 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fusion ? "-fusion" : "no option");
    count_own_functions(definitions);
    ASSERT_TRUE(fuse(definitions, c.fusion));
    EXPECT_EQ(generated(), c.generated);
    EXPECT_EQ(body("use"), c.use);
    EXPECT_EQ(body("passing"), "_vC#1:1 y#2:1 = (g _vC#1 y#2)");
    EXPECT_EQ(errors_.contents(), "");
  }
}

// With "-fusion", a case at the root of a fused function's body is reduced
// by what its scrutinee has become.
const char* const kPeano =
    ":: N = Z | S N\n"
    "add :: N N -> N\nadd Z m = m\nadd (S n) m = S (add n m)\n"
    "inc :: N -> N\ninc n = S n\n"
    "mapN :: (N -> N) [N] -> [N]\nmapN f [] = []\nmapN f [x:xs] = [f x : mapN f xs]\n"
    "sum :: [N] -> N\nsum [] = Z\nsum [x:xs] = add x (sum xs)\n";

// The functions a body calls, by their number, in the order they stand.
void called_functions(const Expression* e, std::vector<int32_t>& out) {
  if (const auto* a = std::get_if<App>(e)) {
    if (const auto* g = std::get_if<SK_GeneratedFunction>(&a->app_symbol.symb_kind)) out.push_back((*g)->index);
    if (const auto* f = std::get_if<SK_Function>(&a->app_symbol.symb_kind)) out.push_back(f->global.glob_object);
    for (const Expression* arg : a->app_args) called_functions(arg, out);
  } else if (const auto* k = std::get_if<CaseExpr>(e)) {
    called_functions((*k)->case_expr, out);
    std::visit(
        [&](const auto& p) {
          if constexpr (requires { p.patterns; })
            for (const auto& alternative : p.patterns) {
              if constexpr (requires { alternative.ap_expr; }) called_functions(alternative.ap_expr, out);
              if constexpr (requires { alternative.bp_expr; }) called_functions(alternative.bp_expr, out);
            }
        },
        (*k)->case_guards);
    if ((*k)->case_default) called_functions(*(*k)->case_default, out);
  } else if (const auto* l = std::get_if<Let>(e)) {
    for (const LetBind& b : l->let_strict_binds) called_functions(b.lb_src, out);
    for (const LetBind& b : l->let_lazy_binds) called_functions(b.lb_src, out);
    called_functions(l->let_expr, out);
  }
}

TEST_F(FusionStep, ASumOfAMapWrittenInTheProgramBecomesOneLoop) {
  const std::string definitions = std::string(kPeano) + "sumOfIncs :: [N] -> N\nsumOfIncs xs = sum (mapN inc xs)\n";
  count_own_functions(definitions);
  ASSERT_TRUE(fuse(definitions, true));
  // Generated, in this order: map with inc, sum of that, and add of inc,
  // which the known constructor of inc's body has reduced.
  EXPECT_EQ(generated(),
            "mapN _x#1:1 = (case _x#1 of {_Nil  -> _Nil; _Cons x#2 xs#3 -> (_Cons (inc x#2) (mapN xs#3))})\n"
            "sum _x#1:1 = (case _x#1 of {_Nil  -> Z; _Cons x#2 xs#3 -> (add x#2 (sum xs#3))})\n"
            "add n#1:1 m#2:1 = (S (add n#1 m#2))\n");
  const std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
  const auto loop = static_cast<int32_t>(first_generated_ + 1);
  const auto add_of_inc = static_cast<int32_t>(first_generated_ + 2);
  std::vector<int32_t> calls;
  for (const FunDef& d : fs)
    if (d.fun_symb.id_name.view() == "sumOfIncs") called_functions(std::get<TransformedBody>(d.fun_body).tb_rhs, calls);
  EXPECT_EQ(calls, std::vector<int32_t>{loop});
  calls.clear();
  called_functions(std::get<TransformedBody>(fs[loop].fun_body).tb_rhs, calls);
  // The recursive call is a call of the loop itself.
  EXPECT_EQ(calls, (std::vector<int32_t>{add_of_inc, loop}));
}

// A root case whose scrutinee has become the unfolded producer applied
// again is folded into a call of the fused function itself.
TEST_F(FusionStep, ARootCaseOnTheUnfoldedFunctionFoldsIntoARecursiveCall) {
  const std::string definitions = std::string(kPeano) +
                                  "skipZ :: [N] -> [N]\nskipZ [] = []\nskipZ [Z:xs] = skipZ xs\n"
                                  "skipZ [x:xs] = [x : skipZ xs]\n"
                                  "use :: [N] -> N\nuse xs = sum (skipZ xs)\n";
  count_own_functions(definitions);
  ASSERT_TRUE(fuse(definitions, true));
  EXPECT_EQ(generated(),
            "sum _x#1:1 = (case _x#1 of {_Nil  -> Z; _Cons _x#2 xs#3 -> "
            "(case _x#2 of {Z  -> (sum xs#3); _ -> (add _x#2 (sum xs#3))})})\n");
  const std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
  const auto loop = static_cast<int32_t>(first_generated_);
  int32_t add = -1;
  for (size_t i = 0; i < fs.size(); ++i)
    if (fs[i].fun_symb.id_name.view() == "add") add = static_cast<int32_t>(i);
  std::vector<int32_t> calls;
  called_functions(std::get<TransformedBody>(fs[loop].fun_body).tb_rhs, calls);
  EXPECT_EQ(calls, (std::vector<int32_t>{loop, add, loop}));
}

// A case at the root of a fused body on what the producer's body returns.
TEST_F(FusionStep, RootCasesOnKnownConstructorsAndLiterals) {
  const FusedBody cases[] = {
      {"a linear lazy argument substituted",
       ":: P = P N N\nmk :: N -> P\nmk x = P (inc x) x\nfirst :: P -> N\nfirst (P a b) = S a\n"
       "use :: N -> N\nuse x = first (mk x)\n",
       "use", "x#1:1 = (first x#1)\nfirst x#1:1 = (S (inc x#1))\n"},
      {"a strict argument bound by a let",
       ":: P = P !N N\nmk :: N -> P\nmk x = P (inc x) x\nfirst :: P -> N\nfirst (P a b) = S a\n"
       "use :: N -> N\nuse x = first (mk x)\n",
       "use", "x#1:1 = (first x#1)\nfirst x#1:1 = (let a#2 = (inc x#1) in (S a#2))\n"},
      {"a variable used twice bound by a let",
       ":: P = P N N\nmk :: N -> P\nmk x = P (inc x) x\nfirst :: P -> N\nfirst (P a b) = add a a\n"
       "use :: N -> N\nuse x = first (mk x)\n",
       "use", "x#1:1 = (first x#1)\nfirst x#1:1 = (let a#2 = (inc x#1) in (add a#2 a#2))\n"},
      {"the equal literal",
       ":: T = A | B\npick :: T -> Bool\npick A = False\npick B = True\n"
       "name :: Bool -> N\nname True = Z\nname False = S Z\n"
       "use :: T -> N\nuse t = name (pick t)\n",
       "use", "t#1:1 = (name t#1)\nname _x#1:1 = (case _x#1 of {A  -> (S Z); B  -> Z})\n"},
      {"a case on a let moved into the let's body",
       ":: P = P N N\nmk :: N -> P\nmk x = let y = inc x in P y y\nfirst :: P -> N\nfirst (P a b) = S a\n"
       "use :: N -> N\nuse x = first (mk x)\n",
       "use", "x#1:1 = (first x#1)\nfirst x#1:1 = (let y#2 = (inc x#1) in (S y#2))\n"},
      // The failure is named after the fused function.
      {"no alternative and no default",
       ":: T = A | B | C\nmkC :: N -> T\nmkC x = C\nisA :: T -> N\nisA A = Z\nisA B = S Z\n"
       "use :: N -> N\nuse x = isA (mkC x)\n",
       "use", "x#1:0 = isA\nmkC  = C\nisA  = ** FAIL **\n"},
      {"a default when no alternative matches",
       ":: T = A | B | C\nmkC :: N -> T\nmkC x = C\nisA :: T -> N\nisA A = Z\nisA _ = S Z\n"
       "use :: N -> N\nuse x = isA (mkC x)\n",
       "use", "x#1:0 = isA\nmkC  = C\nisA  = (S Z)\n"},
      {"case of case without a default",
       ":: T = A | B\nflip :: T -> T\nflip A = B\nflip B = A\nval :: T -> N\nval A = Z\nval B = S Z\n"
       "use :: T -> N\nuse t = val (flip t)\n",
       "use", "t#1:1 = (val t#1)\nval _x#1:1 = (case _x#1 of {A  -> (S Z); B  -> Z})\n"},
      // Each alternative gets a copy of it with variables of its own.
      {"the outer case's default in several alternatives",
       ":: T = A | B | C\nflip :: T -> T\nflip A = B\nflip B = C\nflip C = A\n"
       "val :: T -> N\nval A = Z\nval t = let y = S Z in add y y\n"
       "use :: T -> N\nuse t = val (flip t)\n",
       "use",
       "t#1:1 = (val t#1)\nval _x#1:1 = (case _x#1 of {A  -> (let y#2 = (S Z) in (add y#2 y#2)); "
       "B  -> (let y#3 = (S Z) in (add y#3 y#3)); C  -> Z})\n"},
      {"case of case with a default",
       ":: T = A | B | C\npick :: T -> T\npick A = B\npick _ = C\nval :: T -> N\nval A = Z\nval B = S Z\nval C = Z\n"
       "use :: T -> N\nuse t = val (pick t)\n",
       "use", "t#1:1 = (val t#1)\nval _x#1:1 = (case _x#1 of {A  -> (S Z); _ -> Z})\n"},
  };
  for (const FusedBody& c : cases) {
    const std::string definitions = std::string(kPeano) + c.definitions;
    count_own_functions(definitions);
    if (!fuse(definitions, true)) continue;
    EXPECT_EQ(body(c.function) + "\n" + generated(), c.expected) << c.what;
  }
}

// An alternative of a fused body's root case that calls another function
// becomes a call of the consumer with that call in the producer's place,
// which fuses again.
TEST_F(FusionStep, AFunctionCallInARootCaseFoldsIntoTheConsumer) {
  const FusedBody cases[] = {
      {"the producer's only argument",
       ":: T = A | B\nflip :: T -> T\nflip A = B\nflip B = A\n"
       "pick :: T -> T\npick A = B\npick t = flip t\nval :: T -> N\nval A = Z\nval B = S Z\n"
       "use :: T -> N\nuse t = val (pick t)\n",
       "use",
       "t#1:1 = (val t#1)\nval _x#1:2 = (case _x#1 of {A  -> (S Z); _ -> (val _x#1)})\n"
       "val _x#1:1 = (case _x#1 of {A  -> (S Z); B  -> Z})\n"},
      {"behind an argument taken over from the consumer",
       ":: T = A | B\nflip :: T -> T\nflip A = B\nflip B = A\n"
       "pick :: T -> T\npick A = B\npick t = flip t\nval :: N T -> N\nval n A = n\nval n B = S n\n"
       "use :: N T -> N\nuse n t = val n (pick t)\n",
       "use",
       "n#1:1 t#2:1 = (val n#1 t#2)\nval n#1:2 _x#2:2 = (case _x#2 of {A  -> (S n#1); _ -> (val n#1 _x#2)})\n"
       "val n#1:2 _x#2:1 = (case _x#2 of {A  -> (S n#1); B  -> n#1})\n"},
  };
  for (const FusedBody& c : cases) {
    const std::string definitions = std::string(kPeano) + c.definitions;
    count_own_functions(definitions);
    ASSERT_TRUE(fuse(definitions, true)) << c.what;
    EXPECT_EQ(body(c.function) + "\n" + generated(), c.expected) << c.what;
    // The call in the alternative is the second fused function, val of flip.
    const std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
    std::vector<int32_t> calls;
    called_functions(std::get<TransformedBody>(fs[first_generated_].fun_body).tb_rhs, calls);
    EXPECT_EQ(calls, std::vector<int32_t>{static_cast<int32_t>(first_generated_ + 1)}) << c.what;
  }
}

}  // namespace
}  // namespace ovc

namespace ovc {
namespace {

// A case below the root of a fused body is tried as the root of a
// function of its own; without a call of that function in what the
// transformation made of it, no function is made and the case, reduced,
// stays in place.
TEST_F(FusionStep, ActiveCasesBelowTheRootWithoutACallOfTheirOwn) {
  const std::string definitions = std::string(kPeano) +
      "count :: [N] -> N\ncount l = S (case l of [] -> Z; [_:xs] -> count xs)\n"
      "both :: [N] [N] -> (N, N)\nboth xs ys = (count (mapN inc xs), count (mapN inc ys))\n";
  count_own_functions(definitions);
  ASSERT_TRUE(fuse(definitions, true));
  EXPECT_EQ(generated(),
            "mapN _x#1:1 = (case _x#1 of {_Nil  -> _Nil; _Cons x#2 xs#3 -> (_Cons (inc x#2) (mapN xs#3))})\n"
            "count _x#1:1 = (S (case _x#1 of {_Nil  -> Z; _Cons x#2 xs#3 -> (count xs#3)}))\n");
  EXPECT_EQ(body("both"), "xs#1:1 ys#2:1 = (_Tuple2 (count xs#1) (count ys#2))");
  EXPECT_EQ(errors_.contents(), "");
}

// A case function takes at most 32 arguments: the variables of the case
// bound outside it. A case that would take more stays in place, with a
// warning naming the function whose body is transformed, once although
// that body is transformed again with its group; the status stays 0.
TEST_F(FusionStep, ACaseFunctionOfMoreThanThirtyTwoArguments) {
  auto program = [](int n) {
    std::string as;
    std::string ns;
    for (int i = 0; i < n; ++i) {
      as += " a" + std::to_string(i);
      ns += " N";
    }
    // The fused big takes the list and the n a's; the case uses all of
    // them and the let-bound b.
    return std::string(kPeano) + "keep :: N" + ns + " N -> N\nkeep b" + as + " c = b\n" +
           "big :: [N]" + ns + " -> N\nbig l" + as + " = let b = S a0 in S (case l of [] -> keep b" + as +
           " b; [_:xs] -> big xs" + as + ")\n" + "useBig :: [N]" + ns + " -> N\nuseBig ys" + as +
           " = big (mapN inc ys)" + as + "\n";
  };
  const struct {
    int a_arguments;
    const char* warning;
  } cases[] = {
      {31, "Possibly missed fusion oppurtunity: Case Arity > 32 big\n"},
      {30, ""},
  };
  for (const auto& c : cases) {
    count_own_functions(program(c.a_arguments));
    ASSERT_TRUE(fuse(program(c.a_arguments), true));
    EXPECT_EQ(errors_.contents(), c.warning) << c.a_arguments + 2 << " arguments";
  }
}

}  // namespace
}  // namespace ovc

namespace ovc {
namespace {

// A case function is named after its root function, "_case" behind the
// root's name, for a name of any length: the name is put together on the
// stack up to 64 characters and in a string past them.
TEST_F(FusionStep, ACaseFunctionIsNamedAfterItsRootFunctionHoweverLong) {
  for (const size_t length : {size_t{7}, size_t{59}, size_t{60}, size_t{200}}) {
    const std::string root = "f" + std::string(length - 1, 'x');
    const std::string definitions =
        std::string(kPeano) + "dropZ :: [N] -> [N]\ndropZ [] = []\ndropZ [Z:xs] = dropZ xs\ndropZ [x:xs] = [x:xs]\n" +
        root + " :: [N] -> N\n" + root + " l = S (case l of [] -> Z; [x:_] -> x)\n" +
        "use :: [N] -> N\nuse xs = " + root + " (dropZ xs)\n";
    count_own_functions(definitions);
    ASSERT_TRUE(fuse(definitions, true));
    EXPECT_EQ(generated(),
              root + " _x#1:1 = (S (" + root + "_case _x#1))\n" + root + "_case _x#1:1 = (case _x#1 of {_Nil  -> Z; " +
                  "_Cons _x#2 xs#3 -> (case _x#2 of {Z  -> (" + root + "_case xs#3); _ -> _x#2})})\n")
        << length;
  }
}

// A case below the root whose transformation as the root of a function of
// its own calls that function becomes one, a loop named after the root
// function; two such cases in one root function give two.
TEST_F(FusionStep, CaseFunctionsOfActiveCasesBelowTheRoot) {
  const std::string definitions = std::string(kPeano) +
      "dropZ :: [N] -> [N]\ndropZ [] = []\ndropZ [Z:xs] = dropZ xs\ndropZ [x:xs] = [x:xs]\n"
      "firstOr :: [N] -> N\nfirstOr l = S (case l of [] -> Z; [x:_] -> x)\n"
      "useFirst :: [N] -> N\nuseFirst xs = firstOr (dropZ xs)\n"
      "both :: [N] [N] -> (N, N)\nboth l m = (case l of [] -> Z; [x:_] -> x, case m of [] -> Z; [y:_] -> y)\n"
      "useBoth :: [N] [N] -> (N, N)\nuseBoth xs ys = both (dropZ xs) (dropZ ys)\n";
  count_own_functions(definitions);
  ASSERT_TRUE(fuse(definitions, true));
  // The cases below the root call, by their Z alternatives, the case
  // function made of them. The fused both of two producers holds two cases,
  // each become a both_case of its own: one it took over from the fused
  // both of the first producer, one made in its own body.
  EXPECT_EQ(generated(),
            "firstOr _x#1:1 = (S (firstOr_case _x#1))\n"
            "firstOr_case _x#1:1 = (case _x#1 of {_Nil  -> Z; _Cons _x#2 xs#3 -> (case _x#2 of {Z  -> (firstOr_case xs#3); _ -> _x#2})})\n"
            "both _x#1:1 m#2:1 = (_Tuple2 (both_case _x#1) (case m#2 of {_Nil  -> Z; _Cons y#3 _x#4 -> y#3}))\n"
            "both_case _x#1:1 = (case _x#1 of {_Nil  -> Z; _Cons _x#2 xs#3 -> (case _x#2 of {Z  -> (both_case xs#3); _ -> _x#2})})\n"
            "both _x#1:1 _x#2:1 = (_Tuple2 (both_case _x#1) (both_case _x#2))\n"
            "both_case _x#1:1 = (case _x#1 of {_Nil  -> Z; _Cons _x#2 xs#3 -> (case _x#2 of {Z  -> (both_case xs#3); _ -> _x#2})})\n");
  const std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
  std::string numbers;
  for (size_t i = first_generated_; i < fs.size(); ++i) {
    std::vector<int32_t> calls;
    called_functions(std::get<TransformedBody>(fs[i].fun_body).tb_rhs, calls);
    numbers += std::to_string(i - first_generated_) + ":";
    for (int32_t n : calls) numbers += " " + std::to_string(n - static_cast<int32_t>(first_generated_));
    numbers += "\n";
  }
  // By number among the generated functions, the functions each calls.
  EXPECT_EQ(numbers, "0: 1\n1: 1\n2: 3\n3: 3\n4: 3 5\n5: 5\n");
  EXPECT_EQ(body("useFirst"), "xs#1:1 = (firstOr xs#1)");
  EXPECT_EQ(body("useBoth"), "xs#1:1 ys#2:1 = (both xs#1 ys#2)");
  EXPECT_EQ(errors_.contents(), "");
}

}  // namespace
}  // namespace ovc
