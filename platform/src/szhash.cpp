/* Insertion-ordered string hash. */
#include <tavo/szhash.h>

#include "core_internal.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/* Entries are held by pointer so the strings handed out stay put while others are added. */
struct _VESKSZHASH {
  struct Entry {
    std::string key;
    std::string value;
  };
  // Owns the entries in insertion order; the position here is what the index functions count by.
  std::vector<std::unique_ptr<Entry>> order;
  // Maps each key to its position in order. The two must hold the same keys at all times, as
  // lookups use the position without a range check.
  std::unordered_map<std::string, size_t> index;
};

extern "C" {

PVESKSZHASH VESKCSzHashAlloc(size_t capacity) {
  PLATFORM_GUARD_BEGIN
  auto *h = new _VESKSZHASH;
  // The capacity is only a hint: 0 or anything from 1048576 up reserves nothing, and the hash
  // still grows as needed.
  if (capacity > 0 && capacity < (1u << 20)) {
    h->order.reserve(capacity);
    h->index.reserve(capacity);
  }
  return h;
  PLATFORM_GUARD_END(nullptr)
}

// Creates the hash when *ppHash is NULL and stores a NULL value as an empty string.
int VESKCSzHashSetValue(PVESKSZHASH *ppHash, const char *szKey, const char *szValue) {
  if (!ppHash || !szKey) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  if (!*ppHash && !(*ppHash = VESKCSzHashAlloc(0))) return -1;
  PVESKSZHASH h = *ppHash;
  const char *value = szValue ? szValue : "";
  auto it = h->index.find(szKey);
  if (it != h->index.end()) {
    // An existing key keeps its place in the order. Value pointers handed out earlier for this key
    // may no longer be valid.
    h->order[it->second]->value = value;
    return 0;
  }
  auto e = std::make_unique<_VESKSZHASH::Entry>();
  e->key = szKey;
  e->value = value;
  h->order.push_back(std::move(e));
  // If the index cannot grow, the entry just added is taken out again so that order and index
  // still agree.
  try {
    h->index.emplace(szKey, h->order.size() - 1);
  } catch (...) {
    h->order.pop_back();
    throw;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

const char *VESKCSzHashGetValue(const VESKSZHASH *pHash, const char *szKey) {
  if (!pHash || !szKey) return nullptr;
  PLATFORM_GUARD_BEGIN
  auto it = pHash->index.find(szKey);
  return it == pHash->index.end() ? nullptr : pHash->order[it->second]->value.c_str();
  PLATFORM_GUARD_END(nullptr)
}

int VESKCSzHashRemove(PVESKSZHASH pHash, const char *szKey) {
  if (!pHash || !szKey) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  auto it = pHash->index.find(szKey);
  if (it == pHash->index.end()) {
    VESKCErrSet(ERR_NOT_FOUND);
    return -1;
  }
  size_t pos = it->second;
  pHash->index.erase(it);
  pHash->order.erase(pHash->order.begin() + static_cast<long>(pos));
  // Entries behind the gap moved down by one, so their positions are rewritten: removing "b" from
  // a, b, c changes c from 2 to 1. Removal therefore takes time in proportion to the entries that
  // follow.
  for (size_t i = pos; i < pHash->order.size(); ++i) pHash->index[pHash->order[i]->key] = i;
  return 0;
  PLATFORM_GUARD_END(-1)
}

size_t VESKCSzHashCount(const VESKSZHASH *pHash) { return pHash ? pHash->order.size() : 0; }

const char *VESKCSzHashKeyAt(const VESKSZHASH *pHash, size_t index) {
  if (!pHash || index >= pHash->order.size()) return nullptr;
  return pHash->order[index]->key.c_str();
}

const char *VESKCSzHashValueAt(const VESKSZHASH *pHash, size_t index) {
  if (!pHash || index >= pHash->order.size()) return nullptr;
  return pHash->order[index]->value.c_str();
}

void VESKCSzHashFree(PVESKSZHASH pHash) { delete pHash; }

}  // extern "C"
