// ACL records and entries: allocation, append, removal by principal, copies.
#include <tavo/acl.h>
#include <tavo/errors.h>

#include <cerrno>
#include <cstdlib>

namespace {
// Entries with a tag outside these six are refused by TAVOACLAceAppend.
bool TagKnown(int tag) {
  switch (tag) {
    case TAVOSDK_ACL_ID_USER:
    case TAVOSDK_ACL_ID_OWNER:
    case TAVOSDK_ACL_ID_GROUP:
    case TAVOSDK_ACL_ID_EVERYONE:
    case TAVOSDK_ACL_ID_AUTHENTICATED:
    case TAVOSDK_ACL_ID_BUILT_IN:
      return true;
    default:
      return false;
  }
}
}  // namespace

namespace tavo {
bool AclTagKnown(int tag) { return TagKnown(tag); }
}  // namespace tavo

extern "C" {

PTAVOACL TAVOACLAlloc(int nHint) {
  (void)nHint;  // a linked list needs no room up front
  // calloc leaves pHead null, and count and flags zero, which is a valid empty list.
  auto *acl = static_cast<PTAVOACL>(calloc(1, sizeof(TAVOACL)));
  if (!acl) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  acl->version = TAVO_ACL_ENCODING_VERSION;
  return acl;
}

void TAVOACLFree(PTAVOACL pAcl) {
  if (!pAcl) return;
  PTAVOACE ace = pAcl->pHead;
  while (ace) {
    // The link is read first, because the entry that holds it is gone after free.
    PTAVOACE next = ace->next;
    free(ace);
    ace = next;
  }
  free(pAcl);
}

PTAVOACE TAVOACLAceAlloc(void) {
  auto *ace = static_cast<PTAVOACE>(calloc(1, sizeof(TAVOACE)));
  if (!ace) {
    errno = ENOMEM;
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  ace->id = -1;
  ace->allow = 1;
  return ace;
}

void TAVOACLAceFree(PTAVOACE pAce) { free(pAce); }

// On success the list owns pAce and TAVOACLFree releases it; on -1 nothing was linked and it stays
// the caller's. pAce->next must be null so that one append adds exactly one to count.
int TAVOACLAceAppend(PTAVOACL pAcl, PTAVOACE pAce) {
  if (!pAcl || !pAce || pAce->next || !TagKnown(pAce->tag) || (pAce->allow != 0 && pAce->allow != 1) ||
      pAcl->count >= TAVO_ACL_MAX_ENTRIES) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PTAVOACE *tail = &pAcl->pHead;
  while (*tail) {
    if (*tail == pAce) {  // already in this list: appending again would make a cycle
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
    tail = &(*tail)->next;
  }
  *tail = pAce;
  pAcl->count++;
  return 0;
}

// Returns how many entries went, 0 when none matched. The allow field is not compared, so allowing
// and denying entries of the principal both go.
int TAVOACLAceRemove(PTAVOACL pAcl, int tag, int id) {
  if (!pAcl) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  int removed = 0;
  PTAVOACE *link = &pAcl->pHead;
  while (*link) {
    PTAVOACE ace = *link;
    bool same = ace->tag == tag && (TAVOSDK_ACL_TAG_IGNORES_ID(tag) || ace->id == id);
    if (same) {
      *link = ace->next;
      free(ace);
      removed++;
    } else {
      // Moves on only past a kept entry: after a removal *link already names the successor.
      link = &ace->next;
    }
  }
  pAcl->count -= removed;
  return removed;
}

int TAVOACLAceCount(const TAVOACL *pAcl) {
  if (!pAcl) return 0;
  int n = 0;
  for (const TAVOACE *ace = pAcl->pHead; ace; ace = ace->next) n++;
  return n;
}

PTAVOACL TAVOACLDup(const TAVOACL *pAcl) {
  if (!pAcl) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  PTAVOACL copy = TAVOACLAlloc(pAcl->count);
  if (!copy) return nullptr;
  copy->version = pAcl->version;
  copy->flags = pAcl->flags;
  PTAVOACE *tail = &copy->pHead;
  for (const TAVOACE *ace = pAcl->pHead; ace; ace = ace->next) {
    PTAVOACE n = TAVOACLAceAlloc();
    if (!n) {
      TAVOACLFree(copy);
      return nullptr;
    }
    *n = *ace;
    // The struct copy brought the source's next along. Left in place, a later failed allocation
    // would make TAVOACLFree(copy) free the source's own entries.
    n->next = nullptr;
    *tail = n;
    tail = &n->next;
    copy->count++;
  }
  return copy;
}

}  // extern "C"
