#include "core/hashtable.h"

#include <algorithm>
#include <span>

#include "core/StdCompare.h"

namespace ovc {

namespace {

// Names and instance types are ordered as everywhere else: names by
// compare_strings, types by the shallow order `=<` (compare_order on Type),
// of which an entry keeps exactly the key. See Note [What an entry keeps of
// its name space].
int compareNames(std::string_view a, std::string_view b) { return compare_strings(a, b); }

ShallowTypeKey shallowKey(const TypeKey& key) { return ShallowTypeKey{key.constructor, key.basic, key.name}; }

int compareTypeWithKey(const Type* t, const TypeKey& key) {
  return compare_shallow_type_keys(shallow_type_key(t), shallowKey(key));
}

TypeKey makeTypeKey(const Type* t, Arena& arena) {
  ShallowTypeKey shallow = shallow_type_key(t);
  TypeKey key;
  key.constructor = static_cast<uint8_t>(shallow.constructor);
  key.basic = static_cast<uint8_t>(shallow.basic);
  if (!shallow.name.empty()) key.name = arena.name(shallow.name);
  return key;
}

// Three-way comparison of the searched name space with an entry's.
int compareClasses(const IdentClass& c, const IdentClassKey& key) {
  if (c.index() != key.constructor) return compare_int(static_cast<int32_t>(c.index()), key.constructor);
  if (const auto* f = std::get_if<IC_Field>(&c)) return compareNames(f->record_type.id_name, key.record_type);
  if (const auto* in = std::get_if<IC_Instance>(&c)) {
    return compare_lists(compareTypeWithKey, in->types, std::span<const TypeKey>(key.types, key.count));
  }
  if (const auto* g = std::get_if<IC_GenericCase>(&c)) return compareTypeWithKey(g->type, key.types[0]);
  return 0;
}

IdentClassKey makeClassKey(const IdentClass& c, Arena& arena) {
  IdentClassKey key;
  key.constructor = static_cast<uint8_t>(c.index());
  if (const auto* f = std::get_if<IC_Field>(&c)) key.record_type = arena.name(f->record_type.id_name);
  if (const auto* in = std::get_if<IC_Instance>(&c)) {
    auto* keys = static_cast<TypeKey*>(arena.allocate(sizeof(TypeKey) * std::max<size_t>(in->types.size(), 1),
                                                      alignof(TypeKey)));
    for (size_t i = 0; i < in->types.size(); ++i) new (&keys[i]) TypeKey(makeTypeKey(in->types[i], arena));
    key.types = keys;
    key.count = static_cast<uint32_t>(in->types.size());
  }
  if (const auto* g = std::get_if<IC_GenericCase>(&c)) {
    key.types = arena.make<TypeKey>(makeTypeKey(g->type, arena));
    key.count = 1;
  }
  return key;
}

// The slot where the key's entry is, or where it belongs.
HashTableEntry* findSlot(std::string_view name, const IdentClass& c, HashTable& table) {
  HashTableEntry* slot = &table.hte_entries[identBucket(name)];
  while (*slot != nullptr) {
    HTE_Ident& e = **slot;
    int r = compareNames(name, e.hte_ident.id_name);
    if (r == 0) r = compareClasses(c, e.hte_class);
    if (r == 0) return slot;
    slot = r < 0 ? &e.hte_left : &e.hte_right;
  }
  return slot;
}

HTE_Ident* newEntry(HashTable& table, Ident ident, const IdentClass& c) {
  HashTableStore& store = table.hte_store;
  HTE_Ident* e;
  if (!store.free_entries.empty()) {
    e = store.free_entries.back();
    store.free_entries.pop_back();
  } else {
    e = store.arena.make<HTE_Ident>();
  }
  *e = HTE_Ident{ident, makeClassKey(c, store.arena), table.hte_mark, nullptr, nullptr};
  return e;
}

// Note [Rebuilding a bucket without deep recursion]
// Buckets are unbalanced trees, and a crafted module can make one as deep as
// it has names, so the rebuild walks with explicit stacks instead of
// recursion. The merge of two trees only ever descends along one spine; it
// links the nodes top-down and works out the depth estimates bottom-up.
struct Rebuilt {
  HashTableEntry tree;
  int32_t estimate;
};

Rebuilt mergeTrees(HashTableEntry l, int32_t dl, HashTableEntry r, int32_t dr) {
  // The estimate of each tree whose root stays on the way down: dl where l's
  // root stays, dr where r's does; either way the merge's estimate is the
  // larger of it and one more than the estimate of the merge below.
  std::vector<int32_t> path;
  HashTableEntry result = nullptr;
  HashTableEntry* slot = &result;
  int32_t dm;
  for (;;) {
    if (l == nullptr) {
      *slot = r;
      dm = dr;
      break;
    }
    if (r == nullptr) {
      *slot = l;
      dm = dl;
      break;
    }
    if (dl >= dr) {
      *slot = l;
      path.push_back(dl);
      HashTableEntry next = l->hte_right;
      slot = &l->hte_right;
      l = next;
      dl = dl - 1;
    } else {
      *slot = r;
      path.push_back(dr);
      HashTableEntry next = r->hte_left;
      slot = &r->hte_left;
      r = next;
      dr = dr - 1;
    }
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) dm = std::max(*it, dm + 1);
  return Rebuilt{result, dm};
}

Rebuilt rebuildTree(HashTableEntry root, std::vector<HTE_Ident*>& dropped) {
  struct Frame {
    HTE_Ident* node;
    int stage;
    Rebuilt left;
  };
  std::vector<Frame> stack;
  Rebuilt ret{nullptr, 0};
  auto call = [&](HashTableEntry n) {
    if (n == nullptr) {
      ret = Rebuilt{nullptr, 0};
      return false;
    }
    stack.push_back(Frame{n, 0, Rebuilt{nullptr, 0}});
    return true;
  };
  if (!call(root)) return ret;
  while (!stack.empty()) {
    size_t top = stack.size() - 1;
    if (stack[top].stage == 0) {
      stack[top].stage = 1;
      if (call(stack[top].node->hte_left)) continue;
    }
    if (stack[top].stage == 1) {
      stack[top].left = ret;
      stack[top].stage = 2;
      if (call(stack[top].node->hte_right)) continue;
    }
    Frame f = stack[top];
    stack.pop_back();
    Rebuilt right = ret;
    if (f.node->hte_mark == 0) {
      f.node->hte_left = f.left.tree;
      f.node->hte_right = right.tree;
      ret = Rebuilt{f.node, std::max(f.left.estimate, right.estimate)};
    } else {
      dropped.push_back(f.node);
      ret = mergeTrees(f.left.tree, f.left.estimate, right.tree, right.estimate);
    }
  }
  return ret;
}

}  // namespace

int32_t identHash(std::string_view name) {
  uint32_t h = 0;
  for (size_t i = name.size(); i-- > 0;) h = (h << 2) + static_cast<unsigned char>(name[i]);
  return static_cast<int32_t>(h);
}

int32_t identBucket(std::string_view name) {
  int32_t r = identHash(name) % kHashTableSize;
  return r < 0 ? r + kHashTableSize : r;
}

HashTable newHashTable(SymbolHeap symbol_heap) {
  HashTable table;
  table.hte_symbol_heap = std::move(symbol_heap);
  return table;
}

BoxedIdent putIdentInHashTable(std::string_view name, const IdentClass& ident_class, HashTable& table) {
  HashTableEntry* slot = findSlot(name, ident_class, table);
  if (*slot != nullptr) {
    (*slot)->hte_mark &= table.hte_mark;
    return BoxedIdent{(*slot)->hte_ident};
  }
  Ident ident{table.hte_store.arena.name(name),
              table.hte_symbol_heap.newPtr(EmptySymbolTableEntryCAF().boxed_symbol_table_entry)};
  *slot = newEntry(table, ident, ident_class);
  return BoxedIdent{ident};
}

void putPredefinedIdentInHashTable(std::string_view name, SymbolPtr cell, const IdentClass& ident_class,
                                   HashTable& table) {
  HashTableEntry* slot = findSlot(name, ident_class, table);
  if (*slot != nullptr) {
    (*slot)->hte_mark &= table.hte_mark;
    return;
  }
  table.hte_symbol_heap.writePtr(cell, EmptySymbolTableEntryCAF().boxed_symbol_table_entry);
  *slot = newEntry(table, Ident{table.hte_store.arena.name(name), cell}, ident_class);
}

void set_hash_table_mark(HashTable& table, int32_t mark) { table.hte_mark = mark; }

void remove_marked_identifiers(HashTable& table) {
  std::vector<HTE_Ident*>& dropped = table.hte_store.free_entries;
  for (HashTableEntry& bucket : table.hte_entries) bucket = rebuildTree(bucket, dropped).tree;
}

}  // namespace ovc
