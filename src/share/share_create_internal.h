#pragma once
/* Steps of share creation that the clone shares; library-internal. */
#include <tavoshare/create.h>

#include "frame/share_db_transaction.h"

/* 0 when the name is free and the record valid; -1 (ERR_SHARE_EXISTS, or validation's code). */
int ShareCreatePreCheck(const TAVOSHARE *pShare);
/* Adds the record to the share database; the caller holds the share-configuration lock. */
int WriteShareConfToDB(const TAVOSHARE *pShare);
/* The same within the caller's transaction, which it commits. */
int WriteShareConfToDB(tavo::ShareDBTransaction &txn, const TAVOSHARE *pShare);
/* The default creator: a subvolume on btrfs, a plain folder elsewhere, or an existing folder
 * adopted; the default ACL when the record's ACL status is set. */
int ShareCreateEntity(PTAVOSHARE pShare, PCTAVOSHAREARGS pArgs);

/* What the creation of an encryption share made beyond its folder, and how to take it back. */
class NewEncryptionShare {
 public:
  /* Notes whether the lower and extended-attribute folders exist before the creator runs. */
  bool Prepare(const TAVOSHARE *pShare);
  /* Saves the key files for the password of the argument record, when there is one. 0 or -1. */
  int SaveKeys(const TAVOSHARE *pShare, PCTAVOSHAREARGS pArgs);
  /* Removes the key files and folders that were not there before; keeps the last error. */
  void Undo(const TAVOSHARE *pShare);
  /* An encryption share (known after Prepare). */
  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool lowerExisted_ = true;
  bool eaDirExisted_ = true;
  bool keyFileExisted_ = true;
  char lower_[4096] = "";
  char keyFile_[4096] = "";
  char eaDir_[4096] = "";
};
