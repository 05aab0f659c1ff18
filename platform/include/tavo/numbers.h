#pragma once
/* Numbers shared by the platform and the library. */

/* File-system types (TAVOGetFSType, volume records). */
#define TAVO_FSTYPE_UNKNOWN (-1)
#define TAVO_FSTYPE_OTHER 0
#define TAVO_FSTYPE_EXT3 1
#define TAVO_FSTYPE_EXT4 2
#define TAVO_FSTYPE_BTRFS 3
#define TAVO_FSTYPE_VFAT 4
#define TAVO_FSTYPE_NTFS 5
#define TAVO_FSTYPE_EXFAT 6
#define TAVO_FSTYPE_HFSPLUS 7

/* Location types (VESKShareLocTypeGet). */
#define TAVO_LOC_UNKNOWN 0
#define TAVO_LOC_INTERNAL 1      /* internal data volume */
#define TAVO_LOC_EXTERNAL_DISK 2 /* external disk exported as one share: mount path is the share path */
#define TAVO_LOC_USB_VOLUME 3    /* USB volume holding shares */
#define TAVO_LOC_OUTSIDE 4       /* data placed outside the library (remote or cluster) */

/* Volume kind bits. */
#define TAVO_VOLKIND_REMOVABLE 0x4
#define TAVO_VOLKIND_ESATA 0x8

/* Volume attribute values. */
#define TAVO_VOLATTR_NONE 0
#define TAVO_VOLATTR_COLD_STORAGE 2

/* Share status bits. */
#define TAVO_SHARE_STATUS_LOCKED 0x1
#define TAVO_SHARE_STATUS_ENCRYPTION 0x2
#define TAVO_SHARE_STATUS_FORBIDDEN 0x8
#define TAVO_SHARE_STATUS_INDEXED 0x20
#define TAVO_SHARE_STATUS_COLD_STORAGE 0x20000

/* Plug-in actions. */
#define TAVO_PLUGIN_ACTION_PRE 4
#define TAVO_PLUGIN_ACTION_POST 5

/* Database open modes. */
#define TAVO_SHAREDB_READ 1
#define TAVO_SHAREDB_WRITE 2

/* The share-configuration lock as the callers name it. */
#define TAVO_LOCK_SHARE_CONF 70
#define TAVO_LOCK_MODE_EXCLUSIVE 5
#define TAVO_UNLOCK_SHARE_CONF 64
