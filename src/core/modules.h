#pragma once
// The records that carry the checked program from phase to phase: the
// definitions of a module, the checked definition and implementation
// modules, the groups of mutually recursive functions, what the analyses
// of the type definitions found, and the tree the front end hands to the
// back end.
//
// Module checking makes these records, and every later phase, type support
// and the back end read or rebuild them, so they live below all of them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/containers.h"
#include "core/general.h"
#include "core/syntax.h"

namespace ovc {

// All definitions of one module, as arrays indexed by definition number.
struct CommonDefs {
  std::vector<CheckedTypeDef> com_type_defs;
  std::vector<ConsDef> com_cons_defs;
  std::vector<SelectorDef> com_selector_defs;
  std::vector<ClassDef> com_class_defs;
  std::vector<MemberDef> com_member_defs;
  std::vector<ClassInstance> com_instance_defs;
  std::vector<GenericDef> com_generic_defs;
  std::vector<GenericCaseDef> com_gencase_defs;
};

// The definition of type index of module module, or the type's.
inline const CheckedTypeDef& type_def_of(const std::vector<CommonDefs>& defs, int32_t module, int32_t index) {
  return at(at(defs, module).com_type_defs, index);
}
inline const CheckedTypeDef& type_def_of(const std::vector<CommonDefs>& defs, const Global<int32_t>& type) {
  return type_def_of(defs, type.glob_module, type.glob_object);
}

// ---------------------------------------------------------------------------
// Modules as module checking delivers them

// How many type definitions, constructors and record fields a definition
// module made for the dictionaries of its classes.
struct DictionaryInfo {
  int32_t dict_type_count = 0;
  int32_t dict_cons_count = 0;
  int32_t dict_selector_count = 0;
};

// Note [Imported declarations shared among modules]
// A module's dcls_import holds every declaration its imports made visible,
// in the order they were entered. In a component of definition modules that
// import one another nearly every declaration of the component is visible
// in every module, each module's list in an order of its own (in a cycle,
// rotations of one list), so lists held apart make n(n-1) declarations for
// n modules: 2 GB for a cycle of 4,000. The list is therefore held as runs,
// each a stretch of an immutable block that the lists of several modules
// share. DeclarationSharing makes a module's list from the declarations it
// entered: it looks each one up in the blocks made before and goes on along
// the block it found for as long as the entered declarations follow it;
// what it finds nowhere goes into a new block of the module's own, which
// the modules after it find. A list reads as the declarations entered, in
// their order: sharing decides only where they are kept. Two declarations
// are taken to be the same only where they are copies of one declaration
// (the same identifier cell, index, position and kind node); any other
// declaration is kept in the module's own block, which costs room and
// changes nothing.

// A list of declarations read in order, kept as runs of shared blocks. See
// Note [Imported declarations shared among modules].
class SharedDeclarations {
 public:
  using Block = SharedBox<std::vector<Declaration>>;
  struct Run {
    Block run_block;
    int32_t run_from = 0;
    int32_t run_to = 0;
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Declaration;
    using difference_type = std::ptrdiff_t;
    using pointer = const Declaration*;
    using reference = const Declaration&;

    const_iterator() = default;
    const_iterator(const std::vector<Run>* runs, size_t run, int32_t index) : runs_(runs), run_(run), index_(index) {}
    reference operator*() const { return (*runs_)[run_].run_block.held()[static_cast<size_t>(index_)]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++index_ == (*runs_)[run_].run_to) {
        ++run_;
        index_ = run_ < runs_->size() ? (*runs_)[run_].run_from : 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return run_ == other.run_ && index_ == other.index_; }

   private:
    const std::vector<Run>* runs_ = nullptr;
    size_t run_ = 0;
    int32_t index_ = 0;
  };

  SharedDeclarations() = default;
  // A list of its own, in one block.
  SharedDeclarations(std::vector<Declaration> declarations);  // NOLINT(google-explicit-constructor): a value
  SharedDeclarations(std::initializer_list<Declaration> declarations)
      : SharedDeclarations(std::vector<Declaration>(declarations)) {}
  // Runs that are not empty, in order.
  explicit SharedDeclarations(std::vector<Run> runs);

  const std::vector<Run>& runs() const { return runs_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return runs_.empty() ? end() : const_iterator(&runs_, 0, runs_.front().run_from); }
  const_iterator end() const { return const_iterator(&runs_, runs_.size(), 0); }
  // The list as one vector of its own.
  std::vector<Declaration> to_vector() const { return std::vector<Declaration>(begin(), end()); }

 private:
  std::vector<Run> runs_;
  size_t size_ = 0;
};

// Makes the lists of the modules of one component share their blocks. See
// Note [Imported declarations shared among modules].
class DeclarationSharing {
 public:
  // The declarations entered, as a list that shares what blocks made
  // before hold.
  SharedDeclarations share(const std::vector<Declaration>& entered);

 private:
  struct Place {
    SharedDeclarations::Block place_block;
    int32_t place_index = 0;
  };
  const Place* find(const Declaration& d) const;

  // Per identifier cell, the places of the declarations of that identifier
  // kept in the blocks so far.
  std::unordered_map<SymbolPtr, std::vector<Place>> places_;
};

// The declarations of one definition module: those it imports, its own, and
// its own as importers see them (element k for the k-th of dcls_local).
struct Declarations {
  // See Note [Imported declarations shared among modules].
  SharedDeclarations dcls_import;
  std::vector<Declaration> dcls_local;
  std::vector<Declaration> dcls_local_for_import;

  OVC_FIELD_ALIAS(dcls_defined, dcls_local)
};

// Per definition kind, per definition-module index: the index of the
// corresponding implementation-module definition, or -1.
using ConversionTable = std::vector<std::vector<int32_t>>;

// The number of definition kinds that the sizes table counts.
inline constexpr int32_t kNrOfDefinitionKinds = 10;

// One checked definition module; the array of them is indexed by module
// number.
struct OvdModule {
  Ident ovd_name;
  std::vector<FunType> ovd_functions;
  IndexRange ovd_instances;
  IndexRange ovd_macros;
  IndexRange ovd_specials;
  IndexRange ovd_gencases;
  CommonDefs ovd_common;
  std::array<int32_t, kNrOfDefinitionKinds> ovd_sizes{};
  DictionaryInfo ovd_dictionary_info;
  Declarations ovd_declared;
  // No until the module is combined with its implementation module.
  Optional<ConversionTable> ovd_conversions;
  ModuleKind ovd_module_kind = MK_Module;
  std::string ovd_modification_time;
  // The modules this one depends on, itself not included.
  Numbers ovd_number_set;

  OVC_FIELD_ALIAS(ovd_module_name, ovd_name)
  OVC_FIELD_ALIAS(ovd_macro_range, ovd_macros)
  OVC_FIELD_ALIAS(ovd_def_counts, ovd_sizes)
  OVC_FIELD_ALIAS(ovd_dictionary_counts, ovd_dictionary_info)
  OVC_FIELD_ALIAS(ovd_declarations, ovd_declared)
  OVC_FIELD_ALIAS(ovd_dependencies, ovd_number_set)
};

// Which type, class and generic definitions of the main module's own
// definition module were copied into the implementation module, by
// definition-module index.
struct CopiedDefinitions {
  std::vector<bool> copied_type_defs;
  std::vector<bool> copied_class_defs;
  std::vector<bool> copied_generic_defs;
};

// The checked implementation module. Every phase that rebuilds the record
// copies it whole and replaces the fields it changes.
struct OviModule {
  Ident ovi_name;
  std::vector<FunDef> ovi_functions;
  std::vector<IndexRange> ovi_global_function_ranges;
  std::vector<IndexRange> ovi_instance_function_ranges;
  IndexRange ovi_specials_range;
  std::vector<IndexRange> ovi_gencase_function_ranges;
  CommonDefs ovi_common;
  // The declarations the module imports.
  std::vector<Declaration> ovi_import_array;
  std::vector<ImportedObject> ovi_imported_objects;
  Numbers ovi_used_modules;
  CopiedDefinitions ovi_copied_definitions;
  std::string ovi_modification_time;

  OVC_FIELD_ALIAS(ovi_function_ranges, ovi_global_function_ranges)
  OVC_FIELD_ALIAS(ovi_used_module_numbers, ovi_used_modules)
};

// ---------------------------------------------------------------------------
// What the phases after module checking share

// Note [The members of a group in place]
// Nearly every group holds one function, and a std::vector of members was an
// allocation for every function of every module the grouping and the typing
// pass over. A group keeps up to two members in place and moves to the heap
// only when a third comes; it reads like a vector of plain indices, and
// converts to one by vec() where a reader wants one.
class GroupMembers {
 public:
  using value_type = int32_t;
  using iterator = int32_t*;
  using const_iterator = const int32_t*;

  GroupMembers() = default;
  GroupMembers(std::initializer_list<int32_t> items) { assign(items.begin(), items.end()); }
  GroupMembers(const std::vector<int32_t>& items) { assign(items.begin(), items.end()); }  // NOLINT: reads like a vector
  GroupMembers(const GroupMembers& other) { assign(other.begin(), other.end()); }
  GroupMembers(GroupMembers&& other) noexcept { take(other); }
  GroupMembers& operator=(const GroupMembers& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  GroupMembers& operator=(GroupMembers&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~GroupMembers() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int32_t* data() { return on_heap() ? heap_ : inline_; }
  const int32_t* data() const { return on_heap() ? heap_ : inline_; }
  int32_t* begin() { return data(); }
  int32_t* end() { return data() + size_; }
  const int32_t* begin() const { return data(); }
  const int32_t* end() const { return data() + size_; }
  int32_t& operator[](size_t i) { return data()[i]; }
  const int32_t& operator[](size_t i) const { return data()[i]; }

  void push_back(int32_t x) {
    if (size_ == capacity_) grow(2 * static_cast<size_t>(capacity_));
    data()[size_++] = x;
  }
  // The range must not lie in this list.
  template <class It>
  void assign(It first, It last) {
    size_ = 0;
    const size_t n = static_cast<size_t>(std::distance(first, last));
    if (n > capacity_) grow(n);
    int32_t* out = data();
    for (; first != last; ++first) *out++ = *first;
    size_ = static_cast<uint32_t>(n);
  }
  std::vector<int32_t> vec() const { return std::vector<int32_t>(begin(), end()); }

 private:
  static constexpr uint32_t kInPlace = 2;
  bool on_heap() const { return capacity_ > kInPlace; }
  void grow(size_t at_least) {
    const size_t capacity = std::max<size_t>(at_least, 2 * kInPlace);
    int32_t* bigger = new int32_t[capacity];
    std::copy(begin(), end(), bigger);
    release();
    heap_ = bigger;
    capacity_ = static_cast<uint32_t>(capacity);
  }
  void release() {
    if (on_heap()) delete[] heap_;
    capacity_ = kInPlace;
  }
  // other is left empty, with its room in place.
  void take(GroupMembers& other) {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.on_heap()) {
      heap_ = other.heap_;
    } else {
      inline_[0] = other.inline_[0];
      inline_[1] = other.inline_[1];
    }
    other.size_ = 0;
    other.capacity_ = kInPlace;
  }

  uint32_t size_ = 0;
  uint32_t capacity_ = kInPlace;
  union {
    int32_t inline_[kInPlace] = {};
    int32_t* heap_;
  };
};

// One group of mutually recursive functions: the indices of its members in
// the module's function array. See Note [The members of a group in place].
struct Group {
  GroupMembers gr_members;
};

// Per module, per type definition: what the analyses of the type
// definitions found.
using TypeDefInfos = std::vector<std::vector<TypeDefInfo>>;

// What the front end hands to the back end.
struct FrontEndSyntaxTree {
  OviModule fe_ovi_module;
  // Indexed by module number; the implementation module's own definition
  // module stands at the main module's index.
  std::vector<OvdModule> fe_ovd_modules;
  std::vector<Group> fe_groups;
  ArrayAndListInstances fe_array_list_instances;
};

}  // namespace ovc
