#pragma once
/* What the share move and the share transform have in common: a share's data goes through a
 * mover to a new record (another volume, other btrfs properties, the other side of encryption)
 * while the share is closed to access, with the plug-ins told, events written, the database
 * entry rewritten, links, map and services renewed, and SIGTERM ending it in an orderly way.
 * A transform is a relocation with hooks of its own. */
#include <string>

#include <tavo/plugin.h>
#include <tavo/quota.h>
#include <tavoshare/move.h>

#include "frame/report.h"

namespace tavo::move {

class Interruption;

class Relocation {
 public:
  Relocation(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData,
             TAVOSHAREMOVER pfnMover, PCTAVOSHAREARGS pArgs)
      : name_(szName), destVolume_(szDestVolume), progress_(pfnProgress), userData_(pUserData), mover_(pfnMover),
        args_(pArgs) {}
  virtual ~Relocation();
  /* The whole operation, with SIGTERM handled while it runs. 0 or -1. */
  int Run();
  Relocation(const Relocation &) = delete;
  Relocation &operator=(const Relocation &) = delete;

 protected:
  /* Whether the share may go from its path to szNewPath; the move validation by default. */
  virtual int Check(const char *szNewPath);
  /* The new record after its path and cold-storage attribute were set. */
  virtual int ShapeNewRecord(PTAVOSHARE) { return 0; }
  /* Whether the "share_set" plug-ins hear of it. */
  virtual bool TellsShareSet() const { return true; }
  /* Notifications of the operation's own, before the share closes and on every exit (an
   * interrupted one too). */
  virtual int NotifyPre() { return 0; }
  virtual void NotifyPost(int /*result*/, bool /*interrupted*/) {}
  /* Adjusts the event labels of the old volume and of the destination. */
  virtual void Labels(std::string &, std::string &) const {}
  /* The database entry after the data moved; the name and the new path by default. */
  virtual int RewriteDatabase();
  /* After a failed rewrite: nothing by default (the data stays at the new place). */
  virtual void UndoData() {}

  bool PathChanges() const { return oldPath_ != newPath_; }
  int MoveData(const TAVOSHARE *pFrom, const TAVOSHARE *pTo, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData) {
    return mover_(pFrom, pTo, pfnProgress, pUserData, args_);
  }

  const char *name_;
  const char *destVolume_;
  TAVOPROGRESSCALLBACK progress_;
  void *userData_;
  TAVOSHAREMOVER mover_;
  PCTAVOSHAREARGS args_;
  SharePtr old_;
  SharePtr new_;
  std::string oldPath_, newPath_;

 private:
  int Steps();
  void Event(int level, unsigned int id) const;
  void PostShareSet(int result);
  void GiveBack(bool interrupted);
  void OnTerm();

  Interruption *interruption_ = nullptr;
  PVESKPLUGIN plugin_ = nullptr;
  bool forbidden_ = false;
  bool haveQuota_ = false;
  TAVOSHAREQUOTA quota_ = {0, 0};
  std::string oldLabel_, destLabel_;
};

/* The checks around a move or transform of the share (cluster shares refused, snapshot
 * browsing unbound and bound again, the mount check that refuses with ERR_MOUNT_POINT), with
 * pfnCustom, the operation with a caller's mover, run with the default mover. */
using CustomRelocation = int (*)(const char *, const char *, TAVOPROGRESSCALLBACK, void *, TAVOSHAREMOVER,
                                 PCTAVOSHAREARGS);
int RelocateChecked(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData,
                    PCTAVOSHAREARGS pArgs, int (*pfnMountCheck)(const char *), CustomRelocation pfnCustom);

}  // namespace tavo::move
