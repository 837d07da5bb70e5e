#pragma once
// Bodies copied out of an arena that goes before them.

#include <vector>

#include "core/syntax.h"

namespace ovc {

class ArenaParts;
class CountedBodies;

// The body with every node, list and box that lies in going made anew in
// arena, and every node above one of them; the rest is shared. See Note [A
// body copied out of the arena it was checked in] in transform_copy_out.cpp.
const Expression* copy_out_of(const Expression* e, const Arena& going, Arena& arena);
const Expression* copy_out_of(const Expression* e, const ArenaParts& going, Arena& arena);
// The node with itself, its lists and its box made anew in arena where they
// lie in going, its children as they are but for the ones the grouping's
// count does not walk, which are copied out whole; the leaves and lists of
// pattern variables it copies are made in leaves. See Note [The grouping's
// count settles what it keeps] in transform_copy_out.cpp.
const Expression* settle_out_of(const Expression* e, const ArenaParts& going, Arena& arena, Arena& leaves);
// The same as copy_out_of for the body of every function of the array,
// transformed or checked, but the transformed bodies counted names as
// settled, which hold nothing of going; the records of counted, when given,
// follow the transformed bodies to their copies (CountedBodies::follow_copy),
// and it forgets the settled ones. The leaves and the lists of pattern
// variables are made in leaves when it is given, and in arena otherwise:
// see Note [The leaves copied where they outlive the bodies] in
// transform_copy_out.cpp.
void copy_bodies_out_of(std::vector<FunDef>& fun_defs, const ArenaParts& going, Arena& arena,
                        CountedBodies* counted = nullptr, Arena* leaves = nullptr);

}  // namespace ovc
