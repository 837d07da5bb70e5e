/*
 * Hands out memory by advancing a cursor through malloc'd chunks, and maps type attributes to
 * numbers and position variants to identifier positions. Nodes, finalizer records and identifier
 * names share the same chunks, so nothing is freed singly. Releasing an arena runs its finalizers
 * and then frees its chunks.
 */
#include "core/syntax.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace ovc {

// ---------------------------------------------------------------------------
// Arena

namespace {
// Small enough that an arena for a handful of nodes stays small, large enough
// that a module's bodies take few chunks.
constexpr size_t kFirstChunkBytes = 4096;
constexpr size_t kLargestChunkBytes = 1 << 20;

char* alignUp(char* p, size_t align) {
  // The mask works only for a power-of-two align: address 13 with align 8 gives (13 + 7) & ~7 =
  // 16.
  auto v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<char*>((v + align - 1) & ~(uintptr_t(align) - 1));
}
}  // namespace

void* Arena::allocate(size_t size, size_t align) {
  char* start = cursor_ == nullptr ? nullptr : alignUp(cursor_, align);
  if (start == nullptr || size > size_t(limit_ - start)) {
    // A new chunk, at least twice the last one (up to a bound) and always
    // large enough for this request.
    size_t last = chunks_ == nullptr ? kFirstChunkBytes / 2 : chunks_->size;
    // With no chunk yet, last is 2048, so a small request gets 4096 bytes, then 8192, up to 1 MiB.
    // A larger request gets its own size plus the header and align, which leaves room for padding
    // after the header.
    size_t want = std::max(std::min(last * 2, kLargestChunkBytes), size + align + sizeof(Chunk));
    void* raw = std::malloc(want);
    if (raw == nullptr) throw std::bad_alloc();
    auto* chunk = static_cast<Chunk*>(raw);
    chunk->next = chunks_;
    chunk->size = want;
    chunks_ = chunk;
    cursor_ = reinterpret_cast<char*>(chunk + 1);
    limit_ = static_cast<char*>(raw) + want;
    start = alignUp(cursor_, align);
  }
  cursor_ = start + size;
  // Counts requested bytes only, not padding or chunk headers.
  used_ += size;
  return start;
}

void Arena::addFinalizer(void* object, void (*destroy)(void*)) {
  void* place = allocate(sizeof(Finalizer), alignof(Finalizer));
  // Prepending makes finalizers run newest first.
  finalizers_ = new (place) Finalizer{destroy, object, finalizers_};
}

IdentName Arena::name(std::string_view text) {
  if (text.size() > UINT32_MAX) internal_error("Arena: identifier name too long");
  auto n = static_cast<uint32_t>(text.size());
  // Layout is a 4-byte length, the characters, then a NUL: "ab" takes 4 + 2 + 1 = 7 bytes, and the
  // result points at the 'a'.
  auto* place = static_cast<char*>(allocate(sizeof n + text.size() + 1, alignof(uint32_t)));
  std::memcpy(place, &n, sizeof n);
  if (!text.empty()) std::memcpy(place + sizeof n, text.data(), text.size());
  place[sizeof n + text.size()] = '\0';
  return IdentName(place + sizeof n);
}

// Chunks change owner without moving, so pointers into them stay valid. This arena's previous
// lists are overwritten, not freed, so it must hold nothing beforehand.
void Arena::steal(Arena& other) {
  chunks_ = other.chunks_;
  cursor_ = other.cursor_;
  limit_ = other.limit_;
  finalizers_ = other.finalizers_;
  used_ = other.used_;
  other.chunks_ = nullptr;
  other.cursor_ = other.limit_ = nullptr;
  other.finalizers_ = nullptr;
  other.used_ = 0;
}

void Arena::release() {
  // Must precede freeing, since the finalizer records and their objects can lie in the chunks.
  for (Finalizer* f = finalizers_; f != nullptr; f = f->next) f->destroy(f->object);
  finalizers_ = nullptr;
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    std::free(chunks_);
    chunks_ = next;
  }
  cursor_ = limit_ = nullptr;
  used_ = 0;
}

// ---------------------------------------------------------------------------
// Types

TypeSymbIdent newTypeSymbIdentCAF() { return TypeSymbIdent{}; }

int32_t toInt(const TypeAttribute& attribute) {
  if (std::holds_alternative<TA_Unique>(attribute)) return 0;
  if (std::holds_alternative<TA_Multi>(attribute) || std::holds_alternative<TA_None>(attribute)) return 1;
  // A temporary variable yields its own number, unlike the fixed 0 and 1 above.
  if (const auto* t = std::get_if<TA_TempVar>(&attribute)) return t->number;
  if (std::holds_alternative<TA_PA_BUG>(attribute)) internal_error("toInt TA_PA_BUG");
  internal_error("Run time error, rule 'toInt' in module 'syntax' does not match\n");
}

// ---------------------------------------------------------------------------
// Positions

IdentPos newPosition(Ident ident, const Position& pos) {
  struct Visitor {
    Ident ident;
    IdentPos operator()(const FunPos& p) const { return IdentPos{ident, p.line, p.file_name}; }
    IdentPos operator()(const LinePos& p) const { return IdentPos{ident, p.line, p.file_name}; }
    // A predefined position has no line, so it gets -1 and its identifier's name in place of a
    // file name.
    IdentPos operator()(const PreDefPos& p) const { return IdentPos{ident, -1, p.ident.id_name.str()}; }
    IdentPos operator()(const NoPos&) const { return IdentPos{ident, -1, "???"}; }
  };
  return std::visit(Visitor{ident}, static_cast<const Position::Base&>(pos));
}

}  // namespace ovc
